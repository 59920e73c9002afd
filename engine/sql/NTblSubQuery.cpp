// Evaluating sub-queries; see TNTblExprNodeSubQuery in NTblExpr.h.
#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblExpr.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "platform/core/Exception.h"

#include <algorithm>

namespace smulo {

namespace {

// Turns one stored field value into an expression value. ftAutoInc is read as ftInteger, and a
// field marked null or holding no bytes becomes NULL of that type.
TNTblValue ValueOf(const TNimbFieldValue &field)
{
    TNTblValue v;
    const TFieldType type = field.FieldType == ftAutoInc ? ftInteger : field.FieldType;
    if (field.IsNull || field.Data.empty()) {
        v.SetNull(type);
        return v;
    }
    const auto *data = field.Data.data();
    const auto size = field.Data.size();
    switch (type) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
        v.SetString(std::string_view(reinterpret_cast<const char *>(data), size), type);
        break;
    case ftWideString: {
        std::u16string text;
        // Wide text is read as little-endian byte pairs, so the bytes 0x41 0x00 give 'A'; an odd
        // trailing byte is dropped.
        for (size_t k = 0; k + 1 < size; k += 2)
            text.push_back(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
        v.SetWideString(text);
        break;
    }
    case ftBoolean:
        // A Boolean is true when any of its bytes is non-zero.
        v.SetBoolean(std::any_of(field.Data.begin(), field.Data.end(), [](uint8_t b) { return b != 0; }));
        break;
    case ftBlob:
    case ftGraphic:
    case ftBytes:
        v.SetBlob(std::string_view(reinterpret_cast<const char *>(data), size));
        break;
    default:
        v.SetRaw(type, data, static_cast<int32_t>(size));
        break;
    }
    return v;
}

} // namespace

TNTblExprNodeSubQuery::~TNTblExprNodeSubQuery() = default;

std::unique_ptr<TNTblExprNode> TNTblExprNodeSubQuery::Clone() const
{
    // Only the kind, text, negation, children, tokens and Context are copied here; the cached
    // results of Run are not assigned, so the copy runs its own sub-query.
    auto copy = std::make_unique<TNTblExprNodeSubQuery>(SubKind, QueryText, Negated);
    CloneChildrenInto(*copy);
    copy->Tokens = Tokens;
    copy->Context = Context;
    return copy;
}

// Runs the sub-query at most once and caches what Evaluate and the type queries need: the row
// count, the first value, the type and size of the first column, whether a NULL was seen and, for
// IN, the sorted distinct non-NULL values.
void TNTblExprNodeSubQuery::Run()
{
    if (ran_)
        return;
    // Without a known context there is nothing to run against, and a separate error code is raised
    // for scalar, IN and the remaining kind.
    if (!Context || !Context->Known)
        throw NTblException(SubKind == sqScalar ? 55 : SubKind == sqIn ? 58 : 59);
    TSQLScriptProcessor processor(std::make_unique<TNimbLexer>(Tokens));
    // The fresh context copies only the session, database, file name and in-memory flag from the
    // outer one.
    TNimbSQLContext where;
    where.SessionName = Context->SessionName;
    where.DatabaseName = Context->DatabaseName;
    where.DatabaseFileName = Context->DatabaseFileName;
    where.InMemory = Context->InMemory;
    processor.ExecuteAll(where);
    std::unique_ptr<TNimbResultTable> result = processor.TakeLastResult();
    if (!result)
        throw NTblException(1088, {}, {});
    TNimbTable &table = result->Table();
    table.Open();
    firstType_ = ftUnknown;
    firstSize_ = 0;
    rowCount_ = 0;
    hasNull_ = false;
    sorted_.clear();
    first_.Clear();
    // With no columns, the type stays ftUnknown and the size stays 0.
    if (table.FieldDefs().Count() > 0) {
        const TFieldDef &def = table.FieldDefs().Items(0);
        firstType_ = def.DataType() == ftAutoInc ? ftInteger : def.DataType();
        firstSize_ = def.Size();
    }
    TNimbFieldValue field;
    for (table.First(); !table.Eof(); table.Next()) {
        ++rowCount_;
        // EXISTS needs only to know whether a row exists, so rowCount_ ends as 0 or 1.
        if (SubKind == sqExists)
            break;
        table.GetFieldValue(field, 0);
        TNTblValue v = ValueOf(field);
        if (rowCount_ == 1)
            first_ = v;
        if (SubKind == sqScalar) {
            // A second row is enough to show that a scalar sub-query is too large, so rowCount_
            // stops at 2.
            if (rowCount_ > 1)
                break;
            continue;
        }
        // NULLs are kept out of sorted_, but hasNull_ remembers them so that an unmatched IN can
        // answer NULL instead of false.
        if (v.IsNull())
            hasNull_ = true;
        else
            sorted_.push_back(std::move(v));
    }
    table.Close();
    if (SubKind == sqIn) {
        // Sorting and then removing equal neighbours lets Evaluate use binary_search; for example,
        // 3, 1, 3 becomes 1, 3.
        std::sort(sorted_.begin(), sorted_.end(), TNTblValueLess());
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                                  [](const TNTblValue &a, const TNTblValue &b) {
                                      return CompareValues(a, b, false, false) == crEqual;
                                  }),
                      sorted_.end());
    }
    // This is set only after the whole run succeeds, so a run that throws is tried again on the
    // next call.
    ran_ = true;
}

const TNTblValue &TNTblExprNodeSubQuery::Evaluate()
{
    if (SubKind == sqIn && Children.empty())
        throw NTblException(65);
    Run();
    switch (SubKind) {
    case sqScalar:
        // A scalar sub-query must give exactly one row: none raises 56, and more than one raises
        // 57.
        if (rowCount_ == 0)
            throw NTblException(56);
        if (rowCount_ > 1)
            throw NTblException(57);
        Value = first_;
        return Value;
    case sqExists:
        // Negated flips the answer, so NOT EXISTS over 0 rows gives true.
        Value.SetBoolean((rowCount_ > 0) != Negated);
        return Value;
    case sqIn:
        break;
    }
    // The three-valued logic of an IN list over the snapshot.
    TNTblValue subject(Children[0]->Evaluate());
    if (subject.IsNull()) {
        Value.SetNull(ftBoolean);
        return Value;
    }
    bool found = false;
    if (!sorted_.empty()) {
        const TFieldType column = sorted_.front().DataType();
        // The binary search is valid only when the subject is converted to the type the snapshot
        // was sorted in. Otherwise the values are compared one by one.
        if (subject.DataType() == column || CommonType(subject.DataType(), column) == column) {
            ConvertTo(subject, column);
            found = std::binary_search(sorted_.begin(), sorted_.end(), subject, TNTblValueLess());
        } else {
            // Compared in a type the snapshot is not ordered by: one by one.
            for (const TNTblValue &v : sorted_)
                if (CompareValues(subject, v, false, false) == crEqual) {
                    found = true;
                    break;
                }
        }
    }
    SetInAnswer(Value, found, hasNull_, Negated);
    return Value;
}

TFieldType TNTblExprNodeSubQuery::ResultType()
{
    // Without a known context, the sub-query is not run and firstType_ is returned as it stands.
    if (SubKind != sqScalar)
        return ftBoolean;
    if (Context && Context->Known)
        Run();
    return firstType_;
}

int TNTblExprNodeSubQuery::ResultSize()
{
    if (SubKind != sqScalar)
        return 0;
    if (Context && Context->Known)
        Run();
    // Only string types report a size, and wide strings report half of it; for example, a wide
    // column of size 40 gives 20.
    return firstType_ == ftString ? firstSize_ : firstType_ == ftWideString ? firstSize_ / 2 : 0;
}

std::string TNTblExprNodeSubQuery::ToSQL() const
{
    std::string out;
    // A scalar sub-query is written as just its parenthesised text.
    if (SubKind == sqIn)
        out = (Children.empty() ? std::string() : Children[0]->ToSQL()) + (Negated ? " NOT IN " : " IN ");
    else if (SubKind == sqExists)
        out = Negated ? "NOT EXISTS " : "EXISTS ";
    return out + "(" + QueryText + ")";
}

} // namespace smulo
