/*
 * Adapts a dataset to a Qt table model. TLink maps the data link's notifications: activation and
 * layout changes reset the model, and a change of the records either resets it (when the count
 * changed) or repaints every cell. An edit of one record repaints its row, and a scroll only calls
 * the current-moved handler. Cells are read through ReadRow, which places a positional read on the
 * requested record while its callback runs.
 */
#include "app/db/DataSetModel.h"

#include "app/db/QtText.h"
#include "platform/core/ExceptionHandler.h"
#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"

namespace smulo::app {

class TDataSetModel::TLink : public TDataLink {
public:
    explicit TLink(TDataSetModel &model) : model_(model) {}

protected:
    void ActiveChanged() override
    {
        GuardedCall([this] { model_.Reload(); });
    }
    void DataSetChanged() override
    {
        GuardedCall([this] { model_.RowsChanged(); });
    }
    void DataSetScrolled(int) override
    {
        GuardedCall([this] { model_.CurrentMoved(); });
    }
    void LayoutChanged() override
    {
        GuardedCall([this] { model_.Reload(); });
    }
    void RecordChanged(TField *) override
    {
        GuardedCall([this] { model_.RecordChanged(); });
    }

private:
    TDataSetModel &model_;
};

TDataSetModel::TDataSetModel(QObject *parent) : QAbstractTableModel(parent), link_(std::make_unique<TLink>(*this)) {}

TDataSetModel::~TDataSetModel() = default;

void TDataSetModel::SetDataSource(TDataSource *source)
{
    link_->SetDataSource(source);
    Reload();
}

TDataSet *TDataSetModel::DataSet() const
{
    // A closed dataset counts as none, so every reader sees zero rows.
    return link_->Active() ? link_->DataSet() : nullptr;
}

void TDataSetModel::SetFieldNames(std::vector<std::string> fieldNames)
{
    // Changing the columns invalidates every index the view holds, so the model is reset.
    beginResetModel();
    fieldNames_ = std::move(fieldNames);
    endResetModel();
}

bool TDataSetModel::ReadRow(int row, int column, const std::function<void(TField *field)> &read) const
{
    TDataSet *dataSet = DataSet();
    // Rows are checked against the cached count, which is the count the view was last told.
    if (!dataSet || row < 0 || row >= rowCount_ || column < 0 || column >= columnCount())
        return false;
    // Model rows start at 0 and records at 1, so row 0 is record 1. Found() is false when that
    // record is gone.
    TPositionalRead positional(*dataSet, row + 1);
    if (!positional.Found())
        return false;
    // FindField's result is passed on as it is, nullptr for an unknown field name.
    read(dataSet->FindField(fieldNames_[static_cast<size_t>(column)]));
    return true;
}

int TDataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowCount_;
}

int TDataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(fieldNames_.size());
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    QString text;
    GuardedCall([&] {
        ReadRow(index.row(), index.column(), [&](TField *field) {
            if (!field)
                return;
            // A boolean cell shows a single mark when it is true and stays empty when it is false
            // or null. Other types show their display text.
            if (field->DataType() == ftBoolean)
                text = !field->IsNull() && field->AsBoolean() ? QStringLiteral("\u2713") : QString();
            else
                text = FromEngineText(field->DisplayText());
        });
    });
    return text;
}

void TDataSetModel::Reload()
{
    beginResetModel();
    TDataSet *dataSet = DataSet();
    rowCount_ = dataSet ? dataSet->RecordCount() : 0;
    endResetModel();
    // After a reset the view has lost its selection, so the handler lets it select the current
    // record again.
    CurrentMoved();
}

void TDataSetModel::RowsChanged()
{
    TDataSet *dataSet = DataSet();
    const int count = dataSet ? dataSet->RecordCount() : 0;
    // With the same count the rows stay: 12 records before and 12 after mark all 12 rows by every
    // column as changed, without a reset.
    if (count != rowCount_) {
        beginResetModel();
        rowCount_ = count;
        endResetModel();
    } else if (rowCount_ > 0 && columnCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount_ - 1, columnCount() - 1));
    }
    CurrentMoved();
}

void TDataSetModel::RecordChanged()
{
    TDataSet *dataSet = DataSet();
    // Skipped for an empty dataset and while inserting. Otherwise RecNo 1 maps to row 0, and a row
    // outside the known count is ignored.
    if (dataSet && !dataSet->IsEmpty() && dataSet->State() != dsInsert) {
        const int row = dataSet->RecNo() - 1;
        if (row >= 0 && row < rowCount_)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

void TDataSetModel::CurrentMoved()
{
    // With no handler set, nothing happens.
    if (onCurrentMoved_)
        onCurrentMoved_();
}

} // namespace smulo::app
