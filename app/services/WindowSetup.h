// The common start of every window's constructor: object name (the class
// name, so tests find windows by it), caption and client size.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace smulo::app {

inline void SetUpWindow(QWidget *window, const QString &className, const QString &caption, int clientWidth,
                        int clientHeight)
{
    window->setObjectName(className);
    window->setWindowTitle(caption);
    window->resize(clientWidth, clientHeight);
}

// A push button that Enter in a box of the window does not press.
inline QPushButton *DialogButton(QWidget *parent, const char *name, const QString &caption, const QString &hint = QString())
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
}

} // namespace smulo::app
