// The anonymize exporter: anonymous folder names, repeated runs, what of the
// viewer's state goes into the copies, and the run's report.
#include "AnonymizeTestSupport.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "anonymize/AnonymizeManager.h"
#include "import/QVImportFactory.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "settings/SettingsManager.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

namespace {

// Runs RunAnonymizeExport over small imported series and checks the files below the destination,
// the returned ExportResult and, where it matters, the errors and opened folders caught by
// RecordedShell. The helper sets the target and the sub folder choice on top of AnonymizeSection,
// so copies carry "_anon" at the end of their names. Copies whose content matters are read back
// with pydicom. The settings manager is shared by the process, so the fixture resets it before
// each test. The last test exports nothing and checks the import's list of files left out.
settings::Anonymize Section(std::int32_t target, bool subFolders)
{
    settings::Anonymize section = AnonymizeSection();
    section.target = target;
    section.createSubFolder = subFolders;
    return section;
}

// Sets the flag alone and leaves the choice of how UIDs are replaced at its default. The
// repeated-run test needs this, as it compares the new study UIDs of two runs.
AnonymizeQuickSettings NewUids()
{
    AnonymizeQuickSettings quick;
    quick.flags = AnonymizeQuickSettings::InstanceUIDsFlag;
    return quick;
}

class AnonymizeExport : public ::testing::Test
{
protected:
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }
};

TEST_F(AnonymizeExport, EveryPatientGetsAnAnonymousFolder)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    TestImage image;
    for (const char* patient : {"DOE^JANE", "ROE^RICHARD"}) {
        image.patientName = patient;
        image.patientId = std::string("ID-") + patient;
        // The UID grows with each patient: from a default U the first patient gets study U.1 and
        // the second U.1.1, so the import sees two separate studies.
        image.studyUid += ".1";
        image.seriesUid = image.studyUid + ".1";
        for (int i = 1; i <= 2; ++i) {
            // Both patients get files called IM1.dcm and IM2.dcm, kept apart by their source
            // folders alone. The flat run further down depends on these equal names to make the
            // copies collide.
            image.instance = i;
            ASSERT_TRUE(
                WriteTestImage(source + QStringLiteral("%1/IM%2.dcm").arg(QLatin1String(patient)).arg(i), image));
        }
    }
    auto container = ImportPaths({source});
    ASSERT_NE(container, nullptr);
    RecordedShell shell;
    const QString out = NewTestFolder(QStringLiteral("out"));
    // The object passed is just the first of the tree; TargetAll widens the run to both patients.
    const ExportResult result = RunAnonymizeExport({container.get(), TreeObjects(*container).front()}, out,
                                                   Section(ExportScope::TargetAll, true), {}, true);
    EXPECT_TRUE(result.Succeeded());
    // The study and series folders come out the same for both patients, so the patient folder is
    // the one thing that separates them. Since that name is anonymous too, the second patient
    // needs the number _00001.
    const QString tree = QStringLiteral("/Study-S7-CT-HEAD[20240105]/Series-003/");
    EXPECT_EQ(RelativeFilesBelow(out),
              (QStringList{QStringLiteral("Patient-anonymized") + tree + QStringLiteral("IM1_anon.dcm"),
                           QStringLiteral("Patient-anonymized") + tree + QStringLiteral("IM2_anon.dcm"),
                           QStringLiteral("Patient-anonymized_00001") + tree + QStringLiteral("IM1_anon.dcm"),
                           QStringLiteral("Patient-anonymized_00001") + tree + QStringLiteral("IM2_anon.dcm")}));
    // One folder is opened for the whole run, the destination itself, although files went into two
    // patient folders.
    EXPECT_EQ(shell.openedFolders, QStringList{out});
    EXPECT_TRUE(shell.errors.isEmpty());
    for (const DicomView& view : ReadWithPydicom(result.files)) {
        EXPECT_FALSE(view.Has(QStringLiteral("00100010")));
        EXPECT_FALSE(view.Has(QStringLiteral("00100020")));
    }

    // Without sub folders every copy lies in the destination itself.
    const QString flat = NewTestFolder(QStringLiteral("flat"));
    const ExportResult flatResult = RunAnonymizeExport({container.get(), TreeObjects(*container).front()}, flat,
                                                       Section(ExportScope::TargetAll, false), {}, false);
    // Two sources share each name here, so the second copy is numbered after the added text:
    // IM1.dcm gives IM1_anon.dcm and then IM1_anon_00001.dcm.
    EXPECT_EQ(RelativeFilesBelow(flat),
              (QStringList{QStringLiteral("IM1_anon.dcm"), QStringLiteral("IM1_anon_00001.dcm"),
                           QStringLiteral("IM2_anon.dcm"), QStringLiteral("IM2_anon_00001.dcm")}));
}

TEST_F(AnonymizeExport, AStudyTwiceGetsANumberedFolderAndTheSameStudyUid)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    auto container = ImportNewSeries(source, 2, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);
    const QString out = NewTestFolder(QStringLiteral("out"));
    QStringList files;
    // Both runs write to the same destination, so the second one finds the study folder of the
    // first already there.
    for (int run = 0; run < 2; ++run) {
        const ExportResult result = RunAnonymizeExport({container.get(), TreeObjects(*container).front()}, out,
                                                       Section(ExportScope::TargetStudy, true), NewUids(), false);
        EXPECT_TRUE(result.Succeeded());
        files += result.files;
    }
    // The number goes on the study folder and not on the files: the second run starts a folder of
    // its own and does not mix its copies into the first. With a study as the target there is no
    // patient folder above it.
    EXPECT_EQ(RelativeFilesBelow(out),
              (QStringList{QStringLiteral("Study-S7-CT-HEAD[20240105]/Series-003/IM1_anon.dcm"),
                           QStringLiteral("Study-S7-CT-HEAD[20240105]/Series-003/IM2_anon.dcm"),
                           QStringLiteral("Study-S7-CT-HEAD[20240105]_00001/Series-003/IM1_anon.dcm"),
                           QStringLiteral("Study-S7-CT-HEAD[20240105]_00001/Series-003/IM2_anon.dcm")}));
    QStringList studies;
    for (const DicomView& view : ReadWithPydicom(files))
        studies << view.Top(QStringLiteral("0020000D")).value_or(QString());
    ASSERT_EQ(studies.size(), 4);
    // Checked apart from the count below, since four copies that all kept the old UID would agree
    // with each other as well.
    EXPECT_NE(studies.front(), QString::fromStdString(TestImage().studyUid));
    EXPECT_TRUE(studies.front().startsWith(QStringLiteral("1.2.276.0.7230010.3.1.2.")));
    // All four copies, two from each run, must share the first one's UID; a new UID per run would
    // give a count of 2.
    EXPECT_EQ(studies.count(studies.front()), 4);
}

TEST_F(AnonymizeExport, TheCopyIsOfTheFileAsStored)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    auto container = ImportNewSeries(source, 1, u"IM%d.dcm");
    ASSERT_NE(container, nullptr);
    CDicomObject* object = TreeObjects(*container).front();
    // The edit below goes through GetFileFormat(), so the file format has to be loaded first.
    ASSERT_TRUE(object->LoadFileFormat());
    // An edit in the viewer, not saved.
    object->GetFileFormat()->getDataset()->putAndInsertString(DCM_Modality, "XX");
    const QString out = NewTestFolder(QStringLiteral("out"));
    const ExportResult result =
        RunAnonymizeExport({container.get(), object}, out, Section(ExportScope::TargetImage, true), {}, false);
    ASSERT_EQ(result.files, QStringList{out + QStringLiteral("IM1_anon.dcm")});
    const DicomView view = ReadWithPydicom(result.files.front());
    // CT is the value on disk and XX the one in memory, so this tells which of the two the copy
    // was made from.
    EXPECT_EQ(view.Top(QStringLiteral("00080060")), QStringLiteral("CT"));
    EXPECT_FALSE(view.Has(QStringLiteral("00100010")));
    // The viewer's own datasets are untouched by the run.
    OFString name;
    // The object gives access to two datasets, the loaded one and that of the file format. Both
    // must still hold the patient's name, which would be gone if the run had anonymized either of
    // them in place.
    ASSERT_NE(object->GetLoadedDataset(), nullptr);
    EXPECT_TRUE(object->GetLoadedDataset()->findAndGetOFString(DCM_PatientName, name).good());
    EXPECT_EQ(name, OFString("DOE^JANE"));
    EXPECT_TRUE(object->GetFileFormat()->getDataset()->findAndGetOFString(DCM_PatientName, name).good());
}

TEST_F(AnonymizeExport, FailuresAreReportedAsEveryExportReportsThem)
{
    // A picture opened on its own is no DICOM object: nothing to anonymize.
    {
        auto picture = OpenNewPicture();
        ASSERT_NE(picture, nullptr);
        RecordedShell shell;
        const QString out = NewTestFolder(QStringLiteral("picture"));
        const ExportResult result = RunAnonymizeExport(GetContainerAndObject(picture.get()), out,
                                                       Section(ExportScope::TargetImage, false), {}, true);
        EXPECT_FALSE(result.written);
        // No file was attempted, so the message ends after its first sentence, without an "Error:"
        // line.
        EXPECT_EQ(shell.errors, QStringList{QStringLiteral("Export failed.")});
        EXPECT_TRUE(RelativeFilesBelow(out).isEmpty());
    }
    // One file of three that cannot be copied: the others are written and
    // the run says how many failed and why. A file gone from the disk since
    // it was read gives no copy without its pixels; a copy's name can be
    // longer than the file system takes.
    struct OneFails {
        const char* name;
        QString second;
        bool removed;
        const char* error;
    };
    // The long source name has 248 + 4 = 252 characters and fits the usual limit of 255. With
    // "_anon" added the copy's name has 257 and does not, so reading succeeds and creating the
    // copy fails.
    const OneFails cases[] = {
        {"source gone", QStringLiteral("IM2.dcm"), true, "No such file or directory"},
        {"name too long", QString(248, u'n') + QStringLiteral(".dcm"), false, "File name too long"},
    };
    TestImage image;
    image.rows = image.columns = 64; // pixels beyond 4 KiB stay in the file until saved
    std::shared_ptr<CDicomContainer> container;
    for (const OneFails& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = NewTestFolder(QStringLiteral("src"));
        // The file that fails is the middle one, so the third copy also shows that the run goes on
        // after a failure.
        const QString names[] = {QStringLiteral("IM1.dcm"), c.second, QStringLiteral("IM3.dcm")};
        for (int i = 0; i < 3; ++i) {
            image.instance = i + 1;
            ASSERT_TRUE(WriteTestImage(source + names[i], image));
        }
        container = ImportPaths({source});
        ASSERT_NE(container, nullptr);
        // The removal has to come after the import: the object is then in the container while its
        // pixels are still to be read from the file.
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(source + c.second));
        }
        RecordedShell shell;
        const QString out = NewTestFolder(QStringLiteral("out"));
        const ExportResult result = RunAnonymizeExport({container.get(), TreeObjects(*container).front()}, out,
                                                       Section(ExportScope::TargetSeries, false), {}, true);
        // Two of the three copies exist, so the run counts as written although it reports an
        // error.
        EXPECT_TRUE(result.written);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.attempted, 3);
        EXPECT_EQ(RelativeFilesBelow(out),
                  (QStringList{QStringLiteral("IM1_anon.dcm"), QStringLiteral("IM3_anon.dcm")}));
        const QString message = QStringLiteral("1 of 3 objects could not be exported.\nError: ") + c.error;
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(shell.errors, QStringList{message});
        // Each file not written is named with its reason.
        EXPECT_EQ(result.failures, QStringList{source + c.second + QStringLiteral(": ") + c.error});
    }
    // An unknown template fails every file.
    {
        RecordedShell shell;
        const QString out = NewTestFolder(QStringLiteral("none"));
        settings::Anonymize section = Section(ExportScope::TargetSeries, false);
        section.templateName = QStringLiteral("Gone");
        const ExportResult result =
            RunAnonymizeExport({container.get(), TreeObjects(*container).front()}, out, section, {}, true);
        EXPECT_FALSE(result.written);
        // When every file fails the message opens with "Export failed." and gives the shared
        // reason once, not a count such as "3 of 3". The result still lists each of the three
        // files in its failures.
        EXPECT_EQ(shell.errors, QStringList{QStringLiteral(
                                    "Export failed.\nError: There is no anonymization template named \"Gone\".")});
        EXPECT_EQ(result.failures.size(), 3);
        EXPECT_TRUE(RelativeFilesBelow(out).isEmpty());
    }
}

} // namespace

// A DICOM file the import read no image from is named with the reading's own
// reason, as every other road names it: a CT that ends inside its pixel data,
// short of half its frame, says where the file ends.
TEST_F(AnonymizeExport, AFileLeftOutIsNamedWithTheReadingsReason)
{
    QFile ct(CorpusFile(QStringLiteral("CT_small.dcm")));
    ASSERT_TRUE(ct.open(QIODevice::ReadOnly));
    const QByteArray slice = ct.readAll();
    // Looks for the Pixel Data element header in explicit VR little endian: tag 7FE0,0010 followed
    // by OW. The header takes 12 bytes (tag 4, VR 2, reserved 2, length 4), so the sum is the
    // offset of the first pixel byte. The length 6 is passed because the pattern contains a zero
    // byte.
    const qsizetype pixels = slice.indexOf(QByteArray("\xE0\x7F\x10\x00OW", 6)) + 12;
    // A pattern that is not found gives -1 + 12 = 11, which stops the test here.
    ASSERT_GT(pixels, 12);
    const QString source = NewTestFolder(QStringLiteral("cut"));
    // Keeps the complete header, which still announces 32768 bytes, and just 1000 bytes of the
    // value. Both numbers come back in the expected message.
    ASSERT_TRUE(WriteBytes(source + QStringLiteral("cut.dcm"), slice.left(pixels + 1000)));
    // The list is made against a newly made temporary container, into which this test imports
    // nothing.
    EXPECT_EQ(ListDicomFilesNotImported({source}, *MakeTemporaryContainer(nullptr)),
              QStringList{source + QStringLiteral("cut.dcm: skipped: the image data of this CTImageStorage cannot be "
                                                  "read: the file ends inside a value of 32768 bytes and holds 1000 "
                                                  "of them")});
}
