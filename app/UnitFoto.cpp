/*
 * Builds a frameless, always-on-top tool window: a light-grey margin around a white panel that
 * holds one label for the photo. ShowPhoto clears the label first, so an empty array or a failed
 * decode leaves it blank. One event filter is installed on the label, the panel and the window
 * itself, and handles the left button. A press on a shown photo closes the window; any other press
 * starts a drag that follows the mouse until release. Each show runs the activate handler and then
 * centres the window on the primary screen.
 */
#include "app/UnitFoto.h"

#include "app/services/JpegImage.h"
#include "app/services/WindowSetup.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace smulo::app {

TFormFoto::TFormFoto(QWidget *parent) : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    SetUpWindow(this, QStringLiteral("TFormFoto"), QStringLiteral(""), 552, 405);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(233, 233, 233));
    setPalette(grey);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("sPanel1"));
    panel_->setAutoFillBackground(true);
    QPalette white = panel_->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel_->setPalette(white);
    auto *inner = new QVBoxLayout(panel_);
    image1_ = new QLabel(panel_);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setAlignment(Qt::AlignCenter);
    image1_->setMinimumSize(1, 1);
    inner->addWidget(image1_);
    outer->addWidget(panel_);

    image1_->installEventFilter(this);
    panel_->installEventFilter(this);
    installEventFilter(this);
}

void TFormFoto::ShowPhoto(const QByteArray &jpeg)
{
    ClearPhoto();
    if (jpeg.isEmpty())
        return;
    try {
        // Decoded for the panel, reduced when larger, never enlarged.
        const QSize box = panel_->contentsRect().size().expandedTo(QSize(520, 370));
        QImage image = DecodeJpeg(jpeg, box);
        // An image still larger than the box is scaled down keeping its aspect ratio: 1040 by 600
        // into 520 by 370 becomes 520 by 300.
        if (image.width() > box.width() || image.height() > box.height())
            image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image1_->setPixmap(QPixmap::fromImage(image));
    } catch (const EJpegError &) {
        // The main window reports a photo it cannot show; this one stays empty.
    }
}

void TFormFoto::ClearPhoto()
{
    image1_->clear();
}

bool TFormFoto::HasPhoto() const
{
    return !image1_->pixmap().isNull();
}

void TFormFoto::FormActivate()
{
    if (onActivate_)
        onActivate_(*this);
    // Centred after the handler runs, using the current size; with no primary screen the window
    // stays where it is.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormFoto::Image1Click()
{
    close();
}

void TFormFoto::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

bool TFormFoto::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Without a photo, a press on the label starts a drag like the background.
        if (watched == image1_ && HasPhoto()) {
            Image1Click();
            return true;
        }
        // The background acts as a title bar.
        dragging_ = true;
        // The cursor's offset from the frame's top-left is kept, so the grab point stays under the
        // cursor while moving.
        dragOffset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        return true;
    }
    // Moves and releases are consumed only while a drag runs; otherwise they go to the base
    // filter.
    if (event->type() == QEvent::MouseMove && dragging_) {
        move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - dragOffset_);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && dragging_) {
        dragging_ = false;
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace smulo::app
