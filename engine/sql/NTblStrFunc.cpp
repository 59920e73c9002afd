/*
 * Implements the engine's 8-bit string order and LIKE matching. Build sorts the 256 Windows-1252
 * bytes with the locale collator into weight tables, and NTblStringOrder caches one table set per
 * locale name. When the collation locale generation changes, NTblStringOrder switches the current
 * set: atomics give a lock-free fast path and a mutex guards building. The 8-bit comparisons and
 * case mappings read those tables, while the wide forms go to the collator directly. Both LIKE
 * forms rewrite patterns holding "%%" and then share one iterative wildcard matcher that takes a
 * per-character equality.
 */
#include "engine/sql/NTblStrFunc.h"

#include "platform/core/CodePage.h"
#include "platform/core/Collator.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace smulo {
namespace {

// Windows-1252 case pairs: ASCII letters, the four pairs of the 0x80 block
// and the Latin-1 letters 0xC0-0xDE / 0xE0-0xFE except the multiplication and
// division signs.
void BuildCasePairs(std::array<uint8_t, 256> &upper, std::array<uint8_t, 256> &lower)
{
    for (int c = 0; c < 256; ++c)
        upper[c] = lower[c] = static_cast<uint8_t>(c);
    // Fills both directions at once: the lower letter maps up, and the upper letter maps down.
    auto pair = [&](int up, int low) {
        upper[low] = static_cast<uint8_t>(up);
        lower[up] = static_cast<uint8_t>(low);
    };
    for (int c = 'A'; c <= 'Z'; ++c)
        pair(c, c + 32);
    pair(0x8A, 0x9A); // S caron
    pair(0x8C, 0x9C); // OE
    pair(0x8E, 0x9E); // Z caron
    pair(0x9F, 0xFF); // Y diaeresis
    // 0xD7 and its partner 0xF7 are the multiplication and division signs. 0xDF lies outside the
    // range, so it has no pair and stays as it is.
    for (int c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7)
            pair(c, c + 32);
}

std::vector<std::unique_ptr<TNTblStringOrder>> &AllOrders()
{
    // Orders are never removed, so the reference returned by NTblStringOrder stays valid after the
    // locale changes again.
    static std::vector<std::unique_ptr<TNTblStringOrder>> orders;
    return orders;
}
std::atomic<const TNTblStringOrder *> currentOrder{nullptr};
std::atomic<uint32_t> currentGeneration{0};

inline uint8_t Byte(char c)
{
    return static_cast<uint8_t>(c);
}

// Keeps the whole pattern's meaning while making it fit a plain wildcard
// matcher: runs of "%" collapse to one, and a closing run of two or more
// becomes "_%" (it must match at least one character).
template <class C> std::basic_string<C> NormalizePattern(std::basic_string_view<C> pattern)
{
    // "a%%%b%%" collapses to "a%b%", and its closing run of two then turns it into "a%b_%".
    std::basic_string<C> out;
    out.reserve(pattern.size() + 1);
    for (const C c : pattern)
        if (!(c == C('%') && !out.empty() && out.back() == C('%')))
            out.push_back(c);
    size_t closingRun = 0;
    // The closing run is counted on the original pattern because out has already collapsed it to a
    // single "%".
    while (closingRun < pattern.size() && pattern[pattern.size() - 1 - closingRun] == C('%'))
        ++closingRun;
    if (closingRun >= 2) {
        out.back() = C('_');
        out.push_back(C('%'));
    }
    return out;
}

// Wildcard matching with one back-tracking point: on a mismatch the last "%"
// takes one more character. Correct for "%" and "_" and at most
// O(text x pattern) steps.
template <class C, class Equal>
bool MatchWildcards(std::basic_string_view<C> text, std::basic_string_view<C> pattern, Equal equal)
{
    // Tracing text "abc" with pattern "a%c": "a" matches, "%" records its position with starT = 1,
    // and "b" fails against "c". The "%" then takes "b" (t = 2), and "c" matches, so the match
    // succeeds.
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t t = 0, p = 0, starP = kNone, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == C('%')) {
            starP = p++;
            starT = t;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == C('_') || equal(text[t], pattern[p]))) {
            ++t;
            ++p;
            continue;
        }
        if (starP == kNone)
            return false;
        p = starP + 1;
        t = ++starT;
    }
    // Any "%" left in the pattern matches the empty rest of the text.
    while (p < pattern.size() && pattern[p] == C('%'))
        ++p;
    return p == pattern.size();
}

} // namespace

TNTblStringOrder TNTblStringOrder::Build(std::string_view localeName)
{
    TNTblStringOrder order;
    order.LocaleName = std::string(localeName);
    BuildCasePairs(order.Upper, order.Lower);

    const TLocaleCollator collator(localeName);
    std::string all(256, '\0');
    for (int c = 0; c < 256; ++c)
        all[c] = static_cast<char>(c);
    // Each byte is converted to UTF-16, so the collator compares the character that byte stands
    // for in Windows-1252.
    const std::u16string chars = Win1252ToUtf16(all);

    // Sorting the 256 bytes by the collator gives the weights; the stable
    // sort keeps ties (ignorable characters) in byte order, so every byte
    // gets its own weight.
    std::array<int, 256> bytes{};
    for (int c = 0; c < 256; ++c)
        bytes[c] = c;
    std::stable_sort(bytes.begin(), bytes.end(), [&](int a, int b) {
        return collator.Compare(std::u16string_view(&chars[a], 1), std::u16string_view(&chars[b], 1), false) < 0;
    });
    // The sorted position k becomes the byte's weight, and Inverse records which byte holds weight
    // k.
    for (int k = 0; k < 256; ++k) {
        order.Weight[bytes[k]] = static_cast<uint8_t>(k);
        order.Inverse[k] = static_cast<uint8_t>(bytes[k]);
    }
    for (int c = 0; c < 256; ++c) {
        // The case tables are indexed by weight: for c = 'a', UpperWeight[Weight['a']] is
        // Weight['A'].
        order.UpperWeight[order.Weight[c]] = order.Weight[order.Upper[c]];
        order.LowerWeight[order.Weight[c]] = order.Weight[order.Lower[c]];
    }
    return order;
}

const TNTblStringOrder &NTblStringOrder()
{
    // Fast path without the lock when the current set was built for this generation.
    const uint32_t wanted = CollationLocaleGeneration();
    if (currentGeneration.load(std::memory_order_acquire) == wanted)
        return *currentOrder.load(std::memory_order_acquire);
    static std::mutex buildMutex;
    std::lock_guard lock(buildMutex);
    // Checked again under the lock, since another thread may have switched the set while this one
    // waited.
    if (currentGeneration.load(std::memory_order_acquire) != wanted) {
        const std::string name = CollationLocaleName();
        const TNTblStringOrder *chosen = nullptr;
        // A set already built for this locale name is reused instead of being rebuilt.
        for (const auto &order : AllOrders())
            if (order->LocaleName == name)
                chosen = order.get();
        if (!chosen) {
            AllOrders().push_back(std::make_unique<TNTblStringOrder>(TNTblStringOrder::Build(name)));
            chosen = AllOrders().back().get();
        }
        // The order is stored before the generation, with release, so a reader that sees the new
        // generation also sees the matching order.
        currentOrder.store(chosen, std::memory_order_release);
        currentGeneration.store(wanted, std::memory_order_release);
    }
    return *currentOrder.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// 8-bit

int CompareStr(std::string_view a, std::string_view b)
{
    const uint8_t *w = NTblStringOrder().Weight.data();
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int wa = w[Byte(a[i])];
        const int wb = w[Byte(b[i])];
        // Weights lie in 0..255, so the difference is between -255 and 255 and cannot overflow.
        if (wa != wb)
            return wa - wb;
    }
    // When one string is a prefix of the other, the shorter one sorts first.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareText(std::string_view a, std::string_view b)
{
    const TNTblStringOrder &order = NTblStringOrder();
    const uint8_t *w = order.Weight.data();
    const uint8_t *u = order.UpperWeight.data();
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int wa = w[Byte(a[i])];
        int wb = w[Byte(b[i])];
        // W is a permutation, so equal weights mean equal bytes. Only differing weights are
        // compared again, through the upper-case table.
        if (wa != wb) {
            wa = u[wa];
            wb = u[wb];
            if (wa != wb)
                return wa - wb;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareStrLen(std::string_view a, std::string_view b, size_t n)
{
    return CompareStr(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())));
}

int CompareTextLen(std::string_view a, std::string_view b, size_t n)
{
    return CompareText(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())));
}

bool MatchLike(std::string_view text, std::string_view pattern, bool caseInsensitive)
{
    // Only a pattern with a run of "%" needs rewriting.
    std::string normalized;
    std::string_view p = pattern;
    // Patterns without "%%" are matched as given, and no copy is made.
    if (pattern.find("%%") != std::string_view::npos) {
        normalized = NormalizePattern(pattern);
        p = normalized;
    }
    // W is a permutation, so one-character strings compare equal exactly
    // when the bytes are equal (or, ignoring case, their upper cases are).
    if (!caseInsensitive)
        return MatchWildcards(text, p, [](char a, char b) { return a == b; });
    // Case-insensitive matching compares the Windows-1252 upper-case bytes of the text and the
    // pattern.
    const uint8_t *upper = NTblStringOrder().Upper.data();
    return MatchWildcards(text, p, [upper](char a, char b) { return upper[Byte(a)] == upper[Byte(b)]; });
}

std::string UpperCaseText(std::string_view text)
{
    const uint8_t *upper = NTblStringOrder().Upper.data();
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(upper[Byte(c)]);
    return out;
}

std::string LowerCaseText(std::string_view text)
{
    const uint8_t *lower = NTblStringOrder().Lower.data();
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(lower[Byte(c)]);
    return out;
}

// Only a to z change, so the result does not depend on the collation locale.
std::string AsciiUpperCase(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Wide

int CompareStr(std::u16string_view a, std::u16string_view b)
{
    return CompareLocaleText(a, b, false);
}

int CompareText(std::u16string_view a, std::u16string_view b)
{
    return CompareLocaleText(a, b, true);
}

int CompareStrLen(std::u16string_view a, std::u16string_view b, size_t n)
{
    return CompareLocaleText(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())), false);
}

int CompareTextLen(std::u16string_view a, std::u16string_view b, size_t n)
{
    return CompareLocaleText(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())), true);
}

bool MatchLike(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive)
{
    std::u16string normalized;
    std::u16string_view p = pattern;
    if (pattern.find(u"%%") != std::u16string_view::npos) {
        normalized = NormalizePattern(pattern);
        p = normalized;
    }
    const TLocaleCollator &collator = DefaultCollator();
    // Identical code units match without asking the collator, which is asked only for differing
    // characters.
    return MatchWildcards(text, p, [&](char16_t a, char16_t b) {
        return a == b || collator.Compare(std::u16string_view(&a, 1), std::u16string_view(&b, 1), caseInsensitive) == 0;
    });
}

} // namespace smulo
