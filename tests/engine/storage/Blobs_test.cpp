// BLOB storage: values in blocks of T.bdf, their headers in T.bif (checked
// with zlib itself), block reuse, compression and encryption, the check
// text, BLOB rows, and damaged BLOB files.
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"
#include "tests/engine/storage/StorageTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>

namespace smulo::test {
namespace {

// Returns the message of an Exception thrown by f, or "(no exception)" when f returns; exceptions
// of other types pass on to the caller.
std::string ExceptionText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return "(no exception)";
}

// Field numbers: Naam 0, Bereiding 1 (memo), Foto 2 (graphic).
enum { kNaam = 0, kMemo = 1, kFoto = 2 };

// Creates table recepten with an autoinc, a 40-character Naam, a memo and a graphic. Compression
// and password are set before CreateTable, and an empty password leaves the table unencrypted.
std::unique_ptr<TNimbDataManager> CreateBlobTable(TAbstractPlainFileSystem &fs, uint8_t compression = 0,
                                                  const std::string &password = "")
{
    TFieldDefs defs;
    defs.Add("Nr", ftAutoInc);
    defs.Add("Naam", ftString, 40);
    defs.Add("Bereiding", ftMemo);
    defs.Add("Foto", ftGraphic);
    TIndexDefs indexes;
    auto m = std::make_unique<TNimbDataManager>(&fs, "recepten");
    m->SetBLOBCompression(compression);
    m->SetPassword(password);
    m->SetEncrypted(!password.empty());
    m->CreateTable(defs, indexes, 1000, false);
    return m;
}

// Each record image starts zeroed with the name copied to its start, both BLOB fields marked null,
// and a row id one above the last.
void AppendRows(TNimbDataManager &m, int count)
{
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
        const std::string naam = "Recept " + std::to_string(m.LastRowID() + 1);
        std::memcpy(image.data(), naam.data(), naam.size());
        m.SetNull(image.data(), kMemo, true);
        m.SetNull(image.data(), kFoto, true);
        m.SetRowID(image.data(), m.LastRowID() + 1);
        m.AppendRecord(image.data(), 0);
    }
}

// Lowercase letters from a seeded mt19937: the same n and seed always give the same string, so
// tests rebuild expected values instead of keeping them.
std::string Bytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>('a' + random() % 26);
    return s;
}

void Write(TNimbDataManager &m, int field, int record, const std::string &value)
{
    TMemoryStream s;
    s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    m.WriteBLOBValue(&s, field, record);
}

// ReadBLOBValue must leave the stream rewound to position 0.
std::string Read(TNimbDataManager &m, int field, int record)
{
    TMemoryStream s;
    m.ReadBLOBValue(&s, field, record);
    EXPECT_EQ(s.Position(), 0);
    return s.ToString();
}

// Free parts as (start block, block count), in the store's order.
std::vector<std::pair<int, int>> FreeList(const TNimbDataManager &m)
{
    std::vector<std::pair<int, int>> out;
    for (const TNTblBlobPart &p : m.BlobStore().FreeList)
        out.emplace_back(p.StartBlock, p.BlockCount);
    return out;
}

// Headers lie two per row, memo then graphic, so the index is row * 2 + blobField, with blobField
// 0 or 1 rather than the field number; row 1's Foto is header 3.
std::vector<std::pair<int, int>> PartsOf(const TNimbDataManager &m, int row, int blobField)
{
    std::vector<std::pair<int, int>> out;
    const TNTblBlobHeader &h = m.BlobStore().Headers.at(static_cast<size_t>(row * 2 + blobField));
    for (const TNTblBlobPart &p : h.Parts)
        out.emplace_back(p.StartBlock, p.BlockCount);
    return out;
}

using Parts = std::vector<std::pair<int, int>>;

TEST(Blobs, BlocksAreTakenFreedAndReused)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateBlobTable(fs);
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    AppendRows(*m, 3);
    EXPECT_EQ(m->BlobStore().RowCount(), 3);

    // 1,000 bytes in 512-byte blocks: 2 blocks; deleting frees one part of 2.
    Write(*m, kMemo, 0, Bytes(1000, 1));
    // 1000 bytes need ceil(1000 / 512) = 2 blocks, taken from block 0.
    EXPECT_EQ(PartsOf(*m, 0, 0), (Parts{{0, 2}}));
    m->DeleteBLOBValue(kMemo, 0);
    EXPECT_EQ(FreeList(*m), (Parts{{0, 2}}));
    EXPECT_EQ(Read(*m, kMemo, 0), "");
    // 600 bytes reuse those 2 blocks.
    Write(*m, kFoto, 1, Bytes(600, 2));
    EXPECT_EQ(PartsOf(*m, 1, 1), (Parts{{0, 2}}));
    EXPECT_TRUE(FreeList(*m).empty());
    // Blocks 0 and 1 are in use, so the file ends at block 2.
    EXPECT_EQ(m->BlobStore().EndBlock, 2);

    // A free range of 5 blocks: 100 bytes take its first block.
    Write(*m, kMemo, 2, Bytes(5 * 512, 3));
    // 5 * 512 = 2560 bytes fill exactly five blocks, placed at the end, block 2; the file now ends
    // at 7.
    EXPECT_EQ(PartsOf(*m, 2, 0), (Parts{{2, 5}}));
    m->DeleteBLOBValue(kMemo, 2);
    Write(*m, kMemo, 0, Bytes(100, 4));
    EXPECT_EQ(PartsOf(*m, 0, 0), (Parts{{2, 1}}));
    EXPECT_EQ(FreeList(*m), (Parts{{3, 4}}));

    // Replacing a value frees its blocks before taking new ones: a 3-block
    // value replacing a 1-block value takes 1 + 3 free blocks (last entry
    // first), then the file's end.
    Write(*m, kMemo, 0, Bytes(3 * 512, 5));
    // 3 * 512 bytes need three blocks: the freed block 2, then two of the four at 3, leaving (5,
    // 2) free.
    EXPECT_EQ(PartsOf(*m, 0, 0), (Parts{{2, 1}, {3, 2}}));
    EXPECT_EQ(FreeList(*m), (Parts{{5, 2}}));
    // More blocks than the free list holds: the rest at the end.
    Write(*m, kMemo, 1, Bytes(4 * 512, 6));
    // 4 * 512 bytes need four blocks: both at 5, then two new ones at 7, which moves the end to 9.
    EXPECT_EQ(PartsOf(*m, 1, 0), (Parts{{5, 2}, {7, 2}}));
    EXPECT_EQ(m->BlobStore().EndBlock, 9);

    // An empty stream deletes the value.
    Write(*m, kFoto, 1, "");
    EXPECT_EQ(Read(*m, kFoto, 1), "");
    // Row 1's Foto held (0, 2), which is now the only free part.
    EXPECT_EQ(FreeList(*m), (Parts{{0, 2}}));

    EXPECT_EQ(Read(*m, kMemo, 0), Bytes(3 * 512, 5));
    EXPECT_EQ(Read(*m, kMemo, 1), Bytes(4 * 512, 6));
    m->CloseTable();
    // After reopening, the values, the free list and the end block come back from the files.
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    EXPECT_EQ(Read(*m, kMemo, 0), Bytes(3 * 512, 5));
    EXPECT_EQ(Read(*m, kMemo, 1), Bytes(4 * 512, 6));
    EXPECT_EQ(FreeList(*m), (Parts{{0, 2}}));
    EXPECT_EQ(m->BlobStore().EndBlock, 9);
}

// The header file is the payload size and one zlib stream: decoded here with
// zlib itself.
TEST(Blobs, HeaderFileIsAZlibStreamOfTheHeaders)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateBlobTable(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 2);
    Write(*m, kFoto, 1, Bytes(700, 9));
    m->CloseTable();
    const std::string bif = ReadWholeFile(dir.Path() / "recepten.bif");
    ASSERT_GT(bif.size(), 4u);
    uint32_t size;
    std::memcpy(&size, bif.data(), 4);
    // 24 bytes of table header, 2 rows times 2 fields times 32 bytes of value headers, and 8 bytes
    // for the one part: 24 + 128 + 8 = 160.
    ASSERT_EQ(size, 24u + 2 * 2 * 32 + 8);
    std::vector<uint8_t> payload(size);
    // uncompress takes the buffer size in produced and returns the decoded length, so equality
    // shows that the size word is exact.
    uLongf produced = size;
    ASSERT_EQ(uncompress(payload.data(), &produced, reinterpret_cast<const Bytef *>(bif.data() + 4),
                         static_cast<uLong>(bif.size() - 4)),
              Z_OK);
    ASSERT_EQ(produced, size);
    auto at = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, payload.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(at(0), 512); // BLOBBlockSize
    EXPECT_EQ(at(4), 0);   // FreePartCount
    EXPECT_EQ(at(8), 2);   // BLOBFieldCount
    EXPECT_EQ(at(12), 2);  // BLOBRowCount
    double version;
    std::memcpy(&version, payload.data() + 16, 8);
    EXPECT_EQ(version, 4.5);
    // Row 1, field Foto: header 3.
    const size_t h = 24 + 3 * 32;
    EXPECT_EQ(at(h), 1);               // PartCount
    // The parts list follows the four headers, at byte 24 + 128 = 152.
    EXPECT_EQ(at(h + 4), 24 + 4 * 32); // PartsOffset
    EXPECT_EQ(at(h + 8), 700);         // StoredSize
    EXPECT_EQ(at(h + 12), 700);        // ValueSize
    EXPECT_EQ(payload[h + 16], 8);     // the check text: 8 characters
    EXPECT_EQ(payload[h + 16 + 7], '=');
    EXPECT_EQ(at(24 + 4 * 32), 0);     // StartBlock
    EXPECT_EQ(at(24 + 4 * 32 + 4), 2); // BlockCount
    EXPECT_EQ(at(24), 0) << "a header without value has no parts";
    // The 700 stored bytes fill two 512-byte blocks.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "recepten.bdf").size(), 1024u);
}

TEST(Blobs, CompressedAndEncryptedValuesSurviveReopen)
{
    // Three compression levels times two passwords: six tables, each labelled by SCOPED_TRACE.
    for (uint8_t level : {0, 1, 2}) {
        for (const std::string password : {"", "geheim"}) {
            SCOPED_TRACE(std::to_string(level) + " " + password);
            TempDir dir;
            TDiskPlainFileSystem fs(dir.Path().string());
            auto m = CreateBlobTable(fs, level, password);
            ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
            AppendRows(*m, 4);
            const std::string text = "Snijd de uien en fruit ze glazig. " + Bytes(3000, 7);
            const std::string photo = Bytes(200 * 1024, 8);
            Write(*m, kMemo, 0, text);
            Write(*m, kFoto, 3, photo);
            Write(*m, kMemo, 2, "x");
            m->CloseTable();
            const std::string bdf = ReadWholeFile(dir.Path() / "recepten.bdf");
            // The plain text is findable in the data file only when the table is neither
            // compressed nor encrypted.
            EXPECT_EQ(bdf.find("Snijd de uien") == std::string::npos, level > 0 || !password.empty());
            if (level > 0) {
                // The photo is 200 KiB of letters, which compress well enough that the whole data
                // file is smaller than the photo alone.
                EXPECT_LT(bdf.size(), photo.size()) << "compressed";
            }
            ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
            EXPECT_EQ(Read(*m, kMemo, 0), text);
            EXPECT_EQ(Read(*m, kFoto, 3), photo);
            EXPECT_EQ(Read(*m, kMemo, 2), "x");
            // A value never written reads as empty.
            EXPECT_EQ(Read(*m, kFoto, 0), "");
            // The size reported is the value's own length.
            EXPECT_EQ(m->BLOBValueSize(kFoto, 3), static_cast<int32_t>(photo.size()));
        }
    }
}

TEST(Blobs, EncryptedValuesNeedThePassword)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    {
        auto m = CreateBlobTable(fs, 0, "geheim");
        ASSERT_EQ(m->OpenTable(), 0);
        AppendRows(*m, 1);
        Write(*m, kMemo, 0, "stoofpot");
        m->CloseTable();
    }
    // An empty table password cannot read or write values of the table.
    TNimbDataManager m(&fs, "recepten");
    m.SetPassword("geheim");
    // The table opens with its password; the password is then changed on the open table.
    ASSERT_EQ(m.OpenTable(), 0);
    m.SetPassword("");
    EXPECT_EQ(ExceptionText([&] { Read(m, kMemo, 0); }),
              "Error in TNimbDataManager.qzReadBLOBValue - no password specified.");
    EXPECT_EQ(ExceptionText([&] { Write(m, kMemo, 0, "x"); }),
              "Error in TNimbDataManager.qzWriteBLOBValue - no password specified.");
    // Another password deciphers to other bytes: the check text tells.
    m.SetPassword("anders");
    EXPECT_EQ(ExceptionText([&] { Read(m, kMemo, 0); }), "Error in TNimbDataManager.qzReadBLOBValue - crc error");
    m.SetPassword("geheim");
    EXPECT_EQ(Read(m, kMemo, 0), "stoofpot");
    // A value read once is not handed out again without the password.
    m.SetPassword("anders");
    EXPECT_EQ(ExceptionText([&] { Read(m, kMemo, 0); }), "Error in TNimbDataManager.qzReadBLOBValue - crc error");
}

TEST(Blobs, DamagedValueGivesTheCrcError)
{
    for (uint8_t level : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(level));
        TempDir dir;
        TDiskPlainFileSystem fs(dir.Path().string());
        auto m = CreateBlobTable(fs, level);
        ASSERT_EQ(m->OpenTable(), 0);
        AppendRows(*m, 2);
        const std::string value(5000, 'q');
        Write(*m, kMemo, 0, value);
        Write(*m, kMemo, 1, Bytes(100, 1));
        m->CloseTable();
        std::string bdf = ReadWholeFile(dir.Path() / "recepten.bdf");
        // Uncompressed, byte 2000 lies in block 3 of row 0's ten blocks; compressed, byte 4 is
        // near the start of its stream. XOR 0x20 turns a 'q' into a 'Q'.
        bdf[level == 0 ? 2000 : 4] ^= 0x20;
        WriteWholeFile(dir.Path() / "recepten.bdf", bdf);
        ASSERT_EQ(m->OpenTable(), 0);
        const std::string error = ExceptionText([&] { Read(*m, kMemo, 0); });
        if (level == 0)
            EXPECT_EQ(error, "Error in TNimbDataManager.qzReadBLOBValue - crc error");
        else
            EXPECT_EQ(error.rfind("Error in TNimbDataManager.qzReadBLOBValue - ", 0), 0u) << error;
        // Row 1's value lies in other blocks.
        EXPECT_EQ(Read(*m, kMemo, 1), Bytes(100, 1)) << "the other value is untouched";
    }
}

// Passes through the memo texts in record order read runs of values at once
// and keep them decoded; every pass must still see each change.
TEST(Blobs, MemoPassesFollowEveryChange)
{
    for (uint8_t level : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(level));
        TempDir dir;
        TDiskPlainFileSystem fs(dir.Path().string());
        auto m = CreateBlobTable(fs, level);
        ASSERT_EQ(m->OpenTable(), 0);
        constexpr int kRows = 200;
        AppendRows(*m, kRows);
        std::vector<std::string> expected(kRows);
        for (int r = 0; r < kRows; ++r) {
            // Rows 3, 10, 17 and so on have no value.
            if (r % 7 == 3)
                continue; // rows without a value inside the runs
            expected[static_cast<size_t>(r)] =
                "memo " + std::to_string(r) + " " + Bytes(static_cast<size_t>(50 + r * 13 % 900), static_cast<uint32_t>(r));
            Write(*m, kMemo, r, expected[static_cast<size_t>(r)]);
        }
        auto pass = [&](const char *when) {
            SCOPED_TRACE(when);
            for (int r = 0; r < static_cast<int>(expected.size()); ++r)
                ASSERT_EQ(Read(*m, kMemo, r), expected[static_cast<size_t>(r)]) << "row " << r;
        };
        pass("values still in the write-behind log");
        pass("again");
        // The same length, other bytes: the check text tells them apart.
        for (int r : {11, 12, 13}) {
            std::string &value = expected[static_cast<size_t>(r)];
            value.replace(value.size() - 10, 10, "0123456789");
            Write(*m, kMemo, r, value);
        }
        pass("after rewriting three values");
        m->DeleteBLOBRecord(5);
        // Record 5 is deleted and the last record, 199, takes its place. 199 % 7 = 3, so that
        // record had no value and row 5 now reads empty, with 199 rows left.
        m->qzDeleteRecord(0, 5);
        expected[5] = expected.back();
        expected.pop_back();
        m->DeleteBLOBValue(kMemo, 20);
        expected[20].clear();
        Write(*m, kMemo, 21, "kort");
        expected[21] = "kort";
        pass("after deleting a record and a value");
        // A record without values goes (nothing is released): the last one
        // moves into its place, and a new last record gets a new value.
        ASSERT_TRUE(expected[3].empty());
        // Row 3 had no value (3 % 7 = 3). The last record, 198, moves into it, and its slot in
        // expected is reused for the record appended next, so the count stays 199.
        m->DeleteBLOBRecord(3);
        m->qzDeleteRecord(0, 3);
        expected[3] = expected.back();
        AppendRows(*m, 1);
        expected.back() = "nieuw " + Bytes(300, 99);
        Write(*m, kMemo, static_cast<int>(expected.size()) - 1, expected.back());
        pass("after a record moved without a release");
        m->FlushBuffers();
        // A damaged value inside a run: its own read fails, the others read.
        const int damaged = 40;
        // Row 40's memo is header 40 * 2 = 80; byte 9 of its first block is flipped after closing.
        const int32_t block = m->BlobStore().Headers.at(static_cast<size_t>(damaged * 2)).Parts.at(0).StartBlock;
        const int32_t blockSize = m->BlobStore().BlockSize;
        m->CloseTable();
        std::string bdf = ReadWholeFile(dir.Path() / "recepten.bdf");
        bdf[static_cast<size_t>(block) * static_cast<size_t>(blockSize) + 9] ^= 0x20;
        WriteWholeFile(dir.Path() / "recepten.bdf", bdf);
        ASSERT_EQ(m->OpenTable(), 0);
        // Two rounds: the damaged row must fail both times and its neighbours read right both
        // times.
        for (int round = 0; round < 2; ++round) {
            for (int r = 30; r < 60; ++r) {
                if (r == damaged) {
                    const std::string error = ExceptionText([&] { Read(*m, kMemo, r); });
                    EXPECT_EQ(error.rfind("Error in TNimbDataManager.qzReadBLOBValue - ", 0), 0u) << error;
                } else {
                    ASSERT_EQ(Read(*m, kMemo, r), expected[static_cast<size_t>(r)]) << "row " << r;
                }
            }
        }
    }
}

TEST(Blobs, GraphicHeaderIsNotStored)
{
    TMemoryPlainFileSystem fs("mem");
    auto m = CreateBlobTable(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 1);
    // Eight marker bytes, then "BM" and 50 letters; the stored value drops the markers.
    const std::string bitmap = std::string("\x01\x00\x00\x01\x10\x00\x00\x00", 8) + "BM" + Bytes(50, 3);
    TMemoryStream s;
    s.WriteBuffer(bitmap.data(), static_cast<int64_t>(bitmap.size()));
    EXPECT_TRUE(IsStreamGraphic(s));
    m->WriteBLOBValue(&s, kFoto, 0);
    EXPECT_EQ(Read(*m, kFoto, 0), bitmap.substr(8));
    // Without the marker bytes the stream is stored whole.
    const std::string notGraphic = std::string("\x01\x00\x00\x02\x10\x00\x00\x00", 8) + "BM";
    Write(*m, kFoto, 0, notGraphic);
    EXPECT_EQ(Read(*m, kFoto, 0), notGraphic);
}

TEST(Blobs, RowsFollowTheRecordsAndTheLastRowLeavesNoBlocks)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateBlobTable(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 3);
    // Each value is 8 + 600 = 608 bytes, two blocks.
    for (int r = 0; r < 3; ++r)
        Write(*m, kMemo, r, "waarde " + std::to_string(r) + Bytes(600, static_cast<uint32_t>(r)));
    // Deleting record 0: its row goes, the last row takes its place.
    m->DeleteBLOBRecord(0);
    m->qzDeleteRecord(0, 0);
    EXPECT_EQ(m->BlobStore().RowCount(), 2);
    // Row 0 now holds row 2's value, and row 1 is unchanged.
    EXPECT_EQ(Read(*m, kMemo, 0).substr(0, 8), "waarde 2");
    EXPECT_EQ(Read(*m, kMemo, 1).substr(0, 8), "waarde 1");
    // Removing the two remaining records leaves no BLOB rows.
    m->DeleteBLOBRecord(1);
    m->qzDeleteRecord(0, 1);
    m->DeleteBLOBRecord(0);
    m->qzDeleteRecord(0, 0);
    m->FlushBuffers();
    // No rows: both files are cut, nothing is left on the free list.
    EXPECT_EQ(ReadWholeFile(dir.Path() / "recepten.bdf").size(), 0u);
    EXPECT_EQ(m->BlobStore().EndBlock, 0);
    EXPECT_TRUE(m->BlobStore().FreeList.empty());
    const std::string bif = ReadWholeFile(dir.Path() / "recepten.bif");
    uint32_t size;
    std::memcpy(&size, bif.data(), 4);
    // Only the 24-byte table header is left, with no value headers.
    EXPECT_EQ(size, 24u);
    // The next value starts at block 0.
    AppendRows(*m, 1);
    Write(*m, kMemo, 0, "nieuw");
    EXPECT_EQ(PartsOf(*m, 0, 0), (Parts{{0, 1}}));
    m->CloseTable();
    ASSERT_EQ(m->OpenTable(), 0);
    EXPECT_EQ(Read(*m, kMemo, 0), "nieuw");
}

TEST(Blobs, ErrorsOfTheValueOperations)
{
    TMemoryPlainFileSystem fs("mem");
    auto m = CreateBlobTable(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 1);
    TMemoryStream s;
    // A null stream, a non-BLOB field (Naam), a field number past the table's fields, and record 1
    // of a one-record table each raise a fixed message.
    EXPECT_EQ(ExceptionText([&] { m->ReadBLOBValue(nullptr, kMemo, 0); }),
              "Error in TNimbDataManager.qzReadBLOBValue - stream is not opened.");
    EXPECT_EQ(ExceptionText([&] { m->WriteBLOBValue(nullptr, kMemo, 0); }),
              "Error in TNimbDataManager.qzWriteBLOBValue - stream is not opened.");
    EXPECT_EQ(ExceptionText([&] { m->ReadBLOBValue(&s, kNaam, 0); }),
              "Error in TNimbDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = .0");
    EXPECT_EQ(ExceptionText([&] { m->WriteBLOBValue(&s, 7, 0); }),
              "Error in TNimbDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .7");
    EXPECT_EQ(ExceptionText([&] { m->DeleteBLOBValue(kNaam, 0); }),
              "Error in TNimbDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .0");
    EXPECT_EQ(ExceptionText([&] { m->ReadBLOBValue(&s, kMemo, 1); }),
              "TNimbDataManager.ReadBLOBValue - invalid record Number, recPos = 1");
}

// Damaged T.bif: the table does not open (code -5) unless in repair mode,
// where the BLOB data start again empty; a row count that disagrees with the
// records is mended at open.
TEST(Blobs, DamagedHeaderFiles)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateBlobTable(fs);
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 3);
    Write(*m, kMemo, 0, Bytes(1500, 1));
    Write(*m, kFoto, 2, Bytes(100, 2));
    m->CloseTable();
    const auto bifPath = dir.Path() / "recepten.bif";
    const std::string good = ReadWholeFile(bifPath);
    const std::string goodData = ReadWholeFile(dir.Path() / "recepten.bdf");

    // Decodes the good header file, applies change to the store and encodes it again, so the
    // damage lies in the content rather than the zlib stream.
    auto reencode = [&](const std::function<void(TNTblBlobStore &)> &change) {
        int32_t size;
        std::memcpy(&size, good.data(), 4);
        std::vector<uint8_t> payload(static_cast<size_t>(size));
        uLongf produced = static_cast<uLongf>(size);
        uncompress(payload.data(), &produced, reinterpret_cast<const Bytef *>(good.data() + 4),
                   static_cast<uLong>(good.size() - 4));
        TNTblBlobStore store = TNTblBlobStore::DecodePayload(payload.data(), payload.size());
        change(store);
        const std::vector<uint8_t> bytes = qzEncodeBlobHeaderFile(store);
        return std::string(bytes.begin(), bytes.end());
    };
    struct Damage {
        const char *what;
        std::string bif;
    };
    std::string badStream = good;
    // Byte 8 lies inside the zlib stream, four bytes past the size word.
    badStream[8] ^= 0x55;
    const Damage damages[] = {
        {"bad zlib stream", badStream},
        {"cut short", good.substr(0, good.size() / 2)},
        {"size word too small", std::string("\x05\x00\x00\x00", 4) + good.substr(4)},
        {"part outside T.bdf", reencode([](TNTblBlobStore &s) { s.Header(0, 0).Parts[0].StartBlock = 1000; })},
        {"block used twice", reencode([](TNTblBlobStore &s) { s.Header(2, 1).Parts[0].StartBlock = 1; })},
        {"wrong field count", reencode([](TNTblBlobStore &s) {
             // One field with three headers disagrees with the table's two BLOB fields.
             s.FieldCount = 1;
             s.Headers.resize(3);
         })},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        WriteWholeFile(bifPath, d.bif);
        m->SetRepairMode(false);
        // Every damage gives -5 and the same message, including those that decompress.
        EXPECT_EQ(m->OpenTable(), -5);
        EXPECT_EQ(m->LastOpenError().rfind("Table is corrupted - blob headers cannot be decompressed. TableName = "
                                           "recepten",
                                           0),
                  0u)
            << m->LastOpenError();
        m->SetRepairMode(true);
        ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
        // Repair keeps all three records.
        EXPECT_EQ(m->RecordCount(), 3);
        // The headers are rebuilt from what is left: a value comes back whole
        // or not at all, never with other bytes.
        EXPECT_NE(m->LastOpenError().find("The BLOB headers were rebuilt"), std::string::npos) << m->LastOpenError();
        const std::string memo = Read(*m, kMemo, 0);
        EXPECT_TRUE(memo.empty() || memo == Bytes(1500, 1)) << memo.size();
        const std::string photo = Read(*m, kFoto, 2);
        EXPECT_TRUE(photo.empty() || photo == Bytes(100, 2)) << photo.size();
        Write(*m, kMemo, 1, "na herstel");
        m->CloseTable();
        m->SetRepairMode(false);
        // A repaired table reopens normally and keeps a value written after the repair.
        ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
        EXPECT_EQ(Read(*m, kMemo, 1), "na herstel");
        m->CloseTable();
    }

    // Fewer rows than records: rows are added at open.
    WriteWholeFile(bifPath, reencode([](TNTblBlobStore &s) { s.Headers.resize(2); }));
    // The repairs above may have written the data file, so its good bytes are restored first.
    WriteWholeFile(dir.Path() / "recepten.bdf", goodData);
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    EXPECT_EQ(m->BlobStore().RowCount(), 3);
    EXPECT_EQ(Read(*m, kMemo, 0), Bytes(1500, 1));
    // Row 2's header was cut off, so its added row has no value.
    EXPECT_EQ(Read(*m, kFoto, 2), "");
    m->CloseTable();
}

// Random damage to T.bif, T.bdf and T.idx never crashes: the table opens or
// refuses with a message, and values read back whole or raise.
TEST(Blobs, RandomDamageNeverCrashes)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    {
        auto m = CreateBlobTable(fs, 1);
        ASSERT_EQ(m->OpenTable(), 0);
        AppendRows(*m, 12);
        // Memos are written in even rows with 300 + 200r bytes; Foto of row 5 gets 3000 bytes;
        // deleting row 4's memo leaves free blocks.
        for (int r = 0; r < 12; r += 2)
            Write(*m, kMemo, r, Bytes(300 + static_cast<size_t>(r) * 200, static_cast<uint32_t>(r)));
        Write(*m, kFoto, 5, Bytes(3000, 99));
        m->DeleteBLOBValue(kMemo, 4);
        m->CloseTable();
    }
    const char *const files[] = {"recepten.bif", "recepten.bdf", "recepten.idx"};
    std::string good[3];
    for (int f = 0; f < 3; ++f)
        good[f] = ReadWholeFile(dir.Path() / files[f]);
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Rounds take the three files in turn.
        const int f = round % 3;
        std::string damaged = good[f];
        // One round in four cuts the file to a random length from 0 to its full size; the others
        // flip random bytes, each by a non-zero mask.
        if (random() % 4 == 0) {
            damaged.resize(random() % (damaged.size() + 1));
        } else {
            for (int k = 0; k < 1 + static_cast<int>(random() % 4); ++k)
                if (!damaged.empty())
                    damaged[random() % damaged.size()] ^= static_cast<char>(1 + random() % 255);
        }
        // The other two files get their good bytes back, so only one file is damaged.
        for (int g = 0; g < 3; ++g)
            WriteWholeFile(dir.Path() / files[g], g == f ? damaged : good[g]);
        for (bool repair : {false, true}) {
            TNimbDataManager m(&fs, "recepten");
            m.SetRepairMode(repair);
            // Without repair the table opens read-only; repair mode opens it writable, and the
            // next round writes all three files again.
            m.SetReadOnly(!repair);
            const int code = m.OpenTable();
            if (code != 0) {
                EXPECT_EQ(code, -5) << m.LastOpenError();
                continue;
            }
            // A read may raise an Exception; it must not crash.
            for (int r = 0; r < m.RecordCount(); ++r)
                for (int field : {kMemo, kFoto}) {
                    try {
                        Read(m, field, r);
                    } catch (const Exception &) {
                    }
                }
            for (int k = 0; k < m.IndexCount(); ++k)
                EXPECT_EQ(m.IndexOrdering(k).Count(), m.RecordCount());
            m.CloseTable();
        }
    }
}

} // namespace
} // namespace smulo::test
