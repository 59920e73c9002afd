// The main window: the recipe list beside the view of the current recipe,
// the selection bar above them and the main menu. It owns the program's
// settings while it lives (read in FormCreate, written when it closes) and
// the list of recently opened recipe files.
#pragma once

#include "app/RecentFiles.h"
#include "app/services/Settings.h"

#include <QMainWindow>
#include <QTimer>
#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QPlainTextEdit;

namespace smulo::app {

class TDBMemo;

// Where the main window finds its folders and the command line.
struct TStartupOptions {
    QString ProgramDirectory; // with a trailing separator
    QString DataDirectory;    // with a trailing separator
    QString Argument;         // the first command-line argument, or empty
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs the start-up sequence (FormCreate).
    explicit TForm1(TStartupOptions options, QWidget *parent = nullptr);
    ~TForm1() override;

    static inline const QString kCaption = QStringLiteral("Smulo 1.65");
    static inline const QString kWebSite = QStringLiteral("https://smulo.tamso.nl/");
    static inline const QString kWebVersion = QStringLiteral("163");
    static constexpr int kPanel1MinWidth = 250;
    static constexpr int kPanel1MaxWidth = 600;
    static constexpr int kPanel8MinHeight = 158;

    TSmuloSettings &Settings() { return settings_; }
    const QString &ProgramDir() const { return programDir_; }
    const QString &DataDir() const { return dataDir_; }
    QString IniFileName() const { return dataDir_ + kSettingsFileName; }
    TRecentFiles &RecentFiles() { return recentFiles_; }
    // The recipe file set on the database (it may not be open).
    const QString &DatabaseFileName() const { return databaseFileName_; }
    bool DatabaseConnected() const { return false; }

    // Start-up and closing.
    void FormCreate();
    // Writes the settings and the recent-files list; always lets the window close.
    bool FormCloseQuery();

    // Recipe files. Opening arrives with the recipe-file commands; until
    // then the chosen file is only set on the database.
    void OpenBestand(const QString &path);
    void ToonDBNaam();
    void Registreer();

    // Recent files.
    void pLoadRecentFiles();
    void pSaveRecentFiles();
    void pRefreshRecentFilesList(const QString &path);
    void pRefreshRecentMenus();
    void mnuOpenRecent(int index);
    void Wislijstrecentebestanden1Click();
    QAction *RecentFileItem(int index) const { return mnuRecentFile_[static_cast<size_t>(index)]; }

    // Looks, fonts, toggles, help.
    void LoadSkinFile();
    void Skin1Click();
    void ApplySkinFileChoice(const QString &fileName);
    void Standaardskin1Click();
    void Roodkoper1Click();
    void Groen1Click();
    void XPBlue1Click();
    void Fonts();
    void SetFontGrootte(int size);
    void Lettergrootte1Click();
    void Laathintszien1Click();
    void oonopeningsvenster1Click();
    void Helpbestand1Click();
    void Website1Click();
    void Receptvandeweek1Click();
    void Receptbestanden1Click();
    void About1Click();
    void Vandemakers1Click();

    // The recipe view.
    void et_mainAfterScroll();
    int Tel() const;
    void ToonAantalRecords();
    void Margin(TDBMemo *memo);
    void Panel11Resize();
    void Splitter1Moved();
    QTimer *Timer1() { return &timer1_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Building the window (Unit1Layout.cpp).
    void BuildMenu();
    void BuildSelectionBar(QWidget *parent);
    QWidget *BuildListPanel();
    QWidget *BuildSearchTab();
    QWidget *BuildManageTab();
    QWidget *BuildSortTab();
    QWidget *BuildRecipeView();
    QWidget *BuildTopBand();
    QWidget *BuildMiddleBand();
    QWidget *BuildBottomBand();
    QAction *AddItem(QMenu *menu, const QString &objectName, const QString &caption, void (TForm1::*handler)() = nullptr);

    void ApplyHints();
    void ApplyPanelSizes();
    void ClearDetailLabels();
    void PlaceWindow();
    void OpenWebPage(const QString &extra);

    TStartupOptions options_;
    QString programDir_;
    QString dataDir_;
    QString databaseFileName_;
    TSmuloSettings settings_;
    TRecentFiles recentFiles_;
    QTimer timer1_;

    // Menu items the window works with.
    std::array<QAction *, TRecentFiles::kMaxRecentFiles> mnuRecentFile_{};
    QAction *Laathintszien1_ = nullptr;
    QAction *oonopeningsvenster1_ = nullptr;
    QAction *Doelbestandingeheugenladenbijimporteren1_ = nullptr;

    // Controls.
    QSplitter *mainSplitter_ = nullptr;
    QSplitter *Splitter1_ = nullptr;
    QWidget *Panel1_ = nullptr;
    QWidget *Panel2_ = nullptr;
    QWidget *Panel8_ = nullptr;
    QTableView *DBGrid1_ = nullptr;
    QLabel *LabelBestandnaam_ = nullptr;
    QLabel *LabelAantal_ = nullptr;
    QTabWidget *pc2_ = nullptr;
    QLabel *DBText2_ = nullptr;
    std::array<QLabel *, 6> detailValues_{}; // Menugang, Keuken, Soort, Type, Bron, Sterren
    QLabel *ImageSnel_ = nullptr;
    QLabel *ImageSlank_ = nullptr;
    QLabel *Image3_ = nullptr;
    TDBMemo *DBMemo1_ = nullptr;
    TDBMemo *DBMemo2_ = nullptr;
};

} // namespace smulo::app
