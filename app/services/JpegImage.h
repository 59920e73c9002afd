// JPEG photos in and out, through libjpeg-turbo. Recipe photos are stored as
// JPEG bytes; the windows show them as QImage.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <stdexcept>

namespace smulo::app {

class EJpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes JPEG bytes into an RGB image; raises EJpegError when the bytes
// are not a JPEG image or are damaged.
QImage DecodeJpeg(const QByteArray &bytes);

// Reads and decodes a JPEG file; raises EJpegError when it cannot.
QImage LoadJpegFile(const QString &fileName);

// Encodes an image as JPEG bytes at `quality` (1 to 100).
QByteArray EncodeJpeg(const QImage &image, int quality = 90);

} // namespace smulo::app
