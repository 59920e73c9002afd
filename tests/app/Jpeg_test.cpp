// Photos through libjpeg: decoded at the size shown, damaged and foreign
// bytes refused with an error (never the end of the process), sizes bounded.
#include "app/services/JpegImage.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <random>
#include <turbojpeg.h>
#include <vector>

namespace smulo::app::test {
namespace {

QByteArray PhotoOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(200, 120, 40));
    painter.setBrush(QColor(30, 90, 200));
    painter.drawEllipse(image.rect().adjusted(width / 4, height / 4, -width / 4, -height / 4));
    painter.end();
    return EncodeJpeg(image, 80);
}

// The SOF0 segment's height and width (big-endian) set to the given values.
QByteArray WithHeaderSize(QByteArray jpeg, int width, int height)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    EXPECT_GT(sof, 0);
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

TEST(JpegTest, APhotoIsDecodedAtTheSmallestScaleThatCoversTheFrame)
{
    const QByteArray photo = PhotoOfSize(2000, 1500);
    EXPECT_EQ(JpegSize(photo), QSize(2000, 1500));
    EXPECT_EQ(DecodeJpeg(photo).size(), QSize(2000, 1500));

    struct Case {
        QSize frame, decoded;
    };
    // Fitted into 170 x 141 the photo is 170 x 128: one eighth (250 x 188) covers it.
    // Fitted into 520 x 370 it is 494 x 370: two eighths (500 x 375) cover it. A frame larger
    // than the photo gets the photo itself.
    for (const Case &c : {Case{{170, 141}, {250, 188}}, Case{{520, 370}, {500, 375}}, Case{{4000, 4000}, {2000, 1500}}})
        EXPECT_EQ(DecodeJpeg(photo, c.frame).size(), c.decoded) << c.frame.width();
    // Scaled the rest of the way, the photo fills the frame on one side; a small photo is enlarged.
    EXPECT_EQ(DecodeJpegToFit(photo, QSize(170, 141)).size(), QSize(170, 127));
    EXPECT_EQ(DecodeJpegToFit(PhotoOfSize(80, 60), QSize(170, 141)).size(), QSize(170, 127));
}

// A CMYK photo as Adobe programs write it (inverted ink values, Adobe marker).
QByteArray CmykPhoto(uchar c, uchar m, uchar y, uchar k)
{
    const int side = 32;
    std::vector<uchar> pixels;
    for (int i = 0; i < side * side; ++i)
        pixels.insert(pixels.end(), {c, m, y, k});
    tjhandle encoder = tjInitCompress();
    unsigned char *output = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(encoder, pixels.data(), side, side * 4, side, TJPF_CMYK, &output, &size, TJSAMP_444, 95, 0),
              0);
    QByteArray jpeg(reinterpret_cast<const char *>(output), static_cast<qsizetype>(size));
    tjFree(output);
    tjDestroy(encoder);
    return jpeg;
}

TEST(JpegTest, CmykPhotosShowTheirColours)
{
    struct Case {
        uchar c, m, y, k;
        QColor expected;
    };
    for (const Case &t : {Case{255, 255, 255, 255, QColor(255, 255, 255)}, Case{0, 255, 255, 255, QColor(0, 255, 255)},
                          Case{255, 255, 0, 255, QColor(255, 255, 0)}, Case{255, 255, 255, 0, QColor(0, 0, 0)}}) {
        const QColor shown = DecodeJpeg(CmykPhoto(t.c, t.m, t.y, t.k)).pixelColor(16, 16);
        EXPECT_NEAR(shown.red(), t.expected.red(), 6) << int(t.c) << " " << int(t.m) << " " << int(t.y);
        EXPECT_NEAR(shown.green(), t.expected.green(), 6);
        EXPECT_NEAR(shown.blue(), t.expected.blue(), 6);
    }
}

TEST(JpegTest, BytesThatAreNotAJpegPhotoRaiseAnErrorInDutch)
{
    for (const QByteArray &bytes : {QByteArray("GIF89a this is no photo"), QByteArray(1, '\xFF'),
                                    QByteArray("\xFF\xD8\xFF\xE0", 4), PhotoOfSize(64, 64).left(40)}) {
        try {
            DecodeJpeg(bytes, QSize(170, 141));
            ADD_FAILURE() << "decoded " << bytes.toHex().left(16).constData();
        } catch (const EJpegError &error) {
            EXPECT_EQ(std::string(error.what()).rfind("De foto kan niet worden gelezen: ", 0), 0u) << error.what();
        }
    }
    EXPECT_THROW(DecodeJpeg(QByteArray()), EJpegError);
}

TEST(JpegTest, HugePhotosAreRefusedBeforeAnythingIsAllocated)
{
    const QByteArray huge = WithHeaderSize(PhotoOfSize(64, 64), 60000, 60000);
    EXPECT_EQ(JpegSize(huge), QSize(60000, 60000));
    try {
        DecodeJpeg(huge, QSize(170, 141));
        ADD_FAILURE() << "a photo of 3.6 gigapixels was decoded";
    } catch (const EJpegError &error) {
        EXPECT_EQ(std::string(error.what()), "De foto is te groot om te tonen (60000 x 60000 pixels).");
    }
}

TEST(JpegTest, DamagedPhotosNeverEndTheProgram)
{
    // Every kind of damage either decodes (what could be read) or raises.
    const QByteArray photo = PhotoOfSize(300, 200);
    std::mt19937 random(1215);
    int decoded = 0;
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = photo;
        const int hits = 1 + static_cast<int>(random() % 8);
        for (int hit = 0; hit < hits; ++hit)
            damaged[static_cast<qsizetype>(random() % static_cast<unsigned>(damaged.size()))] = char(random());
        if (round % 3 == 0)
            damaged.truncate(static_cast<qsizetype>(random() % static_cast<unsigned>(damaged.size())));
        try {
            const QImage image = DecodeJpeg(damaged, QSize(170, 141));
            EXPECT_FALSE(image.isNull());
            ++decoded;
        } catch (const EJpegError &) {
            ++refused;
        }
    }
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace smulo::app::test
