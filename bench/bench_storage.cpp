// The table storage beside SQLite on a recipe-like table: the recipe fields
// without BLOBs plus two 1 KB texts stored as strings. Each run appends
// 100,000 records and flushes, reopens and reads every record, updates 10 %
// and deletes 10 % (flushing after each), in a recipe file (container), in a
// folder of table files and in SQLite with its default settings (each phase
// one transaction). The counters give seconds per phase and the file size;
// the README shows them as ratios against SQLite from the same run.
#include "BenchPhases.h"
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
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
// Width of the two text fields; MakeRecipe fills 1,000 characters of them (1024 - 24).
constexpr int kTextSize = 1024;
// Rounds per run; the phase times of every round go to the same TPhaseTimes.
constexpr int kRounds = 3;

std::string Folder()
{
    return "/tmp/smulo-bench-storage-" + std::to_string(::getpid());
}

// Deterministic recipe values.
struct Recipe {
    std::string naam, type, soort, menugang, keuken, bron, ingredienten, bereiding;
    int32_t sterren;
    bool snel, slank, bookmark;
};

// version 1 adds " (gewijzigd)" to the name, so an update changes the record. Example: i=27 gives
// 1,000 'b' and 1,000 'B' (27 % 26 = 1), "Kookboek 27", 3 stars, and snel and slank both true.
Recipe MakeRecipe(int i, int version = 0)
{
    Recipe r;
    r.naam = "Recept nummer " + std::to_string(i) + (version ? " (gewijzigd)" : "");
    r.type = "Ovenschotel";
    r.soort = "Vegetarisch";
    r.menugang = "Hoofdgerecht";
    r.keuken = "Italiaans";
    r.bron = "Kookboek " + std::to_string(i % 37);
    r.ingredienten.assign(kTextSize - 24, static_cast<char>('a' + i % 26));
    r.bereiding.assign(kTextSize - 24, static_cast<char>('A' + i % 26));
    r.sterren = i % 5 + 1;
    r.snel = i % 2;
    r.slank = i % 3 == 0;
    r.bookmark = false;
    return r;
}

// ----------------------------------------------------------------- nimb

void RecipeDefs(TFieldDefs &defs)
{
    defs.Add("ID", ftAutoInc);
    defs.Add("Naam", ftString, 120, true);
    defs.Add("Type", ftString, 50);
    defs.Add("Soort", ftString, 50);
    defs.Add("Menugang", ftString, 50);
    defs.Add("Keuken", ftString, 50);
    defs.Add("Snel", ftBoolean);
    defs.Add("Slank", ftBoolean);
    defs.Add("Bookmark", ftBoolean);
    defs.Add("Bron", ftString, 80);
    defs.Add("Sterren", ftInteger);
    defs.Add("Ingredienten", ftString, kTextSize);
    defs.Add("Bereiding", ftString, kTextSize);
}

// The zero fill supplies the terminators that the text copies leave out, which the strlen calls in
// the read phase rely on. Booleans take one byte, Sterren four bytes in native order, and the row
// id goes in through SetRowID.
void FillImage(const TNimbDataManager &m, const Recipe &r, int32_t rowID, std::vector<uint8_t> &image)
{
    std::fill(image.begin(), image.end(), 0);
    auto text = [&](int f, const std::string &s) {
        std::memcpy(image.data() + m.FieldHeader(f).Offset, s.data(), s.size());
    };
    text(0, r.naam);
    text(1, r.type);
    text(2, r.soort);
    text(3, r.menugang);
    text(4, r.keuken);
    image[static_cast<size_t>(m.FieldHeader(5).Offset)] = r.snel;
    image[static_cast<size_t>(m.FieldHeader(6).Offset)] = r.slank;
    image[static_cast<size_t>(m.FieldHeader(7).Offset)] = r.bookmark;
    text(8, r.bron);
    std::memcpy(image.data() + m.FieldHeader(9).Offset, &r.sterren, 4);
    text(10, r.ingredienten);
    text(11, r.bereiding);
    m.SetRowID(image.data(), rowID);
}

// The container side keeps everything in one file, recepten.smu, created or opened for read-write;
// the other side is a folder of table files.
std::unique_ptr<TAbstractPlainFileSystem> MakeFs(bool container, bool create)
{
    if (container)
        return std::make_unique<TNSFSPlainFileSystem>(Folder() + "/recepten.smu", "", dfmNormal, false, false,
                                                      create ? kNSFSModeCreate : kNSFSModeReadWrite);
    return std::make_unique<TDiskPlainFileSystem>(Folder());
}

// Counts only the folder's top-level entries, since directory_iterator does not descend into
// subfolders.
uint64_t FolderSize()
{
    uint64_t size = 0;
    for (const auto &e : std::filesystem::directory_iterator(Folder()))
        size += e.file_size();
    return size;
}

// One round on our side: append, reopen and read, update, delete by key.
void RunNimb(bool container, TPhaseTimes &times, uint64_t &size)
{
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    {
        auto fs = MakeFs(container, true);
        TFieldDefs defs;
        RecipeDefs(defs);
        TIndexDefs indexes;
        TNimbDataManager m(fs.get(), "recepten");
        // No indexes, like the SQLite table, which has only its integer key.
        m.CreateTable(defs, indexes, 1000, false);
        if (m.OpenTable() != 0)
            throw std::runtime_error(m.LastOpenError());
        // One buffer reused for every record; FillImage clears it each time.
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        const auto t = Clock::now();
        for (int i = 1; i <= kRecords; ++i) {
            // Row id i matches SQLite's AUTOINCREMENT id for the same record, so the delete keys
            // below hit the same records on both sides.
            FillImage(m, MakeRecipe(i), i, image);
            m.AppendRecord(image.data(), 0);
        }
        // Flushing inside the timed span matches SQLite's COMMIT.
        m.FlushBuffers();
        times.Ours("append", Seconds(t));
        m.CloseTable();
    }
    {
        // The clock starts before the file system is opened, as SQLite's read includes reopening
        // its file.
        const auto t = Clock::now();
        auto fs = MakeFs(container, false);
        TNimbDataManager m(fs.get(), "recepten");
        if (m.OpenTable() != 0)
            throw std::runtime_error(m.LastOpenError());
        int64_t check = 0;
        const int naam = m.FieldHeader(0).Offset, sterren = m.FieldHeader(9).Offset;
        const int ingredienten = m.FieldHeader(10).Offset;
        // The strlen calls depend on the zero fill in FillImage.
        for (int i = 0; i < m.RecordCount(); ++i) {
            const uint8_t *p = m.GetRecord(i);
            int32_t s;
            std::memcpy(&s, p + sterren, 4);
            check += s + static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(p + naam))) +
                     static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(p + ingredienten)));
        }
        benchmark::DoNotOptimize(check);
        times.Ours("read", Seconds(t));

        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        auto u = Clock::now();
        // Record number i holds row id i+1 here because nothing has been deleted yet; i = 0, 10,
        // 20 and so on gives 10,000 updates.
        for (int i = 0; i < kRecords; i += 10) {
            FillImage(m, MakeRecipe(i + 1, 1), i + 1, image);
            m.UpdateRecord(image.data(), 0, i);
        }
        m.FlushBuffers();
        times.Ours("update", Seconds(u));

        // The same keys as SQLite's DELETE ... WHERE ID = ?: found by their
        // row id in one pass, deleted as a set, the order kept.
        u = Clock::now();
        // Marks the ids 1 + (7919k mod 100,000): k=0 gives 1, k=1 gives 7920. 7919 shares no
        // factor with 100,000, so 10,000 distinct ids are marked.
        std::vector<char> doomed(kRecords + 1, 0);
        for (int k = 0; k < kRecords / 10; ++k)
            doomed[static_cast<size_t>((static_cast<int64_t>(k) * 7919) % kRecords) + 1] = 1;
        std::vector<int> recordNos;
        TRecordScan scan;
        // Scans in record order, so recordNos comes out ascending; the range test keeps a row id
        // from indexing outside doomed.
        for (int r = 0; r < m.RecordCount(); ++r) {
            const int32_t id = m.RowID(m.ScanRecord(scan, r));
            if (id > 0 && id <= kRecords && doomed[static_cast<size_t>(id)])
                recordNos.push_back(r);
        }
        m.qzDeleteRecords(recordNos);
        m.FlushBuffers();
        times.Ours("delete", Seconds(u));
        m.CloseTable();
    }
    // Measured after the table is closed and the file system dropped.
    size = FolderSize();
}

// ----------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// SQLITE_STATIC means SQLite does not copy the strings, so r must outlive the step; both callers
// keep it alive through step and reset. Positions 1 to 12 follow the column lists of the INSERT
// and the UPDATE.
void BindRecipe(sqlite3_stmt *st, const Recipe &r)
{
    sqlite3_bind_text(st, 1, r.naam.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, r.type.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.soort.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r.menugang.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, r.keuken.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 6, r.snel);
    sqlite3_bind_int(st, 7, r.slank);
    sqlite3_bind_int(st, 8, r.bookmark);
    sqlite3_bind_text(st, 9, r.bron.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 10, r.sterren);
    sqlite3_bind_text(st, 11, r.ingredienten.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 12, r.bereiding.c_str(), -1, SQLITE_STATIC);
}

void RunSQLite(TPhaseTimes &times, uint64_t &size)
{
    const std::string file = Folder() + "/recepten.sqlite";
    {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        Exec(db, "CREATE TABLE recepten (ID INTEGER PRIMARY KEY AUTOINCREMENT, Naam VARCHAR(120) NOT NULL, "
                 "Type VARCHAR(50), Soort VARCHAR(50), Menugang VARCHAR(50), Keuken VARCHAR(50), Snel BOOLEAN, "
                 "Slank BOOLEAN, Bookmark BOOLEAN, Bron VARCHAR(80), Sterren INTEGER, Ingredienten TEXT, "
                 "Bereiding TEXT)");
        // The timed span includes BEGIN and COMMIT, which is where SQLite writes the changes.
        auto t = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO recepten (Naam, Type, Soort, Menugang, Keuken, Snel, Slank, Bookmark, Bron, "
                           "Sterren, Ingredienten, Bereiding) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr);
        for (int i = 1; i <= kRecords; ++i) {
            const Recipe r = MakeRecipe(i);
            BindRecipe(insert, r);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        // Uses the same phase names as the times.Ours calls in RunNimb.
        times.Anchor("append", Seconds(t));
        sqlite3_close(db);

        t = Clock::now();
        sqlite3_open(file.c_str(), &db);
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db, "SELECT Naam, Sterren, Ingredienten FROM recepten", -1, &select, nullptr);
        int64_t check = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Same checksum as on our side: stars plus the lengths of Naam and Ingredienten.
            check += sqlite3_column_int(select, 1) +
                     static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)))) +
                     static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(sqlite3_column_text(select, 2))));
        }
        sqlite3_finalize(select);
        benchmark::DoNotOptimize(check);
        times.Anchor("read", Seconds(t));

        t = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt *upd = nullptr;
        sqlite3_prepare_v2(db,
                           "UPDATE recepten SET Naam=?, Type=?, Soort=?, Menugang=?, Keuken=?, Snel=?, Slank=?, "
                           "Bookmark=?, Bron=?, Sterren=?, Ingredienten=?, Bereiding=? WHERE ID=?",
                           -1, &upd, nullptr);
        // Same records and values as RunNimb's update: ID i+1 at version 1.
        for (int i = 0; i < kRecords; i += 10) {
            const Recipe r = MakeRecipe(i + 1, 1);
            BindRecipe(upd, r);
            sqlite3_bind_int(upd, 13, i + 1);
            sqlite3_step(upd);
            sqlite3_reset(upd);
        }
        sqlite3_finalize(upd);
        Exec(db, "COMMIT");
        times.Anchor("update", Seconds(t));

        t = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt *del = nullptr;
        sqlite3_prepare_v2(db, "DELETE FROM recepten WHERE ID=?", -1, &del, nullptr);
        for (int k = 0; k < kRecords / 10; ++k) {
            // Same key sequence as the doomed marks in RunNimb.
            sqlite3_bind_int(del, 1, static_cast<int>((static_cast<int64_t>(k) * 7919) % kRecords) + 1);
            sqlite3_step(del);
            sqlite3_reset(del);
        }
        sqlite3_finalize(del);
        Exec(db, "COMMIT");
        times.Anchor("delete", Seconds(t));
        sqlite3_close(db);
        size = FolderSize();
    }
}

// range(0): 1 recipe file (container), 0 folder of table files. Each
// round runs SQLite and then ours on a fresh folder; three rounds.
void BM_Storage(benchmark::State &state)
{
    const bool container = state.range(0) == 1;
    TPhaseTimes times;
    // Overwritten every round, so the sizes reported are those of the last round.
    uint64_t ours = 0, anchor = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each run clears the folder first, so SQLite and ours never share files.
            RunSQLite(times, anchor);
            RunNimb(container, times, ours);
        }
    }
    times.Report(state);
    // The ratio of our size to SQLite's, e.g. 120 MB against 100 MB gives 1.2.
    state.counters["size_ratio"] = static_cast<double>(ours) / static_cast<double>(anchor);
    state.counters["size_anchor_MB"] = static_cast<double>(anchor) / 1e6;
    std::filesystem::remove_all(Folder());
}

} // namespace

// Registers the container run first, then the folder run; each is one iteration holding three
// rounds, timed by the framework.
BENCHMARK(BM_Storage)->ArgName("container")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);
