#include "app/UnitBronnen.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormBronnen::TFormBronnen(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormBronnen"), QStringLiteral("Bronnenlijst"), 489, 456);
}

} // namespace smulo::app
