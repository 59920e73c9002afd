#include "app/UnitEmailInstellingen.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormEmailInstellingen::TFormEmailInstellingen(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormEmailInstellingen"), QStringLiteral("Email-instellingen"), 420, 300);
}

} // namespace smulo::app
