// Pictures of what the viewer shows, read back with Qt's readers, ffprobe
// and the program's own picture object.
#include "ExportTestSupport.h"
#include "VideoProbe.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "export/ExportImageManager.h"
#include "export/ExportRendering.h"
#include "foundation/StringUtils.h"
#include "graphics/GraphicsOptions.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Holds what an image export needs: drawing support, a recording shell and the imported
// containers. Members are destroyed in reverse order, so the containers and their images go first,
// then the shell's hooks, and the drawing environment last.
class ImageExport : public ::testing::Test
{
protected:
    DrawingEnvironment m_drawing; // first made, last gone
    // Keeps a test independent of values that an earlier one left in the settings manager.
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }

    // Without a subfolder the files land directly in the output folder, so tests can name the full
    // path. Fields not set here keep the defaults of the section, and a test changes only what it
    // is about.
    static settings::ExportImage Section(std::int32_t target, std::int32_t format)
    {
        settings::ExportImage section;
        section.target = target;
        section.imageFormat = format;
        section.createSubFolder = false;
        return section;
    }

    // Imports one generated image and answers its object.
    CDCMImageObject* ImportOne(const TestImage& image, const QString& name = QStringLiteral("IM1.dcm"))
    {
        const QString folder = NewTestFolder(QStringLiteral("src"));
        if (!WriteTestImage(folder + name, image))
            return nullptr;
        // The answered pointer is raw, so the container is kept in the fixture; otherwise the
        // object would be gone when this function returns. Null means that the write or the import
        // failed, or that the object is of another type.
        m_containers.push_back(ImportPaths({folder + name}));
        return m_containers.back() ? dynamic_cast<CDCMImageObject*>(TreeObjects(*m_containers.back()).front())
                                   : nullptr;
    }

    // The container is looked up from the object, so a test passes only the object.
    ExportResult ExportOne(CDicomObject* object, const settings::ExportImage& section, const QString& out)
    {
        return RunExportImages(GetContainerAndObject(object), out, section, true);
    }

    // The frame as the drawing layer draws it at the image's own size.
    static QImage Drawn(CImageObject& image, int frame, int overlay)
    {
        // The image is opened before its width and height are read for the placement. The result
        // is converted to RGB32 like that of ReadPng, because QImage's comparison also takes the
        // pixel format into account.
        image.Open(false, false);
        GraphicsOptions options;
        options.frame = frame;
        options.overlayMode = overlay;
        ExportFramePlacement placement;
        placement.width = int(image.GetWidth());
        placement.height = int(image.GetHeight());
        return RenderExportFrame(image, options, placement).convertToFormat(QImage::Format_RGB32);
    }

    RecordedShell m_shell;
    std::vector<std::shared_ptr<CDicomContainer>> m_containers;
};

// Despite the name it reads any format Qt recognizes; the JPEG and GIF checks use it too. A file
// that cannot be read gives a null image.
QImage ReadPng(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The largest difference of any channel of any pixel.
int MaxDifference(const QImage& a, const QImage& b)
{
    // 256 is one more than two 8-bit channels can differ, so images of unequal size fail any
    // tolerance a caller may set.
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// QRect's bottom and right are inclusive: QRect(0, 0, 49, 200) covers columns 0 to 48. The mask
// drops the alpha byte, which is 0xFF in an RGB32 pixel even when it is black.
bool AllBlack(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                return false;
    return true;
}

TEST_F(ImageExport, FramesAreNumberedFromTheImageNumberAndReportsUseNone)
{
    // Series 1: two 3-frame images, a report, a 3-frame image, a one-frame image.
    const QString folder = NewTestFolder(QStringLiteral("series"));
    TestImage image;
    image.seriesNumber = "1";
    image.frames = 3;
    for (int instance : {1, 2, 4}) {
        image.instance = instance;
        ASSERT_TRUE(WriteTestImage(folder + FormatString(u"IM%d.dcm", instance), image));
    }
    // The copy still says 3 frames, but WriteTestImage returns for a report before it reaches the
    // frame count.
    TestImage report = image;
    report.instance = 3;
    report.report = true;
    ASSERT_TRUE(WriteTestImage(folder + QStringLiteral("SR3.dcm"), report));
    image.instance = 5;
    image.frames = 1;
    ASSERT_TRUE(WriteTestImage(folder + QStringLiteral("IM5.dcm"), image));
    auto container = ImportPaths({folder});
    ASSERT_NE(container, nullptr);

    settings::ExportImage section = Section(ExportScope::TargetSeries, settings::ExportImage::FormatJpg);
    section.fileNamePrefix = QStringLiteral("ct");
    section.createSubFolder = true;
    const QString out = NewTestFolder(QStringLiteral("jpeg"));
    // The run starts from IM1, yet the series scope takes in the other images as well.
    const ExportResult result =
        RunExportImages({container.get(), ObjectNamed(*container, QStringLiteral("IM1.dcm"))}, out, section, false);
    EXPECT_TRUE(result.Succeeded()) << result.message.toStdString();
    QStringList expected;
    // The images give 3 + 3 + 3 + 1 = 10 files, and the report between them leaves no gap in the
    // numbers. Five padded digits make the text order equal to the number order, which the sorted
    // listing relies on.
    for (int number = 1; number <= 10; ++number)
        expected << FormatString(u"Series-001/ct-img-00001-%05d.jpg", number);
    EXPECT_EQ(RelativeFilesBelow(out), expected);
    EXPECT_EQ(result.files.size(), 10);
    // The third image's frames are its own: frame values grow by 11 per frame.
    const QString seriesFolder = out + QStringLiteral("Series-001/");
    // Images 1 and 2 take numbers 1 to 6, so 7 and 8 are the first two frames of instance 4. Their
    // top left stored values are 4 and 4 + 11 = 15.
    EXPECT_NE(ReadPng(seriesFolder + QStringLiteral("ct-img-00001-00007.jpg")),
              ReadPng(seriesFolder + QStringLiteral("ct-img-00001-00008.jpg")));
}

TEST_F(ImageExport, EveryFormatReadsBackAtItsSize)
{
    TestImage fields;
    // Unequal sides, so that swapped rows and columns would show up in the size checks.
    fields.rows = 48;
    fields.columns = 64;
    CDCMImageObject* object = ImportOne(fields);
    ASSERT_NE(object, nullptr);

    struct Case {
        std::int32_t format;
        const char* extension;
        const char* probedCodec; // null: not a picture ffprobe reads
    };
    // The PNG row must stay before the metafile row, which compares its picture with the one read
    // back from the PNG. ffprobe names codecs, not file types, so a JPEG file is expected as
    // mjpeg.
    const Case cases[] = {
        {settings::ExportImage::FormatBmp, ".bmp", "bmp"},   {settings::ExportImage::FormatGif, ".gif", "gif"},
        {settings::ExportImage::FormatJpg, ".jpg", "mjpeg"}, {settings::ExportImage::FormatPng, ".png", "png"},
        {settings::ExportImage::FormatTif, ".tif", "tiff"},  {settings::ExportImage::FormatWmf, ".emf", nullptr},
    };
    QImage png;
    for (const Case& c : cases) {
        const QString out = NewTestFolder(QStringLiteral("formats"));
        const ExportResult result = ExportOne(object, Section(ExportScope::TargetImage, c.format), out);
        // Has to stop the test on failure, since the lines below take the first file of the list.
        ASSERT_EQ(result.files, QStringList{out + QStringLiteral("img-00000-00000") + c.extension}) << c.extension;
        EXPECT_EQ(m_shell.selectedFiles.last(), result.files.front());
        const QString path = result.files.front();
        if (c.probedCodec) {
            // The size is read by two independent readers, ffprobe and Qt, so the file has to be
            // valid for both.
            const ProbedVideo probed = ProbeVideo(path);
            EXPECT_EQ(probed.codec, QString::fromLatin1(c.probedCodec)) << c.extension;
            EXPECT_EQ(QSize(probed.width, probed.height), QSize(64, 48)) << c.extension;
            EXPECT_EQ(QImageReader(path).size(), QSize(64, 48)) << c.extension;
        }
        if (c.format == settings::ExportImage::FormatPng) {
            png = ReadPng(path);
            // Exactly what the drawing layer draws, overlay text included.
            EXPECT_EQ(png, Drawn(*object, 0, kOverlayFull));
        }
        // A GIF palette has up to 256 entries, enough for each 8-bit grey level, so the comparison
        // can be exact instead of using a tolerance.
        if (c.format == settings::ExportImage::FormatGif) {
            // A grey picture keeps its grey levels in a grey palette.
            EXPECT_EQ(ReadPng(path), Drawn(*object, 0, kOverlayFull));
        }
        if (c.format == settings::ExportImage::FormatWmf) {
            // Our own picture object opens the metafile by its name.
            CCommonImageObject metafile(path);
            ASSERT_TRUE(metafile.Open(false, false));
            const QImage reopened = metafile.GetPicture().convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(png.isNull());
            // A metafile is drawn again when it is opened, so up to 8 of 255 levels are allowed
            // per channel. MaxDifference answers 256 for unequal sizes, so this line checks the
            // size as well.
            EXPECT_LE(MaxDifference(reopened, png), 8);
        }
    }

    // JPEG files carry the quality.
    const QString corpus = CorpusFile(QStringLiteral("CT_small.dcm"));
    auto ct = ImportPaths({corpus});
    ASSERT_NE(ct, nullptr);
    // The same object is exported twice, with only the quality changed, so the file sizes can be
    // compared directly.
    qint64 sizes[2] = {};
    for (int i = 0; i < 2; ++i) {
        settings::ExportImage section = Section(ExportScope::TargetImage, settings::ExportImage::FormatJpg);
        section.jpeg_quality = i == 0 ? 10 : 95;
        const ExportResult result = ExportOne(TreeObjects(*ct).front(), section, NewTestFolder(QStringLiteral("q")));
        ASSERT_EQ(result.files.size(), 1);
        sizes[i] = QFileInfo(result.files.front()).size();
    }
    // Quality 10 must give less than half the bytes of quality 95: 4000 against 9000 passes, 4000
    // against 8000 does not.
    EXPECT_LT(sizes[0] * 2, sizes[1]);
}

TEST_F(ImageExport, OverlaySizeAndFrameFollowTheSettings)
{
    // Two images that differ only in the patient's name.
    TestImage fields;
    fields.rows = fields.columns = 256;
    // Three frames, so that a view can later stand on frame 2.
    fields.frames = 3;
    fields.patientName = "DOE^JANE";
    CDCMImageObject* jane = ImportOne(fields);
    // The ID changes along with the name, so the anonymous comparison below covers both. The
    // pixels stay equal, because they depend on position, frame and instance, and none of these
    // differs.
    fields.patientName = "ROE^RICHARD";
    fields.patientId = "P2";
    CDCMImageObject* richard = ImportOne(fields);
    ASSERT_TRUE(jane && richard);

    // The change is applied on top of the common section, so each call spells out only its own
    // settings. A failed export answers a null image, which the callers check for or which fails
    // the comparison.
    auto exportPng = [&](CDCMImageObject* object, const std::function<void(settings::ExportImage&)>& change) {
        settings::ExportImage section = Section(ExportScope::TargetImage, settings::ExportImage::FormatPng);
        change(section);
        const ExportResult result = ExportOne(object, section, NewTestFolder(QStringLiteral("png")));
        // The first file: frame 0 when every frame is written.
        return result.files.isEmpty() ? QImage() : ReadPng(result.files.front());
    };
    // The mode is captured by value, since the inner function is used after the outer one has
    // returned.
    auto overlay = [](int mode) { return [mode](settings::ExportImage& s) { s.exportOverlayType = mode; }; };
    const QImage fullJane = exportPng(jane, overlay(kOverlayFull));
    const QImage fullRichard = exportPng(richard, overlay(kOverlayFull));
    const QImage anonymousJane = exportPng(jane, overlay(kOverlayAnonymous));
    const QImage anonymousRichard = exportPng(richard, overlay(kOverlayAnonymous));
    const QImage bare = exportPng(jane, overlay(kOverlayNone));
    ASSERT_FALSE(fullJane.isNull() || anonymousJane.isNull() || bare.isNull());
    EXPECT_NE(fullJane, fullRichard);               // the name is drawn
    EXPECT_EQ(anonymousJane, anonymousRichard);     // no patient data is drawn
    // Needed beside the check above, which would also pass if the anonymous overlay drew nothing
    // at all.
    EXPECT_NE(anonymousJane, bare);                 // other overlay text is
    EXPECT_EQ(bare, Drawn(*jane, 0, kOverlayNone)); // no overlay: the image alone

    // Custom 300 x 200: the square image fitted (200 x 200) and centred.
    const QImage custom = exportPng(jane, [](settings::ExportImage& s) {
        s.exportOverlayType = kOverlayNone;
        s.imageSize = settings::SizeCustom;
        s.customImageSizeX = 300;
        s.customImageSizeY = 200;
    });
    // The areas below reach up to column 299 and row 199, so the size must be right before pixels
    // are read.
    ASSERT_EQ(custom.size(), QSize(300, 200));
    EXPECT_TRUE(AllBlack(custom, QRect(0, 0, 49, 200)));
    EXPECT_TRUE(AllBlack(custom, QRect(251, 0, 49, 200)));
    EXPECT_FALSE(AllBlack(custom, QRect(52, 0, 196, 200)));

    // Without every frame: the view's current frame, frame 0 without a view;
    // "as on screen" without a view is the image's own size.
    auto currentFrame = [](settings::ExportImage& s) {
        s.exportOverlayType = kOverlayNone;
        s.exportFrame = false;
        s.imageSize = settings::SizeCurrent;
    };
    EXPECT_EQ(exportPng(jane, currentFrame), Drawn(*jane, 0, kOverlayNone));
    // The 2 is the frame the view stands on. The recorded shell hands out m_shell.view when asked,
    // so the assignment counts from the next export on.
    m_shell.view = ExportViewState{256, 256, 1.0f, {}, 2, 0};
    EXPECT_EQ(exportPng(jane, currentFrame), Drawn(*jane, 2, kOverlayNone));
    // Shows that the check above can tell frames apart: if both were drawn alike, it would pass
    // for the wrong frame too.
    EXPECT_NE(Drawn(*jane, 2, kOverlayNone), Drawn(*jane, 0, kOverlayNone));
    m_shell.view = ExportViewState{300, 200, 1.0f, {}, 0, 0};
    // With a view, the size comes from the view and not from the 256 x 256 image.
    EXPECT_EQ(exportPng(jane, currentFrame).size(), QSize(300, 200));
}

TEST_F(ImageExport, NothingIsReplacedAndFailuresAreCounted)
{
    CDCMImageObject* object = ImportOne(TestImage());
    ASSERT_NE(object, nullptr);
    const QString out = NewTestFolder(QStringLiteral("twice"));
    const settings::ExportImage section = Section(ExportScope::TargetImage, settings::ExportImage::FormatPng);
    ASSERT_EQ(ExportOne(object, section, out).files.size(), 1);
    const QByteArray first = FileBytes(out + QStringLiteral("img-00000-00000.png"));
    // The first name is taken, so the second run puts _00001 before the extension and leaves the
    // existing file alone.
    EXPECT_EQ(ExportOne(object, section, out).files, QStringList{out + QStringLiteral("img-00000-00000_00001.png")});
    EXPECT_EQ(FileBytes(out + QStringLiteral("img-00000-00000.png")), first);

    // A picture opened on its own is one image whatever the scope.
    auto picture = OpenNewPicture();
    ASSERT_NE(picture, nullptr);
    const QString alone = NewTestFolder(QStringLiteral("alone"));
    // The study scope is asked for on purpose: the picture has no study around it, and still
    // exactly one file is expected.
    const ExportResult pictureResult =
        RunExportImages(GetContainerAndObject(picture.get()), alone,
                        Section(ExportScope::TargetStudy, settings::ExportImage::FormatBmp), false);
    EXPECT_EQ(pictureResult.files, QStringList{alone + QStringLiteral("img-00000-00000.bmp")});
    EXPECT_EQ(QImageReader(pictureResult.files.front()).size(), QSize(16, 12));

    // A format no writer has: nothing is written, nothing is left behind.
    const QString unknown = NewTestFolder(QStringLiteral("unknown"));
    // Only the start of the message is compared, since the reason after "Error: " is not what this
    // test is about.
    const ExportResult failed = ExportOne(object, Section(ExportScope::TargetImage, 9), unknown);
    EXPECT_FALSE(failed.written);
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Export failed.\nError: "))) << failed.message.toStdString();
    EXPECT_TRUE(RelativeFilesBelow(unknown).isEmpty());

    // An image whose file went away is counted as not exported.
    const QString folder = NewTestFolder(QStringLiteral("two"));
    auto container = ImportNewSeries(folder, 2, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);
    CDicomObject* second = ObjectNamed(*container, QStringLiteral("IM2.dcm"));
    // The import may have loaded it: it must read its file again.
    dynamic_cast<CImageObject*>(second)->Unload();
    // Removed after the import, so the object still counts towards the total of the series.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("IM2.dcm")));
    const ExportResult partial =
        RunExportImages({container.get(), second}, NewTestFolder(QStringLiteral("partial")),
                        Section(ExportScope::TargetSeries, settings::ExportImage::FormatPng), false);
    // One failing object does not stop the run: the other image is written, and the message sets
    // the failures against all objects, 1 of 2.
    EXPECT_EQ(partial.files.size(), 1);
    EXPECT_EQ(partial.failed, 1);
    EXPECT_EQ(partial.message, QStringLiteral("1 of 2 objects could not be exported."));
}

// At the image's own size every stored pixel is one picture pixel, whatever
// the pixel spacing says: a 3 x 3 colour image comes out unblended.
TEST_F(ImageExport, OriginalSizeMapsStoredPixelsOneToOne)
{
    DcmFileFormat source;
    ASSERT_TRUE(source.loadFile(CorpusFile(QStringLiteral("SC_rgb_small_odd.dcm")).toUtf8().constData()).good());
    DcmDataset* ds = source.getDataset();
    // The dataset is brought to an uncompressed syntax, so that the pixel bytes can be read
    // directly as the reference.
    ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    Uint16 rows = 0, columns = 0, planar = 0;
    ds->findAndGetUint16(DCM_Rows, rows);
    ds->findAndGetUint16(DCM_Columns, columns);
    ds->findAndGetUint16(DCM_PlanarConfiguration, planar);
    // Points into the dataset's own pixel data, so it is valid only while source lives and that
    // element stays untouched; the loop below alters nothing but the pixel spacing.
    const Uint8* stored = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(ds->findAndGetUint8Array(DCM_PixelData, stored, &count).good());
    // 3 x 3 pixels of 3 samples are 27 bytes, and DICOM pads values to an even length, so 28 may
    // be reported.
    ASSERT_GE(count, 3ul * rows * columns); // an odd length is padded
    // Finds a channel in either layout. For x = 1, y = 2 in a 3 x 3 image the pixel is 7; its
    // green sample is at 3 * 7 + 1 = 22 when interleaved and at 1 * 9 + 7 = 16 when stored as
    // planes.
    auto sample = [&](int x, int y, int c) {
        const int pixel = y * columns + x;
        return int(planar ? stored[c * rows * columns + pixel] : stored[3 * pixel + c]);
    };

    // Covers large, small and unit spacing, none at all, and one that differs by direction: 0.3 by
    // 0.7 would change the proportions of the picture if the spacing were applied.
    for (const char* spacing : {"33.33\\33.33", "0.5\\0.5", "1\\1", "", "0.3\\0.7"}) {
        const QString folder = NewTestFolder(QStringLiteral("odd"));
        // remove only detaches the element and hands it to the caller, who has to delete it;
        // deleting null is harmless if there was none. The next round inserts the tag again.
        if (*spacing)
            ds->putAndInsertString(DCM_PixelSpacing, spacing);
        else
            delete ds->remove(DCM_PixelSpacing);
        const QString path = folder + QStringLiteral("IM1.dcm");
        ASSERT_TRUE(source.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
        m_containers.push_back(ImportPaths({path}));
        ASSERT_NE(m_containers.back(), nullptr);
        auto* object = dynamic_cast<CDCMImageObject*>(TreeObjects(*m_containers.back()).front());
        ASSERT_NE(object, nullptr);

        settings::ExportImage section = Section(ExportScope::TargetImage, settings::ExportImage::FormatPng);
        // Overlay text would change pixels and spoil the comparison with the stored values.
        section.exportOverlayType = kOverlayNone;
        section.imageSize = settings::SizeOriginal;
        const ExportResult result = ExportOne(object, section, NewTestFolder(QStringLiteral("png")));
        ASSERT_EQ(result.files.size(), 1) << spacing;
        const QImage picture = ReadPng(result.files.front());
        // The loop below reads each position up to columns and rows, so a picture of another size
        // must end the test here.
        ASSERT_EQ(picture.size(), QSize(columns, rows)) << spacing;
        int worst = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const QRgb p = picture.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - sample(x, y, 0)), std::abs(qGreen(p) - sample(x, y, 1)),
                                  std::abs(qBlue(p) - sample(x, y, 2))});
            }
        // PNG is lossless, so any difference would come from scaling or blending; no tolerance is
        // allowed.
        EXPECT_EQ(worst, 0) << "spacing " << spacing;
    }
}

} // namespace
