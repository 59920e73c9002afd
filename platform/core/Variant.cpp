/*
 * Builds and converts the tagged value. The type tag and the storage are kept apart: several tags
 * share one storage kind (all integer widths are stored as int64_t, and currency and dates as
 * double), so conversions switch on what is stored, while AsString and equality also look at the
 * tag. Arrays live behind shared pointers to const vectors, so copies of an array Variant share
 * their items. Text parsing and formatting go through the process-wide format helpers, and wide
 * text is first narrowed to Windows-1252.
 */
#include "platform/core/Variant.h"

#include "platform/core/CodePage.h"
#include "platform/core/FormatSettings.h"

#include <cmath>

namespace smulo {

Variant Variant::Null()
{
    return Variant(varNull, std::monostate{});
}

Variant::Variant(bool value) : type_(varBoolean), value_(value) {}
// The narrower integer types are widened into the int64_t slot. Only type_ remembers whether the
// value was Smallint, Word or Integer.
Variant::Variant(int16_t value) : type_(varSmallint), value_(static_cast<int64_t>(value)) {}
Variant::Variant(uint16_t value) : type_(varWord), value_(static_cast<int64_t>(value)) {}
Variant::Variant(int32_t value) : type_(varInteger), value_(static_cast<int64_t>(value)) {}
Variant::Variant(int64_t value) : type_(varInt64), value_(value) {}
Variant::Variant(double value) : type_(varDouble), value_(value) {}
Variant::Variant(std::string value) : type_(varString), value_(std::move(value)) {}
// A null C string becomes an empty string rather than a null value.
Variant::Variant(const char *value) : Variant(std::string(value ? value : "")) {}
Variant::Variant(std::u16string value) : type_(varOleStr), value_(std::move(value)) {}
Variant::Variant(const char16_t *value) : Variant(std::u16string(value ? value : u"")) {}

Variant Variant::Currency(double value)
{
    // Currency is stored as a plain double, so it converts like varDouble and differs from it only
    // in its type tag.
    return Variant(varCurrency, value);
}

Variant Variant::Date(TDateTime value)
{
    // The date-time is kept in the double slot, which is why AsString reads it back with
    // std::get<double>.
    return Variant(varDate, value);
}

Variant Variant::Array(std::vector<Variant> items)
{
    return Variant(varArray | varVariant, std::make_shared<const std::vector<Variant>>(std::move(items)));
}

Variant Variant::Bytes(std::vector<uint8_t> bytes)
{
    return Variant(varArray | varByte, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

void Variant::CannotConvert(const char *target) const
{
    throw EConvertError("Could not convert variant of type (" + std::to_string(type_) + ") into type (" + target + ")");
}

int64_t Variant::AsInt64() const
{
    if (const auto *i = std::get_if<int64_t>(&value_))
        return *i;
    if (const auto *b = std::get_if<bool>(&value_))
        return *b ? 1 : 0;
    if (const auto *d = std::get_if<double>(&value_)) {
        // nearbyint rounds in the current floating-point mode, which is ties-to-even by default,
        // so 2.5 becomes 2 and 3.5 becomes 4. The bounds are -2^63 and 2^63, so any finite result
        // that fits in int64_t passes.
        const double r = std::nearbyint(*d);
        if (!std::isfinite(r) || r < -9.2233720368547758e18 || r >= 9.2233720368547758e18)
            CannotConvert("Int64");
        return static_cast<int64_t>(r);
    }
    if (const auto *s = std::get_if<std::string>(&value_))
        return StrToInt64(*s);
    if (const auto *w = std::get_if<std::u16string>(&value_))
        return StrToInt64(Utf16ToWin1252(*w));
    // Null, empty and array values end up here.
    CannotConvert("Int64");
}

int32_t Variant::AsInteger() const
{
    const int64_t value = AsInt64();
    // The value is range-checked after the 64-bit conversion. For example, 3000000000 converts as
    // Int64 but raises as Integer.
    if (value < INT32_MIN || value > INT32_MAX)
        CannotConvert("Integer");
    return static_cast<int32_t>(value);
}

double Variant::AsDouble() const
{
    if (const auto *d = std::get_if<double>(&value_))
        return *d;
    if (const auto *i = std::get_if<int64_t>(&value_))
        return static_cast<double>(*i);
    if (const auto *b = std::get_if<bool>(&value_))
        return *b ? 1 : 0;
    if (const auto *s = std::get_if<std::string>(&value_))
        return StrToFloat(*s);
    if (const auto *w = std::get_if<std::u16string>(&value_))
        return StrToFloat(Utf16ToWin1252(*w));
    CannotConvert("Double");
}

bool Variant::AsBoolean() const
{
    if (const auto *b = std::get_if<bool>(&value_))
        return *b;
    if (const auto *i = std::get_if<int64_t>(&value_))
        return *i != 0;
    if (const auto *d = std::get_if<double>(&value_))
        return *d != 0;
    // Only ASCII letters are folded, so "TRUE" and "False" are accepted. "1", "yes" and empty text
    // raise.
    auto fromText = [this](const std::string &text) {
        std::string lower;
        for (const char c : text)
            lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (lower == "true")
            return true;
        if (lower == "false")
            return false;
        CannotConvert("Boolean");
    };
    if (const auto *s = std::get_if<std::string>(&value_))
        return fromText(*s);
    if (const auto *w = std::get_if<std::u16string>(&value_))
        return fromText(Utf16ToWin1252(*w));
    CannotConvert("Boolean");
}

TDateTime Variant::AsDateTime() const
{
    if (const auto *s = std::get_if<std::string>(&value_))
        return StrToDateTime(*s);
    if (const auto *w = std::get_if<std::u16string>(&value_))
        return StrToDateTime(Utf16ToWin1252(*w));
    // Numbers and booleans are taken as the day count of a date-time, so 2 becomes 2.0 and true
    // becomes 1.0.
    if (std::holds_alternative<int64_t>(value_) || std::holds_alternative<double>(value_) ||
        std::holds_alternative<bool>(value_))
        return AsDouble();
    CannotConvert("Date");
}

std::string Variant::AsString() const
{
    // The tag is checked before the storage, because booleans and dates need their own wording and
    // null and empty hold no value to format.
    switch (type_) {
    case varEmpty:
    case varNull:
        return {};
    case varBoolean:
        return std::get<bool>(value_) ? "True" : "False";
    case varDate:
        return DateTimeToStr(std::get<double>(value_));
    default:
        break;
    }
    if (const auto *s = std::get_if<std::string>(&value_))
        return *s;
    if (const auto *w = std::get_if<std::u16string>(&value_))
        return Utf16ToWin1252(*w);
    if (const auto *i = std::get_if<int64_t>(&value_))
        return IntToStr(*i);
    // Currency values also arrive here and are formatted as ordinary floating-point numbers.
    if (const auto *d = std::get_if<double>(&value_))
        return FloatToStr(*d);
    CannotConvert("String");
}

std::u16string Variant::AsWideString() const
{
    if (const auto *w = std::get_if<std::u16string>(&value_))
        return *w;
    // Only UTF-16 text is returned as stored. Everything else is formatted as 8-bit text and then
    // widened.
    return Win1252ToUtf16(AsString());
}

const std::vector<Variant> &Variant::Items() const
{
    // For a non-array this returns a reference to a function-local empty vector, so callers can
    // always iterate the result.
    static const std::vector<Variant> none;
    if (const auto *items = std::get_if<std::shared_ptr<const std::vector<Variant>>>(&value_))
        return **items;
    return none;
}

const std::vector<uint8_t> &Variant::Bytes() const
{
    static const std::vector<uint8_t> none;
    if (const auto *bytes = std::get_if<std::shared_ptr<const std::vector<uint8_t>>>(&value_))
        return **bytes;
    return none;
}

bool Variant::operator==(const Variant &other) const
{
    if (type_ != other.type_)
        return false;
    // Arrays are compared by content. Comparing the storage directly would compare the shared
    // pointers instead.
    if (type_ == (varArray | varVariant))
        return Items() == other.Items();
    if (type_ == (varArray | varByte))
        return Bytes() == other.Bytes();
    // Because the tag must match, Integer 1 and Int64 1 are unequal even though both store the
    // same int64_t.
    return value_ == other.value_;
}

} // namespace smulo
