// Expression trees: the condition grammar, evaluation with NULLs, arithmetic
// without undefined behaviour, string functions, and the parser's limits.
#include "engine/dataset/NTblExcept.h"
#include "engine/sql/NTblExpr.h"
#include "engine/sql/NTblStrFunc.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

namespace smulo {
namespace {

// One row of named values.
class TestRow : public TNTblRowSource {
public:
    std::vector<std::pair<std::string, TNTblValue>> Columns;

    // Set overwrites an existing name in place and appends only new names, so a column keeps the
    // index FindColumn gave it; Aggregates depends on this when it changes "v" after Bind.
    void Set(const std::string &name, const TNTblValue &v)
    {
        for (auto &c : Columns)
            if (c.first == name) {
                c.second = v;
                return;
            }
        Columns.emplace_back(name, v);
    }
    // The first argument is ignored. Names are compared through UpperCaseText, so "NAAM" finds
    // "naam". -1 means no column has that name.
    int FindColumn(const std::string &, const std::string &name) override
    {
        for (size_t i = 0; i < Columns.size(); ++i)
            if (UpperCaseText(Columns[i].first) == UpperCaseText(name))
                return static_cast<int>(i);
        return -1;
    }
    // The index p given to these overrides is one that FindColumn returned. ColumnSize reports the
    // length of the value's text form.
    TFieldType ColumnType(int p) override { return Columns[static_cast<size_t>(p)].second.DataType(); }
    int ColumnSize(int p) override { return static_cast<int>(Columns[static_cast<size_t>(p)].second.AsText().size()); }
    std::string ColumnName(int p) override { return Columns[static_cast<size_t>(p)].first; }
    void ReadColumn(int p, TNTblValue &v) override { v = Columns[static_cast<size_t>(p)].second; }
    bool ColumnIsNull(int p) override { return Columns[static_cast<size_t>(p)].second.IsNull(); }
};

TNTblValue Int(int32_t v)
{
    TNTblValue out;
    out.SetInteger(v);
    return out;
}
TNTblValue Str(const std::string &v)
{
    TNTblValue out;
    out.SetString(v);
    return out;
}
TNTblValue Bool(bool v)
{
    TNTblValue out;
    out.SetBoolean(v);
    return out;
}
// A NULL still carries a field type, so a NULL column such as "b" keeps a declared type for the
// expression to use.
TNTblValue Null(TFieldType t)
{
    TNTblValue out;
    out.SetNull(t);
    return out;
}

// The cases below depend on these values: a is 1, b and x are integer NULLs, leeg is a string
// NULL, snel is true and t is false.
TestRow SampleRow()
{
    TestRow row;
    row.Set("a", Int(1));
    row.Set("b", Null(ftInteger));
    row.Set("x", Null(ftInteger));
    row.Set("naam", Str("Erwtensoep"));
    row.Set("menugang", Str("SOEP"));
    row.Set("snel", Bool(true));
    row.Set("leeg", Null(ftString));
    row.Set("t", Bool(false));
    return row;
}

// "true", "false" or "null" for a condition over `row`.
std::string Condition(const std::string &text, TestRow &row)
{
    TNimbLexer lexer(text);
    // The lexer has to be moved onto its first command before the expression can read tokens from
    // it.
    lexer.NextCommand();
    TNTblExpression e(lexer);
    e.ParseCondition();
    e.Reread();
    // AtEnd after parsing makes sure the whole text was consumed, so unparsed trailing tokens fail
    // the test instead of being dropped silently.
    EXPECT_TRUE(e.AtEnd()) << text << ": stopped at " << e.Token().Text;
    // Binding happens after parsing, so column names resolve against this row only at this point.
    e.Bind(&row);
    const TNTblValue &v = e.Evaluate();
    // A NULL result becomes "null", which keeps the third truth value apart from "false".
    if (v.IsNull())
        return "null";
    return v.AsBoolean() ? "true" : "false";
}

TNTblValue Value(const std::string &text, TestRow *row = nullptr)
{
    TNimbLexer lexer(text);
    lexer.NextCommand();
    TNTblExpression e(lexer);
    e.ParseValue();
    e.Reread();
    EXPECT_TRUE(e.AtEnd()) << text << ": stopped at " << e.Token().Text;
    e.Bind(row);
    // The result is copied because e, which owns the value Evaluate refers to, is destroyed when
    // the function returns.
    return TNTblValue(e.Evaluate());
}

// Returns the NativeError code of an NTblException, -1 for any other std::exception, and 0 when f
// does not throw. NTblException is caught first so that its code is kept.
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

TEST(NTblExpr, ConditionsAndTheirNulls)
{
    TestRow row = SampleRow();
    // Worked cases: "t = TRUE AND b = 1" is false because false AND null is false, but "b = 1 AND
    // t = TRUE" is null because null AND true stays null. "0 BETWEEN 1 AND NULL" is false because
    // 0 < 1 already decides it. "a - 2 - 3" groups to the left: (1-2)-3 = -4. LIKE is
    // case-sensitive here, so '%SOEP' does not match "Erwtensoep".
    const struct {
        const char *text;
        const char *result;
    } cases[] = {
        {"1=1 AND lower(menugang) = 'soep' AND snel=true AND naam IS NOT NULL", "true"},
        {"a = NULL", "null"},
        {"t = TRUE AND b = 1", "false"},
        {"b = 1 AND t = TRUE", "null"},
        {"b = 1 OR a = 1", "true"},
        {"b = 1 OR a = 2", "null"},
        {"NOT (x = 1)", "null"},
        {"x IS NULL AND NOT x IS NOT NULL", "true"},
        {"a IN (1 2 3)", "true"},
        {"5 IN (1, NULL)", "null"},
        {"1 IN (1, NULL)", "true"},
        {"a NOT IN (2, 3)", "true"},
        {"5 BETWEEN 1 AND NULL", "null"},
        {"0 BETWEEN 1 AND NULL", "false"},
        {"a BETWEEN 0 AND 2 AND a NOT BETWEEN 2 AND 3", "true"},
        {"leeg LIKE '%'", "true"},
        {"naam LIKE '%soep'", "true"},
        {"naam LIKE '%SOEP'", "false"},
        {"naam NOT LIKE 'E%'", "false"},
        {"(b = 1) IS UNKNOWN", "true"},
        {"(b = 1) IS NOT FALSE", "null"},
        {"(a = 1) IS FALSE", "false"},
        {"a + 1 = 2", "true"},
        {"a - 2 - 3 = -4", "true"},
        {"2 * 3 + 4 = 10", "true"},
        {"naam = 'Erwten' || 'soep'", "true"},
        {"upper(naam) <> naam", "true"},
        {"!(a = 2)", "true"},
        {"a = 1 && a == 1", "true"},
        {"TRUE", "true"},
        {"a = 1 AND (a = 1 AND (x IS NULL AND (naam LIKE 'E%')))", "true"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Condition(c.text, row), c.result) << c.text;
}

TEST(NTblExpr, GrammarErrors)
{
    TestRow row = SampleRow();
    // "onbekend = 1" is accepted by the parser, as ToSQLNeverThrows shows, so its 2108 comes only
    // from Bind or Evaluate. "(a + 1) = 2" fails with 1041 because a parenthesised value cannot
    // open a condition.
    const struct {
        const char *text;
        int code;
    } cases[] = {
        {"(a + 1) = 2", 1041},
        {"a = 1 OR", 1037},
        {"a = 1 AND", 1038},
        {"NOT", 1040},
        {"a = 1 IS 5", 1042},
        {"a = 1 IS NOT 5", 1043},
        {"a = 1 IS NULL2", 1042},
        {"(a = 1) IS FOO", 1042},
        {"(a = 1) IS SELECT", 1044},
        {"NULL LIKE 'a'", 2114},
        {"onbekend = 1", 2108},
        {"a * = 2", 1090},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrorOf([&] { Condition(c.text, row); }), c.code) << c.text;
}

TEST(NTblExpr, ArithmeticFollowsTheCommonTypeWithoutUndefinedBehaviour)
{
    TestRow row;
    row.Set("id", Int(46341));
    row.Set("lo", Int(INT_MIN));
    row.Set("hi", Int(INT_MAX));
    // Integers wrap in 32-bit two's complement. 46341² = 2147488281, which is above INT_MAX, so
    // the expected value is built from unsigned arithmetic and reads as -2147479015.
    EXPECT_EQ(Value("id * id", &row).AsInteger(), static_cast<int32_t>(46341u * 46341u));
    EXPECT_EQ(Value("hi + 1", &row).AsInteger(), INT_MIN);
    // The overflowing cases INT_MIN / -1, -INT_MIN and INT_MIN * -1 all give INT_MIN instead of
    // trapping.
    EXPECT_EQ(Value("lo / -1", &row).AsInteger(), INT_MIN);
    EXPECT_EQ(Value("-lo", &row).AsInteger(), INT_MIN);
    EXPECT_EQ(Value("lo * -1", &row).AsInteger(), INT_MIN);
    // Integer division truncates (7/2 = 3). A float operand gives the float common type, so 7.0/2
    // = 3.5.
    EXPECT_EQ(Value("7 / 2").AsInteger(), 3);
    EXPECT_DOUBLE_EQ(Value("7.0 / 2").AsFloat(), 3.5);
    EXPECT_EQ(Value("7 % 3").AsLargeInt(), 1);
    EXPECT_EQ(Value("lo % -1", &row).AsLargeInt(), 0);
    row.Set("niets", Null(ftInteger));
    // Arithmetic with a NULL operand evaluates to 1 here. Comparisons with NULL give null instead.
    EXPECT_EQ(Value("1 + niets", &row).AsInteger(), 1);
    EXPECT_TRUE(Value("NULL").IsNull());
    // Division or modulo by zero, and a literal too large for 32 bits, throw something other than
    // NTblException, which ErrorOf reports as -1.
    EXPECT_EQ(ErrorOf([] { Value("1 / 0"); }), -1);
    EXPECT_EQ(ErrorOf([] { Value("1.5 / 0"); }), -1);
    EXPECT_EQ(ErrorOf([] { Value("1 % 0"); }), -1);
    EXPECT_EQ(ErrorOf([] { Value("99999999999"); }), -1);
}

TEST(NTblExpr, StringFunctionsTreatBytesAsUnsigned)
{
    TestRow row;
    const std::string e = "\xE9"; // é in Windows-1252
    // The text is wrapped in a space and a tab on the left and a space and byte 0x01 on the right.
    // Bytes from 0x80 up, such as 0xE9, must not be mistaken for white space.
    row.Set("s", Str(" \t" + e + "t" + e + " \x01"));
    // TRIM removes the leading blanks and also the trailing control byte. LTRIM and RTRIM each
    // keep the other end untouched.
    EXPECT_EQ(Value("TRIM(s)", &row).AsString(), e + "t" + e);
    EXPECT_EQ(Value("LTRIM(s)", &row).AsString(), e + "t" + e + " \x01");
    EXPECT_EQ(Value("RTRIM(s)", &row).AsString(), " \t" + e + "t" + e);
    EXPECT_EQ(Value("UPPER('caf" + e + "')").AsString(), "CAF\xC9");
    EXPECT_EQ(Value("LOWER('CAF\xC9')").AsString(), "caf" + e);
    // Trimming a string that holds only blanks gives NULL, not an empty string.
    EXPECT_TRUE(Value("TRIM('   ')").IsNull());
    // Concatenations are never cut: the result and its declared size hold every character.
    row.Set("naam", Str(std::string(200, 'n')));
    row.Set("ingredienten", Str(std::string(5000, 'i')));
    EXPECT_EQ(Value("naam || ingredienten", &row).AsString().size(), 5200u);
    // '+' on two strings concatenates them, || turns the integer 1 into text, and a NULL string
    // operand is left out of the result.
    EXPECT_EQ(Value("'a' + 'b'").AsString(), "ab");
    EXPECT_EQ(Value("'a' || 1").AsString(), "a1");
    row.Set("niets", Null(ftString));
    EXPECT_EQ(Value("'a' || niets", &row).AsString(), "a");
}

// Each aggregate is reset, then fed three rows with values 4, NULL and 7. COUNT(*) counts all 3
// rows, COUNT(v) counts only the 2 non-NULL ones, SUM is 11, and AVG reads as 5 through AsInteger.
TEST(NTblExpr, Aggregates)
{
    TestRow row;
    row.Set("v", Int(0));
    const char *texts[] = {"COUNT(*)", "COUNT(v)", "SUM(v)", "AVG(v)", "MIN(v)", "MAX(v)"};
    for (const char *text : texts) {
        TNimbLexer lexer(text);
        lexer.NextCommand();
        TNTblExpression e(lexer);
        e.ParseValue();
        e.Bind(&row);
        e.Root()->ResetAggregates();
        for (const int v : {4, -1, 7}) {
            // Set replaces the value in place, so the column index bound earlier still points at
            // "v".
            row.Set("v", v == -1 ? Null(ftInteger) : Int(v));
            e.Root()->Accumulate();
        }
        const TNTblValue result(e.Evaluate());
        const std::string name = text;
        if (name == "COUNT(*)")
            EXPECT_EQ(result.AsInteger(), 3);
        else if (name == "COUNT(v)")
            EXPECT_EQ(result.AsInteger(), 2);
        else if (name == "SUM(v)")
            EXPECT_EQ(result.AsLargeInt(), 11);
        else if (name == "AVG(v)")
            EXPECT_EQ(result.AsInteger(), 5);
        else if (name == "MIN(v)")
            EXPECT_EQ(result.AsInteger(), 4);
        else
            EXPECT_EQ(result.AsInteger(), 7);
        // After a reset with nothing accumulated, COUNT gives 0 and the other aggregates give
        // NULL.
        e.Root()->ResetAggregates();
        const TNTblValue empty(e.Evaluate());
        if (name.rfind("COUNT", 0) == 0)
            EXPECT_EQ(empty.AsInteger(), 0) << text;
        else
            EXPECT_TRUE(empty.IsNull()) << text;
    }
}

TEST(NTblExpr, DeepNestingRaisesInsteadOfOverflowing)
{
    TestRow row = SampleRow();
    std::string deep;
    // 4000 levels of parentheses raise 1041 from the parser in both condition and value position,
    // while the 60 levels in the next test parse normally.
    for (int i = 0; i < 4000; ++i)
        deep += "(";
    deep += "a = 1";
    for (int i = 0; i < 4000; ++i)
        deep += ")";
    EXPECT_EQ(ErrorOf([&] { Condition(deep, row); }), 1041);
    std::string values = "a = ";
    for (int i = 0; i < 4000; ++i)
        values += "(";
    values += "1";
    for (int i = 0; i < 4000; ++i)
        values += ")";
    EXPECT_EQ(ErrorOf([&] { Condition(values, row); }), 1041);
}

TEST(NTblExpr, NestingBelowTheLimitParsesWithoutBacktrackingBlowUp)
{
    // Each level offers the parser several alternatives; without memoising
    // them this text takes exponential time.
    TestRow row = SampleRow();
    std::string text;
    const int levels = 60;
    for (int i = 0; i < levels; ++i)
        text += "(";
    text += "a + 1";
    for (int i = 0; i < levels; ++i)
        text += ")";
    text += " = 2";
    EXPECT_EQ(ErrorOf([&] { Condition(text, row); }), 1041); // a parenthesized value is no condition
    std::string value = "a = ";
    for (int i = 0; i < levels; ++i)
        value += "(";
    value += "a + 1";
    for (int i = 0; i < levels; ++i)
        value += ")";
    // The nested value evaluates to 1 + 1 = 2, so a = 2 compares 1 with 2 and gives false.
    EXPECT_EQ(Condition(value, row), "false");
}

TEST(NTblExpr, LongOrChainsEvaluateWithoutDeepRecursion)
{
    TestRow row = SampleRow();
    std::string text = "a = 0";
    // The loop adds terms a = 2 up to a = 2400, so a = 1 is not among them and the chain is false
    // until "OR a = 1" is appended.
    for (int i = 1; i < 2400; ++i) // within the token limit of a statement
        text += " OR a = " + std::to_string(i + 1);
    EXPECT_EQ(Condition(text, row), "false");
    text += " OR a = 1";
    EXPECT_EQ(Condition(text, row), "true");
    std::string product = "1";
    // With a = 1, the 500 factors keep the product at 1.
    for (int i = 0; i < 500; ++i)
        product += " * a";
    EXPECT_EQ(Value(product, &row).AsInteger(), 1);
}

TEST(NTblExpr, ToSQLNeverThrows)
{
    // The expression is never bound, so the unknown column "onbekend" does not throw.
    TNimbLexer lexer("onbekend = 1 AND [met spatie] LIKE 'x''y' AND naam IS NULL");
    lexer.NextCommand();
    TNTblExpression e(lexer);
    e.ParseCondition();
    // Each comparison is written back inside parentheses, bracketed names keep their brackets, and
    // the apostrophe inside the string is doubled again.
    EXPECT_EQ(e.Root()->ToSQL(), "(onbekend = 1) AND ([met spatie] LIKE 'x''y') AND (naam IS NULL)");
}

} // namespace
} // namespace smulo
