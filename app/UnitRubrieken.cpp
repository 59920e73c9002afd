#include "app/UnitRubrieken.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormRubrieken::TFormRubrieken(QWidget *parent) : QDialog(parent, Qt::Dialog)
{
    SetUpWindow(this, QStringLiteral("TFormRubrieken"), QStringLiteral("Rubrieken"), 600, 420);
}

} // namespace smulo::app
