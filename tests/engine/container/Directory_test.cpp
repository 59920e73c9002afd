// The directory: items in pages, the name and parent indexes, paths and
// their result codes, files and folders, finds, passwords and damage.
#include "ContainerTestSupport.h"

#include "engine/container/NSFSEngine.h"
#include "engine/container/NSFSStrFunc.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace smulo {
namespace {

using test::Container;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Reads four bytes at `at` as a little-endian unsigned value: the loop starts at the highest byte
// and shifts each earlier byte in below it, so bytes 01 02 03 04 give 0x04030201. There is no
// bounds check, so at + 3 must lie inside `bytes`.
uint32_t LE32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// Inverse of LE32: stores v lowest byte first into the four bytes at `at`, overwriting them in
// place. The string must already be long enough, because nothing is appended.
void PutLE32(std::string &bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Recomputes the container header checksum after a test has edited header fields, so that a later
// open meets only the planted damage. The header starts 280 bytes into the file; the sum is the
// XOR of its 32-bit words from header offset 12 up to 256, and it is stored at header offset 8.
void FixHeaderChecksum(std::string &file)
{
    uint32_t sum = 0;
    for (size_t at = 280 + 12; at < 280 + 256; at += 4)
        sum ^= LE32(file, at);
    PutLE32(file, 280 + 8, sum);
}

// Keeps the process-wide threshold as a test found it.
class ThresholdGuard {
public:
    // Captures the process-wide threshold on construction, and the destructor writes it back, so a
    // test that calls SetNSFSDirUniformThreshold does not change it for the tests that run after
    // it.
    ThresholdGuard() : saved_(NSFSDirUniformThreshold()) {}
    ~ThresholdGuard() { SetNSFSDirUniformThreshold(saved_); }

private:
    int32_t saved_;
};

// Each test gets a fresh container in its own temporary folder, with the collation locale pinned
// in SetUp and the pin cleared in TearDown.
class Directory : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCollationLocale("");
        name = dir.File("dir.smu");
        k = Container::Create(name);
    }
    void TearDown() override { ClearCollationLocalePin(); }
    void Reopen()
    {
        k.Close();
        k = Container::Open(name);
    }
    // Returns the new item number, or -1 when the path cannot be created, as the tests below rely
    // on.
    int32_t Create(const std::string &path) { return k.dir->CreateFile(path, "", "", ""); }

    // Members are destroyed in reverse order, so guard is restored first and the container k is
    // closed before the temporary folder `dir` goes away.
    TempDir dir;
    std::string name;
    Container k;
    ThresholdGuard guard;
};

// A directory page holds 7 items. Items 0 to 6 fill page 4, so item 7 must take a new page 5, and
// page 4's NextPageNo chains to it.
TEST_F(Directory, TheEighthItemOpensASecondPage)
{
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Create("file" + std::to_string(i) + ".dat"), i);
    EXPECT_EQ(k.dir->ItemsPerPage(), 7);
    EXPECT_EQ(k.pfm->Header().DIRPageCount, 1);
    EXPECT_EQ(k.pfm->Header().FirstDIRPageNo, 4);
    EXPECT_EQ(k.pfm->Header().PageCount, 9);
    EXPECT_EQ(Create("file7.dat"), 7);
    EXPECT_EQ(k.pfm->Header().DIRPageCount, 2);
    EXPECT_EQ(k.pfm->Header().DIRItemCount, 8);
    EXPECT_EQ(k.dir->DirPages().Values(), (std::vector<int32_t>{4, 5}));
    TPageHeader first;
    ASSERT_TRUE(k.pfm->ReadPage(first, 4, false, "", 0));
    EXPECT_EQ(first.NextPageNo, 5);
    EXPECT_EQ(first.PageType, ptDirectory);

    // The stored item layout.
    k.pfm->FlushBuffers();
    const std::string file = ReadWholeFile(name);
    // Page N starts at 280 + N * 4096 in the file. Item slots are 512 bytes and follow a 32-byte
    // page header, so 7 slots use 32 + 7 * 512 = 3616 of the 4096 bytes.
    const size_t item = 280 + 5 * 4096 + 32; // item 7, first slot of page 5
    EXPECT_EQ(static_cast<int32_t>(LE32(file, item)), -1);
    // The word at slot offset 40 is the parent item number; -1 means the item sits in the root.
    EXPECT_EQ(static_cast<int32_t>(LE32(file, item + 40)), -1);
    // The name is stored NUL-terminated at slot offset 224, so c_str() stops at its end.
    EXPECT_EQ(std::string(file.c_str() + item + 224), "file7.dat");

    // After reopening, the chain 4 -> 5 must be followed on load and every item must keep its
    // number.
    Reopen();
    EXPECT_EQ(k.dir->Array().ItemCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(k.dir->FindItem("file" + std::to_string(i) + ".dat"), i);
}

// Marking an item deleted through WriteItem takes it out of the name index while its slot stays in
// place. The next create then reuses slot 3 instead of appending item 7, so the directory keeps
// one page and DIRItemCount stays at 7.
TEST_F(Directory, DeletedSlotsAreReused)
{
    for (int i = 0; i < 7; ++i)
        Create("f" + std::to_string(i));
    TDIRItem item;
    k.dir->ReadItem(3, item);
    item.Deleted = 1;
    k.dir->WriteItem(3, item);
    EXPECT_EQ(k.dir->FindItem("f3"), -2);
    EXPECT_EQ(k.dir->Array().IndexedCount(), 6);
    EXPECT_EQ(Create("new"), 3);
    EXPECT_EQ(k.pfm->Header().DIRPageCount, 1);
    EXPECT_EQ(k.pfm->Header().DIRItemCount, 7);
    Reopen();
    EXPECT_EQ(k.dir->FindItem("new"), 3);
    EXPECT_EQ(k.dir->FindItem("f3"), -2);
}

// Paths take either separator and an optional leading one, names compare without case, and ".."
// goes up one level.
TEST_F(Directory, NamesIgnoreCaseAndLiveInFolders)
{
    ASSERT_TRUE(k.dir->CreateDir("Data"));
    ASSERT_TRUE(k.dir->CreateDir("\\Other"));
    const int32_t inRoot = Create("A.DAT");
    const int32_t inData = Create("\\Data\\a.dat");
    const int32_t inOther = Create("Other/a.dat");
    EXPECT_EQ(k.dir->FindItem("a.dat"), inRoot);
    EXPECT_EQ(k.dir->FindItem("\\A.dat"), inRoot);
    EXPECT_EQ(k.dir->FindItem("data\\A.DAT"), inData);
    EXPECT_EQ(k.dir->FindItem("/OTHER/a.DAT"), inOther);
    EXPECT_EQ(k.dir->FindItem("Data\\..\\Other\\a.dat"), inOther);
    EXPECT_EQ(k.dir->Array().GetFullPath(inData), "\\Data\\a.dat");
    EXPECT_EQ(k.dir->Array().GetFullPath(-1), "\\");
    EXPECT_TRUE(NSFSSameText("A.DAT", "a.dat"));
    EXPECT_LT(NSFSCompareText("abc", "ABD"), 0);
}

TEST_F(Directory, PathResultCodes)
{
    ASSERT_TRUE(k.dir->ForceDirectories("\\a\\b"));
    ASSERT_TRUE(k.dir->CreateDir("\\c"));
    ASSERT_TRUE(k.dir->CreateDir("\\c\\lost"));
    const int32_t file = Create("\\a\\b\\x.dat");
    // The codes are -1 for the root, -2 when the path is malformed or the last name exists
    // nowhere, and -3 when the name exists but not under the requested folder. For example, x.dat
    // exists in \a\b, so asking for it in \c gives -3.
    const struct {
        const char *path;
        int32_t expected;
    } cases[] = {
        {"\\a\\b\\x.dat", file},
        {"\\", -1},
        {"/", -1},
        {"", -2},
        {"\\a\\b\\", -2},        // trailing separator
        {"\\a\\\\b\\x.dat", -2}, // two separators in a row
        {"\\a\\nowhere\\x.dat", -2},
        {"\\a\\lost\\x.dat", -3}, // "lost" exists, but not in \a
        {"\\a\\b\\y.dat", -2},
        {"\\c\\x.dat", -3},
        {"\\..", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(k.dir->FindItem(c.path), c.expected) << c.path;
    // A parent number that is not an item (-2, or 1000, which is past the item count) gives -2.
    EXPECT_EQ(k.dir->Array().FindPath("x", -2), -2);
    EXPECT_EQ(k.dir->Array().FindPath("x", 1000), -2);
}

TEST_F(Directory, LongNamesAreCut)
{
    // 300 characters are stored as 259. Looking up the full 300-character name still finds the
    // item, so the lookup cuts the name in the same way.
    const std::string longName(300, 'n');
    const int32_t no = Create(longName);
    ASSERT_GE(no, 0);
    EXPECT_EQ(k.dir->Array().Item(no).FileName, std::string(259, 'n'));
    EXPECT_EQ(k.dir->FindItem(longName), no);
    Reopen();
    EXPECT_EQ(k.dir->Array().Item(no).FileName, std::string(259, 'n'));
}

// Every refused create returns -1 and adds nothing, as ItemCount() == 2 below shows. CreateDir
// rejects a name that differs only in case and any trailing separator, while DirectoryExists
// accepts a trailing separator and ".".
TEST_F(Directory, CreatingInPlacesThatAreNoFolder)
{
    const int32_t file = Create("plain.dat");
    EXPECT_EQ(Create("\\"), -1);
    EXPECT_EQ(Create("/"), -1);
    EXPECT_EQ(Create(""), -1);
    EXPECT_EQ(Create("\\missing\\x.dat"), -1);
    EXPECT_EQ(Create("plain.dat\\inner.dat"), -1);
    EXPECT_EQ(Create(".."), -1);
    EXPECT_FALSE(k.dir->CreateDir("plain.dat"));
    EXPECT_FALSE(k.dir->CreateDir("\\"));
    EXPECT_TRUE(k.dir->CreateDir("sub"));
    EXPECT_FALSE(k.dir->CreateDir("SUB"));
    EXPECT_FALSE(k.dir->CreateDir("sub\\"));
    EXPECT_FALSE(k.dir->CreateDir("\\Sub/"));
    EXPECT_EQ(k.dir->Array().ItemCount(), 2);
    EXPECT_TRUE(k.dir->DirectoryExists("sub"));
    EXPECT_TRUE(k.dir->DirectoryExists("\\SUB\\"));
    EXPECT_TRUE(k.dir->DirectoryExists("."));
    EXPECT_FALSE(k.dir->DirectoryExists("plain.dat"));
    EXPECT_FALSE(k.dir->DirectoryExists("nothing"));
    EXPECT_EQ(file, 0);
}

TEST_F(Directory, ForceDirectoriesBuildsEveryLevel)
{
    // ForceDirectories creates each missing level. Called again on a path that already exists, it
    // returns true and adds nothing, so the item count stays 3.
    EXPECT_TRUE(k.dir->ForceDirectories("\\one\\two\\three"));
    EXPECT_TRUE(k.dir->DirectoryExists("\\one\\two"));
    EXPECT_TRUE(k.dir->DirectoryExists("one\\two\\three"));
    EXPECT_TRUE(k.dir->ForceDirectories("\\one\\two\\three")); // exists already
    EXPECT_EQ(k.dir->Array().ItemCount(), 3);
    Create("\\one\\file");
    // When a level on the way is a file, ForceDirectories throws instead of returning false. The
    // inner catch checks the message and rethrows so that EXPECT_THROW still sees the Exception.
    EXPECT_THROW(
        {
            try {
                k.dir->ForceDirectories("\\one\\file\\deeper\\x");
            } catch (const Exception &e) {
                EXPECT_STREQ(e.what(), "TDIRManager.ForceDirectories - ForceDirectories error!");
                throw;
            }
        },
        Exception);
}

TEST_F(Directory, Renaming)
{
    const int32_t x = Create("x.dat");
    Create("y.dat");
    // A rename that changes only case is accepted for the same item, although the names compare
    // equal.
    EXPECT_TRUE(k.dir->RenameFile("x.dat", "X.DAT"));
    EXPECT_EQ(k.dir->Array().Item(x).FileName, "X.DAT");
    EXPECT_FALSE(k.dir->RenameFile("X.DAT", "y.dat")); // target exists
    EXPECT_FALSE(k.dir->RenameFile("none.dat", "z.dat"));
    // Renaming to a path whose folders do not exist creates them, as DirectoryExists confirms
    // below.
    EXPECT_TRUE(k.dir->RenameFile("x.dat", "\\new\\folder\\z.dat"));
    EXPECT_EQ(k.dir->FindItem("\\new\\folder\\z.dat"), x);
    EXPECT_EQ(k.dir->FindItem("x.dat"), -2);
    EXPECT_TRUE(k.dir->DirectoryExists("\\new\\folder"));

    // An open file cannot be renamed until it is closed.
    std::string key;
    // OpenFile returns the item number and raises its open count. A rename is refused while the
    // count is above 0, and an item number that does not exist reports -1.
    EXPECT_EQ(k.dir->OpenFile("\\new\\folder\\z.dat", "", key), x);
    EXPECT_EQ(k.dir->GetOpenCount(x), 1);
    EXPECT_FALSE(k.dir->RenameFile("\\new\\folder\\z.dat", "z.dat"));
    k.dir->CloseFile(x);
    EXPECT_EQ(k.dir->GetOpenCount(x), 0);
    EXPECT_EQ(k.dir->GetOpenCount(999), -1);
    EXPECT_TRUE(k.dir->RenameFile("\\new\\folder\\z.dat", "z.dat"));

    // A folder never moves into itself.
    EXPECT_FALSE(k.dir->RenameFile("\\new", "\\new\\folder\\new"));
    EXPECT_TRUE(k.dir->DirectoryExists("\\new\\folder"));
    Reopen();
    EXPECT_EQ(k.dir->FindItem("z.dat"), x);
    EXPECT_EQ(k.dir->OpenFile("new", "", key), -1); // a folder is not opened
}

TEST_F(Directory, FindFirstAndNext)
{
    k.dir->CreateDir("folder");
    Create("b.dat");
    Create("a.idx");
    Create("c.dat");
    Create("folder\\inner.dat");
    // Collects names until FindFirst/FindNext return nonzero, checks that the search ended with
    // nsfsFindNone rather than another code, closes it, and sorts because the order of results is
    // not asserted.
    auto names = [&](const std::string &mask, int32_t attr) {
        std::vector<std::string> found;
        TSearchRec rec;
        int32_t r = k.dir->FindFirst(mask, attr, rec);
        while (r == 0) {
            found.push_back(rec.Name);
            r = k.dir->FindNext(rec);
        }
        EXPECT_EQ(r, nsfsFindNone);
        k.dir->FindClose(rec);
        std::sort(found.begin(), found.end());
        return found;
    };
    // With attr 0 folders are left out, and faDirectory adds them. Masks ignore case, and a search
    // covers only the folder named in the mask, so inner.dat shows up only for \folder\*.
    EXPECT_EQ(names("*.*", 0), (std::vector<std::string>{"a.idx", "b.dat", "c.dat"}));
    EXPECT_EQ(names("*.*", faDirectory), (std::vector<std::string>{"a.idx", "b.dat", "c.dat", "folder"}));
    EXPECT_EQ(names("*.DAT", 0), (std::vector<std::string>{"b.dat", "c.dat"}));
    EXPECT_EQ(names("?.idx", 0), (std::vector<std::string>{"a.idx"}));
    EXPECT_EQ(names("\\folder\\*", 0), (std::vector<std::string>{"inner.dat"}));
    EXPECT_EQ(names("*", 0), (std::vector<std::string>{"a.idx", "b.dat", "c.dat"}));

    TSearchRec rec;
    // A mask that matches nothing gives nsfsFindNone; a folder that does not exist gives
    // nsfsPathInvalid.
    EXPECT_EQ(k.dir->FindFirst("*.zip", 0, rec), nsfsFindNone);
    EXPECT_EQ(k.dir->FindFirst("\\missing\\*.*", 0, rec), nsfsPathInvalid);
    ASSERT_EQ(k.dir->FindFirst("b.dat", 0, rec), 0);
    EXPECT_EQ(rec.Size, 0);
    EXPECT_EQ(rec.Attr, 0);
    EXPECT_EQ(rec.ExcludeAttr, 0x1E);
    EXPECT_EQ(rec.FindData.cFileName, "b.dat");
    k.dir->FindClose(rec);
    // A handle of 0 after FindClose reports nsfsFindClosed, while an unknown handle such as 50
    // reports nsfsFindNone.
    rec.FindHandle = 0;
    EXPECT_EQ(k.dir->FindNext(rec), nsfsFindClosed);
    rec.FindHandle = 50;
    EXPECT_EQ(k.dir->FindNext(rec), nsfsFindNone);
}

// "*.*" also matches a name with no dot. The two punctuation pairs fix exactly which characters
// fold together, and the last case covers bytes above 0x7F.
TEST(NameMasks, Patterns)
{
    const struct {
        const char *name;
        const char *pattern;
        bool match;
    } cases[] = {
        {"recepten.dat", "*.*", true},
        {"noext", "*.*", true},
        {"recepten.dat", "*.dat", true},
        {"recepten.dat", "*.DAT", true},
        {"recepten.idx", "*.dat", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "abc*", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"a.b.c", "*.c", true},
        {"aXbXc", "a*b*c", true},
        {"", "*", true},
        {"[", "{", true},
        {"@", "`", false},
        {"\xE9t\xE9", "\xC9T\xC9", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NSFSMatchesMask(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    // Many stars against a long name finish at once.
    EXPECT_FALSE(NSFSMatchesMask(std::string(259, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST_F(Directory, TimesHaveTwoSecondSteps)
{
    const time_t before = time(nullptr);
    const int32_t no = Create("t.dat");
    const TDIRItem &item = k.dir->Array().Item(no);
    // CreationTime counts 100-nanosecond ticks since 1601. A multiple of 20000000 ticks is a whole
    // 2-second step, and dividing by 10^7 and subtracting 11644473600 gives Unix seconds to
    // compare with time().
    EXPECT_EQ(item.CreationTime % 20000000, 0);
    EXPECT_EQ(item.CreationTime, item.LastWriteTime);
    const int64_t seconds = item.CreationTime / 10000000 - 11644473600LL;
    EXPECT_LE(std::llabs(seconds - before), 3);
    TSearchRec rec;
    ASSERT_EQ(k.dir->FindFirst("t.dat", 0, rec), 0);
    EXPECT_EQ(rec.Time, FileTimeToDosDateTime(item.LastWriteTime));
    struct tm local {};
    localtime_r(&before, &local);
    // rec.Time is the DOS date-time form, whose top 7 bits hold the local year minus 1980, so the
    // expected year comes from localtime_r and not from UTC.
    EXPECT_EQ(static_cast<uint32_t>(rec.Time) >> 25, static_cast<uint32_t>(local.tm_year + 1900 - 1980));
    k.dir->FindClose(rec);
}

TEST_F(Directory, PerFilePasswords)
{
    const int32_t no = k.dir->CreateFile("secret.dat", "kluis", "", "");
    const int32_t open = Create("open.dat");
    // A file with its own password gets EncryptionType 1. CheckPassword is case-sensitive there,
    // accepts any password for a file that has none, and is false for a missing file.
    EXPECT_EQ(k.dir->Array().Item(no).EncryptionType, 1);
    EXPECT_TRUE(k.dir->CheckPassword("secret.dat", "kluis"));
    EXPECT_FALSE(k.dir->CheckPassword("secret.dat", "Kluis"));
    EXPECT_FALSE(k.dir->CheckPassword("secret.dat", ""));
    EXPECT_TRUE(k.dir->CheckPassword("open.dat", "anything"));
    EXPECT_FALSE(k.dir->CheckPassword("missing.dat", ""));
    std::string key;
    EXPECT_EQ(k.dir->OpenFile("secret.dat", "kluis", key), no);
    EXPECT_EQ(key.size(), 33u);
    std::string wrong;
    // A wrong password still opens the item and returns its number, but the key it yields differs
    // from the right one.
    EXPECT_EQ(k.dir->OpenFile("secret.dat", "nope", wrong), no);
    EXPECT_NE(wrong, key);
    std::string none = "x";
    EXPECT_EQ(k.dir->OpenFile("open.dat", "", none), open);
    // For a file without a password, OpenFile clears the key string, here preset to "x".
    EXPECT_TRUE(none.empty());
    Reopen();
    std::string again;
    EXPECT_EQ(k.dir->OpenFile("secret.dat", "kluis", again), no);
    // The key found after reopening equals the first one, so it is derived again from stored data
    // and the password rather than kept in memory.
    EXPECT_EQ(again, key);
}

TEST_F(Directory, EncipheredContainerEnciphersItsDirectory)
{
    k.Close();
    const std::string secret = dir.File("secret.smu");
    {
        // The inner scope destroys e so that the container is closed before its raw bytes are
        // searched for the name.
        Container e = Container::Create(secret, 4096, 8, "wachtwoord");
        e.dir->CreateFile("hidden-name.dat", "", "", "");
        TPageHeader page;
        ASSERT_TRUE(e.pfm->ReadPage(page, 4, false, "", 0));
        EXPECT_EQ(page.EncryptionType, 1);
    }
    EXPECT_EQ(ReadWholeFile(secret).find("hidden-name"), std::string::npos);
    Container e = Container::Open(secret, "wachtwoord");
    EXPECT_EQ(e.dir->FindItem("hidden-name.dat"), 0);
    // Without the password the directory cannot be read.
    EXPECT_THROW(Container::Open(secret, ""), Exception);
}

TEST_F(Directory, UniformThresholdFollowsTheLastOpenedPageSizeClass)
{
    EXPECT_EQ(NSFSDirUniformThreshold(), 8);
    // Extent 0 is filled first, so the second directory page must come from page 9 in a new
    // extent. SGAMBit(1) then tells whether that extent was taken as mixed. ThresholdGuard
    // restores the threshold that this lambda changes.
    auto secondDirectoryPageExtentIsMixed = [](int32_t threshold) {
        SetNSFSDirUniformThreshold(threshold);
        TempDir tmp;
        Container c = Container::Create(tmp.File("t.smu"));
        c.dir->CreateFile("first", "", "", ""); // directory page 4
        TIntegerArray filler;
        EXPECT_TRUE(c.fsm->GetPages(4, 5, filler, false)); // pages 5 to 8: extent 0 is full
        for (int i = 1; i < 8; ++i)
            c.dir->CreateFile("f" + std::to_string(i), "", "", "");
        EXPECT_EQ(c.dir->DirPages().Values(), (std::vector<int32_t>{4, 9}));
        return c.fsm->SGAMBit(1);
    };
    EXPECT_TRUE(secondDirectoryPageExtentIsMixed(8));  // 1 page is not more than 8
    EXPECT_FALSE(secondDirectoryPageExtentIsMixed(0)); // 1 page is more than 0: a uniform extent
}

TEST_F(Directory, ArrayErrors)
{
    Create("a");
    Create("b");
    // The array is sized in steps of 7, one directory page of items, so after 102 items Capacity()
    // is still a multiple of 7.
    TDIRArray array(7);
    TDIRItem item;
    item.FileName = "x";
    array.AddItem(item);
    array.AddItem(item);
    EXPECT_EQ(array.Capacity(), 7);
    try {
        array.SetSize(1);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TDIRArray.SetSize - newSize < itemCount error.  newSize = 1 itemCount = 2");
    }
    try {
        array.UpdateItem(item, 2);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TDIRArray.UpdateItem - invalid itemNo = 2");
    }
    try {
        array.ReadItem(-1, item);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TDIRArray.ReadItem - invalid itemNo = -1");
    }
    for (int i = 0; i < 100; ++i)
        array.AddItem(item);
    EXPECT_EQ(array.Capacity() % 7, 0);
    // With 102 items all named "x", one flag combination finds the first (0) and another the last
    // (102); an unknown name gives -1.
    EXPECT_EQ(array.FindItemPos("x", true, false, true), 0);
    EXPECT_EQ(array.FindItemPos("x", true, true, false), 102);
    EXPECT_EQ(array.FindItemPos("y", true, false, false), -1);
    // SetSize(0) is allowed because it is not below the item count, and it empties both the items
    // and the index.
    array.SetSize(0);
    EXPECT_EQ(array.ItemCount(), 0);
    EXPECT_EQ(array.IndexedCount(), 0);
}

TEST_F(Directory, ReadOnlyOpenWritesNothing)
{
    Create("r.dat");
    k.Close();
    // The bytes before and after a read-only open, OpenFile and Close must match exactly, so the
    // open count and times are not written back.
    const std::string before = ReadWholeFile(name);
    Container r = Container::Open(name, "", true);
    std::string key;
    EXPECT_EQ(r.dir->OpenFile("r.dat", "", key), 0);
    r.Close();
    EXPECT_EQ(ReadWholeFile(name), before);
}

TEST_F(Directory, DamagedChainsRaiseTheLoadMessage)
{
    // 15 items at 7 per page need pages 4, 5 and 6 (7 + 7 + 1).
    for (int i = 0; i < 15; ++i)
        Create("item" + std::to_string(i)); // three directory pages: 4, 5, 6
    ASSERT_EQ(k.dir->DirPages().Values(), (std::vector<int32_t>{4, 5, 6}));
    k.Close();
    const std::string original = ReadWholeFile(name);
    const size_t page5 = 280 + 5 * 4096;
    const struct {
        const char *what;
        size_t offset;
        uint32_t value;
        const char *message;
    } cases[] = {
        {"loop", page5, 4, "TDIRManager.Load - can not load page, pageNo = 4"},
        {"beyond the stream", page5, 100000, "TDIRManager.Load - can not load page, pageNo = 100000"},
        {"to the header page", page5, 0, "TDIRManager.Load - can not load page, pageNo = 0"},
        {"to a map page", page5, 2, "TDIRManager.Load - can not load page, pageNo = 2"},
        {"bad checksum", page5 + 4, 0x12345678, "TDIRManager.Load - can not load page, pageNo = 5"},
    };
    // Each case starts from a fresh copy of the original bytes, so only one damage is present at a
    // time. The first word of page 5 is its link to the next page and the word at +4 is its
    // checksum, and each failure names the page that could not be loaded.
    for (const auto &c : cases) {
        std::string file = original;
        PutLE32(file, c.offset, c.value);
        WriteWholeFile(name, file);
        try {
            Container::Open(name);
            ADD_FAILURE() << c.what;
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // More items than the pages can hold.
    std::string file = original;
    // Header offset 44 holds the item count: 22 exceeds the 3 * 7 = 21 slots of three pages. The
    // checksum is fixed so that only the count is wrong.
    PutLE32(file, 280 + 44, 22);
    FixHeaderChecksum(file);
    WriteWholeFile(name, file);
    EXPECT_THROW(Container::Open(name), Exception);
    // Fewer pages than the header claims, in a stream that ends.
    file = original;
    PutLE32(file, 280 + 36, 5);
    PutLE32(file, 280 + 44, 15);
    PutLE32(file, 280 + 6 * 4096, 7); // page 6 links to page 7, which is free and zero
    WriteWholeFile(name, file);
    EXPECT_THROW(Container::Open(name), Exception);
    // Items whose parents point anywhere still give answers.
    file = original;
    // Slots are 512 bytes apart, so +0, +512 and +1024 reach items 0, 1 and 2. Items 0 and 1 now
    // name each other as parent.
    PutLE32(file, 280 + 4 * 4096 + 32 + 40, 1);             // item 0's parent is item 1
    PutLE32(file, 280 + 4 * 4096 + 32 + 512 + 40, 0);       // item 1's parent is item 0
    PutLE32(file, 280 + 4 * 4096 + 32 + 1024 + 40, 999999); // item 2's parent does not exist
    file[280 + 4 * 4096 + 4] = 0;
    // Page checksum: recompute the XOR of the data words.
    uint32_t sum = 0;
    // The page checksum is the XOR of the seven 512-byte slots, from page offset 32 up to 32 + 7 *
    // 512, stored at page offset 4.
    for (size_t at = 280 + 4 * 4096 + 32; at < 280 + 4 * 4096 + 32 + 7 * 512; at += 4)
        sum ^= LE32(file, at);
    PutLE32(file, 280 + 4 * 4096 + 4, sum);
    WriteWholeFile(name, file);
    Container c = Container::Open(name);
    // The parent walk on the loop 0 <-> 1 still ends: the path ends in \item0 and stays within 17
    // names of 6 characters.
    const std::string looped = c.dir->Array().GetFullPath(0);
    EXPECT_EQ(looped.substr(looped.size() - 6), "\\item0");
    EXPECT_LE(looped.size(), 17u * 6);
    // item0 cannot be reached from the root through its looped parents, so it reports -3. Item 2,
    // whose parent does not exist, is treated as a root item.
    EXPECT_EQ(c.dir->FindItem("item0"), -3);
    EXPECT_EQ(c.dir->FindItem("item3"), 3);
    EXPECT_EQ(c.dir->Array().GetFullPath(2), "\\item2");
}

} // namespace
} // namespace smulo
