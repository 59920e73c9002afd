// The SQL statements end to end on a recipe file: the application's
// statements, the condition grammar over real records, ordering and TOP,
// grammar errors with their codes, and the query dataset's result tables.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "engine/sql/NTblStrFunc.h"
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smulo {
namespace {

using test::RecipeFile;

// One seed recipe as the constructor writes it. The sentinel values let a row leave Snel, Bron or
// Sterren unset, so the tests can check how NULL behaves, and foto only decides whether a photo is
// stored.
struct Seed {
    const char *naam;
    const char *menugang;
    int snel; // -1: NULL
    bool foto;
    const char *bron; // nullptr: NULL
    int sterren;      // 0: NULL
};

// Eight recipes, stored in this order as row ids 1 to 8. The course is spelled Soep, soep and SOEP
// to test case handling. Snel is true for four rows, false for three and NULL for Pannenkoek.
// Tomatensoep and Stamppot have no photo, and Appeltaart and Ijs have no stars.
const Seed kSeeds[] = {
    {"Erwtensoep", "Soep", 1, true, "Oma", 3},
    {"Tomatensoep", "soep", 1, false, "oma", 5},
    {"Appeltaart", "Nagerecht", 0, true, "Boek", 0},
    {"Kippensoep", "SOEP", 1, true, nullptr, 4},
    {"Stamppot", "Hoofdgerecht", 0, false, "Boek", 2},
    {"Pannenkoek", "Hoofdgerecht", -1, true, "Oma", 1},
    {"Gazpacho", "Soep", 0, true, "Website", 5},
    {"Ijs", "Nagerecht", 1, true, "Boek", 0},
};

// A recipe file with the seed recipes and the category table "menugang".
class SQLFile : public RecipeFile {
public:
    // Every SQLFile starts from the same eight recipes and three categories, so each case that
    // builds its own file sees the same data.
    SQLFile()
    {
        TNimbTable &table = OpenRecipes();
        for (const Seed &s : kSeeds) {
            table.Append();
            table.FieldByName("Naam").SetAsString(s.naam);
            table.FieldByName("Menugang").SetAsString(s.menugang);
            // A negative snel leaves the field NULL. Only 1 maps to true and 0 maps to false.
            if (s.snel >= 0)
                table.FieldByName("Snel").SetAsBoolean(s.snel == 1);
            // Bookmark starts false on every row, so a check on bookmark = true finds only the
            // rows the statement under test marked.
            table.FieldByName("Bookmark").SetAsBoolean(false);
            if (s.foto)
                dynamic_cast<TBlobField &>(table.FieldByName("Foto")).SetAsBytes({0xFF, 0xD8, 0xFF, 0xD9});
            if (s.bron)
                table.FieldByName("Bron").SetAsString(s.bron);
            if (s.sterren)
                table.FieldByName("Sterren").SetAsInteger(s.sterren);
            table.Post();
        }
        table.Close();
        // The categories get ids 1 to 3 in the order Soep, Nagerecht, Hoofdgerecht. The INSERT ...
        // SELECT case relies on ids up to 2 being Soep and Nagerecht.
        TNimbTable &categories = NewTable("menugang");
        categories.FieldDefs().Add("ID", ftAutoInc);
        categories.FieldDefs().Add("Menugang", ftString, 50);
        categories.CreateTable();
        categories.Open();
        for (const char *name : {"Soep", "Nagerecht", "Hoofdgerecht"}) {
            categories.Append();
            categories.FieldByName("Menugang").SetAsString(name);
            categories.Post();
        }
        categories.Close();
    }

    // Runs `sql` with ExecSQL; answers the rows affected.
    int Exec(const std::string &sql)
    {
        // A new query for each call, so no SQL text or open state carries over between calls.
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.ExecSQL();
        // The cases show -1 after an INSERT and the row count after an UPDATE or DELETE. For a
        // script the count is that of its last statement: setting every bookmark and then clearing
        // it where snel is true reports 4, not 8.
        return query.RowsAffected();
    }

    // The rows of `sql` as "a|b" lines (NULL as "NULL"); the first line is
    // the header.
    std::vector<std::string> Rows(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.Open();
        std::vector<std::string> rows;
        std::string header;
        for (int i = 0; i < query.FieldCount(); ++i)
            header += (i ? "|" : "") + query.Fields()[i].DisplayName();
        rows.push_back(header);
        for (query.First(); !query.Eof(); query.Next()) {
            std::string line;
            for (int i = 0; i < query.FieldCount(); ++i) {
                TField &f = query.Fields()[i];
                // A null is written as NULL so it is not confused with an empty text.
                line += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
            }
            rows.push_back(line);
        }
        return rows;
    }
};

using Rows = std::vector<std::string>;

// A numbered engine error gives its native code, and a run without an exception gives 0. Any other
// std::exception is recorded as a test failure and gives -1, which matches no expected code.
// NTblException is caught before the general handler so its code is always read.
int CodeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const NTblException &e) {
        return e.NativeError();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a numbered error: " << e.what();
        return -1;
    }
    return 0;
}

TEST(SQLStatements, TheApplicationsStatements)
{
    // Each case is a statement, the count Exec must report, a SELECT to check the result, and the
    // rows that check must return.
    const struct {
        const char *statement;
        int affected;
        const char *check;
        Rows rows;
    } cases[] = {
        // Mark the selection: course in lower case, quick, with a photo.
        {"UPDATE recepten SET bookmark=\"true\" \nWHERE 1=1 \nAND lower(menugang) = 'soep'\nAND snel=true\n"
         "AND foto IS NOT NULL",
         2, "SELECT naam FROM recepten WHERE bookmark = true ORDER BY naam", {"naam", "Erwtensoep", "Kippensoep"}},
        // With nothing selected every recipe is marked, then unmarked.
        {"UPDATE recepten SET bookmark=\"true\" \nWHERE 1=1", 8,
         "SELECT COUNT(*) AS aantal FROM recepten WHERE bookmark = \"true\"", {"aantal", "8"}},
        {"UPDATE recepten SET bookmark=\"true\"; UPDATE recepten SET bookmark=\"false\" WHERE 1=1 AND snel=true", 4,
         "SELECT naam FROM recepten WHERE bookmark = true", {"naam", "Appeltaart", "Stamppot", "Pannenkoek",
                                                             "Gazpacho"}},
        // A recipe whose Snel is NULL is not taken by a selection on Snel.
        {"UPDATE recepten SET bookmark=\"true\" WHERE snel=false", 3,
         "SELECT naam FROM recepten WHERE bookmark=\"true\" ", {"naam", "Appeltaart", "Stamppot", "Gazpacho"}},
        // Delete the marked ones.
        {"UPDATE recepten SET bookmark=\"true\" WHERE snel = true;\nDELETE FROM recepten WHERE bookmark=\"true\" ", 4,
         "SELECT naam FROM recepten", {"naam", "Appeltaart", "Stamppot", "Pannenkoek", "Gazpacho"}},
        // Clear every star.
        {"UPDATE recepten SET sterren = NULL ", 8, "SELECT COUNT(sterren) AS n, COUNT(*) AS m FROM recepten",
         {"n|m", "0|8"}},
        // The advanced operations: change one field where another matches.
        {"UPDATE recepten SET Bron='Oma''s boek'\nWHERE Menugang LIKE '%oep'", 3,
         "SELECT naam, bron FROM recepten WHERE bron = 'Oma''s boek'",
         {"naam|bron", "Erwtensoep|Oma's boek", "Tomatensoep|Oma's boek", "Gazpacho|Oma's boek"}},
        {"DELETE FROM recepten\nWHERE Bron = 'Boek'", 3, "SELECT COUNT(*) AS aantal FROM recepten",
         {"aantal", "5"}},
        {"UPDATE recepten SET Snel=true\nWHERE Bron IS NULL", 1, "SELECT naam FROM recepten WHERE snel = true",
         {"naam", "Erwtensoep", "Tomatensoep", "Kippensoep", "Ijs"}},
        // The category check and the INSERT of a missing category.
        {"INSERT INTO Menugang\n(Menugang) VALUES ('Voorgerecht')", -1,
         "SELECT count(*) AS aantal FROM Menugang\nWHERE Menugang = 'Voorgerecht'", {"aantal", "1"}},
        {"UPDATE recepten SET sterren = sterren * sterren WHERE sterren >= 4", 3,
         "SELECT naam, sterren FROM recepten WHERE sterren > 5",
         {"naam|sterren", "Tomatensoep|25", "Kippensoep|16", "Gazpacho|25"}},
    };
    for (const auto &c : cases) {
        // A new file for each case, because the statements change data that the next case expects
        // unchanged. In the first case, lower(menugang) = 'soep' matches four recipes, snel = true
        // leaves three, and a photo leaves Erwtensoep and Kippensoep, so 2. LIKE '%oep' matches
        // Soep and soep but not SOEP, so 3.
        SQLFile file;
        EXPECT_EQ(file.Exec(c.statement), c.affected) << c.statement;
        EXPECT_EQ(file.Rows(c.check), c.rows) << c.statement;
    }
}

TEST(SQLStatements, ConditionsOrderAndTop)
{
    // The cases only read, so one file serves them all. AND binds tighter than OR: Soep gives
    // Erwtensoep and Gazpacho, and sterren IN (1, 2) with NOT snel = true adds Stamppot but not
    // Pannenkoek, whose NULL Snel makes the NOT unknown.
    SQLFile file;
    const struct {
        const char *select;
        Rows rows;
    } cases[] = {
        {"SELECT DISTINCT(bron) FROM recepten ORDER BY bron", {"bron", "NULL", "Boek", "oma", "Oma", "Website"}},
        {"SELECT naam FROM recepten WHERE menugang = 'Soep' OR sterren IN (1, 2) AND NOT snel = true",
         {"naam", "Erwtensoep", "Stamppot", "Gazpacho"}},
        {"SELECT naam FROM recepten WHERE sterren BETWEEN 2 AND 4 ORDER BY sterren DESC",
         {"naam", "Kippensoep", "Erwtensoep", "Stamppot"}},
        {"SELECT naam FROM recepten WHERE naam LIKE '%soep' AND sterren NOT IN (3)", {"naam", "Tomatensoep",
                                                                                     "Kippensoep"}},
        {"SELECT naam FROM recepten WHERE sterren IS NULL OR snel IS NULL", {"naam", "Appeltaart", "Pannenkoek",
                                                                           "Ijs"}},
        {"SELECT naam FROM recepten WHERE foto IS NULL", {"naam", "Tomatensoep", "Stamppot"}},
        {"SELECT TOP 3 naam, ID FROM recepten ORDER BY ID DESC", {"naam|ID", "Ijs|8", "Gazpacho|7",
                                                                  "Pannenkoek|6"}},
        {"SELECT TOP 2, 3 naam FROM recepten ORDER BY naam", {"naam", "Gazpacho", "Ijs"}},
        {"SELECT naam AS titel FROM recepten WHERE titel LIKE 'E%'", {"titel", "Erwtensoep"}},
        {"SELECT r.naam FROM recepten r WHERE r.sterren = 5", {"naam", "Tomatensoep", "Gazpacho"}},
        {"SELECT naam, naam, ID, ID FROM recepten WHERE ID = 2", {"naam|naam_1|ID|ID_1", "Tomatensoep|Tomatensoep|2|2"}},
        {"SELECT naam || ' (' || menugang || ')' AS titel FROM recepten WHERE ID <= 2",
         {"titel", "Erwtensoep (Soep)", "Tomatensoep (soep)"}},
        {"SELECT COUNT(*) AS n, SUM(sterren) AS s, MIN(naam) AS a, MAX(naam) AS z, AVG(sterren) AS g "
         "FROM recepten WHERE menugang <> 'Nagerecht'",
         {"n|s|a|z|g", "6|20|Erwtensoep|Tomatensoep|3"}},
        {"SELECT menugang, COUNT(*) AS n FROM recepten GROUP BY menugang HAVING COUNT(*) > 1",
         {"menugang|n", "Hoofdgerecht|2", "Nagerecht|2", "Soep|2"}},
        {"SELECT COUNT(*) FROM recepten WHERE naam = 'bestaat niet'", {"Expr1", "0"}},
        {"SELECT ID * ID AS k FROM recepten WHERE ID > 6", {"k", "49", "64"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file.Rows(c.select), c.rows) << c.select;
}

TEST(SQLStatements, ErrorsCarryTheirCodes)
{
    SQLFile file;
    const struct {
        const char *statement;
        int code;
    } cases[] = {
        {"", 1001},
        {"SELECT naam recepten", 1014},
        {"SELECT TOP x naam FROM recepten", 1091},
        {"SELECT naam FROM recepten ORDER BY onbekend", 1051},
        {"SELECT naam FROM recepten WHERE onbekend = 1", 1069},
        {"SELECT naam FROM recepten GROUP BY naam HAVING onbekend > 1", 1069},
        {"SELECT a FROM t1 UNION 5", 1061},
        {"SELECT naam FROM recepten extra tokens", 1006},
        {"UPDATE recepten SET a = 1 b = 2", 2088},
        {"UPDATE recepten SET a 1", 2086},
        {"UPDATE SET a = 1", 2085},
        {"DELETE recepten", 1014},
        {"INSERT INTO recepten (naam) VALUSE ('x')", 2077},
        {"INSERT INTO recepten VALUES 'x'", 2077},
        {"INSERT recepten VALUES ('x')", 2071},
        {"GRANT recepten", 1003},
        {"FOO recepten", 1059},
        {"SELECT naam FROM recepten WHERE (sterren + 1) = 2", 1041},
        {"SELECT bron, naam FROM recepten GROUP BY bron", 49},
        {"SELECT onbekend FROM recepten", 33},
    };
    // Exec sends even the SELECT statements through ExecSQL, so the parse and plan errors come
    // from that path.
    for (const auto &c : cases)
        EXPECT_EQ(CodeOf([&] { file.Exec(c.statement); }), c.code) << c.statement;
    // Nothing ran when a later statement of the script does not parse.
    EXPECT_EQ(CodeOf([&] { file.Exec("DELETE FROM recepten; SELECT FROM"); }), 1090);
    // The count is still 8, so the DELETE did not run before the failing statement was found.
    EXPECT_EQ(file.Rows("SELECT COUNT(*) AS n FROM recepten"), (Rows{"n", "8"}));
    // The message repeats the condition with each part in parentheses and shows the native code as
    // five digits, so 1069 appears as 01069.
    EXPECT_EQ(test::ErrorOf([&] { file.Exec("SELECT naam FROM recepten WHERE onbekend = 1 AND naam = 'x'"); }),
              "Search condition '(onbekend = 1) AND (naam = 'x')' is not applicable - Native error: 01069");
}

TEST(SQLStatements, UpdateVisitsEachMatchingRowOnce)
{
    SQLFile file;
    // The row id moves every row to a place the walk has not reached yet.
    EXPECT_EQ(file.Exec("UPDATE recepten SET ID = ID + 1000"), 8);
    EXPECT_EQ(file.Rows("SELECT MIN(ID) AS a, MAX(ID) AS b FROM recepten"), (Rows{"a|b", "1001|1008"}));
    // A changed row that no longer matches is neither skipped nor visited twice.
    EXPECT_EQ(file.Exec("UPDATE recepten SET snel = false WHERE snel = true"), 4);
    // The rows matched are Erwtensoep 3, Kippensoep 4, Stamppot 2 and Pannenkoek 1, so 4. They
    // become 4, 5, 3 and 2, while Tomatensoep and Gazpacho stay at 5.
    EXPECT_EQ(file.Exec("UPDATE recepten SET sterren = sterren + 1 WHERE sterren < 5"), 4);
    EXPECT_EQ(file.Rows("SELECT naam, sterren FROM recepten WHERE sterren IS NOT NULL ORDER BY naam"),
              (Rows{"naam|sterren", "Erwtensoep|4", "Gazpacho|5", "Kippensoep|5", "Pannenkoek|2", "Stamppot|3",
                    "Tomatensoep|5"}));
    // A statement that matches nothing reports 0, not -1.
    EXPECT_EQ(file.Exec("UPDATE recepten SET naam = 'x' WHERE naam = 'bestaat niet'"), 0);
}

TEST(SQLStatements, NewRowIdsAreCheckedAgainstTheWholeTable)
{
    SQLFile file;
    // Row 8 exists although the condition does not match it.
    EXPECT_EQ(CodeOf([&] { file.Exec("UPDATE recepten SET ID = 8 WHERE ID = 1"); }), 2157);
    TNimbQuery query;
    query.SetDatabaseName("recepten");
    query.SetSQLText("UPDATE recepten SET ID = 8 WHERE ID = 1");
    // A second query is used here so that its RowsAffected can be read after the throw. It stays
    // -1 when the statement fails.
    EXPECT_THROW(query.ExecSQL(), NTblException);
    EXPECT_EQ(query.RowsAffected(), -1);
    EXPECT_EQ(file.Rows("SELECT naam FROM recepten WHERE ID = 1"), (Rows{"naam", "Erwtensoep"}));
    // Error 2158 is the INSERT form of the duplicate row id error, and the row count below shows
    // nothing was added.
    EXPECT_EQ(CodeOf([&] { file.Exec("INSERT INTO recepten (ID, naam) VALUES (3, 'Dubbel')"); }), 2158);
    EXPECT_EQ(file.Rows("SELECT COUNT(*) AS n FROM recepten"), (Rows{"n", "8"}));
    // A required field and a text longer than its field are refused, not cut.
    EXPECT_NE(test::ErrorOf([&] { file.Exec("UPDATE recepten SET naam = NULL WHERE ID = 1"); }).find("must have a value"),
              std::string::npos);
    // 121 characters are refused as too long instead of being cut. Row 1 still has its old name
    // afterwards, although the UPDATE covered every row.
    const std::string longName(121, 'n');
    EXPECT_NE(test::ErrorOf([&] { file.Exec("UPDATE recepten SET naam = '" + longName + "'"); }).find("too long"),
              std::string::npos);
    EXPECT_EQ(file.Rows("SELECT naam FROM recepten WHERE ID = 1"), (Rows{"naam", "Erwtensoep"}));
}

TEST(SQLStatements, InsertValues)
{
    SQLFile file;
    // VALUES accepts expressions. The new rows take ids 9 and 10, and Snel, which is not given,
    // stays NULL.
    EXPECT_EQ(file.Exec("INSERT INTO recepten (naam, sterren, snel) VALUES ('Soep' || 'stengel', 2 + 1, true)"), -1);
    // The two values have no comma between them, yet both reach their columns.
    EXPECT_EQ(file.Exec("INSERT INTO recepten (naam, sterren) VALUES ('Zuurkool' 4)"), -1);
    EXPECT_EQ(file.Rows("SELECT naam, sterren, snel, ID FROM recepten WHERE ID > 8"),
              (Rows{"naam|sterren|snel|ID", "Soepstengel|3|True|9", "Zuurkool|4|NULL|10"}));
    // A column list whose length differs from the values: the values go to
    // the table's fields in order (the row id column last).
    EXPECT_EQ(file.Exec("INSERT INTO menugang (menugang) VALUES ('Bijgerecht', 20)"), -1);
    EXPECT_EQ(file.Rows("SELECT ID, menugang FROM menugang WHERE ID = 20"), (Rows{"ID|menugang", "20|Bijgerecht"}));
    // The copied rows, Soep and Nagerecht, get ids above 20, so numbering continues after the
    // largest id given.
    EXPECT_EQ(file.Exec("INSERT INTO menugang SELECT menugang FROM menugang WHERE ID <= 2"), -1);
    EXPECT_EQ(file.Rows("SELECT menugang FROM menugang WHERE ID > 20"), (Rows{"menugang", "Soep", "Nagerecht"}));
}

TEST(SQLStatements, RowsAffectedFollowsUpdateAndDeleteOnly)
{
    SQLFile file;
    TNimbQuery query;
    query.SetDatabaseName("recepten");
    EXPECT_EQ(query.RowsAffected(), -1);
    query.SetSQLText("UPDATE recepten SET sterren = 1 WHERE snel = true");
    query.ExecSQL();
    EXPECT_FALSE(query.Active());
    // Four rows have snel = true.
    EXPECT_EQ(query.RowsAffected(), 4);
    query.SetSQLText("INSERT INTO menugang (menugang) VALUES ('Brood')");
    query.ExecSQL();
    // After the INSERT the count still shows the UPDATE's 4.
    EXPECT_EQ(query.RowsAffected(), 4);
    // Opening a DELETE deletes and then reports that there is no cursor.
    query.SetSQLText("DELETE FROM recepten WHERE sterren = 1");
    EXPECT_EQ(CodeOf([&] { query.Open(); }), 1088);
    EXPECT_FALSE(query.Active());
    // Five rows are deleted: the four just set to 1 star plus Pannenkoek, which already had 1.
    EXPECT_EQ(query.RowsAffected(), 5);
}

// The names of the tables of the in-memory store.
std::vector<std::string> MemoryTables()
{
    // A probe bound to the in-memory store with no database name lists its tables. Only names
    // starting with @TABLE count as result tables, and a failed listing counts as none.
    TNimbTable probe;
    probe.SetDatabaseName("");
    probe.SetInMemory(true);
    std::vector<std::string> names;
    try {
        probe.GetTableNames(names);
    } catch (const std::exception &) {
    }
    std::vector<std::string> results;
    for (const auto &n : names)
        if (n.rfind("@TABLE", 0) == 0)
            results.push_back(n);
    return results;
}

TEST(SQLStatements, ResultTablesNeverOutliveTheQuery)
{
    SQLFile file;
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText("SELECT DISTINCT lower(naam) AS n FROM recepten WHERE snel = true");
        query.Open();
        // Four recipes have snel = true, and their lower-case names are all different.
        EXPECT_EQ(query.RecordCount(), 4);
        EXPECT_EQ(MemoryTables().size(), 1u);
        // The same text again keeps the query open; another text closes it.
        query.SetSQLText("SELECT DISTINCT lower(naam) AS n FROM recepten WHERE snel = true");
        EXPECT_TRUE(query.Active());
        query.SetSQLText("SELECT DISTINCT lower(naam) AS n FROM recepten");
        EXPECT_FALSE(query.Active());
        EXPECT_TRUE(MemoryTables().empty());
        query.Open();
        EXPECT_EQ(query.RecordCount(), 8);
        // ExecSQL of a SELECT leaves nothing behind either.
        TNimbQuery other;
        other.SetDatabaseName("recepten");
        other.SetSQLText("SELECT DISTINCT lower(naam) AS n FROM recepten");
        other.ExecSQL();
        // The one table left belongs to the still open query. The ExecSQL of the other query
        // leaves none.
        EXPECT_EQ(MemoryTables().size(), 1u);
        // Failing opens: planning, execution and a statement without rows.
        for (const char *text : {"SELECT naam FROM recepten WHERE onbekend = 1",
                                 "SELECT naam FROM recepten WHERE naam * 2 = 1 / 0",
                                 "SELECT DISTINCT naam FROM recepten WHERE naam * 2 = 1 / 0",
                                 "SELECT naam FROM recepten; UPDATE recepten SET sterren = 1 WHERE 1 = 0"}) {
            other.SetSQLText(text);
            EXPECT_ANY_THROW(other.Open()) << text;
            EXPECT_FALSE(other.Active());
            // After each failed open the count is still 1, so only the first query's table
            // remains.
            EXPECT_EQ(MemoryTables().size(), 1u) << text;
        }
    }
    // When both queries go out of scope, the last result table goes with them.
    EXPECT_TRUE(MemoryTables().empty());
}

TEST(SQLStatements, SingleTableSelectShowsTheBaseTable)
{
    SQLFile file;
    // Live: the base table itself, no result table.
    for (const char *text : {"SELECT * FROM recepten", "SELECT naam FROM recepten WHERE snel = true",
                             "SELECT r.naam AS titel, r.ID FROM recepten r WHERE r.sterren > 2",
                             "SELECT DISTINCT bron FROM recepten", "SELECT TOP 2 naam FROM recepten",
                             "SELECT naam FROM recepten ORDER BY naam DESC", "SELECT TOP 5 * FROM recepten ORDER BY ID"}) {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(text);
        query.Open();
        // These selects show the recipe table itself, with no result table in the store.
        EXPECT_TRUE(query.ShowsBaseTable()) << text;
        EXPECT_TRUE(MemoryTables().empty()) << text;
    }
    // Whatever the table cannot show itself keeps its filled result table.
    for (const char *text : {"SELECT COUNT(*) FROM recepten", "SELECT naam, naam FROM recepten",
                             "SELECT ID * 2 AS k FROM recepten", "SELECT menugang FROM recepten GROUP BY menugang",
                             // what no index can order or compare
                             "SELECT TOP 3 naam FROM recepten ORDER BY ID DESC", "SELECT DISTINCT * FROM recepten",
                             "SELECT naam FROM recepten ORDER BY ingredienten",
                             "SELECT DISTINCT naam, foto FROM recepten",
                             // DISTINCT ordered by a column it does not show
                             "SELECT DISTINCT menugang FROM recepten ORDER BY naam"}) {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        // Asking for a live result does not change what these queries show. They still get a
        // result table named @TABLE... that cannot be edited.
        query.SetRequestLive(true);
        query.SetSQLText(text);
        query.Open();
        EXPECT_FALSE(query.ShowsBaseTable()) << text;
        EXPECT_EQ(query.TableName().rfind("@TABLE", 0), 0u) << text;
        EXPECT_FALSE(query.CanModify()) << text;
    }
    // Each query in the loop is destroyed at the end of its pass, and its result table with it.
    EXPECT_TRUE(MemoryTables().empty());

    // The select list is what is shown, under its labels.
    EXPECT_EQ(file.Rows("SELECT naam FROM recepten WHERE sterren = 5"), (Rows{"naam", "Tomatensoep", "Gazpacho"}));
    EXPECT_EQ(file.Rows("SELECT sterren AS s, Naam FROM recepten WHERE naam LIKE 'K%'"),
              (Rows{"s|Naam", "4|Kippensoep"}));
    // Shown live or from a filled result table, the rows are the same.
    EXPECT_EQ(file.Rows("SELECT * FROM recepten WHERE ID <= 3"), file.Rows("SELECT TOP 3 * FROM recepten"));
}

TEST(SQLStatements, LiveQueryIsEditableOnlyOnRequest)
{
    SQLFile file;
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText("SELECT naam FROM recepten WHERE sterren = 5");
        query.Open();
        // Without SetRequestLive the base-table view stays read-only, so Edit and Append throw.
        EXPECT_FALSE(query.CanModify());
        EXPECT_ANY_THROW(query.Edit());
        EXPECT_ANY_THROW(query.Append());
    }
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetRequestLive(true);
        query.SetSQLText("SELECT * FROM recepten");
        query.Open();
        ASSERT_TRUE(query.CanModify());
        ASSERT_TRUE(query.Locate("Naam", "Stamppot", {}));
        query.Edit();
        query.FieldByName("Naam").SetAsString("Hutspot");
        query.FieldByName("Sterren").SetAsInteger(5);
        // Post writes into recepten. Stamppot becomes Hutspot with 5 stars and keeps its Bron,
        // Boek.
        query.Post();
    }
    EXPECT_EQ(file.Rows("SELECT naam, bron FROM recepten WHERE sterren = 5 ORDER BY naam"),
              (Rows{"naam|bron", "Gazpacho|Website", "Hutspot|Boek", "Tomatensoep|oma"}));
    {
        // A projected live query edits the shown field and keeps the others.
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetRequestLive(true);
        query.SetSQLText("SELECT naam AS titel FROM recepten WHERE ID = 1");
        query.Open();
        ASSERT_EQ(query.RecordCount(), 1);
        ASSERT_EQ(query.FieldCount(), 1);
        query.Edit();
        query.Fields()[0].SetAsString("Snert");
        query.Post();
    }
    // Only naam changed. Menugang, Bron and Sterren of row 1 keep the seed values.
    EXPECT_EQ(file.Rows("SELECT naam, menugang, bron, sterren FROM recepten WHERE ID = 1"),
              (Rows{"naam|menugang|bron|sterren", "Snert|Soep|Oma|3"}));
}

TEST(SQLStatements, DistinctKeepsCaseVariantsApart)
{
    SQLFile file;
    // Soep, soep and SOEP are three values, because the comparison is case-sensitive.
    EXPECT_EQ(file.Rows("SELECT DISTINCT menugang FROM recepten"),
              (Rows{"menugang", "Hoofdgerecht", "Nagerecht", "soep", "Soep", "SOEP"}));
    EXPECT_EQ(file.Rows("SELECT DISTINCT lower(menugang) AS m FROM recepten"),
              (Rows{"m", "hoofdgerecht", "nagerecht", "soep"}));
}

TEST(SQLStatements, DeleteKeepsIndexesAndPhotosInStep)
{
    SQLFile file;
    // Enough records that the record cache, the indexes and the BLOB rows
    // all move: every third one goes.
    {
        TNimbTable &table = file.NewTable("recepten");
        table.Open();
        // Names run from Extra 1000 down to Extra 701. An odd i gets a one-byte photo equal to i,
        // and sterren is i % 3.
        for (int i = 0; i < 300; ++i) {
            table.Append();
            table.FieldByName("Naam").SetAsString("Extra " + std::to_string(1000 - i));
            if (i % 2)
                dynamic_cast<TBlobField &>(table.FieldByName("Foto")).SetAsBytes({static_cast<uint8_t>(i)});
            table.FieldByName("Sterren").SetAsInteger(i % 3);
            table.Post();
        }
        table.Close();
    }
    // sterren = 0 matches i = 0, 3, ... 297, which is 100 rows, and the two names add Stamppot and
    // Ijs, so 102. Appeltaart has NULL stars and does not match.
    EXPECT_EQ(file.Exec("DELETE FROM recepten WHERE sterren = 0 OR naam = 'Stamppot' OR naam = 'Ijs'"), 102);
    auto check = [&](RecipeFile &f) {
        TNimbTable &table = f.NewTable("recepten");
        table.SetIndexName("Naam");
        table.Open();
        // 8 seeds plus 300 new rows minus 102 deleted leaves 206.
        EXPECT_EQ(table.RecordCount(), 206);
        std::string previous;
        for (table.First(); !table.Eof(); table.Next()) {
            const std::string naam = table.FieldByName("Naam").AsString();
            // Walking the Naam index must give names in ascending order without regard to case.
            EXPECT_LE(UpperCaseText(previous), UpperCaseText(naam));
            previous = naam;
            if (naam.rfind("Extra ", 0) == 0) {
                // Each extra name gives back its i, for example Extra 873 gives 127. That i must
                // not be a multiple of 3, and because it is odd its photo must be the single byte
                // 127. An even i must have no photo.
                const int i = 1000 - std::stoi(naam.substr(6));
                EXPECT_NE(i % 3, 0) << naam;
                const std::string photo = table.FieldByName("Foto").AsString();
                EXPECT_EQ(photo, i % 2 ? std::string(1, static_cast<char>(i)) : std::string()) << naam;
            }
        }
        table.Close();
    };
    check(file);
    // Ijs is deleted, and Tomatensoep and Stamppot have no photo, so five of the first eight ids
    // remain.
    EXPECT_EQ(file.Rows("SELECT naam FROM recepten WHERE ID <= 8 AND foto IS NOT NULL"),
              (Rows{"naam", "Erwtensoep", "Appeltaart", "Kippensoep", "Pannenkoek", "Gazpacho"}));
    // Checking again after reconnecting shows that the deletions, the index order and the photos
    // are stored, not only held in memory.
    file.Reconnect();
    check(file);
}

} // namespace
} // namespace smulo
