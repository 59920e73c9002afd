/*
 * Checks the conversions between single-byte Windows-1252 text and UTF-16 or UTF-8: every byte
 * must survive a round trip, the high block must map to its Windows characters, and each character
 * outside the code page must become exactly one '?'.
 */
#include "platform/core/CodePage.h"

#include <gtest/gtest.h>

namespace smulo {
namespace {

TEST(CodePageTest, EveryByteSurvivesARoundTripThroughUtf16AndUtf8)
{
    std::string all;
    // All 256 byte values in order, so both round trips cover the whole code page, the zero byte
    // included.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf16ToWin1252(Win1252ToUtf16(all)), all);
    EXPECT_EQ(Utf8ToWin1252(Win1252ToUtf8(all)), all);
}

TEST(CodePageTest, TheHighBlockUsesTheWindowsCharacters)
{
    struct Case {
        unsigned char byte;
        char16_t unicode;
    };
    // 0x81 has no Windows character, so it is expected to map to U+0081 in both directions.
    for (const Case c : {Case{0x80, u'\u20AC'}, Case{0x85, u'\u2026'}, Case{0x9F, u'\u0178'},
                         Case{0xEB, u'\u00EB'}, Case{0x81, u'\u0081'}}) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Win1252ToUtf16(byte), std::u16string(1, c.unicode)) << int(c.byte);
        EXPECT_EQ(Utf16ToWin1252(std::u16string(1, c.unicode)), byte) << int(c.byte);
    }
    EXPECT_EQ(Win1252ToUtf8("Ingredi\xEBnten"), "Ingrediënten");
    EXPECT_EQ(Utf8ToWin1252("Ingrediënten €"), "Ingredi\xEBnten \x80");
}

TEST(CodePageTest, CharactersOutsideTheCodePageBecomeOneQuestionMarkEach)
{
    EXPECT_EQ(Utf8ToWin1252("a\xE2\x88\x9A" "b"), "a?b");         // square root sign
    EXPECT_EQ(Utf8ToWin1252("x\xF0\x9F\x8D\x95y"), "x?y");       // a pizza, outside the BMP
    EXPECT_FALSE(FitsWin1252(u"\u221A"));
    EXPECT_TRUE(FitsWin1252(u"cr\u00E8me br\u00FBl\u00E9e \u20AC"));
}

} // namespace
} // namespace smulo
