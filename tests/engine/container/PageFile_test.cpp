// The page file manager: container header, page reads and writes with their
// checksums and error codes, growth, password blocks and enciphered pages.
#include "engine/container/NSFSEngine.h"
#include "engine/crypto/NSFSPassword.h"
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

// Runs the action and returns the text of the Exception it throws, or "(no exception)" when it
// returns normally, so a test can compare an exact error message with EXPECT_EQ; any other
// exception type passes through to the test framework.
std::string Message(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Exception &e) {
        return e.what();
    }
    return "(no exception)";
}

// Reads four bytes at the given offset as a little-endian unsigned value: the loop starts at the
// highest byte and shifts each earlier one in below it, so bytes 01 02 03 04 give 0x04030201;
// there is no bounds check, so at + 4 must not exceed the string length.
uint32_t LE32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// Stores v at the given offset lowest byte first, the inverse of LE32; the string must already
// hold the four bytes.
void PutLE32(std::string &bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Recomputes the header checksum of a container file (part header at 0).
void FixHeaderChecksum(std::string &file)
{
    // The container header starts 280 bytes into the file; the checksum is the XOR of the 61 words
    // at header bytes 12 to 255 and is stored at header byte 8, the same rule NewContainerHeader
    // checks.
    uint32_t sum = 0;
    for (size_t at = 280 + 12; at < 280 + 256; at += 4)
        sum ^= LE32(file, at);
    PutLE32(file, 280 + 8, sum);
}

// A new container holds one page by its header (PageCount 1), yet the file is only the 280-byte
// prefix plus the 256-byte header; page data size is 4096 - 32 = 4064 because each page starts
// with a 32-byte page header.
TEST(PageFile, NewContainerHeader)
{
    TempDir dir;
    const std::string name = dir.File("Recepten.smu");
    {
        // The second argument is 0 when creating and -1 when opening an existing file; 8 is the
        // extent page count, 4096 the page size, and the last string is the password.
        TPageFileManager pfm(name, 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
        EXPECT_EQ(pfm.GetPageDataSize(), 4064);
        // The offset counts from the start of the page stream, not the file, so page 3 is at 12288
        // without the 280-byte prefix.
        EXPECT_EQ(pfm.GetPageOffset(3), 3 * 4096);
        EXPECT_TRUE(pfm.Exclusive());
        EXPECT_FALSE(pfm.ReadOnly());
        EXPECT_FALSE(pfm.IsEncrypted());
    }
    const std::string file = ReadWholeFile(name);
    ASSERT_EQ(file.size(), 280u + 256u);
    const std::string h = file.substr(280);
    EXPECT_EQ(h.substr(0, 8), "QZSFSSGN");
    EXPECT_EQ(LE32(h, 12), 0x40E00000u); // 7.0
    EXPECT_EQ(LE32(h, 16), 4096u);
    EXPECT_EQ(LE32(h, 20), 8u);
    EXPECT_EQ(LE32(h, 24), 1u);
    // Offsets 28 to 44 hold the GAM, DIR and item counts, all zero in an empty container, while
    // offset 24 (first extent page) and 48 (page count) are both 1.
    for (size_t at : {28u, 32u, 36u, 40u, 44u})
        EXPECT_EQ(LE32(h, at), 0u) << at;
    EXPECT_EQ(LE32(h, 48), 1u);
    // The 204 zero bytes are the 172-byte password block at offset 52, the encryption type byte at
    // 224 and 31 trailing bytes; an unencrypted container leaves all of them zero.
    EXPECT_EQ(h.substr(52, 172 + 1 + 31), std::string(204, '\0'));
    uint32_t sum = 0;
    for (size_t at = 12; at < 256; at += 4)
        sum ^= LE32(h, at);
    EXPECT_EQ(LE32(h, 8), sum);

    // Opened with -1, the extent count and page size passed in are ignored in favour of the stored
    // header.
    TPageFileManager again(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    EXPECT_TRUE(again.ReadOnly());
    EXPECT_FALSE(again.Exclusive());
    EXPECT_EQ(again.Header().PageCount, 1);
    EXPECT_EQ(again.Header().Version, 7.0f);
}

TEST(PageFile, OpenModesAndTheValuesOfTheHeaderWin)
{
    TempDir dir;
    const std::string name = dir.File("c.smu");
    {
        // 544 is the smallest page size the constructor accepts, giving 544 - 32 = 512 data bytes.
        TPageFileManager pfm(name, 0, 2, 544, false, "", "", "", kNSFSModeCreate);
    }
    {
        // The arguments 8 and 4096 differ from the stored 2 and 544, and the assertions below show
        // the header's values are used.
        TPageFileManager rw(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite);
        EXPECT_FALSE(rw.ReadOnly());
        EXPECT_FALSE(rw.Exclusive());
        EXPECT_EQ(rw.Header().PageSize, 544);
        EXPECT_EQ(rw.Header().ExtentPageCount, 2);
        EXPECT_EQ(rw.GetPageDataSize(), 512);
        // A writer holds the file alone.
        EXPECT_THROW(TPageFileManager(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly), EFOpenError);
    }
    // Readers share it; a writer or an exclusive reader is shut out.
    TPageFileManager ro(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    // Two read-only managers can hold the same file at once.
    TPageFileManager other(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    EXPECT_THROW(TPageFileManager(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite), EFOpenError);
    EXPECT_THROW(TPageFileManager(name, -1, 8, 4096, false, "", "", "", 0x10), EFOpenError);
}

TEST(PageFile, ArgumentAndFileErrors)
{
    TempDir dir;
    const std::string name = dir.File("e.smu");
    // 543 is one byte below the 544 minimum; the check and its message come from the constructor's
    // argument validation.
    EXPECT_EQ(Message([&] { TPageFileManager p(name, 0, 8, 543, false, "", "", "", kNSFSModeCreate); }),
              "TPageFileManager.Create - page size should be >= 544bytes .");
    EXPECT_EQ(Message([&] { TPageFileManager p(name, 0, 0, 4096, false, "", "", "", kNSFSModeCreate); }),
              "TPageFileManager.Create - extent page count should be >= 1 Page.");
    // The page size is validated even when opening in read-write mode, before the file is looked
    // up, so the message still names Create.
    EXPECT_EQ(Message([&] { TPageFileManager p(name, 0, 8, 100, false, "", "", "", kNSFSModeReadWrite); }),
              "TPageFileManager.Create - page size should be >= 544bytes .");
    // Opening with -1 a path that does not exist reports the full path.
    EXPECT_EQ(Message([&] { TPageFileManager p(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite); }),
              "File '" + name + "' not found");

    // A 100-byte file is shorter than the 280-byte prefix; this message uses only the base name,
    // unlike the not-found message above.
    WriteWholeFile(name, std::string(100, 'x'));
    EXPECT_EQ(Message([&] { TPageFileManager p(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite); }),
              "File e.smu has corrupted header.");
    // A host file without a container in it.
    std::string host(280, '\0');
    std::memcpy(host.data(), "QZMVHFSS", 8);
    host[8] = 0x00;
    host[9] = 0x10; // 4096
    // The prefix is accepted here, so the failure moves on to the 256-byte container header after
    // it, which is all zeros and fails LoadHeader.
    WriteWholeFile(name, host + std::string(100, '\0'));
    EXPECT_EQ(Message([&] { TPageFileManager p(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite); }),
              "TNSingleFileSystem.LoadHeader - Invalid NSFS file, header is corrupted.");
}

TEST(PageFile, HeaderChecksumGuardsEveryByteFrom12On)
{
    TempDir dir;
    const std::string name = dir.File("h.smu");
    {
        TPageFileManager pfm(name, 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
    }
    const std::string original = ReadWholeFile(name);
    const std::string corrupted = "TNSingleFileSystem.LoadHeader - Invalid NSFS file, header is corrupted.";
    // Offsets 12 to 255 lie inside the checksum range, while 0 is in the signature and 8 is the
    // stored checksum itself; 47 and 255 are not word-aligned and 224 is the encryption type byte,
    // so every kind of byte position gives the same refusal.
    for (size_t at : {0u, 8u, 12u, 16u, 47u, 100u, 224u, 255u}) {
        std::string file = original;
        file[280 + at] ^= 0x01;
        WriteWholeFile(name, file);
        EXPECT_EQ(Message([&] { TPageFileManager p(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly); }),
                  corrupted)
            << "byte " << at;
    }
    // The version is not checked once the checksum fits.
    std::string file = original;
    // The version word is rewritten and the checksum recomputed, so only the version differs from
    // a valid header.
    PutLE32(file, 280 + 12, 0x3F800000); // 1.0
    FixHeaderChecksum(file);
    WriteWholeFile(name, file);
    TPageFileManager p(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    // The stored version is loaded as written, even though a new container writes 7.0.
    EXPECT_EQ(p.Header().Version, 1.0f);
}

TEST(PageFile, HeadersWithImpossibleValuesAreRefusedEvenWithAValidChecksum)
{
    TempDir dir;
    const std::string name = dir.File("v.smu");
    {
        TPageFileManager pfm(name, 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
    }
    const std::string original = ReadWholeFile(name);
    const struct {
        size_t at;
        uint32_t value;
    } cases[] = {
        {16, 0}, {16, 100},        {16, 0x7FFFFFFF}, // page size
        {20, 0}, {20, 0xFFFFFFFF}, {20, 1000000},    // extent page count
        {24, 0}, {28, 0xFFFFFFFF}, {36, 0xFFFFFFF0}, // first extent page, GAM and DIR page counts
        {48, 0}, {44, 0x80000000},                   // page count, item count
    };
    // Each case changes one field and then recomputes the checksum, so the refusal must come from
    // a range check on the value and not from the checksum.
    for (const auto &c : cases) {
        std::string file = original;
        PutLE32(file, 280 + c.at, c.value);
        // Keeps the encryption type byte at zero so that the patched field is the only invalid
        // value in the header.
        file[280 + 224] = 0;
        FixHeaderChecksum(file);
        WriteWholeFile(name, file);
        EXPECT_EQ(Message([&] { TPageFileManager p(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly); }),
                  "TNSingleFileSystem.LoadHeader - Invalid NSFS file, header is corrupted.")
            << "offset " << c.at << " value " << c.value;
    }
    std::string file = original;
    // Encryption type 1 is the enciphered kind used in EncipheredContainer; 2 is outside the known
    // types, and the test expects only the Exception base type, not a message.
    file[280 + 224] = 2; // unknown encryption type
    FixHeaderChecksum(file);
    WriteWholeFile(name, file);
    EXPECT_THROW(TPageFileManager(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly), Exception);
}

TEST(PageFile, ChecksumKinds)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Kind 1 is CRC-16 over the bytes; with length 0 the result is 0.
    EXPECT_EQ(TPageFileManager::ComputeChecksum(digits, 9, 1), 0xBB3Du); // CRC-16/ARC check value
    EXPECT_EQ(TPageFileManager::ComputeChecksum(digits, 0, 1), 0u);
    const uint8_t words[] = {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC};
    // Kind 0 XORs little-endian 32-bit words: 01 02 03 04 gives 0x04030201 and 10 20 30 40 gives
    // 0x40302010, and the three bytes AA BB CC are ignored.
    EXPECT_EQ(TPageFileManager::ComputeChecksum(words, 11, 0), 0x04030201u ^ 0x40302010u);
    // The XOR covers whole words only: a tail of 1 to 3 bytes is ignored.
    EXPECT_EQ(TPageFileManager::ComputeChecksum(words, 8, 0), TPageFileManager::ComputeChecksum(words, 11, 0));
    // Kind 7 yields 0, and VerifyChecksum with kind 7 accepts the stored value 12345 anyway, while
    // kind 0 compares it and rejects it.
    EXPECT_EQ(TPageFileManager::ComputeChecksum(words, 11, 7), 0u);
    EXPECT_TRUE(TPageFileManager::VerifyChecksum(words, 11, 7, 12345));
    EXPECT_FALSE(TPageFileManager::VerifyChecksum(words, 11, 0, 12345));
    // A stored value one off the CRC is rejected.
    EXPECT_FALSE(TPageFileManager::VerifyChecksum(digits, 9, 1, 0xBB3E));
}

// Every test starts from a new container with AddPages(4), giving five pages where 1 to 4 can hold
// data; WriteFilled fills a whole data buffer with one byte, marks it as user file data linked to
// page 77 and writes it with the given data size, -1 by default.
class PageIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = dir.File("p.smu");
        pfm = std::make_unique<TPageFileManager>(name, 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
        ASSERT_TRUE(pfm->AddPages(4));
    }
    void WriteFilled(int32_t pageNo, uint8_t fill, int32_t size = -1)
    {
        TPageHeader page;
        pfm->InitPageBuffer(page);
        std::memset(page.Data.data(), fill, page.Data.size());
        page.PageType = ptUserFileData;
        page.NextPageNo = 77;
        ASSERT_TRUE(pfm->WritePage(page, pageNo, "", size));
    }
    TempDir dir;
    std::string name;
    std::unique_ptr<TPageFileManager> pfm;
};

TEST_F(PageIO, AddPagesGrowsTheStreamAndTheHeader)
{
    // One page from creation plus the four added gives 5; the host stream is 5 * 4096 = 20480
    // bytes, and the disk file adds the 280-byte prefix for 20760.
    EXPECT_EQ(pfm->Header().PageCount, 5);
    EXPECT_EQ(pfm->HostFile().GetSize(), 5 * 4096);
    EXPECT_EQ(fs::file_size(name), 280u + 5 * 4096);
    // A negative count is refused with false rather than an exception.
    EXPECT_FALSE(pfm->AddPages(-1));
    // The manager is destroyed first so that the file is released and its header is on disk before
    // it is reopened.
    pfm.reset();
    TPageFileManager again(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    EXPECT_EQ(again.Header().PageCount, 5);
}

TEST_F(PageIO, RoundTripAndStoredLayout)
{
    WriteFilled(2, 0x5A);
    TPageHeader page;
    pfm->InitPageBuffer(page);
    ASSERT_TRUE(pfm->ReadPage(page, 2));
    EXPECT_EQ(pfm->LastError(), 0);
    EXPECT_EQ(page.NextPageNo, 77);
    EXPECT_EQ(page.PageType, ptUserFileData);
    EXPECT_EQ(page.Data, std::vector<uint8_t>(4064, 0x5A));
    // Flushes so that the disk file read next already holds page 2.
    pfm->FlushBuffers();
    const std::string file = ReadWholeFile(name);
    // Page 2 starts at prefix 280 plus 2 * 4096; its header holds the next page number at byte 0,
    // the checksum at 4, the page type at 8 and zeros at 9 and 10, and the data begins at byte 32.
    const size_t at = 280 + 2 * 4096;
    EXPECT_EQ(LE32(file, at), 77u);
    EXPECT_EQ(LE32(file, at + 4), 0u); // 0x5A5A5A5A xor-ed an even number of times
    EXPECT_EQ(static_cast<uint8_t>(file[at + 8]), ptUserFileData);
    EXPECT_EQ(file[at + 9], 0);
    EXPECT_EQ(file[at + 10], 0);
    EXPECT_EQ(file.substr(at + 32, 4064), std::string(4064, 0x5A));
}

TEST_F(PageIO, DamagedDataFailsTheChecksumButNotAHeaderRead)
{
    // The page is written with data size 100, so the checksum covers only the first 100 data
    // bytes.
    WriteFilled(3, 0x11, 100);
    pfm->FlushBuffers();
    std::string file = ReadWholeFile(name);
    // Flips one bit in data byte 50 of page 3, inside the 100 checksummed bytes.
    file[280 + 3 * 4096 + 32 + 50] ^= 0x40;
    // The manager is closed before the damaged copy is written back, so its own close cannot
    // overwrite the change.
    pfm.reset();
    WriteWholeFile(name, file);
    TPageFileManager again(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadWrite);
    TPageHeader page;
    again.InitPageBuffer(page);
    EXPECT_FALSE(again.ReadPage(page, 3, false, "", 100));
    EXPECT_EQ(again.LastError(), nsfsErrChecksum);
    // Data size 0 reads only the page header, so no checksum is compared and the read succeeds
    // with the link to page 77.
    EXPECT_TRUE(again.ReadPage(page, 3, false, "", 0));
    EXPECT_EQ(again.LastError(), 0);
    EXPECT_EQ(page.NextPageNo, 77);
}

TEST_F(PageIO, HeaderOnlyWriteKeepsDataAndChecksum)
{
    WriteFilled(1, 0x33);
    TPageHeader link;
    // With data size 0 the read only needs the page header, so a TPageHeader without
    // InitPageBuffer is enough here.
    ASSERT_TRUE(pfm->ReadPage(link, 1, false, "", 0));
    link.NextPageNo = 4;
    // A header-only write changes the link but keeps the data bytes and the stored checksum, so
    // the full read below still passes its checksum.
    ASSERT_TRUE(pfm->WritePage(link, 1, "", 0));
    TPageHeader page;
    pfm->InitPageBuffer(page);
    ASSERT_TRUE(pfm->ReadPage(page, 1));
    EXPECT_EQ(page.NextPageNo, 4);
    EXPECT_EQ(page.Data[4000], 0x33);
}

TEST_F(PageIO, PagesOutsideTheStreamAndBadArguments)
{
    TPageHeader page;
    pfm->InitPageBuffer(page);
    // Valid page numbers run from 1 to PageCount - 1, here 1 to 4; page 0, negatives and numbers
    // past the end all fail with the header read or write code instead of throwing.
    for (int32_t pageNo : {0, -1, 5, 1000000, 0x7FFFFFFF}) {
        EXPECT_FALSE(pfm->ReadPage(page, pageNo)) << pageNo;
        EXPECT_EQ(pfm->LastError(), nsfsErrReadHeader) << pageNo;
        EXPECT_FALSE(pfm->WritePage(page, pageNo)) << pageNo;
        EXPECT_EQ(pfm->LastError(), nsfsErrWriteHeader) << pageNo;
    }
    // Page 4 exists in the header but holds nothing yet: a page header is
    // there (zeros), its data is zeros with checksum 0, which is consistent.
    EXPECT_TRUE(pfm->ReadPage(page, 4));
    TPageHeader bare;
    // A full read into a page whose data buffer was never set up throws, unlike the header-only
    // read in HeaderOnlyWriteKeepsDataAndChecksum.
    EXPECT_EQ(Message([&] { pfm->ReadPage(bare, 4); }), "TPageFileManager.ReadPage - pData is nil.");
    // 5000 is more than the 4064 data bytes of a page, which throws.
    EXPECT_THROW(pfm->ReadPage(page, 4, false, "", 5000), Exception);
    page.EncryptionType = 9;
    // An unknown encryption type throws on write, while DecodeBuffer reports the same type with
    // false; type 0 decodes without a key.
    EXPECT_EQ(Message([&] { pfm->WritePage(page, 4); }), "TPageFileManager.EncodeBuffer - Unknown encryption type");
    uint8_t buffer[16] = {};
    EXPECT_FALSE(pfm->DecodeBuffer(buffer, 16, "k", 9));
    EXPECT_TRUE(pfm->DecodeBuffer(buffer, 16, "k", 0));
    EXPECT_GT(pfm->GetFreeSpace(), 0);
}

TEST_F(PageIO, ShortStreamGivesReadCodes)
{
    WriteFilled(4, 0x01);
    // Page 4 starts at 4 * 4096, so 20 of its 32 header bytes remain and the header read fails.
    pfm->HostFile().SetSize(4 * 4096 + 20); // page 4 loses all but 20 header bytes
    TPageHeader page;
    pfm->InitPageBuffer(page);
    EXPECT_FALSE(pfm->ReadPage(page, 4));
    EXPECT_EQ(pfm->LastError(), nsfsErrReadHeader);
    // With 100 bytes the 32-byte header is whole but only 68 data bytes follow, so the failure
    // moves to the data read.
    pfm->HostFile().SetSize(4 * 4096 + 100);
    EXPECT_FALSE(pfm->ReadPage(page, 4));
    EXPECT_EQ(pfm->LastError(), nsfsErrReadData);
    // Writing the page again restores it whole, even with a short data size.
    WriteFilled(4, 0x02, 10);
    // Rewriting page 4 grows the stream back to the full five pages, even though only 10 data
    // bytes were given.
    EXPECT_EQ(pfm->HostFile().GetSize(), 5 * 4096);
}

TEST(PageFile, ReadOnlyManagerWritesNothing)
{
    TempDir dir;
    const std::string name = dir.File("r.smu");
    {
        TPageFileManager pfm(name, 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
        ASSERT_TRUE(pfm.AddPages(2));
    }
    const std::string before = ReadWholeFile(name);
    TPageFileManager pfm(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    // The change and SaveHeader on a read-only manager raise no error, but the file compared at
    // the end shows nothing was written.
    pfm.Header().DIRItemCount = 5;
    pfm.SaveHeader();
    TPageHeader page;
    pfm.InitPageBuffer(page);
    EXPECT_FALSE(pfm.WritePage(page, 1));
    EXPECT_EQ(pfm.LastError(), nsfsErrWriteHeader);
    EXPECT_FALSE(pfm.AddPages(1));
    EXPECT_EQ(ReadWholeFile(name), before);
}

TEST(PasswordBlock, RoundTripAndWrongPassword)
{
    TPasswordBlock block;
    // With no question and no answer, the block keeps only the enciphered random key and its
    // checksum.
    TPageFileManager::MakePasswordBlock(block, "geheim", "", "");
    std::string key;
    ASSERT_TRUE(TPageFileManager::DecodeContainerKey(block, "geheim", key));
    // The key is 32 bytes followed by a terminating zero byte, 33 in all.
    ASSERT_EQ(key.size(), 33u);
    EXPECT_EQ(key[32], '\0');
    // The key checksum is the CRC-16 of the 32 plain key bytes.
    EXPECT_EQ(block.KeyChecksum,
              TPageFileManager::ComputeChecksum(reinterpret_cast<const uint8_t *>(key.data()), 32, 1));
    // The stored key bytes differ from the plain key, so the key is kept enciphered.
    EXPECT_EQ(std::memcmp(block.EncryptedKey, key.data(), 32) == 0, false);
    EXPECT_EQ(block.PasswordChecksum, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block.EncryptedQuestion), 100), std::string(100, '\0'));

    std::string wrong;
    // A wrong password still produces a 33-byte key but a different one, and the call returns
    // false.
    EXPECT_FALSE(TPageFileManager::DecodeContainerKey(block, "Geheim", wrong));
    EXPECT_EQ(wrong.size(), 33u);
    EXPECT_NE(wrong, key);
    std::string none = "x";
    // An empty password returns false and clears the output string.
    EXPECT_FALSE(TPageFileManager::DecodeContainerKey(block, "", none));
    EXPECT_TRUE(none.empty());

    // Two blocks for the same password hold different random keys.
    TPasswordBlock other;
    TPageFileManager::MakePasswordBlock(other, "geheim", "", "");
    std::string otherKey;
    ASSERT_TRUE(TPageFileManager::DecodeContainerKey(other, "geheim", otherKey));
    EXPECT_NE(otherKey, key);

    // Encoded and decoded, the block is the same 172 bytes.
    uint8_t bytes[kNSFSPasswordBlockSize];
    block.Encode(bytes);
    TPasswordBlock copy;
    copy.Decode(bytes);
    std::string copiedKey;
    EXPECT_TRUE(TPageFileManager::DecodeContainerKey(copy, "geheim", copiedKey));
    EXPECT_EQ(copiedKey, key);
}

TEST(PasswordBlock, LengthLimitsAndReminderQuestion)
{
    TPasswordBlock block;
    const std::string longest(32, 'p');
    // The limits are inclusive: 32 password characters and 100 question characters are accepted,
    // 33 and 101 are refused.
    EXPECT_NO_THROW(TPageFileManager::MakePasswordBlock(block, longest, std::string(100, 'q'), "antwoord"));
    EXPECT_EQ(Message([&] { TPageFileManager::MakePasswordBlock(block, std::string(33, 'p'), "", ""); }),
              "Password length should be shorter then 32");
    EXPECT_EQ(Message([&] { TPageFileManager::MakePasswordBlock(block, "p", std::string(101, 'q'), "a"); }),
              "Question length should be shorter then 100");

    TPageFileManager::MakePasswordBlock(block, "wachtwoord", "Naam van de kat?", "Minoes");
    uint8_t password[32];
    std::memcpy(password, block.EncryptedPassword, 32);
    // With an answer, the password is stored enciphered under the answer, so deciphering with
    // "Minoes" gives back the plain bytes.
    DecipherWithKeyText("Minoes", password, 32);
    // The 10-letter password leaves zero bytes among the 32, so the char pointer constructor stops
    // at "wachtwoord".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(password)), "wachtwoord");
    // The password checksum is the CRC-16 of all 32 plain bytes, padding included.
    EXPECT_EQ(block.PasswordChecksum, TPageFileManager::ComputeChecksum(password, 32, 1));
    EXPECT_NE(std::memcmp(block.EncryptedQuestion, "Naam van de kat?", 16), 0);
    // A question without an answer stores neither.
    TPageFileManager::MakePasswordBlock(block, "wachtwoord", "Naam van de kat?", "");
    EXPECT_EQ(block.PasswordChecksum, 0u);
}

TEST(PageFile, EncipheredContainer)
{
    TempDir dir;
    const std::string name = dir.File("enc.smu");
    std::string key;
    {
        // A non-empty password on create makes an enciphered container with type 1 and a random
        // container key.
        TPageFileManager pfm(name, 0, 8, 4096, false, "", "", "sesam", kNSFSModeCreate);
        EXPECT_TRUE(pfm.IsEncrypted());
        EXPECT_EQ(pfm.Header().EncryptionType, 1);
        key = pfm.ContainerKey();
        EXPECT_EQ(key.size(), 33u);
        ASSERT_TRUE(pfm.AddPages(2));
        TPageHeader page;
        pfm.InitPageBuffer(page);
        page.EncryptionType = 1;
        std::memcpy(page.Data.data(), "secret recipe", 13);
        // The page is enciphered because its own EncryptionType is 1, and the enciphering happens
        // in place in the caller's buffer.
        ASSERT_TRUE(pfm.WritePage(page, 1));
        // The caller's buffer is left enciphered.
        EXPECT_NE(std::memcmp(page.Data.data(), "secret recipe", 13), 0);
    }
    const std::string file = ReadWholeFile(name);
    // The plain text appears nowhere in the file, and header byte 224 records type 1.
    EXPECT_EQ(file.find("secret recipe"), std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(file[280 + 224]), 1);

    {
        TPageFileManager pfm(name, -1, 8, 4096, false, "", "", "sesam", kNSFSModeReadOnly);
        // The same password yields the same key on reopening.
        EXPECT_EQ(pfm.ContainerKey(), key);
        TPageHeader page;
        pfm.InitPageBuffer(page);
        ASSERT_TRUE(pfm.ReadPage(page, 1));
        EXPECT_EQ(std::memcmp(page.Data.data(), "secret recipe", 13), 0);
        // Passing true returns the page as stored, without deciphering it.
        ASSERT_TRUE(pfm.ReadPage(page, 1, true));
        EXPECT_NE(std::memcmp(page.Data.data(), "secret recipe", 13), 0);
    }
    // A wrong password is not checked at open: it gives a wrong key, and
    // pages read as other bytes (their checksum is of the stored bytes).
    TPageFileManager wrong(name, -1, 8, 4096, false, "", "", "Sesam", kNSFSModeReadOnly);
    EXPECT_NE(wrong.ContainerKey(), key);
    TPageHeader page;
    wrong.InitPageBuffer(page);
    // The read succeeds with the wrong key because the checksum covers the stored bytes, not the
    // deciphered ones.
    ASSERT_TRUE(wrong.ReadPage(page, 1));
    EXPECT_NE(std::memcmp(page.Data.data(), "secret recipe", 13), 0);
    // No password at all: the page cannot be deciphered.
    TPageFileManager none(name, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    EXPECT_TRUE(none.ContainerKey().empty());
    // Without a key, an enciphered page fails with the decipher code, and a write of type 1 fails
    // with the encipher code.
    EXPECT_FALSE(none.ReadPage(page, 1));
    EXPECT_EQ(none.LastError(), nsfsErrDecipher);
    page.EncryptionType = 1;
    EXPECT_FALSE(none.WritePage(page, 1));
    EXPECT_EQ(none.LastError(), nsfsErrEncipher);
}

TEST(PageFile, InMemoryContainer)
{
    TempDir dir;
    const std::string name = dir.File("memory.smu");
    // The fifth argument true keeps the whole container in memory, so no file is made at the path.
    TPageFileManager pfm(name, 0, 8, 4096, true, "", "", "", kNSFSModeCreate);
    ASSERT_TRUE(pfm.AddPages(3));
    EXPECT_FALSE(fs::exists(name));
    EXPECT_GT(pfm.GetFreeSpace(), 0);
    TMemoryStream copy;
    pfm.HostFile().SaveToStream(copy);
    // The saved stream includes the 280-byte prefix and four pages: the first plus the three
    // added.
    EXPECT_EQ(copy.Size(), 280 + 4 * 4096);
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

TEST(PageFile, RenameAndDeleteTheWholeContainer)
{
    TempDir dir;
    const std::string name = dir.File("old.smu");
    // The second argument 1280 splits the host into parts; 5 pages of 544 bytes are 2720 data
    // bytes, which fill parts of 1000, 1000 and 720, named old.smu, old.smu1 and old.smu2.
    TPageFileManager pfm(name, 1280, 8, 544, false, "", "", "", kNSFSModeCreate);
    ASSERT_TRUE(pfm.AddPages(4)); // 5 pages of 544 bytes: three parts of 1000 data bytes
    EXPECT_EQ(pfm.HostFile().PartCount(), 3);
    // RenameFile takes a bare name, keeps the directory and renames every part.
    EXPECT_TRUE(pfm.RenameFile("new.smu"));
    EXPECT_EQ(pfm.FileName(), dir.File("new.smu"));
    EXPECT_TRUE(fs::exists(dir.File("new.smu2")));
    EXPECT_FALSE(fs::exists(name));
    TPageHeader page;
    pfm.InitPageBuffer(page);
    // Pages remain writable through the renamed parts.
    EXPECT_TRUE(pfm.WritePage(page, 4));
    pfm.FlushBuffers();
    // DeleteFiles removes all three parts.
    EXPECT_TRUE(pfm.DeleteFiles());
    EXPECT_FALSE(fs::exists(dir.File("new.smu")));
    EXPECT_FALSE(fs::exists(dir.File("new.smu1")));
    EXPECT_FALSE(fs::exists(dir.File("new.smu2")));
}

TEST(PageFile, HostWriteErrorsOnAReadOnlyStream)
{
    TempDir dir;
    const std::string name = dir.File("ro.smu");
    {
        TNSFSHugeFile host(name, 1280, false, true, false);
        ASSERT_TRUE(host.InternalOpen(name, true, false));
        // The first stream writes "abc" after the 280-byte prefix.
        host.WriteBuffer("abc", 3);
    }
    TNSFSHugeFile host(name, -1, false, false, true);
    ASSERT_TRUE(host.InternalOpen(name, false, false));
    // The reopened stream refuses writes: Write reports 0 bytes and WriteBuffer turns that into an
    // exception, and the file keeps "abc".
    EXPECT_EQ(host.Write("x", 1), 0);
    EXPECT_EQ(Message([&] { host.WriteBuffer("x", 1); }), "TNSFSHugeFile.WriteBuffer - Stream write error");
    EXPECT_EQ(ReadWholeFile(name).substr(280), "abc");
}

TEST(FreeSpaceMaps, FlagListsMustMatchTheMapPages)
{
    TempDir dir;
    TPageFileManager pfm(dir.File("f.smu"), 0, 8, 4096, false, "", "", "", kNSFSModeCreate);
    TFreeSpaceManager fsm(pfm);
    TIntegerArray pages;
    // Allocating one page sets up one page in each map, so each flag list below must hold exactly
    // one item.
    ASSERT_TRUE(fsm.GetPages(1, 1, pages, false));
    TIntegerArray flags;
    // An empty list does not match the single map page and throws; with one flag both saves pass.
    EXPECT_EQ(Message([&] { fsm.SavePFS(flags); }),
              "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
    EXPECT_EQ(Message([&] { fsm.SaveGAM(flags); }),
              "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
    flags.Add(1);
    EXPECT_NO_THROW(fsm.SavePFS(flags));
    EXPECT_NO_THROW(fsm.SaveGAM(flags));
}

} // namespace
} // namespace smulo
