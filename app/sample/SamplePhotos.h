// Pictures for the sample collection, painted in code: a dish seen from
// above on a kitchen table, in one of a few styles ("soep", "bord", "taart",
// ...) and two colours of the recipe. The same name always gives the same
// picture, so the sample file is the same at every build.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace smulo::app::sample {

inline constexpr int kPhotoWidth = 500;
inline constexpr int kPhotoHeight = 400;

// False when `style` is not one of the styles below.
bool KnownPhotoStyle(const QString &style);

// A photo of `style` in the colours `main` and `accent`; `seed` varies the
// details (garnish, grain of the table) between recipes of one style.
QImage PaintSamplePhoto(const QString &style, const QColor &main, const QColor &accent, quint32 seed);

} // namespace smulo::app::sample
