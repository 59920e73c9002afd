// ORDER BY, TOP and DISTINCT of a single-table SELECT shown on the base table
// itself: the same rows as a filled result table, no result table made,
// temporary indexes gone after Close, editing with RequestLive.
#include "engine/sql/NTblSQLProcessor.h"
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smulo {
namespace {

using test::RecipeFile;
using Rows = std::vector<std::string>;

// Lists the tables the in-memory store holds, so the tests can see whether opening a query put a
// result table there. Any std::exception from the listing is swallowed and leaves the list empty,
// which callers read as no tables.
Rows MemoryTables()
{
    TNimbTable probe;
    probe.SetDatabaseName("");
    probe.SetInMemory(true);
    Rows names;
    try {
        probe.GetTableNames(names);
    } catch (const std::exception &) {
    }
    return names;
}

// The header and the rows of an open dataset as "a|b" lines.
Rows RowsOf(TDataSet &data)
{
    // Entry 0 is the header, the display names joined by "|", and each later entry is one record,
    // so a dataset of n records gives n + 1 entries.
    Rows rows(1);
    for (int i = 0; i < data.FieldCount(); ++i)
        rows[0] += (i ? "|" : "") + data.Fields()[i].DisplayName();
    // The walk starts with First and ends at Eof, so a caller that reads a field afterwards must
    // move the cursor again, as the tests do with First.
    for (data.First(); !data.Eof(); data.Next()) {
        std::string line;
        for (int i = 0; i < data.FieldCount(); ++i) {
            TField &f = data.Fields()[i];
            // A null field prints as NULL, so nulls stay visible in the compared lines.
            line += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
        }
        rows.push_back(line);
    }
    return rows;
}

// A recipe file whose names, sources, courses and stars repeat in case
// variants and NULLs, with deleted records so that the physical order is not
// the row-id order.
class ShapeFile : public RecipeFile {
public:
    // Fills 240 records whose columns cycle at different periods. Since 7 and 10 share no factor,
    // (i * 7) % 10 visits all ten names every ten rows, so each name appears 24 times. (i * 5) % 4
    // equals i % 4, and (i * 11) % 6 visits all six sources, so every sixth row has no Bron.
    // Sterren is (i * 13) % 6, which equals i % 6, except when i is divisible by 9, where it stays
    // null. Row i = 0 thus gets "Soep", "Oma", null stars and a null Snel.
    ShapeFile()
    {
        TNimbTable &table = OpenRecipes();
        const char *names[] = {"Soep", "soep", "SOEP", "Taart", "taart", "Érwt", "erwt", "Brood", "appel", "Appel"};
        const char *sources[] = {"Oma", "oma", nullptr, "Boek", "Website", "boek"};
        const char *courses[] = {"Soep", "Nagerecht", "soep", "Hoofdgerecht"};
        for (int i = 0; i < 240; ++i) {
            table.Append();
            table.FieldByName("Naam").SetAsString(names[(i * 7) % 10]);
            table.FieldByName("Menugang").SetAsString(courses[(i * 5) % 4]);
            if (const char *source = sources[(i * 11) % 6])
                table.FieldByName("Bron").SetAsString(source);
            if (i % 9 != 0)
                table.FieldByName("Sterren").SetAsInteger((i * 13) % 6);
            if (i % 5 != 0)
                table.FieldByName("Snel").SetAsBoolean(i % 3 == 0);
            table.FieldByName("Bookmark").SetAsBoolean(i % 4 == 0);
            table.Post();
        }
        // Deleting moves the last record into the freed place.
        for (int recNo = 3; recNo <= table.RecordCount(); recNo += 6) {
            table.SetRecNo(recNo);
            table.Delete();
        }
        table.Close();
    }

    // The rows a filled result table holds for `sql`.
    Rows ResultTableRows(const std::string &sql)
    {
        // Runs `sql` as a script against "recepten" and takes ownership of its last result. The
        // marker row "no result table" matches no real header, so a statement that yields none
        // fails the comparison rather than crashing. The unique_ptr destroys the result table on
        // return, and the first test asserts right after that no memory table is left.
        TSQLScriptProcessor processor(sql);
        TNimbSQLContext context;
        context.DatabaseName = "recepten";
        processor.ExecuteAll(context);
        std::unique_ptr<TNimbResultTable> result = processor.TakeLastResult();
        if (!result)
            return {"no result table"};
        result->Table().Open();
        return RowsOf(result->Table());
    }
};

// Ascending and descending keys, several keys, an output alias and a table alias as sort names,
// WHERE with IS NULL and comparisons, one column twice with opposite directions, each TOP form
// including TOP 0, and DISTINCT alone, with ORDER BY and with TOP.
const char *const kLiveSelects[] = {
    "SELECT naam, ID FROM recepten ORDER BY naam",
    "SELECT naam, ID FROM recepten ORDER BY naam DESC",
    "SELECT naam, sterren, ID FROM recepten ORDER BY sterren DESC, naam",
    "SELECT naam, bron, ID FROM recepten WHERE sterren > 2 ORDER BY bron DESC, naam DESC",
    "SELECT naam AS titel, ID FROM recepten ORDER BY titel DESC",
    "SELECT r.naam, r.ID FROM recepten r WHERE r.snel IS NULL ORDER BY r.naam",
    "SELECT naam, bookmark, ID FROM recepten ORDER BY bookmark, ID",
    "SELECT naam, ID FROM recepten ORDER BY ID",
    "SELECT naam, ID FROM recepten ORDER BY naam, naam DESC",
    "SELECT TOP 7 naam, ID FROM recepten",
    "SELECT TOP 7, 5 naam, ID FROM recepten ORDER BY naam",
    "SELECT TOP 4, 50 naam, ID FROM recepten WHERE snel = true ORDER BY sterren",
    "SELECT TOP 0 naam FROM recepten",
    "SELECT TOP 5, 1000 naam FROM recepten",
    "SELECT TOP 3, 1 naam, ID FROM recepten WHERE bron = 'oma'",
    "SELECT DISTINCT naam FROM recepten",
    "SELECT DISTINCT bron FROM recepten ORDER BY bron",
    "SELECT DISTINCT bron, menugang FROM recepten ORDER BY menugang DESC",
    "SELECT DISTINCT sterren AS s FROM recepten WHERE naam LIKE 's%' ORDER BY s DESC",
    "SELECT DISTINCT TOP 3, 2 menugang FROM recepten ORDER BY menugang",
    "SELECT DISTINCT TOP 4 naam, snel FROM recepten WHERE bookmark = true",
};

TEST(LiveOrderTopDistinct, SameRowsAsAResultTableWithoutOne)
{
    ShapeFile file;
    TNimbTable &recipes = file.NewTable("recepten");
    recipes.Open();
    // Counted once with the table open, so after each query the count can be compared to the
    // file's own indexes.
    const int indexes = recipes.IndexDefs().Count();
    for (const char *text : kLiveSelects) {
        const Rows expected = file.ResultTableRows(text);
        // Checked after the expected rows are built, so a result table left over by
        // ResultTableRows stops the loop here instead of being blamed on the live query below.
        ASSERT_TRUE(MemoryTables().empty()) << text;
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(text);
        query.Open();
        EXPECT_TRUE(query.ShowsBaseTable()) << text;
        EXPECT_TRUE(MemoryTables().empty()) << text;
        EXPECT_EQ(RowsOf(query), expected) << text;
        // One less than the entries of `expected`, whose first entry is the header.
        EXPECT_EQ(query.RecordCount(), static_cast<int>(expected.size()) - 1) << text;
        query.Close();
        // The indexes made for the order or the distinct values are gone.
        recipes.UpdateIndexDefs();
        EXPECT_EQ(recipes.IndexDefs().Count(), indexes) << text;
    }
}

// The query lives in a block so that it is destroyed before Reconnect. The reopened file must then
// hold only its two indexes and the one table, so neither a temporary index nor a result table
// stayed behind.
TEST(LiveOrderTopDistinct, NothingIsLeftInTheFile)
{
    ShapeFile file;
    const std::string select = "SELECT DISTINCT TOP 3 bron FROM recepten ORDER BY bron DESC";
    const Rows expected = file.ResultTableRows(select);
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(select);
        query.Open();
        EXPECT_EQ(RowsOf(query), expected);
    }
    file.Reconnect();
    TNimbTable &recipes = file.NewTable("recepten");
    recipes.Open();
    ASSERT_EQ(recipes.IndexDefs().Count(), 2); // the row id and "Naam"
    Rows tables;
    recipes.GetTableNames(tables);
    EXPECT_EQ(tables, (Rows{"recepten"}));
}

TEST(LiveOrderTopDistinct, AnExistingIndexOfExactlyThatOrderIsUsed)
{
    ShapeFile file;
    TNimbTable &recipes = file.NewTable("recepten");
    recipes.AddIndex("SterrenID", "Sterren;ID", "", "Sterren", {});
    recipes.Open();
    const Rows expected = file.ResultTableRows("SELECT naam, ID FROM recepten ORDER BY sterren DESC");
    TNimbQuery query;
    query.SetDatabaseName("recepten");
    query.SetSQLText("SELECT naam, ID FROM recepten ORDER BY sterren DESC");
    query.Open();
    EXPECT_EQ(RowsOf(query), expected);
    recipes.UpdateIndexDefs();
    // The file's two indexes plus SterrenID: the descending order on sterren made no temporary
    // index.
    EXPECT_EQ(recipes.IndexDefs().Count(), 3);
    // The case-insensitive "Naam" index would mix case variants: a
    // temporary index orders by name.
    query.Close();
    query.SetSQLText("SELECT naam, ID FROM recepten ORDER BY naam");
    query.Open();
    EXPECT_EQ(RowsOf(query), file.ResultTableRows("SELECT naam, ID FROM recepten ORDER BY naam"));
    recipes.UpdateIndexDefs();
    // Read while the second query is still open, so its temporary index on naam is the fourth.
    EXPECT_EQ(recipes.IndexDefs().Count(), 4);
}

TEST(LiveOrderTopDistinct, ClosingOneQueryKeepsAnothersOrder)
{
    ShapeFile file;
    TNimbQuery first, second;
    for (TNimbQuery *query : {&first, &second}) {
        query->SetDatabaseName("recepten");
        query->SetRequestLive(true);
    }
    first.SetSQLText("SELECT naam, ID FROM recepten ORDER BY bron");
    second.SetSQLText("SELECT naam, sterren, ID FROM recepten ORDER BY sterren DESC, naam");
    first.Open();
    second.Open();
    // The first query's index goes; the second one's moves down a place.
    first.Close();
    // ASSERT rather than EXPECT: if no row has ID 2, Edit would change whichever record is
    // current.
    ASSERT_TRUE(second.Locate("ID", 2, {}));
    second.Edit();
    // Sterren holds (i * 13) % 6, so values run from 0 to 5. The value 9 therefore puts this
    // record first in the descending order, which the First check below reads back.
    second.FieldByName("Sterren").SetAsInteger(9);
    second.Post();
    EXPECT_EQ(RowsOf(second),
              file.ResultTableRows("SELECT naam, sterren, ID FROM recepten ORDER BY sterren DESC, naam"));
    second.First();
    EXPECT_EQ(second.FieldByName("Sterren").AsInteger(), 9);
}

TEST(LiveOrderTopDistinct, OnlyAnOrderedSelectIsEditable)
{
    ShapeFile file;
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetRequestLive(true);
        query.SetSQLText("SELECT naam, ID FROM recepten WHERE bron = 'Boek' ORDER BY naam DESC");
        query.Open();
        ASSERT_TRUE(query.CanModify());
        // Last is the lowest name in the descending order. Once it is renamed, it must move to the
        // top, where First finds it.
        query.Last();
        query.Edit();
        query.FieldByName("Naam").SetAsString("Zuurkool");
        query.Post();
        query.Append();
        query.FieldByName("Naam").SetAsString("aardappel");
        query.Post();
        // The edited record moved to its new place; the new one, without
        // a source, is not shown.
        EXPECT_EQ(RowsOf(query), file.ResultTableRows("SELECT naam, ID FROM recepten WHERE bron = 'Boek' "
                                                      "ORDER BY naam DESC"));
        query.First();
        EXPECT_EQ(query.FieldByName("Naam").AsString(), "Zuurkool");
    }
    // After the query is destroyed, a new result table still finds both records, so the edit and
    // the append both reached the file.
    EXPECT_EQ(file.ResultTableRows("SELECT naam FROM recepten WHERE naam = 'Zuurkool' OR naam = 'aardappel' "
                                   "ORDER BY naam"),
              (Rows{"naam", "aardappel", "Zuurkool"}));
    // DISTINCT and TOP are still shown on the base table, yet they refuse editing even with
    // RequestLive, and Edit must throw rather than be ignored.
    for (const char *text : {"SELECT DISTINCT naam FROM recepten", "SELECT TOP 3 naam FROM recepten ORDER BY naam"}) {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetRequestLive(true);
        query.SetSQLText(text);
        query.Open();
        EXPECT_TRUE(query.ShowsBaseTable()) << text;
        EXPECT_FALSE(query.CanModify()) << text;
        EXPECT_ANY_THROW(query.Edit()) << text;
    }
}

} // namespace
} // namespace smulo
