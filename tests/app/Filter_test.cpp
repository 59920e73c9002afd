// Filtering, searching and sorting the recipe list: the filter text composed
// from a selection, and the real selection bar, search tab and order tab of
// the main window over a small recipe file.
#include "app/RecipeFilter.h"
#include "app/Unit1.h"
#include "app/db/RecipeFile.h"
#include "app/services/JpegImage.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

namespace smulo::app::test {
namespace {

// The expected text fixes the order in which fragments are joined: name, each ingredient word,
// type, kind, course, kitchen, stars, the three flags, then photo. Source is absent because
// ZoekBron is false.
TEST(RecipeFilterTest, FragmentsComeInTheirOrderJoinedByAnd)
{
    TRecipeSelection s;
    // A default selection gives an empty text, not an empty pair of brackets or a stray AND.
    EXPECT_EQ(RecipeFilterText(s), "");
    s.Foto = true;
    s.Naam = "soep";
    s.ZoekNaam = true;
    s.Bron = "oma";
    s.ZoekBron = false; // a search without its check box does not apply
    s.Soort = "Vis";
    s.Type = "Soep";
    s.Menugang = "Hapje";
    s.Keuken = "Thais";
    s.Sterren = 3;
    s.Snel = s.Slank = s.Gemarkeerd = true;
    s.Ingredienten = "kip ui";
    s.ZoekIngredient = true;
    // The two ingredient words give two separate like-fragments. Sterren is compared against a
    // quoted '3', and the photo test is on a non-empty field.
    EXPECT_EQ(RecipeFilterText(s),
              "(naam like \"%soep%\") AND (ingredienten like \"%kip%\") AND (ingredienten like \"%ui%\") AND "
              "(type = \"Soep\") AND (soort = \"Vis\") AND (menugang = \"Hapje\") AND (keuken = \"Thais\") AND "
              "(Sterren >= '3') AND (snel = true) AND (slank = true) AND (bookmark = true) AND (foto <> \"\")");
}

TEST(RecipeFilterTest, QuotesAreDoubledInsideLiteralsAndWildcardsStay)
{
    // The literal is wrapped in double quotes and each inner quote is doubled, so Taart "zoet"
    // becomes "Taart ""zoet""".
    EXPECT_EQ(FilterLiteral("Taart \"zoet\""), "\"Taart \"\"zoet\"\"\"");
    TRecipeSelection s;
    s.Naam = "50%_\"";
    s.ZoekNaam = true;
    // Only the quote is doubled. The user's % and _ stay unescaped, so they act as like wildcards
    // inside the surrounding %…%.
    EXPECT_EQ(RecipeFilterText(s), "(naam like \"%50%_\"\"%\")");
}

TEST(RecipeFilterTest, IngredientWordsSplitOnRunsOfBlanksAndStopAtThree)
{
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Runs of blanks and a tab separate words, a fourth word is dropped, and quote characters are
    // removed. A text of only quotes and a blank yields no words at all.
    const Case cases[] = {
        {"kip", {"kip"}},
        {"  kip  ui  knoflook ", {"kip", "ui", "knoflook"}},
        {"kip ui knoflook peper", {"kip", "ui", "knoflook"}},
        {"kip\t\"ui\"", {"kip", "ui"}},
        {"\" \"", {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IngredientWords(c.text), c.words) << c.text;
        // The expected JoinedWords result is built by hand as the case's words separated by single
        // spaces, so an empty list gives an empty string.
        std::string joined;
        for (const std::string &w : c.words)
            joined += (joined.empty() ? "" : " ") + w;
        EXPECT_EQ(JoinedWords(IngredientWords(c.text)), joined);
    }
}

// A 40 x 30 plain JPEG at quality 80, used only to make a recipe's Foto field non-empty.
QByteArray SmallPhoto()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return EncodeJpeg(image, 80);
}

class FilterWindowTest : public AppFixture {
protected:
    // Builds filter.smu with the default categories plus one quoted type, and five recipes whose
    // IDs 1 to 5 follow the vector's order, as every expected set assumes. The window is then
    // opened on that file.
    void SetUp() override
    {
        AppFixture::SetUp();
        path_ = QString::fromStdString(Dir("files")) + "filter.smu";
        {
            // The block ends the TRecipeFile before TForm1 opens the same path.
            TRecipeFile file("fixture");
            file.CreateNew(ToNativePath(path_), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
            // A type with quotes in it, as the category window or an import may bring.
            TNimbTable &types = file.Category(0);
            types.Append();
            types.FieldByName("Type").SetAsString("Taart \"zoet\"");
            types.Post();
            types.FlushBuffers();
            // Each recipe stands out in a field the cases filter on. 1 is the only Snel and Vlees
            // recipe, 2 has the quoted source, 3 has Slank and the % source, 4 has only Bookmark
            // and no stars, and 1 and 5 carry photos.
            const std::vector<TTestRecipe> recipes = {
                {.Naam = "Biefstuk met \"jus\"", .Ingredienten = "biefstuk\nboter", .Foto = SmallPhoto(),
                 .Sterren = 4, .Snel = true, .Soort = "Vlees"},
                {.Naam = "Vegaburger", .Ingredienten = "tofu\nui", .Sterren = 3, .Soort = "Vleesvervanger",
                 .Bron = "Groen \"koken\""},
                {.Naam = "Kip pilav", .Ingredienten = "kip\nui\nknoflook\nrijst", .Sterren = 5, .Slank = true,
                 .Bron = "Oma's 100% keuken"},
                {.Naam = "Kip kerrie", .Ingredienten = "kip\nui\nkerrie\npeper", .Bookmark = true},
                {.Naam = "Appeltaart", .Ingredienten = "appel\nbloem", .Foto = SmallPhoto(), .Sterren = 2,
                 .Type = "Taart \"zoet\""},
            };
            for (const TTestRecipe &recipe : recipes)
                AppendTestRecipe(file.Recipes(), recipe);
            file.Recipes().FlushBuffers();
        }
        form_ = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path_});
        form_->resize(1000, 700);
        form_->show();
        // Lets the shown window handle its pending events before a test acts on it.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The window is destroyed first, while everything AppFixture set up still exists.
        form_.reset();
        AppFixture::TearDown();
    }

    template <typename W> W *Child(const char *name) { return form_->findChild<W *>(name); }
    // The IDs of the recipes the list shows.
    std::set<int> Listed()
    {
        std::set<int> ids;
        TNimbTable &table = form_->et_main();
        for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
            TPositionalRead read(table, recNo);
            ids.insert(table.FieldByName("ID").AsInteger());
        }
        return ids;
    }
    // The count label's text, for example "5 recepten".
    QString Count() { return Child<QLabel>("LabelAantal")->text(); }
    // Selects an entry by its visible text. The ASSERT ends only this helper, but it still marks
    // the test as failed when the text is not in the list.
    void Choose(const char *list, const QString &text)
    {
        auto *box = Child<QComboBox>(list);
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
    }
    // Types the text and presses Return, as a user applies a search; a later test shows this also
    // checks the matching check box.
    void Search(const char *box, const QString &text)
    {
        auto *edit = Child<QLineEdit>(box);
        edit->setFocus();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QString path_;
    std::unique_ptr<TForm1> form_;
};

TEST_F(FilterWindowTest, EverySelectionListsTheRecipesItAsksFor)
{
    const std::set<int> all = {1, 2, 3, 4, 5};
    struct Case {
        const char *what;
        std::function<void()> select;
        std::set<int> expected;
    };
    // Each case starts from the unfiltered list. "Vlees" not matching "Vleesvervanger" shows that
    // kind is compared with =. Stars 3 leaves out recipe 4, which has no stars, and "k%v" shows %
    // acting as a wildcard.
    const Case cases[] = {
        {"nothing", [] {}, all},
        {"kind Vlees, not Vleesvervanger", [&] { Choose("cbs2", "Vlees"); }, {1}},
        {"kind Vleesvervanger", [&] { Choose("cbs2", "Vleesvervanger"); }, {2}},
        {"type with quotes", [&] { Choose("cbs1", "Taart \"zoet\""); }, {5}},
        {"stars 3 and more, unrated left out", [&] { Choose("cbSterren", "3"); }, {1, 2, 3}},
        {"Snel", [&] { Child<QCheckBox>("cbsnel")->click(); }, {1}},
        {"Slank", [&] { Child<QCheckBox>("cbslank")->click(); }, {3}},
        {"Gemarkeerd", [&] { Child<QCheckBox>("cbbookmark")->click(); }, {4}},
        {"Foto", [&] { Child<QCheckBox>("cbFoto")->click(); }, {1, 5}},
        {"name, any case", [&] { Search("eZoekNaam", "KIP"); }, {3, 4}},
        {"name with a quote", [&] { Search("eZoekNaam", "\"jus\""); }, {1}},
        {"name with % as wildcard", [&] { Search("eZoekNaam", "k%v"); }, {3}},
        {"source with a quote", [&] { Search("eZoekBron", "\"koken"); }, {2}},
        {"source with %", [&] { Search("eZoekBron", "100%"); }, {3}},
        {"one ingredient", [&] { Search("eZoekIngredient", "ui"); }, {2, 3, 4}},
        {"four ingredient words: the first three", [&] { Search("eZoekIngredient", "kip  ui knoflook peper"); }, {3}},
        {"ingredient with quotes dropped", [&] { Search("eZoekIngredient", "\"kerrie\""); }, {4}},
        {"name and stars together", [&] {
             // The two selections combine. "kip" matches 3 and 4, and the star minimum then drops
             // 4, which has no stars.
             Search("eZoekNaam", "kip");
             Choose("cbSterren", "1");
         },
         {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.select();
        EXPECT_EQ(Listed(), c.expected);
        // The label uses the singular form only for exactly one recipe.
        EXPECT_EQ(Count(), c.expected.size() == 1 ? QString("1 recept")
                                                   : QString::number(c.expected.size()) + " recepten");
        // The two reset buttons together bring the list back to all five, so the next case does
        // not inherit this one's filter.
        Child<QPushButton>("bsSkinSpeedButton1")->click();
        Child<QPushButton>("btHerstel2")->click();
        EXPECT_EQ(Listed(), all);
        EXPECT_EQ(Count(), "5 recepten");
    }
    // Any message shown during the cases fails the test.
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(FilterWindowTest, SearchBoxesFollowTheirCheckBoxes)
{
    auto *name = Child<QLineEdit>("eZoekNaam");
    auto *byName = Child<QCheckBox>("cbZoekNaam");
    Search("eZoekNaam", "kip");
    EXPECT_TRUE(byName->isChecked());
    EXPECT_EQ(Listed(), (std::set<int>{3, 4}));
    // Typing after a search ends it at once; Enter applies the new text.
    QTest::keyClicks(name, " p");
    // Typing alone unchecks the box and lifts the name filter before Return is pressed.
    EXPECT_FALSE(byName->isChecked());
    EXPECT_EQ(Listed(), (std::set<int>{1, 2, 3, 4, 5}));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(byName->isChecked());
    // "kip p" now matches only Kip pilav.
    EXPECT_EQ(Listed(), (std::set<int>{3}));
    // Clicking the check box switches the search off and on again.
    byName->click();
    EXPECT_EQ(Listed().size(), 5u);
    byName->click();
    EXPECT_EQ(Listed(), (std::set<int>{3}));

    // The ingredient box shows the words searched for, and stays searched.
    auto *ingredients = Child<QLineEdit>("eZoekIngredient");
    name->clear();
    Search("eZoekIngredient", "  kip   ui knoflook peper ");
    // After the search the box text is rewritten to the first three words, joined by single
    // spaces.
    EXPECT_EQ(ingredients->text(), "kip ui knoflook");
    EXPECT_TRUE(Child<QCheckBox>("cbZoekIngredient")->isChecked());
    EXPECT_EQ(Listed(), (std::set<int>{3}));

    // Only characters a recipe file can store are taken.
    auto *source = Child<QLineEdit>("eZoekBron");
    // Three characters are sent: an ASCII letter, a character outside Latin-1, and an accented
    // Latin-1 letter. Only the first and the last are accepted.
    for (const QString &typed : {QString("a"), QString::fromUtf8("\u4e2d"), QString::fromUtf8("\u00eb")}) {
        // Key_unknown carries no key meaning, so only the event's text brings the character to the
        // box.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(source, &press);
    }
    EXPECT_EQ(source->text(), QString::fromUtf8("a\u00eb"));
}

TEST_F(FilterWindowTest, ResetsListEveryRecipeAndOpeningAFileStartsUnfiltered)
{
    Choose("cbs2", "Vlees");
    Child<QCheckBox>("cbFoto")->click();
    Search("eZoekNaam", "biefstuk");
    EXPECT_EQ(Listed(), (std::set<int>{1}));
    // Setting the lists back alone must not leave the old filter in force.
    form_->FilterUit();
    EXPECT_EQ(Child<QComboBox>("cbs2")->currentIndex(), 0);
    EXPECT_FALSE(Child<QCheckBox>("cbFoto")->isChecked());
    // The name search "biefstuk" is still in force and picks recipe 1 alone, so resetting the
    // lists did not narrow or widen the result.
    EXPECT_EQ(Listed(), (std::set<int>{1}));
    form_->btHerstelZoekClick();
    EXPECT_TRUE(Child<QLineEdit>("eZoekNaam")->text().isEmpty());
    EXPECT_EQ(Listed().size(), 5u);

    Choose("cbs2", "Vleesvervanger");
    // Reopening the file while a kind is chosen must give an unfiltered list and a kind list back
    // at its first entry.
    form_->OpenBestand(path_);
    EXPECT_EQ(Listed().size(), 5u);
    EXPECT_EQ(Count(), "5 recepten");
    EXPECT_EQ(Child<QComboBox>("cbs2")->currentIndex(), 0);
    EXPECT_EQ(Child<QComboBox>("cbs2")->count(), 9); // "Alle soorten", "-" and the seven kinds
}

TEST_F(FilterWindowTest, SortingByNameOrByEntryKeepsTheFilter)
{
    // Names in the order the table currently presents its records.
    auto names = [&] {
        std::vector<std::string> shown;
        TNimbTable &table = form_->et_main();
        for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
            TPositionalRead read(table, recNo);
            shown.push_back(table.FieldByName("Naam").AsString());
        }
        return shown;
    };
    Search("eZoekIngredient", "ui");
    // With the "ui" filter (recipes 2, 3 and 4) the default order is alphabetical by name.
    EXPECT_EQ(names(), (std::vector<std::string>{"Kip kerrie", "Kip pilav", "Vegaburger"}));
    Child<QRadioButton>("rbSortId")->click();
    // Entry order lists the same three recipes by ascending ID, so the filter survives the change
    // of order.
    EXPECT_EQ(names(), (std::vector<std::string>{"Vegaburger", "Kip pilav", "Kip kerrie"}));
    // After each sort the detail label shows the first listed recipe.
    EXPECT_EQ(Child<QLabel>("DBText2")->text(), "Vegaburger");
    Child<QRadioButton>("rbSortAlfa")->click();
    EXPECT_EQ(names(), (std::vector<std::string>{"Kip kerrie", "Kip pilav", "Vegaburger"}));
    EXPECT_EQ(Child<QLabel>("DBText2")->text(), "Kip kerrie");
}

} // namespace
} // namespace smulo::app::test
