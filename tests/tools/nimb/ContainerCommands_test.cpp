// The container subcommands of nimb, run as a user runs them: create, put,
// ls, cat, mv, rm, mkdir and info, with exit codes and messages.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace smulo {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

struct Result {
    int status;
    std::string out;
};

// Runs nimb with a shell command line (arguments already quoted), standard
// error joined to standard output.
Result Nimb(const std::string &args, const std::string &input = "")
{
    TempDir io;
    const std::string in = io.File("in");
    WriteWholeFile(in, input);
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

TEST(NimbContainer, CreatePutListReadRenameDelete)
{
    TempDir dir;
    const std::string file = "'" + dir.File("Recepten.smu") + "'";
    ASSERT_EQ(Nimb("create " + file).status, 0);
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 7);
    EXPECT_EQ(Nimb("put " + file + " recepten.dat", big).status, 0);
    EXPECT_EQ(Nimb("put " + file + " /foto/kip.jpg", "jpeg bytes").status, 0);
    Result ls = Nimb("ls " + file);
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out, "\\foto\\\t0\n\\foto\\kip.jpg\t10\n\\recepten.dat\t70000\n");
    Result cat = Nimb("cat " + file + " RECEPTEN.DAT");
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, big);
    EXPECT_EQ(Nimb("cat " + file + " '\\foto\\kip.jpg'").out, "jpeg bytes");
    EXPECT_EQ(Nimb("mv " + file + " /foto/kip.jpg /archief/kip.jpg").status, 0);
    EXPECT_EQ(Nimb("rm " + file + " recepten.dat").status, 0);
    EXPECT_EQ(Nimb("mkdir " + file + " /leeg/map").status, 0);
    EXPECT_EQ(Nimb("ls " + file).out,
              "\\archief\\\t0\n\\archief\\kip.jpg\t10\n\\foto\\\t0\n\\leeg\\\t0\n\\leeg\\map\\\t0\n");
    Result info = Nimb("info " + file);
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("PageSize\t4096\n"), std::string::npos);
    // recepten.dat, foto, kip.jpg, archief, map; leeg took the deleted slot.
    EXPECT_NE(info.out.find("DIRItemCount\t5\n"), std::string::npos);
}

TEST(NimbContainer, ModesPasswordsAndErrors)
{
    TempDir dir;
    const std::string file = "'" + dir.File("p.smu") + "'";
    ASSERT_EQ(Nimb("create " + file + " --mode compact --password geheim").status, 0);
    EXPECT_NE(Nimb("info " + file + " --password geheim").out.find("PageSize\t544\n"), std::string::npos);
    EXPECT_EQ(Nimb("put " + file + " a.txt --password geheim", "secret").status, 0);
    EXPECT_EQ(Nimb("cat " + file + " a.txt --password geheim").out, "secret");
    EXPECT_EQ(ReadWholeFile(dir.File("p.smu")).find("secret"), std::string::npos);
    Result wrong = Nimb("cat " + file + " a.txt --password fout");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("invalid password specified"), std::string::npos);

    const struct {
        std::string args;
        std::string message;
    } errors[] = {
        {"cat " + file + " missing.txt --password geheim", "nimb: no file missing.txt\n"},
        {"rm " + file + " missing.txt --password geheim", "nimb: cannot delete missing.txt\n"},
        {"create " + file + " --mode huge", "nimb: unknown mode huge (compact, normal or large)\n"},
        {"info " + file + " --password", "nimb: --password needs a value\n"},
        {"ls", "nimb: usage: nimb ls FILE [--password P]\n"},
        {"info '" + dir.File("none.smu") + "'", "nimb: File '" + dir.File("none.smu") + "' not found\n"},
    };
    for (const auto &e : errors) {
        const Result r = Nimb(e.args);
        EXPECT_EQ(r.status, 1) << e.args;
        EXPECT_EQ(r.out, e.message) << e.args;
    }
    WriteWholeFile(dir.File("junk.smu"), std::string(5000, 'j'));
    const Result junk = Nimb("ls '" + dir.File("junk.smu") + "'");
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.out, "nimb: File junk.smu has corrupted header.\n");
}

} // namespace
} // namespace smulo
