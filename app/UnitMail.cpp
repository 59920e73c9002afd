#include "app/UnitMail.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormMail::TFormMail(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormMail"), QStringLiteral("Mail een recept"), 646, 443);
}

} // namespace smulo::app
