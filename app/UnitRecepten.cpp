/*
 * Builds the category window: four panels, each binding a grid and a value box to one of the
 * recipe file's category tables, with six tool buttons that call a handler with the panel's index.
 * Showing the window moves each open table to its first row and enables a panel's buttons only
 * when the file is connected and writable and that panel's table is open. Adds, renames and
 * deletions go through the table's edit state, and each post or delete is flushed to the file.
 * Closing posts or cancels each panel's pending edit and then runs the after-close callback.
 */
#include "app/UnitRecepten.h"

#include "app/Unit1.h"
#include "app/db/DBGrid.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "app/services/WindowSetup.h"
#include "platform/core/ExceptionHandler.h"
#include "platform/data/Fields.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace smulo::app {

// ---- the value box ------------------------------------------------------------

TCategoryEdit::TCategoryEdit(QWidget *parent) : TDBEdit(parent) {}

// The flag is never cleared in the code shown, so one click on "Toevoegen" or "Wijzigen" unlocks
// the box for the rest of the window's life. The read-only state is recomputed at once.
void TCategoryEdit::MakeWritable()
{
    writable_ = true;
    EditableChanged();
}

void TCategoryEdit::EditableChanged()
{
    // Writable once made so; a browsing table goes into edit state on the
    // first key that changes the text (keyPressEvent).
    setReadOnly(!writable_ && !Editable());
}

void TCategoryEdit::keyPressEvent(QKeyEvent *event)
{
    // Null when no data source is bound, for example once the window's destructor has unbound the
    // box.
    TDataSet *table = DataSource() ? DataSource()->DataSet() : nullptr;
    // Only keys that can alter the text start edit state, so arrow keys and other navigation leave
    // the table browsing.
    const bool changesText = !event->text().isEmpty() || event->key() == Qt::Key_Backspace ||
                             event->key() == Qt::Key_Delete || event->matches(QKeySequence::Paste) ||
                             event->matches(QKeySequence::Cut);
    // A table already in edit or insert state is left alone, and the key goes straight to the base
    // class.
    if (writable_ && changesText && table && table->Active() && table->State() == dsBrowse) {
        // The "not set" row cannot be renamed, so a key on it is swallowed.
        const bool notSet = Field() && !table->IsEmpty() && Field()->AsString() == kNotSet;
        // Entering edit state shows the value again: the key acts on the
        // selection and cursor the user had.
        const int selectionStart = QLineEdit::selectionStart();
        const int selectionLength = static_cast<int>(selectedText().size());
        const int cursor = cursorPosition();
        // GuardedCall yields false when Edit fails. In that case, as with an empty table or the
        // "not set" row, the key is accepted here and never reaches the base class, so the text
        // stays unchanged.
        if (notSet || table->IsEmpty() || !GuardedCall([table] { table->Edit(); })) {
            event->accept(); // the row stays as it is
            return;
        }
        // selectionStart is -1 without a selection, and then only the cursor is put back. Example:
        // with "st" selected in "pasta", start 2 and length 2 are restored, so the typed key
        // replaces "st".
        if (selectionStart >= 0)
            setSelection(selectionStart, selectionLength);
        else
            setCursorPosition(cursor);
    }
    TDBEdit::keyPressEvent(event);
}

// ---- the window ---------------------------------------------------------------

namespace {

// Object name of a panel's value box, prefix of its buttons' object names (prefix plus suffix,
// "btType" + "Plus" gives "btTypePlus"), and the panel's caption.
struct TPanelNames {
    const char *Edit;
    const char *Prefix;
    const char *Caption;
};

// In the order of kCategoryTables: type, keuken, soort, menugang.
constexpr std::array<TPanelNames, TFormRecepten::kPanels> kPanelNames = {{
    {"bsSkinDBEdit1", "btType", "Type"},
    {"bsSkinDBEdit2", "btKeuken", "Keuken"},
    {"bsSkinDBEdit3", "btSoort", "Soort"},
    {"bsSkinDBEdit4", "btMenu", "Menugang"},
}};

// Object-name suffix, tooltip and standard icon of one button. Entries follow the TButton enum and
// the handler table in BuildPanel.
struct TButtonLook {
    const char *Suffix;
    const char *Hint;
    QStyle::StandardPixmap Picture;
};

// Indexed by TButton, so the order here must match the enum and kHandlers.
constexpr std::array<TButtonLook, TFormRecepten::kButtonCount> kButtons = {{
    {"Vorig", "Vorige", QStyle::SP_ArrowUp},
    {"Volgend", "Volgende", QStyle::SP_ArrowDown},
    {"Plus", "Toevoegen", QStyle::SP_FileDialogNewFolder},
    {"Min", "Verwijderen", QStyle::SP_TrashIcon},
    {"Edit", "Wijzigen", QStyle::SP_FileDialogDetailedView},
    {"Ok", "Permanent maken", QStyle::SP_DialogApplyButton},
}};

// Panels in the window: menugang top left, soort top right, keuken bottom
// left, type bottom right.
constexpr int kMenugang = 3, kSoort = 2, kKeuken = 1, kType = 0;

} // namespace

TFormRecepten::TFormRecepten(QWidget *parent, TRecipeFile *recipeFile, std::function<void()> afterClose)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      recipeFile_(recipeFile), afterClose_(std::move(afterClose))
{
    SetUpWindow(this, QStringLiteral("TFormRecepten"),
                QStringLiteral("Beheer rubrieken: items toevoegen, wijzigen of wissen"), 532, 470);
    setModal(true);
    // Only under a TForm1 parent are a missing file and callback taken from it. Otherwise
    // recipeFile_ can stay null, the panels get no data source, and FormActivate and FormClose
    // leave the tables alone.
    if (auto *main = qobject_cast<TForm1 *>(parent)) {
        if (!recipeFile_)
            recipeFile_ = &main->RecipeFile();
        if (!afterClose_)
            afterClose_ = [main] { main->btUpdateSoortenClick(); };
    }
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(14);
    // Each BuildPanel call fills grids_, edits_ and buttons_ at its panel index, so all four calls
    // must run before any handler uses those arrays.
    grid->addWidget(BuildPanel(kMenugang), 0, 0);
    grid->addWidget(BuildPanel(kSoort), 0, 1);
    grid->addWidget(BuildPanel(kKeuken), 1, 0);
    grid->addWidget(BuildPanel(kType), 1, 1);
}

TFormRecepten::~TFormRecepten()
{
    // The tables belong to the main window and outlive this window's controls.
    for (TDBGrid *grid : grids_)
        grid->SetDataSource(nullptr);
    for (TCategoryEdit *edit : edits_)
        edit->SetDataSource(nullptr);
}

// The panel index selects both the kPanelNames entry and the kCategoryTables entry, so the two
// arrays must stay in the same order.
QWidget *TFormRecepten::BuildPanel(int panel)
{
    const TPanelNames &names = kPanelNames[static_cast<size_t>(panel)];
    const TCategoryTable &category = kCategoryTables[static_cast<size_t>(panel)];
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("Panel") + QString::fromLatin1(category.TableName));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(QString::fromLatin1(names.Caption), box);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    column->addWidget(caption);

    auto *grid = new TDBGrid(box);
    grid->setObjectName(QStringLiteral("DBGrid") + QString::fromLatin1(names.Caption));
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setShowGrid(false);
    grid->SetColumns({{category.FieldName, 220}});
    grid->horizontalHeader()->setStretchLastSection(true);
    grids_[static_cast<size_t>(panel)] = grid;
    column->addWidget(grid, 1);

    auto *edit = new TCategoryEdit(box);
    edit->setObjectName(QString::fromLatin1(names.Edit));
    edit->SetDataField(category.FieldName);
    edits_[static_cast<size_t>(panel)] = edit;
    column->addWidget(edit);

    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    using THandler = void (TFormRecepten::*)(int);
    // Same order as kButtons, so button b calls handler b.
    static constexpr THandler kHandlers[] = {&TFormRecepten::VorigClick, &TFormRecepten::VolgendClick,
                                             &TFormRecepten::PlusClick,  &TFormRecepten::MinClick,
                                             &TFormRecepten::EditClick,  &TFormRecepten::OkClick};
    for (size_t b = 0; b < kButtons.size(); ++b) {
        auto *button = new QToolButton(box);
        button->setObjectName(QString::fromLatin1(names.Prefix) + QString::fromLatin1(kButtons[b].Suffix));
        button->setToolTip(QString::fromLatin1(kButtons[b].Hint));
        button->setIcon(style()->standardIcon(kButtons[b].Picture));
        button->setAutoRaise(true);
        const THandler handler = kHandlers[b];
        // The lambda copies panel, so each button passes its own panel index. With `this` as
        // context, the connection ends when the window is destroyed.
        connect(button, &QToolButton::clicked, this, [this, handler, panel] { (this->*handler)(panel); });
        buttons_[static_cast<size_t>(panel)][b] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    column->addLayout(row);

    // Grid and box share the panel's category source, so the box always shows the grid's current
    // row.
    if (recipeFile_) {
        grid->SetDataSource(&recipeFile_->CategorySource(panel));
        edit->SetDataSource(&recipeFile_->CategorySource(panel));
    }
    return box;
}

// Requires a recipe file; every handler that touches a table goes through here.
TNimbTable &TFormRecepten::Table(int panel)
{
    return recipeFile_->Category(panel);
}

void TFormRecepten::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TFormRecepten::FormActivate()
{
    if (!recipeFile_)
        return;
    // When moving any table to its first row fails, all four value boxes are cleared so they show
    // no stale value.
    const bool moved = IgnoringErrors([this] {
        for (int panel = 0; panel < kPanels; ++panel)
            if (Table(panel).Active())
                Table(panel).First();
    });
    if (!moved)
        for (TCategoryEdit *edit : edits_)
            edit->clear();
    // Computed once and then combined with each table's own open state.
    const bool writable = recipeFile_->Connected() && !recipeFile_->ReadOnly();
    for (int panel = 0; panel < kPanels; ++panel) {
        // A table that did not open has nothing to change.
        const bool enabled = writable && Table(panel).Active();
        for (QToolButton *button : buttons_[static_cast<size_t>(panel)])
            button->setEnabled(enabled);
    }
}

// Returns true, after telling the user, only when the current stored row holds the "not set"
// value. An empty table never counts, and neither does a row being inserted, since its value is
// the user's new text.
bool TFormRecepten::OnNotSetRow(int panel)
{
    TNimbTable &table = Table(panel);
    if (table.IsEmpty() || table.State() == dsInsert)
        return false;
    const char *field = kCategoryTables[static_cast<size_t>(panel)].FieldName;
    if (table.FieldByName(field).AsString() != kNotSet)
        return false;
    ShowMessageBox(this, QStringLiteral("Het item \"-\" betekent \"niet ingevuld\" en kan niet worden gewijzigd of "
                                        "verwijderd."),
                   TMsgKind::Information);
    return true;
}

// Writes the table's buffers to the file, so each post or delete is stored at once.
void TFormRecepten::Flush(int panel)
{
    Table(panel).FlushBuffers();
}

void TFormRecepten::VorigClick(int panel)
{
    // GuardedCall catches a failure of the move, so it does not escape the click handler.
    GuardedCall([&] { Table(panel).Prior(); });
}

void TFormRecepten::VolgendClick(int panel)
{
    GuardedCall([&] { Table(panel).Next(); });
}

// Append puts the table in insert state. The box is unlocked afterwards, even when Append failed,
// so the user can type the new value.
void TFormRecepten::PlusClick(int panel)
{
    TCategoryEdit *edit = ValueEdit(panel);
    edit->setFocus();
    GuardedCall([&] { Table(panel).Append(); });
    edit->MakeWritable();
}

void TFormRecepten::MinClick(int panel)
{
    TNimbTable &table = Table(panel);
    if (!table.Active() || OnNotSetRow(panel))
        return;
    if (ShowMessageBox(this, QStringLiteral("Item verwijderen?"), TMsgKind::Question, TMsgButtons::OkCancel) !=
        TMsgResult::Ok)
        return;
    // A pending edit or insert is cancelled first so that Delete acts on a stored row. Cancelling
    // an insert can leave the table empty, which the IsEmpty check covers.
    GuardedCall([&] {
        if (table.State() == dsInsert || table.State() == dsEdit)
            table.Cancel();
        if (!table.IsEmpty())
            table.Delete();
        Flush(panel);
    });
}

// The box is unlocked in any state, but Edit is called only on a non-empty browsing table. In edit
// or insert state the table is already editable.
void TFormRecepten::EditClick(int panel)
{
    TNimbTable &table = Table(panel);
    if (!table.Active() || OnNotSetRow(panel))
        return;
    ValueEdit(panel)->MakeWritable();
    if (table.State() == dsBrowse && !table.IsEmpty())
        GuardedCall([&] { table.Edit(); });
}

// Does nothing outside edit or insert state. Post and flush share one guard, so a refused post
// skips the flush.
void TFormRecepten::OkClick(int panel)
{
    TNimbTable &table = Table(panel);
    if (table.State() != dsEdit && table.State() != dsInsert)
        return;
    GuardedCall([&] {
        table.Post();
        Flush(panel);
    });
}

// A new row whose box is still empty is cancelled rather than posted, so closing right after
// "Toevoegen" adds nothing.
void TFormRecepten::FinishPending(int panel)
{
    TNimbTable &table = Table(panel);
    if (table.State() == dsInsert && ValueEdit(panel)->text().isEmpty()) {
        IgnoringErrors([&] { table.Cancel(); });
        return;
    }
    if (table.State() == dsEdit || table.State() == dsInsert) {
        // A value the engine refuses is reported and dropped: the window
        // closes either way, and the main window must not stay in edit state.
        if (!GuardedCall([&] {
                table.Post();
                Flush(panel);
            }))
            IgnoringErrors([&] { table.Cancel(); });
    }
}

// Accept, reject and closing the window all end here. FormClose runs before the base class so
// pending rows are settled while the window still exists.
void TFormRecepten::done(int result)
{
    FormClose();
    QDialog::done(result);
}

// Errors from the callback are ignored so the window always finishes closing.
void TFormRecepten::FormClose()
{
    if (recipeFile_)
        for (int panel = 0; panel < kPanels; ++panel)
            FinishPending(panel);
    if (afterClose_)
        IgnoringErrors([this] { afterClose_(); });
}

} // namespace smulo::app
