/*
 * Implements TNTblValue, a typed value whose bytes are either copied into its own buffer or
 * borrowed from the caller, along with the type rules the SQL engine uses on such values.
 * CommonType picks the type two operands meet in. ConvertTo turns a value into another type
 * through Converted and maps failures to NTblException codes. CompareValues converts both sides
 * into their common type and orders them. The date helpers at the end translate TDateTime to and
 * from the stored forms: a day number, milliseconds of the day, and timestamp milliseconds.
 */
#include "engine/sql/NTblCommon.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/CodePage.h"
#include "platform/core/FormatSettings.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace smulo {
namespace {

// Error codes passed to NTblException by the accessors, conversions and comparisons below.
constexpr int32_t kNotInteger = 2107;
constexpr int32_t kNotFloat = 60;
constexpr int32_t kNotSmallInt = 61;
constexpr int32_t kNotLargeInt = 62;
constexpr int32_t kNotWord = 63;
constexpr int32_t kNotBoolean = 2113;
constexpr int32_t kNotDateTime = 2140;
constexpr int32_t kNoConversion = 2092;
constexpr int32_t kConversionFailed = 2093;
constexpr int32_t kInvalidTypeCast = 25;
constexpr int32_t kCompareNotSupported = 28;

bool IsIntegerType(TFieldType t)
{
    // AutoInc and LargeInt count as integers.
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsTextType(TFieldType t)
{
    // WideString is left out and handled separately by every caller.
    return t == ftString || t == ftMemo || t == ftFmtMemo;
}

bool IsDateType(TFieldType t)
{
    return t == ftDate || t == ftTime || t == ftDateTime;
}

// Thrown inside a conversion to say "this pair fails" (error 2093).
struct ConversionFailure {};

// Rounds a double to an integer, halves to even; fails outside 64 bits.
int64_t RoundToInt64(double value)
{
    const double r = std::nearbyint(value);
    // The bound is 2^63: -2^63 still fits, while 2^63 itself, NaN and infinities fail.
    if (!std::isfinite(r) || r < -9.2233720368547758e18 || r >= 9.2233720368547758e18)
        throw ConversionFailure{};
    return static_cast<int64_t>(r);
}

// Stores an integer in an integer type, keeping the low bits.
void SetIntegerOf(TNTblValue &out, TFieldType target, int64_t value)
{
    // Only the low bits survive. For example, 70000 to SmallInt keeps 70000 mod 65536 = 4464, and
    // 40000 becomes -25536. Non-integer targets leave out unchanged.
    switch (target) {
    case ftSmallint:
        out.SetSmallInt(static_cast<int16_t>(static_cast<uint16_t>(value)));
        break;
    case ftWord:
        out.SetWord(static_cast<uint16_t>(value));
        break;
    case ftInteger:
        out.SetInteger(static_cast<int32_t>(static_cast<uint32_t>(value)));
        break;
    case ftAutoInc:
        out.SetAutoInc(static_cast<int32_t>(static_cast<uint32_t>(value)));
        break;
    case ftLargeint:
        out.SetLargeInt(value);
        break;
    default:
        break;
    }
}

// Stores a date-time number in a date, time or date-time type.
void SetDateOf(TNTblValue &out, TFieldType target, TDateTime value)
{
    // Any target other than date or time is stored as a date-time.
    if (target == ftDate)
        out.SetDate(value);
    else if (target == ftTime)
        out.SetTime(value);
    else
        out.SetDateTime(value);
}

int64_t IntegerOf(const TNTblValue &v)
{
    switch (v.DataType()) {
    case ftSmallint:
        return v.AsSmallInt();
    case ftWord:
        return v.AsWord();
    case ftLargeint:
        return v.AsLargeInt();
    default:
        // Covers Integer and AutoInc; any other type throws kNotInteger.
        return v.AsInteger();
    }
}

// The converted value, or nullopt when the pair has no conversion (the type
// stays). Throws ConversionFailure, EConvertError or NTblException on failure.
std::optional<TNTblValue> Converted(const TNTblValue &v, TFieldType target)
{
    const TFieldType source = v.DataType();
    TNTblValue out;
    // The same type yields an owned copy.
    if (source == target) {
        v.Assign(out);
        return out;
    }
    // Text types widen directly. Other types first become ftString, and a pair without a string
    // form yields nullopt.
    if (target == ftWideString) {
        // Anything with a text form widens that text.
        if (IsTextType(source)) {
            out.SetWideString(Win1252ToUtf16(v.StringView()));
            return out;
        }
        const std::optional<TNTblValue> text = Converted(v, ftString);
        if (!text || text->DataType() != ftString)
            return std::nullopt;
        out.SetWideString(Win1252ToUtf16(text->StringView()));
        return out;
    }
    // The wide text is narrowed first. An empty, and so null, narrow text gives a null of the
    // target type; otherwise the ftString rules apply.
    if (source == ftWideString) {
        TNTblValue narrow;
        narrow.SetString(Utf16ToWin1252(v.AsWideString()));
        if (target == ftString)
            return narrow;
        if (narrow.IsNull()) {
            out.SetNull(target);
            return out;
        }
        return Converted(narrow, target);
    }

    switch (source) {
    case ftString: {
        const std::string_view text = v.StringView();
        if (IsIntegerType(target)) {
            // Large integers read all 64 bits; the others a 32-bit number.
            SetIntegerOf(out, target, target == ftLargeint ? StrToInt64(text) : StrToInt(text));
        } else if (target == ftBoolean) {
            // Only "true", compared case-insensitively, gives true; any other text, such as "1" or
            // "yes", gives false.
            out.SetBoolean(SameTextAscii(text, "true"));
        } else if (target == ftFloat) {
            out.SetFloat(StrToFloat(text));
        } else if (target == ftCurrency) {
            out.SetCurrency(StrToFloat(text));
        } else if (target == ftDate) {
            out.SetDate(StrToDate(text));
        } else if (target == ftTime) {
            out.SetTime(StrToTime(text));
        } else if (target == ftDateTime) {
            out.SetDateTime(StrToDateTime(text));
        } else if (target == ftMemo || target == ftFmtMemo) {
            out.SetString(text, target);
        } else {
            // For example, string to Blob has no conversion.
            return std::nullopt;
        }
        return out;
    }
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        const int64_t number = IntegerOf(v);
        if (target == ftString)
            out.SetString(IntToStr(number));
        else if (IsIntegerType(target))
            SetIntegerOf(out, target, number);
        else if (target == ftBoolean)
            out.SetBoolean(number != 0);
        else if (target == ftFloat)
            out.SetFloat(static_cast<double>(number));
        else if (target == ftCurrency)
            out.SetCurrency(static_cast<double>(number));
        else if (IsDateType(target))
            SetDateOf(out, target, static_cast<double>(number));
        else
            return std::nullopt;
        return out;
    }
    case ftBoolean: {
        const bool b = v.AsBoolean();
        if (target == ftString)
            out.SetString(b ? "true" : "false");
        else if (IsIntegerType(target))
            SetIntegerOf(out, target, b ? 1 : 0);
        else if (target == ftFloat)
            out.SetFloat(b ? 1 : 0);
        else if (target == ftCurrency || IsDateType(target))
            throw ConversionFailure{};
        else
            return std::nullopt;
        return out;
    }
    case ftFloat:
    case ftCurrency: {
        const double number = v.AsFloat();
        if (target == ftString)
            out.SetString(FloatToStr(number));
        else if (IsIntegerType(target))
            SetIntegerOf(out, target, RoundToInt64(number));
        else if (target == ftBoolean)
            out.SetBoolean(number != 0);
        else if (target == ftFloat)
            out.SetFloat(number);
        else if (target == ftCurrency)
            out.SetCurrency(number);
        else if (IsDateType(target)) {
            // Float converts to dates but Currency does not.
            if (source == ftCurrency)
                throw ConversionFailure{};
            SetDateOf(out, target, number);
        } else
            return std::nullopt;
        return out;
    }
    case ftDate:
    case ftDateTime:
    case ftTime: {
        const TDateTime moment = v.AsDateTime();
        if (target == ftString)
            out.SetString(source == ftTime ? TimeToStr(moment) : DateTimeToStr(moment));
        else if (IsIntegerType(target))
            SetIntegerOf(out, target, source == ftTime ? 0 : RoundToInt64(moment));
        else if (target == ftBoolean)
            out.SetBoolean(moment != 0);
        else if (target == ftFloat)
            out.SetFloat(moment);
        else if (target == ftCurrency)
            out.SetCurrency(moment);
        else if (IsDateType(target))
            SetDateOf(out, target, moment);
        else
            return std::nullopt;
        return out;
    }
    case ftMemo:
    case ftFmtMemo:
        // Memo text converts only among the text types.
        if (target == ftString || target == ftMemo || target == ftFmtMemo) {
            out.SetString(v.StringView(), target);
            return out;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

int Order(int64_t a, int64_t b)
{
    return a < b ? crLess : a > b ? crGreater : crEqual;
}

int OrderDouble(double a, double b)
{
    return a < b ? crLess : a > b ? crGreater : crEqual;
}

int OrderSign(int sign)
{
    return sign < 0 ? crLess : sign > 0 ? crGreater : crEqual;
}

// A copy of `value` in `type` (the value itself when it already has it).
const TNTblValue &InType(const TNTblValue &value, TFieldType type, TNTblValue &scratch)
{
    // The result refers either to value or to scratch, so scratch must outlive its use. ConvertTo
    // throws when the conversion fails.
    if (value.DataType() == type)
        return value;
    value.Assign(scratch);
    ConvertTo(scratch, type);
    return scratch;
}

} // namespace

// ---------------------------------------------------------------------------
// TNTblValue

TNTblValue::TNTblValue(const TNTblValue &other)
{
    // Assign copies the bytes, so a copy of a borrowed value owns its data.
    other.Assign(*this);
}

TNTblValue &TNTblValue::operator=(const TNTblValue &other)
{
    if (this != &other)
        other.Assign(*this);
    return *this;
}

// Moving the unique_ptr keeps the buffer's address, so data_ stays valid; the source is left as an
// empty, null ftUnknown.
TNTblValue::TNTblValue(TNTblValue &&other) noexcept
    : dataType_(other.dataType_), size_(other.size_), isNull_(other.isNull_), data_(other.data_),
      borrowed_(other.borrowed_), owned_(std::move(other.owned_))
{
    other.dataType_ = ftUnknown;
    other.size_ = 0;
    other.isNull_ = true;
    other.data_ = nullptr;
    other.borrowed_ = false;
}

TNTblValue &TNTblValue::operator=(TNTblValue &&other) noexcept
{
    if (this != &other) {
        dataType_ = other.dataType_;
        size_ = other.size_;
        isNull_ = other.isNull_;
        data_ = other.data_;
        borrowed_ = other.borrowed_;
        owned_ = std::move(other.owned_);
        other.dataType_ = ftUnknown;
        other.size_ = 0;
        other.isNull_ = true;
        other.data_ = nullptr;
        other.borrowed_ = false;
    }
    return *this;
}

void TNTblValue::Clear()
{
    owned_.reset();
    dataType_ = ftUnknown;
    size_ = 0;
    isNull_ = true;
    data_ = nullptr;
    borrowed_ = false;
}

void TNTblValue::Assign(TNTblValue &to) const
{
    if (&to == this)
        return;
    // A null value keeps its type; a non-null one is copied into an owned buffer, even if the
    // source was borrowed.
    if (isNull_)
        to.SetNull(dataType_);
    else
        to.SetOwned(dataType_, data_, size_);
}

void TNTblValue::SetNull(TFieldType type)
{
    Clear();
    dataType_ = type;
}

void TNTblValue::SetOwned(TFieldType type, const void *data, int32_t size)
{
    // The new buffer is filled before Clear frees the old one, so data may point into this value's
    // own bytes. A size of 0 still gets one byte, so data_ is non-null and the value counts as not
    // null.
    auto bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(size > 0 ? size : 1));
    if (size > 0)
        std::memcpy(bytes.get(), data, static_cast<size_t>(size));
    Clear();
    owned_ = std::move(bytes);
    dataType_ = type;
    size_ = size;
    isNull_ = false;
    data_ = owned_.get();
}

void TNTblValue::SetInteger(int32_t value)
{
    SetOwned(ftInteger, &value, sizeof value);
}

void TNTblValue::SetAutoInc(int32_t value)
{
    SetOwned(ftAutoInc, &value, sizeof value);
}

void TNTblValue::SetSmallInt(int16_t value)
{
    SetOwned(ftSmallint, &value, sizeof value);
}

void TNTblValue::SetWord(uint16_t value)
{
    SetOwned(ftWord, &value, sizeof value);
}

void TNTblValue::SetLargeInt(int64_t value)
{
    SetOwned(ftLargeint, &value, sizeof value);
}

void TNTblValue::SetBoolean(bool value)
{
    const uint8_t byte = value ? 1 : 0;
    SetOwned(ftBoolean, &byte, 1);
}

void TNTblValue::SetFloat(double value)
{
    SetOwned(ftFloat, &value, sizeof value);
}

void TNTblValue::SetCurrency(double value)
{
    SetOwned(ftCurrency, &value, sizeof value);
}

void TNTblValue::SetDate(TDateTime value)
{
    // Dates are stored as an int32 day number, times as int32 milliseconds of the day, and
    // date-times as double timestamp milliseconds.
    const int32_t day = DateToDayNumber(value);
    SetOwned(ftDate, &day, sizeof day);
}

void TNTblValue::SetTime(TDateTime value)
{
    const int32_t ms = TimeToMSecs(value);
    SetOwned(ftTime, &ms, sizeof ms);
}

void TNTblValue::SetDateTime(TDateTime value)
{
    const double ms = DateTimeToStampMSecs(value);
    SetOwned(ftDateTime, &ms, sizeof ms);
}

void TNTblValue::SetString(std::string_view text, TFieldType type)
{
    // Empty text becomes a null of the requested type.
    if (text.empty()) {
        SetNull(type);
        return;
    }
    std::string stored(text);
    // The terminating zero is stored too: "abc" gives size 4.
    SetOwned(type, stored.c_str(), static_cast<int32_t>(stored.size() + 1));
}

void TNTblValue::SetWideString(std::u16string_view text)
{
    if (text.empty()) {
        SetNull(ftWideString);
        return;
    }
    std::u16string stored(text);
    // Two bytes per unit plus the terminator: u"ab" gives size 6.
    SetOwned(ftWideString, stored.c_str(), static_cast<int32_t>(2 * (stored.size() + 1)));
}

void TNTblValue::SetBlob(std::string_view bytes)
{
    if (bytes.empty()) {
        SetNull(ftBlob);
        return;
    }
    // Blobs store no terminator.
    SetOwned(ftBlob, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TNTblValue::SetRaw(TFieldType type, const void *data, int32_t size)
{
    // Null data or a non-positive size gives a null value.
    if (!data || size <= 0) {
        SetNull(type);
        return;
    }
    SetOwned(type, data, size);
}

// Keeps only a pointer to the caller's bytes; they must stay alive and unchanged as long as this
// value reads them.
void TNTblValue::SetBorrowed(TFieldType type, const void *data, int32_t size)
{
    Clear();
    dataType_ = type;
    if (!data || size <= 0)
        return;
    data_ = static_cast<const uint8_t *>(data);
    size_ = size;
    isNull_ = false;
    borrowed_ = true;
}

TNTblValue TNTblValue::Share() const
{
    TNTblValue shared;
    // The returned view borrows this value's bytes and is valid only while this value lives
    // unchanged.
    shared.SetBorrowed(dataType_, isNull_ ? nullptr : data_, isNull_ ? 0 : size_);
    return shared;
}

void TNTblValue::Raise(int32_t code) const
{
    throw NTblException(code);
}

template <class T> T TNTblValue::Read() const
{
    T value{};
    // memcpy reads unaligned borrowed bytes without aliasing trouble; the callers check the size
    // first.
    std::memcpy(&value, data_, sizeof value);
    return value;
}

int32_t TNTblValue::AsInteger() const
{
    // AutoInc values read as integers too.
    if (isNull_ || (dataType_ != ftInteger && dataType_ != ftAutoInc) || size_ < 4)
        Raise(kNotInteger);
    return Read<int32_t>();
}

int16_t TNTblValue::AsSmallInt() const
{
    if (isNull_ || dataType_ != ftSmallint || size_ < 2)
        Raise(kNotSmallInt);
    return Read<int16_t>();
}

uint16_t TNTblValue::AsWord() const
{
    if (isNull_ || dataType_ != ftWord || size_ < 2)
        Raise(kNotWord);
    return Read<uint16_t>();
}

int64_t TNTblValue::AsLargeInt() const
{
    if (isNull_ || dataType_ != ftLargeint || size_ < 8)
        Raise(kNotLargeInt);
    return Read<int64_t>();
}

bool TNTblValue::AsBoolean() const
{
    if (isNull_ || dataType_ != ftBoolean || size_ < 1)
        Raise(kNotBoolean);
    return data_[0] != 0;
}

double TNTblValue::AsFloat() const
{
    // Currency shares the double form, so AsCurrency reads it the same way.
    if (isNull_ || (dataType_ != ftFloat && dataType_ != ftCurrency) || size_ < 8)
        Raise(kNotFloat);
    return Read<double>();
}

double TNTblValue::AsCurrency() const
{
    return AsFloat();
}

TDateTime TNTblValue::AsDateTime() const
{
    if (isNull_)
        Raise(kNotDateTime);
    if (dataType_ == ftDate && size_ >= 4)
        return DayNumberToDate(Read<int32_t>());
    if (dataType_ == ftTime && size_ >= 4)
        return MSecsToTime(Read<int32_t>());
    if (dataType_ == ftDateTime && size_ >= 8)
        return StampMSecsToDateTime(Read<double>());
    // Raise throws, so control never falls off the end here.
    Raise(kNotDateTime);
}

std::string_view TNTblValue::StringView() const
{
    // Non-text types, WideString included, give an empty view.
    if (isNull_ || !IsTextType(dataType_) || size_ <= 0)
        return {};
    const char *text = reinterpret_cast<const char *>(data_);
    // The last byte is treated as the terminator, and the view stops at an earlier zero if there
    // is one: size 4 holding "abc\0" gives "abc".
    const size_t limit = static_cast<size_t>(size_ - 1);
    const void *zero = std::memchr(text, 0, limit);
    return std::string_view(text, zero ? static_cast<size_t>(static_cast<const char *>(zero) - text) : limit);
}

std::u16string TNTblValue::AsWideString() const
{
    if (isNull_)
        return {};
    if (dataType_ == ftWideString) {
        // size_/2 units are read and the text is cut at the first zero. Non-wide types widen their
        // StringView, so non-text types give empty text.
        std::u16string text(static_cast<size_t>(size_ / 2), u'\0');
        std::memcpy(text.data(), data_, text.size() * 2);
        const size_t zero = text.find(u'\0');
        if (zero != std::u16string::npos)
            text.resize(zero);
        return text;
    }
    return Win1252ToUtf16(StringView());
}

std::string TNTblValue::AsText() const
{
    if (isNull_)
        return {};
    if (IsTextType(dataType_))
        return AsString();
    if (dataType_ == ftInteger)
        return IntToStr(AsInteger());
    if (dataType_ == ftFloat)
        return FloatToStr(AsFloat());
    // Only text, Integer and Float have a text form here; SmallInt, Date and the like give an
    // empty string.
    return {};
}

Variant TNTblValue::AsVariant() const
{
    if (isNull_)
        return Variant::Null();
    switch (dataType_) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
        return Variant(AsString());
    case ftWideString:
        return Variant(AsWideString());
    case ftSmallint:
        return Variant(AsSmallInt());
    case ftWord:
        return Variant(AsWord());
    case ftInteger:
    case ftAutoInc:
        return Variant(AsInteger());
    case ftLargeint:
        return Variant(AsLargeInt());
    case ftBoolean:
        return Variant(AsBoolean());
    case ftFloat:
        return Variant(AsFloat());
    case ftCurrency:
        return Variant::Currency(AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Variant::Date(AsDateTime());
    default:
        // Any other type, Blob for example, becomes its raw bytes.
        return Variant::Bytes(std::vector<uint8_t>(data_, data_ + size_));
    }
}

// ---------------------------------------------------------------------------
// Types

TFieldType CommonType(TFieldType left, TFieldType right)
{
    // Rows: left operand, columns: right operand, in this order.
    // clang-format off
    static constexpr TFieldType kOrder[15] = {ftString, ftSmallint, ftInteger, ftWord,    ftBoolean,
                                              ftFloat,  ftCurrency, ftDate,    ftTime,    ftDateTime,
                                              ftAutoInc, ftMemo,    ftFmtMemo, ftWideString, ftLargeint};
    constexpr TFieldType S = ftString, SI = ftSmallint, I = ftInteger, Wd = ftWord, B = ftBoolean, F = ftFloat,
                         C = ftCurrency, D = ftDate, T = ftTime, DT = ftDateTime, WS = ftWideString, LI = ftLargeint,
                         x = ftUnknown;
    // Examples: Integer with Float gives Float, SmallInt with Word gives Integer, Date with Time
    // gives DateTime, Boolean with Currency gives ftUnknown, and a WideString on either side gives
    // WideString.
    static constexpr TFieldType kTable[15][15] = {
        //  Str SmI Int Wrd Bool Flt Cur Dat Tim DT  AI  Mem FMm WS  LI
        {S, S, S, S, S, S, S, S, S, S, S, S, S, WS, S},                  // Str
        {S, SI, I, I, SI, F, C, DT, DT, DT, I, x, x, WS, LI},            // SmI
        {S, I, I, I, I, F, C, DT, DT, DT, I, x, x, WS, LI},              // Int
        {S, I, I, Wd, Wd, F, C, DT, DT, DT, I, x, x, WS, LI},            // Wrd
        {S, SI, I, Wd, B, F, x, x, x, x, I, x, x, WS, LI},               // Bool
        {S, F, F, F, F, F, C, DT, DT, DT, F, x, x, WS, F},               // Flt
        {S, C, C, C, C, C, C, x, x, x, C, x, x, WS, C},                  // Cur
        {S, DT, DT, DT, DT, DT, x, D, DT, DT, DT, x, x, WS, DT},         // Dat
        {S, DT, DT, DT, DT, DT, x, DT, T, DT, DT, x, x, WS, DT},         // Tim
        {S, DT, DT, DT, DT, DT, x, DT, DT, DT, DT, x, x, WS, DT},        // DT
        {S, I, I, I, I, F, C, DT, DT, DT, I, x, x, WS, LI},              // AI
        {S, x, x, x, x, x, x, x, x, x, x, x, x, WS, x},                  // Mem
        {S, x, x, x, x, x, x, x, x, x, x, x, x, WS, x},                  // FMm
        {WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS},    // WS
        {S, LI, LI, LI, LI, F, C, DT, DT, DT, LI, x, x, WS, LI},         // LI
    };
    // clang-format on
    auto index = [](TFieldType t) {
        // Types outside kOrder, such as Blob, give -1 and thus ftUnknown.
        for (int k = 0; k < 15; ++k)
            if (kOrder[k] == t)
                return k;
        return -1;
    };
    const int row = index(left), column = index(right);
    return (row < 0 || column < 0) ? ftUnknown : kTable[row][column];
}

void ConvertTo(TNTblValue &value, TFieldType target)
{
    // A null value is only retyped.
    if (value.IsNull()) {
        value.SetNull(target);
        return;
    }
    const TFieldType source = value.DataType();
    if (source == target)
        return;
    std::optional<TNTblValue> result;
    try {
        result = Converted(value, target);
    } catch (const ConversionFailure &) {
        throw NTblException(kConversionFailed, {}, {TypeName(source), TypeName(target)});
    } catch (const Exception &) {
        throw NTblException(kConversionFailed, {}, {TypeName(source), TypeName(target)});
    }
    // A pair without a conversion, or one that gives another type, becomes kNoConversion.
    if (!result || result->DataType() != target)
        throw NTblException(kNoConversion, {}, {TypeName(source), TypeName(target)});
    value = std::move(*result);
}

int CompareValues(const TNTblValue &left, const TNTblValue &right, bool caseInsensitive, bool prefix)
{
    // Nulls are settled before any conversion, so a null never needs a common type.
    if (left.IsNull() || right.IsNull()) {
        if (left.IsNull() && right.IsNull())
            return crBothNull;
        return left.IsNull() ? crLeftNull : crRightNull;
    }
    TFieldType type = CommonType(left.DataType(), right.DataType());
    // A string beside a date, time or date-time is read as that type.
    if (left.DataType() == ftString && IsDateType(right.DataType()))
        type = right.DataType();
    else if (right.DataType() == ftString && IsDateType(left.DataType()))
        type = left.DataType();
    if (type == ftUnknown)
        throw NTblException(kInvalidTypeCast);

    TNTblValue leftScratch, rightScratch;
    const TNTblValue &a = InType(left, type, leftScratch);
    const TNTblValue &b = InType(right, type, rightScratch);
    // Conversions of non-null values never give null, except empty texts.
    if (a.IsNull() || b.IsNull()) {
        if (a.IsNull() && b.IsNull())
            return crBothNull;
        return a.IsNull() ? crLeftNull : crRightNull;
    }

    switch (type) {
    case ftString: {
        const std::string_view x = a.StringView(), y = b.StringView();
        // The comparison is limited to the right operand's length, so "Smithson" with the prefix
        // "Smith" compares equal.
        if (prefix)
            return OrderSign(caseInsensitive ? CompareTextLen(x, y, y.size()) : CompareStrLen(x, y, y.size()));
        return OrderSign(caseInsensitive ? CompareText(x, y) : CompareStr(x, y));
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
        // All integer kinds compare as 64-bit numbers.
        return Order(IntegerOf(a), IntegerOf(b));
    case ftFloat:
    case ftCurrency:
        return OrderDouble(a.AsFloat(), b.AsFloat());
    case ftBoolean:
        return Order(a.AsBoolean() ? 1 : 0, b.AsBoolean() ? 1 : 0);
    case ftDate: {
        int32_t x, y;
        std::memcpy(&x, a.Data(), 4);
        std::memcpy(&y, b.Data(), 4);
        // Day numbers below 1 compare as 1.
        return OrderSign(CompareDayNumbers(x, y));
    }
    case ftTime: {
        int32_t x, y;
        std::memcpy(&x, a.Data(), 4);
        std::memcpy(&y, b.Data(), 4);
        return Order(x, y);
    }
    case ftDateTime: {
        double x, y;
        std::memcpy(&x, a.Data(), 8);
        std::memcpy(&y, b.Data(), 8);
        return OrderSign(CompareStampMSecs(x, y));
    }
    case ftWideString: {
        std::u16string x = a.AsWideString();
        const std::u16string y = b.AsWideString();
        // Prefix mode cuts the left text to the right text's length, so "abcd" against "ab"
        // compares equal.
        if (prefix && x.size() > y.size())
            x.resize(y.size());
        return OrderSign(caseInsensitive ? CompareText(std::u16string_view(x), y)
                                         : CompareStr(std::u16string_view(x), y));
    }
    default:
        throw NTblException(kCompareNotSupported);
    }
}

// Type names used in conversion error messages; types without a case here, such as Memo, give
// "unknown".
std::string TypeName(int code)
{
    switch (code) {
    case ftString:
        return "String";
    case ftSmallint:
        return "SmallInt";
    case ftInteger:
        return "Integer";
    case ftWord:
        return "Word";
    case ftBoolean:
        return "Boolean";
    case ftFloat:
        return "Float";
    case ftCurrency:
        return "Currency";
    case ftDate:
        return "Date";
    case ftTime:
        return "Time";
    case ftDateTime:
        return "DateTime";
    case ftAutoInc:
        return "AutoInc";
    case ftWideString:
        return "WideString";
    case ftLargeint:
        return "LargeInt";
    default:
        return "unknown";
    }
}

TFieldType TypeFromWord(std::string_view word)
{
    struct Entry {
        const char *word;
        TFieldType type;
    };
    static constexpr Entry kWords[] = {
        {"AUTOINC", ftAutoInc}, {"INTEGER", ftInteger},   {"STRING", ftString},     {"WIDESTRING", ftWideString},
        {"DATE", ftDate},       {"TIME", ftTime},         {"DATETIME", ftDateTime}, {"CURRENCY", ftCurrency},
        {"LOGICAL", ftBoolean}, {"MEMO", ftMemo},         {"FMTMEMO", ftFmtMemo},   {"GRAPHIC", ftGraphic},
        {"BLOB", ftBlob},       {"SMALLINT", ftSmallint}, {"WORD", ftWord},         {"FLOAT", ftFloat},
        {"BCD", ftBCD},         {"BYTES", ftBytes},       {"LARGEINT", ftLargeint}, {"BOOLEAN", ftBoolean},
        {"CHAR", ftString},     {"VARCHAR", ftString},    {"VARCHAR2", ftString},
    };
    // Matching is done after ASCII upper-casing, so "varchar" gives ftString. LOGICAL and BOOLEAN
    // both give ftBoolean, and unlisted words give ftUnknown.
    const std::string upper = AsciiUpperCase(word);
    for (const Entry &entry : kWords)
        if (upper == entry.word)
            return entry.type;
    return ftUnknown;
}

// ---------------------------------------------------------------------------
// Stored date and time forms

int32_t DateToDayNumber(TDateTime value)
{
    // The day part of the time stamp.
    return DateTimeToTimeStamp(value).Date;
}

TDateTime DayNumberToDate(int32_t dayNumber)
{
    return TimeStampToDateTime(TTimeStamp{0, dayNumber});
}

int32_t TimeToMSecs(TDateTime value)
{
    // The milliseconds-of-day part of the time stamp.
    return DateTimeToTimeStamp(value).Time;
}

TDateTime MSecsToTime(int32_t msecs)
{
    // For example, 43200000 milliseconds gives 0.5, half a day.
    return static_cast<double>(msecs) / MSecsPerDay;
}

double DateTimeToStampMSecs(TDateTime value)
{
    return TimeStampToMSecs(DateTimeToTimeStamp(value));
}

TDateTime StampMSecsToDateTime(double msecs)
{
    // Non-finite input reads as 0; other input is rounded to whole milliseconds first.
    return TimeStampToDateTime(MSecsToTimeStamp(std::isfinite(msecs) ? std::round(msecs) : 0));
}

int CompareDayNumbers(int32_t a, int32_t b)
{
    // Every day number below 1 clamps to 1, so 0 and -5 compare equal.
    a = a < 1 ? 1 : a;
    b = b < 1 ? 1 : b;
    return a < b ? -1 : a > b ? 1 : 0;
}

int CompareStampMSecs(double a, double b)
{
    // Compares by day first, then by time of day.
    const TTimeStamp x = MSecsToTimeStamp(a), y = MSecsToTimeStamp(b);
    if (x.Date != y.Date)
        return x.Date < y.Date ? -1 : 1;
    return x.Time < y.Time ? -1 : x.Time > y.Time ? 1 : 0;
}

} // namespace smulo
