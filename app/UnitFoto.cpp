#include "app/UnitFoto.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormFoto::TFormFoto(QWidget *parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormFoto"), QStringLiteral(""), 552, 405);
}

} // namespace smulo::app
