// CREATE / DROP / ALTER TABLE and CREATE / DROP INDEX through the query
// dataset on a recipe file: the structures they make, their grammar errors,
// the checks made before anything changes, and that ALTER TABLE keeps what it
// does not change and leaves the table as it was when it fails.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblSQLDDL.h"
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace smulo {
namespace {

using test::RecipeFile;

class DDLFile : public RecipeFile {
public:
    // Every call builds a new query on the database "recepten", so nothing carries over between
    // statements. ExecSQL expects no result set, and errors reach the caller unchanged. One call
    // may hold several statements separated by semicolons (see the MEMORY table and the AlterFile
    // constructor).
    void Exec(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.ExecSQL();
    }

    // The native code of the error `sql` raises (0: none, -1: not numbered),
    // its message in `message`.
    int CodeOf(const std::string &sql, std::string *message = nullptr)
    {
        // NTblException is caught before std::exception so that its native code is kept. Any other
        // standard exception gives -1, and a statement that runs through gives 0.
        try {
            Exec(sql);
        } catch (const NTblException &e) {
            if (message)
                *message = e.what();
            return e.NativeError();
        } catch (const std::exception &e) {
            if (message)
                *message = e.what();
            return -1;
        }
        return 0;
    }

    // "name:type:size:required" for every field, then "index=fields/options"
    // for every index (options: p primary, u unique, d descending, c case-
    // insensitive; "@" names as they are).
    std::vector<std::string> Structure(const std::string &tableName, const std::string &password = {})
    {
        // The password is set before Open because an encrypted table does not open without it (the
        // table "g" below). Fields come first in FieldDefs order, then indexes in the order of the
        // data manager.
        TNimbTable &table = NewTable(tableName);
        table.SetPassword(password);
        table.Open();
        std::vector<std::string> out;
        for (int i = 0; i < table.FieldDefs().Count(); ++i) {
            const TFieldDef &d = table.FieldDefs().Items(i);
            // For example, "naam STRING(40) NOT NULL" gives "naam:1:40:r". The type is the
            // DataType enum as a number, and the ":r" suffix appears only for required fields.
            out.push_back(d.Name() + ":" + std::to_string(d.DataType()) + ":" + std::to_string(d.Size()) +
                          (d.Required() ? ":r" : ""));
        }
        const TNimbDataManager &dm = *table.DataManager();
        for (int k = 0; k < dm.IndexCount(); ++k) {
            const auto &h = dm.Index(k).Header;
            std::string keys;
            // A negative field number stands for the row id column, so it is named by IDFieldName.
            // Keys are joined with ";", as in "inb=naam;bron".
            for (int no : h.FieldNos)
                keys += (keys.empty() ? "" : ";") + (no < 0 ? dm.IDFieldName() : dm.FieldHeader(no).FieldName);
            std::string options;
            // The option bits add letters in a fixed order. Options 3 gives "pu" as in
            // "@id=id/pu", and bits 2 and 8 give "uc".
            if (h.Options & 1)
                options += "p";
            if (h.Options & 2)
                options += "u";
            if (h.Options & 4)
                options += "d";
            if (h.Options & 8)
                options += "c";
            out.push_back(h.IndexName + "=" + keys + "/" + options);
        }
        // The table is closed again so that a following ALTER or DROP does not find it open; an
        // open dataset makes ALTER TABLE fail with 2047.
        table.Close();
        return out;
    }

    std::vector<std::string> Values(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        // Open, not ExecSQL, because a result set is read. Each row becomes its fields joined with
        // "|", with NULL for null fields, e.g. "4|Pap|NULL|NULL".
        query.Open();
        std::vector<std::string> rows;
        for (query.First(); !query.Eof(); query.Next()) {
            std::string line;
            for (int i = 0; i < query.FieldCount(); ++i)
                line += (i ? "|" : "") + (query.Fields()[i].IsNull() ? std::string("NULL")
                                                                    : query.Fields()[i].AsString());
            rows.push_back(line);
        }
        return rows;
    }

    bool Exists(const std::string &tableName)
    {
        TNimbTable &table = NewTable(tableName);
        // Only asks for the table; the table is not opened.
        return table.Exists();
    }
};

using Lines = std::vector<std::string>;

// Strips the random number of a primary index name: "PK_id123=..." -> "PK_id#=...".
Lines Anonymous(Lines lines)
{
    for (std::string &line : lines)
        line = std::regex_replace(line, std::regex("^(PK_[A-Za-z]+)[0-9]+="), "$1#=");
    return lines;
}

TEST(SQLDDL, CreateTableMakesFieldsOptionsAndPrimaryIndex)
{
    DDLFile file;
    file.Exec("CREATE TABLE t (id AUTOINC, naam STRING(40) NOT NULL, foto GRAPHIC, prijs FLOAT NULL, "
              "a VARCHAR(10) UNSIGNED, PRIMARY KEY (id))");
    // The AUTOINC column comes after the other fields although it is declared first. A primary key
    // on it shows as both "@id" (primary, unique) and a separate "PK_" index.
    EXPECT_EQ(Anonymous(file.Structure("t")),
              (Lines{"naam:1:40:r", "foto:17:0", "prijs:6:0", "a:1:10", "id:14:0", "@id=id/pu", "PK_id#=id/p"}));

    // Table options follow the fields inside the same parentheses, each separated by a comma.
    file.Exec("CREATE TABLE u (a INTEGER, b STRING(5), c BLOB, AUTOINDEXES, BLOBCOMPRESSIONLEVEL max, BLOBBLOCKSIZE 1024, "
              "LASTAUTOINC 100)");
    TNimbTable &u = file.NewTable("u");
    u.Open();
    EXPECT_EQ(u.BLOBCompression(), clMax);
    EXPECT_EQ(u.BLOBBlockSize(), 1024);
    EXPECT_TRUE(u.AutoIndexes());
    // LASTAUTOINC sets the last row id, so the insert below gets 100 + 1 = 101.
    EXPECT_EQ(u.DataManager()->LastRowID(), 100);
    u.Close();
    file.Exec("INSERT INTO u (a) VALUES (1)");
    EXPECT_EQ(file.Values("SELECT a FROM u"), Lines{"1"});
    u.Open();
    EXPECT_EQ(u.DataManager()->LastRowID(), 101);
    u.Close();

    // A table in memory, an encrypted one.
    file.Exec("CREATE TABLE MEMORY m (x INTEGER); INSERT INTO MEMORY m (x) VALUES (7)");
    EXPECT_EQ(file.Values("SELECT x FROM MEMORY m"), Lines{"7"});
    file.Exec("CREATE TABLE g (x INTEGER, PASSWORD 'geheim')");
    // Without the password, reading the structure raises; ErrorOf returns "<no error>" only when
    // nothing was thrown.
    EXPECT_NE(test::ErrorOf([&] { file.Structure("g"); }), "<no error>");
    // The structure holds exactly two lines: field x, then whatever line the second call ends
    // with.
    EXPECT_EQ(file.Structure("g", "geheim"), (Lines{"x:3:0", file.Structure("g", "geheim").back()}));
}

TEST(SQLDDL, GrammarErrorsHaveTheirCodes)
{
    // Each statement must fail with its native code; 1 and 1004 are codes raised before the DDL
    // grammar is reached.
    const struct {
        const char *sql;
        int code;
    } cases[] = {
        {"CREATE TABLE t (a TEXT)", 2007},
        {"CREATE TABLE t (a STRING)", 2008},
        {"CREATE TABLE t (a STRING(x))", 2009},
        {"CREATE TABLE t (a STRING(99999999999))", 2009},
        {"CREATE TABLE t (a STRING(5 x))", 2010},
        {"CREATE TABLE t (a INTEGER DEFAULT 5)", 2044},
        {"CREATE TABLE t (a INTEGER NOT 5)", 2011},
        {"CREATE TABLE t (a INTEGER NOT (5))", 2011},
        {"CREATE TABLE t (a INTEGER", 1},
        {"CREATE TABLE t (a INTEGER, BLOBCOMPRESSIONLEVEL best)", 2020},
        {"CREATE TABLE t (a INTEGER, BLOBCOMPRESSIONLEVEL 3)", 2019},
        {"CREATE TABLE t (a INTEGER, BLOBBLOCKSIZE 'x')", 2023},
        {"CREATE TABLE t (a INTEGER, BLOBBLOCKSIZE 100000000)", 2023},
        {"CREATE TABLE t (a INTEGER, LASTAUTOINC -1)", 2026},
        {"CREATE TABLE t (a INTEGER, PASSWORD geheim)", 2016},
        {"CREATE TABLE t (a INTEGER, PASSWORD 'x' y)", 2017},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", 2004},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY ())", 2119},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", 2120},
        {"CREATE TABLE t (5 INTEGER)", 2005},
        {"CREATE TABLE t ([] INTEGER)", 2005},
        {"CREATE TABLE t (a)", 2006},
        {"CREATE TABLE t a INTEGER", 2004},
        {"CREATE TABLE 't' (a INTEGER)", 2003},
        {"CREATE TABLE t (a INTEGER) x", 2015},
        {"CREATE TABLE", 1004},
        {"CREATE", 2001},
        {"CREATE VIEW v", 2002},
        {"DROP TRIGGER x", 2035},
        {"ALTER", 2036},
        {"ALTER INDEX x", 2035},
        {"ALTER TABLE", 2039},
        {"ALTER TABLE recepten", 2042},
        {"ALTER TABLE recepten SELECT (a INTEGER)", 2040},
        {"ALTER TABLE recepten foo (a INTEGER)", 2041},
        {"ALTER TABLE recepten ADD (NEW geheim)", 2016},
        {"ALTER TABLE recepten ADD (NEW INDEX)", 2046},
        {"ALTER TABLE recepten ADD (NEW PASSWORD x)", 2016},
        {"DROP TABLE", 2037},
        {"DROP TABLE recepten x", 2015},
        {"DROP INDEX", 2060},
        {"DROP INDEX recepten Naam", 2064},
        {"DROP INDEX recepten.", 2065},
        {"DROP INDEX recepten.Naam PASSWORD 5", 2066},
        {"DROP INDEX recepten.Naam x y", 2061},
        {"CREATE UNIQUE TABLE t", 2052},
        {"CREATE INDEX i recepten (naam)", 2054},
        {"CREATE INDEX i ON recepten naam", 2056},
        {"CREATE INDEX i ON recepten ()", 2057},
        {"CREATE INDEX i ON recepten (naam 5)", 2050},
        {"CREATE INDEX i ON recepten (naam) x", 2050},
        {"CREATE INDEX @naam ON recepten (naam)", 2053},
    };
    DDLFile file;
    // Opening and closing the recipes makes the table "recepten" exist, so statements naming it
    // get past the table lookup.
    file.OpenRecipes().Close();
    const Lines before = file.Structure("recepten");
    for (const auto &c : cases)
        EXPECT_EQ(file.CodeOf(c.sql), c.code) << c.sql;
    // None of the failing statements may change recepten or leave a table t behind.
    EXPECT_EQ(file.Structure("recepten"), before);
    EXPECT_FALSE(file.Exists("t"));
}

TEST(SQLDDL, NamesAndSizesAreCheckedBeforeAnythingIsMade)
{
    const struct {
        const char *sql;
        const char *detail;
    } cases[] = {
        {"CREATE TABLE t (a STRING(0))", "Size 0 of field 'a'"},
        {"CREATE TABLE t (a STRING(2000000000))", "Size 2000000000 of field 'a'"},
        {"CREATE TABLE t (a BYTES(0))", "Size 0 of field 'a'"},
        {"CREATE TABLE t (a WIDESTRING(16777215))", "Size 16777215 of field 'a'"},
        {"CREATE TABLE t (a STRING(10000000), b STRING(10000000))", "The record would take"},
        {"CREATE TABLE t (a INTEGER, A STRING(5))", "Duplicate field name 'A'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (b))", "field 'b'"},
        {"CREATE TABLE t (PASSWORD 'x')", "at least one field"},
    };
    DDLFile file;
    for (const auto &c : cases) {
        std::string message;
        // Checks of sizes, names and keys all raise 2014, whose message starts with "Error
        // creating table" and carries the detail. Table t must still not exist afterwards.
        EXPECT_EQ(file.CodeOf(c.sql, &message), 2014) << c.sql;
        EXPECT_NE(message.find("Error creating table"), std::string::npos) << message;
        EXPECT_NE(message.find(c.detail), std::string::npos) << message;
        EXPECT_FALSE(file.Exists("t")) << c.sql;
    }
    // An existing table is refused as it is, not wrapped.
    file.OpenRecipes().Close();
    std::string message;
    // An existing table raises 2117 without the 2014 wrapper, and its first field keeps its size
    // and NOT NULL.
    EXPECT_EQ(file.CodeOf("CREATE TABLE recepten (a INTEGER)", &message), 2117);
    EXPECT_EQ(message.find("Error creating table"), std::string::npos) << message;
    EXPECT_EQ(file.Structure("recepten").front(), "Naam:1:120:r");
}

// Shared setup for the ALTER and index tests.
class AlterFile : public DDLFile {
public:
    // A table with a primary key, automatic indexes, an index on "bron" and
    // on "naam;bron", and three records of which the last is deleted.
    AlterFile()
    {
        // Row ids 1 to 3 are given and 3 is deleted, so the table holds two records while its last
        // row id is 3.
        Exec("CREATE TABLE r (id AUTOINC, naam STRING(40) NOT NULL, bron STRING(20), sterren INTEGER, "
             "PRIMARY KEY (naam), AUTOINDEXES);"
             "CREATE INDEX ibron ON r (bron DESC);"
             "CREATE UNIQUE INDEX inb ON r (naam NOCASE, bron);"
             "INSERT INTO r (naam, bron, sterren) VALUES ('Soep', 'Oma', 3);"
             "INSERT INTO r (naam, bron, sterren) VALUES ('Taart', 'Boek', 5);"
             "INSERT INTO r (naam, bron) VALUES ('Ijs', 'Boek');"
             "DELETE FROM r WHERE naam = 'Ijs'");
    }
};

TEST(SQLDDL, AlterTableKeepsWhatItDoesNotChange)
{
    AlterFile file;
    const Lines before = Anonymous(file.Structure("r"));
    // AUTOINDEXES adds "@" indexes per field and "@@" case-insensitive ones for string fields
    // only. PRIMARY KEY (naam) adds the "PK_" index, and the two CREATE INDEX statements add
    // "ibron" and "inb".
    ASSERT_EQ(before, (Lines{"naam:1:40:r", "bron:1:20", "sterren:3:0", "id:14:0", "@id=id/pu", "@naam=naam/",
                             "@@naam=naam/c", "@bron=bron/", "@@bron=bron/c", "@sterren=sterren/", "PK_naam#=naam/p",
                             "ibron=bron/d", "inb=naam;bron/uc"}));

    file.Exec("ALTER TABLE r ADD (prijs FLOAT, omschrijving STRING(60))");
    Lines expected = before;
    // New fields go after sterren and before the id field. Their automatic indexes go after
    // "@sterren" and before the "PK_" index, which is position 12 once two field lines are in. The
    // FLOAT field gets one index and the string field two.
    expected.insert(expected.begin() + 3, {"prijs:6:0", "omschrijving:1:60"});
    expected.insert(expected.begin() + 12, {"@prijs=prijs/", "@omschrijving=omschrijving/",
                                            "@@omschrijving=omschrijving/c"});
    EXPECT_EQ(Anonymous(file.Structure("r")), expected);

    // Data and row ids stay; the row id of the deleted record is not given again.
    file.Exec("INSERT INTO r (naam, omschrijving) VALUES ('Pap', 'x')");
    EXPECT_EQ(file.Values("SELECT id, naam, bron, sterren FROM r"),
              (Lines{"1|Soep|Oma|3", "2|Taart|Boek|5", "4|Pap|NULL|NULL"}));

}

TEST(SQLDDL, AlterTableModifyAndDrop)
{
    AlterFile file;
    // An unknown column in MODIFY fails with the text of 2048 and changes nothing.
    const Lines before = file.Structure("r");
    std::string message;
    // A failing ALTER TABLE is reported as 2047, with the cause in its message.
    EXPECT_EQ(file.CodeOf("ALTER TABLE r MODIFY (onbekend INTEGER)", &message), 2047);
    EXPECT_NE(message.find("Field 'onbekend' not found"), std::string::npos) << message;
    EXPECT_EQ(file.Structure("r"), before);

    // Only the NOT NULL of naam and the size of bron change; the anonymous index names are
    // compared after stripping.
    file.Exec("ALTER TABLE r MODIFY (naam NULL, bron STRING(30))");
    Lines after = file.Structure("r");
    Lines expected = Anonymous(before);
    expected[0] = "naam:1:40";
    expected[1] = "bron:1:30";
    EXPECT_EQ(Anonymous(after), expected);

    // DROP passes over unknown names and takes the indexes of dropped columns.
    file.Exec("ALTER TABLE r DROP (onbekend, bron)");
    EXPECT_EQ(Anonymous(file.Structure("r")),
              (Lines{"naam:1:40", "sterren:3:0", "id:14:0", "@id=id/pu", "@naam=naam/", "@@naam=naam/c",
                     "@sterren=sterren/", "PK_naam#=naam/p"}));
    EXPECT_EQ(file.Values("SELECT id, naam, sterren FROM r"), (Lines{"1|Soep|3", "2|Taart|5"}));

    // A new primary key replaces the old one; NOAUTOINDEXES takes the automatic ones.
    file.Exec("ALTER TABLE r MODIFY (naam NOT NULL, PRIMARY KEY (sterren), NOAUTOINDEXES)");
    EXPECT_EQ(Anonymous(file.Structure("r")), (Lines{"naam:1:40:r", "sterren:3:0", "id:14:0", "@id=id/pu",
                                                     "PK_sterren#=sterren/p"}));
    // DROP with PRIMARY KEY drops the primary index.
    file.Exec("ALTER TABLE r DROP (PRIMARY KEY (sterren))");
    // Compared without Anonymous, since no "PK_" line is left.
    EXPECT_EQ(file.Structure("r"), (Lines{"naam:1:40:r", "sterren:3:0", "id:14:0", "@id=id/pu"}));
}

TEST(SQLDDL, FailingAlterLeavesTheTableAsItWas)
{
    // Each statement must fail as a whole, including those whose first part alone would succeed.
    const char *failing[] = {
        "ALTER TABLE r MODIFY (naam INTEGER)",        // the names cannot become numbers
        "ALTER TABLE r ADD (naam STRING(5))",         // a second naam
        "ALTER TABLE r ADD (x)",                      // no type
        "ALTER TABLE r ADD (x INTEGER NOT NULL)",     // the records have no value for it
        "ALTER TABLE r ADD (x STRING(0))",            // no size
        "ALTER TABLE r DROP (id, naam, bron, sterren)", // nothing left
        "ALTER TABLE r MODIFY (sterren BLOB)",        // an index over a BLOB
        "ALTER TABLE r ADD (x INTEGER, PRIMARY KEY (y))",
        "ALTER TABLE r ADD (x INTEGER, LASTAUTOINC 1)", // below the last row id
    };
    AlterFile file;
    const Lines structure = file.Structure("r");
    const Lines rows = file.Values("SELECT * FROM r");
    for (const char *sql : failing) {
        // After each failure, both structure and rows must match the snapshot taken from the fresh
        // table.
        EXPECT_EQ(file.CodeOf(sql), 2047) << sql;
        EXPECT_EQ(file.Structure("r"), structure) << sql;
        EXPECT_EQ(file.Values("SELECT * FROM r"), rows) << sql;
    }
    // A table another dataset has open is busy: refused, unchanged.
    TNimbTable &open = file.NewTable("r");
    open.Open();
    EXPECT_EQ(file.CodeOf("ALTER TABLE r ADD (x INTEGER)"), 2047);
    open.Close();
    EXPECT_EQ(file.Structure("r"), structure);
}

TEST(SQLDDL, AlterTableKeepsOrChangesTheEncryption)
{
    DDLFile file;
    // The INSERT also needs PASSWORD to write to the encrypted table.
    file.Exec("CREATE TABLE g (naam STRING(20), PASSWORD 'geheim'); INSERT INTO g PASSWORD 'geheim' (naam) "
              "VALUES ('Soep')");
    // Giving the current password lets ALTER TABLE rebuild the table, still encrypted with it.
    file.Exec("ALTER TABLE g ADD (x INTEGER, PASSWORD 'geheim')");
    TNimbTable &g = file.NewTable("g");
    EXPECT_NE(test::ErrorOf([&] { g.Open(); }), "<no error>");
    g.SetPassword("geheim");
    g.Open();
    EXPECT_TRUE(g.Encrypted());
    EXPECT_EQ(test::Column(g, "naam"), Lines{"Soep"});
    g.Close();

    // NEW PASSWORD re-encrypts with 'nieuw'; the record stays readable under the new password.
    file.Exec("ALTER TABLE g ADD (y INTEGER, PASSWORD 'geheim', NEW PASSWORD 'nieuw')");
    g.SetPassword("nieuw");
    g.Open();
    EXPECT_TRUE(g.Encrypted());
    EXPECT_EQ(test::Column(g, "naam"), Lines{"Soep"});
    g.Close();

    // An empty NEW PASSWORD removes the encryption, so the table opens with an empty password.
    file.Exec("ALTER TABLE g ADD (z INTEGER, PASSWORD 'nieuw', NEW PASSWORD '')");
    g.SetPassword("");
    g.Open();
    EXPECT_FALSE(g.Encrypted());
    EXPECT_EQ(test::Column(g, "naam"), Lines{"Soep"});
    g.Close();
}

TEST(SQLDDL, IndexesAndDropTable)
{
    AlterFile file;
    file.Exec("CREATE INDEX ist ON r (sterren DESC, naam)");
    // DESC on the first key gives the whole index the d option.
    EXPECT_EQ(file.Structure("r").back(), "ist=sterren;naam/d");
    // DROP INDEX names the index as table.index, and the last index is again "inb".
    file.Exec("DROP INDEX r.ist");
    EXPECT_EQ(file.Structure("r").back(), "inb=naam;bron/uc");
    // A unique index refuses a duplicate.
    EXPECT_NE(file.CodeOf("INSERT INTO r (naam, bron) VALUES ('SOEP', 'Oma')"), 0);

    // The engine's own indexes cannot be dropped by name; unknown ones raise.
    const Lines structure = file.Structure("r");
    // The "@" and "@@" indexes and unknown names all raise; the structure must match the snapshot.
    for (const char *sql : {"DROP INDEX r.@id", "DROP INDEX r.@naam", "DROP INDEX r.@@bron", "DROP INDEX r.onbekend"})
        EXPECT_NE(file.CodeOf(sql), 0) << sql;
    EXPECT_EQ(file.Structure("r"), structure);

    file.Exec("DROP TABLE r");
    EXPECT_FALSE(file.Exists("r"));
    std::string message;
    // Dropping a table that is gone raises 2033, and its message starts with "Error dropping
    // table".
    EXPECT_EQ(file.CodeOf("DROP TABLE r", &message), 2033);
    EXPECT_NE(message.find("Error dropping table"), std::string::npos);
}

} // namespace
} // namespace smulo
