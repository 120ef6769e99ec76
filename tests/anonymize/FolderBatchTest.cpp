// The folder runs of the batch commands on real trees: what is written,
// what is skipped, which identifiers the outputs get and what a run that left
// files out reports.
#include "AnonymizeTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "anonymize/FolderBatch.h"
#include "export/ExportEnvironment.h"
#include "foundation/FileFind.h"
#include "foundation/Worker.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

namespace {

// Sorting makes the comparison independent of the order in which files were listed or written.
QStringList Names(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    names.sort();
    return names;
}

// source/IM1.dcm, source/a/IM1.dcm (another series), source/a/IM2.dcm,
// source/b/deeper/IM3.dcm, a DICOMDIR, a text file and a picture.
QString NestedTree(const QString& name)
{
    const QString root = NewTestFolder(name);
    // mkpath also creates the "b" in between, which the picture is written into later.
    for (const QString& sub : {QStringLiteral("a"), QStringLiteral("b/deeper")})
        QDir().mkpath(root + sub);
    RichFile top;
    RichFile a1;
    a1.seriesUid = "1.2.826.0.1.3680043.2.1143.300.2";
    a1.sopUid = "1.2.826.0.1.3680043.2.1143.300.2.1";
    // A copy of a1, so it stays in the same series. Only the SOP instance UID and the instance
    // number differ.
    RichFile a2 = a1;
    a2.sopUid = "1.2.826.0.1.3680043.2.1143.300.2.2";
    a2.instance = 2;
    RichFile b3;
    b3.seriesUid = "1.2.826.0.1.3680043.2.1143.300.3";
    b3.sopUid = "1.2.826.0.1.3680043.2.1143.300.3.1";
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(WriteRichFile(root + "IM1.dcm", top));
    EXPECT_TRUE(WriteRichFile(root + "a/IM1.dcm", a1));
    EXPECT_TRUE(WriteRichFile(root + "a/IM2.dcm", a2));
    EXPECT_TRUE(WriteRichFile(root + "b/deeper/IM3.dcm", b3));
    // A DICOMDIR is DICOM too: only its name keeps it out.
    EXPECT_TRUE(WriteRichFile(root + "DICOMDIR", top));
    EXPECT_TRUE(WriteBytes(root + "a/notes.txt", "not an image"));
    EXPECT_TRUE(WritePngFile(root + "b/picture.png"));
    return root;
}

// The runs are called directly, without a dialog. SetUp restores the defaults, so the anonymize
// section each run receives does not depend on earlier tests.
class FolderBatch : public ::testing::Test
{
protected:
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }

    static FolderBatchResult Anonymize(const QString& source, bool subfolders, const QString& out,
                                       const AnonymizeQuickSettings& quick = {})
    {
        // Each run gets its own worker, which only has to live until the call returns its result.
        const std::unique_ptr<CWorker> worker = MakeExportWorker(false);
        return RunFolderAnonymize(*worker, {{source}, subfolders, out}, AnonymizeSection(), quick);
    }
};

TEST_F(FolderBatch, AnonymizesEveryDicomFileOfTheTreeIntoOneFolder)
{
    const QString source = NestedTree(QStringLiteral("tree"));
    // The bytes of every source file are kept before the run, including those the run passes over,
    // to show at the end that it changed none of them.
    const QMap<QString, QByteArray> before = [&] {
        QMap<QString, QByteArray> bytes;
        for (const QString& path : FilesBelow(source))
            bytes[path] = FileBytes(path);
        return bytes;
    }();
    const QString out = NewTestFolder(QStringLiteral("out"));
    AnonymizeQuickSettings quick;
    quick.flags = AnonymizeQuickSettings::InstanceUIDsFlag;
    quick.instanceUIDChoice = AnonymizeQuickSettings::ChoiceAct;
    const FolderBatchResult result = Anonymize(source, true, out, quick);

    // The four are IM1, a/IM1, a/IM2 and b/deeper/IM3. The text file, the picture and the DICOMDIR
    // are not counted as handled.
    EXPECT_EQ(result.handled, 4);
    EXPECT_EQ(result.written, 4);
    EXPECT_EQ(result.failed, 0);
    // The DICOMDIR is named, never left out without a word.
    EXPECT_EQ(result.Summary(IDS_BATCH_NOT_ANONYMIZED), QStringLiteral("DICOM files skipped: 1."));
    EXPECT_EQ(result.Details(), source + QStringLiteral("DICOMDIR: a DICOMDIR is not anonymized"));
    const QStringList written = ListFolder(out, false);
    // Two sources are named IM1.dcm and both would become IM1_anon.dcm in the single output
    // folder. The second gets a number instead of overwriting the first.
    EXPECT_EQ(Names(written), (QStringList{"IM1_anon.dcm", "IM1_anon_00001.dcm", "IM2_anon.dcm", "IM3_anon.dcm"}));
    // The source folders "a" and "b/deeper" are not rebuilt below the output.
    EXPECT_TRUE(ListFolder(out, true).isEmpty());

    // One new series UID per source series; the two files of series 2 share theirs.
    std::set<QString> series;
    for (const DicomView& view : ReadWithPydicom(written)) {
        series.insert(view.Top("0020000E").value_or(QString()));
        // The UIDs NestedTree sets for its second and third series begin with this text, so a UID
        // carried over from them would be caught.
        EXPECT_FALSE(view.Top("0020000E").value_or(QString()).startsWith("1.2.826.0.1.3680043.2.1143.300"));
        EXPECT_NE(view.Top("00100010"), std::optional<QString>(QStringLiteral("DOE^JOHN")));
    }
    // Four files but three source series: a new UID per file would give 4, one for the whole run
    // would give 1.
    EXPECT_EQ(series.size(), 3u);
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(FileBytes(it.key()), it.value()) << it.key().toStdString();
}

TEST_F(FolderBatch, WithoutSubfoldersOnlyTheTopFiles)
{
    const QString source = NestedTree(QStringLiteral("top"));
    const QString out = NewTestFolder(QStringLiteral("out-top"));
    const FolderBatchResult result = Anonymize(source, false, out);
    // Only the top IM1.dcm counts. The DICOMDIR beside it does not, and with a/IM1.dcm out of the
    // run no numbered name is needed.
    EXPECT_EQ(result.handled, 1);
    EXPECT_EQ(Names(ListFolder(out, false)), QStringList{"IM1_anon.dcm"});
}

TEST_F(FolderBatch, EveryFileNotWrittenIsListedWithItsReason)
{
    const QString source = NewTestFolder(QStringLiteral("broken"));
    ASSERT_TRUE(WriteRichFile(source + "good.dcm"));
    // A DICOM preamble and header, then nothing: found to be DICOM, never read.
    const QByteArray truncated = FileBytes(source + "good.dcm").left(200);
    for (const char* name : {"cut1.dcm", "cut2.dcm", "cut3.dcm"})
        ASSERT_TRUE(WriteBytes(source + name, truncated));
    // Not DICOM at all: not the run's kind, passed over.
    ASSERT_TRUE(WriteBytes(source + "notes.txt", "text"));
    const QString out = NewTestFolder(QStringLiteral("out-broken"));
    const FolderBatchResult result = Anonymize(source, true, out);
    // Failed files count as handled, 1 written and 3 failed, while notes.txt is in none of the
    // counts.
    EXPECT_EQ(result.handled, 4);
    EXPECT_EQ(result.written, 1);
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.Summary(IDS_BATCH_NOT_ANONYMIZED), QStringLiteral("3 of 4 files could not be anonymized."));
    // Sorted so that entry i belongs to the file numbered i + 1, whatever order the run took them
    // in.
    QStringList failed = result.failures;
    failed.sort();
    ASSERT_EQ(failed.size(), 3);
    // Each entry is the path, a colon and a reason. "cutN.dcm: " is as long as the real prefix, so
    // a longer entry means that some reason follows it. The wording of the reason is left open.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(failed[i].startsWith(source + QStringLiteral("cut%1.dcm: ").arg(i + 1)) &&
                    failed[i].size() > (source + QStringLiteral("cutN.dcm: ")).size())
            << failed[i].toStdString();
    // Details gives one line per failure, so a reason containing a line break would raise this
    // count.
    EXPECT_EQ(result.Details().split(QLatin1Char('\n')).size(), 3);
    EXPECT_TRUE(result.skipped.isEmpty());
}

TEST_F(FolderBatch, AMissingSourceGivesAnEmptyRun)
{
    const QString out = NewTestFolder(QStringLiteral("out-missing"));
    // The folder "gone" is never created. A missing source is an empty run, not a cancelled one.
    const FolderBatchResult result = Anonymize(out + "gone/", true, out);
    EXPECT_EQ(result.handled, 0);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(ListFolder(out, false).isEmpty());
}

TEST_F(FolderBatch, ConversionMakesOneStudyAndOneSeriesPerFolder)
{
    EnsureCodecs();
    const QString source = NewTestFolder(QStringLiteral("pictures"));
    for (const QString& sub : {QStringLiteral("one"), QStringLiteral("two")})
        QDir().mkpath(source + sub);
    for (const char* name : {"one/p1.png", "one/p2.png", "two/p3.png"})
        ASSERT_TRUE(WritePngFile(source + name));
    ASSERT_TRUE(WriteBytes(source + "two/readme.txt", "text"));
    // Neither this file nor the text file is a picture to convert, so the run below still handles
    // 3 files.
    ASSERT_TRUE(WriteBytes(source + "one/DICOMDIR", "x"));
    const QString out = NewTestFolder(QStringLiteral("out-pictures"));
    const std::vector<DicomTagValue> tags{{QStringLiteral("Conv^Name"), {0x0010, 0x0010}},
                                          {QStringLiteral("CID"), {0x0010, 0x0020}}};

    // Each round writes into its own folder, so the second one must give the same plain names,
    // with no number added to avoid a clash.
    for (int run = 0; run < 2; ++run) {
        const QString target = out + QString::number(run) + "/";
        QDir().mkpath(target);
        const std::unique_ptr<CWorker> worker = MakeExportWorker(false);
        const FolderBatchResult result = RunFolderConversion(*worker, {{source}, true, target}, tags);
        EXPECT_EQ(result.handled, 3);
        EXPECT_EQ(result.failed, 0);
        const QStringList written = ListFolder(target, false);
        ASSERT_EQ(Names(written), (QStringList{"p1.dcm", "p2.dcm", "p3.dcm"}));
        // Series UIDs are kept by file name so that files from the same and from different source
        // folders can be compared.
        std::map<QString, QString> seriesOf;
        std::set<QString> studies;
        for (const QString& path : written) {
            const DicomView view = ReadWithPydicom(path);
            studies.insert(view.Top("0020000D").value_or(QString()));
            seriesOf[QFileInfo(path).fileName()] = view.Top("0020000E").value_or(QString());
            EXPECT_EQ(view.Top("00100010"), std::optional<QString>(QStringLiteral("Conv^Name")));
            EXPECT_EQ(view.Top("00100020"), std::optional<QString>(QStringLiteral("CID")));
        }
        // One study spans the whole run, though the pictures come from two folders.
        EXPECT_EQ(studies.size(), 1u);
        // p1 and p2 both come from "one" and share a series. p3 comes from "two" and must have
        // another.
        EXPECT_EQ(seriesOf["p1.dcm"], seriesOf["p2.dcm"]);
        EXPECT_NE(seriesOf["p1.dcm"], seriesOf["p3.dcm"]);
    }
}

TEST_F(FolderBatch, OnlyADicomdirWithoutExtensionIsLeftOut)
{
    const QString source = NewTestFolder(QStringLiteral("names"));
    // The first three names differ only in letter case and are separate files on a case-sensitive
    // file system. Their content is a single byte, so the listing can only go by name and does not
    // check that a file is DICOM.
    for (const char* name : {"DICOMDIR", "dicomdir", "DicomDir", "DICOMDIR.dcm", "dicomdir2"})
        ASSERT_TRUE(WriteBytes(source + name, "x"));
    EXPECT_EQ(Names(ListBatchFiles({{source}, true, QString()})), (QStringList{"DICOMDIR.dcm", "dicomdir2"}));
}

} // namespace
