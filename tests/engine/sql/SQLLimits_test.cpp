// Hostile SQL text: the length and token limits refuse what is too large
// before parsing, and long lists that fit stay correct.
#include "engine/sql/NTblLexer.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "engine/sql/NimbTableQuery.h"
#include "tests/engine/dataset/table/TableTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace smulo {
namespace {

using test::ErrorOf;

TEST(SQLLimits, TextLengthAndTokenCount)
{
    const std::string select = "SELECT naam FROM recepten WHERE ";
    // Padding in a comment: the length alone decides.
    const auto padded = [&](size_t length) {
        std::string text = select + "1=1 /*";
        text += std::string(length - text.size() - 2, 'x');
        return text + "*/";
    };
    EXPECT_EQ(ErrorOf([&] { TNimbLexer lexer(padded(kMaxSQLTextLength)); }), "<no error>");
    EXPECT_NE(ErrorOf([&] { TNimbLexer lexer(padded(kMaxSQLTextLength + 1)); }).find("The SQL text is too long"),
              std::string::npos);

    // "a=1 OR " is four tokens; the head has five.
    const auto terms = [&](size_t tokens) {
        std::string text = select + "a=1";
        for (size_t n = 5 + 3; n + 4 <= tokens; n += 4)
            text += " OR a=1";
        return text;
    };
    const size_t fits = kMaxStatementTokens - (kMaxStatementTokens - 8) % 4;
    TNimbLexer ok(terms(fits) + "; " + terms(fits));
    ASSERT_EQ(ok.CommandCount(), 2);
    ASSERT_TRUE(ok.NextCommand());
    EXPECT_EQ(ok.Command().Count(), static_cast<int>(fits));
    const std::string error = ErrorOf([&] { TNimbLexer lexer("SELECT 1;\n" + terms(fits) + " OR a=1"); });
    EXPECT_EQ(error, "The SQL statement at line 2 has more than " + std::to_string(kMaxStatementTokens) + " tokens.");
}

TEST(SQLLimits, LongListsThatFitStayCorrect)
{
    test::RecipeFile file;
    TNimbTable &table = file.OpenRecipes();
    test::AppendRecipe(table, "Soep", 3);
    test::AppendRecipe(table, "Taart", 5);
    table.Close();
    TNimbQuery query;
    query.SetDatabaseName("recepten");

    // Many equal columns get distinct names in order.
    std::string sql = "SELECT naam AS naam_2";
    for (int i = 0; i < 2000; ++i)
        sql += ", naam";
    query.SetSQLText(sql + " FROM recepten WHERE sterren = 5");
    query.Open();
    ASSERT_EQ(query.FieldCount(), 2001);
    EXPECT_EQ(query.Fields()[0].DisplayName(), "naam_2");
    EXPECT_EQ(query.Fields()[1].DisplayName(), "naam");
    EXPECT_EQ(query.Fields()[2].DisplayName(), "naam_1");
    EXPECT_EQ(query.Fields()[3].DisplayName(), "naam_3");
    EXPECT_EQ(query.Fields()[2000].DisplayName(), "naam_2000");
    EXPECT_EQ(query.Fields()[2000].AsString(), "Taart");
    query.Close();

    // A long IN list and a long OR chain.
    sql = "SELECT naam FROM recepten WHERE sterren IN (";
    for (int i = 100; i < 3000; ++i)
        sql += std::to_string(i) + ",";
    query.SetSQLText(sql + "3)");
    query.Open();
    EXPECT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.Fields()[0].AsString(), "Soep");
    query.Close();
    sql = "SELECT naam FROM recepten WHERE naam = 'x'";
    for (int i = 0; i < 2000; ++i)
        sql += " OR naam = 'y'";
    query.SetSQLText(sql + " OR sterren = 5");
    query.Open();
    EXPECT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.Fields()[0].AsString(), "Taart");
    query.Close();
}

} // namespace
} // namespace smulo
