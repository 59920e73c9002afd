/*
 * Turns a subcommand's argv into a TCommandLine and gives every command the same way to fail.
 * ParseCommandLine walks the words once, sorting each into an option value, a flag or a positional
 * argument, and stops at the first error. Value and Flag then answer lookups on the result, and
 * Fail prints the message and returns the exit status.
 */
#include "tools/nimb/CommandLine.h"

#include <algorithm>
#include <cstdio>

namespace smulo::nimb {

std::string TCommandLine::Value(const std::string &option, const std::string &fallback) const
{
    const auto it = values.find(option);
    return it == values.end() ? fallback : it->second;
}

bool TCommandLine::Flag(const std::string &option) const
{
    return std::find(flags.begin(), flags.end(), option) != flags.end();
}

TCommandLine ParseCommandLine(int argc, char **argv, std::initializer_list<std::string_view> valueOptions,
                              std::initializer_list<std::string_view> flagOptions)
{
    TCommandLine line;
    // Starts at 2 because argv[1] is the command word; e.g. `nimb ls c.db --password x` gives args
    // {c.db} and values {--password: x}.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (std::find(valueOptions.begin(), valueOptions.end(), arg) != valueOptions.end()) {
            // A value option as the last word has nothing to take, so parsing stops with the error
            // and whatever was read before it.
            if (i + 1 >= argc) {
                line.error = std::string(arg) + " needs a value";
                return line;
            }
            // A repeated value option overwrites the map entry, so its last value wins.
            line.values[std::string(arg)] = argv[++i];
        } else if (std::find(flagOptions.begin(), flagOptions.end(), arg) != flagOptions.end()) {
            line.flags.emplace_back(arg);
        } else if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            line.error = "unknown option " + std::string(arg);
            return line;
        } else {
            line.args.emplace_back(arg);
        }
    }
    return line;
}

int Fail(const std::string &message)
{
    std::fprintf(stderr, "nimb: %s\n", message.c_str());
    return 1;
}

} // namespace smulo::nimb
