// The mail window: sends the current recipe as an attached recipe file.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormMail : public QDialog {
    Q_OBJECT
public:
    explicit TFormMail(QWidget *parent = nullptr);
};

} // namespace smulo::app
