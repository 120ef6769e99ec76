#include "model/CollectionKey.h"

#include "TestNodes.h"
#include "tests/support/Corpus.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <sstream>

namespace {

TEST(DicomObject, LoadReadsKeysAndGeometryOnce)
{
    TestDicomObject object(CorpusFile(u"CT_small.dcm"_qs));
    ASSERT_TRUE(object.LoadFileFormat());
    EXPECT_EQ(object.GetInstanceNumber(), 1);
    EXPECT_EQ(object.GetSopInstanceUid(), u"1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"_qs);
    EXPECT_EQ(object.GetAcquisitionTime(), u"112936"_qs);
    const FrameGeometry* plane = object.GetImagePlane(0);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(object.GetImagePlane(7), plane); // single frame: every frame uses the shared geometry
    EXPECT_TRUE(object.GetFrameGeometries().empty());
    EXPECT_NEAR(plane->planeDistance, -75.699997, 1e-6);

    // The working copy is a separate dataset; the loaded file stays as read.
    DcmFileFormat* working = object.GetFileFormat();
    ASSERT_NE(working, nullptr);
    EXPECT_NE(working, object.GetLoadedFile());
    EXPECT_EQ(object.GetFileFormat(), working);

    // Unloading keeps keys and geometry; reading the same file again keeps the
    // very same geometry objects that others may point to.
    EXPECT_TRUE(object.Unload());
    EXPECT_FALSE(object.IsLoaded());
    EXPECT_EQ(object.GetFileFormat(), nullptr);
    EXPECT_EQ(object.GetImagePlane(0), plane);
    EXPECT_EQ(object.GetInstanceNumber(), 1);
    ASSERT_TRUE(object.LoadFromFile(true, false));
    EXPECT_EQ(object.GetImagePlane(0), plane);

    const CollectionKey key = MakeObjectKey(object, 3); // slice location, descending
    EXPECT_EQ(key.sortMode, SortBySliceLocation);
    EXPECT_FALSE(key.ascending);
    EXPECT_EQ(key.number, 1u);
    EXPECT_NEAR(key.sliceLocation, -75.699997, 1e-6);
    EXPECT_EQ(key.fileName, u"CT_small.dcm"_qs);
    EXPECT_EQ(key.acquisitionTime, u"112936"_qs);
}

TEST(DicomObject, TakeOverLeavesSourceEmpty)
{
    TestDicomObject source(CorpusFile(u"MR_small.dcm"_qs));
    ASSERT_TRUE(source.LoadFileFormat());
    const FrameGeometry* plane = source.GetImagePlane(0);
    const QString uid = source.GetSopInstanceUid();

    TestDicomObject target(std::move(source));
    EXPECT_EQ(target.type, CollectionTypeNone);
    EXPECT_TRUE(target.IsLoaded());
    EXPECT_EQ(target.GetImagePlane(0), plane);
    EXPECT_EQ(target.GetSopInstanceUid(), uid);
    EXPECT_FALSE(source.IsLoaded());
    EXPECT_EQ(source.GetImagePlane(0), nullptr);
    EXPECT_TRUE(source.GetSopInstanceUid().isEmpty());
    EXPECT_EQ(source.GetInstanceNumber(), 0);
}

TEST(DicomObject, UnreadableFilesKeepNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString text = folder.filePath(u"notes.txt"_qs);
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a DICOM file at all\n");
    file.close();
    for (const QString& path : {text, folder.filePath(u"missing.dcm"_qs)}) {
        TestDicomObject object(path);
        EXPECT_FALSE(object.LoadFileFormat()) << path.toStdString();
        EXPECT_FALSE(object.IsLoaded()) << path.toStdString();
        EXPECT_EQ(object.GetImagePlane(0), nullptr) << path.toStdString();
        EXPECT_TRUE(object.GetSopInstanceUid().isEmpty()) << path.toStdString();
    }
}

// The object's own header reader must leave the same values on disk and read
// the same datasets as DCMTK's loadFile: byte orders, files without meta
// header, deflated and encapsulated files, a truncated file, and one whose
// header is larger than the reader's buffer.
TEST(DicomObject, HeaderReadMatchesDcmtkLoadFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A text value larger than any read buffer, before the pixel data.
    const QString wide = folder.filePath(u"wide.dcm"_qs);
    {
        DcmFileFormat source;
        ASSERT_TRUE(source.loadFile(QFile::encodeName(CorpusFile(u"CT_small.dcm"_qs)).constData()).good());
        const std::string comment(40000, 'x');
        ASSERT_TRUE(source.getDataset()->putAndInsertString(DCM_ImageComments, comment.c_str()).good());
        ASSERT_TRUE(source.saveFile(QFile::encodeName(wide).constData(), EXS_LittleEndianExplicit).good());
    }
    const QStringList files = {CorpusFile(u"CT_small.dcm"_qs),
                               CorpusFile(u"MR_small_bigendian.dcm"_qs),
                               CorpusFile(u"MR_small_implicit.dcm"_qs),
                               CorpusFile(u"ExplVR_BigEndNoMeta.dcm"_qs),
                               CorpusFile(u"no_meta.dcm"_qs),
                               CorpusFile(u"image_dfl.dcm"_qs),
                               CorpusFile(u"MR_small_RLE.dcm"_qs),
                               CorpusFile(u"rtplan_truncated.dcm"_qs),
                               wide};
    auto dump = [](DcmFileFormat& file) {
        std::ostringstream text;
        file.print(text);
        return text.str();
    };
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        DcmFileFormat reference;
        const bool referenceRead =
            reference.loadFile(OFFilename(path.toUtf8().constData()), EXS_Unknown, EGL_withoutGL, 4096, ERM_autoDetect)
                .good();
        TestDicomObject object(path);
        // The truncated plan: the toolkit fails on the value the file ends
        // inside, which is read as far as the file holds it.
        const bool truncated = path.endsWith(u"rtplan_truncated.dcm"_qs);
        ASSERT_EQ(object.LoadFileFormat(), referenceRead || truncated);
        if (!referenceRead)
            continue;
        DcmFileFormat* loaded = object.GetLoadedFile();
        ASSERT_NE(loaded, nullptr);
        // The same values are left on disk, but for a deflated data set's: the
        // toolkit holds them, the program leaves them with the inflated bytes.
        if (!path.endsWith(u"image_dfl.dcm"_qs)) {
            EXPECT_EQ(dump(*loaded), dump(reference));
        }
        // Values left on disk come back from the same offsets.
        ASSERT_TRUE(loaded->loadAllDataIntoMemory().good());
        ASSERT_TRUE(reference.loadAllDataIntoMemory().good());
        EXPECT_EQ(dump(*loaded), dump(reference));
        const Uint8* pixels = nullptr;
        const Uint8* referencePixels = nullptr;
        unsigned long count = 0;
        unsigned long referenceCount = 0;
        const bool hasPixels =
            reference.getDataset()->findAndGetUint8Array(DCM_PixelData, referencePixels, &referenceCount).good();
        EXPECT_EQ(loaded->getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good(), hasPixels);
        if (hasPixels && referencePixels && pixels) {
            ASSERT_EQ(count, referenceCount);
            EXPECT_EQ(std::memcmp(pixels, referencePixels, count), 0);
        }
    }
}

} // namespace
