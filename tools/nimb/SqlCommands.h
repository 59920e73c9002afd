// nimb sql: runs SQL statements on a recipe file (or a folder of table
// files) and prints their rows or the number of rows they changed.
#pragma once

#include <cstdio>
#include <string_view>

namespace smulo::nimb {

bool IsSqlCommand(std::string_view command);
int RunSqlCommand(int argc, char **argv);
void PrintSqlUsage(std::FILE *out);

} // namespace smulo::nimb
