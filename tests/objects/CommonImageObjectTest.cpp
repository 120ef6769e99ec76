#include "objects/CommonImageObject.h"

#include "tests/support/RawDicom.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {
QString WritePicture(const QImage& picture, const QString& name)
{
    const QString path = QDir(TestHomeFolder()).filePath(name);
    EXPECT_TRUE(picture.save(path));
    return path;
}

QImage Gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    return image;
}
} // namespace

TEST(CommonImageObject, LoadsOnceAndReadsPixels)
{
    QImage red(4, 3, QImage::Format_RGB888);
    red.fill(qRgb(255, 0, 0));
    const QString path = WritePicture(red, "red.png");
    CCommonImageObject picture(path);
    EXPECT_EQ(picture.GetWindowMode(), WindowModeNone);
    ASSERT_TRUE(picture.Open(false, false));
    // A loaded picture is not read again (the file may be gone by now).
    QFile::remove(path);
    EXPECT_TRUE(picture.Open(false, false));
    EXPECT_EQ(picture.GetWidth(), 4u);
    std::int32_t samples = 0, r = 0, g = 0, b = 0;
    EXPECT_FALSE(picture.GetPixelValue(0, 4, 0, samples, r, g, b));
    ASSERT_TRUE(picture.GetPixelValue(0, 0, 0, samples, r, g, b));
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(picture.Unload() == false);

    CCommonImageObject broken(QDir(TestHomeFolder()).filePath("missing.png"));
    EXPECT_FALSE(broken.Open(false, false));
    EXPECT_EQ(broken.GetWidth(), 0u);
}

TEST(CommonImageObject, WindowIsAppliedToEveryByteWhenDrawn)
{
    CCommonImageObject picture(WritePicture(Gradient(256, 3), "gradient.png"));
    ASSERT_TRUE(picture.Open(false, false));
    EXPECT_EQ(picture.RenderWindowed(), picture.GetPicture().convertToFormat(QImage::Format_RGB888));
    picture.SetWindow(100, 56, false);
    const QImage windowed = picture.RenderWindowed();
    for (int x = 0; x < 256; ++x) {
        const QRgb c = windowed.pixel(x, 0);
        const int expected = x <= 72 ? 0 : (x > 127 ? 255 : ApplyWindowLevel8(static_cast<std::uint8_t>(x), 100, 56));
        ASSERT_EQ(qRed(c), expected) << x;
    }
    // The decoded picture itself is unchanged.
    EXPECT_EQ(qRed(picture.GetPicture().pixel(50, 0)), 50);
    picture.SetFullDynamicWindowLevel(false);
    EXPECT_EQ(picture.GetCurrentWindow(), (WindowLevel{128, 256}));
    EXPECT_EQ(picture.GetWindowMode(), WindowModeFullDynamic);
    picture.ResetWindow(false);
    EXPECT_EQ(picture.GetWindowMode(), WindowModeFile);
}

TEST(CommonImageObject, QuarterTurnsAreCountedExactly)
{
    CCommonImageObject picture(WritePicture(Gradient(640, 480), "turn.png"));
    ASSERT_TRUE(picture.Open(false, false));
    ASSERT_TRUE(picture.Rotate(true));
    EXPECT_EQ(picture.GetWidth(), 480u);
    EXPECT_EQ(picture.GetHeight(), 640u);
    EXPECT_FLOAT_EQ(picture.rect.right, 480.0f);
    EXPECT_FLOAT_EQ(picture.rect.bottom, 640.0f);
    // Left turn: (x, y) → (y, W − x); the pixel at (639, 0) is now at (0, 0).
    EXPECT_EQ(qRed(picture.GetPicture().pixel(0, 0)), 639 % 256);
    ASSERT_TRUE(picture.Rotate(true));
    const ImageTransform& m = picture.GetTransform();
    EXPECT_FLOAT_EQ(m[6], 640.0f); // (0, 0) maps to (W, H)
    EXPECT_FLOAT_EQ(m[7], 480.0f);
    EXPECT_TRUE(picture.IsTransformed());
    ASSERT_TRUE(picture.Rotate(true));
    ASSERT_TRUE(picture.Rotate(true));
    EXPECT_FALSE(picture.IsTransformed()); // four left turns are a whole turn

    // A mirror asked for while turned a quarter is recorded on the other axis.
    ASSERT_TRUE(picture.Rotate(true));
    ASSERT_TRUE(picture.Flip(true));
    EXPECT_TRUE(picture.IsFlippedVertically());
    EXPECT_FALSE(picture.IsFlippedHorizontally());
    ASSERT_TRUE(picture.ResetTransform());
    EXPECT_FALSE(picture.IsTransformed());
    EXPECT_EQ(picture.GetWidth(), 640u);
}

TEST(CommonImageObject, CalibrationSource)
{
    CCommonImageObject picture(WritePicture(Gradient(8, 8), "cal.png"));
    EXPECT_EQ(picture.GetCalibrationSource(), 0);
    picture.SetCalibration(0.5f, 0.5f);
    EXPECT_EQ(picture.GetCalibrationSource(), 1);
    picture.ClearCalibration();
    EXPECT_EQ(picture.GetCalibrationSource(), 0);
    EXPECT_EQ(picture.GetPixelSpacing(nullptr), (std::pair<float, float>{1.0f, 1.0f}));
}

namespace {
void PutWord(QByteArray& b, std::uint16_t v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}
void PutLong(QByteArray& b, std::uint32_t v)
{
    PutWord(b, std::uint16_t(v & 0xFFFF));
    PutWord(b, std::uint16_t(v >> 16));
}

// A placeable WMF of 100 × 50 units at 96 units per inch with one black-edged
// rectangle on a white ground.
QByteArray TinyWmf()
{
    QByteArray b;
    PutLong(b, 0x9AC6CDD7u);
    PutWord(b, 0);
    for (std::uint16_t v : {0, 0, 100, 50})
        PutWord(b, v);
    PutWord(b, 96);
    PutLong(b, 0);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^= std::uint16_t(std::uint8_t(b[i]) | std::uint8_t(b[i + 1]) << 8);
    PutWord(b, checksum);
    PutWord(b, 1);
    PutWord(b, 9);
    PutWord(b, 0x0300);
    PutLong(b, 9 + 5 + 5 + 7 + 3);
    PutWord(b, 0);
    PutLong(b, 7);
    PutWord(b, 0);
    PutLong(b, 5), PutWord(b, 0x020B), PutWord(b, 0), PutWord(b, 0);    // window origin
    PutLong(b, 5), PutWord(b, 0x020C), PutWord(b, 50), PutWord(b, 100); // window extent
    PutLong(b, 7), PutWord(b, 0x041B);                                  // rectangle
    for (std::uint16_t v : {40, 90, 10, 10})
        PutWord(b, v);
    PutLong(b, 3), PutWord(b, 0);
    return b;
}
} // namespace

TEST(CommonImageObject, MetafilesAndBrokenPictures)
{
    const QString wmf = QDir(TestHomeFolder()).filePath("tiny.wmf");
    {
        QFile file(wmf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TinyWmf());
    }
    CCommonImageObject picture(wmf);
    ASSERT_TRUE(picture.Open(false, false));
    EXPECT_EQ(picture.GetWidth(), 100u);
    EXPECT_EQ(picture.GetHeight(), 50u);

    for (const char* name : {"broken.wmf", "broken.emf", "broken.png"}) {
        const QString path = QDir(TestHomeFolder()).filePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TinyWmf().left(30));
        file.close();
        CCommonImageObject broken(path);
        EXPECT_FALSE(broken.Open(false, false)) << name;
        EXPECT_FALSE(broken.IsLoaded());
    }
}

TEST(CommonImageObject, ColourMapAfterTheWindow)
{
    CCommonImageObject picture(WritePicture(Gradient(256, 2), "map.png"));
    ASSERT_TRUE(picture.Open(false, false));
    const QImage plain = picture.RenderWindowed();
    const QImage jet = picture.RenderWindowed(2); // cv::COLORMAP_JET
    ASSERT_EQ(jet.size(), plain.size());
    EXPECT_NE(jet, plain);
    EXPECT_EQ(picture.RenderWindowed(99), plain); // unknown map: unchanged
}

// A DICOM file is no ordinary picture, whatever its preamble holds: one whose
// preamble is a TIFF header and whose data set is damaged (the DICOM reading
// refused it before) is not read as a TIFF, and the TIFF reader says nothing.
TEST(CommonImageObject, ADicomFileIsNoPicture)
{
    const RawWriter writer(kRawExplicitLittle);
    std::string bytes = writer.File(std::string(256, '\0'));
    ASSERT_EQ(bytes.substr(128, 4), "DICM");
    // "II*\0", then a first directory far past the end of the file.
    bytes.replace(0, 8, std::string("II*\0\xF0\xFF\xFF\x7F", 8));
    const QString path = QDir(TestHomeFolder()).filePath("tiff-preamble.dcm");
    ASSERT_TRUE(WriteRawFile(path.toStdString(), bytes));
    CCommonImageObject picture(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(picture.Open(false, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(picture.IsLoaded());
}
