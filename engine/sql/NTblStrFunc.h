// The engine's string order and LIKE matching, shared by the SQL processor,
// the filters and key searches of the datasets and the index storage: every
// place that orders or matches text goes through these functions, so that an
// index built in one place is searched correctly in another.
//
// 8-bit text is Windows-1252. Its order is a per-byte weight table built once
// from the locale collator (platform/core/Collator.h): W[c] is the number of
// byte values whose one-character string the collator (tertiary strength,
// string sort) places before c, ties broken by byte value, so W is always a
// permutation of 0..255. Comparing maps both strings through W byte by byte;
// the case-insensitive form compares differing weights once more through the
// upper-case table in weight space (U[W[c]] = W[upper(c)], with the
// Windows-1252 case pairs). Under the root order and Dutch, letters with
// accents sort directly after their base letter: a < A < á < Á < b.
//
// Wide text (UTF-16) is compared with the collator itself.
//
// The tables follow the collation locale: pinning another locale
// (SetCollationLocale) rebuilds them on next use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace smulo {

// The per-byte tables of the engine's 8-bit string order.
struct TNTblStringOrder {
    std::array<uint8_t, 256> Weight{};      // W: byte -> weight
    std::array<uint8_t, 256> Inverse{};     // W^-1: weight -> byte
    std::array<uint8_t, 256> UpperWeight{}; // U: weight -> weight of the upper-case byte
    std::array<uint8_t, 256> LowerWeight{}; // L: weight -> weight of the lower-case byte
    std::array<uint8_t, 256> Upper{};       // byte -> upper-case byte (Windows-1252 pairs)
    std::array<uint8_t, 256> Lower{};       // byte -> lower-case byte
    std::string LocaleName;                 // the collation locale the tables came from

    // Builds the tables from the collator of `localeName` ("" root order).
    static TNTblStringOrder Build(std::string_view localeName);
};

// The tables for the current collation locale (built on first use).
const TNTblStringOrder &NTblStringOrder();

// Three-way comparisons: negative, zero or positive as `a` sorts before,
// equal to or after `b`. The Len forms compare only the first `n`
// characters of each string (a shorter string compares in full).
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b); // ignoring case
int CompareStrLen(std::string_view a, std::string_view b, size_t n);
int CompareTextLen(std::string_view a, std::string_view b, size_t n);

int CompareStr(std::u16string_view a, std::u16string_view b);
int CompareText(std::u16string_view a, std::u16string_view b);
int CompareStrLen(std::u16string_view a, std::u16string_view b, size_t n);
int CompareTextLen(std::u16string_view a, std::u16string_view b, size_t n);

// LIKE: "%" matches any run of characters, "_" any one character, every
// other character itself (ignoring case when asked); there is no escape
// character. A pattern that ends in two or more "%" needs at least one
// character there ("a%%" does not match "a" but matches "ab"). Runs in time
// proportional to text length times pattern length at worst, without recursion.
bool MatchLike(std::string_view text, std::string_view pattern, bool caseInsensitive);
bool MatchLike(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive);

// Case mapping of 8-bit text with the Windows-1252 case pairs (ß and µ stay
// as they are).
std::string UpperCaseText(std::string_view text);
std::string LowerCaseText(std::string_view text);

// ASCII-only upper-casing and comparison, for keywords and type words, which
// must be recognised whatever the locale.
std::string AsciiUpperCase(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

} // namespace smulo
