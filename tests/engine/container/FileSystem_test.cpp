// The container facade: files of any size through handles, page maps,
// truncation, deletion, passwords, and damaged maps.
#include "ContainerTestSupport.h"

#include "engine/container/NSingleFileSystem.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>

namespace smulo {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// D is the number of payload bytes in one 4096-byte page: the map-page patches below put content
// at offset 32, and 4096 - 32 = 4064. For example, 10001 bytes need three data pages, because 2 ×
// 4064 = 8128 < 10001 ≤ 12192 = 3 × 4064.
constexpr int64_t D = 4064;

// Builds a new container at name, with the given page size and extent. The false argument keeps it
// on disk; InMemoryContainersAndCopies passes true instead and no file appears.
std::unique_ptr<TNSingleFileSystem> CreateFs(const std::string &name, const std::string &password = "",
                                             int32_t pageSize = 4096, int32_t extent = 8)
{
    return std::make_unique<TNSingleFileSystem>(name, 0, extent, pageSize, "", "", password, false, kNSFSModeCreate);
}

// Reopens an existing container with the default geometry. A password that does not match the
// container's makes the constructor throw, as PasswordsOfContainerAndFiles shows.
std::unique_ptr<TNSingleFileSystem> OpenFs(const std::string &name, const std::string &password = "",
                                           uint16_t mode = kNSFSModeReadWrite)
{
    return std::make_unique<TNSingleFileSystem>(name, -1, 8, 4096, "", "", password, false, mode);
}

// Opens with mode 0, sizes the buffer from the handle's file size, reads everything in one call
// and closes the handle. On a failed open it records a test failure and returns "", which would
// otherwise look the same as an empty file.
std::string ReadFile(TNSingleFileSystem &fs, const std::string &path, const std::string &password = "")
{
    const int32_t h = fs.FileOpen(path, 0, "", "", password);
    EXPECT_GE(h, 0) << path;
    if (h < 0)
        return "";
    std::string bytes(static_cast<size_t>(fs.HandleFileSize(h)), '\0');
    EXPECT_EQ(fs.FileRead(h, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    fs.FileClose(h);
    return bytes;
}

// The same seed always gives the same bytes, so a test can regenerate the expected content later.
// Only the low 8 bits of each mt19937 draw are kept.
std::string Pattern(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(random());
    return s;
}

// Each test gets its own temporary directory and a freshly created container with no password and
// 4096-byte pages.
class FileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The collation locale is pinned before the container is created and unpinned in TearDown,
        // so name comparisons such as the "B.DAT" lookup run under the same collation in every
        // test.
        SetCollationLocale("");
        name = dir.File("fs.smu");
        fs = CreateFs(name);
    }
    void TearDown() override { ClearCollationLocalePin(); }
    // The old instance is destroyed before the new one opens the same path, so everything it wrote
    // is on disk before the reopened instance reads the file.
    void Reopen(const std::string &password = "")
    {
        fs.reset();
        fs = OpenFs(name, password);
    }
    // Returns a copy of the directory entry: its FirstMapPageNo and Size are read as they stood at
    // the moment of the call.
    TDIRItem Item(const std::string &path) { return fs->DirManager().Array().Item(fs->DirManager().FindItem(path)); }

    TempDir dir;
    std::string name;
    std::unique_ptr<TNSingleFileSystem> fs;
};

TEST_F(FileSystem, OneByteAtTenThousand)
{
    const int32_t h = fs->FileOpen("recepten.dat", kNSFSModeCreate, "", "", "");
    ASSERT_GE(h, 0);
    // Origin 0 positions from the start; the return value is the new position. Seeking past the
    // end does not grow the file by itself, only the write that follows does.
    EXPECT_EQ(fs->FileSeek(h, 0, 10000), 10000);
    EXPECT_EQ(fs->FileWrite(h, "x", 1), 1);
    EXPECT_EQ(fs->HandleFileSize(h), 10001);
    TIntegerArray maps;
    TIntegerArray data;
    // 10001 bytes need three data pages and far fewer than 1016 entries, so one map page is
    // enough.
    fs->PageMapManager().GetMaps(Item("recepten.dat"), maps, data);
    EXPECT_EQ(maps.ItemCount(), 1);
    EXPECT_EQ(data.ItemCount(), 3);
    // No page was appended twice and none leaked: map page, 3 data pages,
    // the directory page and the three free-space pages, nothing else.
    int32_t used = 0;
    // Page 0 is skipped. Every page that is not free is counted, so a leaked or double-appended
    // page would raise the total above 8.
    for (int32_t p = 1; p < fs->PageFileManager().Header().PageCount; ++p)
        used += fs->FreeSpaceManager().IsPageFree(p) ? 0 : 1;
    EXPECT_EQ(used, 3 + 1 + 1 + 3);
    fs->FileClose(h);
    Reopen();
    const std::string bytes = ReadFile(*fs, "recepten.dat");
    // The 10000 bytes the seek skipped were never written and must read back as zeros after the
    // reopen.
    EXPECT_EQ(bytes.substr(0, 10000), std::string(10000, '\0'));
    EXPECT_EQ(bytes[10000], 'x');

    // Truncating to one page releases two data pages; to 0 the map page too.
    const int32_t again = fs->FileOpen("recepten.dat", 0, "", "", "");
    // maps and data are refilled for the reopened file. The map page number is saved now because
    // FirstMapPageNo becomes -1 once the size reaches 0.
    fs->PageMapManager().GetMaps(Item("recepten.dat"), maps, data);
    const std::vector<int32_t> before = data.Values();
    const int32_t mapPage = maps[0];
    // A size of exactly D fits in one data page, so of before[0..2] only the first survives. The
    // following seek reports D, the new size.
    EXPECT_EQ(fs->SetFileSize(again, D), D);
    EXPECT_EQ(fs->FileSeek(again, 1, 0), D);
    EXPECT_TRUE(fs->FreeSpaceManager().IsPageFree(before[1]));
    EXPECT_TRUE(fs->FreeSpaceManager().IsPageFree(before[2]));
    EXPECT_FALSE(fs->FreeSpaceManager().IsPageFree(before[0]));
    EXPECT_EQ(fs->SetFileSize(again, 0), 0);
    EXPECT_EQ(Item("recepten.dat").FirstMapPageNo, -1);
    EXPECT_TRUE(fs->FreeSpaceManager().IsPageFree(mapPage));
    EXPECT_TRUE(fs->FreeSpaceManager().IsPageFree(before[0]));
    // An unknown handle returns an error code rather than throwing.
    EXPECT_EQ(fs->SetFileSize(12345, 1), nsfsErrUnknownHandle);
}

TEST_F(FileSystem, MapPagesHold1016EntriesAndChain)
{
    const int32_t h = fs->FileOpen("big.dat", kNSFSModeCreate, "", "", "");
    // 1016 entries at 4 bytes each fill exactly the 4064 payload bytes of one map page.
    EXPECT_EQ(fs->PageMapManager().EntriesPerMap(), 1016);
    ASSERT_EQ(fs->SetFileSize(h, 1016 * D), 1016 * D);
    TIntegerArray maps;
    TIntegerArray data;
    fs->PageMapManager().GetMaps(Item("big.dat"), maps, data);
    EXPECT_EQ(maps.ItemCount(), 1);
    EXPECT_EQ(data.ItemCount(), 1016);
    // Origin 2 seeks from the end. One more byte needs data page 1017, which no longer fits in the
    // first map page, so a second map page is linked through the first page's NextPageNo.
    fs->FileSeek(h, 2, 0);
    EXPECT_EQ(fs->FileWrite(h, "!", 1), 1);
    fs->PageMapManager().GetMaps(Item("big.dat"), maps, data);
    ASSERT_EQ(maps.ItemCount(), 2);
    EXPECT_EQ(data.ItemCount(), 1017);
    TPageHeader first;
    ASSERT_TRUE(fs->PageFileManager().ReadPage(first, maps[0], false, "", 0));
    EXPECT_EQ(first.NextPageNo, maps[1]);
    EXPECT_EQ(first.PageType, ptUserFileMap);
    // Shrinking back drops the second map page; unused entries are zero.
    EXPECT_EQ(fs->SetFileSize(h, 1000 * D), 1000 * D);
    fs->PageMapManager().GetMaps(Item("big.dat"), maps, data);
    EXPECT_EQ(maps.ItemCount(), 1);
    TPageHeader page;
    // The buffer is initialised before this ReadPage call, which uses the default arguments; the
    // earlier call passes its arguments explicitly.
    fs->PageFileManager().InitPageBuffer(page);
    ASSERT_TRUE(fs->PageFileManager().ReadPage(page, maps[0]));
    EXPECT_EQ(page.NextPageNo, -1);
    for (int i = 1000; i < 1016; ++i)
        EXPECT_EQ(std::memcmp(page.Data.data() + 4 * i, "\0\0\0\0", 4), 0) << i;
    fs->FileClose(h);
    Reopen();
    // After the reopen the size and the entry count come from disk, which proves the shrink was
    // persisted and not only cached.
    EXPECT_EQ(Item("big.dat").Size, 1000 * D);
    fs->PageMapManager().GetMaps(Item("big.dat"), maps, data);
    EXPECT_EQ(data.ItemCount(), 1000);
}

TEST_F(FileSystem, ReadsAtAndBeyondTheEnd)
{
    const int32_t h = fs->FileOpen("a.dat", kNSFSModeCreate, "", "", "");
    EXPECT_EQ(fs->FileWrite(h, "hello", 5), 5);
    char buffer[16];
    // Reads at or beyond the size return 0 bytes instead of failing.
    EXPECT_EQ(fs->FileRead(h, buffer, 16), 0); // at Size
    // A negative position is accepted and returned unchanged. Reads and writes there transfer
    // nothing and return 0.
    EXPECT_EQ(fs->FileSeek(h, 0, -20), -20);
    EXPECT_EQ(fs->FileRead(h, buffer, 16), 0);
    EXPECT_EQ(fs->FileWrite(h, "x", 1), 0);
    fs->FileSeek(h, 0, 1);
    // Only 4 bytes remain after position 1 of "hello", so the read returns 4 although 16 were
    // asked for.
    EXPECT_EQ(fs->FileRead(h, buffer, 16), 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    // Operations on an unknown handle return 0 here rather than an error code or an exception.
    EXPECT_EQ(fs->FileRead(777, buffer, 16), 0);
    EXPECT_EQ(fs->FileWrite(777, buffer, 16), 0);
    EXPECT_EQ(fs->FileSeek(777, 0, 5), 0);
}

TEST_F(FileSystem, BytesPastTheEndReadAsZerosWhenTheFileGrows)
{
    const int32_t h = fs->FileOpen("z.dat", kNSFSModeCreate, "", "", "");
    const std::string data = Pattern(300, 1);
    ASSERT_EQ(fs->FileWrite(h, data.data(), 300), 300);
    ASSERT_EQ(fs->SetFileSize(h, 100), 100);
    // Shrinking to 100 and growing back to 200 must not bring back the old bytes 100 to 199. Those
    // bytes, and the gap 200 to 249 left by the seek, read as zeros: 100 original bytes, then 150
    // zeros, then 'e', 251 bytes in all.
    ASSERT_EQ(fs->SetFileSize(h, 200), 200);
    fs->FileSeek(h, 0, 250);
    ASSERT_EQ(fs->FileWrite(h, "e", 1), 1);
    fs->FileClose(h);
    const std::string bytes = ReadFile(*fs, "z.dat");
    ASSERT_EQ(bytes.size(), 251u);
    EXPECT_EQ(bytes.substr(0, 100), data.substr(0, 100));
    EXPECT_EQ(bytes.substr(100, 150), std::string(150, '\0'));
    EXPECT_EQ(bytes[250], 'e');
}

TEST_F(FileSystem, DeletingOpenFilesAndReusingSlots)
{
    const int32_t h = fs->FileOpen("a.dat", kNSFSModeCreate, "", "", "");
    fs->FileWrite(h, "abc", 3);
    // An open file can be neither deleted nor replaced; FileCreate reports nsfsErrCannotReplace
    // instead of truncating it.
    EXPECT_FALSE(fs->DeleteFile("a.dat"));
    EXPECT_EQ(fs->FileCreate("a.dat", "", "", ""), nsfsErrCannotReplace);
    fs->FileClose(h);
    const TDIRItem before = Item("a.dat");
    EXPECT_TRUE(fs->DeleteFile("a.dat"));
    EXPECT_FALSE(fs->FileExists("a.dat"));
    EXPECT_FALSE(fs->DeleteFile("a.dat"));
    // Deleting the closed file returns its map page to the free list; a second delete of the same
    // name returns false.
    EXPECT_TRUE(fs->FreeSpaceManager().IsPageFree(before.FirstMapPageNo));
    EXPECT_EQ(fs->FileCreate("b.dat", "", "", ""), 0); // the deleted slot
    // Name lookup ignores case: b.dat is found as "B.DAT".
    EXPECT_TRUE(fs->FileExists("B.DAT"));
    EXPECT_TRUE(fs->ForceDirectories("\\map"));
    // DeleteFile, FileExists and FileOpen apply to files only. A folder of that name is not
    // deleted, is not reported as a file, and cannot be opened, just like a missing name.
    EXPECT_FALSE(fs->DeleteFile("map"));
    EXPECT_FALSE(fs->FileExists("map"));
    EXPECT_TRUE(fs->DirectoryExists("map"));
    EXPECT_EQ(fs->FileOpen("missing.dat", 0, "", "", ""), -1);
    EXPECT_EQ(fs->FileOpen("map", 0, "", "", ""), -1);
    // Creating over a closed file replaces it.
    const int32_t w = fs->FileOpen("b.dat", 0, "", "", "");
    fs->FileWrite(w, "old", 3);
    fs->FileClose(w);
    // FileCreate over a closed existing file succeeds and leaves it empty.
    EXPECT_GE(fs->FileCreate("b.dat", "", "", ""), 0);
    EXPECT_EQ(ReadFile(*fs, "b.dat"), "");
}

TEST_F(FileSystem, RandomWritesMatchAModelAcrossReopens)
{
    // The fixed seed makes any failure replay with the same sequence of operations.
    std::mt19937 random(99);
    // model holds the expected content of each path and mirrors every write and resize made
    // through the container.
    std::map<std::string, std::string> model;
    for (int round = 0; round < 3; ++round) {
        for (int op = 0; op < 150; ++op) {
            // Six names, t0.dat to t5.dat, so files are opened, grown and shrunk repeatedly.
            const std::string path = "t" + std::to_string(random() % 6) + ".dat";
            // operator[] creates an empty model entry the first time, which matches a file just
            // created with kNSFSModeCreate.
            std::string &content = model[path];
            const int32_t h = fs->FileOpen(path, fs->FileExists(path) ? 0 : kNSFSModeCreate, "", "", "");
            ASSERT_GE(h, 0);
            const int kind = static_cast<int>(random() % 10);
            // Draws 0 to 6 (70%) write, 7 and 8 resize, 9 reads back.
            if (kind < 7) {
                // Writes may start up to 9000 bytes past the end, which leaves gaps that must read
                // as zeros. This is why the model is padded with '\0' below.
                const int64_t at = content.empty() ? 0 : static_cast<int64_t>(random() % (content.size() + 9000));
                const std::string data = Pattern(1 + random() % 12000, random());
                fs->FileSeek(h, 0, at);
                ASSERT_EQ(fs->FileWrite(h, data.data(), static_cast<int64_t>(data.size())),
                          static_cast<int64_t>(data.size()));
                if (content.size() < static_cast<size_t>(at) + data.size())
                    content.resize(static_cast<size_t>(at) + data.size(), '\0');
                content.replace(static_cast<size_t>(at), data.size(), data);
            } else if (kind < 9) {
                // Sizes up to 30000 both shrink and grow, crossing several data pages in either
                // direction.
                const int64_t size = static_cast<int64_t>(random() % 30000);
                ASSERT_EQ(fs->SetFileSize(h, size), size);
                content.resize(static_cast<size_t>(size), '\0');
            } else {
                const int64_t at = static_cast<int64_t>(random() % (content.size() + 1));
                std::string got(content.size(), '\0');
                fs->FileSeek(h, 0, at);
                const int64_t n = fs->FileRead(h, got.data(), static_cast<int64_t>(got.size()));
                // The buffer is as large as the whole file, so the read returns exactly the bytes
                // from at to the end. When at equals the size that is 0.
                ASSERT_EQ(n, static_cast<int64_t>(content.size()) - at);
                ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), content.substr(static_cast<size_t>(at)));
            }
            fs->FileClose(h);
        }
        // Each round ends with a reopen and a full comparison, so only what reached the disk
        // counts.
        Reopen();
        for (const auto &[path, content] : model)
            ASSERT_EQ(ReadFile(*fs, path), content) << path << " round " << round;
    }
}

TEST_F(FileSystem, PasswordsOfContainerAndFiles)
{
    fs.reset();
    fs = CreateFs(name, "container");
    // A container password makes the container encrypted.
    EXPECT_TRUE(fs->IsEncrypted());
    int32_t h = fs->FileOpen("plain.dat", kNSFSModeCreate, "", "", "");
    fs->FileWrite(h, "container secret", 16);
    fs->FileClose(h);
    h = fs->FileOpen("own.dat", kNSFSModeCreate, "", "", "filepw");
    fs->FileWrite(h, "file secret", 11);
    fs->FileClose(h);
    fs.reset();
    const std::string raw = ReadWholeFile(name);
    // Neither plaintext may appear in the raw file: not the file protected only by the container
    // password, nor the one that also has its own.
    EXPECT_EQ(raw.find("container secret"), std::string::npos);
    EXPECT_EQ(raw.find("file secret"), std::string::npos);
    // These helpers answer from the path alone, without a container instance.
    EXPECT_TRUE(IsContainerEncrypted(name));
    EXPECT_TRUE(CheckContainerPassword(name, "container"));
    EXPECT_FALSE(CheckContainerPassword(name, "wrong"));

    try {
        OpenFs(name, "wrong");
        FAIL();
    } catch (const Exception &e) {
        // The exception text is checked in full, including the quoted path.
        EXPECT_EQ(std::string(e.what()),
                  "TNSingleFileSystem.Create - invalid password specified, file name = \"" + name + "\"");
    }
    fs = OpenFs(name, "container");
    EXPECT_EQ(ReadFile(*fs, "plain.dat"), "container secret");
    EXPECT_EQ(ReadFile(*fs, "own.dat", "filepw"), "file secret");

    // Without the file's password: asked until right or cancelled.
    int asked = 0;
    // Without the file's password the hook is asked repeatedly. It receives the file name and
    // either fills in a password or sets cancel. Here guess1 and guess2 are rejected and the third
    // call cancels, so the open fails after exactly three calls.
    fs->OnPassword = [&](TNSingleFileSystem *, const std::string &file, std::string &password, bool &cancel) {
        EXPECT_EQ(file, "own.dat");
        ++asked;
        if (asked < 3)
            password = "guess" + std::to_string(asked);
        else
            cancel = true;
    };
    EXPECT_EQ(fs->FileOpen("own.dat", 0, "", "", ""), -1);
    EXPECT_EQ(asked, 3);
    fs->OnPassword = [&](TNSingleFileSystem *, const std::string &, std::string &password, bool &) {
        password = "filepw";
    };
    // A wrong password given by the caller also goes to the hook, whose answer "filepw" opens the
    // file.
    h = fs->FileOpen("own.dat", 0, "", "", "nope");
    ASSERT_GE(h, 0);
    char buffer[11];
    EXPECT_EQ(fs->FileRead(h, buffer, 11), 11);
    EXPECT_EQ(std::string(buffer, 11), "file secret");
    fs->FileClose(h);

    // The process-wide prompt stands in when no hook is set.
    fs->OnPassword = nullptr;
    std::string caption;
    // The process-wide prompt is called with a caption naming the file and a fixed prompt text.
    // Returning true with the password filled in accepts it.
    SetNSFSPasswordPrompt([&](const std::string &c, const std::string &prompt, std::string &password) {
        caption = c;
        EXPECT_EQ(prompt, "Enter password: ");
        password = "filepw";
        return true;
    });
    h = fs->FileOpen("own.dat", 0, "", "", "");
    EXPECT_GE(h, 0);
    EXPECT_EQ(caption, "Password for \"own.dat\"");
    SetNSFSPasswordPrompt(nullptr);
    // With neither hook nor prompt there is no way to obtain the file's password, so the open
    // fails.
    EXPECT_EQ(fs->FileOpen("own.dat", 0, "", "", ""), -1);
}

TEST_F(FileSystem, InMemoryContainersAndCopies)
{
    auto memory =
        std::make_unique<TNSingleFileSystem>(dir.File("mem.smu"), 0, 8, 4096, "", "", "", true, kNSFSModeCreate);
    const std::string data = Pattern(50000, 5);
    int32_t h = memory->FileOpen("x.dat", kNSFSModeCreate, "", "", "");
    memory->FileWrite(h, data.data(), 50000);
    memory->FileClose(h);
    // The true argument keeps the container in memory, so nothing is written to mem.smu.
    EXPECT_FALSE(std::filesystem::exists(dir.File("mem.smu")));
    const std::string copy = dir.File("copy.smu");
    memory->SaveToFile(copy);
    // The saved file is a 280-byte prefix followed by the GetSize() bytes of the container. The
    // same 280 appears in the page offsets computed below.
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(copy)), 280 + memory->GetSize());
    auto disk = OpenFs(copy);
    EXPECT_EQ(ReadFile(*disk, "x.dat"), data);
    disk.reset();
    // An in-memory container asked to be created over a file opens it.
    auto over = std::make_unique<TNSingleFileSystem>(copy, 0, 8, 4096, "", "", "", true, kNSFSModeCreate);
    EXPECT_EQ(ReadFile(*over, "x.dat"), data);
    h = over->FileOpen("x.dat", 0, "", "", "");
    over->FileWrite(h, "changed", 7);
    over->FileClose(h);
    over.reset();
    // The write made through the in-memory instance is not stored in the file, which still holds
    // the original data.
    EXPECT_EQ(ReadFile(*OpenFs(copy), "x.dat"), data);
}

TEST_F(FileSystem, DamagedMapsGiveErrors)
{
    int32_t h = fs->FileOpen("m.dat", kNSFSModeCreate, "", "", "");
    // m.dat spans exactly three data pages under one map page.
    const std::string data = Pattern(3 * D, 3);
    fs->FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
    fs->FileClose(h);
    // spare.dat is written and then deleted so that free pages exist for the "entry at a free
    // page" case.
    h = fs->FileOpen("spare.dat", kNSFSModeCreate, "", "", "");
    fs->FileWrite(h, data.data(), 2 * D);
    fs->FileClose(h);
    ASSERT_TRUE(fs->DeleteFile("spare.dat"));
    const TDIRItem item = Item("m.dat");
    const int32_t mapPage = item.FirstMapPageNo;
    int32_t freePage = 1;
    // Finds the lowest free page above 0.
    while (freePage < fs->PageFileManager().Header().PageCount && !fs->FreeSpaceManager().IsPageFree(freePage))
        ++freePage;
    ASSERT_LT(freePage, fs->PageFileManager().Header().PageCount);
    fs.reset();
    const std::string original = ReadWholeFile(name);
    // Byte offset of m.dat's map page: the 280-byte prefix plus the page number times 4096.
    const size_t mapAt = 280 + static_cast<size_t>(mapPage) * 4096;
    // Each patch starts again from the untouched original, so no case inherits an earlier one's
    // damage. The value is written little-endian.
    auto patch = [&](size_t at, uint32_t value) {
        std::string file = original;
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        // Keep the map page's checksum right so that only the content is wrong.
        uint32_t sum = 0;
        // The checksum is the XOR of all little-endian 32-bit words from offset 32 to the end of
        // the page, stored at offset 4. Recomputing it makes the page pass that check, so the
        // error must come from checking the map's content.
        for (size_t w = mapAt + 32; w < mapAt + 4096; w += 4)
            sum ^= static_cast<uint32_t>(static_cast<uint8_t>(file[w])) |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[w + 1])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[w + 2])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[w + 3])) << 24;
        for (int i = 0; i < 4; ++i)
            file[mapAt + 4 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
        WriteWholeFile(name, file);
    };
    // Entry i of the map sits at offset 32 + 4 × i, and offset 8 holds the page type. The two
    // all-ones values are placeholders, because the first entry and the free page are only known
    // at run time.
    const struct {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"entry beyond the stream", mapAt + 32 + 4, 900000},  {"entry at page 0", mapAt + 32, 0},
        {"entry at a map page", mapAt + 32 + 8, 2},           {"map page of another kind", mapAt + 8, ptDirectory},
        {"entry listed twice", mapAt + 32 + 4, 0xFFFFFFFF},   // patched below to the first entry
        {"entry at a free page", mapAt + 32 + 8, 0xFFFFFFFE}, // patched below to a free page
    };
    // Only the two low bytes of the first entry are read.
    const uint32_t firstEntry = static_cast<uint8_t>(original[mapAt + 32]) |
                                static_cast<uint32_t>(static_cast<uint8_t>(original[mapAt + 33])) << 8;
    for (const auto &c : cases) {
        uint32_t value = c.value;
        if (value == 0xFFFFFFFF)
            value = firstEntry;
        if (value == 0xFFFFFFFE)
            value = static_cast<uint32_t>(freePage);
        patch(c.at, value);
        fs = OpenFs(name);
        // Opening still succeeds, so the damage is found when the map is used.
        h = fs->FileOpen("m.dat", 0, "", "", "");
        ASSERT_GE(h, 0) << c.what;
        char buffer[16];
        // Both reading and writing a damaged map throw.
        EXPECT_THROW(fs->FileRead(h, buffer, 16), Exception) << c.what;
        EXPECT_THROW(fs->FileWrite(h, buffer, 16), Exception) << c.what;
        fs->FileClose(h);
        // Other files are unaffected.
        EXPECT_GE(fs->FileCreate("other.dat", "", "", ""), 0);
        fs.reset();
    }
    // A size that promises more pages than the map lists.
    WriteWholeFile(name, original);
    fs = OpenFs(name);
    TDIRItem grown = Item("m.dat");
    // 5000 × D promises 5000 data pages while the map lists three. It is written straight into the
    // directory so that the reopened container finds the mismatch when it walks the map chain.
    grown.Size = 5000 * D;
    fs->DirManager().WriteItem(fs->DirManager().FindItem("m.dat"), grown);
    fs.reset();
    fs = OpenFs(name);
    h = fs->FileOpen("m.dat", 0, "", "", "");
    char buffer[16];
    try {
        fs->FileRead(h, buffer, 16);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
    }
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

// Long runs of whole pages go through the batched path: with and without
// encryption, at aligned and unaligned positions, across reopens.
TEST(FileSystemRuns, LargeWritesAndReadsRoundTrip)
{
    // All four combinations of container and file password run the same checks.
    for (const char *containerPassword : {"", "sesam"}) {
        for (const char *filePassword : {"", "eigen"}) {
            TempDir dir;
            const std::string name = dir.File("runs.smu");
            // 700000 bytes is about 172 pages of D bytes, long enough for runs of whole pages.
            const std::string data = Pattern(700000, 11);
            {
                TNSingleFileSystem fs(name, 0, 8, 4096, "", "", containerPassword, false, kNSFSModeCreate);
                const int32_t h = fs.FileOpen("f.dat", kNSFSModeCreate, "", "", filePassword);
                ASSERT_EQ(fs.FileWrite(h, data.data(), 300000), 300000);
                // The two writes are back to back: the second continues at position 300000, where
                // the first ended.
                ASSERT_EQ(fs.FileWrite(h, data.data() + 300000, 400000), 400000);
                // Overwrite a long unaligned stretch in the middle.
                fs.FileSeek(h, 0, 12345);
                // 12345 is not a multiple of D, so the run starts and ends mid-page. The bytes
                // written equal those already there, so the expected content stays data.
                ASSERT_EQ(fs.FileWrite(h, data.data() + 12345, 500000), 500000);
                fs.FileClose(h);
            }
            const std::string raw = ReadWholeFile(name);
            // Only when some password is set must a 64-byte plaintext slice be absent from the raw
            // file.
            if (*containerPassword != '\0' || *filePassword != '\0') {
                EXPECT_EQ(raw.find(data.substr(100000, 64)), std::string::npos);
            }
            TNSingleFileSystem fs(name, -1, 8, 4096, "", "", containerPassword, false, kNSFSModeReadOnly);
            const int32_t h = fs.FileOpen("f.dat", 0, "", "", filePassword);
            std::string back(data.size(), '\0');
            EXPECT_EQ(fs.FileRead(h, back.data(), static_cast<int64_t>(back.size())),
                      static_cast<int64_t>(back.size()));
            EXPECT_EQ(back, data) << containerPassword << "/" << filePassword;
            fs.FileSeek(h, 0, 99999);
            std::string middle(250000, '\0');
            // A read of 250000 bytes from 99999 also starts mid-page.
            EXPECT_EQ(fs.FileRead(h, middle.data(), 250000), 250000);
            EXPECT_EQ(middle, data.substr(99999, 250000));
        }
    }
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

TEST(FileSystemMany, FourHundredFilesInFoldersSurviveAReopen)
{
    SetCollationLocale("");
    TempDir dir;
    const std::string name = dir.File("many.smu");
    // Sizes (i × 977) mod 9000 vary from 0 bytes (i = 0) up to just under 9000, so a file may take
    // up to three data pages.
    auto content = [](int i) { return Pattern(static_cast<size_t>((i * 977) % 9000), static_cast<unsigned>(i)); };
    auto path = [](int i) { return "\\map" + std::to_string(i % 7) + "\\bestand" + std::to_string(i) + ".dat"; };
    {
        TNSingleFileSystem fs(name, 0, 8, 4096, "", "", "", false, kNSFSModeCreate);
        for (int i = 0; i < 400; ++i) {
            // ForceDirectories is called for every file and must also succeed when the folder
            // already exists.
            ASSERT_TRUE(fs.ForceDirectories("\\map" + std::to_string(i % 7)));
            const int32_t h = fs.FileOpen(path(i), kNSFSModeCreate, "", "", "");
            ASSERT_GE(h, 0) << i;
            const std::string c = content(i);
            ASSERT_EQ(fs.FileWrite(h, c.data(), static_cast<int64_t>(c.size())), static_cast<int64_t>(c.size()));
            fs.FileClose(h);
        }
        // Every third file goes again.
        for (int i = 0; i < 400; i += 3)
            ASSERT_TRUE(fs.DeleteFile(path(i)));
    }
    // The reopen is read-only, so the checks cannot change the container.
    TNSingleFileSystem fs(name, -1, 8, 4096, "", "", "", false, kNSFSModeReadOnly);
    for (int i = 0; i < 400; ++i) {
        if (i % 3 == 0) {
            EXPECT_FALSE(fs.FileExists(path(i)));
            continue;
        }
        EXPECT_EQ(ReadFile(fs, path(i)), content(i)) << path(i);
    }
    TSearchRec rec;
    int found = 0;
    // FindFirst and FindNext return 0 while a match is found, and FindClose releases the search.
    for (int32_t r = fs.FindFirst("\\map3\\*.dat", 0, rec); r == 0; r = fs.FindNext(rec))
        ++found;
    fs.FindClose(rec);
    int expected = 0;
    // Files in map3 are those with i ≡ 3 (mod 7), minus the deleted multiples of 3. For example, 3
    // is gone, 10 and 17 remain, and 24 is gone.
    for (int i = 3; i < 400; i += 7)
        expected += i % 3 != 0 ? 1 : 0;
    EXPECT_EQ(found, expected);
    ClearCollationLocalePin();
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

// A damaged map that lists a page of another file: neither file is changed
// any more (that would damage the other), both still read, others work.
TEST(FileSystemShared, FilesSharingAPageAreNotWritten)
{
    SetCollationLocale("");
    TempDir dir;
    const std::string name = dir.File("shared.smu");
    const std::string a = Pattern(3 * D, 1);
    const std::string b = Pattern(2 * D, 2);
    int32_t mapOfA = -1;
    int32_t pageOfB = -1;
    {
        TNSingleFileSystem fs(name, 0, 8, 4096, "", "", "", false, kNSFSModeCreate);
        // Copies of the name and a pointer to the content; a.dat gets three data pages and b.dat
        // two.
        for (auto [file, data] : {std::pair{"a.dat", &a}, {"b.dat", &b}}) {
            const int32_t h = fs.FileOpen(file, kNSFSModeCreate, "", "", "");
            fs.FileWrite(h, data->data(), static_cast<int64_t>(data->size()));
            fs.FileClose(h);
        }
        TIntegerArray maps;
        TIntegerArray pages;
        const TDIRArray &items = fs.DirManager().Array();
        fs.PageMapManager().GetMaps(items.Item(fs.DirManager().FindItem("a.dat")), maps, pages);
        mapOfA = maps[0];
        fs.PageMapManager().GetMaps(items.Item(fs.DirManager().FindItem("b.dat")), maps, pages);
        // The second data page of b.dat is the page a.dat's map will be made to share.
        pageOfB = pages[1];
    }
    // a.dat's second entry now names b.dat's second page.
    std::string file = ReadWholeFile(name);
    const size_t at = 280 + static_cast<size_t>(mapOfA) * 4096;
    for (int i = 0; i < 4; ++i)
        file[at + 32 + 4 + i] = static_cast<char>((static_cast<uint32_t>(pageOfB) >> (8 * i)) & 0xFF);
    uint32_t sum = 0;
    for (size_t w = at + 32; w < at + 4096; w += 4)
        sum ^= static_cast<uint32_t>(static_cast<uint8_t>(file[w])) |
               static_cast<uint32_t>(static_cast<uint8_t>(file[w + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[w + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(file[w + 3])) << 24;
    for (int i = 0; i < 4; ++i)
        file[at + 4 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    WriteWholeFile(name, file);

    TNSingleFileSystem fs(name, -1, 8, 4096, "", "", "", false, kNSFSModeReadWrite);
    const int32_t ha = fs.FileOpen("a.dat", 0, "", "", "");
    try {
        // A write to a file whose map names another file's page throws instead of changing the
        // shared page.
        fs.FileWrite(ha, "x", 1);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TNSingleFileSystem.FileWrite - the page map of \"a.dat\" is damaged.");
    }
    // Truncating would free pages, the shared one included, so it is refused as well.
    EXPECT_THROW(fs.SetFileSize(ha, 0), Exception);
    fs.FileClose(ha);
    // Deleting b.dat would free the page a.dat also lists, so it throws.
    EXPECT_THROW(fs.DeleteFile("b.dat"), Exception);
    EXPECT_EQ(ReadFile(fs, "b.dat"), b);
    // An unrelated new file is still writable.
    const int32_t hc = fs.FileOpen("c.dat", kNSFSModeCreate, "", "", "");
    EXPECT_EQ(fs.FileWrite(hc, "fine", 4), 4);
    fs.FileClose(hc);
    // Reading b.dat again after c.dat's allocation and write shows that its pages are unchanged.
    EXPECT_EQ(ReadFile(fs, "b.dat"), b);
    ClearCollationLocalePin();
}

} // namespace
} // namespace smulo
