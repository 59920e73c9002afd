#include "app/UnitProgress.h"

#include "app/services/WindowSetup.h"

namespace smulo::app {

TFormProgress::TFormProgress(QWidget *parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormProgress"), QStringLiteral(""), 266, 67);
}

} // namespace smulo::app
