/*
 * Implements the typed fields through which callers read and write the column values of the
 * current record. TField routes every read through GetData, which asks the owning dataset for the
 * raw bytes, or returns the candidate bytes while validation runs. Every write goes through
 * SetData, which checks the positional-read and read-only rules before handing the bytes to the
 * dataset. Subclasses convert between those native bytes and strings, numbers, dates, booleans and
 * variants, raising EDatabaseError for text that does not parse and for values outside a type's
 * range. BLOB fields move their content through streams the dataset creates, CreateFieldForType
 * picks the subclass for a column type, and TFields owns the field list.
 */
#include "platform/data/Fields.h"

#include "platform/core/CodePage.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Streams.h"
#include "platform/data/DataSet.h"
#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace smulo {

namespace {

// Copies sizeof(T) bytes into a value with memcpy, so record buffers can be read at any alignment.
template <typename T> T LoadNative(const uint8_t *buffer)
{
    T value{};
    std::memcpy(&value, buffer, sizeof(T));
    return value;
}

// Accepts only the words true and false in any case, e.g. TRUE gives true; any other text returns
// false and leaves value untouched.
bool ParseBoolText(const std::string &text, bool &value)
{
    if (SameText(text, "true")) {
        value = true;
        return true;
    }
    if (SameText(text, "false")) {
        value = false;
        return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// TField

TField::TField(TFieldType dataType, int size) : dataType_(dataType), size_(size) {}

TField::~TField() = default;

// Name, kind and size may change only while the field has no dataset or its dataset is closed;
// otherwise EDatabaseError is raised.
void TField::SetFieldName(std::string name)
{
    if (dataSet_ && dataSet_->Active())
        DatabaseError(dbmsg::SDataSetOpen);
    fieldName_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind)
{
    if (dataSet_ && dataSet_->Active())
        DatabaseError(dbmsg::SDataSetOpen);
    fieldKind_ = kind;
}

void TField::SetSize(int size)
{
    if (dataSet_ && dataSet_->Active())
        DatabaseError(dbmsg::SDataSetOpen);
    // Negative sizes are clamped, so SetSize(-3) stores 0.
    size_ = size < 0 ? 0 : size;
}

int TField::Index() const
{
    // Position in the owning dataset's field list, found by a linear search; -1 when the field has
    // no dataset.
    return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1;
}

TDataSet &TField::CheckedDataSet() const
{
    if (!dataSet_)
        DatabaseErrorFmt(dbmsg::SFieldHasNoDataSet, {DisplayName()});
    return *dataSet_;
}

bool TField::GetData(void *buffer) const
{
    // While OnValidate runs, reads see the candidate value instead of the record: a null candidate
    // reads as null, and otherwise DataSize bytes are copied, so handlers can inspect the value
    // before it is stored.
    if (isValidating_) {
        if (!validating_)
            return false;
        if (buffer && DataSize() > 0)
            std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
        return true;
    }
    TDataSet &dataSet = CheckedDataSet();
    // A closed dataset reads as null, except in the opening state, where fields are read before
    // the dataset counts as active.
    if (!dataSet.Active() && dataSet.State() != dsOpening)
        return false;
    // With a null buffer the dataset is only asked whether the field holds a value, which IsNull
    // relies on.
    return dataSet.GetFieldData(*this, buffer);
}

void TField::SetData(const void *buffer)
{
    TDataSet &dataSet = CheckedDataSet();
    const TDataSetState state = dataSet.State();
    // Calculation and filter states write into the buffer being computed rather than into the
    // stored record, so they are exempt from both checks below.
    const bool calculating = state == dsCalcFields || state == dsInternalCalc || state == dsFilter;
    // Inside a positional read, ordinary writes are refused with an error naming the field.
    if (dataSet.positionalDepth_ > 0 && !calculating)
        DatabaseErrorFmt(dbmsg::SWriteInPositionalRead, {DisplayName()});
    // The read-only flag only blocks data fields; key values in set-key state and calculated
    // values may still be written.
    if (readOnly_ && fieldKind_ == fkData && state != dsSetKey && !calculating)
        DatabaseErrorFmt(dbmsg::SFieldReadOnly, {DisplayName()});
    dataSet.SetFieldData(*this, buffer);
}

void TField::Validate(const void *buffer)
{
    if (!onValidate_)
        return;
    // The previous candidate and flag are saved so that nested validations restore the outer
    // state; the catch restores them before rethrowing, so a failed validation leaves no candidate
    // pointer behind.
    const void *savedValue = validating_;
    const bool savedFlag = isValidating_;
    validating_ = buffer;
    isValidating_ = true;
    try {
        onValidate_(*this);
    } catch (...) {
        validating_ = savedValue;
        isValidating_ = savedFlag;
        throw;
    }
    validating_ = savedValue;
    isValidating_ = savedFlag;
}

void TField::Change()
{
    if (onChange_)
        onChange_(*this);
}

// Uses the inline buffer when the size fits and the vector otherwise; both paths zero the bytes.
void TField::TNativeValue::Reset(size_t size)
{
    if (size <= sizeof(small_)) {
        std::memset(small_, 0, size);
        data_ = small_;
    } else {
        large_.assign(size, 0);
        data_ = large_.data();
    }
}

bool TField::ReadNative(TNativeValue &value) const
{
    // Reserves two zeroed bytes beyond DataSize; the result is false when the value is null.
    value.Reset(static_cast<size_t>(DataSize()) + 2);
    return GetData(value.Data());
}

bool TField::IsNull() const
{
    return !GetData(nullptr);
}

// Both helpers raise EDatabaseError naming the field; the base conversions below call AccessError,
// so a subclass overrides only the conversions its type supports.
void TField::AccessError(const char *typeName) const
{
    DatabaseErrorFmt(dbmsg::SFieldAccessError, {DisplayName(), typeName});
}

void TField::InvalidText(const char *pattern, const std::string &text) const
{
    DatabaseErrorFmt(pattern, {text, DisplayName()});
}

std::string TField::GetAsString() const
{
    AccessError("String");
}
void TField::SetAsStringValue(const std::string &)
{
    AccessError("String");
}
// Wide text goes through the Windows-1252 string conversion in both directions, so a subclass that
// overrides only the string conversions also supports wide text.
std::u16string TField::GetAsWideString() const
{
    return Win1252ToUtf16(GetAsString());
}
void TField::SetAsWideStringValue(const std::u16string &value)
{
    SetAsStringValue(Utf16ToWin1252(value));
}
int32_t TField::GetAsInteger() const
{
    AccessError("Integer");
}
void TField::SetAsIntegerValue(int32_t)
{
    AccessError("Integer");
}
int64_t TField::GetAsLargeInt() const
{
    AccessError("LargeInt");
}
void TField::SetAsLargeIntValue(int64_t)
{
    AccessError("LargeInt");
}
double TField::GetAsFloat() const
{
    AccessError("Float");
}
void TField::SetAsFloatValue(double)
{
    AccessError("Float");
}
bool TField::GetAsBoolean() const
{
    AccessError("Boolean");
}
void TField::SetAsBooleanValue(bool)
{
    AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() const
{
    AccessError("DateTime");
}
void TField::SetAsDateTimeValue(TDateTime)
{
    AccessError("DateTime");
}

// A null field gives a null Variant without calling the typed conversion, which for numeric fields
// would yield 0.
Variant TField::Value() const
{
    if (IsNull())
        return Variant::Null();
    return GetAsVariant();
}

void TField::SetValue(const Variant &value)
{
    // Both null and empty variants clear the field.
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
        return;
    }
    SetVariantValue(value);
}

void TField::SetVariantValue(const Variant &value)
{
    // Dispatches on the variant's type to the matching typed setter; currency goes through double,
    // and any other type, such as an array, raises an access error naming Variant. TBytesField and
    // TBlobField override this method to accept byte arrays.
    switch (value.VarType()) {
    case varBoolean:
        SetAsBooleanValue(value.AsBoolean());
        break;
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
        SetAsIntegerValue(value.AsInteger());
        break;
    case varInt64:
        SetAsLargeIntValue(value.AsInt64());
        break;
    case varDouble:
    case varCurrency:
        SetAsFloatValue(value.AsDouble());
        break;
    case varDate:
        SetAsDateTimeValue(value.AsDateTime());
        break;
    case varOleStr:
        SetAsWideStringValue(value.AsWideString());
        break;
    case varString:
        SetAsStringValue(value.AsString());
        break;
    default:
        AccessError("Variant");
    }
}

std::string TField::GetDisplayText(bool) const
{
    return GetAsString();
}

// An OnGetText handler takes precedence and receives displayText; the handler takes a non-const
// field, hence the cast. A null non-BLOB field gives empty text, while BLOB fields skip the null
// test so their marker text such as (blob) can appear.
std::string TField::GetTextValue(bool displayText) const
{
    if (onGetText_) {
        std::string text;
        onGetText_(const_cast<TField &>(*this), text, displayText);
        return text;
    }
    if (!IsBlob() && IsNull())
        return {};
    return GetDisplayText(displayText);
}

// An OnSetText handler replaces the normal string conversion entirely.
void TField::SetText(const std::string &text)
{
    if (onSetText_)
        onSetText_(*this, text);
    else
        SetAsStringValue(text);
}

void TField::Clear()
{
    // A null buffer writes null through the normal SetData checks.
    SetData(nullptr);
}

bool TField::CanModify() const
{
    // Calculated and lookup fields are never modifiable, whatever the dataset allows, and a field
    // without a dataset is not modifiable either.
    if (readOnly_ || fieldKind_ == fkCalculated || fieldKind_ == fkLookup)
        return false;
    return dataSet_ && dataSet_->CanModify();
}

void TField::FocusControl()
{
    // Sent only for an active dataset; the event carries the field so data links can find its
    // control.
    if (dataSet_ && dataSet_->Active())
        dataSet_->DataEvent(deFocusControl, this);
}

// ---------------------------------------------------------------------------
// TStringField

std::string TStringField::GetAsString() const
{
    TNativeValue buffer;
    if (!ReadNative(buffer))
        return {};
    // Reading stops at the first zero byte or after Size characters, e.g. Size 5 with bytes A B 0
    // gives AB.
    const size_t limit = static_cast<size_t>(Size());
    size_t length = 0;
    while (length < limit && buffer[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char *>(buffer.Data()), length);
}

void TStringField::SetAsStringValue(const std::string &value)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
    // Text is cut at Size characters and at any embedded zero, e.g. Size 3 with ABCD stores ABC;
    // the rest of the zero-filled buffer stays as padding.
    size_t length = value.size() < static_cast<size_t>(Size()) ? value.size() : static_cast<size_t>(Size());
    const size_t zero = value.find('\0');
    if (zero != std::string::npos && zero < length)
        length = zero;
    std::memcpy(buffer.data(), value.data(), length);
    SetData(buffer.data());
}

std::u16string TStringField::GetAsWideString() const
{
    return Win1252ToUtf16(GetAsString());
}

void TStringField::SetAsWideStringValue(const std::u16string &value)
{
    SetAsStringValue(Utf16ToWin1252(value));
}

int32_t TStringField::GetAsInteger() const
{
    const std::string text = GetAsString();
    int32_t value = 0;
    // The numeric, boolean and date getters parse the stored text and raise an invalid-value error
    // naming the text and the field when parsing fails; the matching setters store the formatted
    // value.
    if (!TryStrToInt(text, value))
        InvalidText(dbmsg::SInvalidIntegerValue, text);
    return value;
}

void TStringField::SetAsIntegerValue(int32_t value)
{
    SetAsStringValue(IntToStr(value));
}

int64_t TStringField::GetAsLargeInt() const
{
    const std::string text = GetAsString();
    int64_t value = 0;
    if (!TryStrToInt64(text, value))
        InvalidText(dbmsg::SInvalidIntegerValue, text);
    return value;
}

void TStringField::SetAsLargeIntValue(int64_t value)
{
    SetAsStringValue(IntToStr(value));
}

double TStringField::GetAsFloat() const
{
    const std::string text = GetAsString();
    double value = 0;
    if (!TryStrToFloat(text, value))
        InvalidText(dbmsg::SInvalidFloatValue, text);
    return value;
}

void TStringField::SetAsFloatValue(double value)
{
    SetAsStringValue(FloatToStr(value));
}

bool TStringField::GetAsBoolean() const
{
    const std::string text = GetAsString();
    bool value = false;
    if (!ParseBoolText(text, value))
        InvalidText(dbmsg::SInvalidBoolValue, text);
    return value;
}

void TStringField::SetAsBooleanValue(bool value)
{
    // Writes the words True and False, which ParseBoolText reads back in any case.
    SetAsStringValue(value ? "True" : "False");
}

TDateTime TStringField::GetAsDateTime() const
{
    const std::string text = GetAsString();
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value))
        InvalidText(dbmsg::SInvalidDateValue, text);
    return value;
}

void TStringField::SetAsDateTimeValue(TDateTime value)
{
    SetAsStringValue(DateTimeToStr(value));
}

Variant TStringField::GetAsVariant() const
{
    return Variant(GetAsString());
}

std::string TStringField::GetDisplayText(bool) const
{
    return GetAsString();
}

// ---------------------------------------------------------------------------
// TWideStringField

std::u16string TWideStringField::GetAsWideString() const
{
    TNativeValue buffer;
    if (!ReadNative(buffer))
        return {};
    std::u16string text;
    const size_t limit = static_cast<size_t>(Size());
    // Size counts characters of two bytes each; reading stops at a zero character or after Size
    // characters.
    for (size_t i = 0; i < limit; ++i) {
        char16_t c;
        std::memcpy(&c, buffer.Data() + i * 2, 2);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

void TWideStringField::SetAsWideStringValue(const std::u16string &value)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
    // Truncates the same way as the narrow string field, but counted in characters, so length * 2
    // bytes are copied.
    size_t length = value.size() < static_cast<size_t>(Size()) ? value.size() : static_cast<size_t>(Size());
    const size_t zero = value.find(u'\0');
    if (zero != std::u16string::npos && zero < length)
        length = zero;
    std::memcpy(buffer.data(), value.data(), length * 2);
    SetData(buffer.data());
}

std::string TWideStringField::GetAsString() const
{
    return Utf16ToWin1252(GetAsWideString());
}

void TWideStringField::SetAsStringValue(const std::string &value)
{
    SetAsWideStringValue(Win1252ToUtf16(value));
}

Variant TWideStringField::GetAsVariant() const
{
    return Variant(GetAsWideString());
}

// ---------------------------------------------------------------------------
// TIntegerField

TIntegerField::TIntegerField(TFieldType dataType) : TField(dataType, 0)
{
    // The range that every setter checks follows the storage type: ftSmallint -32768 to 32767,
    // ftWord 0 to 65535, ftLargeint the full int64 range, and the int32 range for ftInteger,
    // ftAutoInc and any other type.
    switch (dataType) {
    case ftSmallint:
        minValue_ = std::numeric_limits<int16_t>::min();
        maxValue_ = std::numeric_limits<int16_t>::max();
        break;
    case ftWord:
        minValue_ = 0;
        maxValue_ = std::numeric_limits<uint16_t>::max();
        break;
    case ftLargeint:
        minValue_ = std::numeric_limits<int64_t>::min();
        maxValue_ = std::numeric_limits<int64_t>::max();
        break;
    default:
        minValue_ = std::numeric_limits<int32_t>::min();
        maxValue_ = std::numeric_limits<int32_t>::max();
        break;
    }
}

// Storage width in bytes, matching the ranges set by the constructor.
int TIntegerField::DataSize() const
{
    switch (DataType()) {
    case ftSmallint:
    case ftWord:
        return 2;
    case ftLargeint:
        return 8;
    default:
        return 4;
    }
}

int64_t TIntegerField::GetAsLargeInt() const
{
    TNativeValue buffer;
    // A null value reads as 0.
    if (!ReadNative(buffer))
        return 0;
    // ftWord is read unsigned, so the bytes FF FF give 65535 rather than -1.
    switch (DataType()) {
    case ftSmallint:
        return LoadNative<int16_t>(buffer.Data());
    case ftWord:
        return LoadNative<uint16_t>(buffer.Data());
    case ftLargeint:
        return LoadNative<int64_t>(buffer.Data());
    default:
        return LoadNative<int32_t>(buffer.Data());
    }
}

void TIntegerField::SetAsLargeIntValue(int64_t value)
{
    // The range is checked before narrowing, so the casts below never truncate, e.g. ftWord with
    // 70000 raises '70000 is not a valid value for field ... The allowed range is 0 to 65535'.
    if (value < minValue_ || value > maxValue_)
        DatabaseErrorFmt(dbmsg::SFieldRangeError,
                         {IntToStr(value), DisplayName(), IntToStr(minValue_), IntToStr(maxValue_)});
    // Eight zeroed bytes cover the widest type; only the first DataSize of them matter.
    uint8_t buffer[8] = {};
    switch (DataType()) {
    case ftSmallint: {
        const auto v = static_cast<int16_t>(value);
        std::memcpy(buffer, &v, sizeof v);
        break;
    }
    case ftWord: {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(buffer, &v, sizeof v);
        break;
    }
    case ftLargeint:
        std::memcpy(buffer, &value, sizeof value);
        break;
    default: {
        const auto v = static_cast<int32_t>(value);
        std::memcpy(buffer, &v, sizeof v);
        break;
    }
    }
    SetData(buffer);
}

int32_t TIntegerField::GetAsInteger() const
{
    const int64_t value = GetAsLargeInt();
    // An ftLargeint value beyond the int32 range raises an access error instead of wrapping
    // around.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        AccessError("Integer");
    return static_cast<int32_t>(value);
}

void TIntegerField::SetAsIntegerValue(int32_t value)
{
    SetAsLargeIntValue(value);
}

double TIntegerField::GetAsFloat() const
{
    return static_cast<double>(GetAsLargeInt());
}

void TIntegerField::SetAsFloatValue(double value)
{
    // nearbyint rounds in the current rounding mode, which by default sends ties to even: 2.5
    // stores 2 and 3.5 stores 4. Infinite, NaN and out-of-range values raise the range error with
    // the original float text.
    const double rounded = std::nearbyint(value);
    if (!std::isfinite(rounded) || rounded < static_cast<double>(minValue_) || rounded > static_cast<double>(maxValue_))
        DatabaseErrorFmt(dbmsg::SFieldRangeError,
                         {FloatToStr(value), DisplayName(), IntToStr(minValue_), IntToStr(maxValue_)});
    SetAsLargeIntValue(static_cast<int64_t>(rounded));
}

std::string TIntegerField::GetAsString() const
{
    // A null field gives empty text rather than 0.
    if (IsNull())
        return {};
    return IntToStr(GetAsLargeInt());
}

void TIntegerField::SetAsStringValue(const std::string &value)
{
    // Blank or whitespace-only text clears the field instead of failing to parse.
    if (TrimText(value).empty()) {
        Clear();
        return;
    }
    int64_t parsed = 0;
    if (!TryStrToInt64(value, parsed))
        InvalidText(dbmsg::SInvalidIntegerValue, value);
    SetAsLargeIntValue(parsed);
}

Variant TIntegerField::GetAsVariant() const
{
    // The variant's integer type matches the storage width, e.g. ftWord gives an unsigned 16-bit
    // variant. A null field gives 0 here; Value checks for null before calling this.
    const int64_t value = GetAsLargeInt();
    switch (DataType()) {
    case ftSmallint:
        return Variant(static_cast<int16_t>(value));
    case ftWord:
        return Variant(static_cast<uint16_t>(value));
    case ftLargeint:
        return Variant(value);
    default:
        return Variant(static_cast<int32_t>(value));
    }
}

std::string TIntegerField::GetDisplayText(bool) const
{
    // Does not test for null; GetTextValue has already returned empty text for a null field.
    return IntToStr(GetAsLargeInt());
}

// ---------------------------------------------------------------------------
// TFloatField

double TFloatField::GetAsFloat() const
{
    TNativeValue buffer;
    if (!ReadNative(buffer))
        return 0;
    // Stored as a native double; a null field reads as 0.
    return LoadNative<double>(buffer.Data());
}

void TFloatField::SetAsFloatValue(double value)
{
    // The bytes of the double are passed on as they are, with no range check.
    SetData(&value);
}

int64_t TFloatField::GetAsLargeInt() const
{
    const double rounded = std::nearbyint(GetAsFloat());
    // Rounds the same way as integer fields; infinities, NaN and values beyond the bounds checked
    // here, such as 1e19, raise an access error.
    if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 || rounded >= 9.2233720368547758e18)
        AccessError("LargeInt");
    return static_cast<int64_t>(rounded);
}

void TFloatField::SetAsLargeIntValue(int64_t value)
{
    SetAsFloatValue(static_cast<double>(value));
}

int32_t TFloatField::GetAsInteger() const
{
    const int64_t value = GetAsLargeInt();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        AccessError("Integer");
    return static_cast<int32_t>(value);
}

void TFloatField::SetAsIntegerValue(int32_t value)
{
    SetAsFloatValue(value);
}

std::string TFloatField::GetAsString() const
{
    if (IsNull())
        return {};
    return FloatToStr(GetAsFloat());
}

void TFloatField::SetAsStringValue(const std::string &value)
{
    if (TrimText(value).empty()) {
        Clear();
        return;
    }
    double parsed = 0;
    if (!TryStrToFloat(value, parsed))
        InvalidText(dbmsg::SInvalidFloatValue, value);
    SetAsFloatValue(parsed);
}

Variant TFloatField::GetAsVariant() const
{
    // ftCurrency gives a currency variant; ftFloat and ftBCD give a double.
    if (DataType() == ftCurrency)
        return Variant::Currency(GetAsFloat());
    return Variant(GetAsFloat());
}

std::string TFloatField::GetDisplayText(bool) const
{
    return FloatToStr(GetAsFloat());
}

// ---------------------------------------------------------------------------
// TBooleanField

void TBooleanField::SetDisplayValues(std::string values)
{
    displayValues_ = std::move(values);
    // Splits at the first semicolon: Yes;No gives Yes and No, and A;B;C gives A and B;C. A text
    // without a semicolon sets only the true text and empties the false text, and an empty text
    // restores True and False.
    const size_t separator = displayValues_.find(';');
    if (displayValues_.empty()) {
        trueText_ = "True";
        falseText_ = "False";
    } else if (separator == std::string::npos) {
        trueText_ = displayValues_;
        falseText_.clear();
    } else {
        trueText_ = displayValues_.substr(0, separator);
        falseText_ = displayValues_.substr(separator + 1);
    }
}

bool TBooleanField::GetAsBoolean() const
{
    TNativeValue buffer;
    if (!ReadNative(buffer))
        return false;
    // Stored as one byte; any nonzero byte counts as true, and a null field reads as false.
    return buffer[0] != 0;
}

void TBooleanField::SetAsBooleanValue(bool value)
{
    const uint8_t byte = value ? 1 : 0;
    SetData(&byte);
}

std::string TBooleanField::GetAsString() const
{
    if (IsNull())
        return {};
    return GetAsBoolean() ? trueText_ : falseText_;
}

void TBooleanField::SetAsStringValue(const std::string &value)
{
    const std::string text = TrimText(value);
    if (text.empty()) {
        Clear();
        return;
    }
    bool parsed = false;
    // The trimmed text is matched first against the display words and then against true or false,
    // e.g. with Ja;Nee the text nee stores false and TRUE stores true. Empty display words are
    // skipped so they never match.
    if (!trueText_.empty() && SameText(text, trueText_))
        parsed = true;
    else if (!falseText_.empty() && SameText(text, falseText_))
        parsed = false;
    else if (!ParseBoolText(text, parsed))
        InvalidText(dbmsg::SInvalidBoolValue, value);
    SetAsBooleanValue(parsed);
}

Variant TBooleanField::GetAsVariant() const
{
    return Variant(GetAsBoolean());
}

std::string TBooleanField::GetDisplayText(bool) const
{
    return GetAsBoolean() ? trueText_ : falseText_;
}

// ---------------------------------------------------------------------------
// TDateTimeField

TDateTime TDateTimeField::GetAsDateTime() const
{
    TNativeValue buffer;
    if (!ReadNative(buffer))
        return 0;
    // Each kind stores a different native value: ftDate an int32 day number, ftTime an int32 count
    // of milliseconds into the day, and the other kinds a double of milliseconds; e.g. an ftTime
    // value of 43200000 gives 0.5.
    switch (DataType()) {
    case ftDate: {
        TTimeStamp stamp;
        stamp.Date = LoadNative<int32_t>(buffer.Data());
        stamp.Time = 0;
        return TimeStampToDateTime(stamp);
    }
    case ftTime:
        return static_cast<double>(LoadNative<int32_t>(buffer.Data())) / MSecsPerDay;
    default:
        return TimeStampToDateTime(MSecsToTimeStamp(LoadNative<double>(buffer.Data())));
    }
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value)
{
    // NaN and infinite values are rejected before the conversion to a timestamp.
    if (!std::isfinite(value))
        DatabaseErrorFmt(dbmsg::SDateOutOfRange, {DisplayName()});
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    switch (DataType()) {
    case ftDate: {
        // Date and date-time fields refuse a day number of zero or below; ftTime stores only the
        // time part and drops the date.
        if (stamp.Date <= 0)
            DatabaseErrorFmt(dbmsg::SDateOutOfRange, {DisplayName()});
        SetData(&stamp.Date);
        break;
    }
    case ftTime:
        SetData(&stamp.Time);
        break;
    default: {
        if (stamp.Date <= 0)
            DatabaseErrorFmt(dbmsg::SDateOutOfRange, {DisplayName()});
        const double msecs = TimeStampToMSecs(stamp);
        SetData(&msecs);
        break;
    }
    }
}

double TDateTimeField::GetAsFloat() const
{
    return GetAsDateTime();
}

void TDateTimeField::SetAsFloatValue(double value)
{
    SetAsDateTimeValue(value);
}

std::string TDateTimeField::GetAsString() const
{
    if (IsNull())
        return {};
    // Uses the non-display text, so DisplayFormat affects only display text.
    return GetDisplayText(false);
}

void TDateTimeField::SetAsStringValue(const std::string &value)
{
    if (TrimText(value).empty()) {
        Clear();
        return;
    }
    TDateTime parsed = 0;
    bool ok = false;
    // Each type uses its own parser, and the parsed value then passes through the same checks as
    // any other date that is set.
    switch (DataType()) {
    case ftDate:
        ok = TryStrToDate(value, parsed);
        break;
    case ftTime:
        ok = TryStrToTime(value, parsed);
        break;
    default:
        ok = TryStrToDateTime(value, parsed);
        break;
    }
    if (!ok)
        InvalidText(dbmsg::SInvalidDateValue, value);
    SetAsDateTimeValue(parsed);
}

Variant TDateTimeField::GetAsVariant() const
{
    return Variant::Date(GetAsDateTime());
}

std::string TDateTimeField::GetDisplayText(bool displayText) const
{
    const TDateTime value = GetAsDateTime();
    // DisplayFormat applies only when display text is requested and the format is not empty;
    // otherwise the default date, time or date-time format is used.
    if (displayText && !displayFormat_.empty())
        return FormatDateTime(displayFormat_, value);
    switch (DataType()) {
    case ftDate:
        return DateToStr(value);
    case ftTime:
        return TimeToStr(value);
    default:
        return DateTimeToStr(value);
    }
}

// ---------------------------------------------------------------------------
// TBytesField

std::string TBytesField::GetAsString() const
{
    TNativeValue buffer;
    if (!ReadNative(buffer))
        return {};
    // Returns all Size bytes, zeros included, because fixed byte fields have no terminator.
    return std::string(reinterpret_cast<const char *>(buffer.Data()), static_cast<size_t>(Size()));
}

void TBytesField::SetAsStringValue(const std::string &value)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(Size()), 0);
    // Shorter input is padded with zeros and longer input is truncated to Size bytes.
    std::memcpy(buffer.data(), value.data(), value.size() < buffer.size() ? value.size() : buffer.size());
    SetData(buffer.data());
}

Variant TBytesField::GetAsVariant() const
{
    TNativeValue buffer;
    // The read result is ignored: for a null field the zeroed buffer yields Size zero bytes.
    ReadNative(buffer);
    return Variant::Bytes(std::vector<uint8_t>(buffer.Data(), buffer.Data() + Size()));
}

void TBytesField::SetVariantValue(const Variant &value)
{
    // A byte-array variant is stored byte for byte; any other variant goes in through its string
    // text.
    if (value.VarType() == (varArray | varByte)) {
        const std::vector<uint8_t> &bytes = value.Bytes();
        SetAsStringValue(std::string(bytes.begin(), bytes.end()));
        return;
    }
    SetAsStringValue(value.AsString());
}

// ---------------------------------------------------------------------------
// TBlobField

void TBlobField::LoadFromStream(TStream &stream)
{
    // The write stream comes from the dataset; the source is rewound first so that copying starts
    // at its beginning.
    std::unique_ptr<TStream> blob = CheckedDataSet().CreateBlobStream(*this, bmWrite);
    stream.SetPosition(0);
    blob->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream &stream) const
{
    std::unique_ptr<TStream> blob = CheckedDataSet().CreateBlobStream(const_cast<TBlobField &>(*this), bmRead);
    const int64_t size = blob->Size();
    // An empty BLOB copies nothing into the target stream.
    if (size > 0)
        stream.CopyFrom(*blob, 0);
}

void TBlobField::LoadFromFile(const std::string &fileName)
{
    // The file stream is released when it goes out of scope, after the load has finished.
    TFileStream file(fileName, TFileStreamMode::fmOpenRead);
    LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string &fileName) const
{
    TFileStream file(fileName, TFileStreamMode::fmCreate);
    SaveToStream(file);
}

std::vector<uint8_t> TBlobField::AsBytes() const
{
    // A null field gives an empty vector without opening a stream.
    if (IsNull())
        return {};
    TMemoryStream memory;
    SaveToStream(memory);
    return std::vector<uint8_t>(memory.Memory(), memory.Memory() + memory.Size());
}

void TBlobField::SetAsBytes(const std::vector<uint8_t> &bytes)
{
    std::unique_ptr<TStream> blob = CheckedDataSet().CreateBlobStream(*this, bmWrite);
    // An empty vector opens the write stream without writing anything, the same way Clear does.
    if (!bytes.empty())
        blob->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int64_t TBlobField::BlobSize() const
{
    if (IsNull())
        return 0;
    std::unique_ptr<TStream> blob = CheckedDataSet().CreateBlobStream(const_cast<TBlobField &>(*this), bmRead);
    return blob->Size();
}

void TBlobField::Clear()
{
    // Clears the field by opening a write stream and releasing it at once without writing, instead
    // of the base SetData(nullptr).
    CheckedDataSet().CreateBlobStream(*this, bmWrite).reset();
}

std::string TBlobField::GetAsString() const
{
    const std::vector<uint8_t> bytes = AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

void TBlobField::SetAsStringValue(const std::string &value)
{
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

Variant TBlobField::GetAsVariant() const
{
    return Variant::Bytes(AsBytes());
}

void TBlobField::SetVariantValue(const Variant &value)
{
    if (value.VarType() == (varArray | varByte)) {
        SetAsBytes(value.Bytes());
        return;
    }
    SetAsStringValue(value.AsString());
}

std::string TBlobField::GetDisplayText(bool displayText) const
{
    // Edit text is the raw content; display text is a marker instead, in lower case when the field
    // is null and in upper case when it has data.
    if (!displayText)
        return GetAsString();
    const bool null = IsNull();
    if (DataType() == ftGraphic)
        return null ? "(graphic)" : "(GRAPHIC)";
    return null ? "(blob)" : "(BLOB)";
}

// Memo content is exposed as a string variant and is shown as its text rather than as a marker.
Variant TMemoField::GetAsVariant() const
{
    return Variant(GetAsString());
}

std::string TMemoField::GetDisplayText(bool) const
{
    return IsNull() ? std::string() : GetAsString();
}

// ---------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size, const std::string &name)
{
    // Maps column types to field classes: ftAutoInc becomes an integer field with the int32 range,
    // ftBCD becomes a float field, and unlisted types raise Field '<name>' is of an unknown type.
    // The name is set last, while the field has no dataset, so the open-dataset check in
    // SetFieldName cannot fire.
    std::unique_ptr<TField> field;
    switch (dataType) {
    case ftString:
    case ftFixedChar:
        field = std::make_unique<TStringField>(size, dataType);
        break;
    case ftWideString:
        field = std::make_unique<TWideStringField>(size);
        break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        field = std::make_unique<TIntegerField>(dataType);
        break;
    case ftBoolean:
        field = std::make_unique<TBooleanField>();
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
        field = std::make_unique<TFloatField>(dataType);
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        field = std::make_unique<TDateTimeField>(dataType);
        break;
    case ftBytes:
        field = std::make_unique<TBytesField>(size);
        break;
    case ftMemo:
    case ftFmtMemo:
        field = std::make_unique<TMemoField>(dataType);
        break;
    case ftGraphic:
        field = std::make_unique<TGraphicField>();
        break;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
        field = std::make_unique<TBlobField>(dataType);
        break;
    default:
        DatabaseErrorFmt(dbmsg::SFieldTypeUnknown, {name});
    }
    field->SetFieldName(name);
    return field;
}

// ---------------------------------------------------------------------------
// TFields

TField *TFields::FindField(std::string_view name) const
{
    // The name match ignores case; when names repeat, the first field in list order wins, because
    // Add does not check names.
    for (const auto &field : items_)
        if (SameText(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TField &TFields::FieldByName(std::string_view name) const
{
    TField *field = FindField(name);
    if (!field)
        DatabaseErrorFmt(dbmsg::SFieldNotFound, {name});
    return *field;
}

int TFields::IndexOf(const TField *field) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == field)
            return static_cast<int>(i);
    return -1;
}

TField &TFields::Add(std::unique_ptr<TField> field)
{
    items_.push_back(std::move(field));
    return *items_.back();
}

std::unique_ptr<TField> TFields::Remove(TField *field)
{
    const int index = IndexOf(field);
    if (index < 0)
        return nullptr;
    // The field is moved out before the erase, so the caller takes ownership; a field not in the
    // list gives nullptr.
    std::unique_ptr<TField> removed = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return removed;
}

} // namespace smulo
