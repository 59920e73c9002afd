// The main window: the recipe list beside the view of the current recipe,
// the selection bar above them and the main menu. It owns the program's
// settings while it lives (read in FormCreate, written when it closes), the
// list of recently opened recipe files and the recipe file it shows
// (database "recepten" with its five tables, app/db/RecipeFile.h).
//
// The window reaches recipes only through the data-aware controls of app/db:
// the list (DBGrid1) and the value labels follow the recipe table's current
// record; the record-change handler (et_mainAfterScroll) shows what the
// controls cannot: the photo, the "Snel" and "Slank" icons, the large-photo
// window and the mail window's recipe label.
//
// The file commands (Unit1Files.cpp), the recipe view (Unit1View.cpp),
// editing and photos (Unit1Edit.cpp), the filter, search and order
// (Unit1Filter.cpp) and the layout (Unit1Layout.cpp) are separate sources
// behind this header.
#pragma once

#include "app/RecentFiles.h"
#include "app/services/FileDialogs.h"
#include "app/services/Settings.h"

#include <QByteArray>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;

namespace smulo {
class TField;
class TNimbQuery;
class TNimbTable;
} // namespace smulo

namespace smulo::app {

class TDBCheckBox;
class TDBComboBox;
class TDBEdit;
class TDBGrid;
class TDBLookupComboBox;
class TDBMemo;
class TDBText;
class TRecipeFile;
struct TGridDrawState;
enum class TTextExportKind;

// Where the main window finds its folders and the command line.
struct TStartupOptions {
    QString ProgramDirectory; // with a trailing separator
    QString DataDirectory;    // with a trailing separator
    QString Argument;         // the first command-line argument, or empty
};

// How MemUit writes an in-memory recipe table back to its file; empty (the
// default): the engine switches the table out of memory, saving it first.
using TTableWriteBack = std::function<void(TNimbTable &table)>;
void SetTableWriteBack(TTableWriteBack writeBack);
// The progress window's report after a compaction: the new size in whole
// kilobytes and, when the compaction succeeded, the saving in percent.
QString CompactionReport(qint64 before, qint64 after, bool compacted);

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs the start-up sequence (FormCreate).
    explicit TForm1(TStartupOptions options, QWidget *parent = nullptr);
    ~TForm1() override;

    static inline const QString kCaption = QStringLiteral("Smulo 1.65");
    static inline const QString kWebSite = QStringLiteral("https://smulo.tamso.nl/");
    static inline const QString kWebVersion = QStringLiteral("163");
    static inline const QString kSampleFileName = QStringLiteral("Recepten.smu");
    static constexpr int kPanel1MinWidth = 250;
    static constexpr int kPanel1MaxWidth = 600;
    static constexpr int kPanel8MinHeight = 158;
    // The characters type-ahead collects; any other key empties the buffer.
    static inline const QString kTypeAheadCharacters =
        QStringLiteral("123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ- ");

    TSmuloSettings &Settings() { return settings_; }
    const QString &ProgramDir() const { return programDir_; }
    const QString &DataDir() const { return dataDir_; }
    QString IniFileName() const { return dataDir_ + kSettingsFileName; }
    TRecentFiles &RecentFiles() { return recentFiles_; }
    // The recipe file set on the database (it may not be open).
    QString DatabaseFileName() const;
    bool DatabaseConnected() const;
    TRecipeFile &RecipeFile() { return *recipeFile_; }
    // The recipe table (et_main).
    TNimbTable &et_main();
    // The query the bulk commands run their statements through (eq_main).
    TNimbQuery &eq_main();

    // Start-up and closing.
    void FormCreate();
    // Writes the settings and the recent-files list; lets the window close
    // unless imported recipes held in memory could not be written to the file.
    bool FormCloseQuery();

    // Recipe files (Unit1Files.cpp).
    // Makes `path` the open recipe file; does nothing when no such file
    // exists. A file that does not open is reported, and no file is open.
    void OpenBestand(const QString &path);
    void ToonDBNaam();
    void Registreer();
    void Nieuwreceptenbestand1Click();
    // "Nieuw" after its dialog: `path` is the chosen file, empty when cancelled.
    void NieuwBestand(const QString &path);
    void Open1Click();
    void Receptenbestandopnieuwladen1Click();
    void Receptenbestandopslaanals1Click();
    // "Opslaan als" after its dialog: `path` is the chosen file, empty when cancelled.
    void OpslaanAls(const QString &path);
    // Enables, shows and hides the controls after the three facts: a file
    // is open, the recipe is being edited, the file is read-only.
    void Updatecontrols();

    // Text exports of the recipes the list shows (Unit1Text.cpp).
    void Exporteernaartekstbestand1Click();
    void ekxtbestandalleenreceptnamentxt1Click();

    // Printing (Unit1Print.cpp): the current recipe or every recipe of the
    // list, on a printer or into a PDF file, or as a preview.
    void Print1Click();
    void Printallerecepten1Click();
    void Afdrukvoorbeeld1Click();
    void Afdrukvoorbeeldallerecepten1Click();

    // Editing recipes and photos (Unit1Edit.cpp).
    void btRVoegtoeClick();
    void btRWijzigClick();
    // Posts the recipe being edited; a refused post leaves it in edit state.
    void btROkClick();
    void btRCancelClick();
    void btRWisClick();
    void et_mainBeforePost();
    void et_mainAfterPost();
    void et_mainNewRecord();
    void btFNieuwClick();
    void btFWisClick();
    void Plakjpgafbeelding1Click();
    void Fotoopslaanals1Click();

    // Selection bar, search tab and order (Unit1Filter.cpp).
    // Rebuilds the recipe table's filter from every selection control.
    void cbs1Change();
    void cbZoekNaamClick() { cbs1Change(); }
    // A search box's text changed: its search stops applying.
    void eZoekNaamChange();
    void eZoekIngredientChange();
    void eZoekBronChange();
    // Enter in a search box.
    void eZoekNaamKeyPress();
    void eZoekIngredientKeyPress();
    void eZoekBronKeyPress();
    // Both resets leave every recipe listed.
    void btHerstelClick();
    void FilterUit() { btHerstelClick(); }
    void btHerstelZoekClick();
    void btUpdateSoortenClick();
    void Sorteer();
    void rbSortIdChange() { Sorteer(); }

    // Marking, bulk commands and the side windows behind them (Unit1Mark.cpp).
    void Allereceptenmarkeren1Click();
    void Allereceptendemarkeren1Click();
    void Verwijdergemarkeerderecepten1Click();
    void Query1Click();
    void Bronnenlijst1Click();
    // Runs `statement` on eq_main without a result, writes the recipe table
    // to disk and shows the changed rows and the new count.
    void RunBulkStatement(const std::string &statement);
    // The first field of the one-row result of `select` as an integer.
    int CountOf(const std::string &select);
    // True when a bulk command may change the open file now; otherwise
    // says why not (no file, read-only, a recipe being edited).
    bool BulkAllowed();

    // Recipes from saved web pages and MealMaster files, and the shopping
    // list of the marked recipes (Unit1Import.cpp).
    void Importeerwebpagina1Click();
    void ImporteerMealMaster1Click();
    // Reads every file of `paths` (".htm" and ".html" as web pages, others
    // as MealMaster files), stores the recipes it holds in the open file and
    // says what came in and what did not.
    void ImporteerRecepten(const QStringList &paths);
    void Boodschappenlijst1Click();

    // Compacting the file and copying recipes to and from other recipe
    // files (Unit1Exchange.cpp).
    void Bestandopschonen1Click();
    static qint64 GetFileSize1(const QString &path);
    void Export1Click();
    void Import1Click();
    // The recipe table into memory for an import, when "InMemory" is on.
    void MemIn();
    // Writes an in-memory recipe table back to the file; false (after
    // saying so) when that failed: the table then stays in memory.
    bool MemUit();
    void Doelbestandingeheugenladenbijimporteren1Click();
    // Detaches the record-change handler (walking and posting then leave
    // the view alone) and attaches it again.
    void DetachRecordChange();
    void AttachRecordChange();
    // A copy of many recipes into the recipe table: while it runs, the
    // window's data controls stay as they are and posting neither refreshes
    // the view nor flushes per recipe (the engine's automatic flush keeps
    // writing, and each of its flushes lands whole or not at all);
    // EndBulkPosting gives the controls back, attaches the handler again and
    // flushes once (a failure of that flush raises).
    void BeginBulkPosting();
    void EndBulkPosting();
    // Before the main window opens `path`: the export or import window that
    // has it open closes it, and an in-memory recipe table is written back;
    // false when that failed (the open file must then stay).
    bool LaatBestandLos(const QString &path);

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

    // Side windows opened from the menu (Unit1Side.cpp).
    // "&Beheer": the category window, when the file has the category tables.
    void Rubrieken1Click();
    // "Mail dit recept": builds the attachment and shows the mail window.
    void Mailditrecept1Click();

    // The recipe view (Unit1View.cpp).
    // The record-change handler: photo, icons, large-photo window, mail label.
    void et_mainAfterScroll();
    int Tel();
    void ToonAantalRecords();
    void DBGrid1DrawColumnCell(QPainter &painter, const QRect &rect, int column, TField *field, TGridDrawState state);
    // Type-ahead; true when the key was used.
    bool DBGrid1KeyDown(QKeyEvent &event);
    void DBGrid1DblClick();
    void Image3Click();
    void Margin(TDBMemo *memo);
    void Panel11Resize();
    void Splitter1Moved();
    QTimer *Timer1() { return &timer1_; }
    const QString &TypeAheadBuffer() const { return typeAheadBuffer_; }
    // The JPEG bytes of the photo shown (empty: none).
    const QByteArray &CurrentPhoto() const { return currentPhoto_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    // Saved web pages and MealMaster files dropped on the window are imported.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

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
    void BindControls();
    void ConnectRecipeTable();
    void ConnectEditing();
    void ConnectSelection();
    void ConnectSideWindows();
    void SearchBoxChanged(int box);
    void SearchBoxEnter(int box);
    bool SearchBoxKey(QObject *watched, QEvent *event);
    void ExportText(TTextExportKind kind);
    // Prints the current recipe, or every recipe of the list, as one
    // document on `printer`; an error aborts the job and is reported.
    // Answers whether the document was completed.
    bool PrintRecipes(QPrinter &printer, bool all);
    void PrintCommand(bool all);
    void PreviewCommand(bool all);
    // Stores `jpeg` in field "Foto" of the recipe being edited and shows it.
    void SetRecipePhoto(const QByteArray &jpeg);
    // The statement that sets (`mark`) or clears every recipe's mark that
    // the selection bar's lists and check boxes select.
    std::string MarkStatement(bool mark) const;

    void ApplyHints();
    void ApplyPanelSizes();
    void ClearDetailLabels();
    void PlaceWindow();
    void OpenWebPage(const QString &extra);
    QString StartupFile() const;
    void ReportUnopenable(const QString &path);
    void ClearPhoto();
    void ShowPhoto();
    std::vector<std::string> CategoryDefaults(int table) const;
    TFileDialogRequest RecipeFileDialog(TFileDialogRequest::TKind kind, const QString &caption,
                                        const QString &filter) const;

    TStartupOptions options_;
    QString programDir_;
    QString dataDir_;
    TSmuloSettings settings_;
    TRecentFiles recentFiles_;
    QTimer timer1_;
    std::unique_ptr<TRecipeFile> recipeFile_;
    std::unique_ptr<TNimbQuery> eq_main_;
    QString typeAheadBuffer_;
    QByteArray currentPhoto_;
    // The last photo that could not be decoded: it was reported once, and
    // showing it again (another refresh of the same recipe) stays silent.
    QByteArray undecodablePhoto_;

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
    QWidget *Panel11_ = nullptr;
    QWidget *bsSkinPanel4_ = nullptr;
    TDBGrid *DBGrid1_ = nullptr;
    QLabel *LabelBestandnaam_ = nullptr;
    QLabel *LabelAantal_ = nullptr;
    QTabWidget *pc2_ = nullptr;
    std::array<QComboBox *, 4> cbs_{};   // cbs1 (types), cbs2 (kinds), cbs3 (courses), cbs4 (cuisines)
    std::array<QCheckBox *, 4> barChecks_{}; // cbsnel, cbslank, cbbookmark, cbFoto
    QComboBox *cbSterren_ = nullptr;
    std::array<QLineEdit *, 3> searchBoxes_{}; // eZoekNaam, eZoekIngredient, eZoekBron
    std::array<QCheckBox *, 3> searchChecks_{}; // cbZoekNaam, cbZoekIngredient, cbZoekBron
    QRadioButton *rbSortId_ = nullptr;
    QRadioButton *rbSortAlfa_ = nullptr;
    bool rebuildingFilter_ = false; // the filter is being set: its own box rewrites are no user changes
    TDBText *DBText2_ = nullptr;
    TDBEdit *DBEdit1_ = nullptr;
    std::array<TDBText *, 6> detailValues_{}; // Menugang, Keuken, Soort, Type, Bron, Sterren
    std::array<TDBLookupComboBox *, 4> lookups_{}; // luMenugang, luKeuken, luSoort, luType
    TDBEdit *DBEditBron_ = nullptr;
    TDBComboBox *DBSterren_ = nullptr;
    TDBCheckBox *cbxsnel_ = nullptr;
    TDBCheckBox *cbxslank_ = nullptr;
    QLabel *ImageSnel_ = nullptr;
    QLabel *ImageSlank_ = nullptr;
    QLabel *Image3_ = nullptr;
    TDBMemo *DBMemo1_ = nullptr;
    TDBMemo *DBMemo2_ = nullptr;
    std::array<TDBMemo *, 2> printMemos_{}; // MemoPrintIngredienten, MemoPrintBereiding
};

} // namespace smulo::app
