// A small tagged value of the runtime layer: what the dataset framework's
// field and parameter interfaces and the engine's typed values hand to each
// other (a number, a text, a date-time, a boolean, null, an array of values
// or a byte array). Type numbers follow the framework's variant type codes,
// so messages that show a type number stay meaningful.
#pragma once

#include "platform/core/DateTimeUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace smulo {

enum TVarType : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008, // wide (UTF-16) text
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varByte = 0x0011,
    varWord = 0x0012,
    varInt64 = 0x0014,
    varString = 0x0100, // 8-bit (Windows-1252) text
    varArray = 0x2000,  // combined with varVariant or varByte
};

class Variant {
public:
    Variant() = default; // empty
    static Variant Null();
    Variant(bool value);
    Variant(int16_t value);  // varSmallint
    Variant(uint16_t value); // varWord
    Variant(int32_t value);  // varInteger
    Variant(int64_t value);  // varInt64
    Variant(double value);   // varDouble
    Variant(std::string value);
    Variant(const char *value);
    Variant(std::u16string value);
    Variant(const char16_t *value);
    static Variant Currency(double value);
    static Variant Date(TDateTime value);
    // varArray | varVariant
    static Variant Array(std::vector<Variant> items);
    // varArray | varByte
    static Variant Bytes(std::vector<uint8_t> bytes);

    uint16_t VarType() const { return type_; }
    bool IsEmpty() const { return type_ == varEmpty; }
    bool IsNull() const { return type_ == varNull; }
    bool IsArray() const { return (type_ & varArray) != 0; }

    // Conversions. Numbers, booleans and date-times convert among each other;
    // texts are parsed with the process-wide format settings. Null, empty,
    // arrays and texts that do not parse raise EConvertError.
    int64_t AsInt64() const;
    int32_t AsInteger() const;
    double AsDouble() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    // Text of any scalar: numbers and date-times in the process-wide formats,
    // booleans "True" / "False", null and empty "". Arrays raise EConvertError.
    std::string AsString() const;
    std::u16string AsWideString() const;
    // The items of an array (empty for a non-array), the bytes of a byte array.
    const std::vector<Variant> &Items() const;
    const std::vector<uint8_t> &Bytes() const;

    // Same type and same value.
    bool operator==(const Variant &other) const;

private:
    using Storage =
        std::variant<std::monostate, bool, int64_t, double, std::string, std::u16string,
                     std::shared_ptr<const std::vector<Variant>>, std::shared_ptr<const std::vector<uint8_t>>>;
    Variant(uint16_t type, Storage value) : type_(type), value_(std::move(value)) {}
    [[noreturn]] void CannotConvert(const char *target) const;

    uint16_t type_ = varEmpty;
    Storage value_;
};

} // namespace smulo
