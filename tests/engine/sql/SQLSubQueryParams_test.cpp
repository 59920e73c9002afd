// Sub-queries of each kind and query parameters of every type, end to end
// through TNimbQuery on a container file.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblCommon.h"
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace smulo {
namespace {

using Rows = std::vector<std::string>;

// One row of "maten" to seed. Groot, Kort and Woord are derived from getal, Dag and Tijd from
// moment, and Bedrag is prijs times 100, so a single value drives several columns.
struct Seed {
    const char *naam;
    int getal; // INT32_MIN: NULL
    double prijs;
    TDateTime moment;
    int snel; // -1: NULL
    // A null pointer leaves Breed NULL. It is NULL only for row "c", which has no value in Getal,
    // Snel or the derived integer columns either.
    const char16_t *breed;
};

// A table "maten" with one column of most types, and a table "lijst" with
// the values the IN sub-queries compare with (a NULL among them).
class Fixture : public test::RecipeFile {
public:
    // Builds both tables, fills them and closes them, so each query in a test opens the stored
    // rows itself. The tests expect rows a to d to get ascending IDs with 4 as the last, which
    // LASTAUTOINC and the ID delete rely on.
    Fixture()
    {
        TNimbTable &t = NewTable("maten");
        TFieldDefs &defs = t.FieldDefs();
        defs.Add("ID", ftAutoInc);
        defs.Add("Naam", ftString, 40);
        defs.Add("Getal", ftInteger);
        defs.Add("Groot", ftLargeint);
        defs.Add("Kort", ftSmallint);
        defs.Add("Woord", ftWord);
        defs.Add("Prijs", ftFloat);
        defs.Add("Bedrag", ftCurrency);
        defs.Add("Dag", ftDate);
        defs.Add("Tijd", ftTime);
        defs.Add("Moment", ftDateTime);
        defs.Add("Snel", ftBoolean);
        defs.Add("Breed", ftWideString, 20);
        defs.Add("Data", ftBlob);
        // CreateTable must come after every FieldDefs().Add, and Open after CreateTable, before
        // any Append.
        t.CreateTable();
        t.Open();
        const Seed seeds[] = {
            {"a", 1, 0.1 + 0.2, EncodeDate(2004, 3, 5) + EncodeTime(14, 7, 9, 45), 1, u"\u20AC\u0142"},
            {"b", 2, 1.2345678901234567, EncodeDate(2004, 3, 5) + EncodeTime(14, 7, 9, 46), 0, u"x"},
            {"c", INT32_MIN, 3, EncodeDate(1999, 12, 31), -1, nullptr},
            {"d", 4, -2.5e-300, EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999), 1, u"y"},
        };
        // Worked example for row "b": Getal 2, Groot 2 << 40 = 2199023255552, Kort -2, Woord
        // 60002, Bedrag 123.45678901234567. The parameter tests look up these same values.
        for (const Seed &s : seeds) {
            t.Append();
            t.FieldByName("Naam").SetAsString(s.naam);
            // Row "c" skips this block, so Getal, Groot, Kort and Woord all stay NULL for it.
            if (s.getal != INT32_MIN) {
                t.FieldByName("Getal").SetAsInteger(s.getal);
                // The value is widened to 64 bits before the shift, because 4 << 40 would not fit
                // an int.
                t.FieldByName("Groot").SetAsLargeInt(int64_t{s.getal} << 40);
                // Kort holds the negated value and Woord 60000 plus it, so the seeded values 1, 2
                // and 4 give 60001, 60002 and 60004.
                t.FieldByName("Kort").SetAsInteger(-s.getal);
                t.FieldByName("Woord").SetAsInteger(60000 + s.getal);
            }
            t.FieldByName("Prijs").SetAsFloat(s.prijs);
            t.FieldByName("Bedrag").SetAsCurrency(s.prijs * 100);
            // Dag keeps only the date part and Tijd only the time of day. Row "c" has a bare date,
            // so its Tijd is midnight.
            t.FieldByName("Dag").SetAsDateTime(DateOf(s.moment));
            t.FieldByName("Tijd").SetAsDateTime(TimeOf(s.moment));
            t.FieldByName("Moment").SetAsDateTime(s.moment);
            // -1 leaves Snel NULL, 1 stores true and 0 stores false.
            if (s.snel >= 0)
                t.FieldByName("Snel").SetAsBoolean(s.snel == 1);
            if (s.breed)
                t.FieldByName("Breed").SetAsWideString(s.breed);
            t.Post();
        }
        t.Close();
        TNimbTable &l = NewTable("lijst");
        l.FieldDefs().Add("Waarde", ftInteger);
        l.FieldDefs().Add("Tekst", ftString, 20);
        l.CreateTable();
        l.Open();
        // Five rows: 2, NULL, 4, 4, 9. Tekst is the letter at position v, so 2 gives "b", 4 gives
        // "d" and 9 gives "i". The NULL row has NULL Tekst too. Hence IN on tekst matches b and d,
        // MAX(tekst) is "i" and SUM(waarde) is 19.
        for (const int v : {2, INT32_MIN, 4, 4, 9}) {
            l.Append();
            if (v != INT32_MIN) {
                l.FieldByName("Waarde").SetAsInteger(v);
                l.FieldByName("Tekst").SetAsString(std::string(1, static_cast<char>('a' + v - 1)));
            }
            l.Post();
        }
        l.Close();
    }

    // Only sets the database and the text and does not open. Callers can therefore set parameters
    // or a data source between Prepare and Read or ExecSQL.
    void Prepare(TNimbQuery &query, const std::string &sql)
    {
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
    }

    // The rows as "a|b" lines after a header line (NULL as "NULL").
    Rows Read(TNimbQuery &query)
    {
        query.Open();
        Rows rows;
        std::string header;
        for (int i = 0; i < query.FieldCount(); ++i)
            header += (i ? "|" : "") + query.Fields()[i].DisplayName();
        rows.push_back(header);
        for (query.First(); !query.Eof(); query.Next()) {
            std::string line;
            for (int i = 0; i < query.FieldCount(); ++i) {
                TField &f = query.Fields()[i];
                line += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
            }
            rows.push_back(line);
        }
        query.Close();
        return rows;
    }

    // A fresh query per call, so no parameters are set. Any exception from Open passes through to
    // the caller, which CodeOf relies on.
    Rows Select(const std::string &sql)
    {
        TNimbQuery query;
        Prepare(query, sql);
        return Read(query);
    }

    // setParams is optional and runs after the text is set, because the parameter list is built
    // from the markers in the text. The tests expect RowsAffected to be -1 after an INSERT and the
    // count of changed rows after UPDATE and DELETE.
    int Exec(const std::string &sql, const std::function<void(TParams &)> &setParams = {})
    {
        TNimbQuery query;
        Prepare(query, sql);
        if (setParams)
            setParams(query.Params());
        query.ExecSQL();
        return query.RowsAffected();
    }
};

// Maps an action to a code: 0 when nothing is thrown, NativeError for an NTblException, and -1 for
// any other std::exception. The NTblException handler is listed first, so it is tried before the
// general one.
int CodeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const NTblException &e) {
        return e.NativeError();
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

// Traces: MAX(waarde) below 9 is 4, giving "d". NOT IN over a set holding NULL matches nothing.
// NOT IN without the NULL leaves only getal 1, because row c's NULL getal is never true. groot SHR
// 40 gives back 2 and 4. COUNT(*) of waarde 4 is 2, and 2 + 2 gives "d".
TEST(SQLSubQueries, EachKindWithNulls)
{
    Fixture f;
    const struct {
        const char *sql;
        Rows rows;
    } cases[] = {
        {"SELECT naam FROM maten WHERE getal = (SELECT MAX(waarde) FROM lijst WHERE waarde < 9)", {"naam", "d"}},
        {"SELECT naam FROM maten WHERE getal IN (SELECT waarde FROM lijst) ORDER BY naam", {"naam", "b", "d"}},
        // NOT IN over a sub-query with a NULL: never true, like the list form.
        {"SELECT naam FROM maten WHERE getal NOT IN (SELECT waarde FROM lijst)", {"naam"}},
        {"SELECT naam FROM maten WHERE getal NOT IN (2, NULL, 4)", {"naam"}},
        {"SELECT naam FROM maten WHERE getal NOT IN (SELECT waarde FROM lijst WHERE waarde IS NOT NULL) "
         "ORDER BY naam",
         {"naam", "a"}},
        {"SELECT naam FROM maten WHERE getal IN (SELECT waarde FROM lijst WHERE waarde > 100)", {"naam"}},
        {"SELECT naam FROM maten WHERE naam IN (SELECT tekst FROM lijst) ORDER BY naam", {"naam", "b", "d"}},
        // Values of another type than the column: compared in their common type.
        {"SELECT naam FROM maten WHERE groot SHR 40 IN (SELECT waarde FROM lijst) ORDER BY naam",
         {"naam", "b", "d"}},
        // Floats and date-times are compared with every digit, not through text.
        {"SELECT naam FROM maten WHERE prijs IN (SELECT prijs FROM maten WHERE naam = 'b')", {"naam", "b"}},
        {"SELECT naam FROM maten WHERE moment IN (SELECT moment FROM maten WHERE naam = 'a')", {"naam", "a"}},
        {"SELECT naam FROM maten WHERE EXISTS (SELECT waarde FROM lijst WHERE waarde = 9) ORDER BY naam",
         {"naam", "a", "b", "c", "d"}},
        {"SELECT naam FROM maten WHERE NOT EXISTS (SELECT waarde FROM lijst WHERE waarde = 9)", {"naam"}},
        {"SELECT naam FROM maten WHERE NOT EXISTS (SELECT waarde FROM lijst WHERE waarde = 7) AND getal = 1",
         {"naam", "a"}},
        // A scalar sub-query in the select list takes the type of its first field.
        {"SELECT naam, (SELECT MAX(tekst) FROM lijst) AS t, (SELECT SUM(waarde) FROM lijst) AS s FROM maten "
         "WHERE getal = 1",
         {"naam|t|s", "a|i|19"}},
        // Sub-queries inside sub-queries, and over a grouped result.
        {"SELECT naam FROM maten WHERE getal IN (SELECT waarde FROM lijst WHERE waarde IN "
         "(SELECT getal FROM maten WHERE getal > 3))",
         {"naam", "d"}},
        {"SELECT naam FROM maten WHERE getal = (SELECT COUNT(*) FROM lijst WHERE waarde = 4) + 2", {"naam", "d"}},
    };
    // Each case runs on its own query, and the SQL text is added to the failure message.
    for (const auto &c : cases)
        EXPECT_EQ(f.Select(c.sql), c.rows) << c.sql;
    // The type of a scalar sub-query's column.
    TNimbQuery query;
    // FROM lijst yields one row per lijst row, so RecordCount is 5 with the same scalar values on
    // each. MAX(prijs) is 3, from row c.
    f.Prepare(query, "SELECT (SELECT MAX(prijs) FROM maten) AS p, (SELECT MIN(moment) FROM maten) AS m FROM lijst");
    query.Open();
    EXPECT_EQ(query.FieldByName("p").DataType(), ftFloat);
    EXPECT_EQ(query.FieldByName("m").DataType(), ftDateTime);
    EXPECT_DOUBLE_EQ(query.FieldByName("p").AsFloat(), 3);
    EXPECT_EQ(query.RecordCount(), 5);
    query.Close();
}

// The statements build on each other. b gets 9 (MAX of lijst). lijst loses 4, 4 and 9, which match
// getal 1, 9, 4, leaving 2 and NULL. The INSERT adds MIN(getal) = 1. a, b and d become 9 + 1 = 10.
// The ID delete keeps only d.
TEST(SQLSubQueries, InStatementsThatChangeRowsAndErrors)
{
    Fixture f;
    EXPECT_EQ(f.Exec("UPDATE maten SET getal = (SELECT MAX(waarde) FROM lijst) WHERE naam IN "
                     "(SELECT tekst FROM lijst WHERE waarde = 2)"),
              1);
    EXPECT_EQ(f.Select("SELECT naam, getal FROM maten WHERE getal = 9"), (Rows{"naam|getal", "b|9"}));
    EXPECT_EQ(f.Exec("DELETE FROM lijst WHERE waarde IN (SELECT getal FROM maten WHERE getal IS NOT NULL)"), 3);
    EXPECT_EQ(f.Select("SELECT COUNT(*) AS n FROM lijst"), (Rows{"n", "2"}));
    EXPECT_EQ(f.Exec("INSERT INTO lijst (waarde) VALUES ((SELECT MIN(getal) FROM maten))"), -1);
    EXPECT_EQ(f.Select("SELECT COUNT(*) AS n FROM lijst WHERE waarde = 1"), (Rows{"n", "1"}));
    // Over the table being changed: the sub-query sees the table as it was
    // before the statement.
    EXPECT_EQ(f.Exec("UPDATE maten SET getal = (SELECT MAX(getal) FROM maten) + 1 WHERE getal IS NOT NULL"), 3);
    EXPECT_EQ(f.Select("SELECT naam, getal FROM maten ORDER BY naam"),
              (Rows{"naam|getal", "a|10", "b|10", "c|NULL", "d|10"}));
    EXPECT_EQ(f.Exec("DELETE FROM maten WHERE ID < (SELECT MAX(ID) FROM maten)"), 3);
    EXPECT_EQ(f.Select("SELECT naam FROM maten"), (Rows{"naam", "d"}));
    // By now lijst holds 2, NULL and 1. So the first sub-query returns no row and the second more
    // than one; the third names a table that does not exist.
    const struct {
        const char *sql;
        int code;
    } errors[] = {
        {"SELECT naam FROM maten WHERE getal = (SELECT waarde FROM lijst WHERE waarde > 100)", 56},
        {"SELECT naam FROM maten WHERE getal = (SELECT waarde FROM lijst)", 57},
        {"SELECT naam FROM maten WHERE getal IN (SELECT waarde FROM onbekend)", -1},
    };
    // Every statement must fail. Only the positive codes are then compared exactly, and -1 stands
    // for any nonzero code.
    for (const auto &e : errors)
        EXPECT_NE(CodeOf([&] { f.Select(e.sql); }), 0) << e.sql;
    for (const auto &e : errors) {
        if (e.code > 0) {
            EXPECT_EQ(CodeOf([&] { f.Select(e.sql); }), e.code) << e.sql;
        }
    }
}

// Four rows were appended to "maten", so LASTAUTOINC gives 4 and two lijst rows equal it.
TEST(SQLLastAutoInc, ReadsTheTablesLastRowIdAtEachStatement)
{
    Fixture f;
    EXPECT_EQ(f.Select("SELECT LASTAUTOINC(maten) AS l FROM lijst WHERE waarde = 2"), (Rows{"l", "4"}));
    // In the script, row "e" gets 5 and lijst receives 5. Select returns the last statement's
    // result, the single row 5.
    EXPECT_EQ(f.Select("SELECT COUNT(*) AS n FROM lijst WHERE waarde = LASTAUTOINC(maten)"), (Rows{"n", "2"}));
    // Each statement of a script reads it afresh.
    EXPECT_EQ(f.Select("INSERT INTO maten (naam) VALUES ('e'); INSERT INTO lijst (waarde) VALUES "
                       "(LASTAUTOINC(maten)); SELECT waarde FROM lijst WHERE waarde = LASTAUTOINC(maten)"),
              (Rows{"waarde", "5"}));
    const struct {
        const char *sql;
        int code;
    } errors[] = {
        {"SELECT LASTAUTOINC maten FROM lijst", 2155},
        {"SELECT LASTAUTOINC(MEMORY) FROM lijst", 2152},
        {"SELECT LASTAUTOINC(maten PASSWORD) FROM lijst", 2153},
        {"SELECT LASTAUTOINC(maten x) FROM lijst", 2154},
        {"SELECT LASTAUTOINC(onbekend) AS l FROM lijst", -1},
    };
    // Same rule as above: a positive code must match exactly, while -1 accepts any failure.
    for (const auto &e : errors) {
        const int code = CodeOf([&] { f.Select(e.sql); });
        if (e.code > 0)
            EXPECT_EQ(code, e.code) << e.sql;
        else
            EXPECT_NE(code, 0) << e.sql;
    }
}

// Each case compares one column with a parameter holding row values, such as 0.1 + 0.2 exactly for
// a and not 0.3. The last text differs from row a's Breed in its second character, so it matches
// nothing. An empty literal skips the literal check.
TEST(SQLParameters, EveryTypeFindsTheRowItCameFrom)
{
    Fixture f;
    // Each column of row "a" or "b" as a parameter of the column's type.
    const struct {
        const char *column;
        std::function<void(TParam &)> set;
        const char *literal; // the same statement with a literal, "" when there is none
        Rows rows;
    } cases[] = {
        {"getal", [](TParam &p) { p.SetAsInteger(2); }, "2", {"naam", "b"}},
        {"groot", [](TParam &p) { p.SetAsLargeInt(int64_t{2} << 40); }, "", {"naam", "b"}},
        {"kort", [](TParam &p) { p.SetAsSmallInt(-2); }, "-2", {"naam", "b"}},
        {"woord", [](TParam &p) { p.SetAsWord(60002); }, "60002", {"naam", "b"}},
        {"prijs", [](TParam &p) { p.SetAsFloat(1.2345678901234567); }, "1.2345678901234567", {"naam", "b"}},
        {"prijs", [](TParam &p) { p.SetAsFloat(0.1 + 0.2); }, "", {"naam", "a"}},
        {"prijs", [](TParam &p) { p.SetAsFloat(-2.5e-300); }, "-2.5e-300", {"naam", "d"}},
        {"bedrag", [](TParam &p) { p.SetAsCurrency(123.45678901234567); }, "", {"naam", "b"}},
        {"moment", [](TParam &p) { p.SetAsDateTime(EncodeDate(2004, 3, 5) + EncodeTime(14, 7, 9, 46)); }, "",
         {"naam", "b"}},
        {"moment", [](TParam &p) { p.SetAsDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999)); }, "",
         {"naam", "d"}},
        {"dag", [](TParam &p) { p.SetAsDate(EncodeDate(1999, 12, 31)); }, "", {"naam", "c"}},
        {"tijd", [](TParam &p) { p.SetAsTime(EncodeTime(14, 7, 9, 45)); }, "", {"naam", "a"}},
        {"snel", [](TParam &p) { p.SetAsBoolean(false); }, "FALSE", {"naam", "b"}},
        {"naam", [](TParam &p) { p.SetAsString("c"); }, "'c'", {"naam", "c"}},
        {"naam", [](TParam &p) { p.SetAsString("it's"); }, "'it''s'", {"naam"}},
        {"breed", [](TParam &p) { p.SetAsWideString(u"\u20AC\u0142"); }, "", {"naam", "a"}},
        {"breed", [](TParam &p) { p.SetAsWideString(u"\u20ACl"); }, "", {"naam"}},
        // A parameter without a value is NULL: nothing equals it, and no column of its name is read.
        {"getal", [](TParam &) {}, "NULL", {"naam"}},
        {"getal", [](TParam &p) { p.SetDataType(ftInteger); p.Clear(); }, "NULL", {"naam"}},
    };
    for (const auto &c : cases) {
        // The marker is always named getal, whatever the column. This also checks that the marker
        // is not read as the column getal, which is why the cases with no value return no rows.
        const std::string sql = std::string("SELECT naam FROM maten WHERE ") + c.column + " = :getal ORDER BY naam";
        TNimbQuery query;
        f.Prepare(query, sql);
        // With the default ParamCheck, preparing the text creates exactly one parameter from its
        // one marker.
        ASSERT_EQ(query.Params().Count(), 1);
        c.set(query.ParamByName("getal"));
        EXPECT_EQ(f.Read(query), c.rows) << sql;
        // Only the first character is checked, so "" skips the literal run.
        if (*c.literal) {
            const std::string literal =
                std::string("SELECT naam FROM maten WHERE ") + c.column + " = " + c.literal + " ORDER BY naam";
            EXPECT_EQ(f.Select(literal), c.rows) << literal;
        }
    }
    // NULL of each type is NULL, whatever its type.
    for (const TFieldType type : {ftString, ftInteger, ftBoolean, ftFloat, ftDateTime, ftBlob, ftWideString}) {
        TNimbQuery query;
        f.Prepare(query, "SELECT naam FROM maten WHERE :p IS NULL AND getal = 1");
        query.ParamByName("p").SetDataType(type);
        EXPECT_EQ(f.Read(query), (Rows{"naam", "a"})) << TypeName(type);
    }
}

// g only gets a type, so Getal is written as NULL. The other values are read back with exact
// comparisons, including the float 0.1 + 0.7.
TEST(SQLParameters, InStatementsSubQueriesAndTheParameterList)
{
    Fixture f;
    // Every type written by INSERT and read back unchanged.
    EXPECT_EQ(f.Exec("INSERT INTO maten (naam, prijs, moment, snel, breed, data, getal) "
                     "VALUES (:n, :p, :m, :s, :w, :d, :g)",
                     [](TParams &p) {
                         p.ParamByName("n").SetAsString("e");
                         p.ParamByName("p").SetAsFloat(0.1 + 0.7);
                         p.ParamByName("m").SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 789));
                         p.ParamByName("s").SetAsBoolean(true);
                         p.ParamByName("w").SetAsWideString(u"\u0142\u20AC");
                         p.ParamByName("d").SetAsBlob({0, 1, 2, 0xFF});
                         p.ParamByName("g").SetDataType(ftInteger);
                     }),
              -1);
    // No CreateTable follows, so this table object reads the rows already stored. Last reaches "e"
    // because it was inserted last.
    TNimbTable &t = f.NewTable("maten");
    t.Open();
    t.Last();
    EXPECT_EQ(t.FieldByName("Naam").AsString(), "e");
    EXPECT_EQ(t.FieldByName("Prijs").AsFloat(), 0.1 + 0.7);
    EXPECT_EQ(t.FieldByName("Moment").AsDateTime(), EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 789));
    EXPECT_TRUE(t.FieldByName("Snel").AsBoolean());
    EXPECT_EQ(t.FieldByName("Breed").AsWideString(), u"\u0142\u20AC");
    EXPECT_EQ(dynamic_cast<TBlobField &>(t.FieldByName("Data")).AsBytes(), (std::vector<uint8_t>{0, 1, 2, 0xFF}));
    EXPECT_TRUE(t.FieldByName("Getal").IsNull());
    t.Close();

    // Row "e" now gets getal 7, so below only the prijs branch can select it.
    EXPECT_EQ(f.Exec("UPDATE maten SET getal = :g WHERE naam = :n",
                     [](TParams &p) {
                         p.ParamByName("g").SetAsInteger(7);
                         p.ParamByName("n").SetAsString("e");
                     }),
              1);
    // A parameter inside a sub-query keeps its type.
    TNimbQuery sub;
    // waarde > 3 leaves 4, 4 and 9 in lijst, which match d. The moment parameter finds e's prijs,
    // which matches e. a and b have neither.
    f.Prepare(sub, "SELECT naam FROM maten WHERE getal IN (SELECT waarde FROM lijst WHERE waarde > :min) "
                   "OR prijs = (SELECT prijs FROM maten WHERE moment = :m)");
    sub.ParamByName("min").SetAsInteger(3);
    sub.ParamByName("m").SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 789));
    EXPECT_EQ(f.Read(sub), (Rows{"naam", "d", "e"}));

    // ParamCheck keeps the values of the names that remain.
    TNimbQuery query;
    f.Prepare(query, "SELECT naam FROM maten WHERE getal = :x");
    query.ParamByName("x").SetAsInteger(4);
    query.SetSQLText("SELECT naam FROM maten WHERE getal = :x OR naam = :y");
    ASSERT_EQ(query.Params().Count(), 2);
    EXPECT_EQ(query.ParamByName("x").AsInteger(), 4);
    EXPECT_FALSE(query.ParamByName("y").Bound());
    EXPECT_EQ(f.Read(query), (Rows{"naam", "d"}));
    // Without ParamCheck a marker without a parameter is an error.
    TNimbQuery unchecked;
    // ParamCheck is turned off before the text is set, so the marker creates no parameter. Open
    // then throws something other than NTblException and leaves the query closed.
    unchecked.SetParamCheck(false);
    f.Prepare(unchecked, "SELECT naam FROM maten WHERE getal = :x");
    EXPECT_EQ(unchecked.Params().Count(), 0);
    EXPECT_EQ(CodeOf([&] { unchecked.Open(); }), -1);
    EXPECT_FALSE(unchecked.Active());
}

// The detail's :getal takes the master's Getal field of the current row. Row a (1) matches nothing
// in lijst, b (2) matches one row and d (4) two. The detail follows each master move without being
// reopened.
TEST(SQLParameters, MasterLinkFollowsTheMastersRecord)
{
    Fixture f;
    TNimbTable &master = f.NewTable("maten");
    master.Open();
    TDataSource source;
    source.SetDataSet(&master);
    TNimbQuery detail;
    f.Prepare(detail, "SELECT waarde FROM lijst WHERE waarde = :getal");
    detail.SetDataSource(&source);
    detail.Open();
    auto values = [&] {
        std::string out;
        for (detail.First(); !detail.Eof(); detail.Next())
            out += detail.Fields()[0].AsString() + " ";
        return out;
    };
    EXPECT_EQ(values(), ""); // getal 1
    master.Next();           // getal 2
    EXPECT_TRUE(detail.Active());
    EXPECT_EQ(values(), "2 ");
    master.Last(); // getal 4
    EXPECT_EQ(values(), "4 4 ");
    // A bound parameter keeps its own value.
    detail.ParamByName("getal").SetAsInteger(9);
    detail.Close();
    detail.Open();
    master.First();
    EXPECT_EQ(values(), "9 ");
    // A source that leads back to the query is refused.
    TDataSource own;
    own.SetDataSet(&detail);
    EXPECT_EQ(CodeOf([&] { detail.SetDataSource(&own); }), 1056);
    // The detail is closed and unlinked before the master goes away at the end of the test.
    detail.Close();
    detail.SetDataSource(nullptr);
    // A source destroyed before the query leaves it without a master.
    {
        auto early = std::make_unique<TDataSource>();
        early->SetDataSet(&master);
        TNimbQuery query;
        f.Prepare(query, "SELECT waarde FROM lijst WHERE waarde = :getal");
        // The source is destroyed while still linked. The query then reports no data source and
        // uses its own bound value 2.
        query.SetDataSource(early.get());
        early.reset();
        EXPECT_EQ(query.DataSource(), nullptr);
        query.ParamByName("getal").SetAsInteger(2);
        EXPECT_EQ(f.Read(query), (Rows{"waarde", "2"}));
    }
    master.Close();
}

} // namespace
} // namespace smulo
