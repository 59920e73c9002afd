// Runs the nimb binary under test as a user runs it from a shell.
#pragma once

#include "tests/support/TestSupport.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace smulo::nimbtest {

struct Result {
    int status; // the exit status, -1 when nimb did not end normally
    std::string out;
};

// Runs nimb with a shell command line (arguments already quoted), `input` on
// standard input, standard error joined to standard output.
inline Result Nimb(const std::string &args, const std::string &input = "")
{
    test::TempDir io;
    const std::string in = io.File("in");
    test::WriteWholeFile(in, input);
    const std::string command = std::string(NIMB_PATH) + " " + args + " < '" + in + "' 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    Result r{-1, ""};
    if (pipe == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace smulo::nimbtest
