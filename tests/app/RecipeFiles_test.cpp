// The main window's recipe-file commands on real files: new, open, reload,
// save a copy, the file label and the desktop association.
#include "app/Unit1.h"
#include "app/db/RecipeFile.h"
#include "app/services/FileAssociation.h"
#include "app/services/Paths.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace smulo::app::test {
namespace {

// Builds the main window on real recipe files in the fixture's folders and reads its widgets by
// object name; the tests queue dialog answers in chosenFiles and check what was shown through
// dialogs and messages.
class RecipeFilesTest : public AppFixture {
protected:
    // With no argument the window starts with no recipe file open, which is why the first test
    // finds the add button disabled.
    std::unique_ptr<TForm1> NewForm1(const QString &argument = QString())
    {
        return std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), argument});
    }
    // Dir("files") ends in a separator, so the name is appended directly.
    QString FilePath(const QString &name) { return QString::fromStdString(Dir("files")) + name; }
    // The file gets two recipes, which RecipeNames returns in name order: "Appeltaart",
    // "Erwtensoep".
    QString TwoRecipes(const QString &name)
    {
        const QString path = FilePath(name);
        WriteRecipeFile(path, {{.Naam = "Erwtensoep"}, {.Naam = "Appeltaart"}});
        return path;
    }
    static QString Text(TForm1 &form, const char *label) { return form.findChild<QLabel *>(label)->text(); }
    // Collects the combo box's item texts in display order, so the first is the box's entry for
    // all values.
    static QStringList Items(TForm1 &form, const char *list)
    {
        QStringList items;
        const auto *box = form.findChild<QComboBox *>(list);
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    static bool Enabled(TForm1 &form, const char *button) { return form.findChild<QPushButton *>(button)->isEnabled(); }
    // Sorted so that the comparison does not depend on the order in which the engine lists its
    // tables.
    static std::vector<std::string> TableNames(TForm1 &form)
    {
        std::vector<std::string> names;
        form.et_main().GetTableNames(names);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RecipeFilesTest, ANewFileHoldsTheFiveTablesAndTheDefaultCategories)
{
    auto form = NewForm1();
    EXPECT_FALSE(Enabled(*form, "btRVoegToe")); // no file yet
    // The dialog's answer has no extension; the dialog's default suffix makes the created file
    // "nieuw.smu".
    chosenFiles << FilePath("nieuw"); // ".smu" is added
    form->Nieuwreceptenbestand1Click();
    const QString path = FilePath("nieuw.smu");

    // Exactly one dialog must have been asked for before its fields can be read.
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].Kind, TFileDialogRequest::Save);
    EXPECT_EQ(dialogs[0].Filter, "Smulobestand (*.smu)");
    EXPECT_EQ(dialogs[0].DefaultSuffix, "smu");
    EXPECT_EQ(dialogs[0].Directory, ProgramDir());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    ASSERT_TRUE(form->DatabaseConnected());
    EXPECT_EQ(form->DatabaseFileName(), path);
    EXPECT_EQ(TableNames(*form), (std::vector<std::string>{"keuken", "menugang", "recepten", "soort", "type"}));
    EXPECT_TRUE(form->et_main().FieldDefs().Find("Naam").Required());
    EXPECT_EQ(Text(*form, "LabelAantal"), "0 recepten");
    EXPECT_EQ(form->findChild<QLabel *>("LabelBestandnaam")->toolTip(), path);
    // Each selection list: its entry for all values, "-" and the defaults.
    EXPECT_EQ(Items(*form, "cbs1").size(), 1 + 19);
    EXPECT_EQ(Items(*form, "cbs2").size(), 1 + 8);
    EXPECT_EQ(Items(*form, "cbs3").size(), 1 + 8);
    EXPECT_EQ(Items(*form, "cbs4").size(), 1 + 45);
    // Worked count: "Alle soorten", then "-", then seven defaults gives 1 + 8 = 9 items.
    EXPECT_EQ(Items(*form, "cbs2"), QStringList({"Alle soorten", "-", "Gevogelte", "Veganistisch", "Vegetarisch", "Vis",
                                                 "Vlees", "Vleesvervanger", "Zeevruchten"}));
    EXPECT_EQ(Items(*form, "cbs4").mid(1, 3), QStringList({"-", "Afrikaans", "Amerikaans"}));
    EXPECT_TRUE(Enabled(*form, "btRVoegToe"));
    // The new file goes to the front of the recent list, and its folder becomes the folder for the
    // next file dialog.
    EXPECT_EQ(form->RecentFiles().Entries().value(0), path);
    EXPECT_EQ(form->Settings().RecentDir, QFileInfo(path).absolutePath());

    // The same name again: the Part's message, and the open file stays.
    chosenFiles << FilePath("nieuw");
    // The second request names a file that now exists, so nothing is created and the open file
    // stays connected.
    form->Nieuwreceptenbestand1Click();
    EXPECT_EQ(messages, QStringList({"Een receptenbestand met deze naam bestaat al, kies een andere naam."}));
    EXPECT_EQ(form->DatabaseFileName(), path);
    EXPECT_TRUE(form->DatabaseConnected());
}

// Every write beyond `bytes` fails for as long as the object lives.
class TFileSizeLimit {
public:
    // Lowers only the soft file-size limit and keeps the hard limit. SIGXFSZ is ignored first, so
    // a write past the limit fails with an error inside the engine instead of the signal ending
    // the test process.
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the signal handler, so no write between the two steps can raise
    // SIGXFSZ with the handler already back.
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    // The limit in force before, restored by the destructor.
    rlimit previous_{};
    // The handler std::signal returned, restored by the destructor.
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(RecipeFilesTest, ANewFileThatFailsHalfWayIsRemovedAndNoFileIsOpen)
{
    const QString existing = TwoRecipes("oud.smu");
    auto form = NewForm1(existing);
    ASSERT_TRUE(form->DatabaseConnected());
    const QString path = FilePath("halfvol.smu");
    {
        // The inner scope lifts the limit again before the checks run and before the form closes
        // anything.
        TFileSizeLimit limit(40 * 1024); // room for the container, not for all five tables
        // Called directly, without a dialog, so no chosen name is needed.
        form->NieuwBestand(path);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(form->DatabaseConnected());
    EXPECT_EQ(messages.size(), 1); // the engine's error, through the general error display
    EXPECT_EQ(Text(*form, "LabelBestandnaam"), "Geen bestand geopend");
    EXPECT_EQ(Text(*form, "LabelAantal"), "0 recepten");
    EXPECT_FALSE(Enabled(*form, "btRVoegToe"));
    // Reopens the earlier file from disk, which shows the failed creation left its two recipes in
    // place.
    EXPECT_EQ(RecipeNames(existing).size(), 2u); // the file open before is untouched
}

TEST_F(RecipeFilesTest, AFileThatIsNotARecipeFileIsReportedAndLeftUntouched)
{
    const QString good = TwoRecipes("goed.smu");
    const QString junk = FilePath("rommel.smu");
    // 5000 bytes of one letter, so the file exists and is readable but holds no recipe tables.
    const std::string junkBytes(5000, 'j');
    smulo::test::WriteWholeFile(junk.toStdString(), junkBytes);
    auto form = NewForm1(good);
    EXPECT_EQ(Text(*form, "LabelAantal"), "2 recepten");

    form->OpenBestand(junk);
    EXPECT_EQ(messages, QStringList({junk + " kan niet worden geopend."}));
    EXPECT_FALSE(form->DatabaseConnected());
    EXPECT_EQ(Text(*form, "LabelBestandnaam"), "Geen bestand geopend");
    EXPECT_EQ(Text(*form, "LabelAantal"), "0 recepten");
    EXPECT_FALSE(form->findChild<QAction *>("Opslaanals1Item")->isEnabled());
    // Byte-for-byte comparison: a failed open must not write to the file.
    EXPECT_EQ(smulo::test::ReadWholeFile(junk.toStdString()), junkBytes);

    // A file that does not exist is not opened, silently, and not created.
    form->OpenBestand(FilePath("nergens.smu"));
    // Still one message: a missing file adds none.
    EXPECT_EQ(messages.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(FilePath("nergens.smu")));
}

TEST_F(RecipeFilesTest, AFileWithoutItsCategoryTablesStillShowsItsRecipes)
{
    const QString path = FilePath("alleen-recepten.smu");
    {
        // Builds a file with only the recipe table, through the engine directly; the scope closes
        // table and database before the form opens the file.
        TNimbDatabase database;
        database.SetDatabaseName("alleen");
        database.CreateDatabase(ToNativePath(path));
        database.Open();
        TNimbTable recipes;
        recipes.SetDatabaseName("alleen");
        recipes.SetTableName(kRecipeTableName);
        DefineRecipeTable(recipes.FieldDefs(), recipes.IndexDefs());
        recipes.CreateTable();
        recipes.Open();
        AppendTestRecipe(recipes, {.Naam = "Erwtensoep"});
        recipes.Close();
    }
    auto form = NewForm1(path);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(Text(*form, "LabelAantal"), "1 recept");
    EXPECT_EQ(Text(*form, "DBText2"), "Erwtensoep");
    // No type table, so the list holds only its entry for all values.
    EXPECT_EQ(Items(*form, "cbs1"), QStringList({"Alle typen"}));
}

TEST_F(RecipeFilesTest, AVanishedFileIsReportedAtReloadAndNeverRecreated)
{
    const QString path = TwoRecipes("weg.smu");
    auto form = NewForm1(path);
    ASSERT_TRUE(form->DatabaseConnected());
    // The file goes while the form still has it open.
    QFile::remove(path);
    form->Receptenbestandopnieuwladen1Click();
    EXPECT_EQ(messages, QStringList({path + " kan niet worden geopend."}));
    EXPECT_FALSE(form->DatabaseConnected());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(Text(*form, "LabelAantal"), "0 recepten");
}

TEST_F(RecipeFilesTest, ReloadShowsAChangeMadeByAnotherProgram)
{
    // The engine keeps an open file to itself, so other programs change it
    // the way synchronising tools and editors do: they write a changed copy
    // and rename it over the file.
    const QString path = TwoRecipes("gedeeld.smu");
    auto form = NewForm1(path);
    EXPECT_EQ(Text(*form, "LabelAantal"), "2 recepten");

    const QString changed = FilePath("gewijzigd.smu");
    ASSERT_TRUE(QFile::copy(path, changed));
    // The engine's command-line tool appends one tab-separated row read from standard input;
    // closing the write channel ends that input.
    QProcess nimb;
    nimb.start(SMULO_NIMB, {"append", changed, "recepten"});
    nimb.write("\\N\tBitterballen\t\\N\t\\N\t\\N\t-\t-\t-\t-\t0\t0\t0\t\\N\t\\N\t4\n");
    nimb.closeWriteChannel();
    // Waits at most 30 seconds before failing.
    ASSERT_TRUE(nimb.waitForFinished(30000));
    ASSERT_EQ(nimb.exitCode(), 0) << nimb.readAllStandardError().toStdString();
    // mv replaces the file by renaming the copy over it, as the test's opening comment describes.
    ASSERT_EQ(QProcess::execute("mv", {changed, path}), 0);

    form->Receptenbestandopnieuwladen1Click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(Text(*form, "LabelAantal"), "3 recepten");
    // After the reload the list stands on its first name, so one step on reaches the new recipe.
    EXPECT_EQ(Text(*form, "DBText2"), "Appeltaart");
    form->et_main().Next();
    EXPECT_EQ(Text(*form, "DBText2"), "Bitterballen");
}

TEST_F(RecipeFilesTest, SaveAsWorksOnTheCopyAndLeavesTheOriginalAsItWas)
{
    const QString original = TwoRecipes("origineel.smu");
    auto form = NewForm1(original);
    chosenFiles << FilePath("kopie");
    form->Receptenbestandopslaanals1Click();
    ASSERT_EQ(dialogs.size(), 1);
    // The save dialog proposes the open file's name.
    EXPECT_EQ(dialogs[0].FileName, "origineel.smu");
    EXPECT_EQ(dialogs[0].Filter, "Receptenbestand (*.smu)");
    const QString copy = FilePath("kopie.smu");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(form->DatabaseFileName(), copy);
    EXPECT_EQ(form->findChild<QLabel *>("LabelBestandnaam")->toolTip(), copy);

    // The form's table now belongs to the copy, so the recipe and the flush go to the copy only.
    AppendTestRecipe(form->et_main(), {.Naam = "Nasi goreng"});
    form->et_main().FlushBuffers();
    EXPECT_EQ(RecipeNames(copy), (std::vector<std::string>{"Appeltaart", "Erwtensoep", "Nasi goreng"}));
    EXPECT_EQ(RecipeNames(original), (std::vector<std::string>{"Appeltaart", "Erwtensoep"}));

    // An existing name is refused with the Part's message.
    form->OpslaanAls(original);
    EXPECT_EQ(messages, QStringList({"Een receptenbestand met deze naam bestaat al, kies een andere naam."}));
    // A copy that cannot be written says why and keeps the open file.
    const QString nowhere = FilePath("geen/map/kopie2.smu");
    form->OpslaanAls(nowhere);
    ASSERT_EQ(messages.size(), 2);
    // Only the start is checked: the fixed text, the path and a newline; the reason that follows
    // is not compared.
    EXPECT_TRUE(messages[1].startsWith("Het receptenbestand kan niet worden opgeslagen als " + nowhere + ".\n"))
        << messages[1].toStdString();
    EXPECT_EQ(form->DatabaseFileName(), copy);
    EXPECT_TRUE(form->DatabaseConnected());
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST_F(RecipeFilesTest, TheFileLabelShortensLongPathsFolderByFolder)
{
    // Widths depend on the font, so every expected width is measured with the same metrics.
    const QFont font(QStringLiteral("Arial"), 9);
    const QFontMetrics metrics(font);
    const QString path = "/home/kok/Documenten/Recepten/familie/Kerstmenu 2024.smu";
    // A width of 10000 fits the whole path, which is returned unchanged.
    EXPECT_EQ(ShortenedPath(path, metrics, 10000), path);
    const int width = metrics.horizontalAdvance(".../familie/Kerstmenu 2024.smu");
    // Worked case: at exactly the width of ".../familie/Kerstmenu 2024.smu" one folder is kept;
    // one pixel less drops it and only the file name follows ".../".
    EXPECT_EQ(ShortenedPath(path, metrics, width), ".../familie/Kerstmenu 2024.smu");
    EXPECT_EQ(ShortenedPath(path, metrics, width - 1), ".../Kerstmenu 2024.smu");
    // Even at 5 pixels the file name is not cut.
    EXPECT_EQ(ShortenedPath(path, metrics, 5), ".../Kerstmenu 2024.smu"); // the name stays whole

    // Six long folder names make the path wider than the label, so the window has to shorten it.
    std::string deep = Dir("files");
    for (int i = 0; i < 6; ++i)
        deep += "een heel lange mapnaam " + std::to_string(i) + "/";
    std::filesystem::create_directories(deep);
    const QString file = QString::fromStdString(deep) + "recepten.smu";
    // An empty recipe file is enough: only the label is checked.
    WriteRecipeFile(file, {});
    auto form = NewForm1(file);
    const auto *label = form->findChild<QLabel *>("LabelBestandnaam");
    EXPECT_TRUE(label->text().startsWith(".../")) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith("/recepten.smu"));
    // The tooltip always carries the full path.
    EXPECT_EQ(label->toolTip(), file);
}

TEST_F(RecipeFilesTest, TheAssociationIsWrittenAndRewrittenOnlyWhenItChanged)
{
    auto form = NewForm1();
    const QString home = QString::fromStdString(Dir("data"));
    // The association files are written under the data folder given to the form.
    const QString desktop = home + "applications/smulo.desktop";
    const QString mime = home + "mime/packages/smulo.xml";
    const QString icon = home + "icons/hicolor/48x48/apps/smulo.png";
    ASSERT_TRUE(QFileInfo::exists(desktop));
    ASSERT_TRUE(QFileInfo::exists(icon));
    ASSERT_TRUE(QFileInfo::exists(home + "icons/hicolor/128x128/mimetypes/application-x-smulo.png"));
    const std::string entry = smulo::test::ReadWholeFile(desktop.toStdString());
    // The Exec line quotes the program path and passes the opened file as %f.
    EXPECT_NE(entry.find("Exec=\"" + ProgramDir().toStdString() + "smulo\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=application/x-smulo;"), std::string::npos);
    EXPECT_NE(entry.find("Icon=smulo"), std::string::npos);
    const std::string types = smulo::test::ReadWholeFile(mime.toStdString());
    EXPECT_NE(types.find("<glob pattern=\"*.smu\"/>"), std::string::npos);
    EXPECT_NE(types.find("<comment>Smulo bestand</comment>"), std::string::npos);

    // Kept to show that a later registration leaves the icon unwritten.
    const QDateTime written = QFileInfo(icon).lastModified();
    {
        QFile file(desktop);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // A fixed time unlike the one just written, so any rewrite of the desktop entry would
        // change it.
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime);
    }
    // Contents unchanged, so neither the icon nor the desktop entry may be written again.
    form->Registreer();
    EXPECT_EQ(QFileInfo(icon).lastModified(), written);
    EXPECT_EQ(QFileInfo(desktop).lastModified().toSecsSinceEpoch(), 1000000000); // unchanged: not rewritten

    // Changed contents: the next registration writes the full entry back, equal to the first one.
    smulo::test::WriteWholeFile(desktop.toStdString(), "[Desktop Entry]\nExec=elders\n");
    form->Registreer();
    EXPECT_EQ(smulo::test::ReadWholeFile(desktop.toStdString()), entry);
}

TEST_F(RecipeFilesTest, AnInstalledProgramOpensACopyOfTheSampleInTheDataFolder)
{
    const QString sample = ProgramDir() + "Recepten.smu";
    WriteRecipeFile(sample, {{.Naam = "Erwtensoep"}});
    // With true as the third argument the sample itself is returned and nothing is copied.
    EXPECT_EQ(UsableSampleFile(sample, DataDir(), true), sample);

    // With false the sample is copied into the data folder and that copy is returned.
    const QString copy = UsableSampleFile(sample, DataDir(), false);
    EXPECT_EQ(copy, DataDir() + "Recepten.smu");
    EXPECT_EQ(RecipeNames(copy), std::vector<std::string>{"Erwtensoep"});
    // The copy is the user's from then on: it is kept, changes and all.
    WriteRecipeFile(FilePath("ander.smu"), {{.Naam = "Bitterballen"}});
    // Replaces the copy with a different file; the next call returns the copy as it stands and
    // does not copy the sample over it.
    QFile::remove(copy);
    QFile::copy(FilePath("ander.smu"), copy);
    EXPECT_EQ(UsableSampleFile(sample, DataDir(), false), copy);
    EXPECT_EQ(RecipeNames(copy), std::vector<std::string>{"Bitterballen"});
}

} // namespace
} // namespace smulo::app::test
