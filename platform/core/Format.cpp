/*
 * Format makes one pass over the pattern, copying plain text and consuming the arguments from left
 * to right, one for each recognized placeholder.
 */
#include "platform/core/Format.h"

#include <algorithm>

namespace smulo {

std::string TFormatArg::AsText() const
{
    if (const auto *text = std::get_if<std::string>(&value_))
        return *text;
    return std::to_string(std::get<int64_t>(value_));
}

std::string Format(std::string_view pattern, std::span<const TFormatArg> args)
{
    constexpr size_t kMaxWidth = 255;
    std::string result;
    result.reserve(pattern.size() + 16);
    size_t next = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '%') {
            result.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            result.push_back('%');
            i += 2;
            continue;
        }
        // Try to read "%[-][width](s|d)".
        size_t j = i + 1;
        bool left = false;
        if (j < pattern.size() && pattern[j] == '-') {
            left = true;
            ++j;
        }
        size_t width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
            // The width is capped while its digits are read, so "%99999s" pads to at most 255 and
            // the running sum cannot overflow.
            width = std::min(kMaxWidth, width * 10 + static_cast<size_t>(pattern[j] - '0'));
            ++j;
        }
        const bool isPlaceholder = j < pattern.size() && (pattern[j] == 's' || pattern[j] == 'd');
        if (!isPlaceholder || next >= args.size()) {
            // Not ours, or no argument left: keep the text as it stands.
            const size_t end = isPlaceholder ? j + 1 : i + 1;
            // For a non-placeholder only the "%" is copied and scanning resumes right after it, so
            // "%5x" comes out unchanged, character by character.
            result.append(pattern.substr(i, end - i));
            i = end;
            continue;
        }
        const std::string text = args[next++].AsText();
        // Pads but never truncates: "%5d" with 42 gives "   42", "%-5s" with "ab" gives "ab   ",
        // and a longer text is kept whole.
        if (text.size() < width && !left)
            result.append(width - text.size(), ' ');
        result.append(text);
        if (text.size() < width && left)
            result.append(width - text.size(), ' ');
        i = j + 1;
    }
    return result;
}

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args)
{
    return Format(pattern, std::span<const TFormatArg>(args.begin(), args.size()));
}

} // namespace smulo
