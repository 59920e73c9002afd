/*
 * Case-insensitive name comparison and find-mask matching for container names. Comparison and
 * equality both go to the engine's CompareText. Masks are matched by a loop that compares bytes
 * through SameLetter.
 */
#include "engine/container/NSFSStrFunc.h"

#include "engine/sql/NTblStrFunc.h"

namespace smulo {

namespace {

// Bytes match when equal, or when they differ only in the bit worth 32 and the bits they share
// reach at least 65: 'a' (97) and 'A' (65) give 97 ^ 65 = 32 and 97 & 65 = 65.
bool SameLetter(unsigned char a, unsigned char b)
{
    if (a == b)
        return true;
    return (a ^ b) == 32 && (a & b) >= 65;
}

} // namespace

int NSFSCompareText(const std::string &a, const std::string &b)
{
    return CompareText(a, b);
}

bool NSFSSameText(const std::string &a, const std::string &b)
{
    return CompareText(a, b) == 0;
}

bool NSFSMatchesMask(const std::string &name, const std::string &pattern)
{
    // "*.*" accepts every name, including one without a dot.
    if (pattern == "*.*")
        return true;
    // Greedy matching with one remembered star: linear in practice and free
    // of the exponential backtracking a recursive matcher shows on masks with
    // many stars.
    size_t n = 0;
    size_t p = 0;
    size_t starPattern = std::string::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || SameLetter(static_cast<unsigned char>(pattern[p]),
                                                                          static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (starPattern != std::string::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc"; an empty name matches only an
    // empty mask or one made of stars.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace smulo
