// The multi-part host file: part headers, chains, prefix detection, growth
// and shrinking across parts, the in-memory variant and whole-stream copies.
#include "engine/container/NSFSEngine.h"
#include "engine/container/NSFSFileCtrl.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace smulo {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// 1280 - 280 header bytes leave 1000; 2500 bytes therefore need parts of 1000, 1000 and 500 data
// bytes, the last file being 780 bytes long.
constexpr int64_t kPartSize = 1280; // 1000 data bytes per part

// The seed shifts every byte, so patterns differ per seed. The i / 251 term stops the bytes from
// repeating every 256 positions, so a block copied to the wrong multiple of 256 does not compare
// equal.
std::string Pattern(size_t n, int seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// Builds a part header by hand: the 8-byte signature, the part size as 64-bit little-endian in
// bytes 8 to 15, then the next part's name from byte 16, with the rest zero so the name ends in a
// null byte.
std::string PartHeaderBytes(int64_t maxPartSize, const std::string &next)
{
    std::string h(280, '\0');
    std::memcpy(h.data(), "QZMVHFSS", 8);
    for (int i = 0; i < 8; ++i)
        h[8 + i] = static_cast<char>((static_cast<uint64_t>(maxPartSize) >> (8 * i)) & 0xFF);
    std::memcpy(h.data() + 16, next.data(), next.size());
    return h;
}

// Returns the next-part name in the header that starts at at, up to its first null byte; an empty
// result means the chain ends there.
std::string NextNameOf(const std::string &file, size_t at = 0)
{
    const std::string bytes = ReadWholeFile(file);
    return std::string(bytes.c_str() + at + 16);
}

// Reads the whole logical stream from position 0 and leaves the position at its end.
std::string ReadAll(TNSFSHugeFile &host)
{
    std::string s(static_cast<size_t>(host.GetSize()), '\0');
    host.SetPosition(0);
    host.ReadBuffer(s.data(), host.GetSize());
    return s;
}

TEST(HugeFile, SinglePartSizeIsFileSizeLessHeader)
{
    TempDir dir;
    const std::string name = dir.File("a.smu");
    {
        TNSFSHugeFile host(name, kPartSize, false, true, false);
        ASSERT_TRUE(host.InternalOpen(name, true, false));
        host.WriteBuffer("hello world", 11);
        EXPECT_EQ(host.GetSize(), 11);
    }
    // 291 = 280 header bytes + 11 data bytes; GetSize counts data only.
    EXPECT_EQ(fs::file_size(name), 291u);
    const std::string bytes = ReadWholeFile(name);
    EXPECT_EQ(bytes.substr(0, 8), "QZMVHFSS");
    EXPECT_EQ(bytes.substr(280), "hello world");

    // Part size -1 on open means the size is taken from the stored header, as MaxPartSize shows.
    TNSFSHugeFile host(name, -1, false, false, true);
    ASSERT_TRUE(host.InternalOpen(name, false, false));
    EXPECT_EQ(host.GetSize(), 11);
    EXPECT_EQ(host.MaxPartSize(), kPartSize);
    EXPECT_EQ(host.PartDataSize(), kPartSize - 280);
    EXPECT_EQ(ReadAll(host), "hello world");
}

TEST(HugeFile, FilesThatAreNoHostFileDoNotOpen)
{
    TempDir dir;
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"shorter than a part header", std::string(100, 'x')},
        {"empty", ""},
        {"wrong signature", "QZMVHFSX" + PartHeaderBytes(kPartSize, "").substr(8)},
        {"part size below the minimum", PartHeaderBytes(379, "")},
        {"negative part size", PartHeaderBytes(-5, "")},
        {"part longer than its part size", PartHeaderBytes(400, "") + std::string(200, 'x')},
    };
    // Every case rewrites the same file; a failed open must leave the host closed with no parts
    // held.
    for (const auto &c : cases) {
        const std::string name = dir.File("bad.smu");
        WriteWholeFile(name, c.bytes);
        TNSFSHugeFile host(name, -1, false, false, true);
        EXPECT_FALSE(host.InternalOpen(name, false, false)) << c.what;
        EXPECT_FALSE(host.IsOpen()) << c.what;
        EXPECT_EQ(host.PartCount(), 0) << c.what;
    }
}

TEST(HugeFile, GrowingAndShrinkingAcrossParts)
{
    TempDir dir;
    const std::string name = dir.File("Recepten.smu");
    const std::string data = Pattern(2500);
    TNSFSHugeFile host(name, kPartSize, false, true, false);
    ASSERT_TRUE(host.InternalOpen(name, true, false));
    // 1000 bytes fill part 0 exactly without starting a second part; the next 1500 go 1000 to part
    // 1 and 500 to part 2.
    host.WriteBuffer(data.data(), 1000);
    EXPECT_EQ(host.PartCount(), 1);
    host.WriteBuffer(data.data() + 1000, 1500);
    EXPECT_EQ(host.PartCount(), 3);
    EXPECT_EQ(host.GetSize(), 2500);
    EXPECT_EQ(fs::file_size(name), 1280u);
    EXPECT_EQ(fs::file_size(name + "1"), 1280u);
    EXPECT_EQ(fs::file_size(name + "2"), 780u);
    // Next-part names are written by the flush and hold only the file name, without its folder.
    host.FlushBuffers();
    EXPECT_EQ(NextNameOf(name), "Recepten.smu1");
    EXPECT_EQ(NextNameOf(name + "1"), "Recepten.smu2");
    EXPECT_EQ(NextNameOf(name + "2"), "");
    EXPECT_EQ(ReadAll(host), data);

    // A read across both part boundaries.
    std::string middle(900, '\0');
    host.SetPosition(800);
    EXPECT_EQ(host.Read(middle.data(), 900), 900);
    EXPECT_EQ(middle, data.substr(800, 900));

    // The position was 1700 after the read; shrinking to 900 moves it back to the new end.
    host.SetSize(900);
    // The parts are cut when the change is committed.
    host.FlushBuffers();
    EXPECT_EQ(host.PartCount(), 1);
    EXPECT_EQ(host.GetSize(), 900);
    EXPECT_EQ(host.GetPosition(), 900);
    EXPECT_FALSE(fs::exists(name + "1"));
    EXPECT_FALSE(fs::exists(name + "2"));
    EXPECT_EQ(NextNameOf(name), "");
    EXPECT_EQ(ReadAll(host), data.substr(0, 900));

    // Growing to 2100 needs parts of 1000, 1000 and 100 data bytes; only the first 900 bytes are
    // compared after reopening.
    host.SetSize(2100);
    EXPECT_EQ(host.PartCount(), 3);
    EXPECT_EQ(host.GetSize(), 2100);
    host.Close();

    TNSFSHugeFile again(name, -1, false, false, true);
    ASSERT_TRUE(again.InternalOpen(name, false, false));
    EXPECT_EQ(again.GetSize(), 2100);
    EXPECT_EQ(ReadAll(again).substr(0, 900), data.substr(0, 900));
}

TEST(HugeFile, PartNamesSkipFilesThatExist)
{
    TempDir dir;
    const std::string name = dir.File("x.smu");
    // x.smu1 already exists and is not part of the chain, so the second part takes x.smu2 and the
    // foreign file keeps its bytes.
    WriteWholeFile(name + "1", "someone else's file");
    TNSFSHugeFile host(name, kPartSize, false, true, false);
    ASSERT_TRUE(host.InternalOpen(name, true, false));
    const std::string data = Pattern(1500);
    host.WriteBuffer(data.data(), 1500);
    host.FlushBuffers();
    EXPECT_EQ(NextNameOf(name), "x.smu2");
    EXPECT_EQ(ReadWholeFile(name + "1"), "someone else's file");
}

TEST(HugeFile, BrokenChainFailsUnlessErrorsAreIgnored)
{
    TempDir dir;
    const std::string name = dir.File("c.smu");
    {
        TNSFSHugeFile host(name, kPartSize, false, true, false);
        ASSERT_TRUE(host.InternalOpen(name, true, false));
        const std::string data = Pattern(2500);
        host.WriteBuffer(data.data(), 2500);
    }
    // 1000 bytes are less than the 280-byte header plus 1000 data bytes the middle part should
    // hold.
    fs::resize_file(name + "1", 1000); // the middle part is short
    {
        TNSFSHugeFile host(name, -1, false, false, true);
        EXPECT_FALSE(host.InternalOpen(name, false, false));
    }
    TNSFSHugeFile host(name, -1, false, false, true);
    // The tolerant open keeps only part 0, whose 1000 bytes are intact.
    ASSERT_TRUE(host.InternalOpen(name, false, true));
    EXPECT_EQ(host.PartCount(), 1);
    EXPECT_EQ(host.GetSize(), 1000);
    EXPECT_EQ(ReadAll(host), Pattern(2500).substr(0, 1000));
}

TEST(HugeFile, ChainsThatLoopOrLeaveTheFolderStop)
{
    TempDir dir;
    const std::string name = dir.File("loop.smu");
    // Part 0 names part 1, which names part 0 again.
    WriteWholeFile(name, PartHeaderBytes(kPartSize, "loop.smu1") + std::string(1000, 'a'));
    WriteWholeFile(name + "1", PartHeaderBytes(kPartSize, "loop.smu") + std::string(1000, 'b'));
    TNSFSHugeFile host(name, -1, false, false, true);
    EXPECT_FALSE(host.InternalOpen(name, false, false));

    const std::string escape = dir.File("escape.smu");
    // A next name with a parent folder is refused; the tolerant open keeps the first part's 1000
    // bytes.
    WriteWholeFile(escape, PartHeaderBytes(kPartSize, "../escape.smu1") + std::string(1000, 'a'));
    TNSFSHugeFile other(escape, -1, false, false, true);
    EXPECT_FALSE(other.InternalOpen(escape, false, false));
    TNSFSHugeFile tolerant(escape, -1, false, false, true);
    ASSERT_TRUE(tolerant.InternalOpen(escape, false, true));
    EXPECT_EQ(tolerant.GetSize(), 1000);
}

TEST(HugeFile, SeekBeyondEndThenWriteExtendsAndReadThereRaises)
{
    TempDir dir;
    const std::string name = dir.File("s.smu");
    TNSFSHugeFile host(name, kPartSize, false, true, false);
    ASSERT_TRUE(host.InternalOpen(name, true, false));
    host.WriteBuffer("abc", 3);
    // Seek takes the origin first: 0 from the start, 1 from the current position, 2 from the end.
    // A position past the end is allowed.
    EXPECT_EQ(host.Seek(0, 1500), 1500);
    char byte = 0;
    EXPECT_THROW(
        {
            try {
                host.Read(&byte, 1);
            } catch (const Exception &e) {
                EXPECT_STREQ(e.what(), "TNSFSHugeFile.Read - Stream read error.");
                throw;
            }
        },
        Exception);
    // Writing at 1500 zero-fills bytes 3 to 1499, and 1501 bytes need two 1000-byte parts.
    host.WriteBuffer("z", 1);
    EXPECT_EQ(host.GetSize(), 1501);
    EXPECT_EQ(host.PartCount(), 2);
    const std::string all = ReadAll(host);
    EXPECT_EQ(all.substr(0, 3), "abc");
    EXPECT_EQ(all.substr(3, 1497), std::string(1497, '\0'));
    EXPECT_EQ(all.back(), 'z');

    // The size is 1501, so end - 1 is 1500, and 1500 - 500 is 1000.
    EXPECT_EQ(host.Seek(2, -1), 1500);
    EXPECT_EQ(host.Seek(1, -500), 1000);
    try {
        host.Seek(0, -1);
        FAIL() << "negative seek accepted";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TNSFSHugeFile.Seek - Offset < 0 from file beginning.");
    }
    // Reading at the end gives nothing; reading a block past the end gives the rest.
    host.SetPosition(1501);
    EXPECT_EQ(host.Read(&byte, 1), 0);
    // Read returns a short count at the end, while ReadBuffer needs every byte and throws.
    EXPECT_THROW(host.ReadBuffer(&byte, 1), Exception);
}

TEST(HugeFile, ForeignPrefixBeforeTheHeaderIsSkipped)
{
    TempDir dir;
    const std::string plain = dir.File("plain.smu");
    {
        // Part size 0 means the largest part size, so the new container is one part holding its
        // 256-byte header.
        TPageFileManager pfm(plain, 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
    }
    // The prefix is 2 + 998 + 21 = 1021 bytes and ends in text that starts like a signature
    // without being a header.
    const std::string prefix = "MZ" + Pattern(998, 3) + "QZMV but not a header";
    const std::string name = dir.File("joined.exe");
    WriteWholeFile(name, prefix + ReadWholeFile(plain));

    TNSFSHugeFile host(name, -1, false, false, true);
    ASSERT_TRUE(host.InternalOpen(name, false, false));
    EXPECT_EQ(host.Prefix(), static_cast<int64_t>(prefix.size()));
    EXPECT_EQ(host.GetSize(), 256);
    char signature[8];
    host.SetPosition(0);
    host.ReadBuffer(signature, 8);
    // Position 0 is just after the part header, so the first bytes read are the container's own
    // signature.
    EXPECT_EQ(std::string(signature, 8), "QZSFSSGN");
    host.Close();

    // The container opens through the page file manager as well.
    TPageFileManager pfm(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    EXPECT_EQ(pfm.Header().PageSize, 4096);
}

TEST(HugeFile, InMemoryStreamSurvivesCloseAndReopen)
{
    TempDir dir;
    const std::string name = dir.File("mem.smu");
    // The third constructor argument keeps the parts in memory, so no file appears on disk.
    TNSFSHugeFile host(name, kPartSize, true, true, false);
    ASSERT_TRUE(host.InternalOpen(name, true, false));
    const std::string data = Pattern(2200);
    host.WriteBuffer(data.data(), 2200);
    EXPECT_EQ(host.PartCount(), 3);
    EXPECT_FALSE(fs::exists(name));
    host.Close();
    // After Close the in-memory parts are still held, so creating again throws while opening
    // without creation restores the data.
    EXPECT_THROW(host.InternalOpen(name, true, false), Exception); // parts still held
    ASSERT_TRUE(host.InternalOpen(name, false, false));
    EXPECT_THROW(host.InternalOpen(name, false, false), Exception); // already open
    EXPECT_EQ(ReadAll(host), data);
    // 500 bytes fit part 0, so the other two parts are dropped.
    host.SetSize(500);
    EXPECT_EQ(host.PartCount(), 1);

    // Saving gives a single-part disk file whenever the content fits.
    TMemoryStream stream;
    host.SaveToStream(stream);
    // 780 = 280 header bytes + 500 data bytes; the stream was empty and its position stays at 0.
    EXPECT_EQ(stream.Size(), 780);
    EXPECT_EQ(stream.Position(), 0);
    stream.SaveToFile(name);
    TNSFSHugeFile disk(name, -1, false, false, true);
    ASSERT_TRUE(disk.InternalOpen(name, false, false));
    EXPECT_EQ(ReadAll(disk), data.substr(0, 500));
}

TEST(HugeFile, InMemoryCopyOfADiskChainLeavesTheDiskAlone)
{
    TempDir dir;
    const std::string name = dir.File("d.smu");
    const std::string data = Pattern(1800);
    {
        TNSFSHugeFile host(name, kPartSize, false, true, false);
        ASSERT_TRUE(host.InternalOpen(name, true, false));
        host.WriteBuffer(data.data(), 1800);
    }
    const std::string before = ReadWholeFile(name) + ReadWholeFile(name + "1");
    {
        // The in-memory copy reads both disk parts; the write and resize act on the copy only, as
        // the byte comparison below shows.
        TNSFSHugeFile mem(name, -1, true, false, false);
        ASSERT_TRUE(mem.InternalOpen(name, false, false));
        EXPECT_EQ(mem.PartCount(), 2);
        EXPECT_EQ(ReadAll(mem), data);
        mem.SetPosition(0);
        mem.WriteBuffer("changed", 7);
        mem.SetSize(100);
    }
    EXPECT_EQ(ReadWholeFile(name) + ReadWholeFile(name + "1"), before);
}

TEST(HugeFile, SaveToStreamCopiesAChainIntoOnePart)
{
    TempDir dir;
    const std::string name = dir.File("multi.smu");
    const std::string data = Pattern(2600, 9);
    // A 1 MiB part size keeps all 2600 bytes in one part; the output is appended after "pre", and
    // both the host position 17 and the stream position 3 stay where they were.
    TNSFSHugeFile host(name, 1 << 20, false, true, false);
    ASSERT_TRUE(host.InternalOpen(name, true, false));
    host.WriteBuffer(data.data(), 2600);
    host.SetPosition(17);
    TMemoryStream stream;
    stream.WriteBuffer("pre", 3);
    host.SaveToStream(stream);
    EXPECT_EQ(host.GetPosition(), 17);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(stream.ToString().substr(3), PartHeaderBytes(1 << 20, "") + data);
}

TEST(HugeFile, RenameFollowsTheChain)
{
    TempDir dir;
    const std::string name = dir.File("Oud.smu");
    const std::string data = Pattern(2500, 1);
    {
        TNSFSHugeFile host(name, kPartSize, false, true, false);
        ASSERT_TRUE(host.InternalOpen(name, true, false));
        host.WriteBuffer(data.data(), 2500);
        host.Close();
        // Only the file name of the new path is used; the parts stay in the original folder and
        // their headers get the new chain names.
        EXPECT_TRUE(host.RenameFile("/elsewhere/Nieuw.smu"));
        EXPECT_EQ(host.FileName(), dir.File("Nieuw.smu"));
    }
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(name + "1"));
    const std::string renamed = dir.File("Nieuw.smu");
    EXPECT_EQ(NextNameOf(renamed), "Nieuw.smu1");
    EXPECT_EQ(NextNameOf(renamed + "1"), "Nieuw.smu2");
    TNSFSHugeFile host(renamed, -1, false, false, true);
    ASSERT_TRUE(host.InternalOpen(renamed, false, false));
    EXPECT_EQ(ReadAll(host), data);

    // Renaming while open keeps the open parts usable.
    host.Close();
    TNSFSHugeFile open(renamed, -1, false, true, false);
    ASSERT_TRUE(open.InternalOpen(renamed, false, false));
    // The rename happens while the parts are open; offset 2400 lies in the third part, which must
    // still accept the write.
    EXPECT_TRUE(open.RenameFile("Derde.smu"));
    open.SetPosition(2400);
    open.WriteBuffer("tail", 4);
    EXPECT_EQ(ReadAll(open).substr(2400, 4), "tail");
    open.Close();
    EXPECT_EQ(NextNameOf(dir.File("Derde.smu")), "Derde.smu1");
    EXPECT_TRUE(fs::exists(dir.File("Derde.smu2")));

    TNSFSHugeFile memory(dir.File("m.smu"), kPartSize, true, true, false);
    // An in-memory host has no files to rename, so the call throws.
    EXPECT_THROW(memory.RenameFile("n.smu"), Exception);
}

TEST(HugeFile, DeletingPartsNeverTouchesFilesOutsideTheChain)
{
    TempDir dir;
    const std::string name = dir.File("del.smu");
    {
        TNSFSHugeFile host(name, kPartSize, false, true, false);
        ASSERT_TRUE(host.InternalOpen(name, true, false));
        const std::string data = Pattern(2500);
        host.WriteBuffer(data.data(), 2500);
        // Deleting follows the chain, so all three files go.
        EXPECT_TRUE(host.DeletePartFiles());
    }
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(name + "1"));
    EXPECT_FALSE(fs::exists(name + "2"));

    // A damaged header that names an unrelated file next to it.
    const std::string victim = dir.File("thesis.txt");
    WriteWholeFile(victim, "precious words");
    // The damaged header names a file that is not a part, so DeletePartFiles returns false and
    // leaves it alone.
    WriteWholeFile(name, PartHeaderBytes(kPartSize, "thesis.txt") + std::string(1000, 'q'));
    TNSFSHugeFile host(name, kPartSize, false, true, false);
    EXPECT_FALSE(host.DeletePartFiles());
    EXPECT_EQ(ReadWholeFile(victim), "precious words");
    // Creating a new container over the damaged one works all the same.
    ASSERT_TRUE(host.InternalOpen(name, true, false));
    EXPECT_EQ(host.GetSize(), 0);
    EXPECT_EQ(ReadWholeFile(victim), "precious words");
}

TEST(HugeFile, PartFileMessages)
{
    try {
        // 379 is one byte below the 380-byte minimum, so the constructor throws.
        TNSFSHugeFile host("x", 379, false, false, false);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "File part size is too small. Minimal part size is 380");
    }
    // Part size 0 means the largest 32-bit signed size, 2147483647.
    TNSFSHugeFile ok("x", 0, false, false, false);
    EXPECT_EQ(ok.MaxPartSize(), 2147483647);

    TNSFSMemoryFile memory("m", false, false);
    try {
        memory.Open(false);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TNSFSMemoryFile.Open - File cannot be open, only creation is available.");
    }
    ASSERT_TRUE(memory.Open(true));
    memory.WriteBuffer("abcdef", 6);
    memory.SetPosition(3);
    EXPECT_EQ(memory.Write("", 0), 0); // count 0 truncates here
    EXPECT_EQ(memory.GetSize(), 3);
    char buffer[8];
    memory.SetPosition(0);
    // Only 3 bytes remain after the truncating write, so reading 8 throws.
    try {
        memory.ReadBuffer(buffer, 8);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TNSFSAbstractFile.ReadBuffer - Stream read error");
    }

    TempDir dir;
    TNSFSDiskFile disk(dir.File("p"), false, true);
    EXPECT_FALSE(disk.Open(false)); // missing, and read-only parts are never created by Open(false)
    TNSFSDiskFile writer(dir.File("p"), false, false);
    ASSERT_TRUE(writer.Open(true));
    try {
        // After Close no handle remains, so the write throws.
        writer.Close();
        writer.WriteBuffer("x", 1);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "TNSFSAbstractFile.WriteBuffer - Stream write error");
    }
}

TEST(HugeFile, ExclusivePartsShutOutOtherOpeners)
{
    TempDir dir;
    const std::string name = dir.File("lock.smu");
    TNSFSHugeFile owner(name, kPartSize, false, true, false);
    ASSERT_TRUE(owner.InternalOpen(name, true, false));
    TNSFSHugeFile other(name, -1, false, false, true);
    // The owner's open parts shut out the second opener, which gets an error text; once the owner
    // closes, the same open succeeds.
    EXPECT_FALSE(other.InternalOpen(name, false, false));
    EXPECT_FALSE(other.OpenErrorText().empty());
    owner.Close();
    EXPECT_TRUE(other.InternalOpen(name, false, false));
}

} // namespace
} // namespace smulo
