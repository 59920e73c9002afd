// nimb subcommands of the single-file container: create, info, ls, put, cat,
// rm, mv, mkdir and repair-container. Container paths use "\"; "/" is
// accepted as well so that paths can be typed in a shell.
#pragma once

#include <cstdio>
#include <string_view>

namespace smulo::nimb {

// Whether `command` is one of this layer's subcommands.
bool IsContainerCommand(std::string_view command);
// Runs the subcommand in argv[1] with its arguments; returns the exit status
// (0 success, 1 with a message on standard error).
int RunContainerCommand(int argc, char **argv);
// Usage lines of these subcommands.
void PrintContainerUsage(std::FILE *out);

} // namespace smulo::nimb
