// What every nimb subcommand does with its command line: positional
// arguments, "--name value" options and "--name" flags after the command
// word, and the one
// way of failing (a message on standard error, exit status 1).
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace smulo::nimb {

struct TCommandLine {
    std::vector<std::string> args;             // positional arguments after the command
    std::map<std::string, std::string> values; // option name ("--password") to its value
    std::vector<std::string> flags;            // flags given ("--delete-damaged")
    std::string error;                         // set when the line cannot be read

    // The value of `option`, or `fallback` when it was not given.
    std::string Value(const std::string &option, const std::string &fallback = {}) const;
    // Whether flag `option` was given.
    bool Flag(const std::string &option) const;
};

// Reads argv[2..]: each of `valueOptions` takes the next word as its value,
// each of `flagOptions` stands alone; any other word starting with "--" is an
// error.
TCommandLine ParseCommandLine(int argc, char **argv, std::initializer_list<std::string_view> valueOptions,
                              std::initializer_list<std::string_view> flagOptions = {});

// Prints "nimb: <message>" on standard error and returns exit status 1.
int Fail(const std::string &message);

} // namespace smulo::nimb
