// The program's own pictures, painted in code so that they scale cleanly:
// the logo of the opening and about windows, the window icon, the mark
// glyph of the recipe list and the "Snel" and "Slank" icons.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace smulo::app {

QPixmap SmuloLogo(const QSize &size);    // a steaming pan on a plate, with room around it
QIcon SmuloIcon();                       // the window icon, at several sizes
QPixmap MarkGlyph();                     // 12x12: the mark of a marked recipe
QPixmap QuickIcon();                     // 16x16: a stopwatch, for "Snel"
QPixmap SlimIcon();                      // 16x16: a leaf, for "Slank"

} // namespace smulo::app
