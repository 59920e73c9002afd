// FindFirst, FindNext, FindPrior and FindLast of the table dataset: the walk
// over the records that satisfy the Filter text (whether or not Filtered is
// on), their whole-value comparison, malformed texts, and a find list that
// outlives inserts and deletes.
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

namespace smulo {
namespace {

using test::AppendRecipe;
using test::ErrorOf;
using test::RecipeFile;

std::string Name(TDataSet &table)
{
    return table.FieldByName("Naam").AsString();
}

// Recipes in name order (index "Naam"): Appeltaart 2, Erwtensoep 4,
// Groentesoep 3, Kippensoep 5, Pannenkoek 1, Tomatensoep 1.
TNimbTable &OpenSoups(RecipeFile &file)
{
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Pannenkoek", 1);
    AppendRecipe(table, "Tomatensoep", 1);
    AppendRecipe(table, "Erwtensoep", 4);
    AppendRecipe(table, "Appeltaart", 2);
    AppendRecipe(table, "Kippensoep", 5);
    AppendRecipe(table, "Groentesoep", 3);
    table.SetIndexName("Naam");
    return table;
}

TEST(FindRecord, WalksTheMatchesInVisibleOrderWithoutFiltering)
{
    RecipeFile file;
    TNimbTable &table = OpenSoups(file);
    table.SetFilter("(naam like \"%soep%\") and (Sterren >= '3')");
    ASSERT_FALSE(table.Filtered());

    ASSERT_TRUE(table.FindFirst());
    EXPECT_TRUE(table.Found());
    EXPECT_EQ(Name(table), "Erwtensoep");
    EXPECT_EQ(table.RecordCount(), 6); // nothing is hidden
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Groentesoep");
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Kippensoep");
    EXPECT_FALSE(table.FindNext());
    EXPECT_FALSE(table.Found());
    EXPECT_EQ(Name(table), "Kippensoep"); // a failed find does not move
    ASSERT_TRUE(table.FindPrior());
    EXPECT_EQ(Name(table), "Groentesoep");

    ASSERT_TRUE(table.FindLast());
    EXPECT_EQ(Name(table), "Kippensoep");
    ASSERT_TRUE(table.FindPrior());
    ASSERT_TRUE(table.FindPrior());
    EXPECT_EQ(Name(table), "Erwtensoep");
    EXPECT_FALSE(table.FindPrior());
    EXPECT_EQ(Name(table), "Erwtensoep");

    // The find position, not the cursor, is where FindNext continues.
    table.First();
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Groentesoep");
}

TEST(FindRecord, NoMatchLeavesTheCursorAndAnEmptyTableFindsNothing)
{
    RecipeFile file;
    TNimbTable &table = OpenSoups(file);
    table.Last();
    table.SetFilter("Sterren > '5'");
    EXPECT_FALSE(table.FindFirst());
    EXPECT_FALSE(table.FindLast());
    EXPECT_EQ(Name(table), "Tomatensoep");

    TNimbTable &empty = file.NewTable("leeg");
    test::DefineRecipeTable(empty);
    empty.CreateTable();
    empty.Open();
    empty.SetFilter("Sterren > '1'");
    EXPECT_FALSE(empty.FindFirst());
    EXPECT_FALSE(empty.FindNext());
    empty.SetFilter("");
    EXPECT_FALSE(empty.FindFirst());
}

TEST(FindRecord, QuotedEqualityComparesWholeValues)
{
    RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    AppendRecipe(table, "Soepstengel");
    AppendRecipe(table, "Soep");
    table.SetFilter("naam = \"Soep\"");
    // Filtering compares a quoted value as a prefix ...
    table.SetFiltered(true);
    EXPECT_EQ(table.RecordCount(), 2);
    // ... finding compares the whole value.
    ASSERT_TRUE(table.FindFirst());
    EXPECT_EQ(Name(table), "Soep");
    EXPECT_FALSE(table.FindNext());
    table.SetFiltered(false);
    ASSERT_TRUE(table.FindFirst());
    EXPECT_EQ(Name(table), "Soep");
    EXPECT_FALSE(table.FindNext());

    // The filter's own option applies as set; case follows foCaseInsensitive.
    table.SetFilter("naam = \"soep\"");
    EXPECT_FALSE(table.FindFirst());
    table.SetFilterOptions({foCaseInsensitive, foNoPartialCompare});
    ASSERT_TRUE(table.FindFirst());
    EXPECT_EQ(Name(table), "Soep");
    EXPECT_FALSE(table.FindNext());
}

TEST(FindRecord, MalformedTextRaisesAndNothingMoves)
{
    RecipeFile file;
    TNimbTable &table = OpenSoups(file);
    table.SetFilter("Sterren >= '3'");
    ASSERT_TRUE(table.FindFirst());
    ASSERT_EQ(Name(table), "Erwtensoep");
    int scrolls = 0;
    table.SetBeforeScroll([&](TDataSet &) { ++scrolls; });
    for (const char *text : {"(snel = true))", "(naam like", "Onbekend = 1", "naam @ 'x'"}) {
        SCOPED_TRACE(text);
        table.SetFilter(text);
        EXPECT_NE(ErrorOf([&] { table.FindFirst(); }), "<no error>");
        EXPECT_NE(ErrorOf([&] { table.FindNext(); }), "<no error>");
        EXPECT_EQ(Name(table), "Erwtensoep");
    }
    EXPECT_EQ(scrolls, 0);
    table.SetFilter("Sterren >= '3'");
    ASSERT_TRUE(table.FindLast());
    EXPECT_EQ(Name(table), "Kippensoep");
}

TEST(FindRecord, FindListFollowsInsertsAndDeletes)
{
    RecipeFile file;
    TNimbTable &table = OpenSoups(file);
    table.SetFilter("naam like '%soep%'");
    ASSERT_TRUE(table.FindFirst());
    ASSERT_TRUE(table.FindNext());
    ASSERT_EQ(Name(table), "Groentesoep");

    // A new match after the find position is reached by FindNext.
    AppendRecipe(table, "Hachee");
    AppendRecipe(table, "Kervelsoep");
    ASSERT_EQ(Name(table), "Kervelsoep");
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Kervelsoep");

    // Deleting the record at the find position does not skip its successor.
    table.Delete();
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Kippensoep");

    // A match deleted by another component is passed over.
    TNimbTable &other = file.NewTable("recepten");
    other.Open();
    ASSERT_TRUE(other.Locate("Naam", Variant(std::string("Tomatensoep")), {}));
    other.Delete();
    EXPECT_FALSE(table.FindNext());
    EXPECT_EQ(Name(table), "Kippensoep");
    ASSERT_TRUE(table.FindPrior());
    EXPECT_EQ(Name(table), "Groentesoep");
}

TEST(FindRecord, FindNextWithoutFindFirstStartsAtTheEnds)
{
    RecipeFile file;
    TNimbTable &table = OpenSoups(file);
    table.Last();
    table.SetFilter("Sterren = '1'");
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Pannenkoek");
    table.SetFilter("Sterren >= '3'");
    ASSERT_TRUE(table.FindPrior());
    EXPECT_EQ(Name(table), "Kippensoep");
}

TEST(FindRecord, WithoutAFilterTextTheMovesArePlain)
{
    RecipeFile file;
    TNimbTable &table = OpenSoups(file);
    ASSERT_TRUE(table.FindLast());
    EXPECT_EQ(Name(table), "Tomatensoep");
    EXPECT_FALSE(table.FindNext());
    ASSERT_TRUE(table.FindFirst());
    EXPECT_EQ(Name(table), "Appeltaart");
    ASSERT_TRUE(table.FindNext());
    EXPECT_EQ(Name(table), "Erwtensoep");
    EXPECT_TRUE(table.Found());
}

} // namespace
} // namespace smulo
