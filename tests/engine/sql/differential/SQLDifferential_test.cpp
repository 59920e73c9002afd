// Where our dialect and SQLite's agree, both engines must select the same
// rows: generated tables with NULLs, generated WHERE conditions (comparisons,
// AND, OR, NOT over comparisons, IN lists, BETWEEN, IS NULL, LIKE,
// arithmetic, ABS and MOD, sub-queries with IN, EXISTS and a scalar value),
// compared by the row ids they select and by the aggregates
// over them, and the same UPDATE and DELETE run on both.
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

namespace smulo {
namespace {

// Builds random WHERE text from a seeded mt19937, so one seed always yields the same sequence of
// conditions. Each helper draws from the one engine, so the order of calls fixes the text. By
// default it names a, b and s of table t and may use sub-queries.
class Generator {
public:
    // The names stay a, b and s, and sub-queries stay on.
    explicit Generator(unsigned seed) : random_(seed) {}
    // The columns conditions name: two integer columns and a text column.
    // Sub-queries over t would name these columns of another table, and our
    // sub-queries are not correlated, so conditions of joins have none.
    Generator(unsigned seed, std::string first, std::string second, std::string text)
        : random_(seed), first_(std::move(first)), second_(std::move(second)), text_(std::move(text)),
          subQueries_(false)
    {
    }

    // Both bounds are inclusive: Int(-3, 3) gives one of seven values.
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string Column() { return Int(0, 1) ? first_ : second_; }
    // Gives a literal in -3..3, a column plus or times a constant in -2..2, or a bare column; for
    // example, draws of 1, then a, then 2 give "a + 2".
    std::string Operand()
    {
        switch (Int(0, 3)) {
        case 0:
            return std::to_string(Int(-3, 3));
        case 1:
            return Column() + " + " + std::to_string(Int(-2, 2));
        case 2:
            return Column() + " * " + std::to_string(Int(-2, 2));
        default:
            return Column();
        }
    }
    std::string Simple()
    {
        static const char *const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        // Kinds 6 to 8 are the sub-query forms, which name t's own columns; without sub-queries
        // they become 10, the default comparison of two operands.
        int kind = Int(0, 9);
        if (!subQueries_ && kind >= 6 && kind <= 8)
            kind = 10;
        switch (kind) {
        case 0:
            return Column() + " IS NULL";
        case 1:
            return Column() + " IS NOT NULL";
        case 2: {
            std::string list = Column() + (Int(0, 1) ? " NOT IN (" : " IN (");
            // The list holds one to three entries, and each entry is NULL when Int(0, 5) draws 0,
            // one time in six, e.g. "b NOT IN (2, NULL)".
            const int n = Int(1, 3);
            for (int i = 0; i < n; ++i)
                list += (i ? ", " : "") + (Int(0, 5) ? std::to_string(Int(-3, 3)) : std::string("NULL"));
            return list + ")";
        }
        case 3:
            // The low bound comes from -3..1 and the high from 0..3, so the range can be empty, as
            // in BETWEEN 1 AND 0.
            return Column() + (Int(0, 1) ? " NOT BETWEEN " : " BETWEEN ") + std::to_string(Int(-3, 1)) + " AND " +
                   std::to_string(Int(0, 3));
        case 4:
            // Only four patterns arise: 'k%', 'k_', '%k%' and '%k_'.
            return text_ + " LIKE '" + (Int(0, 1) ? "%" : "") + "k" + (Int(0, 1) ? "%" : "_") + "'";
        case 5:
            return "NOT " + Column() + " " + ops[Int(0, 5)] + " " + Operand();
        case 6: {
            // Never an empty sub-query: there a NULL operand of NOT IN is
            // NULL in our dialect (as with a list) and true in SQLite's.
            std::string sub = "(SELECT " + Column() + " FROM t WHERE b >= " + std::to_string(Int(-4, 2));
            // Adding OR b IS NULL lets rows with a NULL b into the sub-query, so its result can
            // hold NULLs.
            if (Int(0, 1))
                sub += " OR b IS NULL";
            return Column() + (Int(0, 1) ? " NOT IN " : " IN ") + sub + ")";
        }
        case 7:
            // a in the data lies in -4..4, so a drawn value of 5, 6, -5 or -6 makes the sub-query
            // empty: EXISTS is false and NOT EXISTS true.
            return std::string(Int(0, 1) ? "NOT " : "") + "EXISTS (SELECT ID FROM t WHERE a = " +
                   std::to_string(Int(-6, 6)) + ")";
        case 8:
            // If every chosen value among the 'ok' rows is NULL, MAX or MIN is NULL and the
            // comparison selects no row.
            return Column() + " " + ops[Int(0, 5)] + " (SELECT " + (Int(0, 1) ? "MAX" : "MIN") + "(" + Column() +
                   ") FROM t WHERE s = 'ok')";
        case 9:
            // Either ABS of a column or the column modulo 2 or 3, compared with a constant in
            // -1..3.
            return (Int(0, 1) ? "ABS(" + Column() + ")" : Column() + " % " + std::to_string(Int(2, 3))) + " " +
                   ops[Int(0, 5)] + " " + std::to_string(Int(-1, 3));
        // Int(0, 9) never gives 10, so only the remapped sub-query kinds land here.
        default:
            return Operand() + " " + ops[Int(0, 5)] + " " + Operand();
        }
    }
    // AND and OR over simple conditions; NOT only over single comparisons,
    // where NULL logic agrees with SQLite's.
    std::string Condition(int depth = 0)
    {
        // Each level stops with a chance of one in three, and depth 3 always stops without a draw,
        // so a condition holds at most eight simple conditions.
        if (depth > 2 || Int(0, 2) == 0)
            return Simple();
        return "(" + Condition(depth + 1) + (Int(0, 1) ? " AND " : " OR ") + Condition(depth + 1) + ")";
    }

private:
    // The one engine behind every draw of this generator.
    std::mt19937 random_;
    std::string first_ = "a", second_ = "b", text_ = "s";
    // True only for the one-argument constructor.
    bool subQueries_ = true;
};

// Builds the same tables t (200 rows) and u (60 rows) in our engine and in an in-memory SQLite
// database, then runs SQL text on both. Each result row becomes its columns joined by "|", with
// NULL as "NULL", so results compare as string vectors.
class Both {
public:
    Both()
    {
        TNimbTable &table = file_.NewTable("t");
        table.FieldDefs().Add("ID", ftAutoInc);
        table.FieldDefs().Add("a", ftInteger);
        table.FieldDefs().Add("b", ftInteger);
        table.FieldDefs().Add("s", ftString, 20);
        table.CreateTable();
        table.Open();
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        Sqlite("CREATE TABLE t (ID INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s TEXT)");
        // A fixed seed for the data, so every test starts from the same tables; each draw feeds
        // both engines' copy of a row.
        Generator g(7);
        static const char *const texts[] = {"kip", "ok", "kaas", "k", "soek", "bok"};
        for (int i = 1; i <= 200; ++i) {
            const int a = g.Int(-4, 4), b = g.Int(-4, 4);
            // Each integer is NULL one time in six; s is never NULL.
            const bool aNull = g.Int(0, 5) == 0, bNull = g.Int(0, 5) == 0;
            const std::string s = texts[g.Int(0, 5)];
            table.Append();
            if (!aNull)
                table.FieldByName("a").SetAsInteger(a);
            if (!bNull)
                table.FieldByName("b").SetAsInteger(b);
            table.FieldByName("s").SetAsString(s);
            table.Post();
            // SQLite gets the ID i explicitly, because the tests compare rows by ID and the rows
            // are appended in the same order on both sides.
            Sqlite("INSERT INTO t VALUES (" + std::to_string(i) + ", " + (aNull ? "NULL" : std::to_string(a)) + ", " +
                   (bNull ? "NULL" : std::to_string(b)) + ", '" + s + "')");
        }
        table.Close();
        // A second table for joins: c and d in the range of a, so that keys
        // meet, some of them NULL.
        TNimbTable &other = file_.NewTable("u");
        other.FieldDefs().Add("ID", ftAutoInc);
        other.FieldDefs().Add("c", ftInteger);
        other.FieldDefs().Add("d", ftInteger);
        other.FieldDefs().Add("w", ftString, 20);
        other.CreateTable();
        other.Open();
        Sqlite("CREATE TABLE u (ID INTEGER PRIMARY KEY, c INTEGER, d INTEGER, w TEXT)");
        for (int i = 1; i <= 60; ++i) {
            // c comes from -5..5, wider than a's -4..4, so some c values meet no a; d shares b's
            // range.
            const int c = g.Int(-5, 5), d = g.Int(-4, 4);
            const bool cNull = g.Int(0, 6) == 0, dNull = g.Int(0, 6) == 0;
            const std::string w = texts[g.Int(0, 5)];
            other.Append();
            if (!cNull)
                other.FieldByName("c").SetAsInteger(c);
            if (!dNull)
                other.FieldByName("d").SetAsInteger(d);
            other.FieldByName("w").SetAsString(w);
            other.Post();
            Sqlite("INSERT INTO u VALUES (" + std::to_string(i) + ", " + (cNull ? "NULL" : std::to_string(c)) + ", " +
                   (dNull ? "NULL" : std::to_string(d)) + ", '" + w + "')");
        }
        other.Close();
    }
    ~Both() { sqlite3_close(db_); }

    // A failed ASSERT returns only from this helper; the test is marked failed and goes on.
    void Sqlite(const std::string &sql)
    {
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    }
    // SQLite gives every value as text, so a number shows in its text form, and our engine's
    // AsString must agree, e.g. "12" for a SUM.
    std::vector<std::string> SqliteRows(const std::string &sql)
    {
        std::vector<std::string> rows;
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char *text = sqlite3_column_text(statement, c);
                line += (c ? "|" : "") + (text ? std::string(reinterpret_cast<const char *>(text)) : "NULL");
            }
            rows.push_back(line);
        }
        sqlite3_finalize(statement);
        return rows;
    }
    std::vector<std::string> OurRows(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.Open();
        std::vector<std::string> rows;
        for (query.First(); !query.Eof(); query.Next()) {
            std::string line;
            for (int c = 0; c < query.FieldCount(); ++c) {
                TField &f = query.Fields()[c];
                line += (c ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
            }
            rows.push_back(line);
        }
        return rows;
    }
    // Runs a changing statement on our engine and returns its count of affected rows.
    int OurExec(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.ExecSQL();
        return query.RowsAffected();
    }
    int SqliteExec(const std::string &sql)
    {
        Sqlite(sql);
        // sqlite3_changes counts the rows changed by the last statement, the counterpart of
        // RowsAffected.
        return sqlite3_changes(db_);
    }

private:
    test::RecipeFile file_;
    sqlite3 *db_ = nullptr;
};

TEST(SQLDifferential, SelectedRowsAndAggregatesAgreeWithSQLite)
{
    Both both;
    Generator g(20261213);
    for (int i = 0; i < 300; ++i) {
        const std::string condition = g.Condition();
        // Without ORDER BY neither engine fixes the row order, so lists could differ while holding
        // the same rows.
        const std::string select = "SELECT ID FROM t WHERE " + condition + " ORDER BY ID";
        ASSERT_EQ(both.OurRows(select), both.SqliteRows(select)) << condition;
        const std::string aggregate =
            "SELECT COUNT(*), COUNT(a), SUM(b), MIN(a), MAX(b) FROM t WHERE " + condition;
        ASSERT_EQ(both.OurRows(aggregate), both.SqliteRows(aggregate)) << condition;
    }
    const std::string ordered = "SELECT DISTINCT a FROM t WHERE a IS NOT NULL ORDER BY a DESC";
    EXPECT_EQ(both.OurRows(ordered), both.SqliteRows(ordered));
}

TEST(SQLDifferential, UpdateAndDeleteChangeTheSameRows)
{
    Both both;
    Generator g(99);
    for (int i = 0; i < 40; ++i) {
        const std::string condition = g.Condition();
        // Every fourth statement (i = 3, 7, ...) deletes, and the others update. In SQLite both
        // right sides see the row's old values: for a = 2, b = -1 and a constant of 1, b becomes 3
        // and a becomes -1.
        const std::string change = i % 4 == 3 ? "DELETE FROM t WHERE " + condition
                                              : "UPDATE t SET b = a + " + std::to_string(g.Int(-2, 2)) +
                                                    ", a = b WHERE " + condition;
        ASSERT_EQ(both.OurExec(change), both.SqliteExec(change)) << change;
        const std::string all = "SELECT ID, a, b, s FROM t ORDER BY ID";
        // The whole table is compared after each change, so later conditions run on the same
        // changed data in both engines.
        ASSERT_EQ(both.OurRows(all), both.SqliteRows(all)) << change;
    }
}

TEST(SQLDifferential, JoinsAgreeWithSQLite)
{
    Both both;
    // One generator per table with qualified names, and so no sub-queries.
    Generator onT(314, "t.a", "t.b", "t.s"), onU(315, "u.c", "u.d", "u.w");
    static const char *const kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
    for (int i = 0; i < 120; ++i) {
        // i % 4 picks the join kind, i % 3 the ON form and i % 5 whether a WHERE follows. For
        // example, i = 7 gives FULL JOIN, an ON with a condition on u, and a WHERE on t because 7
        // is odd.
        const std::string kind = kinds[i % 4];
        std::string on = "t.a = u.c";
        if (i % 3 == 1)
            on += " AND " + onU.Condition();
        if (i % 3 == 2)
            on += " AND " + onT.Condition() + " AND t.b <= u.d";
        std::string where;
        if (i % 5 >= 2)
            where = " WHERE " + (i % 2 ? onT.Condition() : onU.Condition());
        // Outer joins leave NULL ids, written as "NULL"; both engines must place them in the same
        // spot of the x, y order.
        const std::string select = "SELECT t.ID AS x, u.ID AS y FROM t " + kind + " u ON " + on + where + " ORDER BY x, y";
        ASSERT_EQ(both.OurRows(select), both.SqliteRows(select)) << select;
    }
    // Comma joins with the key in WHERE, and plain cross joins.
    for (int i = 0; i < 40; ++i) {
        // Odd i joins on t.b = u.d and even i on t.a < u.c; conditions on each table follow.
        const std::string select = "SELECT t.ID AS x, u.ID AS y FROM t, u WHERE " +
                                   std::string(i % 2 ? "t.b = u.d AND " : "t.a < u.c AND ") + onT.Condition() +
                                   " AND " + onU.Condition() + " ORDER BY x, y";
        ASSERT_EQ(both.OurRows(select), both.SqliteRows(select)) << select;
    }
}

TEST(SQLDifferential, GroupingAgreesWithSQLite)
{
    Both both;
    Generator g(2718), onU(2719, "u.c", "u.d", "u.w");
    for (int i = 0; i < 60; ++i) {
        const std::string condition = g.Condition();
        // GROUP BY a also makes a group for NULL a; odd rounds keep only groups of more than two
        // rows.
        const std::string grouped = "SELECT a, COUNT(*), COUNT(b), SUM(b), MIN(s), MAX(b) FROM t WHERE " + condition +
                                    " GROUP BY a" + (i % 2 ? " HAVING COUNT(*) > 2" : "") + " ORDER BY a";
        ASSERT_EQ(both.OurRows(grouped), both.SqliteRows(grouped)) << grouped;
        // With LEFT JOIN an unmatched t row has NULL u columns, so the WHERE on u decides whether
        // it stays in a group.
        const std::string joined = "SELECT t.b, COUNT(*), SUM(u.d), MIN(u.w) FROM t " +
                                   std::string(i % 2 ? "LEFT JOIN" : "JOIN") + " u ON t.a = u.c WHERE " +
                                   onU.Condition() + " GROUP BY t.b HAVING SUM(t.a) >= " +
                                   std::to_string(g.Int(-3, 3)) + " ORDER BY t.b";
        ASSERT_EQ(both.OurRows(joined), both.SqliteRows(joined)) << joined;
    }
}

} // namespace
} // namespace smulo
