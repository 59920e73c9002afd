// A Qt table model over a dataset: one row per visible record, in the
// dataset's current order, one column per listed field. It reads the rows
// the view asks for through the positional read (TPositionalRead), so
// painting never moves the dataset's cursor and never depends on how many
// records there are: a list of 100,000 recipes costs what its visible rows
// cost.
//
// The model follows the dataset through a data link. Opening, closing and
// every change of the set of records (filter, order, post, delete) reset or
// refresh the rows; moves of the cursor change nothing in the model and are
// handed to OnCurrentMoved, so the view can select the current record.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace smulo {
class TDataSet;
class TDataSource;
class TField;
} // namespace smulo

namespace smulo::app {

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSetModel(QObject *parent = nullptr);
    ~TDataSetModel() override;

    void SetDataSource(TDataSource *source);
    TDataSet *DataSet() const;
    // The fields shown, one per column.
    void SetFieldNames(std::vector<std::string> fieldNames);
    const std::vector<std::string> &FieldNames() const { return fieldNames_; }

    // Makes the record shown at `row` readable through the dataset's fields
    // while `read` runs (the field of `column` is handed over, nullptr when
    // the dataset has no such field). False, without calling `read`, when
    // there is no such record.
    bool ReadRow(int row, int column, const std::function<void(TField *field)> &read) const;

    // Called after every notification of the dataset, when the view should
    // select the current record again.
    void SetOnCurrentMoved(std::function<void()> handler) { onCurrentMoved_ = std::move(handler); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    class TLink;
    friend class TLink;
    void Reload();
    void RowsChanged();
    void RecordChanged();
    void CurrentMoved();

    std::unique_ptr<TLink> link_;
    std::vector<std::string> fieldNames_;
    int rowCount_ = 0;
    std::function<void()> onCurrentMoved_;
};

} // namespace smulo::app
