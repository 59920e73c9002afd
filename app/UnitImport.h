// The import window: copies recipes from other recipe files.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormImport : public QDialog {
    Q_OBJECT
public:
    explicit TFormImport(QWidget *parent = nullptr);
};

} // namespace smulo::app
