// Index use of single-table statements: conditions an index can answer give
// the same rows, counts and changes as a full read, and a point condition on
// the row id or an ordered column reads only the records it names.
#include "engine/sql/NTblSQLIndexUse.h"
#include "engine/sql/NimbTableQuery.h"
#include "engine/sql/NTblStrFunc.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smulo {
namespace {

// Column positions of a table: its field numbers, then the row id.
class TableColumns : public TNTblRowSource {
public:
    explicit TableColumns(TNimbDataManager &dm) : dm_(dm) {}
    int FindColumn(const std::string &, const std::string &name) override
    {
        for (int i = 0; i < dm_.FieldCount(); ++i)
            if (UpperCaseText(dm_.FieldHeader(i).FieldName) == UpperCaseText(name))
                return i;
        return UpperCaseText(dm_.IDFieldName()) == UpperCaseText(name) ? dm_.FieldCount() : -1;
    }
    TFieldType ColumnType(int p) override { return p == dm_.FieldCount() ? ftAutoInc : dm_.FieldHeader(p).FieldType; }
    int ColumnSize(int) override { return 0; }
    std::string ColumnName(int p) override
    {
        return p == dm_.FieldCount() ? dm_.IDFieldName() : dm_.FieldHeader(p).FieldName;
    }
    void ReadColumn(int, TNTblValue &value) override { value.SetNull(ftInteger); }
    bool ColumnIsNull(int) override { return true; }

private:
    TNimbDataManager &dm_;
};

// 300 recipes "Recept 0".."Recept 299" (every seventh in lower case, every
// fifth without stars), with a case-sensitive index on naam and one on
// sterren besides the case-insensitive "Naam"; ids 1..300 with 20 to 39
// deleted.
class IndexFile : public test::RecipeFile {
public:
    IndexFile()
    {
        TNimbTable &table = OpenRecipes();
        for (int i = 0; i < 300; ++i) {
            table.Append();
            table.FieldByName("Naam").SetAsString((i % 7 ? "Recept " : "recept ") + std::to_string(i));
            if (i % 5)
                table.FieldByName("Sterren").SetAsInteger(i % 6);
            table.FieldByName("Bookmark").SetAsBoolean(false);
            table.Post();
        }
        table.Close();
        Exec("CREATE INDEX naamcs ON recepten (naam); CREATE INDEX ster ON recepten (sterren);"
             "DELETE FROM recepten WHERE (ID >= 20 AND ID < 40) OR 1 = 0");
    }

    int Exec(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.ExecSQL();
        return query.RowsAffected();
    }

    std::vector<std::string> Ids(const std::string &sql)
    {
        TNimbQuery query;
        query.SetDatabaseName("recepten");
        query.SetSQLText(sql);
        query.Open();
        std::vector<std::string> ids;
        for (query.First(); !query.Eof(); query.Next())
            ids.push_back(query.FieldByName("ID").AsString());
        return ids;
    }

    // The records the index use would read for `condition`; -1 when every
    // record is read.
    int Candidates(const std::string &condition)
    {
        TNimbTable &table = NewTable("recepten");
        table.Open();
        TNimbDataManager &dm = *table.DataManager();
        TableColumns columns(dm);
        TNimbLexer lexer(condition);
        lexer.NextCommand();
        TNTblExpression expression(lexer);
        expression.ParseCondition();
        expression.Bind(&columns);
        dm.Lock();
        const auto candidates = IndexCandidates(dm, columns, expression.Root());
        dm.Unlock();
        table.Close();
        return candidates ? static_cast<int>(candidates->size()) : -1;
    }
};

const char *const kConditions[] = {
    "ID = 7", "7 = ID", "ID > 290", "ID >= 290", "ID < 5", "ID <= 5", "ID BETWEEN 15 AND 45", "ID = 25",
    "ID = 1000", "ID = -1", "ID > -5 AND ID < 3", "ID = 7 AND sterren = 1", "ID = 8 AND sterren = 1",
    "naam = 'Recept 12'", "naam = 'recept 14'", "naam = 'RECEPT 12'", "naam < 'Recept 11'", "naam >= 'recept 2'",
    "naam BETWEEN 'Recept 1' AND 'Recept 2'", "naam > 'Recept 5' AND sterren >= 4", "sterren = 3",
    "sterren > 4", "sterren <= 0", "sterren BETWEEN 2 AND 3 AND naam < 'Recept 5'", "sterren = 2.0",
    "naam = 12", "ID = '7'", "sterren < 1 AND ID > 100",
};

TEST(SQLIndexUse, IndexedConditionsGiveWhatAFullReadGives)
{
    IndexFile file;
    for (const char *condition : kConditions) {
        const std::string c = condition;
        // "OR 1 = 0" keeps the answer and takes every index use away.
        const auto full = file.Ids("SELECT ID FROM recepten WHERE (" + c + ") OR 1 = 0 ORDER BY ID");
        EXPECT_EQ(file.Ids("SELECT ID FROM recepten WHERE " + c + " ORDER BY ID"), full) << c;
        // The live form on the base table: same records (in its row-id order).
        EXPECT_EQ(file.Ids("SELECT * FROM recepten WHERE " + c), full) << c;
        EXPECT_EQ(file.Ids("SELECT ID, COUNT(*) FROM recepten WHERE " + c + " GROUP BY ID"), full) << c;
        EXPECT_EQ(file.Exec("UPDATE recepten SET bookmark = true WHERE " + c), static_cast<int>(full.size())) << c;
        EXPECT_EQ(file.Ids("SELECT ID FROM recepten WHERE bookmark = true ORDER BY ID"), full) << c;
        file.Exec("UPDATE recepten SET bookmark = false WHERE bookmark = true");
    }
    // DELETE, one condition after the other on the same table.
    size_t left = file.Ids("SELECT ID FROM recepten").size();
    for (const char *condition : kConditions) {
        const std::string c = condition;
        const auto doomed = file.Ids("SELECT ID FROM recepten WHERE (" + c + ") OR 1 = 0");
        EXPECT_EQ(file.Exec("DELETE FROM recepten WHERE " + c), static_cast<int>(doomed.size())) << c;
        left -= doomed.size();
        EXPECT_EQ(file.Ids("SELECT ID FROM recepten").size(), left) << c;
        EXPECT_TRUE(file.Ids("SELECT ID FROM recepten WHERE (" + c + ") OR 1 = 0").empty()) << c;
    }
}

TEST(SQLIndexUse, PointAndRangeConditionsReadOnlyTheirRecords)
{
    IndexFile file;
    const struct {
        const char *condition;
        int read; // -1: every record, -2: exactly the matching records
    } cases[] = {
        {"ID = 7", 1},
        {"ID = 25", 0},                        // deleted
        {"ID > 290", 10},
        {"ID BETWEEN 15 AND 45", 11},          // 15..19 and 40..45
        {"sterren = 3 AND ID = 9", 1},         // the narrowest term decides
        {"naam = 'Recept 12'", 1},             // the case-sensitive index
        {"naam = 'recept 14'", 1},
        {"naam >= 'recept 2'", -2},
        {"naam BETWEEN 'Recept 1' AND 'Recept 2'", -2},
        {"sterren = 5", -2},
        {"sterren > 3", -2},
        {"ID = 7 OR ID = 8", -1},              // not a plain AND
        {"bron = 'x'", -1},                    // no index
        {"naam = 12", -1},                     // a number against text compares as numbers
        {"sterren = 2.5", -1},                 // not an integer constant
        {"Naam LIKE 'Recept 1%'", -1},
    };
    for (const auto &c : cases) {
        const int matching = static_cast<int>(
            file.Ids(std::string("SELECT ID FROM recepten WHERE (") + c.condition + ") OR 1 = 0").size());
        EXPECT_EQ(file.Candidates(c.condition), c.read == -2 ? matching : c.read) << c.condition;
        EXPECT_LT(matching, 280) << c.condition;
    }
}

} // namespace
} // namespace smulo
