// Category management: the four category lists of the open recipe file
// ("menugang", "soort", "keuken", "type"), each in a panel with a grid to
// browse, an edit box for the value and six buttons (previous, next, add,
// delete, change, post).
//
// The window works on the main window's own category tables, so every change
// shows at once in the main window's lookup lists; the main window's
// selection lists are refilled when this window closes. Every posted or
// deleted row is written to the file at once. The row "-" means "not set"
// in every recipe: it can be neither deleted nor renamed.
#pragma once

#include "app/db/DBEdit.h"

#include <QDialog>
#include <array>
#include <functional>

class QToolButton;

namespace smulo {
class TNimbTable;
}

namespace smulo::app {

class TDBGrid;
class TRecipeFile;

// The value box of one panel: read-only until "Toevoegen" or "Wijzigen"
// makes it writable; from then on typing into it puts a browsing table
// into edit state by itself (never on the row "-").
class TCategoryEdit : public TDBEdit {
    Q_OBJECT
public:
    explicit TCategoryEdit(QWidget *parent = nullptr);
    void MakeWritable();
    bool Writable() const { return writable_; }

protected:
    void EditableChanged() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool writable_ = false;
};

class TFormRecepten : public QDialog {
    Q_OBJECT
public:
    // `recipeFile` is the main window's recipe file (the window binds to its
    // category tables); `afterClose` refills the main window's selection
    // lists. Under a main window both come from it when left empty.
    explicit TFormRecepten(QWidget *parent = nullptr, TRecipeFile *recipeFile = nullptr,
                           std::function<void()> afterClose = {});
    ~TFormRecepten() override;

    // The panels, one per category table, in the order of kCategoryTables
    // (type, keuken, soort, menugang).
    static constexpr int kPanels = 4;
    enum TButton { btVorig, btVolgend, btPlus, btMin, btEdit, btOk, kButtonCount };

    void FormActivate();
    // Posts pending edits (an untouched empty new row is cancelled), then
    // refills the main window's selection lists.
    void FormClose();

    // The click handlers of one panel's buttons.
    void VorigClick(int panel);
    void VolgendClick(int panel);
    void PlusClick(int panel);
    void MinClick(int panel);
    void EditClick(int panel);
    void OkClick(int panel);

    TCategoryEdit *ValueEdit(int panel) const { return edits_[static_cast<size_t>(panel)]; }
    QToolButton *Button(int panel, TButton button) const
    {
        return buttons_[static_cast<size_t>(panel)][static_cast<size_t>(button)];
    }

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    TNimbTable &Table(int panel);
    bool OnNotSetRow(int panel);
    void FinishPending(int panel);
    void Flush(int panel);
    QWidget *BuildPanel(int panel);

    TRecipeFile *recipeFile_;
    std::function<void()> afterClose_;
    std::array<TDBGrid *, kPanels> grids_{};
    std::array<TCategoryEdit *, kPanels> edits_{};
    std::array<std::array<QToolButton *, kButtonCount>, kPanels> buttons_{};
};

} // namespace smulo::app
