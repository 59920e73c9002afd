// The data-aware controls over a real recipe file: they show the current
// record, edit only while the table is edited, write what the user changed
// when the record is posted, and the list reads its rows without moving the
// table.
#include "app/db/DBCheckBox.h"
#include "app/db/DBComboBox.h"
#include "app/db/DBEdit.h"
#include "app/db/DBGrid.h"
#include "app/db/DBLookupComboBox.h"
#include "app/db/DBMemo.h"
#include "app/db/DBText.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

namespace smulo::app::test {
namespace {

class DataAwareTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        path_ = QString::fromStdString(Dir("files")) + "recepten.smu";
        WriteRecipeFile(path_, {{.Naam = "Appeltaart", .Ingredienten = "appels\r\nbloem\r\nboter", .Sterren = 5,
                                 .Snel = true, .Type = "Gebak"},
                                {.Naam = "Erwtensoep", .Ingredienten = "erwten", .Type = "Soep"},
                                {.Naam = "Pannenkoeken", .Ingredienten = "bloem\rmelk"}});
        file_.Connect(ToNativePath(path_));
        file_.OpenTables();
    }
    TNimbTable &Recipes() { return file_.Recipes(); }
    TDataSource *Source() { return &file_.RecipeSource(); }
    template <typename Control> void Bind(Control &control, const char *field)
    {
        control.SetDataSource(Source());
        control.SetDataField(field);
    }

    QString path_;
    TRecipeFile file_{"recepten"};
};

TEST_F(DataAwareTest, ControlsShowTheCurrentRecipeAndFollowItsMoves)
{
    TDBText name;
    TDBText stars;
    TDBMemo ingredients;
    TDBCheckBox quick(QStringLiteral("Snel"));
    TDBComboBox starList({"", "1", "2", "3", "4", "5"});
    Bind(name, "Naam");
    Bind(stars, "Sterren");
    Bind(ingredients, "Ingredienten");
    Bind(quick, "Snel");
    Bind(starList, "Sterren");

    Recipes().First();
    EXPECT_EQ(name.text(), "Appeltaart");
    EXPECT_EQ(stars.text(), "5");
    EXPECT_EQ(starList.currentText(), "5");
    EXPECT_TRUE(quick.isChecked());
    // Stored CR LF and a lone CR are shown as single line breaks.
    EXPECT_EQ(ingredients.toPlainText(), "appels\nbloem\nboter");

    Recipes().Next();
    EXPECT_EQ(name.text(), "Erwtensoep");
    EXPECT_EQ(stars.text(), "");
    EXPECT_EQ(starList.currentIndex(), 0);
    EXPECT_FALSE(quick.isChecked());
    Recipes().Last();
    EXPECT_EQ(ingredients.toPlainText(), "bloem\nmelk");

    file_.Disconnect(); // closing the table empties every control
    EXPECT_EQ(name.text(), "");
    EXPECT_EQ(ingredients.toPlainText(), "");
    EXPECT_EQ(name.Field(), nullptr);
}

TEST_F(DataAwareTest, ControlsEditOnlyWhileTheRecordIsEditedAndWriteWhatChangedAtPost)
{
    TDBEdit nameEdit;
    TDBMemo ingredients;
    TDBMemo untouched;
    TDBCheckBox slim(QStringLiteral("Slank"));
    TDBComboBox stars({"", "1", "2", "3", "4", "5"});
    Bind(nameEdit, "Naam");
    Bind(ingredients, "Ingredienten");
    Bind(untouched, "Bereiding");
    Bind(slim, "Slank");
    Bind(stars, "Sterren");
    Recipes().First();
    EXPECT_EQ(nameEdit.maxLength(), kNaamSize);

    // Browsing: the user cannot change anything; a click on the check box is undone.
    EXPECT_TRUE(nameEdit.isReadOnly());
    EXPECT_TRUE(ingredients.isReadOnly());
    slim.click();
    EXPECT_FALSE(slim.isChecked());

    Recipes().Edit();
    EXPECT_FALSE(nameEdit.isReadOnly());
    EXPECT_FALSE(ingredients.isReadOnly());
    nameEdit.setFocus();
    nameEdit.selectAll();
    QTest::keyClicks(&nameEdit, "Appeltaart van oma");
    ingredients.setPlainText("appels\nkaneel");
    slim.click();
    stars.setCurrentIndex(0);
    emit stars.activated(0);
    Recipes().Post();
    EXPECT_TRUE(nameEdit.isReadOnly());

    EXPECT_EQ(Recipes().FieldByName("Naam").AsString(), "Appeltaart van oma");
    // An edited text is stored with CR LF, an untouched one stays NULL.
    EXPECT_EQ(Recipes().FieldByName("Ingredienten").AsString(), "appels\r\nkaneel");
    EXPECT_TRUE(Recipes().FieldByName("Bereiding").IsNull());
    EXPECT_TRUE(Recipes().FieldByName("Slank").AsBoolean());
    EXPECT_TRUE(Recipes().FieldByName("Sterren").IsNull());
}

TEST_F(DataAwareTest, AMemoNotEditedIsNotWrittenBack)
{
    TDBMemo ingredients;
    Bind(ingredients, "Ingredienten");
    Recipes().Last(); // "bloem\rmelk": shown with a line break, stored as it was
    Recipes().Edit();
    Recipes().FieldByName("Naam").SetAsString("Flensjes");
    Recipes().Post();
    Recipes().Locate("Naam", Variant("Flensjes"), {});
    EXPECT_EQ(Recipes().FieldByName("Ingredienten").AsString(), "bloem\rmelk");
}

TEST_F(DataAwareTest, EditBoxesAcceptOnlyWhatTheFileCanHold)
{
    TDBEdit nameEdit;
    Bind(nameEdit, "Naam");
    Recipes().First();
    Recipes().Edit();
    nameEdit.setFocus();
    nameEdit.selectAll();
    for (const QChar c : QString::fromUtf8("Crème brûlée \u4E2D€")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&nameEdit, &press);
    }
    EXPECT_EQ(nameEdit.text(), QString::fromUtf8("Crème brûlée €"));
    Recipes().Cancel();
}

TEST_F(DataAwareTest, TheLookupListOffersTheCategoryValuesAndFollowsTheirTable)
{
    TDBLookupComboBox type;
    Bind(type, "Type");
    type.SetListSource(&file_.CategorySource(0), "Type");
    Recipes().First();
    EXPECT_EQ(type.count(), 19); // "-" and the 18 default types
    EXPECT_EQ(type.itemText(0), "-");
    EXPECT_EQ(type.currentText(), "Gebak");

    TNimbTable &types = file_.Category(0);
    types.Append();
    types.FieldByName("Type").SetAsString("Amuse");
    types.Post();
    EXPECT_EQ(type.count(), 20);
    EXPECT_EQ(type.itemText(2), "Amuse"); // in the table's order, after "-" and "Aardappel"
    EXPECT_EQ(type.currentText(), "Gebak");

    // A stored value outside the list is still shown.
    Recipes().Edit();
    Recipes().FieldByName("Type").SetAsString("Onbekend");
    EXPECT_EQ(type.currentIndex(), -1);
    EXPECT_EQ(type.placeholderText(), "Onbekend");
    Recipes().Cancel();
}

TEST_F(DataAwareTest, TheListReadsItsRowsWithoutMovingTheTableAndFollowsIt)
{
    TDBGrid grid;
    grid.SetColumns({{"Bookmark", 20}, {"Naam", 200}});
    grid.SetDataSource(Source());
    grid.resize(240, 200);
    grid.show();
    QApplication::processEvents();
    ASSERT_EQ(grid.model()->rowCount(), 3);
    EXPECT_EQ(grid.model()->data(grid.model()->index(1, 1)).toString(), "Erwtensoep");

    Recipes().Last();
    EXPECT_EQ(grid.currentIndex().row(), 2);
    grid.grab(); // paints every row
    EXPECT_EQ(Recipes().RecNo(), 3);
    EXPECT_EQ(Recipes().FieldByName("Naam").AsString(), "Pannenkoeken");

    // Choosing a row moves the table there.
    grid.setCurrentIndex(grid.model()->index(0, 1));
    EXPECT_EQ(Recipes().FieldByName("Naam").AsString(), "Appeltaart");
    QTest::keyClick(&grid, Qt::Key_Down);
    EXPECT_EQ(Recipes().FieldByName("Naam").AsString(), "Erwtensoep");
    // It moves by whole records and never sideways.
    for (const auto &[key, expected] : {std::pair{Qt::Key_End, "Pannenkoeken"}, std::pair{Qt::Key_Right, "Pannenkoeken"},
                                        std::pair{Qt::Key_Home, "Appeltaart"}, std::pair{Qt::Key_Left, "Appeltaart"},
                                        std::pair{Qt::Key_Down, "Erwtensoep"}}) {
        QTest::keyClick(&grid, key);
        EXPECT_EQ(Recipes().FieldByName("Naam").AsString(), expected) << key;
        EXPECT_EQ(grid.horizontalScrollBar()->value(), 0);
        EXPECT_EQ(grid.currentIndex().column(), 0);
    }

    // A new record and a filter change the rows.
    AppendTestRecipe(Recipes(), {.Naam = "Bitterballen"});
    EXPECT_EQ(grid.model()->rowCount(), 4);
    EXPECT_EQ(grid.currentIndex().row(), 1); // Bitterballen sorts second
    Recipes().SetFilter("(type = \"Soep\")");
    Recipes().SetFiltered(true);
    EXPECT_EQ(grid.model()->rowCount(), 1);
    EXPECT_EQ(grid.currentIndex().row(), 0);
}

} // namespace
} // namespace smulo::app::test
