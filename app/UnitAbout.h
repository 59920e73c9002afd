// The about window: the picture, the version "1.65.002" and an "OK" button;
// the button and a click on the picture close it.
#pragma once

#include <QDialog>

namespace smulo::app {

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);

    static inline const QString kVersion = QStringLiteral("1.65.002");

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *picture_;
};

} // namespace smulo::app
