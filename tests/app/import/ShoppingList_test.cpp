// The shopping list: reading amounts and units from ingredient lines, and
// merging the same ingredient with the same unit over the marked recipes.
#include "app/ShoppingList.h"

#include <gtest/gtest.h>

namespace smulo::app::test {
namespace {

TEST(ShoppingListTest, IngredientLinesAreReadAsAmountUnitAndName)
{
    // An amount is a fraction, numerator then denominator. "1,5" and "0.25" give 3/2 and 1/4, so
    // both decimal marks are read. Unit words are normalised: liter to l, theelepel to tl, c to
    // kopje, tenen to teen. T gives el and t gives tl, so case decides those two.
    const struct {
        QString line;
        std::optional<TAmount> amount;
        QString unit;
        QString name;
    } cases[] = {
        {"500 g gehakt", TAmount{500, 1}, "g", "gehakt"},
        {"200g  suiker ", TAmount{200, 1}, "g", "suiker"},
        {"1,5 liter melk", TAmount{3, 2}, "l", "melk"},
        {"0.25 kg boter", TAmount{1, 4}, "kg", "boter"},
        {"1 1/2 c Flour", TAmount{3, 2}, "kopje", "Flour"},
        {"3/4 tl zout", TAmount{3, 4}, "tl", "zout"},
        {"½ theelepel peper", TAmount{1, 2}, "tl", "peper"},
        {"2½ Eetlepels olie", TAmount{5, 2}, "el", "olie"},
        {"1 T butter", TAmount{1, 1}, "el", "butter"},
        {"1 t salt", TAmount{1, 1}, "tl", "salt"},
        {"2 uien", TAmount{2, 1}, "", "uien"},
        {"3 tenen knoflook", TAmount{3, 1}, "teen", "knoflook"},
        {"2 el", TAmount{2, 1}, "", "el"}, // a unit needs something after it
        {"2-3 uien", std::nullopt, "", "2-3 uien"},
        {"2 à 3 wortels", std::nullopt, "", "2 à 3 wortels"},
        {"zout en peper", std::nullopt, "", "zout en peper"},
        {"een snufje nootmuskaat", std::nullopt, "", "een snufje nootmuskaat"},
        {"9999999 g te veel cijfers", std::nullopt, "", "9999999 g te veel cijfers"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const TIngredientLine parsed = ParseIngredientLine(c.line);
        EXPECT_EQ(parsed.Amount, c.amount);
        EXPECT_EQ(parsed.Unit, c.unit);
        EXPECT_EQ(parsed.Name, c.name);
    }
}

TEST(ShoppingListTest, AmountsAreWrittenAsWholeNumbersFractionsOrDecimals)
{
    // Whole numbers stay whole, and 7/4 becomes 1 and 3/4. 3/10 and 7/20 come out as decimals with
    // a comma, while 1/7 is cut to two decimals as 0,14.
    const std::pair<TAmount, const char *> cases[] = {
        {{3, 1}, "3"}, {{1, 2}, "1/2"}, {{7, 4}, "1 3/4"}, {{5, 3}, "1 2/3"}, {{3, 10}, "0,3"}, {{7, 20}, "0,35"},
        {{1, 7}, "0,14"},
    };
    for (const auto &[amount, text] : cases)
        EXPECT_EQ(FormatAmount(amount), QString::fromUtf8(text));
}

TEST(ShoppingListTest, TheSameIngredientWithTheSameUnitIsMergedIntoItsFirstLine)
{
    // Each case lists the recipes with their lines, the groups expected in order, and one note per
    // group. The note is empty when lines remain. It reads "(alles staat al bij een recept
    // hierboven)" when every line merged into an earlier recipe, and "(geen ingrediënten)" when
    // the recipe had none.
    const struct {
        const char *name;
        std::vector<TShoppingRecipe> recipes;
        std::vector<std::pair<QString, QStringList>> groups;
        QStringList notes;
    } cases[] = {
        {"amounts of the same unit are added, units written differently count as one",
         {{"Lasagne", {"500 g gehakt", "1 ui", "Voor de saus:", "2 el olie"}},
          {"Spaghetti", {"250 gram Gehakt", "1 ui", "1 eetlepel olie", "400 g spaghetti"}}},
         {{"Lasagne", {"750 g gehakt (ook voor Spaghetti)", "2 ui (ook voor Spaghetti)", "3 el olie (ook voor Spaghetti)"}},
          {"Spaghetti", {"400 g spaghetti"}}},
         {"", ""}},
        {"different units stay apart",
         {{"A", {"1 kg aardappels", "500 g aardappels", "1 l melk", "1 dl melk"}}},
         {{"A", {"1 kg aardappels", "500 g aardappels", "1 l melk", "1 dl melk"}}},
         {""}},
        {"lines without an amount merge only with the same line, without a sum",
         {{"A", {"zout", "Zout", "2-3 uien"}}, {"B", {"2-3 uien", "peper"}}},
         {{"A", {"zout", "2-3 uien (ook voor B)"}}, {"B", {"peper"}}},
         {"", ""}},
        {"an amount and no amount are different lines",
         {{"A", {"2 eieren", "eieren"}}},
         {{"A", {"2 eieren", "eieren"}}},
         {""}},
        {"fractions add up exactly",
         {{"A", {"1/3 kopje room", "1/6 kopje room"}}, {"B", {"½ kop room"}}},
         {{"A", {"1 kopje room (ook voor B)"}}, {"B", {}}},
         {"", "(alles staat al bij een recept hierboven)"}},
        {"a recipe without ingredients, and empty lines and headings",
         {{"Leeg", {}}, {"Kop", {"", "Deeg:", "   "}}},
         {{"Leeg", {}}, {"Kop", {}}},
         {"(geen ingrediënten)", "(geen ingrediënten)"}},
        {"a recipe marked twice under one name is named once",
         {{"A", {"1 ei"}}, {"A", {"1 ei"}}, {"B", {"1 ei"}}},
         {{"A", {"3 ei (ook voor B)"}}, {"A", {}}, {"B", {}}},
         {"", "(alles staat al bij een recept hierboven)", "(alles staat al bij een recept hierboven)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TShoppingGroup> groups = BuildShoppingList(c.recipes);
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].Naam, c.groups[i].first);
            EXPECT_EQ(groups[i].Lines, c.groups[i].second);
            // notes is a QStringList, indexed by qsizetype.
            EXPECT_EQ(groups[i].Note, c.notes[static_cast<qsizetype>(i)]);
        }
    }
}

TEST(ShoppingListTest, TheTextShowsEachRecipeWithItsLinesIndented)
{
    // A group shows its name, then its lines indented by four spaces or its note in their place.
    // Groups are separated by an empty line.
    const QString text = ShoppingListText(BuildShoppingList({{"Soep", {"1 l bouillon", "2 wortels"}}, {"Brood", {}}}));
    EXPECT_EQ(text, QStringLiteral("Soep\n    1 l bouillon\n    2 wortels\n\nBrood\n    (geen ingrediënten)"));
}

} // namespace
} // namespace smulo::app::test
