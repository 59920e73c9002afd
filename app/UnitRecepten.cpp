#include "app/UnitRecepten.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormRecepten::TFormRecepten(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormRecepten"), QStringLiteral("Beheer rubrieken: items toevoegen, wijzigen of wissen"), 700, 460);
}

} // namespace smulo::app
