// nimb sql: the output contract (header, tab-separated cells, escapes, NULL,
// the value formats), "N rows affected", and errors with status 1.
#include "tests/tools/nimb/NimbRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace smulo {
namespace {

using nimbtest::Nimb;
using nimbtest::Result;
using test::TempDir;

// Fixture: before each test, SetUp makes a new database in a fresh temporary folder with a
// recepten table of three rows, so tests never see each other's changes.
class NimbSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = "'" + dir.File("Recepten.smu") + "'";
        ASSERT_EQ(Nimb("create " + file).status, 0);
        // Each column is NAME:TYPE, optionally followed by a size and "required"; the autoinc ID
        // comes first.
        ASSERT_EQ(Nimb("create-table " + file +
                       " recepten ID:autoinc,naam:string:60:required,bron:string:40,sterren:integer,snel:boolean,"
                       "bookmark:boolean,menugang:string:30,foto:graphic,prijs:float,dag:date,tijd:time,"
                       "moment:datetime")
                      .status,
                  0);
        // \N stands for NULL, and the autoinc IDs are left NULL so they are numbered 1, 2, 3. Row
        // 2's name holds an escaped tab, backslash and newline. Row 3 uses "oma" and "SOEP" to
        // test case handling.
        const Result r = Nimb("append " + file + " recepten",
                              "\\N\tErwtensoep\tOma\t3\ttrue\tfalse\tSoep\t\\N\t2.5\t2024-02-29\t23:59:58\t"
                              "2024-03-01 12:30:05\n"
                              "\\N\tTaart\\tmet\\\\room\\nen ijs\tBoek\t\\N\tfalse\tfalse\tNagerecht\t\\N\t0.1\t\\N\t"
                              "\\N\t\\N\n"
                              "\\N\tCrème brûlée\toma\t5\ttrue\ttrue\tSOEP\t\\N\t-1e+20\t\\N\t\\N\t\\N\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // The statement is wrapped in double quotes for the shell, so it may not hold a double quote
    // itself; string literals use single quotes.
    Result Sql(const std::string &statement) { return Nimb("sql " + file + " \"" + statement + "\""); }

    TempDir dir;
    std::string file;
};

TEST_F(NimbSql, RowsPrintAsTabSeparatedLines)
{
    Result r = Sql("SELECT * FROM recepten");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "naam\tbron\tsterren\tsnel\tbookmark\tmenugang\tfoto\tprijs\tdag\ttijd\tmoment\tID\n"
                     "Erwtensoep\tOma\t3\ttrue\tfalse\tSoep\t\\N\t2.5\t2024-02-29\t23:59:58\t2024-03-01 12:30:05\t1\n"
                     "Taart\\tmet\\\\room\\nen ijs\tBoek\t\\N\tfalse\tfalse\tNagerecht\t\\N\t0.1\t\\N\t\\N\t\\N\t2\n"
                     "Crème brûlée\toma\t5\ttrue\ttrue\tSOEP\t\\N\t-1e+20\t\\N\t\\N\t\\N\t3\n");
    r = Sql("SELECT DISTINCT(bron) FROM recepten ORDER BY bron");
    // DISTINCT keeps "oma" and "Oma" as two values, and ORDER BY puts both after "Boek", with
    // "oma" first.
    EXPECT_EQ(r.out, "bron\nBoek\noma\nOma\n");
    // Only "Crème brûlée" contains è, so COUNT is 1 and AVG is its price, -1e+20.
    r = Sql("SELECT COUNT(*) AS aantal, AVG(prijs) AS p FROM recepten WHERE naam LIKE '%è%'");
    EXPECT_EQ(r.out, "aantal\tp\n1\t-1e+20\n");
    r = Sql("SELECT naam FROM recepten WHERE 1 = 0");
    // A query that returns no rows still prints its header line.
    EXPECT_EQ(r.out, "naam\n");
}

TEST_F(NimbSql, StatementsWithoutRowsPrintTheCount)
{
    // lower() makes "Soep" and "SOEP" both match, so 2 rows; the count line always reads "rows",
    // even for 1.
    EXPECT_EQ(Sql("UPDATE recepten SET bookmark='true' WHERE lower(menugang) = 'soep'").out, "2 rows affected\n");
    EXPECT_EQ(Sql("SELECT naam FROM recepten WHERE bookmark = true").out, "naam\nErwtensoep\nCrème brûlée\n");
    EXPECT_EQ(Sql("INSERT INTO recepten (naam) VALUES ('Brood')").out, "1 rows affected\n");
    // Deletes the two bookmarked rows, leaving Taart and the new Brood, which is why the UPDATE
    // without WHERE below counts 2.
    EXPECT_EQ(Sql("DELETE FROM recepten WHERE bookmark = 'true'").out, "2 rows affected\n");
    EXPECT_EQ(Sql("UPDATE recepten SET sterren = NULL").out, "2 rows affected\n");
    EXPECT_EQ(Sql("SELECT naam, sterren FROM recepten").out, "naam\tsterren\nTaart\\tmet\\\\room\\nen ijs\t\\N\n"
                                                               "Brood\t\\N\n");
}

TEST_F(NimbSql, DataDefinitionStatementsChangeTheFile)
{
    // Statements that define data report "0 rows affected".
    EXPECT_EQ(Sql("CREATE TABLE keuken (id AUTOINC, keuken STRING(30) NOT NULL, PRIMARY KEY (keuken))").out,
              "0 rows affected\n");
    EXPECT_EQ(Sql("INSERT INTO keuken (keuken) VALUES ('Frans')").out, "1 rows affected\n");
    EXPECT_EQ(Sql("ALTER TABLE keuken ADD (land STRING(20))").out, "0 rows affected\n");
    EXPECT_EQ(Sql("CREATE INDEX land ON keuken (land)").status, 0);
    EXPECT_EQ(Sql("SELECT id, keuken, land FROM keuken").out, "id\tkeuken\tland\n1\tFrans\t\\N\n");
    // MODIFY of a column that does not exist fails with status 1, and the engine's message wraps
    // the inner native error in an outer one.
    const Result r = Sql("ALTER TABLE keuken MODIFY (onbekend INTEGER)");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error dropping column(s): 'Field 'onbekend' not found - Native error: 02048' - Native error: "
                     "02047\n");
    EXPECT_EQ(Sql("DROP TABLE keuken").status, 0);
    // Once the table is dropped, selecting from it fails.
    EXPECT_EQ(Sql("SELECT * FROM keuken").status, 1);
}

TEST_F(NimbSql, ErrorsExitWithStatusOneAndTheEngineMessage)
{
    const struct {
        const char *statement;
        const char *message;
    } cases[] = {
        {"SELECT naam FROM recepten WHERE onbekend = 1",
         "Search condition 'onbekend = 1' is not applicable - Native error: 01069\n"},
        {"SELECT naam recepten", "FROM expected, but '<end>' found at line 1, column 21 - Native error: 01014\n"},
        {"SELECT (naam FROM recepten", "Missing right parenthesis at line 1, column 8 - Native error: 00001\n"},
        {"", "Blank SQL command - Native error: 01001\n"},
        {"INSERT INTO recepten (naam) VALUSE ('x')",
         "'(' symbol expected, but 'VALUSE' found at line 1, column 29 - Native error: 02077\n"},
    };
    for (const auto &c : cases) {
        const Result r = Sql(c.statement);
        EXPECT_EQ(r.status, 1) << c.statement;
        EXPECT_EQ(r.out, c.message) << c.statement;
    }
    // 4000 nested parentheses around 1=1 make a very deep search condition.
    std::string deep = "SELECT naam FROM recepten WHERE ";
    for (int i = 0; i < 4000; ++i)
        deep += "(";
    deep += "1=1";
    for (int i = 0; i < 4000; ++i)
        deep += ")";
    const Result r = Sql(deep);
    // Status 1, not -1, means nimb exited normally with an error rather than dying; the message
    // carries native error 01041.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Native error: 01041"), std::string::npos);
    // A database file that does not exist also gives status 1.
    EXPECT_EQ(Nimb("sql '" + dir.File("geen.smu") + "' 'SELECT 1 FROM t'").status, 1);
    EXPECT_EQ(Sql("SELECT naam FROM recepten").status, 0); // nothing above changed the file
}

TEST_F(NimbSql, ParametersAreTypedValues)
{
    const struct {
        const char *statement;
        const char *params;
        // Each --param is NAME:TYPE=VALUE; leaving out =VALUE binds NULL.
        const char *out; // "" for an error (status 1)
    } cases[] = {
        {"SELECT naam FROM recepten WHERE prijs = :p", "--param p:float=0.1", "naam\nTaart\\tmet\\\\room\\nen ijs\n"},
        {"SELECT naam FROM recepten WHERE moment = :m", "--param 'm:datetime=2024-03-01 12:30:05'",
         "naam\nErwtensoep\n"},
        {"SELECT naam FROM recepten WHERE dag = :d AND tijd = :t", "--param d:date=2024-02-29 --param t:time=23:59:58",
         "naam\nErwtensoep\n"},
        {"SELECT naam FROM recepten WHERE snel = :s AND bron = :b ORDER BY naam",
         "--param s:boolean=true --param b:string=oma", "naam\nCrème brûlée\n"},
        {"SELECT COUNT(*) AS n FROM recepten WHERE :x IS NULL AND sterren > :y", "--param x:integer --param y:integer=4",
         "n\n1\n"},
        {"SELECT naam FROM recepten WHERE sterren = :x", "--param x:integer", "naam\n"},
        {"UPDATE recepten SET bron = :b WHERE sterren = :s", "--param b:string=Één --param s:largeint=5",
         "1 rows affected\n"},
        {"SELECT bron FROM recepten WHERE sterren = 5", "", "bron\nÉén\n"},
        {"SELECT naam FROM recepten WHERE sterren = :x", "", ""},
        {"SELECT naam FROM recepten", "--param x:foo=1", ""},
        {"SELECT naam FROM recepten", "--param x:integer=1.5", ""},
        {"SELECT naam FROM recepten", "--param x:date=2024-02-30", ""},
        {"SELECT naam FROM recepten", "--param x", ""},
    };
    for (const auto &c : cases) {
        // The parameter options are added without extra quoting, so a value with a space must
        // carry its own shell quotes, as the datetime case does.
        const Result r = Nimb("sql " + file + " \"" + c.statement + "\" " + c.params);
        // An empty expected output marks an error case, for which only the status is checked.
        if (*c.out) {
            EXPECT_EQ(r.status, 0) << c.statement << " " << c.params << ": " << r.out;
            EXPECT_EQ(r.out, c.out) << c.statement << " " << c.params;
        } else {
            EXPECT_EQ(r.status, 1) << c.statement << " " << c.params;
        }
    }
}

} // namespace
} // namespace smulo
