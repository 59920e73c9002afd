/*
 * Shows every exception that reaches the runtime layer's handler as an error box over the active
 * window, with the text ErrorText gives for it.
 */
#include "app/services/ErrorDisplay.h"

#include "app/db/QtText.h"
#include "app/services/MessageBox.h"
#include "platform/core/ExceptionHandler.h"

#include <QApplication>

namespace smulo::app {

void ShowGeneralError(const std::exception &error)
{
    // activeWindow is null when no window of the application is active.
    ShowMessageBox(QApplication::activeWindow(), ErrorText(error), TMsgKind::Error);
}

void InstallGeneralErrorDisplay()
{
    SetExceptionHandler([](const std::exception &error) { ShowGeneralError(error); });
}

} // namespace smulo::app
