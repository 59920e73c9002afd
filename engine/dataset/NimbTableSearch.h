// Filter and search expressions of the table datasets: the parser
// TSearchParser, which turns a filter text such as
//     (naam like "%soep%") AND (Sterren >= '3') AND (snel = true)
// into a flat list of TSearchOperation items, and the evaluation of that list
// over one table, either for the whole table at once (a set with one byte per
// physical record) or for a single record image. Dataset layer; below it is
// the storage manager (record images, indexes, BLOB values), reached through
// TNimbSearchTarget, which a dataset derives from or owns.
//
// The items are the expression in written order: conditions, NOT before its
// operand, AND and OR between their operands, and brackets around groups of
// more than one item (a bracket around a single condition is dropped).
//
// Invariants the evaluation keeps:
// - Set-wise and per-record evaluation give the same answer for every record:
//   every comparison, whether it walks an index or scans records, goes through
//   one record-against-value comparison (CompareWithValue), and an index is
//   only used when its first key field sorts exactly by that comparison.
// - NULL sorts lowest: "=", ">" and ">=" with a value reject NULL fields,
//   "<>", "<" and "<=" accept them; LIKE and NOT LIKE reject NULL fields.
// - LIKE patterns and memo comparison texts are kept as strings beside the
//   value buffer, never cut to a field size.
// - A failed Parse raises and leaves the parser exactly as it was.
#pragma once

#include "platform/data/DataTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

class TNimbDataManager;

// Kinds of items.
enum TSearchItemKind : uint8_t {
    sikCondition = 0,
    sikNot = 1,
    sikAnd = 2,
    sikOr = 3,
    sikOpenBracket = 4,
    sikCloseBracket = 5,
};

// Operators of a condition, in the order the parser tries them.
enum TSearchOperator : uint8_t {
    soEqual = 0,          // "="
    soNotEqual = 1,       // "<>"
    soLessOrEqual = 2,    // "<="
    soGreaterOrEqual = 3, // ">="
    soLess = 4,           // "<"
    soGreater = 5,        // ">"
    soLike = 6,           // "like"
    soNotLike = 7,        // "not like"
    soIsNull = 8,         // "is null" (becomes "=" with a NULL value)
    soIsNotNull = 9,      // "is not null" (becomes "<>" with a NULL value)
};

// The text of an operator as written in a filter.
const char *SearchOperatorText(TSearchOperator op);

// One item of a parsed expression.
struct TSearchOperation {
    TSearchItemKind Kind = sikCondition;
    int32_t FieldNo = -1; // table field number; -1 for the row-id column
    std::string FieldName;
    TSearchOperator Operator = soEqual;
    bool Partial = false; // strings compare over the value's length only
    // A record image (BufferSize bytes) holding the comparison value in the
    // field's slot; empty before PrepareValueBuffer and for LIKE.
    std::vector<uint8_t> ValueBuffer;
    bool ValueIsNull = false; // the value is NULL ("is null", "= ''")
    bool ValueCut = false;    // the text was longer than the field's slot holds
    // LIKE pattern, or the comparison text of a memo field (8-bit).
    std::string Text;
    // LIKE pattern of a wide-string field.
    std::u16string WideText;
};

// What the evaluation reads: the storage manager of the table, the field
// names, and the BLOB text of a record. A dataset derives from it to answer
// from its own state (a projection of fields, BLOB values written but not
// yet posted); the defaults read the storage manager.
class TNimbSearchTarget {
public:
    // Mode of GetMatchedRecordsArray that stops at the first match.
    static constexpr int kFirstMatchOnly = 2;

    // `manager` is not owned and must outlive the target; it must be open
    // whenever a value is prepared or a record is tested.
    explicit TNimbSearchTarget(TNimbDataManager *manager) : manager_(manager) {}
    virtual ~TNimbSearchTarget() = default;
    TNimbSearchTarget(const TNimbSearchTarget &) = delete;
    TNimbSearchTarget &operator=(const TNimbSearchTarget &) = delete;

    TNimbDataManager &DataManager() const { return *manager_; }
    void SetDataManager(TNimbDataManager *manager) { manager_ = manager; }

    // The field number of `name` (ignoring case), -1 for the row-id column.
    // An unknown name raises the storage manager's "field ... not found!".
    virtual int SearchFieldNo(const std::string &name);
    // The text of BLOB field `fieldNo` of the record under test, up to its
    // first zero byte: `record` is the record image, `recordNo` its physical
    // record number (-1 for a record that is not stored). The default reads
    // the stored value of `recordNo` (nothing for -1) without touching any
    // cursor. Answers false when the field has no value.
    virtual bool ReadBlobText(int fieldNo, const uint8_t *record, int recordNo, std::string &text);
    // Whether BLOB field `fieldNo` of the record under test holds a value.
    // The default: its NULL bit is clear and, for a stored record, a value
    // of at least one byte is stored.
    virtual bool BlobHasValue(int fieldNo, const uint8_t *record, int recordNo);

    // Prepares the comparison value of condition `operation` (FieldNo and
    // Operator set) from `text`: fills ValueBuffer, or Text/WideText for LIKE
    // and memo fields, and turns "is null"/"is not null" (and "="/"<>" with
    // an empty text) into "="/"<>" with a NULL value. Raises the messages of
    // unsuitable fields and the platform's conversion errors.
    void PrepareValueBuffer(TSearchOperation &operation, const std::string &text);

    // Whether the record image `record` (physical record `recordNo`, -1 when
    // not stored) satisfies condition `operation`.
    bool IsRecordMatches(const TSearchOperation &operation, TFilterOptions options, const uint8_t *record,
                         int recordNo);

    // The physical record numbers that satisfy `operation`: found by binary
    // search in an index whose first key field sorts like the condition
    // compares, else by testing every record. `mode` kFirstMatchOnly stops at
    // the first. The records are exactly those IsRecordMatches accepts; their
    // order is unspecified. Answers their count.
    int GetMatchedRecordsArray(const TSearchOperation &operation, TFilterOptions options, std::vector<int32_t> &records,
                               int mode = 0);

    // The number of an index whose first key field can answer `operation`
    // under `options` by binary search, -1 when there is none (LIKE, memo and
    // BLOB fields, wide strings compared partially, no fitting index).
    int SearchIndexFor(const TSearchOperation &operation, TFilterOptions options) const;

    // Three-way comparison of the record's field with the condition's value:
    // negative when the record sorts first. NULL sorts before every value.
    int CompareWithValue(const TSearchOperation &operation, TFilterOptions options, const uint8_t *record,
                         int recordNo);

    // Marks in `set` (one byte per physical record, resized to the record
    // count) the records that satisfy `operation`. With `mask`, only records
    // whose mask byte is set need a correct answer; others may be left 0.
    void FillConditionSet(const TSearchOperation &operation, TFilterOptions options, std::vector<uint8_t> &set,
                          const uint8_t *mask);
    // The same for the conjunction of `conditions`: a record is marked when
    // it satisfies all of them. Index searches narrow the set first; the
    // remaining conditions share one pass over the records.
    void FillConditionsSet(const std::vector<const TSearchOperation *> &conditions, TFilterOptions options,
                           std::vector<uint8_t> &set, const uint8_t *mask);

private:
    bool LikeMatches(const TSearchOperation &operation, TFilterOptions options, const uint8_t *record, int recordNo);

    TNimbDataManager *manager_;
};

// The parser and evaluator of one expression over one target. A dataset
// keeps one per purpose (filter, master/detail link, FindFirst).
class TSearchParser {
public:
    // `target` is not owned and must outlive the parser.
    explicit TSearchParser(TNimbSearchTarget &target) : target_(target) {}
    TSearchParser(const TSearchParser &) = delete;
    TSearchParser &operator=(const TSearchParser &) = delete;

    // Parses `text` under `options` (foNoPartialCompare decides how quoted
    // values compare; foCaseInsensitive is kept for the evaluation). A text
    // of blanks only gives no items. A malformed text raises its message and
    // leaves the parser as it was before the call.
    void Parse(std::string_view text, TFilterOptions options = {});
    // Forgets the expression (no items, empty text).
    void Clear();

    const std::string &ExpressionText() const { return text_; }
    TFilterOptions Options() const { return options_; }
    int ItemCount() const { return static_cast<int>(items_.size()); }
    const std::vector<TSearchOperation> &Items() const { return items_; }

    // Evaluates the expression over every physical record of the table:
    // the answer holds one byte (0 or 1) per record. Raises
    // "TSearchParser.Parse - Expression is blank." without items.
    const std::vector<uint8_t> &EvaluateSet();
    // The same as a sorted list of physical record numbers.
    std::vector<int32_t> MatchedRecords();
    // Whether record image `record` (physical record `recordNo`, -1 when not
    // stored) satisfies the expression. Raises like EvaluateSet without items.
    bool EvaluateRecord(const uint8_t *record, int recordNo);

private:
    TNimbSearchTarget &target_;
    std::string text_;
    TFilterOptions options_;
    std::vector<TSearchOperation> items_;
    // The stack of result sets of the set evaluation, kept between calls.
    std::vector<std::vector<uint8_t>> sets_;
    // The table layout the items were prepared for; items of another layout
    // (the table was restructured or another manager took its place) are
    // prepared again from the text before they are evaluated.
    struct TLayout {
        const TNimbDataManager *manager = nullptr;
        int fieldCount = 0, recordSize = 0, dataSize = 0;
        bool operator==(const TLayout &) const = default;
    };
    TLayout layout_;
    TLayout CurrentLayout() const;
    void CheckLayout();
};

} // namespace smulo
