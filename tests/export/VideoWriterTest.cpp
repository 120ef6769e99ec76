// The AVI, WMV and MP4 writers, read back with ffprobe and ffmpeg.
#include "VideoProbe.h"

#include "tests/import/ImportTestSupport.h"

#include "export/AviFile.h"
#include "export/FfmpegVideoStream.h"
#include "export/Mp4File.h"
#include "export/VideoEncoders.h"
#include "export/WmvFile.h"
#include "foundation/LoadableModule.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Both sizes are multiples of 16, so neither the even sizes of the video codecs nor 4 x 4 blocks
// change them, and the probed size must be exactly this.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A grey frame that brightens with the index, a red 16 x 16 marker in the
// top-left corner.
QImage MarkedFrame(int index, int width = kWidth, int height = kHeight)
{
    QImage frame(width, height, QImage::Format_RGB32);
    // Index 0 gives grey 60 and index 4 gives 140. From index 10 on the value would pass 255,
    // which is no valid colour.
    frame.fill(QColor(60 + 20 * index, 60 + 20 * index, 60 + 20 * index));
    QPainter painter(&frame);
    painter.fillRect(0, 0, 16, 16, QColor(230, 20, 20));
    return frame;
}

bool IsRed(QRgb c)
{
    // The marker is drawn as 230, 20, 20. The limits are wide because lossy codecs shift colours,
    // above all near edges.
    return qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100;
}

bool IsGrey(QRgb c)
{
    // Grey means that the channels lie close together, whatever the brightness, so it holds for a
    // frame of any index. The marker's red and green are 210 apart.
    return std::abs(qRed(c) - qGreen(c)) < 24 && std::abs(qGreen(c) - qBlue(c)) < 24;
}

// The marker is where it was drawn: top left, not bottom left.
void ExpectUpright(const QString& path, const std::string& label)
{
    const QImage decoded = DecodeVideoFrame(path, 0);
    ASSERT_FALSE(decoded.isNull()) << label;
    // The points lie 6 pixels in from the corners, well inside the 16 x 16 marker and away from
    // its blurred edge. Red at the bottom left would mean an upside-down picture, red at the top
    // right one mirrored sideways.
    EXPECT_TRUE(IsRed(decoded.pixel(6, 6))) << label;
    EXPECT_TRUE(IsGrey(decoded.pixel(6, decoded.height() - 7))) << label;
    EXPECT_TRUE(IsGrey(decoded.pixel(decoded.width() - 7, 6))) << label;
}

using Factory = std::function<std::unique_ptr<IVideo>(const QString& path, int fps)>;

// The AVI writer is given no picture size; it follows from the frames, which is why the test below
// can pass it 62 x 46.
std::unique_ptr<IVideo> Avi(const QString& path, int fps, std::uint32_t compressor)
{
    return std::make_unique<CAviFile>(path, fps, 100, compressor);
}

// One writer under test: the label goes into failure messages, and make builds the writer for a
// path and a rate, so the tests can run the same steps over all kinds.
struct WriterKind {
    const char* label;
    const char* extension;
    Factory make;
};

const WriterKind kAviDib{"AVI DIB", ".avi", [](const QString& p, int fps) { return Avi(p, fps, kAviUncompressed); }};
const WriterKind kAviMsvc{"AVI MSVC", ".avi",
                          [](const QString& p, int fps) { return Avi(p, fps, kAviMicrosoftVideo1); }};
// This writer and the MP4 ones get the picture size when they are made, so the tests give them
// frames of kWidth x kHeight.
const WriterKind kWmv{"WMV", ".wmv", [](const QString& p, int fps) -> std::unique_ptr<IVideo> {
                          return std::make_unique<CwmvFile>(p, kWidth, kHeight, fps, 100);
                      }};
const WriterKind kMp4{"MP4", ".mp4", [](const QString& p, int fps) -> std::unique_ptr<IVideo> {
                          return std::make_unique<CMp4File>(p, CMp4File::H264, true, kWidth, kHeight, fps, 100);
                      }};
const WriterKind kHevc{"MP4 H.265", ".mp4", [](const QString& p, int fps) -> std::unique_ptr<IVideo> {
                           return std::make_unique<CMp4File>(p, CMp4File::H265, true, kWidth, kHeight, fps, 100);
                       }};

// Switches the forced write failure off after each test, as it is static state that would
// otherwise reach the tests that run later.
class VideoWriters : public ::testing::Test
{
protected:
    void TearDown() override { FfmpegVideoStream::FailFrameWritesFrom(-1); }
};

TEST_F(VideoWriters, EachKindWritesUprightFramesAtItsTimes)
{
    struct Case {
        const WriterKind& kind;
        int fps;
        const char* codec;
        // A null tag or profile is not checked.
        const char* tag;
        const char* profile;
        std::vector<double> times;
    };
    // Frame i starts at i / 25 s.
    const std::vector<double> at25{0.0, 0.04, 0.08, 0.12, 0.16};
    const Case cases[] = {
        {kAviDib, 25, "rawvideo", nullptr, nullptr, at25},
        {kAviMsvc, 25, "msvideo1", "MSVC", nullptr, at25},
        // Whole milliseconds: 0, 33, 66, 100, 133.
        {kWmv, 30, "wmv2", "WMV2", nullptr, {0.0, 0.033, 0.066, 0.1, 0.133}},
        {kMp4, 25, "h264", nullptr, "Main", at25},
        {kHevc, 25, "hevc", nullptr, "Main", at25},
    };
    for (const Case& c : cases) {
        const std::string label = c.kind.label;
        const QString path = NewTestFolder(QStringLiteral("kinds")) + QStringLiteral("video") + c.kind.extension;
        auto writer = c.kind.make(path, c.fps);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(writer->AddFrame(MarkedFrame(i)), kVideoOk) << label << " frame " << i;
        // Close finishes the file, so it has to succeed before ffprobe reads it.
        ASSERT_TRUE(writer->Close()) << label;

        const ProbedVideo video = ProbeVideo(path);
        ASSERT_TRUE(video.readable) << label;
        EXPECT_EQ(video.codec, QString::fromLatin1(c.codec)) << label;
        if (c.tag) {
            EXPECT_EQ(video.tag, QString::fromLatin1(c.tag)) << label;
        }
        if (c.profile) {
            EXPECT_EQ(video.profile, QString::fromLatin1(c.profile)) << label;
        }
        EXPECT_EQ(video.width, kWidth) << label;
        EXPECT_EQ(video.height, kHeight) << label;
        // Fatal, because the loop below indexes both lists.
        ASSERT_EQ(video.frameTimes.size(), c.times.size()) << label;
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(video.frameTimes[i], c.times[i], 0.0005) << label << " frame " << i;
        ExpectUpright(path, label);
    }
}

TEST_F(VideoWriters, DeviceIndependentRowsAndOtherFrameShapes)
{
    // 24-bit rows, bottom row first, as a device-independent bitmap holds them.
    const QImage picture = MarkedFrame(0).convertToFormat(QImage::Format_BGR888).mirrored(false, true);
    // A bitmap row is padded to a multiple of 4 bytes. 64 pixels of 3 bytes make 192, so these
    // rows need no padding and can lie directly one after another; a width of 62 would give 186
    // and need 2 bytes more.
    std::vector<std::uint8_t> rows(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(picture.constScanLine(y), kWidth * 3, rows.begin() + std::ptrdiff_t(y) * kWidth * 3);
    // One writer per container. The upright check then shows that the bottom-up rows were turned
    // over on the way into the file.
    for (const WriterKind* kind : {&kAviDib, &kWmv, &kMp4}) {
        const QString path = NewTestFolder(QStringLiteral("bits")) + QStringLiteral("video") + kind->extension;
        auto writer = kind->make(path, 25);
        ASSERT_EQ(writer->AddFrameBits(kWidth, kHeight, rows.data(), 24), kVideoOk) << kind->label;
        ASSERT_TRUE(writer->Close()) << kind->label;
        ExpectUpright(path, kind->label);
    }

    // Microsoft Video 1 codes 4 x 4 blocks: a 62 x 46 frame is kept whole.
    const QString odd = NewTestFolder(QStringLiteral("odd")) + QStringLiteral("video.avi");
    auto writer = kAviMsvc.make(odd, 25);
    ASSERT_EQ(writer->AddFrame(MarkedFrame(0, 62, 46)), kVideoOk);
    ASSERT_TRUE(writer->Close());
    const ProbedVideo video = ProbeVideo(odd);
    // 62 is rounded up to 64 and 46 to 48, the next multiples of 4, so no row or column of the
    // picture is cut off.
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 48);
    ExpectUpright(odd, "MSVC 62 x 46");

    // A depth no stream takes.
    const std::uint8_t palette[kWidth * kHeight] = {};
    auto avi = kAviDib.make(NewTestFolder(QStringLiteral("depth")) + QStringLiteral("video.avi"), 25);
    EXPECT_EQ(avi->AddFrameBits(kWidth, kHeight, palette, 8), kVideoFailed);
    // The refusal comes from the first frame, where the depth is first known. The AVI and WMV
    // writers use different texts for it.
    EXPECT_EQ(avi->GetLastError(), QStringLiteral("Unable to Set Video Stream Format"));
    auto wmv = kWmv.make(NewTestFolder(QStringLiteral("depth")) + QStringLiteral("video.wmv"), 25);
    EXPECT_EQ(wmv->AddFrameBits(kWidth, kHeight, palette, 8), kVideoFailed);
    EXPECT_EQ(wmv->GetLastError(), QStringLiteral("Unable to Set Media Type"));
}

TEST_F(VideoWriters, AFailedWriteStopsTheWriterAndCloseSaysSo)
{
    struct Case {
        const WriterKind& kind;
        const char* text; // null: the system's text, not empty
    };
    const Case cases[] = {
        {kAviDib, "Unable to Write Video Stream to the output Movie File"},
        {kAviMsvc, "Unable to Write Video Stream to the output Movie File"},
        {kWmv, "Unable to Write Frame"},
        {kMp4, nullptr},
    };
    // Set once for all four writers. Each of them still takes its frames 0 and 1, so the count
    // runs per writer and not over the whole test.
    FfmpegVideoStream::FailFrameWritesFrom(2);
    for (const Case& c : cases) {
        const std::string label = c.kind.label;
        auto writer =
            c.kind.make(NewTestFolder(QStringLiteral("fail")) + QStringLiteral("video") + c.kind.extension, 25);
        EXPECT_EQ(writer->AddFrame(MarkedFrame(0)), kVideoOk) << label;
        EXPECT_EQ(writer->AddFrame(MarkedFrame(1)), kVideoOk) << label;
        EXPECT_EQ(writer->AddFrame(MarkedFrame(2)), kVideoFailed) << label;
        const QString text = writer->GetLastError();
        // The MP4 writer has no text of its own for this and passes on the system's message for a
        // full disk.
        const QString expected = c.text ? QString::fromLatin1(c.text) : QStringLiteral("No space left on device");
        EXPECT_EQ(text, expected) << label;
        // Later frames are refused without touching the file; the text stays.
        EXPECT_EQ(writer->AddFrame(MarkedFrame(3)), kVideoFailed) << label;
        EXPECT_EQ(writer->GetLastError(), text) << label;
        // Close answers false although two frames were written, so a caller that looks at nothing
        // but Close still learns of the failure.
        EXPECT_FALSE(writer->Close()) << label;
    }
}

TEST_F(VideoWriters, StartAndCloseWithoutFrames)
{
    // No frame: AVI makes no file, MP4 is finished empty; both answer true.
    const QString avi = NewTestFolder(QStringLiteral("empty")) + QStringLiteral("video.avi");
    // The AVI file is made with the first frame, so closing without one has nothing to finish and
    // is no failure.
    EXPECT_TRUE(kAviDib.make(avi, 25)->Close());
    EXPECT_FALSE(QFile::exists(avi));
    const QString mp4 = NewTestFolder(QStringLiteral("empty")) + QStringLiteral("video.mp4");
    auto writer = kMp4.make(mp4, 25);
    // The MP4 writer starts when it is made. An empty text here means that the start went well.
    EXPECT_EQ(writer->GetLastError(), QString());
    EXPECT_TRUE(writer->Close());

    // A folder that does not exist: each writer fails where it makes the file.
    const QString missing = NewTestFolder(QStringLiteral("gone")) + QStringLiteral("no/such/video");
    // The AVI writer can be made with such a path; the error comes with the first frame, when it
    // creates the file.
    auto aviWriter = kAviDib.make(missing + QStringLiteral(".avi"), 25);
    EXPECT_EQ(aviWriter->AddFrame(MarkedFrame(0)), kVideoFailed);
    EXPECT_EQ(aviWriter->GetLastError(), QStringLiteral("Unable to Create the Movie File"));
    EXPECT_FALSE(aviWriter->Close());
    auto wmvWriter = kWmv.make(missing + QStringLiteral(".wmv"), 25);
    // The WMV writer also waits for the first frame. Until then its text is "Method Succeeded" and
    // not an empty one, so an empty text cannot be used as the test for success on all writers.
    EXPECT_EQ(wmvWriter->GetLastError(), QStringLiteral("Method Succeeded"));
    EXPECT_EQ(wmvWriter->AddFrame(MarkedFrame(0)), kVideoFailed);
    EXPECT_EQ(wmvWriter->GetLastError(), QStringLiteral("Unable to Set Output Filename"));
    auto mp4Writer = kMp4.make(missing + QStringLiteral(".mp4"), 25);
    // The MP4 writer opens its file when it is made, so the reason is there before any frame.
    EXPECT_EQ(mp4Writer->GetLastError(), QStringLiteral("No such file or directory"));
    EXPECT_EQ(mp4Writer->AddFrame(MarkedFrame(0)), kVideoFailed);
    EXPECT_FALSE(mp4Writer->Close());

    // A picture size the encoder refuses: it is named, with FFmpeg's reason.
    CMp4File wide(NewTestFolder(QStringLiteral("wide")) + QStringLiteral("video.mp4"), CMp4File::H264, true, 20000, 16,
                  25, 100);
    // No frame is added: the encoder is started when the writer is made, and the refusal can be
    // read at once.
    const QString text = wide.GetLastError();
    EXPECT_TRUE(text.startsWith(QStringLiteral("The MP4 encoder libx264 could not start: "))) << text.toStdString();
    // Longer than the fixed beginning, so some reason follows it. Its wording belongs to FFmpeg
    // and is not compared.
    EXPECT_GT(text.size(), QStringLiteral("The MP4 encoder libx264 could not start: ").size());
}

TEST(VideoEncoders, SoftwareEncodersAreListed)
{
    QStringList h264;
    // The last argument picks the codec, 0 for H.264 and 1 for H.265. True asks for the software
    // encoders.
    ASSERT_TRUE(EnumerateVideoEncoders(h264, true, 0));
    EXPECT_EQ(h264, QStringList{QStringLiteral("libx264")});
    QStringList hevc;
    ASSERT_TRUE(EnumerateVideoEncoders(hevc, true, 1));
    EXPECT_EQ(hevc, QStringList{QStringLiteral("libx265")});
    EXPECT_TRUE(HasH264Encoder(true));
    EXPECT_TRUE(HasHevcEncoder(true));
    // Hardware encoders need their device; a machine without one lists none.
    QStringList hardware;
    // True with an empty list is a valid answer: the question was understood, but this machine has
    // no such encoder. The next check therefore compares with the list and not with a fixed value.
    EXPECT_TRUE(EnumerateVideoEncoders(hardware, false, 0));
    EXPECT_EQ(HasH264Encoder(false), !hardware.isEmpty());
    QStringList none;
    // 2 stands for no codec, and that is what false means here.
    EXPECT_FALSE(EnumerateVideoEncoders(none, true, 2));
}

// FFmpeg is loaded on the first video. Without its module every writer fails
// at its start with the reason (the module's name), writes no file, and the
// encoder questions answer "none"; with the module back, videos work again.
TEST(VideoModule, WithoutTheFfmpegModuleEveryWriterFailsWithTheReason)
{
    const QString folder = NewTestFolder(QStringLiteral("no-module"));
    // The folder applies to the whole process and has to be set before the first writer is made.
    SetModuleFolderForTests(folder); // holds no module
    for (const WriterKind* kind : {&kAviDib, &kWmv, &kMp4}) {
        const std::string label = kind->label;
        const QString path = folder + QStringLiteral("video") + kind->extension;
        auto writer = kind->make(path, 25);
        EXPECT_EQ(writer->AddFrame(MarkedFrame(0)), kVideoFailed) << label;
        EXPECT_FALSE(writer->Close()) << label;
        // The text around the module's name comes from the system and may differ, so the name is
        // just searched for in it.
        EXPECT_NE(writer->GetLastError().indexOf(QStringLiteral("quorvantis-ffmpeg.so")), -1)
            << label << ": " << writer->GetLastError().toStdString();
        // A failed start must leave nothing behind, not even an empty file.
        EXPECT_FALSE(QFile::exists(path)) << label;
    }
    QStringList names;
    EXPECT_FALSE(EnumerateVideoEncoders(names, true, 0));
    EXPECT_TRUE(names.isEmpty());
    EXPECT_FALSE(HasWmvEncoder());

    // Has to be undone before the next writer is made; tests that run later need FFmpeg as well.
    SetModuleFolderForTests(QString());
    const QString path = folder + QStringLiteral("after.mp4");
    auto writer = kMp4.make(path, 25);
    ASSERT_EQ(writer->AddFrame(MarkedFrame(0)), kVideoOk);
    EXPECT_TRUE(writer->Close());
    // A readable file shows that the earlier failed load was not remembered and the module was
    // tried again.
    EXPECT_TRUE(ProbeVideo(path).readable);
}

} // namespace
