// Fault injection: a volume that refuses the N-th write, stores only half of
// it, or is full. A failed operation reports failure, memory and disk stay in
// step, and the container opens again with everything that was reported done.
#include "ContainerTestSupport.h"

#include "engine/container/NSFSEngine.h"
#include "engine/container/NSFSStrFunc.h"
#include "engine/container/NSingleFileSystem.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

namespace smulo {
namespace {

using test::Container;
using test::FaultPlan;
using test::FaultyFactory;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// The directory pages in use and every item reachable by its path.
void ExpectConsistent(Container &c, const std::set<std::string> &mustExist)
{
    // Every path reported created must still be found, no page on the directory chain may be
    // marked free in the maps, and the header counters must equal the in-memory lists.
    for (const std::string &path : mustExist)
        EXPECT_GE(c.dir->FindItem(path), 0) << path;
    for (int32_t page : c.dir->DirPages().Values())
        EXPECT_FALSE(c.fsm->IsPageFree(page)) << "directory page " << page << " is marked free";
    EXPECT_EQ(c.pfm->Header().DIRPageCount, c.dir->DirPages().ItemCount());
    EXPECT_EQ(c.pfm->Header().DIRItemCount, c.dir->Array().ItemCount());
}

// Runs a fixed series of directory and allocation operations on a
// container opened through `factory`; returns the paths reported created.
std::set<std::string> RunOperations(const std::string &name, const TNSFSPartFactory &factory, int &failures)
{
    std::set<std::string> created;
    failures = 0;
    Container c;
    try {
        // The fault can hit a write made while opening. That counts as a failure with nothing
        // created, so the caller expects only the baseline.
        c = Container::Open(name, "", false, factory);
    } catch (const Exception &) {
        ++failures;
        return created;
    }
    for (int i = 0; i < 16; ++i) {
        // i = 3, 7, 11 and 15 go into \sub, which is forced first; the other twelve go into the
        // root.
        const std::string path = (i % 4 == 3 ? "\\sub\\" : "") + std::string("file") + std::to_string(i);
        try {
            // When the folder cannot be made, the file is not tried, and the failure is counted
            // once.
            if (i % 4 == 3 && !c.dir->ForceDirectories("\\sub")) {
                ++failures;
                continue;
            }
            if (c.dir->CreateFile(path, "", "", "") >= 0)
                created.insert(path);
            else
                ++failures;
        } catch (const Exception &) {
            ++failures;
        }
        // Allocation is done in its own try block, so a failure here does not hide the file step.
        // The last argument alternates between true and false, and every third successful result
        // is freed again.
        try {
            TIntegerArray pages;
            if (!c.fsm->GetPages(5, 1, pages, i % 2 == 0))
                ++failures;
            else if (i % 3 == 0)
                c.fsm->FreePages(pages);
        } catch (const Exception &) {
            ++failures;
        }
    }
    try {
        // The set changes only when the rename reports success, so a refused rename leaves file0
        // expected.
        if (c.dir->RenameFile("file0", "renamed0")) {
            created.erase("file0");
            created.insert("renamed0");
        }
    } catch (const Exception &) {
        ++failures;
    }
    // The changes become durable together; when that fails, none of them
    // may be relied on.
    try {
        c.pfm->FlushBuffers();
    } catch (const Exception &) {
        ++failures;
        // Clearing the set makes the caller expect only the baseline items after a failed flush.
        created.clear();
    }
    return created;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCollationLocale("");
        name = dir.File("fault.smu");
        {
            // The base container is built once, and its bytes are kept in pristine. Each run
            // writes them back first, so every run starts from the same five items.
            Container c = Container::Create(name);
            for (int i = 0; i < 5; ++i)
                c.dir->CreateFile("base" + std::to_string(i), "", "", "");
        }
        pristine = ReadWholeFile(name);
        for (int i = 0; i < 5; ++i)
            baseline.insert("base" + std::to_string(i));
    }
    void TearDown() override { ClearCollationLocalePin(); }

    // Counts the writes of a run without faults.
    int CountWrites()
    {
        // failWriteAt stays -1, so this run never fails. The count of writes it makes sets the
        // range of n for the fault loops, and zero failures is required so that later failures
        // come from the fault.
        WriteWholeFile(name, pristine);
        auto plan = std::make_shared<FaultPlan>();
        int failures = 0;
        RunOperations(name, FaultyFactory(plan), failures);
        EXPECT_EQ(failures, 0);
        return plan->writes;
    }

    // The fault hits write n. The container is then reopened without the faulty factory, and it
    // must hold the baseline plus whatever the faulty run reported created.
    void RunWithFaultAt(int n, bool after, bool shortWrite)
    {
        WriteWholeFile(name, pristine);
        auto plan = std::make_shared<FaultPlan>();
        plan->failWriteAt = n;
        plan->failAfter = after;
        plan->shortWrite = shortWrite;
        int failures = 0;
        const std::set<std::string> created = RunOperations(name, FaultyFactory(plan), failures);
        EXPECT_GT(failures, 0) << "write " << n << ": a failed write went unreported";
        Container again;
        try {
            again = Container::Open(name);
        } catch (const Exception &e) {
            ADD_FAILURE() << "write " << n << ": container does not open again: " << e.what();
            return;
        }
        std::set<std::string> expected = baseline;
        expected.insert(created.begin(), created.end());
        SCOPED_TRACE("write " + std::to_string(n));
        ExpectConsistent(again, expected);
        // The reopened container still works.
        EXPECT_GE(again.dir->CreateFile("after-" + std::to_string(n), "", "", ""), 0);
        TIntegerArray pages;
        // Creating a file and taking pages after the reopen shows that the maps and directory
        // still work, not only that they load.
        EXPECT_TRUE(again.fsm->GetPages(3, 1, pages, false));
    }

    TempDir dir;
    std::string name;
    std::string pristine;
    std::set<std::string> baseline;
};

TEST_F(Faults, EveryRefusedWriteIsReportedAndTheContainerReopens)
{
    const int writes = CountWrites();
    ASSERT_GT(writes, 15);
    // Each write from 1 to the clean count is refused once, in a separate run.
    for (int n = 1; n <= writes; ++n)
        RunWithFaultAt(n, false, false);
}

TEST_F(Faults, EveryShortWriteIsReportedAndTheContainerReopens)
{
    const int writes = CountWrites();
    ASSERT_GT(writes, 15);
    // A short write stores count / 2 bytes and returns that, so the caller must treat a partial
    // count as failure.
    for (int n = 1; n <= writes; ++n)
        RunWithFaultAt(n, false, true);
}

TEST_F(Faults, AVolumeThatStopsWritingLeavesAnOpenableContainer)
{
    const int writes = CountWrites();
    ASSERT_GT(writes, 15);
    // From write n on, every write fails. n steps by 3, so one start point in three is tried.
    for (int n = 1; n <= writes; n += 3)
        RunWithFaultAt(n, true, false);
}

TEST_F(Faults, AFullDiskGivesNoSpaceAndChangesNothing)
{
    auto plan = std::make_shared<FaultPlan>();
    // A limit of 0 forbids any growth of the parts, but writes inside their present size still
    // succeed. The plan is shared with the factory, so changing it later takes effect at once.
    plan->diskLimit = 0; // not one byte more
    Container c = Container::Open(name, "", false, FaultyFactory(plan));
    const TNSFSHeader before = c.pfm->Header();
    const int64_t streamBefore = c.pfm->HostFile().GetSize();
    // Pages 5 to 8 are free inside the stream and need no growth.
    TIntegerArray taken;
    ASSERT_TRUE(c.fsm->GetPages(4, 1, taken, false));
    EXPECT_EQ(taken.Values(), (std::vector<int32_t>{5, 6, 7, 8}));
    // Two more items fit the first directory page; the third needs a page.
    EXPECT_GE(c.dir->CreateFile("fits1", "", "", ""), 0);
    EXPECT_GE(c.dir->CreateFile("fits2", "", "", ""), 0);
    EXPECT_EQ(c.dir->CreateFile("nospace", "", "", ""), -1);
    EXPECT_EQ(c.dir->LastError(), nsfsErrNoSpace);
    TIntegerArray pages;
    EXPECT_FALSE(c.fsm->GetPages(100, 1, pages, true));
    EXPECT_EQ(pages.ItemCount(), 0);
    // After the refused requests, the header counters and stream size are exactly as before, and
    // the items number 5 + 2 = 7.
    EXPECT_EQ(c.pfm->Header().PageCount, before.PageCount);
    EXPECT_EQ(c.pfm->Header().PFSPageCount, before.PFSPageCount);
    EXPECT_EQ(c.pfm->HostFile().GetSize(), streamBefore);
    EXPECT_EQ(c.dir->Array().ItemCount(), 7);
    // Pages freed inside the stream are handed out again.
    TIntegerArray two;
    two.Add(6);
    two.Add(7);
    c.fsm->FreePages(two);
    EXPECT_TRUE(c.fsm->GetPages(2, 1, pages, false));
    EXPECT_EQ(pages.Values(), (std::vector<int32_t>{6, 7}));
    // Space again: the same request now succeeds.
    plan->diskLimit = -1;
    EXPECT_GE(c.dir->CreateFile("nospace", "", "", ""), 0);
    c.Close();
    Container again = Container::Open(name);
    ExpectConsistent(again, {"base0", "fits1", "fits2", "nospace"});
}

TEST_F(Faults, AFullDiskWhileCreatingTheFirstMapsLeavesAnEmptyContainer)
{
    const std::string fresh = dir.File("fresh.smu");
    auto plan = std::make_shared<FaultPlan>();
    {
        // The container is created with no limit set. Only afterwards is the limit lowered below 8
        // pages * 4096 = 32768 bytes, the size of the first extent.
        Container c = Container::Create(fresh, 4096, 8, "", FaultyFactory(plan));
        plan->diskLimit = 4096; // less than the first extent
        EXPECT_EQ(c.dir->CreateFile("first", "", "", ""), -1);
        EXPECT_EQ(c.dir->LastError(), nsfsErrNoSpace);
        EXPECT_EQ(c.pfm->Header().PFSPageCount, 0);
        EXPECT_EQ(c.pfm->Header().GAMPageCount, 0);
        // The failed create leaves only the header page, with no maps and no extents.
        EXPECT_EQ(c.pfm->Header().PageCount, 1);
        EXPECT_EQ(c.fsm->ExtentCount(), 0);
        EXPECT_EQ(c.fsm->PFSPageMap().ItemCount(), 0);
    }
    Container again = Container::Open(fresh);
    EXPECT_EQ(again.pfm->Header().PageCount, 1);
    EXPECT_EQ(again.dir->CreateFile("first", "", "", ""), 0);
    TIntegerArray pages;
    EXPECT_TRUE(again.fsm->GetPages(1, 1, pages, false));
    // After the reopen, the first item goes to page 4 and the first free page is 5, the same
    // layout as a container that never failed.
    EXPECT_EQ(pages[0], 5);
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

TEST_F(Faults, MapsThatShowDirectoryPagesFreeAreMended)
{
    {
        Container c = Container::Open(name);
        TIntegerArray filler;
        // Filling extent 0 forces the sixth to tenth items onto a second directory page that is
        // not next to page 4.
        ASSERT_TRUE(c.fsm->GetPages(4, 5, filler, false)); // pages 5 to 8
        for (int i = 0; i < 5; ++i)
            c.dir->CreateFile("more" + std::to_string(i), "", "", ""); // second directory page
        ASSERT_EQ(c.dir->DirPages().ItemCount(), 2);
        // Damage: the maps forget the first directory page.
        TIntegerArray first;
        first.Add(c.dir->DirPages()[0]);
        // FreePages on a page still in the directory chain plants the damage in the maps only; the
        // chain is left as it is.
        c.fsm->FreePages(first);
        EXPECT_TRUE(c.fsm->IsPageFree(c.dir->DirPages()[0]));
    }
    Container c = Container::Open(name);
    // Loading must mark each directory page used again, and 20 allocations of both kinds must
    // never hand one out.
    for (int32_t page : c.dir->DirPages().Values())
        EXPECT_FALSE(c.fsm->IsPageFree(page)) << page;
    std::set<int32_t> dirPages(c.dir->DirPages().Values().begin(), c.dir->DirPages().Values().end());
    for (int i = 0; i < 20; ++i) {
        TIntegerArray pages;
        ASSERT_TRUE(c.fsm->GetPages(3, 1, pages, i % 2 == 0));
        for (int32_t p : pages.Values())
            EXPECT_EQ(dirPages.count(p), 0u) << "directory page " << p << " handed out";
    }
    c.Close();
    c = Container::Open(name);
    // 5 base items plus more0 to more4 make more4 item 9.
    EXPECT_EQ(c.dir->FindItem("more4"), 9);
    EXPECT_EQ(c.dir->FindItem("base0"), 0);
}

// Random damage anywhere in a container: opening and using it either works
// or raises, never crashes or hangs (the sanitizers watch every run).
TEST_F(Faults, RandomDamageNeverCrashes)
{
    {
        Container c = Container::Open(name);
        c.dir->ForceDirectories("\\a\\b");
        for (int i = 0; i < 12; ++i)
            c.dir->CreateFile("\\a\\b\\f" + std::to_string(i), i % 3 == 0 ? "pw" : "", "", "");
        TIntegerArray pages;
        ASSERT_TRUE(c.fsm->GetPages(40, 1, pages, true));
    }
    const std::string good = ReadWholeFile(name);
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(2026);
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        std::string file = good;
        const int kind = round % 4;
        if (kind == 3) {
            // Kind 3 cuts the file to a random length below its size; the other kinds overwrite 1
            // to 8 random bytes.
            file.resize(random() % file.size());
        } else {
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) {
                // Aim at the interesting places most of the time: the part
                // header, the container header and the first pages.
                const size_t span = kind == 0 ? 280 + 256 : kind == 1 ? 280 + 8 * 4096 : file.size();
                file[random() % span] = static_cast<char>(random());
            }
        }
        WriteWholeFile(name, file);
        try {
            Container c = Container::Open(name);
            ++opened;
            TSearchRec rec;
            int32_t r = c.dir->FindFirst("\\a\\b\\*.*", faDirectory, rec);
            // The guard caps the walk at 100 steps in case the damage makes the search go round in
            // a loop.
            for (int guard = 0; r == 0 && guard < 100; ++guard)
                r = c.dir->FindNext(rec);
            c.dir->FindClose(rec);
            c.dir->FindItem("\\a\\b\\f3");
            c.dir->CreateFile("\\a\\new", "", "", "");
            c.dir->RenameFile("\\a\\b\\f1", "\\c\\g1");
            TIntegerArray pages;
            if (c.fsm->GetPages(9, 3, pages, false))
                c.fsm->FreePages(pages);
        } catch (const Exception &) {
        }
    }
    // At least one damaged file must get past Open, otherwise the calls after it would never run.
    EXPECT_GT(opened, 0);
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

// Files in a container under faults: after any refused or short write the
// container opens, and every file that was not being written reads back
// unchanged.
class FileFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCollationLocale("");
        name = dir.File("files.smu");
        {
            // Four keep files of 3000, 10000, 17000 and 24000 bytes are written with distinct byte
            // patterns, so a page that ends up in the wrong place shows as a mismatch.
            TNSingleFileSystem fs(name, 0, 8, 4096, "", "", "", false, kNSFSModeCreate);
            for (int i = 0; i < 4; ++i) {
                const std::string content = Content(i);
                const int32_t h = fs.FileOpen(Path(i), kNSFSModeCreate, "", "", "");
                fs.FileWrite(h, content.data(), static_cast<int64_t>(content.size()));
                fs.FileClose(h);
            }
        }
        pristine = ReadWholeFile(name);
    }
    void TearDown() override { ClearCollationLocalePin(); }

    static std::string Path(int i) { return "keep" + std::to_string(i) + ".dat"; }
    // Byte k of file i is (k * 13 + i) & 0xFF; for example, file 1 holds 27 at k = 2.
    static std::string Content(int i)
    {
        std::string s(static_cast<size_t>(3000 + i * 7000), '\0');
        for (size_t k = 0; k < s.size(); ++k)
            s[k] = static_cast<char>((k * 13 + static_cast<size_t>(i)) & 0xFF);
        return s;
    }

    // Writes, grows and truncates the file "busy.dat" only; returns the
    // number of operations that reported failure.
    int Run(const TNSFSPartFactory &factory)
    {
        int failures = 0;
        std::unique_ptr<TNSingleFileSystem> fs;
        try {
            fs =
                std::make_unique<TNSingleFileSystem>(name, -1, 8, 4096, "", "", "", false, kNSFSModeReadWrite, factory);
        } catch (const Exception &) {
            // An open that fails counts as one failure, and no operations are run.
            return 1;
        }
        std::string block(9000, 'b');
        for (int i = 0; i < 6; ++i) {
            try {
                // Round 0 creates busy.dat and later rounds open it again. Each round writes 9000
                // bytes, and a short count is a failure.
                const int32_t h = fs->FileOpen("busy.dat", i == 0 ? kNSFSModeCreate : 0, "", "", "");
                if (h < 0) {
                    ++failures;
                    continue;
                }
                fs->FileSeek(h, 2, 0);
                if (fs->FileWrite(h, block.data(), static_cast<int64_t>(block.size())) !=
                    static_cast<int64_t>(block.size()))
                    ++failures;
                // Round 3 also truncates the file to 5000 bytes, so that shrinking runs under the
                // fault as well.
                if (i == 3 && fs->SetFileSize(h, 5000) != 5000)
                    ++failures;
                fs->FileClose(h);
            } catch (const Exception &) {
                ++failures;
            }
        }
        try {
            if (!fs->DeleteFile("busy.dat"))
                ++failures;
        } catch (const Exception &) {
            ++failures;
        }
        try {
            fs->FlushFileBuffers(0);
        } catch (const Exception &) {
            ++failures;
        }
        return failures;
    }

    void Check(const std::string &what)
    {
        std::unique_ptr<TNSingleFileSystem> fs;
        try {
            // This check opens without the faulty factory. Each keep file must report its exact
            // size and bytes, and a fresh write must then succeed.
            fs = std::make_unique<TNSingleFileSystem>(name, -1, 8, 4096, "", "", "", false, kNSFSModeReadWrite);
        } catch (const Exception &e) {
            ADD_FAILURE() << what << ": does not open: " << e.what();
            return;
        }
        for (int i = 0; i < 4; ++i) {
            const int32_t h = fs->FileOpen(Path(i), 0, "", "", "");
            // An ASSERT failure here returns from Check only, so the other modes and writes are
            // still tried.
            ASSERT_GE(h, 0) << what;
            std::string got(Content(i).size(), '\0');
            EXPECT_EQ(fs->HandleFileSize(h), static_cast<int64_t>(got.size())) << what;
            EXPECT_EQ(fs->FileRead(h, got.data(), static_cast<int64_t>(got.size())), static_cast<int64_t>(got.size()))
                << what;
            EXPECT_EQ(got, Content(i)) << what << " " << Path(i);
            fs->FileClose(h);
        }
        // The container keeps working.
        const int32_t h = fs->FileOpen("after.dat", kNSFSModeCreate, "", "", "");
        EXPECT_EQ(fs->FileWrite(h, "ok", 2), 2) << what;
        fs->FileClose(h);
    }

    TempDir dir;
    std::string name;
    std::string pristine;
};

TEST_F(FileFaults, FailedWritesLeaveOtherFilesIntact)
{
    WriteWholeFile(name, pristine);
    auto counter = std::make_shared<FaultPlan>();
    ASSERT_EQ(Run(FaultyFactory(counter)), 0);
    const int writes = counter->writes;
    ASSERT_GT(writes, 20);
    // Mode 0 refuses write n, mode 1 stores half of it, and mode 2 refuses write n and every write
    // after it.
    for (int mode = 0; mode < 3; ++mode) {
        for (int n = 1; n <= writes; ++n) {
            WriteWholeFile(name, pristine);
            auto plan = std::make_shared<FaultPlan>();
            plan->failWriteAt = n;
            plan->shortWrite = mode == 1;
            plan->failAfter = mode == 2;
            const int failures = Run(FaultyFactory(plan));
            const std::string what = "mode " + std::to_string(mode) + " write " + std::to_string(n);
            EXPECT_GT(failures, 0) << what << ": a failed write went unreported";
            Check(what);
        }
    }
}

TEST_F(FileFaults, AFullDiskStopsWritesWithNoSpace)
{
    auto plan = std::make_shared<FaultPlan>();
    plan->diskLimit = 0;
    TNSingleFileSystem fs(name, -1, 8, 4096, "", "", "", false, kNSFSModeReadWrite, FaultyFactory(plan));
    int noSpace = 0;
    // The callback is counted to check that it fires once for each refused request.
    fs.OnNoSpace = [&](TNSingleFileSystem *) { ++noSpace; };
    const int32_t h = fs.FileOpen("huge.dat", kNSFSModeCreate, "", "", "");
    ASSERT_GE(h, 0);
    std::string block(1 << 20, 'h');
    // Creating the directory item fits the existing page, but the data needs growth, so the write
    // stores nothing and returns 0.
    EXPECT_EQ(fs.FileWrite(h, block.data(), static_cast<int64_t>(block.size())), 0);
    EXPECT_EQ(fs.LastError(), nsfsErrNoSpace);
    EXPECT_EQ(noSpace, 1);
    // SetFileSize returns the error code itself on failure, and the size stays 0.
    EXPECT_EQ(fs.SetFileSize(h, 1 << 20), nsfsErrNoSpace);
    EXPECT_EQ(noSpace, 2);
    EXPECT_EQ(fs.HandleFileSize(h), 0);
    fs.FileClose(h);
    plan->diskLimit = -1;
    // Once the limit is lifted, the same file takes the full 1 MiB through a new handle.
    const int32_t again = fs.FileOpen("huge.dat", 0, "", "", "");
    EXPECT_EQ(fs.FileWrite(again, block.data(), static_cast<int64_t>(block.size())),
              static_cast<int64_t>(block.size()));
    fs.FileClose(again);
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

// Random damage under files with several map pages: opening, reading,
// writing, truncating and deleting either work or raise, never crash.
TEST(FileDamage, RandomDamageNeverCrashes)
{
    SetCollationLocale("");
    TempDir dir;
    const std::string name = dir.File("damage.smu");
    {
        // Pages of 544 bytes and extents of 2 pages make the files of 20000 to 95000 bytes span
        // many pages, so their map pages are hit too.
        TNSingleFileSystem fs(name, 0, 2, 544, "", "", "", false, kNSFSModeCreate);
        for (int i = 0; i < 6; ++i) {
            const int32_t h = fs.FileOpen("f" + std::to_string(i), kNSFSModeCreate, "", "", i == 2 ? "pw" : "");
            std::string data(static_cast<size_t>(20000 + 15000 * i), static_cast<char>('a' + i));
            fs.FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
            fs.FileClose(h);
        }
    }
    const std::string good = ReadWholeFile(name);
    std::mt19937 random(77);
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        std::string file = good;
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i)
            file[280 + random() % (file.size() - 280)] = static_cast<char>(random());
        WriteWholeFile(name, file);
        try {
            TNSingleFileSystem fs(name, -1, 2, 544, "", "", "", false, kNSFSModeReadWrite);
            ++opened;
            for (int i = 0; i < 6; ++i) {
                // Each file has its own try block, so an exception on one damaged file does not
                // stop work on the rest.
                try {
                    const int32_t h = fs.FileOpen("f" + std::to_string(i), 0, "", "", i == 2 ? "pw" : "");
                    if (h < 0)
                        continue;
                    std::vector<char> buffer(200000);
                    fs.FileRead(h, buffer.data(), static_cast<int64_t>(buffer.size()));
                    fs.FileSeek(h, 0, 5000);
                    fs.FileWrite(h, buffer.data(), 3000);
                    fs.SetFileSize(h, 1000 * i);
                    fs.FileClose(h);
                    if (i % 2 == 0)
                        fs.DeleteFile("f" + std::to_string(i));
                } catch (const Exception &) {
                }
            }
            const int32_t h = fs.FileOpen("new", kNSFSModeCreate, "", "", "");
            if (h >= 0)
                fs.FileWrite(h, "new", 3);
        } catch (const Exception &) {
        }
    }
    EXPECT_GT(opened, 0);
    ClearCollationLocalePin();
}

} // namespace
} // namespace smulo
