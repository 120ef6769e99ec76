/*
 * Checks the life cycle of a DICOM object from load to unload and what its keys and image planes
 * answer in between. LoadFileFormat reads the file and sets the keys, GetLoadedFile and
 * GetFileFormat then give access to it, and Unload takes the file away while the keys stay. Files
 * are rewritten on disk between calls to show when a real read takes place.
 */
#include "tests/model/DicomTestFiles.h"
#include "tests/model/TestNodes.h"
#include "tests/support/Corpus.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A null file and a missing number both give an empty string, so a comparison fails with a
// readable message instead of a crash.
std::string InstanceNumberOf(DcmFileFormat* file)
{
    OFString value;
    if (!file || file->getDataset()->findAndGetOFString(DCM_InstanceNumber, value).bad())
        return {};
    return value.c_str();
}

} // namespace

TEST(DicomFileObject, LoadsOnceUntilUnloaded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, WithValues(InstanceValues("1.2.3", "1.2.3.1", "1", "5"))));

    TestDicomObject object(path);
    EXPECT_EQ(object.GetFileFormat(), nullptr);
    ASSERT_TRUE(object.LoadFileFormat());
    // Kept so that the address can show later that the second load did not replace the file.
    DcmFileFormat* first = object.GetLoadedFile();
    EXPECT_EQ(object.GetInstanceNumber(), 5);

    // The file changes on disk: a second load answers true without reading it.
    ASSERT_TRUE(WriteDicomFile(path, WithValues(InstanceValues("1.2.3", "1.2.3.1", "1", "6"))));
    ASSERT_TRUE(object.LoadFileFormat());
    EXPECT_EQ(object.GetLoadedFile(), first);
    EXPECT_EQ(object.GetInstanceNumber(), 5);
    EXPECT_EQ(InstanceNumberOf(object.GetFileFormat()), "5");

    // After Unload the file is read again and the working copy is fresh.
    EXPECT_TRUE(object.Unload());
    EXPECT_EQ(object.GetFileFormat(), nullptr);
    EXPECT_EQ(object.GetInstanceNumber(), 5); // keys survive Unload
    ASSERT_TRUE(object.LoadFileFormat());
    EXPECT_EQ(object.GetInstanceNumber(), 6);
    EXPECT_EQ(InstanceNumberOf(object.GetFileFormat()), "6");
}

TEST(DicomFileObject, UnreadableFilesAndMissingKeys)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner scope closes the file, so its text is on disk before the loads below.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a dataset at all, just words\n");
    }
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.dcm"))}) {
        TestDicomObject object(path);
        EXPECT_FALSE(object.LoadFileFormat()) << path.toStdString();
        EXPECT_EQ(object.GetFileFormat(), nullptr);
        EXPECT_FALSE(object.IsLoaded());
        EXPECT_EQ(object.GetImagePlane(0), nullptr);
    }

    const QString noNumber = dir.filePath(QStringLiteral("no_number.dcm"));
    ASSERT_TRUE(WriteDicomFile(noNumber, WithValues(InstanceValues("1.2.3", "1.2.3.1", "1", ""))));
    TestDicomObject object(noNumber);
    ASSERT_TRUE(object.LoadFileFormat());
    // An empty number in the file loads without error and reads as 0.
    EXPECT_EQ(object.GetInstanceNumber(), 0);
    EXPECT_TRUE(object.GetAcquisitionTime().isEmpty());
}

TEST(DicomFileObject, ImagePlaneOfAnyFrameOfASingleFrameFile)
{
    TestDicomObject object(CorpusFile(QStringLiteral("CT_small.dcm")));
    ASSERT_TRUE(object.LoadFileFormat());
    const FrameGeometry* shared = object.GetImagePlane(0);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(object.GetFrameGeometries().empty());
    // The single plane answers for each frame number, up to the largest 32-bit value, so the
    // number is not used as an index here.
    for (std::uint32_t frame : {1u, 7u, 0xFFFFFFFFu})
        EXPECT_EQ(object.GetImagePlane(frame), shared) << frame;
    EXPECT_EQ(shared->orientation, FrameGeometry::Axial);
}
