/*
 * Turns ordinary pictures into DICOM files and checks the pixels, the tags and the names of the
 * results. Test pictures are computed in memory, saved through Qt into emptied folders, converted,
 * and read back with DCMTK, where the decoded pixels are compared with what Qt reads from the same
 * picture. The tests that convert a real picture register the codecs first, because the files are
 * lossless JPEG and need them for writing and reading. Other tests cover a broken picture, eight
 * threads at once, and the output folder as seen in the middle of a save.
 */
#include "convert/PictureConversion.h"

#include "objects/DicomFileSave.h"
#include "tests/objects/WrittenFiles.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>

namespace {

// A picture with detail in every channel and an odd width (padded rows).
QImage Picture(bool alpha)
{
    // A row of 37 pixels is 111 bytes of RGB, which QImage pads to 112, so code that copies whole
    // scan lines would skew the picture.
    QImage image(37, 21, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // With alpha on, it falls from 255 at the left edge to 255 - 36 * 6 = 39 at the right.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7) & 0xFF, (y * 11) & 0xFF, (x * y) & 0xFF, alpha ? 255 - x * 6 : 255));
    return image;
}

// QImage picks the format from the suffix of the name, so one picture can be saved as PNG or JPEG.
QString Save(const QImage& image, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

// The file's pixels, decoded, as tightly packed RGB rows.
QByteArray Pixels(DcmFileFormat& file)
{
    DcmDataset* ds = file.getDataset();
    // The compressed pixel data has to be decoded first, or no plain bytes can be fetched; a
    // failure gives an empty array, which the caller's comparison then reports.
    if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return {};
    const Uint8* bytes = nullptr;
    unsigned long count = 0;
    // The pointer leads into memory of the dataset, so the bytes are copied before returning.
    ds->findAndGetUint8Array(DCM_PixelData, bytes, &count);
    return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count));
}

QByteArray Packed(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    // Takes width * 3 bytes of each line and so leaves the padding behind.
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return out;
}

// The test folder of that name, emptied of what an earlier test left there.
QString EmptyFolder(const QString& name)
{
    QDir(QDir(TestHomeFolder()).filePath(name)).removeRecursively();
    return TestFolder(name);
}

QStringList Entries(const QString& folder)
{
    // Hidden files are not listed, and sorting by name lets a test compare the whole list.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST(PictureConversion, NamesPixelsAndAttributes)
{
    RegisterTestCodecs();
    const QString in = EmptyFolder(QStringLiteral("pictures"));
    const QString out = EmptyFolder(QStringLiteral("out"));
    const QString png = Save(Picture(false), in, QStringLiteral("knee.left.png"));
    const QString jpg = Save(Picture(false), in, QStringLiteral("knee.left.jpg"));
    const QString alpha = Save(Picture(true), in, QStringLiteral("alpha.png"));
    const std::string study = "1.2.276.0.7230010.3.1.4.99.1", series = "1.2.276.0.7230010.3.1.4.99.2";

    struct Case {
        QString picture;
        const char* file;
    };
    // The order matters: the PNG takes knee.left.dcm, so the JPEG with the same base name gets
    // _00001. Only the last suffix is cut off, which keeps the dot in knee.left.
    const Case cases[] = {{png, "knee.left.dcm"}, {jpg, "knee.left_00001.dcm"}, {alpha, "alpha.dcm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(ConvertImageFileToDicom(c.picture, out, study, series, {}));
        auto file = ReadDicomFile(QDir(out).filePath(QString::fromUtf8(c.file)));
        ASSERT_TRUE(file);
        DcmDataset* ds = file->getDataset();
        EXPECT_EQ(TagText(file->getMetaInfo(), DCM_TransferSyntaxUID), UID_JPEGProcess14SV1TransferSyntax);
        EXPECT_EQ(TagText(ds, DCM_SamplesPerPixel), "3");
        EXPECT_EQ(TagText(ds, DCM_PhotometricInterpretation), "RGB");
        EXPECT_EQ(TagText(ds, DCM_Columns), "37");
        EXPECT_EQ(TagText(ds, DCM_Rows), "21");
        EXPECT_EQ(TagText(ds, DCM_StudyInstanceUID), study);
        EXPECT_EQ(TagText(ds, DCM_SeriesInstanceUID), series);
        EXPECT_EQ(TagText(ds, DCM_InstanceNumber), "1");
        EXPECT_EQ(TagText(ds, DCM_Modality), "OT");
        EXPECT_EQ(TagText(ds, DCM_ConversionType), "DF");
        // An odd value length is padded to an even one.
        const QByteArray want = Packed(QImage(c.picture));
        // The reference is loaded from the saved picture, because JPEG saving has already changed
        // the colours. 37 * 21 * 3 is 2331 bytes, so one zero byte follows.
        EXPECT_EQ(Pixels(*file), want + QByteArray(want.size() % 2, '\0'));
    }
    EXPECT_EQ(Entries(out), (QStringList{QStringLiteral("alpha.dcm"), QStringLiteral("knee.left.dcm"),
                                         QStringLiteral("knee.left_00001.dcm")}));
}

TEST(PictureConversion, UndecodablePictureWritesNothing)
{
    const QString in = EmptyFolder(QStringLiteral("broken"));
    const QString out = EmptyFolder(QStringLiteral("broken_out"));
    const QString path = QDir(in).filePath(QStringLiteral("notes.png"));
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some text, not a picture\n");
    text.close();
    EXPECT_FALSE(ConvertImageFileToDicom(path, out, {}, {}, {}));
    EXPECT_TRUE(Entries(out).isEmpty());
}

// Pool tasks converting pictures of one name at the same moment each get a
// file of their own.
TEST(PictureConversion, ConcurrentConversionsNeverShareAFile)
{
    RegisterTestCodecs();
    const QString in = EmptyFolder(QStringLiteral("same"));
    const QString out = EmptyFolder(QStringLiteral("same_out"));
    const QString png = Save(Picture(false), in, QStringLiteral("scan.png"));
    std::vector<std::thread> threads;
    std::atomic<int> written{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (ConvertImageFileToDicom(png, out, {}, {}, {}))
                ++written;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(written.load(), 8);
    const QStringList files = Entries(out);
    // Two threads that took the same name could both report success, but would leave fewer than
    // eight files.
    EXPECT_EQ(files.size(), 8);
    std::set<std::string> instances;
    for (const QString& name : files) {
        auto file = ReadDicomFile(QDir(out).filePath(name));
        ASSERT_TRUE(file) << name.toStdString();
        instances.insert(TagText(file->getDataset(), DCM_SOPInstanceUID));
    }
    EXPECT_EQ(instances.size(), 8u);
}

// While a conversion writes its file no name it may end with holds anything,
// so a run killed there leaves no empty file that looks converted.
TEST(PictureConversion, NoFileNameIsTakenBeforeTheFileIsWhole)
{
    RegisterTestCodecs();
    const QString in = EmptyFolder(QStringLiteral("aside"));
    const QString out = EmptyFolder(QStringLiteral("aside_out"));
    const QString png = Save(Picture(false), in, QStringLiteral("scan.png"));
    bool held = false;
    QStringList named;
    // The callback runs inside the save and lists the folder at that moment. The flag proves that
    // it ran; without it, an empty list would pass for the wrong reason.
    AsideSaveGate().Set([&](int, const CTestGate::StopRequested&) {
        held = true;
        named = Entries(out);
    });
    const bool converted = ConvertImageFileToDicom(png, out, {}, {}, {});
    // The callback refers to locals of this test, so it must be removed before they go out of
    // scope.
    AsideSaveGate().Set({});
    EXPECT_TRUE(converted);
    EXPECT_TRUE(held);
    EXPECT_EQ(named, QStringList());
    EXPECT_EQ(Entries(out), QStringList{QStringLiteral("scan.dcm")});
}
