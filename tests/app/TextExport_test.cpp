// The text exports of the main window: the full export and the names-only
// export of the recipes the list shows, written through a temporary file.
#include "app/TextExport.h"
#include "app/Unit1.h"
#include "app/db/DBGrid.h"
#include "app/db/DBText.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QRadioButton>
#include <QSaveFile>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace smulo::app::test {
namespace {

// A recipe with every field the exports write (engine text is Windows-1252).
struct TExportRecipe {
    QString Naam;
    // The category fields default to "-" for recipes that name no category.
    QString Menugang = "-";
    QString Keuken = "-";
    QString Soort = "-";
    QString Type = "-";
    QString Bron;
    bool Snel = false;
    bool Slank = false;
    QString Ingredienten; // stored as written here: line breaks are CR LF
    QString Bereiding;
};

// Creates a new recipe file with the default category items and appends one posted row per recipe.
// Text goes through ToEngineText, and the buffers are flushed so the form that opens the file next
// sees every row.
void WriteExportFile(const QString &path, const std::vector<TExportRecipe> &recipes)
{
    TRecipeFile file("exportbestand");
    file.CreateNew(ToNativePath(path), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
    TNimbTable &table = file.Recipes();
    for (const TExportRecipe &recipe : recipes) {
        table.Append();
        const std::pair<const char *, QString> texts[] = {
            {"Naam", recipe.Naam},   {"Menugang", recipe.Menugang}, {"Keuken", recipe.Keuken},
            {"Soort", recipe.Soort}, {"Type", recipe.Type},         {"Bron", recipe.Bron},
            {"Ingredienten", recipe.Ingredienten}, {"Bereiding", recipe.Bereiding}};
        // Empty texts are skipped, so those fields stay as a new row leaves them.
        for (const auto &[name, value] : texts)
            if (!value.isEmpty())
                table.FieldByName(name).SetAsString(ToEngineText(value));
        table.FieldByName("Snel").SetAsBoolean(recipe.Snel);
        table.FieldByName("Slank").SetAsBoolean(recipe.Slank);
        table.Post();
    }
    table.FlushBuffers();
}

// Every combination of the two flags, memos of several paragraphs with CR LF
// and a lone CR, a memo that ends in a line break, empty fields, and names
// beyond ASCII. Entered out of name order.
const std::vector<TExportRecipe> kRecipes = {
    {.Naam = "Zuurkool", .Bron = {}, .Ingredienten = {}, .Bereiding = {}},
    {.Naam = "Erwtensoep", .Menugang = "Hoofdgerecht", .Keuken = "Nederlands", .Soort = "Soep", .Type = "Hartig",
     .Bron = "Winterboek", .Slank = true, .Ingredienten = "500 g spliterwten\r\n", .Bereiding = "Een nacht weken."},
    {.Naam = "Appeltaart", .Menugang = "Nagerecht", .Keuken = "Nederlands", .Soort = "Gebak", .Type = "Zoet",
     .Bron = "Oma's schrift", .Snel = true, .Slank = true, .Ingredienten = "200 g bloem\r\n3 appels",
     .Bereiding = "Deeg maken.\r\n\r\nBakken op 180 °C."},
    {.Naam = "Crème brûlée", .Menugang = "Nagerecht", .Keuken = "Frans", .Soort = "Dessert", .Type = "Zoet",
     .Bron = {}, .Snel = true, .Ingredienten = "4 eidooiers", .Bereiding = "Room verwarmen.\rSuiker branden."},
};

// Reference files under SMULO_APP_TEST_DATA/text, compared byte for byte with what the export
// wrote.
QByteArray Expected(const char *name)
{
    return QByteArray::fromStdString(
        smulo::test::ReadWholeFile(std::filesystem::path(SMULO_APP_TEST_DATA) / "text" / name));
}

QByteArray Contents(const QString &path)
{
    return QByteArray::fromStdString(smulo::test::ReadWholeFile(path.toStdString()));
}

class TextExportTest : public AppFixture {
protected:
    // Builds the recipe file, then opens the main window on it. Processing events lets the form
    // finish loading before the test works it, so the view starts on the first recipe in name
    // order.
    std::unique_ptr<TForm1> FormOn(const std::vector<TExportRecipe> &recipes)
    {
        const QString path = QString::fromStdString(Dir("files")) + "recepten.smu";
        WriteExportFile(path, recipes);
        auto form = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path});
        form->show();
        QApplication::processEvents();
        return form;
    }
    QString Target(const char *name) { return QString::fromStdString(Dir("out")) + name; }
    // DBText2 shows the name of the current recipe.
    static QString Shown(TForm1 &form) { return form.findChild<TDBText *>("DBText2")->text(); }
};

TEST_F(TextExportTest, BothExportsWriteTheListedRecipesByteForByte)
{
    struct Case {
        // A pointer to member lets one loop run both export commands against their own reference
        // files.
        void (TForm1::*command)();
        const char *expected;
    };
    for (const Case &c : {Case{&TForm1::Exporteernaartekstbestand1Click, "volledig.txt"},
                          Case{&TForm1::ekxtbestandalleenreceptnamentxt1Click, "namen.txt"}}) {
        SCOPED_TRACE(c.expected);
        auto form = FormOn(kRecipes);
        const QString target = Target(c.expected);
        // The save dialog will answer with this path.
        chosenFiles = {target};
        (form.get()->*c.command)();
        EXPECT_EQ(Contents(target), Expected(c.expected));
        EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
        // The dialog: a save dialog for text files that started in "RecentDir" ...
        ASSERT_FALSE(dialogs.isEmpty());
        EXPECT_EQ(dialogs.last().Kind, TFileDialogRequest::Save);
        EXPECT_EQ(dialogs.last().Filter, "Tekstbestand (*.txt)");
        EXPECT_EQ(dialogs.last().DefaultSuffix, "txt");
        // The dialog starts in RecentDir, which before any export is the program folder (see the
        // cancel test).
        EXPECT_EQ(dialogs.last().Directory, ProgramDir());
        // ... which now names the folder of the export.
        EXPECT_EQ(QDir(form->Settings().RecentDir), QDir(QString::fromStdString(Dir("out"))));
        // The list and the view stand on the last recipe.
        EXPECT_EQ(Shown(*form), "Zuurkool");
        EXPECT_FALSE(form->et_main().ControlsDisabled());
        EXPECT_EQ(form->findChild<TDBGrid *>("DBGrid1")->currentIndex().row(), 3);
        // The form is destroyed and the dialogs cleared, so dialogs.last() in the next case
        // belongs to that case.
        form.reset();
        dialogs.clear();
    }
}

TEST_F(TextExportTest, AnEmptyListGivesAnEmptyFileOrTheHeadingAlone)
{
    auto form = FormOn({});
    // The two paths answer the two dialogs in the order the exports are run.
    chosenFiles = {Target("leeg.txt"), Target("namen.txt")};
    form->Exporteernaartekstbestand1Click();
    form->ekxtbestandalleenreceptnamentxt1Click();
    // The full export of no recipes writes zero bytes; the names export still writes its heading,
    // which names the file.
    EXPECT_EQ(Contents(Target("leeg.txt")), QByteArray());
    EXPECT_EQ(Contents(Target("namen.txt")), QByteArray("Recepten in recepten.smu:\n"));
}

TEST_F(TextExportTest, TheFilterAndTheOrderOfTheListApply)
{
    auto form = FormOn(kRecipes);
    // Only Appeltaart and Crème brûlée are Snel. Sorting by Id puts them in entry order, third
    // then fourth, and the names come out as UTF-8.
    form->findChild<QCheckBox *>("cbsnel")->setChecked(true);
    form->findChild<QRadioButton *>("rbSortId")->setChecked(true);
    ASSERT_EQ(form->Tel(), 2);
    chosenFiles = {Target("snel.txt")};
    form->ekxtbestandalleenreceptnamentxt1Click();
    EXPECT_EQ(Contents(Target("snel.txt")),
              QString("Recepten in recepten.smu:\n- Appeltaart\n- Crème brûlée\n").toUtf8());
}

TEST_F(TextExportTest, CancellingTheDialogWritesNothing)
{
    auto form = FormOn(kRecipes);
    // With no chosen file, the dialog is cancelled.
    form->Exporteernaartekstbestand1Click(); // no file chosen
    EXPECT_TRUE(QDir(QString::fromStdString(Dir("out"))).isEmpty());
    EXPECT_EQ(Shown(*form), "Appeltaart");
    EXPECT_EQ(form->Settings().RecentDir, ProgramDir());
}

TEST_F(TextExportTest, AnExistingFileIsReplaced)
{
    auto form = FormOn(kRecipes);
    const QString target = Target("namen.txt");
    // The 5000 bytes are longer than the export, so any tail of them left behind would break the
    // comparison.
    smulo::test::WriteWholeFile(target.toStdString(), std::string(5000, 'x'));
    chosenFiles = {target};
    form->ekxtbestandalleenreceptnamentxt1Click();
    EXPECT_EQ(Contents(target), Expected("namen.txt"));
}

TEST_F(TextExportTest, AWriteThatFailsIsReportedAndTheViewIsRestored)
{
    auto form = FormOn(kRecipes);
    // The folder "geen-map" does not exist, so the write fails.
    chosenFiles = {QString::fromStdString(Dir("out")) + "geen-map/recepten.txt"};
    form->Exporteernaartekstbestand1Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Het tekstbestand ")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("kan niet worden opgeslagen")) << messages[0].toStdString();
    EXPECT_FALSE(form->et_main().ControlsDisabled());
    // After the failure the controls are enabled again, and the view stands on the last recipe, as
    // after a successful export.
    EXPECT_EQ(Shown(*form), "Zuurkool");
}

// A write cut short (here by the file-size limit, which binds every user)
// leaves the file that was there, and no temporary file beside it.
TEST(TextFileWrite, AFailedWriteKeepsTheExistingFile)
{
    smulo::test::TempDir dir;
    const QString path = QString::fromStdString(dir.File("recepten.txt"));
    smulo::test::WriteWholeFile(path.toStdString(), "oud\n");

    // The current limit is kept so it can be put back.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored, so going past the limit makes the write fail instead of killing the test
    // process.
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A limit of 4096 bytes is far below the 100000 bytes written.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool written = WriteWholeTextFile(path, QByteArray(100000, 'a'), &error);
    // The limit and the signal handler are put back before any check, so later file writes are not
    // cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(smulo::test::ReadWholeFile(path.toStdString()), "oud\n");
    // Only the original file remains, which shows that no temporary file was left behind.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path().string())).entryList(QDir::Files), QStringList{"recepten.txt"});
}

} // namespace
} // namespace smulo::app::test
