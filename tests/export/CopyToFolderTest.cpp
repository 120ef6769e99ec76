// Copies of the source files: names, bytes, clashes and failures.
#include "ExportTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "export/CopyToFolderManager.h"
#include "foundation/StringUtils.h"
#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "tests/support/ChildTest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

namespace {

// The defaults put the copies straight into the destination under their own names; settings not
// named here keep the defaults of CopyToFolder.
settings::CopyToFolder Section(std::int32_t target, bool subFolders = false, const QString& prefix = {})
{
    settings::CopyToFolder section;
    section.target = target;
    section.createSubFolder = subFolders;
    section.fileNamePrefix = prefix;
    return section;
}

// Stands in for the whole content, so files can be compared as a set without keeping their bytes.
QByteArray Digest(const QString& path)
{
    return QCryptographicHash::hash(FileBytes(path), QCryptographicHash::Sha256);
}

// The copies hold exactly the bytes of the tree's files.
void ExpectCopiesOfEveryFile(const CDicomContainer& container, const QStringList& copies)
{
    // Multisets, because the copies may be renamed and finish in a different order, and because
    // two sources with equal bytes need two copies: a plain set would hide the loss of one.
    std::multiset<QByteArray> expected, actual;
    // Reads the sources again after the copy, so they must still be in place when this is called.
    for (CDicomObject* object : TreeObjects(container))
        expected.insert(Digest(object->GetPath()));
    for (const QString& file : copies)
        actual.insert(Digest(file));
    EXPECT_EQ(actual, expected);
}

TEST(CopyToFolder, PrefixedCopyIsByteIdentical)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteTestImage(source + QStringLiteral("IM0001.dcm"), TestImage()));
    auto container = ImportPaths({source});
    ASSERT_NE(container, nullptr);
    RecordedShell shell;
    const QString out = NewTestFolder(QStringLiteral("out"));
    // The tree holds a single image, so front() is the one just written. The last argument makes
    // the run interactive, which is why the shell is expected to select the file.
    const ExportResult result = RunCopyToFolder({container.get(), TreeObjects(*container).front()}, out,
                                                Section(ExportScope::TargetImage, false, QStringLiteral("x_")), true);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.files, QStringList{out + QStringLiteral("x_IM0001.dcm")});
    EXPECT_EQ(FileBytes(out + QStringLiteral("x_IM0001.dcm")), FileBytes(source + QStringLiteral("IM0001.dcm")));
    EXPECT_EQ(shell.selectedFiles, result.files);
}

TEST(CopyToFolder, NothingIsEverReplaced)
{
    // Two series whose files have the same names, and a destination that
    // already holds every name.
    const QString source = NewTestFolder(QStringLiteral("src"));
    TestImage image;
    // Four sources share two names: IM1.dcm and IM2.dcm in both s1 and s2. Without sub folders
    // they all land in the same place.
    for (int series = 1; series <= 2; ++series) {
        image.seriesUid = "1.2.826.0.1.3680043.2.1143.200." + std::to_string(series);
        image.seriesNumber = std::to_string(series);
        for (int i = 1; i <= 2; ++i) {
            image.instance = i;
            ASSERT_TRUE(WriteTestImage(source + FormatString(u"s%d/IM%d.dcm", series, i), image));
        }
    }
    auto container = ImportPaths({source});
    ASSERT_NE(container, nullptr);
    const QString out = NewTestFolder(QStringLiteral("out"));
    // Takes both plain names before the run, so all four copies have to move to a numbered one.
    for (const char* name : {"IM1.dcm", "IM2.dcm"})
        ASSERT_TRUE(WriteBytes(out + QString::fromLatin1(name), QByteArray("already here")));
    const QByteArray before = Digest(out + QStringLiteral("IM1.dcm"));

    const ExportResult result = RunCopyToFolder({container.get(), TreeObjects(*container).front()}, out,
                                                Section(ExportScope::TargetStudy), false);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.attempted, 4);
    // For each name the first file is the one that was there, followed by the copies from the two
    // series as _00001 and _00002. Which series gets which number is not checked.
    EXPECT_EQ(RelativeFilesBelow(out),
              (QStringList{"IM1.dcm", "IM1_00001.dcm", "IM1_00002.dcm", "IM2.dcm", "IM2_00001.dcm", "IM2_00002.dcm"}));
    EXPECT_EQ(Digest(out + QStringLiteral("IM1.dcm")), before);
    EXPECT_EQ(FileBytes(out + QStringLiteral("IM2.dcm")), QByteArray("already here"));
    // Goes by the files the run lists and not by the folder, so the two that were there before do
    // not count as copies.
    ExpectCopiesOfEveryFile(*container, result.files);
}

TEST(CopyToFolder, EightThreadsCopyingOneNameMakeDistinctFiles)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    // The %d is in the folder part, so eight sources in eight folders are all called IM0001.dcm.
    auto container = ImportNewSeries(source, 8, u"d%d/IM0001.dcm");
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(TreeObjects(*container).size(), 8u);
    const QString out = NewTestFolder(QStringLiteral("out"));
    const ExportResult result = RunCopyToFolder({container.get(), TreeObjects(*container).front()}, out,
                                                Section(ExportScope::TargetSeries), false);
    // The list and the disk are counted separately: had two copies taken the same name, the run
    // could list eight files while the folder held fewer.
    EXPECT_EQ(result.files.size(), 8);
    EXPECT_EQ(RelativeFilesBelow(out).size(), 8);
    ExpectCopiesOfEveryFile(*container, result.files);
}

TEST(CopyToFolder, VanishedSourcesAreReportedWithTheSystemText)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    auto container = ImportNewSeries(source, 3, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);
    // Removed after the import, so the tree still lists the object and the copy is the first to
    // find the file gone.
    ASSERT_TRUE(QFile::remove(source + QStringLiteral("IM2.dcm")));
    // The system's own text for a missing file, expected word for word in the messages below.
    const QString noFile = QStringLiteral("No such file or directory");

    // Some copied: the run says how many failed, and still shows the folder.
    {
        RecordedShell shell;
        const QString out = NewTestFolder(QStringLiteral("out"));
        const ExportResult result = RunCopyToFolder({container.get(), TreeObjects(*container).front()}, out,
                                                    Section(ExportScope::TargetSeries), true);
        // `written` tells that something was copied, Succeeded() that nothing failed. Two copies
        // out of three give true for the first and false for the second.
        EXPECT_TRUE(result.written);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.attempted, 3);
        EXPECT_EQ(RelativeFilesBelow(out), (QStringList{"IM1.dcm", "IM3.dcm"}));
        const QString message = QStringLiteral("1 of 3 objects could not be exported.\nError: ") + noFile;
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(shell.errors, QStringList{message});
        // Two files were written, so the folder is opened and no file is selected, as after a run
        // without failures.
        EXPECT_EQ(shell.openedFolders, QStringList{out});
        // The file not copied is named with its reason.
        EXPECT_EQ(result.failures, QStringList{source + QStringLiteral("IM2.dcm: ") + noFile});
    }
    // The only one: nothing written, no empty file left behind.
    {
        RecordedShell shell;
        const QString out = NewTestFolder(QStringLiteral("out"));
        const ExportResult result =
            RunCopyToFolder({container.get(), ObjectNamed(*container, QStringLiteral("IM2.dcm"))}, out,
                            Section(ExportScope::TargetImage), true);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(shell.errors, QStringList{QStringLiteral("Export failed.\nError: ") + noFile});
        // A failed copy must not leave a file behind, not even an empty or temporary one.
        EXPECT_TRUE(RelativeFilesBelow(out).isEmpty());
        EXPECT_TRUE(shell.selectedFiles.isEmpty() && shell.openedFolders.isEmpty());
    }
}

// The destination folder removed while the copies are written (an unmounted
// disc, another program cleaning up): each file not copied is named with the
// folder that failed, so that it does not read as a source gone missing.
TEST(CopyToFolder, ADestinationGoneDuringTheCopyIsNamed)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    auto container = ImportNewSeries(source, 3, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);
    struct Case {
        const char* name;
        std::int32_t scope;
        // Decides whether the error is shown through the shell; the result carries the message in
        // both cases.
        bool interactive;
        QStringList sources; // the files not copied
    };
    const Case cases[] = {
        {"one image from the viewer", ExportScope::TargetImage, true, {"IM1.dcm"}},
        {"a series, unattended", ExportScope::TargetSeries, false, {"IM1.dcm", "IM2.dcm", "IM3.dcm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder below the test folder, so that removing it during the run leaves its parent
        // standing.
        const QString out = NewTestFolder(QStringLiteral("out")) + QStringLiteral("gone/");
        ASSERT_TRUE(QDir().mkpath(out));
        // After the first block of the first copy; a copy still making its
        // temporary meanwhile is removed with the folder too.
        CopyToFolderWriteGate().Set([out](int pass, const CTestGate::StopRequested&) {
            // Acts on pass 0 alone and repeats until the folder is really gone, since another copy
            // may add its temporary file while the removal is under way and make it fail.
            while (pass == 0 && QFileInfo::exists(out))
                QDir(out).removeRecursively();
        });
        RecordedShell shell;
        // Both cases start from IM1.dcm; the series scope adds IM2.dcm and IM3.dcm.
        ExportResult result = RunCopyToFolder({container.get(), ObjectNamed(*container, QStringLiteral("IM1.dcm"))},
                                              out, Section(c.scope), c.interactive);
        // Cleared as soon as the run is over, so the next copy through the gate does not lose its
        // folder as well.
        CopyToFolderWriteGate().Set({});
        // The message names the folder without its closing slash, hence the character cut off.
        // Without the folder's name, the system text would look the same as for a missing source.
        const QString reason =
            QStringLiteral("Cannot write into ") + out.chopped(1) + QStringLiteral(": No such file or directory");
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.message, QStringLiteral("Export failed.\nError: ") + reason);
        QStringList failures;
        for (const QString& name : c.sources)
            failures << source + name + QStringLiteral(": ") + reason;
        // Copies may fail in any order, so the list is sorted to match the sources, which are
        // written in name order.
        result.failures.sort();
        EXPECT_EQ(result.failures, failures);
        EXPECT_EQ(shell.errors, c.interactive ? QStringList{result.message} : QStringList());
        // The run must not bring the folder back by creating it again for a later copy.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST(CopyToFolder, APictureOpenedAloneIsOneImageWhateverTheScope)
{
    auto picture = OpenNewPicture();
    ASSERT_NE(picture, nullptr);
    const ContainerAndObject nodes = GetContainerAndObject(picture.get());
    // A picture opened alone is its own root, with no patient, study or series above it.
    ASSERT_EQ(nodes.root, picture.get());
    const QString out = NewTestFolder(QStringLiteral("out"));
    // Asks for the widest scope and for sub folders, and still expects one file directly in the
    // destination under its own name.
    const ExportResult result = RunCopyToFolder(nodes, out, Section(ExportScope::TargetAll, true), false);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(RelativeFilesBelow(out), QStringList{QStringLiteral("photo.png")});
}

// A run killed (SIGKILL) in the middle of a copy leaves no file under the
// copy's name; the file is larger than what a copy writes at a time.
TEST(CopyToFolder, AKilledCopyLeavesNoFileUnderAFinalName)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    TestImage image;
    image.rows = image.columns = 512; // half a megabyte of pixels
    ASSERT_TRUE(WriteTestImage(source + QStringLiteral("IM1.dcm"), image));
    const QString out = NewTestFolder(QStringLiteral("killed"));
    // The child is chosen by this string, so it must change together with the name of the test
    // below. The two variables tell that test where to read and where to write.
    const auto [code, output] = RunTestInChild(
        QStringLiteral("CopyToFolder.KilledWhileCopyingChild"),
        {{QStringLiteral("QV_KILLED_COPY_SOURCE"), source}, {QStringLiteral("QV_KILLED_COPY_OUT"), out}});
    // A child that ended by itself would give its own exit code, so -1 shows that the copy really
    // was cut short.
    EXPECT_EQ(code, -1) << "the child was killed";
    ExpectOnlyATemporary(output, out);
}

TEST(CopyToFolder, KilledWhileCopyingChild)
{
    // Unset in an ordinary run, which makes the test skip itself.
    const QString out = qEnvironmentVariable("QV_KILLED_COPY_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "only runs as a child of AKilledCopyLeavesNoFileUnderAFinalName";
    auto container = ImportPaths({qEnvironmentVariable("QV_KILLED_COPY_SOURCE")});
    ASSERT_NE(container, nullptr);
    // Held after the first block, with the rest of the file still to come.
    CopyToFolderWriteGate().Set(ListAndDie(out));
    RunCopyToFolder({container.get(), TreeObjects(*container).front()}, out, Section(ExportScope::TargetImage), false);
    // Reached if the gate did not end the process. The child then exits normally, so the parent's
    // check for -1 fails too.
    ADD_FAILURE() << "the copy ended without passing the gate";
}

} // namespace
