// The database subcommands of nimb, run as a user runs them: compact and
// repair and copy of a recipe file, with their reports, exit codes and
// messages.
#include "tests/support/TestSupport.h"
#include "tests/tools/nimb/NimbRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace smulo {
namespace {

using test::TempDir;
using test::WriteWholeFile;

using nimbtest::Nimb;
using nimbtest::Result;

// Builds append input of two tab-separated values per line: "Recept i" and 200 'x' characters, so
// Rows(3) gives three lines of about 210 bytes each, which fits the two-column tables made in
// these tests.
std::string Rows(int count)
{
    std::string rows;
    for (int i = 1; i <= count; ++i)
        rows += "Recept " + std::to_string(i) + "\t" + std::string(200, 'x') + "\n";
    return rows;
}

TEST(NimbDatabase, CompactGivesBackTheSpaceOfADroppedTable)
{
    TempDir dir;
    // The path is put in single quotes because Nimb hands the command line to a shell through
    // popen, and the temporary path must reach nimb as one argument.
    const std::string file = "'" + dir.File("Recepten.smu") + "'";
    ASSERT_EQ(Nimb("create " + file).status, 0);
    ASSERT_EQ(Nimb("create-table " + file + " weg Naam:string:40,Tekst:string:250").status, 0);
    ASSERT_EQ(Nimb("create-table " + file + " recepten Naam:string:40,Tekst:string:250").status, 0);
    // "weg" gets 1500 of the 1700 rows, so once it is dropped most of the file's pages hold
    // nothing live; the output is printed if append fails.
    Result filled = Nimb("append " + file + " weg", Rows(1500));
    ASSERT_EQ(filled.status, 0) << filled.out;
    ASSERT_EQ(Nimb("append " + file + " recepten", Rows(200)).status, 0);
    // Drop the first table's files: their pages lie before the second table's rows.
    for (const char *ext : {".dat", ".idx"})
        ASSERT_EQ(Nimb("rm " + file + " weg" + std::string(ext)).status, 0);

    // compact reports two lines, SizeBefore and SizeAfter, each a tab and a byte count.
    Result r = Nimb("compact " + file);
    ASSERT_EQ(r.status, 0) << r.out;
    long long before = 0, after = 0;
    // sscanf must fill both numbers (return 2), which also checks the exact line layout.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "SizeBefore\t%lld\nSizeAfter\t%lld\n", &before, &after), 2) << r.out;
    // With 1500 of 1700 rows gone, the compacted file is expected to be under half its old size.
    EXPECT_LT(after, before / 2);
    // The reported size must match what is actually on disk after compaction.
    EXPECT_EQ(after, static_cast<long long>(std::filesystem::file_size(dir.File("Recepten.smu"))));
    // The table that was not dropped still shows in the table list after compaction.
    Result tables = Nimb("tables " + file);
    EXPECT_EQ(tables.status, 0);
    EXPECT_NE(tables.out.find("recepten"), std::string::npos) << tables.out;

    // repair with --delete-damaged on the freshly compacted file still exits 0; rfind with
    // position 0 checks only that the output starts with the size line.
    r = Nimb("repair " + file + " --delete-damaged");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("SizeBefore\t", 0), 0u) << r.out; // an empty report
}

TEST(NimbDatabase, ErrorsAreReportedWithExitStatusOne)
{
    TempDir dir;
    const std::string file = "'" + dir.File("Geheim.smu") + "'";
    // The file is made with a password, so the password cases below fail on it while a correct
    // password succeeds.
    ASSERT_EQ(Nimb("create " + file + " --password sesam").status, 0);
    struct Case {
        std::string args;
        std::string message;
    };
    // Each case fails in its own way: missing or extra arguments give the usage line, copy onto
    // its own file is refused, a missing file is named, and a wrong or missing password gives the
    // engine's message.
    const Case cases[] = {
        {"compact", "nimb: usage: nimb compact FILE [--password P]\n"},
        {"repair " + file + " --delete-damaged misschien",
         "nimb: usage: nimb repair FILE [--password P] [--delete-damaged]\n"},
        {"copy " + file, "nimb: usage: nimb copy FILE NEWFILE [--password P]\n"},
        {"copy " + file + " " + file + " --password sesam",
         "nimb: TNimbDatabase.SaveDatabaseToFile - a database cannot be saved onto its own file \"" +
             dir.File("Geheim.smu") + "\".\n"},
        {"compact '" + dir.File("nergens.smu") + "'", "nimb: no such file: " + dir.File("nergens.smu") + "\n"},
        {"compact " + file + " --password fout", "nimb: TNimbDatabase.CompactDatabase - Invalid password.\n"},
        {"repair " + file, "nimb: TNimbDatabase.RepairDatabase - Invalid password.\n"},
    };
    for (const Case &c : cases) {
        Result r = Nimb(c.args);
        // Every failure exits with status 1 and prints exactly one line; standard error is joined
        // to the captured output.
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out, c.message) << c.args;
    }
    // The correct password still works, so none of the failed runs damaged the file.
    EXPECT_EQ(Nimb("compact " + file + " --password sesam").status, 0);
}

TEST(NimbDatabase, CopyWritesAWholeFileThatOpensOnItsOwn)
{
    TempDir dir;
    const std::string file = "'" + dir.File("Recepten.smu") + "'";
    const std::string copy = "'" + dir.File("Kopie.smu") + "'";
    ASSERT_EQ(Nimb("create " + file).status, 0);
    ASSERT_EQ(Nimb("create-table " + file + " recepten Naam:string:40,Tekst:string:250").status, 0);
    ASSERT_EQ(Nimb("append " + file + " recepten", Rows(50)).status, 0);
    Result r = Nimb("copy " + file + " " + copy);
    ASSERT_EQ(r.status, 0) << r.out;
    // copy prints one line, "Size", a tab and the new file's byte count as found on disk.
    EXPECT_EQ(r.out, "Size\t" + std::to_string(std::filesystem::file_size(dir.File("Kopie.smu"))) + "\n");
    // The copy holds the rows; changing the original leaves it as it was.
    ASSERT_EQ(Nimb("append " + file + " recepten", Rows(3)).status, 0);
    Result original = Nimb("dump " + file + " recepten");
    Result copied = Nimb("dump " + copy + " recepten");
    ASSERT_EQ(copied.status, 0) << copied.out;
    // The last line of Rows(50) is "Recept 50", so all fifty rows reached the copy.
    EXPECT_NE(copied.out.find("Recept 50\t"), std::string::npos);
    // The copy's dump is shorter because it lacks the three rows appended to the original after
    // copying.
    EXPECT_LT(copied.out.size(), original.out.size());
    // The copy repairs cleanly.
    r = Nimb("repair " + copy);
    // The copy has no password, so repair runs without one and exits 0.
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
} // namespace smulo
