/*
 * Tests the error table that maps native codes to message texts, and the exception built from it.
 * NTblMessageNoOfCode turns a code into a message number (0, "Unknown error", for any code outside
 * the table), and NTblMessageText turns that number into a template. NTblException combines the
 * two: an optional "component: " prefix, then the template with its %s and %d filled from the
 * arguments in order, then the separator and the code as at least five digits. Several codes may
 * share one stored text.
 */
#include "engine/dataset/NTblConst.h"
#include "engine/dataset/NTblExcept.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace smulo {
namespace {

// Every message ends with this separator and then the code, zero-padded to five digits, so 56 is
// written as "00056".
const std::string kSuffix = " - Native error: ";

TEST(NTblConstTest, TableHoldsEveryCodeOnceInTheThreeRanges)
{
    const auto table = NTblErrorTable();
    // 342 is exactly 87 + 93 + 162, the sizes of the inclusive ranges 0–86, 1001–1093 and
    // 2000–2161, so together with the uniqueness check every code of each range is present once.
    EXPECT_EQ(table.size(), 342u);
    std::set<int32_t> codes;
    std::set<int32_t> used;
    for (const auto &entry : table) {
        // insert's second is false for a repeated code, which fails the check and streams the
        // duplicate code into the report.
        EXPECT_TRUE(codes.insert(entry.Code).second) << entry.Code;
        EXPECT_TRUE((entry.Code >= 0 && entry.Code <= 86) || (entry.Code >= 1001 && entry.Code <= 1093) ||
                    (entry.Code >= 2000 && entry.Code <= 2161))
            << entry.Code;
        // ASSERT stops at the first bad message number, because later lookups with it would index
        // outside the texts.
        ASSERT_GE(entry.MessageNo, 0);
        ASSERT_LT(entry.MessageNo, NTblMessageCount());
        used.insert(entry.MessageNo);
    }
    // Every range is complete, and every text is selected by some code.
    EXPECT_EQ(codes.size(), 87u + 93u + 162u);
    // Message numbers run from 0 to NTblMessageCount()-1, so a used set of that size means no
    // stored text is unreachable.
    EXPECT_EQ(static_cast<int32_t>(used.size()), NTblMessageCount());
}

TEST(NTblConstTest, SpotChecksFromEachRange)
{
    struct Case {
        int32_t code;
        const char *text;
    };
    // Cases sit at the range edges (0, 86, 1001, 1093, 2000, 2161) and at codes whose texts repeat
    // (4 and 50, 2092 and 2093).
    const Case cases[] = {
        {0, "Unknown error"},
        {1, "Missing right parenthesis at line %d, column %d"},
        {4, "Cannot open table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d."},
        {19, "Record buffer is nil. Table name = '%s'."},
        {25, "Invalid type cast."},
        {28, "Invalid type - compare is not supported."},
        {37, "Array is empty. ItemCount = %d"},
        {50, "Cannot open table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d."},
        {56, "Sub-query returns no rows"},
        {60, "Not a float data type"},
        {86, "Argument expected for function '%s' at line %d, column %d"},
        {1001, "Blank SQL command"},
        {1028, "Unexpected token '%s' found at line %d, column %d"},
        {1052, "Field '%s' not found"},
        {1058, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"},
        {1078, "Cannot enable AutoSessionName property with more than one session on a form or data-module"},
        {1088, "Error creating cursor handle. Try to use ExecSQL instead of Open method"},
        {1091, "Integer expected, but '%s' found at line %d, column %d"},
        {1093, "Duplicate table pseudonym '%s'"},
        {2000, "Non-insert SQL command"},
        {2047, "Error dropping column(s): '%s'"},
        {2092, "Can't convert data type from '%s' to '%s'"},
        {2093, "Can't convert data type from '%s' to '%s'"},
        {2107, "Not Integer data type"},
        {2113, "Not Boolean data type"},
        {2140, "Not DateTime data type"},
        {2146, "AM/PM word expected, but '%s' found"},
        {2154, "')' symbol expected, but '%s' found at line %d, column %d"},
        {2158, "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) failed "},
        {2161, "Unexpected end of SQL command found at line %d"},
    };
    // Each case goes code to message number to text, so a wrong result shows up whichever mapping
    // breaks; the code is streamed to name the case.
    for (const Case &c : cases)
        EXPECT_STREQ(NTblMessageText(NTblMessageNoOfCode(c.code)), c.text) << c.code;
}

TEST(NTblConstTest, CodesSharingATextSelectTheSameMessage)
{
    // These pairs have identical texts, and the table stores such a text once, so both codes must
    // select the same message number.
    EXPECT_EQ(NTblMessageNoOfCode(4), NTblMessageNoOfCode(50));
    EXPECT_EQ(NTblMessageNoOfCode(1091), NTblMessageNoOfCode(1092));
    EXPECT_EQ(NTblMessageNoOfCode(33), NTblMessageNoOfCode(2108));
    // Neighbouring codes are not merged: 25 and 26 must select different messages.
    EXPECT_NE(NTblMessageNoOfCode(25), NTblMessageNoOfCode(26));
    // Gaps between the ranges and beyond them select "Unknown error".
    for (int32_t code : {-1, 87, 1000, 1094, 1999, 2162, 99999})
        EXPECT_EQ(NTblMessageNoOfCode(code), 0) << code;
}

TEST(NTblExceptionTest, MessageWithoutComponent)
{
    // With no component name the message starts directly with the table text.
    const NTblException e(56);
    EXPECT_EQ(e.Message(), "Sub-query returns no rows" + kSuffix + "00056");
    EXPECT_EQ(e.NativeError(), 56);
    EXPECT_EQ(e.MessageNo(), NTblMessageNoOfCode(56));
    // what() must hand out the same characters as Message().
    EXPECT_STREQ(e.what(), e.Message().c_str());
}

TEST(NTblExceptionTest, ComponentNamePrefixesTheText)
{
    EXPECT_EQ(NTblException(1088, "Q").Message(),
              "Q: Error creating cursor handle. Try to use ExecSQL instead of Open method" + kSuffix + "01088");
    // An empty component name behaves like none: no ": " prefix is added.
    EXPECT_EQ(NTblException(1088, "").Message(),
              "Error creating cursor handle. Try to use ExecSQL instead of Open method" + kSuffix + "01088");
}

TEST(NTblExceptionTest, UnknownCodeGivesUnknownErrorWithItsDigits)
{
    const NTblException e(4711, "T1");
    // 4711 lies in no range, so the text is "Unknown error" and MessageNo is 0, while NativeError
    // keeps 4711 and the suffix shows it padded as "04711".
    EXPECT_EQ(e.Message(), "T1: Unknown error" + kSuffix + "04711");
    EXPECT_EQ(e.MessageNo(), 0);
    EXPECT_EQ(e.NativeError(), 4711);
    // Padding only adds zeros up to five digits; a six-digit code is written in full, never cut.
    EXPECT_EQ(NTblException(123456).Message(), "Unknown error" + kSuffix + "123456");
}

TEST(NTblExceptionTest, ArgumentsFillThePlaceholders)
{
    // Arguments may be strings or integers in one braced list and fill the placeholders left to
    // right; {} as component means no prefix.
    EXPECT_EQ(NTblException(2093, {}, {"String", "Integer"}).Message(),
              "Can't convert data type from 'String' to 'Integer'" + kSuffix + "02093");
    EXPECT_EQ(NTblException(1, "qry", {3, 17}).Message(),
              "qry: Missing right parenthesis at line 3, column 17" + kSuffix + "00001");
    // The template's trailing space is kept, so two spaces stand between "failed" and the dash of
    // the separator.
    EXPECT_EQ(NTblException(2158, {}, {42}).Message(),
              "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (42) failed " + kSuffix +
                  "02158");
}

TEST(NTblExceptionTest, PlaceholdersStayWithoutArguments)
{
    // With no arguments the template comes out verbatim, percent signs included.
    EXPECT_EQ(NTblException(2092).Message(), "Can't convert data type from '%s' to '%s'" + kSuffix + "02092");
    // Too few arguments: the rest stays as written, nothing is read past the end.
    EXPECT_EQ(NTblException(1, {}, {5}).Message(),
              "Missing right parenthesis at line 5, column %d" + kSuffix + "00001");
}

TEST(NTblExceptionTest, UserTextIsNeverReadAsATemplate)
{
    // A filter text with percent signs passed as the argument of code 5.
    const NTblException e(5, {}, {"naam LIKE '%s%d%%'", "recepten", "db", "/tmp/x.smu", 0});
    // The argument's own %s%d%% is copied literally; only the template's five placeholders are
    // replaced, so user text cannot pull in further arguments.
    EXPECT_EQ(e.Message(), "Cannot set filter 'naam LIKE '%s%d%%'' on table 'recepten'. DatabaseName = db, "
                           "DatabaseFileName = /tmp/x.smu, InMemory = 0." +
                               kSuffix + "00005");
}

} // namespace
} // namespace smulo
