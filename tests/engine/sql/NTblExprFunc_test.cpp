// The functions and operators of the expression language: each with its
// result type, NULLs, bounds and errors; the date-format writer and reader.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblDateFormat.h"
#include "engine/sql/NTblExpr.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/CodePage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace smulo {
namespace {

// One row of named values.
class Row : public TNTblRowSource {
public:
    // One value per column, in the order Set added them; a column's position here is the number
    // the other overrides receive.
    std::vector<std::pair<std::string, TNTblValue>> Columns;

    // Appends even when the name already exists. FindColumn returns the first match, so a later
    // duplicate is never found.
    Row &Set(const std::string &name, const TNTblValue &v)
    {
        Columns.emplace_back(name, v);
        return *this;
    }
    // The first argument is ignored, so any qualifier matches. Names match after UpperCaseText on
    // both sides, and -1 marks an unknown column.
    int FindColumn(const std::string &, const std::string &name) override
    {
        for (size_t i = 0; i < Columns.size(); ++i)
            if (UpperCaseText(Columns[i].first) == UpperCaseText(name))
                return static_cast<int>(i);
        return -1;
    }
    TFieldType ColumnType(int p) override { return Columns[static_cast<size_t>(p)].second.DataType(); }
    // Every column reports size 20, whatever its type.
    int ColumnSize(int) override { return 20; }
    std::string ColumnName(int p) override { return Columns[static_cast<size_t>(p)].first; }
    // Copies the stored value into `v`, so evaluating leaves the row unchanged.
    void ReadColumn(int p, TNTblValue &v) override { v = Columns[static_cast<size_t>(p)].second; }
    bool ColumnIsNull(int p) override { return Columns[static_cast<size_t>(p)].second.IsNull(); }
};

// Writes a fixed-width stamp from year to millisecond, so expected moments compare as exact text.
std::string Stamp(TDateTime d)
{
    int y, m, day, h, n, s, ms;
    DecodeDate(d, y, m, day);
    DecodeTime(d, h, n, s, ms);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, day, h, n, s, ms);
    return buffer;
}

// "Type value" ("Type null" for null); floats with 15 digits.
std::string Show(const TNTblValue &v)
{
    const std::string type = TypeName(v.DataType());
    // Null is checked first because the typed getters raise on null; each type then goes through
    // its own getter.
    if (v.IsNull())
        return type + " null";
    char buffer[40];
    switch (v.DataType()) {
    case ftSmallint: return type + " " + std::to_string(v.AsSmallInt());
    case ftWord: return type + " " + std::to_string(v.AsWord());
    case ftInteger:
    case ftAutoInc: return type + " " + std::to_string(v.AsInteger());
    case ftLargeint: return type + " " + std::to_string(v.AsLargeInt());
    case ftBoolean: return type + (v.AsBoolean() ? " true" : " false");
    case ftFloat:
    case ftCurrency:
        // %.15g keeps 15 significant digits and drops trailing zeros, so the square root of 2
        // shows as 1.4142135623731.
        std::snprintf(buffer, sizeof buffer, "%.15g", v.AsFloat());
        return type + " " + buffer;
    case ftDate:
    case ftTime:
    case ftDateTime: return type + " " + Stamp(v.AsDateTime());
    // Wide strings are shown after Utf16ToWin1252, so their expected texts are written in that
    // code page.
    case ftWideString: return type + " " + Utf16ToWin1252(v.AsWideString());
    default: return type + " " + v.AsString();
    }
}

// Integer and SmallInt bounds, nulls of two types, a two-character wide string and a date-time
// with milliseconds, so the overflow, null and type cases can use named columns.
Row Sample()
{
    Row row;
    TNTblValue v;
    v.SetAutoInc(5);
    row.Set("id", v);
    v.SetInteger(INT_MIN);
    row.Set("lo", v);
    v.SetInteger(INT_MAX);
    row.Set("hi", v);
    v.SetNull(ftString);
    row.Set("leeg", v);
    v.SetNull(ftInteger);
    row.Set("niets", v);
    v.SetSmallInt(-32768);
    row.Set("klein", v);
    v.SetWideString(u"\u20ACx");
    row.Set("breed", v);
    v.SetDateTime(EncodeDate(2004, 3, 5) + EncodeTime(14, 7, 9, 45));
    row.Set("moment", v);
    v.SetDate(EncodeDate(2004, 3, 7)); // a Sunday
    row.Set("zondag", v);
    return row;
}

// The value of `text` over `row`, and its declared type.
std::pair<std::string, std::string> Evaluate(const std::string &text, Row &row)
{
    // NextCommand readies the lexer before ParseValue. AtEnd must hold after parsing, so trailing
    // tokens are reported with the token where parsing stopped. Bind comes after parsing and
    // before Evaluate. The second result is the type the parse tree declares, which can differ
    // from the value's type: ABS(niets) is "unknown null" yet declares Integer.
    TNimbLexer lexer(text);
    lexer.NextCommand();
    TNTblExpression e(lexer);
    e.ParseValue();
    e.Reread();
    EXPECT_TRUE(e.AtEnd()) << text << ": stopped at " << e.Token().Text;
    e.Bind(&row);
    const std::string shown = Show(e.Evaluate());
    return {shown, TypeName(e.Root()->ResultType())};
}

int ErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const NTblException &e) {
        return e.NativeError();
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

TEST(NTblExprFunctions, ValuesAndDeclaredTypes)
{
    Row row = Sample();
    // Worked values: ROUND(-2.5) is floor(-2.0) = -2. 1 SHL 33 shifts by 33 mod 32 = 1, giving 2.
    // -16 is 0xFFFFFFF0, so a logical shift right by 28 leaves 15. ABS(lo) stays -2147483648
    // because its positive form does not fit. HEX(klein) shows -32768 widened to 32 bits as
    // FFFF8000. MOD(7, -3) is 1 because the sign follows 7.
    const struct {
        const char *text;
        const char *value;
        // The empty string marks the common case, so the table need not repeat the type.
        const char *declared; // "" when it is the type of the value
    } cases[] = {
        // rounding: floor(a + 0.5), halves up
        {"ROUND(2.5)", "LargeInt 3", ""},
        {"ROUND(-2.5)", "LargeInt -2", ""},
        {"ROUND(-2.7)", "LargeInt -3", ""},
        {"ROUND(3.14159, 2)", "Float 3.14", ""},
        {"ROUND(-3.14159, 2)", "Float -3.14", ""},
        {"ROUND(7)", "Integer 7", ""},
        {"ROUND(1.5, 400)", "Float 1.5", ""},
        {"TRUNCATE(-2.7)", "LargeInt -2", ""},
        {"TRUNC(3.789, 1)", "Float 3.7", ""},
        {"CEILING(2.1)", "Integer 3", ""},
        {"CEIL(-2.1)", "Integer -2", ""},
        {"FLOOR(-2.1)", "Integer -3", ""},
        {"FLOOR(id)", "Integer 5", ""},
        {"ABS(-5)", "Integer 5", ""},
        {"ABS(-2.5)", "Float 2.5", ""},
        {"ABS(lo)", "Integer -2147483648", ""},
        {"ABS(klein)", "SmallInt -32768", ""},
        {"ABS(-CAST(2.5 AS CURRENCY))", "Currency 2.5", ""},
        {"ABS(niets)", "unknown null", "Integer"},
        {"SIGN(-3)", "Integer -1", ""},
        {"SIGN(0.0)", "Integer 0", ""},
        {"SIGN(hi)", "Integer 1", ""},
        {"POWER(2, 10)", "LargeInt 1024", ""},
        {"POW(2, -1)", "LargeInt 0", ""},
        {"POWER(2.0, 0.5)", "Float 1.4142135623731", ""},
        {"POWER(niets, 2)", "unknown null", "LargeInt"},
        // MOD keeps the dividend's sign
        {"MOD(7, -3)", "LargeInt 1", ""},
        {"MOD(-7, 3)", "LargeInt -1", ""},
        {"7 % 3", "LargeInt 1", ""},
        {"7 MOD 3", "LargeInt 1", ""},
        {"lo % -1", "LargeInt 0", ""},
        // bitwise: counts modulo the width, logical shift right
        {"1 SHL 33", "Integer 2", ""},
        {"1 << 3", "Integer 8", ""},
        {"-16 SHR 28", "Integer 15", ""},
        {"-16 >> 4", "Integer 268435455", ""},
        {"CAST(1 AS LARGEINT) SHL 64", "LargeInt 1", ""},
        {"CAST(1 AS LARGEINT) SHL 63", "LargeInt -9223372036854775808", ""},
        {"CAST(-1 AS SMALLINT) SHR 8", "Integer 16777215", ""},
        {"CAST(-1 AS SMALLINT) SHR CAST(8 AS SMALLINT)", "SmallInt -1", ""},
        {"CAST(-256 AS SMALLINT) SHR CAST(4 AS SMALLINT)", "SmallInt -16", ""},
        {"6 & 3", "Integer 2", ""},
        {"6 | 3", "Integer 7", ""},
        {"6 ^ 3", "Integer 5", ""},
        {"6 XOR 3", "Integer 5", ""},
        {"~0", "Integer -1", ""},
        {"~CAST(0 AS WORD)", "Word 65535", ""},
        {"1 & niets", "unknown null", "Integer"},
        {"1.5 & 1", "unknown null", "Float"},
        // HEX
        {"HEX(255)", "String 000000FF", ""},
        {"HEX(255, 1)", "String $000000FF", ""},
        {"HEX(255, 2)", "String 0x000000ff", ""},
        {"HEX('AB')", "String 4142", ""},
        {"HEX('\xE9')", "String E9", ""},
        {"HEX(breed)", "String AC207800", ""},
        {"HEX(klein)", "String FFFF8000", ""},
        {"HEX(CAST(-1 AS LARGEINT))", "String FFFFFFFFFFFFFFFF", ""},
        {"HEX(1.5)", "String null", ""},
        // RANDOM
        {"RANDOM(1)", "LargeInt 0", ""},
        {"RAND(niets)", "LargeInt null", ""},
        // common type dispatch: auto-increment operands, negated currency
        {"id + id", "Integer 10", ""},
        {"id * id", "Integer 25", ""},
        {"-id", "Integer -5", ""},
        {"1 - CAST(2.5 AS CURRENCY)", "Currency -1.5", ""},
        {"7 / 2", "Integer 3", ""},
        {"7.0 / 2", "Float 3.5", ""},
        {"id / 2", "Integer 2", ""},
        // strings
        {"LENGTH('abcd')", "Integer 4", ""},
        {"LENGTH(leeg)", "Integer 0", ""},
        {"LENGTH(breed)", "Integer 2", ""},
        {"POS('b', 'abc')", "Integer 2", ""},
        {"POSITION('x' IN 'abc')", "Integer 0", ""},
        {"POS('B', 'abc')", "Integer 0", ""},
        {"POS(leeg, 'abc')", "Integer 0", ""},
        {"POS('x', breed)", "Integer 2", ""},
        {"SUBSTRING('abcdef' FROM 2 FOR 3)", "String bcd", ""},
        {"SUBSTRING('abc', 2)", "String bc", ""},
        {"SUBSTRING('abc', 0, 2)", "String ab", ""},
        {"SUBSTRING('abc', 5)", "String null", ""},
        {"SUBSTRING('abc', 2, -1)", "String null", ""},
        {"SUBSTRING('abc', 2, 2147483647)", "String bc", ""},
        {"SUBSTRING(breed, 1, 1)", "WideString \x80", ""},
        {"SUBSTRING(leeg, 1)", "String null", ""},
        // CAST
        {"CAST('12' AS INTEGER)", "Integer 12", ""},
        {"CAST(NULL AS STRING)", "String null", ""},
        {"CAST(3.5, INTEGER)", "Integer 4", ""},
        {"CAST(1 AS FLOAT)", "Float 1", ""},
        {"CAST(0 AS BOOLEAN)", "Boolean false", ""},
        // ISNULL
        {"ISNULL(niets)", "Boolean true", ""},
        {"ISNULL(5)", "Boolean false", ""},
        {"ISNULL(niets, 3)", "Integer 3", ""},
        {"ISNULL('a', 0)", "String a", ""},
        // dates
        {"YEAR(moment)", "Word 2004", ""},
        {"QUARTER(TODATE('01-04-2004', 'DD-MM-YYYY'))", "Word 2", ""},
        {"EXTRACT(MONTH FROM moment)", "Word 3", ""},
        {"EXTRACT(DAY, moment)", "Word 5", ""},
        {"HOUR(moment)", "Word 14", ""},
        {"MINUTE(moment)", "Word 7", ""},
        {"SECOND(moment)", "Word 9", ""},
        {"MSECOND(moment)", "Word 45", ""},
        {"WEEKDAY(zondag)", "Word 1", ""},
        {"DAYOFWEEK(zondag)", "Word 7", ""},
        {"DAYNAME(zondag)", "String Sunday", ""},
        {"MONTHNAME(zondag)", "String March", ""},
        {"YEAR(niets)", "Word null", ""},
        {"TOSTRING(moment, 'DD-MM-YYYY HH24:NN:SS.ZZZ')", "String 05-03-2004 14:07:09.045", ""},
        {"TOSTRING(niets, 'YYYY')", "String null", ""},
        {"TODATE('05-03-2004', 'DD-MM-YYYY')", "DateTime 2004-03-05 00:00:00.000", ""},
        {"TODATE(leeg, 'DD-MM-YYYY')", "DateTime null", ""},
        {"zondag + 1", "DateTime 2004-03-08 00:00:00.000", ""},
    };
    for (const auto &c : cases) {
        const auto [value, declared] = Evaluate(c.text, row);
        EXPECT_EQ(value, c.value) << c.text;
        // The type is the text of `value` before its first space, so "LargeInt 3" gives
        // "LargeInt".
        const std::string shownType = std::string(c.value).substr(0, std::string(c.value).find(' '));
        // *c.declared is zero only for the empty string, which selects that shown type.
        EXPECT_EQ(declared, *c.declared ? std::string(c.declared) : shownType) << c.text;
    }
}

TEST(NTblExprFunctions, CurrentMomentsAndRandomRanges)
{
    Row row;
    const TDateTime before = Now();
    // Only the declared types of CURRENT_DATE and CURRENT_TIME are checked, since their values
    // change while the test runs.
    EXPECT_EQ(Evaluate("CURRENT_DATE", row).second, "Date");
    EXPECT_EQ(Evaluate("CURRENT_TIME", row).second, "Time");
    for (const char *now : {"NOW", "SYSDATE", "CURRENT_TIMESTAMP"}) {
        TNimbLexer lexer(now);
        lexer.NextCommand();
        TNTblExpression e(lexer);
        e.ParseValue();
        const TDateTime moment = e.Evaluate().AsDateTime();
        // Each word must give a moment between the times taken before and after, widened on each
        // side by one second, 1 / 86400 of a day.
        EXPECT_GE(moment, before - 1.0 / 86400) << now;
        EXPECT_LE(moment, Now() + 1.0 / 86400) << now;
    }
    for (int i = 0; i < 200; ++i) {
        // One lexer holds two expressions: the first TNTblExpression parses RANDOM(10) and leaves
        // the lexer at the second, so the next one parses the bare RANDOM. Whole numbers must fall
        // from 0 to 9 and the bare form in [0, 1); 200 rounds make an out-of-range value likely to
        // show.
        TNimbLexer lexer("RANDOM(10) RANDOM");
        lexer.NextCommand();
        TNTblExpression whole(lexer);
        whole.ParseValue();
        const int64_t n = whole.Evaluate().AsLargeInt();
        EXPECT_TRUE(n >= 0 && n < 10) << n;
        TNTblExpression fraction(lexer);
        fraction.ParseValue();
        const double d = fraction.Evaluate().AsFloat();
        EXPECT_TRUE(d >= 0 && d < 1) << d;
    }
}

TEST(NTblExprFunctions, Errors)
{
    Row row = Sample();
    const struct {
        const char *text;
        int code; // -1: not a numbered error
    } cases[] = {
        {"RANDOM()", 79},
        {"RANDOM(0)", -1},
        {"RANDOM(-5)", -1},
        {"ABS 1", 78},
        {"ABS()", 79},
        {"ABS(1 2)", 80},
        {"MOD(1)", 81},
        {"MOD(1,)", 82},
        {"ROUND(1,)", 83},
        {"CAST(1 AS BLOB)", 2115},
        {"CAST(1 AS FOO)", 2115},
        {"CAST(1 AS INTEGER 2)", 2116},
        {"CAST(99999999999.0 AS INTEGER)", 2093},
        {"CAST(70000 AS SMALLINT) + CAST(70000.0 AS SMALLINT)", 2093},
        {"ROUND(1e300)", 2093},
        {"CEILING(1e10)", 2093},
        {"POWER(10, 30)", 2093},
        {"HEX(1, 'a')", 2107},
        {"LENGTH(5)", 2121},
        {"POS(1, 'a')", 2122},
        {"POS('a', 1)", 2124},
        {"SUBSTRING(5, 1)", 2125},
        {"SUBSTRING('abc' 2)", 2128},
        {"SUBSTRING('abc', 1.5)", 2107},
        {"TOSTRING(5, 'YYYY')", 2140},
        {"TOSTRING(moment, YYYY)", 2144},
        {"YEAR('x')", 2140},
        {"YEAR moment", 71},
        {"EXTRACT(YEAR moment)", 75},
        {"ISNULL(leeg, 0)", 68},
        {"ISNULL(1 2)", 67},
        {"TODATE('10:30 XM', 'HH:NN AMPM')", 2146},
        {"TODATE('10:30 P', 'HH:NN AMPM')", 2146},
        {"TODATE('05-03', 'DD-MM-YYYY')", -1},
        {"TODATE('xx-03-2004', 'DD-MM-YYYY')", -1},
        {"TODATE('31-02-2004', 'DD-MM-YYYY')", -1},
        {"LASTAUTOINC(recepten)", -1},
    };
    for (const auto &c : cases) {
        // ErrorOf gives 0 when nothing is thrown, so a case that evaluates without error fails the
        // exact match. A 0 in the table would instead accept any thrown error.
        const int code = ErrorOf([&] { Evaluate(c.text, row); });
        if (c.code == 0)
            EXPECT_NE(code, 0) << c.text;
        else
            EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(NTblExprFunctions, AggregatesWithDistinctAndWideSums)
{
    Row row;
    TNTblValue v;
    v.SetInteger(0);
    // The single column `v`; its value is overwritten in place before each Accumulate, while the
    // expression stays bound to the same row.
    row.Set("v", v);
    // COUNT(DISTINCT v) over 1, 1, NULL, 2 counts 1 and 2, giving 2, while COUNT(*) counts all 4
    // rows. AVG DISTINCT over 2, 2, 4 is (2 + 4) / 2 = 3. AVG over 1, 2 gives integer 1, since 3 /
    // 2 truncates. Two INT_MAX sum to 4294967294 in a LargeInt without wrapping. SUM over no rows
    // is null.
    const struct {
        const char *text;
        std::vector<int> values; // INT_MIN: NULL
        const char *result;
    } cases[] = {
        {"COUNT(DISTINCT v)", {1, 1, INT_MIN, 2}, "Integer 2"},
        {"COUNT(*)", {1, 1, INT_MIN, 2}, "Integer 4"},
        {"SUM(DISTINCT v)", {1, 1, INT_MIN, 2}, "LargeInt 3"},
        {"AVG DISTINCT (v)", {2, 2, 4}, "Integer 3"},
        {"AVG(v)", {1, 2}, "Integer 1"},
        {"SUM(v)", {INT_MAX, INT_MAX}, "LargeInt 4294967294"},
        {"SUM(v)", {}, "LargeInt null"},
        {"MAX(DISTINCT v)", {3, 9, 9}, "Integer 9"},
    };
    for (const auto &c : cases) {
        TNimbLexer lexer(c.text);
        lexer.NextCommand();
        TNTblExpression e(lexer);
        e.ParseValue();
        e.Bind(&row);
        // Two groups in a row: the distinct values start afresh.
        for (int group = 0; group < 2; ++group) {
            // Reset before each group; the second pass must give the same result, so the distinct
            // values seen in the first group are forgotten.
            e.Root()->ResetAggregates();
            for (const int x : c.values) {
                if (x == INT_MIN)
                    row.Columns[0].second.SetNull(ftInteger);
                else
                    row.Columns[0].second.SetInteger(x);
                // Reads v's current value through the binding made once above.
                e.Root()->Accumulate();
            }
            EXPECT_EQ(Show(e.Evaluate()), c.result) << c.text << " group " << group;
        }
    }
}

TEST(TDateFormater, WritesEachToken)
{
    const TDateTime moment = EncodeDate(2004, 3, 5) + EncodeTime(14, 7, 9, 45);
    // DDD is 31 + 29 + 5 = 65, the year being a leap year. HH12 for hour 14 gives 02. Single and
    // double quotes both pass their text through literally, and lower-case tokens work like
    // upper-case ones.
    const struct {
        const char *format;
        const char *text;
    } cases[] = {
        {"DD-MM-YYYY HH24:NN:SS.ZZZ", "05-03-2004 14:07:09.045"},
        {"RM", "III"},
        {"Q", "1"},
        {"DW", "5"},
        {"HH12 AMPM", "02 PM"},
        {"YYYY \"Q\" Q", "2004 Q 1"},
        {"D-M-YY", "5-3-04"},
        {"DDD", "65"},
        {"H24:N:S.Z", "14:7:9.45"},
        {"yyyy/mm/dd", "2004/03/05"},
        {"'DD' DD", "DD 05"},
        {"YEAR", "2004"},
        {"H12 HH", "2 02"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TDateFormater(c.format).Format(moment), c.text) << c.format;
    // On the 12-hour clock, noon and midnight both show 00, not 12.
    EXPECT_EQ(TDateFormater("HH12").Format(EncodeTime(12, 0, 0, 0)), "00");
    EXPECT_EQ(TDateFormater("HH12 AMPM").Format(EncodeTime(0, 5, 0, 0)), "00 AM");
    // MONTH is one token, not MON and a literal.
    const TDateFormater month("MONTH");
    const auto &tokens = month.Tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].Code, 4);
    // Literal separators are tokens of their own: DD, -, MM, -, YYYY make 5.
    EXPECT_EQ(TDateFormater("DD-MM-YYYY").Tokens().size(), 5u);
    // 23 is the length of "05-03-2004 14:07:09.045", the text this format writes.
    EXPECT_EQ(TDateFormater("DD-MM-YYYY HH24:NN:SS.ZZZ").Size(), 23);
    EXPECT_EQ(TDateFormater("MONTH DAY").Size(), 22);
}

TEST(TDateFormater, ReadsTextsBackAndRefusesShortOnes)
{
    // Without a DD field the result is TDateTime 0, even when a month or year was read. A quarter
    // sets the first month of that quarter, so 2 gives April. 12 AM reads as hour 0 and 01 pm as
    // 13. A three-digit year, missing fields, quarter 5, month XIII, day 31 of month 2 and hour 25
    // all raise.
    const struct {
        const char *text;
        const char *format;
        const char *moment; // "" for an error
    } cases[] = {
        {"05-03-2004", "DD-MM-YYYY", "2004-03-05 00:00:00.000"},
        {"05-03-04", "DD-MM-YY", "2004-03-05 00:00:00.000"},
        {"05-03-95", "DD-MM-YY", "1995-03-05 00:00:00.000"},
        {"5-3-2004 7:8:9.45", "D-M-YYYY H24:N:S.Z", "2004-03-05 07:08:09.045"},
        {"IV 2004", "RM YYYY", "1899-12-30 00:00:00.000"},
        {"01 XII 2004", "DD RM YYYY", "2004-12-01 00:00:00.000"},
        {"12:30 PM", "HH:NN AMPM", "1899-12-30 12:30:00.000"},
        {"12:30 AM", "HH:NN AMPM", "1899-12-30 00:30:00.000"},
        {"01:30 pm", "HH:NN AMPM", "1899-12-30 13:30:00.000"},
        {"01 1 2004", "DD Q YYYY", "2004-01-01 00:00:00.000"},
        {"01 2 2004", "DD Q YYYY", "2004-04-01 00:00:00.000"},
        {"maart 05 2004 03", "MONTH DD YYYY MM", "2004-03-05 00:00:00.000"},
        {"2004", "YYYY", "1899-12-30 00:00:00.000"},
        {"05-03-200", "DD-MM-YYYY", ""},
        {"05-03", "DD-MM-YYYY", ""},
        {"", "DD", ""},
        {"05 5 2004", "DD Q YYYY", ""},
        {"05 XIII 2004", "DD RM YYYY", ""},
        {"31-02-2004", "DD-MM-YYYY", ""},
        {"25:00", "HH24:NN", ""},
    };
    for (const auto &c : cases) {
        std::string got;
        // Any std::exception counts as a refusal; which kind is not checked here.
        try {
            got = Stamp(TDateFormater(c.format).Parse(c.text));
        } catch (const std::exception &) {
            got = "";
        }
        EXPECT_EQ(got, c.moment) << c.text << " / " << c.format;
    }
    // Round trips keep every millisecond.
    const TDateFormater full("YYYY-MM-DD HH24:NN:SS.ZZZ");
    // The four moments reach from the first day of year 1 to the last day of year 9999 and include
    // a day's last millisecond and a leap day's first, each written and read back through a format
    // with milliseconds.
    for (const TDateTime d : {EncodeDate(1, 1, 1), EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 999),
                              EncodeDate(2004, 2, 29) + EncodeTime(0, 0, 0, 1), EncodeDate(9999, 12, 31)}) {
        EXPECT_EQ(Stamp(full.Parse(full.Format(d))), Stamp(d));
    }
}

} // namespace
} // namespace smulo
