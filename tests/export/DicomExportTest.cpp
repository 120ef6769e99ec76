// New Secondary Capture files from what the viewer shows, read back with
// dcmdump's sibling tools and pydicom.
#include "ExportTestSupport.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "export/ExportDicomManager.h"
#include "export/ExportRendering.h"
#include "foundation/StringUtils.h"
#include "foundation/Worker.h"
#include "graphics/GraphicsOptions.h"
#include "import/QVImportFactory.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomFileSave.h"
#include "objects/ImageAnnotation.h"
#include "objects/MPRSeries.h"
#include "tests/support/ChildTest.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvrds.h>

#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// What pydicom reads from an exported file (JPEG-lossless pixels through
// dcmdjpeg first): its attributes and, with a reference, whether the pixel
// values equal the reference's.
QMap<QString, QString> ReadBack(const QString& path, const QString& reference = {})
{
    // The script prints one key=value line per fact. The transfer syntax is taken before any
    // decompression, so it is the exported file's own, while the attributes of a JPEG file come
    // from its decompressed copy. The reference is read without a dcmdjpeg step, so it has to be a
    // file pydicom can decode itself. numpy.save also leaves a .npy file beside the export, so a
    // case that lists its output folder has to do so before calling this.
    const QByteArray out =
        RunReferencePython(QStringLiteral(R"(
import subprocess, sys, tempfile, numpy, pydicom
path = sys.argv[1]
ds = pydicom.dcmread(path)
ts = str(ds.file_meta.TransferSyntaxUID)
if ts == '1.2.840.10008.1.2.4.70':
    plain = tempfile.mktemp(suffix='.dcm')
    subprocess.run(['dcmdjpeg', path, plain], check=True)
    ds = pydicom.dcmread(plain)
print('ts=' + ts)
for key in ('PhotometricInterpretation', 'BitsAllocated', 'BitsStored', 'PixelRepresentation', 'Rows', 'Columns',
            'SamplesPerPixel', 'PatientName', 'Modality', 'SOPClassUID'):
    print(key + '=' + str(ds.get(key, '')))
print('frames=' + str(int(ds.get('NumberOfFrames', 1))))
pixels = ds.pixel_array
if len(sys.argv) > 2:
    ref = pydicom.dcmread(sys.argv[2]).pixel_array
    print('equal=' + str(pixels.shape == ref.shape and bool(numpy.array_equal(pixels, ref))))
numpy.save(path + '.npy', pixels)
)"),
                           QStringList{path} + (reference.isEmpty() ? QStringList() : QStringList{reference}));
    // Without a reference there is no "equal" entry. A key that was not printed reads as an empty
    // string, so a check against "True" then fails.
    QMap<QString, QString> values;
    // Each line is cut at its first equals sign and the rest is kept whole, so a value that itself
    // holds an equals sign survives: "a=b=c" gives key "a" and value "b=c".
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return values;
}

// The transfer syntax as dcmdump reads it from the file's meta header.
QString DumpedTransferSyntax(const QString& path)
{
    // A second reader, independent of pydicom. -Un keeps dcmdump from replacing the UID with its
    // name, so the number is printed in square brackets, where the parsing below looks for it.
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"),
               {QStringLiteral("-Un"), QStringLiteral("+P"), QStringLiteral("0002,0010"), path});
    // A dump that does not start, takes over 30 seconds or fails gives an empty string, which
    // equals none of the expected UIDs.
    if (!dump.waitForFinished(30000) || dump.exitCode() != 0)
        return {};
    const QString line = QString::fromUtf8(dump.readAllStandardOutput());
    // From "(0002,0010) UI [1.2.840.10008.1.2.1] # ..." the first cut keeps what follows the
    // opening bracket, the second what precedes the closing one. Output without a bracket gives an
    // empty string.
    return line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
}

// Shared ground of the cases: the drawing environment, a shell that records what the export
// reports, and the container under export. A case either lets Run import and export in one go, or
// fills m_container itself when it has to change or derive objects between the two steps.
class DicomExport : public ::testing::Test
{
protected:
    DrawingEnvironment m_drawing; // first made, last gone
    // The limit is static and outlives a case, so it is put back to 4294967296 after each one,
    // also when an ASSERT ended the case early. The shift needs the 64-bit operand, as 1 << 32
    // does not fit an int.
    void TearDown() override { DicomOutputFile::SetSingleBufferLimit(std::uint64_t(1) << 32); }

    // The other fields keep the defaults of the settings type, and a case then sets those it wants
    // different.
    static settings::ExportDicom Section(std::int32_t target)
    {
        settings::ExportDicom section;
        section.target = target;
        return section;
    }

    // Exports the scope of the named object of a fresh import of `paths`.
    ExportResult Run(const QStringList& paths, const QString& objectName, const settings::ExportDicom& section,
                     const QString& out)
    {
        // The container is kept in the fixture, so a case can still look up the exported objects
        // after Run returns. A second Run replaces it, and object pointers taken from the earlier
        // import must not be used after that.
        m_container = ImportPaths(paths);
        EXPECT_NE(m_container, nullptr);
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded by EXPECT and the early return is written out.
        if (!m_container)
            return {};
        // An empty name takes the first object of the tree, which is enough when the import holds
        // one image or the scope covers everything imported.
        CDicomObject* object =
            objectName.isEmpty() ? TreeObjects(*m_container).front() : ObjectNamed(*m_container, objectName);
        EXPECT_NE(object, nullptr);
        return RunExportDicom({m_container.get(), object}, out, section);
    }

    // Works in both directions: the cases read the files, folders and errors reported to it, and
    // set its view to stand for an open window. A view stays set for the later exports of the same
    // case.
    RecordedShell m_shell;
    std::shared_ptr<CDicomContainer> m_container;
};

TEST_F(DicomExport, OneImageKeepsItsStoredValues)
{
    // Generated images of other bit depths and polarity beside the corpus files.
    const QString generated = NewTestFolder(QStringLiteral("generated"));
    TestImage eightBit;
    // Stored bits go down together with allocated bits, since a pixel cannot store more bits than
    // it is allocated.
    eightBit.bitsAllocated = eightBit.bitsStored = 8;
    ASSERT_TRUE(WriteTestImage(generated + QStringLiteral("8bit.dcm"), eightBit));
    TestImage inverse;
    inverse.photometric = "MONOCHROME1";
    // Signed values with inverted polarity: the export has to keep both the sign and MONOCHROME1
    // rather than turn the picture into MONOCHROME2.
    inverse.pixelRepresentation = 1;
    ASSERT_TRUE(WriteTestImage(generated + QStringLiteral("mono1.dcm"), inverse));

    // The bits field packs three attributes as allocated/stored/representation, so "16/12/1" is 12
    // signed bits in 16-bit words.
    struct Case {
        QString file;
        bool compress;
        const char* syntax;
        const char* photometric;
        const char* bits;
    };
    // Compressed files are expected as JPEG lossless and the others as explicit little endian.
    // That includes the big-endian source, whose bytes change order while its pixel values stay
    // equal. The last row shows that 12 stored bits are not widened to 16 on the way through JPEG.
    const Case cases[] = {
        {CorpusFile(QStringLiteral("CT_small.dcm")), true, "1.2.840.10008.1.2.4.70", "MONOCHROME2", "16/16/1"},
        {CorpusFile(QStringLiteral("CT_small.dcm")), false, "1.2.840.10008.1.2.1", "MONOCHROME2", "16/16/1"},
        {CorpusFile(QStringLiteral("MR_small_bigendian.dcm")), false, "1.2.840.10008.1.2.1", "MONOCHROME2", "16/16/1"},
        {generated + QStringLiteral("8bit.dcm"), false, "1.2.840.10008.1.2.1", "MONOCHROME2", "8/8/0"},
        {generated + QStringLiteral("mono1.dcm"), true, "1.2.840.10008.1.2.4.70", "MONOCHROME1", "16/12/1"},
    };
    for (const Case& c : cases) {
        const std::string name = c.file.toStdString();
        const QString out = NewTestFolder(QStringLiteral("one"));
        settings::ExportDicom section = Section(ExportScope::TargetImage);
        section.useCompression = c.compress;
        const ExportResult result = Run({c.file}, {}, section, out);
        // The whole list is compared, so a second file would fail too. It is an ASSERT because the
        // checks below take the first entry. The name is joined to the folder without a separator,
        // so the folder string has to end with one.
        ASSERT_EQ(result.files, QStringList{out + QStringLiteral("dicom-00001.dcm")}) << name;
        // A single exported file is selected in its folder; compare the ten-file export in
        // FramesToFilesAndTheCurrentFrame, where the folder is opened instead.
        EXPECT_EQ(m_shell.selectedFiles.last(), result.files.front());
        const auto read = ReadBack(result.files.front(), c.file);
        EXPECT_EQ(read["ts"], QString::fromLatin1(c.syntax)) << name;
        EXPECT_EQ(DumpedTransferSyntax(result.files.front()), QString::fromLatin1(c.syntax)) << name;
        EXPECT_EQ(read["PhotometricInterpretation"], QString::fromLatin1(c.photometric)) << name;
        EXPECT_EQ(read["BitsAllocated"] + u'/' + read["BitsStored"] + u'/' + read["PixelRepresentation"],
                  QString::fromLatin1(c.bits))
            << name;
        // Compares decoded values and shape, not bytes, so a change of encoding or byte order
        // passes and a rescaled or inverted pixel does not.
        EXPECT_EQ(read["equal"], QStringLiteral("True")) << name;
        // The exported image is a new Secondary Capture object whatever the source was, here CT,
        // MR or a generated image.
        EXPECT_EQ(read["SOPClassUID"], QStringLiteral("1.2.840.10008.5.1.4.1.1.7")) << name;
    }
}

TEST_F(DicomExport, FrameListPathPastTheSingleBufferLimit)
{
    // The 128 x 128 image with 16 bits a pixel has 32768 bytes of pixels, far past a limit of 1,
    // so the path meant for huge exports runs on a small file. TearDown restores the limit.
    DicomOutputFile::SetSingleBufferLimit(1);
    const QString source = CorpusFile(QStringLiteral("CT_small.dcm"));
    // Past the limit an uncompressed export is expected as RLE lossless instead of explicit little
    // endian, while a compressed one stays JPEG lossless, as below the limit.
    for (const auto& [compress, syntax] :
         {std::pair{false, "1.2.840.10008.1.2.5"}, std::pair{true, "1.2.840.10008.1.2.4.70"}}) {
        settings::ExportDicom section = Section(ExportScope::TargetImage);
        section.useCompression = compress;
        const ExportResult result = Run({source}, {}, section, NewTestFolder(QStringLiteral("list")));
        ASSERT_EQ(result.files.size(), 1);
        const auto read = ReadBack(result.files.front(), source);
        EXPECT_EQ(read["ts"], QString::fromLatin1(syntax));
        EXPECT_EQ(read["equal"], QStringLiteral("True")) << syntax;
    }
}

// An annotation the image carries; drawing it is the annotation layer's business.
class MarkAnnotation : public IImageAnnotation
{
public:
    void SetOwner(CImageObject*, std::int32_t) override {}
    void Flip(bool) override {}
    void Rotate(bool) override {}
    void ApplyImageFlips(bool, bool) override {}
    void Recalculate(bool) override {}
    // -1 stands for no part hit.
    std::int32_t HitTest(AnnotationPoint, float) override { return -1; }
    // A copy of the annotation list still holds an annotation, so an export working on clones sees
    // the image as annotated too.
    std::shared_ptr<IImageAnnotation> Clone() const override { return std::make_shared<MarkAnnotation>(); }
    bool IsInsideRect(const AnnotationRect&) const override { return false; }
    bool IsLineMeasurement() const override { return false; }
};

TEST_F(DicomExport, DrawnFramesAnnotationsAndGeneratedPatient)
{
    const QString source = CorpusFile(QStringLiteral("CT_small.dcm"));
    m_container = ImportPaths({source});
    ASSERT_NE(m_container, nullptr);
    CDicomObject* object = TreeObjects(*m_container).front();
    auto* image = dynamic_cast<CDCMImageObject*>(object);
    ASSERT_NE(image, nullptr);
    // The annotation is added after the import, which is why this case calls RunExportDicom
    // directly: Run would import the file anew and lose it.
    image->annotations[0].push_back(std::make_shared<MarkAnnotation>());

    settings::ExportDicom section = Section(ExportScope::TargetImage);
    // With the source's tags left out, the patient name has to be the generated one checked below,
    // not the name in the CT file.
    section.exportTags = false;
    section.useCompression = false;
    ExportResult result = RunExportDicom({m_container.get(), object}, NewTestFolder(QStringLiteral("rgb")), section);
    ASSERT_EQ(result.files.size(), 1);
    auto read = ReadBack(result.files.front());
    // The mere presence of an annotation turns the grey 16-bit CT into a drawn frame with three
    // 8-bit samples. The image keeps its 128 x 128 size.
    EXPECT_EQ(read["PhotometricInterpretation"], QStringLiteral("RGB"));
    EXPECT_EQ(read["BitsAllocated"], QStringLiteral("8"));
    EXPECT_EQ(read["SamplesPerPixel"], QStringLiteral("3"));
    EXPECT_EQ(read["Rows"] + u'x' + read["Columns"], QStringLiteral("128x128"));
    EXPECT_EQ(read["PatientName"], QStringLiteral("Generated^with^Quorvantis^DICOM^Viewer"));

    // Without exporting the annotations the frame is copied as it is stored;
    // "as on screen" without a view is the image's own size.
    section.exportAnnotations = false;
    section.exportTags = true;
    section.imageSize = settings::SizeCurrent;
    result = RunExportDicom({m_container.get(), object}, NewTestFolder(QStringLiteral("grey")), section);
    ASSERT_EQ(result.files.size(), 1);
    read = ReadBack(result.files.front(), source);
    EXPECT_EQ(read["PhotometricInterpretation"], QStringLiteral("MONOCHROME2"));
    EXPECT_EQ(read["equal"], QStringLiteral("True"));
    EXPECT_EQ(read["Modality"], QStringLiteral("CT"));

    // "As on screen" with a view: the view's size, drawn as the view shows it.
    m_shell.view = ExportViewState{300, 200, 1.0f, {}, 0, 0};
    result = RunExportDicom({m_container.get(), object}, NewTestFolder(QStringLiteral("view")), section);
    ASSERT_EQ(result.files.size(), 1);
    read = ReadBack(result.files.front());
    EXPECT_EQ(read["Rows"] + u'x' + read["Columns"], QStringLiteral("200x300"));
    EXPECT_EQ(read["BitsAllocated"], QStringLiteral("8"));
    EXPECT_EQ(read["PhotometricInterpretation"], QStringLiteral("MONOCHROME2"));
}

TEST_F(DicomExport, APictureOpenedAloneIsOneColourImage)
{
    auto picture = OpenNewPicture();
    ASSERT_NE(picture, nullptr);
    const QString out = NewTestFolder(QStringLiteral("picture"));
    // The scope asks for a whole study, yet a picture opened alone is named by the plain counter,
    // not with the level name that imported series and patients get.
    settings::ExportDicom section = Section(ExportScope::TargetStudy);
    section.useCompression = false;
    const ExportResult result = RunExportDicom(GetContainerAndObject(picture.get()), out, section);
    ASSERT_EQ(result.files, QStringList{out + QStringLiteral("dicom-00001.dcm")});
    const auto read = ReadBack(result.files.front());
    EXPECT_EQ(read["PhotometricInterpretation"], QStringLiteral("RGB"));
    EXPECT_EQ(read["Rows"] + u'x' + read["Columns"], QStringLiteral("12x16"));
    EXPECT_EQ(read["Modality"], QStringLiteral("OT"));
}

TEST_F(DicomExport, FramesToFilesAndTheCurrentFrame)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    TestImage multi;
    multi.frames = 10;
    ASSERT_TRUE(WriteTestImage(folder + QStringLiteral("multi.dcm"), multi));

    settings::ExportDicom section = Section(ExportScope::TargetImage);
    section.exportFrameToSeparateFiles = true;
    // The script further down reads the export with pydicom and has no dcmdjpeg step, so the file
    // must not be JPEG compressed.
    section.useCompression = false;
    const QString out = NewTestFolder(QStringLiteral("frames"));
    ExportResult result = Run({folder + QStringLiteral("multi.dcm")}, {}, section, out);
    QStringList expected;
    for (int i = 1; i <= 10; ++i)
        expected << FormatString(u"dicom-%05d.dcm", i);
    // Listed before ReadBack is called, because that call adds a .npy file to this folder. The
    // zero-padded numbers keep name order equal to frame order: 00009 sorts before 00010.
    EXPECT_EQ(RelativeFilesBelow(out), expected);
    EXPECT_EQ(ReadBack(out + QStringLiteral("dicom-00004.dcm"))["frames"], QStringLiteral("1"));
    EXPECT_EQ(m_shell.openedFolders.last(), out); // ten files: the folder

    // Only the view's current frame.
    section.exportFrameToSeparateFiles = false;
    section.exportOnlyCurrentFrame = true;
    // The fifth value is the current frame, counted from 0. Frame 4 is thus the fifth frame,
    // compared with src[4] below; split into files it would have been dicom-00005.dcm.
    m_shell.view = ExportViewState{64, 64, 1.0f, {}, 4, 0};
    const QString one = NewTestFolder(QStringLiteral("current"));
    result = Run({folder + QStringLiteral("multi.dcm")}, {}, section, one);
    ASSERT_EQ(result.files.size(), 1);
    // pydicom gives a one-frame file as a plain rows by columns array, the same shape as src[4].
    // An export of all ten frames would differ in shape and print False.
    const QByteArray check = RunReferencePython(QStringLiteral(R"(
import sys, numpy, pydicom
out = pydicom.dcmread(sys.argv[1]).pixel_array
src = pydicom.dcmread(sys.argv[2]).pixel_array
print(bool(numpy.array_equal(out, src[4])))
)"),
                                                {result.files.front(), folder + QStringLiteral("multi.dcm")});
    EXPECT_EQ(check.trimmed(), QByteArray("True"));
}

TEST_F(DicomExport, LevelFilesCollectTheirFrames)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    TestImage image;
    image.frames = 2;
    // Three files of two frames each, so the one file of the series has to hold 3 x 2 = 6 frames.
    m_container = ImportNewSeries(folder, 3, u"IM%d.dcm", image);
    ASSERT_NE(m_container, nullptr);
    settings::ExportDicom section = Section(ExportScope::TargetSeries);
    section.useCompression = false;
    const QString out = NewTestFolder(QStringLiteral("series"));
    // The object is just the starting point: the series target widens the export from IM1.dcm to
    // the images of its series.
    ExportResult result =
        RunExportDicom({m_container.get(), ObjectNamed(*m_container, QStringLiteral("IM1.dcm"))}, out, section);
    ASSERT_EQ(result.files, QStringList{out + QStringLiteral("dicom-series-003-AXIAL.dcm")});
    // The sources are joined along the frame axis in argument order, so equality also proves that
    // the frames run IM1, IM2, IM3 and, within each, in their stored order.
    const QByteArray frames =
        RunReferencePython(QStringLiteral(R"(
import sys, numpy, pydicom
out = pydicom.dcmread(sys.argv[1]).pixel_array
src = numpy.concatenate([pydicom.dcmread(p).pixel_array for p in sys.argv[2:]])
print(out.shape[0], bool(numpy.array_equal(out, src)))
)"),
                           {result.files.front(), folder + QStringLiteral("IM1.dcm"),
                            folder + QStringLiteral("IM2.dcm"), folder + QStringLiteral("IM3.dcm")});
    EXPECT_EQ(frames.trimmed(), QByteArray("6 True"));

    // The same name again: a numbered file, the first one untouched.
    const QByteArray before = FileBytes(result.files.front());
    result = RunExportDicom({m_container.get(), ObjectNamed(*m_container, QStringLiteral("IM1.dcm"))}, out, section);
    EXPECT_EQ(result.files, QStringList{out + QStringLiteral("dicom-series-003-AXIAL_00001.dcm")});
    EXPECT_EQ(FileBytes(out + QStringLiteral("dicom-series-003-AXIAL.dcm")), before);

    // One file per image, numbered after what the folder holds.
    section.separateFiles = true;
    // The split is per image, not per frame, so the two frames of an image stay together and three
    // files are expected, not six.
    section.separateFilesTarget = ExportScope::TargetImage;
    const QString each = NewTestFolder(QStringLiteral("each"));
    // The file that takes number 1 need not be DICOM; its name alone moves the three exports on to
    // 00002, 00003 and 00004.
    ASSERT_TRUE(WriteBytes(each + QStringLiteral("dicom-00001.dcm"), QByteArray("keep")));
    result = RunExportDicom({m_container.get(), ObjectNamed(*m_container, QStringLiteral("IM1.dcm"))}, each, section);
    // The folder is listed instead of the result, so a stray file left by the export would show as
    // well.
    EXPECT_EQ(RelativeFilesBelow(each),
              (QStringList{"dicom-00001.dcm", "dicom-00002.dcm", "dicom-00003.dcm", "dicom-00004.dcm"}));
    EXPECT_EQ(FileBytes(each + QStringLiteral("dicom-00001.dcm")), QByteArray("keep"));
}

TEST_F(DicomExport, PatientWithoutNameAndAStudyOfReports)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    TestImage image;
    // An empty name must not leave a gap in the file name; the patient level then uses "No name".
    image.patientName = "";
    ASSERT_TRUE(WriteTestImage(folder + QStringLiteral("IM1.dcm"), image));
    const QString out = NewTestFolder(QStringLiteral("patient"));
    ExportResult result = Run({folder}, {}, Section(ExportScope::TargetPatient), out);
    EXPECT_EQ(RelativeFilesBelow(out), QStringList{QStringLiteral("dicom-patient-No name.dcm")});

    const QString reports = NewTestFolder(QStringLiteral("reports"));
    // A structured report has no image to export, so the run has to report an error and leave the
    // folder empty rather than write a file without frames.
    result = Run({CorpusFile(QStringLiteral("test-SR.dcm"))}, {}, Section(ExportScope::TargetStudy), reports);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(m_shell.errors.last(), QStringLiteral("Export failed."));
    EXPECT_TRUE(RelativeFilesBelow(reports).isEmpty());
}

TEST_F(DicomExport, ImagesOfOtherSizesInOneFileAreDrawnWhole)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    TestImage image;
    // The odd size is in the middle, so frame 1 of the file is the one that has to be enlarged
    // from 256 to 512, while its neighbours already fit.
    const int sizes[] = {512, 256, 512};
    for (int i = 0; i < 3; ++i) {
        image.instance = i + 1;
        image.rows = image.columns = sizes[i];
        ASSERT_TRUE(WriteTestImage(folder + FormatString(u"IM%d.dcm", i + 1), image));
    }
    settings::ExportDicom section = Section(ExportScope::TargetSeries);
    section.useCompression = false;
    const QString out = NewTestFolder(QStringLiteral("mixed"));
    const ExportResult result = Run({folder}, QStringLiteral("IM1.dcm"), section, out);
    ASSERT_EQ(result.files.size(), 1);
    const auto read = ReadBack(result.files.front());
    EXPECT_EQ(read["frames"], QStringLiteral("3"));
    // Frames of one file share one size, so the stored values cannot be copied as they are; the
    // frames are drawn, which gives 8 bits.
    EXPECT_EQ(read["BitsAllocated"], QStringLiteral("8"));
    EXPECT_EQ(read["Rows"] + u'x' + read["Columns"], QStringLiteral("512x512"));

    // Each frame is its image drawn fitted into the file's size.
    QByteArray expected;
    for (int i = 1; i <= 3; ++i) {
        // m_container still holds the import made by Run, so the expected frames are rendered from
        // the very objects that were exported.
        auto* object = dynamic_cast<CDCMImageObject*>(ObjectNamed(*m_container, FormatString(u"IM%d.dcm", i)));
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->Open(false, false));
        GraphicsOptions options;
        options.frame = 0;
        options.overlayMode = kOverlayNone;
        ExportFramePlacement placement;
        placement.width = placement.height = 512;
        // One byte per grey pixel without row padding gives 3 x 512 x 512 = 786432 bytes in total.
        // The reshape in the script fails on any other amount.
        const std::vector<std::uint8_t> grey = PackedPixels(RenderExportFrame(*object, options, placement), true);
        // The length is passed because pixel data holds zero bytes, at which a plain C string
        // append would stop.
        expected.append(reinterpret_cast<const char*>(grey.data()), qsizetype(grey.size()));
    }
    const QString expectedPath = out + QStringLiteral("expected.raw");
    ASSERT_TRUE(WriteBytes(expectedPath, expected));
    // The second value guards against a false match: if the export and the reference were both
    // drawn blank, they would be equal, but the enlarged frame's maximum would be 0.
    const QByteArray same = RunReferencePython(QStringLiteral(R"(
import sys, numpy, pydicom
out = pydicom.dcmread(sys.argv[1]).pixel_array
ref = numpy.fromfile(sys.argv[2], dtype=numpy.uint8).reshape(3, 512, 512)
print(bool(numpy.array_equal(out, ref)), int(out[1].max()) > 0)
)"),
                                               {result.files.front(), expectedPath});
    EXPECT_EQ(same.trimmed(), QByteArray("True True"));
}

// A reformatted image exported with its tags carries the source's study as
// the other study attributes, and decimals of at most 16 characters.
TEST_F(DicomExport, AReformattedImageKeepsItsStudyAndDecimalsFitTheirVr)
{
    const QString folder = NewTestFolder(QStringLiteral("volume"));
    TestImage image;
    image.accessionNumber = "ACC-42";
    image.pixelSpacing = "0.7\\0.7";
    image.imageOrientation = "1\\0\\0\\0\\1\\0";
    // The slices lie 0.7 apart, the same as the pixel spacing, so the volume cut below has equal
    // steps in all three directions. The orientation above makes z the stacking direction.
    const char* heights[] = {"0", "0.7", "1.4", "2.1", "2.8", "3.5"};
    for (int k = 0; k < 6; ++k) {
        image.instance = k + 1;
        image.imagePosition = std::string("-5.6\\-5.6\\") + heights[k];
        ASSERT_TRUE(WriteTestImage(folder + FormatString(u"IM%d.dcm", k + 1), image));
    }
    m_container = ImportPaths({folder});
    ASSERT_NE(m_container, nullptr);
    CDicomSeries* series = GetParentSeries(ObjectNamed(*m_container, QStringLiteral("IM1.dcm")));
    ASSERT_NE(series, nullptr);
    // The new series belongs to this pointer and not to the container, and slice below points into
    // it, so it has to live until the export is done.
    const std::unique_ptr<CDicomSeries> coronal = CreateMPRSeries(series, FrameGeometry::Coronal, -1);
    ASSERT_TRUE(coronal);
    ASSERT_FALSE(coronal->GetObjects().empty());
    auto* slice = dynamic_cast<CDicomObject*>(coronal->GetObjects().front().get());
    ASSERT_NE(slice, nullptr);

    settings::ExportDicom section = Section(ExportScope::TargetImage);
    section.useCompression = false;
    const QString out = NewTestFolder(QStringLiteral("reformatted"));
    const ExportResult result = RunExportDicom({m_container.get(), slice}, out, section);
    ASSERT_EQ(result.files.size(), 1);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(QFile::encodeName(result.files.front()).constData()).good());
    DcmDataset* ds = file.getDataset();
    OFString text;
    // The accession number was set above, while "S7" and "HEAD" are what the test image carries by
    // default. The slice has to bring all three over from the source series.
    EXPECT_TRUE(ds->findAndGetOFString(DCM_StudyID, text).good());
    EXPECT_EQ(text, "S7");
    EXPECT_TRUE(ds->findAndGetOFString(DCM_AccessionNumber, text).good());
    EXPECT_EQ(text, "ACC-42");
    EXPECT_TRUE(ds->findAndGetOFString(DCM_StudyDescription, text).good());
    EXPECT_EQ(text, "HEAD");
    int decimals = 0;
    // This walks the top level of the dataset; elements nested inside sequences are not visited.
    for (DcmObject* object = ds->nextInContainer(nullptr); object; object = ds->nextInContainer(object)) {
        if (object->ident() != EVR_DS)
            continue;
        ++decimals;
        static_cast<DcmElement*>(object)->getOFStringArray(text);
        // The check runs over each backslash-separated part. A double printed at full precision,
        // such as -0.7000000000000001 with 19 characters, would fail the limit of 16.
        EXPECT_TRUE(DcmDecimalString::checkStringValue(text, "1-n").good()) << object->getTag() << " " << text;
    }
    // Without a minimum count, a file that lost its decimal elements would pass the loop
    // unchecked.
    EXPECT_GE(decimals, 3) << "thickness, position and orientation";
}

// Drawn pixels of another layout than the source's (an All Planes image of
// 16-bit values drawn in 8 bits, a CT drawn in colour with its annotation)
// keep the source's Pixel Spacing while they lie on its grid, at the
// image's own size; at a size of the user's they have none.
TEST_F(DicomExport, PixelSpacingStaysOnTheImagesOwnGrid)
{
    const QString folder = NewTestFolder(QStringLiteral("spacing"));
    TestImage image;
    // Row and column spacing differ, so exported values in the wrong order would be noticed. The
    // slice step of 0.5 differs from both.
    image.pixelSpacing = "0.7\\0.6";
    image.imageOrientation = "1\\0\\0\\0\\1\\0";
    for (int k = 0; k < 6; ++k) {
        image.instance = k + 1;
        image.imagePosition = "-5.6\\-4.8\\" + std::to_string(0.5 * k);
        ASSERT_TRUE(WriteTestImage(folder + FormatString(u"IM%d.dcm", k + 1), image));
    }
    m_container = ImportPaths({folder});
    ASSERT_NE(m_container, nullptr);
    CDicomObject* axial = ObjectNamed(*m_container, QStringLiteral("IM1.dcm"));
    ASSERT_NE(axial, nullptr);
    auto* drawn = dynamic_cast<CDCMImageObject*>(axial);
    ASSERT_NE(drawn, nullptr);
    drawn->annotations[0].push_back(std::make_shared<MarkAnnotation>());
    const std::unique_ptr<CDicomSeries> coronal = CreateMPRSeries(GetParentSeries(axial), FrameGeometry::Coronal, -1);
    ASSERT_TRUE(coronal);
    ASSERT_FALSE(coronal->GetObjects().empty());
    auto* plane = dynamic_cast<CDicomObject*>(coronal->GetObjects().front().get());
    ASSERT_NE(plane, nullptr);
    // The array form of the lookup returns both values, "0.7\0.6", where the plain one would give
    // just the first. A missing dataset or tag becomes a marker that no real spacing can equal.
    const auto spacingOf = [](DcmDataset* ds) {
        OFString text;
        return ds && ds->findAndGetOFStringArray(DCM_PixelSpacing, text).good() ? std::string(text.c_str())
                                                                                : std::string("<absent>");
    };
    std::string planeSpacing;
    {
        // The lock covers reading the loaded dataset and is released at the end of this block. The
        // text is copied out, so the exports below run without the lock held.
        const auto lock = plane->LockLoadedDataset();
        planeSpacing = spacingOf(plane->GetLoadedDataset());
    }
    // Without this, a plane lacking a spacing would make the own-size row expect "<absent>" and
    // pass while proving nothing.
    ASSERT_NE(planeSpacing, "<absent>");

    // Each of the two objects is exported at its own size and at a chosen one. The plane's
    // expected spacing is what its dataset held before the export, not a fixed number.
    const struct {
        const char* what;
        CDicomObject* object;
        std::int32_t size;
        std::string spacing;
        const char* photometric;
    } cases[] = {
        {"all planes, own size", plane, settings::SizeOriginal, planeSpacing, "MONOCHROME2"},
        {"all planes, chosen size", plane, settings::SizeCustom, "<absent>", "MONOCHROME2"},
        {"annotated CT, own size", axial, settings::SizeOriginal, "0.7\\0.6", "RGB"},
        {"annotated CT, chosen size", axial, settings::SizeCustom, "<absent>", "RGB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings::ExportDicom section = Section(ExportScope::TargetImage);
        section.useCompression = false;
        section.imageSize = c.size;
        // The custom size is filled in for each row, so the own-size rows also show that it is
        // ignored unless chosen. At 40 x 30 a pixel no longer covers the source's spacing, and the
        // old value would give wrong measurements.
        section.customImageSizeX = 40;
        section.customImageSizeY = 30;
        const ExportResult result =
            RunExportDicom({m_container.get(), c.object}, NewTestFolder(QStringLiteral("spacing-out")), section);
        ASSERT_EQ(result.files.size(), 1);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(result.files.front()).constData()).good());
        DcmDataset* ds = file.getDataset();
        OFString photometric;
        ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        // The lookup results are not checked: a missing attribute leaves an empty text or 0, which
        // fails the comparisons below.
        Uint16 bits = 0;
        ds->findAndGetUint16(DCM_BitsAllocated, bits);
        EXPECT_EQ(std::string(photometric.c_str()), c.photometric);
        EXPECT_EQ(bits, 8) << "drawn, not the stored values";
        EXPECT_EQ(spacingOf(ds), c.spacing);
    }
}

// A run killed (SIGKILL) while the file of a series is being written leaves
// no file under the name of an export.
TEST_F(DicomExport, AKilledExportLeavesNoFileUnderAFinalName)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    const QString out = NewTestFolder(QStringLiteral("killed"));
    // The child gets both folders through its environment, so they outlive it and can be examined
    // here. An exit code of -1 tells a kill from a child that failed a check or skipped, which
    // would end with an ordinary code.
    const auto [code, output] = RunTestInChild(
        QStringLiteral("DicomExport.KilledWhileWritingChild"),
        {{QStringLiteral("QV_KILLED_EXPORT_SOURCE"), source}, {QStringLiteral("QV_KILLED_EXPORT_OUT"), out}});
    EXPECT_EQ(code, -1) << "the child was killed";
    ExpectOnlyATemporary(output, out);
}

TEST_F(DicomExport, KilledWhileWritingChild)
{
    // In a normal run of the suite the variable is unset and the case skips; otherwise the gate
    // below would kill the whole test process.
    const QString out = qEnvironmentVariable("QV_KILLED_EXPORT_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "only runs as a child of AKilledExportLeavesNoFileUnderAFinalName";
    TestImage image;
    image.frames = 2;
    m_container = ImportNewSeries(qEnvironmentVariable("QV_KILLED_EXPORT_SOURCE"), 3, u"IM%d.dcm", image);
    ASSERT_NE(m_container, nullptr);
    // Set after the import and right before the export, so that it is the export's save that meets
    // the gate and dies there.
    AsideSaveGate().Set(ListAndDie(out));
    RunExportDicom({m_container.get(), ObjectNamed(*m_container, QStringLiteral("IM1.dcm"))}, out,
                   Section(ExportScope::TargetSeries));
    // Reached when the process is still alive, so an export that bypasses the gate fails here
    // instead of ending quietly.
    ADD_FAILURE() << "the export ended without passing the gate";
}

} // namespace
