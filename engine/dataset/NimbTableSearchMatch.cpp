// The conditions of filter expressions against the records of one table:
// comparison values, the test of one record and the search of the records
// that satisfy a condition (by index or by scan).
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableSearch.h"
#include "engine/sql/NTblCommon.h"
#include "engine/sql/NTblStrFunc.h"
#include "engine/storage/NTblEngineKeyCompare.h"
#include "platform/core/CodePage.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace smulo {

namespace {

bool IsMemoType(TFieldType t)
{
    return t == ftMemo || t == ftFmtMemo;
}

bool IsBlobType(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

bool IsLike(TSearchOperator op)
{
    return op == soLike || op == soNotLike;
}

// Reads an 8-bit string slot. The text ends at the first zero byte, or at the slot's full size
// when there is none; for example, a 10-byte slot holding "abc" and zeros gives "abc".
std::string_view StringIn(const uint8_t *p, int size)
{
    const char *s = reinterpret_cast<const char *>(p);
    const void *zero = std::memchr(s, 0, static_cast<size_t>(size));
    return std::string_view(s, zero ? static_cast<size_t>(static_cast<const char *>(zero) - s)
                                    : static_cast<size_t>(size));
}

// Decodes a wide-string slot of 16-bit units, low byte first, and stops at a zero unit. An odd
// last byte is never read, so a 5-byte slot yields at most two units.
std::u16string WideIn(const uint8_t *p, int size)
{
    std::u16string text;
    for (int i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Cuts a text at an embedded zero character, so a comparison value holds no more than a
// zero-terminated slot could show.
std::string_view UpToZero(std::string_view text)
{
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// memcpy writes the value whatever the slot's alignment, in the machine's byte order.
template <typename T> void Store(uint8_t *p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// Used for texts that parse as an integer but do not fit the field's smaller type. The message has
// the same shape as the platform's conversion errors.
[[noreturn]] void RaiseOutOfRange(const std::string &text)
{
    throw EConvertError("'" + text + "' is not a valid integer value");
}

// How one condition compares records with its value, worked out once per
// condition so that a scan does not repeat it for every record.
struct TPreparedCondition {
    // RowID and Key compare through a one-field key layout against ValueBuffer. Memo compares the
    // BLOB text with Text. Blob compares only whether a value is present.
    enum Mode { RowID, Key, Memo, Blob } mode = Key;
    TNTblKeyLayout layout; // one key field (Key and RowID)
    bool caseInsensitive = false;
};

// Works out once how a condition compares. Scans and index searches call it once per condition;
// CompareWithValue calls it on every call. For the row id, FieldNo stays -1 in the key field and
// its type, offset and size are not set.
TPreparedCondition Prepare(const TNimbDataManager &dm, const TSearchOperation &op, TFilterOptions options)
{
    TPreparedCondition p;
    p.caseInsensitive = options.Contains(foCaseInsensitive);
    p.layout.DataSize = dm.DataSize();
    TNTblKeyField f;
    f.FieldNo = op.FieldNo;
    if (op.FieldNo < 0) {
        p.mode = TPreparedCondition::RowID;
    } else {
        const TNTblFieldHeader &h = dm.FieldHeader(op.FieldNo);
        f.FieldType = h.FieldType;
        f.Offset = h.Offset;
        f.Size = h.FieldSize;
        f.CaseInsensitive = p.caseInsensitive;
        // Memo is tested before Blob because IsBlobType also holds for the memo types.
        p.mode = IsMemoType(h.FieldType)   ? TPreparedCondition::Memo
                 : IsBlobType(h.FieldType) ? TPreparedCondition::Blob
                                           : TPreparedCondition::Key;
    }
    p.layout.Fields.push_back(f);
    // Key and row-id comparisons read the field's slot inside ValueBuffer. A buffer smaller than a
    // record, such as one never prepared or an emptied LIKE buffer, is refused here before any
    // record is compared.
    if ((p.mode == TPreparedCondition::Key || p.mode == TPreparedCondition::RowID) && !IsLike(op.Operator) &&
        op.ValueBuffer.size() < static_cast<size_t>(dm.RecordSize()))
        throw Exception("TNimbDataSet.IsRecordMatches - the value of the condition on \"" + op.FieldName +
                        "\" was not prepared");
    return p;
}

[[noreturn]] void RaiseUnsupportedOperator()
{
    throw Exception("TNimbDataSet.IsRecordMatches - Unsupported search operation in TNimbDataSet.IsRecordMatches");
}

// Raises for an operator that is neither a comparison nor LIKE / NOT LIKE
// (the NULL tests are comparisons once their value is prepared).
void CheckOperator(TSearchOperator op)
{
    // Relies on the enum order, in which every operator up to soNotLike is a comparison or LIKE.
    // "is null" and "is not null" pass only after PrepareValueBuffer has rewritten them to "=" and
    // "<>".
    if (op > soNotLike)
        RaiseUnsupportedOperator();
}

// Maps a three-way result to the operator's answer. With c = -1, for example, "<" and "<=" and
// "<>" accept. LIKE never reaches this switch.
bool OperatorAccepts(TSearchOperator op, int c)
{
    switch (op) {
    case soEqual:
        return c == 0;
    case soNotEqual:
        return c != 0;
    case soLessOrEqual:
        return c <= 0;
    case soGreaterOrEqual:
        return c >= 0;
    case soLess:
        return c < 0;
    case soGreater:
        return c > 0;
    default:
        RaiseUnsupportedOperator();
    }
}

} // namespace

const char *SearchOperatorText(TSearchOperator op)
{
    // The array is indexed by the enum value, so the texts must follow its order. Any value past
    // soIsNotNull gives "?".
    static const char *const texts[] = {"=", "<>", "<=", ">=", "<", ">", "like", "not like", "is null", "is not null"};
    return op <= soIsNotNull ? texts[op] : "?";
}

// ------------------------------------------------------------------ reading

int TNimbSearchTarget::SearchFieldNo(const std::string &name)
{
    // The storage manager answers FieldCount for the row-id column, which callers know as -1.
    const int no = manager_->InternalGetFieldNo(name);
    return no == manager_->FieldCount() ? -1 : no;
}

bool TNimbSearchTarget::BlobHasValue(int fieldNo, const uint8_t *record, int recordNo)
{
    // A set NULL bit means no value, with no storage read. A record that is not stored (-1) has no
    // stored size, so a clear bit alone counts as a value.
    if (manager_->IsNull(record, fieldNo))
        return false;
    return recordNo < 0 || manager_->BLOBValueSize(fieldNo, recordNo) > 0;
}

bool TNimbSearchTarget::ReadBlobText(int fieldNo, const uint8_t *record, int recordNo, std::string &text)
{
    text.clear();
    // Nothing is read from storage for a record that is not stored. A derived target can answer
    // such records from its own state.
    if (recordNo < 0 || manager_->IsNull(record, fieldNo))
        return false;
    TMemoryStream stream;
    manager_->ReadBLOBValue(&stream, fieldNo, recordNo);
    text = stream.ToString();
    // The text stops at the first zero byte. "abc\0def" reads as "abc", and a value of only zero
    // bytes counts as no value, which makes it sort as NULL.
    text.resize(UpToZero(text).size());
    return !text.empty();
}

// ------------------------------------------------------------------ values

void TNimbSearchTarget::PrepareValueBuffer(TSearchOperation &op, const std::string &text)
{
    TNimbDataManager &dm = *manager_;
    const int fieldNo = op.FieldNo;
    const TFieldType type = fieldNo < 0 ? ftAutoInc : dm.FieldHeader(fieldNo).FieldType;

    // The buffer is a record image with every field NULL and row id 0; only
    // the condition's field is ever read from it.
    op.ValueBuffer.assign(static_cast<size_t>(dm.BufferSize()), 0);
    // Every field starts NULL. Only the condition's field is marked not NULL below, and only for a
    // real value.
    for (int i = 0; i < dm.FieldCount(); ++i)
        dm.SetNull(op.ValueBuffer.data(), i, true);
    // Results of an earlier preparation are cleared, because CheckLayout prepares the same item
    // again after a layout change.
    op.ValueIsNull = false;
    op.ValueCut = false;
    op.Text.clear();
    op.WideText.clear();

    // Only 8-bit strings, memos and wide strings accept LIKE. Any other type raises before the
    // item is changed further.
    if (IsLike(op.Operator)) {
        if (type != ftString && type != ftMemo && type != ftFmtMemo && type != ftWideString)
            throw Exception("Error in TNimbDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
                            "AnsiString field!");
        // Patterns stay whole, beside the buffer: a pattern is never cut to
        // the field's size (a memo's slot has no size at all).
        if (type == ftWideString)
            op.WideText = Win1252ToUtf16(text);
        else
            op.Text = text;
        // An empty buffer marks a LIKE item. Prepare skips its buffer-size check for LIKE, and no
        // slot is ever read.
        op.ValueBuffer.clear();
        return;
    }

    // "is null" and "= ''" both become "=" with a NULL value. The field's NULL bit stays set in
    // the buffer, so the key comparison sees NULL on the value side.
    if (op.Operator == soIsNull || (op.Operator == soEqual && text.empty())) {
        op.Operator = soEqual;
        op.ValueIsNull = true;
        return;
    }
    // "is not null" and "<> ''" become "<>" with a NULL value, which accepts every record holding
    // a value.
    if (op.Operator == soIsNotNull || (op.Operator == soNotEqual && text.empty())) {
        op.Operator = soNotEqual;
        op.ValueIsNull = true;
        return;
    }
    // The field is marked not NULL only here, after both NULL rewrites have returned.
    if (fieldNo >= 0)
        dm.SetNull(op.ValueBuffer.data(), fieldNo, false);

    if (fieldNo < 0) {
        // An empty text reaches this point only for the ordering operators. For example, a row id
        // compared with "> ''" is compared with row id 0.
        dm.SetRowID(op.ValueBuffer.data(), text.empty() ? 0 : StrToInt(text));
        return;
    }
    const TNTblFieldHeader &h = dm.FieldHeader(fieldNo);
    uint8_t *slot = op.ValueBuffer.data() + h.Offset;
    // The slot is left all zero, so the condition compares with the empty string, zero or false.
    if (text.empty()) {
        // An empty value of a comparison other than "=" / "<>": the empty
        // string, zero, false.
        if (IsMemoType(type))
            op.Text.clear();
        return;
    }
    switch (type) {
    case ftString: {
        const std::string_view value = UpToZero(text);
        // One byte of the slot is kept for the terminating zero. A 21-byte field holds 20
        // characters; a 25-character value keeps 20 and sets ValueCut.
        const size_t room = static_cast<size_t>(std::max(h.FieldSize - 1, 0));
        op.ValueCut = value.size() > room;
        std::memcpy(slot, value.data(), std::min(value.size(), room));
        break;
    }
    case ftMemo:
    case ftFmtMemo:
        // Memo values go whole into Text, because a memo has no slot in the record image.
        op.Text = std::string(UpToZero(text));
        break;
    case ftSmallint: {
        // StrToInt accepts "40000", but it exceeds the smallint range, so the range check raises.
        const int32_t v = StrToInt(text);
        if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
            RaiseOutOfRange(text);
        Store<int16_t>(slot, static_cast<int16_t>(v));
        break;
    }
    case ftWord: {
        const int32_t v = StrToInt(text);
        if (v < 0 || v > std::numeric_limits<uint16_t>::max())
            RaiseOutOfRange(text);
        Store<uint16_t>(slot, static_cast<uint16_t>(v));
        break;
    }
    case ftInteger:
        Store<int32_t>(slot, StrToInt(text));
        break;
    case ftBoolean:
        // Any text other than "true" stores 0.
        Store<uint16_t>(slot, SameTextAscii(text, "true") ? 1 : 0);
        break;
    case ftFloat:
    case ftCurrency:
        Store<double>(slot, StrToFloat(text));
        break;
    // Date, time and date-time texts are parsed the same way, then stored as a day number,
    // milliseconds of the day, or a millisecond stamp.
    case ftDate:
        Store<int32_t>(slot, DateToDayNumber(StrToDateTime(text)));
        break;
    case ftTime:
        Store<int32_t>(slot, TimeToMSecs(StrToDateTime(text)));
        break;
    case ftDateTime:
        Store<double>(slot, DateTimeToStampMSecs(StrToDateTime(text)));
        break;
    case ftWideString: {
        const std::u16string value = Win1252ToUtf16(UpToZero(text));
        // Two bytes of the slot are kept for the zero terminator. A 42-byte field holds 20 units,
        // and a longer value is cut and sets ValueCut.
        const size_t room = static_cast<size_t>(std::max(h.FieldSize - 2, 0)) / 2;
        op.ValueCut = value.size() > room;
        for (size_t i = 0; i < std::min(value.size(), room); ++i) {
            // Units are written low byte first, the same layout WideIn reads.
            slot[2 * i] = static_cast<uint8_t>(value[i] & 0xFF);
            slot[2 * i + 1] = static_cast<uint8_t>(value[i] >> 8);
        }
        break;
    }
    case ftLargeint:
        Store<int64_t>(slot, StrToInt64(text));
        break;
    default:
        throw Exception("Error in TNimbDataSet.PrepareValueBuffer - unsupported field type!");
    }
}

// ------------------------------------------------------------------ one record

namespace {

// An empty or missing memo text counts as NULL and sorts first, and two NULLs are equal. When
// Partial is set, only the first Text.size() characters of the record are compared, so "soepkom"
// equals "soep".
int CompareMemo(TNimbSearchTarget &target, const TPreparedCondition &p, const TSearchOperation &op,
                const uint8_t *record, int recordNo)
{
    std::string text;
    const bool recordNull = !target.ReadBlobText(op.FieldNo, record, recordNo, text);
    if (op.ValueIsNull || recordNull)
        return recordNull == op.ValueIsNull ? 0 : (recordNull ? -1 : 1);
    if (op.Partial)
        return p.caseInsensitive ? CompareTextLen(text, op.Text, op.Text.size())
                                 : CompareStrLen(text, op.Text, op.Text.size());
    return p.caseInsensitive ? CompareText(text, op.Text) : CompareStr(text, op.Text);
}

int ComparePrepared(TNimbSearchTarget &target, const TPreparedCondition &p, const TSearchOperation &op,
                    const uint8_t *record, int recordNo)
{
    switch (p.mode) {
    case TPreparedCondition::RowID:
        // The row id is never NULL, so it sorts after a NULL value.
        return op.ValueIsNull ? 1 : qzCompareKeys(p.layout, record, op.ValueBuffer.data(), 1, false);
    case TPreparedCondition::Memo:
        return CompareMemo(target, p, op, record, recordNo);
    case TPreparedCondition::Blob: {
        // BLOB values have no order of their own: only NULL or not.
        const bool recordNull = !target.BlobHasValue(op.FieldNo, record, recordNo);
        return recordNull == op.ValueIsNull ? 0 : (recordNull ? -1 : 1);
    }
    case TPreparedCondition::Key:
        break;
    }
    // When Partial is set, strings compare over the value's length only, so "= 'ab'" accepts a
    // record holding "abc".
    int c = qzCompareKeys(p.layout, record, op.ValueBuffer.data(), 1, op.Partial);
    // A value too long for the field was cut to fit; a record equal to the
    // cut value is shorter than the value itself.
    if (c == 0 && op.ValueCut && !op.ValueIsNull)
        c = -1;
    return c;
}

} // namespace

// LIKE on the row id matches nothing. A NULL field, or a BLOB with no text, rejects both LIKE and
// NOT LIKE. NOT LIKE is the negation only for records that hold a value.
bool TNimbSearchTarget::LikeMatches(const TSearchOperation &op, TFilterOptions options, const uint8_t *record,
                                    int recordNo)
{
    TNimbDataManager &dm = *manager_;
    const bool ci = options.Contains(foCaseInsensitive);
    if (op.FieldNo < 0)
        return false;
    const TNTblFieldHeader &h = dm.FieldHeader(op.FieldNo);
    bool matches;
    // Only memo types get here among BLOBs, since PrepareValueBuffer refused LIKE on the other
    // BLOB types.
    if (IsBlobType(h.FieldType)) {
        std::string text;
        if (!ReadBlobText(op.FieldNo, record, recordNo, text))
            return false; // an empty BLOB matches neither LIKE nor NOT LIKE
        matches = MatchLike(text, op.Text, ci);
    } else {
        if (dm.IsNull(record, op.FieldNo))
            return false;
        if (h.FieldType == ftWideString)
            matches = MatchLike(std::u16string_view(WideIn(record + h.Offset, h.FieldSize)), op.WideText, ci);
        else
            matches = MatchLike(StringIn(record + h.Offset, h.FieldSize), op.Text, ci);
    }
    return op.Operator == soLike ? matches : !matches;
}

int TNimbSearchTarget::CompareWithValue(const TSearchOperation &op, TFilterOptions options, const uint8_t *record,
                                        int recordNo)
{
    // The condition is prepared anew on every call. Scans prepare it once and call ComparePrepared
    // instead.
    return ComparePrepared(*this, Prepare(*manager_, op, options), op, record, recordNo);
}

bool TNimbSearchTarget::IsRecordMatches(const TSearchOperation &op, TFilterOptions options, const uint8_t *record,
                                        int recordNo)
{
    // LIKE takes its own path. It has no value buffer and no three-way order.
    if (IsLike(op.Operator))
        return LikeMatches(op, options, record, recordNo);
    CheckOperator(op.Operator);
    return OperatorAccepts(op.Operator, CompareWithValue(op, options, record, recordNo));
}

// ------------------------------------------------------------------ many records

int TNimbSearchTarget::SearchIndexFor(const TSearchOperation &op, TFilterOptions options) const
{
    const TNimbDataManager &dm = *manager_;
    // Only the six ordering comparisons can use binary search. NULL tests arrive here already
    // rewritten as "=" or "<>".
    if (IsLike(op.Operator) || op.Operator > soGreater)
        return -1;
    // The row id takes the integer-like type ftAutoInc and matches only an index whose first key
    // field is -1.
    TFieldType type = ftAutoInc;
    if (op.FieldNo >= 0) {
        type = dm.FieldHeader(op.FieldNo).FieldType;
        if (!qzIsIndexableType(type))
            return -1;
        // The locale order of wide strings does not keep prefixes together.
        if (type == ftWideString && op.Partial)
            return -1;
    }
    const bool isText = type == ftString || type == ftWideString;
    const bool ci = options.Contains(foCaseInsensitive);
    // The first fitting index wins. A descending key is skipped because the binary search assumes
    // ascending order. For text, the key's case option must equal the filter's, or the index order
    // would differ from CompareWithValue.
    for (int k = 0; k < dm.IndexCount(); ++k) {
        const TNTblIndex &index = dm.Index(k);
        if (index.Key.Fields.empty())
            continue;
        const TNTblKeyField &f = index.Key.Fields.front();
        if (f.FieldNo != op.FieldNo || f.Descending)
            continue;
        if (isText && f.CaseInsensitive != ci)
            continue;
        return k;
    }
    return -1;
}

namespace {

// Holds the manager's lock for the scope. It is released also when a comparison or read raises.
class TManagerLock {
public:
    explicit TManagerLock(TNimbDataManager &m) : m_(m) { m_.Lock(); }
    ~TManagerLock() { m_.Unlock(); }
    TManagerLock(const TManagerLock &) = delete;
    TManagerLock &operator=(const TManagerLock &) = delete;

private:
    TNimbDataManager &m_;
};

// The positions [from, to) of `ordering` whose records satisfy the operator,
// as up to two runs.
struct TRuns {
    int from1 = 0, to1 = 0, from2 = 0, to2 = 0;
};

// Two binary searches run over the index order. low is the first position that does not sort
// before the value, and high is the first that sorts after it. These are correct only when the
// ordering sorts exactly by ComparePrepared.
TRuns SearchOrdering(TNimbSearchTarget &target, const TPreparedCondition &p, const TSearchOperation &op,
                     const std::vector<int32_t> &ordering)
{
    TNimbDataManager &dm = target.DataManager();
    auto compareAt = [&](int32_t recordNo) { return ComparePrepared(target, p, op, dm.GetRecord(recordNo), recordNo); };
    const auto lowIt =
        std::partition_point(ordering.begin(), ordering.end(), [&](int32_t r) { return compareAt(r) < 0; });
    const auto highIt = std::partition_point(lowIt, ordering.end(), [&](int32_t r) { return compareAt(r) <= 0; });
    const int n = static_cast<int>(ordering.size());
    const int low = static_cast<int>(lowIt - ordering.begin());
    const int high = static_cast<int>(highIt - ordering.begin());
    TRuns runs;
    switch (op.Operator) {
    case soEqual:
        // For example, keys NULL,1,3,3,5 with value 3 give low=2 and high=4. "=" takes [2,4), "<>"
        // takes [0,2) and [4,5), and "<" takes [0,2), which includes the NULL.
        runs.from1 = low, runs.to1 = high;
        break;
    case soNotEqual:
        runs.from1 = 0, runs.to1 = low, runs.from2 = high, runs.to2 = n;
        break;
    case soLess:
        runs.to1 = low;
        break;
    case soLessOrEqual:
        runs.to1 = high;
        break;
    case soGreater:
        runs.from1 = high, runs.to1 = n;
        break;
    case soGreaterOrEqual:
        runs.from1 = low, runs.to1 = n;
        break;
    // Any other operator gives empty runs. SearchIndexFor never picks an index for one.
    default:
        break;
    }
    return runs;
}

} // namespace

int TNimbSearchTarget::GetMatchedRecordsArray(const TSearchOperation &op, TFilterOptions options,
                                              std::vector<int32_t> &records, int mode)
{
    TNimbDataManager &dm = *manager_;
    // The lock is held across the whole search, so the record count and the index ordering stay as
    // read.
    TManagerLock lock(dm);
    records.clear();
    const bool firstOnly = mode == kFirstMatchOnly;
    const int index = SearchIndexFor(op, options);
    if (index < 0) {
        // Without a fitting index, every physical record is tested in order. The results are then
        // ascending, and kFirstMatchOnly stops at the lowest match.
        const TPreparedCondition p = Prepare(dm, op, options);
        const int count = dm.RecordCount();
        TRecordScan scan;
        for (int r = 0; r < count; ++r) {
            // Records are read through the loop's own TRecordScan rather than a cursor.
            const uint8_t *record = dm.ScanRecord(scan, r);
            const bool accepted = IsLike(op.Operator)
                                      ? LikeMatches(op, options, record, r)
                                      : OperatorAccepts(op.Operator, ComparePrepared(*this, p, op, record, r));
            if (accepted) {
                records.push_back(r);
                if (firstOnly)
                    break;
            }
        }
        return static_cast<int>(records.size());
    }
    const std::vector<int32_t> &ordering = dm.IndexOrdering(index).Data();
    const TRuns runs = SearchOrdering(*this, Prepare(dm, op, options), op, ordering);
    // The second run is empty except for "<>". The index path lists records in index order, not by
    // record number.
    for (const auto &[from, to] : {std::pair{runs.from1, runs.to1}, std::pair{runs.from2, runs.to2}}) {
        for (int i = from; i < to; ++i) {
            records.push_back(ordering[static_cast<size_t>(i)]);
            if (firstOnly)
                return 1;
        }
    }
    return static_cast<int>(records.size());
}

void TNimbSearchTarget::FillConditionSet(const TSearchOperation &op, TFilterOptions options, std::vector<uint8_t> &set,
                                         const uint8_t *mask)
{
    FillConditionsSet({&op}, options, set, mask);
}

void TNimbSearchTarget::FillConditionsSet(const std::vector<const TSearchOperation *> &conditions,
                                          TFilterOptions options, std::vector<uint8_t> &set, const uint8_t *mask)
{
    TNimbDataManager &dm = *manager_;
    TManagerLock lock(dm);
    const size_t count = static_cast<size_t>(dm.RecordCount());
    // Without a mask, every record starts in the set. With a mask, records outside it start at 0
    // and are never tested again.
    set.assign(count, 1);
    if (mask)
        std::copy(mask, mask + count, set.begin());

    // Conditions an index answers narrow the set first; the others are then
    // tested in one pass over the records still in it, cheap ones first and
    // those that read BLOB values last.
    struct TScan {
        const TSearchOperation *op;
        TPreparedCondition prepared;
        bool readsBlobs;
    };
    std::vector<TScan> scans;
    std::vector<uint8_t> marks;
    for (const TSearchOperation *op : conditions) {
        CheckOperator(op->Operator);
        const int index = SearchIndexFor(*op, options);
        if (index < 0) {
            TPreparedCondition p = Prepare(dm, *op, options);
            const bool readsBlobs = op->FieldNo >= 0 && IsBlobType(dm.FieldHeader(op->FieldNo).FieldType);
            scans.push_back({op, std::move(p), readsBlobs});
            continue;
        }
        const std::vector<int32_t> &ordering = dm.IndexOrdering(index).Data();
        const TRuns runs = SearchOrdering(*this, Prepare(dm, *op, options), *op, ordering);
        // Marks are rebuilt for each indexed condition and ANDed into the set. The set then holds
        // only records that every indexed condition accepts.
        marks.assign(count, 0);
        for (int i = runs.from1; i < runs.to1; ++i)
            marks[static_cast<size_t>(ordering[static_cast<size_t>(i)])] = 1;
        for (int i = runs.from2; i < runs.to2; ++i)
            marks[static_cast<size_t>(ordering[static_cast<size_t>(i)])] = 1;
        for (size_t r = 0; r < count; ++r)
            set[r] &= marks[r];
    }
    if (scans.empty())
        return;
    // A stable partition keeps the written order within the cheap group and within the
    // BLOB-reading group.
    std::stable_partition(scans.begin(), scans.end(), [](const TScan &s) { return !s.readsBlobs; });
    // The pass reads the records a run at a time beside the cache; the
    // window is the pass's own, so BLOB reads cannot move it.
    TRecordScan scan;
    for (size_t r = 0; r < count; ++r) {
        // Records already removed by the mask or by an index are not read at all.
        if (!set[r])
            continue;
        const int recordNo = static_cast<int>(r);
        const uint8_t *record = dm.ScanRecord(scan, recordNo);
        for (const TScan &scan : scans) {
            const TSearchOperation &op = *scan.op;
            const bool accepted =
                IsLike(op.Operator)
                    ? LikeMatches(op, options, record, recordNo)
                    : OperatorAccepts(op.Operator, ComparePrepared(*this, scan.prepared, op, record, recordNo));
            // The first failing condition ends the record's tests. Later conditions, including the
            // BLOB reads, are skipped for it.
            if (!accepted) {
                set[r] = 0;
                break;
            }
        }
    }
}

} // namespace smulo
