// The filter parser: the items it produces, token matching, the messages of
// malformed texts, and that a failed parse leaves the parser as it was.
#include "tests/engine/dataset/search/SearchTestSupport.h"

#include <gtest/gtest.h>

namespace smulo::test {
namespace {

// A recipe table with one extra field whose name holds a blank, for bracketed field names. It has
// no indexes, since only parsing is checked.
class ParserTest : public SearchTest {
protected:
    void SetUp() override
    {
        SearchTest::SetUp();
        TFieldDefs defs;
        RecipeTableFields(defs);
        defs.Add("Mijn veld", ftString, 10);
        TIndexDefs indexes;
        table_ = CreateTable(dir_, "recepten", defs, indexes);
        // target_ is declared before parser_, so parser_, which keeps a reference to *target_, is
        // destroyed first.
        target_ = std::make_unique<TNimbSearchTarget>(table_.dm.get());
        parser_ = std::make_unique<TSearchParser>(*target_);
    }

    // The items of `text` as a compact string: conditions as
    // "field op value", the others as NOT, AND, OR, ( and ).
    std::string Shape(const std::string &text, TFilterOptions options = {})
    {
        parser_->Parse(text, options);
        std::string out;
        for (const TSearchOperation &item : parser_->Items()) {
            if (!out.empty())
                out += " ";
            switch (item.Kind) {
            case sikNot:
                out += "NOT";
                break;
            case sikAnd:
                out += "AND";
                break;
            case sikOr:
                out += "OR";
                break;
            case sikOpenBracket:
                out += "(";
                break;
            case sikCloseBracket:
                out += ")";
                break;
            case sikCondition:
                // A condition is shown as [fieldNo op], with " null" for a NULL value and "
                // partial" for a prefix comparison.
                out += "[" + std::to_string(item.FieldNo) + " " + SearchOperatorText(item.Operator) +
                       (item.ValueIsNull ? " null" : "") + (item.Partial ? " partial" : "") + "]";
                break;
            }
        }
        return out;
    }

    TempDir dir_;
    TTestTable table_;
    std::unique_ptr<TNimbSearchTarget> target_;
    std::unique_ptr<TSearchParser> parser_;
};

TEST_F(ParserTest, ItemsInWrittenOrder)
{
    // Field numbers are looked up rather than written out, so the expected shapes survive a change
    // of layout.
    const int naam = table_.FieldNo("Naam");
    const int snel = table_.FieldNo("Snel");
    const int sterren = table_.FieldNo("Sterren");
    const std::string n = std::to_string(naam), s = std::to_string(snel), st = std::to_string(sterren);
    struct Case {
        std::string text;
        std::string shape;
    };
    const std::vector<Case> cases = {
        // A bracket around one condition disappears; around more it stays.
        {"(naam like \"%soep%\") AND (snel = true)", "[" + n + " like partial] AND [" + s + " =]"},
        {"(snel = true or sterren > 2) and naam = 'x'",
         "( [" + s + " =] OR [" + st + " >] ) AND [" + n + " = partial]"},
        {"not (snel = true)", "NOT [" + s + " =]"},
        {"not not snel = false", "NOT NOT [" + s + " =]"},
        // Keywords and operators without blanks, in any case, with blanks inside.
        {"SNEL=TRUE AND Sterren>='3'", "[" + s + " =] AND [" + st + " >= partial]"},
        {"snel=true and(sterren<3)", "[" + s + " =] AND [" + st + " <]"},
        {"naam n o t  l i k e 'x'", "[" + n + " not like partial]"},
        {"naam is null", "[" + n + " = null]"},
        {"naam IS NOT NULL", "[" + n + " <> null]"},
        // An empty quoted value is a NULL test.
        {"naam = \"\"", "[" + n + " = null partial]"},
        {"naam <> ''", "[" + n + " <> null partial]"},
        // Operators are tried in table order: "<>" and "<=" before "<".
        {"sterren <> 3 or sterren <= 2", "[" + st + " <>] OR [" + st + " <=]"},
        // The row id column.
        {"id > 10", "[-1 >]"},
        // Field names in brackets may hold blanks.
        {"[Mijn veld] = 'a'", "[" + std::to_string(table_.FieldNo("Mijn veld")) + " = partial]"},
        {"[ naam ] = 'a'", "[" + n + " = partial]"},
        // Trailing blanks are fine, however many.
        {"snel = true   ", "[" + s + " =]"},
        {"naam = 'soep'  \t ", "[" + n + " = partial]"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Shape(c.text), c.shape) << c.text;
}

TEST_F(ParserTest, QuotedValuesUnderThePartialOption)
{
    // The doubled quote collapses to one, and the trailing star is dropped while Partial is set.
    parser_->Parse("naam = 'it''s*'", {});
    ASSERT_EQ(parser_->ItemCount(), 1);
    const TSearchOperation item = parser_->Items()[0];
    EXPECT_TRUE(item.Partial);
    // ValueBuffer is laid out like a record image, so the value sits at the field's own offset and
    // reads back as a C string.
    const int offset = table_.dm->FieldHeader(item.FieldNo).Offset;
    EXPECT_STREQ(reinterpret_cast<const char *>(item.ValueBuffer.data() + offset), "it's");

    // Without partial comparison the star stays and the empty text is an
    // empty string compared as a NULL value all the same.
    parser_->Parse("naam = 'it''s*'", {foNoPartialCompare});
    const TSearchOperation exact = parser_->Items()[0];
    EXPECT_FALSE(exact.Partial);
    EXPECT_STREQ(reinterpret_cast<const char *>(exact.ValueBuffer.data() + offset), "it's*");
    // Even without partial comparison, an empty text still becomes a NULL test, only without "
    // partial".
    EXPECT_EQ(Shape("naam = ''", {foNoPartialCompare}), "[" + std::to_string(item.FieldNo) + " = null]");
}

TEST_F(ParserTest, LikePatternsStayWholeBesideTheBuffer)
{
    // 202 characters, far wider than the field, to show the pattern is not cut to the field size.
    const std::string longPattern = "%" + std::string(200, 'x') + "%";
    parser_->Parse("(naam like \"" + longPattern + "\") and (ingredienten like \"%ui%\")", {});
    ASSERT_EQ(parser_->ItemCount(), 3);
    // Items 0 and 2 are the conditions and item 1 is the AND; the single-condition brackets leave
    // no items.
    EXPECT_EQ(parser_->Items()[0].Text, longPattern);
    // A LIKE pattern lives in Text only; no value buffer is prepared for it.
    EXPECT_TRUE(parser_->Items()[0].ValueBuffer.empty());
    EXPECT_EQ(parser_->Items()[2].Text, "%ui%");
}

// The messages must match exactly, including the doubled blanks some of them carry.
TEST_F(ParserTest, MalformedTextsRaiseTheirMessages)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"naam \"soep\"", "Operator expected, but \" \"soep\"\"  found"},
        {"naam", "Operator expected, but \"\"  found"},
        {"(naam = \"soep\"", "Closing bracket \")\" expected, but \"\" found"},
        {"(naam = \"soep\" snel = true", "Closing bracket \")\" expected, but \" snel = true\" found"},
        {"[naam = \"soep\"", "Closing square bracket \"]\" expected, but not found in \"[naam = \"soep\"\""},
        {"[  ] = 1", "Invalid field name \"  \""},
        {"naam = \"soep", "Unterminated string soep\"soep"},
        {"naam = 'it''s", "Unterminated string it's'it''s"},
        {"snel = tru", "Unexpected meet of \"tru\"  found"},
        {"snel = yes", "Number expected, but \"yes\"  found"},
        {"sterren >=", "Number expected, but \"\"  found"},
        {"(snel = true))", "End of line expected, but \")\" found"},
        {"snel = true x", "End of line expected, but \" x\" found"},
        // An AND with nothing after it: the factor finds no field name.
        {"snel = true  and", "Error in TNimbDataManager.InternalGetFieldNo - field \"\" not found!"},
        {"onbekend = 1", "Error in TNimbDataManager.InternalGetFieldNo - field \"onbekend\" not found!"},
        // A keyword needs no word boundary: "nothing" is NOT and "hing".
        {"nothing = 1", "Error in TNimbDataManager.InternalGetFieldNo - field \"hing\" not found!"},
        {"sterren like '3'",
         "Error in TNimbDataSet.PrepareValueBuffer - 'like / not like' operation call with not AnsiString field!"},
        {"foto like '%a%'",
         "Error in TNimbDataSet.PrepareValueBuffer - 'like / not like' operation call with not AnsiString field!"},
        {"foto = 'abc'", "Error in TNimbDataSet.PrepareValueBuffer - unsupported field type!"},
        {"sterren = '3x'", "'3x' is not a valid integer value"},
        {"sterren = 99999999999", "'99999999999' is not a valid integer value"},
    };
    // ErrorOf returns the message of the exception raised, or "(no exception)" when none is.
    for (const Case &c : cases)
        EXPECT_EQ(ErrorOf([&] { parser_->Parse(c.text); }), c.message) << c.text;
}

TEST_F(ParserTest, AFailedParseLeavesTheExpressionAsItWas)
{
    TRecordBuilder(*table_.dm).String("Naam", "Tomatensoep").Bool("Snel", true).Append();
    TRecordBuilder(*table_.dm).String("Naam", "Salade").Bool("Snel", false).Append();
    parser_->Parse("snel = true", {foCaseInsensitive});
    ASSERT_EQ(parser_->MatchedRecords(), std::vector<int32_t>{0});

    // The unclosed bracket must fail before the parser's state is replaced.
    EXPECT_NE(ErrorOf([&] { parser_->Parse("(snel = false", {}); }), "(no exception)");
    EXPECT_EQ(parser_->ExpressionText(), "snel = true");
    EXPECT_EQ(parser_->Options(), TFilterOptions{foCaseInsensitive});
    EXPECT_EQ(parser_->ItemCount(), 1);
    EXPECT_EQ(parser_->MatchedRecords(), std::vector<int32_t>{0});

    // Blank text parses to no items; evaluating afterwards raises instead of selecting all or
    // nothing.
    parser_->Parse("  ", {});
    EXPECT_EQ(parser_->ItemCount(), 0);
    EXPECT_EQ(ErrorOf([&] { parser_->EvaluateSet(); }), "TSearchParser.Parse - Expression is blank.");
    EXPECT_EQ(ErrorOf([&] { parser_->EvaluateRecord(table_.dm->GetRecord(0), 0); }),
              "TSearchParser.Parse - Expression is blank.");
}

TEST_F(ParserTest, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // 100000 brackets or NOTs must give a "nested too deeply" error rather than overflowing the
    // stack through recursion.
    for (const std::string &open : {std::string("("), std::string("not ")}) {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += open;
        text += "snel = true";
        EXPECT_NE(ErrorOf([&] { parser_->Parse(text); }).find("nested too deeply"), std::string::npos);
    }
    // Reasonable nesting parses and evaluates.
    std::string text = "snel = true";
    // Fifty levels of NOT and OR. The table holds no records in this test, so the set is empty;
    // what matters is that parsing and evaluation finish.
    for (int i = 0; i < 50; ++i)
        text = "not (" + text + " or snel = false)";
    parser_->Parse(text);
    EXPECT_TRUE(parser_->MatchedRecords().empty());
}

TEST_F(ParserTest, ArbitraryTextNeverCrashes)
{
    // A single record, so that the set-wise result and the per-record test of record 0 can be
    // compared directly.
    TRecordBuilder(*table_.dm).String("Naam", "Soep").Bool("Snel", true).Raw<int32_t>("Sterren", 3).Append();
    const std::string pieces[] = {"naam", "snel", "sterren", "id", "[",  "]",    "(",    ")", "'", "\"", "=", "<", ">",
                                  "like", "not",  "and",     "or", "is", "null", "true", "3", ",", "-",  "%", " ", "*"};
    uint32_t seed = 12345;
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(next() % 12);
        for (int i = 0; i < n; ++i)
            text += pieces[(next() >> 8) % std::size(pieces)];
        // Parse errors from random text are expected and swallowed. Only a crash, or a
        // disagreement between the two evaluations, fails the test.
        try {
            parser_->Parse(text, TFilterOptions::FromBits((next() >> 4) % 4));
            if (parser_->ItemCount() > 0) {
                const std::vector<int32_t> set = parser_->MatchedRecords();
                // With one record, the set is non-empty exactly when record 0 passes, so both
                // evaluations must give the same answer.
                const bool one = parser_->EvaluateRecord(table_.dm->GetRecord(0), 0);
                EXPECT_EQ(one, !set.empty()) << text;
            }
        } catch (const Exception &) {
        }
    }
}

} // namespace
} // namespace smulo::test

namespace smulo::test {
namespace {

// Sterren is an int32 at one position in table a, and a smallint behind a 300-character string and
// a large integer in table b. The prepared condition must follow the new layout after the switch.
TEST_F(SearchTest, ItemsArePreparedAgainForAnotherTableLayout)
{
    TempDir dir;
    TFieldDefs small;
    small.Add("Sterren", ftInteger);
    TTestTable a = CreateTable(dir, "a", small, TIndexDefs());
    TFieldDefs wide;
    wide.Add("Naam", ftString, 300);
    wide.Add("Extra", ftLargeint);
    wide.Add("Sterren", ftSmallint);
    TTestTable b = CreateTable(dir, "b", wide, TIndexDefs());
    TRecordBuilder(*a.dm).Raw<int32_t>("Sterren", 4).Append();
    TRecordBuilder(*b.dm).String("Naam", "x").Raw<int16_t>("Sterren", 1).Append();
    TRecordBuilder(*b.dm).String("Naam", "y").Raw<int16_t>("Sterren", 5).Append();

    TNimbSearchTarget target(a.dm.get());
    TSearchParser parser(target);
    parser.Parse("sterren >= 3", {});
    EXPECT_EQ(parser.MatchedRecords(), std::vector<int32_t>{0});
    // Switching the target's table must make the already parsed items be prepared again for b.
    target.SetDataManager(b.dm.get());
    EXPECT_EQ(parser.MatchedRecords(), std::vector<int32_t>{1});
    // Record 0 of b has 1 star, below 3, so it must fail even though the condition was first
    // prepared for a.
    EXPECT_FALSE(parser.EvaluateRecord(b.dm->GetRecord(0), 0));
    EXPECT_EQ(parser.Items()[0].FieldNo, b.FieldNo("Sterren"));
}

} // namespace
} // namespace smulo::test
