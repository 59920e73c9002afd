// The table password window: the engine asks through it for the password of
// an encrypted table (during a database repair, for instance). The engine
// knows only its TPassDialog interface; InstallTablePasswordDialog hands it
// the Qt window below.
#pragma once

#include "engine/dataset/NimbTable.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace smulo::app {

// "Table authentication": the caller's text in lbName, a password edit Pass
// shown as "*", a default "OK" and a "Cancel" button.
class TPassDialogWindow : public QDialog {
    Q_OBJECT
public:
    explicit TPassDialogWindow(QWidget *parent = nullptr);

    QLabel *lbName() const { return lbName_; }
    QLineEdit *Pass() const { return pass_; }

private:
    QLabel *lbName_;
    QLineEdit *pass_;
};

// The engine's view of the window: shows it modally with `text`; on OK the
// typed password (at most 255 characters, Windows-1252) is handed back.
class TQtPassDialog : public TPassDialog {
public:
    bool Execute(const std::string &text, std::string &password) override;
};

// Installs TQtPassDialog as the engine's table password window.
void InstallTablePasswordDialog();

} // namespace smulo::app
