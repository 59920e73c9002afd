// The export window: copies recipes into another recipe file.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormExport : public QDialog {
    Q_OBJECT
public:
    explicit TFormExport(QWidget *parent = nullptr);
};

} // namespace smulo::app
