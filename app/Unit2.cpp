/*
 * Shows a frameless, always-on-top splash window centred on the primary screen. The constructor
 * builds a picture label above a slogan label and lets FormCreate choose the picture: "splash.jpg"
 * from the program directory, scaled to the window, or else the built-in logo with the slogan
 * beneath it. A one-second timer then drives Timer1Timer, which counts ticks in ticks_ and closes
 * the window once enough have passed.
 */
#include "app/Unit2.h"

#include "app/services/Artwork.h"
#include "app/services/JpegImage.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace smulo::app {

TForm2::TForm2(const QString &programDirectory, QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen)
{
    // The style sheet below selects by this object name, so the white background applies to this
    // widget and not to its child labels.
    setObjectName(QStringLiteral("Form2"));
    setFixedSize(585, 406);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setStyleSheet(QStringLiteral("QWidget#Form2 { background: white; }"));

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("Image1"));
    picture_->setAlignment(Qt::AlignCenter);
    slogan_ = new QLabel(kSlogan, this);
    slogan_->setObjectName(QStringLiteral("Label1"));
    slogan_->setAlignment(Qt::AlignCenter);
    slogan_->setStyleSheet(QStringLiteral("color: #7a3418; font: italic 15pt 'DejaVu Serif';"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 24);
    layout->addWidget(picture_, 1);
    layout->addWidget(slogan_);

    // This must come after setFixedSize, because FormCreate scales the picture to size().
    FormCreate(programDirectory);

    // With no primary screen, the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    timer1_.setInterval(1000);
    connect(&timer1_, &QTimer::timeout, this, &TForm2::Timer1Timer);
    timer1_.start();
}

void TForm2::FormCreate(const QString &programDirectory)
{
    // The name is appended with no separator, so programDirectory must already end with one for
    // the file to be found inside it.
    const QString splashFile = programDirectory + QStringLiteral("splash.jpg");
    if (QFileInfo(splashFile).isFile()) {
        try {
            const QImage image = LoadJpegFile(splashFile);
            // The picture is scaled to the whole window with its aspect kept; a 1170x406 picture
            // becomes 585x203.
            picture_->setPixmap(QPixmap::fromImage(image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            slogan_->hide();
            return;
        } catch (const EJpegError &) {
            // An unreadable picture: keep the built-in one.
        }
    }
    // Reached when the file is missing or LoadJpegFile throws EJpegError; other exceptions leave
    // the constructor.
    picture_->setPixmap(SmuloLogo(QSize(300, 300)));
}

void TForm2::Timer1Timer()
{
    ++ticks_;
    // The third timeout comes about three seconds after start; stopping first means no further
    // ticks arrive after close.
    if (ticks_ >= 3) {
        timer1_.stop();
        close();
    }
}

} // namespace smulo::app
