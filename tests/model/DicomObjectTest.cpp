#include "model/CollectionKey.h"

#include "TestNodes.h"
#include "tests/support/Corpus.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
    EXPECT_EQ(object.GetImagePlane(7), plane);  // single frame: every frame uses the shared geometry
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

    const CollectionKey key = MakeObjectKey(object, 3);  // slice location, descending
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
    for (const QString& path : {text, folder.filePath(u"missing.dcm"_qs)})
    {
        TestDicomObject object(path);
        EXPECT_FALSE(object.LoadFileFormat()) << path.toStdString();
        EXPECT_FALSE(object.IsLoaded()) << path.toStdString();
        EXPECT_EQ(object.GetImagePlane(0), nullptr) << path.toStdString();
        EXPECT_TRUE(object.GetSopInstanceUid().isEmpty()) << path.toStdString();
    }
}

}  // namespace
