#include "app/UnitProgress.h"

#include "app/services/WindowSetup.h"

#include <QLabel>
#include <QVBoxLayout>

namespace smulo::app {

TFormProgress::TFormProgress(QWidget *parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormProgress"), QStringLiteral(""), 266, 67);
    setFixedSize(266, 67);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // The skin colours every dialog; this small window stays white.
    setStyleSheet(QStringLiteral("QDialog#TFormProgress { background: #ffffff; }"));

    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(6, 4, 6, 4);
    label1_ = new QLabel(frame);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setAlignment(Qt::AlignCenter);
    // A result longer than the small window breaks over two lines instead
    // of losing its ends.
    label1_->setWordWrap(true);
    inner->addWidget(label1_);

    timer1_.setSingleShot(true);
    timer1_.setInterval(2000);
    connect(&timer1_, &QTimer::timeout, this, &QWidget::close);
}

} // namespace smulo::app
