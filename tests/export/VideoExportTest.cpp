// Videos of what the viewer shows, read back with ffprobe and ffmpeg.
#include "ExportTestSupport.h"
#include "VideoProbe.h"

#include "tests/import/ImportTestSupport.h"

#include "export/ExportRendering.h"
#include "export/ExportVideoManager.h"
#include "export/FfmpegVideoStream.h"
#include "foundation/StringUtils.h"
#include "graphics/GraphicsOptions.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "settings/SettingsManager.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Common ground for the tests that export from an imported container: they build a section, import
// test images, run the export and read the file back with ffprobe or ffmpeg.
class VideoExport : public ::testing::Test
{
protected:
    DrawingEnvironment m_drawing; // first made, last gone
    // The settings are shared by the whole process, so values left by an earlier test could change
    // what is exported.
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }
    // The forced write failure is static state of the stream class, and -1 switches it off.
    // TearDown also runs when an assertion has cut the test short, so the failure cannot leak into
    // the next test.
    void TearDown() override { FfmpegVideoStream::FailFrameWritesFrom(-1); }

    static settings::ExportVideo Section(std::int32_t target, std::int32_t format = settings::ExportVideo::FormatMp4)
    {
        settings::ExportVideo section;
        section.target = target;
        section.videoFormat = format;
        // Overlays would be drawn into the picture, and the tests compare grey levels and look for
        // black bands.
        section.exportOverlayType = kOverlayNone;
        return section;
    }

    // Writes the images (instances numbered from 1 in list order) into one
    // new folder and imports it.
    std::shared_ptr<CDicomContainer> Import(std::vector<TestImage> images)
    {
        const QString folder = NewTestFolder(QStringLiteral("src"));
        for (std::size_t i = 0; i < images.size(); ++i) {
            // An image that still has the number 1 is renumbered by its place, so a test can set
            // another number itself. The third image (i = 2) becomes instance 3 in IM03.dcm.
            if (images[i].instance == 1)
                images[i].instance = int(i) + 1;
            if (!WriteTestImage(folder + FormatString(u"IM%02d.dcm", i + 1), images[i]))
                return nullptr;
        }
        return ImportPaths({folder});
    }

    ExportResult Run(const std::shared_ptr<CDicomContainer>& container, const settings::ExportVideo& section,
                     const QString& out, const QString& objectName = QStringLiteral("IM01.dcm"))
    {
        // The named object is where the export starts: the section's target then means this image,
        // or the series, study or patient it belongs to.
        CDicomObject* object = ObjectNamed(*container, objectName);
        EXPECT_NE(object, nullptr);
        return RunExportVideo({container.get(), object}, out, section, true);
    }

    // Records what the export shows to the user and the errors it reports. The lists grow over all
    // exports of one test, so tests look at the last entry or at the total.
    RecordedShell m_shell;
};

TestImage Sized(int columns, int rows, int frames = 1)
{
    TestImage image;
    image.columns = columns;
    image.rows = rows;
    image.frames = frames;
    return image;
}

// The stream's r_frame_rate as a number.
double FramesPerSecond(const ProbedVideo& video)
{
    // "25/1" gives 25. A text without a slash or with a zero below it gives 0, which fails the
    // caller's comparison instead of dividing by zero.
    const QStringList parts = video.frameRate.split(QLatin1Char('/'));
    return parts.size() == 2 && parts[1].toDouble() > 0 ? parts[0].toDouble() / parts[1].toDouble() : 0.0;
}

// Mean difference of the grey levels of two pictures of one size.
double MeanDifference(const QImage& a, const QImage& b)
{
    // A null picture or one of another size counts as the greatest difference, so a failed
    // decoding cannot pass an upper limit. It would pass a lower limit, so a check for "different
    // enough" needs the other one beside it.
    if (a.size() != b.size() || a.isNull())
        return 255.0;
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (a.width() * a.height());
}

TEST_F(VideoExport, FormatsSizeRateAndTimes)
{
    // A 511 x 300 image of 3 frames, 40 ms apart.
    TestImage image = Sized(511, 300, 3);
    // 1000 / 40 ms gives the 25 frames per second and the times 0, 0.04 and 0.08 s expected below.
    image.frameTime = "40";
    auto container = Import({image});
    ASSERT_NE(container, nullptr);

    struct Case {
        std::int32_t format;
        std::int32_t codec;
        // Decides between the two AVI codecs in the table: msvideo1 when false, rawvideo when
        // true.
        bool noCompression;
        const char* extension;
        const char* probedCodec;
        // Null where the profile is not checked.
        const char* profile;
    };
    const Case cases[] = {
        {settings::ExportVideo::FormatMp4, settings::ExportVideo::CodecH264, false, ".mp4", "h264", "Main"},
        {settings::ExportVideo::FormatMp4, settings::ExportVideo::CodecH265, false, ".mp4", "hevc", "Main"},
        {settings::ExportVideo::FormatWmv, 0, false, ".wmv", "wmv2", nullptr},
        {settings::ExportVideo::FormatAvi, 0, false, ".avi", "msvideo1", nullptr},
        {settings::ExportVideo::FormatAvi, 0, true, ".avi", "rawvideo", nullptr},
    };
    // The same image object is drawn directly further down, as the picture that the decoded video
    // has to match.
    auto* object = dynamic_cast<CDCMImageObject*>(ObjectNamed(*container, QStringLiteral("IM01.dcm")));
    ASSERT_NE(object, nullptr);
    for (const Case& c : cases) {
        const std::string label = c.probedCodec;
        settings::ExportVideo section = Section(ExportScope::TargetImage, c.format);
        section.mp4_codec = c.codec;
        section.noCompression = c.noCompression;
        const QString out = NewTestFolder(QStringLiteral("formats"));
        const ExportResult result = Run(container, section, out);
        ASSERT_EQ(result.files, QStringList{out + QStringLiteral("mov-00001") + c.extension}) << label;
        // A single file is shown selected; an export of several files opens the folder instead, as
        // FilesPerLevelAndTheirNames checks.
        EXPECT_EQ(m_shell.selectedFiles.last(), result.files.front()) << label;
        const ProbedVideo video = ProbeVideo(result.files.front());
        EXPECT_EQ(video.codec, QString::fromLatin1(c.probedCodec));
        if (c.profile) {
            EXPECT_EQ(video.profile, QString::fromLatin1(c.profile)) << label;
        }
        // Odd widths become even: the image is fitted and centred in 512 x 300.
        EXPECT_EQ(QSize(video.width, video.height), QSize(512, 300)) << label;
        EXPECT_EQ(video.frameRate, QStringLiteral("25/1")) << label;
        // Fatal, because the loop below indexes the three times.
        ASSERT_EQ(video.frameTimes.size(), 3u) << label;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(video.frameTimes[std::size_t(i)], 0.04 * i, 0.0005) << label << " frame " << i;

        // Upright: the decoded frame is the drawn one, not its mirror image.
        object->Open(false, false);
        GraphicsOptions options;
        // The same index goes to DecodeVideoFrame below, so that the drawn and the decoded picture
        // are of one frame.
        options.frame = 1;
        options.overlayMode = kOverlayNone;
        ExportFramePlacement placement;
        // The placement has the size of the video and not of the image. MeanDifference needs equal
        // sizes, and the narrow border left by the 511 columns has to be part of both pictures.
        placement.width = 512;
        placement.height = 300;
        const QImage drawn = RenderExportFrame(*object, options, placement).convertToFormat(QImage::Format_RGB32);
        const QImage decoded = DecodeVideoFrame(result.files.front(), 1);
        // Lossy codecs do not give back exact pixels, so a mean of up to 6 of 255 grey levels is
        // allowed.
        EXPECT_LT(MeanDifference(decoded, drawn), 6.0) << label;
        // The picture flipped top to bottom must be clearly different. This shows that the check
        // before it could not pass with an upside-down video.
        EXPECT_GT(MeanDifference(decoded, drawn.mirrored(false, true)), 20.0) << label;
    }
}

TEST_F(VideoExport, FramesPerSecondFromTheFirstImage)
{
    struct Case {
        const char* frameTime; // of the first image
        // True takes the rate from the frame time of the first image, false takes customFps.
        bool useDefault;
        int customFps;
        int framesPerSecond;
    };
    // The rate is 1000 / frame time, as a whole number from 1 to 1000. 33.3 ms gives 30.03 and so
    // 30; 0.00001 ms would give 100 million and is held at 1000; 86400000 ms would give almost 0
    // and is raised to 1. Zero and negative times have no rate.
    const Case cases[] = {
        {"40", true, 25, 25},
        {"33.3", true, 25, 30},
        {"40", false, 12, 12},
        // Times that give no rate of their own: the viewer's cine rate (15).
        {"0", true, 25, 15},
        {"-40", true, 25, 15},
        {"0.00001", true, 25, 1000},
        {"86400000", true, 25, 1},
    };
    for (const Case& c : cases) {
        // MP4 keeps the rate in the stream; ASF only has millisecond times.
        TestImage image = Sized(32, 32, 3);
        image.frameTime = c.frameTime;
        auto container = Import({image});
        ASSERT_NE(container, nullptr);
        settings::ExportVideo section = Section(ExportScope::TargetImage);
        section.useDefaultFPS = c.useDefault;
        section.customFPS = c.customFps;
        const ExportResult result = Run(container, section, NewTestFolder(QStringLiteral("rate")));
        ASSERT_EQ(result.files.size(), 1) << c.frameTime;
        // Whole 100 ns sample times: 30 per second is 10000000/333333.
        EXPECT_NEAR(FramesPerSecond(ProbeVideo(result.files.front())), c.framesPerSecond, 0.01) << c.frameTime;
    }

    // WMV at 30 frames per second: whole milliseconds.
    TestImage image = Sized(32, 32, 5);
    image.frameTime = "33.3";
    auto container = Import({image});
    ASSERT_NE(container, nullptr);
    const ExportResult result = Run(container, Section(ExportScope::TargetImage, settings::ExportVideo::FormatWmv),
                                    NewTestFolder(QStringLiteral("wmv")));
    ASSERT_EQ(result.files.size(), 1);
    // Frame n starts at n / 30 s, cut down to whole milliseconds and not rounded: frame 2 at 66.67
    // ms becomes 66, frame 4 at 133.33 ms becomes 133.
    const std::vector<double> expected{0.0, 0.033, 0.066, 0.1, 0.133};
    const ProbedVideo video = ProbeVideo(result.files.front());
    ASSERT_EQ(video.frameTimes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(video.frameTimes[i], expected[i], 0.0005) << i;
}

// Which image a decoded frame shows, by where its black bands are: images
// of other shapes are fitted into the first image's square frame.
char ShapeOf(const QImage& frame)
{
    // The frame is 64 x 64. A 64 x 32 image leaves 16 black rows above and below it, so the point
    // in row 3 is black; a 32 x 64 image leaves 16 black columns on both sides, so the point in
    // column 3 is. The limit of 12 instead of 0 allows for coding loss.
    const bool top = qGray(frame.pixel(32, 3)) < 12;
    const bool left = qGray(frame.pixel(3, 32)) < 12;
    return top ? 'W' : left ? 'T' : 'S'; // wide, tall, square
}

TEST_F(VideoExport, FilesPerLevelAndTheirNames)
{
    // One study: series 3 (square of 2 frames, wide), then a series without
    // a number (tall, square), which the study lists second.
    TestImage square = Sized(64, 64, 2);
    TestImage wide = Sized(64, 32);
    TestImage tall = Sized(32, 64);
    // The place in this list decides the file name: the images become IM01.dcm to IM04.dcm, which
    // the cases below refer to.
    std::vector<TestImage> images{square, wide, tall, Sized(64, 64)};
    // The last two images move to a second series. Its own UID separates it, and the empty number
    // and description leave nothing to build a file name from.
    for (std::size_t i : {2u, 3u}) {
        images[i].seriesUid = "1.2.826.0.1.3680043.2.1143.200.2";
        images[i].seriesNumber = "";
        images[i].seriesDescription = "";
    }
    auto container = Import(images);
    ASSERT_NE(container, nullptr);

    // The whole study in one file, every frame in order.
    QString out = NewTestFolder(QStringLiteral("study"));
    ExportResult result = Run(container, Section(ExportScope::TargetStudy), out);
    ASSERT_EQ(result.files, QStringList{out + QStringLiteral("mov-study-S7-CT-HEAD[20240105].mp4")});
    const ProbedVideo video = ProbeVideo(result.files.front());
    // Two frames of the first image and one of each of the other three.
    ASSERT_EQ(video.frameTimes.size(), 5u);
    std::string shapes;
    for (int i = 0; i < 5; ++i)
        shapes += ShapeOf(DecodeVideoFrame(result.files.front(), i));
    // The letters show the order as well as the number: both frames of the square, the wide one,
    // then the second series with the tall and the square one.
    EXPECT_EQ(shapes, "SSWTS");

    // Only first frames.
    settings::ExportVideo section = Section(ExportScope::TargetStudy);
    // One frame per image is left: four images, four frames instead of five.
    section.exportFrame = false;
    result = Run(container, section, NewTestFolder(QStringLiteral("first")));
    ASSERT_EQ(result.files.size(), 1);
    EXPECT_EQ(ProbeVideo(result.files.front()).frameTimes.size(), 4u);

    struct Case {
        std::int32_t scope;
        // The level at which a new file begins.
        std::int32_t separateTarget;
        const char* object;
        QStringList files;
    };
    // Four files for five frames: the image of two frames stays in one file.
    const QStringList perImage{"mov-00001.mp4", "mov-00002.mp4", "mov-00003.mp4", "mov-00004.mp4"};
    // The series without a number is named by its position in the study, 002, but only when the
    // study is exported. The listing is by name, so 002 stands before 003 although series 3 comes
    // first in the study.
    const Case cases[] = {
        {ExportScope::TargetStudy,
         ExportScope::TargetSeries,
         "IM01.dcm",
         {"mov-series-002.mp4", "mov-series-003-AXIAL.mp4"}},
        {ExportScope::TargetStudy, ExportScope::TargetImage, "IM01.dcm", perImage},
        // A level above the scope never comes: every image gets its own file.
        {ExportScope::TargetStudy, ExportScope::TargetPatient, "IM01.dcm", perImage},
        {ExportScope::TargetStudy, ExportScope::TargetAll, "IM01.dcm", perImage},
        // The numberless series alone has no position.
        {ExportScope::TargetSeries, ExportScope::TargetSeries, "IM03.dcm", {"mov-series.mp4"}},
        {ExportScope::TargetPatient, ExportScope::TargetPatient, "IM01.dcm", {"mov-patient-DOE JANE.mp4"}},
        {ExportScope::TargetAll, ExportScope::TargetAll, "IM01.dcm", {"mov-allPatients.mp4"}},
    };
    for (const Case& c : cases) {
        settings::ExportVideo separate = Section(c.scope);
        separate.separateFiles = true;
        separate.separateFilesTarget = c.separateTarget;
        out = NewTestFolder(QStringLiteral("levels"));
        // The first four cases write more than one file and open the folder once each. The others,
        // like the two study exports before the loop, write a single file, which gives the total
        // of 4 checked after the loop.
        result = Run(container, separate, out, QString::fromLatin1(c.object));
        EXPECT_EQ(RelativeFilesBelow(out), c.files) << c.scope << "/" << c.separateTarget;
        EXPECT_EQ(result.files.size(), c.files.size());
    }
    // Several files: the folder is shown.
    EXPECT_EQ(m_shell.openedFolders.size(), 4);

    // A patient without a name.
    TestImage nameless = Sized(32, 32);
    // An empty patient name is replaced by "No name" in the file name, so the name does not end in
    // a bare hyphen.
    nameless.patientName = "";
    auto anonymous = Import({nameless});
    ASSERT_NE(anonymous, nullptr);
    out = NewTestFolder(QStringLiteral("nameless"));
    Run(anonymous, Section(ExportScope::TargetPatient), out);
    EXPECT_EQ(RelativeFilesBelow(out), QStringList{QStringLiteral("mov-patient-No name.mp4")});
}

TEST_F(VideoExport, AFailedWriterLeavesNoFileAndSaysWhy)
{
    auto container = Import({Sized(32, 32, 5)});
    ASSERT_NE(container, nullptr);
    struct Case {
        std::int32_t format;
        const char* text;
    };
    const Case cases[] = {
        {settings::ExportVideo::FormatAvi, "Unable to Write Video Stream to the output Movie File"},
        {settings::ExportVideo::FormatWmv, "Unable to Write Frame"},
    };
    for (const Case& c : cases) {
        // Writes fail from frame index 2 on, so two of the five frames have gone through when the
        // export breaks off and there is a begun file to remove. It is set anew for each case
        // because the second half of the loop switches it off.
        FfmpegVideoStream::FailFrameWritesFrom(2);
        const QString out = NewTestFolder(QStringLiteral("failed"));
        ExportResult result = Run(container, Section(ExportScope::TargetSeries, c.format), out);
        EXPECT_FALSE(result.written) << c.text;
        // The export puts its own heading before the writer's text. The same message has to be in
        // the result and reach the user.
        const QString message = QStringLiteral("Export failed.\nError: ") + QString::fromLatin1(c.text);
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(m_shell.errors.last(), message);
        EXPECT_TRUE(RelativeFilesBelow(out).isEmpty()) << c.text;

        // Written whole, then again: the second file is numbered, the first untouched.
        FfmpegVideoStream::FailFrameWritesFrom(-1);
        // The failed attempt must not use up a name: this export into the same folder gets the
        // name without a number, and just the next one gets _00001.
        result = Run(container, Section(ExportScope::TargetSeries, c.format), out);
        ASSERT_EQ(result.files.size(), 1);
        // The bytes are kept to compare after the second export, which shows that the first file
        // was not written again.
        const QByteArray first = FileBytes(result.files.front());
        result = Run(container, Section(ExportScope::TargetSeries, c.format), out);
        ASSERT_EQ(result.files.size(), 1);
        EXPECT_TRUE(result.files.front().endsWith(
            QStringLiteral("mov-series-003-AXIAL_00001") +
            (c.format == settings::ExportVideo::FormatAvi ? QStringLiteral(".avi") : QStringLiteral(".wmv"))))
            << result.files.front().toStdString();
        EXPECT_EQ(RelativeFilesBelow(out).size(), 2);
        EXPECT_EQ(ProbeVideo(result.files.front()).frameTimes.size(), 5u);
        EXPECT_EQ(
            FileBytes(out + QStringLiteral("mov-series-003-AXIAL") +
                      (c.format == settings::ExportVideo::FormatAvi ? QStringLiteral(".avi") : QStringLiteral(".wmv"))),
            first);
    }
}

TEST_F(VideoExport, AnImageThatCannotBeReadAddsNoFrames)
{
    // Three images of two frames; the second one's file goes away.
    const QString folder = NewTestFolder(QStringLiteral("three"));
    // All three images are in one series and have two frames each, so the whole series would give
    // six.
    auto container = ImportNewSeries(folder, 3, u"IM%d.dcm", Sized(32, 32, 2));
    ASSERT_NE(container, nullptr);
    CDicomObject* second = ObjectNamed(*container, QStringLiteral("IM2.dcm"));
    // The import may have loaded it: it must read its file again.
    dynamic_cast<CImageObject*>(second)->Unload();
    // The file has to be gone before the export starts, and the unloaded object then has nothing
    // left to read from.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("IM2.dcm")));

    // Inside the series' file: the frames of the other two.
    ExportResult result = Run(container, Section(ExportScope::TargetSeries), NewTestFolder(QStringLiteral("series")),
                              QStringLiteral("IM1.dcm"));
    ASSERT_EQ(result.files.size(), 1);
    // Three images of two frames, less the two of the unreadable one. The file is still written.
    EXPECT_EQ(ProbeVideo(result.files.front()).frameTimes.size(), 4u);

    // A file of its own: not written, and counted.
    settings::ExportVideo section = Section(ExportScope::TargetSeries);
    // With a file per image the missing one has no other frames to share a file with, so the
    // result tells of two files and one failure.
    section.separateFiles = true;
    section.separateFilesTarget = ExportScope::TargetImage;
    result = Run(container, section, NewTestFolder(QStringLiteral("images")), QStringLiteral("IM1.dcm"));
    EXPECT_EQ(result.files.size(), 2);
    EXPECT_EQ(result.failed, 1);
}

} // namespace
