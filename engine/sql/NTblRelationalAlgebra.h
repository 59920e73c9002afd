// The relational operators of the SQL processor: what a SELECT over several
// tables (joins), a grouping over them and the combined queries (UNION,
// INTERSECT, EXCEPT / MINUS) run on, and the result tables they fill.
//
// How a SELECT over several tables runs:
// - Every table reference is a leaf: its table is read once in record order
//   and only the record numbers of the rows that pass the conditions pushed
//   onto it are kept. A row of a join is a tuple of record numbers, one per
//   leaf (-1 where an outer join supplies nulls); column values are read
//   from the records only when something needs them, so photos and other
//   BLOBs are never copied before the result is written.
// - Conditions are split at AND. Each part goes as deep into the tree as
//   its columns allow: onto a leaf, into a join as a key (an equality of a
//   column of each side), as a condition checked while rows are paired, or
//   after the join. Nothing moves into the side of an outer join that
//   supplies nulls, and WHERE equalities never become keys of an outer
//   join: there they are checked after the join, so null-extended rows are
//   judged like any other. What fits nowhere raises 1069.
// - A join with keys sorts the second side once on keys converted to the
//   common type of both sides (so an integer beside a text key matches by
//   value) and finds each first-side row's partners by binary search; rows
//   with a null key never match. Without keys every pair is tried. The
//   output keeps the first side's order, each row's partners in the second
//   side's order; unmatched rows of a preserved side are null-extended.
// - The select list, grouping, HAVING, DISTINCT, ORDER BY and TOP are then
//   computed over the joined rows like those of one table and written to a
//   result table "@TABLE" and digits in memory (or the table of SELECT ...
//   INTO). Sorting happens in memory: no index is ever made on a table.
#pragma once

#include "engine/sql/NTblSQLCommand.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace smulo {

class TNimbDataManager;

// Reads the columns of one table's record images: the table's fields, then
// the row id column when the table has one. Image null reads every column
// as null (a row an outer join supplies).
class TTableRowSource : public TNTblRowSource {
public:
    TTableRowSource(TNimbDataManager &dm, std::string tableName, std::string alias);

    const uint8_t *Image = nullptr;
    int RecordNo = -1;

    bool HasRowIDColumn() const;
    // Whether `qualifier` names this table (its name or alias, ignoring case).
    bool Names(const std::string &qualifier) const;
    int FindColumn(const std::string &qualifier, const std::string &name) override;
    TFieldType ColumnType(int position) override;
    int ColumnSize(int position) override;
    std::string ColumnName(int position) override;
    bool ColumnIsNull(int position) override;
    void ReadColumn(int position, TNTblValue &value) override;

    TNimbDataManager &DataManager() { return dm_; }
    const std::string &TableName() const { return tableName_; }
    const std::string &Alias() const { return alias_; }

private:
    TNimbDataManager &dm_;
    std::string tableName_;
    std::string alias_;
};

// Orders two values for sorting: nulls first, then the engine's order
// (case-sensitive). Answers <0, 0 or >0.
int CompareForSort(const TNTblValue &a, const TNTblValue &b);

// An ORDER BY term: a column of the result rows and its direction.
struct TNTblSortKey {
    size_t Index;
    bool Descending;
};

// DISTINCT over the first `outputCount` values of each row (the rows then
// come in that order), followed by a stable ORDER BY on `keys`. Row is any
// result row with a `Values` vector.
template <class Row>
void DistinctAndOrder(std::vector<Row> &rows, size_t outputCount, bool distinct,
                      const std::vector<TNTblSortKey> &keys)
{
    if (distinct) {
        auto compareOutput = [&](const Row &a, const Row &b) {
            for (size_t i = 0; i < outputCount; ++i)
                if (const int c = CompareForSort(a.Values[i], b.Values[i]))
                    return c;
            return 0;
        };
        std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) { return compareOutput(a, b) < 0; });
        rows.erase(std::unique(rows.begin(), rows.end(),
                               [&](const Row &a, const Row &b) { return compareOutput(a, b) == 0; }),
                   rows.end());
    }
    if (!keys.empty())
        std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) {
            for (const auto &k : keys) {
                int c = CompareForSort(a.Values[k.Index], b.Values[k.Index]);
                if (k.Descending)
                    c = -c;
                if (c)
                    return c < 0;
            }
            return false;
        });
}

// Appends bytes to `key` that equal another value's bytes exactly when the
// two values are equal (the string order is case-sensitive).
void AppendDistinctKey(std::string &key, const TNTblValue &v);

// The groups of a grouped SELECT, built in one pass over its rows: each row
// goes to the group of its key (found by hashing), and every aggregate of
// the select list and of HAVING accumulates in that group's own copy of its
// expression, so rows are never sorted or read twice.
class TNTblGrouping {
public:
    struct Column {
        int Position = -1;                    // a grouped column of the source
        TNTblExprNode *Expression = nullptr;  // or a computed item (bound to the source)
    };
    TNTblGrouping(TNTblRowSource &source, std::vector<int> groupPositions, std::vector<Column> columns,
                  TNTblExprNode *having);
    ~TNTblGrouping();
    TNTblGrouping(const TNTblGrouping &) = delete;
    TNTblGrouping &operator=(const TNTblGrouping &) = delete;

    // Adds the source's current row; `mark` lets Rows make it current again.
    void Add(int64_t mark);
    // One row of column values per group that HAVING keeps, in key order
    // (nulls first). Without grouped columns there is one group, also over
    // no rows. `reposition(mark)` makes a group's last row current again
    // (-1: no row) for what the items read outside aggregates.
    std::vector<std::vector<TNTblValue>> Rows(const std::function<void(int64_t)> &reposition);

private:
    struct Group;
    Group &NewGroup();

    TNTblRowSource &source_;
    std::vector<int> groupPositions_;
    std::vector<Column> columns_;
    TNTblExprNode *having_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::unordered_map<std::string, size_t> index_;
    std::string key_;
    TNTblValue value_;
};

// One column of a result table: its name, and the type and text size the
// values suggest (ftUnknown: taken from the first non-null value).
struct TNTblResultColumn {
    std::string Name;
    TFieldType Type = ftUnknown;
    int Size = 0;
};

// Where rows are written: a temporary "@TABLE…" table in memory when no
// table name is given, else the named table (SELECT ... INTO) at the
// context's location, in memory when asked.
struct TNTblResultTarget {
    std::string TableName;
    std::string DatabaseFileName;
    bool InMemory = false;
    // When set, the rows and their columns (types settled) are handed here
    // instead of being written to a table (a term of a combined query).
    struct TNTblCollectedRows *Collect = nullptr;
};

struct TNTblCollectedRows {
    std::vector<TNTblResultColumn> Columns;
    std::vector<std::vector<TNTblValue>> Rows;
};

// Creates the result table for `columns` (types widened so that every
// value fits, each value converted to its column's type) and appends
// `rows` (each holds at least columns.size() values); answers null when
// the target collects the rows instead. A named target that
// exists already raises 2117. The returned object drops a temporary table
// when it goes; a named table stays.
std::unique_ptr<TNimbResultTable> WriteResultTable(const TNimbSQLContext &context, const TNTblResultTarget &target,
                                                   std::vector<TNTblResultColumn> &columns,
                                                   std::vector<std::vector<TNTblValue>> &rows);

// Runs a SELECT whose FROM is more than one plain table and writes its
// rows to `target`. `plan`, when given, receives one line per operator
// telling where each condition went.
std::unique_ptr<TNimbResultTable> ExecuteJoinedSelect(TNimbSQLSelect &select, TNimbSQLContext &context,
                                                      const TNTblResultTarget &target, std::string *plan);

// Runs a combined query expression (node kinds 1 to 3) and writes its rows
// to `target`, ordered by `orderBy` (names of result columns) when given.
std::unique_ptr<TNimbResultTable> ExecuteSetOperation(TNimbSQLUnion::Node &node, TNimbSQLContext &context,
                                                      const TNTblResultTarget &target,
                                                      const std::vector<TNTblOrderItem> &orderBy);

// HAVING may name select-list aliases of computed items: each unqualified
// field reference to such an alias is replaced by a copy of the item's
// expression (so HAVING n > 1 with COUNT(*) AS n counts the group).
void ReplaceComputedAliases(std::unique_ptr<TNTblExprNode> &node, const std::vector<TNTblSelectListItem> &items);

// Raises 1069 with the condition's text when HAVING reads a column outside
// an aggregate that is not one of the grouped columns (`groupPositions`,
// positions in `source`).
void CheckHavingApplicable(TNTblExprNode &having, TNTblRowSource &source, const std::vector<int> &groupPositions);

} // namespace smulo
