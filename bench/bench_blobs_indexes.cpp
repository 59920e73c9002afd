// BLOB and index storage beside SQLite. Each run, in a recipe file
// (container) or an SQLite file with its default settings:
// - inserts 100,000 recipe-like records (name, two texts of about 1 KB as
//   memo values) with an index on the name, then flushes / commits;
// - looks up 1,000 records by name through that index;
// - appends 1,000 records with a 200 KB photo each (incompressible, as JPEG
//   data is) and reads every photo back after reopening.
// The table storage runs with the default cache size (1,000: the cache holds
// about 17,000 records in full mode, so 100,000 records are served one by
// one) and with 6,000 (the whole table fits in full mode).
// The counters give seconds per phase and file sizes against the raw bytes;
// the README shows them as ratios against SQLite from the same run.
#include "engine/container/NTblFileManage.h"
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
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 100000;
constexpr int kLookups = 1000;
constexpr int kPhotos = 1000;
constexpr int kPhotoSize = 200 * 1024;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Folder()
{
    return "/tmp/smulo-bench-blobs-" + std::to_string(::getpid());
}

std::string Name(int i)
{
    return "Recept " + std::to_string((static_cast<int64_t>(i) * 7919) % kRecords);
}

// About 1 KB of recipe-like text.
std::string Text(int i, const char *first)
{
    static const char *const words[] = {"snijd", "de",     "uien", "fijn", "en",    "fruit", "ze",  "glazig",
                                        "voeg",  "tomaat", "toe",  "laat", "zacht", "koken", "met", "zout"};
    std::string s = first;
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
    return std::make_unique<TNSFSPlainFileSystem>(Folder() + "/recepten.smu", "", dfmNormal, false, false,
                                                  create ? kNSFSModeCreate : kNSFSModeReadWrite);
}

void PutValue(TNimbDataManager &m, int field, int record, const std::string &bytes)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.WriteBLOBValue(&s, field, record);
}

// range(0): BLOB compression level; range(1): cache size (records).
void BM_Nimb(benchmark::State &state)
{
    const uint8_t level = static_cast<uint8_t>(state.range(0));
    const int cacheSize = static_cast<int>(state.range(1));
    double insert = 0, lookup = 0, photoWrite = 0, photoRead = 0;
    uint64_t sizeRecords = 0, sizeAll = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        const auto total = Clock::now();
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
            m.CreateTable(defs, indexes, cacheSize, false);
            m.SetCacheSize(cacheSize);
            if (m.OpenTable() != 0)
                throw std::runtime_error(m.LastOpenError());
            std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
            auto t = Clock::now();
            for (int i = 0; i < kRecords; ++i) {
                std::fill(image.begin(), image.end(), 0);
                const std::string naam = Name(i);
                std::memcpy(image.data(), naam.data(), naam.size());
                m.SetNull(image.data(), 3, true);
                m.SetRowID(image.data(), i + 1);
                m.AppendRecord(image.data(), 1);
                PutValue(m, 1, i, Text(i, "Ingredienten:"));
                PutValue(m, 2, i, Text(i + 7, "Bereiding:"));
            }
            m.FlushBuffers();
            insert = Seconds(t);

            t = Clock::now();
            const int naamIndex = m.IndexNoOf("Naam");
            std::vector<uint8_t> probe(static_cast<size_t>(m.RecordSize()));
            for (int k = 0; k < kLookups; ++k) {
                std::fill(probe.begin(), probe.end(), 0);
                const std::string naam = Name((k * 97) % kRecords);
                std::memcpy(probe.data(), naam.data(), naam.size());
                const TqzIntArray &order = m.IndexOrdering(naamIndex);
                int low = 0, high = order.Count();
                while (low < high) {
                    const int mid = (low + high) / 2;
                    if (m.CompareKeys(naamIndex, m.GetRecord(order.Items(mid)), probe.data()) < 0)
                        low = mid + 1;
                    else
                        high = mid;
                }
                if (low >= order.Count() ||
                    std::strcmp(reinterpret_cast<const char *>(m.GetRecord(order.Items(low))), naam.c_str()) != 0)
                    throw std::runtime_error("lookup failed for " + naam);
            }
            lookup = Seconds(t);
            m.CloseTable();
        }
        fs.reset();
        sizeRecords = FolderSize();
        fs = MakeFs(false);
        {
            TNimbDataManager m(fs.get(), "recepten");
            m.SetCacheSize(cacheSize);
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
                PutValue(m, 3, m.RecordCount() - 1, Photo(i));
            }
            m.FlushBuffers();
            photoWrite = Seconds(t);
            m.CloseTable();
            t = Clock::now();
            if (m.OpenTable() != 0)
                throw std::runtime_error(m.LastOpenError());
            TMemoryStream s;
            for (int i = 0; i < kPhotos; ++i) {
                m.ReadBLOBValue(&s, 3, kRecords + i);
                if (s.Size() != kPhotoSize)
                    throw std::runtime_error("photo read back with the wrong size");
            }
            photoRead = Seconds(t);
            m.CloseTable();
        }
        fs.reset();
        sizeAll = FolderSize();
        state.SetIterationTime(Seconds(total));
    }
    state.counters["insert_s"] = insert;
    state.counters["lookup_s"] = lookup;
    state.counters["photo_write_s"] = photoWrite;
    state.counters["photo_read_s"] = photoRead;
    state.counters["size_records_vs_raw"] = static_cast<double>(sizeRecords) / static_cast<double>(RawBytes(false));
    state.counters["size_all_vs_raw"] = static_cast<double>(sizeAll) / static_cast<double>(RawBytes(true));
    std::filesystem::remove_all(Folder());
}

// ----------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

void BM_SQLite(benchmark::State &state)
{
    double insert = 0, lookup = 0, photoWrite = 0, photoRead = 0;
    uint64_t sizeRecords = 0, sizeAll = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        const std::string file = Folder() + "/recepten.db";
        const auto total = Clock::now();
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        Exec(db, "CREATE TABLE recepten (ID INTEGER PRIMARY KEY, Naam TEXT NOT NULL, Ingredienten TEXT, "
                 "Bereiding TEXT, Foto BLOB)");
        Exec(db, "CREATE INDEX Naam ON recepten (Naam)");
        auto t = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (?, ?, ?, ?, NULL)", -1, &st, nullptr);
        for (int i = 0; i < kRecords; ++i) {
            const std::string naam = Name(i), a = Text(i, "Ingredienten:"), b = Text(i + 7, "Bereiding:");
            sqlite3_bind_int(st, 1, i + 1);
            sqlite3_bind_text(st, 2, naam.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, a.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, b.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Exec(db, "COMMIT");
        insert = Seconds(t);

        t = Clock::now();
        sqlite3_prepare_v2(db, "SELECT ID FROM recepten WHERE Naam = ?", -1, &st, nullptr);
        for (int k = 0; k < kLookups; ++k) {
            const std::string naam = Name((k * 97) % kRecords);
            sqlite3_bind_text(st, 1, naam.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_ROW)
                throw std::runtime_error("lookup failed");
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        lookup = Seconds(t);
        sqlite3_close(db);
        sizeRecords = FolderSize();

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
        photoWrite = Seconds(t);
        sqlite3_close(db);
        t = Clock::now();
        sqlite3_open(file.c_str(), &db);
        sqlite3_prepare_v2(db, "SELECT Foto FROM recepten WHERE ID = ?", -1, &st, nullptr);
        for (int i = 0; i < kPhotos; ++i) {
            sqlite3_bind_int(st, 1, kRecords + i + 1);
            if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_bytes(st, 0) != kPhotoSize)
                throw std::runtime_error("photo read back with the wrong size");
            std::string copy(static_cast<const char *>(sqlite3_column_blob(st, 0)), kPhotoSize);
            benchmark::DoNotOptimize(copy);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        photoRead = Seconds(t);
        sizeAll = FolderSize();
        state.SetIterationTime(Seconds(total));
    }
    state.counters["insert_s"] = insert;
    state.counters["lookup_s"] = lookup;
    state.counters["photo_write_s"] = photoWrite;
    state.counters["photo_read_s"] = photoRead;
    state.counters["size_records_vs_raw"] = static_cast<double>(sizeRecords) / static_cast<double>(RawBytes(false));
    state.counters["size_all_vs_raw"] = static_cast<double>(sizeAll) / static_cast<double>(RawBytes(true));
    std::filesystem::remove_all(Folder());
}

} // namespace

BENCHMARK(BM_SQLite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nimb)
    ->ArgNames({"compression", "cache"})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({0, 6000})
    ->Args({1, 6000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
