// The table dataset's navigation and editing over a recipe table in a
// container file: AutoInc values, NULL rules, other components' changes,
// deletes, record numbers, key violations, bookmarks and the row-id
// resolution of edits after another component changed the table.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include "platform/data/DatabaseError.h"

#include <gtest/gtest.h>

#include <cstring>

namespace smulo {
namespace {

using test::AppendRecipe;
using test::Column;
using test::ErrorOf;
using test::RecipeFile;

using Names = std::vector<std::string>;

// Exercises TNimbTable through RecipeFile, a container file with a recipe table. The tests cover
// appends and inserts with AutoInc IDs, NULL handling, posts seen by a second component, deletes,
// RecNo, key violations, CreateTable, bookmarks, index order, BLOB fields and read-only mode. A
// second group checks the Filter property: which records are visible, which one stays current
// after changes, and that a unique index still sees records the filter hides. Each test opens its
// own RecipeFile. Components opened on one table share a single data manager, so a change made
// through one shows in the other once it navigates. Error messages from ErrorOf are compared word
// for word.
TEST(TableEditing, AppendedRecordIsCurrentWithTheNextAutoIncValue)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Soep");
    AppendRecipe(table, "Appeltaart");
    table.SetIndexName("Naam");
    // Appeltaart was appended last and is current, so last is 2, and the inserted Brood must get
    // 3, as the ID column {2, 3, 1} confirms.
    const int last = table.FieldByName("ID").AsInteger();
    // Insert (not append) in the middle of the name order.
    table.First();
    table.Insert();
    table.FieldByName("Naam").SetAsString("Brood");
    table.Post();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Brood");
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), last + 1);
    // After Post the record sits at its index position, not where Insert was called.
    EXPECT_EQ(table.RecNo(), 2); // name order: Appeltaart, Brood, Soep
    EXPECT_EQ(Column(table, "Naam"), (Names{"Appeltaart", "Brood", "Soep"}));
    EXPECT_EQ(Column(table, "ID"), (Names{"2", "3", "1"}));
}

TEST(TableEditing, EmptyStringIsStoredAsNull)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    table.Append();
    table.FieldByName("Naam").SetAsString("Stamppot");
    table.FieldByName("Bron").SetAsString("Oma");
    table.Post();
    table.Edit();
    // Setting "" clears the field; the check after Close and Open shows that NULL is the stored
    // form.
    table.FieldByName("Bron").SetAsString("");
    table.Post();
    EXPECT_TRUE(table.FieldByName("Bron").IsNull());
    table.Close();
    table.Open();
    EXPECT_TRUE(table.FieldByName("Bron").IsNull());
    EXPECT_FALSE(table.FieldByName("Naam").IsNull());
}

TEST(TableEditing, RequiredFieldMustHaveAValueAndNothingIsStored)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    table.Append();
    table.FieldByName("Sterren").SetAsInteger(3);
    // The failing Post stores nothing, and Cancel drops the pending append, so both the dataset
    // and the data manager report 0 records.
    EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Field 'Naam' must have a value");
    table.Cancel();
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.DataManager()->RecordCount(), 0);
}

TEST(TableEditing, SecondComponentSeesAPostAtItsNextNavigation)
{
    RecipeFile file;
    TNimbTable &first = file.OpenRecipes();
    AppendRecipe(first, "Bami");
    TNimbTable &second = file.NewTable("recepten");
    second.Open();
    EXPECT_EQ(second.RecordCount(), 1);
    // The append and the edit go through first only; second's record list is stale until it
    // navigates.
    AppendRecipe(first, "Andijvie");
    first.First();
    first.Edit();
    first.FieldByName("Sterren").SetAsInteger(5);
    first.Post();
    second.Next(); // past the end: the list is rebuilt, the count follows
    EXPECT_EQ(second.RecordCount(), 2);
    second.First();
    EXPECT_EQ(second.FieldByName("Naam").AsString(), "Bami");
    EXPECT_EQ(second.FieldByName("Sterren").AsInteger(), 5);
    second.Next();
    EXPECT_EQ(second.FieldByName("Naam").AsString(), "Andijvie");
    // Both components use one data manager, which is why second sees first's changes at all.
    EXPECT_EQ(first.DataManager(), second.DataManager());
}

TEST(TableEditing, DeletingTheOnlyRecordLeavesAnEmptyDataset)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Hutspot");
    table.Delete();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_TRUE(table.Eof());
    EXPECT_TRUE(table.Bof());
    // With no records, RecNo is 0 and Bof and Eof are both true.
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_TRUE(table.FieldByName("Naam").IsNull());
    // A second Delete has nothing to act on and raises instead of doing nothing.
    EXPECT_EQ(ErrorOf([&] { table.Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST(TableEditing, DeleteKeepsTheNeighbourCurrentAndTheOtherRecords)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    for (const char *name : {"A", "B", "C", "D"})
        AppendRecipe(table, name);
    table.First();
    table.Next(); // B
    // Deleting B makes the next record, C, current, and C takes B's RecNo 2.
    table.Delete();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "C");
    EXPECT_EQ(table.RecNo(), 2);
    table.Last();
    // D has no successor, so deleting it makes its predecessor C current.
    table.Delete();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "C");
    EXPECT_EQ(Column(table, "Naam"), (Names{"A", "C"}));
    table.Close();
    table.Open();
    EXPECT_EQ(Column(table, "Naam"), (Names{"A", "C"}));
}

TEST(TableEditing, RecNoOutOfRangeDoesNothing)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    for (const char *name : {"A", "B", "C"})
        AppendRecipe(table, name);
    table.SetRecNo(2);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "B");
    // RecNo is 1-based: 0, negatives and numbers past the count of 3 are ignored without raising,
    // and B stays current.
    for (int recNo : {0, -1, 4, 1000}) {
        table.SetRecNo(recNo);
        EXPECT_EQ(table.RecNo(), 2) << recNo;
        EXPECT_EQ(table.FieldByName("Naam").AsString(), "B") << recNo;
    }
    table.SetRecNo(3);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "C");
}

TEST(TableEditing, OpeningAMissingTableRaisesAndLeavesItClosed)
{
    RecipeFile file;
    TNimbTable &table = file.NewTable("nergens");
    // The failed open leaves no trace: the component is inactive, not attached to a database, and
    // the file's dataset count stays 0.
    EXPECT_EQ(ErrorOf([&] { table.Open(); }), "TNimbDataset.OpenTable - table \"nergens\" does not exist.");
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(file.Database().DatasetCount(), 0);
    EXPECT_FALSE(table.Exists());
}

TEST(TableEditing, KeyViolationNamesTableAndIndexAndStoresNothing)
{
    RecipeFile file;
    TNimbTable &table = file.NewTable("soort");
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("Soort", ftString, 50);
    table.IndexDefs().Add("Soort", "Soort", {ixUnique});
    table.CreateTable();
    table.Open();
    table.AppendRecord({Variant("Vis")}); // the AutoInc field is listed last
    table.AppendRecord({Variant("Vlees")});
    // A duplicate key is refused at Post, and the message gives the table and the unique index on
    // lines separated by \r\n.
    table.Append();
    table.FieldByName("Soort").SetAsString("Vis");
    EXPECT_EQ(
        ErrorOf([&] { table.Post(); }),
        "TNimbDataSet.InternalPost - key violation.\r\nTable name = \"soort\".\r\nUnique index name = \"Soort\".");
    table.Cancel();
    // The one-step AppendRecord path raises the same violation, with InternalAddRecord in its
    // message.
    EXPECT_EQ(ErrorOf([&] { table.AppendRecord({Variant("Vlees")}); }),
              "TNimbDataSet.InternalAddRecord - key violation.\r\nTable name = \"soort\".\r\nUnique index name = "
              "\"Soort\".");
    // Editing a record into another one's key is refused; keeping its own key is not.
    table.First();
    table.Edit();
    table.FieldByName("Soort").SetAsString("Vlees");
    EXPECT_NE(ErrorOf([&] { table.Post(); }).find("key violation"), std::string::npos);
    table.Cancel();
    // Posting Vis back over the same record succeeds: the unique check does not count the record
    // being edited against itself.
    table.Edit();
    table.FieldByName("Soort").SetAsString("Vis");
    table.Post();
    EXPECT_EQ(table.DataManager()->RecordCount(), 2);
    EXPECT_EQ(Column(table, "Soort"), (Names{"Vis", "Vlees"}));
}

TEST(TableEditing, CreateTableReplacesAnExistingTable)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Oud recept");
    table.Close();
    EXPECT_TRUE(table.Exists());
    // Recreating the closed table drops its records, and AutoInc restarts at 1.
    table.CreateTable();
    table.Open();
    EXPECT_EQ(table.RecordCount(), 0);
    AppendRecipe(table, "Nieuw");
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), 1);
    // A table in use by another component is not replaced.
    TNimbTable &other = file.NewTable("recepten");
    test::DefineRecipeTable(other);
    // The table is still open in the first component, so the second one's CreateTable is refused
    // as busy.
    EXPECT_EQ(ErrorOf([&] { other.CreateTable(); }),
              "TNimbDataSet.InternalCreateTable - Table is busy, table recepten");
    EXPECT_EQ(ErrorOf([&] { table.CreateTable(); }),
              "TNimbDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
    EXPECT_EQ(Column(table, "Naam"), (Names{"Nieuw"}));
}

TEST(TableEditing, FullLengthStringIsReadBackWhole)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    const std::string name(120, 'x');
    // 122 characters go into a 120-character field; the two extra are dropped and all 120 come
    // back.
    AppendRecipe(table, name + "yz"); // cut to the declared size
    table.Close();
    table.Open();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), name);
    EXPECT_EQ(table.FieldDefs().Find("Naam").Size(), 120);
}

TEST(TableEditing, StringReadsAreBoundedByTheirSlotWhateverIsStored)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Pap");
    // Damage the stored image: the whole Naam slot without a terminator,
    // followed by more text in the next field.
    TNimbDataManager &dm = *table.DataManager();
    std::vector<uint8_t> image(dm.GetRecord(0), dm.GetRecord(0) + dm.RecordSize());
    const TNTblFieldHeader &naam = dm.FieldHeader(0);
    // Naam's whole slot is filled with no terminator, and Type, header 4, is filled and its NULL
    // bit cleared so the two runs lie next to each other.
    std::memset(image.data() + naam.Offset, 'q', static_cast<size_t>(naam.FieldSize));
    const TNTblFieldHeader &type = dm.FieldHeader(4);
    std::memset(image.data() + type.Offset, 'r', static_cast<size_t>(type.FieldSize));
    dm.SetNull(image.data(), 4, false);
    dm.UpdateRecord(image.data(), 0, 0);
    // Refresh re-reads the record that UpdateRecord changed behind the dataset.
    table.Refresh();
    // Each read stops at its own slot: Naam yields exactly 120 q's, with no r's from Type.
    EXPECT_EQ(table.FieldByName("Naam").AsString(), std::string(120, 'q'));
    EXPECT_EQ(table.FieldByName("Type").AsString(), std::string(50, 'r'));
}

TEST(TableEditing, EditAndDeleteAfterAnotherComponentDeletedResolveByRowId)
{
    RecipeFile file;
    TNimbTable &mine = file.OpenRecipes();
    for (const char *name : {"A", "B", "C", "D", "E"})
        AppendRecipe(mine, name);
    TNimbTable &theirs = file.NewTable("recepten");
    theirs.Open();
    // With no index set the order is by row id, so RecNo 4 is D.
    mine.SetRecNo(4); // D
    const int idOfD = mine.FieldByName("ID").AsInteger();
    // The other component deletes A (physical record 0; E moves into its place).
    theirs.First();
    theirs.Delete();
    // The post finds D by its row id rather than its stale physical position, so the stars land on
    // D and D keeps its ID.
    mine.Edit();
    mine.FieldByName("Sterren").SetAsInteger(4);
    mine.Post();
    EXPECT_EQ(mine.FieldByName("Naam").AsString(), "D");
    EXPECT_EQ(mine.FieldByName("ID").AsInteger(), idOfD);
    EXPECT_EQ(Column(mine, "Naam"), (Names{"B", "C", "D", "E"}));
    // Only D gained stars; removing A disturbed no other record.
    EXPECT_EQ(Column(mine, "Sterren"), (Names{"", "", "4", ""}));
    // The other component deletes D itself: my edit and my delete are refused.
    theirs.Locate("Naam", Variant("D"), {});
    theirs.Delete();
    mine.Edit();
    mine.FieldByName("Sterren").SetAsInteger(1);
    // D no longer exists, so the post is refused and nothing is written, as the empty Sterren
    // column confirms.
    EXPECT_NE(ErrorOf([&] { mine.Post(); }).find("deleted by another user"), std::string::npos);
    mine.Cancel();
    EXPECT_EQ(Column(theirs, "Naam"), (Names{"B", "C", "E"}));
    EXPECT_EQ(Column(theirs, "Sterren"), (Names{"", "", ""}));
}

TEST(TableEditing, BookmarksReturnToTheirRecordAfterChanges)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    for (const char *name : {"Kip", "Eend", "Zalm"})
        AppendRecipe(table, name);
    table.SetIndexName("Naam");
    table.Locate("Naam", Variant("Kip"), {});
    const TBookmark kip = table.GetBookmark();
    // A bookmark here is 8 bytes.
    ASSERT_EQ(kip.size(), 8u);
    table.First();
    const TBookmark eend = table.GetBookmark();
    // In Naam order Eend comes before Kip, so Eend's bookmark compares as less.
    EXPECT_LT(table.CompareBookmarks(eend, kip), 0);
    EXPECT_EQ(table.CompareBookmarks(kip, kip), 0);
    // An empty bookmark compares greater than a valid one.
    EXPECT_GT(table.CompareBookmarks({}, kip), 0);
    AppendRecipe(table, "Appel"); // moves Kip one place down
    table.GotoBookmark(kip);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Kip");
    // The order is now Appel, Eend, Kip, so Kip's RecNo is 3, yet the bookmark still finds it.
    EXPECT_EQ(table.RecNo(), 3);
    table.Delete();
    // Deleting Kip makes only its own bookmark invalid.
    EXPECT_FALSE(table.BookmarkValid(kip));
    EXPECT_TRUE(table.BookmarkValid(eend));
    EXPECT_EQ(ErrorOf([&] { table.GotoBookmark(kip); }), "Record not found");
}

TEST(TableEditing, IndexOrderAndRowIdOrder)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    for (const char *name : {"peer", "Appel", "banaan"})
        AppendRecipe(table, name);
    EXPECT_EQ(Column(table, "Naam"), (Names{"peer", "Appel", "banaan"})); // row-id order by default
    table.SetIndexName("Naam");
    EXPECT_EQ(Column(table, "Naam"), (Names{"Appel", "banaan", "peer"}));
    // An empty index name brings back row-id order.
    table.SetIndexName("");
    EXPECT_EQ(Column(table, "Naam"), (Names{"peer", "Appel", "banaan"}));
    table.Close();
    // The index name is not checked while the table is closed; Open raises and leaves it inactive.
    table.SetIndexName("Bestaatniet");
    EXPECT_EQ(ErrorOf([&] { table.Open(); }), "TNimbDataSet.InternalOpen - Invalid index name 'Bestaatniet'");
    EXPECT_FALSE(table.Active());
}

TEST(TableEditing, PhotoWrittenDuringInsertAndEditIsStoredOnPost)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    auto &foto = dynamic_cast<TBlobField &>(table.FieldByName("Foto"));
    const std::vector<uint8_t> photo(5000, 0xD8);
    AppendRecipe(table, "Brood");
    table.Append();
    table.FieldByName("Naam").SetAsString("Taart");
    foto.SetAsBytes(photo);
    table.FieldByName("Ingredienten").SetAsString("bloem\r\nsuiker");
    // While the append is pending, its RecNo is one past the stored record count.
    EXPECT_EQ(table.RecNo(), table.DataManager()->RecordCount() + 1); // not stored yet
    table.Post();
    table.Last();
    EXPECT_EQ(foto.AsBytes(), photo);
    EXPECT_TRUE(table.FieldByName("Foto").IsNull() == false);
    table.First();
    // Brood was appended without a photo, so its Foto reads NULL and as empty bytes.
    EXPECT_TRUE(table.FieldByName("Foto").IsNull());
    EXPECT_TRUE(foto.AsBytes().empty());
    // Cancelling an edit forgets the written photo.
    table.Edit();
    foto.SetAsBytes({1, 2, 3});
    table.Cancel();
    EXPECT_TRUE(foto.AsBytes().empty());
    // Clearing a photo stores NULL.
    table.Last();
    table.Edit();
    // Clear followed by Post stores NULL and leaves the memo in the same record unchanged.
    foto.Clear();
    table.Post();
    EXPECT_TRUE(table.FieldByName("Foto").IsNull());
    EXPECT_EQ(table.FieldByName("Ingredienten").AsString(), "bloem\r\nsuiker");
    // The one-step path stores its memo the same way.
    table.AppendRecord({Variant("Bouillon"), Variant("water\r\nzout")});
    EXPECT_EQ(table.FieldByName("Ingredienten").AsString(), "water\r\nzout");
    table.Close();
    table.Open();
    table.Last();
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Bouillon");
    EXPECT_EQ(table.FieldByName("Ingredienten").AsString(), "water\r\nzout");
    const TNTblBlobStore &blobs = table.DataManager()->BlobStore();
    // Each record has one BLOB row with FieldCount headers, so Brood, Taart and Bouillon give 3 ×
    // FieldCount.
    EXPECT_EQ(blobs.Headers.size(), 3u * static_cast<size_t>(blobs.FieldCount)); // one BLOB row per record
}

TEST(TableEditing, ReadOnlyTableRefusesChanges)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Rijst");
    // Switching to read-only closes the table, so it has to be opened again before the check.
    table.SetReadOnly(true);
    EXPECT_FALSE(table.Active());
    table.Open();
    EXPECT_FALSE(table.CanModify());
    EXPECT_EQ(ErrorOf([&] { table.Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Rijst");
}

} // namespace
} // namespace smulo

namespace smulo {
namespace {

using Names = std::vector<std::string>;

// Exercises the Filter property: which records are visible, which record stays current after an
// append or edit, RecNo limits, malformed and blank filters, and a unique index checking records
// the filter hides.
TEST(TableFiltering, FilterRestrictsTheVisibleRecordsAndKeepsThemCurrentAfterChanges)
{
    test::RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    // Stars are i % 3 + 1, so Soep 1 to 6 get 2, 3, 1, 2, 3, 1; only Soep 2 and Soep 5 reach 3,
    // and Taart has 3 stars but no "soep".
    for (int i = 1; i <= 6; ++i)
        test::AppendRecipe(table, "Soep " + std::to_string(i), i % 3 + 1);
    test::AppendRecipe(table, "Taart", 3);
    table.SetFilter("(naam like \"%soep%\") AND (Sterren >= '3')");
    // Case-insensitive matching lets "%soep%" match "Soep" and, later, "Linzensoep".
    table.SetFilterOptions({foCaseInsensitive});
    table.SetFiltered(true);
    EXPECT_EQ(test::Column(table, "Naam"), (Names{"Soep 2", "Soep 5"}));
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Soep 2");
    // A new record that passes is shown and current; one that does not leaves the list.
    test::AppendRecipe(table, "Linzensoep", 3);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Linzensoep");
    EXPECT_EQ(test::Column(table, "Naam"), (Names{"Soep 2", "Soep 5", "Linzensoep"}));
    table.First();
    table.Edit();
    // Dropping Soep 2 to 1 star takes it out of the visible records.
    table.FieldByName("Sterren").SetAsInteger(1);
    table.Post();
    EXPECT_EQ(test::Column(table, "Naam"), (Names{"Soep 5", "Linzensoep"}));
    // RecNo beyond the visible records does nothing.
    table.SetRecNo(2);
    // Only two records are visible, so RecNo 3 is ignored and Linzensoep stays current.
    table.SetRecNo(3);
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Linzensoep");
    // A malformed filter raises and keeps the working one.
    EXPECT_NE(test::ErrorOf([&] { table.SetFilter("(naam like"); }), "<no error>");
    // The failed SetFilter leaves the earlier filter in force, still showing two records.
    EXPECT_EQ(table.RecordCount(), 2);
    table.SetFiltered(false);
    // Unfiltered there are 8 records: six soups, Taart and Linzensoep.
    EXPECT_EQ(table.RecordCount(), 8);
    // A filter of control characters only is blank: no restriction, no error.
    table.SetFilter("\v\f");
    table.SetFiltered(true);
    EXPECT_EQ(table.RecordCount(), 8);
    table.Last();
    // Linzensoep was appended last, so it comes last in row-id order.
    EXPECT_EQ(table.FieldByName("Naam").AsString(), "Linzensoep");
}

TEST(TableFiltering, UniqueIndexSeesRecordsTheFilterHides)
{
    test::RecipeFile file;
    TNimbTable &table = file.NewTable("soort");
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("Soort", ftString, 50);
    table.IndexDefs().Add("Soort", "Soort", {ixUnique});
    table.CreateTable();
    table.Open();
    table.AppendRecord({Variant("Vis")});
    table.AppendRecord({Variant("Vlees")});
    // The filter hides Vlees, but the unique index still covers it.
    table.SetFilter("Soort = 'Vis'");
    table.SetFiltered(true);
    EXPECT_EQ(test::Column(table, "Soort"), (Names{"Vis"}));
    // Appending a duplicate of the hidden Vlees is refused, and so is editing Vis into Vlees.
    EXPECT_NE(test::ErrorOf([&] { table.AppendRecord({Variant("Vlees")}); }).find("key violation"), std::string::npos);
    table.Edit();
    table.FieldByName("Soort").SetAsString("Vlees");
    EXPECT_NE(test::ErrorOf([&] { table.Post(); }).find("key violation"), std::string::npos);
    table.Cancel();
    // Neither refused change stored anything, so the data manager still holds 2 records.
    EXPECT_EQ(table.DataManager()->RecordCount(), 2);
}

} // namespace
} // namespace smulo
