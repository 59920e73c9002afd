// A one-line edit box bound to a string field (the recipe name while
// editing, the source). It takes no more characters than the field holds
// and only characters the recipe file can store.
#pragma once

#include "app/db/DBFieldControl.h"

#include <QLineEdit>

namespace smulo::app {

class TDBEdit : public QLineEdit, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr);

protected:
    void ShowFieldValue() override;
    void WriteFieldValue() override;
    void EditableChanged() override;
};

} // namespace smulo::app
