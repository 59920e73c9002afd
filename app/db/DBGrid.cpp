/*
 * Shows a dataset as a read-only list of whole rows, drawn by an owner handler or by the default
 * painter. TDataSetModel supplies the rows, and the delegate hands each cell to PaintCell, which
 * reads that row's record positionally. The selection and the dataset's current record are kept in
 * step both ways. currentChanged moves the dataset to a row the user picks, and FollowDataSet
 * selects the dataset's row when the model reports a move. The following_ flag keeps the two from
 * triggering each other.
 */
#include "app/db/DBGrid.h"

#include "app/db/QtText.h"
#include "platform/core/ExceptionHandler.h"
#include "platform/data/DataSet.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace smulo::app {
namespace {

class TDBGridDelegate : public QStyledItemDelegate {
public:
    explicit TDBGridDelegate(TDBGrid &grid) : QStyledItemDelegate(&grid), grid_(grid) {}

    // Saving and restoring the painter keeps one cell's font and clip out of the next; the clip
    // confines owner drawing to the cell.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setFont(option.font);
        painter->setClipRect(option.rect);
        grid_.PaintCell(*painter, option.rect, index);
        painter->restore();
    }

private:
    TDBGrid &grid_;
};

} // namespace

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent), model_(new TDataSetModel(this))
{
    setModel(model_);
    setItemDelegate(new TDBGridDelegate(*this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false); // Tab leaves the list, as in every other control
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows as high as a line of text with a little air; the style's default
    // is meant for editable cells and makes a name list look sparse.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The model calls this when the dataset's cursor moves, so the grid then selects that record's
    // row.
    model_->SetOnCurrentMoved([this] { FollowDataSet(); });
}

void TDBGrid::SetColumns(const std::vector<TDBGridColumn> &columns)
{
    columns_ = columns;
    std::vector<std::string> names;
    for (const TDBGridColumn &column : columns)
        names.push_back(column.FieldName);
    model_->SetFieldNames(std::move(names));
    for (size_t i = 0; i < columns.size(); ++i)
        setColumnWidth(static_cast<int>(i), columns[i].Width);
}

void TDBGrid::DefaultDrawColumnCell(QPainter &painter, const QRect &rect, TField *field, TGridDrawState state)
{
    painter.fillRect(rect, state.Selected ? QColor(244, 243, 245) : QColor(Qt::white));
    if (field)
        painter.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         FromEngineText(field->DisplayText()));
}

void TDBGrid::PaintCell(QPainter &painter, const QRect &rect, const QModelIndex &index)
{
    // Selected compares rows only, so every column of the current record's row counts as selected.
    const TGridDrawState state{index.row() == currentIndex().row(), hasFocus()};
    const bool read = model_->ReadRow(index.row(), index.column(), [&](TField *field) {
        GuardedCall([&] {
            if (onDrawColumnCell_)
                onDrawColumnCell_(painter, rect, index.column(), field, state);
            else
                DefaultDrawColumnCell(painter, rect, field, state);
        });
    });
    // When ReadRow reports the row unread, the cell is blanked instead of keeping old pixels.
    if (!read)
        painter.fillRect(rect, Qt::white);
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    bool used = false;
    // If the handler throws, used stays false and the table still handles the key.
    if (onKeyDown_)
        GuardedCall([&] { used = onKeyDown_(*event); });
    if (used) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    // The base handling runs first, so the clicked row is already current; a double-click on empty
    // space calls nothing.
    if (onDblClick_ && indexAt(event->position().toPoint()).isValid())
        GuardedCall([&] { onDblClick_(); });
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    viewport()->update(); // the selected row is drawn differently
    // Moves made by FollowDataSet itself, and moves within the same row, need no dataset move.
    if (following_ || !current.isValid() || current.row() == previous.row())
        return;
    TDataSet *dataSet = model_->DataSet();
    if (!dataSet)
        return;
    const bool moved = GuardedCall([&] {
        // RecNo counts from 1, so row 0 is record 1; the check avoids a move when the dataset is
        // already there.
        if (dataSet->RecNo() != current.row() + 1)
            dataSet->SetRecNo(current.row() + 1);
    });
    // The selection already shows the new row, so FollowDataSet puts it back on the record the
    // dataset kept.
    if (!moved)
        FollowDataSet(); // the dataset stayed where it was: show that
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // With no rows an invalid index is returned, and the current index stays as it is.
    const int rows = model_->rowCount();
    if (rows == 0)
        return {};
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (action) {
    case MoveHome:
        return model_->index(0, 0);
    case MoveEnd:
        return model_->index(rows - 1, 0);
    case MoveLeft:
    case MoveRight:
    case MoveNext:
    case MovePrevious:
        return model_->index(row, 0);
    default:
        // Page and other moves keep the row the table chooses but pull the column back to 0.
        return model_->index(QTableView::moveCursor(action, modifiers).row(), 0);
    }
}

void TDBGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(0);
}

void TDBGrid::FollowDataSet()
{
    TDataSet *dataSet = model_->DataSet();
    int row = -1;
    // An empty dataset, insert state or a record number beyond the model's rows clears the
    // selection; otherwise RecNo 3 gives row 2.
    if (dataSet && !dataSet->IsEmpty() && dataSet->State() != dsInsert)
        row = dataSet->RecNo() - 1;
    // While this flag is set, currentChanged ignores the selection change, so the dataset is not
    // moved again.
    following_ = true;
    if (row >= 0 && row < model_->rowCount()) {
        const QModelIndex target = model_->index(row, 0);
        if (currentIndex().row() != row)
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
        scrollTo(target, QAbstractItemView::EnsureVisible);
    } else {
        selectionModel()->clear();
    }
    following_ = false;
    viewport()->update();
}

} // namespace smulo::app
