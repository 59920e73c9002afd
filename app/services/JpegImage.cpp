#include "app/services/JpegImage.h"

#include <QFile>
#include <memory>
#include <turbojpeg.h>

namespace smulo::app {
namespace {

struct TurboHandleCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboHandleCloser>;

} // namespace

QImage DecodeJpeg(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw EJpegError("JPEG error: no image data");
    TurboHandle decoder(tjInitDecompress());
    if (!decoder)
        throw EJpegError("JPEG error: cannot start the decoder");
    const auto *source = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), source, size, &width, &height, &subsampling, &colourspace) != 0)
        throw EJpegError(std::string("JPEG error: ") + tjGetErrorStr2(decoder.get()));
    if (width <= 0 || height <= 0 || width > 30000 || height > 30000)
        throw EJpegError("JPEG error: unreasonable image size");
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        throw EJpegError("JPEG error: not enough memory for the image");
    if (tjDecompress2(decoder.get(), source, size, image.bits(), width, static_cast<int>(image.bytesPerLine()),
                      height, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(decoder.get()) == TJERR_FATAL)
        throw EJpegError(std::string("JPEG error: ") + tjGetErrorStr2(decoder.get()));
    return image;
}

QImage LoadJpegFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EJpegError("Cannot open " + fileName.toStdString());
    return DecodeJpeg(file.readAll());
}

QByteArray EncodeJpeg(const QImage &image, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TurboHandle encoder(tjInitCompress());
    if (!encoder || rgb.isNull())
        throw EJpegError("JPEG error: cannot start the encoder");
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
    if (tjCompress2(encoder.get(), rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()), rgb.height(),
                    TJPF_RGB, &output, &outputSize, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(output);
        throw EJpegError(std::string("JPEG error: ") + tjGetErrorStr2(encoder.get()));
    }
    QByteArray result(reinterpret_cast<const char *>(output), static_cast<qsizetype>(outputSize));
    tjFree(output);
    return result;
}

} // namespace smulo::app
