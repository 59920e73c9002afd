// The recipe view of the main window: the count label, type-ahead in the
// list, how the list draws its rows, and the record-change handler with its
// photo, icons and side windows.
#include "app/SmuloProgram.h"
#include "app/Unit1.h"
#include "app/UnitFoto.h"
#include "app/UnitMail.h"
#include "app/db/DBGrid.h"
#include "app/services/JpegImage.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <memory>

namespace smulo::app::test {
namespace {

QByteArray Photo(QColor colour)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(colour);
    return EncodeJpeg(image, 90);
}

class RecipeViewTest : public AppFixture {
protected:
    std::unique_ptr<TForm1> FormOn(const std::vector<TTestRecipe> &recipes)
    {
        const QString path = QString::fromStdString(Dir("files")) + "recepten.smu";
        WriteRecipeFile(path, recipes);
        auto form = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path});
        form->resize(1000, 700);
        form->show();
        QApplication::processEvents();
        return form;
    }
    static QString Text(TForm1 &form, const char *label) { return form.findChild<QLabel *>(label)->text(); }
    static TDBGrid *Grid(TForm1 &form) { return form.findChild<TDBGrid *>("DBGrid1"); }
    static bool ShowsPhoto(TForm1 &form) { return !form.findChild<QLabel *>("Image3")->pixmap().isNull(); }
};

TEST_F(RecipeViewTest, TheCountLabelNamesOneRecipeOrTheNumberOfRecipes)
{
    struct Case {
        int recipes;
        QString expected;
    };
    for (const Case &c : {Case{0, "0 recepten"}, Case{1, "1 recept"}, Case{3, "3 recepten"}}) {
        std::vector<TTestRecipe> recipes;
        for (int i = 0; i < c.recipes; ++i)
            recipes.push_back({.Naam = "Recept " + std::to_string(i)});
        auto form = FormOn(recipes);
        EXPECT_EQ(form->Tel(), c.recipes);
        EXPECT_EQ(Text(*form, "LabelAantal"), c.expected);
    }
}

TEST_F(RecipeViewTest, TypeAheadJumpsToTheFirstNameAtOrAfterWhatWasTyped)
{
    auto form = FormOn({{.Naam = "Quiche"}, {.Naam = "appeltaart"}, {.Naam = "Pannenkoeken"}, {.Naam = "Paella"},
                        {.Naam = "pasta pesto"}, {.Naam = "Bitterballen"}});
    TDBGrid *grid = Grid(*form);
    grid->setFocus();
    // A key as the keyboard sends it: the key, its modifiers and the text it types.
    auto type = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(grid, &press);
        return Text(*form, "DBText2");
    };
    EXPECT_EQ(Text(*form, "DBText2"), "appeltaart");
    EXPECT_EQ(type(Qt::Key_Shift), "appeltaart"); // a modifier alone is no key of type-ahead
    EXPECT_EQ(type(Qt::Key_P, Qt::ShiftModifier, "P"), "Paella");
    EXPECT_EQ(type(Qt::Key_A, Qt::ShiftModifier, "A"), "Paella"); // "PA": the first name from "pa" on
    EXPECT_EQ(type(Qt::Key_N, Qt::NoModifier, "n"), "Pannenkoeken"); // "PAn"
    EXPECT_EQ(form->TypeAheadBuffer(), "PAn");
    EXPECT_EQ(grid->currentIndex().row(), 3);
    EXPECT_EQ(type(Qt::Key_F1), "Pannenkoeken"); // a function key types nothing and empties the buffer
    EXPECT_EQ(form->TypeAheadBuffer(), "");
    EXPECT_EQ(type(Qt::Key_P, Qt::NoModifier, "p"), "Paella");
    EXPECT_EQ(type(Qt::Key_Z, Qt::NoModifier, "z"), "Quiche"); // "pz": the next name after it
    EXPECT_EQ(type(Qt::Key_Exclam, Qt::ShiftModifier, "!"), "Quiche"); // not a type-ahead character
    EXPECT_EQ(form->TypeAheadBuffer(), "");
    EXPECT_EQ(type(Qt::Key_Down), "Quiche"); // the last one: the list cannot move, the buffer empties
    EXPECT_EQ(form->TypeAheadBuffer(), "");
    EXPECT_EQ(type(Qt::Key_Up), "pasta pesto");

    // In order of entry type-ahead does nothing.
    form->et_main().SetIndexName("@ID");
    form->et_main().First();
    EXPECT_EQ(type(Qt::Key_P, Qt::NoModifier, "p"), "Quiche");
    EXPECT_EQ(form->TypeAheadBuffer(), "");
}

TEST_F(RecipeViewTest, APhotoThatIsNotAJpegIsReportedOnceAndTheListGoesOn)
{
    auto form = FormOn({{.Naam = "Appeltaart", .Foto = Photo(Qt::darkYellow)},
                        {.Naam = "Bitterballen", .Foto = QByteArray("GIF89a geen jpeg")},
                        {.Naam = "Chili", .Foto = Photo(Qt::darkRed)}});
    EXPECT_TRUE(ShowsPhoto(*form));
    form->et_main().Next();
    EXPECT_EQ(Text(*form, "DBText2"), "Bitterballen");
    EXPECT_FALSE(ShowsPhoto(*form));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("De foto kan niet worden gelezen: ")) << messages[0].toStdString();
    form->grab(); // painting the window reports nothing again
    QApplication::processEvents();
    EXPECT_EQ(messages.size(), 1);

    QTest::keyClick(Grid(*form), Qt::Key_Down);
    EXPECT_EQ(Text(*form, "DBText2"), "Chili");
    EXPECT_TRUE(ShowsPhoto(*form));
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(RecipeViewTest, TheRecordChangeHandlerKeepsThePhotoIconsAndSideWindowsCurrent)
{
    TFormFoto large;
    TFormMail mail;
    Forms().FormFoto = &large;
    Forms().FormMail = &mail;
    auto form = FormOn({{.Naam = "Appeltaart", .Foto = Photo(QColor(200, 150, 60)), .Snel = true},
                        {.Naam = "Bitterballen", .Slank = true},
                        {.Naam = "Chili", .Foto = Photo(QColor(150, 30, 30)), .Snel = true, .Slank = true}});
    auto icons = [&] {
        return QString("%1%2").arg(form->findChild<QLabel *>("ImageSnel")->isVisible() ? "S" : "-",
                                   form->findChild<QLabel *>("ImageSlank")->isVisible() ? "L" : "-");
    };
    EXPECT_EQ(icons(), "S-");
    const QLabel *frame = form->findChild<QLabel *>("Image3");
    const QPixmap shown = frame->pixmap();
    // Fitted into the frame: 170 x 141, less a border when the skin's style
    // has reached the label (its timing varies with what runs beside it).
    EXPECT_LE(shown.width(), frame->width());
    EXPECT_GE(shown.width(), frame->width() - 4);
    EXPECT_NEAR(shown.toImage().pixelColor(80, 60).red(), 200, 8);

    form->Image3Click();
    EXPECT_TRUE(large.isVisible());
    EXPECT_TRUE(large.HasPhoto());
    EXPECT_EQ(large.windowTitle(), "Appeltaart");
    mail.show();

    form->et_main().Next();
    EXPECT_EQ(icons(), "-L");
    EXPECT_FALSE(ShowsPhoto(*form));
    EXPECT_FALSE(large.HasPhoto()); // emptied with the main window's photo
    EXPECT_EQ(large.windowTitle(), "Bitterballen");
    EXPECT_EQ(mail.RecipeName(), "Bitterballen");

    form->et_main().Next();
    EXPECT_EQ(icons(), "SL");
    EXPECT_TRUE(large.HasPhoto());
    EXPECT_NEAR(large.Image1()->pixmap().toImage().pixelColor(20, 20).red(), 150, 8);
    EXPECT_EQ(mail.RecipeName(), "Chili");

    form.reset();
    Forms() = TSmuloForms{};
}

TEST_F(RecipeViewTest, TheListDrawsTheCurrentRowAndTheMarks)
{
    auto form = FormOn({{.Naam = "Appeltaart", .Bookmark = true}, {.Naam = "Bitterballen"}, {.Naam = "Chili"}});
    form->et_main().Next(); // Bitterballen is current
    TDBGrid *grid = Grid(*form);
    const QImage image = grid->viewport()->grab().toImage();
    auto rowRect = [&](int row, int column) {
        return grid->visualRect(grid->model()->index(row, column)).intersected(image.rect());
    };
    auto pixels = [&](const QRect &rect, auto &&test) {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += test(image.pixelColor(x, y)) ? 1 : 0;
        return count;
    };
    auto red = [](const QColor &c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
    auto white = [](const QColor &c) { return c == QColor(Qt::white); };

    // The current row: light grey behind red text; the others: black on white.
    const QRect current = rowRect(1, 1);
    EXPECT_EQ(image.pixelColor(current.right() - 20, current.center().y()), QColor(244, 243, 245));
    EXPECT_GT(pixels(current, red), 10);
    const QRect other = rowRect(2, 1);
    EXPECT_EQ(image.pixelColor(other.right() - 20, other.center().y()), QColor(Qt::white));
    EXPECT_EQ(pixels(other, red), 0);
    EXPECT_GT(pixels(other, [](const QColor &c) { return c.lightness() < 100; }), 10);

    // The mark column: the glyph for a marked recipe, always on white.
    EXPECT_GT(pixels(rowRect(0, 0), red), 10);
    EXPECT_EQ(pixels(rowRect(1, 0), white), rowRect(1, 0).width() * rowRect(1, 0).height());
    EXPECT_EQ(pixels(rowRect(2, 0), white), rowRect(2, 0).width() * rowRect(2, 0).height());
}

} // namespace
} // namespace smulo::app::test
