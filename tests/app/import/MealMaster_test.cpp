// MealMaster files: both framings, the column layout of the ingredients,
// the directions as paragraphs, the file's encoding, and files that stop
// in the middle of a recipe.
#include "app/MealMaster.h"
#include "tests/app/import/ImportData.h"

#include <gtest/gtest.h>

namespace smulo::app::test {
namespace {

TEST(MealMasterTest, ReadsBothRecipesOfADashFramedWindows1252File)
{
    // Accented names such as Crème brûlée come out right only if the file's bytes are decoded as
    // the file's encoding.
    const TMealMasterResult result = ReadMealMaster(ImportData("twee-recepten.mmf"));
    EXPECT_TRUE(result.Problems.isEmpty()) << result.Problems.join(u'\n').toStdString();
    ASSERT_EQ(result.Recipes.size(), 2u);

    const TImportedRecipe &creme = result.Recipes[0];
    EXPECT_EQ(creme.Naam, QStringLiteral("Crème brûlée"));
    // Categories are kept as written in the file and in its order; the import commands map
    // Nagerecht to the Menugang field.
    EXPECT_EQ(creme.Categories, (QStringList{"Desserts", "Nagerecht"}));
    // Headings such as AFWERKING: stay in the ingredient list as lines of their own.
    EXPECT_EQ(creme.Ingredienten, (QStringList{"5 Eierdooiers", "100 g Suiker", "1/2 l Slagroom",
                                               "1 Vanillestokje, opengesneden en het merg eruit geschraapt",
                                               "AFWERKING:", "4 el Bruine suiker"}));
    // Each direction paragraph becomes one string, so wrapped lines of a paragraph are joined with
    // spaces.
    EXPECT_EQ(creme.Bereiding,
              (QStringList{"Verwarm de oven voor op 150 graden. Breng de room met het vanillestokje tegen de kook aan.",
                           "Klop de dooiers met de suiker luchtig en roer de room erdoor. Bak 40 minuten au "
                           "bain-marie."}));

    const TImportedRecipe &tosti = result.Recipes[1];
    EXPECT_EQ(tosti.Naam, QStringLiteral("Tosti's"));
    // Two columns side by side are read left, then right, row by row.
    EXPECT_EQ(tosti.Ingredienten, (QStringList{"4 sl Brood", "2 sl Kaas", "2 sl Ham", "1 el Boter"}));
    EXPECT_EQ(tosti.Bereiding, QStringList{"Beleg het brood en bak het in de boter goudbruin."});
}

TEST(MealMasterTest, KeepsTheRecipesOfACutOffUtf8FileAndNamesTheCutOffOne)
{
    const TMealMasterResult result = ReadMealMaster(ImportData("afgebroken.txt"));
    // Both recipes are kept, including the one the file stops in.
    ASSERT_EQ(result.Recipes.size(), 2u);
    EXPECT_EQ(result.Recipes[0].Naam, QStringLiteral("Erwtensoep"));
    EXPECT_EQ(result.Recipes[0].Categories, (QStringList{"Soep", "Hollands"}));
    EXPECT_EQ(result.Recipes[0].Ingredienten, (QStringList{"500 g Spliterwten", "2 l Water", "SOEPGROENTE:", "1 Prei",
                                                         "1 Rookworst"}));
    EXPECT_EQ(result.Recipes[0].Bereiding,
              QStringList{"Kook de erwten met het water in een uur gaar. Voeg de rookworst toe."});

    const TImportedRecipe &cut = result.Recipes[1];
    EXPECT_EQ(cut.Naam, QStringLiteral("Pannenkoeken “dun”"));
    EXPECT_EQ(cut.Ingredienten, (QStringList{"250 g Bloem", "1/2 l Melk", "2 Eieren"}));
    // The cut-off step is kept as far as it goes, without a closing period.
    EXPECT_EQ(cut.Bereiding, QStringList{"Klop alles tot een glad beslag en bak dunne pannenkoeken"});
    // A single problem names the cut-off recipe, in straight quotes around its curly-quoted name.
    ASSERT_EQ(result.Problems.size(), 1);
    EXPECT_TRUE(result.Problems[0].contains(QStringLiteral("\"Pannenkoeken “dun”\" is afgebroken")))
        << result.Problems[0].toStdString();
}

TEST(MealMasterTest, OddFilesGiveWhatCanBeReadAndSayWhatCannot)
{
    // Each case gives the input bytes, the titles expected in order and the number of problems
    // expected.
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList titles;
        int problems;
    } cases[] = {
        {"empty", "", {}, 0},
        {"no recipe at all", "Just a letter.\nWith two lines.\n", {}, 0},
        {"a header and nothing else", "MMMMM----- Recipe via Meal-Master", {}, 0},
        {"a recipe without a title is left out",
         "---------- Recipe via Meal-Master\n\n      1 c  Flour\n\n  Mix.\n-----\n",
         {},
         1},
        {"a new header before the closing line",
         "MMMMM----- Recipe via Meal-Master\n Title: A\n\n  1 c  x\nMMMMM----- Recipe via Meal-Master\n Title: B\nMMMMM\n",
         {"A", "B"},
         1},
        {"a dash rule that is no header is text before the recipe",
         "-----\n---------- Recipe via Meal-Master\n Title: C\n-----\n",
         {"C"},
         0},
        {"a header found by its title line", "----- Exported from a list -----\n   Title: D\n-----\n", {"D"}, 0},
        {"binary noise", QByteArray("\xff\x00\xfe-----\x01\x02MMMMM\r\r\n", 18), {}, 0},
    };
    // A recipe without a title is dropped with 1 problem. A new header before the closing line
    // still yields both A and B, with 1 problem. In the binary case the length 18 is passed
    // explicitly, so the embedded zero byte stays in the input.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TMealMasterResult result = ReadMealMaster(c.bytes);
        QStringList titles;
        for (const TImportedRecipe &recipe : result.Recipes)
            titles.append(recipe.Naam);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(result.Problems.size(), c.problems) << result.Problems.join(u'\n').toStdString();
    }
}

TEST(MealMasterTest, TextIsUtf8WhenItDecodesAsUtf8AndWindows1252Otherwise)
{
    // Valid UTF-8 is read as UTF-8, and a leading UTF-8 byte order mark is dropped. Otherwise
    // bytes are read as Windows-1252, where 0x80 and 0x96 give € and –.
    EXPECT_EQ(DecodeRecipeText("Cr\xc3\xa8me"), QStringLiteral("Crème"));
    EXPECT_EQ(DecodeRecipeText("\xEF\xBB\xBF" "abc"), QStringLiteral("abc"));
    EXPECT_EQ(DecodeRecipeText("Cr\xe8me \x80 \x96"), QStringLiteral("Crème € –"));
    // One stray byte makes the whole file Windows-1252.
    EXPECT_EQ(DecodeRecipeText("\xc3\xa8 \xe8"), QStringLiteral("Ã¨ è"));
}

} // namespace
} // namespace smulo::app::test
