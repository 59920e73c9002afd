// The default category lists a new recipe file starts with.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormRubrieken : public QDialog {
    Q_OBJECT
public:
    explicit TFormRubrieken(QWidget *parent = nullptr);
};

} // namespace smulo::app
