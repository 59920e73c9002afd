// The main window's recipe-file commands: opening, creating, reloading and
// copying recipe files, the file label, the file-type association and the
// rules that enable the controls.
#include "app/Unit1.h"

#include "app/SmuloProgram.h"
#include "app/UnitQuery.h"
#include "app/UnitRubrieken.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/db/DBCheckBox.h"
#include "app/db/DBComboBox.h"
#include "app/db/DBEdit.h"
#include "app/db/DBGrid.h"
#include "app/db/DBLookupComboBox.h"
#include "app/db/DBMemo.h"
#include "app/db/DBText.h"
#include "app/services/FileAssociation.h"
#include "app/services/FileDialogs.h"
#include "app/services/MessageBox.h"
#include "app/services/Paths.h"
#include "platform/core/ExceptionHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace smulo::app {
namespace {

// Open and New pass this filter; Save as passes its own filter text with the same "*.smu" pattern.
const QString kFileFilter = QStringLiteral("Smulobestand (*.smu)");
// Both NieuwBestand and OpslaanAls show this when the chosen path already exists, so neither
// command ever overwrites a file.
const QString kExistsMessage = QStringLiteral("Een receptenbestand met deze naam bestaat al, kies een andere naam.");

} // namespace

// The dialogs of the recipe-file commands start in "RecentDir"; saving adds ".smu".
TFileDialogRequest TForm1::RecipeFileDialog(TFileDialogRequest::TKind kind, const QString &caption,
                                            const QString &filter) const
{
    TFileDialogRequest request;
    request.Kind = kind;
    request.Caption = caption;
    request.Directory = settings_.RecentDir;
    request.Filter = filter;
    if (request.Kind == TFileDialogRequest::Save)
        request.DefaultSuffix = QStringLiteral("smu");
    return request;
}

// ---- opening ------------------------------------------------------------------

void TForm1::OpenBestand(const QString &path)
{
    // A missing path is dropped without a message; Receptenbestandopnieuwladen1Click checks for
    // that case itself and reports it.
    if (!FileExists(path))
        return;
    // Export and import windows holding this same path let go of it, and an in-memory recipe table
    // is written back; if that write fails, the current file stays open and nothing else changes.
    if (!LaatBestandLos(path))
        return;
    try {
        // Connecting, resetting filter and search, and showing the name form one unit: an
        // exception from any of them disconnects and reports through ReportUnopenable.
        recipeFile_->Connect(ToNativePath(path));
        btHerstelClick();
        btHerstelZoekClick();
        ToonDBNaam();
    } catch (const std::exception &) {
        ReportUnopenable(path);
        return;
    }
    // The tables open only once the connection and the resets above went through.
    recipeFile_->OpenTables();
    // Each follow-up step swallows its own errors, so a failing recent-files update cannot stop
    // the controls, category lists or move to the first recipe that follow.
    IgnoringErrors([&] { pRefreshRecentFilesList(path); });
    IgnoringErrors([&] { Updatecontrols(); });
    IgnoringErrors([&] { btUpdateSoortenClick(); });
    IgnoringErrors([&] {
        if (et_main().Active())
            et_main().First();
        update();
    });
    ToonAantalRecords();
}

// No file is open afterwards; the label and the count say so.
void TForm1::ReportUnopenable(const QString &path)
{
    // Disconnecting first makes Updatecontrols take the NoFile rule and ToonDBNaam show the
    // no-file text.
    recipeFile_->Disconnect();
    ShowMessageBox(this, path + QStringLiteral(" kan niet worden geopend."), TMsgKind::Information);
    Updatecontrols();
    ToonDBNaam();
    ToonAantalRecords();
}

void TForm1::Open1Click()
{
    const QString path =
        RunFileDialog(this, RecipeFileDialog(TFileDialogRequest::Open, QStringLiteral("Open bestand"), kFileFilter));
    if (path.isEmpty())
        return;
    OpenBestand(path);
    // RecentDir follows the chosen folder even when OpenBestand did not open the file, since it
    // returns no result.
    settings_.RecentDir = QFileInfo(path).absolutePath();
}

void TForm1::Receptenbestandopnieuwladen1Click()
{
    // The path is taken while still connected; the file is then released so that OpenBestand
    // connects to it afresh.
    const QString path = DatabaseFileName();
    recipeFile_->Disconnect();
    if (!path.isEmpty() && !FileExists(path)) {
        // The file vanished: say so rather than leave the window silently empty.
        ReportUnopenable(path);
        return;
    }
    // With no file open beforehand there is nothing to reload, so only the controls and the label
    // are brought up to date.
    if (path.isEmpty()) {
        Updatecontrols();
        ToonDBNaam();
        return;
    }
    OpenBestand(path);
}

// ---- new files and copies ---------------------------------------------------------

void TForm1::Nieuwreceptenbestand1Click()
{
    // A cancelled dialog gives an empty path, which NieuwBestand still takes: it skips creating
    // and only refreshes the window.
    NieuwBestand(RunFileDialog(
        this, RecipeFileDialog(TFileDialogRequest::Save, QStringLiteral("Nieuw receptenbestand"), kFileFilter)));
}

// Items for a new file's category table come from the Rubrieken window when it exists, and
// otherwise from the built-in defaults.
std::vector<std::string> TForm1::CategoryDefaults(int table) const
{
    // table must be a valid index into kCategoryTables; the cast does not check it.
    const TCategoryTable &category = kCategoryTables[static_cast<size_t>(table)];
    if (const TFormRubrieken *lists = Forms().FormRubrieken)
        return lists->Items(category);
    return DefaultCategoryItems(category);
}

void TForm1::NieuwBestand(const QString &path)
{
    if (!path.isEmpty()) {
        // An existing file is never replaced by a new, empty one.
        if (FileExists(path)) {
            ShowMessageBox(this, kExistsMessage, TMsgKind::Information);
            return;
        }
        const bool created = GuardedCall([&] {
            // The engine asks for items per category table; the lambda finds that table's index by
            // address, so the third entry gives CategoryDefaults(2), and a table not in the list
            // gets an empty vector.
            recipeFile_->CreateNew(ToNativePath(path), [this](const TCategoryTable &table) {
                for (size_t i = 0; i < kCategoryTables.size(); ++i)
                    if (&kCategoryTables[i] == &table)
                        return CategoryDefaults(static_cast<int>(i));
                return std::vector<std::string>{};
            });
        });
        // Only a created file resets search and filter and joins the recent list; the refresh
        // below runs in every case.
        if (created) {
            ToonDBNaam();
            btHerstelClick();
            btHerstelZoekClick();
            FilterUit();
            pRefreshRecentFilesList(path);
        }
    }
    // This also runs after a cancel or a failure, so the window ends up matching whatever file is
    // connected now.
    ClearPhoto();
    btUpdateSoortenClick();
    Updatecontrols();
    ToonDBNaam();
    ToonAantalRecords();
    // RecentDir follows the file that is connected now, not the path that was chosen.
    if (!DatabaseFileName().isEmpty())
        settings_.RecentDir = QFileInfo(DatabaseFileName()).absolutePath();
}

void TForm1::Receptenbestandopslaanals1Click()
{
    TFileDialogRequest request = RecipeFileDialog(TFileDialogRequest::Save, QStringLiteral("Opslaan als"),
                                                  QStringLiteral("Receptenbestand (*.smu)"));
    // The current file's name is suggested; with no file open, QFileInfo gives an empty name.
    request.FileName = QFileInfo(DatabaseFileName()).fileName();
    OpslaanAls(RunFileDialog(this, request));
}

void TForm1::OpslaanAls(const QString &path)
{
    // A cancelled dialog or no open file does nothing.
    if (path.isEmpty() || !DatabaseConnected())
        return;
    if (FileExists(path)) {
        ShowMessageBox(this, kExistsMessage, TMsgKind::Information);
        return;
    }
    try {
        // The copy is written first; the window switches to it only after SaveCopy succeeds.
        recipeFile_->SaveCopy(ToNativePath(path));
    } catch (const std::exception &error) {
        // The open file stays the open file.
        ShowMessageBox(this,
                       QStringLiteral("Het receptenbestand kan niet worden opgeslagen als ") + path +
                           QStringLiteral(".\n") + ErrorText(error),
                       TMsgKind::Error);
        return;
    }
    OpenBestand(path);
}

// ---- the file label and the association -----------------------------------------------

void TForm1::ToonDBNaam()
{
    if (!DatabaseConnected()) {
        LabelBestandnaam_->setText(QStringLiteral("Geen bestand geopend"));
        LabelBestandnaam_->setToolTip(QStringLiteral("Geen bestand geopend"));
        return;
    }
    const QString path = DatabaseFileName();
    LabelBestandnaam_->ensurePolished(); // the look's font, not the default one
    // The path is shortened to fit 4 pixels less than Panel2's width, while the tooltip keeps the
    // full path.
    LabelBestandnaam_->setText(ShortenedPath(path, LabelBestandnaam_->fontMetrics(), Panel2_->width() - 4));
    LabelBestandnaam_->setToolTip(path);
}

void TForm1::Registreer()
{
    // programDir_ is joined without a separator, so it must already end with one.
    RegisterFileType(programDir_ + QStringLiteral("smulo"));
}

// ---- the rules of the controls ----------------------------------------------------------

void TForm1::Updatecontrols()
{
    // Rules 1 to 3 are exclusive; rule 4 (a read-only file) corrects 1 or 2.
    enum { Browsing, Editing, NoFile } rule = NoFile;
    if (DatabaseConnected()) {
        const TDataSetState state = et_main().State();
        rule = state == dsEdit || state == dsInsert ? Editing : Browsing;
    }
    const bool readOnly = rule != NoFile && recipeFile_->ReadOnly();
    // A read-only file makes both flags false in the Editing rule, and in the Browsing rule it
    // keeps browsing true while every check below pairs it with !readOnly.
    const bool editing = rule == Editing && !readOnly;
    const bool browsing = rule == Browsing;

    auto item = [this](const char *name) { return findChild<QAction *>(QString::fromLatin1(name)); };
    auto button = [this](const char *name) { return findChild<QPushButton *>(QString::fromLatin1(name)); };

    // DBText2 and DBEdit1 swap places: the read-only name shows whenever a file is open and no
    // writable edit is in progress.
    DBText2_->setVisible(rule != NoFile && !editing);
    DBEdit1_->setVisible(editing);
    for (TDBFieldControl *control :
         std::initializer_list<TDBFieldControl *>{DBEdit1_, DBMemo1_, DBMemo2_, cbxsnel_, cbxslank_})
        control->SetReadOnly(!editing);
    // Adding, deleting and changing a recipe need browsing on a writable file.
    for (const char *name : {"btRVoegToe", "btRWis", "btRWijzig"})
        button(name)->setEnabled(browsing && !readOnly);
    for (const char *name : {"btROk", "btRCancel", "btFNieuw", "btFWis"})
        button(name)->setEnabled(editing);
    for (TDBLookupComboBox *lookup : lookups_)
        lookup->setVisible(editing);
    DBEditBron_->setVisible(editing);
    DBSterren_->setVisible(editing);
    cbxsnel_->setVisible(editing);
    cbxslank_->setVisible(editing);

    // The icons: hidden while editing and without a file; while browsing each
    // is shown for a set flag and otherwise left to the record-change handler;
    // a read-only file leaves them as they are.
    if (rule == NoFile || editing) {
        ImageSnel_->hide();
        ImageSlank_->hide();
    } else if (browsing && !readOnly) {
        // GuardedCall keeps a field error from stopping the rules that follow; this branch only
        // shows icons and never hides them.
        GuardedCall([this] {
            if (et_main().Active() && !et_main().IsEmpty()) {
                if (et_main().FieldByName("Snel").AsBoolean())
                    ImageSnel_->show();
                if (et_main().FieldByName("Slank").AsBoolean())
                    ImageSlank_->show();
            }
        });
    }

    DBGrid1_->setEnabled(rule != NoFile && !editing);
    // Without a file, panel 4 keeps whatever state it last had.
    if (rule != NoFile)
        bsSkinPanel4_->setEnabled(browsing && !readOnly);
    // Searching or ordering would move away from the recipe being edited.
    if (rule != NoFile)
        for (const char *page : {"TabZoeken", "TabSorteer"})
            findChild<QWidget *>(QString::fromLatin1(page))->setEnabled(!editing);
    // Editing a writable file disables the menu bar; with no file or a read-only file it keeps its
    // last state.
    if (rule != NoFile && !readOnly)
        menuBar()->setEnabled(browsing);

    item("Rubrieken1")->setEnabled(rule != NoFile && !readOnly);
    item("Import1")->setEnabled(rule != NoFile && !readOnly);
    for (const char *name : {"Export1", "Mailditrecept1", "Print1"})
        item(name)->setEnabled(rule != NoFile);
    for (const char *name : {"Printallerecepten1", "Afdrukvoorbeeld1", "Afdrukvoorbeeldallerecepten1"})
        item(name)->setEnabled(rule != NoFile);
    // Save as needs an open file and no edit in progress.
    item("Opslaanals1Item")->setEnabled(rule != NoFile && !editing);
    // Compacting closes the recipe table, so it is offered only while browsing a writable file.
    item("Bestandopschonen1")->setEnabled(browsing && !readOnly);
    for (const char *name : {"Allereceptenmarkeren1", "Allereceptendemarkeren1", "Verwijdergemarkeerderecepten1",
                             "Query1", "Bronnenlijst1"})
        item(name)->setEnabled(rule != NoFile && !readOnly);
    // The query window, once it exists, follows the same rule as the Query menu item.
    if (TFormQuery *query = Forms().FormQuery)
        query->setEnabled(rule != NoFile && !readOnly);

    // The count is refreshed here only for a writable open file.
    if (rule != NoFile && !readOnly)
        ToonAantalRecords();
}

} // namespace smulo::app
