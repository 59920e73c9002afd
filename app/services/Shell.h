// The shell's "open" of a file or web address, in the user's own program
// for it. Tests install an opener that records the addresses instead.
#pragma once

#include <QUrl>
#include <functional>

namespace smulo::app {

// Opens `url`; returns false when no program could be started for it.
bool ShellOpen(const QUrl &url);

using TUrlOpener = std::function<bool(const QUrl &)>;
void SetUrlOpener(TUrlOpener opener);

} // namespace smulo::app
