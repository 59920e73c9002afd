// A check box bound to a boolean field ("Snel", "Slank"): checked for true,
// unchecked for false and NULL; it stores true or false.
#pragma once

#include "app/db/DBFieldControl.h"

#include <QCheckBox>

namespace smulo::app {

class TDBCheckBox : public QCheckBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBCheckBox(const QString &caption, QWidget *parent = nullptr);

protected:
    void ShowFieldValue() override;
    void WriteFieldValue() override;
};

} // namespace smulo::app
