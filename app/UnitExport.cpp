/*
 * Shows the export dialog, which copies recipes from the main window's open file into a second
 * recipe file held in target_. The left grid is bound to the parent TForm1's recipe source, and
 * the right grid to target_. Buttons create or open the target, copy the current recipe or all of
 * them, stop a transfer and close the target, while a radio group picks what happens when a name
 * already exists. Voegtoe copies one source record and its categories, and VoegAllesToe loops it
 * under a transfer lock until the end or until stop_ is set by Stop, close or reject. Main() casts
 * the parent widget, so without a TForm1 parent most actions return early.
 */
#include "app/UnitExport.h"

#include "app/Unit1.h"
#include "app/db/DBGrid.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/FileDialogs.h"
#include "app/services/MessageBox.h"
#include "app/services/Paths.h"
#include "app/services/WindowSetup.h"
#include "platform/core/ExceptionHandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace smulo::app {
namespace {

const QString kFilter = QStringLiteral("Smulobestand (*.smu)");
const QString kNoTarget = QStringLiteral("Open eerst een bestand of maak een nieuw bestand aan.");
const QString kAlreadyOpen = QStringLiteral("Dit receptenbestand is al geopend, kies een ander bestand.");

} // namespace

TFormExport::TFormExport(QWidget *parent)
    : QDialog(parent, Qt::Dialog), target_(std::make_unique<TRecipeFile>("db2"))
{
    SetUpWindow(this, QStringLiteral("TFormExport"), QStringLiteral("Exporteer recepten naar een ander Smulobestand"), 686, 422);

    // Top: the main list, the transfer buttons, the target; below them the
    // rule for names that already exist.
    auto *window = new QVBoxLayout(this);
    window->setContentsMargins(10, 10, 10, 10);
    window->setSpacing(8);
    auto *columns = new QHBoxLayout;
    columns->setSpacing(10);
    window->addLayout(columns, 1);

    auto *left = new QVBoxLayout;
    // The main list starts level with the target list, below its file label.
    const int headHeight = QPushButton(QStringLiteral("X")).sizeHint().height();
    left->setSpacing(6);
    left->addSpacing(headHeight + 6);
    sourceGrid_ = new TDBGrid(this);
    sourceGrid_->setObjectName(QStringLiteral("DBGrid1"));
    sourceGrid_->SetColumns({{"Naam", 300}});
    sourceGrid_->horizontalHeader()->setStretchLastSection(true);
    sourceCount_ = new QLabel(QStringLiteral("0 recepten"), this);
    sourceCount_->setObjectName(QStringLiteral("Label1"));
    left->addWidget(sourceGrid_, 1);
    left->addWidget(sourceCount_);
    columns->addLayout(left, 1);

    auto *middle = new QVBoxLayout;
    QPushButton *nieuw = DialogButton(this, "btNieuw", QStringLiteral("Nieuw bestand"),
                                QStringLiteral("Maak een leeg receptenbestand aan"));
    QPushButton *open = DialogButton(this, "btOpen", QStringLiteral("Open bestand"),
                               QStringLiteral("Open een bestaand receptenbestand"));
    QPushButton *one = DialogButton(this, "btEen", QStringLiteral(">"), QStringLiteral("Zet recept over"));
    QPushButton *all = DialogButton(this, "btAlles", QStringLiteral(">>"), QStringLiteral("Zet alle recepten over"));
    stopButton_ = DialogButton(this, "bsSkinButton5", QStringLiteral("Stop"));
    middle->setSpacing(6);
    middle->addSpacing(headHeight + 6);
    middle->addWidget(nieuw);
    middle->addWidget(open);
    middle->addSpacing(16);
    middle->addWidget(one);
    middle->addWidget(all);
    middle->addWidget(stopButton_);
    middle->addStretch(1);
    columns->addLayout(middle);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    auto *head = new QHBoxLayout;
    targetLabel_ = new QLabel(QStringLiteral("Bestand"), this);
    targetLabel_->setObjectName(QStringLiteral("LabelBestand"));
    QPushButton *close = DialogButton(this, "btSluit", QStringLiteral("X"), QStringLiteral("Sluit"));
    // Makes the close button square, with its width four pixels more than its height.
    close->setFixedWidth(close->sizeHint().height() + 4);
    head->addWidget(targetLabel_, 1);
    head->addWidget(close);
    right->addLayout(head);
    targetGrid_ = new TDBGrid(this);
    targetGrid_->setObjectName(QStringLiteral("DBGrid2"));
    targetGrid_->SetColumns({{"Naam", 300}});
    targetGrid_->horizontalHeader()->setStretchLastSection(true);
    targetGrid_->SetDataSource(&target_->RecipeSource());
    right->addWidget(targetGrid_, 1);
    targetCount_ = new QLabel(QStringLiteral("0 recepten"), this);
    targetCount_->setObjectName(QStringLiteral("LabelAantal"));
    right->addWidget(targetCount_);
    columns->addLayout(right, 1);

    auto *rg1 = new QGroupBox(QStringLiteral("Wanneer receptnaam al bestaat"), this);
    rg1->setObjectName(QStringLiteral("rg1"));
    auto *ruleRow = new QHBoxLayout(rg1);
    const QString ruleTexts[] = {QStringLiteral("Recept niet kopiëren"), QStringLiteral("Recept vervangen"),
                                 QStringLiteral("Recept kopiëren (naam komt dan meermaals voor)")};
    // SetRule indexes rules_ by the enum's integer value, so the buttons must stay in the order
    // Rule() reads them: skip, replace, append.
    for (int i = 0; i < 3; ++i) {
        rules_[i] = new QRadioButton(ruleTexts[i], rg1);
        rules_[i]->setObjectName(QStringLiteral("rg1_%1").arg(i));
        ruleRow->addWidget(rules_[i]);
    }
    ruleRow->addStretch(1);
    rules_[0]->setChecked(true);
    window->addWidget(rg1);

    connect(nieuw, &QPushButton::clicked, this, [this] { GuardedCall([this] { NieuwBestand(); }); });
    connect(open, &QPushButton::clicked, this, [this] { GuardedCall([this] { OpenBestand(); }); });
    connect(one, &QPushButton::clicked, this, [this] { GuardedCall([this] { VoegEenToe(); }); });
    connect(all, &QPushButton::clicked, this, [this] { GuardedCall([this] { VoegAllesToe(); }); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { bsSkinButton5Click(); });
    connect(close, &QPushButton::clicked, this, [this] { GuardedCall([this] { Sluitbestand(); }); });
    // The source grid is bound only when the parent is a TForm1.
    if (TForm1 *main = Main())
        sourceGrid_->SetDataSource(&main->RecipeFile().RecipeSource());
}

TFormExport::~TFormExport()
{
    // Members are destroyed before QWidget deletes the child grids, so both grids are unbound here
    // to avoid holding a destroyed target source.
    targetGrid_->SetDataSource(nullptr);
    sourceGrid_->SetDataSource(nullptr);
}

TForm1 *TFormExport::Main() const
{
    return qobject_cast<TForm1 *>(parentWidget());
}

QString TFormExport::FileName() const
{
    // This is empty while no target is connected, so the label then shows no path.
    return target_->Connected() ? FromNativePath(target_->FileName()) : QString();
}

TClashRule TFormExport::Rule() const
{
    if (rules_[1]->isChecked())
        return TClashRule::Replace;
    if (rules_[2]->isChecked())
        return TClashRule::Append;
    return TClashRule::Skip;
}

void TFormExport::SetRule(TClashRule rule)
{
    // Expects one of the three rule values (0 to 2), since the value is used directly as an index.
    rules_[static_cast<int>(rule)]->setChecked(true);
}

// ---- the target ---------------------------------------------------------------------------

void TFormExport::ShowTarget()
{
    // The available width is the label width minus 40, but at least 40: a 300-pixel label gives
    // 260, and a 60-pixel label gives 40.
    targetLabel_->setText(
        ShortenedPath(FileName(), targetLabel_->fontMetrics(), std::max(40, targetLabel_->width() - 40)));
    // The fields count as matching unless both tables are active and the comparison says
    // otherwise; if the comparison throws, the flag stays true.
    sameFields_ = true;
    if (TForm1 *main = Main()) {
        GuardedCall([&] {
            if (main->et_main().Active() && target_->Recipes().Active())
                sameFields_ = SameRecipeFields(main->et_main(), target_->Recipes());
        });
    }
    TelRecords();
}

void TFormExport::NieuwBestand()
{
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::Save;
    request.Caption = QStringLiteral("Nieuw bestand");
    request.Filter = kFilter;
    request.DefaultSuffix = QStringLiteral("smu");
    if (TForm1 *main = Main())
        request.Directory = main->Settings().RecentDir;
    const QString path = RunFileDialog(this, request);
    if (path.isEmpty())
        return; // the previous target stays
    // The folder is remembered even when the chosen name is then refused below.
    if (TForm1 *main = Main())
        main->Settings().RecentDir = QFileInfo(path).absolutePath();
    // An existing file is refused rather than overwritten.
    if (FileExists(path)) {
        ShowMessageBox(this, QStringLiteral("Een bestand met deze naam bestaat al, kies een andere naam."),
                       TMsgKind::Information);
        return;
    }
    try {
        // The callback supplies no names for the new file's category table.
        target_->CreateNew(ToNativePath(path), [](const TCategoryTable &) { return std::vector<std::string>{}; });
    } catch (const std::exception &error) {
        // A failed creation leaves no half-made target connected.
        Sluitbestand();
        ShowMessageBox(this, path + QStringLiteral(" kan niet worden aangemaakt: ") + FromEngineText(error.what()),
                       TMsgKind::Error);
        return;
    }
    ShowTarget();
}

void TFormExport::OpenBestand()
{
    TFileDialogRequest request;
    request.Kind = TFileDialogRequest::Open;
    request.Caption = QStringLiteral("Open bestand");
    request.Filter = kFilter;
    TForm1 *main = Main();
    if (main)
        request.Directory = main->Settings().RecentDir;
    const QString path = RunFileDialog(this, request);
    // A cancelled dialog or a missing file is ignored without a message.
    if (path.isEmpty() || !FileExists(path))
        return;
    // The paths are compared as exact strings against the file the main window has open.
    if (main && main->DatabaseConnected() && main->DatabaseFileName() == path) {
        ShowMessageBox(this, kAlreadyOpen, TMsgKind::Information);
        return;
    }
    if (main)
        main->Settings().RecentDir = QFileInfo(path).absolutePath();
    try {
        target_->Connect(ToNativePath(path));
    } catch (const std::exception &) {
        Sluitbestand();
        ShowMessageBox(this, path + QStringLiteral(" kan niet worden geopend."), TMsgKind::Information);
        return;
    }
    // Failures in OpenTables are not caught here and reach GuardedCall.
    target_->OpenTables();
    ShowTarget();
}

void TFormExport::Sluitbestand()
{
    target_->Disconnect();
    // The file name is cleared after disconnecting, so a later ResumeFile finds an empty path and
    // closes instead.
    IgnoringErrors([&] { target_->Database().SetDatabaseFileName(std::string()); });
    targetLabel_->setText(QStringLiteral("Bestand"));
    targetCount_->setText(QStringLiteral("0 recepten"));
}

// Returns whether a file was connected, so the caller knows whether ResumeFile is needed.
bool TFormExport::SuspendFile()
{
    if (!target_->Connected())
        return false;
    target_->Disconnect();
    return true;
}

void TFormExport::ResumeFile()
{
    const QString path = FromNativePath(target_->FileName());
    // If the file has disappeared in the meantime, the target is closed instead of reconnected.
    if (path.isEmpty() || !FileExists(path)) {
        Sluitbestand();
        return;
    }
    try {
        target_->Connect(ToNativePath(path));
        target_->OpenTables();
        ShowTarget();
    } catch (const std::exception &) {
        Sluitbestand();
    }
}

void TFormExport::TelRecords()
{
    int count = 0;
    IgnoringErrors([&] {
        if (target_->Connected() && target_->Recipes().Active())
            count = target_->Recipes().RecordCount();
    });
    targetCount_->setText(RecipeCountText(count));
}

void TFormExport::FormActivate()
{
    int count = 0;
    IgnoringErrors([&] {
        if (TForm1 *main = Main())
            count = main->Tel();
    });
    sourceCount_->setText(RecipeCountText(count));
}

void TFormExport::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

// ---- copying ------------------------------------------------------------------------------

bool TFormExport::Voegtoe()
{
    pump_.Pump();
    TForm1 *main = Main();
    if (!main || !target_->Connected() || !target_->Recipes().Active())
        return false;
    TNimbTable &source = main->et_main();
    if (!source.Active() || source.IsEmpty())
        return false;
    // With a mismatched structure, each attempted recipe counts as not copied.
    if (!sameFields_) {
        ++notCopied_;
        return false;
    }
    // Only Failed is counted; any other result besides Copied returns false without counting.
    const TCopyResult result = CopyRecipe(source, target_->Recipes(), Rule(), false);
    if (result == TCopyResult::Failed)
        ++notCopied_;
    if (result != TCopyResult::Copied)
        return false;
    // Categories are added only after a successful copy.
    AddCopiedCategories(source, *target_, false);
    TelRecords();
    return true;
}

void TFormExport::ReportNotCopied()
{
    if (notCopied_ == 0)
        return;
    // The reason depends on sameFields_, since a mismatch makes every attempt fail before
    // CopyRecipe runs.
    const QString why = sameFields_ ? QStringLiteral("het doelbestand weigerde ze.")
                                    : QStringLiteral("het doelbestand heeft geen receptentabel van dezelfde opbouw.");
    ShowMessageBox(this,
                   RecipeCountText(notCopied_) + QStringLiteral(" niet gekopieerd: ") + why,
                   TMsgKind::Warning);
}

void TFormExport::VoegEenToe()
{
    if (!target_->Connected()) {
        ShowMessageBox(this, kNoTarget, TMsgKind::Information);
        return;
    }
    // The failure count starts afresh on each click.
    notCopied_ = 0;
    TForm1 *main = Main();
    if (main && main->et_main().Active())
        Voegtoe();
    TelRecords();
    ReportNotCopied();
}

void TFormExport::VoegAllesToe()
{
    if (!target_->Connected()) {
        ShowMessageBox(this, kNoTarget, TMsgKind::Information);
        return;
    }
    TForm1 *main = Main();
    if (!main || !main->et_main().Active()) {
        TelRecords();
        return;
    }
    notCopied_ = 0;
    // While a transfer runs, stop_ is false; it is set back to true on every way out, and Stop and
    // close use that to tell whether a transfer is running.
    stop_ = false;
    TNimbTable &source = main->et_main();
    {
        // Everything but "Stop" waits, and the main window's view and data
        // controls stay where they are until the end; all come back on every
        // way out.
        const TTransferLock lock(this, stopButton_);
        // TReattach is declared after the lock, so it is destroyed first, re-enabling the controls
        // and reattaching the record handler even when an exception leaves the block.
        main->DetachRecordChange();
        source.DisableControls();
        struct TReattach {
            TForm1 *main;
            ~TReattach()
            {
                IgnoringErrors([this] { main->et_main().EnableControls(); });
                main->AttachRecordChange();
            }
        } reattach{main};
        try {
            int copied = 0;
            source.First();
            // Stop, close and reject set stop_ during the pump calls, which ends the loop after
            // the current record.
            while (!source.Eof() && !stop_) {
                if (Voegtoe())
                    ++copied;
                source.Next();
                TelRecords();
                // The callback gets the running count of successful copies after every record,
                // including records that failed.
                if (OnRecipeCopied)
                    OnRecipeCopied(copied);
                pump_.Pump();
            }
        } catch (...) {
            // stop_ is set before rethrowing, so the window does not stay in the transfer state.
            stop_ = true;
            throw;
        }
    }
    stop_ = true;
    TelRecords();
    // Runs after the controls are re-enabled, so the main window refreshes its current record.
    IgnoringErrors([&] { main->et_mainAfterScroll(); });
    ReportNotCopied();
    // RequestClose asks for this during a transfer; the close now succeeds because stop_ is true.
    if (closeAfterTransfer_) {
        closeAfterTransfer_ = false;
        close();
    }
}

void TFormExport::bsSkinButton5Click()
{
    // Without a running transfer, the click does nothing, so the message appears at most once per
    // transfer.
    if (stop_)
        return;
    stop_ = true;
    ShowMessageBox(this, QStringLiteral("Gestopt door gebruiker."), TMsgKind::Information);
}

// Closing during a transfer counts as "Stop"; the window closes when the
// transfer has ended.
bool TFormExport::RequestClose()
{
    if (stop_)
        return true;
    stop_ = true;
    closeAfterTransfer_ = true;
    return false;
}

void TFormExport::closeEvent(QCloseEvent *event)
{
    if (RequestClose())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TFormExport::reject()
{
    // Escape and other rejects follow the same rule as closing.
    if (RequestClose())
        QDialog::reject();
}

} // namespace smulo::app
