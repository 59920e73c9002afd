// The makers' window: a read-only scrolling text from the people behind Smulo.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormMakers : public QDialog {
    Q_OBJECT
public:
    explicit TFormMakers(QWidget *parent = nullptr);
};

} // namespace smulo::app
