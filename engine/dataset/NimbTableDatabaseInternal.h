// Internals of the connection layer shared by its source files
// (NimbTableSession.cpp, NimbTableDatabase.cpp, NimbTableDatabaseManager.cpp):
// the engine's process-wide state with its registers and their locks. Not
// for use outside those files.
#pragma once

#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableDatabase.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

// One storage manager of the data-manager register.
struct TNimbDataManagerEntry {
    std::unique_ptr<TNimbDataManager> Manager;
    TNimbDatabaseManager *DatabaseManager = nullptr;
    std::string LocationKey;
    TAbstractPlainFileSystem *FileSystem = nullptr;
};

// Everything the engine keeps per process. Created on first use, after
// PFSManager() (so that it is destroyed before the file systems).
struct TNimbEngineState {
    TNimbEngineState();
    ~TNimbEngineState();

    TNimbSessionList sessions;
    // The global handle of the default session.
    std::unique_ptr<TNimbSessionManager> globalHandle;
    TNimbSessionManager *currentHandle = nullptr;

    // Every TNimbDatabase alive and every registered session client (guarded
    // by the session list's own lock).
    std::vector<TNimbDatabase *> databases;
    std::vector<TNimbSessionClient *> clients;

    TCriticalSection databaseManagerLock;
    std::vector<std::unique_ptr<TNimbDatabaseManager>> databaseManagers;

    TCriticalSection dataManagerLock;
    std::vector<TNimbDataManagerEntry> dataManagers;
};

// The engine state, or null once the process has begun to end.
TNimbEngineState *EngineState();

// Whether `name` is "MEMORY" in any letter case.
bool IsMemoryName(const std::string &name);
// Whether a database name is a path ("/", ":" or "\\" in it).
bool HasPathMarker(const std::string &name);
bool DirectoryExists(const std::string &path);
bool RegularFileExists(const std::string &path);
// Frees every storage manager of that location (closing their tables).
void FreeDataManagersOf(TNimbDatabaseManager *databaseManager);
// Creates and registers the manager of a database's location, or finds it.
// Under the database-manager register lock.
TNimbDatabaseManager *FindDatabaseManager(TNimbDatabase &database);
TNimbDatabaseManager *CreateDatabaseManager(TNimbDatabase &database);
// Removes a manager from the register (freeing it).
void FreeDatabaseManager(TNimbDatabaseManager *manager);
// The location key a database connects to.
std::string LocationKeyOf(const TNimbDatabase &database);

} // namespace smulo
