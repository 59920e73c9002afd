// The SQL lexer: token kinds and texts, commands, comments and its errors.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smulo {
namespace {

// "kind:text" of every token of the first command.
std::vector<std::string> Tokens(const std::string &text, int command = 0)
{
    // NextCommand is called command+1 times to reach the requested command. If there are fewer
    // commands, the result is empty.
    TNimbLexer lexer(text);
    for (int i = 0; i <= command; ++i)
        if (!lexer.NextCommand())
            return {};
    std::vector<std::string> out;
    for (const TToken &t : lexer.Command().Tokens)
        out.push_back(std::to_string(t.Kind) + ":" + t.Text);
    return out;
}

// Lexing errors come from the constructor itself, before any command is read. 0 means the text
// lexed cleanly.
int ErrorCode(const std::string &text)
{
    try {
        TNimbLexer lexer(text);
    } catch (const NTblException &e) {
        return e.NativeError();
    }
    return 0;
}

TEST(NTblLexer, CutsTextsIntoTokens)
{
    using V = std::vector<std::string>;
    // Doubled quotes inside strings and doubled "]" inside brackets shrink to one character.
    // "1e-5" stays a single token, but "1-2" splits around the minus. "$1F" and "0x1F" both carry
    // the text "31".
    const struct {
        const char *text;
        V tokens;
    } cases[] = {
        {"SELECT naam FROM recepten", {"6:SELECT", "1:naam", "6:FROM", "1:recepten"}},
        {"select [select] 'select'", {"6:select", "3:select", "2:select"}},
        {"'it''s' \"a\"\"b\" [x]]y]", {"2:it's", "2:a\"b", "3:x]y"}},
        {"a!=b a<>b a<=b a>=b a==b", {"1:a", "1:!=", "1:b", "1:a", "1:<>", "1:b", "1:a", "1:<=", "1:b", "1:a",
                                      "1:>=", "1:b", "1:a", "1:==", "1:b"}},
        {"a<<2", {"1:a", "1:<<", "4:2"}},
        {"1e-5 1-2 .5 3.25", {"5:1e-5", "4:1", "1:-", "4:2", "5:.5", "5:3.25"}},
        {"$1F 0x1F", {"4:31", "4:31"}},
        {"f(a,b.c)", {"1:f", "8:(", "1:a", "10:,", "1:b", "11:.", "1:c", "9:)"}},
        {"a||b", {"1:a", "1:||", "1:b"}},
        // A comment ends an open token like white space.
        {"naam--x\nFROM", {"1:naam", "6:FROM"}},
        {"naam/* ; */FROM", {"1:naam", "6:FROM"}},
        // These characters always end a name.
        {"a!b a&b a%b a^b a~b", {"1:a", "1:!", "1:b", "1:a", "1:&", "1:b", "1:a", "1:%", "1:b", "1:a", "1:^",
                                 "1:b", "1:a", "1:~", "1:b"}},
        {"a&&b", {"1:a", "1:&&", "1:b"}},
        {":naam", {"7:naam"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(NTblLexer, CommandsAndPositions)
{
    // The empty command between ";;" is not counted, and the ";" inside the "--" comment does not
    // split anything, so there are two commands.
    TNimbLexer lexer("SELECT a FROM t;; SELECT b\n  FROM u -- ; x\n;");
    EXPECT_EQ(lexer.CommandCount(), 2);
    ASSERT_TRUE(lexer.NextCommand());
    ASSERT_TRUE(lexer.NextCommand());
    TToken t;
    lexer.SetPosition(2, t);
    EXPECT_EQ(t.Text, "FROM");
    EXPECT_EQ(t.Line, 2);
    EXPECT_EQ(t.Column, 3);
    EXPECT_FALSE(lexer.NextCommand());
    // A text that holds only comments has no commands at all.
    EXPECT_EQ(TNimbLexer("-- nothing\n/* at all */").CommandCount(), 0);
}

TEST(NTblLexer, Errors)
{
    // Parentheses that do not balance are reported while the text is being lexed, not while it is
    // parsed.
    EXPECT_EQ(ErrorCode("SELECT (a FROM t"), 1);
    EXPECT_EQ(ErrorCode("SELECT a) FROM t"), 2);
    EXPECT_EQ(ErrorCode("'never closed"), 3);
    EXPECT_EQ(ErrorCode("SELECT 12g"), 44);
    EXPECT_EQ(ErrorCode("SELECT 12ab"), 0); // one Integer token; its value fails later
    try {
        TNimbLexer lexer("'x");
        FAIL();
    } catch (const NTblException &e) {
        // The message gives the line and column of the opening quote, followed by the native code
        // padded to five digits.
        EXPECT_EQ(std::string(e.what()), "Unterminated string at line 1, column 1 - Native error: 00003");
    }
}

TEST(NTblLexer, KeywordTable)
{
    // "ABSOLUTE" gives 0, while a word that is not in the table gives -1.
    EXPECT_EQ(KeywordCodeOf("ABSOLUTE"), 0);
    EXPECT_EQ(KeywordCodeOf("SELECT"), kwSELECT);
    EXPECT_EQ(KeywordCodeOf("HEX"), 271);
    EXPECT_EQ(KeywordCodeOf("NAAM"), -1);
#define KW(x) {kw##x, #x}
    // KW pairs each kw constant with its spelling, and the loop checks that KeywordText turns
    // every code back into that word.
    const std::pair<int, const char *> words[] = {KW(ALL), KW(AND), KW(AS), KW(ASC), KW(AVG), KW(BETWEEN), KW(BY), KW(CORRESPONDING), KW(COUNT), KW(CROSS), KW(DELETE), KW(DESC), KW(DISTINCT), KW(EXCEPT), KW(EXISTS), KW(FALSE), KW(FROM), KW(FULL), KW(GROUP), KW(HAVING), KW(IN), KW(INNER), KW(INSERT), KW(INTERSECT), KW(INTO), KW(IS), KW(JOIN), KW(LEFT), KW(LIKE), KW(LOWER), KW(MAX), KW(MEMORY), KW(MIN), KW(MINUS), KW(NATURAL), KW(NOT), KW(NULL), KW(ON), KW(OR), KW(ORDER), KW(OUTER), KW(RIGHT), KW(SELECT), KW(SET), KW(SUM), KW(TOP), KW(TRIM), KW(TRUE), KW(UNION), KW(UNKNOWN), KW(UPDATE), KW(UPPER), KW(USING), KW(VALUES), KW(WHERE), KW(PASSWORD), KW(LTRIM), KW(RTRIM), KW(MOD)};
#undef KW
    for (const auto &[code, word] : words)
        EXPECT_STREQ(KeywordText(code), word);
}

} // namespace
} // namespace smulo
