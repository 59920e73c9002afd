#include "app/UnitExport.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormExport::TFormExport(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormExport"), QStringLiteral("Exporteer recepten naar een ander Smulobestand"), 686, 422);
}

} // namespace smulo::app
