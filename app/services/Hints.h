// Pop-up hints are Qt tool tips; the "Hints" menu item switches all of them
// on or off at once for the whole application.
#pragma once

namespace smulo::app {

void SetHintsEnabled(bool enabled);
bool HintsEnabled();

} // namespace smulo::app
