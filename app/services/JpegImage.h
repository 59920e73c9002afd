// JPEG photos in and out. Recipe photos are stored as complete JPEG files
// in field "Foto"; the windows show them as QImage.
//
// Decoding goes through libjpeg with our own error manager: the library's
// default reaction to a damaged file is to end the process, ours turns every
// fatal error into an EJpegError (warnings about damaged data are ignored
// and the decoder shows what it could read). The decoder works at the size
// the photo is shown: it picks the smallest of the library's scales (eighths)
// that still covers the box, so a 4000 by 3000 photo shown in a 170 by 141
// frame is decoded at one eighth and never held at full size. Sizes are
// bounded: a photo of more than kMaxSourcePixels, or a decoded image of more
// than kMaxDecodedPixels, is refused with an error instead of an allocation
// that would bring the machine to its knees.
//
// Encoding goes through TurboJPEG.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <stdexcept>

namespace smulo::app {

// A photo that cannot be read; the message is Dutch and names the cause.
class EJpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr qint64 kMaxSourcePixels = 120'000'000; // about 13,000 by 9,000
inline constexpr qint64 kMaxDecodedPixels = 16'000'000;

// The width and height stored in the JPEG header; raises EJpegError when the
// bytes are not a JPEG image.
QSize JpegSize(const QByteArray &bytes);

// Decodes JPEG bytes into an RGB image. With a non-empty `box` the image is
// decoded at the smallest scale whose result still covers the photo fitted
// proportionally into the box (never larger than the photo itself); the
// caller scales the rest of the way. Raises EJpegError when the bytes are not
// a JPEG image, are damaged beyond decoding or exceed the size bounds.
QImage DecodeJpeg(const QByteArray &bytes, QSize box = QSize());

// Decodes and scales the photo proportionally so that it fits `box` exactly
// on one side (smaller photos are enlarged), as the photo frame of the main
// window shows it.
QImage DecodeJpegToFit(const QByteArray &bytes, QSize box);

// Reads and decodes a JPEG file at full size; raises EJpegError when it cannot.
QImage LoadJpegFile(const QString &fileName);

// Encodes an image as JPEG bytes at `quality` (1 to 100).
QByteArray EncodeJpeg(const QImage &image, int quality = 90);

} // namespace smulo::app
