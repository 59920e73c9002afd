// The mail account settings.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormEmailInstellingen : public QDialog {
    Q_OBJECT
public:
    explicit TFormEmailInstellingen(QWidget *parent = nullptr);
};

} // namespace smulo::app
