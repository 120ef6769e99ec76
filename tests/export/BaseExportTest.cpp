// The walk every export shares: folder names, series numbering, the scope
// entry points, Cancel and what a run shows afterwards.
#include "ExportTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "export/BaseExportManager.h"
#include "export/CopyToFolderManager.h"
#include "foundation/StringUtils.h"
#include "foundation/Worker.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/DCMImageObject.h"
#include "settings/SettingsManager.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Replaces the common export settings for one test.
class CommonExportScope
{
public:
    // Edits a freshly constructed section, so whatever a test leaves alone has its built-in
    // default, not the value in force before. `change` runs inside the constructor and is not
    // kept, so it may capture locals by reference.
    explicit CommonExportScope(const std::function<void(settings::CommonExport&)>& change)
    {
        auto section = std::make_unique<settings::CommonExport>();
        change(*section);
        settings::GetSettingsManager().Replace(std::move(section));
    }
    // Nothing was saved on entry, so an inner scope that ends does not bring back the section of
    // an outer one. Keep one scope alive at a time.
    ~CommonExportScope() { settings::GetSettingsManager().Replace(std::unique_ptr<settings::CommonExport>()); }
};

// A minimal picture exporter: one empty file per object, named as the
// numbered exporters name theirs ("<base>-<series>-<image>.img").
class CNumberingExporter : public CBaseExportManager
{
public:
    CNumberingExporter(const QString& folder, bool subFolders, QString prefix = {})
        : CBaseExportManager(folder), m_subFolders(subFolders), m_prefix(std::move(prefix))
    {
    }
    // Returns how many objects were queued, 1 or 0, before any file exists; whether the write
    // worked is reported later by the task through RecordObjectResult. The file name is appended
    // straight to `folder`, which must therefore end in a slash.
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override
    {
        // A refusal queues no task and records no result, so the 0 is all the caller learns of it.
        if (refuseAll || !dynamic_cast<CDicomObject*>(object))
            return 0;
        // Series 3, image 2 without a prefix gives "img-00003-00002.img"; with the prefix "a-b"
        // the same object gives "a_b-img-00003-00002.img".
        const QString path =
            folder + FormatString(u"%s-%05u-%05u.img", MakeFileNameBase(m_prefix), seriesNumber, imageNumber);
        // The task runs after this method has returned, so it takes its own copy of the path. It
        // also uses `this`, so the exporter must outlive its tasks. The stop flag is ignored: a
        // task that has started writes its file even when Cancel comes meanwhile.
        QueueTask([this, path](const std::atomic<bool>&) {
            // The post-increment hands over the count before this task: 0 for the first, 3 for the
            // fourth. The counter stands still while no hook is set.
            if (beforeTask)
                beforeTask(m_tasksStarted++);
            if (taskDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(taskDelayMs));
            QFile file(path);
            // NewOnly fails when the file exists, so two objects numbered alike show up as a
            // failed result instead of one silently replacing the other.
            const bool ok = file.open(QIODevice::NewOnly);
            if (ok)
                AddExportedFile(path);
            // Recorded for success and failure alike, so the attempted count covers every task
            // that ran to its end.
            RecordObjectResult(ok);
        });
        return 1;
    }
    bool CreateSubFolders() const override { return m_subFolders; }
    QString GetFileNamePrefix() const override { return m_prefix; }
    // Ends the base of the file name: "img" alone, or "a_b-img" behind a prefix.
    QString GetFileKind() const override { return QStringLiteral("img"); }

    bool refuseAll = false;
    // Read on the pool thread without a lock, like `beforeTask`, so set both before Export starts
    // queueing.
    int taskDelayMs = 0;
    // Called on the pool thread as each task starts, with the number of tasks
    // started before it.
    std::function<void(int)> beforeTask;

private:
    // Atomic because tasks may start on several pool threads at once.
    std::atomic<int> m_tasksStarted{0};
    bool m_subFolders;
    QString m_prefix;
};

// Asks the exporter for names without exporting anything. Each row of the table changes the
// default settings and gives the folder expected at the three levels, with its closing slash.
TEST(ExportFolderNames, FollowTheCommonSettings)
{
    CDicomPatient patient;
    patient.name = QStringLiteral("DOE JANE");
    patient.patientId = QStringLiteral("P1");
    patient.birthDate = QStringLiteral("19700102");
    CDicomStudy study;
    study.studyId = QStringLiteral("S7");
    study.modality = QStringLiteral("CT");
    // The slash must not open another folder level; the names below expect "HEAD_NECK".
    study.description = QStringLiteral("HEAD/NECK");
    study.studyDate = QStringLiteral("20240105");
    CDicomSeries series;
    series.seriesNumber = 3;
    series.description = QStringLiteral("AXIAL");
    // One day after the study date, so a series folder built with the wrong date would be noticed.
    series.seriesDate = QStringLiteral("20240106");

    struct Case {
        const char* name;
        std::function<void(settings::CommonExport&)> change;
        const char* patientFolder;
        const char* studyFolder;
        const char* seriesFolder;
    };
    const Case cases[] = {
        {"defaults", [](settings::CommonExport&) {}, "Patient-DOE JANE/", "Study-S7-CT-HEAD_NECK[20240105]/",
         "Series-003/"},
        {"ID and birthday only",
         [](settings::CommonExport& c) {
             // The name is part of the default folder, so it has to be switched off for the ID and
             // birthday to stand alone: "Patient-P1-19700102/".
             c.patientName = false;
             c.patientID = true;
             c.patientBirthday = true;
         },
         "Patient-P1-19700102/", "Study-S7-CT-HEAD_NECK[20240105]/", "Series-003/"},
        {"no patient parts falls back to the name", [](settings::CommonExport& c) { c.patientName = false; },
         "Patient-DOE JANE/", "Study-S7-CT-HEAD_NECK[20240105]/", "Series-003/"},
        {"study without its parts keeps the date",
         [](settings::CommonExport& c) { c.studyID = c.studyModality = c.studyDesc = c.studyDate = false; },
         "Patient-DOE JANE/", "Study[20240105]/", "Series-003/"},
        {"series description and date",
         [](settings::CommonExport& c) {
             // With the number off, the description takes its place after the hyphen and the date
             // follows in brackets: "Series-AXIAL[20240106]/".
             c.seriesNumber = false;
             c.seriesDesc = c.seriesDate = true;
         },
         "Patient-DOE JANE/", "Study-S7-CT-HEAD_NECK[20240105]/", "Series-AXIAL[20240106]/"},
        {"levels without folders",
         [](settings::CommonExport& c) { c.createPatientFolder = c.createStudyFolder = c.createSeriesFolder = false; },
         "", "", ""},
    };
    for (const Case& c : cases) {
        // Made before the exporter and gone at the end of the pass, so a row does not inherit the
        // changes of the row before.
        CommonExportScope scope(c.change);
        CNumberingExporter exporter(NewTestFolder(QStringLiteral("names")), true);
        EXPECT_EQ(exporter.GetPatientFolderName(&patient), QString::fromUtf8(c.patientFolder)) << c.name;
        EXPECT_EQ(exporter.GetStudyFolderName(&study), QString::fromUtf8(c.studyFolder)) << c.name;
        // The index passed is 1 but the folder is "Series-003/" by default: the series' own number
        // wins over its position.
        EXPECT_EQ(exporter.GetSeriesFolderName(&series, 1), QString::fromUtf8(c.seriesFolder)) << c.name;
    }

    // Empty parts go with their separator; a series without number takes its index.
    CDicomStudy bare;
    CDicomSeries unnumbered;
    CNumberingExporter exporter(NewTestFolder(QStringLiteral("names")), true, QStringLiteral("a-b"));
    EXPECT_EQ(exporter.GetStudyFolderName(&bare), QStringLiteral("Study/"));
    EXPECT_EQ(exporter.GetSeriesFolderName(&unnumbered, 2), QStringLiteral("Series-002/"));
    EXPECT_EQ(exporter.GetSeriesFolderName(&unnumbered, 0), QStringLiteral("Series-000/"));
    // The hyphen inside the prefix becomes an underscore, which leaves the hyphens of the finished
    // name to separate prefix, kind and numbers.
    EXPECT_EQ(exporter.MakeFileNameBase(QStringLiteral("a-b")), QStringLiteral("a_b-img"));
    EXPECT_EQ(exporter.MakeFileNameBase(QString()), QStringLiteral("img"));
}

// Writes four images and imports them anew for each test, so a test may rely on the tree but not
// on what another test did. The container owns the tree; the tests pick a starting object from it
// with Nodes and let the export scope widen that to the series, study or patient.
class ExportWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Study S7 holds two series without Series Number; study S8 one series
        // numbered 3 with two images.
        m_source = NewTestFolder(QStringLiteral("source"));
        TestImage unnumbered;
        unnumbered.seriesNumber = "";
        unnumbered.seriesUid = "1.2.826.0.1.3680043.2.1143.200.7";
        ASSERT_TRUE(WriteTestImage(m_source + QStringLiteral("a/IM1.dcm"), unnumbered));
        // A new series UID with the study left as it was makes a second series of the same study,
        // not a second image of the first.
        unnumbered.seriesUid = "1.2.826.0.1.3680043.2.1143.200.8";
        ASSERT_TRUE(WriteTestImage(m_source + QStringLiteral("b/IM1.dcm"), unnumbered));
        TestImage numbered;
        // The patient is left at its default, so both studies belong to one patient and a patient
        // export started from S7 must reach S8 as well. The series number is not set here either:
        // the 3 in "Series-003" is the default of TestImage.
        numbered.studyUid = "1.2.826.0.1.3680043.2.1143.201";
        numbered.studyId = "S8";
        numbered.seriesUid = "1.2.826.0.1.3680043.2.1143.201.3";
        for (int i = 1; i <= 2; ++i) {
            numbered.instance = i;
            ASSERT_TRUE(WriteTestImage(m_source + FormatString(u"s3/IM%d.dcm", i), numbered));
        }
        m_container = ImportPaths({m_source});
        ASSERT_NE(m_container, nullptr);
    }

    // Finds the object by comparing whole paths as strings, so the relative path must be spelled
    // as in SetUp. The pointers returned are borrowed from m_container and are valid as long as it
    // is.
    ContainerAndObject Nodes(const QString& relativePath) const
    {
        for (CDicomObject* object : TreeObjects(*m_container))
            if (object->GetPath() == m_source + relativePath)
                return ContainerAndObject{m_container.get(), object};
        // A path that matches nothing gives an empty pair and reports no failure here.
        return {};
    }

    QString m_source;
    std::shared_ptr<CDicomContainer> m_container;
};

TEST_F(ExportWalk, FolderTreeOfStudiesAndSeries)
{
    RecordedShell shell;
    const QString out = NewTestFolder(QStringLiteral("walk"));
    // The second run uses a new exporter on the same destination, so it can learn of the first
    // run's study folder from the disk and has to choose "_00001" for its own.
    for (int run = 0; run < 2; ++run) {
        CNumberingExporter exporter(out, true);
        // The object is just the starting point: the study scope takes in the series of b/IM1.dcm
        // too.
        EXPECT_TRUE(exporter.Export(ExportScope::TargetStudy, Nodes(QStringLiteral("a/IM1.dcm")), false));
    }
    CNumberingExporter numbered(out, true);
    EXPECT_TRUE(numbered.Export(ExportScope::TargetStudy, Nodes(QStringLiteral("s3/IM1.dcm")), false));
    // Series without a number are named by their position in the study; the
    // second export of the same study gets a numbered study folder; a
    // numbered series takes its number for its folder and its files.
    const QString s7 = QStringLiteral("Study-S7-CT-HEAD[20240105]");
    const QString s8 = QStringLiteral("Study-S8-CT-HEAD[20240105]");
    // The lists are compared in order, so the expected names are written sorted: "/" comes before
    // "_", which puts the plain study folder ahead of the numbered one. The position of an
    // unnumbered series goes into its folder but not into its files, hence "img-00001" also below
    // Series-002.
    EXPECT_EQ(RelativeFilesBelow(out), (QStringList{
                                           s7 + QStringLiteral("/Series-001/img-00001-00001.img"),
                                           s7 + QStringLiteral("/Series-002/img-00001-00001.img"),
                                           s7 + QStringLiteral("_00001/Series-001/img-00001-00001.img"),
                                           s7 + QStringLiteral("_00001/Series-002/img-00001-00001.img"),
                                           s8 + QStringLiteral("/Series-003/img-00003-00001.img"),
                                           s8 + QStringLiteral("/Series-003/img-00003-00002.img"),
                                       }));

    // A series exported on its own takes index 0; the patient level adds its folder.
    const QString alone = NewTestFolder(QStringLiteral("alone"));
    CNumberingExporter series(alone, true, QStringLiteral("a-b"));
    EXPECT_TRUE(series.Export(ExportScope::TargetSeries, Nodes(QStringLiteral("a/IM1.dcm")), false));
    // Goes into the same folder as the series export; the two do not clash because one begins at
    // "Series-000" and the other at "Patient-DOE JANE".
    CNumberingExporter patient(alone, true);
    EXPECT_TRUE(patient.Export(ExportScope::TargetPatient, Nodes(QStringLiteral("a/IM1.dcm")), false));
    const QStringList files = RelativeFilesBelow(alone);
    EXPECT_TRUE(files.contains(QStringLiteral("Series-000/a_b-img-00001-00001.img"))) << files.join(u' ').toStdString();
    // The export was started from an image of S7, so finding a file of S8 shows that the patient
    // scope walked across studies.
    EXPECT_TRUE(
        files.contains(QStringLiteral("Patient-DOE JANE/") + s8 + QStringLiteral("/Series-003/img-00003-00002.img")))
        << files.join(u' ').toStdString();
}

TEST_F(ExportWalk, WithoutSeriesFoldersTheSharedCounterNumbersTheSeries)
{
    CommonExportScope scope([](settings::CommonExport& c) { c.createSeriesFolder = false; });
    const QString out = NewTestFolder(QStringLiteral("counter"));
    // The counter is static and keeps its value between exporters and tests, so the expected names
    // are worked out from its present value and not from a fixed number.
    const std::int32_t first = CBaseExportManager::GetSeriesCounter();
    for (int run = 0; run < 2; ++run) {
        CNumberingExporter exporter(out, true);
        EXPECT_TRUE(exporter.Export(ExportScope::TargetSeries, Nodes(QStringLiteral("s3/IM1.dcm")), false));
    }
    // `series` counts the runs from 0. If the counter stood at 5, the four files would be
    // img-00005-00001, img-00005-00002, img-00006-00001 and img-00006-00002.
    auto name = [&](int series, int image) { return FormatString(u"img-%05d-%05d.img", first + series, image); };
    EXPECT_EQ(RelativeFilesBelow(out), (QStringList{name(0, 1), name(0, 2), name(1, 1), name(1, 2)}));
    // Two runs of two images move it by 2, not 4: a number is used per series, not per image.
    EXPECT_EQ(CBaseExportManager::GetSeriesCounter(), first + 2);

    // A series that exports nothing gives its number back.
    CNumberingExporter refusing(out, true);
    // ExportImage now returns 0 for both images, so the series ends with nothing queued and Export
    // reports failure.
    refusing.refuseAll = true;
    EXPECT_FALSE(refusing.Export(ExportScope::TargetSeries, Nodes(QStringLiteral("s3/IM1.dcm")), false));
    EXPECT_EQ(CBaseExportManager::GetSeriesCounter(), first + 2);
}

TEST_F(ExportWalk, ScopeSeriesOfAnObjectOutsideASeriesFails)
{
    RecordedShell shell;
    // Points at a file that exists, so the failure comes from the object having no series above it
    // and not from a missing source.
    CDCMImageObject loose(m_source + QStringLiteral("s3/IM1.dcm"));
    settings::CopyToFolder section;
    section.target = ExportScope::TargetSeries;
    const ExportResult result = RunCopyToFolder(ContainerAndObject{m_container.get(), &loose},
                                                NewTestFolder(QStringLiteral("x")), section, true);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(shell.errors, QStringList{QStringLiteral("Export failed.")});
    EXPECT_TRUE(shell.selectedFiles.isEmpty());
    EXPECT_TRUE(shell.openedFolders.isEmpty());
}

TEST_F(ExportWalk, AfterTheRunTheFileManagerShowsTheResult)
{
    struct Case {
        const char* name;
        std::int32_t scope;
        bool openExplorer;
        int selected;
        int opened;
    };
    const Case cases[] = {
        {"one file, scope image: selected in its folder", ExportScope::TargetImage, true, 1, 0},
        {"two files: the folder", ExportScope::TargetSeries, true, 0, 1},
        {"setting off: nothing", ExportScope::TargetImage, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The scope calls the lambda during construction, while `c` is in reach, so capturing by
        // reference is fine.
        CommonExportScope scope(
            [&](settings::CommonExport& common) { common.openFileExplorerAfterExport = c.openExplorer; });
        // A new recorder for each case, so the counts below start at zero.
        RecordedShell shell;
        const QString out = NewTestFolder(QStringLiteral("shown"));
        settings::CopyToFolder section;
        section.target = c.scope;
        // The series of this image holds two files: the image scope copies one, which is selected,
        // while the series scope copies both, and then the folder is opened instead.
        const ExportResult result = RunCopyToFolder(Nodes(QStringLiteral("s3/IM1.dcm")), out, section, true);
        EXPECT_TRUE(result.Succeeded()) << c.name;
        // ASSERT and not EXPECT, because front() on an empty list is undefined.
        ASSERT_EQ(shell.selectedFiles.size(), c.selected) << c.name;
        if (c.selected) {
            EXPECT_EQ(shell.selectedFiles.front(), out + QStringLiteral("IM1.dcm")) << c.name;
        }
        ASSERT_EQ(shell.openedFolders.size(), c.opened) << c.name;
        if (c.opened) {
            EXPECT_EQ(shell.openedFolders.front(), out) << c.name;
        }
        EXPECT_TRUE(shell.errors.isEmpty()) << c.name;
    }
}

// Whether the user pressed Cancel, told to the task that waits for it.
struct CancelSignal {
    std::mutex mutex;
    std::condition_variable condition;
    // Stays true once set, so a task that waits after the Cancel gets through at once.
    bool given = false;

    void Give()
    {
        // Setting the flag under the mutex keeps the waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex);
        given = true;
        condition.notify_all();
    }
    // False when no Cancel came within a minute.
    bool Wait()
    {
        std::unique_lock lock(mutex);
        // With a predicate, wait_for returns the flag's value at the end, which gives true even
        // when the signal came just as the time ran out. Spurious wake-ups are absorbed too.
        return condition.wait_for(lock, std::chrono::minutes(1), [this] { return given; });
    }
};

// A progress "dialog" whose user presses Cancel once three objects are done.
// One pool thread, so the count is exact up to the one task running then.
class CCancellingWorker : public CWorker
{
public:
    explicit CCancellingWorker(CancelSignal& cancel) : m_cancel(cancel)
    {
        pool = std::make_unique<thread_pool>(1, false, -1);
    }
    void Run() override
    {
        CWorker::Run();
        // Without the finished check this would loop forever on an export of fewer than three
        // objects.
        while (!IsPoolFinished() && GetPool()->GetCompleted() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The stop is requested before the waiting task is let go. The other way round, the fourth
        // task could end and the fifth start before the pool knew of the stop.
        GetPool()->RequestStop();
        m_cancel.Give();
    }

private:
    // Borrowed: the signal must outlive the dialog and the task that waits on it.
    CancelSignal& m_cancel;
};

TEST(ExportCancel, KeepsTheFilesWrittenAndListsThem)
{
    // Twenty objects, far more than the four that may be written, so a Cancel without effect could
    // not go unnoticed.
    auto container = ImportNewSeries(NewTestFolder(QStringLiteral("many")), 20, u"IM%02d.dcm");
    ASSERT_NE(container, nullptr);

    RecordedShell shell;
    CancelSignal cancel;
    const ExportEnvironment before = GetExportEnvironment();
    ExportEnvironment environment = before;
    environment.makeProgressDialog = [&cancel] { return std::make_unique<CCancellingWorker>(cancel); };
    SetExportEnvironment(environment);
    // Restores the environment on an early return as well; otherwise later tests would get a
    // dialog that cancels itself and refers to a signal that is gone.
    auto restore = qScopeGuard([&before] { SetExportEnvironment(before); });

    const QString out = NewTestFolder(QStringLiteral("cancelled"));
    CNumberingExporter exporter(out, false);
    exporter.taskDelayMs = 20;
    // The fourth task waits for the Cancel, so the Cancel always falls
    // between the third file and the fifth, however slowly the user's
    // thread is scheduled; the task under way when it comes still writes.
    exporter.beforeTask = [&cancel](int started) {
        if (started == 3) {
            // A missing Cancel fails the test after the wait but does not hang it.
            EXPECT_TRUE(cancel.Wait()) << "no Cancel after the third file";
        }
    };
    // A cancelled export still returns true here, because files were written before the stop.
    EXPECT_TRUE(exporter.Export(ExportScope::TargetSeries, {container.get(), TreeObjects(*container).front()}, true));
    const QStringList files = exporter.GetExportedFiles();
    // Three are done before the stop is requested. The fourth is written if it had started by then
    // and dropped if it had not, so both counts are right.
    EXPECT_GE(files.size(), 3);
    EXPECT_LE(files.size(), 4);
    QStringList listed;
    // `out` ends in a slash, so cutting its length leaves the name as RelativeFilesBelow gives it.
    for (const QString& file : files)
        listed << file.mid(out.size());
    listed.sort();
    EXPECT_EQ(RelativeFilesBelow(out), listed);
    // The tasks dropped by the Cancel count neither as exported nor as attempted.
    EXPECT_EQ(exporter.GetAttemptedCount(), files.size());
}

} // namespace
