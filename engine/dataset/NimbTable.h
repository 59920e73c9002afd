// The engine's components as the application and the tools use them:
// sessions, databases (NimbTableDatabase.h) and the table datasets
// (NimbTableDataset.h). Dataset layer.
#pragma once

#include "engine/dataset/NimbTableDatabase.h"
#include "engine/dataset/NimbTableDataset.h"
