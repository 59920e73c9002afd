// A label showing the display text of one field of the current record
// (the recipe name over the view, the category values, source and stars).
#pragma once

#include "app/db/DBFieldControl.h"

#include <QLabel>

namespace smulo::app {

class TDBText : public QLabel, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBText(QWidget *parent = nullptr);

protected:
    void ShowFieldValue() override;
    void WriteFieldValue() override {}
};

} // namespace smulo::app
