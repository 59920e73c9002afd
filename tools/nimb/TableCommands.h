// nimb subcommands of the table storage: tables, schema, create-table and
// append. FILE is a recipe file (a container) or a folder of table files.
// Text on the terminal is UTF-8; tables store it as Windows-1252.
#pragma once

#include <cstdio>
#include <string_view>

namespace smulo::nimb {

// Whether `command` is one of this layer's subcommands.
bool IsTableCommand(std::string_view command);
// Runs the subcommand in argv[1]; returns the exit status (0 success, 1 with
// a message on standard error).
int RunTableCommand(int argc, char **argv);
// Usage lines of these subcommands.
void PrintTableUsage(std::FILE *out);

} // namespace smulo::nimb
