// The recipe list: a read-only grid over a dataset (a TDataSetModel), one
// row per visible record, whole rows selected, the selected row being the
// dataset's current record. Selecting a row moves the dataset there; moving
// the dataset (a search, a filter, a new order) selects its row and scrolls
// it into sight.
//
// The owner draws the cells: OnDrawColumnCell is called for every cell with
// the record of that row readable through the dataset's fields (a positional
// read), so the handler reads fields exactly as for the current record and
// the cursor never moves. Keys reach OnKeyDown before the grid moves; a
// handler that answers true has used the key. The grid does no searching of
// its own when letters are typed. It moves by records only: Home and End go
// to the first and last record, and it never scrolls sideways.
#pragma once

#include "app/db/DataSetModel.h"

#include <QTableView>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace smulo::app {

struct TDBGridColumn {
    std::string FieldName;
    int Width = 64;
};

struct TGridDrawState {
    bool Selected = false; // the row of the current record
    bool Focused = false;  // and the grid has the keyboard focus
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    using TDrawColumnCellEvent =
        std::function<void(QPainter &painter, const QRect &rect, int column, TField *field, TGridDrawState state)>;
    using TKeyDownEvent = std::function<bool(QKeyEvent &event)>;
    using TNotifyEvent = std::function<void()>;

    explicit TDBGrid(QWidget *parent = nullptr);

    void SetDataSource(TDataSource *source) { model_->SetDataSource(source); }
    void SetColumns(const std::vector<TDBGridColumn> &columns);
    TDataSetModel *DataModel() const { return model_; }

    void SetOnDrawColumnCell(TDrawColumnCellEvent handler) { onDrawColumnCell_ = std::move(handler); }
    void SetOnKeyDown(TKeyDownEvent handler) { onKeyDown_ = std::move(handler); }
    void SetOnDblClick(TNotifyEvent handler) { onDblClick_ = std::move(handler); }

    // Draws the field's display text at 2 pixels from the left, as a cell
    // without an owner-draw handler looks.
    static void DefaultDrawColumnCell(QPainter &painter, const QRect &rect, TField *field, TGridDrawState state);

    // Paints one cell (the delegate's work).
    void PaintCell(QPainter &painter, const QRect &rect, const QModelIndex &index);

    void keyboardSearch(const QString &) override {}
    // Whole records only: the list never scrolls sideways.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    // Home and End go to the first and last record (with or without Ctrl),
    // Left and Right stay on the record.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void FollowDataSet();

    TDataSetModel *model_;
    std::vector<TDBGridColumn> columns_;
    TDrawColumnCellEvent onDrawColumnCell_;
    TKeyDownEvent onKeyDown_;
    TNotifyEvent onDblClick_;
    bool following_ = false; // selecting the dataset's row: not a move of the user
};

} // namespace smulo::app
