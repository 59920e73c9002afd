/*
 * Tests the main window, the opening window and the creation of all windows, on top of
 * AppFixture's program and data directories. Each test builds a fresh TForm1 with NewForm1,
 * optionally passing a recipe file as the command-line argument. The form reads whatever ini sits
 * in the data directory when it is constructed, so WriteIni must run before NewForm1 for the
 * written settings to count. Besides the form itself, the checks read the fixture's `messages`
 * list (texts shown to the user), its `opened` list (URLs handed out), CurrentSkin() and the
 * application style sheet.
 */
#include "app/SmuloProgram.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/UnitFont.h"
#include "app/services/Paths.h"
#include "app/services/Settings.h"
#include "app/services/Skins.h"
#include "tests/app/AppFixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <memory>

namespace smulo::app::test {
namespace {

// Each NewForm1 call yields an independent window, so one test can restart the program several
// times against the same data directory.
class MainWindowTest : public AppFixture {
protected:
    std::unique_ptr<TForm1> NewForm1(const QString &argument = QString())
    {
        // An empty argument means no file was given at startup, which leaves the choice to the
        // recent file and then the default file.
        return std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), argument});
    }
    // DataDir() ends in a separator: the file name is appended directly, and later tests use
    // chopped(1) to get the bare folder path.
    QString IniFile() { return DataDir() + "Smulo.ini"; }
    void WriteIni(const TSmuloSettings &settings)
    {
        // The folder is created first so the ini can be written before any form has made the data
        // directory itself.
        std::filesystem::create_directories(DataDir().toStdString());
        WriteSettings(IniFile(), settings);
    }
};

// Each menu as "caption|caption|-|caption", "-" for a separator, "(hidden)" after hidden items.
QString DescribeMenu(const QMenu *menu)
{
    // Recent-file items are left out because how many there are and whether they show depends on
    // stored history, not on the menu layout. Suffixes stack in a fixed order: submenu in braces,
    // then "(hidden)", then "[v]", e.g. "&Hints[v]".
    QStringList parts;
    for (const QAction *item : menu->actions()) {
        if (item->isSeparator()) {
            parts << "-";
            continue;
        }
        if (item->objectName().startsWith("mnuRecentFile"))
            continue;
        QString text = item->text();
        // Submenus are described recursively inside braces, as "Opslaan als .." shows with its
        // three formats.
        if (item->menu())
            text += "{" + DescribeMenu(item->menu()) + "}";
        if (!item->isVisible())
            text += "(hidden)";
        if (item->isCheckable())
            text += "[v]";
        parts << text;
    }
    return parts.join("|");
}

// The expected list pins every caption, separator, hidden item and checkable item in order, so
// moving or renaming any menu item fails this test.
TEST_F(MainWindowTest, TheMainMenuHasEveryItemInItsPlace)
{
    auto form = NewForm1();
    QStringList menus;
    // Every top-level action is expected to carry a menu; top->menu() is not checked for null.
    for (const QAction *top : form->menuBar()->actions())
        menus << top->text() + ": " + DescribeMenu(top->menu());
    EXPECT_EQ(menus,
              QStringList({"&Bestand: &Nieuw receptenbestand|&Open een receptenbestand|Receptenbestand opnieuw laden|"
                           "Opslaan als ..{Smulobestand (.smu)|Tekstbestand (.txt)|Tekstbestand - alleen "
                           "receptnamen (.txt)}|-|&Importeer recepten vanuit een receptenbestand|&Exporteer recepten "
                           "naar een receptenbestand|Importeer van webpagina (.html)|Importeer MealMaster-bestand "
                           "(.mmf, .txt)|-|&Print huidig recept|P&rint alle recepten|Afdruk&voorbeeld huidig recept|Afdrukvoorbeeld alle recepten|-|&Sluiten|-",
                           "&Tools: B&estand comprimeren|-|&Doelbestand in geheugen laden bij importeren[v]|&Wis "
                           "lijst recente bestanden(hidden)|-|&Foto opslaan|&Lettergrootte|-|Mail dit recept",
                           "&Markeren: Selectie markeren|Selectie de-markeren|Verwijder gemarkeerde recepten|-|"
                           "Boodschappenlijst van gemarkeerde recepten",
                           "&Rubrieken: &Beheer|&Automatische aanmaak(hidden)|&Geavanceerd|Bronnenlijst",
                           "Smulo &online: &Website|&Recepten|Recept&bestanden",
                           "S&kins: Open skin|XP Steel|XP Blue|Roodkoper|Groen",
                           "&Help: Help &bestand|&Hints[v]|Toon openingsvenster bij opstarten[v]|&About|Van de "
                           "&makers"}));
    EXPECT_EQ(form->windowTitle(), "Smulo 1.65");
    // Each name is looked up by objectName, and a failure reports the missing name.
    for (const char *name : {"cbs3", "cbs2", "cbs4", "cbs1", "cbsnel", "cbslank", "cbbookmark", "cbFoto", "cbSterren",
                             "bsSkinSpeedButton1", "DBGrid1", "LabelBestandnaam", "LabelAantal", "pc2", "eZoekNaam",
                             "eZoekIngredient", "eZoekBron", "btRVoegToe", "btROk", "rbSortId", "rbSortAlfa",
                             "DBText2", "DBEdit1", "ImageSnel", "ImageSlank", "DBMemo1", "DBMemo2", "Image3"})
        EXPECT_NE(form->findChild<QWidget *>(name), nullptr) << name;
}

// No ini exists in the data directory here, so every value comes from the defaults.
TEST_F(MainWindowTest, AFirstStartUsesTheDefaults)
{
    auto form = NewForm1();
    form->show();
    // Events are processed so that showing and maximising have taken effect before the window
    // state is read.
    QApplication::processEvents();
    EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(form->Settings().Hints);
    EXPECT_EQ(form->Settings().FontGrootte, 8);
    EXPECT_EQ(form->findChild<QWidget *>("Panel1")->width(), TForm1::kPanel1MinWidth);
    // Row height follows the font size: the two pairs checked, 8 giving 16 here and 18 giving 26
    // below, both fit size plus 8.
    EXPECT_EQ(form->findChild<QTableView *>("DBGrid1")->verticalHeader()->defaultSectionSize(), 16);
    EXPECT_EQ(form->findChild<QLabel *>("LabelBestandnaam")->text(), "Geen bestand geopend");
    EXPECT_EQ(form->findChild<QLabel *>("LabelAantal")->text(), "0 recepten");
    EXPECT_TRUE(QFileInfo(DataDir()).isDir());
    // No warning may appear on a normal first start.
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(CurrentSkin(), skXPSteel);
}

// Priority is the argument if it exists, then the recent file if it exists, then Recepten.smu in
// the program directory. The pure function returns the fallback path even when that file does not
// exist, as the fourth and fifth cases show.
TEST_F(MainWindowTest, TheStartupFileIsTheArgumentThenRecentFileThenTheDefault)
{
    const QString argument = MakeFile("argument.smu");
    const QString recent = MakeFile("recent.smu");
    const QString missing = QString::fromStdString(Dir("x")) + "weg.smu";
    const QString fallback = ProgramDir() + "Recepten.smu";
    struct Case {
        QString argument, recentFile, expected;
    };
    for (const Case &c : {Case{argument, recent, argument}, Case{missing, recent, recent},
                          Case{QString(), recent, recent}, Case{missing, missing, fallback},
                          Case{QString(), QString(), fallback}})
        EXPECT_EQ(ChooseStartupFile(c.argument, c.recentFile, ProgramDir()), c.expected)
            << c.argument.toStdString() << " / " << c.recentFile.toStdString();

    // Starting from the defaults means RecentFile is the only setting that differs.
    TSmuloSettings settings = DefaultSettings(ProgramDir());
    settings.RecentFile = recent;
    WriteIni(settings);
    // The argument beats the recent file stored in the ini.
    EXPECT_EQ(NewForm1(argument)->DatabaseFileName(), argument);
    EXPECT_EQ(NewForm1()->DatabaseFileName(), recent);

    // The default file is taken when it exists in the program directory.
    QFile::remove(recent);
    // With the recent file gone and no Recepten.smu present, the form opens nothing, even though
    // ChooseStartupFile returns the fallback path.
    EXPECT_EQ(NewForm1()->DatabaseFileName(), "");
    smulo::test::WriteWholeFile(fallback.toStdString(), "x");
    EXPECT_EQ(NewForm1()->DatabaseFileName(), fallback);
}

TEST_F(MainWindowTest, ClosingWritesTheSettingsAndTheRecentFiles)
{
    // The inner block destroys the form after close(), so the settings and recent list are written
    // before they are read back.
    const QString file = MakeFile("kerst.smu");
    {
        auto form = NewForm1(file);
        form->Settings().FontGrootte = 11;
        form->setWindowState(Qt::WindowNoState); // the user restored the maximised window
        form->close();
    }
    // Defaults based on "/x/" differ from those a real start would produce, so matching values
    // prove they came from the written ini.
    const TSmuloSettings read = ReadSettings(IniFile(), DefaultSettings("/x/"));
    EXPECT_EQ(read.RecentFile, file);
    EXPECT_EQ(read.FontGrootte, 11);
    EXPECT_FALSE(read.Window);
    // The recent-file list is kept in the platform's user settings store rather than in the ini.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Tamso", "Smulo");
    EXPECT_EQ(store.value("12345/mnuRecentFile0").toString(), file);

    // After a restart the menu shows the entries in their order, the start file first.
    const QString second = MakeFile("zomer.smu");
    auto form = NewForm1(second);
    // The file opened at startup goes to the front, and the earlier file moves down one place.
    EXPECT_EQ(form->RecentFiles().Entries(), QStringList({second, file}));
    // A menu caption shows only the file name, and its tooltip adds the "Open - " prefix.
    EXPECT_EQ(form->RecentFileItem(0)->text(), "zomer.smu");
    EXPECT_EQ(form->RecentFileItem(0)->toolTip(), "Open - zomer.smu");
    EXPECT_TRUE(form->RecentFileItem(1)->isVisible());
    // With two entries, the third item stays hidden.
    EXPECT_FALSE(form->RecentFileItem(2)->isVisible());

    form->Wislijstrecentebestanden1Click();
    EXPECT_TRUE(form->RecentFiles().Entries().isEmpty());
    EXPECT_FALSE(form->RecentFileItem(0)->isVisible());
}

// pRefreshRecentFilesList(b) puts b in front, giving [b, a]. mnuOpenRecent(1) then opens a and
// moves it to the front, giving [a, b].
TEST_F(MainWindowTest, OpeningARecentItemMovesItToTheFront)
{
    const QString a = MakeFile("a.smu");
    const QString b = MakeFile("b.smu");
    auto form = NewForm1(a);
    form->pRefreshRecentFilesList(b); // b, a
    form->mnuOpenRecent(1);
    EXPECT_EQ(form->DatabaseFileName(), a);
    EXPECT_EQ(form->RecentFiles().Entries(), QStringList({a, b}));

    QFile::remove(a); // a vanished file goes at the next rebuild, the next entry takes its place
    // The rebuild drops a because its file is missing, so b moves to item 0 and item 1 is hidden.
    form->pRefreshRecentMenus();
    EXPECT_EQ(form->RecentFileItem(0)->text(), "b.smu");
    EXPECT_FALSE(form->RecentFileItem(1)->isVisible());
    form->mnuOpenRecent(7); // out of range: nothing happens
}

TEST_F(MainWindowTest, SettingsThatCannotBeSavedGiveTheMessageAndTheWindowStillCloses)
{
    auto form = NewForm1();
    // The data folder is replaced by a plain file of the same name, which stops the ini from being
    // written.
    std::filesystem::remove_all(DataDir().toStdString());
    smulo::test::WriteWholeFile(DataDir().chopped(1).toStdString(), "a file where the folder should be");
    // FormCloseQuery still returns true, so a failed save shows the message but does not block
    // closing.
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_EQ(messages, QStringList({"Het ini-bestand kan niet worden opgeslagen."}));
}

TEST_F(MainWindowTest, ADataDirectoryThatCannotBeCreatedIsReportedAndStartGoesOn)
{
    // The folder path is taken by a file before the form starts, so the data directory cannot be
    // created.
    smulo::test::WriteWholeFile(DataDir().chopped(1).toStdString(), "blocked");
    auto form = NewForm1();
    EXPECT_EQ(messages.value(0), "Kan de map niet aanmaken " + DataDir());
    // Startup carries on with the default font size.
    EXPECT_EQ(form->Settings().FontGrootte, 8);
}

TEST_F(MainWindowTest, SkinChoicesFollowTheirRules)
{
    // The user skin is a style sheet that is applied verbatim to the application.
    const QString userSkin = QString::fromStdString(Dir("skins")) + "donker.skn";
    smulo::test::WriteWholeFile(userSkin.toStdString(), "QWidget { background: #202020; }");

    TSmuloSettings settings = DefaultSettings(ProgramDir());
    settings.SkinIndex = 2;
    settings.SkinFile = userSkin;
    WriteIni(settings);
    auto form = NewForm1();
    // CurrentSkin() reports 0 while a user skin file is in force.
    EXPECT_EQ(CurrentSkin(), 0); // an existing user skin wins over the index
    EXPECT_EQ(qApp->styleSheet(), "QWidget { background: #202020; }");

    form->Groen1Click(); // a built-in look clears the user skin
    EXPECT_EQ(CurrentSkin(), skGroen);
    // Settings index 3 maps to skGroen, and index 4 maps to skXPBlue further down.
    EXPECT_EQ(form->Settings().SkinIndex, 3);
    EXPECT_TRUE(form->Settings().SkinFile.isEmpty());

    // The name is stored in the settings, but a file without the ".skn" extension is not applied.
    form->ApplySkinFileChoice(QString::fromStdString(Dir("skins")) + "notes.txt");
    EXPECT_EQ(CurrentSkin(), skGroen); // remembered, but only ".skn" files are loaded
    EXPECT_TRUE(form->Settings().SkinFile.endsWith("notes.txt"));

    form->Settings().SkinFile = QString::fromStdString(Dir("skins")) + "weg.skn";
    form->Settings().SkinIndex = 4;
    form->LoadSkinFile(); // a vanished skin file falls back to the index
    EXPECT_EQ(CurrentSkin(), skXPBlue);
    form->Settings().SkinFile.clear();
    form->Settings().SkinIndex = 9;
    form->LoadSkinFile(); // an unknown number leaves the look in force
    EXPECT_EQ(CurrentSkin(), skXPBlue);

    // The four built-in sheets are compared pairwise, six comparisons, so no two looks are
    // identical.
    for (int index = 1; index <= 4; ++index)
        for (int other = index + 1; other <= 4; ++other)
            EXPECT_NE(BuiltInSkinSheet(index), BuiltInSkinSheet(other));
}

TEST_F(MainWindowTest, TheFontWindowSetsTheSizeAndTheRowHeight)
{
    auto form = NewForm1();
    // TFormFont reads the size through the first lambda and applies it through the second. Both
    // capture `form` by reference, which works because `font` is declared later and destroyed
    // first.
    TFormFont font([&] { return form->Settings().FontGrootte; }, [&](int size) { form->SetFontGrootte(size); });
    font.show();
    EXPECT_EQ(font.SpinEdit()->value(), 8);
    // The spin box applies the size straight away through the setter; no confirm step is involved.
    font.SpinEdit()->setValue(18);
    EXPECT_EQ(form->Settings().FontGrootte, 18);
    auto *grid = form->findChild<QTableView *>("DBGrid1");
    EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 26);
    EXPECT_EQ(grid->font().pointSize(), 18);
    font.SpinEdit()->setValue(30);
    // QSpinBox clamps 30 to its maximum of 18; the value does not change, so the setter is not
    // called again.
    EXPECT_EQ(form->Settings().FontGrootte, 18); // the box stops at 18
}

TEST_F(MainWindowTest, TheMiddleBandNeverGetsLowerThanItsMinimum)
{
    TSmuloSettings settings = DefaultSettings(ProgramDir());
    // Window false keeps the window unmaximised, so the fixed resize below decides the space
    // available.
    settings.Window = false;
    settings.PanelHoogte = 40;    // below the minimum
    settings.PanelBreedte = 9000; // beyond the maximum
    WriteIni(settings);
    auto form = NewForm1();
    form->resize(1000, 800);
    form->show();
    QApplication::processEvents();
    auto *splitter = form->findChild<QSplitter *>("Splitter1");
    // Out-of-range stored sizes are clamped when the layout is applied.
    EXPECT_GE(splitter->sizes().value(0), TForm1::kPanel8MinHeight);
    EXPECT_LE(form->findChild<QWidget *>("Panel1")->width(), TForm1::kPanel1MaxWidth);

    // setSizes does not emit splitterMoved, so the handler is called by hand after moving the top
    // pane to 60.
    splitter->setSizes({60, 500});
    form->Splitter1Moved();
    EXPECT_EQ(splitter->sizes().value(0), TForm1::kPanel8MinHeight);
}

// `opened` records the URLs the form hands out; no browser is started.
TEST_F(MainWindowTest, WebItemsOpenTheSiteWithTheirPage)
{
    auto form = NewForm1();
    form->Website1Click();
    form->Receptvandeweek1Click();
    form->Receptbestanden1Click();
    form->Helpbestand1Click();
    // The assertion stops the test before indexing if fewer than four URLs were recorded.
    ASSERT_EQ(opened.size(), 4);
    EXPECT_EQ(opened[0].toString(), TForm1::kWebSite + "?referer=Smulo163");
    // "Recept van de week" carries page=2, the recipe files item carries page=1, and the website
    // item carries no page.
    EXPECT_EQ(opened[1].toString(), TForm1::kWebSite + "?referer=Smulo163&page=2");
    EXPECT_EQ(opened[2].toString(), TForm1::kWebSite + "?referer=Smulo163&page=1");
    // The help item opens a local file in the program directory, not a web page.
    EXPECT_EQ(opened[3].toLocalFile(), ProgramDir() + "Smulo.chm");
}

TEST_F(MainWindowTest, TheOpeningWindowClosesOnTheThirdTick)
{
    TForm2 splash(ProgramDir());
    splash.show();
    EXPECT_EQ(splash.size(), QSize(585, 406));
    EXPECT_EQ(splash.findChild<QLabel *>("Label1")->text(), TForm2::kSlogan);
    // The timer slot is called directly, so the test does not wait on real time; the window hides
    // and stops its timer on the third call.
    splash.Timer1Timer();
    splash.Timer1Timer();
    EXPECT_TRUE(splash.isVisible());
    splash.Timer1Timer();
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.Timer1()->isActive());
}

TEST_F(MainWindowTest, AllWindowsAreCreatedInOrder)
{
    TSmuloWindows windows;
    // CreateAll registers the windows in Forms(), and the font window is wired to Form1 so that
    // its spin box drives Form1's font size.
    windows.CreateAll(ProgramDir(), DataDir(), QString());
    const TSmuloForms &forms = Forms();
    EXPECT_NE(forms.Form1, nullptr);
    EXPECT_NE(forms.FormMakers, nullptr);
    EXPECT_EQ(forms.FormFont->windowTitle(), "Font");
    forms.FormFont->SpinEdit()->setValue(10);
    EXPECT_EQ(forms.Form1->Settings().FontGrootte, 10);
}

} // namespace
} // namespace smulo::app::test
