/*
 * Converts text between Windows-1252 bytes, UTF-16 and UTF-8. Single bytes map through ByteToChar,
 * which keeps each byte outside 0x80..0x9F as the same code point and looks the rest up in
 * kHighControls. The reverse direction uses a map built once from that same function, so both
 * directions rest on one table. UTF-8 conversions pass through UTF-16 with ICU's UnicodeString.
 */
#include "platform/core/CodePage.h"

#include <array>
#include <unicode/unistr.h>
#include <unordered_map>

namespace smulo {
namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. Zero marks the five
// unassigned bytes, which we map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t ByteToChar(unsigned char byte)
{
    // Bytes outside 0x80..0x9F are the same code point as in Latin-1, so 0xE9 stays U+00E9.
    if (byte < 0x80 || byte > 0x9F)
        return byte;
    const char16_t mapped = kHighControls[byte - 0x80];
    return mapped != 0 ? mapped : byte;
}

const std::unordered_map<char16_t, unsigned char> &CharToHighByte()
{
    // Built on first use and then shared; a function-local static is initialised once even when
    // threads race to it.
    static const std::unordered_map<char16_t, unsigned char> table = [] {
        std::unordered_map<char16_t, unsigned char> result;
        // Inverting ByteToChar makes every byte 0x80..0x9F reachable, the unassigned ones through
        // their C1 controls.
        for (int b = 0x80; b <= 0x9F; ++b)
            result[ByteToChar(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
        return result;
    }();
    return table;
}

// The byte for one UTF-16 code unit, or -1 when Windows-1252 has none.
int CharToByte(char16_t c)
{
    // These ranges map to themselves, just as ByteToChar does.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    const auto &high = CharToHighByte();
    const auto it = high.find(c);
    return it == high.end() ? -1 : it->second;
}

} // namespace

std::u16string Win1252ToUtf16(std::string_view text)
{
    std::u16string result;
    // One code unit per byte, so the final size is known in advance.
    result.reserve(text.size());
    for (const char c : text)
        result.push_back(ByteToChar(static_cast<unsigned char>(c)));
    return result;
}

std::string Utf16ToWin1252(std::u16string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A surrogate pair is one character outside the code page: one "?".
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        // For a pair, c is still the high surrogate, which has no byte, so the pair yields exactly
        // one "?".
        const int byte = CharToByte(c);
        result.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return result;
}

std::string Win1252ToUtf8(std::string_view text)
{
    const std::u16string wide = Win1252ToUtf16(text);
    std::string result;
    // The aliasing constructor reads wide in place; wide lives until this function returns.
    icu::UnicodeString(false, wide.data(), static_cast<int32_t>(wide.size())).toUTF8String(result);
    return result;
}

std::string Utf8ToWin1252(std::string_view text)
{
    // ICU replaces ill-formed UTF-8 with U+FFFD, which has no byte and so becomes "?".
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return Utf16ToWin1252(std::u16string_view(unicode.getBuffer(), static_cast<size_t>(unicode.length())));
}

bool FitsWin1252(std::u16string_view text)
{
    // An empty text fits; any surrogate does not.
    for (const char16_t c : text)
        if (CharToByte(c) < 0)
            return false;
    return true;
}

} // namespace smulo
