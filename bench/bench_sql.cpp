// The application's SQL statements on 100,000 recipes, run through the query
// dataset (TNimbQuery) on a recipe file beside the same statements on SQLite
// (default settings, autocommit). Phases, in this order on one file:
//   mark_all_s       UPDATE recepten SET bookmark="true" WHERE 1=1
//   mark_select_s    UPDATE ... SET bookmark="true" WHERE 1=1 AND lower(menugang) = 'soep'
//                    AND snel=true AND foto IS NOT NULL  (after all marks were cleared)
//   delete_marked_s  DELETE FROM recepten WHERE bookmark="true"  (half of them are marked)
//   clear_stars_s    UPDATE recepten SET sterren = NULL
//   count_s          SELECT count(*) AS aantal FROM recepten WHERE bron LIKE '%boek 1%'
//   sources_s        SELECT DISTINCT(bron) FROM recepten ORDER BY bron, every row read
//   lookup_id_s      SELECT * FROM recepten WHERE ID = n, 1,000 times for spread ids (half of
//                    them deleted), each text parsed and run and the name read
// Each change is made durable before its phase ends (our table flushed,
// SQLite's commit). The README shows the phases as ratios against SQLite.
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NimbTableQuery.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;
using Clock = std::chrono::steady_clock;

// Row count for both stores; the checks on mark_all, delete_marked and the lookups all depend on
// it (100,000, then 50,000 and 500).
constexpr int kRecords = 100000;

// Uses the steady clock, so changes to the wall clock during a run cannot skew a phase.
double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The process id keeps runs in parallel apart, while both benchmarks in this process share one
// path and clear it at the start of each iteration.
std::string Folder()
{
    return "/tmp/smulo-bench-sql-" + std::to_string(::getpid());
}

struct Recipe {
    std::string naam, ingredienten, menugang, bron;
    std::vector<uint8_t> foto;
    int sterren;
    bool snel;
};

// Gives the same values for the same i on both sides. Example: i=6 gives "Recept nummer 6", 7 eggs
// (6 % 7 + 1), courses[2] "Nagerecht", "Boek 6", no photo (6 % 3 == 0), 2 stars and snel false.
// i=5 gives a 256-byte photo of fives, "Hoofdgerecht" and snel true.
Recipe MakeRecipe(int i)
{
    static const char *const courses[] = {"Soep", "Hoofdgerecht", "Nagerecht", "Voorgerecht"};
    Recipe r;
    r.naam = "Recept nummer " + std::to_string(i);
    r.ingredienten = "200 g bloem, " + std::to_string(i % 7 + 1) + " eieren, snufje zout, melk naar smaak";
    r.menugang = courses[i % 4];
    r.bron = "Boek " + std::to_string(i % 53);
    if (i % 3)
        r.foto.assign(256, static_cast<uint8_t>(i));
    r.sterren = i % 5 + 1;
    r.snel = i % 2;
    return r;
}

// Kept exactly as written, with the embedded newlines and trailing spaces, so the parser sees
// these texts unchanged; indexes 0 to 3 are the four change phases in order.
const char *const kStatements[] = {
    "UPDATE recepten SET bookmark=\"true\" \nWHERE 1=1",
    "UPDATE recepten SET bookmark=\"true\" \nWHERE 1=1 \nAND lower(menugang) = 'soep'\nAND snel=true\nAND foto IS NOT NULL",
    "DELETE FROM recepten WHERE bookmark=\"true\" ",
    "UPDATE recepten SET sterren = NULL ",
};
// Set-up statements run between phases, outside the clock. kUnmarkAll resets every flag before
// mark_select. kMarkHalf marks the 50,000 odd-numbered records, since snel is i % 2; that is why
// delete_marked expects kRecords / 2.
const char *const kUnmarkAll = "UPDATE recepten SET bookmark=\"false\"";
const char *const kMarkHalf = "UPDATE recepten SET bookmark=\"true\" WHERE snel=true";
const char *const kCount = "SELECT count(*) AS aantal FROM recepten WHERE bron LIKE '%boek 1%'";
// bron takes 53 values (i % 53); all 53 survive the delete, because the even i left over still
// cover every remainder of the odd number 53.
const char *const kSources = "SELECT DISTINCT(bron) FROM recepten ORDER BY bron";
constexpr int kLookups = 1000;

// Spreads the ids as 1 + 7919k mod 100,000: k=0 gives 1, k=1 gives 7920, k=2 gives 15839. 7919
// shares no factor with 100,000, so the 1,000 ids differ. The id is odd exactly when k is even,
// and odd ids were deleted as snel, so 500 lookups find a row.
std::string LookupStatement(int k)
{
    return "SELECT * FROM recepten WHERE ID = " + std::to_string(1 + (k * 7919) % kRecords);
}

// ----------------------------------------------------------------- the engine

void BM_Engine(benchmark::State &state)
{
    // Lives outside the loop so the counters written after it still hold the last iteration's
    // times; phases not reached stay 0.
    double phase[7] = {};
    for (auto _ : state) {
        // Starts each iteration on an empty folder, so the database file is created fresh.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        try {
            // The table and the query below set the same database name, "bench".
            TNimbDatabase database;
            database.SetDatabaseName("bench");
            database.SetDatabaseFileName(Folder() + "/recepten.smu");
            database.Open();
            TNimbTable table;
            table.SetDatabaseName("bench");
            table.SetTableName("recepten");
            // The lookup check needs the ftAutoInc IDs to run 1 to kRecords in append order, as
            // SQLite's explicit ids do; otherwise found differs from 500 and the run is skipped
            // with an error.
            TFieldDefs &defs = table.FieldDefs();
            defs.Add("ID", ftAutoInc);
            defs.Add("Naam", ftString, 120, true);
            defs.Add("Ingredienten", ftMemo);
            defs.Add("Foto", ftGraphic);
            defs.Add("Menugang", ftString, 50);
            defs.Add("Snel", ftBoolean);
            defs.Add("Bookmark", ftBoolean);
            defs.Add("Bron", ftString, 80);
            defs.Add("Sterren", ftInteger);
            // Counterpart of SQLite's NOCASE index, so both stores maintain an index on Naam while
            // inserting and deleting.
            table.IndexDefs().Add("Naam", "Naam", {ixCaseInsensitive});
            table.CreateTable();
            table.Open();
            // The load is not timed; only the phases below count.
            for (int i = 1; i <= kRecords; ++i) {
                const Recipe r = MakeRecipe(i);
                table.Append();
                table.FieldByName("Naam").SetAsString(r.naam);
                table.FieldByName("Ingredienten").SetAsString(r.ingredienten);
                // One record in three (i divisible by 3) leaves Foto unset; the foto IS NOT NULL
                // test works on this.
                if (!r.foto.empty())
                    dynamic_cast<TBlobField &>(table.FieldByName("Foto")).SetAsBytes(r.foto);
                table.FieldByName("Menugang").SetAsString(r.menugang);
                table.FieldByName("Snel").SetAsBoolean(r.snel);
                table.FieldByName("Bookmark").SetAsBoolean(false);
                table.FieldByName("Bron").SetAsString(r.bron);
                table.FieldByName("Sterren").SetAsInteger(r.sterren);
                table.Post();
            }
            // Flushes before the first clock start, so pending appends are not charged to
            // mark_all.
            table.FlushBuffers();
            TNimbQuery query;
            query.SetDatabaseName("bench");
            // Flushes after each statement, so every change reaches the file inside its phase, as
            // SQLite's autocommit does. It returns RowsAffected for the checks.
            auto exec = [&](const char *sql) {
                query.SetSQLText(sql);
                query.ExecSQL();
                table.FlushBuffers();
                return query.RowsAffected();
            };
            auto t = Clock::now();
            // Every one of the 100,000 rows must be reported as changed; otherwise the iteration
            // ends through the catch below.
            if (exec(kStatements[0]) != kRecords)
                throw std::runtime_error("mark all");
            phase[0] = Seconds(t);
            exec(kUnmarkAll);
            t = Clock::now();
            // Not checked. With MakeRecipe's values, 'soep' needs i % 4 == 0 (even) and snel needs
            // an odd i, so every row is tested and none meets the whole condition.
            exec(kStatements[1]);
            phase[1] = Seconds(t);
            exec(kMarkHalf);
            t = Clock::now();
            // Only the 50,000 snel records marked by kMarkHalf may go.
            if (exec(kStatements[2]) != kRecords / 2)
                throw std::runtime_error("delete marked");
            phase[2] = Seconds(t);
            t = Clock::now();
            exec(kStatements[3]);
            phase[3] = Seconds(t);
            t = Clock::now();
            query.SetSQLText(kCount);
            query.Open();
            // Reading the count keeps the result from being discarded unused.
            benchmark::DoNotOptimize(query.Fields()[0].AsInteger());
            query.Close();
            phase[4] = Seconds(t);
            t = Clock::now();
            query.SetSQLText(kSources);
            query.Open();
            size_t length = 0;
            // Reads every distinct row and sums the name lengths, so fetching is timed as well as
            // opening.
            for (query.First(); !query.Eof(); query.Next())
                length += query.FieldByName("bron").AsString().size();
            query.Close();
            phase[5] = Seconds(t);
            benchmark::DoNotOptimize(length);
            t = Clock::now();
            int found = 0;
            // Each lookup sets new text, so parsing is timed each time; Eof right after Open means
            // the id was deleted.
            for (int k = 0; k < kLookups; ++k) {
                query.SetSQLText(LookupStatement(k));
                query.Open();
                if (!query.Eof()) {
                    length += query.FieldByName("Naam").AsString().size();
                    ++found;
                }
                query.Close();
            }
            phase[6] = Seconds(t);
            if (found != kLookups / 2)
                throw std::runtime_error("lookup by id found " + std::to_string(found));
            benchmark::DoNotOptimize(length);
            table.Close();
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            // Leaves the loop after an error; the counters are still written from the phases that
            // finished.
            break;
        }
        // With manual time, only the seven phases count; folder set-up and loading are left out.
        state.SetIterationTime(phase[0] + phase[1] + phase[2] + phase[3] + phase[4] + phase[5] + phase[6]);
    }
    // Order must match the phase indices above.
    const char *names[] = {"mark_all_s", "mark_select_s", "delete_marked_s", "clear_stars_s",
                           "count_s",    "sources_s",     "lookup_id_s"};
    for (int i = 0; i < 7; ++i)
        state.counters[names[i]] = phase[i];
    std::filesystem::remove_all(Folder());
}

// ----------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql)
{
    // SQLite allocates the message; it is copied into a std::string before sqlite3_free, and a
    // fixed text covers a null message.
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

void BM_SQLite(benchmark::State &state)
{
    double phase[7] = {};
    for (auto _ : state) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        // Closed after the try block even when a step throws; closing a null handle is a no-op in
        // SQLite.
        sqlite3 *db = nullptr;
        try {
            if (sqlite3_open((Folder() + "/recepten.db").c_str(), &db) != SQLITE_OK)
                throw std::runtime_error("open");
            // ID INTEGER PRIMARY KEY aliases the rowid, so the ID lookups become key seeks.
            Exec(db, "CREATE TABLE recepten (ID INTEGER PRIMARY KEY, Naam TEXT NOT NULL, Ingredienten TEXT, "
                     "Foto BLOB, Menugang TEXT, Snel INTEGER, Bookmark INTEGER, Bron TEXT, Sterren INTEGER)");
            Exec(db, "CREATE INDEX Naam ON recepten (Naam COLLATE NOCASE)");
            // Loads in one explicit transaction, untimed, matching the engine's untimed load.
            Exec(db, "BEGIN");
            sqlite3_stmt *insert = nullptr;
            // Bookmark is the literal 0, so placeholder 7 is Bron and 8 is Sterren.
            sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)", -1, &insert, nullptr);
            for (int i = 1; i <= kRecords; ++i) {
                const Recipe r = MakeRecipe(i);
                sqlite3_bind_int(insert, 1, i);
                // SQLITE_TRANSIENT makes SQLite copy the text, because r is destroyed at the end
                // of each pass.
                sqlite3_bind_text(insert, 2, r.naam.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 3, r.ingredienten.c_str(), -1, SQLITE_TRANSIENT);
                if (r.foto.empty())
                    sqlite3_bind_null(insert, 4);
                else
                    sqlite3_bind_blob(insert, 4, r.foto.data(), static_cast<int>(r.foto.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 5, r.menugang.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 6, r.snel);
                sqlite3_bind_text(insert, 7, r.bron.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 8, r.sterren);
                if (sqlite3_step(insert) != SQLITE_DONE)
                    throw std::runtime_error("insert");
                // Reset keeps the bindings, so parameter 4 is bound again on every row, either to
                // null or to the photo.
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            Exec(db, "COMMIT");
            // SQLite's spelling of the same statements: 1 and 0 for the flags.
            auto t = Clock::now();
            // Each Exec runs in its own autocommit transaction, so the commit falls inside the
            // timed span, like the engine's flush.
            Exec(db, "UPDATE recepten SET bookmark=1 WHERE 1=1");
            phase[0] = Seconds(t);
            // Untimed reset, and below it the untimed marking of the 50,000 odd records, as on the
            // engine side.
            Exec(db, "UPDATE recepten SET bookmark=0");
            t = Clock::now();
            Exec(db, "UPDATE recepten SET bookmark=1 WHERE 1=1 AND lower(menugang) = 'soep' AND snel=1 "
                     "AND foto IS NOT NULL");
            phase[1] = Seconds(t);
            Exec(db, "UPDATE recepten SET bookmark=1 WHERE snel=1");
            t = Clock::now();
            Exec(db, "DELETE FROM recepten WHERE bookmark=1");
            phase[2] = Seconds(t);
            t = Clock::now();
            Exec(db, "UPDATE recepten SET sterren = NULL");
            phase[3] = Seconds(t);
            t = Clock::now();
            sqlite3_stmt *count = nullptr;
            // Prepare sits inside the timed span, as parsing does for the engine.
            sqlite3_prepare_v2(db, "SELECT count(*) AS aantal FROM recepten WHERE bron LIKE '%boek 1%'", -1, &count,
                               nullptr);
            sqlite3_step(count);
            benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
            sqlite3_finalize(count);
            phase[4] = Seconds(t);
            t = Clock::now();
            sqlite3_stmt *sources = nullptr;
            sqlite3_prepare_v2(db, "SELECT DISTINCT(bron) FROM recepten ORDER BY bron", -1, &sources, nullptr);
            size_t length = 0;
            // sqlite3_column_bytes returns the text length in bytes, matching the engine's summed
            // string sizes.
            while (sqlite3_step(sources) == SQLITE_ROW)
                length += static_cast<size_t>(sqlite3_column_bytes(sources, 0));
            sqlite3_finalize(sources);
            phase[5] = Seconds(t);
            benchmark::DoNotOptimize(length);
            t = Clock::now();
            int found = 0;
            for (int k = 0; k < kLookups; ++k) {
                sqlite3_stmt *lookup = nullptr;
                // Prepared fresh for every id, to parallel the engine's parse per lookup.
                sqlite3_prepare_v2(db, LookupStatement(k).c_str(), -1, &lookup, nullptr);
                if (sqlite3_step(lookup) == SQLITE_ROW) {
                    // Column 1 is Naam, column 0 being ID.
                    length += static_cast<size_t>(sqlite3_column_bytes(lookup, 1));
                    ++found;
                }
                sqlite3_finalize(lookup);
            }
            phase[6] = Seconds(t);
            if (found != kLookups / 2)
                throw std::runtime_error("lookup by id found " + std::to_string(found));
            benchmark::DoNotOptimize(length);
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
        }
        sqlite3_close(db);
        // Records the phases even after an error, so a skipped run still reports what finished.
        state.SetIterationTime(phase[0] + phase[1] + phase[2] + phase[3] + phase[4] + phase[5] + phase[6]);
    }
    const char *names[] = {"mark_all_s", "mark_select_s", "delete_marked_s", "clear_stars_s",
                           "count_s",    "sources_s",     "lookup_id_s"};
    for (int i = 0; i < 7; ++i)
        state.counters[names[i]] = phase[i];
    std::filesystem::remove_all(Folder());
}

} // namespace

// Runs once with manual time, in seconds shown as milliseconds; SQLite is registered first.
BENCHMARK(BM_SQLite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
