#include "app/UnitImport.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormImport::TFormImport(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormImport"), QStringLiteral("Importeer recepten vanuit een Smulobestand"), 684, 536);
}

} // namespace smulo::app
