// Expression trees of the SQL processor: every condition (WHERE, HAVING, ON)
// and every computed value (select-list items, INSERT values, UPDATE
// assignments) is parsed from the lexer's tokens into a tree of nodes held by
// a TNTblExpression, bound to the row source that supplies its columns and
// evaluated once per row.
//
// Parsing tries alternatives by saving and restoring the lexer's cursor. Every
// rule that is retried at the same token (conditions, values, terms, string
// expressions) is memoised by rule and token position, so a text is parsed in
// time polynomial in its length whatever its nesting; nesting deeper than
// kMaxExprDepth raises 1041 instead of exhausting the stack. AND and OR keep
// their operands in one node, so long chains evaluate without deep recursion.
//
// Evaluation never reaches undefined behaviour: integer arithmetic wraps in
// its width, INT_MIN / -1 gives INT_MIN, and a division by zero raises.
#pragma once

#include "engine/sql/NTblCommon.h"
#include "engine/sql/NTblExprContext.h"
#include "engine/sql/NTblLexer.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace smulo {

// The deepest nesting of parenthesized conditions and values a text may hold.
constexpr int kMaxExprDepth = 100;

// What field references read: the columns of the current row of a table or
// of a row being built.
class TNTblRowSource {
public:
    virtual ~TNTblRowSource() = default;
    // The column `name` with table qualifier `qualifier` ("" for none),
    // ignoring case: its position, -1 when there is none.
    virtual int FindColumn(const std::string &qualifier, const std::string &name) = 0;
    virtual TFieldType ColumnType(int position) = 0;
    // The byte size of a text column's values (0 for other types).
    virtual int ColumnSize(int position) = 0;
    virtual std::string ColumnName(int position) = 0;
    // The value of the column in the current row (a null value when null).
    virtual void ReadColumn(int position, TNTblValue &value) = 0;
    // Whether the column is null in the current row, without reading a BLOB.
    virtual bool ColumnIsNull(int position) = 0;
};

enum TNTblOperator : uint8_t {
    opNone = 0, opEqual = 1, opNotEqual = 2, opGreater = 3, opLess = 4, opGreaterOrEqual = 5, opLessOrEqual = 6,
    opNot = 7, opAnd = 8, opOr = 9, opIn = 10, opNotIn = 11, opBetween = 12, opNotBetween = 13, opLike = 14,
    opNotLike = 15, opIsNull = 17, opIsNotNull = 18, opAdd = 21, opNegate = 22, opMultiply = 23, opDivide = 24,
    opConcat = 26, opUpper = 27, opLower = 28, opTrim = 29, opLTrim = 30, opRTrim = 31, opSum = 35, opAvg = 36,
    opMin = 37, opMax = 38, opCount = 39, opCountAll = 40, opMod = 61,
    // Functions (NTblExprFunc.h).
    opIsNullFunction = 16, opLength = 32, opPos = 33, opSubstring = 34, opNow = 41, opCurrentDate = 42,
    opCurrentTime = 43, opToDate = 44, opToString = 45, opYear = 46, opQuarter = 47, opMonth = 48, opDay = 49,
    opWeekday = 50, opDayOfWeek = 51, opDayName = 52, opMonthName = 53, opHour = 54, opMinute = 55, opSecond = 56,
    opMSecond = 57, opAbs = 58, opCeiling = 59, opFloor = 60, opPower = 62, opRandom = 63, opRound = 64,
    opSign = 65, opTruncate = 66, opBitNot = 67, opBitAnd = 68, opBitOr = 69, opShl = 70, opShr = 71, opXor = 72,
    opHex = 73, opCast = 74,
};

// The text messages and dumps print for an operator code ("unknown" when it
// has none).
const char *OperatorName(int code);

class TNTblExprNode {
public:
    explicit TNTblExprNode(uint8_t op = opNone) : Operator(op) {}
    virtual ~TNTblExprNode();
    TNTblExprNode(const TNTblExprNode &) = delete;
    TNTblExprNode &operator=(const TNTblExprNode &) = delete;

    std::vector<std::unique_ptr<TNTblExprNode>> Children;
    uint8_t Operator;
    TNTblValue Value;

    // A deep copy (without the last result).
    virtual std::unique_ptr<TNTblExprNode> Clone() const = 0;
    // Whether every column the node reads exists in `source`.
    virtual bool IsApplicable(TNTblRowSource &source);
    // Attaches column references to `source`; an unknown column raises 2108.
    virtual void Bind(TNTblRowSource *source);
    // The value over the current row of the bound source.
    virtual const TNTblValue &Evaluate() = 0;
    virtual void ResetAggregates();
    virtual void Accumulate();
    virtual bool ContainsAggregate() const;
    virtual TFieldType ResultType();
    virtual int ResultSize();
    // SQL text for messages; never raises.
    virtual std::string ToSQL() const;
    // Select-list aliases resolved to the column they name.
    virtual void ReplaceAliases(const std::vector<std::pair<std::string, std::string>> &aliases);

protected:
    void CloneChildrenInto(TNTblExprNode &copy) const;
};

class TNTblExprNodeConst : public TNTblExprNode {
public:
    explicit TNTblExprNodeConst(const TNTblValue &value) { Value = value; }
    std::unique_ptr<TNTblExprNode> Clone() const override;
    bool IsApplicable(TNTblRowSource &) override { return true; }
    const TNTblValue &Evaluate() override { return Value; }
    TFieldType ResultType() override { return Value.DataType(); }
    int ResultSize() override;
    std::string ToSQL() const override;
};

class TNTblExprNodeField : public TNTblExprNode {
public:
    TNTblExprNodeField(std::string qualifier, std::string name)
        : Qualifier(std::move(qualifier)), FieldName(std::move(name))
    {
    }
    std::unique_ptr<TNTblExprNode> Clone() const override;
    bool IsApplicable(TNTblRowSource &source) override;
    void Bind(TNTblRowSource *source) override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;
    void ReplaceAliases(const std::vector<std::pair<std::string, std::string>> &aliases) override;
    // Whether the column is null, answered without reading BLOB values.
    bool IsNullNow();

    std::string Qualifier;
    std::string FieldName;
    TNTblRowSource *Source = nullptr;
    int Position = -1;
};

// Sub-queries: a scalar value, [NOT] IN (SELECT ...) and [NOT] EXISTS
// (SELECT ...). The statement's tokens are kept (typed parameter values
// included) and run by a processor of their own at the first evaluation,
// over the location of the statement that holds them (Context); the answer
// is kept for every later row: sub-queries are not correlated. IN takes a
// sorted snapshot of the first column with a has-NULL flag and answers by
// binary search with the three-valued logic of the IN list.
class TNTblExprNodeSubQuery : public TNTblExprNode {
public:
    enum Kind : uint8_t { sqScalar, sqIn, sqExists };
    TNTblExprNodeSubQuery(Kind kind, std::string text, bool negated)
        : SubKind(kind), QueryText(std::move(text)), Negated(negated)
    {
    }
    ~TNTblExprNodeSubQuery() override;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;

    Kind SubKind;
    std::string QueryText;
    bool Negated;
    std::vector<TToken> Tokens;
    std::shared_ptr<TNTblExprContext> Context;

private:
    void Run();
    bool ran_ = false;
    TFieldType firstType_ = ftUnknown;
    int firstSize_ = 0;
    size_t rowCount_ = 0;
    bool hasNull_ = false;
    // Non-null values of the first column, sorted with CompareValues.
    std::vector<TNTblValue> sorted_;
    TNTblValue first_;
};

class TNTblExprNodeComparison : public TNTblExprNode {
public:
    using TNTblExprNode::TNTblExprNode;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override { return ftBoolean; }
    std::string ToSQL() const override;
};

class TNTblExprNodeBoolean : public TNTblExprNode {
public:
    using TNTblExprNode::TNTblExprNode;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override { return ftBoolean; }
    std::string ToSQL() const override;
};

class TNTblExprNodeArithmetic : public TNTblExprNode {
public:
    using TNTblExprNode::TNTblExprNode;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;
};

class TNTblExprNodeStringFunction : public TNTblExprNode {
public:
    using TNTblExprNode::TNTblExprNode;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;
};

// Orders values with the engine's comparison (case-sensitive).
struct TNTblValueLess {
    bool operator()(const TNTblValue &a, const TNTblValue &b) const
    {
        return CompareValues(a, b, false, false) == crLess;
    }
};

class TNTblExprNodeAggregated : public TNTblExprNode {
public:
    using TNTblExprNode::TNTblExprNode;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    void ResetAggregates() override;
    void Accumulate() override;
    bool ContainsAggregate() const override { return true; }
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;

    bool Distinct = false;

private:
    // Whether `v` was not seen before in this group (DISTINCT); remembers it.
    bool FirstSeen(const TNTblValue &v);
    int64_t count_ = 0;
    TNTblValue total_;
    std::set<TNTblValue, TNTblValueLess> seen_;
};

// The type two operands of an operator are brought to: their common type
// (a memo beside a memo stays a memo).
TFieldType OperandType(TFieldType left, TFieldType right);
// The numeric and string functions of arithmetic and string nodes
// (NTblExprFunc.cpp): compute node.Value from the children.
void EvaluateFunction(TNTblExprNode &node);
TFieldType FunctionResultType(TNTblExprNode &node);
int FunctionResultSize(TNTblExprNode &node);

// The answer of [NOT] IN, for a list and a sub-query alike: true when the
// value was found, else NULL when a NULL was met, else false; NOT IN
// negates a non-null answer.
void SetInAnswer(TNTblValue &out, bool found, bool sawNull, bool negated);

// Applies the addition rule: `running` += `added` in their common type.
void AddValues(TNTblValue &running, const TNTblValue &added, const char *operatorName, int errorCode);

// One expression: a parser over the lexer's current command and the tree it
// built.
class TNTblExpression : public TNimbParser {
public:
    explicit TNTblExpression(TNimbLexer &lexer);
    TNTblExpression(TNimbLexer &lexer, std::unique_ptr<TNTblExprNode> root);

    // Parse a condition / a value at the cursor into the root (1039 when
    // the command has no token left). The cursor ends after what was read.
    void ParseCondition();
    void ParseValue();
    // Reads a value at the cursor, or answers null (cursor unchanged) when
    // none can be read there. Raises only for real errors (depth, lexer).
    std::unique_ptr<TNTblExprNode> TryValue();

    TNTblExprNode *Root() const { return root_.get(); }
    std::unique_ptr<TNTblExprNode> TakeRoot() { return std::move(root_); }
    void SetRoot(std::unique_ptr<TNTblExprNode> root) { root_ = std::move(root); }
    bool IsEmpty() const { return !root_; }
    bool IsField() const;

    void Bind(TNTblRowSource *source);
    const TNTblValue &Evaluate();
    // The condition's answer for the current row: true only for a non-null
    // true (a non-boolean result is converted).
    bool IsTrue();

private:
    struct MemoEntry {
        bool ok = false;
        int end = 0;
        std::unique_ptr<TNTblExprNode> node;
    };
    enum Rule : int { rCondition, rValue, rTerm, rString, rOperand, rCount };
    using Parser = std::unique_ptr<TNTblExprNode> (TNTblExpression::*)();
    std::unique_ptr<TNTblExprNode> Memoised(Rule rule, Parser parser);

    std::unique_ptr<TNTblExprNode> Condition();
    std::unique_ptr<TNTblExprNode> ConditionRule();
    std::unique_ptr<TNTblExprNode> AndTerm();
    std::unique_ptr<TNTblExprNode> NotTerm();
    std::unique_ptr<TNTblExprNode> IsTerm();
    std::unique_ptr<TNTblExprNode> Primary();
    std::unique_ptr<TNTblExprNode> Predicate();
    std::unique_ptr<TNTblExprNode> Operand();
    std::unique_ptr<TNTblExprNode> OperandRule();
    std::unique_ptr<TNTblExprNode> Value();
    std::unique_ptr<TNTblExprNode> ValueRule();
    std::unique_ptr<TNTblExprNode> Additive();
    std::unique_ptr<TNTblExprNode> Term();
    std::unique_ptr<TNTblExprNode> TermRule();
    std::unique_ptr<TNTblExprNode> Factor();
    std::unique_ptr<TNTblExprNode> NumericPrimary(bool forString);
    std::unique_ptr<TNTblExprNode> StringExpression();
    std::unique_ptr<TNTblExprNode> StringExpressionRule();
    std::unique_ptr<TNTblExprNode> StringPrimary();
    std::unique_ptr<TNTblExprNode> FieldReference();
    std::unique_ptr<TNTblExprNode> Aggregate();
    std::unique_ptr<TNTblExprNode> StringFunction();
    std::unique_ptr<TNTblExprNode> SubQuery(TNTblExprNodeSubQuery::Kind kind, bool negated);
    // Function calls (NTblExprFunc.cpp): numeric functions and RANDOM,
    // CAST, POS / LENGTH / LASTAUTOINC / ISNULL, SUBSTRING and TOSTRING,
    // and the date functions; null (cursor back) when no call starts here.
    std::unique_ptr<TNTblExprNode> NumericFunction();
    std::unique_ptr<TNTblExprNode> CastCall();
    std::unique_ptr<TNTblExprNode> OtherNumericCall();
    std::unique_ptr<TNTblExprNode> StringCall();
    std::unique_ptr<TNTblExprNode> DateFunction();
    // A required value argument: raises `code` naming `function` when none.
    std::unique_ptr<TNTblExprNode> Argument(int code, const char *function);
    void Expect(bool ok, int code);
    void EnterDepth();

    std::unique_ptr<TNTblExprNode> root_;
    std::map<std::pair<int, int>, MemoEntry> memo_;
    int depth_ = 0;
    int memoCommand_ = -1;
};

} // namespace smulo
