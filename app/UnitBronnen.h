// The sources list: every distinct source of the open recipe file.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormBronnen : public QDialog {
    Q_OBJECT
public:
    explicit TFormBronnen(QWidget *parent = nullptr);
};

} // namespace smulo::app
