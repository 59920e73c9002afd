// nimb subcommands of the cryptography and compression layer: compress,
// decompress, checktext and cipher, each from standard input to standard
// output.
#pragma once

#include <cstdio>
#include <string_view>

namespace smulo::nimb {

// Whether `command` is one of this layer's subcommands.
bool IsCryptoCommand(std::string_view command);
// Runs the subcommand in argv[1] with its arguments; returns the exit status
// (0 success, 1 with a message on standard error).
int RunCryptoCommand(int argc, char **argv);
// Usage lines of these subcommands.
void PrintCryptoUsage(std::FILE *out);

} // namespace smulo::nimb
