// Running the statements over tables; see NTblSQLCommand.h.
#include "engine/sql/NTblSQLCommand.h"

#include "engine/sql/NTblRelationalAlgebra.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblSQLIndexUse.h"
#include "engine/sql/NTblStrFunc.h"
#include "engine/storage/NTblEngineKeyCompare.h"
#include "platform/core/Streams.h"
#include "platform/data/DatabaseError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace smulo {

namespace {

// The four field types whose values this file writes through BLOB streams after the record image
// is stored, rather than into the image itself. The required-field check below also leaves them
// out.
bool IsBlobField(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

// Compares the lengths first, so names of different length are rejected without upper-casing
// either one. Equal-length names are then compared case-insensitively.
bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && UpperCaseText(a) == UpperCaseText(b);
}

// A table dataset the processor opens for itself: it shows no index-building
// window.
class TSQLTable : public TNimbTable {
public:
    // Every table the processor opens goes through this constructor, so each one is marked as
    // internal before any other setting is made.
    TSQLTable() { internalTable_ = true; }
};

// Picks where the table lives. If either the statement or the context asks for memory, the table
// is in memory with no database name. Otherwise it takes the named database, or the context's
// database when no name is given. The context's database file name is copied only when the
// statement named no database of its own.
std::unique_ptr<TSQLTable> MakeTable(const TNimbSQLContext &context, const std::string &databaseName,
                                     const std::string &tableName, const std::string &password, bool inMemory)
{
    auto table = std::make_unique<TSQLTable>();
    table->SetSessionName(context.SessionName);
    if (inMemory || context.InMemory) {
        table->SetDatabaseName("");
        table->SetInMemory(true);
    } else {
        table->SetDatabaseName(databaseName.empty() ? context.DatabaseName : databaseName);
        if (databaseName.empty() && !context.DatabaseFileName.empty())
            table->SetDatabaseFileName(context.DatabaseFileName);
    }
    table->SetTableName(tableName);
    table->SetPassword(password);
    return table;
}

// The manager's change bracket for a whole statement.
class TManagerLock {
public:
    // Locks the manager on construction and unlocks it in the destructor. The Unlock therefore
    // also runs when the statement throws partway through.
    explicit TManagerLock(TNimbDataManager &dm) : dm_(dm) { dm_.Lock(); }
    ~TManagerLock() { dm_.Unlock(); }
    TManagerLock(const TManagerLock &) = delete;
    TManagerLock &operator=(const TManagerLock &) = delete;

private:
    TNimbDataManager &dm_;
};

// The physical record holding `rowID`, -1 when none (the whole table).
int RecordOfRowID(TNimbDataManager &dm, int32_t rowID)
{
    // Binary search over the ordering of index 0, comparing row ids as unsigned values. This only
    // finds the record if index 0 orders the records by row id in that same unsigned order. When
    // no record holds the id, the search ends with low > high and returns -1.
    const std::vector<int32_t> &order = dm.IndexOrdering(0).Data();
    int low = 0, high = static_cast<int>(order.size()) - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int32_t id = dm.RowID(dm.GetRecord(order[static_cast<size_t>(mid)]));
        // The unsigned cast puts a negative row id after every positive one. This matches the
        // unsigned row-id sort that SELECT uses.
        if (static_cast<uint32_t>(id) == static_cast<uint32_t>(rowID))
            return order[static_cast<size_t>(mid)];
        if (static_cast<uint32_t>(id) < static_cast<uint32_t>(rowID))
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

// Stores `value` into field `fieldNo` of `image` in the field's type. A text
// longer than the field holds raises instead of being cut.
void StoreValue(TNimbDataManager &dm, uint8_t *image, int fieldNo, const TNTblValue &source)
{
    // The value is converted to the field's type only when it is non-null and of another type. The
    // slot is zeroed first, so a shorter value leaves zero bytes behind it.
    const TNTblFieldHeader &h = dm.FieldHeader(fieldNo);
    uint8_t *slot = image + h.Offset;
    TNTblValue value(source);
    if (!value.IsNull() && value.DataType() != h.FieldType)
        ConvertTo(value, h.FieldType);
    std::memset(slot, 0, static_cast<size_t>(h.FieldSize));
    bool null = value.IsNull();
    if (!null) {
        switch (h.FieldType) {
        case ftString: {
            const std::string_view text = value.StringView();
            // The last byte of the slot always stays zero. For example, a FieldSize of 21 holds at
            // most 20 characters, and a 21-character text raises.
            if (text.size() > static_cast<size_t>(h.FieldSize - 1))
                throw Exception("Value too long for field '" + h.FieldName + "': " + std::to_string(text.size()) +
                                " characters, at most " + std::to_string(h.FieldSize - 1));
            std::memcpy(slot, text.data(), text.size());
            // An empty text is stored as null, not as an empty value.
            null = text.empty();
            break;
        }
        case ftWideString: {
            const std::u16string text = value.AsWideString();
            // Each character takes two bytes, and the last two bytes of the slot stay zero. For
            // example, a FieldSize of 42 holds at most 20 characters.
            if (text.size() * 2 > static_cast<size_t>(h.FieldSize - 2))
                throw Exception("Value too long for field '" + h.FieldName + "': " + std::to_string(text.size()) +
                                " characters, at most " + std::to_string((h.FieldSize - 2) / 2));
            // Each character is written low byte first, whatever the byte order of the host.
            for (size_t k = 0; k < text.size(); ++k) {
                slot[2 * k] = static_cast<uint8_t>(text[k] & 0xFF);
                slot[2 * k + 1] = static_cast<uint8_t>(text[k] >> 8);
            }
            null = text.empty();
            break;
        }
        case ftBoolean:
            slot[0] = value.AsBoolean() ? 1 : 0;
            break;
        case ftDate: {
            int32_t days = 0;
            std::memcpy(&days, value.Data(), 4);
            std::memcpy(slot, &days, 4);
            // A day count of zero or less is stored as null. The slot is then zeroed again at the
            // end.
            null = days <= 0;
            break;
        }
        case ftDateTime: {
            double ms = 0;
            std::memcpy(&ms, value.Data(), 8);
            std::memcpy(slot, &ms, 8);
            // A value that is NaN, or is less than one whole day from zero in either direction,
            // counts as null. For example, 3600000 ms divides to about 0.04 days, which truncates
            // to 0, so it becomes null.
            null = std::isnan(ms) || std::trunc(ms / 86400000.0) == 0;
            break;
        }
        default:
            // Other types copy raw bytes, at most FieldSize of them. Any part of a value longer
            // than the field is not copied.
            std::memcpy(slot, value.Data(), static_cast<size_t>(std::min<int32_t>(value.Size(), h.FieldSize)));
            break;
        }
    }
    // A value found to be null here, such as an empty text or a zero date, leaves a slot of all
    // zero bytes and sets the null flag.
    if (null)
        std::memset(slot, 0, static_cast<size_t>(h.FieldSize));
    dm.SetNull(image, fieldNo, null);
}

// Raises the required-field and unique-key messages for the changed image
// of record `recordNo` (-1 for a new record).
void CheckChangedRecord(TNimbDataManager &dm, const std::string &tableName, const uint8_t *oldImage,
                        const uint8_t *image, int recordNo)
{
    // Required fields must be non-null. BLOB-type fields are not checked here, because their
    // contents are written after the record.
    for (int f = 0; f < dm.FieldCount(); ++f) {
        const TNTblFieldHeader &h = dm.FieldHeader(f);
        if (h.Required && dm.IsNull(image, f) && !IsBlobField(h.FieldType))
            DatabaseError("Field '" + h.FieldName + "' must have a value");
    }
    for (int k = 0; k < dm.IndexCount(); ++k) {
        const TNTblIndex &index = dm.Index(k);
        if (!(index.Header.Options & (kIdxUnique | kIdxPrimary)))
            continue;
        // On an update, an index whose key did not change is not checked again. A new record has
        // no old image, so every unique index is checked for it.
        if (oldImage && dm.CompareKeys(k, oldImage, image) == 0)
            continue; // the key did not change
        const std::vector<int32_t> &order = dm.IndexOrdering(k).Data();
        // Lower-bound search: low ends at the first entry in index order whose key is not less
        // than the new key.
        int low = 0, high = static_cast<int>(order.size());
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (dm.CompareKeys(k, dm.GetRecord(order[static_cast<size_t>(mid)]), image) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        // Walks the run of entries with an equal key. The record being changed is skipped, and any
        // other record in the run raises the key violation.
        for (int i = low; i < static_cast<int>(order.size()); ++i) {
            const int other = order[static_cast<size_t>(i)];
            if (dm.CompareKeys(k, dm.GetRecord(other), image) != 0)
                break;
            if (other == recordNo)
                continue;
            DatabaseError("TNimbDataSet.Post - key violation.\r\nTable name = \"" + tableName +
                          "\".\r\nUnique index name = \"" + index.Header.IndexName + "\".");
        }
    }
}

} // namespace

// Maps the comparison to -1, 0 or 1 for sorting. crRightNull counts as greater and crLeftNull as
// less, and every other outcome counts as equal.
int CompareForSort(const TNTblValue &a, const TNTblValue &b)
{
    switch (CompareValues(a, b, false, false)) {
    case crGreater:
    case crRightNull:
        return 1;
    case crLess:
    case crLeftNull:
        return -1;
    default:
        return 0;
    }
}

namespace {

// A column is filled either from a table position or from an Expression. Hidden ORDER BY key
// columns are added after the output columns, with no name.
struct TResultColumn {
    std::string Name;
    TFieldType Type = ftUnknown;
    int Size = 0;
    int SourcePosition = -1;         // a table column, or -1 when computed
    TNTblExpression *Expression = nullptr; // computed columns
};

// RowID is only used for the default row-id ordering of non-grouped results. Group rows leave it
// at 0.
struct TResultRow {
    int32_t RowID = 0;
    std::vector<TNTblValue> Values; // the output columns, then hidden sort keys
};

} // namespace

// Builds a byte key in which equal values give equal bytes. A null is a single zero byte. Any
// other value is a type tag (type plus one, so never zero), a 4-byte length, and then the bytes.
// The length prefix keeps the rows ("ab", "c") and ("a", "bc") apart, although their bytes run
// together the same way.
void AppendDistinctKey(std::string &key, const TNTblValue &v)
{
    if (v.IsNull()) {
        key += '\0';
        return;
    }
    key += static_cast<char>(v.DataType() + 1);
    std::string_view bytes;
    double number = 0;
    if (v.DataType() == ftString || v.DataType() == ftMemo || v.DataType() == ftFmtMemo) {
        bytes = v.StringView();
    } else if (v.DataType() == ftFloat || v.DataType() == ftCurrency) {
        number = v.DataType() == ftFloat ? v.AsFloat() : v.AsCurrency();
        // -0 == 0 is true, so this assignment turns -0 into +0. Both then give the same bytes.
        if (number == 0)
            number = 0; // -0 and 0 are one value
        bytes = std::string_view(reinterpret_cast<const char *>(&number), sizeof number);
    } else {
        bytes = std::string_view(reinterpret_cast<const char *>(v.Data()), static_cast<size_t>(v.Size()));
    }
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    key.append(reinterpret_cast<const char *>(&length), sizeof length);
    key.append(bytes);
}

namespace {

// One generator is seeded once per process and shared by every call. Results lie from 0 to
// 2147483646.
uint32_t RandomNumber()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator() % 2147483647u;
}

} // namespace

// ---------------------------------------------------------------- result tables

TNimbResultTable::TNimbResultTable() : table_(std::make_unique<TSQLTable>()) {}

// The destructor drops the table unless Keep or Drop has already set dropped_.
TNimbResultTable::~TNimbResultTable()
{
    Drop();
}

const std::string &TNimbResultTable::TableName() const
{
    return table_->TableName();
}

const std::string &TNimbResultTable::DatabaseName() const
{
    return table_->DatabaseName();
}

// Drop runs at most once. The flag is set before the attempt, so a failed close or delete is never
// repeated. A table that never got a name is closed but not deleted.
void TNimbResultTable::Drop()
{
    if (dropped_)
        return;
    dropped_ = true;
    try {
        table_->Close();
        if (!table_->TableName().empty())
            table_->DeleteTable();
    } catch (const std::exception &) {
        // An in-memory table nothing else refers to; nothing to report.
    }
}

// ---------------------------------------------------------------- SELECT

TNimbLiveSelect::TNimbLiveSelect() = default;
TNimbLiveSelect::~TNimbLiveSelect() = default;

// Must run before Matches and Restrict. It builds the row source over `dm` and binds the condition
// to that source. Without this, dm_ stays null and Matches rejects every record whenever there is
// a condition.
void TNimbLiveSelect::Bind(TNimbDataManager &dm)
{
    dm_ = &dm;
    source_ = std::make_unique<TTableRowSource>(dm, TableName, Alias);
    if (HasCondition())
        Where->Bind(source_.get());
}

// Any record number outside the table's range fails. The condition is evaluated on a copy of the
// record image. The source is reset afterwards, so it never keeps pointing at a record.
bool TNimbLiveSelect::Matches(int recordNo)
{
    if (!HasCondition())
        return true;
    if (!dm_ || recordNo < 0 || recordNo >= dm_->RecordCount())
        return false;
    auto &source = static_cast<TTableRowSource &>(*source_);
    const uint8_t *image = dm_->GetRecord(recordNo);
    image_.assign(image, image + dm_->RecordSize());
    source.Image = image_.data();
    source.RecordNo = recordNo;
    const bool match = Where->IsTrue();
    source.Image = nullptr;
    source.RecordNo = -1;
    return match;
}

// When `include` covers every record, index candidates are tried under the manager lock. Only
// candidates can stay set, and each is still checked with Matches. For example, with 100 records
// and candidates {3, 7}, at most entries 3 and 7 remain set. Otherwise every included record is
// tested in turn.
void TNimbLiveSelect::Restrict(std::vector<uint8_t> &include)
{
    if (!HasCondition())
        return;
    if (dm_ && static_cast<int>(include.size()) == dm_->RecordCount()) {
        TManagerLock lock(*dm_);
        if (auto candidates = IndexCandidates(*dm_, *source_, Where->Root())) {
            std::vector<uint8_t> narrowed(include.size(), 0);
            for (const int r : *candidates)
                narrowed[static_cast<size_t>(r)] = include[static_cast<size_t>(r)] && Matches(r) ? 1 : 0;
            include.swap(narrowed);
            return;
        }
    }
    for (size_t r = 0; r < include.size(); ++r)
        if (include[r] && !Matches(static_cast<int>(r)))
            include[r] = 0;
}

// A SELECT its base table can show itself: one table, no grouping, no
// aggregates, no computed items; the columns and the order are checked in
// Execute.
bool TNimbSQLSelect::LiveEligible() const
{
    // The checks below cover one plain table, no INTO, no grouping, no DISTINCT with SELECT *, no
    // aggregate in WHERE, and no computed items.
    if (From.size() != 1 || From[0]->IsJoin() || !IntoTable.empty())
        return false;
    if (!GroupBy.empty() || Having)
        return false;
    if (Distinct && SelectAll)
        return false;
    if (Where && Where->Root() && Where->Root()->ContainsAggregate())
        return false;
    for (const auto &item : Items)
        if (item.Expression)
            return false;
    return true;
}

// Earlier results and plans are cleared first, so each run starts with nothing to hand over. Joins
// and several tables go to the relational operators, which fill their own target.
void TNimbSQLSelect::Execute(TNimbSQLContext &context)
{
    result_.reset();
    live_.reset();
    Plan.clear();
    if (From.size() != 1 || From[0]->IsJoin()) {
        TNTblResultTarget target;
        target.TableName = IntoTable;
        target.DatabaseFileName = IntoDatabaseFile;
        target.InMemory = IntoMemory;
        target.Collect = Collect;
        result_ = ExecuteJoinedSelect(*this, context, target, &Plan);
        return;
    }
    const TNTblTableRef &ref = *From[0];
    auto table = MakeTable(context, ref.DatabaseName, ref.TableName, ref.Password, ref.InMemory);
    // The session lock is held until the statement returns. This covers the open, the walk and the
    // writing of the result.
    TNimbSessionLock sessionLock(table->Session());
    table->Open();
    TNimbDataManager &dm = *table->DataManager();
    TTableRowSource source(dm, ref.TableName, ref.Alias);

    // The output columns.
    std::vector<TResultColumn> columns;
    // An empty label uses the column's own name from the row source.
    auto addTableColumn = [&](int position, const std::string &label) {
        TResultColumn c;
        c.SourcePosition = position;
        c.Name = label.empty() ? source.ColumnName(position) : label;
        c.Type = source.ColumnType(position);
        c.Size = source.ColumnSize(position);
        columns.push_back(c);
    };
    // Adds every field in order, then the row id column at position FieldCount when the source has
    // one.
    auto addAllColumns = [&]() {
        for (int i = 0; i < dm.FieldCount(); ++i)
            addTableColumn(i, "");
        if (source.HasRowIDColumn())
            addTableColumn(dm.FieldCount(), "");
    };
    // Grouping is also switched on later by any item that contains an aggregate.
    bool grouping = !GroupBy.empty() || Having != nullptr;
    if (SelectAll) {
        addAllColumns();
    } else {
        for (auto &item : Items) {
            // A qualifier must name the table or its alias, compared without regard to case.
            if (!item.Qualifier.empty() && !SameName(item.Qualifier, ref.TableName) &&
                !SameName(item.Qualifier, ref.Alias))
                throw NTblException(14, {}, {UpperCaseText(ref.TableName), UpperCaseText(ref.Alias),
                                             UpperCaseText(item.Qualifier)});
            if (item.IsStar()) {
                addAllColumns();
                continue;
            }
            if (!item.Expression) {
                const int position = source.FindColumn(item.Qualifier, item.FieldName);
                if (position < 0)
                    throw NTblException(33, {}, {item.FieldName});
                addTableColumn(position, item.Alias.empty() ? item.FieldName : item.Alias);
                continue;
            }
            item.Expression->Bind(&source);
            TResultColumn c;
            c.Expression = item.Expression.get();
            // An unnamed computed item is called Expr plus its 1-based place among the columns so
            // far. For example, the third column becomes Expr3.
            c.Name = item.Alias.empty() ? "Expr" + std::to_string(columns.size() + 1) : item.Alias;
            c.Type = c.Expression->Root()->ResultType();
            c.Size = c.Expression->Root()->ResultSize();
            if (c.Expression->Root()->ContainsAggregate())
                grouping = true;
            columns.push_back(c);
        }
    }
    // Two equal names become NAME, NAME_1, NAME_2, ... (the names so far in
    // a set, the next number to try per name, so long lists stay fast).
    {
        // Names are compared in upper case. For the list A, a, A this gives A, a_1, A_2.
        // nextNumber keeps counting per base name, so each clash starts from the last number
        // tried.
        std::unordered_set<std::string> taken;
        std::unordered_map<std::string, int> nextNumber;
        for (TResultColumn &column : columns) {
            std::string key = UpperCaseText(column.Name);
            if (taken.count(key)) {
                const std::string base = column.Name;
                int &n = nextNumber[key];
                do
                    column.Name = base + "_" + std::to_string(++n);
                while (taken.count(UpperCaseText(column.Name)));
                key = UpperCaseText(column.Name);
            }
            taken.insert(std::move(key));
        }
    }
    // Columns from outputCount onwards are hidden sort keys, and they are never written to the
    // result.
    const size_t outputCount = columns.size();

    // Conditions: every part must apply to this table.
    if (Where && Where->Root()) {
        // The whole WHERE condition must refer only to this table, or the statement raises.
        if (!Where->Root()->IsApplicable(source))
            throw NTblException(1069, {}, {Where->Root()->ToSQL()});
        Where->Bind(&source);
    }

    // Shown on the base table itself when it can be: the condition becomes
    // the restriction, the select list the shown fields.
    // (A password given in the statement stays with the statement: such a
    // table keeps a result table rather than being opened a second time.)
    if (AllowLive && !grouping && LiveEligible() && ref.Password.empty()) {
        // The live form needs each output column to come from a different table column. Repeating
        // a column falls back to a result table. The same flag then also records whether every
        // later check passed.
        bool distinctColumns = true;
        for (size_t i = 0; i < outputCount && distinctColumns; ++i)
            for (size_t j = 0; j < i; ++j)
                if (columns[i].SourcePosition == columns[j].SourcePosition)
                    distinctColumns = false;
        // ORDER BY names an output column by its label, else a table column
        // (as for a result table); the table orders through an index, which
        // takes columns of key types, the row id only ascending. DISTINCT
        // compares the output columns through an index too, and then every
        // ordering column must be one of them.
        std::string orderFields, descendingFields, distinctFields;
        std::vector<int> orderPositions;
        // The row id column (position FieldCount) always counts as a key type. Any other column
        // counts only if its type can be indexed.
        auto keyType = [&](int position) {
            return position == dm.FieldCount() || qzIsIndexableType(source.ColumnType(position));
        };
        // Builds the ";"-separated name lists that TNimbLiveSelect takes.
        auto addName = [](std::string &list, const std::string &name) { list += (list.empty() ? "" : ";") + name; };
        // Resolves each ORDER BY item the same way the result-table path does: first an output
        // label, then a table column.
        for (const auto &o : OrderBy) {
            int position = -1;
            if (o.Qualifier.empty() || SameName(o.Qualifier, ref.TableName) || SameName(o.Qualifier, ref.Alias)) {
                for (size_t i = 0; i < outputCount && position < 0; ++i)
                    if (SameName(columns[i].Name, o.Name))
                        position = columns[i].SourcePosition;
                if (position < 0)
                    position = source.FindColumn(o.Qualifier, o.Name);
            }
            // An unknown column, a non-key type or a descending row id means no live form. An
            // unknown name then raises later, in the result-table path.
            if (position < 0 || !keyType(position) || (position == dm.FieldCount() && o.Descending)) {
                distinctColumns = false; // unknown columns raise their error below
                break;
            }
            // A column ordered twice keeps its first direction only.
            if (std::find(orderPositions.begin(), orderPositions.end(), position) != orderPositions.end())
                continue;
            orderPositions.push_back(position);
            addName(orderFields, source.ColumnName(position));
            if (o.Descending)
                addName(descendingFields, source.ColumnName(position));
        }
        // A live DISTINCT needs every output column to be of a key type. It also needs every ORDER
        // BY column to be among the output columns.
        if (distinctColumns && Distinct) {
            for (size_t i = 0; i < outputCount && distinctColumns; ++i)
                distinctColumns = keyType(columns[i].SourcePosition);
            for (const int position : orderPositions) {
                bool shown = false;
                for (size_t i = 0; i < outputCount; ++i)
                    shown = shown || columns[i].SourcePosition == position;
                distinctColumns = distinctColumns && shown;
            }
            // Distinct rows come in the order of their values, after any
            // ORDER BY columns.
            for (size_t i = 0; i < outputCount && distinctColumns; ++i) {
                const int position = columns[i].SourcePosition;
                addName(distinctFields, source.ColumnName(position));
                if (std::find(orderPositions.begin(), orderPositions.end(), position) == orderPositions.end()) {
                    orderPositions.push_back(position);
                    addName(orderFields, source.ColumnName(position));
                }
            }
        }
        if (distinctColumns) {
            auto live = std::make_unique<TNimbLiveSelect>();
            live->OrderFields = orderFields;
            live->DescendingFields = descendingFields;
            live->DistinctFields = distinctFields;
            live->Limit = Limit;
            live->FirstRow = FirstRow;
            live->DatabaseName = ref.DatabaseName;
            live->TableName = ref.TableName;
            live->Alias = ref.Alias;
            live->Password = ref.Password;
            live->InMemory = ref.InMemory;
            // When the statement names no database and nothing is in memory, the context's
            // database and file are used. This matches MakeTable.
            if (!ref.InMemory && !context.InMemory && ref.DatabaseName.empty()) {
                live->DatabaseName = context.DatabaseName;
                live->DatabaseFileName = context.DatabaseFileName;
            }
            if (context.InMemory)
                live->InMemory = true;
            // With SELECT * the column list stays empty, which means every field under its own
            // name.
            if (!SelectAll)
                for (size_t i = 0; i < outputCount; ++i)
                    live->Columns.emplace_back(source.ColumnName(columns[i].SourcePosition), columns[i].Name);
            // The condition's ownership moves to the live object, which binds it again to the
            // table it opens.
            live->Where = std::move(Where);
            // The processor's own open of the base table ends here. The consumer of TakeLive opens
            // the table itself.
            table->Close();
            live_ = std::move(live);
            return;
        }
    }
    // Each GROUP BY name must be a column of the table.
    std::vector<int> groupPositions;
    if (grouping) {
        for (const auto &g : GroupBy) {
            const int position = source.FindColumn(g.Qualifier, g.FieldName);
            if (position < 0)
                throw NTblException(48, {}, {g.Qualifier, g.FieldName});
            groupPositions.push_back(position);
        }
        // Every plain output column must also be a grouping column. Computed columns, such as
        // aggregates, are exempt.
        for (size_t i = 0; i < outputCount; ++i)
            if (columns[i].SourcePosition >= 0 &&
                std::find(groupPositions.begin(), groupPositions.end(), columns[i].SourcePosition) ==
                    groupPositions.end())
                throw NTblException(49, {}, {ref.TableName, source.ColumnName(columns[i].SourcePosition),
                                             columns[i].SourcePosition, columns[i].Name});
        if (Having && Having->Root()) {
            if (!Having->Root()->IsApplicable(source))
                throw NTblException(1069, {}, {Having->Root()->ToSQL()});
            // HAVING must refer to this table and pass the grouping check before it is bound.
            CheckHavingApplicable(*Having->Root(), source, groupPositions);
            Having->Bind(&source);
        }
    }

    // ORDER BY: an output column by its name, else a table column (hidden key).
    std::vector<TNTblSortKey> sortKeys;
    // ORDER BY looks for an output label first, then a table column. A table column that is
    // already an output column reuses that column. Otherwise, when not grouping, it is added as a
    // hidden key column.
    for (const auto &o : OrderBy) {
        std::optional<size_t> found;
        if (o.Qualifier.empty() || SameName(o.Qualifier, ref.TableName) || SameName(o.Qualifier, ref.Alias)) {
            for (size_t i = 0; i < outputCount && !found; ++i)
                if (SameName(columns[i].Name, o.Name))
                    found = i;
            if (!found) {
                const int position = source.FindColumn(o.Qualifier, o.Name);
                for (size_t i = 0; i < columns.size() && !found && position >= 0; ++i)
                    if (columns[i].SourcePosition == position)
                        found = i;
                // Group rows carry only the output columns, so under grouping an ORDER BY column
                // must appear among them.
                if (!found && position >= 0 && !grouping) {
                    TResultColumn hidden;
                    hidden.SourcePosition = position;
                    hidden.Type = source.ColumnType(position);
                    columns.push_back(hidden);
                    found = columns.size() - 1;
                }
            }
        }
        if (!found)
            throw NTblException(1051, {}, {o.Name});
        sortKeys.push_back({*found, o.Descending});
    }

    // One pass over the records.
    std::vector<TResultRow> rows;
    // Fills every column, hidden keys included. A borrowed value is replaced by a copy before the
    // walk moves to the next record image.
    auto readRow = [&](TResultRow &row) {
        row.Values.resize(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].Expression)
                row.Values[i] = columns[i].Expression->Evaluate();
            else
                source.ReadColumn(columns[i].SourcePosition, row.Values[i]);
            if (row.Values[i].Borrowed())
                row.Values[i] = TNTblValue(row.Values[i]);
        }
    };
    {
        // The manager stays locked for the whole pass over the records.
        TManagerLock lock(dm);
        TRecordWalk walk(dm, source, Where.get());
        int r = 0;
        const uint8_t *image = nullptr;
        if (!grouping) {
            // DISTINCT drops repeated rows as they come: equal values have
            // equal bytes (the string order is case-sensitive).
            std::unordered_set<std::string> seen;
            std::string key;
            while (walk.Next(r, image)) {
                source.Image = image;
                source.RecordNo = r;
                // The walk is given the condition, but each record it returns is still tested
                // here.
                if (Where && Where->Root() && !Where->IsTrue())
                    continue;
                TResultRow row;
                row.RowID = dm.RowID(source.Image);
                readRow(row);
                if (Distinct) {
                    key.clear();
                    for (size_t i = 0; i < outputCount; ++i)
                        AppendDistinctKey(key, row.Values[i]);
                    if (!seen.insert(key).second)
                        continue;
                }
                rows.push_back(std::move(row));
            }
        } else {
            // Each output column goes to the grouping as either a table position or an expression
            // root. Hidden key columns are never added under grouping.
            std::vector<TNTblGrouping::Column> groupColumns;
            for (const auto &c : columns)
                groupColumns.push_back({c.SourcePosition, c.Expression ? c.Expression->Root() : nullptr});
            TNTblGrouping groups(source, groupPositions, groupColumns, Having ? Having->Root() : nullptr);
            while (walk.Next(r, image)) {
                source.Image = image;
                source.RecordNo = r;
                if (Where && Where->Root() && !Where->IsTrue())
                    continue;
                groups.Add(r);
            }
            std::vector<uint8_t> current;
            // Before each group row is computed, the callback points the source at a copy of the
            // record marked for that group. A negative mark leaves the source with no record.
            for (auto &values : groups.Rows([&](int64_t mark) {
                     source.Image = nullptr;
                     source.RecordNo = -1;
                     if (mark < 0)
                         return;
                     const uint8_t *image = dm.GetRecord(static_cast<int>(mark));
                     current.assign(image, image + dm.RecordSize());
                     source.Image = current.data();
                     source.RecordNo = static_cast<int>(mark);
                 })) {
                TResultRow row;
                row.Values = std::move(values);
                rows.push_back(std::move(row));
            }
        }
        // Clears the source's pointer so no later read can use the record image after the walk.
        source.Image = nullptr;
    }

    // Order: row ids (the default), DISTINCT, ORDER BY, then TOP.
    if (!grouping)
        std::sort(rows.begin(), rows.end(), [](const TResultRow &a, const TResultRow &b) {
            return static_cast<uint32_t>(a.RowID) < static_cast<uint32_t>(b.RowID);
        });
    DistinctAndOrder(rows, outputCount, Distinct, sortKeys);
    // This is the TOP window. With FirstRow 3 and Limit 2 over 10 rows, begin is 2 and end is 4,
    // which keeps rows 3 and 4. A FirstRow of 1 or less starts at the first row, and a FirstRow
    // past the end gives no rows.
    if (Limit >= 0 || FirstRow > 1) {
        const size_t first = FirstRow > 1 ? static_cast<size_t>(FirstRow - 1) : 0;
        const size_t begin = std::min(first, rows.size());
        size_t end = rows.size();
        if (Limit >= 0)
            end = std::min(end, begin + static_cast<size_t>(Limit));
        rows = std::vector<TResultRow>(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(begin)),
                                       std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // The base table is closed before the result table is created and filled.
    table->Close();

    // Only the output columns are described, so the hidden sort keys are dropped here.
    std::vector<TNTblResultColumn> resultColumns;
    for (size_t i = 0; i < outputCount; ++i)
        resultColumns.push_back({columns[i].Name, columns[i].Type, columns[i].Size});
    std::vector<std::vector<TNTblValue>> values;
    values.reserve(rows.size());
    for (auto &row : rows)
        values.push_back(std::move(row.Values));
    rows.clear();
    TNTblResultTarget target;
    target.TableName = IntoTable;
    target.DatabaseFileName = IntoDatabaseFile;
    target.InMemory = IntoMemory;
    target.Collect = Collect;
    result_ = WriteResultTable(context, target, resultColumns, values);
}

// ---------------------------------------------------------------- result tables

std::unique_ptr<TNimbResultTable> WriteResultTable(const TNimbSQLContext &context, const TNTblResultTarget &target,
                                                   std::vector<TNTblResultColumn> &columns,
                                                   std::vector<std::vector<TNTblValue>> &rows)
{
    // The result table: column types and sizes that hold every value.
    auto result = std::make_unique<TNimbResultTable>();
    // Works out each column's type and size from the values. It then creates, fills and closes the
    // table, unless the rows are to be collected.
    TNimbTable &out = result->Table();
    out.SetSessionName(context.SessionName);
    // The result table is created without indexes of its own.
    out.SetAutoIndexes(false);
    if (target.TableName.empty()) {
        out.SetDatabaseName("");
        out.SetInMemory(true);
        // An unnamed result gets an "@TABLE" name with a random number. New names are drawn until
        // one does not exist yet.
        do
            out.SetTableName("@TABLE" + std::to_string(RandomNumber()));
        while (out.Exists());
    } else {
        // SELECT ... INTO: a new table beside the context's tables; an
        // existing one is never replaced.
        if (target.InMemory || context.InMemory) {
            out.SetDatabaseName("");
            out.SetInMemory(true);
        } else if (!target.DatabaseFileName.empty()) {
            out.SetDatabaseName("");
            out.SetDatabaseFileName(target.DatabaseFileName);
        } else {
            out.SetDatabaseName(context.DatabaseName);
            if (!context.DatabaseFileName.empty())
                out.SetDatabaseFileName(context.DatabaseFileName);
        }
        // Kept from here on: a failure must never drop a table of that name.
        result->Keep();
        out.SetTableName(target.TableName);
        if (out.Exists())
            throw NTblException(2117, {}, {target.TableName});
    }
    out.FieldDefs().Clear();
    out.IndexDefs().Clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        TNTblResultColumn &c = columns[i];
        // An autoincrement source becomes a plain integer column. Values are copied into it as
        // they are, not renumbered.
        TFieldType type = c.Type == ftAutoInc ? ftInteger : c.Type;
        // An unknown or boolean column takes the type of its first non-null value. If every value
        // is null, a boolean column stays boolean and an unknown one becomes integer.
        if (type == ftUnknown || type == ftBoolean) {
            for (const auto &row : rows)
                if (!row[i].IsNull()) {
                    type = row[i].DataType();
                    break;
                }
            if (type == ftUnknown)
                type = c.Type == ftBoolean ? ftBoolean : ftInteger;
        }
        if (type == ftAutoInc)
            type = ftInteger;
        int size = 0;
        // Text values are converted in place to the column's type, so the later writes see that
        // type. The size is the longest length, but never less than the declared size or 1. A wide
        // column uses two bytes per character.
        if (type == ftString || type == ftWideString) {
            size_t longest = static_cast<size_t>(std::max(c.Size, 1));
            for (auto &row : rows) {
                if (row[i].IsNull())
                    continue;
                if (row[i].DataType() != type)
                    ConvertTo(row[i], type);
                longest = std::max(longest, type == ftString ? row[i].StringView().size()
                                                             : row[i].AsWideString().size());
            }
            size = static_cast<int>(type == ftWideString ? longest * 2 : longest);
            // A narrow text column longer than 8000 characters becomes a memo with size 0, so its
            // values are written as BLOBs.
            if (type == ftString && longest > 8000) {
                type = ftMemo;
                size = 0;
            }
        }
        c.Type = type;
        c.Size = size;
        out.FieldDefs().Add(c.Name, type, size, false);
    }
    // The columns, with their final types, and the rows are handed to the collector instead. No
    // table is created, and Keep stops the destructor from trying to delete one.
    if (target.Collect) {
        result->Keep(); // never created
        target.Collect->Columns = columns;
        target.Collect->Rows = std::move(rows);
        rows.clear();
        return nullptr;
    }
    out.CreateTable();
    out.Open();
    TNimbDataManager &rdm = *out.DataManager();
    {
        TManagerLock lock(rdm);
        std::vector<uint8_t> image(static_cast<size_t>(rdm.RecordSize()));
        // Result rows get row ids 1, 2, 3 and so on, in the order the rows arrive.
        int32_t rowID = 0;
        for (auto &row : rows) {
            std::fill(image.begin(), image.end(), 0);
            rdm.SetRowID(image.data(), ++rowID);
            // BLOB contents are kept aside and written after AppendRecord, because they need the
            // record number of the new record.
            std::vector<std::pair<int, std::string>> blobs;
            for (size_t i = 0; i < columns.size(); ++i) {
                const int f = static_cast<int>(i);
                // BLOB fields only set their null flag in the image. Binary values keep their raw
                // bytes, and every other value is written as text.
                if (IsBlobField(columns[i].Type)) {
                    const TNTblValue &v = row[i];
                    rdm.SetNull(image.data(), f, v.IsNull());
                    if (!v.IsNull()) {
                        std::string bytes;
                        if (v.DataType() == ftBlob || v.DataType() == ftGraphic) {
                            bytes.assign(reinterpret_cast<const char *>(v.Data()), static_cast<size_t>(v.Size()));
                        } else {
                            TNTblValue text(v);
                            if (text.DataType() != ftString && text.DataType() != ftMemo &&
                                text.DataType() != ftFmtMemo)
                                ConvertTo(text, ftString);
                            bytes = std::string(text.StringView());
                        }
                        blobs.emplace_back(f, std::move(bytes));
                    }
                    continue;
                }
                StoreValue(rdm, image.data(), f, row[i]);
            }
            rdm.AppendRecord(image.data(), -1);
            for (const auto &[f, bytes] : blobs) {
                TMemoryStream stream;
                stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
                stream.SetPosition(0);
                // RecordCount() - 1 is taken as the number of the record just appended.
                rdm.WriteBLOBValue(&stream, f, rdm.RecordCount() - 1);
            }
        }
    }
    // The table is closed but kept. It lives on until the returned object drops it or someone else
    // takes it over.
    out.Close();
    return result;
}

// ---------------------------------------------------------------- UPDATE

namespace {

// Whether the rows `select` finds would be those of a temporary result
// table rather than of its one table.
bool MakesTemporaryResult(const TNimbSQLSelect &select)
{
    // A SELECT over one table whose rows are not grouped is the only shape UPDATE and DELETE can
    // run on directly.
    return select.From.size() != 1 || select.From[0]->IsJoin() || !select.GroupBy.empty() || select.Having ||
           (select.Where && select.Where->Root() && select.Where->Root()->ContainsAggregate());
}

} // namespace


// UPDATE runs on the rewritten SELECT's single table and condition. Columns and Values are paired
// by index.
void TNimbSQLUpdate::Execute(TNimbSQLContext &context)
{
    if (MakesTemporaryResult(*Select))
        throw Exception("UPDATE cannot run over a join or a grouping: it would change rows of a temporary result, "
                        "not of the table");
    auto table = MakeTable(context, "", TableName, Password, InMemory);
    TNimbSessionLock sessionLock(table->Session());
    table->Open();
    TNimbDataManager &dm = *table->DataManager();
    TTableRowSource source(dm, TableName, "");
    std::vector<int> fieldNos;
    for (const auto &name : Columns) {
        // A position equal to FieldCount stands for the row id column. That column is refused when
        // the table shows no row id column.
        const int f = dm.InternalGetFieldNo(name);
        if (f == dm.FieldCount() && !source.HasRowIDColumn())
            throw NTblException(2108, {}, {name});
        fieldNos.push_back(f);
    }
    TNTblExpression *where = Select->Where.get();
    if (where && where->Root()) {
        if (!where->Root()->IsApplicable(source))
            throw NTblException(1069, {}, {where->Root()->ToSQL()});
        where->Bind(&source);
    } else {
        where = nullptr;
    }
    // The SET expressions are bound to the same source as the condition, so they read the record
    // being changed.
    for (auto &v : Values)
        v->Bind(&source);

    int count = 0;
    // The destructor reports the count even when the statement throws. Rows changed before a
    // failure are still counted, and a row id clash reports -1.
    struct Report {
        TNimbSQLContext &context;
        int &count;
        ~Report() { context.RowsAffected = context.StatementRows = count; }
    } report{context, count};
    TManagerLock lock(dm);
    // One pass in record order. An update replaces its record in place, so
    // every record is met exactly once whatever the change does to its keys
    // or to the condition; the pass reads ahead, and only the record being
    // changed is written, so the records read ahead stay valid.
    const size_t size = static_cast<size_t>(dm.RecordSize());
    // oldImage is the record as stored, and newImage collects the assignments made to it.
    std::vector<uint8_t> oldImage(size), newImage(size);
    TRecordWalk walk(dm, source, where);
    int r = 0;
    const uint8_t *stored = nullptr;
    while (walk.Next(r, stored)) {
        source.Image = stored;
        source.RecordNo = r;
        if (where && !where->IsTrue())
            continue;
        oldImage.assign(stored, stored + size);
        newImage = oldImage;
        // The SET expressions read oldImage, not the image being built. So SET A = B, B = A
        // exchanges the two values instead of copying one into both.
        source.Image = oldImage.data();
        std::vector<std::pair<int, std::optional<std::string>>> blobs;
        for (size_t i = 0; i < Values.size(); ++i) {
            const TNTblValue &value = Values[i]->Evaluate();
            const int f = fieldNos[i];
            // A new row id must not be null, and it must not be held by any other record in the
            // table. Keeping the record's own id is allowed.
            if (f == dm.FieldCount()) {
                TNTblValue id(value);
                if (id.IsNull())
                    DatabaseError("Field '" + dm.IDFieldName() + "' must have a value");
                ConvertTo(id, ftInteger);
                const int32_t rowID = id.AsInteger();
                if (rowID != dm.RowID(oldImage.data()) && RecordOfRowID(dm, rowID) >= 0) {
                    count = -1;
                    throw NTblException(2157, {}, {rowID});
                }
                dm.SetRowID(newImage.data(), rowID);
                continue;
            }
            const TNTblFieldHeader &h = dm.FieldHeader(f);
            // A null BLOB value is held as nullopt and written later as an empty stream. A memo,
            // or a non-BLOB value, is written as text, and binary values as raw bytes. An empty
            // result sets the null flag.
            if (IsBlobField(h.FieldType)) {
                if (value.IsNull()) {
                    blobs.emplace_back(f, std::nullopt);
                } else if (h.FieldType == ftMemo || h.FieldType == ftFmtMemo || !IsBlobField(value.DataType())) {
                    TNTblValue text(value);
                    if (text.DataType() != ftString && text.DataType() != ftMemo && text.DataType() != ftFmtMemo)
                        ConvertTo(text, ftString);
                    blobs.emplace_back(f, std::string(text.StringView()));
                } else {
                    blobs.emplace_back(f, std::string(reinterpret_cast<const char *>(value.Data()),
                                                      static_cast<size_t>(value.Size())));
                }
                dm.SetNull(newImage.data(), f, !blobs.back().second || blobs.back().second->empty());
                continue;
            }
            StoreValue(dm, newImage.data(), f, value);
        }
        // A record whose image did not change and has no BLOB assignment is counted, but not
        // checked or written.
        if (blobs.empty() && newImage == oldImage) {
            ++count;
            continue;
        }
        // The required and unique checks run against the table before this record is replaced,
        // with the record itself excluded.
        CheckChangedRecord(dm, TableName, oldImage.data(), newImage.data(), r);
        dm.UpdateRecord(newImage.data(), -1, r);
        for (const auto &[f, bytes] : blobs) {
            TMemoryStream stream;
            if (bytes)
                stream.Write(bytes->data(), static_cast<int64_t>(bytes->size()));
            stream.SetPosition(0);
            // BLOBs are written after UpdateRecord, into the record number `r` that was just
            // updated.
            dm.WriteBLOBValue(&stream, f, r);
        }
        ++count;
    }
}

// ---------------------------------------------------------------- DELETE

void TNimbSQLDelete::Execute(TNimbSQLContext &context)
{
    // DELETE needs the same single, ungrouped table as UPDATE, so From[0] is the only table
    // reference.
    if (MakesTemporaryResult(*Select))
        throw Exception("DELETE cannot run over a join or a grouping: it would delete rows of a temporary result, "
                        "not of the table");
    const TNTblTableRef &ref = *Select->From[0];
    auto table = MakeTable(context, ref.DatabaseName, ref.TableName, ref.Password, ref.InMemory);
    TNimbSessionLock sessionLock(table->Session());
    table->Open();
    TNimbDataManager &dm = *table->DataManager();
    TTableRowSource source(dm, ref.TableName, ref.Alias);
    TNTblExpression *where = Select->Where.get();
    if (where && where->Root()) {
        if (!where->Root()->IsApplicable(source))
            throw NTblException(1069, {}, {where->Root()->ToSQL()});
        where->Bind(&source);
    } else {
        where = nullptr;
    }
    int count = 0;
    struct Report {
        TNimbSQLContext &context;
        int &count;
        ~Report() { context.RowsAffected = context.StatementRows = count; }
    } report{context, count};
    TManagerLock lock(dm);
    // The matching record numbers are collected first, and nothing is deleted while the walk is
    // still reading records.
    std::vector<int> records;
    {
        TRecordWalk walk(dm, source, where);
        int r = 0;
        const uint8_t *image = nullptr;
        while (walk.Next(r, image)) {
            source.Image = image;
            source.RecordNo = r;
            if (!where || where->IsTrue())
                records.push_back(r);
        }
    }
    source.Image = nullptr;
    // All at once: the indexes are kept in one pass, not once per record.
    dm.qzDeleteRecords(records);
    // The count is set only after qzDeleteRecords returns. If it throws, Report still writes 0.
    count = static_cast<int>(records.size());
}

// ---------------------------------------------------------------- INSERT

namespace {

// A value in the form SetFieldValue takes for a field of type `type`.
TNimbFieldValue FieldValueOf(const TNTblValue &source, TFieldType type, const std::string &fieldName, int fieldSize)
{
    // Produces the byte form for SetFieldValue. A null source stays null, and an empty BLOB or
    // empty text also ends up null.
    TNimbFieldValue out;
    out.FieldType = type;
    TNTblValue value(source);
    if (value.IsNull()) {
        out.IsNull = true;
        return out;
    }
    if (IsBlobField(type)) {
        std::string bytes;
        if (type == ftMemo || type == ftFmtMemo || !IsBlobField(value.DataType())) {
            if (value.DataType() != ftString && value.DataType() != ftMemo && value.DataType() != ftFmtMemo)
                ConvertTo(value, ftString);
            bytes = std::string(value.StringView());
        } else {
            bytes.assign(reinterpret_cast<const char *>(value.Data()), static_cast<size_t>(value.Size()));
        }
        out.Data.assign(bytes.begin(), bytes.end());
        out.IsNull = out.Data.empty();
        return out;
    }
    // An autoincrement field takes an integer. The second null check catches a conversion that
    // returns null.
    const TFieldType target = type == ftAutoInc ? ftInteger : type;
    if (value.DataType() != target)
        ConvertTo(value, target);
    if (value.IsNull()) {
        out.IsNull = true;
        return out;
    }
    if (target == ftString) {
        const std::string_view text = value.StringView();
        // The same limit as StoreValue applies: for example, a fieldSize of 11 takes at most 10
        // characters.
        if (static_cast<int>(text.size()) > fieldSize - 1)
            throw Exception("Value too long for field '" + fieldName + "': " + std::to_string(text.size()) +
                            " characters, at most " + std::to_string(fieldSize - 1));
        out.Data.assign(text.begin(), text.end());
    } else if (target == ftWideString) {
        const std::u16string text = value.AsWideString();
        if (static_cast<int>(text.size() * 2) > fieldSize - 2)
            throw Exception("Value too long for field '" + fieldName + "'");
        for (const char16_t c : text) {
            out.Data.push_back(static_cast<uint8_t>(c & 0xFF));
            out.Data.push_back(static_cast<uint8_t>(c >> 8));
        }
    } else {
        out.Data.assign(value.Data(), value.Data() + value.Size());
    }
    out.IsNull = out.Data.empty();
    return out;
}

} // namespace

// With VALUES, one row is inserted. With a query, its rows are inserted one record at a time
// through Insert and Post. StatementRows counts the posted rows.
void TNimbSQLInsert::Execute(TNimbSQLContext &context)
{
    auto table = MakeTable(context, "", TableName, Password, IntoMemory);
    table->SetCacheEnabled(false);
    TNimbSessionLock sessionLock(table->Session());
    table->Open();
    TNimbDataManager &dm = *table->DataManager();
    // The row id column can only be filled when the table's row ids are in autoincrement mode.
    const bool rowIDColumn = dm.TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc;
    // The field of value i: named by the column list when its length matches,
    // else the table's i-th field (the row id column last).
    auto targetOf = [&](size_t i, size_t valueCount, bool byNameWhenPresent) {
        // For query rows (byNameWhenPresent), the column names are used for as many places as they
        // cover. For VALUES they are used only when their count equals the number of values. An
        // empty name falls back to position. For example, (B, A) VALUES (1, 2) puts 1 into B,
        // while (B) VALUES (1, 2) fills fields 0 and 1.
        if (!Columns.empty() && (byNameWhenPresent ? i < Columns.size() : Columns.size() == valueCount) &&
            !Columns[i].empty())
            return dm.InternalGetFieldNo(Columns[i]);
        return static_cast<int>(i);
    };
    // Position FieldCount is the row id. A null id leaves the table to assign the next one. An id
    // already in use cancels the insert and raises the caller's error number.
    auto putValue = [&](int f, const TNTblValue &value, int autoIncError) {
        if (f < 0 || f > dm.FieldCount() || (f == dm.FieldCount() && !rowIDColumn))
            throw NTblException(9, {}, {TableName, f});
        if (f == dm.FieldCount()) {
            TNTblValue id(value);
            if (id.IsNull())
                return; // the next row id is given
            ConvertTo(id, ftInteger);
            if (RecordOfRowID(dm, id.AsInteger()) >= 0) {
                table->Cancel();
                throw NTblException(autoIncError, {}, {id.AsInteger()});
            }
            table->SetFieldValue(FieldValueOf(id, ftAutoInc, "", 0), f);
            return;
        }
        const TNTblFieldHeader &h = dm.FieldHeader(f);
        table->SetFieldValue(FieldValueOf(value, h.FieldType, h.FieldName, h.FieldSize), f);
    };
    if (!Select) {
        table->Insert();
        try {
            for (size_t i = 0; i < Values.size(); ++i) {
                // VALUES expressions are bound to no row source.
                Values[i]->Bind(nullptr);
                const TNTblValue value(Values[i]->Evaluate());
                putValue(targetOf(i, Values.size(), false), value, 2158);
            }
            table->Post();
        } catch (...) {
            if (table->State() == dsInsert)
                table->Cancel();
            throw;
        }
        context.StatementRows = 1;
        return;
    }
    // A query its base table can answer is streamed from that table; the
    // matching records are noted first, so rows this statement adds to the
    // same table are never read again. Anything else (a join, a grouping)
    // comes from its temporary result table, dropped afterwards.
    Select->AllowLive();
    // AllowLive lets a single-table query come back as a live description instead of a copied
    // result table.
    Select->Execute(context);
    // The source's columns go to the named columns, else to the table's
    // fields in order (the row id column not counted); more source columns
    // than places is an error.
    auto checkWidth = [&](size_t width) {
        // Without a column list, the table's fields are the places, and the row id column is not
        // counted.
        const size_t places = Columns.empty() ? static_cast<size_t>(dm.FieldCount()) : Columns.size();
        if (width > places)
            throw Exception("INSERT INTO " + TableName + ": the query yields " + std::to_string(width) +
                            " columns, but only " + std::to_string(places) + " can be filled");
    };
    context.StatementRows = 0;
    if (std::unique_ptr<TNimbLiveSelect> live = Select->TakeLive()) {
        TSQLTable base;
        base.SetSessionName(context.SessionName);
        if (live->InMemory) {
            base.SetDatabaseName("");
            base.SetInMemory(true);
        } else {
            base.SetDatabaseName(live->DatabaseName);
            if (!live->DatabaseFileName.empty())
                base.SetDatabaseFileName(live->DatabaseFileName);
        }
        base.SetTableName(live->TableName);
        base.SetPassword(live->Password);
        base.Open();
        TNimbDataManager &sdm = *base.DataManager();
        TTableRowSource source(sdm, live->TableName, live->Alias);
        std::vector<int> positions;
        // An empty column list means every field of the source table, in field order. Otherwise
        // each column is looked up by its table field name.
        if (live->Columns.empty()) {
            for (int f = 0; f < sdm.FieldCount(); ++f)
                positions.push_back(f);
        } else {
            for (const auto &column : live->Columns)
                positions.push_back(source.FindColumn("", column.first));
        }
        checkWidth(positions.size());
        std::vector<int> records;
        {
            // The matching records are collected under the source's lock, before anything is
            // inserted. Records added later by this statement are never considered.
            TManagerLock lock(sdm);
            live->Bind(sdm);
            const int count = sdm.RecordCount();
            for (int r = 0; r < count; ++r)
                if (live->Matches(r))
                    records.push_back(r);
        }
        std::vector<uint8_t> image;
        for (const int r : records) {
            // Each record's image is copied, so the source reads a stable image while inserts run
            // on the target table.
            const uint8_t *stored = sdm.GetRecord(r);
            image.assign(stored, stored + sdm.RecordSize());
            source.Image = image.data();
            source.RecordNo = r;
            table->Insert();
            try {
                for (size_t c = 0; c < positions.size(); ++c) {
                    TNTblValue value;
                    source.ReadColumn(positions[c], value);
                    putValue(targetOf(c, positions.size(), true), TNTblValue(value), 2159);
                }
                table->Post();
            } catch (...) {
                if (table->State() == dsInsert)
                    table->Cancel();
                throw;
            }
            ++context.StatementRows;
        }
        return;
    }
    std::unique_ptr<TNimbResultTable> rows = Select->TakeResult();
    // No result table means there are no rows to insert, and StatementRows stays 0.
    if (!rows)
        return;
    TNimbTable &copy = rows->Table();
    copy.Open();
    TNimbDataManager &cdm = *copy.DataManager();
    TTableRowSource source(cdm, copy.TableName(), "");
    checkWidth(static_cast<size_t>(cdm.FieldCount()));
    for (int r = 0; r < cdm.RecordCount(); ++r) {
        // Each record image is copied before its columns are read into the insert.
        std::vector<uint8_t> image(cdm.GetRecord(r), cdm.GetRecord(r) + cdm.RecordSize());
        source.Image = image.data();
        source.RecordNo = r;
        table->Insert();
        try {
            for (int c = 0; c < cdm.FieldCount(); ++c) {
                TNTblValue value;
                source.ReadColumn(c, value);
                putValue(targetOf(static_cast<size_t>(c), static_cast<size_t>(cdm.FieldCount()), true),
                         TNTblValue(value), 2159);
            }
            table->Post();
        } catch (...) {
            if (table->State() == dsInsert)
                table->Cancel();
            throw;
        }
        ++context.StatementRows;
    }
    // Only the copy is closed here. The result object `rows` drops the temporary table when it
    // goes out of scope.
    copy.Close();
}

} // namespace smulo
