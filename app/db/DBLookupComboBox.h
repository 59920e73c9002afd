// A drop-down list bound to a text field whose choices are the values of a
// field of a second dataset, in that dataset's order: a recipe's category
// ("Type", "Soort", "Menugang", "Keuken") chosen from its category table.
// The list is read again whenever the category table changes; moving through
// the category table does not change it. A stored value that is not in the
// list is still shown (greyed, as the placeholder) and kept unless the user
// picks another one.
#pragma once

#include "app/db/DBFieldControl.h"

#include <QComboBox>
#include <memory>

namespace smulo::app {

class TDBLookupComboBox : public QComboBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBLookupComboBox(QWidget *parent = nullptr);
    ~TDBLookupComboBox() override;

    // The dataset and field the choices come from.
    void SetListSource(TDataSource *source, const std::string &listField);

protected:
    void ShowFieldValue() override;
    void WriteFieldValue() override;

private:
    class TListLink;
    void FillList();
    void SelectValue(const QString &value);

    std::unique_ptr<TListLink> listLink_;
    std::string listField_;
};

} // namespace smulo::app
