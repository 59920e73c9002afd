// Key searches of the table dataset beside SQLite on 100,000 recipe-like
// records in a recipe file: FindNearest for type-ahead on the name index
// (SQLite: the first name not below the typed text in a NOCASE index) and
// Locate on the name ignoring case (SQLite: the first record with that name,
// NOCASE index). Each iteration performs 1,000 searches on each side in
// turns; the output gives both medians and the median ratio ours / SQLite
// in wall and in processor time.
#include "BenchPhases.h"
#include "engine/dataset/NimbTable.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

constexpr int kRecords = 100000;
constexpr int kSearches = 1000;

// The process id in the folder name keeps runs that overlap from sharing files.
std::string Folder()
{
    return "/tmp/smulo-bench-keys-" + std::to_string(::getpid());
}

std::string NameOf(int i, std::mt19937 &random)
{
    static const char *const words[] = {"tomaten", "soep", "erwten", "pasta", "kip", "ui", "knoflook", "taart"};
    // Two of eight lowercase words plus the index make each name unique; for example, "soep",
    // "kip" and 12 give "soepkip 12", and the next line turns this into "Soepkip 12".
    std::string name = std::string(words[random() % 8]) + words[random() % 8] + " " + std::to_string(i);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// One table in the recipe file and one SQLite table hold the same rows in the same order, together
// with the texts both sides search for.
struct TFixture {
    std::unique_ptr<TNimbDatabase> database;
    std::unique_ptr<TNimbTable> table;
    sqlite3 *db = nullptr;
    std::vector<std::string> names;    // every record's name
    std::vector<std::string> prefixes; // typed texts
    std::vector<std::string> wanted;   // names to locate, in other case

    TFixture()
    {
        // Anything left by an earlier run with the same pid is wiped first.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        database = std::make_unique<TNimbDatabase>();
        database->SetDatabaseName("bench");
        database->SetDatabaseFileName(Folder() + "/recepten.smu");
        database->Open();
        table = std::make_unique<TNimbTable>();
        table->SetDatabaseName("bench");
        table->SetTableName("recepten");
        table->FieldDefs().Add("ID", ftAutoInc);
        table->FieldDefs().Add("Naam", ftString, 120, true);
        table->FieldDefs().Add("Type", ftString, 50);
        table->FieldDefs().Add("Sterren", ftInteger);
        // The case-insensitive index is the counterpart of the NOCASE index on the SQLite side.
        table->IndexDefs().Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
        table->CreateTable();
        table->Open();

        if (sqlite3_open((Folder() + "/recepten.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        Exec("CREATE TABLE recepten (ID INTEGER PRIMARY KEY, naam TEXT NOT NULL, type TEXT, sterren INTEGER)");
        Exec("CREATE INDEX naam_idx ON recepten (naam COLLATE NOCASE)");
        Exec("BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (?, ?, ?, ?)", -1, &insert, nullptr);

        // The fixed seed makes the names and the search texts the same on every run.
        std::mt19937 random(7);
        TNimbDataManager &m = *table->DataManager();
        const int naam = m.InternalGetFieldNo("Naam"), type = m.InternalGetFieldNo("Type"),
                  sterren = m.InternalGetFieldNo("Sterren");
        // Records are written as raw images straight through the data manager. The image is
        // zero-filled before each record so that a shorter name leaves no bytes of the previous
        // one.
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        // Automatic flushing is off during the bulk load and switched back on afterwards.
        m.SetAutoFlush(false, false);
        for (int i = 0; i < kRecords; ++i) {
            const std::string name = NameOf(i, random);
            const std::string ty = i % 3 ? "Ovenschotel" : "Soep";
            const int32_t stars = i % 5 + 1;
            names.push_back(name);
            std::fill(image.begin(), image.end(), 0);
            std::memcpy(image.data() + m.FieldHeader(naam).Offset, name.data(), name.size());
            std::memcpy(image.data() + m.FieldHeader(type).Offset, ty.data(), ty.size());
            std::memcpy(image.data() + m.FieldHeader(sterren).Offset, &stars, 4);
            // The row id i + 1 equals the ID bound on the SQLite side.
            m.SetRowID(image.data(), i + 1);
            m.AppendRecord(image.data(), 0);
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, ty.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, stars);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        m.SetAutoFlush(true, true);
        sqlite3_finalize(insert);
        Exec("COMMIT");
        // The table is reopened on the Naam index, because FindNearest searches the current index.
        table->Close();
        table->SetIndexName("Naam");
        table->Open();

        // The searches are drawn from the same generator after all names, so they depend on the
        // seed as well.
        for (int s = 0; s < kSearches; ++s) {
            const std::string &name = names[random() % names.size()];
            // The prefix is 1 to 6 characters of an existing name; for example, length 3 of
            // "Soepkip 12" gives "Soe".
            prefixes.push_back(name.substr(0, 1 + random() % 6));
            std::string other = name;
            for (char &c : other)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            wanted.push_back(other);
        }
    }
    ~TFixture()
    {
        // The table is released before its database, and both engines are closed before the folder
        // is removed.
        table.reset();
        database.reset();
        sqlite3_close(db);
        std::filesystem::remove_all(Folder());
    }
    void Exec(const char *sql)
    {
        char *error = nullptr;
        // Failures are turned into exceptions carrying SQLite's message, or "?" when there is
        // none.
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }
};

TFixture &Fixture()
{
    // The fixture is built once, on the first benchmark that asks for it, and both benchmarks
    // share it.
    static TFixture fixture;
    return fixture;
}

void BM_FindNearest(benchmark::State &state)
{
    TFixture &f = Fixture();
    sqlite3_stmt *query = nullptr;
    // The statement returns the first name not below the prefix in NOCASE order, the same row
    // FindNearest should land on.
    sqlite3_prepare_v2(f.db,
                       "SELECT ID, naam FROM recepten WHERE naam >= ?1 COLLATE NOCASE ORDER BY naam COLLATE NOCASE "
                       "LIMIT 1",
                       -1, &query, nullptr);
    TField &id = f.table->FieldByName("ID");
    int64_t sum = 0;
    bench::RunInTurns(
        state,
        [&] {
            for (const std::string &prefix : f.prefixes) {
                f.table->FindNearest({Variant(prefix)});
                // The ids are summed and passed to DoNotOptimize so the searches cannot be
                // optimized away.
                sum += id.AsInteger();
            }
        },
        [&] {
            for (const std::string &prefix : f.prefixes) {
                // SQLITE_STATIC is enough because each prefix outlives its step and reset.
                sqlite3_bind_text(query, 1, prefix.c_str(), -1, SQLITE_STATIC);
                // No row comes back when the prefix sorts after every name; that search then adds
                // nothing to the sum.
                if (sqlite3_step(query) == SQLITE_ROW)
                    sum += sqlite3_column_int(query, 0);
                sqlite3_reset(query);
            }
        });
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FindNearest)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

void BM_Locate(benchmark::State &state)
{
    TFixture &f = Fixture();
    sqlite3_stmt *query = nullptr;
    sqlite3_prepare_v2(f.db,
                       "SELECT ID, naam, type, sterren FROM recepten WHERE naam = ?1 COLLATE NOCASE ORDER BY naam "
                       "COLLATE NOCASE LIMIT 1",
                       -1, &query, nullptr);
    TLocateOptions options;
    options.Include(loCaseInsensitive);
    TField &id = f.table->FieldByName("ID");
    int64_t sum = 0;
    // Once `found` is false, the short-circuit skips the remaining Locate calls and steps, and the
    // run is reported as skipped.
    bool found = true;
    bench::RunInTurns(
        state,
        [&] {
            for (const std::string &name : f.wanted) {
                // Locate is given case-insensitive options, matching the NOCASE comparison in the
                // SQLite query.
                found = found && f.table->Locate("Naam", Variant(name), options);
                sum += id.AsInteger();
            }
        },
        [&] {
            for (const std::string &name : f.wanted) {
                sqlite3_bind_text(query, 1, name.c_str(), -1, SQLITE_STATIC);
                found = found && sqlite3_step(query) == SQLITE_ROW;
                sum += sqlite3_column_int(query, 0);
                sqlite3_reset(query);
            }
        });
    sqlite3_finalize(query);
    if (!found)
        state.SkipWithError("a name was not found");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Locate)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

} // namespace
