// The large-photo window: the current recipe's photo, shown large.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormFoto : public QDialog {
    Q_OBJECT
public:
    explicit TFormFoto(QWidget *parent = nullptr);
};

} // namespace smulo::app
