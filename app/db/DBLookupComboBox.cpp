/*
 * Binds a combo box to a field while taking its entries from another dataset. TListLink refills
 * the list from that dataset's listField_ column whenever it opens, closes, changes or is rebound.
 * The field link selects the entry equal to the field's value, and a value missing from the list
 * is shown as placeholder text.
 */
#include "app/db/DBLookupComboBox.h"

#include "app/db/QtText.h"
#include "platform/core/ExceptionHandler.h"
#include "platform/data/DataSet.h"

namespace smulo::app {

// Hears the category table: its contents changed (opened, closed, posted,
// refreshed) or its fields were rebound. A plain move is not a change.
class TDBLookupComboBox::TListLink : public TDataLink {
public:
    explicit TListLink(TDBLookupComboBox &owner) : owner_(owner) {}

protected:
    void ActiveChanged() override { Refill(); }
    void DataSetChanged() override { Refill(); }
    // Scrolling only moves the list's cursor, so the entries stay the same.
    void DataSetScrolled(int) override {}
    void LayoutChanged() override { Refill(); }

private:
    void Refill()
    {
        GuardedCall([this] { owner_.FillList(); });
    }
    TDBLookupComboBox &owner_;
};

TDBLookupComboBox::TDBLookupComboBox(QWidget *parent) : QComboBox(parent), listLink_(std::make_unique<TListLink>(*this))
{
    connect(this, &QComboBox::activated, this, [this] { UserChanged(); });
}

TDBLookupComboBox::~TDBLookupComboBox() = default;

void TDBLookupComboBox::SetListSource(TDataSource *source, const std::string &listField)
{
    listField_ = listField;
    listLink_->SetDataSource(source);
    FillList();
}

void TDBLookupComboBox::FillList()
{
    // The text shown before clearing, chosen entry or placeholder, is selected again after the
    // refill.
    const QString shown = currentIndex() >= 0 ? currentText() : placeholderText();
    clear();
    TDataSet *list = listLink_->DataSet();
    if (list && listLink_->Active()) {
        if (TField *field = list->FindField(listField_)) {
            const int count = list->RecordCount();
            for (int recNo = 1; recNo <= count; ++recNo) {
                // Each record is read in place by number, so the list dataset's current record
                // does not move.
                TPositionalRead read(*list, recNo);
                if (read.Found())
                    addItem(FromEngineText(field->AsString()));
            }
        }
    }
    SelectValue(shown);
}

void TDBLookupComboBox::SelectValue(const QString &value)
{
    // Exact, case-sensitive match; with none found, no entry is selected and the value shows as
    // placeholder.
    const int index = findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    setCurrentIndex(index);
    setPlaceholderText(index < 0 ? value : QString());
}

void TDBLookupComboBox::ShowFieldValue()
{
    SelectValue(Field() ? FromEngineText(Field()->AsString()) : QString());
}

void TDBLookupComboBox::WriteFieldValue()
{
    Field()->SetAsString(ToEngineText(currentText()));
}

} // namespace smulo::app
