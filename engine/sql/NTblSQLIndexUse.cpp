// Index use for single-table statements; see NTblSQLIndexUse.h.
#include "engine/sql/NTblSQLIndexUse.h"

#include "engine/dataset/NimbTable.h"

#include <algorithm>
#include <cstring>

namespace smulo {

namespace {

// ftAutoInc is accepted only as a constant type; IndexFor leaves it out of the column types it
// indexes.
bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftLargeint || t == ftAutoInc;
}

// One term "column op constant" of the top-level AND.
struct TTerm {
    // A column position in the source; a value equal to the table's field count stands for the row
    // id.
    int Position = -1;
    uint8_t Operator = opNone; // opEqual, opGreater, opLess, opGreaterOrEqual, opLessOrEqual, opBetween
    // Points into a constant node of the condition tree, so a term is usable only while that tree
    // lives; it is never null for a collected term.
    const TNTblValue *Low = nullptr;
    const TNTblValue *High = nullptr; // BETWEEN only
};

// Used when the constant stands on the left, so that "5 < col" becomes the term "col > 5";
// equality is unchanged.
uint8_t Mirrored(uint8_t op)
{
    switch (op) {
    case opGreater: return opLess;
    case opLess: return opGreater;
    case opGreaterOrEqual: return opLessOrEqual;
    case opLessOrEqual: return opGreaterOrEqual;
    default: return op;
    }
}

// Only a field bound to this very source counts, since a field of another row source is not a
// column of this table's records.
const TNTblExprNodeField *FieldOf(const TNTblExprNode *node, const TNTblRowSource &source)
{
    const auto *field = dynamic_cast<const TNTblExprNodeField *>(node);
    return field && field->Source == &source && field->Position >= 0 ? field : nullptr;
}

// A NULL constant yields no term, so Low and High of every collected term are non-null values.
const TNTblValue *ConstantOf(const TNTblExprNode *node)
{
    const auto *constant = dynamic_cast<const TNTblExprNodeConst *>(node);
    return constant && !constant->Value.IsNull() ? &constant->Value : nullptr;
}

// Descends only through nested AND nodes; an OR, NOT or other node stops the descent. Every
// matching row satisfies each top-level AND term, so narrowing by any single term keeps a superset
// of the matches.
void CollectTerms(const TNTblExprNode *node, const TNTblRowSource &source, std::vector<TTerm> &terms)
{
    if (!node)
        return;
    if (node->Operator == opAnd) {
        for (const auto &child : node->Children)
            CollectTerms(child.get(), source, terms);
        return;
    }
    const uint8_t op = node->Operator;
    // Only two-child comparison nodes with one of the five ordering operators qualify; anything
    // else (for example LIKE or inequality) is skipped.
    if (dynamic_cast<const TNTblExprNodeComparison *>(node) && node->Children.size() == 2 &&
        (op == opEqual || op == opGreater || op == opLess || op == opGreaterOrEqual || op == opLessOrEqual)) {
        const TNTblExprNode *left = node->Children[0].get();
        const TNTblExprNode *right = node->Children[1].get();
        if (const auto *field = FieldOf(left, source); field && ConstantOf(right))
            terms.push_back({field->Position, op, ConstantOf(right), nullptr});
        else if (const auto *flipped = FieldOf(right, source); flipped && ConstantOf(left))
            terms.push_back({flipped->Position, Mirrored(op), ConstantOf(left), nullptr});
        return;
    }
    // Only "field BETWEEN constant AND constant" is taken; bounds that are not non-null constants
    // give no term.
    if (op == opBetween && node->Children.size() == 3) {
        const auto *field = FieldOf(node->Children[0].get(), source);
        const TNTblValue *low = ConstantOf(node->Children[1].get());
        const TNTblValue *high = ConstantOf(node->Children[2].get());
        if (field && low && high)
            terms.push_back({field->Position, opBetween, low, high});
    }
}

// The index that orders column `position` the way the processor compares it
// with constants of `constantType`; -1 when there is none.
int IndexFor(TNimbDataManager &dm, int position, TFieldType constantType)
{
    // The row id can use only index 0, and only when its first key field is the row-id marker -1.
    if (position == dm.FieldCount()) {
        if (!IsIntegerType(constantType) || dm.IndexCount() == 0)
            return -1;
        const TNTblIndex &index = dm.Index(0);
        if (index.Key.Fields.empty() || index.Key.Fields[0].FieldNo != -1)
            return -1;
        return 0;
    }
    if (position > dm.FieldCount())
        return -1;
    const TFieldType type = dm.FieldHeader(position).FieldType;
    // Only text against text and integer against integer qualify; mixed pairs are left to a full
    // scan.
    const bool text = type == ftString && constantType == ftString;
    const bool integer = (type == ftSmallint || type == ftInteger || type == ftWord || type == ftLargeint) &&
                         IsIntegerType(constantType);
    if (!text && !integer)
        return -1;
    for (int k = 0; k < dm.IndexCount(); ++k) {
        const TNTblIndex &index = dm.Index(k);
        if (!index.Built || index.Key.Fields.empty())
            continue;
        const TNTblKeyField &first = index.Key.Fields[0];
        // Only the first key field must match, because later fields merely order ties, so equal
        // first values stay contiguous. A case-insensitive text index is refused because its order
        // differs from the case-sensitive comparison used by Order.
        if (first.FieldNo == position && !first.Descending && !(text && first.CaseInsensitive))
            return k;
    }
    return -1;
}

// Reads column `position` of a record image the way the processor does.
void ReadColumn(TNimbDataManager &dm, const uint8_t *image, int position, TNTblValue &value)
{
    // The row id is not stored in a field slot; it is taken from the record and read as an AutoInc
    // value.
    if (position == dm.FieldCount()) {
        value.SetAutoInc(dm.RowID(image));
        return;
    }
    const TNTblFieldHeader &h = dm.FieldHeader(position);
    if (dm.IsNull(image, position)) {
        value.SetNull(h.FieldType);
        return;
    }
    const uint8_t *slot = image + h.Offset;
    switch (h.FieldType) {
    case ftString:
        // A slot whose first byte is zero is empty text and is read as NULL, which is why Order
        // puts empty text with NULL before every value.
        if (slot[0] == 0)
            value.SetNull(ftString);
        else
            value.SetBorrowed(ftString, slot, h.FieldSize);
        return;
    case ftSmallint:
    case ftWord:
        value.SetBorrowed(h.FieldType, slot, 2);
        return;
    case ftInteger:
        value.SetBorrowed(h.FieldType, slot, 4);
        return;
    case ftLargeint:
        value.SetBorrowed(h.FieldType, slot, 8);
        return;
    // Other types read as NULL; IndexFor never selects such a column, so this branch is never used
    // to search an index.
    default:
        value.SetNull(h.FieldType);
        return;
    }
}

// Three-way order of a record's column against a constant: NULL (and the
// empty text) before every value, as the indexes keep them.
int Order(TNimbDataManager &dm, int recordNo, int position, const TNTblValue &constant)
{
    TNTblValue value;
    ReadColumn(dm, dm.GetRecord(recordNo), position, value);
    // Constants are never NULL, so a NULL column value always sorts first here.
    if (value.IsNull())
        return -1;
    // Any result other than equal or greater counts as below the constant.
    switch (CompareValues(value, constant, false, false)) {
    case crEqual: return 0;
    case crGreater: return 1;
    default: return -1;
    }
}

// The first position of `order` whose record is not below `constant`
// (`strict`: above it).
size_t Bound(TNimbDataManager &dm, const std::vector<int32_t> &order, int position, const TNTblValue &constant,
             bool strict)
{
    // Lower bound (strict false) or upper bound (strict true) over the index order. With column
    // values 1, 3, 3, 5 and constant 3, the non-strict bound is 1 and the strict bound is 3, so
    // equality gives the range [1, 3).
    size_t low = 0, high = order.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int c = Order(dm, order[mid], position, constant);
        if (c < 0 || (strict && c == 0))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace

std::optional<std::vector<int>> IndexCandidates(TNimbDataManager &dm, TNTblRowSource &source,
                                                TNTblExprNode *condition)
{
    std::vector<TTerm> terms;
    CollectTerms(condition, source, terms);
    // With no usable term, or an empty table, nothing can be narrowed and the caller falls back to
    // scanning.
    if (terms.empty() || dm.RecordCount() == 0)
        return std::nullopt;
    struct TRange {
        int Index = -1;
        size_t First = 0, Last = 0;
    };
    std::optional<TRange> best;
    for (const TTerm &term : terms) {
        // A BETWEEN whose two bounds differ in type is skipped, since IndexFor checks only one
        // constant type.
        TFieldType constantType = term.Low->DataType();
        if (term.High && term.High->DataType() != constantType)
            continue;
        const int k = IndexFor(dm, term.Position, constantType);
        if (k < 0)
            continue;
        const std::vector<int32_t> &order = dm.IndexOrdering(k).Data();
        // An ordering whose size differs from the record count may not list every record, so it is
        // skipped to keep the superset guarantee.
        if (order.size() != static_cast<size_t>(dm.RecordCount()))
            continue;
        // Row ids are ordered unsigned: a negative one would sort last.
        if (k == 0 && !order.empty() && dm.RowID(dm.GetRecord(order.back())) < 0)
            continue;
        // Starts as the whole ordering; each operator narrows one end or both.
        TRange range{k, 0, order.size()};
        switch (term.Operator) {
        case opEqual:
            range.First = Bound(dm, order, term.Position, *term.Low, false);
            range.Last = Bound(dm, order, term.Position, *term.Low, true);
            break;
        case opGreater:
            range.First = Bound(dm, order, term.Position, *term.Low, true);
            break;
        case opGreaterOrEqual:
            range.First = Bound(dm, order, term.Position, *term.Low, false);
            break;
        case opLess:
            // A non-strict bound as the end excludes the records equal to the constant.
            range.Last = Bound(dm, order, term.Position, *term.Low, false);
            break;
        case opLessOrEqual:
            range.Last = Bound(dm, order, term.Position, *term.Low, true);
            break;
        case opBetween:
            range.First = Bound(dm, order, term.Position, *term.Low, false);
            range.Last = Bound(dm, order, term.Position, *term.High, true);
            break;
        default:
            continue;
        }
        // BETWEEN 5 AND 2 gives a first position past the end position; clamping makes the range
        // empty rather than negative.
        if (range.Last < range.First)
            range.Last = range.First;
        // The narrowest range wins, and on ties the earlier term is kept. An empty range still
        // yields an empty list, so no record is read.
        if (!best || range.Last - range.First < best->Last - best->First)
            best = range;
    }
    if (!best)
        return std::nullopt;
    const std::vector<int32_t> &order = dm.IndexOrdering(best->Index).Data();
    std::vector<int> records(order.begin() + static_cast<std::ptrdiff_t>(best->First),
                             order.begin() + static_cast<std::ptrdiff_t>(best->Last));
    // Sorting back into record-number order lets the walk visit records in the same order a full
    // scan would.
    std::sort(records.begin(), records.end());
    return records;
}

// total_ is fixed here, so records added later are not visited by the scan path.
TRecordWalk::TRecordWalk(TNimbDataManager &dm, TNTblRowSource &source, TNTblExpression *condition)
    : dm_(dm), total_(dm.RecordCount())
{
    if (condition && condition->Root())
        candidates_ = IndexCandidates(dm, source, condition->Root());
    if (!candidates_)
        scan_ = std::make_unique<TRecordScan>();
}

// Defined here because TRecordScan is only declared in the header, and a unique_ptr needs the
// complete type to delete it.
TRecordWalk::~TRecordWalk() = default;

bool TRecordWalk::Next(int &recordNo, const uint8_t *&image)
{
    if (candidates_) {
        if (next_ >= candidates_->size())
            return false;
        recordNo = (*candidates_)[next_++];
        const uint8_t *stored = dm_.GetRecord(recordNo);
        // The record is copied into held_, so the image returned stays unchanged until the next
        // call.
        held_.assign(stored, stored + dm_.RecordSize());
        image = held_.data();
        return true;
    }
    // The scan path visits record numbers 0 to total_ - 1 through the scan state created in the
    // constructor.
    if (static_cast<int>(next_) >= total_)
        return false;
    recordNo = static_cast<int>(next_++);
    image = dm_.ScanRecord(*scan_, recordNo);
    return true;
}

} // namespace smulo
