// Locate and Lookup of TNimbDataset: one equality condition per key field,
// answered through the index searches of the filter evaluation where they
// help, and the choice among the candidates in visible order.
#include "engine/dataset/NimbTableDataset.h"

#include "platform/core/Exception.h"

#include <algorithm>

namespace smulo {

namespace {

// Types whose value is taken as the field stores it; the others (texts,
// BLOBs) are prepared from their text.
bool IsTypedValue(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
    case ftAutoInc:
        return true;
    default:
        return false;
    }
}

bool SupportedVariant(uint16_t type)
{
    // Any other variant type makes FindLocateRecord throw.
    switch (type) {
    case varSmallint:
    case varInteger:
    case varDouble:
    case varCurrency:
    case varDate:
    case varOleStr:
    case varBoolean:
    case varByte:
    case varWord:
    case varInt64:
    case varString:
        return true;
    default:
        return false;
    }
}

} // namespace

// Builds the conditions and finds the physical record to show and its
// visible `position`: -1 when none (or a value is NULL, then `nullValue` is
// set).
int TNimbDataset::FindLocateRecord(const std::vector<TField *> &fields, const std::vector<Variant> &values,
                                   TLocateOptions options, bool &nullValue, int &position)
{
    position = -1;
    TFilterOptions filterOptions;
    // A locate without loPartialKey forbids partial matches in every condition.
    if (options.Contains(loCaseInsensitive))
        filterOptions.Include(foCaseInsensitive);
    if (!options.Contains(loPartialKey))
        filterOptions.Include(foNoPartialCompare);
    std::vector<TSearchOperation> conditions(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const Variant &value = values[i];
        // A NULL or empty value stops the search at once. nullValue is only ever set, never
        // cleared, so the caller must start it false.
        if (value.IsNull() || value.IsEmpty()) {
            nullValue = true;
            return -1;
        }
        if (!SupportedVariant(value.VarType()))
            throw Exception("TNimbDataset.PrepareAndLocate - Unsupported variant type " +
                            std::to_string(value.VarType()));
        TField &field = *fields[i];
        TSearchOperation &op = conditions[i];
        op.Kind = sikCondition;
        const int tableNo = TableFieldNo(field);
        // The ID field has no stored header; it gets -1 and is treated as ftAutoInc.
        op.FieldNo = tableNo >= dm_->FieldCount() ? -1 : tableNo;
        op.FieldName = field.FieldName();
        op.Operator = soEqual;
        op.Partial = options.Contains(loPartialKey);
        const TFieldType type = op.FieldNo < 0 ? ftAutoInc : dm_->FieldHeader(op.FieldNo).FieldType;
        if (!IsTypedValue(type)) {
            searchTarget_.PrepareValueBuffer(op, value.AsString());
            // For example, a field holding 10 characters cannot equal an 11-character value.
            if (op.ValueCut)
                return -1; // longer than the field holds: no stored text equals it
            continue;
        }
        // Other types take the value as the field itself would store it, so
        // floats and date-times keep their precision.
        EnsureKeyBuffers();
        const int savedBuffer = setKeyBuffer_;
        const TDataSetState savedState = SetTempState(dsSetKey);
        // Scratch buffer 3 receives the field's SetValue, converted as the field stores it.
        // BufferSize bytes of that record image become the condition's value.
        setKeyBuffer_ = 3;
        try {
            ClearKeyBuffer(3);
            field.SetValue(value);
        } catch (...) {
            setKeyBuffer_ = savedBuffer;
            RestoreState(savedState);
            throw;
        }
        setKeyBuffer_ = savedBuffer;
        RestoreState(savedState);
        const uint8_t *record = keyBuffers_[3].Record();
        op.ValueBuffer.assign(record, record + dm_->BufferSize());
        op.ValueIsNull = false;
        op.ValueCut = false;
    }

    auto matches = [&](const TSearchOperation &op, int recordNo) {
        // Each test copies the record image before matching it against the condition.
        const std::vector<uint8_t> image(dm_->GetRecord(recordNo), dm_->GetRecord(recordNo) + recordSize_);
        return searchTarget_.IsRecordMatches(op, filterOptions, image.data(), recordNo);
    };

    // Only a single condition looks for an index. The empty descFields limits the choice to
    // indexes without a descending field list, and case sensitivity follows loCaseInsensitive.
    const TIndexDef *single = conditions.size() == 1 ? FindIndexForFields(fields[0]->FieldName(), std::string(),
                                                                          !options.Contains(loCaseInsensitive))
                                                     : nullptr;
    // One condition on the leading key field of the current index: the
    // visible list is in that order, so one bisection finds the first match.
    if (single && dm_->IndexNoOf(single->Name()) == currentIndex_ && !conditions[0].ValueBuffer.empty() &&
        dm_->Index(currentIndex_).Header.FieldNos[0] == conditions[0].FieldNo) {
        const uint8_t *key = conditions[0].ValueBuffer.data();
        const bool partial = options.Contains(loPartialKey);
        int low = 0;
        int high = static_cast<int>(visible_.size());
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (dm_->CompareKeys(currentIndex_, dm_->GetRecord(visible_[static_cast<size_t>(mid)]), key, 1, partial) <
                0)
                low = mid + 1;
            else
                high = mid;
        }
        // The list is sorted on that field, so if the first candidate does not match, no later one
        // does.
        if (low < static_cast<int>(visible_.size()) && matches(conditions[0], visible_[static_cast<size_t>(low)])) {
            position = low;
            return visible_[static_cast<size_t>(low)];
        }
        return -1;
    }

    // One condition without a fitting index: the first visible match.
    if (conditions.size() == 1 && !single) {
        for (size_t p = 0; p < visible_.size(); ++p)
            if (matches(conditions[0], visible_[p])) {
                position = static_cast<int>(p);
                return visible_[p];
            }
        return -1;
    }

    // The most selective condition gives the candidates.
    const int physicalCount = dm_->RecordCount();
    size_t chosen = 0;
    std::vector<int32_t> candidates;
    bool haveCandidates = false;
    for (size_t i = 0; i < conditions.size(); ++i) {
        std::vector<int32_t> found;
        const int count = searchTarget_.GetMatchedRecordsArray(conditions[i], filterOptions, found);
        // The condition with the fewest matches supplies the candidates; on a tie the earlier one
        // is kept. The loop stops early once a condition matches at most one twentieth of all
        // records. For example, with 10000 records, 500 matches or fewer ends it.
        if (!haveCandidates || count < static_cast<int>(candidates.size())) {
            chosen = i;
            candidates = std::move(found);
            haveCandidates = true;
        }
        if (count <= physicalCount / 20)
            break;
    }
    std::vector<int32_t> survivors;
    for (const int32_t recordNo : candidates) {
        bool all = true;
        // Each candidate must also pass every other condition.
        for (size_t i = 0; i < conditions.size() && all; ++i)
            if (i != chosen)
                all = matches(conditions[i], recordNo);
        if (all)
            survivors.push_back(recordNo);
    }
    if (survivors.empty())
        return -1;
    // Only visible records count, and the first of them in visible order wins.
    if (survivors.size() > 9) {
        std::vector<uint8_t> marked(static_cast<size_t>(physicalCount), 0);
        for (const int32_t recordNo : survivors)
            if (recordNo >= 0 && recordNo < physicalCount)
                marked[static_cast<size_t>(recordNo)] = 1;
        for (size_t p = 0; p < visible_.size(); ++p) {
            const int32_t recordNo = visible_[p];
            if (recordNo >= 0 && recordNo < physicalCount && marked[static_cast<size_t>(recordNo)]) {
                position = static_cast<int>(p);
                return recordNo;
            }
        }
        return -1;
    }
    int best = -1;
    for (const int32_t recordNo : survivors) {
        const int at = VisiblePositionOfRecord(recordNo);
        // The survivor that is earliest in the visible order wins; survivors that are not visible
        // are skipped.
        if (at >= 0 && (position < 0 || at < position)) {
            best = recordNo;
            position = at;
        }
    }
    return best;
}

namespace {

std::vector<Variant> LocateValues(const Variant &keyValues, size_t fieldCount)
{
    std::vector<Variant> values;
    // A byte array is taken as one value, not as a list of values.
    if (keyValues.IsArray() && keyValues.VarType() != (varArray | varByte))
        values = keyValues.Items();
    else
        values.push_back(keyValues);
    // Too few values throw. Extra values are ignored, since only as many are used as there are
    // fields.
    if (values.size() < fieldCount)
        throw Exception("TNimbDataset.PrepareAndLocate - " + std::to_string(fieldCount) + " fields but " +
                        std::to_string(values.size()) + " values");
    return values;
}

bool AllDataFields(const std::vector<TField *> &fields)
{
    // Any calculated or lookup field sends the call to the base TDataSet code.
    return std::all_of(fields.begin(), fields.end(), [](const TField *f) { return f->FieldKind() == fkData; });
}

} // namespace

bool TNimbDataset::Locate(std::string_view keyFields, const Variant &keyValues, TLocateOptions options)
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    CheckActive();
    const std::vector<TField *> fields = GetFieldList(keyFields);
    if (!AllDataFields(fields))
        return TDataSet::Locate(keyFields, keyValues, options);
    CheckFreshness();
    // An empty visible list or an empty field list fails without scroll events.
    if (visible_.empty() || fields.empty())
        return false;
    bool nullValue = false;
    int position = -1;
    const int recordNo = FindLocateRecord(fields, LocateValues(keyValues, fields.size()), options, nullValue, position);
    if (recordNo < 0 || position < 0)
        return false;
    // Scroll events fire only when a record was found.
    DoBeforeScroll();
    pos_ = position;
    CursorPosChanged();
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

Variant TNimbDataset::Lookup(std::string_view keyFields, const Variant &keyValues, std::string_view resultFields)
{
    TNimbSessionLock lock(Session());
    CheckActive();
    const std::vector<TField *> fields = GetFieldList(keyFields);
    if (!AllDataFields(fields))
        return TDataSet::Lookup(keyFields, keyValues, resultFields);
    CheckFreshness();
    if (visible_.empty() || fields.empty())
        return Variant::Null();
    bool nullValue = false;
    int position = -1;
    // Empty options make this an exact, case-sensitive match on whole values.
    const int recordNo = FindLocateRecord(fields, LocateValues(keyValues, fields.size()), {}, nullValue, position);
    if (recordNo < 0 || position < 0)
        return Variant::Null();
    const std::vector<TField *> results = GetFieldList(resultFields);
    // Read without moving: the current record stays as it was.
    TPositionalRead read(*this, position + 1);
    if (!read.Found())
        return Variant::Null();
    // One result field gives its value directly; several give an array in the order of the field
    // list.
    if (results.size() == 1)
        return results[0]->Value();
    std::vector<Variant> items;
    for (const TField *field : results)
        items.push_back(field->Value());
    return Variant::Array(std::move(items));
}

} // namespace smulo
