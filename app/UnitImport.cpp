/*
 * Builds the import window in three columns. The first holds folder navigation with the list of
 * .smu files; the second the source's recipe grid with the clash rule and the transfer buttons;
 * the third the main window's recipe grid. A click on a file makes it the source through
 * OpenBestand. ">" copies the source's current recipe through Voegtoe, ">>" walks every source
 * recipe through TransferAll, and the file-list button runs TransferAll for each selected file in
 * turn. Transfers pump events, so busy_ blocks folder and file changes, while stop_ and
 * closeAfterTransfer_ let Stop and closing end the loop between recipes.
 */
#include "app/UnitImport.h"

#include "app/Unit1.h"
#include "app/db/DBGrid.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "app/services/Paths.h"
#include "app/services/WindowSetup.h"
#include "platform/core/ExceptionHandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace smulo::app {
namespace {

// Shown by ">" and ">>" when no source is open or the main file is not open.
const QString kNoSource = QStringLiteral("Open eerst een bestand of maak een nieuw bestand aan.");

} // namespace

TFormImport::TFormImport(QWidget *parent)
    : QDialog(parent, Qt::Dialog), source_(std::make_unique<TRecipeFile>("db1"))
{
    SetUpWindow(this, QStringLiteral("TFormImport"), QStringLiteral("Importeer recepten vanuit een Smulobestand"), 684, 536);

    auto *columns = new QHBoxLayout(this);
    auto *files = new QVBoxLayout;
    bsSkinDirectoryEdit1_ = new QLineEdit(this);
    bsSkinDirectoryEdit1_->setObjectName(QStringLiteral("bsSkinDirectoryEdit1"));
    bsSkinDirectoryListBox1_ = new QListWidget(this);
    bsSkinDirectoryListBox1_->setObjectName(QStringLiteral("bsSkinDirectoryListBox1"));
    flb1_ = new QListWidget(this);
    flb1_->setObjectName(QStringLiteral("flb1"));
    flb1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QPushButton *importSelected = DialogButton(this, "bsSkinButton4", QStringLiteral("Importeer geselecteerde bestanden"));
    files->addWidget(bsSkinDirectoryEdit1_);
    files->addWidget(bsSkinDirectoryListBox1_, 1);
    files->addWidget(flb1_, 1);
    files->addWidget(importSelected);
    columns->addLayout(files, 1);

    auto *sourceColumn = new QVBoxLayout;
    sourceColumn->setSpacing(6);
    auto *head = new QHBoxLayout;
    sourceLabel_ = new QLabel(QStringLiteral("Bestand"), this);
    sourceLabel_->setObjectName(QStringLiteral("LabelBestand"));
    QPushButton *close = DialogButton(this, "btSluit", QStringLiteral("X"), QStringLiteral("Sluit"));
    head->addWidget(sourceLabel_, 1);
    head->addWidget(close);
    sourceColumn->addLayout(head);
    sourceGrid_ = new TDBGrid(this);
    sourceGrid_->setObjectName(QStringLiteral("DBGrid1"));
    sourceGrid_->SetColumns({{"Naam", 300}});
    sourceGrid_->horizontalHeader()->setStretchLastSection(true);
    sourceGrid_->SetDataSource(&source_->RecipeSource());
    sourceColumn->addWidget(sourceGrid_, 1);
    LabelIm_ = new QLabel(QStringLiteral("0 recepten"), this);
    LabelIm_->setObjectName(QStringLiteral("LabelIm"));
    sourceColumn->addWidget(LabelIm_);
    auto *rg1 = new QGroupBox(QStringLiteral("Wanneer receptnaam al bestaat"), this);
    rg1->setObjectName(QStringLiteral("rg1"));
    auto *ruleColumn = new QVBoxLayout(rg1);
    const QString ruleTexts[] = {QStringLiteral("Recept niet kopiëren"), QStringLiteral("Recept vervangen"),
                                 QStringLiteral("Recept kopiëren (naam komt dan meermaals voor)")};
    // The button order must match TClashRule's values: SetRule indexes rules_ by the value, and
    // Rule maps button 1 to Replace and 2 to Append.
    for (int i = 0; i < 3; ++i) {
        rules_[i] = new QRadioButton(ruleTexts[i], rg1);
        rules_[i]->setObjectName(QStringLiteral("rg1_%1").arg(i));
        ruleColumn->addWidget(rules_[i]);
    }
    rules_[0]->setChecked(true);
    auto *lists = new QVBoxLayout;
    auto *listColumns = new QHBoxLayout;
    listColumns->addLayout(sourceColumn, 1);
    lists->addLayout(listColumns, 1);
    lists->addWidget(rg1);
    columns->addLayout(lists, 2);

    auto *buttons = new QVBoxLayout;
    QPushButton *one = DialogButton(this, "btEen", QStringLiteral(">"), QStringLiteral("Zet recept over"));
    QPushButton *all = DialogButton(this, "btAlles", QStringLiteral(">>"), QStringLiteral("Zet alle recepten over"));
    stopButton_ = DialogButton(this, "bsSkinButton5", QStringLiteral("Stop"));
    buttons->addStretch(1);
    for (QPushButton *button : {one, all, stopButton_})
        buttons->addWidget(button);
    buttons->addStretch(1);
    listColumns->addLayout(buttons);

    auto *mainColumn = new QVBoxLayout;
    mainColumn->setSpacing(6);
    // level with the source list, which sits below its file label
    mainColumn->addSpacing(close->sizeHint().height() + 6);
    mainGrid_ = new TDBGrid(this);
    mainGrid_->setObjectName(QStringLiteral("DBGrid2"));
    mainGrid_->SetColumns({{"Naam", 300}});
    mainGrid_->horizontalHeader()->setStretchLastSection(true);
    LabelAct_ = new QLabel(QStringLiteral("0 recepten"), this);
    LabelAct_->setObjectName(QStringLiteral("LabelAct"));
    mainColumn->addWidget(mainGrid_, 1);
    mainColumn->addWidget(LabelAct_);
    listColumns->addLayout(mainColumn, 1);

    // A typed path changes the folder only when it names an existing directory and no transfer
    // runs; SetFolder blocks this signal when it writes the cleaned path back.
    connect(bsSkinDirectoryEdit1_, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!busy_ && QFileInfo(text).isDir())
            SetFolder(text);
    });
    // ".." and subfolder names resolve against the current folder; absolutePath in SetFolder
    // removes the "..".
    connect(bsSkinDirectoryListBox1_, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        if (!busy_)
            SetFolder(QDir(folder_).absoluteFilePath(item->text()));
    });
    connect(flb1_, &QListWidget::itemClicked, this, [this] { GuardedCall([this] { flb1ListBoxClick(); }); });
    connect(importSelected, &QPushButton::clicked, this, [this] { GuardedCall([this] { bsSkinButton4Click(); }); });
    connect(one, &QPushButton::clicked, this, [this] { GuardedCall([this] { VoegEenToe(); }); });
    connect(all, &QPushButton::clicked, this, [this] { GuardedCall([this] { VoegAllesToe(); }); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { bsSkinButton5Click(); });
    connect(close, &QPushButton::clicked, this, [this] { GuardedCall([this] { Sluitbestand(); }); });
    connect(this, &QDialog::finished, this, [this] { FormClose(); });
    // Without a main window as parent, the right-hand grid stays without data.
    if (TForm1 *main = Main())
        mainGrid_->SetDataSource(&main->RecipeFile().RecipeSource());
}

TFormImport::~TFormImport()
{
    // The grids are child widgets and are destroyed only after source_, so both are detached here
    // first.
    sourceGrid_->SetDataSource(nullptr);
    mainGrid_->SetDataSource(nullptr);
}

TForm1 *TFormImport::Main() const
{
    return qobject_cast<TForm1 *>(parentWidget());
}

bool TFormImport::MainOpen() const
{
    TForm1 *main = Main();
    // The main file counts as open only when its database is connected and its recipe table
    // et_main is active.
    return main && main->DatabaseConnected() && main->et_main().Active();
}

QString TFormImport::FileName() const
{
    return source_->Connected() ? FromNativePath(source_->FileName()) : QString();
}

TClashRule TFormImport::Rule() const
{
    if (rules_[1]->isChecked())
        return TClashRule::Replace;
    if (rules_[2]->isChecked())
        return TClashRule::Append;
    return TClashRule::Skip;
}

void TFormImport::SetRule(TClashRule rule)
{
    // rule's value must be 0, 1 or 2, the index of its button.
    rules_[static_cast<int>(rule)]->setChecked(true);
}

// ---- folders and files ----------------------------------------------------------------------

void TFormImport::SetFolder(const QString &folder)
{
    const QString clean = QDir(folder).absolutePath();
    // The lists are kept when the cleaned path is the current folder and either list has entries;
    // a folder whose lists came out empty is read again.
    if (clean == folder_ && flb1_->count() + bsSkinDirectoryListBox1_->count() > 0)
        return;
    folder_ = clean;
    {
        // Blocked so that writing the native form of the path does not re-enter SetFolder through
        // textChanged.
        const QSignalBlocker quiet(bsSkinDirectoryEdit1_);
        bsSkinDirectoryEdit1_->setText(QDir::toNativeSeparators(folder_));
    }
    FillLists();
}

void TFormImport::FillLists()
{
    const QDir dir(folder_);
    bsSkinDirectoryListBox1_->clear();
    // ".." is offered everywhere except at the root.
    if (!dir.isRoot())
        bsSkinDirectoryListBox1_->addItem(QStringLiteral(".."));
    bsSkinDirectoryListBox1_->addItems(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase));
    flb1_->clear();
    // Recipe files whatever the case of their extension.
    QStringList names;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files))
        if (info.suffix().compare(QStringLiteral("smu"), Qt::CaseInsensitive) == 0)
            names.append(info.fileName());
    names.sort(Qt::CaseInsensitive);
    flb1_->addItems(names);
}

void TFormImport::FormActivate()
{
    // Counts the main file's recipes, then shows the last folder used, or the working directory
    // when none is stored.
    Telrecords();
    if (TForm1 *main = Main())
        SetFolder(main->Settings().RecentDir.isEmpty() ? QDir::currentPath() : main->Settings().RecentDir);
}

void TFormImport::FormClose()
{
    // Stored only when a folder was shown, so closing before that keeps the previous folder.
    if (TForm1 *main = Main(); main && !folder_.isEmpty())
        main->Settings().RecentDir = folder_;
}

void TFormImport::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TFormImport::flb1ListBoxClick()
{
    // Ignored during a transfer, so the source cannot change under the loop.
    if (busy_ || !flb1_->currentItem())
        return;
    const QString path = QDir(folder_).absoluteFilePath(flb1_->currentItem()->text());
    if (FileExists(path))
        OpenBestand(path);
}

// ---- the source -----------------------------------------------------------------------------

bool TFormImport::OpenBestand(const QString &path)
{
    if (!FileExists(path))
        return false;
    TForm1 *main = Main();
    // The main window's own database file is refused as its own source.
    if (main && main->DatabaseConnected() && main->DatabaseFileName() == path) {
        ShowMessageBox(this, QStringLiteral("Dit receptenbestand is al geopend, kies een ander bestand."),
                       TMsgKind::Information);
        return false;
    }
    // The folder is remembered even when the file then fails to open.
    if (main)
        main->Settings().RecentDir = QFileInfo(path).absolutePath();
    try {
        // Any failure to connect or to open the recipe table closes the source again, so a
        // half-open file never stays as source.
        source_->Connect(ToNativePath(path));
        source_->Recipes().Open();
    } catch (const std::exception &) {
        Sluitbestand();
        ShowMessageBox(this, path + QStringLiteral(" kan niet worden geopend."), TMsgKind::Information);
        return false;
    }
    ShowSource();
    return true;
}

void TFormImport::ShowSource()
{
    // The path is shortened to the label's width less 40 pixels, but to no less than 40 pixels.
    sourceLabel_->setText(
        ShortenedPath(FileName(), sourceLabel_->fontMetrics(), std::max(40, sourceLabel_->width() - 40)));
    int count = 0;
    // An error while counting leaves the count at 0.
    IgnoringErrors([&] { count = source_->Recipes().RecordCount(); });
    LabelIm_->setText(RecipeCountText(count));
}

void TFormImport::Sluitbestand()
{
    source_->Disconnect();
    // The database's file name is cleared as well; errors doing so are ignored.
    IgnoringErrors([&] { source_->Database().SetDatabaseFileName(std::string()); });
    sourceLabel_->setText(QStringLiteral("Bestand"));
    LabelIm_->setText(QStringLiteral("0 recepten"));
}

bool TFormImport::SuspendFile()
{
    // False when no source was open, so there is nothing to resume. ResumeFile reads the path back
    // from source_ after this disconnect.
    if (!source_->Connected())
        return false;
    source_->Disconnect();
    return true;
}

void TFormImport::ResumeFile()
{
    const QString path = FromNativePath(source_->FileName());
    // If no path remains or the file vanished while suspended, the source is closed instead of
    // reopened.
    if (path.isEmpty() || !FileExists(path)) {
        Sluitbestand();
        return;
    }
    try {
        source_->Connect(ToNativePath(path));
        source_->Recipes().Open();
        // A reconnect that fails closes the source.
        ShowSource();
    } catch (const std::exception &) {
        Sluitbestand();
    }
}

void TFormImport::Telrecords()
{
    // With no main window, or an error while counting, the label shows 0.
    int count = 0;
    IgnoringErrors([&] {
        if (TForm1 *main = Main())
            count = main->Tel();
    });
    LabelAct_->setText(RecipeCountText(count));
}

// ---- copying --------------------------------------------------------------------------------

bool TFormImport::Voegtoe()
{
    // Pending events are handled before each copy, so Stop and close requests are seen during
    // ">>".
    pump_.Pump();
    // Files that are not ready, or an empty source, return false without counting as not copied.
    if (!MainOpen() || !source_->Connected() || !source_->Recipes().Active() || source_->Recipes().IsEmpty())
        return false;
    TNimbTable &source = source_->Recipes();
    // A recipe without a name is skipped and not counted.
    if (source.FieldByName("Naam").AsString().empty())
        return false;
    TForm1 *main = Main();
    TNimbTable &target = main->et_main();
    // The layout check runs again for each recipe; each recipe that fails it adds one to
    // notCopied_.
    if (!SameRecipeFields(target, source)) {
        ++notCopied_;
        return false;
    }
    // The names are compared through the index "Naam", without regard to case.
    IgnoringErrors([&] {
        if (target.IndexName() != kNameIndex)
            target.SetIndexName(kNameIndex);
    });
    // Only Failed counts as not copied; any other result except Copied returns false without
    // counting.
    const TCopyResult result = CopyRecipe(source, target, Rule(), true);
    if (result == TCopyResult::Failed)
        ++notCopied_;
    if (result != TCopyResult::Copied)
        return false;
    // Categories are added only for a recipe that was actually copied.
    AddCopiedCategories(source, main->RecipeFile(), true);
    return true;
}

void TFormImport::ReportProblems(const QStringList &problems)
{
    // The not-copied line comes first, then the per-file problems, joined by CR LF. Three recipes
    // not copied plus one missing file give two lines; nothing is shown when both are empty.
    QStringList lines = problems;
    if (notCopied_ > 0)
        lines.prepend(RecipeCountText(notCopied_) + QStringLiteral(" niet geïmporteerd: het receptenbestand "
                                                                    "weigerde ze of de opbouw verschilt."));
    if (!lines.isEmpty())
        ShowMessageBox(this, lines.join(QStringLiteral("\r\n")), TMsgKind::Warning);
}

void TFormImport::VoegEenToe()
{
    if (!source_->Connected() || !MainOpen()) {
        ShowMessageBox(this, kNoSource, TMsgKind::Information);
        return;
    }
    // Reset at each start, so the report covers only this copy.
    notCopied_ = 0;
    if (source_->Recipes().Active())
        Voegtoe();
    Telrecords();
    ReportProblems({});
}

bool TFormImport::TransferAll()
{
    if (!source_->Connected() || !MainOpen()) {
        ShowMessageBox(this, kNoSource, TMsgKind::Information);
        return false;
    }
    // stop_ and busy_ are set before any early return. TIdle clears busy_ on every way out,
    // exceptions included, while stop_ keeps its last value.
    stop_ = false;
    busy_ = true;
    struct TIdle {
        TFormImport *form;
        ~TIdle() { form->busy_ = false; }
    } idle{this};
    TNimbTable &source = source_->Recipes();
    // An inactive recipe table counts as a start with nothing to copy, hence true.
    if (!source.Active())
        return true;
    // The recipes are flushed together at the end instead of one by one,
    // and the view is left alone; both come back on every way out.
    TForm1 *main = Main();
    main->BeginBulkPosting();
    struct TBulkEnd {
        TForm1 *main;
        bool ended = false;
        ~TBulkEnd()
        {
            if (!ended)
                IgnoringErrors([this] { main->EndBulkPosting(); });
        }
    } bulk{main};
    int copied = 0;
    source.First();
    // stop_ is checked before each recipe, so Stop or a close request seen during the pump ends
    // the loop after the current recipe. Next runs whether or not the copy succeeded.
    while (!source.Eof() && !stop_) {
        if (Voegtoe())
            ++copied;
        Telrecords();
        source.Next();
        // Receives the running count after each recipe: 3 copied of the first 5 passes 3.
        if (OnRecipeCopied)
            OnRecipeCopied(copied);
        pump_.Pump();
    }
    bulk.ended = true;
    main->EndBulkPosting();
    return true;
}

void TFormImport::VoegAllesToe()
{
    notCopied_ = 0;
    {
        // The lock spans only the transfer, so the count and the report run after it is released.
        const TTransferLock lock(this, stopButton_);
        TransferAll();
    }
    Telrecords();
    ReportProblems({});
    // A close asked for during the transfer is carried out only now, after the report.
    if (closeAfterTransfer_) {
        closeAfterTransfer_ = false;
        close();
    }
}

void TFormImport::bsSkinButton4Click()
{
    QStringList paths;
    QList<QListWidgetItem *> chosen;
    // The selected items are collected before the loop, which moves the current item and opens
    // each file in turn.
    for (int row = 0; row < flb1_->count(); ++row)
        if (flb1_->item(row)->isSelected())
            chosen.append(flb1_->item(row));
    notCopied_ = 0;
    QStringList problems;
    {
        const TTransferLock lock(this, stopButton_);
        for (QListWidgetItem *item : chosen) {
            // A close requested during an earlier file skips the remaining files. Stop ends only
            // the current file, because TransferAll sets stop_ back to false.
            if (closeAfterTransfer_)
                break;
            // NoUpdate moves the current item without changing the selection still being walked.
            flb1_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
            const QString path = QDir(folder_).absoluteFilePath(item->text());
            // A file that does not open is not replaced by the previous source.
            if (!FileExists(path)) {
                problems.append(path + QStringLiteral(" bestaat niet."));
                continue;
            }
            if (!OpenBestand(path)) {
                problems.append(path + QStringLiteral(" kan niet worden geïmporteerd."));
                continue;
            }
            try {
                // An exception from one file is recorded and the next file follows.
                TransferAll();
            } catch (const std::exception &error) {
                problems.append(path + QStringLiteral(": ") + FromEngineText(error.what()));
            }
        }
    }
    Telrecords();
    ReportProblems(problems);
    if (closeAfterTransfer_) {
        closeAfterTransfer_ = false;
        close();
    }
}

void TFormImport::bsSkinButton5Click()
{
    // Outside a transfer the button does nothing.
    if (!busy_)
        return;
    stop_ = true;
    ShowMessageBox(this, QStringLiteral("Gestopt door gebruiker."), TMsgKind::Information);
}

bool TFormImport::RequestClose()
{
    // During a transfer the close is refused but remembered: the loop stops, and the handler that
    // started it closes the window afterwards.
    if (!busy_)
        return true;
    stop_ = true;
    closeAfterTransfer_ = true;
    return false;
}

void TFormImport::closeEvent(QCloseEvent *event)
{
    if (RequestClose())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TFormImport::reject()
{
    // Escape goes through the same check as the close button.
    if (RequestClose())
        QDialog::reject();
}

} // namespace smulo::app
