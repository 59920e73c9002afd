/*
 * Shows a frameless about dialog with the logo, the program name, the version text and a default
 * OK button. Besides the button, a mouse release on the picture accepts the dialog. The dialog
 * catches that release through an event filter it installs on its own picture label, which it
 * keeps in picture_ for the comparison.
 */
#include "app/UnitAbout.h"

#include "app/services/Artwork.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace smulo::app {

TFormAbout::TFormAbout(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("TFormAbout"));
    setWindowTitle(QStringLiteral("About"));
    // With the native frame removed, this style sheet draws the window's border.
    setStyleSheet(QStringLiteral("QDialog#TFormAbout { background: white; border: 2px solid palette(mid); }"));

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(SmuloLogo(QSize(220, 220)));
    picture->setAlignment(Qt::AlignCenter);
    picture->installEventFilter(this);
    picture_ = picture;

    auto *name = new QLabel(QStringLiteral("Smulo Recepten"), this);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("font: bold 16pt;"));
    auto *version = new QLabel(kVersion, this);
    version->setObjectName(QStringLiteral("LabelVersie"));
    version->setAlignment(Qt::AlignCenter);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    // Being the default button, OK also fires on Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}

bool TFormAbout::eventFilter(QObject *watched, QEvent *event)
{
    // Only the release on the picture counts; returning true consumes it, and every other event
    // goes to the base filter.
    if (watched == picture_ && event->type() == QEvent::MouseButtonRelease) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace smulo::app
