// The application's general error display: an error box with the error's
// text, for every error that ends a user action without a message of its
// own. Installed as the runtime layer's exception handler, so errors caught
// in event handlers (GuardedCall) arrive here.
#pragma once

#include <exception>

namespace smulo::app {

// Shows the error box (through the message boxes, so tests can record it).
void ShowGeneralError(const std::exception &error);

// Makes ShowGeneralError the runtime layer's exception handler.
void InstallGeneralErrorDisplay();

} // namespace smulo::app
