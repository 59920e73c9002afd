// The mail window: sends the current recipe as an attached recipe file.
// The window exists from the start of the program; its recipe label follows
// the main window's current recipe. Sending arrives with the mail feature.
#pragma once

#include <QDialog>

class QLabel;

namespace smulo::app {

class TFormMail : public QDialog {
    Q_OBJECT
public:
    explicit TFormMail(QWidget *parent = nullptr);

    // The recipe label (Label1): the name of the recipe to be mailed.
    void SetRecipeName(const QString &name);
    QString RecipeName() const;

private:
    QLabel *Label1_ = nullptr;
};

} // namespace smulo::app
