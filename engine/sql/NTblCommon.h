// Typed values of the SQL processor and the comparison rules the whole engine
// shares. Every value the processor computes, and every field value it reads
// from or writes to a dataset, travels in a TNTblValue; index keys, key
// searches, ranges and filters of the dataset and storage layers order
// values with CompareValues and the string functions of NTblStrFunc.h.
//
// Stored forms (little-endian, exactly the type's size):
//   ftString, ftMemo, ftFmtMemo  Windows-1252 characters and a zero byte (size = length + 1)
//   ftSmallint / ftWord          2-byte signed / unsigned
//   ftInteger, ftAutoInc         4-byte signed
//   ftLargeint                   8-byte signed
//   ftBoolean                    1 byte, 0 or 1
//   ftFloat, ftCurrency          8-byte IEEE double
//   ftDate                       4-byte day number (1 January of the year 1 is day 1)
//   ftTime                       4-byte milliseconds since midnight
//   ftDateTime                   8-byte double: day number x 86400000 + milliseconds of the day
//   ftWideString                 UTF-16 units and a zero unit (size = 2 x (length + 1))
//   ftBlob                       raw bytes
// The empty string and null are the same value: setting a text of length 0
// gives a null value of that type.
//
// Errors are NTblException with the codes the comments name.
#pragma once

#include "platform/core/DateTimeUtils.h"
#include "platform/core/FieldType.h"
#include "platform/core/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace smulo {

// Outcomes of CompareValues.
enum TNTblCompareResult : int {
    crEqual = 0,
    crGreater = 1,   // left greater
    crLess = 2,      // left smaller
    crLeftNull = 3,  // only the left is null
    crRightNull = 4, // only the right is null
    crBothNull = 5,
};

class TNTblValue {
public:
    // A fresh value is null with type ftUnknown.
    TNTblValue() = default;
    ~TNTblValue() = default;
    // Copies own their bytes, also when the source borrows its bytes.
    TNTblValue(const TNTblValue &other);
    TNTblValue &operator=(const TNTblValue &other);
    TNTblValue(TNTblValue &&other) noexcept;
    TNTblValue &operator=(TNTblValue &&other) noexcept;

    TFieldType DataType() const { return dataType_; }
    int32_t Size() const { return size_; }
    bool IsNull() const { return isNull_; }
    // The stored bytes; nullptr when null.
    const uint8_t *Data() const { return data_; }
    // True when Data() belongs to someone else.
    bool Borrowed() const { return borrowed_; }

    // Null, type ftUnknown; frees owned bytes.
    void Clear();
    // Makes `to` a deep copy of this value.
    void Assign(TNTblValue &to) const;
    // Clear, then null of `type`.
    void SetNull(TFieldType type);

    void SetInteger(int32_t value);
    void SetAutoInc(int32_t value);
    void SetSmallInt(int16_t value);
    void SetWord(uint16_t value);
    void SetLargeInt(int64_t value);
    void SetBoolean(bool value);
    void SetFloat(double value);
    void SetCurrency(double value);
    // Dates, times and date-times from a date-time number: a date keeps the
    // day (the time dropped), a time the time of day, a date-time both.
    void SetDate(TDateTime value);
    void SetTime(TDateTime value);
    void SetDateTime(TDateTime value);
    // `type` is ftString, ftMemo or ftFmtMemo; an empty text gives null.
    void SetString(std::string_view text, TFieldType type = ftString);
    // An empty text gives null.
    void SetWideString(std::u16string_view text);
    void SetBlob(std::string_view bytes);
    // Copies `size` bytes of stored form (see above) for `type`; no bytes
    // (size 0 or data nullptr) give null.
    void SetRaw(TFieldType type, const void *data, int32_t size);
    // Refers to `size` bytes of stored form owned by the caller, who keeps
    // them alive and unchanged while this value (not its copies) uses them.
    void SetBorrowed(TFieldType type, const void *data, int32_t size);
    // A value that borrows this value's bytes (same type, size and null state).
    TNTblValue Share() const;

    // Getters. Reading a null value or a type the value does not hold raises:
    // AsInteger (ftInteger, ftAutoInc) 2107, AsFloat / AsCurrency (ftFloat,
    // ftCurrency) 60, AsSmallInt 61, AsLargeInt 62, AsWord 63, AsBoolean 2113,
    // AsDateTime (ftDate, ftTime, ftDateTime) 2140.
    int32_t AsInteger() const;
    int16_t AsSmallInt() const;
    uint16_t AsWord() const;
    int64_t AsLargeInt() const;
    bool AsBoolean() const;
    double AsFloat() const;
    double AsCurrency() const;
    // A date gives its day at midnight, a time that time on 30 December 1899,
    // a date-time its moment rounded to the millisecond.
    TDateTime AsDateTime() const;
    // The text of ftString, ftMemo and ftFmtMemo (up to the first zero byte),
    // the 8-bit form of ftWideString; empty for null and other types.
    std::string_view StringView() const;
    std::string AsString() const { return std::string(StringView()); }
    // The text of ftWideString, the widened text of the 8-bit text types;
    // empty for null and other types.
    std::u16string AsWideString() const;
    // String, memo and formatted memo give their text, ftInteger its decimal
    // form, ftFloat its float form; every other type and null give "".
    std::string AsText() const;
    // The value as a Variant (Variant::Null() for null; BLOB as bytes).
    Variant AsVariant() const;

private:
    void SetOwned(TFieldType type, const void *data, int32_t size);
    [[noreturn]] void Raise(int32_t code) const;
    template <class T> T Read() const;

    TFieldType dataType_ = ftUnknown;
    int32_t size_ = 0;
    bool isNull_ = true;
    const uint8_t *data_ = nullptr;
    bool borrowed_ = false;
    std::unique_ptr<uint8_t[]> owned_;
};

// The type two operands are brought to, or ftUnknown when they have none.
// Not symmetric: a boolean on the left has no common type with a currency,
// date, time or date-time on the right, while the reverse pairs have one.
TFieldType CommonType(TFieldType left, TFieldType right);

// Converts `value` in place to `target`. A null value only takes the type.
// A failing conversion raises 2093, a pair without conversion 2092 (both
// "Can't convert data type from '<from>' to '<to>'"); on error the value is
// left as it was.
void ConvertTo(TNTblValue &value, TFieldType target);

// Orders two values: crEqual, crGreater, crLess, or the null outcomes
// crLeftNull, crRightNull, crBothNull. Both are compared in their common
// type (a string beside a date, time or date-time as that type); the operands
// themselves are not changed. Strings use the engine's string order (ignoring
// case when asked); with `prefix` only as many characters as the right string
// has. No common type raises 25, a type without order 28; conversion errors
// as ConvertTo.
int CompareValues(const TNTblValue &left, const TNTblValue &right, bool caseInsensitive, bool prefix);

// "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency",
// "Date", "Time", "DateTime", "AutoInc", "WideString", "LargeInt"; every
// other code "unknown".
std::string TypeName(int code);
// The type of a type word of the SQL text (upper-cased ASCII first):
// "INTEGER", "VARCHAR", "BOOLEAN", ...; ftUnknown for any other word.
TFieldType TypeFromWord(std::string_view word);

// Stored date, time and date-time forms from and to date-time numbers.
int32_t DateToDayNumber(TDateTime value);
TDateTime DayNumberToDate(int32_t dayNumber);
int32_t TimeToMSecs(TDateTime value);
TDateTime MSecsToTime(int32_t msecs);
double DateTimeToStampMSecs(TDateTime value);
TDateTime StampMSecsToDateTime(double msecs);
// Three-way orders of stored forms: day numbers (below 1 counting as 1) and
// date-times (by day, then millisecond of the day).
int CompareDayNumbers(int32_t a, int32_t b);
int CompareStampMSecs(double a, double b);

} // namespace smulo
