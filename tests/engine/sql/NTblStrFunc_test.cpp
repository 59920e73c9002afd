/*
 * Checks the byte and UTF-16 comparison functions, case mapping and the LIKE matcher against the
 * collation locale that is pinned at the time. The parameterised fixture pins a locale in SetUp
 * and removes the pin in TearDown. The standalone tests pin and clear the locale themselves, so
 * every comparison runs under a known order. NTblStringOrder exposes the per-byte tables that
 * follow from the pinned locale. MatchLike is checked against ReferenceLike, a small recursive
 * matcher, both on fixed cases and on every short input over a small alphabet.
 */
#include "engine/sql/NTblStrFunc.h"

#include "platform/core/CodePage.h"
#include "platform/core/Collator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace smulo {
namespace {

// Windows-1252 text from UTF-8 source literals.
std::string W(const char *utf8)
{
    // The functions under test work on single-byte Windows-1252 text, so accented UTF-8 literals
    // have to be converted first.
    return Utf8ToWin1252(utf8);
}

int Sign(int v)
{
    // Only the sign of a comparison is specified, so results are reduced to -1, 0 or 1; 5 becomes
    // 1.
    return (v > 0) - (v < 0);
}

// Runs each test under a pinned collation locale and restores the pin after.
class StringOrderTest : public ::testing::TestWithParam<const char *> {
protected:
    // An empty parameter means the root locale, as the name generator at the instantiation shows.
    void SetUp() override { SetCollationLocale(GetParam()); }
    void TearDown() override { ClearCollationLocalePin(); }
};

TEST_P(StringOrderTest, WeightTableIsAPermutationWithConsistentTables)
{
    const TNTblStringOrder &order = NTblStringOrder();
    EXPECT_EQ(order.LocaleName, std::string(GetParam()));
    // 256 distinct weights make Weight a permutation of the byte values. Inverse must therefore
    // undo it, and the case tables must map a weight to the weight of its case partner.
    std::set<int> weights(order.Weight.begin(), order.Weight.end());
    EXPECT_EQ(weights.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(order.Inverse[order.Weight[c]], c);
        EXPECT_EQ(order.UpperWeight[order.Weight[c]], order.Weight[order.Upper[c]]);
        EXPECT_EQ(order.LowerWeight[order.Weight[c]], order.Weight[order.Lower[c]]);
    }
    // Control characters are ignorable for the collator, yet each keeps its
    // own place, in byte order.
    EXPECT_LT(order.Weight[1], order.Weight[2]);
    // Byte 2 also sorts before the letter 'a'.
    EXPECT_LT(order.Weight[2], order.Weight['a']);
}

TEST_P(StringOrderTest, AccentedLettersSitBesideTheirBaseLetters)
{
    // a < A < á < Á < b, and likewise for e / ë / é.
    const std::vector<std::string> chain = {"a", "A", W("á"), W("Á"), "b", "e", "E", W("é"), W("ë"), "f"};
    // CompareStr is case-sensitive, with the lower case before the upper case, and an accented
    // letter comes right after its base letter.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        EXPECT_LT(CompareStr(chain[i], chain[i + 1]), 0) << i;
    // Character by character: a prefix search for "ab" finds "aba" and "abb" side by side.
    EXPECT_LT(CompareStr("aba", "abb"), 0);
    // "abb" sorts before "ába" because the first characters already decide it: a comes before á.
    EXPECT_LT(CompareStr("abb", W("ába")), 0);
    // Only the first 2 characters are compared, and both are "ab".
    EXPECT_EQ(CompareStrLen("aba", "abb", 2), 0);
}

TEST_P(StringOrderTest, DutchRecipeNamesSortAsAReaderExpects)
{
    std::vector<std::string> names = {W("Zuurkool"), W("appeltaart"), W("Érwtensoep"), W("erwtensoep"),
                                      W("ei"),       W("één"),        W("Appeltaart"), W("12 uurtjes"),
                                      W("Ölie"),     W("olie"),       W("bami"),       W("'t Stoofpotje")};
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return CompareText(a, b) < 0; });
    // Punctuation first, then digits, then letters; character by character, an accent after its
    // base letter; case ignored (names equal but for case keep no particular order, so compare
    // them case-insensitively).
    const std::vector<std::string> expected = {W("'t Stoofpotje"), W("12 uurtjes"), W("appeltaart"), W("Appeltaart"),
                                               W("bami"),          W("ei"),         W("erwtensoep"), W("één"),
                                               W("Érwtensoep"),    W("olie"),       W("Ölie"),       W("Zuurkool")};
    ASSERT_EQ(names.size(), expected.size());
    // Names that differ only in case may come out in either order, so the check compares
    // case-insensitively instead of requiring equal bytes.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(CompareText(names[i], expected[i]), 0) << i << ": " << Win1252ToUtf8(names[i]);
}

TEST_P(StringOrderTest, CaseInsensitiveEqualityUsesTheCodePageCasePairs)
{
    struct Case {
        const char *a;
        const char *b;
        bool equal;
    };
    for (const Case c :
         {Case{"ÉCLAIR", "éclair", true}, Case{"ŠAŠLIK", "šašlik", true}, Case{"ŒUF", "œuf", true},
          Case{"ŸSSEL", "ÿssel", true}, Case{"ÇA", "ça", true}, Case{"ÞORN", "þorn", true}, Case{"×", "÷", false},
          Case{"SS", "ß", false}, Case{"eclair", "éclair", false}, Case{"Kip", "kIP", true}}) {
        const std::string a = W(c.a), b = W(c.b);
        EXPECT_EQ(CompareText(a, b) == 0, c.equal) << c.a << " " << c.b;
        // The comparison must be antisymmetric: swapping the arguments flips the sign.
        EXPECT_EQ(Sign(CompareText(a, b)), -Sign(CompareText(b, a))) << c.a;
        // Whenever the bytes differ, the case-sensitive comparison must not call them equal.
        if (a != b) {
            EXPECT_NE(CompareStr(a, b), 0) << c.a;
        }
    }
    // ß has no single-byte capital, so UpperCaseText leaves it unchanged.
    EXPECT_EQ(UpperCaseText(W("crème brûlée ß")), W("CRÈME BRÛLÉE ß"));
    EXPECT_EQ(LowerCaseText(W("ŠAŠLIK ÿ Ÿ")), W("šašlik ÿ ÿ"));
    // Case-insensitive order still ranks by letter first.
    EXPECT_LT(CompareText("Apple", "apricot"), 0);
    EXPECT_LT(CompareText("apple", "APRICOT"), 0);
}

TEST_P(StringOrderTest, LengthFormsAndEmptyStrings)
{
    struct Case {
        const char *a;
        const char *b;
        size_t n;
        int str;  // sign of CompareStrLen
        int text; // sign of CompareTextLen
    };
    // With n = 0 nothing is compared, so the result is 0. When n is longer than both strings, the
    // whole strings are compared. "Kipfilet" against "kip" over 3 characters is positive
    // case-sensitively, because K comes after k, but equal case-insensitively. "ki" sorts before
    // "kip".
    for (const Case c : {Case{"kipfilet", "kip", 3, 0, 0}, Case{"Kipfilet", "kip", 3, 1, 0},
                         Case{"ki", "kip", 3, -1, -1}, Case{"", "", 5, 0, 0}, Case{"", "a", 1, -1, -1},
                         Case{"abc", "abd", 0, 0, 0}, Case{"abc", "abd", 100, -1, -1}}) {
        EXPECT_EQ(Sign(CompareStrLen(c.a, c.b, c.n)), c.str) << c.a << " " << c.b << " " << c.n;
        EXPECT_EQ(Sign(CompareTextLen(c.a, c.b, c.n)), c.text) << c.a << " " << c.b << " " << c.n;
    }
    EXPECT_EQ(CompareStr("", ""), 0);
    EXPECT_LT(CompareStr("", "a"), 0);
    EXPECT_GT(CompareText("ab", "a"), 0);
}

TEST_P(StringOrderTest, WideTextUsesTheLocaleCollator)
{
    // (No "i" here: in Turkish its capital is the dotted one.)
    EXPECT_EQ(CompareText(u"ÉTUVÉE", u"étuvée"), 0);
    EXPECT_NE(CompareStr(u"ÉTUVÉE", u"étuvée"), 0);
    EXPECT_LT(CompareStr(u"a", u"á"), 0);
    EXPECT_LT(CompareStr(u"á", u"b"), 0);
    EXPECT_LT(CompareStr(u"co-op", u"coop"), 0); // string sort: the hyphen counts
    EXPECT_EQ(CompareStrLen(u"kipfilet", u"kip", 3), 0);
    EXPECT_EQ(CompareTextLen(u"SOEPkom", u"soep", 4), 0);
    EXPECT_LT(CompareStrLen(u"ki", u"kip", 3), 0);
}

// Test names cannot be empty, so the empty parameter is named "root".
INSTANTIATE_TEST_SUITE_P(Locales, StringOrderTest, ::testing::Values("nl_NL", "", "tr_TR"),
                         [](const auto &info) { return std::string(*info.param ? info.param : "root"); });

TEST(StringOrderPinTest, PinningFollowsTheLocaleAndCAndPosixMeanRoot)
{
    // "C" and "POSIX" both give the empty locale name, and the ".UTF-8" suffix is dropped from
    // "nl_NL.UTF-8".
    SetCollationLocale("C");
    EXPECT_EQ(NTblStringOrder().LocaleName, "");
    SetCollationLocale("POSIX");
    EXPECT_EQ(CollationLocaleName(), "");
    SetCollationLocale("nl_NL.UTF-8");
    EXPECT_EQ(NTblStringOrder().LocaleName, "nl_NL");
    // Swedish puts å, ä, ö after z: the weight table follows.
    SetCollationLocale("sv_SE");
    EXPECT_GT(CompareStr(W("ö"), "z"), 0);
    SetCollationLocale("nl_NL");
    EXPECT_LT(CompareStr(W("ö"), "z"), 0);
    ClearCollationLocalePin();
}

TEST(KeywordCaseTest, AsciiOnlyWhateverTheLocale)
{
    SetCollationLocale("tr_TR");
    EXPECT_EQ(AsciiUpperCase("like"), "LIKE");
    EXPECT_EQ(AsciiUpperCase(W("içé")), W("Içé"));
    EXPECT_TRUE(SameTextAscii("varchar", "VARCHAR"));
    EXPECT_FALSE(SameTextAscii(W("é"), W("É")));
    EXPECT_EQ(UpperCaseText("like"), "LIKE");
    ClearCollationLocalePin();
}

// The matcher as literally described: recursive, exponential; the reference
// for small inputs.
bool ReferenceLike(std::string_view t, std::string_view p)
{
    if (p == "%")
        return true;
    if (t.empty())
        return p.empty();
    if (p.empty())
        return false;
    if (p[0] == '%') {
        for (size_t k = 0; k < t.size(); ++k)
            if (ReferenceLike(t.substr(k), p.substr(1)))
                return true;
        return false;
    }
    if (p[0] == '_' || p[0] == t[0])
        return ReferenceLike(t.substr(1), p.substr(1));
    return false;
}

TEST(MatchLikeTest, TheClassicCases)
{
    struct Case {
        const char *text;
        const char *pattern;
        bool match;
    };
    for (const Case c : {Case{"abc", "a%", true},      Case{"a", "a%", true},         Case{"abc", "_b%", true},
                         Case{"abc", "%c", true},      Case{"a", "a%%", false},       Case{"ab", "a%%", true},
                         Case{"", "%", true},          Case{"", "%%", false},         Case{"", "", true},
                         Case{"a", "", false},         Case{"", "_", false},          Case{"abc", "abc", true},
                         Case{"abc", "ab", false},     Case{"ab", "abc", false},      Case{"abc", "a_c", true},
                         Case{"abc", "%b%", true},     Case{"abc", "%%b%%", true},    Case{"abc", "%d%", false},
                         Case{"a%c", "a%c", true},     Case{"kip", "%kip%", true},    Case{"kippensoep", "%soep", true},
                         Case{"abcabc", "%abc", true}, Case{"aaa", "%a%a%a%a", false}}) {
        // Each case is checked against MatchLike on bytes, against the reference, and against the
        // UTF-16 overload.
        EXPECT_EQ(MatchLike(std::string_view(c.text), c.pattern, false), c.match) << c.text << " LIKE " << c.pattern;
        EXPECT_EQ(ReferenceLike(c.text, c.pattern), c.match) << c.text << " LIKE " << c.pattern;
        const std::u16string text = Win1252ToUtf16(c.text), pattern = Win1252ToUtf16(c.pattern);
        EXPECT_EQ(MatchLike(std::u16string_view(text), pattern, false), c.match) << c.text << " LIKE " << c.pattern;
    }
}

TEST(MatchLikeTest, AgreesWithTheLiteralDefinitionOnEveryShortInput)
{
    // All texts over {a, b} up to length 5 against random patterns over {a, b, %, _}.
    std::mt19937 random(12345);
    // All 63 texts over {a, b} with length 0 to 5 are built from the bits of a counter.
    std::vector<std::string> texts = {""};
    for (size_t len = 1; len <= 5; ++len)
        for (int bits = 0; bits < (1 << len); ++bits) {
            std::string t;
            for (size_t k = 0; k < len; ++k)
                t += (bits >> k) & 1 ? 'b' : 'a';
            texts.push_back(t);
        }
    const char alphabet[] = {'a', 'b', '%', '_'};
    // The fixed seed makes the 3000 random patterns, each of length 0 to 6, the same on every run.
    // ASSERT stops at the first mismatch.
    for (int round = 0; round < 3000; ++round) {
        std::string pattern;
        const size_t len = random() % 7;
        for (size_t k = 0; k < len; ++k)
            pattern += alphabet[random() % 4];
        for (const std::string &t : texts)
            ASSERT_EQ(MatchLike(std::string_view(t), pattern, false), ReferenceLike(t, pattern))
                << "'" << t << "' LIKE '" << pattern << "'";
    }
}

TEST(MatchLikeTest, CaseInsensitiveAndAccents)
{
    // Case-insensitive matching folds É and é together, but an accent still separates é from e.
    EXPECT_TRUE(MatchLike(std::string_view(W("Érwtensoep")), W("%ÉRW%"), true));
    EXPECT_TRUE(MatchLike(std::string_view(W("Érwtensoep")), W("érw%"), true));
    EXPECT_FALSE(MatchLike(std::string_view(W("Érwtensoep")), W("érw%"), false));
    EXPECT_FALSE(MatchLike(std::string_view(W("erwtensoep")), W("érw%"), true));
    EXPECT_TRUE(MatchLike(std::u16string_view(u"Érwtensoep"), u"%ÉRW%", true));
    EXPECT_FALSE(MatchLike(std::u16string_view(u"Érwtensoep"), u"érw%", false));
    EXPECT_FALSE(MatchLike(std::u16string_view(u"erwtensoep"), u"érw%", true));
}

TEST(MatchLikeTest, ManyPercentSignsOnALongMemoFinishQuickly)
{
    // A backtracking matcher would take exponential time here.
    const std::string memo(200000, 'e');
    // The 200000-character text is all e's, so the pattern ending in x cannot match. The pattern
    // ending in % does match.
    EXPECT_FALSE(MatchLike(std::string_view(memo), "e%e%e%e%e%e%e%e%x", true));
    EXPECT_TRUE(MatchLike(std::string_view(memo), "e%e%e%e%e%e%e%e%", true));
    const std::u16string wide(20000, u'e');
    EXPECT_FALSE(MatchLike(std::u16string_view(wide), u"e%e%e%e%x", false));
}

} // namespace
} // namespace smulo
