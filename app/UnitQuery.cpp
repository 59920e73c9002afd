#include "app/UnitQuery.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormQuery::TFormQuery(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormQuery"), QStringLiteral("Geavanceerde bewerkingen"), 503, 258);
}

} // namespace smulo::app
