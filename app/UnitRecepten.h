// Category management: the four category lists of the open recipe file.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormRecepten : public QDialog {
    Q_OBJECT
public:
    explicit TFormRecepten(QWidget *parent = nullptr);
};

} // namespace smulo::app
