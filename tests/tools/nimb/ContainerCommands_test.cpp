// The container subcommands of nimb, run as a user runs them: create, put,
// ls, cat, mv, rm, mkdir, info and repair-container, with exit codes and
// messages.
#include "engine/container/NSingleFileSystem.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/nimb/NimbRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace smulo {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

using nimbtest::Nimb;
using nimbtest::Result;

// Each command runs as a separate process on the same container file, so every step checks what
// the earlier ones stored on disk.
TEST(NimbContainer, CreatePutListReadRenameDelete)
{
    TempDir dir;
    // The single quotes keep the temporary path as one argument on the nimb command line.
    const std::string file = "'" + dir.File("Recepten.smu") + "'";
    ASSERT_EQ(Nimb("create " + file).status, 0);
    // 70000 bytes span many 4096-byte pages, and i * 31 + i / 7 gives a pattern that does not
    // repeat per page, so a page read from the wrong place would change cat's output.
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 7);
    // The second argument to Nimb is the content that put stores.
    EXPECT_EQ(Nimb("put " + file + " recepten.dat", big).status, 0);
    EXPECT_EQ(Nimb("put " + file + " /foto/kip.jpg", "jpeg bytes").status, 0);
    Result ls = Nimb("ls " + file);
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out, "\\foto\\\t0\n\\foto\\kip.jpg\t10\n\\recepten.dat\t70000\n");
    // Upper-case RECEPTEN.DAT still finds recepten.dat, so name lookup ignores case.
    Result cat = Nimb("cat " + file + " RECEPTEN.DAT");
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(cat.out, big);
    EXPECT_EQ(Nimb("cat " + file + " '\\foto\\kip.jpg'").out, "jpeg bytes");
    EXPECT_EQ(Nimb("mv " + file + " /foto/kip.jpg /archief/kip.jpg").status, 0);
    EXPECT_EQ(Nimb("rm " + file + " recepten.dat").status, 0);
    EXPECT_EQ(Nimb("mkdir " + file + " /leeg/map").status, 0);
    EXPECT_EQ(Nimb("ls " + file).out,
              "\\archief\\\t0\n\\archief\\kip.jpg\t10\n\\foto\\\t0\n\\leeg\\\t0\n\\leeg\\map\\\t0\n");
    // create without --mode gives 4096-byte pages.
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
    // compact mode is expected to use 544-byte pages.
    ASSERT_EQ(Nimb("create " + file + " --mode compact --password geheim").status, 0);
    EXPECT_NE(Nimb("info " + file + " --password geheim").out.find("PageSize\t544\n"), std::string::npos);
    EXPECT_EQ(Nimb("put " + file + " a.txt --password geheim", "secret").status, 0);
    EXPECT_EQ(Nimb("cat " + file + " a.txt --password geheim").out, "secret");
    // The plain text "secret" must not appear anywhere in the raw container bytes when a password
    // is set.
    EXPECT_EQ(ReadWholeFile(dir.File("p.smu")).find("secret"), std::string::npos);
    Result wrong = Nimb("cat " + file + " a.txt --password fout");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("invalid password specified"), std::string::npos);

    // Every case must exit with status 1 and print exactly its message, with nothing else.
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
    // 5000 bytes that create never wrote; the message names only the base name junk.smu.
    WriteWholeFile(dir.File("junk.smu"), std::string(5000, 'j'));
    const Result junk = Nimb("ls '" + dir.File("junk.smu") + "'");
    EXPECT_EQ(junk.status, 1);
    EXPECT_EQ(junk.out, "nimb: File junk.smu has corrupted header.\n");
}

TEST(NimbContainer, RepairContainerCompactsAndNamesDamagedFiles)
{
    TempDir dir;
    const std::string path = dir.File("r.smu");
    const std::string file = "'" + path + "'";
    ASSERT_EQ(Nimb("create " + file + " --password geheim").status, 0);
    const std::string kept(30000, 'k');
    // The 400000-byte file is deleted below, so most of the container becomes free space for
    // repair-container to drop.
    ASSERT_EQ(Nimb("put " + file + " weg.dat --password geheim", std::string(400000, 'w')).status, 0);
    ASSERT_EQ(Nimb("put " + file + " /tabel/kept.dat --password geheim", kept).status, 0);
    ASSERT_EQ(Nimb("put " + file + " last.dat --password geheim", "laatste").status, 0);
    ASSERT_EQ(Nimb("rm " + file + " weg.dat --password geheim").status, 0);

    const Result r = Nimb("repair-container " + file + " --password geheim");
    ASSERT_EQ(r.status, 0) << r.out;
    long long before = 0;
    long long after = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "SizeBefore\t%lld\nSizeAfter\t%lld\n", &before, &after), 2) << r.out;
    // The 400000 deleted bytes outweigh the roughly 30000 still stored, so the compacted size must
    // fall below a quarter of the old one.
    EXPECT_LT(after, before / 4);
    EXPECT_EQ(Nimb("cat " + file + " /tabel/kept.dat --password geheim").out, kept);
    EXPECT_EQ(Nimb("ls " + file + " --password geheim").out, "\\last.dat\t7\n\\tabel\\\t0\n\\tabel\\kept.dat\t30000\n");

    // One damaged byte in the stored data of kept.dat's second page: the
    // file stays, with that page zeroed, and the log says so.
    int32_t pageNo = -1;
    {
        // Opened read-only only to find kept.dat's data pages; the block closes it before the raw
        // bytes are changed.
        TNSingleFileSystem fs(path, -1, 8, 4096, "", "", "geheim", false, kNSFSModeReadOnly);
        const TDIRItem item = fs.DirManager().Array().Item(fs.DirManager().FindItem("\\tabel\\kept.dat"));
        TIntegerArray mapPages;
        TIntegerArray dataPages;
        fs.PageMapManager().GetMaps(item, mapPages, dataPages);
        // 30000 bytes at 4064 file bytes per page need 8 pages: 7 × 4064 = 28448 < 30000 ≤ 32512.
        ASSERT_EQ(dataPages.ItemCount(), 8);
        // Index 1 is the second data page, which the repair log reports as "page 2".
        pageNo = dataPages[1];
    }
    std::string bytes = ReadWholeFile(path);
    // Offset = part header + pageNo × 4096 + page header + 10, a byte inside that page's stored
    // data; the xor with 0x21 changes it.
    bytes[kNSFSPartHeaderSize + static_cast<size_t>(pageNo) * 4096 + kNSFSPageHeaderSize + 10] ^= 0x21;
    WriteWholeFile(path, bytes);
    const Result damaged = Nimb("repair-container " + file + " --password geheim");
    EXPECT_EQ(damaged.status, 0) << damaged.out;
    // rfind(text, 0) == 0 holds only when the output starts with text, here the damage report
    // followed by the SizeBefore line. The damaged original is kept as path + "0".
    EXPECT_EQ(damaged.out.rfind("File \"\\tabel\\kept.dat\" kept; 1 of 8 pages could not be read and were "
                                "written as zeros (page 2).\nThe original file is kept as \"" +
                                    path + "0\".\nSizeBefore\t",
                                0),
              0u)
        << damaged.out;
    std::string zeroed = kept;
    // Page 2 holds file bytes 4064 up to 8128, which repair wrote as zeros.
    std::fill(zeroed.begin() + 4064, zeroed.begin() + 2 * 4064, '\0');
    EXPECT_TRUE(Nimb("cat " + file + " /tabel/kept.dat --password geheim").out == zeroed);
    EXPECT_EQ(Nimb("cat " + file + " last.dat --password geheim").out, "laatste");

    // A damaged free-space map: the container no longer opens; repair
    // salvages it.
    bytes = ReadWholeFile(path);
    // This byte lies in container page 1, which the salvage log names as the free-space map page.
    bytes[kNSFSPartHeaderSize + 4096 + kNSFSPageHeaderSize + 100] ^= 0x21;
    WriteWholeFile(path, bytes);
    // With that map damaged, a normal ls can no longer open the container.
    EXPECT_EQ(Nimb("ls " + file + " --password geheim").status, 1);
    const Result salvaged = Nimb("repair-container " + file + " --password geheim");
    EXPECT_EQ(salvaged.status, 0) << salvaged.out;
    EXPECT_NE(salvaged.out.find("salvaging what can be read"), std::string::npos) << salvaged.out;
    EXPECT_NE(salvaged.out.find("Free-space map page 1 could not be read.\n"), std::string::npos) << salvaged.out;
    EXPECT_EQ(Nimb("cat " + file + " last.dat --password geheim").out, "laatste");

    // Even repair-container refuses a wrong password.
    const Result wrong = Nimb("repair-container " + file + " --password fout");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("invalid password specified"), std::string::npos);
    EXPECT_EQ(Nimb("repair-container").out, "nimb: usage: nimb repair-container FILE [--password P]\n");
}

} // namespace
} // namespace smulo
