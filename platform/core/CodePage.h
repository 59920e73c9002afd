// The engine's 8-bit text is Windows-1252; the application speaks UTF-8
// (QString via UTF-8/UTF-16) and the wide string type is UTF-16. These
// conversions are the one crossing point. Characters that Windows-1252 cannot
// hold become "?"; the five byte values Windows-1252 leaves unassigned map to
// the C1 control characters of the same number, so every byte string survives
// a round trip through UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace smulo {

std::u16string Win1252ToUtf16(std::string_view text);
std::string Utf16ToWin1252(std::u16string_view text);

std::string Win1252ToUtf8(std::string_view text);
std::string Utf8ToWin1252(std::string_view text);

// True when every character of `text` (UTF-16) has a Windows-1252 byte.
bool FitsWin1252(std::u16string_view text);

} // namespace smulo
