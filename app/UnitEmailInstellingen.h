// The mail account settings: server, user name, password, sender address
// and sender name, edited in memory for the mail window. The window has no
// cancel: what the fields hold when it closes is taken back.
#pragma once

#include "app/services/MailSettings.h"

#include <QDialog>

class QLineEdit;

namespace smulo::app {

class TFormEmailInstellingen : public QDialog {
    Q_OBJECT
public:
    explicit TFormEmailInstellingen(QWidget *parent = nullptr);

    void SetSettings(const TMailSettings &settings);
    TMailSettings Settings() const;

    // Puts the focus on the sender's name.
    void FormActivate();
    // "Ok": closes the window.
    void bsSkinButtonbClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *eServer_ = nullptr;
    QLineEdit *eNaam_ = nullptr;
    QLineEdit *ePW_ = nullptr;
    QLineEdit *eEmail_ = nullptr;
    QLineEdit *eNaam1_ = nullptr;
};

} // namespace smulo::app
