// Container repair and compaction: the rebuilt container holds every live
// file byte for byte and nothing else; damaged pages and maps cost only the
// bytes they held; cancelling, a full volume and open files leave the old
// container as it was; passwords survive; and a process killed at any point
// of a repair leaves the file name naming a whole container.
#include "ContainerTestSupport.h"

#include "engine/container/NSingleFileSystem.h"
#include "engine/container/NTblFileManage.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace smulo {
namespace {

namespace fsys = std::filesystem;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Creates a new container. The helper takes page size, extent and maximum part size in a different
// order from the constructor, which receives them as maximum part size, extent, page size. The
// three empty strings and false are passed as they stand. Callers that pass 50000 as the part size
// get containers of several parts.
std::unique_ptr<TNSingleFileSystem> CreateFs(const std::string &name, const std::string &password = "",
                                             int32_t pageSize = 4096, int32_t extent = 8, int64_t maxPartSize = 0)
{
    return std::make_unique<TNSingleFileSystem>(name, maxPartSize, extent, pageSize, "", "", password, false,
                                                kNSFSModeCreate);
}

// Opens an existing container with -1 as maximum part size. The optional part factory lets a test
// put its own disk file class under the container: a faulty one, a refusing one or a killing one.
std::unique_ptr<TNSingleFileSystem> OpenFs(const std::string &name, const std::string &password = "",
                                           uint16_t mode = kNSFSModeReadWrite, TNSFSPartFactory factory = {})
{
    return std::make_unique<TNSingleFileSystem>(name, -1, 8, 4096, "", "", password, false, mode, std::move(factory));
}

// Yields deterministic lowercase letters: the same length and seed always give the same bytes.
// Tests therefore rebuild expected content instead of storing it, as with Pattern(9000, 3).
std::string Pattern(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>('a' + random() % 26);
    return s;
}

// The ASSERTs here return only from this void helper, not from the calling test, which goes on
// after a failed write.
void PutFile(TNSingleFileSystem &fs, const std::string &path, const std::string &bytes,
             const std::string &password = "")
{
    const int32_t h = fs.FileOpen(path, kNSFSModeCreate, "", "", password);
    ASSERT_GE(h, 0) << path;
    ASSERT_EQ(fs.FileWrite(h, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    fs.FileClose(h);
}

// The file's bytes, or "<missing>" when it does not open.
std::string GetFile(TNSingleFileSystem &fs, const std::string &path, const std::string &password = "")
{
    // Mode 0 opens an existing file without creating it; a negative handle means the path did not
    // open.
    const int32_t h = fs.FileOpen(path, 0, "", "", password);
    if (h < 0)
        return "<missing>";
    // The buffer is sized from the handle's file size, so an empty file yields an empty string and
    // compares equal to "".
    std::string bytes(static_cast<size_t>(fs.HandleFileSize(h)), '\0');
    const int64_t got = fs.FileRead(h, bytes.data(), static_cast<int64_t>(bytes.size()));
    fs.FileClose(h);
    if (got != static_cast<int64_t>(bytes.size()))
        return "<unreadable>";
    return bytes;
}

// Counts every directory item, folders included, by its Deleted flag; the deleted count is written
// only when a pointer is given.
int32_t LiveItems(TNSingleFileSystem &fs, int32_t *deleted = nullptr)
{
    int32_t live = 0;
    int32_t dead = 0;
    for (int32_t i = 0; i < fs.DirManager().Array().ItemCount(); ++i)
        (fs.DirManager().Array().Item(i).Deleted ? dead : live)++;
    if (deleted)
        *deleted = dead;
    return live;
}

// GetMaps fills the file's map-page and data-page lists together; this helper keeps only the data
// pages, in file order.
std::vector<int32_t> DataPages(TNSingleFileSystem &fs, const std::string &path)
{
    const TDIRItem item = fs.DirManager().Array().Item(fs.DirManager().FindItem(path));
    TIntegerArray mapPages;
    TIntegerArray dataPages;
    fs.PageMapManager().GetMaps(item, mapPages, dataPages);
    return dataPages.Values();
}

// Same lookup as DataPages, but returns the map pages that list the data pages.
std::vector<int32_t> MapPages(TNSingleFileSystem &fs, const std::string &path)
{
    const TDIRItem item = fs.DirManager().Array().Item(fs.DirManager().FindItem(path));
    TIntegerArray mapPages;
    TIntegerArray dataPages;
    fs.PageMapManager().GetMaps(item, mapPages, dataPages);
    return mapPages.Values();
}

// Flips one stored data byte of page pageNo of a single-part container file.
void DamagePage(const std::string &file, int32_t pageNo, int32_t pageSize, size_t offset = 100)
{
    std::string bytes = ReadWholeFile(file);
    // Offset of the byte: part header, then whole pages, then the page header, then the offset
    // into the data. For page 3 of 4096 that is the part header size + 12288 + the page header
    // size + 100.
    const size_t at = kNSFSPartHeaderSize + static_cast<size_t>(pageNo) * pageSize + kNSFSPageHeaderSize + offset;
    ASSERT_LT(at, bytes.size());
    // XOR with a nonzero mask always changes the byte, so the page is sure to differ from what was
    // written.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    WriteWholeFile(file, bytes);
}

class Repair : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The collation locale is pinned for each test and the pin cleared in TearDown, so path
        // lookups do not depend on the machine's locale.
        SetCollationLocale("");
        name = dir.File("recepten.smu");
    }
    void TearDown() override { ClearCollationLocalePin(); }

    // A container with folders and files of several sizes; every other
    // file is deleted again, leaving free pages and deleted items behind.
    std::map<std::string, std::string> Fill(TNSingleFileSystem &fs, int files = 12)
    {
        std::map<std::string, std::string> kept;
        EXPECT_TRUE(fs.ForceDirectories("\\tabellen\\oud"));
        for (int i = 0; i < files; ++i) {
            // Multiples of three go into \tabellen\, even numbers get .dat and odd ones .bdf. For
            // example, 0 gives \tabellen\t0.dat and 1 gives \t1.bdf.
            const std::string path = (i % 3 == 0 ? "\\tabellen\\" : "\\") + std::string("t") + std::to_string(i) +
                                     (i % 2 == 0 ? ".dat" : ".bdf");
            // The length is 1 + (i * 7919 % 40000). For i = 2 that is 15839 and for i = 6 it is
            // 7515. The seed is i, so each file's content differs.
            const std::string bytes = Pattern(static_cast<size_t>(1 + i * 7919 % 40000), static_cast<unsigned>(i));
            PutFile(fs, path, bytes);
            // Odd files are deleted, so the default 12 leaves six files, plus the empty \leeg.idx,
            // in the returned map.
            if (i % 2 == 1)
                EXPECT_TRUE(fs.DeleteFile(path));
            else
                kept[path] = bytes;
        }
        PutFile(fs, "\\leeg.idx", "");
        kept["\\leeg.idx"] = "";
        return kept;
    }

    void ExpectFiles(TNSingleFileSystem &fs, const std::map<std::string, std::string> &files)
    {
        for (const auto &[path, bytes] : files)
            EXPECT_TRUE(GetFile(fs, path) == bytes) << path; // no dump of large files
    }

    TempDir dir;
    std::string name;
};

TEST_F(Repair, CompactsToTheLiveFilesAndKeepsTheirMetadata)
{
    std::map<std::string, std::string> files;
    TDIRItem before;
    {
        auto fs = CreateFs(name);
        // A large file deleted in the middle of the container.
        PutFile(*fs, "\\groot.dat", Pattern(600000, 99));
        files = Fill(*fs);
        PutFile(*fs, "\\na.dat", "achter");
        files["\\na.dat"] = "achter";
        ASSERT_TRUE(fs->DeleteFile("\\groot.dat"));
        const int32_t item = fs->DirManager().FindItem("\\tabellen\\t0.dat");
        TDIRItem changed = fs->DirManager().Array().Item(item);
        changed.Attributes = faHidden;
        changed.CreationTime = 130000000000000000LL;
        changed.LastWriteTime = 130000000000000002LL;
        changed.LastAccessTime = 130000000000000004LL;
        // WriteItem stores the changed attributes and times, so the repair has to carry them over
        // into the new container.
        fs->DirManager().WriteItem(item, changed);
        before = changed;
    }
    const auto sizeBefore = fsys::file_size(name);

    auto fs = OpenFs(name);
    std::vector<double> progress;
    fs->OnProgress = [&](TNSingleFileSystem *, bool &, double percent) { progress.push_back(percent); };
    std::vector<std::string> steps;
    fs->OnRepairStep = [&](TNSingleFileSystem *, const char *step) { steps.emplace_back(step); };
    // The log starts non-empty so that an empty log afterwards shows RepairFile clears it on
    // success.
    std::string log = "old text";
    ASSERT_TRUE(fs->RepairFile(log, true)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(fs->RepairBackupFileName(), "");
    // On a clean repair the swap reports these five steps in this order and keeps no backup.
    EXPECT_EQ(steps, (std::vector<std::string>{"flushed", "backup", "renamed", "reopened", "done"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100.0);
    // Progress never goes backwards and ends at exactly 100.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const TDIRItem after = fs->DirManager().Array().Item(fs->DirManager().FindItem("\\tabellen\\t0.dat"));
    EXPECT_EQ(after.Attributes, before.Attributes);
    EXPECT_EQ(after.CreationTime, before.CreationTime);
    EXPECT_EQ(after.LastWriteTime, before.LastWriteTime);
    EXPECT_EQ(after.LastAccessTime, before.LastAccessTime);

    // The facade works on the new container at once, and so does a reopen.
    ExpectFiles(*fs, files);
    PutFile(*fs, "\\nieuw.dat", "erbij");
    fs.reset();
    // With the 600000-byte file gone, the rebuilt container must be under half its former size.
    EXPECT_LT(fsys::file_size(name), sizeBefore / 2);
    EXPECT_FALSE(fsys::exists(name + "_new"));
    // Neither the "_new" work file nor a "0" backup is left after a repair with nothing damaged.
    EXPECT_FALSE(fsys::exists(name + "0"));

    fs = OpenFs(name);
    ExpectFiles(*fs, files);
    EXPECT_EQ(GetFile(*fs, "\\nieuw.dat"), "erbij");
    EXPECT_TRUE(fs->DirectoryExists("\\tabellen\\oud"));
    int32_t deleted = -1;
    LiveItems(*fs, &deleted);
    // Compaction drops deleted directory items as well as their pages.
    EXPECT_EQ(deleted, 0);
    // No bigger than a container that only ever held the live files (give
    // or take the partly used last extents).
    const std::string reference = dir.File("vers.smu");
    {
        auto fresh = CreateFs(reference);
        EXPECT_TRUE(fresh->ForceDirectories("\\tabellen\\oud"));
        for (const auto &[path, bytes] : files)
            PutFile(*fresh, path, bytes);
        PutFile(*fresh, "\\nieuw.dat", "erbij");
    }
    // The slack is two extents of 8 pages of 4096 bytes, 65536 bytes.
    EXPECT_LE(fsys::file_size(name), fsys::file_size(reference) + 2 * 8 * 4096);
}

TEST_F(Repair, DamagedDataPageIsZeroedNamedAndTheBackupKept)
{
    // 4064 * 5 + 100 = 20420 bytes: five full pages of 4064 data bytes and 100 bytes in a sixth,
    // six pages in all.
    const std::string big = Pattern(4064 * 5 + 100, 7);
    {
        auto fs = CreateFs(name);
        PutFile(*fs, "\\recepten.dat", big);
        PutFile(*fs, "\\type.dat", "soep");
        PutFile(*fs, "\\na.dat", Pattern(9000, 3));
    }
    std::vector<int32_t> pages;
    {
        auto fs = OpenFs(name, "", kNSFSModeReadOnly);
        pages = DataPages(*fs, "\\recepten.dat");
    }
    ASSERT_EQ(pages.size(), 6u);
    // This damages the second data page, which the log names as page 2 of the file.
    DamagePage(name, pages[1], 4096);
    const std::string damaged = ReadWholeFile(name);

    auto fs = OpenFs(name);
    std::string log;
    ASSERT_TRUE(fs->RepairFile(log, true));
    EXPECT_EQ(log,
              "File \"\\recepten.dat\" kept; 1 of 6 pages could not be read and were written as zeros (page 2).\r\n"
              "The original file is kept as \"" +
                  name + "0\".\r\n");
    EXPECT_EQ(fs->RepairBackupFileName(), name + "0");
    // The backup is the damaged file byte for byte, not a repaired copy.
    EXPECT_TRUE(ReadWholeFile(name + "0") == damaged);

    std::string expected = big;
    // Only the unreadable page's bytes, 4064 to 8127, become zeros; the rest of the file is kept.
    std::fill(expected.begin() + 4064, expected.begin() + 2 * 4064, '\0');
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == expected);
    EXPECT_EQ(GetFile(*fs, "\\type.dat"), "soep");
    EXPECT_TRUE(GetFile(*fs, "\\na.dat") == Pattern(9000, 3));
    // The zeroed page is an ordinary page: it takes writes like any other.
    const int32_t h = fs->FileOpen("\\recepten.dat", 0, "", "", "");
    // Moves to byte 4074, inside the page that was written as zeros.
    fs->FileSeek(h, 0, 4064 + 10);
    EXPECT_EQ(fs->FileWrite(h, "xyz", 3), 3);
    fs->FileClose(h);
    fs.reset();
    fs = OpenFs(name);
    expected.replace(4064 + 10, 3, "xyz");
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == expected);
}

TEST_F(Repair, DamagedPageMapKeepsThePagesItStillListsAndTheFileSize)
{
    // Pages of 544 bytes: 128 entries per map page, so this file has three.
    const int64_t d = 512;
    // 300 * 512 + 7 = 153607 bytes make 301 pages of 512 data bytes. At 128 entries per map page
    // that is 128 + 128 + 45, hence three map pages.
    const std::string big = Pattern(static_cast<size_t>(d * 300 + 7), 11);
    {
        auto fs = CreateFs(name, "", 544, 2);
        PutFile(*fs, "\\recepten.dat", big);
        PutFile(*fs, "\\soort.dat", "hoofdgerecht");
    }
    std::vector<int32_t> maps;
    {
        auto fs = OpenFs(name, "", kNSFSModeReadOnly);
        maps = MapPages(*fs, "\\recepten.dat");
    }
    ASSERT_EQ(maps.size(), 3u);
    // Damages the second map page.
    DamagePage(name, maps[1], 544);

    auto fs = OpenFs(name);
    std::string log;
    ASSERT_TRUE(fs->RepairFile(log, true));
    // 173 = 301 - 128: only the 128 pages listed by the first map page are read back.
    EXPECT_NE(log.find("File \"\\recepten.dat\" kept; its page map is damaged; 173 of 301 pages could not be read"),
              std::string::npos)
        << log;
    std::string expected = big;
    // From 128 * 512 = 65536 to the end the file reads as zeros, but its size stays 153607.
    std::fill(expected.begin() + 128 * d, expected.end(), '\0');
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == expected);
    EXPECT_EQ(GetFile(*fs, "\\soort.dat"), "hoofdgerecht");
    EXPECT_TRUE(fsys::exists(fs->RepairBackupFileName()));
}

TEST_F(Repair, CancelNoSpaceOpenFilesAndReadOnlyLeaveTheOldFileAsItWas)
{
    std::map<std::string, std::string> files;
    {
        auto fs = CreateFs(name);
        files = Fill(*fs);
    }
    // Each case sets up one reason for refusing, the exact log it must produce, and the open mode.
    struct Case {
        const char *what;
        std::function<void(TNSingleFileSystem &)> arrange;
        std::string log;
        uint16_t mode;
    };
    int noSpace = 0;
    const Case cases[] = {
        {"cancel on the third item",
         [](TNSingleFileSystem &fs) {
             int calls = 0;
             // The counter is captured by value in a mutable lambda, so it lives in the callback.
             // Cancel is set only on the third progress report.
             fs.OnProgress = [calls](TNSingleFileSystem *, bool &cancel, double) mutable { cancel = ++calls == 3; };
         },
         "RepairFile cancelled. Original file restored.\r\n", kNSFSModeReadWrite},
        {"less free space than the container",
         [&](TNSingleFileSystem &fs) {
             // Reporting 4096 free bytes, less than the container, makes the repair refuse before
             // it copies anything. The exception thrown from OnNoSpace does not reach the log,
             // which reads "Not enough space.".
             fs.OnQueryFreeSpace = [](TNSingleFileSystem *) -> int64_t { return 4096; };
             fs.OnNoSpace = [&](TNSingleFileSystem *) {
                 ++noSpace;
                 throw Exception("ignored");
             };
         },
         "Not enough space.", kNSFSModeReadWrite},
        {"an open file", [](TNSingleFileSystem &fs) { fs.FileOpen("\\leeg.idx", 0, "", "", ""); },
         "Files of the container are open.\r\n", kNSFSModeReadWrite},
        {"read-only", [](TNSingleFileSystem &) {}, "The container is open read-only.\r\n", kNSFSModeReadOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto fs = OpenFs(name, "", c.mode);
        c.arrange(*fs);
        // Opening a file stamps its access time: the file as it is now.
        const std::string original = ReadWholeFile(name);
        std::string log;
        EXPECT_FALSE(fs->RepairFile(log, true));
        EXPECT_EQ(log, c.log);
        EXPECT_FALSE(fsys::exists(name + "_new"));
        // A refused repair leaves neither a work file nor a backup.
        EXPECT_FALSE(fsys::exists(name + "0"));
        EXPECT_TRUE(ReadWholeFile(name) == original);
        // The facade still works on the old container.
        ExpectFiles(*fs, files);
    }
    // Of the four cases, only the free-space case reaches OnNoSpace, and only once.
    EXPECT_EQ(noSpace, 1);
}

TEST_F(Repair, FullVolumeDuringTheCopyRestoresTheOriginal)
{
    std::map<std::string, std::string> files;
    {
        auto fs = CreateFs(name);
        files = Fill(*fs);
    }
    const std::string original = ReadWholeFile(name);
    // The plan is shared with the factory, so limits set after opening still apply to parts
    // created later, such as those of the new container.
    auto plan = std::make_shared<test::FaultPlan>();
    auto fs = OpenFs(name, "", kNSFSModeReadWrite, test::FaultyFactory(plan));
    plan->diskLimit = 40000; // the new container cannot grow past this
    int noSpace = 0;
    fs->OnNoSpace = [&](TNSingleFileSystem *) { ++noSpace; };
    std::string log;
    EXPECT_FALSE(fs->RepairFile(log, true));
    // rfind with position 0 tests that the log starts with this text; more may follow it.
    EXPECT_EQ(log.rfind("Critical error occured. Original file restored.\r\n", 0), 0u) << log;
    EXPECT_GE(noSpace, 1);
    EXPECT_FALSE(fsys::exists(name + "_new"));
    EXPECT_TRUE(ReadWholeFile(name) == original);
    ExpectFiles(*fs, files);
}

// A part that cannot be opened once the flag is set.
class RefusingDiskFile : public TNSFSDiskFile {
public:
    RefusingDiskFile(std::string name, bool exclusive, bool readOnly, std::shared_ptr<bool> refuse)
        : TNSFSDiskFile(std::move(name), exclusive, readOnly), refuse_(std::move(refuse))
    {
    }
    // The flag is checked before the real Open, so a refused part leaves nothing behind on disk.
    bool Open(bool create) override { return !*refuse_ && TNSFSDiskFile::Open(create); }

private:
    std::shared_ptr<bool> refuse_;
};

TEST_F(Repair, ANewContainerThatDoesNotOpenGivesWayToTheOriginal)
{
    std::map<std::string, std::string> files;
    {
        // Parts of at most 50000 bytes give the original several parts, all of which must still be
        // in place afterwards.
        auto fs = CreateFs(name, "", 4096, 8, 50000);
        files = Fill(*fs);
    }
    auto refuse = std::make_shared<bool>(false);
    auto fs =
        OpenFs(name, "", kNSFSModeReadWrite, [refuse](const std::string &file, bool exclusive, bool readOnly, bool) {
            return std::make_unique<RefusingDiskFile>(file, exclusive, readOnly, refuse);
        });
    // Each step sets the flag anew. Part opens are refused only from "renamed" until the next step
    // is reported, which hits the reopen of the new container but not the restore of the original.
    fs->OnRepairStep = [refuse](TNSingleFileSystem *, const char *step) { *refuse = std::string(step) == "renamed"; };
    const std::string original = ReadWholeFile(name);
    std::string log;
    EXPECT_FALSE(fs->RepairFile(log, true));
    EXPECT_EQ(log.rfind("The new file could not be opened: ", 0), 0u) << log;
    EXPECT_NE(log.find(" Original file restored.\r\n"), std::string::npos) << log;
    EXPECT_EQ(fs->LastError(), -15);
    EXPECT_EQ(fs->RepairBackupFileName(), "");
    EXPECT_TRUE(ReadWholeFile(name) == original);
    // The facade still works on the original, and only its parts are left.
    ExpectFiles(*fs, files);
    // Every name beginning with recepten.smu is counted. Matching the part count shows that no
    // part of the new container and no backup are left.
    const int parts = fs->PageFileManager().HostFile().PartCount();
    fs.reset();
    int onDisk = 0;
    for (const auto &entry : fsys::directory_iterator(dir.Path()))
        onDisk += entry.path().filename().string().rfind("recepten.smu", 0) == 0 ? 1 : 0;
    EXPECT_EQ(onDisk, parts);
}

TEST_F(Repair, PasswordsSurviveAndEncipheredPagesAreCopiedAsStored)
{
    const std::string secret = Pattern(20000, 5);
    const std::string own = Pattern(7000, 6);
    {
        auto fs = CreateFs(name, "geheim");
        PutFile(*fs, "\\recepten.dat", secret);
        // This file carries its own password on top of the container password.
        PutFile(*fs, "\\prive.dat", own, "eigen");
        PutFile(*fs, "\\weg.dat", Pattern(30000, 8));
        ASSERT_TRUE(fs->DeleteFile("\\weg.dat"));
        // Grown by a size change: zero pages that are stored plain.
        const int32_t h = fs->FileOpen("\\gat.dat", kNSFSModeCreate, "", "", "");
        // 3 * 4064 + 5 = 12197 bytes, made by a size change rather than by writes.
        ASSERT_EQ(fs->SetFileSize(h, 3 * 4064 + 5), 3 * 4064 + 5);
        fs->FileSeek(h, 0, 4064 * 2);
        ASSERT_EQ(fs->FileWrite(h, "midden", 6), 6);
        fs->FileClose(h);
    }
    std::string gat(3 * 4064 + 5, '\0');
    // The expected content is zeros with "midden" at 8128, the start of the third page.
    gat.replace(4064 * 2, 6, "midden");

    auto fs = OpenFs(name, "geheim");
    std::string log;
    ASSERT_TRUE(fs->RepairFile(log, true)) << log;
    EXPECT_EQ(log, "");
    EXPECT_TRUE(GetFile(*fs, "\\prive.dat", "eigen") == own);
    fs.reset();

    EXPECT_TRUE(CheckContainerPassword(name, "geheim"));
    EXPECT_FALSE(CheckContainerPassword(name, "anders"));
    EXPECT_THROW(OpenFs(name, "anders"), Exception);
    const std::string stored = ReadWholeFile(name);
    // The first 64 plaintext bytes must not appear anywhere in the stored file while it is
    // enciphered.
    EXPECT_EQ(stored.find(secret.substr(0, 64)), std::string::npos);
    EXPECT_EQ(stored.find(own.substr(0, 64)), std::string::npos);
    fs = OpenFs(name, "geheim");
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == secret);
    EXPECT_TRUE(GetFile(*fs, "\\prive.dat", "eigen") == own);
    // A wrong own password opens nothing, even with the right container password.
    EXPECT_EQ(GetFile(*fs, "\\prive.dat", "fout"), "<missing>");
    EXPECT_TRUE(GetFile(*fs, "\\gat.dat") == gat);

    // A new container password: the other files are enciphered anew, the
    // file with its own password keeps it.
    ASSERT_TRUE(fs->RepairFile(log, "nieuw", "Wat?", "dit")) << log;
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == secret);
    fs.reset();
    EXPECT_TRUE(CheckContainerPassword(name, "nieuw"));
    EXPECT_FALSE(CheckContainerPassword(name, "geheim"));
    fs = OpenFs(name, "nieuw");
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == secret);
    EXPECT_TRUE(GetFile(*fs, "\\prive.dat", "eigen") == own);
    EXPECT_TRUE(GetFile(*fs, "\\gat.dat") == gat);

    // Without a container password the data is stored plain.
    ASSERT_TRUE(fs->RepairFile(log, false)) << log;
    fs.reset();
    EXPECT_FALSE(IsContainerEncrypted(name));
    // Once stored plain, the plaintext is found in the file's bytes.
    EXPECT_NE(ReadWholeFile(name).find(secret.substr(0, 64)), std::string::npos);
    fs = OpenFs(name);
    EXPECT_TRUE(GetFile(*fs, "\\recepten.dat") == secret);
    EXPECT_TRUE(GetFile(*fs, "\\prive.dat", "eigen") == own);
    EXPECT_TRUE(GetFile(*fs, "\\gat.dat") == gat);
}

TEST_F(Repair, MultiPartAndInMemoryContainers)
{
    std::map<std::string, std::string> files;
    {
        auto fs = CreateFs(name, "", 4096, 8, 50000);
        // 20 files with parts of at most 50000 bytes give more than three parts.
        files = Fill(*fs, 20);
        ASSERT_GT(fs->PageFileManager().HostFile().PartCount(), 3);
    }
    auto fs = OpenFs(name);
    std::string log;
    ASSERT_TRUE(fs->RepairFile(log, true)) << log;
    EXPECT_EQ(log, "");
    ExpectFiles(*fs, files);
    // Twice, so that the parts of the first new container are in the way.
    ASSERT_TRUE(fs->RepairFile(log, true)) << log;
    fs.reset();
    fs = OpenFs(name);
    ExpectFiles(*fs, files);
    const int parts = fs->PageFileManager().HostFile().PartCount();
    fs.reset();
    // Only the new chain is left in the folder: part 0 and its further parts.
    int onDisk = 0;
    for (const auto &entry : fsys::directory_iterator(dir.Path()))
        onDisk += entry.path().filename().string().rfind("recepten.smu", 0) == 0 ? 1 : 0;
    // Only the parts of the current chain carry the container's name; no parts of the first new
    // container or backups remain.
    EXPECT_EQ(onDisk, parts);

    const std::string memoryName = dir.File("geheugen.smu");
    // The eighth argument, true, makes this a container that is never written to disk; both names
    // stay the same across the repair.
    auto memory = std::make_unique<TNSingleFileSystem>(memoryName, 0, 8, 4096, "", "", "", true, kNSFSModeCreate);
    files = Fill(*memory);
    ASSERT_TRUE(memory->RepairFile(log, true)) << log;
    EXPECT_EQ(memory->FileName(), memoryName);
    EXPECT_EQ(memory->PageFileManager().FileName(), memoryName);
    ExpectFiles(*memory, files);
    int32_t deleted = -1;
    LiveItems(*memory, &deleted);
    EXPECT_EQ(deleted, 0);
    // The repair of this container creates neither the file nor a "_new" file.
    EXPECT_FALSE(fsys::exists(memoryName));
    EXPECT_FALSE(fsys::exists(memoryName + "_new"));
}

TEST_F(Repair, ThroughThePlainFileSystemOfTheRegister)
{
    std::map<std::string, std::string> files;
    {
        auto fs = CreateFs(name);
        files = Fill(*fs);
    }
    bool readOnly = false;
    // The register hands out the plain file system for the container; it is released by name at
    // the end.
    auto *pfs = static_cast<TNSFSPlainFileSystem *>(
        PFSManager().GetPFSHandle(name, "", dfmNormal, false, readOnly, smContainer));
    ASSERT_NE(pfs, nullptr);
    // Keeping t2.dat open makes RepairContainer throw; once it is closed, the same call succeeds.
    TAbstractFile *open = pfs->OpenFile("t2.dat", false, true, false);
    std::string log;
    EXPECT_THROW(pfs->RepairContainer(log), Exception);
    pfs->CloseFile(open);
    int calls = 0;
    // The progress callback given to RepairContainer is called more than once during the copy.
    EXPECT_TRUE(pfs->RepairContainer(log, [&](TNSingleFileSystem *, bool &, double) { ++calls; })) << log;
    EXPECT_GT(calls, 1);
    TAbstractFile *file = pfs->OpenFile("t2.dat", false, false, false);
    std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
    file->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(bytes, files.at("\\t2.dat"));
    pfs->CloseFile(file);
    PFSManager().ReleasePFSHandle(name);
}

TEST_F(Repair, SalvageRebuildsContainersWhoseMapsOrDirectoryDoNotLoad)
{
    std::map<std::string, std::string> files;
    int32_t dirPage = -1;
    {
        auto fs = CreateFs(name);
        files = Fill(*fs);
        // The first directory page is taken from the header, so the damage lands on the directory
        // wherever it starts.
        dirPage = fs->PageFileManager().Header().FirstDIRPageNo;
    }
    const std::string original = ReadWholeFile(name);
    const std::string kept = "The original file is kept as \"" + name + "0\".\r\n";
    // Item 0 is the folder "tabellen": its password block, then its
    // deleted flag.
    std::map<std::string, std::string> moved;
    for (const auto &[path, bytes] : files)
        moved[path.rfind("\\tabellen\\", 0) == 0 ? "\\lost0" + path.substr(9) : path] = bytes;
    const struct {
        const char *what;
        int32_t page;
        size_t offset;
        std::string log;
        const std::map<std::string, std::string> &files;
    } cases[] = {
        {"free-space map page", 1, 100, "Free-space map page 1 could not be read.\r\n", files},
        {"directory page, password block of an item", dirPage, 100,
         "Directory page " + std::to_string(dirPage) + " is damaged; its items were read as they stand.\r\n", files},
        {"directory page, deleted flag of a folder", dirPage, 221,
         "Directory page " + std::to_string(dirPage) + " is damaged; its items were read as they stand.\r\n", moved},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the undamaged bytes and removes the previous case's backup, so the
        // backup name is again the name plus "0".
        WriteWholeFile(name, original);
        std::filesystem::remove(name + "0");
        DamagePage(name, c.page, 4096, c.offset);
        const std::string damaged = ReadWholeFile(name);
        // The damage stops a normal open, so only SalvageFile can rebuild these containers.
        EXPECT_THROW(OpenFs(name), Exception);
        std::string log;
        std::string backup;
        ASSERT_TRUE(TNSingleFileSystem::SalvageFile(name, "", log, &backup)) << log;
        EXPECT_EQ(log, c.log + kept);
        EXPECT_EQ(backup, name + "0");
        EXPECT_TRUE(ReadWholeFile(backup) == damaged);
        auto fs = OpenFs(name);
        ExpectFiles(*fs, c.files);
        // Two items beyond the files are counted live in every case.
        EXPECT_EQ(LiveItems(*fs), static_cast<int32_t>(c.files.size()) + 2);
    }
    // Salvaging a file that does not exist throws; a temporary string serves as the log.
    EXPECT_THROW(TNSingleFileSystem::SalvageFile(dir.File("none.smu"), "", *std::make_unique<std::string>()),
                 Exception);
}

// Random damage anywhere in the file: the repair never crashes, and when it
// answers true the file opens and every file in it reads. A file that does
// not open is salvaged, with the same promises.
TEST_F(Repair, RandomDamageNeverCrashes)
{
    {
        auto fs = CreateFs(name, "", 544, 2);
        Fill(*fs, 16);
    }
    const std::string original = ReadWholeFile(name);
    // A fixed seed makes the 60 rounds of damage the same on every run.
    std::mt19937 random(42);
    int repaired = 0;
    for (int round = 0; round < 60; ++round) {
        std::string bytes = original;
        // Each round damages 1 to 4 bytes (1 + round % 4), anywhere past the part header.
        for (int k = 0; k < 1 + round % 4; ++k)
            bytes[kNSFSPartHeaderSize + random() % (bytes.size() - kNSFSPartHeaderSize)] = static_cast<char>(random());
        WriteWholeFile(name, bytes);
        std::unique_ptr<TNSingleFileSystem> fs;
        std::string log;
        try {
            fs = OpenFs(name);
        } catch (const Exception &) {
            // The maps or directory: salvaged. The header: refused.
            bool salvaged = false;
            try {
                // SalvageFile may throw as well as answer false; either way the round is skipped.
                salvaged = TNSingleFileSystem::SalvageFile(name, "", log);
            } catch (const Exception &) {
            }
            if (salvaged)
                fs = OpenFs(name);
        }
        // A round is skipped when nothing opened, or when an ordinary open was followed by a
        // failed repair. A salvaged file already has a log, so it is not repaired again.
        if (!fs || (log.empty() && !fs->RepairFile(log, true)))
            continue;
        ++repaired;
        fs.reset();
        // Reopening proves the result opens from disk, not only in the instance that produced it.
        fs = OpenFs(name);
        for (int32_t i = 0; i < fs->DirManager().Array().ItemCount(); ++i) {
            const TDIRItem &item = fs->DirManager().Array().Item(i);
            if (!item.Deleted && !item.IsDirectory) {
                EXPECT_NE(GetFile(*fs, fs->DirManager().Array().GetFullPath(i)), "<unreadable>");
            }
        }
        fs.reset();
        // Backups and other leftovers are removed so that each round starts with the container
        // alone in the folder.
        for (const auto &entry : fsys::directory_iterator(dir.Path()))
            if (entry.path().string() != name)
                fsys::remove(entry.path());
    }
    // At least 11 of the 60 rounds must end in a container that opens and reads.
    EXPECT_GT(repaired, 10);
}

// ---- crash safety -----------------------------------------------------------

// Counts the writes, size changes and flushes of the parts and the steps of
// the swap; the process kills itself at the chosen one.
struct KillSwitch {
    // At -1 the switch never fires, since seen is at least 1 after the first increment.
    int at = -1;
    int seen = 0;
    void Tick()
    {
        // The count starts at 1, so at = 1 kills the process on the very first write, size change,
        // flush or swap step.
        if (++seen == at)
            ::raise(SIGKILL);
    }
};

// Ticks before delegating, so a kill at a write, size change or flush happens before that
// operation reaches the disk.
class KillingDiskFile : public TNSFSDiskFile {
public:
    KillingDiskFile(std::string name, bool exclusive, bool readOnly, KillSwitch &kill)
        : TNSFSDiskFile(std::move(name), exclusive, readOnly), kill_(kill)
    {
    }
    int64_t Write(const void *buffer, int64_t count) override
    {
        kill_.Tick();
        return TNSFSDiskFile::Write(buffer, count);
    }
    void SetSize(int64_t size) override
    {
        kill_.Tick();
        TNSFSDiskFile::SetSize(size);
    }
    void Flush() override
    {
        kill_.Tick();
        TNSFSDiskFile::Flush();
    }

private:
    // The switch is held by reference; in the child it lives on the stack until the process exits
    // or is killed.
    KillSwitch &kill_;
};

TEST_F(Repair, KilledAtAnyPointTheFileNameNamesAWholeContainer)
{
    std::map<std::string, std::string> files;
    {
        auto fs = CreateFs(name, "geheim");
        files = Fill(*fs, 8);
    }
    const std::string original = ReadWholeFile(name);

    int kills = 0;
    bool finished = false;
    // Each value of at kills one point later than the last, until a child gets through the whole
    // repair. 5000 bounds the loop.
    for (int at = 1; at < 5000 && !finished; ++at) {
        // Each round starts from the original file; the leftovers of the
        // previous round stay, as they would after a real crash.
        WriteWholeFile(name, original);
        // The repair runs in a forked child, so SIGKILL ends only the child and the parent
        // inspects what is left on disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillSwitch kill;
            kill.at = at;
            int status = 2;
            try {
                auto fs = OpenFs(name, "geheim", kNSFSModeReadWrite,
                                 [&kill](const std::string &file, bool exclusive, bool readOnly, bool) {
                                     return std::make_unique<KillingDiskFile>(file, exclusive, readOnly, kill);
                                 });
                // The swap steps tick as well, so the kill can also fall between the renames of
                // the swap.
                fs->OnRepairStep = [&kill](TNSingleFileSystem *, const char *) { kill.Tick(); };
                std::string log;
                // Exit code 0 only for a repair that returned true with an empty log, 3 for any
                // other result and 4 for an exception.
                status = fs->RepairFile(log, true) && log.empty() ? 0 : 3;
            } catch (...) {
                status = 4;
            }
            ::_exit(status);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that exits must exit with 0, and that ends the loop. Any other end must be the
        // SIGKILL it raised itself.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "at " << at;
            finished = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "at " << at;
            ++kills;
        }
        SCOPED_TRACE("killed at " + std::to_string(at));
        // Whatever point the kill fell at, the file name opens as a container with all the live
        // files.
        auto fs = OpenFs(name, "geheim");
        ExpectFiles(*fs, files);
        // The leftovers never stand in the way of the next repair.
        if (at % 7 == 0) {
            std::string log;
            EXPECT_TRUE(fs->RepairFile(log, true)) << log;
            ExpectFiles(*fs, files);
        }
    }
    EXPECT_TRUE(finished);
    // More than 20 kill points must have been passed before the repair ran to the end.
    EXPECT_GT(kills, 20);
}

} // namespace
} // namespace smulo
