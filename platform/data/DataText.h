// Text helpers of the dataset framework: name comparison without regard to
// case (field, index and parameter names are Windows-1252 text compared
// case-insensitively) and the splitting of field lists ("Naam;Type").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace smulo {

// The Windows-1252 letter `c` in upper case (ASCII and the accented letters).
char UpperCaseChar(char c);
// `text` with every letter in upper case.
std::string UpperCaseName(std::string_view text);
// Equal when both texts have the same letters regardless of case.
bool SameText(std::string_view a, std::string_view b);
// Negative, zero or positive after folding case (byte order of the folded text).
int CompareTextNoCase(std::string_view a, std::string_view b);
// `text` without leading and trailing blanks (spaces and control characters).
std::string TrimText(std::string_view text);
// Field names in a list separated by ";" or ","; runs of separators count as
// one, names are trimmed and empty names dropped ("A; B,,C" gives A, B, C).
std::vector<std::string> SplitFieldNames(std::string_view list);

} // namespace smulo
