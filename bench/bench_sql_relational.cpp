// SELECTs over several tables on 100,000 recipes (with photos), run through
// the query dataset (TNimbQuery) on a recipe file beside the same statements
// on SQLite. Every phase opens the query and reads every row of its result:
//   join_s    the recipes with three or more stars joined with their course
//             in the category table "menugang" (4 rows)
//   group_s   the number of recipes and the best rating per source (53 groups)
//   union_s   the names of the one-star recipes and of the quick ones, each
//             name once (about 60,000 rows)
// The README shows the phases as ratios against SQLite.
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NimbTableQuery.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 100000;
// Record i takes course kCourses[i % 4]; the same four names fill the menugang table, so each
// recipe joins exactly one row.
const char *const kCourses[] = {"Soep", "Hoofdgerecht", "Nagerecht", "Voorgerecht"};

// sterren >= 3 holds for i % 5 in 2 to 4, three fifths of the records, so 60,000 recipe rows each
// join one course.
const char *const kJoin = "SELECT r.naam, m.omschrijving FROM recepten r JOIN menugang m ON r.menugang = m.menugang "
                          "WHERE r.sterren >= 3";
const char *const kGroup = "SELECT bron, COUNT(*) AS aantal, MAX(sterren) AS beste FROM recepten GROUP BY bron";
// Name repeats every 70,000 records, so both halves yield duplicate names that UNION must remove.
const char *const kUnion = "SELECT naam FROM recepten WHERE sterren = 1 UNION SELECT naam FROM recepten WHERE snel = 1";
// Order matches the phases: join, group, union.
const char *const kNames[] = {"join_s", "group_s", "union_s"};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Has its own prefix, so it never shares a folder with the other SQL benchmark.
std::string Folder()
{
    return "/tmp/smulo-bench-sqlrel-" + std::to_string(::getpid());
}

// Example: Name(70001) and Name(1) are both "Recept nummer 1", and Name(70000) is "Recept nummer
// 0".
std::string Name(int i)
{
    return "Recept nummer " + std::to_string(i % 70000);
}

void BM_Engine(benchmark::State &state)
{
    // Declared outside the loop so the counters after it can read the last times.
    double phase[3] = {};
    for (auto _ : state) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        try {
            TNimbDatabase database;
            database.SetDatabaseName("bench");
            database.SetDatabaseFileName(Folder() + "/recepten.smu");
            database.Open();
            TNimbTable table;
            table.SetDatabaseName("bench");
            table.SetTableName("recepten");
            // These seven fields match the seven SQLite columns; Ingredienten is not stored here.
            TFieldDefs &defs = table.FieldDefs();
            defs.Add("ID", ftAutoInc);
            defs.Add("Naam", ftString, 120, true);
            defs.Add("Foto", ftGraphic);
            defs.Add("Menugang", ftString, 50);
            defs.Add("Snel", ftBoolean);
            defs.Add("Bron", ftString, 80);
            defs.Add("Sterren", ftInteger);
            table.CreateTable();
            table.Open();
            for (int i = 1; i <= kRecords; ++i) {
                table.Append();
                table.FieldByName("Naam").SetAsString(Name(i));
                if (i % 3)
                    dynamic_cast<TBlobField &>(table.FieldByName("Foto")).SetAsBytes(std::vector<uint8_t>(256, 7));
                table.FieldByName("Menugang").SetAsString(kCourses[i % 4]);
                table.FieldByName("Snel").SetAsBoolean(i % 2);
                table.FieldByName("Bron").SetAsString("Boek " + std::to_string(i % 53));
                table.FieldByName("Sterren").SetAsInteger(i % 5 + 1);
                table.Post();
            }
            // Both tables are closed before timing; the query names them in its SQL under database
            // "bench".
            table.Close();
            TNimbTable courses;
            courses.SetDatabaseName("bench");
            courses.SetTableName("menugang");
            courses.FieldDefs().Add("ID", ftAutoInc);
            courses.FieldDefs().Add("Menugang", ftString, 50);
            courses.FieldDefs().Add("Omschrijving", ftString, 80);
            courses.CreateTable();
            courses.Open();
            for (const char *course : kCourses) {
                courses.Append();
                courses.FieldByName("Menugang").SetAsString(course);
                // Gives descriptions such as "Gang Soep"; the join matches on the Menugang text,
                // not on ID.
                courses.FieldByName("Omschrijving").SetAsString(std::string("Gang ") + course);
                courses.Post();
            }
            courses.Close();
            const char *statements[] = {kJoin, kGroup, kUnion};
            // A new query per phase, so parsing, opening and closing are timed along with reading.
            for (int p = 0; p < 3; ++p) {
                const auto t = Clock::now();
                TNimbQuery query;
                query.SetDatabaseName("bench");
                query.SetSQLText(statements[p]);
                query.Open();
                size_t length = 0;
                // Field 0 is naam for join and union and bron for group; every row is read.
                for (query.First(); !query.Eof(); query.Next())
                    length += query.Fields()[0].AsString().size();
                query.Close();
                phase[p] = Seconds(t);
                benchmark::DoNotOptimize(length);
            }
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            // Leaves the loop after an error; the counters still take the phases that finished.
            break;
        }
        state.SetIterationTime(phase[0] + phase[1] + phase[2]);
    }
    for (int i = 0; i < 3; ++i)
        state.counters[kNames[i]] = phase[i];
    std::filesystem::remove_all(Folder());
}

// Takes a std::string because the course inserts are built by concatenation.
void Exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

void BM_SQLite(benchmark::State &state)
{
    double phase[3] = {};
    for (auto _ : state) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        sqlite3 *db = nullptr;
        try {
            if (sqlite3_open((Folder() + "/recepten.db").c_str(), &db) != SQLITE_OK)
                throw std::runtime_error("open");
            Exec(db, "CREATE TABLE recepten (ID INTEGER PRIMARY KEY, Naam TEXT NOT NULL, Foto BLOB, Menugang TEXT, "
                     "Snel INTEGER, Bron TEXT, Sterren INTEGER)");
            Exec(db, "CREATE TABLE menugang (ID INTEGER PRIMARY KEY, Menugang TEXT, Omschrijving TEXT)");
            Exec(db, "BEGIN");
            sqlite3_stmt *insert = nullptr;
            // ID is bound explicitly to i, giving the same 1 to kRecords ids as the engine's
            // ftAutoInc field.
            sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
            const std::vector<uint8_t> photo(256, 7);
            for (int i = 1; i <= kRecords; ++i) {
                const std::string naam = Name(i), bron = "Boek " + std::to_string(i % 53);
                sqlite3_bind_int(insert, 1, i);
                sqlite3_bind_text(insert, 2, naam.c_str(), -1, SQLITE_TRANSIENT);
                if (i % 3)
                    sqlite3_bind_blob(insert, 3, photo.data(), static_cast<int>(photo.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(insert, 3);
                sqlite3_bind_text(insert, 4, kCourses[i % 4], -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 5, i % 2);
                sqlite3_bind_text(insert, 6, bron.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 7, i % 5 + 1);
                // The step result is not checked here, unlike in the other SQL benchmark.
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            // The course names hold no quote marks, so the concatenated literals stay well formed.
            for (const char *course : kCourses)
                Exec(db, std::string("INSERT INTO menugang (Menugang, Omschrijving) VALUES ('") + course + "', 'Gang " +
                             course + "')");
            // One commit covers the load of both tables, all untimed.
            Exec(db, "COMMIT");
            const char *statements[] = {kJoin, kGroup, kUnion};
            for (int p = 0; p < 3; ++p) {
                const auto t = Clock::now();
                sqlite3_stmt *select = nullptr;
                // A failed prepare throws with SQLite's own message and skips the run.
                if (sqlite3_prepare_v2(db, statements[p], -1, &select, nullptr) != SQLITE_OK)
                    throw std::runtime_error(sqlite3_errmsg(db));
                size_t length = 0;
                // The loop ends on SQLITE_DONE and on any error alike.
                while (sqlite3_step(select) == SQLITE_ROW)
                    length += static_cast<size_t>(sqlite3_column_bytes(select, 0));
                sqlite3_finalize(select);
                phase[p] = Seconds(t);
                benchmark::DoNotOptimize(length);
            }
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
        }
        sqlite3_close(db);
        state.SetIterationTime(phase[0] + phase[1] + phase[2]);
    }
    for (int i = 0; i < 3; ++i)
        state.counters[kNames[i]] = phase[i];
    std::filesystem::remove_all(Folder());
}

// The engine is registered first in this file, the reverse of the other SQL benchmark.
BENCHMARK(BM_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
