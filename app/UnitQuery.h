// Advanced operations: change or delete all recipes whose field meets a condition.
// The window exists from the start of the program; its contents arrive with
// the feature it serves.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormQuery : public QDialog {
    Q_OBJECT
public:
    explicit TFormQuery(QWidget *parent = nullptr);
};

} // namespace smulo::app
