// Recipe photos from files: the size a loaded photo is stored at, loading
// a photo file for a recipe (reduced and encoded again when it is larger
// than the photo frame allows), checking a pasted file, and writing a
// stored photo back to a file.
//
// A photo from a file is kept within kPhotoMaxWidth by kPhotoMaxHeight:
// when it is wider or higher, its height-to-width ratio decides which side
// meets its bound (a ratio of at least kPhotoRatio: the height; otherwise
// the width) and the other side follows the ratio. A photo is never
// enlarged: when the computed size exceeds the photo's own on either side
// (ratios between 0.8 and 1.25 just above a bound), the photo is kept as
// it is.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace smulo::app {

inline constexpr int kPhotoMaxWidth = 500;
inline constexpr int kPhotoMaxHeight = 400;
inline constexpr float kPhotoRatio = 1.25f; // height / width
// The largest photo file taken, loaded or pasted.
inline constexpr qint64 kMaxPhotoFileBytes = 64 * 1024 * 1024;
// The quality a reduced photo is encoded with.
inline constexpr int kPhotoQuality = 75;

// The size a photo of `size` is stored at (equal to `size` when it is kept).
QSize ReducedPhotoSize(QSize size);

// The bytes to store for the photo file at `path`: the file itself when its
// size is kept, otherwise the photo drawn at the reduced size and encoded
// again as JPEG. Raises EJpegError ("Kan bestand <path> niet openen.") when
// the file cannot be read or is not a JPEG photo that decodes.
QByteArray PhotoFromFile(const QString &path);

// The bytes of the file at `path`, unchanged, when it is a JPEG photo
// (starts with FF D8 FF and decodes) of at most kMaxPhotoFileBytes; raises
// EJpegError ("Kan bestand <path> niet openen.") otherwise.
QByteArray PastedPhoto(const QString &path);

// Writes `jpeg` to `path` as it is; false when the file cannot be written
// (a partly written file is removed).
bool WritePhotoFile(const QString &path, const QByteArray &jpeg);

} // namespace smulo::app
