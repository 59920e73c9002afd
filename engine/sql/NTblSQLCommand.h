// The statements of the SQL processor: SELECT (and query expressions with
// UNION, INTERSECT, EXCEPT), INSERT, UPDATE and DELETE. Each statement parses
// itself from the lexer's current command when it is constructed and runs
// with Execute against the location of its context (the query).
//
// How statements run over a table. The processor works on one table at a
// time through the table's shared storage manager, under the session lock and
// the manager's lock for the whole statement:
// - SELECT reads the matching rows in one pass in record order, computes the
//   select list, groups, DISTINCT, ORDER BY and TOP in memory and writes the
//   result into a new in-memory table named "@TABLE" and digits, which the
//   query dataset then shows. The result table is dropped by the statement
//   unless the query took it over (TNimbResultTable).
// - UPDATE walks the records once in record order and changes each matching
//   record in place, so a change (of a key, of the row id, of the condition's
//   columns) never makes a row match again or be skipped. A new row id is
//   checked against the whole table.
// - DELETE takes the matching record numbers first and deletes them from the
//   highest down, so the record that moves into a gap is never one still to
//   be deleted.
// A SELECT over several tables (joins) and the combined queries (UNION,
// INTERSECT, EXCEPT) run on the relational operators of
// NTblRelationalAlgebra.h and fill a result table the same way.
#pragma once

#include "engine/sql/NTblExpr.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNimbTable;
class TNimbDataManager;

// Where a statement runs and what it reports back.
struct TNimbSQLContext {
    std::string SessionName;
    std::string DatabaseName;
    std::string DatabaseFileName;
    bool InMemory = false;
    // Set by UPDATE and DELETE (rows changed or deleted).
    int RowsAffected = -1;
    // Set by every data-changing statement: the rows it inserted, changed
    // or deleted.
    int StatementRows = -1;
};

// An in-memory result table made by a SELECT. Dropped (closed and deleted
// from its store) when this object goes, unless Release was called by the
// one who took it over.
class TNimbResultTable {
public:
    TNimbResultTable();
    ~TNimbResultTable();
    TNimbResultTable(const TNimbResultTable &) = delete;
    TNimbResultTable &operator=(const TNimbResultTable &) = delete;

    TNimbTable &Table() { return *table_; }
    const std::string &TableName() const;
    const std::string &DatabaseName() const;
    // Closes and deletes the table now (errors are swallowed: the table is
    // in memory and nothing else refers to it).
    void Drop();
    // The table stays when this object goes (the named table of SELECT ...
    // INTO).
    void Keep() { dropped_ = true; }

private:
    std::unique_ptr<TNimbTable> table_;
    bool dropped_ = false;
};

// What a single-table SELECT needs to be shown on its base table itself
// instead of in a filled result table: the table's location, the WHERE
// condition as a restriction of the visible records, and the select list as
// the shown fields with their labels.
class TNimbLiveSelect {
public:
    TNimbLiveSelect();
    ~TNimbLiveSelect();
    TNimbLiveSelect(const TNimbLiveSelect &) = delete;
    TNimbLiveSelect &operator=(const TNimbLiveSelect &) = delete;

    std::string DatabaseName;
    std::string DatabaseFileName;
    std::string TableName;
    std::string Alias;
    std::string Password;
    bool InMemory = false;
    // The shown fields in order (table field name, label); empty: every
    // field of the table under its own name.
    std::vector<std::pair<std::string, std::string>> Columns;
    // The condition (null: every record).
    std::unique_ptr<TNTblExpression> Where;
    // The order (";"-separated table field names, and those of them that
    // descend; empty: row-id order), the distinct fields (empty: every
    // record) and the row window (TOP n, m: limit n from row m; -1 when not
    // given).
    std::string OrderFields;
    std::string DescendingFields;
    std::string DistinctFields;
    int FirstRow = -1;
    int Limit = -1;

    bool HasCondition() const { return Where && Where->Root(); }
    // Binds the condition to the records of `dm` (the open base table).
    void Bind(TNimbDataManager &dm);
    // Whether physical record `recordNo` of the bound table satisfies the
    // condition.
    bool Matches(int recordNo);
    // Clears `include[r]` of every record that fails the condition.
    void Restrict(std::vector<uint8_t> &include);

private:
    TNimbDataManager *dm_ = nullptr;
    std::unique_ptr<TNTblRowSource> source_;
    std::vector<uint8_t> image_;
};

struct TNTblSelectListItem {
    std::string Qualifier;
    std::string FieldName; // "*" for a star item
    std::string Alias;
    std::unique_ptr<TNTblExpression> Expression; // computed items only
    bool IsStar() const { return FieldName == "*" && !Expression; }
};

struct TNTblOrderItem {
    std::string Qualifier;
    std::string Name;
    bool Descending = false;
};

struct TNTblTableRef {
    // A table, or a join of two references (Left, Right).
    std::string DatabaseName;
    std::string TableName;
    std::string Alias;
    std::string Password;
    bool InMemory = false;
    std::unique_ptr<TNTblTableRef> Left, Right;
    int JoinType = 1; // 0 cross, 1 inner, 3 left, 4 right, 5 full
    bool Natural = false;
    std::unique_ptr<TNTblExpression> On;
    std::vector<std::string> Using;
    bool IsJoin() const { return Left != nullptr; }
};

class TNimbSQLCommand : public TNimbParser {
public:
    using TNimbParser::TNimbParser;
    // Runs the statement. A cursor statement leaves its result in Result().
    virtual void Execute(TNimbSQLContext &context) = 0;
    // Whether the statement yields rows.
    virtual bool IsCursor() const { return false; }
    // The result of a cursor statement after Execute (null before).
    virtual std::unique_ptr<TNimbResultTable> TakeResult() { return nullptr; }
    // The live form of a single-table SELECT after Execute (null when the
    // statement filled a result table instead).
    virtual std::unique_ptr<TNimbLiveSelect> TakeLive() { return nullptr; }
};

class TNimbSQLSelect : public TNimbSQLCommand {
public:
    // Parses a SELECT at the cursor of the lexer's current command.
    explicit TNimbSQLSelect(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;
    bool IsCursor() const override { return true; }
    std::unique_ptr<TNimbResultTable> TakeResult() override { return std::move(result_); }
    std::unique_ptr<TNimbLiveSelect> TakeLive() override { return std::move(live_); }
    // When set, Execute shows a SELECT the base table can show on that
    // table (TakeLive) instead of filling a result table.
    bool AllowLive = false;

    bool Distinct = false;
    int Limit = -1;    // TOP n
    int FirstRow = -1; // TOP n, m
    bool SelectAll = false;
    std::vector<TNTblSelectListItem> Items;
    std::string IntoTable;
    std::string IntoDatabaseFile;
    bool IntoMemory = false;
    std::vector<std::unique_ptr<TNTblTableRef>> From;
    std::unique_ptr<TNTblExpression> Where;
    std::vector<TNTblSelectListItem> GroupBy;
    std::unique_ptr<TNTblExpression> Having;
    std::vector<TNTblOrderItem> OrderBy;
    // When set, Execute hands its rows here instead of filling a result
    // table (a term of a combined query).
    struct TNTblCollectedRows *Collect = nullptr;
    // Where the last Execute over several tables placed each condition,
    // one line per operator (empty for a single table).
    std::string Plan;

private:
    std::unique_ptr<TNTblTableRef> ParseTableRef(int firstError);
    std::unique_ptr<TNTblTableRef> ParseSimpleRef(int error);
    bool LiveEligible() const;
    std::unique_ptr<TNimbResultTable> result_;
    std::unique_ptr<TNimbLiveSelect> live_;
};

// A query expression: one SELECT or a combination of two.
class TNimbSQLUnion : public TNimbSQLCommand {
public:
    explicit TNimbSQLUnion(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;
    bool IsCursor() const override { return true; }
    std::unique_ptr<TNimbResultTable> TakeResult() override;
    std::unique_ptr<TNimbLiveSelect> TakeLive() override;
    // Lets a lone SELECT be shown on its base table (see TNimbSQLSelect).
    void AllowLive();

    struct Node {
        int Kind = 0; // 0 SELECT, 1 UNION, 2 EXCEPT / MINUS, 3 INTERSECT
        bool All = false;
        bool Parenthesized = false;
        // CORRESPONDING: columns paired by name (only those of the BY list
        // when one is given) instead of by position.
        bool Corresponding = false;
        std::vector<std::string> CorrespondingBy;
        std::unique_ptr<TNimbSQLSelect> Select;
        std::unique_ptr<Node> Left, Right;
    };
    std::unique_ptr<Node> Root;
    // An ORDER BY after the last SELECT of a combined query orders the
    // whole result (unless that SELECT is in parentheses).
    std::vector<TNTblOrderItem> OrderBy;

private:
    std::unique_ptr<Node> Expression();
    std::unique_ptr<Node> TermRule();
    std::unique_ptr<Node> PrimaryRule();
    void Correspondence(Node &node);
    std::unique_ptr<TNimbResultTable> result_;
};

class TNimbSQLInsert : public TNimbSQLCommand {
public:
    explicit TNimbSQLInsert(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;

    bool IntoMemory = false;
    std::string TableName;
    std::string Password;
    std::vector<std::string> Columns;
    std::vector<std::unique_ptr<TNTblExpression>> Values;
    std::unique_ptr<TNimbSQLUnion> Select;
};

class TNimbSQLUpdate : public TNimbSQLCommand {
public:
    explicit TNimbSQLUpdate(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;

    bool InMemory = false;
    std::string TableName;
    std::string Password;
    std::vector<std::string> Columns;
    std::vector<std::unique_ptr<TNTblExpression>> Values;
    std::unique_ptr<TNimbSQLSelect> Select; // the rewritten SELECT
};

class TNimbSQLDelete : public TNimbSQLCommand {
public:
    explicit TNimbSQLDelete(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;

    std::unique_ptr<TNimbSQLSelect> Select; // the rewritten SELECT
};

} // namespace smulo
