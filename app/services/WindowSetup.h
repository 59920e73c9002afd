// The common start of every window's constructor: object name (the class
// name, so tests find windows by it), caption and client size.
#pragma once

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

} // namespace smulo::app
