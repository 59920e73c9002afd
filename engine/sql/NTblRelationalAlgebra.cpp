// The relational operators; see NTblRelationalAlgebra.h.
#include "engine/sql/NTblRelationalAlgebra.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/Streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace smulo {

namespace {

// True for the four field types that ColumnIsNull and ReadColumn handle through the data manager's
// BLOB calls instead of the record slot. The same test refuses them as join keys and as compared
// set-operation columns. ftBytes is not among them.
bool IsBlobField(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

// Case-insensitive name equality. The size test is a cheap reject before both sides are
// upper-cased. Every column, alias and table match in this file goes through it.
bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && UpperCaseText(a) == UpperCaseText(b);
}

} // namespace

// ---------------------------------------------------------------- table rows

TTableRowSource::TTableRowSource(TNimbDataManager &dm, std::string tableName, std::string alias)
    : dm_(dm), tableName_(std::move(tableName)), alias_(std::move(alias))
{
}

// Used for `q.*` items: the qualifier may be the table name or the alias. The empty-alias test
// keeps an empty alias from ever counting as a match.
bool TTableRowSource::Names(const std::string &qualifier) const
{
    return SameName(qualifier, tableName_) || (!alias_.empty() && SameName(qualifier, alias_));
}

// Only tables whose ID field mode is auto-increment expose the row ID, as an extra column at
// position FieldCount(). Each leaf of a join reserves that slot in its width either way.
bool TTableRowSource::HasRowIDColumn() const
{
    return dm_.TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc;
}

// Returns the field index, FieldCount() for the row-ID column, or -1. Fields are searched before
// the row-ID name, so a real field with the same name wins.
int TTableRowSource::FindColumn(const std::string &qualifier, const std::string &name)
{
    // A non-empty qualifier must equal the table name or the alias. An empty alias never equals a
    // non-empty qualifier, so then only the table name can match.
    if (!qualifier.empty() && !SameName(qualifier, tableName_) && !SameName(qualifier, alias_))
        return -1;
    for (int i = 0; i < dm_.FieldCount(); ++i)
        if (SameName(dm_.FieldHeader(i).FieldName, name))
            return i;
    // The row-ID column is found only when the table has one. Its position is one past the last
    // field.
    if (HasRowIDColumn() && SameName(dm_.IDFieldName(), name))
        return dm_.FieldCount();
    return -1;
}

// Position FieldCount() is the row-ID column, reported as ftAutoInc. Any other position indexes
// the field headers, so callers pass positions from 0 to FieldCount().
TFieldType TTableRowSource::ColumnType(int position)
{
    return position == dm_.FieldCount() ? ftAutoInc : dm_.FieldHeader(position).FieldType;
}

// Gives the size in characters for text fields and 0 for everything else. FieldSize counts a
// terminator: a ftString with FieldSize 21 gives 20, and a ftWideString with FieldSize 42 gives
// (42 - 2) / 2 = 20.
int TTableRowSource::ColumnSize(int position)
{
    if (position == dm_.FieldCount())
        return 0;
    const TNTblFieldHeader &h = dm_.FieldHeader(position);
    if (h.FieldType == ftString)
        return h.FieldSize - 1;
    if (h.FieldType == ftWideString)
        return (h.FieldSize - 2) / 2;
    return 0;
}

std::string TTableRowSource::ColumnName(int position)
{
    return position == dm_.FieldCount() ? dm_.IDFieldName() : dm_.FieldHeader(position).FieldName;
}

// A column reads as null when the null flag is set or the stored value has an empty form. The
// empty forms are a date of zero or fewer days, a date-time whose whole-day part is zero or NaN, a
// string starting with a zero byte, or a BLOB of size zero. Without an image every column is null;
// on a loaded row the row-ID column never is.
bool TTableRowSource::ColumnIsNull(int position)
{
    if (!Image)
        return true;
    if (position == dm_.FieldCount())
        return false;
    const TNTblFieldHeader &h = dm_.FieldHeader(position);
    if (dm_.IsNull(Image, position))
        return true;
    const uint8_t *slot = Image + h.Offset;
    switch (h.FieldType) {
    case ftDate: {
        int32_t days;
        std::memcpy(&days, slot, 4);
        // Day counts at or below zero mean no date.
        return days <= 0;
    }
    case ftDateTime: {
        double ms;
        std::memcpy(&ms, slot, 8);
        // Example: 43200000 ms (half a day) gives 0.5, which truncates to 0 and reads as null;
        // 86400000 or more does not.
        return std::isnan(ms) || std::trunc(ms / 86400000.0) == 0;
    }
    case ftString:
        return slot[0] == 0;
    default:
        break;
    }
    // BLOB size is looked up by record number, so a row with RecordNo below 0 counts as null.
    if (IsBlobField(h.FieldType))
        return RecordNo < 0 || dm_.BLOBValueSize(position, RecordNo) == 0;
    return false;
}

// Fills `value` from the current row image. Fixed-size types are set with SetBorrowed over the
// image slot. The callers in this file replace any value whose Borrowed() is true with a
// TNTblValue copy before keeping it.
void TTableRowSource::ReadColumn(int position, TNTblValue &value)
{
    if (!Image) {
        // Without an image every column is a typed null. The row-ID column's null is typed
        // ftInteger rather than ftAutoInc.
        value.SetNull(ColumnType(position) == ftAutoInc ? ftInteger : ColumnType(position));
        return;
    }
    if (position == dm_.FieldCount()) {
        // The row-ID value comes from the data manager's RowID of the image, not from a field
        // slot.
        value.SetAutoInc(dm_.RowID(Image));
        return;
    }
    const TNTblFieldHeader &h = dm_.FieldHeader(position);
    if (ColumnIsNull(position)) {
        value.SetNull(h.FieldType);
        return;
    }
    const uint8_t *slot = Image + h.Offset;
    switch (h.FieldType) {
    case ftString:
        // The borrowed span is the whole FieldSize, terminator included.
        value.SetBorrowed(ftString, slot, h.FieldSize);
        return;
    case ftWideString: {
        std::u16string text;
        // Reads little-endian UTF-16 units up to the first zero unit. With FieldSize 42, k runs 0,
        // 2, ... 38, so at most 20 units are read.
        for (int k = 0; k + 1 < h.FieldSize - 1; k += 2) {
            const char16_t c = static_cast<char16_t>(slot[k] | (slot[k + 1] << 8));
            if (!c)
                break;
            text.push_back(c);
        }
        value.SetWideString(text);
        return;
    }
    case ftSmallint:
    case ftWord:
        value.SetBorrowed(h.FieldType, slot, 2);
        return;
    case ftInteger:
    case ftDate:
    case ftTime:
        value.SetBorrowed(h.FieldType, slot, 4);
        return;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
        value.SetBorrowed(h.FieldType, slot, 8);
        return;
    case ftBoolean:
        // A boolean occupies two bytes; either one being non-zero gives true.
        value.SetBoolean(slot[0] != 0 || slot[1] != 0);
        return;
    case ftBytes:
        // ftBytes becomes a blob of exactly FieldSize bytes, trailing zeros included.
        value.SetBlob(std::string_view(reinterpret_cast<const char *>(slot), static_cast<size_t>(h.FieldSize)));
        return;
    default:
        break;
    }
    if (IsBlobField(h.FieldType)) {
        // BLOB data is streamed by record number, so RecordNo must belong to the same record as
        // Image.
        TMemoryStream stream;
        dm_.ReadBLOBValue(&stream, position, RecordNo);
        const std::string bytes = stream.ToString();
        // Memo types are built from c_str(), so their text ends at the first zero byte. Other BLOB
        // types keep every byte.
        if (h.FieldType == ftMemo || h.FieldType == ftFmtMemo)
            value.SetString(std::string_view(bytes.c_str()), h.FieldType);
        else
            value.SetBlob(bytes);
        return;
    }
    // Any other type reads as a null of its own type.
    value.SetNull(h.FieldType);
}

// ---------------------------------------------------------------- conditions

namespace {

// A condition's answer for the current row: true only for a non-null true.
bool Holds(TNTblExprNode &condition)
{
    const TNTblValue &v = condition.Evaluate();
    if (v.IsNull())
        return false;
    if (v.DataType() == ftBoolean)
        return v.AsBoolean();
    // A non-boolean result is converted on a copy, leaving the node's value as Evaluate produced
    // it. A conversion that yields null rejects the row.
    TNTblValue b(v);
    ConvertTo(b, ftBoolean);
    return !b.IsNull() && b.AsBoolean();
}

// Calls `visit` (field node, inside an aggregate) for every field reference.
template <class Visit> void VisitFields(TNTblExprNode &node, bool inAggregate, const Visit &visit)
{
    if (auto *field = dynamic_cast<TNTblExprNodeField *>(&node))
        visit(*field, inAggregate);
    // Once an aggregate node has been passed, every field below it is reported with inAggregate
    // true. In SUM(a) + b, a is inside and b is not. Each node is visited before its children, and
    // null children are skipped.
    const bool aggregate = inAggregate || dynamic_cast<TNTblExprNodeAggregated *>(&node) != nullptr;
    for (auto &child : node.Children)
        if (child)
            VisitFields(*child, aggregate, visit);
}

// Splits a condition at its top-level AND into its parts.
void SplitConjuncts(std::unique_ptr<TNTblExprNode> node, std::vector<std::unique_ptr<TNTblExprNode>> &parts)
{
    // A null node adds no part.
    if (!node)
        return;
    // Only a boolean node with opAnd is split, recursively, so (a AND b) AND c gives three parts
    // in left-to-right order. OR and every other node stays whole. The emptied AND node is
    // discarded.
    if (node->Operator == opAnd && dynamic_cast<TNTblExprNodeBoolean *>(node.get())) {
        std::vector<std::unique_ptr<TNTblExprNode>> children = std::move(node->Children);
        node->Children.clear();
        for (auto &child : children)
            SplitConjuncts(std::move(child), parts);
        return;
    }
    parts.push_back(std::move(node));
}

std::string JoinTexts(const std::vector<std::unique_ptr<TNTblExprNode>> &parts)
{
    // Renders the parts as "p1 AND p2 ..." for the plan text; no parts give an empty string.
    std::string text;
    for (const auto &p : parts)
        text += (text.empty() ? "" : " AND ") + p->ToSQL();
    return text;
}

} // namespace

// Replaces each unqualified field reference whose name equals a select item's alias with a clone
// of that item's expression, so a condition can name a computed column. The first matching item
// wins. A replaced subtree is not searched again.
void ReplaceComputedAliases(std::unique_ptr<TNTblExprNode> &node, const std::vector<TNTblSelectListItem> &items)
{
    if (!node)
        return;
    if (auto *field = dynamic_cast<TNTblExprNodeField *>(node.get())) {
        if (!field->Qualifier.empty())
            return;
        for (const auto &item : items)
            if (item.Expression && item.Expression->Root() && !item.Alias.empty() &&
                SameName(item.Alias, field->FieldName)) {
                node = item.Expression->Root()->Clone();
                return;
            }
        return;
    }
    for (auto &child : node->Children)
        ReplaceComputedAliases(child, items);
}

// Raises 1069 with the condition's SQL when a field outside every aggregate is unknown to `source`
// or is not a GROUP BY position. Example: with GROUP BY a, HAVING SUM(b) > 1 passes and HAVING b >
// 1 fails.
void CheckHavingApplicable(TNTblExprNode &having, TNTblRowSource &source, const std::vector<int> &groupPositions)
{
    bool applicable = true;
    VisitFields(having, false, [&](TNTblExprNodeField &field, bool inAggregate) {
        if (inAggregate)
            return;
        const int position = source.FindColumn(field.Qualifier, field.FieldName);
        if (position < 0 || std::find(groupPositions.begin(), groupPositions.end(), position) == groupPositions.end())
            applicable = false;
    });
    if (!applicable)
        throw NTblException(1069, {}, {having.ToSQL()});
}

// ---------------------------------------------------------------- grouping

struct TNTblGrouping::Group {
    // The group's GROUP BY values, copied so they outlive the row image.
    std::vector<TNTblValue> Key;
    // Mark of the last row added; Rows repositions the source there before reading plain columns.
    // It is -1 for the empty group that Rows creates.
    int64_t Last = -1;
    // Per column: the group's copy of an aggregating item (null otherwise).
    std::vector<std::unique_ptr<TNTblExprNode>> Items;
    // The group's own HAVING copy when HAVING contains an aggregate, else null.
    std::unique_ptr<TNTblExprNode> Having;
};

TNTblGrouping::TNTblGrouping(TNTblRowSource &source, std::vector<int> groupPositions, std::vector<Column> columns,
                             TNTblExprNode *having)
    : source_(source), groupPositions_(std::move(groupPositions)), columns_(std::move(columns)), having_(having)
{
}

// Defined here, where Group is complete, so the unique_ptr members can destroy it.
TNTblGrouping::~TNTblGrouping() = default;

// Gives the new group fresh clones of every aggregating item and of HAVING, bound to the source
// with reset accumulators, so each group accumulates on its own. An expression without an
// aggregate gets a null slot and is later evaluated on the shared node.
TNTblGrouping::Group &TNTblGrouping::NewGroup()
{
    auto group = std::make_unique<Group>();
    auto copy = [&](TNTblExprNode *expression) -> std::unique_ptr<TNTblExprNode> {
        if (!expression || !expression->ContainsAggregate())
            return nullptr;
        auto clone = expression->Clone();
        clone->Bind(&source_);
        clone->ResetAggregates();
        return clone;
    };
    for (const Column &c : columns_)
        group->Items.push_back(copy(c.Expression));
    group->Having = copy(having_);
    groups_.push_back(std::move(group));
    return *groups_.back();
}

// Files the current source row into its group. The key is built from the GROUP BY columns with
// AppendDistinctKey and looked up in index_; a new key creates a group and copies its values into
// Key. Then each aggregate copy of the group accumulates this row, and `mark` is kept so Rows can
// reload it.
void TNTblGrouping::Add(int64_t mark)
{
    key_.clear();
    for (const int position : groupPositions_) {
        source_.ReadColumn(position, value_);
        AppendDistinctKey(key_, value_);
    }
    auto found = index_.find(key_);
    Group *group;
    if (found == index_.end()) {
        // The index is recorded before NewGroup appends, so it equals the new group's position in
        // groups_.
        index_.emplace(key_, groups_.size());
        group = &NewGroup();
        for (const int position : groupPositions_) {
            // The columns are read again because value_ was reused while building the key. Each is
            // stored through a TNTblValue copy, the form Rows also uses to detach borrowed values.
            source_.ReadColumn(position, value_);
            group->Key.push_back(TNTblValue(value_));
        }
    } else {
        group = groups_[found->second].get();
    }
    group->Last = mark;
    for (auto &item : group->Items)
        if (item)
            item->Accumulate();
    if (group->Having)
        group->Having->Accumulate();
}

// Builds one output row per group in key order. `reposition` gets the group's Last mark before the
// columns are read, so plain columns and a non-aggregate HAVING see the group's last row.
std::vector<std::vector<TNTblValue>> TNTblGrouping::Rows(const std::function<void(int64_t)> &reposition)
{
    // Without GROUP BY, an aggregate query still has one group over empty input. That group has
    // Last -1, so `reposition` loads null rows. Example: an aggregate over an empty table yields
    // one row unless HAVING rejects it.
    if (groups_.empty() && groupPositions_.empty())
        NewGroup();
    std::vector<Group *> order;
    for (auto &g : groups_)
        order.push_back(g.get());
    // A stable sort on the key values with CompareForSort: groups come out ascending, and equal
    // keys keep creation order.
    std::stable_sort(order.begin(), order.end(), [](const Group *a, const Group *b) {
        for (size_t i = 0; i < a->Key.size(); ++i)
            if (const int c = CompareForSort(a->Key[i], b->Key[i]))
                return c < 0;
        return false;
    });
    std::vector<std::vector<TNTblValue>> rows;
    for (Group *g : order) {
        reposition(g->Last);
        // The group's own aggregating HAVING is checked when present; otherwise the shared HAVING
        // is evaluated on the repositioned row. A rejected group produces no row.
        if (g->Having ? !Holds(*g->Having) : (having_ && !Holds(*having_)))
            continue;
        std::vector<TNTblValue> row(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            // Aggregating items come from the group's copy, other expressions from the shared node
            // on the last row, and plain columns straight from the source.
            if (g->Items[i])
                row[i] = g->Items[i]->Evaluate();
            else if (columns_[i].Expression)
                row[i] = columns_[i].Expression->Evaluate();
            else
                source_.ReadColumn(columns_[i].Position, row[i]);
            // A borrowed value points into a row image that the next reposition replaces, so it is
            // detached here.
            if (row[i].Borrowed())
                row[i] = TNTblValue(row[i]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------- joins

namespace {

// A table dataset the processor opens for itself: it shows no index-building
// window.
class TSQLTable : public TNimbTable {
public:
    // internalTable_ is set at construction, before any Open.
    TSQLTable() { internalTable_ = true; }
};

// The columns of every table of a FROM clause side by side: leaf k's
// columns are positions Base .. Base + Width - 1. A row is one record
// number per leaf, loaded with Load.
class TJoinRowSource : public TNTblRowSource {
public:
    // One FROM table: the opened dataset, its data manager, the row source that expressions read,
    // and the state Load keeps.
    struct Leaf {
        std::unique_ptr<TSQLTable> Table;
        TNimbDataManager *DM = nullptr;
        std::unique_ptr<TTableRowSource> Source;
        int Base = 0;
        // Width is FieldCount() + 1; the last slot is the row ID, reserved even when the table has
        // none.
        int Width = 0;
        // The leaf's own copy of a record read with GetRecord, used for rows outside the scan
        // path.
        std::vector<uint8_t> Image;
        // Record number of the current row: -1 is a null row and -2 is none yet, so the first Load
        // always reads.
        int32_t Loaded = -2;
        TRecordScan Scan; // a window of records read at once, for rows in record order
    };
    std::vector<Leaf> Leaves;

    // Linear search for the leaf whose range holds `position`; -1 past the last leaf. Leaves of
    // widths 4 and 6 have bases 0 and 4, so position 7 is leaf 1, local position 3.
    int LeafOf(int position) const
    {
        for (size_t k = 0; k < Leaves.size(); ++k)
            if (position < Leaves[k].Base + Leaves[k].Width)
                return static_cast<int>(k);
        return -1;
    }
    // Asks each leaf in FROM order and returns the first match. An unqualified name present in two
    // tables therefore resolves to the earlier one.
    int FindColumn(const std::string &qualifier, const std::string &name) override
    {
        for (auto &leaf : Leaves) {
            const int p = leaf.Source->FindColumn(qualifier, name);
            if (p >= 0)
                return leaf.Base + p;
        }
        return -1;
    }
    TFieldType ColumnType(int position) override
    {
        auto [leaf, p] = Locate(position);
        return leaf->Source->ColumnType(p);
    }
    int ColumnSize(int position) override
    {
        auto [leaf, p] = Locate(position);
        return leaf->Source->ColumnSize(p);
    }
    std::string ColumnName(int position) override
    {
        auto [leaf, p] = Locate(position);
        return leaf->Source->ColumnName(p);
    }
    void ReadColumn(int position, TNTblValue &value) override
    {
        auto [leaf, p] = Locate(position);
        leaf->Source->ReadColumn(p, value);
    }
    bool ColumnIsNull(int position) override
    {
        auto [leaf, p] = Locate(position);
        return leaf->Source->ColumnIsNull(p);
    }

    // Makes record `record` (-1: a null row) the current row of leaf `k`.
    void Load(size_t k, int32_t record)
    {
        Leaf &leaf = Leaves[k];
        // Loading the record that is already current is skipped, so LoadTuple only touches leaves
        // that change.
        if (leaf.Loaded == record)
            return;
        leaf.Loaded = record;
        // A null row clears Image and RecordNo, which ColumnIsNull and ReadColumn turn into nulls
        // for every column of the leaf.
        if (record < 0) {
            leaf.Source->Image = nullptr;
            leaf.Source->RecordNo = -1;
            return;
        }
        // Rows that come in record order (the first table of a join keeps
        // its order) are read a window at a time; others one by one.
        const bool inWindow = record >= leaf.Scan.First && record < leaf.Scan.First + leaf.Scan.Count;
        const int32_t previous = leaf.Source->RecordNo;
        // A record inside the scan window, or up to 64 records after the previous one, goes
        // through ScanRecord. Outside the window, with previous 100, record 150 uses the scan,
        // while 90 or 200 is read on its own.
        if (inWindow || (previous >= 0 && record > previous && record - previous <= 64)) {
            leaf.Source->Image = leaf.DM->ScanRecord(leaf.Scan, record);
        } else {
            const uint8_t *image = leaf.DM->GetRecord(record);
            // The image is copied into the leaf's own buffer, which the row source then points at.
            leaf.Image.assign(image, image + leaf.DM->RecordSize());
            leaf.Source->Image = leaf.Image.data();
        }
        leaf.Source->RecordNo = record;
    }
    // Loads `count` leaves starting at leaf `first` from a tuple holding one record number per
    // leaf, in leaf order.
    void LoadTuple(const int32_t *tuple, int first, int count)
    {
        for (int k = 0; k < count; ++k)
            Load(static_cast<size_t>(first + k), tuple[k]);
    }

private:
    // Maps a joined position to its leaf and the position inside that leaf. A position past every
    // leaf raises error 9 naming "join".
    std::pair<Leaf *, int> Locate(int position)
    {
        const int k = LeafOf(position);
        if (k < 0)
            throw NTblException(9, {}, {std::string("join"), position});
        Leaf &leaf = Leaves[static_cast<size_t>(k)];
        return {&leaf, position - leaf.Base};
    }
};

// Reads one column of the join's rows directly (keys of USING and NATURAL).
class TColumnNode : public TNTblExprNode {
public:
    TColumnNode(TJoinRowSource &source, int position, std::string text)
        : source_(source), position_(position), text_(std::move(text))
    {
    }
    std::unique_ptr<TNTblExprNode> Clone() const override
    {
        return std::make_unique<TColumnNode>(source_, position_, text_);
    }
    // Always applicable, and it ignores Bind: it is fixed to one joined position when created.
    bool IsApplicable(TNTblRowSource &) override { return true; }
    void Bind(TNTblRowSource *) override {}
    // Reads through the join source on each call, so it follows whatever records Load has set.
    const TNTblValue &Evaluate() override
    {
        source_.ReadColumn(position_, Value);
        return Value;
    }
    TFieldType ResultType() override { return source_.ColumnType(position_); }
    int ResultSize() override { return source_.ColumnSize(position_); }
    // The text is the "qualifier.column" form the planner builds; it shows in plan keys and error
    // 26.
    std::string ToSQL() const override { return text_; }

private:
    TJoinRowSource &source_;
    int position_;
    std::string text_;
};

// One operator of the FROM tree: a table (leaf) or a join of two operators.
struct TPlanNode {
    int Leaf = -1; // a table operator: its leaf
    int First = 0, Count = 0; // the leaves it covers
    // The join kind. JoinName shows 0 as cross, 3 left, 4 right, 5 full and other values as inner;
    // Outer() is true from 3 up.
    int JoinType = 1;
    std::unique_ptr<TPlanNode> Left, Right;
    // The FROM item the node came from; AddJoinConditions reads its NATURAL, USING and ON. It is
    // null for the links between comma-separated items.
    TNTblTableRef *Ref = nullptr;
    // An equality used to pair rows. Left is read on the left side's rows and Right on the right
    // side's, both converted to Type.
    struct Key {
        std::unique_ptr<TNTblExprNode> Left, Right;
        TFieldType Type = ftUnknown;
    };
    std::vector<Key> Keys;
    // Checked while rows are paired (a join), or on every record (a table).
    std::vector<std::unique_ptr<TNTblExprNode>> Match;
    // Checked on the join's output rows (WHERE parts above an outer join).
    std::vector<std::unique_ptr<TNTblExprNode>> After;

    bool IsLeaf() const { return Leaf >= 0; }
    // True when leaves lo..hi all lie in this node's range. First 2 with Count 3 covers 2..4 but
    // not 1..3.
    bool Covers(int lo, int hi) const { return lo >= First && hi < First + Count; }
    bool Outer() const { return JoinType >= 3; }
};

// The join-type word used in the plan text.
const char *JoinName(int type)
{
    switch (type) {
    case 0:
        return "cross";
    case 3:
        return "left";
    case 4:
        return "right";
    case 5:
        return "full";
    default:
        return "inner";
    }
}

// The type both sides of a key are compared in: their common type, a date
// or time type beside a text.
TFieldType KeyType(TNTblExprNode &left, TNTblExprNode &right)
{
    // Auto-increment values compare as integers.
    auto plain = [](TFieldType t) { return t == ftAutoInc ? ftInteger : t; };
    const TFieldType a = plain(left.ResultType()), b = plain(right.ResultType());
    if (a == b)
        return a;
    auto temporal = [](TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; };
    // A string beside a date, time or date-time is compared in the temporal type, so the text side
    // is converted.
    if (a == ftString && temporal(b))
        return b;
    if (b == ftString && temporal(a))
        return a;
    // CommonType is tried in both argument orders. A pair with no common type, or with a BLOB
    // common type, raises error 26 with both sides' SQL.
    TFieldType common = CommonType(a, b);
    if (common == ftUnknown)
        common = CommonType(b, a);
    if (common == ftUnknown || IsBlobField(common))
        throw NTblException(26, {}, {left.ToSQL(), right.ToSQL()});
    return common;
}

// Builds the FROM tree, opening one table per leaf into Source. It then places ON and WHERE parts
// at the deepest node allowed to take them and turns cross-side equalities into keys.
class TJoinPlanner {
public:
    TJoinPlanner(TNimbSQLSelect &select, TNimbSQLContext &context) : select_(select), context_(context) {}

    // The joined row source that every bound condition reads, so it must outlive the plan tree and
    // the runner.
    TJoinRowSource Source;

    // Comma-separated items are chained left-deep: A, B, C becomes (A x B) x C. Each link starts
    // as a cross join with no Ref. Aliases are checked and the explicit joins' conditions are
    // added before the root is returned.
    std::unique_ptr<TPlanNode> Build()
    {
        std::unique_ptr<TPlanNode> root;
        for (auto &ref : select_.From) {
            auto node = BuildRef(*ref);
            if (!root) {
                root = std::move(node);
                continue;
            }
            auto join = std::make_unique<TPlanNode>();
            join->JoinType = 0; // becomes inner when WHERE gives it keys
            join->First = root->First;
            // Leaves are numbered in FROM order, so the new node covers the previous range and the
            // next item's leaves contiguously.
            join->Count = root->Count + node->Count;
            join->Left = std::move(root);
            join->Right = std::move(node);
            root = std::move(join);
        }
        CheckAliases();
        AddJoinConditions(*root);
        return root;
    }

    // Places every part of `condition` in the tree under `node`; `fromOn`:
    // the condition is the ON of `node` itself.
    void Place(TPlanNode &node, std::unique_ptr<TNTblExprNode> part, bool fromOn)
    {
        // lo and hi collect the lowest and highest leaf the part refers to. A part without fields
        // keeps lo at -1 and can stay wherever it arrives.
        int lo = -1, hi = -1;
        bool unknown = false, aggregate = part->ContainsAggregate();
        VisitFields(*part, false, [&](TNTblExprNodeField &field, bool) {
            const int position = Source.FindColumn(field.Qualifier, field.FieldName);
            if (position < 0) {
                unknown = true;
                return;
            }
            const int k = Source.LeafOf(position);
            lo = lo < 0 ? k : std::min(lo, k);
            hi = std::max(hi, k);
        });
        // Unknown columns, aggregates, and columns outside `node` raise 1069 with the part's SQL.
        // An ON that names a table joined later is one such case.
        if (unknown || aggregate || (lo >= 0 && !node.Covers(lo, hi)))
            throw NTblException(1069, {}, {part->ToSQL()});
        // Binding comes before placement because PlaceBound's key detection reads the bound field
        // positions.
        part->Bind(&Source);
        PlaceBound(node, std::move(part), lo, hi, fromOn);
    }

    // Indented plan text, two spaces per depth. A table line shows its filters; a join line shows
    // its keys, ON conditions and After conditions, followed by both sides.
    std::string Describe(const TPlanNode &node, int depth = 0) const
    {
        std::string indent(static_cast<size_t>(depth) * 2, ' ');
        std::string line;
        if (node.IsLeaf()) {
            const auto &leaf = Source.Leaves[static_cast<size_t>(node.Leaf)];
            line = indent + "table " + leaf.Source->TableName();
            if (!leaf.Source->Alias().empty())
                line += " " + leaf.Source->Alias();
            if (!node.Match.empty())
                line += ": where " + JoinTexts(node.Match);
            return line + "\n";
        }
        line = indent + JoinName(node.JoinType) + " join";
        if (!node.Keys.empty()) {
            line += ": keys ";
            for (size_t i = 0; i < node.Keys.size(); ++i)
                line += (i ? ", " : "") + node.Keys[i].Left->ToSQL() + " = " + node.Keys[i].Right->ToSQL();
        }
        if (!node.Match.empty())
            line += "; on " + JoinTexts(node.Match);
        if (!node.After.empty())
            line += "; after " + JoinTexts(node.After);
        return line + "\n" + Describe(*node.Left, depth + 1) + Describe(*node.Right, depth + 1);
    }

private:
    // A join item recurses into both sides, so leaves are created left to right. The node starts
    // at the left side's First and covers both counts. A table item opens its table and appends a
    // leaf.
    std::unique_ptr<TPlanNode> BuildRef(TNTblTableRef &ref)
    {
        auto node = std::make_unique<TPlanNode>();
        node->Ref = &ref;
        if (ref.IsJoin()) {
            node->JoinType = ref.JoinType;
            node->Left = BuildRef(*ref.Left);
            node->Right = BuildRef(*ref.Right);
            node->First = node->Left->First;
            node->Count = node->Left->Count + node->Right->Count;
            return node;
        }
        TJoinRowSource::Leaf leaf;
        leaf.Table = std::make_unique<TSQLTable>();
        TNimbTable &table = *leaf.Table;
        table.SetSessionName(context_.SessionName);
        // An in-memory table, whether for this item or for the whole context, gets no database
        // name.
        if (ref.InMemory || context_.InMemory) {
            table.SetDatabaseName("");
            table.SetInMemory(true);
        } else {
            table.SetDatabaseName(ref.DatabaseName.empty() ? context_.DatabaseName : ref.DatabaseName);
            // The context's database file name applies only when the item names no database of its
            // own.
            if (ref.DatabaseName.empty() && !context_.DatabaseFileName.empty())
                table.SetDatabaseFileName(context_.DatabaseFileName);
        }
        table.SetTableName(ref.TableName);
        table.SetPassword(ref.Password);
        table.Open();
        leaf.DM = table.DataManager();
        leaf.Source = std::make_unique<TTableRowSource>(*leaf.DM, ref.TableName, ref.Alias);
        // Base is the sum of the earlier leaves' widths.
        leaf.Base = Source.Leaves.empty() ? 0 : Source.Leaves.back().Base + Source.Leaves.back().Width;
        // The extra slot holds the row ID, whether or not the table has one.
        leaf.Width = leaf.DM->FieldCount() + 1;
        node->Leaf = static_cast<int>(Source.Leaves.size());
        node->First = node->Leaf;
        node->Count = 1;
        Source.Leaves.push_back(std::move(leaf));
        return node;
    }

    // Raises 1093 when two leaves share an alias, ignoring case. Leaves without an alias are not
    // compared, so the same table twice without aliases passes this check.
    void CheckAliases()
    {
        std::set<std::string> seen;
        for (const auto &leaf : Source.Leaves) {
            const std::string &alias = leaf.Source->Alias();
            if (alias.empty())
                continue;
            if (!seen.insert(UpperCaseText(alias)).second)
                throw NTblException(1093, {}, {alias});
        }
    }

    // The column `name` of the leaves of `node` (the first that has it).
    int ColumnIn(const TPlanNode &node, const std::string &name)
    {
        for (int k = node.First; k < node.First + node.Count; ++k) {
            auto &leaf = Source.Leaves[static_cast<size_t>(k)];
            const int p = leaf.Source->FindColumn("", name);
            if (p >= 0)
                return leaf.Base + p;
        }
        return -1;
    }

    // A key node for a joined position, shown as alias.name, or table.name when there is no alias.
    std::unique_ptr<TNTblExprNode> Column(int position)
    {
        auto &leaf = Source.Leaves[static_cast<size_t>(Source.LeafOf(position))];
        const std::string qualifier = leaf.Source->Alias().empty() ? leaf.Source->TableName() : leaf.Source->Alias();
        return std::make_unique<TColumnNode>(Source, position, qualifier + "." + Source.ColumnName(position));
    }

    // KeyType runs before the nodes are moved, so an incompatible pair raises error 26 and adds no
    // key.
    void AddKey(TPlanNode &node, std::unique_ptr<TNTblExprNode> left, std::unique_ptr<TNTblExprNode> right)
    {
        TPlanNode::Key key;
        key.Type = KeyType(*left, *right);
        key.Left = std::move(left);
        key.Right = std::move(right);
        node.Keys.push_back(std::move(key));
    }

    // Works bottom-up, so inner joins get their keys first. Comma links (no Ref) and cross joins
    // are skipped; their conditions arrive only from WHERE through Place.
    void AddJoinConditions(TPlanNode &node)
    {
        if (node.IsLeaf())
            return;
        AddJoinConditions(*node.Left);
        AddJoinConditions(*node.Right);
        TNTblTableRef *ref = node.Ref;
        if (!ref || node.JoinType == 0)
            return;
        if (ref->Natural) {
            // Every pair of equally named columns of the two sides.
            for (int r = node.Right->First; r < node.Right->First + node.Right->Count; ++r) {
                auto &right = Source.Leaves[static_cast<size_t>(r)];
                for (int rp = 0; rp < right.Width; ++rp) {
                    // A leaf's last position is the row-ID slot; it is skipped for tables without
                    // a row ID.
                    if (rp == right.Width - 1 && !right.Source->HasRowIDColumn())
                        continue;
                    const std::string name = right.Source->ColumnName(rp);
                    for (int l = node.Left->First; l < node.Left->First + node.Left->Count; ++l) {
                        auto &left = Source.Leaves[static_cast<size_t>(l)];
                        // Each right column is looked up in every left leaf, so a name present in
                        // two left tables gives two keys.
                        const int lp = left.Source->FindColumn("", name);
                        if (lp >= 0)
                            AddKey(node, Column(left.Base + lp), Column(right.Base + rp));
                    }
                }
            }
            // A NATURAL join with no common names becomes a cross join. An outer one keeps its
            // type and pairs every row.
            if (node.Keys.empty())
                node.JoinType = node.Outer() ? node.JoinType : 0;
        }
        // Each USING name pairs the first left-side leaf that has it with the first right-side
        // leaf that has it. A name missing on the left raises 20 and one missing on the right
        // raises 21, each with the name's index.
        for (size_t i = 0; i < ref->Using.size(); ++i) {
            const int left = ColumnIn(*node.Left, ref->Using[i]);
            const int right = ColumnIn(*node.Right, ref->Using[i]);
            if (left < 0)
                throw NTblException(20, {}, {std::string(), ref->Using[i], static_cast<int>(i), 0});
            if (right < 0)
                throw NTblException(21, {}, {std::string(), ref->Using[i], static_cast<int>(i), 0});
            AddKey(node, Column(left), Column(right));
        }
        // ON is taken out of its expression and split at AND. Each part is placed from this node
        // with fromOn set.
        if (ref->On && ref->On->Root()) {
            std::vector<std::unique_ptr<TNTblExprNode>> parts;
            SplitConjuncts(ref->On->TakeRoot(), parts);
            for (auto &part : parts)
                Place(node, std::move(part), true);
        }
    }

    // Pushes a bound part as deep as the join types allow. At a leaf it becomes a per-record
    // filter. At a join it moves into a side covering all its columns if that side may take it.
    // Otherwise a cross-side equality becomes a key, and any other part stays in Match, or in
    // After for WHERE above an outer join.
    void PlaceBound(TPlanNode &node, std::unique_ptr<TNTblExprNode> part, int lo, int hi, bool fromOn)
    {
        if (node.IsLeaf()) {
            node.Match.push_back(std::move(part));
            return;
        }
        const int type = node.JoinType;
        // For ON, a part may enter the side whose unmatched rows are not kept: the right of a LEFT
        // join, the left of a RIGHT join. For WHERE, it may enter the preserved side. Types 0 and
        // 1 take both sides and FULL takes neither. Example: ON b.x = 1 in A LEFT JOIN B moves
        // into B.
        const bool intoLeft = fromOn ? (type <= 1 || type == 4) : (type <= 1 || type == 3);
        const bool intoRight = fromOn ? (type <= 1 || type == 3) : (type <= 1 || type == 4);
        if (lo >= 0 && intoLeft && node.Left->Covers(lo, hi)) {
            // Passed down with fromOn false, because inside that side the part is an ordinary
            // filter.
            PlaceBound(*node.Left, std::move(part), lo, hi, false);
            return;
        }
        if (lo >= 0 && intoRight && node.Right->Covers(lo, hi)) {
            PlaceBound(*node.Right, std::move(part), lo, hi, false);
            return;
        }
        // An ON part, or any part at a non-outer join, may become a key or a pairing condition. A
        // WHERE part at an outer join must see the null-extended rows, so it goes to After.
        if (fromOn || !node.Outer()) {
            // An equality of an expression over each side is a key.
            if (part->Operator == opEqual && part->Children.size() == 2 &&
                dynamic_cast<TNTblExprNodeComparison *>(part.get())) {
                // side[c] is 1 when child c's fields all lie on the left, 2 when they all lie on
                // the right, and 0 when they are mixed or absent.
                int side[2] = {0, 0};
                for (int c = 0; c < 2; ++c) {
                    int clo = -1, chi = -1;
                    VisitFields(*part->Children[static_cast<size_t>(c)], false,
                                [&](TNTblExprNodeField &field, bool) {
                                    const int k = Source.LeafOf(field.Position);
                                    clo = clo < 0 ? k : std::min(clo, k);
                                    chi = std::max(chi, k);
                                });
                    if (clo >= 0 && node.Left->Covers(clo, chi))
                        side[c] = 1;
                    else if (clo >= 0 && node.Right->Covers(clo, chi))
                        side[c] = 2;
                }
                // a.x = b.y with a on the left gives the key (a.x, b.y); b.y = a.x is swapped into
                // the same key. A key turns a cross join inner.
                if ((side[0] == 1 && side[1] == 2) || (side[0] == 2 && side[1] == 1)) {
                    auto a = std::move(part->Children[0]);
                    auto b = std::move(part->Children[1]);
                    part->Children.clear();
                    if (side[0] == 2)
                        std::swap(a, b);
                    AddKey(node, std::move(a), std::move(b));
                    if (node.JoinType == 0)
                        node.JoinType = 1;
                    return;
                }
            }
            // Any other part stays here and is checked for each candidate pair.
            node.Match.push_back(std::move(part));
            return;
        }
        node.After.push_back(std::move(part));
    }

    TNimbSQLSelect &select_;
    TNimbSQLContext &context_;
};

// The rows of one operator: `Stride` record numbers per row.
struct TTuples {
    int Stride = 0;
    std::vector<int32_t> Rows;
    // The number of rows; Stride 0 means there are none.
    size_t Size() const { return Stride ? Rows.size() / static_cast<size_t>(Stride) : 0; }
    // Record numbers of row i, one per covered leaf in leaf order; -1 marks a null row.
    const int32_t *Row(size_t i) const { return Rows.data() + i * static_cast<size_t>(Stride); }
};

// Evaluates a plan tree bottom-up into tuples of record numbers. Conditions are checked by loading
// the tuple's records into the shared source.
class TJoinRunner {
public:
    explicit TJoinRunner(TJoinRowSource &source) : source_(source) {}

    TTuples Run(TPlanNode &node)
    {
        return node.IsLeaf() ? Scan(node) : Join(node);
    }

private:
    // Reads each record in order with the data manager locked and keeps those that pass all the
    // leaf's Match filters. On both the normal and the exception path the lock is released and the
    // leaf forgotten, so later Loads read afresh.
    TTuples Scan(TPlanNode &node)
    {
        auto &leaf = source_.Leaves[static_cast<size_t>(node.Leaf)];
        TTuples out;
        out.Stride = 1;
        TNimbDataManager &dm = *leaf.DM;
        dm.Lock();
        try {
            TRecordScan scan;
            const int count = dm.RecordCount();
            for (int r = 0; r < count; ++r) {
                leaf.Source->Image = dm.ScanRecord(scan, r);
                leaf.Source->RecordNo = r;
                bool keep = true;
                for (auto &c : node.Match)
                    if (!Holds(*c)) {
                        keep = false;
                        break;
                    }
                if (keep)
                    out.Rows.push_back(r);
            }
        } catch (...) {
            Forget(leaf);
            dm.Unlock();
            throw;
        }
        Forget(leaf);
        dm.Unlock();
        return out;
    }

    static void Forget(TJoinRowSource::Leaf &leaf)
    {
        leaf.Source->Image = nullptr;
        leaf.Source->RecordNo = -1;
        // -2 makes the next Load read even the same record number, since Image was cleared.
        leaf.Loaded = -2;
    }

    // The key of the current row of one side, converted to the key types;
    // false when a part is null (such a row matches nothing).
    static bool ReadKey(std::vector<TPlanNode::Key> &keys, bool left, std::vector<TNTblValue> &key)
    {
        key.resize(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            TNTblExprNode &node = left ? *keys[i].Left : *keys[i].Right;
            key[i] = node.Evaluate();
            if (key[i].IsNull())
                return false;
            // A value is converted to the key type. A failed conversion is reported as error 26
            // with both key sides, and a conversion to null also drops the row.
            if (key[i].DataType() != keys[i].Type) {
                try {
                    ConvertTo(key[i], keys[i].Type);
                } catch (const NTblException &) {
                    throw NTblException(26, {}, {keys[i].Left->ToSQL(), keys[i].Right->ToSQL()});
                }
                if (key[i].IsNull())
                    return false;
            }
        }
        return true;
    }

    // Lexicographic comparison of equal-length keys with CompareForSort; 0 when every part is
    // equal.
    static int CompareKeys(const std::vector<TNTblValue> &a, const std::vector<TNTblValue> &b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            if (const int c = CompareForSort(a[i], b[i]))
                return c;
        return 0;
    }

    // True when every condition holds; an empty list passes.
    bool Pass(std::vector<std::unique_ptr<TNTblExprNode>> &conditions)
    {
        for (auto &c : conditions)
            if (!Holds(*c))
                return false;
        return true;
    }

    // Both sides are evaluated before pairing. With keys, right rows are sorted on their keys and
    // each left row binary-searches its equal run; without keys every right row is a candidate. A
    // candidate must pass Match. Unmatched left rows (LEFT, FULL) and right rows (RIGHT, FULL) are
    // added with -1 for the other side, then After filters the output.
    TTuples Join(TPlanNode &node)
    {
        TTuples left = Run(*node.Left);
        TTuples right = Run(*node.Right);
        TTuples out;
        // An output row covers all leaves of this node: the left records, then the right ones,
        // matching leaf numbering.
        out.Stride = node.Count;
        const int lf = node.Left->First, rf = node.Right->First;
        const bool keepLeft = node.JoinType == 3 || node.JoinType == 5;
        const bool keepRight = node.JoinType == 4 || node.JoinType == 5;
        const std::vector<int32_t> leftNulls(static_cast<size_t>(left.Stride), -1);
        const std::vector<int32_t> rightNulls(static_cast<size_t>(right.Stride), -1);
        auto emit = [&](const int32_t *l, const int32_t *r) {
            out.Rows.insert(out.Rows.end(), l, l + left.Stride);
            out.Rows.insert(out.Rows.end(), r, r + right.Stride);
        };
        // Marks right rows paired at least once, for the RIGHT and FULL pass.
        std::vector<uint8_t> rightMatched(right.Size(), 0);

        // The second side's rows that can match, sorted on their keys (the
        // order within equal keys kept); without keys every row.
        std::vector<std::pair<std::vector<TNTblValue>, size_t>> sorted;
        std::vector<TNTblValue> key;
        if (!node.Keys.empty()) {
            for (size_t j = 0; j < right.Size(); ++j) {
                source_.LoadTuple(right.Row(j), rf, right.Stride);
                // Right rows with a null key part are left out of `sorted`; they can only appear
                // as unmatched rows.
                if (ReadKey(node.Keys, false, key))
                    sorted.emplace_back(key, j);
            }
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto &a, const auto &b) { return CompareKeys(a.first, b.first) < 0; });
        }
        for (size_t i = 0; i < left.Size(); ++i) {
            const int32_t *l = left.Row(i);
            source_.LoadTuple(l, lf, left.Stride);
            size_t begin = 0, end = right.Size();
            bool candidates = true;
            if (!node.Keys.empty()) {
                // A left row with a null key part has no candidates.
                candidates = ReadKey(node.Keys, true, key);
                if (candidates) {
                    // The two bounds give the run of right rows with an equal key. Sorted keys 1,
                    // 2, 2, 3 and a left key of 2 give begin 1 and end 3.
                    auto first = std::lower_bound(sorted.begin(), sorted.end(), key, [](const auto &a, const auto &k) {
                        return CompareKeys(a.first, k) < 0;
                    });
                    auto last = std::upper_bound(first, sorted.end(), key, [](const auto &k, const auto &a) {
                        return CompareKeys(k, a.first) < 0;
                    });
                    begin = static_cast<size_t>(first - sorted.begin());
                    end = static_cast<size_t>(last - sorted.begin());
                }
            }
            bool matched = false;
            for (size_t s = begin; candidates && s < end; ++s) {
                // With keys, s indexes `sorted`, whose second is the right row; without keys, s is
                // the right row itself.
                const size_t j = node.Keys.empty() ? s : sorted[s].second;
                const int32_t *r = right.Row(j);
                // The left records stay loaded from the outer loop, so Match sees the whole pair.
                source_.LoadTuple(r, rf, right.Stride);
                if (!Pass(node.Match))
                    continue;
                matched = true;
                rightMatched[j] = 1;
                emit(l, r);
            }
            if (!matched && keepLeft)
                emit(l, rightNulls.data());
        }
        // Right rows that were never matched come after every left row, in right-side order.
        if (keepRight)
            for (size_t j = 0; j < right.Size(); ++j)
                if (!rightMatched[j])
                    emit(leftNulls.data(), right.Row(j));
        if (!node.After.empty()) {
            TTuples kept;
            kept.Stride = out.Stride;
            for (size_t i = 0; i < out.Size(); ++i) {
                // The whole output tuple is loaded, so After sees null-extended sides as nulls.
                source_.LoadTuple(out.Row(i), node.First, out.Stride);
                if (Pass(node.After))
                    kept.Rows.insert(kept.Rows.end(), out.Row(i), out.Row(i) + out.Stride);
            }
            out = std::move(kept);
        }
        return out;
    }

    TJoinRowSource &source_;
};

// One result column of the join, read either from a joined position or from an expression.
struct TOutputColumn {
    std::string Name;
    TFieldType Type = ftUnknown;
    int Size = 0;
    int Position = -1;                     // a column of the joined rows, or -1
    TNTblExprNode *Expression = nullptr;   // computed columns
};

struct TOutputRow {
    // The row's place as produced: the tuple index without grouping, the group's output index with
    // grouping.
    size_t Order = 0;
    std::vector<TNTblValue> Values;
};

// Renames a column that repeats an earlier name, ignoring case, to name_1, name_2 and so on,
// taking the first suffix not used by earlier columns. ID, ID, ID becomes ID, ID_1, ID_2.
void MakeNamesUnique(std::vector<TOutputColumn> &columns)
{
    for (size_t i = 1; i < columns.size(); ++i) {
        auto taken = [&](const std::string &name) {
            for (size_t j = 0; j < i; ++j)
                if (SameName(columns[j].Name, name))
                    return true;
            return false;
        };
        if (!taken(columns[i].Name))
            continue;
        const std::string base = columns[i].Name;
        for (int n = 1;; ++n)
            if (!taken(base + "_" + std::to_string(n))) {
                columns[i].Name = base + "_" + std::to_string(n);
                break;
            }
    }
}

} // namespace

// Runs a SELECT over a FROM tree. It plans and opens the tables, works out the output columns,
// places WHERE, checks grouping and ORDER BY, and runs the join into record tuples. Then it reads
// or groups the rows, applies DISTINCT, ORDER BY and the row window, and writes the result. A
// non-null `plan` receives the plan text.
std::unique_ptr<TNimbResultTable> ExecuteJoinedSelect(TNimbSQLSelect &select, TNimbSQLContext &context,
                                                      const TNTblResultTarget &target, std::string *plan)
{
    TJoinPlanner planner(select, context);
    TJoinRowSource &source = planner.Source;
    std::unique_ptr<TPlanNode> root = planner.Build();
    // A TNimbSessionLock on the first leaf's session is held until the function returns.
    TNimbSessionLock sessionLock(source.Leaves.front().Table->Session());

    // The output columns.
    std::vector<TOutputColumn> columns;
    auto addColumn = [&](int position, const std::string &label) {
        TOutputColumn c;
        c.Position = position;
        c.Name = label.empty() ? source.ColumnName(position) : label;
        c.Type = source.ColumnType(position);
        c.Size = source.ColumnSize(position);
        columns.push_back(c);
    };
    // A leaf's columns are its fields in order, then the row ID only where the table has one.
    auto addLeafColumns = [&](const TJoinRowSource::Leaf &leaf) {
        for (int p = 0; p < leaf.Width - 1; ++p)
            addColumn(leaf.Base + p, "");
        if (leaf.Source->HasRowIDColumn())
            addColumn(leaf.Base + leaf.Width - 1, "");
    };
    // GROUP BY or HAVING starts grouping, and any aggregate in the select list also turns it on
    // below.
    bool grouping = !select.GroupBy.empty() || select.Having != nullptr;
    int exprNo = 0;
    if (select.SelectAll) {
        for (const auto &leaf : source.Leaves)
            addLeafColumns(leaf);
    } else {
        for (auto &item : select.Items) {
            if (item.IsStar()) {
                // An unqualified * takes every leaf. A qualified one takes each leaf whose table
                // name or alias matches, and raises 33 when none does.
                bool found = item.Qualifier.empty();
                for (const auto &leaf : source.Leaves)
                    if (item.Qualifier.empty() || leaf.Source->Names(item.Qualifier)) {
                        addLeafColumns(leaf);
                        found = true;
                    }
                if (!found)
                    throw NTblException(33, {}, {item.Qualifier + ".*"});
                continue;
            }
            ++exprNo;
            // A plain column item must resolve; its label is the alias, else the field name as
            // written.
            if (!item.Expression) {
                const int position = source.FindColumn(item.Qualifier, item.FieldName);
                if (position < 0)
                    throw NTblException(33, {}, {item.FieldName});
                addColumn(position, item.Alias.empty() ? item.FieldName : item.Alias);
                continue;
            }
            item.Expression->Bind(&source);
            TOutputColumn c;
            c.Expression = item.Expression->Root();
            // An unnamed expression is called Expr plus its 1-based column number, so the third
            // column becomes Expr3.
            c.Name = item.Alias.empty() ? "Expr" + std::to_string(columns.size() + 1) : item.Alias;
            c.Type = c.Expression->ResultType();
            c.Size = c.Expression->ResultSize();
            if (c.Expression->ContainsAggregate())
                grouping = true;
            columns.push_back(c);
        }
    }
    MakeNamesUnique(columns);
    // Columns added later for ORDER BY sit after outputCount and are cut off before the result is
    // written.
    const size_t outputCount = columns.size();

    // Conditions: WHERE parts go as deep as they can.
    if (select.Where && select.Where->Root()) {
        // WHERE is taken from the statement and split at AND, and each part is placed from the
        // root.
        std::vector<std::unique_ptr<TNTblExprNode>> parts;
        SplitConjuncts(select.Where->TakeRoot(), parts);
        for (auto &part : parts)
            planner.Place(*root, std::move(part), false);
    }

    std::vector<int> groupPositions;
    TNTblExprNode *having = select.Having ? select.Having->Root() : nullptr;
    if (grouping) {
        for (const auto &g : select.GroupBy) {
            // GROUP BY names must resolve to joined columns; otherwise error 48 is raised.
            const int position = source.FindColumn(g.Qualifier, g.FieldName);
            if (position < 0)
                throw NTblException(48, {}, {g.Qualifier, g.FieldName});
            groupPositions.push_back(position);
        }
        // Each plain output column must be a grouping column; error 49 names its table, column,
        // position and label. Expression columns are not checked here.
        for (size_t i = 0; i < outputCount; ++i)
            if (columns[i].Position >= 0 &&
                std::find(groupPositions.begin(), groupPositions.end(), columns[i].Position) == groupPositions.end())
                throw NTblException(49, {}, {source.Leaves[static_cast<size_t>(source.LeafOf(columns[i].Position))]
                                                 .Source->TableName(),
                                             source.ColumnName(columns[i].Position), columns[i].Position,
                                             columns[i].Name});
        if (having) {
            // HAVING must pass its own IsApplicable and the grouping check before it is bound to
            // the source.
            if (!having->IsApplicable(source))
                throw NTblException(1069, {}, {having->ToSQL()});
            CheckHavingApplicable(*having, source, groupPositions);
            having->Bind(&source);
        }
    }
    // When grouping, a "group" line goes before the join tree's text.
    if (plan) {
        *plan = planner.Describe(*root);
        if (grouping) {
            std::string line = "group";
            if (!select.GroupBy.empty()) {
                line += " by ";
                for (size_t i = 0; i < select.GroupBy.size(); ++i)
                    line += (i ? ", " : "") +
                            (select.GroupBy[i].Qualifier.empty() ? "" : select.GroupBy[i].Qualifier + ".") +
                            select.GroupBy[i].FieldName;
            }
            if (having)
                line += ": having " + having->ToSQL();
            *plan = line + "\n" + *plan;
        }
    }

    // ORDER BY: an output column by its name, else a joined column (hidden).
    std::vector<TNTblSortKey> sortKeys;
    // An unqualified name first matches an output label. Otherwise the joined column is found and
    // matched to an output column by position. Without grouping, an unlisted column is added as a
    // hidden column, and a name matching nothing raises 1051.
    for (const auto &o : select.OrderBy) {
        std::optional<size_t> found;
        if (o.Qualifier.empty())
            for (size_t i = 0; i < outputCount && !found; ++i)
                if (SameName(columns[i].Name, o.Name))
                    found = i;
        if (!found) {
            const int position = source.FindColumn(o.Qualifier, o.Name);
            for (size_t i = 0; i < columns.size() && !found && position >= 0; ++i)
                if (columns[i].Position == position)
                    found = i;
            // Grouped rows hold only the listed columns, so hidden sort columns are refused when
            // grouping.
            if (!found && position >= 0 && !grouping) {
                TOutputColumn hidden;
                hidden.Position = position;
                hidden.Type = source.ColumnType(position);
                columns.push_back(hidden);
                found = columns.size() - 1;
            }
        }
        if (!found)
            throw NTblException(1051, {}, {o.Name});
        sortKeys.push_back({*found, o.Descending});
    }

    // The joined rows.
    TJoinRunner runner(source);
    // The root covers every leaf, so each tuple has one record per leaf.
    const TTuples tuples = runner.Run(*root);
    const int width = static_cast<int>(source.Leaves.size());
    auto load = [&](size_t i) { source.LoadTuple(tuples.Row(i), 0, width); };
    auto loadNothing = [&]() {
        for (size_t k = 0; k < source.Leaves.size(); ++k)
            source.Load(k, -1);
    };

    std::vector<TOutputRow> rows;
    // Reads every column, hidden ones included, from the loaded tuple. Borrowed values are
    // detached because the next load replaces the images.
    auto readRow = [&](TOutputRow &row) {
        row.Values.resize(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].Expression)
                row.Values[i] = columns[i].Expression->Evaluate();
            else
                source.ReadColumn(columns[i].Position, row.Values[i]);
            if (row.Values[i].Borrowed())
                row.Values[i] = TNTblValue(row.Values[i]);
        }
    };
    if (!grouping) {
        rows.reserve(tuples.Size());
        for (size_t i = 0; i < tuples.Size(); ++i) {
            load(i);
            TOutputRow row;
            row.Order = i;
            readRow(row);
            rows.push_back(std::move(row));
        }
    } else {
        std::vector<TNTblGrouping::Column> groupColumns;
        for (const auto &c : columns)
            groupColumns.push_back({c.Position, c.Expression});
        // Each tuple index is its mark. Rows reloads that tuple, or null rows for -1, before
        // reading a group's plain columns.
        TNTblGrouping groups(source, groupPositions, groupColumns, having);
        for (size_t i = 0; i < tuples.Size(); ++i) {
            load(i);
            groups.Add(static_cast<int64_t>(i));
        }
        for (auto &values : groups.Rows([&](int64_t mark) {
                 if (mark < 0)
                     loadNothing();
                 else
                     load(static_cast<size_t>(mark));
             })) {
            TOutputRow row;
            row.Order = rows.size();
            row.Values = std::move(values);
            rows.push_back(std::move(row));
        }
    }
    // Every leaf ends on a null row, so no Image is left pointing at a record.
    loadNothing();

    // DISTINCT, ORDER BY, then the row window over the rows that remain.
    DistinctAndOrder(rows, outputCount, select.Distinct, sortKeys);
    // FirstRow is 1-based, and a negative Limit means no limit. FirstRow 3 with Limit 2 over 10
    // rows keeps indexes 2 and 3; a FirstRow past the end keeps none.
    const size_t first = select.FirstRow > 1 ? static_cast<size_t>(select.FirstRow - 1) : 0;
    const size_t begin = std::min(first, rows.size());
    size_t end = rows.size();
    if (select.Limit >= 0)
        end = std::min(end, begin + static_cast<size_t>(select.Limit));

    std::vector<TNTblResultColumn> resultColumns;
    for (size_t i = 0; i < outputCount; ++i)
        resultColumns.push_back({columns[i].Name, columns[i].Type, columns[i].Size});
    std::vector<std::vector<TNTblValue>> values;
    values.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        // Hidden ORDER BY columns are dropped before the values move into the result.
        rows[i].Values.resize(outputCount);
        values.push_back(std::move(rows[i].Values));
    }
    rows.clear();
    for (auto &leaf : source.Leaves)
        leaf.Table->Close();
    return WriteResultTable(context, target, resultColumns, values);
}

// ---------------------------------------------------------------- set operations

namespace {

struct TSideRows {
    std::vector<std::string> Names;
    std::vector<TFieldType> Types;
    std::vector<int> Sizes;
    std::vector<std::vector<TNTblValue>> Rows;
};

// The rows of one term, with its columns' names, types and sizes.
TSideRows RunSide(TNimbSQLUnion::Node &node, TNimbSQLContext &context)
{
    // A set-operation node recurses through ExecuteSetOperation. A plain SELECT runs with
    // AllowLive off and Collect pointed at the local collection, then Collect is cleared. Each row
    // is then resized to the column count.
    TNTblCollectedRows collected;
    if (node.Kind != 0) {
        TNTblResultTarget target;
        target.Collect = &collected;
        ExecuteSetOperation(node, context, target, {});
    } else {
        node.Select->AllowLive = false;
        node.Select->Collect = &collected;
        node.Select->Execute(context);
        node.Select->Collect = nullptr;
    }
    TSideRows side;
    for (const auto &c : collected.Columns) {
        side.Names.push_back(c.Name);
        side.Types.push_back(c.Type);
        side.Sizes.push_back(c.Size);
    }
    side.Rows = std::move(collected.Rows);
    for (auto &row : side.Rows)
        row.resize(side.Names.size());
    return side;
}

// Lexicographic comparison with CompareForSort over rows that both have one value per column pair.
int CompareRows(const std::vector<TNTblValue> &a, const std::vector<TNTblValue> &b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (const int c = CompareForSort(a[i], b[i]))
            return c;
    return 0;
}

} // namespace

// Kind 1 is UNION, 3 keeps rows present on both sides and 2 keeps those missing from the second;
// any other kind raises 40. Both sides run to completion before their columns are paired. Values
// are then converted to each pair's common type, the rows combined and sorted by `orderBy` when
// given, and the result written.
std::unique_ptr<TNimbResultTable> ExecuteSetOperation(TNimbSQLUnion::Node &node, TNimbSQLContext &context,
                                                      const TNTblResultTarget &target,
                                                      const std::vector<TNTblOrderItem> &orderBy)
{
    if (node.Kind < 1 || node.Kind > 3)
        throw NTblException(40, {}, {node.Kind});
    TSideRows left = RunSide(*node.Left, context);
    TSideRows right = RunSide(*node.Right, context);

    // The column pairs.
    std::vector<std::pair<size_t, size_t>> pairs;
    auto find = [](const std::vector<std::string> &names, const std::string &name) -> std::optional<size_t> {
        for (size_t i = 0; i < names.size(); ++i)
            if (SameName(names[i], name))
                return i;
        return std::nullopt;
    };
    // CORRESPONDING BY pairs the listed names present on both sides and skips the rest. Plain
    // CORRESPONDING pairs each left column with the first right column of the same name. Otherwise
    // columns pair by position and the counts must agree (error 35), and no pair at all raises 36.
    if (node.Corresponding) {
        if (!node.CorrespondingBy.empty()) {
            for (const auto &name : node.CorrespondingBy) {
                const auto a = find(left.Names, name), b = find(right.Names, name);
                if (a && b)
                    pairs.emplace_back(*a, *b);
            }
        } else {
            for (size_t i = 0; i < left.Names.size(); ++i)
                if (const auto b = find(right.Names, left.Names[i]))
                    pairs.emplace_back(i, *b);
        }
    } else {
        if (left.Names.size() != right.Names.size())
            throw NTblException(35, {}, {static_cast<int>(left.Names.size()), static_cast<int>(right.Names.size())});
        for (size_t i = 0; i < left.Names.size(); ++i)
            pairs.emplace_back(i, i);
    }
    if (pairs.empty())
        throw NTblException(36, {}, {0});

    // Each pair's type: the common type of both columns. Comparing rows
    // (every operation but UNION ALL) needs types with an order.
    const bool compares = !(node.Kind == 1 && node.All);
    std::vector<TNTblResultColumn> columns;
    std::vector<TFieldType> types;
    for (const auto &[a, b] : pairs) {
        const TFieldType ta = left.Types[a] == ftAutoInc ? ftInteger : left.Types[a];
        const TFieldType tb = right.Types[b] == ftAutoInc ? ftInteger : right.Types[b];
        if ((IsBlobField(ta) || IsBlobField(tb)) && compares)
            throw NTblException(39, {}, {left.Names[a], right.Names[b]});
        TFieldType type = ta;
        if (ta != tb) {
            type = CommonType(ta, tb);
            if (type == ftUnknown)
                type = CommonType(tb, ta);
            if (type == ftUnknown)
                throw NTblException(38, {}, {left.Names[a], right.Names[b]});
        }
        types.push_back(type);
        // The result column takes the left side's name and the larger of the two sizes.
        columns.push_back({left.Names[a], type, std::max(left.Sizes[a], right.Sizes[b])});
    }
    // Moves each side's values into pair order and converts them to the pair's type. A failed
    // conversion raises 38 with both names, and nulls keep their own type. The side's rows are
    // emptied afterwards.
    auto project = [&](TSideRows &side, bool first) {
        std::vector<std::vector<TNTblValue>> rows;
        rows.reserve(side.Rows.size());
        for (auto &row : side.Rows) {
            std::vector<TNTblValue> out;
            out.reserve(pairs.size());
            for (size_t i = 0; i < pairs.size(); ++i) {
                TNTblValue v = std::move(row[first ? pairs[i].first : pairs[i].second]);
                if (!v.IsNull() && v.DataType() != types[i]) {
                    try {
                        ConvertTo(v, types[i]);
                    } catch (const NTblException &) {
                        throw NTblException(38, {}, {left.Names[pairs[i].first], right.Names[pairs[i].second]});
                    }
                }
                out.push_back(std::move(v));
            }
            rows.push_back(std::move(out));
        }
        side.Rows.clear();
        return rows;
    };
    std::vector<std::vector<TNTblValue>> a = project(left, true), b = project(right, false);
    auto less = [](const std::vector<TNTblValue> &x, const std::vector<TNTblValue> &y) { return CompareRows(x, y) < 0; };
    auto same = [](const std::vector<TNTblValue> &x, const std::vector<TNTblValue> &y) { return CompareRows(x, y) == 0; };

    std::vector<std::vector<TNTblValue>> rows;
    if (node.Kind == 1) {
        // UNION ALL concatenates the left rows, then the right ones. UNION sorts them and drops
        // equal neighbours, so its rows come out ascending.
        rows = std::move(a);
        for (auto &row : b)
            rows.push_back(std::move(row));
        if (!node.All) {
            std::stable_sort(rows.begin(), rows.end(), less);
            rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
        }
    } else {
        // INTERSECT keeps the first side's rows that the second has, EXCEPT
        // those it does not have; without ALL each row once.
        std::stable_sort(a.begin(), a.end(), less);
        std::stable_sort(b.begin(), b.end(), less);
        // Only the first side is deduplicated. INTERSECT of {1,1,2} and {1} gives {1} without ALL
        // and {1,1} with ALL.
        if (!node.All)
            a.erase(std::unique(a.begin(), a.end(), same), a.end());
        for (auto &row : a) {
            // binary_search uses the same order as the sort above, which keeps b searchable.
            const bool present = std::binary_search(b.begin(), b.end(), row, less);
            if (present == (node.Kind == 3))
                rows.push_back(std::move(row));
        }
    }

    // ORDER BY names match result column names only, which are the left side's names; an unknown
    // name raises 1051. The sort is stable, so ties keep the order produced above.
    if (!orderBy.empty()) {
        std::vector<std::pair<size_t, bool>> keys;
        for (const auto &o : orderBy) {
            std::optional<size_t> found;
            for (size_t i = 0; i < columns.size() && !found; ++i)
                if (SameName(columns[i].Name, o.Name))
                    found = i;
            if (!found)
                throw NTblException(1051, {}, {o.Name});
            keys.emplace_back(*found, o.Descending);
        }
        std::stable_sort(rows.begin(), rows.end(), [&](const auto &x, const auto &y) {
            for (const auto &[i, descending] : keys) {
                int c = CompareForSort(x[i], y[i]);
                if (descending)
                    c = -c;
                if (c)
                    return c < 0;
            }
            return false;
        });
    }
    return WriteResultTable(context, target, columns, rows);
}

} // namespace smulo
