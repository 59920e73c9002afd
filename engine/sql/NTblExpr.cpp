// Expression trees: parsing and evaluation; see NTblExpr.h.
#include "engine/sql/NTblExpr.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/Exception.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <limits>

namespace smulo {

namespace {

// Only these seven integer, floating and currency kinds count as numbers. Booleans, dates and
// texts do not, so multiplication, division and MOD give null on them, and SUM and AVG reject
// them.
bool IsNumeric(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency || t == ftAutoInc ||
           t == ftLargeint;
}

// These four text kinds are the ones that LIKE, the trims, quoting in ToSQL and the width of
// constants treat as text. ftBytes is not among them.
bool IsStringType(TFieldType t)
{
    return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftWideString;
}

// Wrapping integer arithmetic without undefined behaviour.
template <class T> T WrapAdd(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    // The sum is done in the unsigned type, where overflow wraps modulo 2^N by rule, and is then
    // cast back. For int16_t, 32767 + 1 becomes 32768 unsigned and comes back as -32768.
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <class T> T WrapMul(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    // Products take the same route as in WrapAdd. For int16_t, 300 * 300 = 90000, which is 24464
    // modulo 65536 and comes back as 24464.
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}
template <class T> T WrapNeg(T a)
{
    using U = std::make_unsigned_t<T>;
    // Negation is 0 minus the value in unsigned form, so the most negative value maps to itself.
    // WrapNeg<int32_t>(-2147483648) stays -2147483648 instead of overflowing.
    return static_cast<T>(static_cast<U>(U(0) - static_cast<U>(a)));
}

// Returns a copy, so the caller's value keeps its type. ConvertTo is called only when the kinds
// differ, and whatever it raises on an impossible conversion passes through.
TNTblValue Converted(const TNTblValue &v, TFieldType t)
{
    TNTblValue copy(v);
    if (copy.DataType() != t)
        ConvertTo(copy, t);
    return copy;
}

} // namespace

// Gives the type both operands of +, * and || are converted to before the operation. When
// CommonType finds no common type (ftUnknown), the caller raises its own error. The exception is
// two memos or two formatted memos, which stay their kind.
TFieldType OperandType(TFieldType left, TFieldType right)
{
    const TFieldType t = CommonType(left, right);
    // Two texts of one kind (memo with memo) stay that kind.
    if (t == ftUnknown && left == right && (left == ftMemo || left == ftFmtMemo))
        return left;
    return t;
}

namespace {

// Wraps text in single quotes for SQL, doubling every quote inside, so it's becomes 'it''s'.
// Constants' ToSQL and the rebuilding of sub-query text use it.
std::string Quoted(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Whether a byte is trimmed: the blank and control characters (unsigned).
bool IsTrimmed(unsigned char c)
{
    return c <= ' ';
}

} // namespace

// Maps operator codes to the words ToSQL prints, and codes with no entry print as "unknown". For
// that reason the ToSQL methods spell out some operators themselves, such as &, |, -( ), ~( ),
// LENGTH, POS and SUBSTRING.
const char *OperatorName(int code)
{
    switch (code) {
    case 1: return "=";
    case 2: return "<>";
    case 3: return ">";
    case 4: return "<";
    case 5: return ">=";
    case 6: return "<=";
    case 7: return "NOT";
    case 8: return "AND";
    case 9: return "OR";
    case 14: return "LIKE";
    case 15: return "NOT LIKE";
    case 16: return "ISNULL";
    case 17: return "IS NULL";
    case 18: return "IS NOT NULL";
    case 21: return "+";
    case 22: return "-";
    case 23: return "*";
    case 24: return "/";
    case 26: return "||";
    case 27: return "UPPER";
    case 28: return "LOWER";
    case 29: return "TRIM";
    case 30: return "LTRIM";
    case 31: return "RTRIM";
    case 35: return "SUM";
    case 36: return "AVG";
    case 37: return "MIN";
    case 38: return "MAX";
    case 39: return "COUNT";
    case 40: return "COUNT(*)";
    case 46: return "YEAR";
    case 47: return "QUARTER";
    case 48: return "MONTH";
    case 49: return "DAY";
    case 50: return "WEEKDAY";
    case 51: return "DAYOFWEEK";
    case 52: return "DAYNAME";
    case 53: return "MONTHNAME";
    case 54: return "HOUR";
    case 55: return "MINUTE";
    case 56: return "SECOND";
    case 57: return "MSECOND";
    case 58: return "ABS";
    case 59: return "CEILING";
    case 60: return "FLOOR";
    case 61: return "MOD";
    case 62: return "POWER";
    case 63: return "RANDOM";
    case 64: return "ROUND";
    case 65: return "SIGN";
    case 66: return "TRUNCATE";
    case 70: return "SHL";
    case 71: return "SHR";
    case 72: return "XOR";
    case 73: return "HEX";
    default: return "unknown";
    }
}

// ---------------------------------------------------------------- nodes

TNTblExprNode::~TNTblExprNode()
{
    // Children are freed iteratively so that a long chain never recurses deeply.
    std::vector<std::unique_ptr<TNTblExprNode>> pending;
    // Only the direct children are moved out here; the loop below then takes each level apart.
    for (auto &c : Children)
        pending.push_back(std::move(c));
    while (!pending.empty()) {
        std::unique_ptr<TNTblExprNode> node = std::move(pending.back());
        pending.pop_back();
        // Each popped node gives its children to the stack before it is destroyed at the end of
        // the iteration. Its own destructor therefore meets an empty list, and a chain of any
        // length costs one level of recursion.
        for (auto &c : node->Children)
            pending.push_back(std::move(c));
        node->Children.clear();
    }
}

void TNTblExprNode::CloneChildrenInto(TNTblExprNode &copy) const
{
    // Copies the operator and deep-copies each child through its own Clone, so the copy shares no
    // nodes with the original. Subclasses copy their extra fields, such as Distinct, after calling
    // this.
    copy.Operator = Operator;
    for (const auto &c : Children)
        copy.Children.push_back(c->Clone());
}

// An inner node is applicable only when every child is, so one unknown column anywhere below makes
// the whole subtree inapplicable to that row source.
bool TNTblExprNode::IsApplicable(TNTblRowSource &source)
{
    for (auto &c : Children)
        if (!c->IsApplicable(source))
            return false;
    return true;
}

// Binding and the aggregate hooks below just walk the tree; leaves and aggregate nodes override
// them to do the work. Bind must reach every field leaf before Evaluate, since an unbound field
// raises 2108 when read.
void TNTblExprNode::Bind(TNTblRowSource *source)
{
    for (auto &c : Children)
        c->Bind(source);
}

void TNTblExprNode::ResetAggregates()
{
    for (auto &c : Children)
        c->ResetAggregates();
}

void TNTblExprNode::Accumulate()
{
    for (auto &c : Children)
        c->Accumulate();
}

// Searches depth-first and stops at the first child that reports an aggregate. With no children
// the answer is false.
bool TNTblExprNode::ContainsAggregate() const
{
    for (const auto &c : Children)
        if (c->ContainsAggregate())
            return true;
    return false;
}

// Folds the children's types left to right through CommonType, so children typed integer and float
// give CommonType(integer, float). A node with no children reports ftUnknown.
TFieldType TNTblExprNode::ResultType()
{
    TFieldType t = ftUnknown;
    for (size_t i = 0; i < Children.size(); ++i) {
        const TFieldType c = Children[i]->ResultType();
        t = i == 0 ? c : CommonType(t, c);
    }
    return t;
}

// Zero means no fixed text width; nodes whose result can be text override this.
int TNTblExprNode::ResultSize()
{
    return 0;
}

// Fallback text for node kinds without their own: each child's SQL preceded by one space, with the
// operator itself not written.
std::string TNTblExprNode::ToSQL() const
{
    std::string out;
    for (const auto &c : Children)
        out += " " + c->ToSQL();
    return out;
}

// Passes the alias list down to every leaf; only unqualified field leaves change.
void TNTblExprNode::ReplaceAliases(const std::vector<std::pair<std::string, std::string>> &aliases)
{
    for (auto &c : Children)
        c->ReplaceAliases(aliases);
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeConst::Clone() const
{
    return std::make_unique<TNTblExprNodeConst>(Value);
}

// A text constant's width is its byte length, so 'abc' gives 3. Other kinds report 0 here, and
// SizeOfType gives them widths by type where needed.
int TNTblExprNodeConst::ResultSize()
{
    return IsStringType(Value.DataType()) ? static_cast<int>(Value.AsText().size()) : 0;
}

// Null prints as NULL whatever its kind, booleans as TRUE or FALSE, and texts quoted with doubled
// quotes. Every other kind prints as its own text form.
std::string TNTblExprNodeConst::ToSQL() const
{
    if (Value.IsNull())
        return "NULL";
    if (Value.DataType() == ftBoolean)
        return Value.AsBoolean() ? "TRUE" : "FALSE";
    if (IsStringType(Value.DataType()))
        return Quoted(Value.AsText());
    return Value.AsText();
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeField::Clone() const
{
    // The copy keeps the binding (Source and Position) as well as the name, so a cloned tree can
    // be evaluated without being bound again.
    auto copy = std::make_unique<TNTblExprNodeField>(Qualifier, FieldName);
    copy->Source = Source;
    copy->Position = Position;
    return copy;
}

bool TNTblExprNodeField::IsApplicable(TNTblRowSource &source)
{
    // Only checks that the row source knows the column; nothing is bound or stored.
    return source.FindColumn(Qualifier, FieldName) >= 0;
}

void TNTblExprNodeField::Bind(TNTblRowSource *source)
{
    // A null source unbinds the leaf (Position -1), after which reading it raises 2108. With a
    // source, a name the source does not know raises 2108 at once, with the qualified name such as
    // t.price.
    Source = source;
    Position = source ? source->FindColumn(Qualifier, FieldName) : -1;
    if (source && Position < 0)
        throw NTblException(2108, {}, {(Qualifier.empty() ? std::string() : Qualifier + ".") + FieldName});
}

const TNTblValue &TNTblExprNodeField::Evaluate()
{
    if (!Source || Position < 0)
        throw NTblException(2108, {}, {(Qualifier.empty() ? std::string() : Qualifier + ".") + FieldName});
    // The column is read into this node's own Value, so the reference returned holds only until
    // the next Evaluate of this leaf.
    Source->ReadColumn(Position, Value);
    return Value;
}

bool TNTblExprNodeField::IsNullNow()
{
    if (!Source || Position < 0)
        throw NTblException(2108, {}, {(Qualifier.empty() ? std::string() : Qualifier + ".") + FieldName});
    // Asks the row source for the null flag without reading the value; IS NULL uses this on field
    // leaves.
    return Source->ColumnIsNull(Position);
}

TFieldType TNTblExprNodeField::ResultType()
{
    // Before binding, type is ftUnknown here and the width in ResultSize is 0.
    return Source && Position >= 0 ? Source->ColumnType(Position) : ftUnknown;
}

int TNTblExprNodeField::ResultSize()
{
    return Source && Position >= 0 ? Source->ColumnSize(Position) : 0;
}

std::string TNTblExprNodeField::ToSQL() const
{
    // Names containing a space are bracketed so the text reads back as one name. unit price prints
    // as [unit price], or t.[unit price] with a qualifier.
    std::string name = FieldName.find(' ') != std::string::npos ? "[" + FieldName + "]" : FieldName;
    return Qualifier.empty() ? name : Qualifier + "." + name;
}

void TNTblExprNodeField::ReplaceAliases(const std::vector<std::pair<std::string, std::string>> &aliases)
{
    // Aliases replace only bare names; a qualified reference such as t.total is left alone.
    if (!Qualifier.empty())
        return;
    // Names compare without regard to letter case. FieldName changes at each match, and later
    // pairs compare against the new name, so the pairs x to y and then y to z turn x into z.
    for (const auto &[alias, column] : aliases)
        if (UpperCaseText(alias) == UpperCaseText(FieldName))
            FieldName = column;
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeComparison::Clone() const
{
    auto copy = std::make_unique<TNTblExprNodeComparison>();
    CloneChildrenInto(*copy);
    return copy;
}

const TNTblValue &TNTblExprNodeComparison::Evaluate()
{
    const TNTblValue left = Children[0]->Evaluate().Share();
    // The right side may be the same node kind reusing a buffer: copy the left first.
    TNTblValue leftCopy(left);
    const TNTblValue &right = Children[1]->Evaluate();
    const int outcome = CompareValues(leftCopy, right, false, false);
    // Any outcome at or above crLeftNull gives a null boolean rather than true or false. IsTrue
    // therefore counts such a comparison as not true.
    if (outcome >= crLeftNull) {
        Value.SetNull(ftBoolean);
        return Value;
    }
    bool result = false;
    switch (Operator) {
    case opEqual: result = outcome == crEqual; break;
    case opNotEqual: result = outcome != crEqual; break;
    case opGreater: result = outcome == crGreater; break;
    case opLess: result = outcome == crLess; break;
    // >= and <= are written as the negation of the opposite strict outcome: greater-or-equal is
    // anything but crLess.
    case opGreaterOrEqual: result = outcome != crLess; break;
    case opLessOrEqual: result = outcome != crGreater; break;
    default: throw Exception("Unknown Operator");
    }
    Value.SetBoolean(result);
    return Value;
}

std::string TNTblExprNodeComparison::ToSQL() const
{
    return Children[0]->ToSQL() + " " + OperatorName(Operator) + " " + Children[1]->ToSQL();
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeBoolean::Clone() const
{
    auto copy = std::make_unique<TNTblExprNodeBoolean>();
    CloneChildrenInto(*copy);
    return copy;
}

namespace {

// A child's answer as a boolean; nullopt for null.
std::optional<bool> AsCondition(const TNTblValue &v)
{
    // Null stays unknown, and booleans are read directly. Any other kind goes through
    // ConvertTo(ftBoolean), which may raise for kinds that cannot become booleans; a conversion
    // that ends null also counts as unknown.
    if (v.IsNull())
        return std::nullopt;
    if (v.DataType() == ftBoolean)
        return v.AsBoolean();
    TNTblValue b = Converted(v, ftBoolean);
    if (b.IsNull())
        return std::nullopt;
    return b.AsBoolean();
}

} // namespace

const TNTblValue &TNTblExprNodeBoolean::Evaluate()
{
    switch (Operator) {
    // NOT of unknown stays unknown (null); otherwise it inverts.
    case opNot: {
        const auto b = AsCondition(Children[0]->Evaluate());
        if (!b)
            Value.SetNull(ftBoolean);
        else
            Value.SetBoolean(!*b);
        return Value;
    }
    // Children are read left to right, and the scan stops at the first child that is false or
    // unknown, giving that answer. The result is true only when every child is true.
    case opAnd: {
        for (auto &c : Children) {
            const auto b = AsCondition(c->Evaluate());
            if (!b) {
                Value.SetNull(ftBoolean);
                return Value;
            }
            if (!*b) {
                Value.SetBoolean(false);
                return Value;
            }
        }
        Value.SetBoolean(true);
        return Value;
    }
    // OR keeps scanning past unknown children, and any true child wins, so NULL OR TRUE is true.
    // Null comes only when no child was true and one was unknown, so NULL OR FALSE is null.
    case opOr: {
        bool sawNull = false;
        for (auto &c : Children) {
            const auto b = AsCondition(c->Evaluate());
            if (!b) {
                sawNull = true;
                continue;
            }
            if (*b) {
                Value.SetBoolean(true);
                return Value;
            }
        }
        if (sawNull)
            Value.SetNull(ftBoolean);
        else
            Value.SetBoolean(false);
        return Value;
    }
    case opIn:
    case opNotIn: {
        // The subject is copied so that it keeps its value while the list items are evaluated.
        const TNTblValue subject(Children[0]->Evaluate());
        if (subject.IsNull()) {
            Value.SetNull(ftBoolean);
            return Value;
        }
        bool sawNull = false, found = false;
        // A null subject has already given null without looking at the list. Items are evaluated
        // only until the first equal one. So 3 IN (1, NULL) is null, 3 IN (3, NULL) is true, and 3
        // NOT IN (1, 2) is true.
        for (size_t i = 1; i < Children.size() && !found; ++i) {
            const TNTblValue &item = Children[i]->Evaluate();
            if (item.IsNull()) {
                sawNull = true;
                continue;
            }
            found = CompareValues(subject, item, false, false) == crEqual;
        }
        SetInAnswer(Value, found, sawNull, Operator == opNotIn);
        return Value;
    }
    case opBetween:
    case opNotBetween: {
        const TNTblValue subject(Children[0]->Evaluate());
        if (subject.IsNull()) {
            Value.SetNull(ftBoolean);
            return Value;
        }
        const TNTblValue low(Children[1]->Evaluate());
        const TNTblValue high(Children[2]->Evaluate());
        bool result = true;
        // A bound that is present and excludes the subject makes the result false whatever the
        // other bound is. 5 BETWEEN NULL AND 3 is false because 3 < 5. 5 BETWEEN NULL AND 9 is
        // null, since the missing bound would decide. NOT BETWEEN negates only definite answers.
        if (!low.IsNull() && CompareValues(low, subject, false, false) == crGreater)
            result = false;
        if (!high.IsNull() && CompareValues(high, subject, false, false) == crLess)
            result = false;
        if (result && (low.IsNull() || high.IsNull())) {
            Value.SetNull(ftBoolean);
            return Value;
        }
        Value.SetBoolean(Operator == opBetween ? result : !result);
        return Value;
    }
    case opLike:
    case opNotLike: {
        const TNTblValue subject(Children[0]->Evaluate());
        const TNTblValue &pattern = Children[1]->Evaluate();
        // LIKE needs a common text kind from CommonType; memos and formatted memos are matched as
        // plain strings. Any common kind other than string or wide string raises 2114. A wide
        // string kind matches through wide text, the others through the string view.
        TFieldType t = CommonType(subject.DataType(), pattern.DataType());
        if (t == ftMemo || t == ftFmtMemo)
            t = ftString;
        if (t != ftString && t != ftWideString)
            throw NTblException(2114, {}, {std::string("LIKE")});
        bool match;
        if (t == ftWideString)
            match = MatchLike(Converted(subject, t).AsWideString(), Converted(pattern, t).AsWideString(), false);
        else
            match = MatchLike(Converted(subject, t).StringView(), Converted(pattern, t).StringView(), false);
        Value.SetBoolean(Operator == opLike ? match : !match);
        return Value;
    }
    case opIsNull:
    case opIsNotNull: {
        bool isNull;
        // Field leaves answer from the null flag alone, skipping the column read. Any other child
        // is evaluated and its value tested.
        if (auto *field = dynamic_cast<TNTblExprNodeField *>(Children[0].get()))
            isNull = field->IsNullNow();
        else
            isNull = Children[0]->Evaluate().IsNull();
        Value.SetBoolean(Operator == opIsNull ? isNull : !isNull);
        return Value;
    }
    default:
        throw Exception("Unknown Operator");
    }
}

std::string TNTblExprNodeBoolean::ToSQL() const
{
    // Missing children print as empty text, so a partly built tree still renders.
    auto child = [&](size_t i) { return i < Children.size() ? Children[i]->ToSQL() : std::string(); };
    switch (Operator) {
    case opNot:
        return "NOT (" + child(0) + ")";
    case opAnd:
    case opOr: {
        std::string out;
        for (size_t i = 0; i < Children.size(); ++i)
            out += (i ? std::string(" ") + OperatorName(Operator) + " " : std::string()) + "(" + child(i) + ")";
        return out;
    }
    case opIn:
    case opNotIn: {
        std::string out = child(0) + (Operator == opIn ? " IN (" : " NOT IN (");
        for (size_t i = 1; i < Children.size(); ++i)
            out += (i > 1 ? ", " : "") + child(i);
        return out + ")";
    }
    case opBetween:
    case opNotBetween:
        return child(0) + (Operator == opBetween ? " BETWEEN " : " NOT BETWEEN ") + child(1) + " AND " + child(2);
    case opLike:
    case opNotLike:
        return child(0) + " " + OperatorName(Operator) + " " + child(1);
    case opIsNull:
    case opIsNotNull:
        return child(0) + " " + OperatorName(Operator);
    default:
        return TNTblExprNode::ToSQL();
    }
}

// Gives the three-valued answer of an IN test. A match decides at once. Otherwise a null seen in
// the list makes the answer null. Otherwise the test missed, so the answer is negated itself: true
// for NOT IN, false for IN.
void SetInAnswer(TNTblValue &out, bool found, bool sawNull, bool negated)
{
    if (found)
        out.SetBoolean(!negated);
    else if (sawNull)
        out.SetNull(ftBoolean);
    else
        out.SetBoolean(negated);
}

// Adds added into running in place; +, || and the SUM and AVG aggregates use it. A null on either
// side leaves running as it was. Both sides are first converted to their OperandType. A pair with
// no common type, or a type outside the cases below such as boolean, raises errorCode naming
// operatorName.
void AddValues(TNTblValue &running, const TNTblValue &added, const char *operatorName, int errorCode)
{
    if (running.IsNull() || added.IsNull())
        return;
    TFieldType t = OperandType(running.DataType(), added.DataType());
    if (t == ftUnknown)
        throw NTblException(errorCode, {}, {std::string(operatorName)});
    const TNTblValue a = Converted(running, t);
    const TNTblValue b = Converted(added, t);
    switch (t) {
    case ftString:
    case ftMemo:
    case ftFmtMemo: {
        // Texts concatenate under addition, so 'ab' plus 'cd' gives 'abcd' in the common text
        // kind.
        std::string text(a.StringView());
        text += b.StringView();
        running.SetString(text, t);
        return;
    }
    case ftWideString:
        running.SetWideString(a.AsWideString() + b.AsWideString());
        return;
    case ftSmallint:
        running.SetSmallInt(WrapAdd<int16_t>(a.AsSmallInt(), b.AsSmallInt()));
        return;
    case ftWord:
        // Word sums wrap at 65536 through the cast, so 65535 + 1 gives 0.
        running.SetWord(static_cast<uint16_t>(a.AsWord() + b.AsWord()));
        return;
    case ftInteger:
        running.SetInteger(WrapAdd<int32_t>(a.AsInteger(), b.AsInteger()));
        return;
    // Auto-increment sums are stored as plain integers.
    case ftAutoInc:
        running.SetInteger(WrapAdd<int32_t>(a.AsInteger(), b.AsInteger()));
        return;
    case ftLargeint:
        running.SetLargeInt(WrapAdd<int64_t>(a.AsLargeInt(), b.AsLargeInt()));
        return;
    case ftFloat:
        running.SetFloat(a.AsFloat() + b.AsFloat());
        return;
    case ftCurrency:
        running.SetCurrency(a.AsCurrency() + b.AsCurrency());
        return;
    // Date, time and date-time values add as TDateTime numbers and keep the common kind.
    case ftDate:
        running.SetDate(a.AsDateTime() + b.AsDateTime());
        return;
    case ftTime:
        running.SetTime(a.AsDateTime() + b.AsDateTime());
        return;
    case ftDateTime:
        running.SetDateTime(a.AsDateTime() + b.AsDateTime());
        return;
    default:
        throw NTblException(errorCode, {}, {std::string(operatorName)});
    }
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeArithmetic::Clone() const
{
    auto copy = std::make_unique<TNTblExprNodeArithmetic>();
    CloneChildrenInto(*copy);
    return copy;
}

const TNTblValue &TNTblExprNodeArithmetic::Evaluate()
{
    switch (Operator) {
    case opAdd: {
        // Each child after the first is added into a copy of the first. The result never stays
        // auto-increment, so such a column plus 1 reports ftInteger, matching ResultType.
        TNTblValue running(Children[0]->Evaluate());
        for (size_t i = 1; i < Children.size(); ++i)
            AddValues(running, Children[i]->Evaluate(), "+", 2091);
        if (running.DataType() == ftAutoInc)
            ConvertTo(running, ftInteger);
        Value = std::move(running);
        return Value;
    }
    case opNegate: {
        // Negation keeps the operand's kind, with auto-increment becoming integer, and a null
        // stays a null of that kind. Dates, texts and booleans raise 2089.
        const TNTblValue &v = Children[0]->Evaluate();
        if (v.IsNull()) {
            Value.SetNull(v.DataType() == ftAutoInc ? ftInteger : v.DataType());
            return Value;
        }
        switch (v.DataType()) {
        case ftSmallint: Value.SetSmallInt(WrapNeg<int16_t>(v.AsSmallInt())); break;
        // Word negation wraps, so 1 becomes 65535.
        case ftWord: Value.SetWord(static_cast<uint16_t>(0u - v.AsWord())); break;
        case ftInteger: Value.SetInteger(WrapNeg<int32_t>(v.AsInteger())); break;
        case ftAutoInc: Value.SetInteger(WrapNeg<int32_t>(v.AsInteger())); break;
        case ftLargeint: Value.SetLargeInt(WrapNeg<int64_t>(v.AsLargeInt())); break;
        case ftFloat: Value.SetFloat(-v.AsFloat()); break;
        case ftCurrency: Value.SetCurrency(-v.AsCurrency()); break;
        default: throw NTblException(2089, {}, {std::string("-")});
        }
        return Value;
    }
    case opMultiply:
    case opDivide:
    case opMod: {
        const TNTblValue a(Children[0]->Evaluate());
        const TNTblValue &b = Children[1]->Evaluate();
        // Unlike +, these three give a null of unknown kind, not an error, when either side is
        // null or not one of the IsNumeric kinds.
        if (a.IsNull() || b.IsNull() || !IsNumeric(a.DataType()) || !IsNumeric(b.DataType())) {
            Value.SetNull(ftUnknown);
            return Value;
        }
        if (Operator == opMod) {
            // MOD works in 64 bits whatever the operand kinds, and the sign follows the dividend
            // as with C++ %, so -7 MOD 3 gives -1.
            const int64_t x = Converted(a, ftLargeint).AsLargeInt();
            const int64_t y = Converted(b, ftLargeint).AsLargeInt();
            if (y == 0)
                throw Exception("Division by zero");
            // x % -1 is always 0, and computing it for the smallest int64 overflows, so that
            // divisor is answered without dividing.
            Value.SetLargeInt(y == -1 ? 0 : x % y);
            return Value;
        }
        if (Operator == opDivide) {
            // Only two Integer or AutoInc operands divide as integers, truncating toward zero: 7 /
            // 2 gives 3 and -7 / 2 gives -3. A smallint, word, largeint, float or currency on
            // either side sends the division through doubles, so a smallint 7 divided by 2 gives
            // 3.5.
            const bool integral = (a.DataType() == ftInteger || a.DataType() == ftAutoInc) &&
                                  (b.DataType() == ftInteger || b.DataType() == ftAutoInc);
            if (integral) {
                const int32_t x = a.AsInteger(), y = b.AsInteger();
                if (y == 0)
                    throw Exception("Division by zero");
                // Dividing by -1 is negation, done with wrapping, so -2147483648 / -1 gives
                // -2147483648 instead of overflowing.
                Value.SetInteger(y == -1 ? WrapNeg<int32_t>(x) : x / y);
                return Value;
            }
            const double x = Converted(a, ftFloat).AsFloat(), y = Converted(b, ftFloat).AsFloat();
            // A zero floating divisor raises the same error as integer division instead of
            // yielding an infinity.
            if (y == 0)
                throw Exception("Division by zero");
            Value.SetFloat(x / y);
            return Value;
        }
        // Only multiplication reaches here. Both sides are converted to their OperandType, and the
        // product wraps in the integer kinds.
        const TFieldType t = OperandType(a.DataType(), b.DataType());
        const TNTblValue x = Converted(a, t), y = Converted(b, t);
        switch (t) {
        case ftSmallint: Value.SetSmallInt(WrapMul<int16_t>(x.AsSmallInt(), y.AsSmallInt())); break;
        // The product is widened to 32 bits unsigned because two words promote to int, where 65535
        // * 65535 would exceed INT_MAX. The cast then keeps it modulo 65536.
        case ftWord: Value.SetWord(static_cast<uint16_t>(uint32_t(x.AsWord()) * y.AsWord())); break;
        case ftInteger: Value.SetInteger(WrapMul<int32_t>(x.AsInteger(), y.AsInteger())); break;
        case ftAutoInc: Value.SetInteger(WrapMul<int32_t>(x.AsInteger(), y.AsInteger())); break;
        case ftLargeint: Value.SetLargeInt(WrapMul<int64_t>(x.AsLargeInt(), y.AsLargeInt())); break;
        case ftFloat: Value.SetFloat(x.AsFloat() * y.AsFloat()); break;
        case ftCurrency: Value.SetCurrency(x.AsCurrency() * y.AsCurrency()); break;
        default: throw NTblException(2091, {}, {std::string("*")});
        }
        return Value;
    }
    default:
        // Every other operator, such as the numeric functions and the bitwise ones, is evaluated
        // by EvaluateFunction, which writes this node's Value.
        EvaluateFunction(*this);
        return Value;
    }
}

TFieldType TNTblExprNodeArithmetic::ResultType()
{
    // Must agree with Evaluate: negation, + and * drop auto-increment to integer, and MOD is
    // always largeint. Other operators are typed by FunctionResultType.
    switch (Operator) {
    case opNegate: {
        const TFieldType t = Children[0]->ResultType();
        return t == ftAutoInc ? ftInteger : t;
    }
    case opDivide: {
        // Two integer operands divide as integers.
        auto integer = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
        return integer(Children[0]->ResultType()) && integer(Children[1]->ResultType()) ? ftInteger : ftFloat;
    }
    case opMod:
        return ftLargeint;
    case opAdd:
    case opMultiply: {
        TFieldType t = ftUnknown;
        for (size_t i = 0; i < Children.size(); ++i)
            t = i == 0 ? Children[i]->ResultType() : OperandType(t, Children[i]->ResultType());
        return t == ftAutoInc ? ftInteger : t;
    }
    default:
        return FunctionResultType(*this);
    }
}

namespace {

// Gives the widest text a value of the node's type can take. Text kinds and bytes use the node's
// own size. Numbers use the length of their longest form: 6 for -32768, 11 for -2147483648, 5 for
// 65535 or FALSE, and 20 for -9223372036854775808. Kinds not listed give 0.
int SizeOfType(TNTblExprNode &node)
{
    switch (node.ResultType()) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftWideString:
    case ftBytes:
        return node.ResultSize();
    case ftSmallint: return 6;
    case ftInteger:
    case ftAutoInc: return 11;
    case ftWord:
    case ftBoolean: return 5;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime: return 26;
    case ftCurrency: return 21;
    case ftLargeint: return 20;
    default: return 0;
    }
}

} // namespace

// Only HEX and a text-typed + have a width. Such a + is as wide as its parts together, so 'ab'
// plus a field of width 10 gives 12, and a numeric part counts its longest form.
int TNTblExprNodeArithmetic::ResultSize()
{
    if (Operator == opHex)
        return FunctionResultSize(*this);
    if (Operator != opAdd || !IsStringType(ResultType()))
        return 0;
    int size = 0;
    for (auto &c : Children)
        size += SizeOfType(*c);
    return size;
}

std::string TNTblExprNodeArithmetic::ToSQL() const
{
    auto child = [&](size_t i) { return i < Children.size() ? Children[i]->ToSQL() : std::string(); };
    // Unary operators keep their operand in parentheses, so -(a + b) reads back as the negation of
    // the whole sum.
    if (Operator == opNegate)
        return "-(" + child(0) + ")";
    if (Operator == opBitNot)
        return "~(" + child(0) + ")";
    // Function-like operators from opAbs to opHex print as NAME(arg, arg), except MOD and the
    // bitwise and shift operators.
    if (Operator >= opAbs && Operator != opMod && Operator <= opHex && Operator != opBitAnd &&
        Operator != opBitOr && Operator != opShl && Operator != opShr && Operator != opXor) {
        std::string out = std::string(OperatorName(Operator)) + "(";
        for (size_t i = 0; i < Children.size(); ++i)
            out += (i ? ", " : "") + child(i);
        return out + ")";
    }
    if (Operator == opBitAnd || Operator == opBitOr) {
        std::string out;
        for (size_t i = 0; i < Children.size(); ++i)
            out += (i ? (Operator == opBitAnd ? " & " : " | ") : "") + std::string("(") + child(i) + ")";
        return out;
    }
    std::string out;
    // The remaining operators print infix with every operand parenthesized. a - b, stored as an
    // addition over a and -(b), prints as (a) + (-(b)).
    const char *name = Operator == opAdd ? "+" : Operator == opMod ? "MOD" : OperatorName(Operator);
    for (size_t i = 0; i < Children.size(); ++i)
        out += (i ? std::string(" ") + name + " " : std::string()) + "(" + child(i) + ")";
    return out;
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeStringFunction::Clone() const
{
    auto copy = std::make_unique<TNTblExprNodeStringFunction>();
    CloneChildrenInto(*copy);
    return copy;
}

const TNTblValue &TNTblExprNodeStringFunction::Evaluate()
{
    // Concatenation goes through the same AddValues as +, with || named in its errors, so a null
    // part leaves the running value unchanged.
    if (Operator == opConcat) {
        TNTblValue running(Children[0]->Evaluate());
        for (size_t i = 1; i < Children.size(); ++i)
            AddValues(running, Children[i]->Evaluate(), "||", 2091);
        Value = std::move(running);
        return Value;
    }
    if (Operator == opLength || Operator == opPos || Operator == opSubstring) {
        EvaluateFunction(*this);
        return Value;
    }
    // UPPER, LOWER and the trims work on a copy of their argument, and a null argument gives a
    // null string.
    TNTblValue v(Children[0]->Evaluate());
    if (v.IsNull()) {
        Value.SetNull(ftString);
        return Value;
    }
    // A failed conversion to string is ignored here, so the check below raises the operator's own
    // code (2098 to 2102) instead of the conversion's error.
    if (v.DataType() != ftString) {
        try {
            ConvertTo(v, ftString);
        } catch (const NTblException &) {
        }
    }
    if (v.DataType() != ftString && v.DataType() != ftMemo && v.DataType() != ftFmtMemo) {
        const int code = Operator == opUpper ? 2098 : Operator == opLower ? 2099 : Operator == opTrim ? 2100
                         : Operator == opLTrim ? 2101 : 2102;
        throw NTblException(code, {}, {std::string(OperatorName(Operator))});
    }
    std::string_view text = v.StringView();
    switch (Operator) {
    case opUpper:
        Value.SetString(UpperCaseText(text));
        break;
    case opLower:
        Value.SetString(LowerCaseText(text));
        break;
    case opTrim:
    case opLTrim:
    case opRTrim: {
        // The trims drop leading and/or trailing bytes up to the space, which includes tabs and
        // line breaks, so TRIM of "\t ab \n" gives "ab". A text of only such bytes gives an empty
        // string, since begin meets end.
        size_t begin = 0, end = text.size();
        if (Operator != opRTrim)
            while (begin < end && IsTrimmed(static_cast<unsigned char>(text[begin])))
                ++begin;
        if (Operator != opLTrim)
            while (end > begin && IsTrimmed(static_cast<unsigned char>(text[end - 1])))
                --end;
        Value.SetString(text.substr(begin, end - begin));
        break;
    }
    default:
        throw Exception("Unknown Operator");
    }
    return Value;
}

TFieldType TNTblExprNodeStringFunction::ResultType()
{
    if (Operator == opConcat) {
        TFieldType t = ftUnknown;
        for (size_t i = 0; i < Children.size(); ++i)
            t = i == 0 ? Children[i]->ResultType() : OperandType(t, Children[i]->ResultType());
        return t == ftAutoInc ? ftInteger : t;
    }
    // LENGTH and POS are integers, and SUBSTRING keeps a wide-string argument wide. Every other
    // string function, including UPPER and TRIM, reports ftString.
    if (Operator == opLength || Operator == opPos)
        return ftInteger;
    if (Operator == opSubstring)
        return Children.empty() || Children[0]->ResultType() != ftWideString ? ftString : ftWideString;
    return ftString;
}

// Concatenation is as wide as all its parts together, and LENGTH and POS have no text width. The
// rest take the width of their first argument.
int TNTblExprNodeStringFunction::ResultSize()
{
    if (Operator == opConcat) {
        int size = 0;
        for (auto &c : Children)
            size += SizeOfType(*c);
        return size;
    }
    if (Operator == opLength || Operator == opPos)
        return 0;
    return Children.empty() ? 0 : SizeOfType(*Children[0]);
}

std::string TNTblExprNodeStringFunction::ToSQL() const
{
    auto child = [&](size_t i) { return i < Children.size() ? Children[i]->ToSQL() : std::string(); };
    if (Operator == opConcat) {
        std::string out;
        for (size_t i = 0; i < Children.size(); ++i)
            out += (i ? " || " : "") + child(i);
        return out;
    }
    if (Operator == opLength)
        return "LENGTH(" + child(0) + ")";
    if (Operator == opPos)
        return "POS(" + child(0) + ", " + child(1) + ")";
    if (Operator == opSubstring)
        return "SUBSTRING(" + child(0) + ", " + child(1) + (Children.size() > 2 ? ", " + child(2) : "") + ")";
    return std::string(OperatorName(Operator)) + "(" + child(0) + ")";
}

std::unique_ptr<TNTblExprNode> TNTblExprNodeAggregated::Clone() const
{
    auto copy = std::make_unique<TNTblExprNodeAggregated>();
    CloneChildrenInto(*copy);
    copy->Distinct = Distinct;
    return copy;
}

// Decides whether v is counted. It always is for non-DISTINCT aggregates and for MIN and MAX,
// where repeats cannot change the answer. Otherwise it counts only the first time the value enters
// seen_, so SUM(DISTINCT x) over 2, 2, 3 adds only 2 and 3.
bool TNTblExprNodeAggregated::FirstSeen(const TNTblValue &v)
{
    if (!Distinct || Operator == opMin || Operator == opMax)
        return true;
    return seen_.insert(TNTblValue(v)).second;
}

void TNTblExprNodeAggregated::ResetAggregates()
{
    // Must be called before the first Accumulate of each group, since it empties the distinct set,
    // the count and both running values. A DISTINCT aggregate with no argument raises 76 here,
    // before any row.
    if (Distinct && Children.empty())
        throw NTblException(76);
    seen_.clear();
    count_ = 0;
    Value.Clear();
    total_.Clear();
    // SUM starts as a null of its result type, so SUM over no rows, or over nulls only, is null
    // while COUNT of the same rows is 0.
    if (Operator == opSum)
        Value.SetNull(ResultType());
}

void TNTblExprNodeAggregated::Accumulate()
{
    // COUNT(*) counts every row, nulls included. The other aggregates skip null arguments and,
    // under DISTINCT, repeated ones.
    if (Operator == opCountAll) {
        ++count_;
        return;
    }
    const TNTblValue &v = Children[0]->Evaluate();
    if (v.IsNull())
        return;
    if (!FirstSeen(v))
        return;
    switch (Operator) {
    case opCount:
        ++count_;
        break;
    case opSum:
    case opAvg: {
        if (!IsNumeric(v.DataType()))
            throw NTblException(2109, {}, {std::string(Operator == opSum ? "sum" : "avg")});
        // SUM accumulates straight into Value, while AVG keeps its running total in total_ and
        // divides only in Evaluate.
        TNTblValue &target = Operator == opSum ? Value : total_;
        if (count_ == 0) {
            // The first value is copied rather than added, because adding into a null target would
            // leave it null. For SUM it is converted to the result type, so a SUM of smallints
            // runs as largeint from the first row.
            target = v;
            if (Operator == opSum && target.DataType() != ResultType())
                ConvertTo(target, ResultType());
        } else {
            AddValues(target, v, Operator == opSum ? "sum" : "avg", 2109);
        }
        ++count_;
        break;
    }
    case opMin:
    case opMax: {
        // While Value is null, the first argument is taken as it is. After that, a value replaces
        // it only when strictly smaller for MIN or greater for MAX, so among equal values the
        // first seen is kept.
        if (Value.IsNull()) {
            Value = v;
        } else {
            const int outcome = CompareValues(v, Value, false, false);
            if ((Operator == opMin && outcome == crLess) || (Operator == opMax && outcome == crGreater))
                Value = v;
        }
        break;
    }
    default:
        throw Exception("Unknown Operator");
    }
}

const TNTblValue &TNTblExprNodeAggregated::Evaluate()
{
    switch (Operator) {
    case opCount:
    case opCountAll:
        // The count is reported as a 32-bit integer.
        Value.SetInteger(static_cast<int32_t>(count_));
        return Value;
    case opAvg: {
        // With no counted rows, AVG is a null of its result type.
        if (count_ == 0 || total_.IsNull()) {
            Value.SetNull(ResultType());
            return Value;
        }
        // Integer totals are divided in 64 bits, truncating, and the answer returns to the total's
        // kind, so AVG of 1 and 2 is 3 / 2 = 1. Auto-increment totals come back as integer.
        if (total_.DataType() == ftInteger || total_.DataType() == ftAutoInc || total_.DataType() == ftLargeint ||
            total_.DataType() == ftSmallint || total_.DataType() == ftWord) {
            const int64_t sum = Converted(total_, ftLargeint).AsLargeInt();
            TNTblValue avg;
            avg.SetLargeInt(sum / count_);
            ConvertTo(avg, total_.DataType() == ftAutoInc ? ftInteger : total_.DataType());
            Value = avg;
        } else {
            // Floating and currency totals divide as doubles, and a currency average is then
            // converted back to currency.
            Value.SetFloat(Converted(total_, ftFloat).AsFloat() / static_cast<double>(count_));
            if (total_.DataType() == ftCurrency)
                ConvertTo(Value, ftCurrency);
        }
        return Value;
    }
    default:
        return Value;
    }
}

TFieldType TNTblExprNodeAggregated::ResultType()
{
    switch (Operator) {
    case opCount:
    case opCountAll:
        return ftInteger;
    case opSum: {
        const TFieldType t = Children[0]->ResultType();
        // SUM widens every kind except float and currency to largeint, so SUM of integers reports
        // ftLargeint. MIN, MAX and AVG keep the argument's kind, with auto-increment as integer.
        return t == ftFloat || t == ftCurrency ? t : ftLargeint;
    }
    default: {
        const TFieldType t = Children[0]->ResultType();
        return t == ftAutoInc ? ftInteger : t;
    }
    }
}

int TNTblExprNodeAggregated::ResultSize()
{
    // MIN and MAX return one of the argument's values, so their width is the argument's; the
    // others have none.
    if ((Operator == opMin || Operator == opMax) && !Children.empty())
        return Children[0]->ResultSize();
    return 0;
}

std::string TNTblExprNodeAggregated::ToSQL() const
{
    if (Operator == opCountAll)
        return "COUNT(*)";
    // DISTINCT prints inside the parentheses, a form the parser accepts.
    return std::string(OperatorName(Operator)) + "(" + (Distinct ? "DISTINCT " : "") +
           (Children.empty() ? std::string() : Children[0]->ToSQL()) + ")";
}

// ---------------------------------------------------------------- parser

TNTblExpression::TNTblExpression(TNimbLexer &lexer) : TNimbParser(lexer) {}

// Wraps a tree that is already built, so Bind and Evaluate work without parsing.
TNTblExpression::TNTblExpression(TNimbLexer &lexer, std::unique_ptr<TNTblExprNode> root)
    : TNimbParser(lexer), root_(std::move(root))
{
}

bool TNTblExpression::IsField() const
{
    // True only when the whole expression is a single column reference.
    return dynamic_cast<TNTblExprNodeField *>(root_.get()) != nullptr;
}

// Binding with no root does nothing.
void TNTblExpression::Bind(TNTblRowSource *source)
{
    if (root_)
        root_->Bind(source);
}

const TNTblValue &TNTblExpression::Evaluate()
{
    // Evaluating with no root, before a successful parse, raises 1070.
    if (!root_)
        throw NTblException(1070);
    return root_->Evaluate();
}

bool TNTblExpression::IsTrue()
{
    // A null answer counts as not true, just as false does.
    const auto b = AsCondition(Evaluate());
    return b && *b;
}

void TNTblExpression::EnterDepth()
{
    // Checked before the caller raises depth_, so nesting of Condition and Value stops at
    // kMaxExprDepth levels with error 1041 at the current token.
    if (depth_ >= kMaxExprDepth)
        RaiseAtToken(1041);
}

// Runs one grammar rule and, on failure, puts the position back where it began, so callers may try
// alternatives freely. Inside parentheses each attempt is remembered by rule and start position: a
// success keeps a clone of its tree and its end position, and a failure is noted as such. A repeat
// then returns a fresh clone and jumps to the stored end, or fails at once, so backtracking over
// nested parentheses does not redo the work.
std::unique_ptr<TNTblExprNode> TNTblExpression::Memoised(Rule rule, Parser parser)
{
    const int start = Position();
    // Alternatives are re-read only inside parentheses (a value or condition
    // that begins at or right after "("); elsewhere a retry costs one token.
    const TSQLCommand &command = lexer_.Command();
    const bool nested = Token().Kind == tkOpenParen ||
                        (start > 0 && start <= command.Count() &&
                         command.Tokens[static_cast<size_t>(start - 1)].Kind == tkOpenParen);
    if (!nested) {
        std::unique_ptr<TNTblExprNode> node = (this->*parser)();
        if (!node)
            SetPosition(start);
        return node;
    }
    const auto key = std::make_pair(static_cast<int>(rule), start);
    const auto it = memo_.find(key);
    if (it != memo_.end()) {
        if (!it->second.ok)
            return nullptr;
        SetPosition(it->second.end);
        // A clone is returned because the caller takes ownership of what it gets; the stored tree
        // stays in memo_ for later repeats.
        return it->second.node->Clone();
    }
    std::unique_ptr<TNTblExprNode> node = (this->*parser)();
    MemoEntry entry;
    if (node) {
        entry.ok = true;
        entry.end = Position();
        entry.node = node->Clone();
    } else {
        SetPosition(start);
    }
    memo_.emplace(key, std::move(entry));
    return node;
}

void TNTblExpression::ParseCondition()
{
    // Parsing starts over from the first token. An empty text raises 1039 with its line, and a
    // text that yields no condition raises 1041 at the token where reading stopped.
    Reread();
    if (AtEnd())
        throw NTblException(1039, {}, {Token().Line});
    auto node = Condition();
    if (!node)
        RaiseAtToken(1041);
    root_ = std::move(node);
}

void TNTblExpression::ParseValue()
{
    // Works like ParseCondition for a value, with 1090 when no value can be read.
    Reread();
    if (AtEnd())
        throw NTblException(1039, {}, {Token().Line});
    auto node = Value();
    if (!node)
        RaiseAtToken(1090);
    root_ = std::move(node);
}

std::unique_ptr<TNTblExprNode> TNTblExpression::TryValue()
{
    // Unlike ParseValue, an empty text gives null instead of raising.
    Reread();
    if (AtEnd())
        return nullptr;
    return Value();
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Condition()
{
    return Memoised(rCondition, &TNTblExpression::ConditionRule);
}

// OR binds loosest: AND terms joined by OR become one OR node with a child per term, so a OR b OR
// c has three children. An AND term must follow each OR, else 1037.
std::unique_ptr<TNTblExprNode> TNTblExpression::ConditionRule()
{
    EnterDepth();
    ++depth_;
    // The guard restores depth_ on every exit, including the exceptions that grammar errors raise.
    struct Leave {
        int &d;
        ~Leave() { --d; }
    } leave{depth_};
    auto first = AndTerm();
    if (!first)
        return nullptr;
    if (!IsKeyword(kwOR))
        return first;
    auto node = std::make_unique<TNTblExprNodeBoolean>(opOr);
    node->Children.push_back(std::move(first));
    while (IsKeyword(kwOR)) {
        Next();
        auto next = AndTerm();
        if (!next)
            RaiseAtToken(1037);
        node->Children.push_back(std::move(next));
    }
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::AndTerm()
{
    // AND binds tighter than OR, and the keyword AND and the symbol && are the same operator.
    auto first = NotTerm();
    if (!first)
        return nullptr;
    if (!IsKeyword(kwAND) && !IsSymbol("&&"))
        return first;
    auto node = std::make_unique<TNTblExprNodeBoolean>(opAnd);
    node->Children.push_back(std::move(first));
    while (IsKeyword(kwAND) || IsSymbol("&&")) {
        Next();
        auto next = NotTerm();
        if (!next)
            RaiseAtToken(1038);
        node->Children.push_back(std::move(next));
    }
    // One level of nested ANDs is flattened into this node.
    std::vector<std::unique_ptr<TNTblExprNode>> flat;
    for (auto &c : node->Children) {
        // a AND (b AND c) thus becomes one node over a, b and c; the emptied inner node is freed
        // with the old list.
        if (c->Operator == opAnd && dynamic_cast<TNTblExprNodeBoolean *>(c.get())) {
            for (auto &g : c->Children)
                flat.push_back(std::move(g));
            c->Children.clear();
        } else {
            flat.push_back(std::move(c));
        }
    }
    node->Children = std::move(flat);
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::NotTerm()
{
    // EXISTS is tried first, with its own NOT. If no sub-query follows, the position goes back so
    // that the NOT is read again below as ordinary negation.
    const int start = Position();
    // [NOT] EXISTS (SELECT ...)
    {
        bool negated = false;
        if (IsKeyword(kwNOT) || IsSymbol("!")) {
            negated = true;
            Next();
        }
        if (IsKeyword(kwEXISTS)) {
            Next();
            if (auto sub = SubQuery(TNTblExprNodeSubQuery::sqExists, negated))
                return sub;
        }
        SetPosition(start);
    }
    bool negated = false;
    if (IsKeyword(kwNOT) || IsSymbol("!")) {
        negated = true;
        Next();
    }
    // After NOT or "!" a term is required, else 1040. Without NOT, a missing term fails quietly
    // with the position restored.
    auto term = IsTerm();
    if (!term) {
        if (negated)
            RaiseAtToken(1040);
        SetPosition(start);
        return nullptr;
    }
    if (!negated)
        return term;
    auto node = std::make_unique<TNTblExprNodeBoolean>(opNot);
    node->Children.push_back(std::move(term));
    return node;
}

// Reads a primary and an optional IS [NOT] TRUE, FALSE or UNKNOWN after it; NOT may be written as
// "!". IS NULL does not reach here, because Predicate has already taken it. Malformed forms raise
// 1042, 1043 or 1044.
std::unique_ptr<TNTblExprNode> TNTblExpression::IsTerm()
{
    auto primary = Primary();
    if (!primary)
        return nullptr;
    if (!IsKeyword(kwIS))
        return primary;
    Next();
    if (Token().Kind != tkKeyword && !IsSymbol("!"))
        RaiseAtToken(1042);
    bool negated = false;
    if (IsKeyword(kwNOT) || IsSymbol("!")) {
        negated = true;
        Next();
        if (Token().Kind != tkKeyword)
            RaiseAtToken(1043);
    }
    const int code = Token().KeywordCode;
    if (code != kwTRUE && code != kwFALSE && code != kwUNKNOWN)
        RaiseAtToken(1044, "TRUE, FALSE or UNKNOWN");
    Next();
    if (code == kwUNKNOWN) {
        auto node = std::make_unique<TNTblExprNodeBoolean>(negated ? opIsNotNull : opIsNull);
        node->Children.push_back(std::move(primary));
        return node;
    }
    // TRUE and FALSE turn into the primary itself or its negation: IS TRUE and IS NOT FALSE keep
    // it, while IS FALSE and IS NOT TRUE wrap it in NOT. UNKNOWN becomes an IS NULL or IS NOT NULL
    // test.
    const bool keep = (code == kwTRUE) != negated;
    if (keep)
        return primary;
    auto node = std::make_unique<TNTblExprNodeBoolean>(opNot);
    node->Children.push_back(std::move(primary));
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Primary()
{
    // A "(" followed by SELECT is left to Predicate, where it becomes a sub-query operand. Any
    // other "(" opens a nested condition. If none can be read, the position goes back so that the
    // caller can read the parentheses as a value instead.
    if (Token().Kind == tkOpenParen) {
        const int start = Position();
        TToken peek;
        lexer_.PeekToken(peek);
        if (!IsKeyword(peek, kwSELECT)) {
            Next();
            auto inner = Condition();
            if (!inner) {
                SetPosition(start);
                return nullptr;
            }
            // The token after the condition is taken as the closing parenthesis.
            Next();
            return inner;
        }
    }
    return Predicate();
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Predicate()
{
    const int start = Position();
    // a. TRUE / FALSE standing alone
    if (IsKeyword(kwTRUE) || IsKeyword(kwFALSE)) {
        TNTblValue v;
        v.SetBoolean(IsKeyword(kwTRUE));
        Next();
        // TRUE or FALSE is a condition on its own only when what follows ends a condition: the
        // end, AND, OR, &&, IS, ")" or a clause keyword. Otherwise, as in TRUE = x, it is read
        // again below as an operand.
        if (AtEnd() || IsKeyword(kwAND) || IsKeyword(kwOR) || Token().Kind == tkCloseParen || IsSymbol("&&") ||
            IsKeyword(kwIS) || IsKeyword(kwWHERE) || IsKeyword(kwGROUP) || IsKeyword(kwORDER) ||
            IsKeyword(kwHAVING))
            return std::make_unique<TNTblExprNodeConst>(v);
        SetPosition(start);
    }
    auto left = Operand();
    if (!left)
        return nullptr;
    const int afterLeft = Position();
    // b. comparison
    {
        static const std::pair<const char *, uint8_t> ops[] = {{"=", opEqual},    {"==", opEqual},
                                                               {"<>", opNotEqual}, {"!=", opNotEqual},
                                                               {">", opGreater},   {"<", opLess},
                                                               {">=", opGreaterOrEqual},
                                                               {"<=", opLessOrEqual}};
        // The lexer gives comparison signs as identifier tokens, so they are matched by text, with
        // == and != taken as = and <>. Once a sign is seen, a missing right operand fails the
        // whole predicate instead of trying LIKE and the other forms.
        if (Token().Kind == tkIdentifier)
            for (const auto &[text, code] : ops)
                if (Token().Text == text) {
                    Next();
                    auto right = Operand();
                    if (right) {
                        auto node = std::make_unique<TNTblExprNodeComparison>(code);
                        node->Children.push_back(std::move(left));
                        node->Children.push_back(std::move(right));
                        return node;
                    }
                    SetPosition(start);
                    return nullptr;
                }
    }
    // From here the left operand stands and one of the remaining forms must follow; a single NOT
    // serves LIKE, BETWEEN and IN.
    SetPosition(afterLeft);
    bool negated = false;
    if (IsKeyword(kwNOT)) {
        negated = true;
        Next();
    }
    // c. LIKE
    if (IsKeyword(kwLIKE)) {
        Next();
        auto pattern = Operand();
        if (!pattern) {
            SetPosition(start);
            return nullptr;
        }
        auto node = std::make_unique<TNTblExprNodeBoolean>(negated ? opNotLike : opLike);
        node->Children.push_back(std::move(left));
        node->Children.push_back(std::move(pattern));
        return node;
    }
    // d. IS [NOT] NULL
    if (!negated && IsKeyword(kwIS)) {
        // IS NULL is tried only when no NOT came before it. If NULL does not follow, the position
        // returns to IS so that IsTerm can read IS TRUE, FALSE or UNKNOWN.
        const int isPos = Position();
        Next();
        bool not2 = false;
        if (IsKeyword(kwNOT)) {
            not2 = true;
            Next();
        }
        if (IsKeyword(kwNULL)) {
            Next();
            auto node = std::make_unique<TNTblExprNodeBoolean>(not2 ? opIsNotNull : opIsNull);
            node->Children.push_back(std::move(left));
            return node;
        }
        SetPosition(isPos);
    }
    // e. BETWEEN
    if (IsKeyword(kwBETWEEN)) {
        Next();
        auto low = Operand();
        // The AND between the bounds is consumed here, so x BETWEEN 1 AND 5 AND y reads as the
        // BETWEEN followed by AND y.
        if (low && IsKeyword(kwAND)) {
            Next();
            auto high = Operand();
            if (high) {
                auto node = std::make_unique<TNTblExprNodeBoolean>(negated ? opNotBetween : opBetween);
                node->Children.push_back(std::move(left));
                node->Children.push_back(std::move(low));
                node->Children.push_back(std::move(high));
                return node;
            }
        }
        SetPosition(start);
        return nullptr;
    }
    // f. IN
    if (IsKeyword(kwIN)) {
        Next();
        if (Token().Kind == tkOpenParen) {
            TToken peek;
            lexer_.PeekToken(peek);
            // IN followed by a sub-query appends the left operand as the sub-query's last child.
            if (IsKeyword(peek, kwSELECT)) {
                auto sub = SubQuery(TNTblExprNodeSubQuery::sqIn, negated);
                if (sub) {
                    sub->Children.push_back(std::move(left));
                    return sub;
                }
                SetPosition(start);
                return nullptr;
            }
            Next();
            auto node = std::make_unique<TNTblExprNodeBoolean>(negated ? opNotIn : opIn);
            node->Children.push_back(std::move(left));
            // Items are read one by one, and commas between them are optional. ")" ends the list.
            // Running out of tokens, or an item that is no value, fails the predicate with the
            // position restored. An empty list, x IN (), is accepted and evaluates to false.
            while (true) {
                if (Token().Kind == tkCloseParen) {
                    Next();
                    return node;
                }
                if (AtEnd())
                    break;
                auto item = Value();
                if (!item)
                    break;
                node->Children.push_back(std::move(item));
                if (Token().Kind == tkComma)
                    Next();
            }
        }
        SetPosition(start);
        return nullptr;
    }
    // A value standing alone is no condition.
    SetPosition(start);
    return nullptr;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Operand()
{
    return Memoised(rOperand, &TNTblExpression::OperandRule);
}

std::unique_ptr<TNTblExprNode> TNTblExpression::OperandRule()
{
    // Here a bare NULL is a null of unknown kind, whereas ValueRule makes NULL an integer null.
    if (IsKeyword(kwNULL)) {
        Next();
        TNTblValue v;
        v.SetNull(ftUnknown);
        return std::make_unique<TNTblExprNodeConst>(v);
    }
    return Value();
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Value()
{
    return Memoised(rValue, &TNTblExpression::ValueRule);
}

std::unique_ptr<TNTblExprNode> TNTblExpression::ValueRule()
{
    EnterDepth();
    ++depth_;
    struct Leave {
        int &d;
        ~Leave() { --d; }
    } leave{depth_};
    // Alternatives are tried in order from the same start: arithmetic, then text, then date
    // functions, then TRUE, FALSE and NULL. A text literal fails the arithmetic reading, because
    // NumericPrimary rejects it outside text mode, and StringExpression picks it up.
    const int start = Position();
    if (auto a = Additive())
        return a;
    SetPosition(start);
    if (auto s = StringExpression())
        return s;
    SetPosition(start);
    if (auto d = DateFunction())
        return d;
    SetPosition(start);
    if (IsKeyword(kwTRUE) || IsKeyword(kwFALSE)) {
        TNTblValue v;
        v.SetBoolean(IsKeyword(kwTRUE));
        Next();
        return std::make_unique<TNTblExprNodeConst>(v);
    }
    if (IsKeyword(kwNULL)) {
        Next();
        TNTblValue v;
        v.SetNull(ftInteger);
        return std::make_unique<TNTblExprNodeConst>(v);
    }
    return nullptr;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Additive()
{
    // Reads terms joined by + and -. The sign is not consumed here: Factor reads it as the sign of
    // the next term. So a - b becomes one addition node over a and -(b), and a + b - c one over a,
    // b and -(c).
    const int start = Position();
    auto first = Term();
    if (!first)
        return nullptr;
    // A following || means the whole is a concatenation, so the arithmetic reading is given up and
    // the position restored for StringExpression.
    if (IsSymbol("||")) {
        SetPosition(start);
        return nullptr;
    }
    if (!IsSymbol("+") && !IsSymbol("-"))
        return first;
    auto node = std::make_unique<TNTblExprNodeArithmetic>(opAdd);
    node->Children.push_back(std::move(first));
    while (IsSymbol("+") || IsSymbol("-")) {
        auto next = Term();
        if (!next) {
            SetPosition(start);
            return nullptr;
        }
        node->Children.push_back(std::move(next));
    }
    if (IsSymbol("||")) {
        SetPosition(start);
        return nullptr;
    }
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Term()
{
    return Memoised(rTerm, &TNTblExpression::TermRule);
}

std::unique_ptr<TNTblExprNode> TNTblExpression::TermRule()
{
    // "!" or "~" before a factor: NOT or bitwise not over it, and the term ends.
    if (IsSymbol("!") || IsSymbol("~")) {
        const int start = Position();
        const uint8_t code = IsSymbol("!") ? opNot : opBitNot;
        Next();
        auto operand = Factor();
        if (!operand) {
            SetPosition(start);
            return nullptr;
        }
        std::unique_ptr<TNTblExprNode> node;
        if (code == opNot)
            node = std::make_unique<TNTblExprNodeBoolean>(opNot);
        else
            node = std::make_unique<TNTblExprNodeArithmetic>(opBitNot);
        node->Children.push_back(std::move(operand));
        return node;
    }
    auto node = Factor();
    if (!node)
        return nullptr;
    // Operators at this level chain to the left, so a * b / c builds (a * b) / c. Bitwise and
    // shift operators share this level, so a + b & c groups as a + (b & c).
    int height = 0;
    while (true) {
        uint8_t code = 0;
        if (IsSymbol("*"))
            code = opMultiply;
        else if (IsSymbol("/"))
            code = opDivide;
        else if (IsSymbol("%") || IsKeyword(kwMOD))
            code = opMod;
        else if (IsSymbol("&"))
            code = opBitAnd;
        else if (IsSymbol("|"))
            code = opBitOr;
        else if (IsSymbol("<<") || (Token().Kind == tkKeyword && Token().Text.size() == 3 &&
                                    AsciiUpperCase(Token().Text) == "SHL"))
            code = opShl;
        else if (IsSymbol(">>") || (Token().Kind == tkKeyword && AsciiUpperCase(Token().Text) == "SHR"))
            code = opShr;
        else if (IsSymbol("^") || (Token().Kind == tkKeyword && AsciiUpperCase(Token().Text) == "XOR"))
            code = opXor;
        if (!code)
            break;
        const int before = Position();
        Next();
        auto right = Factor();
        if (!right) {
            // An operator without an operand is a grammar error.
            SetPosition(before);
            RaiseAtToken(1090);
        }
        // Each operator adds one level to a left-leaning chain. More than ten times kMaxExprDepth
        // operators in one term raise 1041, which bounds the recursion that evaluating the chain
        // takes.
        if (++height > kMaxExprDepth * 10)
            RaiseAtToken(1041);
        std::unique_ptr<TNTblExprNode> op = std::make_unique<TNTblExprNodeArithmetic>(code);
        op->Children.push_back(std::move(node));
        op->Children.push_back(std::move(right));
        node = std::move(op);
    }
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Factor()
{
    const int start = Position();
    // A leading + is dropped and a leading - wraps the primary in a negation, so -5 becomes the
    // negation of the constant 5, not a negative constant.
    bool negate = false;
    if (IsSymbol("+") || IsSymbol("-")) {
        negate = IsSymbol("-");
        Next();
    }
    auto primary = NumericPrimary(false);
    if (!primary) {
        SetPosition(start);
        return nullptr;
    }
    if (!negate)
        return primary;
    auto node = std::make_unique<TNTblExprNodeArithmetic>(opNegate);
    node->Children.push_back(std::move(primary));
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::NumericPrimary(bool forString)
{
    const int start = Position();
    const TToken &t = Token();
    // a. literals; a substituted parameter is a constant of its own type
    if (t.Value) {
        // A token with a Value is a substituted parameter. Outside text mode only numeric
        // parameters are taken, so a text parameter fails here and is read by StringPrimary.
        const bool numeric = IsNumeric(t.Value->DataType());
        if (!forString && !numeric)
            return nullptr;
        auto node = std::make_unique<TNTblExprNodeConst>(*t.Value);
        Next();
        return node;
    }
    if (t.Kind == tkInteger || t.Kind == tkFloat || t.Kind == tkString) {
        TNTblValue v;
        if (t.Kind == tkInteger) {
            // An integer token with no text becomes a null integer.
            if (t.Text.empty()) {
                v.SetNull(ftInteger);
            } else {
                errno = 0;
                char *end = nullptr;
                const long long n = std::strtoll(t.Text.c_str(), &end, 10);
                // The whole text must convert and fit in 32 bits, so 2147483648 raises "is not a
                // valid integer value" rather than becoming a largeint.
                if (*end != 0 || errno == ERANGE || n > std::numeric_limits<int32_t>::max() ||
                    n < std::numeric_limits<int32_t>::min())
                    throw Exception("'" + t.Text + "' is not a valid integer value");
                v.SetInteger(static_cast<int32_t>(n));
            }
        } else if (t.Kind == tkFloat) {
            char *end = nullptr;
            const double d = std::strtod(t.Text.c_str(), &end);
            if (*end != 0)
                throw Exception("'" + t.Text + "' is not a valid floating point value");
            v.SetFloat(d);
        } else {
            // Text literals are operands only when called for a string expression.
            if (!forString)
                return nullptr;
            v.SetString(t.Text);
        }
        Next();
        return std::make_unique<TNTblExprNodeConst>(v);
    }
    // b. field reference
    if (auto field = FieldReference())
        return field;
    SetPosition(start);
    // c. scalar sub-query
    if (t.Kind == tkOpenParen) {
        TToken peek;
        lexer_.PeekToken(peek);
        if (IsKeyword(peek, kwSELECT))
            return SubQuery(TNTblExprNodeSubQuery::sqScalar, false);
    }
    // d. aggregates and numeric functions
    if (auto aggregate = Aggregate())
        return aggregate;
    SetPosition(start);
    if (auto function = NumericFunction())
        return function;
    SetPosition(start);
    // e. "(" value ")"
    if (Token().Kind == tkOpenParen) {
        Next();
        auto inner = Value();
        if (!inner) {
            SetPosition(start);
            return nullptr;
        }
        if (Token().Kind != tkCloseParen)
            RaiseAtToken(2111);
        Next();
        // Outside text mode, a parenthesized constant that is neither numeric nor null is refused,
        // so the caller restarts at "(".
        if (!forString) {
            // A parenthesized string is no arithmetic operand.
            if (auto *c = dynamic_cast<TNTblExprNodeConst *>(inner.get()))
                if (!IsNumeric(c->Value.DataType()) && !c->Value.IsNull()) {
                    SetPosition(start);
                    return nullptr;
                }
        }
        return inner;
    }
    // f. CAST
    if (auto cast = CastCall())
        return cast;
    SetPosition(start);
    // g. POS, LENGTH, LASTAUTOINC, ISNULL
    if (auto call = OtherNumericCall())
        return call;
    SetPosition(start);
    return nullptr;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::FieldReference()
{
    auto isName = [](const TToken &t) {
        return t.Kind == tkIdentifier || t.Kind == tkBracketedName || t.Kind == tkKeyword || t.Kind == tkString;
    };
    // A name may be an identifier, a bracketed name or a keyword, with at most one dot. A keyword
    // serves only as a qualifier, since a name whose last part is a keyword is refused below. The
    // part after the dot may also be "*" or a string token.
    const TToken first = Token();
    if (first.Kind != tkIdentifier && first.Kind != tkBracketedName && first.Kind != tkKeyword)
        return nullptr;
    // Operators arrive as identifier tokens, so an identifier that starts with an operator sign is
    // not a name.
    if (first.Kind == tkIdentifier && first.Text.find_first_of("=<>!+-*/%|&^~:") == 0)
        return nullptr;
    TToken peek;
    lexer_.PeekToken(peek);
    std::string qualifier, name = first.Text;
    TToken last = first;
    if (peek.Kind == tkDot) {
        Next();
        Next();
        if (!isName(Token()) && !IsSymbol("*"))
            return nullptr;
        qualifier = first.Text;
        name = Token().Text;
        last = Token();
    }
    lexer_.PeekToken(peek);
    // A name followed by "(" is a function call and is left for the function rules.
    if (peek.Kind == tkOpenParen || last.Kind == tkKeyword)
        return nullptr;
    Next();
    return std::make_unique<TNTblExprNodeField>(qualifier, name);
}

std::unique_ptr<TNTblExprNode> TNTblExpression::Aggregate()
{
    const TToken &t = Token();
    if (t.Kind != tkKeyword && t.Kind != tkIdentifier)
        return nullptr;
    // Aggregate names are recognized by their text in any letter case, whether the lexer marks
    // them as keywords or identifiers.
    const std::string word = AsciiUpperCase(t.Text);
    uint8_t code = 0;
    if (word == "COUNT")
        code = opCount;
    else if (word == "SUM")
        code = opSum;
    else if (word == "AVG")
        code = opAvg;
    else if (word == "MIN")
        code = opMin;
    else if (word == "MAX")
        code = opMax;
    if (!code)
        return nullptr;
    Next();
    // COUNT(*) is tried first. If * does not follow, the position returns to "(" and COUNT is read
    // like the other aggregates.
    if (code == opCount && Token().Kind == tkOpenParen) {
        const int open = Position();
        Next();
        if (IsSymbol("*")) {
            Next();
            if (Token().Kind != tkCloseParen)
                RaiseAtToken(2103);
            Next();
            return std::make_unique<TNTblExprNodeAggregated>(opCountAll);
        }
        SetPosition(open);
    }
    // DISTINCT is accepted before or inside the parentheses, so COUNT DISTINCT (x) and
    // COUNT(DISTINCT x) give the same node. A missing "(" raises 2104, a missing argument 2105
    // naming the aggregate, and a missing ")" 2106.
    bool distinct = false;
    if (IsKeyword(kwDISTINCT)) {
        distinct = true;
        Next();
    }
    if (Token().Kind != tkOpenParen)
        RaiseAtToken(2104);
    Next();
    if (IsKeyword(kwDISTINCT)) {
        distinct = true;
        Next();
    }
    auto argument = Value();
    if (!argument)
        throw NTblException(2105, {}, {std::string(OperatorName(code)), Token().Line, Token().Column});
    if (Token().Kind != tkCloseParen)
        RaiseAtToken(2106);
    Next();
    auto node = std::make_unique<TNTblExprNodeAggregated>(code);
    node->Distinct = distinct;
    node->Children.push_back(std::move(argument));
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::StringExpression()
{
    return Memoised(rString, &TNTblExpression::StringExpressionRule);
}

std::unique_ptr<TNTblExprNode> TNTblExpression::StringExpressionRule()
{
    // Parts are joined by || or +. When the token after an operator is not a string primary, the
    // operator is left unread and the chain ends there for the caller. A single part with no
    // operator is returned as it is.
    auto first = StringPrimary();
    if (!first)
        return nullptr;
    if (!IsSymbol("||") && !IsSymbol("+"))
        return first;
    auto node = std::make_unique<TNTblExprNodeStringFunction>(opConcat);
    node->Children.push_back(std::move(first));
    while (IsSymbol("||") || IsSymbol("+")) {
        const int before = Position();
        Next();
        auto next = StringPrimary();
        if (!next) {
            SetPosition(before);
            break;
        }
        node->Children.push_back(std::move(next));
    }
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::StringPrimary()
{
    // A text primary is a string function, a call read by StringCall, or any numeric primary in
    // text mode, which admits text literals and text parameters. A leading - negates it.
    const int start = Position();
    if (auto f = StringFunction())
        return f;
    SetPosition(start);
    if (auto f = StringCall())
        return f;
    SetPosition(start);
    bool negate = false;
    if (IsSymbol("-")) {
        negate = true;
        Next();
    }
    auto p = NumericPrimary(true);
    if (!p) {
        SetPosition(start);
        return nullptr;
    }
    if (!negate)
        return p;
    auto node = std::make_unique<TNTblExprNodeArithmetic>(opNegate);
    node->Children.push_back(std::move(p));
    return node;
}

std::unique_ptr<TNTblExprNode> TNTblExpression::StringFunction()
{
    uint8_t code = 0;
    int openError = 2094;
    // Only keyword tokens can start these functions.
    switch (Token().Kind == tkKeyword ? Token().KeywordCode : -1) {
    case kwUPPER: code = opUpper; break;
    case kwLOWER: code = opLower; break;
    case kwTRIM: code = opTrim; break;
    case kwLTRIM: code = opLTrim; break;
    case kwRTRIM: code = opRTrim; break;
    default: return nullptr;
    }
    Next();
    if (Token().Kind != tkOpenParen)
        RaiseAtToken(openError);
    Next();
    // The argument is tried as text first and then as any value, so UPPER(3) parses, and its
    // number is converted to text when evaluated.
    auto argument = StringExpression();
    if (!argument) {
        // A numeric argument is read as a value too (converted to text).
        argument = Value();
        if (!argument)
            throw NTblException(2096, {}, {std::string(OperatorName(code)), Token().Line, Token().Column});
    }
    if (Token().Kind != tkCloseParen)
        RaiseAtToken(2095);
    Next();
    auto node = std::make_unique<TNTblExprNodeStringFunction>(code);
    node->Children.push_back(std::move(argument));
    return node;
}

// Reads "( SELECT ... )" as a unit without parsing its grammar. The tokens up to the matching ")"
// are kept, with the lexer context, and are also written back as text. Nested parentheses are
// tracked by depth, and a text that ends before the matching ")" gives null.
std::unique_ptr<TNTblExprNode> TNTblExpression::SubQuery(TNTblExprNodeSubQuery::Kind kind, bool negated)
{
    if (Token().Kind != tkOpenParen)
        return nullptr;
    TToken peek;
    lexer_.PeekToken(peek);
    if (!IsKeyword(peek, kwSELECT))
        return nullptr;
    Next();
    std::string text = Token().Text;
    std::vector<TToken> tokens{Token()};
    bool afterDot = false;
    int depth = 0;
    while (Next()) {
        const TToken &t = Token();
        if (t.Kind == tkCloseParen && depth == 0) {
            Next();
            auto node = std::make_unique<TNTblExprNodeSubQuery>(kind, text, negated);
            node->Tokens = std::move(tokens);
            node->Context = lexer_.Context();
            return node;
        }
        tokens.push_back(t);
        if (t.Kind == tkOpenParen)
            ++depth;
        if (t.Kind == tkCloseParen)
            --depth;
        std::string piece = t.Text;
        if (t.Kind == tkBracketedName) {
            piece = "[";
            for (const char c : t.Text)
                piece += c == ']' ? std::string("]]") : std::string(1, c);
            piece += "]";
        }
        else if (t.Kind == tkString)
            piece = Quoted(t.Text);
        // Tokens are joined with one space, except that none goes around a dot, so SELECT a . b
        // FROM [x] is rebuilt as SELECT a.b FROM [x]. Bracketed names double any ] inside them,
        // and texts are quoted again with Quoted.
        text += (afterDot || t.Kind == tkDot ? "" : " ") + piece;
        afterDot = t.Kind == tkDot;
    }
    return nullptr;
}

} // namespace smulo
