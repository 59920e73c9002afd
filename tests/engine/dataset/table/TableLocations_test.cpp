// Where a table lives and who shares it: a folder of table files, two
// database components on one recipe file (one storage manager, the read-only
// rule); and the value interface the SQL processor uses.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include "engine/dataset/NTblExcept.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace smulo {
namespace {

using test::AppendRecipe;
using test::Column;
using test::ErrorOf;
using test::RecipeFile;

using Names = std::vector<std::string>;

TEST(TableLocations, FolderStoreKeepsTheTableFilesInTheFolder)
{
    test::TempDir dir;
    // The trailing separator stays in the name; the test then expects the table's files directly
    // inside the temporary folder.
    const std::string folder = dir.Path().string() + "/";
    {
        TNimbTable table;
        table.SetDatabaseName(folder);
        table.SetTableName("soort");
        // Only the AutoInc ID and Soort are defined, and each AppendRecord below passes a single
        // value; the test expects that value in Soort, while ID is filled automatically.
        table.FieldDefs().Add("ID", ftAutoInc);
        table.FieldDefs().Add("Soort", ftString, 50);
        table.CreateTable();
        table.Open();
        table.AppendRecord({Variant("Vis")});
        table.AppendRecord({Variant("Vlees")});
    }
    // The inner component was destroyed at the closing brace, so these files are what the closed
    // table left on disk.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "soort.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "soort.idx"));
    TNimbTable again;
    again.SetDatabaseName(folder);
    again.SetTableName("soort");
    // Exists is asked of a component that has not been opened yet.
    EXPECT_TRUE(again.Exists());
    again.Open();
    EXPECT_EQ(Column(again, "Soort"), (Names{"Vis", "Vlees"}));
}

TEST(TableLocations, DamagedTableFilesRaiseOnOpenAndLeaveTheTableClosed)
{
    test::TempDir dir;
    const std::string folder = dir.Path().string() + "/";
    {
        TNimbTable table;
        table.SetDatabaseName(folder);
        table.SetTableName("soort");
        table.FieldDefs().Add("ID", ftAutoInc);
        table.FieldDefs().Add("Soort", ftString, 50);
        table.CreateTable();
        table.Open();
        for (int i = 0; i < 20; ++i)
            table.AppendRecord({Variant("Soort " + std::to_string(i))});
    }
    // A valid 20-record data file, kept so each damaged variant is built from the same bytes.
    const std::string original = test::ReadWholeFile(dir.Path() / "soort.dat");
    // Cut inside the header, inside the records, and garbage instead of the header.
    std::string garbage = original;
    // Overwrites up to the first 300 bytes with a pattern that depends on the position, so the
    // header no longer reads as a header.
    for (size_t i = 0; i < 300 && i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(0xA5 ^ i);
    // Three damaged files in turn: only the first 100 bytes, everything but the last 7 bytes, and
    // the overwritten header.
    for (const std::string &damaged : {original.substr(0, 100), original.substr(0, original.size() - 7), garbage}) {
        test::WriteWholeFile(dir.Path() / "soort.dat", damaged);
        // A fresh component for each variant, so no state from a failed open carries into the next
        // attempt.
        TNimbTable table;
        table.SetDatabaseName(folder);
        table.SetTableName("soort");
        const std::string error = ErrorOf([&] { table.Open(); });
        // rfind with start position 0 only matches at the very beginning, so this checks that the
        // message starts with this prefix.
        EXPECT_EQ(error.rfind("TNimbDataset.OpenTable - table \"soort\" does not exist or some files of table are "
                              "missed or locked. ",
                              0),
                  0u)
            << error;
        EXPECT_GT(error.size(), 100u) << error; // the reason follows
        // A failed open must leave the component inactive and detached from any database.
        EXPECT_FALSE(table.Active());
        EXPECT_EQ(table.Database(), nullptr);
    }
    // No storage manager outlives the three failed opens.
    EXPECT_EQ(DataManagerCount(), 0);
}

TEST(TableLocations, TwoDatabasesOnOneFileShareTheTableAndTheReadOnlyRule)
{
    RecipeFile file;
    TNimbTable &writer = file.OpenRecipes();
    AppendRecipe(writer, "Gedeeld");
    // A second database component under its own name, pointed at the same file path as the
    // fixture's database.
    TNimbDatabase second;
    second.SetDatabaseName("tweede");
    second.SetDatabaseFileName(file.Path());
    second.Open();
    // Both database components resolve to one handle for the file.
    EXPECT_EQ(second.Handle(), file.Database().Handle());
    TNimbTable reader;
    reader.SetDatabaseName("tweede");
    reader.SetTableName("recepten");
    reader.Open();
    // Tables reached through either database share one storage manager.
    EXPECT_EQ(reader.DataManager(), writer.DataManager());
    // The reader sees the writer's record as soon as it opens.
    EXPECT_EQ(reader.FieldByName("Naam").AsString(), "Gedeeld");
    AppendRecipe(reader, "Via de tweede");
    // The writer counts the reader's append only after Refresh, giving 2 records.
    writer.Refresh();
    EXPECT_EQ(writer.RecordCount(), 2);
    // Everything on the file is closed first, so the read-only database below is the first to open
    // the location again.
    reader.Close();
    second.Close();
    writer.Close();
    file.Database().Close();

    // A read-only first database makes the location read-only for every
    // database and table that joins it.
    TNimbDatabase readOnly;
    readOnly.SetDatabaseName("alleenlezen");
    readOnly.SetDatabaseFileName(file.Path());
    readOnly.SetReadOnly(true);
    readOnly.Open();
    // The fixture's database did not ask for read-only, yet it joins the location after the
    // read-only one and inherits that state.
    file.Database().Open();
    EXPECT_TRUE(file.Database().ReadOnly());
    TNimbTable &table = file.NewTable("recepten");
    table.Open();
    EXPECT_FALSE(table.CanModify());
    EXPECT_EQ(table.RecordCount(), 2);
    // Appending on the read-only location raises instead of entering insert mode.
    EXPECT_EQ(ErrorOf([&] { table.Append(); }), "Cannot modify a read-only dataset");
}

TEST(TableLocations, ValueInterfaceReadsAndWritesFieldsAndTheRowId)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    // The component name chosen here appears as the prefix of the error messages checked at the
    // end.
    table.SetName("et_main");
    AppendRecipe(table, "Erwtensoep", 4);
    const int fieldCount = table.DataManager()->FieldCount();
    TNimbFieldValue value;
    // Numbers in the value interface do not follow the field definitions: 0 is Naam and 3 is Foto,
    // the AutoInc ID is reached at fieldCount, and fieldCount + 1 is refused.
    table.GetFieldValue(value, 0);
    EXPECT_EQ(value.FieldType, ftString);
    EXPECT_EQ(std::string(value.Data.begin(), value.Data.end()), "Erwtensoep");
    table.GetFieldValue(value, fieldCount);
    EXPECT_EQ(value.FieldType, ftAutoInc);
    int32_t rowID;
    // Data holds the row id as 4 bytes; memcpy copies them into an int32_t without relying on the
    // vector's alignment.
    std::memcpy(&rowID, value.Data.data(), 4);
    EXPECT_EQ(rowID, 1);
    table.GetFieldValue(value, 3); // Foto: no photo
    EXPECT_TRUE(value.IsNull);

    // A new record filled through the interface, with a row id of its own.
    table.Append();
    // Fields in order: type, IsNull, then the raw bytes.
    TNimbFieldValue naam{ftString, false, {'P', 'a', 'p'}};
    table.SetFieldValue(naam, 0);
    // The same 4-byte layout that was read above; the record gets ID 50 and the next append
    // continues at 51.
    TNimbFieldValue id{ftAutoInc, false, {50, 0, 0, 0}};
    table.SetFieldValue(id, fieldCount);
    TNimbFieldValue foto{ftBlob, false, {1, 2, 3}};
    table.SetFieldValue(foto, 3);
    table.Post();
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), 50);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Pap");
    EXPECT_EQ(dynamic_cast<TBlobField &>(table.FieldByName("Foto")).AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    AppendRecipe(table, "Daarna");
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), 51);

    // The message carries the component name, the table name, the rejected number and native error
    // 00009.
    EXPECT_EQ(ErrorOf([&] { table.GetFieldValue(value, fieldCount + 1); }),
              "et_main: Invalid field number. Table name = 'recepten', FieldNo = " + std::to_string(fieldCount + 1) +
                  " - Native error: 00009");
    table.Close();
    // A closed table reports 00007 instead, before any field number is looked at.
    EXPECT_EQ(ErrorOf([&] { table.GetFieldValue(value, 0); }),
              "et_main: Table is not opened, table name = 'recepten'. - Native error: 00007");
}

TEST(TableLocations, ClosingTheDatabaseClosesItsTablesAndFreesTheStorage)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Pannenkoek");
    // A second component on the same table still leaves one storage manager in use.
    TNimbTable &second = file.NewTable("recepten");
    second.Open();
    EXPECT_EQ(DataManagerCount(), 1);
    // Closing the database closes both tables, detaches them and frees the shared storage manager.
    file.Database().Close();
    EXPECT_FALSE(table.Active());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(DataManagerCount(), 0);
    // Opening again reconnects the database; nothing was lost.
    table.Open();
    EXPECT_TRUE(file.Database().Connected());
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Pannenkoek");
}

TEST(TableLocations, TableTakesTheAutomaticSessionNameOfItsOwner)
{
    int form = 0; // an owner: only its address matters
    // Created while no session exists on the owner, yet it later reports the session's name as
    // well.
    TNimbTable before(&form);
    TNimbSession session(&form);
    session.SetName("Venster");
    session.SetAutoSessionName(true);
    // The automatic name adds "_1" to the session component's own name.
    ASSERT_EQ(session.SessionName(), "Venster_1");
    TNimbTable after(&form);
    EXPECT_EQ(before.SessionName(), session.SessionName());
    EXPECT_EQ(after.SessionName(), session.SessionName());
    EXPECT_EQ(&after.Session(), &session);
    // A table without an owner has no session name.
    TNimbTable other;
    EXPECT_EQ(other.SessionName(), "");
}

TEST(TableLocations, WritingAFieldOutsideEditStatesIsRefused)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Kerrie");
    // After AppendRecipe's Post the table is in browse state, so setting a field raises and the
    // stored value stays.
    const std::string error = ErrorOf([&] { table.FieldByName("Naam").SetAsString("Anders"); });
    EXPECT_NE(error.find("Dataset not in edit or insert mode"), std::string::npos) << error;
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Kerrie");
}

} // namespace
} // namespace smulo
