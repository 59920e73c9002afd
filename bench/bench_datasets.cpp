// The table dataset beside SQLite on 100,000 recipe-like records in a recipe
// file (container): appending through Append / Post (SQLite: prepared INSERTs
// in one transaction), walking the table with Next reading three fields
// (SQLite: a SELECT of those fields), and reading record i for 1,000 random i
// through the positional read (SQLite: SELECT ... WHERE ID = ?). The storage
// manager's own append of the same records is measured in the same run as the
// floor under the dataset. Both sides run their defaults (cache, rollback
// journal, full sync). The counters give each phase's medians over three
// rounds and the median ratio ours / SQLite.
#include "BenchPhases.h"
#include "engine/dataset/NimbTable.h"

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

// Times the engine's table dataset and SQLite on the same generated recipes, each side working in
// a folder named by process id that is wiped before it runs. BM_Datasets runs kRounds rounds, each
// calling RunSQLite and then RunNimb. Each side builds its file from scratch, appends kRecords
// records, then reopens to walk every row and read kRandomReads rows at positions drawn from a
// fixed seed, so both sides read the same rows in the same order. Timings go into one TPhaseTimes
// under shared phase names, ours through Ours and SQLite through Anchor, and Report turns them
// into counters.
constexpr int kRecords = 100000;
constexpr int kRandomReads = 1000;
constexpr int kRounds = 3;

std::string Folder()
{
    // The process id in the name keeps two bench runs at once from wiping each other's files.
    return "/tmp/smulo-bench-datasets-" + std::to_string(::getpid());
}

// sterren is a 32-bit int because RunNimb copies it as four raw bytes into the storage image.
struct Recipe {
    std::string naam, type, soort, menugang, keuken, bron;
    int32_t sterren;
    bool snel, slank;
};

// Each field is a function of i alone. Every third i (i % 3 == 0) is Soep and slank, the rest
// Ovenschotel, stars cycle 1..5 and snel alternates. For example, i = 6 gives Soep, "Kookboek 6",
// 2 stars, snel false and slank true.
Recipe MakeRecipe(int i)
{
    Recipe r;
    r.naam = "Recept nummer " + std::to_string(i);
    r.type = i % 3 ? "Ovenschotel" : "Soep";
    r.soort = "Vegetarisch";
    r.menugang = "Hoofdgerecht";
    r.keuken = "Italiaans";
    r.bron = "Kookboek " + std::to_string(i % 37);
    r.sterren = i % 5 + 1;
    r.snel = i % 2;
    r.slank = i % 3 == 0;
    return r;
}

std::vector<int> RandomPositions()
{
    // The fixed seed gives both engines the same 1,000 positions in 0..kRecords-1. Duplicates can
    // occur and are read again.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> draw(0, kRecords - 1);
    std::vector<int> positions(kRandomReads);
    for (int &p : positions)
        p = draw(random);
    return positions;
}

// ----------------------------------------------------------------- the engine

void DefineRecipes(TNimbTable &table)
{
    // Eleven fields. Naam alone gets the extra true argument, mirrored by NOT NULL in the SQLite
    // table. Bookmark is defined on both sides but never written.
    TFieldDefs &defs = table.FieldDefs();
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
}

std::unique_ptr<TNimbDatabase> OpenDatabase()
{
    auto database = std::make_unique<TNimbDatabase>();
    // RecipeTable sets this same name on its tables.
    database->SetDatabaseName("bench");
    database->SetDatabaseFileName(Folder() + "/recepten.smu");
    database->Open();
    return database;
}

std::unique_ptr<TNimbTable> RecipeTable()
{
    auto table = std::make_unique<TNimbTable>();
    table->SetDatabaseName("bench");
    table->SetTableName("recepten");
    return table;
}

void RunNimb(TPhaseTimes &times)
{
    // The positions are drawn before any clock starts, so drawing them is not timed.
    const std::vector<int> positions = RandomPositions();
    {
        // The folder is emptied every round, so each append starts on an empty file and never
        // meets the previous round's tables.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        auto database = OpenDatabase();
        // stage names the phase in progress. A failure is rethrown with it, as in "walk: nothing
        // read".
        const char *stage = "storage append";
        try {
            {
                // The storage manager alone, in a second table: the floor.
                auto table = RecipeTable();
                table->SetTableName("floor");
                DefineRecipes(*table);
                table->CreateTable();
                table->Open();
                // This goes below the dataset layer: each record is built as a raw image and
                // handed straight to the data manager.
                TNimbDataManager &m = *table->DataManager();
                std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
                const auto t = Clock::now();
                for (int i = 1; i <= kRecords; ++i) {
                    const Recipe r = MakeRecipe(i);
                    // The image is zeroed for every record, so text shorter than its field is
                    // followed by zero bytes, not by bytes of the previous record.
                    std::fill(image.begin(), image.end(), 0);
                    auto text = [&](int f, const std::string &s) {
                        // The text is copied without a terminator and relies on the zeroed image.
                        // Header numbers here run from Naam = 0 to Sterren = 9, with ID taking no
                        // number, since SetRowID carries it.
                        std::memcpy(image.data() + m.FieldHeader(f).Offset, s.data(), s.size());
                    };
                    text(0, r.naam);
                    text(1, r.type);
                    text(2, r.soort);
                    text(3, r.menugang);
                    text(4, r.keuken);
                    image[static_cast<size_t>(m.FieldHeader(5).Offset)] = r.snel;
                    image[static_cast<size_t>(m.FieldHeader(6).Offset)] = r.slank;
                    text(8, r.bron);
                    // The int32 is copied as four raw bytes in host byte order.
                    std::memcpy(image.data() + m.FieldHeader(9).Offset, &r.sterren, 4);
                    // Field 7 is Bookmark, the only field left unset, so it is marked null.
                    m.SetNull(image.data(), 7, true);
                    // The row id stands in for the ID field and is numbered from 1, like SQLite's
                    // AUTOINCREMENT.
                    m.SetRowID(image.data(), i);
                    m.AppendRecord(image.data(), 0);
                }
                // Flushing inside the timed span counts the writing of buffered records in the
                // append.
                m.FlushBuffers();
                times.Ours("storage_append", Seconds(t));
            }
            stage = "dataset append";
            {
                auto table = RecipeTable();
                DefineRecipes(*table);
                table->CreateTable();
                table->Open();
                // Fields are looked up once before the clock starts, so the lookup by name is not
                // paid per record.
                TField &naam = table->FieldByName("Naam");
                TField &type = table->FieldByName("Type");
                TField &soort = table->FieldByName("Soort");
                TField &menugang = table->FieldByName("Menugang");
                TField &keuken = table->FieldByName("Keuken");
                TField &snel = table->FieldByName("Snel");
                TField &slank = table->FieldByName("Slank");
                TField &bron = table->FieldByName("Bron");
                TField &sterren = table->FieldByName("Sterren");
                const auto t = Clock::now();
                for (int i = 1; i <= kRecords; ++i) {
                    const Recipe r = MakeRecipe(i);
                    table->Append();
                    naam.SetAsString(r.naam);
                    type.SetAsString(r.type);
                    soort.SetAsString(r.soort);
                    menugang.SetAsString(r.menugang);
                    keuken.SetAsString(r.keuken);
                    snel.SetAsBoolean(r.snel);
                    slank.SetAsBoolean(r.slank);
                    bron.SetAsString(r.bron);
                    sterren.SetAsInteger(r.sterren);
                    table->Post();
                }
                // As in the floor phase, the flush is timed with the appends.
                table->FlushBuffers();
                times.Ours("append", Seconds(t));
            }
            stage = "walk";
            {
                // A new table object opens the recepten table written above without defining its
                // fields again.
                auto table = RecipeTable();
                table->Open();
                TField &naam = table->FieldByName("Naam");
                TField &type = table->FieldByName("Type");
                TField &sterren = table->FieldByName("Sterren");
                // check adds up string lengths and stars so that every read is used. A zero after
                // the walk means no record was read.
                int64_t check = 0;
                auto t = Clock::now();
                for (table->First(); !table->Eof(); table->Next())
                    check +=
                        static_cast<int64_t>(naam.AsString().size() + type.AsString().size()) + sterren.AsInteger();
                times.Ours("walk", Seconds(t));
                if (check == 0)
                    throw std::runtime_error("nothing read");
                t = Clock::now();
                for (const int position : positions) {
                    // Constructing it positions the table at record number position + 1, counting
                    // from 1, and the fields below read that record.
                    TPositionalRead read(*table, position + 1);
                    check += static_cast<int64_t>(naam.AsString().size()) + sterren.AsInteger();
                }
                times.Ours("random1000", Seconds(t));
                benchmark::DoNotOptimize(check);
            }
        } catch (const std::exception &error) {
            // Any failure in the phases comes out here as one error prefixed with its stage.
            throw std::runtime_error(std::string(stage) + ": " + error.what());
        }
        // The database is closed before the block ends, so the next round can remove the folder.
        database.reset();
    }
}

// ----------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    // The message is allocated by SQLite, so it is copied before sqlite3_free. A null message
    // falls back to a generic text.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

void RunSQLite(TPhaseTimes &times)
{
    const std::vector<int> positions = RandomPositions();
    const std::string file = Folder() + "/recepten.sqlite";
    {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        Exec(db, "CREATE TABLE recepten (ID INTEGER PRIMARY KEY AUTOINCREMENT, Naam VARCHAR(120) NOT NULL, "
                 "Type VARCHAR(50), Soort VARCHAR(50), Menugang VARCHAR(50), Keuken VARCHAR(50), Snel BOOLEAN, "
                 "Slank BOOLEAN, Bookmark BOOLEAN, Bron VARCHAR(80), Sterren INTEGER)");
        // The clock starts before BEGIN, so the COMMIT, with its sync, falls inside the timed
        // append.
        auto t = Clock::now();
        Exec(db, "BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO recepten (Naam, Type, Soort, Menugang, Keuken, Snel, Slank, Bron, Sterren) "
                           "VALUES (?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr);
        for (int i = 1; i <= kRecords; ++i) {
            const Recipe r = MakeRecipe(i);
            // SQLITE_STATIC is enough because r lives until after sqlite3_step, which is when
            // SQLite reads the bound text.
            sqlite3_bind_text(insert, 1, r.naam.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, r.type.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, r.soort.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, r.menugang.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, r.keuken.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 6, r.snel);
            sqlite3_bind_int(insert, 7, r.slank);
            sqlite3_bind_text(insert, 8, r.bron.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 9, r.sterren);
            sqlite3_step(insert);
            // The reset lets the prepared statement run again with the next record's bindings.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        times.Anchor("append", Seconds(t));
        sqlite3_close(db);

        // The connection is closed and reopened, so the walk starts on a fresh connection, as ours
        // opens a new table object.
        sqlite3_open(file.c_str(), &db);
        t = Clock::now();
        sqlite3_stmt *select = nullptr;
        // ORDER BY ID walks in the order of the primary key, the counterpart of First/Next.
        sqlite3_prepare_v2(db, "SELECT Naam, Type, Sterren FROM recepten ORDER BY ID", -1, &select, nullptr);
        int64_t check = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Each text column is copied into a std::string before its length is taken.
            const std::string naam = reinterpret_cast<const char *>(sqlite3_column_text(select, 0));
            const std::string type = reinterpret_cast<const char *>(sqlite3_column_text(select, 1));
            check += static_cast<int64_t>(naam.size() + type.size()) + sqlite3_column_int(select, 2);
        }
        sqlite3_finalize(select);
        times.Anchor("walk", Seconds(t));

        t = Clock::now();
        sqlite3_stmt *one = nullptr;
        sqlite3_prepare_v2(db, "SELECT Naam, Sterren FROM recepten WHERE ID = ?", -1, &one, nullptr);
        for (const int position : positions) {
            // position + 1 turns the 0-based draw into the 1-based ID that AUTOINCREMENT assigned.
            sqlite3_bind_int(one, 1, position + 1);
            // A missing row adds nothing to check.
            if (sqlite3_step(one) == SQLITE_ROW) {
                const std::string naam = reinterpret_cast<const char *>(sqlite3_column_text(one, 0));
                check += static_cast<int64_t>(naam.size()) + sqlite3_column_int(one, 1);
            }
            sqlite3_reset(one);
        }
        sqlite3_finalize(one);
        times.Anchor("random1000", Seconds(t));
        benchmark::DoNotOptimize(check);
        sqlite3_close(db);
    }
}

// Three rounds, SQLite and ours in turns on a fresh folder; the counters
// give each phase's medians and the median ratio ours / SQLite
// (storage_append, the storage manager's own append, is ours alone).
void BM_Datasets(benchmark::State &state)
{
    // One TPhaseTimes collects every round, so Report can take medians across rounds.
    TPhaseTimes times;
    for (auto _ : state) {
        try {
            // SQLite goes first in each round. Both sides wipe the folder, so neither sees the
            // other's files.
            for (int round = 0; round < kRounds; ++round) {
                RunSQLite(times);
                RunNimb(times);
            }
        } catch (const std::exception &error) {
            // A failure in any round skips the benchmark with the staged message and leaves the
            // loop.
            state.SkipWithError(error.what());
            break;
        }
    }
    times.Report(state);
    // Removing the folder afterwards leaves no bench files behind, whether the run finished or was
    // skipped.
    std::filesystem::remove_all(Folder());
}

} // namespace

// One iteration only: the rounds inside supply the repetition, and the result is shown in seconds.
BENCHMARK(BM_Datasets)->Iterations(1)->Unit(benchmark::kSecond);
