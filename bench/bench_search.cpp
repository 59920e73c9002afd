// Filter expressions on 100,000 recipe-like records with memo texts in a
// recipe file on disk: each
// filter the main window composes, parsed and evaluated set-wise with the
// number of selected records read, as on every keystroke in a search box.
// Each filter has its twin on SQLite (same records in a SQLite file with its
// default settings, the same index on the name, `SELECT count(*) ... WHERE`),
// run in turns with it; each benchmark prints both medians and the median
// ratio ours / SQLite. BM_ReadEveryRecord reads one byte of every record image through
// the storage manager's cache, the way single-record readers do.
#include "BenchPhases.h"
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableSearch.h"
#include "platform/core/Collator.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace smulo;

constexpr int kRecords = 100000;

// dm is handed fs.get(), so it must be destroyed first; members are destroyed in reverse order,
// which puts dm before fs.
struct TBenchTable {
    std::unique_ptr<TNSFSPlainFileSystem> fs;
    std::unique_ptr<TNimbDataManager> dm;
};

// The recipes of both stores, drawn from one seeded generator.
struct TRecipe {
    std::string naam, type, ingredienten;
    bool snel = false, hasFoto = false;
    int32_t sterren = 0; // 0: no stars (NULL)
};

// One generator seeded with 1 and the same draws per record, so each call yields the identical
// 100,000 recipes for both stores; r is reused, so take must copy what it keeps.
void ForEachRecipe(const std::function<void(int, const TRecipe &)> &take)
{
    const char *const words[] = {"tomaten", "soep", "erwten", "pasta", "kip", "ui", "knoflook", "taart"};
    const char *const types[] = {"Soep", "Ovenschotel", "Pasta", "Salade", "-"};
    std::mt19937 random(1);
    TRecipe r;
    for (int i = 0; i < kRecords; ++i) {
        // Two words run together and the index, e.g. "soepkip 17"; the index keeps every name
        // distinct.
        r.naam = std::string(words[random() % 8]) + words[random() % 8] + " " + std::to_string(i);
        r.type = types[random() % 5];
        r.snel = random() % 2;
        // Values 0 to 5, where 0 becomes NULL in both stores, so a filter on at least 3 picks 3, 4
        // and 5.
        r.sterren = static_cast<int32_t>(random() % 6);
        r.hasFoto = random() % 4 == 0;
        r.ingredienten.clear();
        // Thirty newline-terminated words give each memo between 90 and 270 bytes.
        for (int w = 0; w < 30; ++w)
            r.ingredienten += std::string(words[random() % 8]) + "\n";
        take(i, r);
    }
}

TBenchTable &Table()
{
    // Built once on the first call and shared by every benchmark; the Dutch format and collation
    // settings are installed before the table is created.
    static TBenchTable table = [] {
        SetFormatSettings(TFormatSettings::Dutch());
        SetCollationLocale("nl_NL");
        // A recipe file on disk, as the application reads it.
        static const std::string file = "/tmp/smulo-bench-search-" + std::to_string(::getpid()) + ".smu";
        std::remove(file.c_str());
        // The path is a static, so this captureless handler can reach it; it removes the journal
        // file too.
        std::atexit([] {
            std::remove(file.c_str());
            std::remove((file + "-journal").c_str());
        });
        TBenchTable t;
        t.fs = std::make_unique<TNSFSPlainFileSystem>(file, "", dfmNormal, false, false, kNSFSModeCreate);
        t.dm = std::make_unique<TNimbDataManager>(t.fs.get(), "recepten");
        TFieldDefs defs;
        defs.Add("ID", ftAutoInc);
        defs.Add("Naam", ftString, 120);
        defs.Add("Ingredienten", ftMemo);
        defs.Add("Foto", ftBlob);
        defs.Add("Type", ftString, 50);
        defs.Add("Snel", ftBoolean);
        defs.Add("Sterren", ftInteger);
        TIndexDefs indexes;
        indexes.Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
        t.dm->CreateTable(defs, indexes, 1000, false);
        if (t.dm->OpenTable() != 0)
            throw Exception("cannot open the benchmark table");
        TNimbDataManager &m = *t.dm;
        const int naam = m.InternalGetFieldNo("Naam"), memo = m.InternalGetFieldNo("Ingredienten"),
                  foto = m.InternalGetFieldNo("Foto"), type = m.InternalGetFieldNo("Type"),
                  snel = m.InternalGetFieldNo("Snel"), sterren = m.InternalGetFieldNo("Sterren");
        // Flushing is off during the bulk load and switched back on once all records are appended.
        m.SetAutoFlush(false, false);
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        ForEachRecipe([&](int i, const TRecipe &r) {
            // The image is cleared and every field marked NULL, so each field the recipe does not
            // set stays NULL; name and type are copied without a terminator into the zeroed bytes.
            std::fill(image.begin(), image.end(), 0);
            for (int f = 0; f < m.FieldCount(); ++f)
                m.SetNull(image.data(), f, true);
            std::memcpy(image.data() + m.FieldHeader(naam).Offset, r.naam.data(), r.naam.size());
            m.SetNull(image.data(), naam, false);
            std::memcpy(image.data() + m.FieldHeader(type).Offset, r.type.data(), r.type.size());
            m.SetNull(image.data(), type, false);
            image[static_cast<size_t>(m.FieldHeader(snel).Offset)] = r.snel;
            m.SetNull(image.data(), snel, false);
            // Zero stars stay NULL, as the SQLite twin binds NULL for them.
            if (r.sterren) {
                std::memcpy(image.data() + m.FieldHeader(sterren).Offset, &r.sterren, 4);
                m.SetNull(image.data(), sterren, false);
            }
            // Only the null flag is set here; the photo bytes go into the BLOB store after the
            // record is appended.
            if (r.hasFoto)
                m.SetNull(image.data(), foto, false);
            m.SetNull(image.data(), memo, false);
            // Row id i + 1 matches the id the SQLite twin gives the same recipe.
            m.SetRowID(image.data(), i + 1);
            m.AppendRecord(image.data(), 0);
            TMemoryStream s;
            s.WriteBuffer(r.ingredienten.data(), static_cast<int64_t>(r.ingredienten.size()));
            // The memo and the photo are written against record index i once the record is
            // appended.
            m.WriteBLOBValue(&s, memo, i);
            if (r.hasFoto) {
                TMemoryStream p;
                // The same eight bytes the SQLite twin binds as its photo.
                p.WriteBuffer("\xFF\xD8\xFF\xE0jpeg", 8);
                m.WriteBLOBValue(&p, foto, i);
            }
        });
        m.SetAutoFlush(true, true);
        // Reopened from the file, so that the filters read what is stored.
        t.dm.reset();
        // The data manager was reset first because it points into this file system; the reopened
        // pair reads only what reached the file.
        t.fs.reset();
        t.fs = std::make_unique<TNSFSPlainFileSystem>(file, "", dfmNormal, false, false, kNSFSModeReadWrite);
        t.dm = std::make_unique<TNimbDataManager>(t.fs.get(), "recepten");
        if (t.dm->OpenTable() != 0)
            throw Exception("cannot reopen the benchmark table");
        return t;
    }();
    return table;
}

// ----------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql)
{
    // Unlike the repair benchmark's version, this throws, carrying SQLite's message.
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// The same recipes in a SQLite file (default settings), with the name
// indexed without regard to case like the table's Naam index.
sqlite3 *SqliteDb()
{
    // Built once; the connection stays open for the rest of the process and the file is removed at
    // exit.
    static sqlite3 *db = [] {
        static const std::string file = "/tmp/smulo-bench-search-" + std::to_string(::getpid()) + ".db";
        std::remove(file.c_str());
        sqlite3 *d = nullptr;
        if (sqlite3_open(file.c_str(), &d) != SQLITE_OK)
            throw std::runtime_error("cannot create " + file);
        std::atexit([] { std::remove(file.c_str()); });
        Exec(d, "CREATE TABLE recepten (id INTEGER PRIMARY KEY, naam TEXT, ingredienten TEXT, foto BLOB, "
                "type TEXT, snel INTEGER, sterren INTEGER)");
        Exec(d, "CREATE INDEX naam ON recepten (naam COLLATE NOCASE)");
        // All 100,000 inserts share one transaction.
        Exec(d, "BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO recepten VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
        ForEachRecipe([&](int i, const TRecipe &r) {
            sqlite3_bind_int(insert, 1, i + 1);
            // SQLITE_STATIC is enough: the statement is stepped before r changes for the next
            // recipe.
            sqlite3_bind_text(insert, 2, r.naam.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, r.ingredienten.c_str(), -1, SQLITE_STATIC);
            if (r.hasFoto)
                sqlite3_bind_blob(insert, 4, "\xFF\xD8\xFF\xE0jpeg", 8, SQLITE_STATIC);
            else
                sqlite3_bind_null(insert, 4);
            sqlite3_bind_text(insert, 5, r.type.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 6, r.snel);
            if (r.sterren)
                sqlite3_bind_int(insert, 7, r.sterren);
            else
                sqlite3_bind_null(insert, 7);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        });
        sqlite3_finalize(insert);
        Exec(d, "COMMIT");
        // Gives the query planner statistics on the table and its index.
        Exec(d, "ANALYZE");
        return d;
    }();
    return db;
}

// One count on each side, timed, in turns: SQLite's prepared statement, then
// our filter parsed and evaluated set-wise.
void RunPair(benchmark::State &state, const char *filter, const char *where)
{
    sqlite3 *db = SqliteDb();
    const std::string sql = std::string("SELECT count(*) FROM recepten WHERE ") + where;
    // Prepared once per benchmark and reset after each step, while our filter is parsed again on
    // every turn, as on a keystroke.
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    TNimbDataManager &m = *Table().dm;
    TNimbSearchTarget target(&m);
    TSearchParser parser(target);
    int64_t count = 0, anchorCount = 0;
    bench::RunInTurns(
        state,
        [&] {
            parser.Parse(filter, {foCaseInsensitive});
            // The set has one byte per record; the count is the sum of those bytes.
            const std::vector<uint8_t> &set = parser.EvaluateSet();
            count = 0;
            for (const uint8_t b : set)
                count += b;
            benchmark::DoNotOptimize(count);
        },
        [&] {
            if (sqlite3_step(st) != SQLITE_ROW)
                throw std::runtime_error(sqlite3_errmsg(db));
            anchorCount = sqlite3_column_int64(st, 0);
            sqlite3_reset(st);
        });
    sqlite3_finalize(st);
    // Both counts come from the last turn, so the two sides can be compared for the same filter.
    state.counters["selected"] = static_cast<double>(count);
    state.counters["anchor_selected"] = static_cast<double>(anchorCount);
}

// Reads the first byte of each record image; the sum keeps the reads from being optimised away.
void BM_ReadEveryRecord(benchmark::State &state)
{
    TNimbDataManager &m = *Table().dm;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int r = 0; r < m.RecordCount(); ++r)
            sum += m.GetRecord(r)[0];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadEveryRecord)->Unit(benchmark::kMillisecond);

void BM_Category(benchmark::State &state)
{
    RunPair(state, "(type = \"Soep\")", "type = 'Soep'");
}
BENCHMARK(BM_Category)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

void BM_Flag(benchmark::State &state)
{
    RunPair(state, "(snel = true)", "snel = 1");
}
BENCHMARK(BM_Flag)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

void BM_Stars(benchmark::State &state)
{
    // The filter compares Sterren with the string '3', the SQLite twin with the integer 3; NULL
    // stars fail both.
    RunPair(state, "(Sterren >= '3')", "sterren >= 3");
}
BENCHMARK(BM_Stars)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

void BM_Photo(benchmark::State &state)
{
    // A NULL photo gives a NULL length in SQLite, so only the 8-byte photos count, about one
    // record in four.
    RunPair(state, "(foto <> \"\")", "length(foto) > 0");
}
BENCHMARK(BM_Photo)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

void BM_NameLike(benchmark::State &state)
{
    RunPair(state, "(naam like \"%soep%\")", "naam LIKE '%soep%'");
}
BENCHMARK(BM_NameLike)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

void BM_NamePrefixByIndex(benchmark::State &state)
{
    // Paired with a prefix LIKE: SQLite's LIKE ignores ASCII case by default, and the NOCASE index
    // lets it turn the prefix into a range scan.
    RunPair(state, "(naam = \"soep\")", "naam LIKE 'soep%'");
}
BENCHMARK(BM_NamePrefixByIndex)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

void BM_IngredientLike(benchmark::State &state)
{
    RunPair(state, "(ingredienten like \"%knoflook%\")", "ingredienten LIKE '%knoflook%'");
}
// A fixed nine turns instead of a minimum time, since every record's memo text is scanned.
BENCHMARK(BM_IngredientLike)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_Recipe(benchmark::State &state)
{
    // All five single conditions above joined with AND, on both sides.
    RunPair(state, "(naam like \"%soep%\") AND (type = \"Soep\") AND (Sterren >= '3') AND (snel = true) AND "
                     "(foto <> \"\")", "naam LIKE '%soep%' AND type = 'Soep' AND sterren >= 3 AND snel = 1 AND length(foto) > 0");
}
BENCHMARK(BM_Recipe)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);

} // namespace
