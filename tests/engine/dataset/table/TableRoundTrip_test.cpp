// A recipe file written and read back through TNimbDatabase and TNimbTable
// only; several threads updating one table under the session lock; tables
// kept in memory.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace smulo {
namespace {

using test::AppendRecipe;
using test::Column;
using test::ErrorOf;
using test::RecipeFile;

// The values of one test record; sterren 0 stands for a NULL Sterren field.
struct Recipe {
    std::string naam, ingredienten, bereiding, type, bron, commentaar;
    std::vector<uint8_t> foto;
    bool snel;
    int sterren; // 0: NULL
};

// Builds a recipe that depends only on i, so ExpectRecipe can rebuild the expected values after
// reopening.
Recipe MakeRecipe(int i)
{
    Recipe r;
    // Names fall as i rises; every seventh gets 100 extra characters, e.g. i = 7 gives "Recept
    // 993" plus 100 'w', 110 of the 120 allowed.
    r.naam = "Recept " + std::to_string(1000 - i) + (i % 7 == 0 ? std::string(100, 'w') : "");
    // Memo length i * 37 % 3000, e.g. i = 60 gives 2220 copies of 'i', followed by CR LF and
    // "zout".
    r.ingredienten = std::string(static_cast<size_t>(i * 37 % 3000), 'a' + i % 26) + "\r\nzout";
    // Every fifth recipe has no preparation text, which Store leaves NULL.
    r.bereiding = i % 5 == 0 ? "" : "Koken " + std::to_string(i) + " minuten";
    r.type = i % 3 == 0 ? "-" : "Soep";
    r.bron = "Boek \xe9\xe8n"; // Windows-1252 text
    // Every fourth recipe gets a 20000-character comment memo.
    r.commentaar = i % 4 == 0 ? std::string(20000, 'c') : "";
    // Even recipes get a photo of 1000 + 13 * i bytes, e.g. 1026 bytes for i = 2; odd ones get
    // none.
    if (i % 2 == 0)
        for (int k = 0; k < 1000 + i * 13; ++k)
            r.foto.push_back(static_cast<uint8_t>(k * 31 + i));
    r.snel = i % 2 == 1;
    // Multiples of 6 give 0, so their Sterren stays NULL.
    r.sterren = i % 6;
    return r;
}

void Store(TNimbTable &table, const Recipe &r)
{
    table.Append();
    table.FieldByName("Naam").SetAsString(r.naam);
    table.FieldByName("Ingredienten").SetAsString(r.ingredienten);
    // An empty preparation is never written, which keeps the field NULL rather than empty.
    if (!r.bereiding.empty())
        table.FieldByName("Bereiding").SetAsString(r.bereiding);
    // For odd recipes this writes an empty byte vector.
    dynamic_cast<TBlobField &>(table.FieldByName("Foto")).SetAsBytes(r.foto);
    table.FieldByName("Type").SetAsString(r.type);
    table.FieldByName("Bron").SetAsString(r.bron);
    table.FieldByName("Commentaar").SetAsString(r.commentaar);
    table.FieldByName("Snel").SetAsBoolean(r.snel);
    if (r.sterren)
        table.FieldByName("Sterren").SetAsInteger(r.sterren);
    table.Post();
    // Each record is flushed to the file straight after its Post.
    table.FlushBuffers();
}

void ExpectRecipe(TNimbTable &table, const Recipe &r, int id)
{
    SCOPED_TRACE("recipe " + std::to_string(id));
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), id);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), r.naam);
    EXPECT_EQ(table.FieldByName("Ingredienten").AsString(), r.ingredienten);
    EXPECT_EQ(table.FieldByName("Bereiding").IsNull(), r.bereiding.empty());
    // A NULL memo reads back as an empty string, so this holds for both cases.
    EXPECT_EQ(table.FieldByName("Bereiding").AsString(), r.bereiding);
    EXPECT_EQ(dynamic_cast<TBlobField &>(table.FieldByName("Foto")).AsBytes(), r.foto);
    EXPECT_EQ(table.FieldByName("Type").AsString(), r.type);
    EXPECT_EQ(table.FieldByName("Bron").AsString(), r.bron);
    EXPECT_EQ(table.FieldByName("Commentaar").AsString(), r.commentaar);
    EXPECT_EQ(table.FieldByName("Snel").AsBoolean(), r.snel);
    // Store never writes Slank, so it must be NULL for every record.
    EXPECT_TRUE(table.FieldByName("Slank").IsNull());
    EXPECT_EQ(table.FieldByName("Sterren").IsNull(), r.sterren == 0);
    if (r.sterren) {
        EXPECT_EQ(table.FieldByName("Sterren").AsInteger(), r.sterren);
    }
}

TEST(TableRoundTrip, RecipeFileWrittenClosedReopenedAndReadBack)
{
    constexpr int kRecipes = 60;
    RecipeFile file;
    {
        TNimbTable &table = file.OpenRecipes();
        for (int i = 1; i <= kRecipes; ++i)
            Store(table, MakeRecipe(i));
        // One recipe edited, one deleted before closing.
        table.Locate("ID", Variant(10), {});
        table.Edit();
        table.FieldByName("Bron").SetAsString("Internet");
        table.Post();
        table.Locate("ID", Variant(20), {});
        table.Delete();
        EXPECT_EQ(table.RecordCount(), kRecipes - 1);
    }
    // Destroys every table component, including the one used above, and connects a new database to
    // the same file.
    file.Reconnect();
    TNimbTable &table = file.NewTable("recepten");
    table.Open();
    ASSERT_EQ(table.RecordCount(), kRecipes - 1);
    // The reopened definitions end with the AutoInc field, although DefineRecipeTable added ID
    // first.
    EXPECT_EQ(table.FieldDefs().Items(table.FieldDefs().Count() - 1).DataType(), ftAutoInc);
    int expectedId = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        ++expectedId;
        // The deleted recipe 20 is skipped, so the loop compares against IDs 1 to 19 and 21 to 60.
        if (expectedId == 20)
            ++expectedId;
        Recipe r = MakeRecipe(expectedId);
        if (expectedId == 10)
            r.bron = "Internet";
        ExpectRecipe(table, r, expectedId);
    }
    // The loop must have ended at the last recipe, 60.
    EXPECT_EQ(expectedId, kRecipes);
    // The name index gives the name order.
    table.SetIndexName("Naam");
    const std::vector<std::string> names = Column(table, "Naam");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    table.Last();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), names.back());
    // A new recipe after reopening continues the row ids.
    AppendRecipe(table, "Nagerecht");
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), kRecipes + 1);
    std::vector<std::string> tables;
    table.GetTableNames(tables);
    // The recipe file holds this one table only.
    EXPECT_EQ(tables, std::vector<std::string>{"recepten"});
}

TEST(TableRoundTrip, ThreadsUpdatingOneTableUnderTheSessionLockLoseNoUpdate)
{
    RecipeFile file;
    {
        TNimbTable &table = file.OpenRecipes();
        // AppendRecipe with 0 stars leaves Sterren NULL, so the counter is set to 0 explicitly
        // before the threads add to it.
        AppendRecipe(table, "Teller", 0);
        table.Edit();
        table.FieldByName("Sterren").SetAsInteger(0);
        table.Post();
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    // One component per thread, each opened by database name, so all of them reach the same table.
    std::vector<std::unique_ptr<TNimbTable>> tables;
    for (int t = 0; t < kThreads; ++t) {
        tables.push_back(std::make_unique<TNimbTable>());
        tables.back()->SetDatabaseName("recepten");
        tables.back()->SetTableName("recepten");
        tables.back()->Open();
    }
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TNimbTable &table = *tables[static_cast<size_t>(t)];
            try {
                for (int round = 0; round < kRounds; ++round) {
                    // The lock spans the read, the increment, the Post and the append; without it
                    // two threads could read the same count and one increment would be lost.
                    TNimbSessionLock lock(table.Session());
                    // The counter record is the first one, ahead of the appended records.
                    table.First();
                    table.Edit();
                    table.FieldByName("Sterren").SetAsInteger(table.FieldByName("Sterren").AsInteger() + 1);
                    table.Post();
                    // Each thread also adds a record of its own.
                    AppendRecipe(table, "Draad " + std::to_string(t) + "/" + std::to_string(round));
                }
            } catch (const std::exception &error) {
                // Each thread writes only its own slot; all slots are checked after the joins.
                errors[static_cast<size_t>(t)] = error.what();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const std::string &error : errors)
        EXPECT_EQ(error, "");
    TNimbTable &check = file.NewTable("recepten");
    check.Open();
    // 4 threads times 40 rounds, so 160 increments.
    EXPECT_EQ(check.FieldByName("Sterren").AsInteger(), kThreads * kRounds);
    // The counter record plus one record per round of every thread, 161 in all.
    EXPECT_EQ(check.RecordCount(), 1 + kThreads * kRounds);
    std::vector<std::string> ids = Column(check, "ID");
    std::sort(ids.begin(), ids.end());
    // After sorting, equal IDs would sit next to each other; adjacent_find finds none.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()); // row ids unique
}

TEST(TableRoundTrip, InMemoryTableAndTheSwitchKeepTheData)
{
    RecipeFile file;
    TNimbTable &memory = file.NewTable("kladblok");
    // An empty database name with in-memory storage; after CreateTable the name reads "MEMORY".
    memory.SetDatabaseName("");
    memory.SetInMemory(true);
    test::DefineRecipeTable(memory);
    memory.CreateTable();
    EXPECT_EQ(memory.DatabaseName(), "MEMORY");
    memory.Open();
    AppendRecipe(memory, "Vluchtig");
    EXPECT_EQ(Column(memory, "Naam"), std::vector<std::string>{"Vluchtig"});

    // A disk table switched into memory keeps its records, and back again.
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Blijvend");
    // Switching an open disk table into memory keeps it active with its records.
    table.SetInMemory(true);
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(Column(table, "Naam"), std::vector<std::string>{"Blijvend"});
    AppendRecipe(table, "In het geheugen");
    // Switching back writes the records to disk, including the one appended in memory, as the
    // reopened table shows.
    table.SetInMemory(false);
    EXPECT_TRUE(table.Active());
    table.Close();
    file.Reconnect();
    TNimbTable &reopened = file.NewTable("recepten");
    reopened.Open();
    EXPECT_EQ(Column(reopened, "Naam"), (std::vector<std::string>{"Blijvend", "In het geheugen"}));
}

TEST(TableRoundTrip, TemporaryTableLivesBesideTheDatabase)
{
    RecipeFile file;
    TNimbTable &scratch = file.NewTable("@TABLE1");
    scratch.SetTemporary(true);
    scratch.FieldDefs().Add("Naam", ftString, 40);
    scratch.CreateTable();
    scratch.Open();
    scratch.AppendRecord({Variant("tussenresultaat")});
    EXPECT_EQ(Column(scratch, "Naam"), std::vector<std::string>{"tussenresultaat"});
    std::vector<std::string> tables;
    scratch.GetTableNames(tables);
    // The temporary table is not listed among the recipe file's tables.
    EXPECT_TRUE(tables.empty()); // not in the recipe file
    // While it is open, the name cannot be opened in the recipe file's own store.
    TNimbTable &own = file.NewTable("@TABLE1");
    // While the temporary table is open, the same name cannot be opened in the normal store.
    EXPECT_EQ(ErrorOf([&] { own.Open(); }),
              "TNimbDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    EXPECT_FALSE(own.Active());
    scratch.Close();
    // The table is closed before it is deleted.
    scratch.DeleteTable();
}

TEST(TableRoundTrip, ExistsAnswersWithoutConnectingAndDoesNotCreateFiles)
{
    test::TempDir dir;
    TNimbTable table;
    // The table points at a file directly, without a database component.
    table.SetDatabaseFileName(dir.File("nieuw.smu"));
    table.SetTableName("recepten");
    EXPECT_FALSE(table.Exists());
    // Exists answers false and does not create the missing file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("nieuw.smu")));
    test::DefineRecipeTable(table);
    // CreateTable creates the container file.
    table.CreateTable();
    EXPECT_TRUE(std::filesystem::exists(dir.File("nieuw.smu")));
    EXPECT_TRUE(table.Exists());
    table.SetTableName("anders");
    // Another name in the same file does not exist.
    EXPECT_FALSE(table.Exists());
}

} // namespace
} // namespace smulo
