// Bounded text formatting for the runtime layer: the "%s" / "%d" formatter
// that builds error messages from a fixed template and caller-supplied
// arguments. The arguments are data only; they are never read as a template,
// so user text holding "%" is safe to pass. Also home of EConvertError, the
// error every text-to-value conversion of this layer raises.
#pragma once

#include "platform/core/Exception.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace smulo {

// Raised when a text cannot be read as a number, date or time, or when a
// value cannot be represented in the requested form.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// One argument of Format: an integer or a text.
class TFormatArg {
public:
    TFormatArg(int value) : value_(static_cast<int64_t>(value)) {}
    TFormatArg(long value) : value_(static_cast<int64_t>(value)) {}
    TFormatArg(long long value) : value_(static_cast<int64_t>(value)) {}
    TFormatArg(unsigned value) : value_(static_cast<int64_t>(value)) {}
    TFormatArg(unsigned long value) : value_(static_cast<int64_t>(value)) {}
    TFormatArg(unsigned long long value) : value_(static_cast<int64_t>(value)) {}
    TFormatArg(std::string_view value) : value_(std::string(value)) {}
    TFormatArg(const std::string &value) : value_(value) {}
    TFormatArg(const char *value) : value_(std::string(value ? value : "")) {}

    bool IsText() const { return std::holds_alternative<std::string>(value_); }
    // The argument as text: the text itself, or the integer in decimal.
    std::string AsText() const;

private:
    std::variant<int64_t, std::string> value_;
};

// Fills `pattern` with `args`. Understood placeholders: "%s" and "%d" with an
// optional "-" (left-justify) and a width ("%5d", "%-10s"), and "%%" for one
// "%". Each placeholder takes the next argument in its own form (an integer
// for "%s" is written in decimal, a text for "%d" as it is). Placeholders
// beyond the last argument, and anything that is not a placeholder, are
// copied unchanged. Never raises; the result's size is bounded by the sizes
// of the pattern and the arguments (widths are capped at 255).
std::string Format(std::string_view pattern, std::span<const TFormatArg> args);
std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args);

} // namespace smulo
