// nimb subcommands of the database layer: compact and repair a recipe file
// (a container) as the application's compaction command does, through
// TNimbDatabase.
#pragma once

#include <cstdio>
#include <string_view>

namespace smulo::nimb {

// Whether `command` is one of this layer's subcommands.
bool IsDatabaseCommand(std::string_view command);
// Runs the subcommand in argv[1]; returns the exit status (0 success, 1 with
// a message on standard error).
int RunDatabaseCommand(int argc, char **argv);
// Usage lines of these subcommands.
void PrintDatabaseUsage(std::FILE *out);

} // namespace smulo::nimb
