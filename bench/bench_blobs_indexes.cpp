// BLOB and index storage beside SQLite. Each run, in a recipe file
// (container) or an SQLite file with its default settings:
// - inserts 100,000 recipe-like records (name, two texts of about 1 KB as
//   memo values) with an index on the name, then flushes / commits;
// - looks up 1,000 records by name through that index (ours: the table
//   dataset's FindKey on the name index, then the ID field; SQLite: a
//   prepared SELECT ID ... WHERE Naam = ?);
// - appends 1,000 records with a 200 KB photo each (incompressible, as JPEG
//   data is) and reads every photo back after reopening.
// Both sides run their default caches (ours 1,000 records) and their default
// durability (a rollback journal, each commit ending in fsync). Three rounds,
// SQLite and ours in turns; the counters give the median time per phase on
// each side, the median ratio ours / SQLite and file sizes against the raw
// bytes.
#include "BenchPhases.h"
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTable.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;
using bench::Clock;
using bench::Seconds;
using bench::TPhaseTimes;

constexpr int kRecords = 100000;
constexpr int kLookups = 1000;
constexpr int kPhotos = 1000;
// Each photo is 204,800 bytes, a multiple of 4, so Photo fills every byte; 1,000 photos add
// 204,800,000 raw bytes.
constexpr int kPhotoSize = 200 * 1024;
constexpr int kRounds = 3;
constexpr int kCacheSize = 1000; // the default

std::string Folder()
{
    // There is one folder per process. Each side wipes and recreates it at the start of its run,
    // and FolderSize counts every file that side leaves in it.
    return "/tmp/smulo-bench-blobs-" + std::to_string(::getpid());
}

std::string Name(int i)
{
    // i * 7919 mod 100,000 is a permutation of 0..99,999 because 7919 shares no factor with
    // 100,000. So all 100,000 names are distinct but arrive out of sorted order: i = 1 gives
    // "Recept 7919", and i = 13 gives "Recept 2947" (102,947 mod 100,000).
    return "Recept " + std::to_string((static_cast<int64_t>(i) * 7919) % kRecords);
}

// About 1 KB of recipe-like text.
std::string Text(int i, const char *first)
{
    static const char *const words[] = {"snijd", "de",     "uien", "fijn", "en",    "fruit", "ze",  "glazig",
                                        "voeg",  "tomaat", "toe",  "laat", "zacht", "koken", "met", "zout"};
    std::string s = first;
    // The text is deterministic in i. x is seeded from i and stepped by a linear congruential
    // update, and bits 16 and up of each state pick one of the 16 words. Words of at most 6
    // letters are appended, each after a space, until the size reaches 1000, so the result is 1000
    // to 1006 bytes.
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
    while (s.size() < 1000) {
        x = x * 1103515245u + 12345u;
        s += ' ';
        s += words[(x >> 16) % 16];
    }
    return s;
}

std::string Photo(int i)
{
    // Seeding with i makes each photo's bytes identical on both sides and in every round. Each
    // 32-bit output fills four bytes, and because kPhotoSize is a multiple of 4, no byte of the
    // initial fill remains.
    std::mt19937 random(static_cast<uint32_t>(i));
    std::string s(kPhotoSize, '\0');
    for (size_t k = 0; k + 4 <= s.size(); k += 4) {
        const uint32_t v = random();
        std::memcpy(&s[k], &v, 4);
    }
    return s;
}

uint64_t RawBytes(bool photos)
{
    // Each record counts its name length plus 2000 for the two texts, taken at their 1000-byte
    // floor, so the true text bytes are up to 12 more per record. IDs and per-row overhead are not
    // counted.
    uint64_t raw = 0;
    for (int i = 0; i < kRecords; ++i)
        raw += Name(i).size() + 2000;
    return raw + (photos ? static_cast<uint64_t>(kPhotos) * kPhotoSize : 0);
}

uint64_t FolderSize()
{
    uint64_t size = 0;
    for (const auto &e : std::filesystem::directory_iterator(Folder()))
        size += e.file_size();
    return size;
}

// ----------------------------------------------------------------- nimb

std::unique_ptr<TAbstractPlainFileSystem> MakeFs(bool create)
{
    // Passing true starts a new container file; passing false opens the existing one read-write
    // for the photo phase.
    return std::make_unique<TNSFSPlainFileSystem>(Folder() + "/recepten.smu", "", dfmNormal, false, false,
                                                  create ? kNSFSModeCreate : kNSFSModeReadWrite);
}

void PutValue(TNimbDataManager &m, int field, int record, const std::string &bytes)
{
    // WriteBLOBValue takes its value from a stream, so the bytes are copied into one first. The
    // record argument is the 0-based position that RunNimb passes.
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.WriteBLOBValue(&s, field, record);
}

struct TSizes {
    // records is the folder size after the record phase, and all is the size after the photos as
    // well. Both are overwritten each round, so the reported figures come from the last round.
    uint64_t records = 0, all = 0;
};

// The 1,000 lookups as the application makes them: the table dataset on the
// name index, FindKey, then the record's ID.
void LookupByName(TPhaseTimes &times)
{
    // The table is opened through the application's database and table classes, on the file that
    // RunNimb has already released; opening stays outside the timed loop.
    TNimbDatabase database;
    database.SetDatabaseName("bench");
    database.SetDatabaseFileName(Folder() + "/recepten.smu");
    database.Open();
    TNimbTable table;
    table.SetDatabaseName("bench");
    table.SetTableName("recepten");
    table.SetIndexName("Naam");
    table.Open();
    TField &id = table.FieldByName("ID");
    int64_t check = 0;
    const auto t = Clock::now();
    for (int k = 0; k < kLookups; ++k) {
        // k * 97 stays below 97,000 for k < 1000, so the modulo changes nothing. The keys are
        // therefore 1,000 distinct existing names, indexes 0 to 96,903, and a miss throws.
        const std::string naam = Name((k * 97) % kRecords);
        if (!table.FindKey({Variant(naam)}))
            throw std::runtime_error("lookup failed for " + naam);
        // FindKey leaves the table on the found record, so id reads that record. Summing into
        // check and passing the sum to DoNotOptimize keeps the reads from being dropped.
        check += id.AsInteger();
    }
    times.Ours("lookup", Seconds(t));
    benchmark::DoNotOptimize(check);
    table.Close();
    database.Close();
}

void RunNimb(uint8_t level, TPhaseTimes &times, TSizes &sizes)
{
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    auto fs = MakeFs(true);
    {
        TFieldDefs defs;
        defs.Add("ID", ftAutoInc);
        defs.Add("Naam", ftString, 120, true);
        defs.Add("Ingredienten", ftMemo);
        defs.Add("Bereiding", ftMemo);
        defs.Add("Foto", ftGraphic);
        TIndexDefs indexes;
        indexes.Add("Naam", "Naam");
        TNimbDataManager m(fs.get(), "recepten");
        m.SetBLOBCompression(level);
        m.CreateTable(defs, indexes, kCacheSize, false);
        if (m.OpenTable() != 0)
            throw std::runtime_error(m.LastOpenError());
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        // Timing starts only after the table and its Naam index exist, as on the SQLite side,
        // which creates its schema before its clock starts.
        const auto t = Clock::now();
        for (int i = 0; i < kRecords; ++i) {
            // Each image is cleared so nothing of the previous record remains. The name goes at
            // the start of the image, field 3 (the photo) is marked null, and row ID i + 1 matches
            // the ID the SQLite side binds.
            std::fill(image.begin(), image.end(), 0);
            const std::string naam = Name(i);
            std::memcpy(image.data(), naam.data(), naam.size());
            m.SetNull(image.data(), 3, true);
            m.SetRowID(image.data(), i + 1);
            m.AppendRecord(image.data(), 1);
            // The memo values are written after the append with record index i, which is the
            // record just appended because the table started empty.
            PutValue(m, 1, i, Text(i, "Ingredienten:"));
            PutValue(m, 2, i, Text(i + 7, "Bereiding:"));
        }
        // The flush falls inside the timed span, as SQLite's COMMIT does.
        m.FlushBuffers();
        times.Ours("insert", Seconds(t));
        m.CloseTable();
    }
    // Releasing the container first lets FolderSize measure the file after it is closed, and lets
    // LookupByName open it separately.
    fs.reset();
    sizes.records = FolderSize();
    LookupByName(times);
    fs = MakeFs(false);
    {
        TNimbDataManager m(fs.get(), "recepten");
        if (m.OpenTable() != 0)
            throw std::runtime_error(m.LastOpenError());
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        auto t = Clock::now();
        for (int i = 0; i < kPhotos; ++i) {
            std::fill(image.begin(), image.end(), 0);
            const std::string naam = "Foto " + std::to_string(i);
            std::memcpy(image.data(), naam.data(), naam.size());
            m.SetNull(image.data(), 1, true);
            m.SetNull(image.data(), 2, true);
            m.SetRowID(image.data(), kRecords + i + 1);
            m.AppendRecord(image.data(), 0);
            // RecordCount() - 1 is the record just appended, kRecords + i, which is the same index
            // the read loop uses.
            PutValue(m, 3, m.RecordCount() - 1, Photo(i));
        }
        m.FlushBuffers();
        times.Ours("photo_write", Seconds(t));
        m.CloseTable();
        // The read timing includes reopening the table, just as the SQLite side's read timing
        // includes sqlite3_open.
        t = Clock::now();
        if (m.OpenTable() != 0)
            throw std::runtime_error(m.LastOpenError());
        TMemoryStream s;
        for (int i = 0; i < kPhotos; ++i) {
            m.ReadBLOBValue(&s, 3, kRecords + i);
            if (s.Size() != kPhotoSize)
                throw std::runtime_error("photo read back with the wrong size");
        }
        m.CloseTable();
        times.Ours("photo_read", Seconds(t));
    }
    fs.reset();
    sizes.all = FolderSize();
}

// ----------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql)
{
    // A failed statement becomes an exception carrying SQLite's message, or "?" when there is
    // none; the message must be released with sqlite3_free.
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

void RunSQLite(TPhaseTimes &times, TSizes &sizes)
{
    {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        const std::string file = Folder() + "/recepten.db";
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // ID INTEGER PRIMARY KEY makes ID SQLite's rowid, so the photo reads by ID use the table's
        // own key. The Naam index exists before the inserts, so its upkeep is timed.
        Exec(db, "CREATE TABLE recepten (ID INTEGER PRIMARY KEY, Naam TEXT NOT NULL, Ingredienten TEXT, "
                 "Bereiding TEXT, Foto BLOB)");
        Exec(db, "CREATE INDEX Naam ON recepten (Naam)");
        auto t = Clock::now();
        // All 100,000 inserts share one transaction, ending in one commit, just as ours end in one
        // flush.
        Exec(db, "BEGIN");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (?, ?, ?, ?, NULL)", -1, &st, nullptr);
        for (int i = 0; i < kRecords; ++i) {
            const std::string naam = Name(i), a = Text(i, "Ingredienten:"), b = Text(i + 7, "Bereiding:");
            sqlite3_bind_int(st, 1, i + 1);
            // SQLITE_TRANSIENT makes SQLite copy each string; the binding needs this because the
            // strings are destroyed at the end of each iteration.
            sqlite3_bind_text(st, 2, naam.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, a.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, b.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Exec(db, "COMMIT");
        times.Anchor("insert", Seconds(t));

        t = Clock::now();
        // The keys are the same as in LookupByName, and one step per key is enough because the
        // names are unique.
        sqlite3_prepare_v2(db, "SELECT ID FROM recepten WHERE Naam = ?", -1, &st, nullptr);
        for (int k = 0; k < kLookups; ++k) {
            const std::string naam = Name((k * 97) % kRecords);
            sqlite3_bind_text(st, 1, naam.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_ROW)
                throw std::runtime_error("lookup failed");
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        times.Anchor("lookup", Seconds(t));
        sqlite3_close(db);
        sizes.records = FolderSize();

        sqlite3_open(file.c_str(), &db);
        t = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_prepare_v2(db, "INSERT INTO recepten (ID, Naam, Foto) VALUES (?, ?, ?)", -1, &st, nullptr);
        for (int i = 0; i < kPhotos; ++i) {
            const std::string naam = "Foto " + std::to_string(i), photo = Photo(i);
            sqlite3_bind_int(st, 1, kRecords + i + 1);
            sqlite3_bind_text(st, 2, naam.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 3, photo.data(), static_cast<int>(photo.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Exec(db, "COMMIT");
        times.Anchor("photo_write", Seconds(t));
        sqlite3_close(db);
        t = Clock::now();
        sqlite3_open(file.c_str(), &db);
        sqlite3_prepare_v2(db, "SELECT Foto FROM recepten WHERE ID = ?", -1, &st, nullptr);
        for (int i = 0; i < kPhotos; ++i) {
            sqlite3_bind_int(st, 1, kRecords + i + 1);
            if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_bytes(st, 0) != kPhotoSize)
                throw std::runtime_error("photo read back with the wrong size");
            // Copying each photo out makes every read pull all 204,800 bytes, as ours reads into a
            // stream.
            std::string copy(static_cast<const char *>(sqlite3_column_blob(st, 0)), kPhotoSize);
            benchmark::DoNotOptimize(copy);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        times.Anchor("photo_read", Seconds(t));
        sizes.all = FolderSize();
    }
}

// range(0): our BLOB compression level (0 is what the application uses).
void BM_BlobsIndexes(benchmark::State &state)
{
    const uint8_t level = static_cast<uint8_t>(state.range(0));
    TPhaseTimes times;
    TSizes ours, anchor;
    // Iterations(1) makes this body run once. Within it, each round runs SQLite first and then
    // ours, both recording into one TPhaseTimes from which Report derives the medians and ratios.
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            RunSQLite(times, anchor);
            RunNimb(level, times, ours);
        }
    }
    times.Report(state);
    // rawRecords sums the names plus 200,000,000 text bytes, and rawAll adds the 204,800,000 photo
    // bytes.
    const double rawRecords = static_cast<double>(RawBytes(false)), rawAll = static_cast<double>(RawBytes(true));
    state.counters["size_records_vs_raw"] = static_cast<double>(ours.records) / rawRecords;
    state.counters["size_all_vs_raw"] = static_cast<double>(ours.all) / rawAll;
    state.counters["anchor_size_records_vs_raw"] = static_cast<double>(anchor.records) / rawRecords;
    state.counters["anchor_size_all_vs_raw"] = static_cast<double>(anchor.all) / rawAll;
    std::filesystem::remove_all(Folder());
}

} // namespace

// Args 0 and 1 become range(0), the compression level passed to SetBLOBCompression.
BENCHMARK(BM_BlobsIndexes)->ArgName("compression")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
