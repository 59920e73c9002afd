/*
 * Case-insensitive text helpers for single-byte text, all built on UpperCaseChar, plus trimming
 * and splitting of separated name lists.
 */
#include "platform/data/DataText.h"

namespace smulo {

char UpperCaseChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // ASCII lowercase letters shift down by 32, for example 'q' becomes 'Q'.
    if (u >= 'a' && u <= 'z')
        return static_cast<char>(u - 32);
    // Windows-1252: à..þ (except ÷) map to À..Þ; š, œ, ž and ÿ have their own capitals.
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7)
        return static_cast<char>(u - 32);
    switch (u) {
    case 0x9A:
        return static_cast<char>(0x8A);
    case 0x9C:
        return static_cast<char>(0x8C);
    case 0x9E:
        return static_cast<char>(0x8E);
    case 0xFF:
        return static_cast<char>(0x9F);
    default:
        return c;
    }
}

std::string UpperCaseName(std::string_view text)
{
    std::string result(text);
    for (char &c : result)
        c = UpperCaseChar(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Equal lengths are required first, so no byte can be read past the end of the shorter string.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperCaseChar(a[i]) != UpperCaseChar(b[i]))
            return false;
    return true;
}

int CompareTextNoCase(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned after upper-casing, so "ab" and "AB" give 0, while "ab"
        // sorts before "ABC" because it is a shorter prefix.
        const auto ca = static_cast<unsigned char>(UpperCaseChar(a[i]));
        const auto cb = static_cast<unsigned char>(UpperCaseChar(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string TrimText(std::string_view text)
{
    size_t first = 0;
    size_t last = text.size();
    // Every byte up to and including a space, control characters among them, counts as blank.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return std::string(text.substr(first, last - first));
}

std::vector<std::string> SplitFieldNames(std::string_view list)
{
    std::vector<std::string> names;
    size_t start = 0;
    // Both ';' and ',' separate names, and blank names are dropped: "A; ,B" gives A and B, and an
    // empty list gives no names.
    while (start <= list.size()) {
        size_t end = list.find_first_of(";,", start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string name = TrimText(list.substr(start, end - start));
        if (!name.empty())
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

} // namespace smulo
