// A drop-down list of fixed choices bound to a field (the star list: "",
// "1" to "5"). It shows the choice equal to the field's text; choosing the
// empty text stores NULL.
#pragma once

#include "app/db/DBFieldControl.h"

#include <QComboBox>

namespace smulo::app {

class TDBComboBox : public QComboBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBComboBox(const QStringList &choices, QWidget *parent = nullptr);

protected:
    void ShowFieldValue() override;
    void WriteFieldValue() override;
};

} // namespace smulo::app
