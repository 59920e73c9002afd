// SELECTs over several tables: joins of every kind and where their
// conditions go, grouping and HAVING over joins, the combined queries,
// SELECT ... INTO, INSERT ... SELECT, and that no temporary table or index
// outlives its query.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smulo {
namespace {

using Rows = std::vector<std::string>;

struct Column {
    const char *name;
    TFieldType type;
    int size = 0;
};

// A recipe file with small tables made for joins:
//   r  (ID, naam, cat, k)     recipes with a category text and a number
//   c  (ID, cat, label)       categories, one without recipes
//   l  (ID, k), m (ID, k)     the key lists 1, 2, 2, 3 and 2, 2, 4
//   s  (ID, t)                number texts for keys of different types
class JoinFile : public test::RecipeFile {
public:
    JoinFile()
    {
        Make("r", {{"ID", ftAutoInc}, {"naam", ftString, 30}, {"cat", ftString, 20}, {"k", ftInteger}},
             {"Soep|soep|1", "Taart|toetje|2", "Stoof|hoofd|NULL", "Ijs|toetje|9", "Brood|NULL|10"});
        Make("c", {{"ID", ftAutoInc}, {"cat", ftString, 20}, {"label", ftString, 30}},
             {"soep|Soepen", "toetje|Nagerechten", "hoofd|Hoofdgerechten", "bijgerecht|Bijgerechten"});
        Make("l", {{"ID", ftAutoInc}, {"k", ftInteger}}, {"1", "2", "2", "3"});
        Make("m", {{"ID", ftAutoInc}, {"k", ftInteger}}, {"2", "2", "4"});
        Make("s", {{"ID", ftAutoInc}, {"t", ftString, 10}}, {"9", "10", "100", "x1", "NULL"});
    }

    void Make(const std::string &name, std::vector<Column> columns, const Rows &rows)
    {
        TNimbTable &table = NewTable(name);
        for (const Column &c : columns)
            table.FieldDefs().Add(c.name, c.type, c.size);
        table.CreateTable();
        table.Open();
        for (const std::string &row : rows) {
            table.Append();
            size_t start = 0;
            for (size_t f = 1; f < columns.size(); ++f) {
                const size_t bar = row.find('|', start);
                const std::string value = row.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                start = bar == std::string::npos ? row.size() : bar + 1;
                if (value != "NULL")
                    table.FieldByName(columns[f].name).SetAsString(value);
            }
            table.Post();
        }
        table.Close();
    }

    int Exec(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.ExecSQL();
        return query.RowsAffected();
    }

    // The header line, then the rows as "a|b" lines (NULL for null).
    Rows Query(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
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
        return rows;
    }

    // Where the conditions of a SELECT went (one line per operator).
    std::string Plan(const std::string &sql)
    {
        TNimbLexer lexer(sql);
        lexer.NextCommand();
        TNimbSQLSelect select(lexer);
        TNimbSQLContext context;
        context.DatabaseName = "recepten";
        select.Execute(context);
        return select.Plan;
    }
};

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

// The in-memory result tables that exist now.
std::vector<std::string> MemoryTables()
{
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

TEST(SQLJoins, ConditionsGoWhereTheirColumnsAre)
{
    JoinFile file;
    const struct {
        const char *select;
        const char *plan;
        Rows rows;
    } cases[] = {
        // A comma join: the equality becomes the key, a one-table part
        // moves onto its table.
        {"SELECT r.naam, c.label FROM r, c WHERE r.cat = c.cat AND c.label <> 'Soepen'",
         "inner join: keys r.cat = c.cat\n  table r\n  table c: where c.label <> 'Soepen'\n",
         {"naam|label", "Taart|Nagerechten", "Stoof|Hoofdgerechten", "Ijs|Nagerechten"}},
        // Without an equality the comma join stays a cross join.
        {"SELECT l.k, m.k FROM l, m WHERE l.k > m.k", "cross join; on l.k > m.k\n  table l\n  table m\n",
         {"k|k_1", "3|2", "3|2"}},
        // ON, WHERE and both sides: the ON key, the WHERE key, a WHERE part
        // on each table.
        {"SELECT r.naam FROM r JOIN c ON r.cat = c.cat WHERE r.ID = c.ID AND r.k < 5 AND c.ID > 0",
         "inner join: keys r.cat = c.cat, r.ID = c.ID\n  table r: where r.k < 5\n  table c: where c.ID > 0\n",
         {"naam", "Soep", "Taart"}},
        // A left join keeps its ON remainder while pairing: recipes whose
        // category fails it are null-extended, not dropped.
        {"SELECT r.naam, c.label FROM r LEFT JOIN c ON r.cat = c.cat AND c.label LIKE 'N%'",
         "left join: keys r.cat = c.cat\n  table r\n  table c: where c.label LIKE 'N%'\n",
         {"naam|label", "Soep|NULL", "Taart|Nagerechten", "Stoof|NULL", "Ijs|Nagerechten", "Brood|NULL"}},
        // An ON part on the preserved side decides the pairing only.
        {"SELECT r.naam, c.label FROM r LEFT JOIN c ON r.cat = c.cat AND r.k > 1",
         "left join: keys r.cat = c.cat; on r.k > 1\n  table r\n  table c\n",
         {"naam|label", "Soep|NULL", "Taart|Nagerechten", "Stoof|NULL", "Ijs|Nagerechten", "Brood|NULL"}},
        // WHERE over an outer join: the equality is no key, and a part on
        // the null-supplying side is judged after the join.
        {"SELECT r.naam, c.label FROM r LEFT JOIN c ON r.cat = c.cat WHERE c.label IS NULL AND r.naam <> c.cat",
         "left join: keys r.cat = c.cat; after c.label IS NULL AND r.naam <> c.cat\n  table r\n  table c\n",
         {"naam|label"}},
        {"SELECT r.naam FROM r LEFT JOIN c ON r.cat = c.cat WHERE c.label IS NULL AND r.k > 1",
         "left join: keys r.cat = c.cat; after c.label IS NULL\n  table r: where r.k > 1\n  table c\n",
         {"naam", "Brood"}},
        // Grouping over a join: HAVING with an alias of a computed item, an
        // aggregate only in HAVING.
        {"SELECT c.label, COUNT(*) AS n FROM r JOIN c ON r.cat = c.cat GROUP BY c.label HAVING n > 1 AND "
         "MAX(r.k) < 10 ORDER BY c.label",
         "group by c.label: having (COUNT(*) > 1) AND (MAX(r.k) < 10)\ninner join: keys r.cat = c.cat\n  table r\n"
         "  table c\n",
         {"label|n", "Nagerechten|2"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(file.Plan(c.select), c.plan) << c.select;
        EXPECT_EQ(file.Query(c.select), c.rows) << c.select;
    }
}

TEST(SQLJoins, JoinKinds)
{
    JoinFile file;
    const struct {
        const char *select;
        Rows rows;
    } cases[] = {
        // Equal keys pair every row with every row, in the order of both sides.
        {"SELECT l.ID, m.ID FROM l JOIN m ON l.k = m.k", {"ID|ID_1", "2|1", "2|2", "3|1", "3|2"}},
        {"SELECT l.ID, m.ID FROM l INNER JOIN m USING (k)", {"ID|ID_1", "2|1", "2|2", "3|1", "3|2"}},
        {"SELECT COUNT(*) AS n FROM l CROSS JOIN m", {"n", "12"}},
        {"SELECT l.k, m.k FROM l LEFT OUTER JOIN m ON l.k = m.k WHERE l.k <> 2", {"k|k_1", "1|NULL", "3|NULL"}},
        {"SELECT l.k, m.k FROM l RIGHT JOIN m ON l.k = m.k", {"k|k_1", "2|2", "2|2", "2|2", "2|2", "NULL|4"}},
        {"SELECT l.k, m.k FROM l FULL JOIN m ON l.k = m.k AND m.k > 2",
         {"k|k_1", "1|NULL", "2|NULL", "2|NULL", "3|NULL", "NULL|2", "NULL|2", "NULL|4"}},
        // Null keys never match; a full join shows them on their own side.
        {"SELECT r.naam, c.cat FROM r FULL JOIN c ON r.cat = c.cat ORDER BY naam",
         {"naam|cat", "NULL|bijgerecht", "Brood|NULL", "Ijs|toetje", "Soep|soep", "Stoof|hoofd", "Taart|toetje"}},
        // NATURAL joins every equally named column (here ID and cat).
        {"SELECT r.naam FROM r NATURAL JOIN c", {"naam", "Soep", "Taart", "Stoof"}},
        // A star lists each table's fields, its row id column last.
        {"SELECT * FROM l NATURAL JOIN m", {"k|ID|k_1|ID_1", "2|2|2|2"}},
        // Three tables, nested to the left; a qualified star.
        {"SELECT r.naam, c.*, m.ID FROM r JOIN c ON r.cat = c.cat JOIN m ON r.k = m.k",
         {"naam|cat|label|ID|ID_1", "Taart|toetje|Nagerechten|2|1", "Taart|toetje|Nagerechten|2|2"}},
        // A table twice under two aliases.
        {"SELECT a.naam, b.naam FROM r a, r b WHERE a.cat = b.cat AND a.ID < b.ID", {"naam|naam_1", "Taart|Ijs"}},
        // Result names are unique; TOP counts the rows that are left.
        {"SELECT TOP 2 r.naam, UPPER(r.naam) AS naam FROM r, c WHERE r.cat = c.cat ORDER BY naam DESC",
         {"naam|naam_1", "Taart|TAART", "Stoof|STOOF"}},
        {"SELECT DISTINCT c.label FROM r JOIN c ON r.cat = c.cat", {"label", "Hoofdgerechten", "Nagerechten",
                                                                     "Soepen"}},
        {"SELECT DISTINCT TOP 1, 2 c.label FROM r JOIN c ON r.cat = c.cat", {"label", "Nagerechten"}},
        // The row window counts only rows that passed every condition, once.
        {"SELECT TOP 2, 2 r.naam FROM r, c WHERE r.cat = c.cat AND c.label <> 'Soepen' AND r.naam <> c.label",
         {"naam", "Stoof", "Ijs"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file.Query(c.select), c.rows) << c.select;
}

TEST(SQLJoins, KeysOfDifferentTypesMatchLikeTheirComparison)
{
    JoinFile file;
    // The key join (sorted on the converted key) against the nested loop
    // of the same comparison written as no key: the same rows in the same
    // order.
    const struct {
        const char *from, *left, *right;
    } pairs[] = {{"r, s", "r.k", "s.t"}, {"s, r", "s.t", "r.k"}, {"r, s", "r.k", "s.ID"},
                 {"l, r", "l.k", "r.k"}, {"r, s", "r.cat", "s.t"}, {"r, l", "r.naam", "l.k"}};
    for (const auto &p : pairs) {
        const std::string keyed = std::string("SELECT * FROM ") + p.from + " WHERE " + p.left + " = " + p.right;
        const std::string nested =
            std::string("SELECT * FROM ") + p.from + " WHERE NOT (" + p.left + " <> " + p.right + ")";
        EXPECT_EQ(file.Query(keyed), file.Query(nested)) << keyed;
    }
    EXPECT_EQ(file.Query("SELECT r.naam, s.t FROM r JOIN s ON r.k = s.t"),
              (Rows{"naam|t", "Ijs|9", "Brood|10"}));
    EXPECT_EQ(file.Query("SELECT r.naam, s.t FROM s LEFT JOIN r ON s.t = r.k"),
              (Rows{"naam|t", "Ijs|9", "Brood|10", "NULL|100", "NULL|x1", "NULL|NULL"}));
}

TEST(SQLJoins, Errors)
{
    JoinFile file;
    const struct {
        const char *statement;
        int code;
    } cases[] = {
        {"SELECT * FROM r x, c x", 1093},
        {"SELECT r.naam FROM r, c WHERE r.onbekend = c.cat", 1069},
        {"SELECT r.naam FROM r JOIN c ON r.cat = c.cat GROUP BY c.label", 49},
        {"SELECT c.label FROM r JOIN c ON r.cat = c.cat GROUP BY c.label HAVING r.naam = 'x'", 1069},
        {"SELECT c.label FROM r JOIN c ON r.cat = c.cat ORDER BY onbekend", 1051},
        {"SELECT onbekend FROM r, c", 33},
        {"SELECT r.naam FROM r JOIN c USING (onbekend)", 20},
        {"SELECT r.naam FROM r JOIN c ON COUNT(*) = 1", 1069},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CodeOf([&] { file.Query(c.statement); }), c.code) << c.statement;
    EXPECT_TRUE(MemoryTables().empty());
}

TEST(SQLJoins, GroupingAndHaving)
{
    JoinFile file;
    const struct {
        const char *select;
        Rows rows;
    } cases[] = {
        // HAVING by the alias of a computed item, and by an aggregate that
        // appears in HAVING only.
        {"SELECT cat, COUNT(*) AS n FROM r GROUP BY cat HAVING n > 1", {"cat|n", "toetje|2"}},
        {"SELECT cat FROM r GROUP BY cat HAVING SUM(k) > 5", {"cat", "NULL", "toetje"}},
        {"SELECT cat, COUNT(*) AS n FROM r GROUP BY cat HAVING n = 1 AND cat <> 'soep'", {"cat|n", "hoofd|1"}},
        {"SELECT COUNT(*) AS n FROM r HAVING n > 10", {"n"}},
        {"SELECT COUNT(*) AS n, SUM(k) AS s FROM r WHERE k > 100", {"n|s", "0|NULL"}},
        {"SELECT cat, COUNT(*) FROM r WHERE k > 100 GROUP BY cat", {"cat|Expr2"}},
        // Several grouped columns; ORDER BY an aggregate's alias.
        {"SELECT l.k, m.k, COUNT(*) AS n FROM l, m GROUP BY l.k, m.k ORDER BY n DESC, l.k",
         {"k|k_1|n", "2|2|4", "1|2|2", "2|4|2", "3|2|2", "1|4|1", "3|4|1"}},
        {"SELECT c.label, MIN(r.naam) AS eerste FROM c LEFT JOIN r ON r.cat = c.cat GROUP BY c.label",
         {"label|eerste", "Bijgerechten|NULL", "Hoofdgerechten|Stoof", "Nagerechten|Ijs", "Soepen|Soep"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file.Query(c.select), c.rows) << c.select;
    // What HAVING reads outside an aggregate must be a grouped column.
    EXPECT_EQ(CodeOf([&] { file.Query("SELECT cat, COUNT(*) AS n FROM r GROUP BY cat HAVING naam = 'x'"); }), 1069);
    EXPECT_EQ(CodeOf([&] { file.Query("SELECT cat FROM r GROUP BY cat HAVING onbekend > 1"); }), 1069);
}

TEST(SQLJoins, CombinedQueries)
{
    JoinFile file;
    file.Make("u", {{"ID", ftAutoInc}, {"k", ftInteger}, {"memo", ftMemo}}, {"1|a", "2|b", "2|b"});
    file.Make("v", {{"ID", ftAutoInc}, {"k", ftInteger}, {"memo", ftMemo}}, {"2|b", "3|c"});
    const struct {
        const char *select;
        Rows rows;
    } cases[] = {
        {"SELECT k FROM u UNION ALL SELECT k FROM v", {"k", "1", "2", "2", "2", "3"}},
        {"SELECT k FROM u UNION SELECT k FROM v", {"k", "1", "2", "3"}},
        {"SELECT k FROM u INTERSECT SELECT k FROM v", {"k", "2"}},
        {"SELECT k FROM u EXCEPT SELECT k FROM v", {"k", "1"}},
        {"SELECT k FROM u MINUS SELECT k FROM v", {"k", "1"}},
        {"SELECT k FROM u EXCEPT ALL SELECT k FROM v WHERE k = 3", {"k", "1", "2", "2"}},
        // INTERSECT binds tighter than UNION.
        {"SELECT k FROM l UNION SELECT k FROM u INTERSECT SELECT k FROM v", {"k", "1", "2", "3"}},
        {"(SELECT k FROM l UNION SELECT k FROM u) INTERSECT SELECT k FROM v", {"k", "2", "3"}},
        // The row id column counts as an integer: rows that differ only
        // there stay apart.
        {"SELECT ID, k FROM u UNION SELECT ID, k FROM v", {"ID|k", "1|1", "1|2", "2|2", "2|3", "3|2"}},
        // Columns of different types meet in their common type.
        {"SELECT t FROM s WHERE ID <= 2 UNION SELECT k FROM u", {"t", "1", "10", "2", "9"}},
        // A trailing ORDER BY orders the whole result; inside parentheses
        // only its own SELECT.
        {"SELECT k FROM m UNION ALL SELECT k FROM u ORDER BY k DESC", {"k", "4", "2", "2", "2", "2", "1"}},
        {"SELECT k FROM m UNION ALL (SELECT k FROM u ORDER BY k DESC)", {"k", "2", "2", "4", "2", "2", "1"}},
        {"SELECT k AS getal FROM l EXCEPT SELECT k FROM m ORDER BY getal DESC", {"getal", "3", "1"}},
        // CORRESPONDING pairs columns by name.
        {"SELECT k, ID FROM u UNION CORRESPONDING SELECT ID, k FROM v", {"k|ID", "1|1", "2|1", "2|2", "2|3", "3|2"}},
        {"SELECT k, ID FROM u UNION CORRESPONDING BY (k) SELECT ID, k FROM v", {"k", "1", "2", "3"}},
        // A memo column can be appended, not compared.
        {"SELECT memo FROM u UNION ALL SELECT memo FROM v", {"memo", "a", "b", "b", "b", "c"}},
        // A join and a grouping as terms.
        {"SELECT l.k FROM l JOIN m ON l.k = m.k UNION ALL SELECT COUNT(*) FROM m", {"k", "2", "2", "2", "2", "3"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file.Query(c.select), c.rows) << c.select;
    const struct {
        const char *statement;
        int code;
    } errors[] = {
        {"SELECT memo FROM u UNION SELECT memo FROM v", 39},
        {"SELECT memo FROM u INTERSECT ALL SELECT memo FROM v", 39},
        {"SELECT k, ID FROM u UNION SELECT k FROM v", 35},
        {"SELECT k FROM u UNION CORRESPONDING SELECT ID FROM v", 36},
        {"SELECT k FROM u UNION SELECT k FROM v ORDER BY onbekend", 1051},
        {"SELECT k FROM u UNION 5", 1061},
    };
    for (const auto &e : errors)
        EXPECT_EQ(CodeOf([&] { file.Query(e.statement); }), e.code) << e.statement;
    EXPECT_NE(test::ErrorOf([&] { file.Query("SELECT k INTO w FROM u UNION SELECT k FROM v"); }).find("INTO"),
              std::string::npos);
    EXPECT_TRUE(MemoryTables().empty());
}

TEST(SQLJoins, SelectInto)
{
    JoinFile file;
    // A single table, a join and a grouping each make a new table in the
    // query's database, which outlives the query.
    EXPECT_EQ(file.Exec("SELECT naam, k INTO kopie FROM r WHERE k > 1"), -1);
    EXPECT_EQ(file.Exec("SELECT r.naam, c.label INTO gekoppeld FROM r JOIN c ON r.cat = c.cat"), -1);
    EXPECT_EQ(file.Query("SELECT naam, k FROM kopie"), (Rows{"naam|k", "Taart|2", "Ijs|9", "Brood|10"}));
    EXPECT_EQ(file.Query("SELECT COUNT(*) AS n FROM gekoppeld WHERE label = 'Nagerechten'"), (Rows{"n", "2"}));
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText("SELECT cat, COUNT(*) AS n INTO telling FROM r GROUP BY cat");
        query.Open();
        EXPECT_EQ(query.TableName(), "telling");
        EXPECT_EQ(query.RecordCount(), 4);
    }
    EXPECT_EQ(file.Query("SELECT cat, n FROM telling WHERE n > 1"), (Rows{"cat|n", "toetje|2"}));
    // An existing table is never replaced.
    EXPECT_EQ(CodeOf([&] { file.Exec("SELECT naam INTO kopie FROM r"); }), 2117);
    EXPECT_EQ(CodeOf([&] { file.Exec("SELECT naam INTO c FROM r, c"); }), 2117);
    EXPECT_EQ(file.Query("SELECT COUNT(*) AS n FROM kopie"), (Rows{"n", "3"}));
    EXPECT_EQ(file.Query("SELECT COUNT(*) AS n FROM c"), (Rows{"n", "4"}));
    file.Reconnect();
    EXPECT_EQ(file.Query("SELECT naam FROM kopie WHERE k = 9"), (Rows{"naam", "Ijs"}));
    EXPECT_TRUE(MemoryTables().empty());
}

TEST(SQLJoins, InsertSelect)
{
    JoinFile file;
    file.Make("doel", {{"ID", ftAutoInc}, {"naam", ftString, 30}, {"k", ftInteger}}, {});
    // Positions count the fields after the row id column; the source's
    // row id is not taken along by a star.
    EXPECT_EQ(file.Exec("INSERT INTO doel SELECT naam, k FROM r WHERE k < 5"), -1);
    EXPECT_EQ(file.Exec("INSERT INTO doel (k, naam) SELECT k, label FROM c, l WHERE c.ID = l.ID AND l.k > 2"), -1);
    EXPECT_EQ(file.Query("SELECT ID, naam, k FROM doel"), (Rows{"ID|naam|k", "1|Soep|1", "2|Taart|2", "3|Bijgerechten|3"}));
    // The same table as source and target: each source row once.
    EXPECT_EQ(file.Exec("INSERT INTO doel SELECT * FROM doel WHERE k >= 2"), -1);
    EXPECT_EQ(file.Query("SELECT naam, k FROM doel WHERE ID > 3"), (Rows{"naam|k", "Taart|2", "Bijgerechten|3"}));
    // A source column without a place is an error; nothing is added.
    EXPECT_NE(test::ErrorOf([&] { file.Exec("INSERT INTO doel SELECT naam, k, cat FROM r"); }).find("3 columns"),
              std::string::npos);
    EXPECT_NE(test::ErrorOf([&] { file.Exec("INSERT INTO doel (naam) SELECT naam, k FROM r"); }).find("2 columns"),
              std::string::npos);
    EXPECT_EQ(file.Query("SELECT COUNT(*) AS n FROM doel"), (Rows{"n", "5"}));
    EXPECT_TRUE(MemoryTables().empty());
}

TEST(SQLJoins, DeleteAndUpdateNeverChangeATemporaryResult)
{
    JoinFile file;
    for (const char *statement : {"DELETE FROM r, c WHERE r.cat = c.cat", "DELETE FROM r JOIN c ON r.cat = c.cat",
                                  "DELETE FROM r WHERE k > 1 GROUP BY cat",
                                  "UPDATE r SET k = 0 WHERE k > 1 GROUP BY cat HAVING COUNT(*) > 1"}) {
        EXPECT_NE(test::ErrorOf([&] { file.Exec(statement); }).find("temporary result"), std::string::npos)
            << statement;
    }
    EXPECT_EQ(file.Query("SELECT COUNT(*) AS n, SUM(k) AS s FROM r"), (Rows{"n|s", "5|22"}));
}

TEST(SQLJoins, NothingOutlivesItsQuery)
{
    JoinFile file;
    TNimbTable &r = file.NewTable("r");
    r.Open();
    const int indexes = r.DataManager()->IndexCount();
    r.Close();
    for (int i = 0; i < 40; ++i) {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText("SELECT DISTINCT c.label, COUNT(*) AS n, MAX(r.naam) AS laatste FROM r JOIN c ON r.cat = "
                         "c.cat LEFT JOIN l ON r.k = l.k GROUP BY c.label HAVING n >= " +
                         std::to_string(i % 3) + " ORDER BY n DESC, c.label");
        query.Open();
        EXPECT_EQ(query.RecordCount(), i % 3 == 2 ? 1 : 3);
        EXPECT_EQ(MemoryTables().size(), 1u);
    }
    EXPECT_TRUE(MemoryTables().empty());
    r.Open();
    EXPECT_EQ(r.DataManager()->IndexCount(), indexes);
    r.Close();
}

} // namespace
} // namespace smulo
