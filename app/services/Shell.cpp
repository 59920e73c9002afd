/*
 * Opens URLs through an installed opener when one is set, otherwise through QDesktopServices; an
 * empty opener restores the desktop behaviour.
 */
#include "app/services/Shell.h"

#include <QDesktopServices>

namespace smulo::app {
namespace {

TUrlOpener &Opener()
{
    static TUrlOpener opener;
    return opener;
}

} // namespace

void SetUrlOpener(TUrlOpener opener)
{
    Opener() = std::move(opener);
}

bool ShellOpen(const QUrl &url)
{
    if (Opener())
        return Opener()(url);
    return QDesktopServices::openUrl(url);
}

} // namespace smulo::app
