/*
 * Decodes JPEG bytes with libjpeg and encodes images with TurboJPEG. All decoding runs through
 * DecodeInto on a TDecodeJob, which installs the longjmp error manager, reads the header, checks
 * the size bounds, picks a reduced scale and fills an RGB888 QImage row by row. Its TDecodeOutcome
 * is turned into an EJpegError by RaiseOutcome. JpegSize stops after the header, DecodeJpeg
 * decodes at the reduced scale, and DecodeJpegToFit finishes the scaling with Qt.
 */
#include "app/services/JpegImage.h"

#include <QFile>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <turbojpeg.h>

#include <jpeglib.h>

namespace smulo::app {
namespace {

// ---- decoding through libjpeg -------------------------------------------------
//
// libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours jumps back to the setjmp in DecodeInto. Everything the decoder builds
// lives in TDecodeJob, outside that function's frame, so the jump skips no
// C++ destructor and leaves no local in an indeterminate state.

struct TErrorManager {
    jpeg_error_mgr pub; // first member: libjpeg sees a jpeg_error_mgr
    std::jmp_buf jump;
    // Filled by JpegErrorExit before the jump so RaiseOutcome can quote the library's text; it
    // stays empty for TooLarge.
    char message[JMSG_LENGTH_MAX] = {};
};

extern "C" void JpegErrorExit(j_common_ptr info)
{
    // The cast holds because info->err points at pub, the first member of TErrorManager.
    auto *errors = reinterpret_cast<TErrorManager *>(info->err);
    (*info->err->format_message)(info, errors->message);
    // Lands in the setjmp in DecodeInto, which then returns 1.
    std::longjmp(errors->jump, 1);
}

// Warnings (damaged data, premature end) and trace messages: the decoder
// goes on with what it has, and nothing is printed.
extern "C" void JpegEmitMessage(j_common_ptr, int) {}
extern "C" void JpegOutputMessage(j_common_ptr) {}

// HeaderOnly is the success outcome for JpegSize and Decoded the one for DecodeJpeg; Failed and
// TooLarge are errors.
enum class TDecodeOutcome { Decoded, HeaderOnly, Failed, TooLarge };

struct TDecodeJob {
    const QByteArray *bytes = nullptr;
    QSize box;                // empty: full size
    bool headerOnly = false;
    jpeg_decompress_struct info{};
    TErrorManager errors;
    // Taken from the header before the bounds checks, so a TooLarge message can name it.
    QSize sourceSize;
    QImage image;
    std::unique_ptr<JSAMPLE[]> cmykRow; // one row of a CMYK photo
};

// The smallest scale (in eighths) at which `source` still covers `source`
// fitted proportionally into `box`.
int ScaleNumerator(QSize source, QSize box)
{
    // For a 4000 by 3000 photo in a 170 by 141 box, fit is 0.0425 and the needed size is 170 by
    // 128; at numerator 1 the result is 500 by 375, which covers it, so 1 is returned. A box
    // larger than the photo needs more than full size, no numerator up to 7 covers it, and the
    // loop falls through to 8, which is full size.
    if (box.isEmpty())
        return 8;
    const double fit = std::min(double(box.width()) / source.width(), double(box.height()) / source.height());
    const double neededWidth = std::ceil(source.width() * fit);
    const double neededHeight = std::ceil(source.height() * fit);
    for (int numerator = 1; numerator < 8; ++numerator) {
        const double width = std::ceil(source.width() * numerator / 8.0);
        const double height = std::ceil(source.height() * numerator / 8.0);
        if (width >= neededWidth && height >= neededHeight)
            return numerator;
    }
    return 8;
}

// CMYK as Adobe writes it (inverted): the colour is ink times key.
void CmykRowToRgb(const JSAMPLE *cmyk, uchar *rgb, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        // Plain CMYK is inverted first so one formula serves both forms; for example, inverted c
        // 255 and k 128 give 255 * 128 / 255 = 128.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgb[0] = static_cast<uchar>(c * k / 255);
        rgb[1] = static_cast<uchar>(m * k / 255);
        rgb[2] = static_cast<uchar>(y * k / 255);
    }
}

void ReadRows(TDecodeJob &job)
{
    jpeg_decompress_struct &info = job.info;
    // CMYK rows go through the side buffer because image rows hold three bytes per pixel and CMYK
    // rows four.
    const bool cmyk = info.out_color_space == JCS_CMYK;
    while (info.output_scanline < info.output_height) {
        // output_scanline counts the rows already read, so it is the index of the next image row.
        uchar *target = job.image.scanLine(static_cast<int>(info.output_scanline));
        JSAMPROW row = cmyk ? job.cmykRow.get() : target;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break; // damaged data that ends early: the rest stays as filled
        if (cmyk)
            CmykRowToRgb(row, target, static_cast<int>(info.output_width), info.saw_Adobe_marker);
    }
}

TDecodeOutcome DecodeInto(TDecodeJob &job)
{
    jpeg_decompress_struct &info = job.info;
    // The error manager is installed before jpeg_create_decompress, so errors raised during
    // creation already reach JpegErrorExit.
    info.err = jpeg_std_error(&job.errors.pub);
    job.errors.pub.error_exit = JpegErrorExit;
    job.errors.pub.emit_message = JpegEmitMessage;
    job.errors.pub.output_message = JpegOutputMessage;
    // setjmp gives 0 on this first pass and 1 when JpegErrorExit jumps back, and the decoder is
    // then destroyed before reporting Failed.
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_decompress(&info);
        return TDecodeOutcome::Failed;
    }
    jpeg_create_decompress(&info);
    // The source reads job.bytes in place, so the array must outlive the decoding.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(job.bytes->constData()),
                 static_cast<unsigned long>(job.bytes->size()));
    // With TRUE, a stream that holds no image makes the library raise a fatal error, which arrives
    // at the setjmp branch.
    jpeg_read_header(&info, TRUE);
    job.sourceSize = QSize(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    if (job.headerOnly) {
        jpeg_destroy_decompress(&info);
        return TDecodeOutcome::HeaderOnly;
    }
    // The product is formed in qint64 so it cannot overflow; this bound applies to the source
    // before any scaling.
    if (qint64(info.image_width) * info.image_height > kMaxSourcePixels) {
        jpeg_destroy_decompress(&info);
        return TDecodeOutcome::TooLarge;
    }
    info.scale_num = static_cast<unsigned>(ScaleNumerator(job.sourceSize, job.box));
    info.scale_denom = 8;
    // The library converts YCCK to CMYK, and CmykRowToRgb turns that into RGB.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Fills output_width and output_height for the chosen scale, so the second bound applies to
    // the decoded image.
    jpeg_calc_output_dimensions(&info);
    if (qint64(info.output_width) * info.output_height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&info);
        return TDecodeOutcome::TooLarge;
    }
    job.image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                       QImage::Format_RGB888);
    // A null QImage means the allocation failed, which is reported as too large.
    if (job.image.isNull()) {
        jpeg_destroy_decompress(&info);
        return TDecodeOutcome::TooLarge;
    }
    job.image.fill(Qt::lightGray); // what a damaged photo shows where its data ends
    if (cmyk)
        job.cmykRow.reset(new JSAMPLE[size_t(info.output_width) * 4]);
    jpeg_start_decompress(&info);
    ReadRows(job);
    jpeg_destroy_decompress(&info); // what follows the image is not needed
    return TDecodeOutcome::Decoded;
}

[[noreturn]] void RaiseOutcome(const TDecodeJob &job, TDecodeOutcome outcome)
{
    if (outcome == TDecodeOutcome::TooLarge)
        throw EJpegError("De foto is te groot om te tonen (" + std::to_string(job.sourceSize.width()) + " x " +
                         std::to_string(job.sourceSize.height()) + " pixels).");
    // Failed outcomes quote the message the error manager captured.
    throw EJpegError(std::string("De foto kan niet worden gelezen: ") + job.errors.message);
}

void CheckNotEmpty(const QByteArray &bytes)
{
    // Empty input gets its own message before libjpeg sees it.
    if (bytes.isEmpty())
        throw EJpegError("De foto kan niet worden gelezen: er zijn geen gegevens.");
}

// ---- encoding through TurboJPEG ---------------------------------------------

struct TurboHandleCloser {
    // unique_ptr calls this only for a non-null handle.
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboHandleCloser>;

} // namespace

QSize JpegSize(const QByteArray &bytes)
{
    CheckNotEmpty(bytes);
    TDecodeJob job;
    job.bytes = &bytes;
    job.headerOnly = true;
    const TDecodeOutcome outcome = DecodeInto(job);
    // Any other outcome is an error, and RaiseOutcome never returns.
    if (outcome != TDecodeOutcome::HeaderOnly)
        RaiseOutcome(job, outcome);
    return job.sourceSize;
}

QImage DecodeJpeg(const QByteArray &bytes, QSize box)
{
    CheckNotEmpty(bytes);
    TDecodeJob job;
    job.bytes = &bytes;
    job.box = box;
    const TDecodeOutcome outcome = DecodeInto(job);
    if (outcome != TDecodeOutcome::Decoded)
        RaiseOutcome(job, outcome);
    return std::move(job.image);
}

QImage DecodeJpegToFit(const QByteArray &bytes, QSize box)
{
    const QImage decoded = DecodeJpeg(bytes, box);
    // With an empty box, the full-size decode is returned unscaled.
    if (box.isEmpty())
        return decoded;
    // KeepAspectRatio scales up or down until one side equals the box; the 500 by 375 decode for a
    // 170 by 141 box becomes 170 by 127.
    return decoded.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage LoadJpegFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EJpegError("Kan bestand " + fileName.toStdString() + " niet openen.");
    // Decoded at full size, so the whole photo counts against kMaxDecodedPixels.
    return DecodeJpeg(file.readAll());
}

QByteArray EncodeJpeg(const QImage &image, int quality)
{
    // Qt pads rows to four bytes, so bytesPerLine is passed below as the pitch.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    TurboHandle encoder(tjInitCompress());
    if (!encoder || rgb.isNull())
        throw EJpegError("De foto kan niet worden opgeslagen: de JPEG-encoder start niet.");
    unsigned char *output = nullptr;
    unsigned long outputSize = 0;
    // TJSAMP_420 halves the colour resolution in both directions; TJFLAG_ACCURATEDCT favours
    // precision over speed.
    if (tjCompress2(encoder.get(), rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()), rgb.height(),
                    TJPF_RGB, &output, &outputSize, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(output);
        throw EJpegError(std::string("De foto kan niet worden opgeslagen: ") + tjGetErrorStr2(encoder.get()));
    }
    // QByteArray copies the bytes, so the TurboJPEG buffer can be freed right after.
    QByteArray result(reinterpret_cast<const char *>(output), static_cast<qsizetype>(outputSize));
    tjFree(output);
    return result;
}

} // namespace smulo::app
