/*
 * The main window's start-up, closing, recent-files menu, looks and help commands. The constructor
 * builds the widgets and menu, connects them, and ends in FormCreate. FormCreate loads default
 * then stored settings, opens the start-up file, restores the recent files, and places and fonts
 * the window. FormCloseQuery writes an in-memory table back, then stores the settings and recent
 * files. settings_ is the shared state: menu toggles, skin choices, splitter moves and font
 * changes write into it, and it is saved only when the window closes.
 */
#include "app/Unit1.h"

#include "app/SmuloProgram.h"
#include "app/UnitAbout.h"
#include "app/UnitFont.h"
#include "app/UnitMakers.h"
#include "app/db/DBGrid.h"
#include "app/db/DBMemo.h"
#include "app/db/DBText.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/FileAssociation.h"
#include "app/services/Hints.h"
#include "app/services/MessageBox.h"
#include "app/services/Paths.h"
#include "app/services/Shell.h"
#include "app/services/Skins.h"
#include "engine/sql/NimbTableQuery.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

namespace smulo::app {

// programDir_ and dataDir_ are read from the member options_, which works because options_ is
// declared before them and so is already initialised.
TForm1::TForm1(TStartupOptions options, QWidget *parent)
    : QMainWindow(parent), options_(std::move(options)), programDir_(options_.ProgramDirectory),
      dataDir_(options_.DataDirectory), recipeFile_(std::make_unique<TRecipeFile>("recepten"))
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(kCaption);
    resize(802, 581);
    setFont(QFont(QStringLiteral("Arial"), 9));

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildSelectionBar(central);
    // The selection bar is found by its object name, so the name given in BuildSelectionBar must
    // stay "bsSkinPanel4".
    column->addWidget(central->findChild<QWidget *>(QStringLiteral("bsSkinPanel4")));
    mainSplitter_ = new QSplitter(Qt::Horizontal, central);
    mainSplitter_->setObjectName(QStringLiteral("Splitter2"));
    mainSplitter_->setHandleWidth(10);
    mainSplitter_->setChildrenCollapsible(false);
    mainSplitter_->addWidget(BuildListPanel());
    mainSplitter_->addWidget(BuildRecipeView());
    mainSplitter_->setStretchFactor(1, 1);
    // Every splitter drag stores the list panel's width in the settings; it reaches the ini file
    // when the window closes.
    connect(mainSplitter_, &QSplitter::splitterMoved, this, [this] { settings_.PanelBreedte = Panel1_->width(); });
    column->addWidget(mainSplitter_, 1);
    setCentralWidget(central);
    setAcceptDrops(true); // saved web pages and MealMaster files
    BuildMenu();
    BindControls();
    ConnectRecipeTable();
    ConnectEditing();
    ConnectSelection();
    ConnectSideWindows();

    // FormCreate runs last because it sets menu check states, focuses the grid and opens a file,
    // all of which need the menu, controls and connections built above.
    FormCreate();
}

TForm1::~TForm1()
{
    // Stops the pending single-shot so et_mainAfterScroll cannot run on a window that is being
    // torn down.
    timer1_.stop();
    // The tables close before the controls that show them go, and without
    // running the window's handlers any more.
    TNimbTable &table = et_main();
    table.SetAfterScroll(nullptr);
    table.SetAfterClose(nullptr);
    table.SetAfterOpen(nullptr);
    table.SetBeforePost(nullptr);
    table.SetAfterPost(nullptr);
    table.SetAfterDelete(nullptr);
    table.SetOnNewRecord(nullptr);
    eq_main_.reset(); // before the database it runs on
    recipeFile_.reset();
}

QString TForm1::DatabaseFileName() const
{
    return FromNativePath(recipeFile_->FileName());
}

bool TForm1::DatabaseConnected() const
{
    return recipeFile_->Connected();
}

TNimbTable &TForm1::et_main()
{
    return recipeFile_->Recipes();
}

// ---- start-up and closing ---------------------------------------------------

void TForm1::FormCreate()
{
    // A data folder that cannot be made is only reported; start-up continues.
    if (!EnsureDirectory(dataDir_))
        ShowMessage(QStringLiteral("Kan de map niet aanmaken ") + dataDir_);

    // This single shot fires about 200 ms after the event loop starts, when the file opened below
    // is current. It runs the record-change handler once to show the first photo and icons.
    timer1_.setSingleShot(true);
    timer1_.setInterval(200);
    connect(&timer1_, &QTimer::timeout, this, &TForm1::et_mainAfterScroll);
    timer1_.start();

    // The defaults depend on the program folder. ReadSettings is then given them as its base, and
    // Registreer runs in between.
    settings_ = DefaultSettings(programDir_);
    Registreer();
    ClearDetailLabels();

    settings_ = ReadSettings(IniFileName(), settings_);
    Laathintszien1_->setChecked(settings_.Hints);
    oonopeningsvenster1_->setChecked(settings_.Splash);
    Doelbestandingeheugenladenbijimporteren1_->setChecked(settings_.InMemory);
    ApplyPanelSizes();

    OpenBestand(StartupFile());
    Updatecontrols(); // also when no file could be opened
    ToonDBNaam();
    LoadSkinFile();

    pc2_->setCurrentIndex(0);
    ApplyHints();

    recentFiles_.Clear();
    pLoadRecentFiles();
    pRefreshRecentMenus();
    pRefreshRecentFilesList(DatabaseFileName());

    PlaceWindow();
    Fonts();
    Margin(DBMemo1_);
    Margin(DBMemo2_);
    // Focus starts in the list, where DBGrid1KeyDown handles type-ahead.
    DBGrid1_->setFocus();
    ToonAantalRecords();
}

QString TForm1::StartupFile() const
{
    const QString chosen = ChooseStartupFile(options_.Argument, settings_.RecentFile, programDir_);
    // Only the sample file in the program folder is redirected; any other choice is opened where
    // it is.
    if (chosen != programDir_ + kSampleFileName)
        return chosen;
    // The sample collection beside an installed program is opened from a
    // copy in the data directory.
    return UsableSampleFile(chosen, dataDir_, DirectoryWritable(programDir_));
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TForm1::FormCloseQuery()
{
    // Imported recipes still in memory go to the file first; when that
    // fails the window stays open, so that they are not lost.
    if (!MemUit())
        return false;
    // The file open at closing becomes the next start's RecentFile, which StartupFile may choose.
    settings_.RecentFile = DatabaseFileName();
    settings_.Window = isMaximized();
    try {
        WriteSettings(IniFileName(), settings_);
        pSaveRecentFiles();
    } catch (const std::exception &) {
        ShowMessage(QStringLiteral("Het ini-bestand kan niet worden opgeslagen."));
    }
    return true;
}

void TForm1::ApplyPanelSizes()
{
    // For example, a stored width of 700 becomes 600 and 100 becomes 250. The height has only a
    // lower bound of 158.
    const int width = std::clamp(settings_.PanelBreedte, kPanel1MinWidth, kPanel1MaxWidth);
    const int height = std::max(settings_.PanelHoogte, kPanel8MinHeight);
    // The recipe view gets the rest of the window width, kept at 1 or more so setSizes never
    // receives zero or a negative size.
    mainSplitter_->setSizes({width, std::max(this->width() - width, 1)});
    Panel1_->resize(width, Panel1_->height());
    Splitter1_->setSizes({height, std::max(Splitter1_->height() - height, 1)});
}

void TForm1::PlaceWindow()
{
    // A maximised state saved at the last close wins; otherwise the window is centred on the
    // primary screen, and with no screen it stays where it is.
    if (settings_.Window) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TForm1::ClearDetailLabels()
{
    for (QLabel *label : detailValues_)
        label->clear();
}

// ---- recent files -------------------------------------------------------------

void TForm1::pLoadRecentFiles()
{
    std::unique_ptr<QSettings> store(TRecentFiles::OpenStore());
    recentFiles_.Load(*store);
}

void TForm1::pSaveRecentFiles()
{
    std::unique_ptr<QSettings> store(TRecentFiles::OpenStore());
    recentFiles_.Save(*store);
}

void TForm1::pRefreshRecentFilesList(const QString &path)
{
    recentFiles_.Refresh(path);
    pRefreshRecentMenus();
}

void TForm1::pRefreshRecentMenus()
{
    // Every item is hidden and emptied first, so an item beyond the current entries cannot keep a
    // stale file.
    for (QAction *item : mnuRecentFile_) {
        item->setVisible(false);
        item->setText(QString());
        item->setToolTip(QString());
    }
    int n = 0;
    // For example, with entries [a, b, c] where b no longer exists: a fills item 0, b is removed,
    // and c moves to index 1 and fills item 1.
    while (n < recentFiles_.Entries().size() && n < TRecentFiles::kMaxRecentFiles) {
        const QString &path = recentFiles_.Entries()[n];
        if (!FileExists(path)) {
            recentFiles_.RemoveAt(n); // the next entry takes this index
            continue;
        }
        QAction *item = mnuRecentFile_[static_cast<size_t>(n)];
        const QString caption = QFileInfo(path).fileName();
        // "&&" shows an ampersand of the file name instead of making a shortcut.
        item->setText(QString(caption).replace(u'&', QStringLiteral("&&")));
        item->setToolTip(QStringLiteral("Open - ") + caption);
        // The item carries its entry's index, the value mnuOpenRecent expects.
        item->setData(n);
        item->setVisible(true);
        ++n;
    }
}

void TForm1::mnuOpenRecent(int index)
{
    // An index outside the list, or a file deleted since the menu was built, does nothing. The
    // stale entry is dropped at the next menu refresh.
    if (index < 0 || index >= recentFiles_.Entries().size())
        return;
    const QString path = recentFiles_.Entries()[index];
    if (!FileExists(path))
        return;
    OpenBestand(path);
    // A newly opened file starts with every recipe listed, and its path is passed to the recent
    // list again.
    FilterUit();
    pRefreshRecentFilesList(path);
}

void TForm1::Wislijstrecentebestanden1Click()
{
    recentFiles_.Clear();
    pRefreshRecentMenus();
}

// ---- looks, fonts, toggles ----------------------------------------------------

void TForm1::LoadSkinFile()
{
    // A skin file is used only when it is set, exists and applies; in every other case the
    // built-in skin number is used.
    if (!settings_.SkinFile.isEmpty() && FileExists(settings_.SkinFile) && ApplySkinFile(settings_.SkinFile))
        return;
    ApplyBuiltInSkin(settings_.SkinIndex); // other numbers leave the look in force
}

void TForm1::Skin1Click()
{
    QFileDialog dialog(this, QStringLiteral("Open skin"), programDir_ + QStringLiteral("skins"),
                       QStringLiteral("Skin (*.skn)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ApplySkinFileChoice(dialog.selectedFiles().first());
}

void TForm1::ApplySkinFileChoice(const QString &fileName)
{
    // The chosen path is stored whatever its suffix, but only a ".skn" file, in any letter case,
    // is applied now.
    settings_.SkinFile = fileName;
    if (QFileInfo(fileName).suffix().toLower() == QStringLiteral("skn"))
        ApplySkinFile(fileName);
}

void TForm1::Standaardskin1Click()
{
    ApplyBuiltInSkin(skXPSteel);
    // Clearing the skin file makes LoadSkinFile fall back to this built-in number at the next
    // start.
    settings_.SkinFile.clear();
    settings_.SkinIndex = skXPSteel;
}

void TForm1::Roodkoper1Click()
{
    ApplyBuiltInSkin(skRoodkoper);
    settings_.SkinFile.clear();
    settings_.SkinIndex = skRoodkoper;
}

void TForm1::Groen1Click()
{
    ApplyBuiltInSkin(skGroen);
    settings_.SkinFile.clear();
    settings_.SkinIndex = skGroen;
}

void TForm1::XPBlue1Click()
{
    ApplyBuiltInSkin(skXPBlue);
    settings_.SkinFile.clear();
    settings_.SkinIndex = skXPBlue;
}

void TForm1::Fonts()
{
    for (QWidget *widget : {static_cast<QWidget *>(DBGrid1_), static_cast<QWidget *>(DBMemo1_),
                            static_cast<QWidget *>(DBMemo2_)}) {
        QFont font = widget->font();
        font.setPointSize(settings_.FontGrootte);
        widget->setFont(font);
    }
    // Rows follow the font: size 10 gives rows of 18.
    DBGrid1_->verticalHeader()->setDefaultSectionSize(settings_.FontGrootte + 8);
}

void TForm1::SetFontGrootte(int size)
{
    settings_.FontGrootte = size;
    Fonts();
}

void TForm1::Lettergrootte1Click()
{
    // Null while the main window is still being built, since CreateAll creates the font, about and
    // makers windows after it.
    if (TFormFont *font = Forms().FormFont)
        font->exec();
}

void TForm1::ApplyHints()
{
    SetHintsEnabled(settings_.Hints);
}

void TForm1::Laathintszien1Click()
{
    // The action is checkable; by the time this runs it already holds its new state.
    settings_.Hints = Laathintszien1_->isChecked();
    ApplyHints();
}

void TForm1::oonopeningsvenster1Click()
{
    // Only stored: RunSmulo reads this flag at the next start to decide whether to show the
    // opening window.
    settings_.Splash = oonopeningsvenster1_->isChecked();
}

// ---- help and web ---------------------------------------------------------------

void TForm1::Helpbestand1Click()
{
    ShellOpen(QUrl::fromLocalFile(programDir_ + QStringLiteral("Smulo.chm")));
}

void TForm1::OpenWebPage(const QString &extra)
{
    // For example, Receptvandeweek1Click appends "?referer=Smulo163&page=2" to the web site
    // address.
    ShellOpen(QUrl(kWebSite + QStringLiteral("?referer=Smulo") + kWebVersion + extra));
}

void TForm1::Website1Click() { OpenWebPage(QString()); }
void TForm1::Receptvandeweek1Click() { OpenWebPage(QStringLiteral("&page=2")); }
void TForm1::Receptbestanden1Click() { OpenWebPage(QStringLiteral("&page=1")); }

void TForm1::About1Click()
{
    if (TFormAbout *about = Forms().FormAbout)
        about->exec();
}

void TForm1::Vandemakers1Click()
{
    if (TFormMakers *makers = Forms().FormMakers)
        makers->exec();
}

} // namespace smulo::app
