// nimb: the engine's command-line face. Each engine layer adds its
// subcommands here; output is plain text, tab-separated where it is a table,
// and the exit status is 0 on success, 1 with a message on standard error.
#include "tools/nimb/ContainerCommands.h"
#include "tools/nimb/CryptoCommands.h"
#include "tools/nimb/DatabaseCommands.h"
#include "tools/nimb/SqlCommands.h"
#include "tools/nimb/TableCommands.h"

#include <cstdio>
#include <string_view>

namespace {

void PrintUsage(std::FILE *out)
{
    std::fputs("usage: nimb COMMAND [ARGS]\n"
               "\n"
               "Commands:\n",
               out);
    smulo::nimb::PrintCryptoUsage(out);
    smulo::nimb::PrintContainerUsage(out);
    smulo::nimb::PrintTableUsage(out);
    smulo::nimb::PrintDatabaseUsage(out);
    smulo::nimb::PrintSqlUsage(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc >= 2 && smulo::nimb::IsCryptoCommand(argv[1]))
        return smulo::nimb::RunCryptoCommand(argc, argv);
    if (argc >= 2 && smulo::nimb::IsContainerCommand(argv[1]))
        return smulo::nimb::RunContainerCommand(argc, argv);
    if (argc >= 2 && smulo::nimb::IsTableCommand(argv[1]))
        return smulo::nimb::RunTableCommand(argc, argv);
    if (argc >= 2 && smulo::nimb::IsDatabaseCommand(argv[1]))
        return smulo::nimb::RunDatabaseCommand(argc, argv);
    if (argc >= 2 && smulo::nimb::IsSqlCommand(argv[1]))
        return smulo::nimb::RunSqlCommand(argc, argv);
    PrintUsage(stderr);
    return 1;
}
