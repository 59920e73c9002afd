// Records: append, update, delete, the record cache and its modes, the
// write-behind log and its flush rules, and record encryption.
#include "tests/engine/storage/StorageTestSupport.h"

#include "engine/crypto/NTblCipher.h"
#include "platform/core/Exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace smulo::test {
namespace {

// Only this library's Exception is caught; any other exception type passes through to the test.
// The "(no exception)" result makes an EXPECT_EQ on the message fail with a readable value when
// the call did not throw.
std::string ExceptionText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return "(no exception)";
}

// Appends row ids from through to, both ends included, so AppendRows(m, 1, 10) adds ten records;
// suffix is passed on to RecipeImage for the name.
void AppendRows(TNimbDataManager &m, int from, int to, const std::string &suffix = "")
{
    for (int id = from; id <= to; ++id) {
        auto image = RecipeImage(m, id, suffix);
        m.AppendRecord(image.data(), 0);
    }
}

// Runs each test below once for each Place value given to INSTANTIATE_TEST_SUITE_P: Disk,
// Container and Memory.
class RecordsInPlace : public ::testing::TestWithParam<Place> {};

TEST_P(RecordsInPlace, AppendUpdateDeleteAndReopen)
{
    TempDir dir;
    auto fs = MakeFileSystem(GetParam(), dir);
    auto m = CreateRecipeTable(*fs, "recepten");
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    AppendRows(*m, 1, 10);
    ASSERT_EQ(m->RecordCount(), 10);
    // Appended, not flushed: read back from the log or cache.
    EXPECT_EQ(NaamOf(*m, m->GetRecord(9)), "Recept 10");
    EXPECT_GT(m->LogCount(), 0);

    // Update record 4 (row id 5).
    auto changed = RecipeImage(*m, 5, " gewijzigd");
    EXPECT_EQ(m->UpdateRecord(changed.data(), 0, 4), 4);
    EXPECT_EQ(NaamOf(*m, m->GetRecord(4)), "Recept 5 gewijzigd");

    // Delete record 3 of 10: the former record 9 (row id 10) takes its place;
    // the result is its position in index 0 (row id order), the last one.
    EXPECT_EQ(m->qzDeleteRecord(0, 3), 8);
    ASSERT_EQ(m->RecordCount(), 9);
    // Tracing the ids: 1..10 sit at positions 0..9; deleting position 3 (row id 4) moves row id 10
    // there; deleting position 8 (row id 9) leaves 1,2,3,10,5,6,7,8.
    EXPECT_EQ(m->RowID(m->GetRecord(3)), 10);
    EXPECT_EQ(NaamOf(*m, m->GetRecord(3)), "Recept 10");
    // Deleting the last record only shrinks the table.
    EXPECT_EQ(m->qzDeleteRecord(0, 8), -1);
    ASSERT_EQ(m->RecordCount(), 8);
    EXPECT_EQ(m->RowID(m->GetRecord(7)), 8);
    // LastRowID stays at 10 after the record with row id 10 moved and row id 9 was deleted, so row
    // ids are not handed out again.
    EXPECT_EQ(m->LastRowID(), 10);
    const int32_t changes = m->ChangeCount();
    EXPECT_EQ(changes, 13);

    EXPECT_EQ(ExceptionText([&] { m->GetRecord(8); }),
              "TNimbDataManager.GetRecord - invalid record Number, recPos = 8");
    EXPECT_EQ(ExceptionText([&] { m->qzDeleteRecord(0, -1); }),
              "TNimbDataManager.qzDeleteRecord - invalid record Number, recPos = -1");
    m->CloseTable();

    // For the container, the manager is destroyed before the file system because it holds the raw
    // pointer fs.get(); both are then rebuilt so the reopen reads what the container kept.
    if (GetParam() == Place::Container) {
        m.reset();
        fs.reset();
        fs = MakeFileSystem(GetParam(), dir, false);
        m = std::make_unique<TNimbDataManager>(fs.get(), "recepten");
    }
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    EXPECT_EQ(m->RecordCount(), 8);
    EXPECT_EQ(m->LastRowID(), 10);
    EXPECT_EQ(m->ChangeCount(), changes);
    const int32_t expectedIds[] = {1, 2, 3, 10, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const uint8_t *image = m->GetRecord(i);
        EXPECT_EQ(m->RowID(image), expectedIds[i]);
        EXPECT_TRUE(IsRecipeImage(*m, image, expectedIds[i] == 5 ? " gewijzigd" : ""));
    }
}

TEST_P(RecordsInPlace, CloseAndReopenLeavesTheFileByteForByte)
{
    TempDir dir;
    auto fs = MakeFileSystem(GetParam(), dir);
    auto m = CreateRecipeTable(*fs, "type");
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 1, 700);
    m->CloseTable();
    // Reads the whole table file through the file system; the returned file pointer must go back
    // through CloseFile.
    auto readAll = [&]() {
        TAbstractFile *f = fs->OpenFile("type.dat", false, true, false);
        std::string bytes(static_cast<size_t>(f->GetSize()), '\0');
        f->SetPosition(0);
        f->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
        fs->CloseFile(f);
        return bytes;
    };
    const std::string first = readAll();
    // With no deletes the file is exactly the header plus 700 fixed-size records, with no padding
    // or slack.
    EXPECT_EQ(first.size(), static_cast<size_t>(m->HeaderSize()) + 700u * static_cast<size_t>(m->RecordSize()));
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < m->RecordCount(); ++i)
        ASSERT_TRUE(IsRecipeImage(*m, m->GetRecord(i)));
    m->CloseTable();
    // An open, a full read of every record and a close must not rewrite any byte, so reading alone
    // leaves nothing to flush.
    EXPECT_EQ(readAll(), first);
    // A flush with nothing changed writes nothing either.
    ASSERT_EQ(m->OpenTable(), 0);
    m->FlushBuffers();
    m->CloseTable();
    EXPECT_EQ(readAll(), first);
}

// The name generator gives each instance the PlaceName text instead of an index, so a failure
// shows which place it ran on.
INSTANTIATE_TEST_SUITE_P(Places, RecordsInPlace, ::testing::Values(Place::Disk, Place::Container, Place::Memory),
                         [](const auto &info) { return std::string(PlaceName(info.param)); });

TEST(Records, RandomChangesMatchAModel)
{
    TMemoryPlainFileSystem fs("m");
    auto m = CreateRecipeTable(fs, "t", 30); // 11 records per page, 550 in full mode
    ASSERT_EQ(m->OpenTable(), 0);
    std::vector<int32_t> model;
    uint32_t seed = 12345;
    auto next = [&]() {
        // A fixed-seed linear congruential generator makes the run repeatable; r is in 0..999, so
        // about 55% of steps append, 25% delete and 20% update.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % 1000);
    };
    int32_t nextId = 1;
    for (int step = 0; step < 3000; ++step) {
        const int r = next();
        // An empty model always appends, because delete and update need an existing position for
        // next() % size.
        if (model.empty() || r < 550) {
            auto image = RecipeImage(*m, nextId);
            m->AppendRecord(image.data(), 0);
            model.push_back(nextId++);
        } else if (r < 800) {
            const int at = next() % static_cast<int>(model.size());
            m->qzDeleteRecord(0, at);
            // The model mirrors qzDeleteRecord: the last record fills the gap and the table
            // shrinks by one.
            model[static_cast<size_t>(at)] = model.back();
            model.pop_back();
        } else {
            const int at = next() % static_cast<int>(model.size());
            auto image = RecipeImage(*m, model[static_cast<size_t>(at)]);
            m->UpdateRecord(image.data(), 0, at);
        }
        // Steps 499, 999 and so on up to 2999 flush, six times in all, so changes are checked both
        // from the file and from the log.
        if (step % 500 == 499)
            m->FlushBuffers();
    }
    ASSERT_EQ(m->RecordCount(), static_cast<int>(model.size()));
    EXPECT_FALSE(m->Cache()->FullMode()); // the table outgrew the full-mode cache
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(m->RowID(m->GetRecord(static_cast<int>(i))), model[i]) << i;
    m->CloseTable();
    // The reopen must reproduce the model order from the file alone.
    ASSERT_EQ(m->OpenTable(), 0);
    ASSERT_EQ(m->RecordCount(), static_cast<int>(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
        const uint8_t *image = m->GetRecord(static_cast<int>(i));
        ASSERT_EQ(m->RowID(image), model[i]) << i;
        ASSERT_TRUE(IsRecipeImage(*m, image));
    }
}

TEST(Records, CacheModes)
{
    TMemoryPlainFileSystem fs("m");
    {
        auto m = CreateRecipeTable(fs, "klein");
        ASSERT_EQ(m->OpenTable(), 0);
        EXPECT_TRUE(m->Cache()->FullMode());
        EXPECT_EQ(m->Cache()->PerPage(), 334);
        EXPECT_EQ(m->Cache()->SlotCount(), 50);
        // The new cache size is checked only after a close and reopen; a size of -1 gives 1000
        // records a page.
        m->SetCacheSize(-1);
        m->CloseTable();
        ASSERT_EQ(m->OpenTable(), 0);
        EXPECT_EQ(m->Cache()->PerPage(), 1000);
        m->CloseTable();
        // With caching disabled the cache holds one record a page in 25 slots and is not in full
        // mode.
        m->SetCachingEnabled(false);
        ASSERT_EQ(m->OpenTable(), 0);
        EXPECT_FALSE(m->Cache()->FullMode());
        EXPECT_EQ(m->Cache()->SlotCount(), 25);
        EXPECT_EQ(m->Cache()->PerPage(), 1);
    }
    // CacheSize 3: two records a page, 100 records in full mode.
    auto m = CreateRecipeTable(fs, "groei", 3);
    ASSERT_EQ(m->OpenTable(), 0);
    EXPECT_TRUE(m->Cache()->FullMode());
    AppendRows(*m, 1, 100);
    EXPECT_TRUE(m->Cache()->FullMode());
    // 100 records at two a page fill 50 pages, the whole table.
    EXPECT_EQ(m->Cache()->LoadedPages(), 50);
    AppendRows(*m, 101, 101);
    // The 101st record no longer fits, so full mode ends.
    EXPECT_FALSE(m->Cache()->FullMode());
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(m->RowID(m->GetRecord(i)), i + 1);
    // After the whole table has been read back, 25 pages are loaded.
    EXPECT_EQ(m->Cache()->LoadedPages(), 25);
    m->CloseTable();
    ASSERT_EQ(m->OpenTable(), 0);
    EXPECT_FALSE(m->Cache()->FullMode()); // 101 records do not fit
}

// A whole-table pass reads runs of records beside the cache: it must see
// exactly what GetRecord sees, flushed or still in the log, across runs, and
// leave the cache as it was.
TEST(Records, ScanReadsWhatGetRecordReads)
{
    TMemoryPlainFileSystem fs("m");
    auto m = CreateRecipeTable(fs, "t");
    ASSERT_EQ(m->OpenTable(), 0);
    // Three scan runs' worth of records plus 7, so the scan crosses run boundaries and ends in a
    // partial run.
    const int rows = 3 * static_cast<int>(TNimbDataManager::kScanBytes / static_cast<size_t>(m->RecordSize())) + 7;
    AppendRows(*m, 1, rows);
    m->FlushBuffers();
    // Changes still in the log: updates, a delete that moves the last record
    // and appends beyond the flushed end of the file.
    m->SetAutoFlush(false, false);
    for (int r = 5; r < rows; r += 97) {
        auto image = RecipeImage(*m, m->RowID(m->GetRecord(r)), " nieuw");
        m->UpdateRecord(image.data(), 0, r);
    }
    m->qzDeleteRecord(0, 3);
    AppendRows(*m, rows + 1, rows + 40);
    // Kept to prove below that the scan loads no cache pages.
    const int loaded = m->Cache()->LoadedPages();
    const auto scanAll = [&] {
        std::vector<std::vector<uint8_t>> images;
        TRecordScan scan;
        for (int r = 0; r < m->RecordCount(); ++r) {
            const uint8_t *p = m->ScanRecord(scan, r);
            images.emplace_back(p, p + m->RecordSize());
        }
        return images;
    };
    const auto scanned = scanAll();
    EXPECT_EQ(m->Cache()->LoadedPages(), loaded);
    // rows records, minus one delete, plus 40 appends gives rows + 39.
    ASSERT_EQ(static_cast<int>(scanned.size()), rows + 39);
    for (int r = 0; r < m->RecordCount(); ++r) {
        const uint8_t *cached = m->GetRecord(r);
        // The comparison covers the data area, the 4-byte row id and the NULL bitmap, but not the
        // bytes that follow them.
        ASSERT_EQ(std::memcmp(scanned[static_cast<size_t>(r)].data(), cached,
                              static_cast<size_t>(m->DataSize() + 4 + m->NullBytes())),
                  0)
            << r;
    }
    EXPECT_EQ(NaamOf(*m, scanned[5].data()), "Recept 6 nieuw");
    // The delete at position 3 ran before the appends, so the record that moved in was the last
    // flushed one, row id rows.
    EXPECT_EQ(m->RowID(scanned[3].data()), rows); // the last record moved into the gap
    // The same after the log reached the file.
    m->FlushBuffers();
    // After the flush, the scan must give the same images as it did from the log.
    EXPECT_EQ(scanAll(), scanned);
    TRecordScan scan;
    // An out-of-range scan reports GetRecord's error text, with the record count as the position.
    EXPECT_EQ(ExceptionText([&] { m->ScanRecord(scan, m->RecordCount()); }),
              "TNimbDataManager.GetRecord - invalid record Number, recPos = " + std::to_string(m->RecordCount()));
}

TEST(Records, LockedPagesAreNotReused)
{
    TMemoryPlainFileSystem fs("m");
    auto m = CreateRecipeTable(fs, "t");
    // Without caching there are 25 slots of one record each (see CacheModes), so locking pages
    // 0..24 leaves none free.
    m->SetCachingEnabled(false);
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 1, 30);
    for (int i = 0; i < 25; ++i)
        m->LockRecordPage(i);
    const uint8_t *first = m->GetRecord(0);
    // Record 27 needs a new page and every slot is locked, so the request fails instead of
    // evicting a page.
    EXPECT_EQ(ExceptionText([&] { m->GetRecord(27); }), "TqzRecordsArray.GetPageToUse - There are no free pages.");
    EXPECT_EQ(m->GetRecord(0), first); // locked pages keep their images
    // Unlocking one page frees one slot, enough for record 27.
    m->UnlockRecordPage(3);
    EXPECT_EQ(m->RowID(m->GetRecord(27)), 28);
    m->LockRecordPage(27);
    // Locking record 27's page fills the slots again, so record 29 fails the same way.
    EXPECT_EQ(ExceptionText([&] { m->GetRecord(29); }), "TqzRecordsArray.GetPageToUse - There are no free pages.");
    m->UnlockRecordPage(27);
    // With all pages unlocked, every record reads back in row id order.
    for (int i = 0; i < 25; ++i)
        m->UnlockRecordPage(i);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(m->RowID(m->GetRecord(i)), i + 1);
}

TEST(Records, RecordPageAndArrayErrors)
{
    // The page holds two records of 8 bytes: a third append overflows, and record 1's last byte is
    // image[7].
    TRecordsPage page(2, 8);
    EXPECT_EQ(ExceptionText([&] { page.ReadRecords(0, 0, 3, [](int, int, uint8_t *) {}); }),
              "TRecordsPage.ReadRecords - Cannot read so many records.");
    // Reading zero records is allowed even on an empty page.
    page.ReadRecords(0, 0, 0, [](int, int, uint8_t *) {});
    EXPECT_EQ(ExceptionText([&] { page.DeleteLastRecord(); }),
              "TRecordsPage.DeleteLastRecord - Page is already empty.");
    const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    page.AppendRecord(image);
    page.AppendRecord(image);
    EXPECT_EQ(ExceptionText([&] { page.AppendRecord(image); }), "TRecordsPage.AppendRecord - Page overflow.");
    EXPECT_EQ(ExceptionText([&] { page.GetRecordPtr(2); }), "TRecordsPage.GetRecordPtr - Cannot find record");
    EXPECT_EQ(page.GetRecordPtr(1)[7], 8);

    TqzSortedIntArray map;
    // The empty-array error is raised before any key lookup.
    EXPECT_EQ(ExceptionText([&] { map.Delete(4); }), "TqzSortedIntArray.Delete - no elements in array!");
    map.Add(7, 70);
    map.Add(3, 30);
    EXPECT_EQ(ExceptionText([&] { map.Delete(4); }),
              "TqzSortedIntArray.Delete - element not found, key = 4, itemCount = 2");
    int32_t v = 0;
    EXPECT_TRUE(map.Find(3, v));
    EXPECT_EQ(v, 30);

    TqzIntArray a;
    // Items become 99 down to 0; Insert puts 500 in front (101 items), Move shifts it to index
    // 100, and Delete(50) removes the value 49, leaving 100 items with 500 last.
    for (int i = 0; i < 100; ++i)
        a.Append(99 - i);
    a.Insert(0, 500);
    a.Move(0, 100);
    a.Delete(50);
    EXPECT_EQ(a.Count(), 100);
    EXPECT_EQ(a.Items(100 - 1), 500);
    a.Sort();
    EXPECT_EQ(a.Items(0), 0);
    // After sorting, 0 comes first and 500 is the largest of the 100 items, at index 99.
    EXPECT_EQ(a.IndexOf(500), 99);
}

TEST(Records, AutoFlushByCountAndTime)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateRecipeTable(fs, "r");
    ASSERT_EQ(m->OpenTable(), 0);
    // 9999 entries stay one below the count rule's 10,000.
    AppendRows(*m, 1, 9999);
    // Within a second and under 10,000 entries nothing is written yet, and
    // the 10,000th entry writes them all. On a machine slow enough for the
    // time rule to fire in between, the log no longer counts from the
    // start, so the count rule can only be checked on a run that was quick.
    const bool quick = m->LogCount() == 9999;
    AppendRows(*m, 10000, 10000);
    std::string dat;
    int32_t stored = 0;
    if (quick) {
        EXPECT_EQ(m->LogCount(), 0);
        dat = ReadWholeFile(dir.Path() / "r.dat");
        // The four bytes at offset 264 of the file must read back as the record count, 10000.
        std::memcpy(&stored, dat.data() + 264, 4);
        EXPECT_EQ(stored, 10000);
        // The count-rule flush wrote every record, so the file is header plus 10000 records.
        EXPECT_EQ(dat.size(), static_cast<size_t>(m->HeaderSize()) + 10000u * static_cast<size_t>(m->RecordSize()));
    }
    // Both rules are switched on again for the time check below.
    m->SetAutoFlush(true, true);

    // The time rule: an entry older than a second is flushed at the next write.
    AppendRows(*m, 10001, 10001);
    EXPECT_EQ(m->LogCount(), 1);
    // 1100 ms is more than the one-second age, so the next append flushes the waiting entry along
    // with itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    AppendRows(*m, 10002, 10002);
    EXPECT_EQ(m->LogCount(), 0);

    // Without auto-flush the log keeps everything until an explicit flush.
    m->SetAutoFlush(false, false);
    AppendRows(*m, 10003, 20100);
    // 10098 entries, well past 10,000, stay in the log because the count rule is off.
    EXPECT_EQ(m->LogCount(), 20100 - 10002);
    m->SetAutoFlush(true, true);
    // Turning auto-flush back on writes the waiting log at once, with no further append.
    EXPECT_EQ(m->LogCount(), 0);
    dat = ReadWholeFile(dir.Path() / "r.dat");
    std::memcpy(&stored, dat.data() + 264, 4);
    EXPECT_EQ(stored, 20100);
}

TEST(Records, ReadOnlyTableRefusesWrites)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    {
        auto m = CreateRecipeTable(fs, "r");
        ASSERT_EQ(m->OpenTable(), 0);
        AppendRows(*m, 1, 2);
    }
    TNimbDataManager m(&fs, "r");
    // Read-only mode is set before OpenTable, so it applies to this open.
    m.SetReadOnly(true);
    ASSERT_EQ(m.OpenTable(), 0);
    EXPECT_EQ(m.RecordCount(), 2); // the destructor above closed and flushed
    auto image = RecipeImage(m, 3);
    EXPECT_EQ(ExceptionText([&] { m.AppendRecord(image.data(), 0); }),
              "TNimbDataManager.AppendRecord - table \"r\" is in ReadOnly mode!");
}

// ---------------------------------------------------------------- encryption

std::unique_ptr<TNimbDataManager> CreateEncrypted(TAbstractPlainFileSystem &fs, const std::string &password)
{
    TFieldDefs defs;
    RecipeFields(defs);
    TIndexDefs indexes;
    auto m = std::make_unique<TNimbDataManager>(&fs, "geheim");
    // The password is set before CreateTable; an encrypted table created without one throws, as
    // EncryptedTableNeedsAPassword checks.
    m->SetPassword(password);
    m->SetEncrypted(true);
    m->CreateTable(defs, indexes, 1000, false);
    return m;
}

TEST(Encryption, RecordsAreEncipheredWithACheckText)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateEncrypted(fs, "Zout&Peper");
    ASSERT_EQ(m->OpenTable(), 0) << m->LastOpenError();
    EXPECT_TRUE(m->Encrypted());
    AppendRows(*m, 1, 5);
    EXPECT_EQ(NaamOf(*m, m->GetRecord(4)), "Recept 5"); // unflushed, deciphered from the log
    m->CloseTable();

    const std::string dat = ReadWholeFile(dir.Path() / "geheim.dat");
    EXPECT_EQ(dat[278], 1);
    // No record name appears in plain text anywhere in the file.
    EXPECT_EQ(dat.find("Recept"), std::string::npos);
    // Row id, NULL bitmap and check text stay plain; the check text is the
    // CRC-32 text of the plain data area.
    const size_t at = static_cast<size_t>(m->HeaderSize());
    int32_t rowID;
    // The row id sits right after the data area and is stored plain.
    std::memcpy(&rowID, dat.data() + at + static_cast<size_t>(m->DataSize()), 4);
    EXPECT_EQ(rowID, 1);
    auto plain = RecipeImage(*m, 1);
    const std::string check = BufferCheckText(plain.data(), static_cast<size_t>(m->DataSize()));
    const size_t checkAt = at + static_cast<size_t>(m->DataSize() + 4 + m->NullBytes());
    // The check text is stored as a length byte followed by the text, after data, row id and NULL
    // bitmap.
    EXPECT_EQ(static_cast<size_t>(dat[checkAt]), check.size());
    EXPECT_EQ(dat.substr(checkAt + 1, check.size()), check);

    // The right password reads the records back.
    ASSERT_EQ(m->OpenTable(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(IsRecipeImage(*m, m->GetRecord(i)));
    m->CloseTable();

    // Wrong and empty passwords are refused.
    for (const char *wrong : {"zout&peper", ""}) {
        TNimbDataManager other(&fs, "geheim");
        other.SetPassword(wrong);
        // A refused password makes OpenTable return -3, not throw.
        EXPECT_EQ(other.OpenTable(), -3) << wrong;
        EXPECT_FALSE(other.CheckTablePassword(wrong));
    }
    // CheckTablePassword works on a manager that has not opened the table.
    TNimbDataManager right(&fs, "geheim");
    EXPECT_TRUE(right.CheckTablePassword("Zout&Peper"));
}

TEST(Encryption, DamagedRecordGivesTheCrcError)
{
    TempDir dir;
    TDiskPlainFileSystem fs(dir.Path().string());
    auto m = CreateEncrypted(fs, "pw");
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 1, 3);
    m->CloseTable();
    std::string dat = ReadWholeFile(dir.Path() / "geheim.dat");
    // Damage record 2's data area: the table opens (record 0 checks the
    // password) but reading record 2 fails.
    dat[static_cast<size_t>(m->HeaderSize() + 2 * m->RecordSize() + 5)] ^= 0x01;
    WriteWholeFile(dir.Path() / "geheim.dat", dat);
    ASSERT_EQ(m->OpenTable(), 0);
    EXPECT_TRUE(IsRecipeImage(*m, m->GetRecord(0)));
    EXPECT_EQ(ExceptionText([&] { m->GetRecord(2); }),
              "Error in TNimbDataManager.ChangeBufferEncryption - crc error, decoding");
    // A pass through the table reads the records around the damaged one.
    TRecordScan scan;
    EXPECT_TRUE(IsRecipeImage(*m, m->ScanRecord(scan, 0)));
    EXPECT_TRUE(IsRecipeImage(*m, m->ScanRecord(scan, 1)));
    EXPECT_EQ(ExceptionText([&] { m->ScanRecord(scan, 2); }),
              "Error in TNimbDataManager.ChangeBufferEncryption - crc error, decoding");
    // A failed scan read does not stop the scan from reading record 1 again.
    EXPECT_EQ(m->RowID(m->ScanRecord(scan, 1)), 2);
    // Damage to record 0 reads as a wrong password.
    m->CloseTable();
    dat[static_cast<size_t>(m->HeaderSize() + 5)] ^= 0x01;
    WriteWholeFile(dir.Path() / "geheim.dat", dat);
    // Record 0 is deciphered to check the password at open, so damage there returns -3, like a
    // wrong password.
    EXPECT_EQ(m->OpenTable(), -3);
}

TEST(Encryption, EmptyEncryptedTableTakesAnyPassword)
{
    TMemoryPlainFileSystem fs("m");
    CreateEncrypted(fs, "eerste");
    TNimbDataManager m(&fs, "geheim");
    m.SetPassword("iets anders");
    // The table has no records, so no record can disprove a non-empty password.
    EXPECT_EQ(m.OpenTable(), 0);
    m.CloseTable();
    m.SetPassword("");
    // The empty password is still refused.
    EXPECT_EQ(m.OpenTable(), -3);
}

TEST(Encryption, PlainTablesHaveNoCheckText)
{
    TMemoryPlainFileSystem fs("m");
    auto m = CreateRecipeTable(fs, "open");
    ASSERT_EQ(m->OpenTable(), 0);
    AppendRows(*m, 1, 1);
    m->CloseTable();
    TAbstractFile *f = fs.OpenFile("open.dat", false, true, false);
    std::string record(static_cast<size_t>(m->RecordSize()), '\0');
    f->SetPosition(m->HeaderSize());
    f->Read(record.data(), m->RecordSize());
    fs.CloseFile(f);
    const size_t checkAt = static_cast<size_t>(m->DataSize() + 4 + m->NullBytes());
    // In a plain table every byte after data, row id and NULL bitmap stays zero.
    EXPECT_EQ(record.substr(checkAt), std::string(record.size() - checkAt, '\0'));
    EXPECT_NE(record.find("Recept 1"), std::string::npos);
    // Any non-empty password opens a table that is not encrypted.
    TNimbDataManager other(&fs, "open");
    EXPECT_TRUE(other.CheckTablePassword("x"));
    // The empty password is refused even though the table is not encrypted.
    EXPECT_FALSE(other.CheckTablePassword(""));
}

TEST(Encryption, EncryptedTableNeedsAPassword)
{
    TMemoryPlainFileSystem fs("m");
    TFieldDefs defs;
    defs.Add("a", ftInteger);
    TIndexDefs indexes;
    TNimbDataManager m(&fs, "t");
    m.SetEncrypted(true);
    EXPECT_EQ(ExceptionText([&] { m.CreateTable(defs, indexes, 1000, false); }),
              "TNimbDataManager.CreateTable - an encrypted table needs a password.");
}

} // namespace
} // namespace smulo::test
