/*
 * Turns photo files into the JPEG bytes stored with a recipe, and writes stored photos back. Both
 * loaders read through ReadPhotoFile, require the JPEG start marker and a successful decode, and
 * turn every failure, decoder errors included, into one EJpegError naming the path. PhotoFromFile
 * also shrinks oversized photos with ReducedPhotoSize and encodes them again. WritePhotoFile uses
 * QSaveFile, so the target is replaced only on success.
 */
#include "app/services/PhotoFile.h"

#include "app/services/JpegImage.h"

#include <QFile>
#include <QSaveFile>
#include <cmath>

namespace smulo::app {
namespace {

[[noreturn]] void RaiseUnopenable(const QString &path)
{
    throw EJpegError(("Kan bestand " + path + " niet openen.").toStdString());
}

// The file's bytes, when it can be read and is not larger than a photo may be.
QByteArray ReadPhotoFile(const QString &path)
{
    QFile file(path);
    // The size limit is checked before reading, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPhotoFileBytes)
        RaiseUnopenable(path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        RaiseUnopenable(path);
    return bytes;
}

bool StartsAsJpeg(const QByteArray &bytes)
{
    return bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8 &&
           static_cast<uint8_t>(bytes[2]) == 0xFF;
}

int NearestEven(float value)
{
    return static_cast<int>(std::nearbyint(value)); // the default rounding takes halves to even
}

} // namespace

QSize ReducedPhotoSize(QSize size)
{
    // Empty or invalid sizes are returned unchanged.
    if (size.width() <= 0 || size.height() <= 0)
        return size;
    if (size.width() <= kPhotoMaxWidth && size.height() <= kPhotoMaxHeight)
        return size;
    const float ratio = static_cast<float>(size.height()) / static_cast<float>(size.width());
    QSize reduced;
    // Example: 1000 by 1500 has ratio 1.5, at least 1.25, so the height becomes 400 and the width
    // 400 / 1.5 = 266.67, rounded to 267. 2000 by 1000 has ratio 0.5, so the width becomes 500 and
    // the height 250.
    if (ratio >= kPhotoRatio)
        reduced = QSize(NearestEven(static_cast<float>(kPhotoMaxHeight) / ratio), kPhotoMaxHeight);
    else
        reduced = QSize(kPhotoMaxWidth, NearestEven(static_cast<float>(kPhotoMaxWidth) * ratio));
    // A very thin photo can round one side to 0 (5000 by 1 gives 500 * 0.0002 = 0.1, so 0); each
    // side is kept at least 1 pixel.
    reduced = reduced.expandedTo(QSize(1, 1));
    // Example: 410 by 410 is higher than 400, but ratio 1 gives 500 by 500, larger than the photo,
    // so 410 by 410 is kept.
    if (reduced.width() > size.width() || reduced.height() > size.height())
        return size; // never enlarged
    return reduced;
}

QByteArray PhotoFromFile(const QString &path)
{
    const QByteArray bytes = ReadPhotoFile(path);
    if (!StartsAsJpeg(bytes))
        RaiseUnopenable(path);
    try {
        const QSize size = JpegSize(bytes);
        const QSize reduced = ReducedPhotoSize(size);
        if (reduced == size) {
            // A photo kept at its size is stored byte for byte, but it is still decoded once, with
            // the result discarded, so a corrupt file is refused now.
            DecodeJpeg(bytes, QSize(kPhotoMaxWidth, kPhotoMaxHeight)); // it must decode
            return bytes;
        }
        // Decoded at the smallest scale that still covers the new size.
        const QImage decoded = DecodeJpeg(bytes, reduced);
        // Scaled smoothly to exactly `reduced`, ignoring aspect, since that size already follows
        // the ratio; then encoded at kPhotoQuality.
        return EncodeJpeg(decoded.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), kPhotoQuality);
    } catch (const EJpegError &) {
        // RaiseUnopenable never returns, so no return statement is needed after the catch.
        RaiseUnopenable(path);
    }
}

QByteArray PastedPhoto(const QString &path)
{
    const QByteArray bytes = ReadPhotoFile(path);
    if (!StartsAsJpeg(bytes))
        RaiseUnopenable(path);
    try {
        // The decode result is discarded; it only proves that the pasted bytes decode.
        DecodeJpeg(bytes, QSize(kPhotoMaxWidth, kPhotoMaxHeight));
    } catch (const EJpegError &) {
        RaiseUnopenable(path);
    }
    return bytes;
}

bool WritePhotoFile(const QString &path, const QByteArray &jpeg)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file; cancelling or a failed commit leaves any existing file
    // at `path` as it was.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as failure.
    if (file.write(jpeg) != jpeg.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace smulo::app
