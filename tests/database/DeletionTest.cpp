/*
 * Checks what goes and what stays when images, series or studies are deleted, then the time stamps
 * set on opening, and last several writers on one database file. Deletion tests add studies either
 * as copies in the storage folder or as links to the original files, and afterwards look at both
 * rows and files. Ids are written as plain numbers, which works because a fresh database counts
 * them up from 1. For the two-process test the program starts itself again and passes the file and
 * a tag through environment variables.
 */
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <thread>

#include <unistd.h>

TEST(Deletion, ImagesGoWithTheirStorageCopiesAndTotalsAreRecomputed)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    auto copied = MakeStudy(o.folder, QStringLiteral("d.1"), {"CT"}, 2);
    // With true the files are copied into the storage folder; with false only their paths are
    // recorded.
    ASSERT_EQ(db.AddStudy(copied, true), ISQLiteDB::kOk);
    auto linked = MakeStudy(o.folder, QStringLiteral("d.2"), {"MR"}, 1);
    ASSERT_EQ(db.AddStudy(linked, false), ISQLiteDB::kOk);
    const QString copy = db.GetImagesPaths({1}).front();
    ASSERT_TRUE(QFileInfo::exists(copy));

    // Images 1 and 2 belong to the copied study and 3 to the linked one. The copy of image 1 is
    // deleted, but the original file behind image 3 lies outside the storage folder and has to
    // stay.
    ASSERT_EQ(db.DeleteImages({1, 3}, true), ISQLiteDB::kOk);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(linked.series[0].objects[0].path));
    EXPECT_EQ(Count(db, "images"), 1);
    EXPECT_EQ(db.GetSeriesbyId(1).images, 1);
    EXPECT_EQ(db.GetStudy(1).images, 1);
    // A series left without images keeps its row, with zero totals.
    EXPECT_EQ(db.GetSeriesbyId(2).images, 0);
    EXPECT_EQ(db.GetStudy(2).size, 0);
}

TEST(Deletion, StudiesWithoutFileDeletionLeaveEveryFile)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("d.3"), {"CT", "MR"}, 2), true), ISQLiteDB::kOk);
    // The paths are fetched first, since they cannot be looked up once the rows are gone.
    const auto paths = db.GetStudiesFilePaths({1});
    ASSERT_EQ(db.DeleteStudies({1}, false), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "studies"), 0);
    EXPECT_EQ(Count(db, "series"), 0);
    EXPECT_EQ(Count(db, "images"), 0);
    for (const QString& p : paths)
        EXPECT_TRUE(QFileInfo::exists(p));
}

TEST(Deletion, DeletingTheLastSeriesKeepsTheStudyRow)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("d.4"), {"CT"}, 2), true), ISQLiteDB::kOk);
    ASSERT_EQ(db.DeleteSeries({1}, true), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "studies"), 1);
    EXPECT_EQ(db.GetStudy(1).images, 0);
    // The modality text is derived from the series, so it becomes empty with the last of them.
    EXPECT_EQ(db.GetStudy(1).modality, QString());
    EXPECT_EQ(QDir(db.GetStorageFolder() + QStringLiteral("/f-00000")).entryList(QDir::Files).size(), 0);
}

TEST(Deletion, FilesStayWhenTheRowDeletionFails)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("d.5"), {"CT"}, 2), true), ISQLiteDB::kOk);
    const auto paths = db.GetStudiesFilePaths({1});
    // The trigger makes the deletion of the study row fail. Files may go only after the rows are
    // gone for good, or a failed deletion would leave rows whose files no longer exist.
    db.GetConnection()->Execute(
        QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON studies BEGIN SELECT RAISE(ABORT, 'no'); END"), {});
    EXPECT_NE(db.DeleteStudies({1}, true), ISQLiteDB::kOk);
    // Both image rows are still there, so the failure undid the deletion as a whole.
    EXPECT_EQ(Count(db, "images"), 2);
    for (const QString& p : paths)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
}

TEST(Deletion, AHostileDatabaseDeletesNothingOutsideItsStorage)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString storage = db.GetStorageFolder();
    const QString outside = o.folder + QStringLiteral("/outside");
    // The folder Clinic.qvstorage2 is there because a bare text comparison with a shorter name
    // such as Clinic.qvstorage would count it as inside.
    const QString victims[] = {
        o.folder + QStringLiteral("/victim.txt"),
        outside + QStringLiteral("/victim2.txt"),
        o.folder + QStringLiteral("/Clinic.qvstorage2/f-00000/victim3.dcm"),
        outside + QStringLiteral("/victim4.dcm"),
    };
    for (const QString& v : victims)
        WriteFile(v, "keep me");
    // A link planted inside the storage folder that leads outside it.
    QDir().mkpath(storage);
    // A path through f-00009 looks like one inside the storage folder, so only resolving the link
    // shows where it ends.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(storage + QStringLiteral("/f-00009")).constData()),
              0);
    WriteFile(storage + QStringLiteral("/f-00000/own.dcm"), "mine");

    CSQLiteDB* c = db.GetConnection();
    // Plain SQL is used so that the stored paths can be anything, not just what an import would
    // write.
    c->Execute(QStringLiteral("INSERT INTO studies(id, uid) VALUES (1, 'h'); "
                              "INSERT INTO series(id, studyID, uid) VALUES (1, 1, 'h')"),
               {});
    // Five paths lead outside, by a parent step, an absolute path or the link. The last is a real
    // copy, with a backslash between folder and name; its removal proves that file deletion was
    // active at all.
    const QString stored[] = {
        QStringLiteral("..\\victim.txt"),
        QStringLiteral("f-00000\\..\\..\\outside\\victim2.txt"),
        o.folder + QStringLiteral("/Clinic.qvstorage2/f-00000/victim3.dcm"),
        QStringLiteral("f-00009\\victim4.dcm"),
        storage + QStringLiteral("/../victim.txt"),
        QStringLiteral("f-00000\\own.dcm"),
    };
    for (const QString& path : stored)
        c->Query(QStringLiteral("INSERT INTO images(seriesID, uid, path) VALUES (1, 'x', ?)"), {}, path);

    // Paths that are refused do not stop the deletion: the call succeeds and every image row goes.
    ASSERT_EQ(db.DeleteStudies({1}, true), ISQLiteDB::kOk);
    EXPECT_EQ(Count(db, "images"), 0);
    for (const QString& v : victims)
        EXPECT_EQ(ReadFile(v), QByteArray("keep me")) << v.toStdString();
    // The database's own copy did go.
    EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/f-00000/own.dcm")));
}

TEST(OpenStamps, StudiesAndSeriesGetTheTimeOfOpening)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("o.1"), {"CT", "MR"}, 1), false), ISQLiteDB::kOk);
    db.GetConnection()->Execute(QStringLiteral("INSERT INTO studies(id, uid) VALUES (7, 'empty')"), {});
    const int64_t before = QDateTime::currentSecsSinceEpoch();

    // Image 2 is the only one of the MR series, so series 2 and study 1 get a stamp while series 1
    // keeps 0.
    db.UpdateImageOpenData({2});
    EXPECT_EQ(db.GetSeriesbyId(1).timeDateOpened, 0);
    EXPECT_GE(db.GetSeriesbyId(2).timeDateOpened, before);
    EXPECT_GE(db.GetStudy(1).timeDateOpened, before);

    // Opening a study stamps its series too. Study 7 has none and stays at 0, and the last check
    // makes sure no transaction is left open.
    db.UpdateStudyOpenData({1, 7});
    EXPECT_GE(db.GetSeriesbyId(1).timeDateOpened, before);
    EXPECT_EQ(db.GetStudy(7).timeDateOpened, 0); // no series, no stamp
    EXPECT_FALSE(db.GetConnection()->IsInTransaction());
}

// Runs in a child process started by the test below: imports a share of the
// studies into the file named in the environment.
TEST(DatabaseWorker, ImportShare)
{
    const QByteArray path = qgetenv("QV_DB_WORKER_FILE");
    if (path.isEmpty())
        GTEST_SKIP() << "only runs as a child of TwoProcessesImportIntoOneFile";
    const QString tag = QString::fromLocal8Bit(qgetenv("QV_DB_WORKER_TAG"));
    CQVDatabase db(QString::fromLocal8Bit(path));
    ASSERT_TRUE(db.InitDatabase());
    const QString folder = QFileInfo(QString::fromLocal8Bit(path)).absolutePath() + QLatin1Char('/') + tag;
    // Each worker adds 15 studies of 2 series with 10 files, 300 images in all; every third study
    // is copied into storage, so both processes also write files there.
    for (int i = 0; i < 15; ++i) {
        auto study = MakeStudy(folder, tag + QStringLiteral(".%1").arg(i), {"CT", "MR"}, 10);
        ASSERT_EQ(db.AddStudy(study, i % 3 == 0), ISQLiteDB::kOk) << i;
        // Both workers keep updating the same row, which adds competition for one study to that
        // for the file.
        ASSERT_TRUE(db.UpdateStudyStatus({1}, 2));
    }
}

TEST(DatabaseWorker, TwoProcessesImportIntoOneFile)
{
    // Keeps a child from starting children of its own.
    if (!qgetenv("QV_DB_WORKER_FILE").isEmpty())
        GTEST_SKIP();
    const QString folder = FreshFolder();
    const QString file = folder + QStringLiteral("/Shared.qvdb");
    QProcess workers[2];
    for (int w = 0; w < 2; ++w) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_DB_WORKER_FILE"), file);
        env.insert(QStringLiteral("QV_DB_WORKER_TAG"), QStringLiteral("w%1").arg(w));
        env.insert(QStringLiteral("QV_TEST_HOME"), TestHomeFolder());
        workers[w].setProcessEnvironment(env);
        // Puts the error output into the same stream, so the failure message below shows all the
        // child wrote.
        workers[w].setProcessChannelMode(QProcess::MergedChannels);
        workers[w].start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--gtest_filter=DatabaseWorker.ImportShare")});
    }
    // Waiting happens in a second loop so that both children run at the same time. Each wait lasts
    // at most four minutes.
    for (QProcess& w : workers) {
        ASSERT_TRUE(w.waitForFinished(240000));
        EXPECT_EQ(w.exitCode(), 0) << w.readAll().toStdString();
    }
    CQVDatabase db(file);
    ASSERT_TRUE(db.InitDatabase());
    // Two workers with 15 studies each make 30, with 2 series each 60, with 10 files each 600.
    EXPECT_EQ(Count(db, "studies"), 30);
    EXPECT_EQ(Count(db, "series"), 60);
    EXPECT_EQ(Count(db, "images"), 600);
    // Both processes may create the file at once, yet the defaults and the property row must be
    // written only one time.
    EXPECT_EQ(db.GetStatusTypes().size(), 8u);
    EXPECT_EQ(Count(db, "DBProperties"), 1);
    for (const auto& s : db.GetStudies(QString(), 0, 0))
        EXPECT_EQ(s.images, 20) << s.uid.toStdString();
}

TEST(DatabaseWorker, ThreadsShareOneDatabaseObjectWhileOthersWriteTheSameFile)
{
    OpenDatabase o;
    // A second object on the same file, so one importer competes through it while the other shares
    // the first object with the reader.
    CQVDatabase second(o.db->GetPath());
    ASSERT_TRUE(second.InitDatabase());
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    auto importer = [&](CQVDatabase& db, const QString& tag) {
        for (int i = 0; i < 10; ++i) {
            if (db.AddStudy(MakeStudy(o.folder, tag + QString::number(i), {"CT"}, 5), false) != ISQLiteDB::kOk)
                ++failures;
        }
    };
    std::thread a([&] { importer(*o.db, QStringLiteral("a.")); });
    std::thread b([&] { importer(second, QStringLiteral("b.")); });
    std::thread reader([&] {
        // The user interface reads through the same object meanwhile.
        while (!done) {
            for (const auto& s : o.db->GetStudies(QString(), 0, 0)) {
                // A study is seen either before its totals are set, with 0, or complete, with 5;
                // any other number would be a half-finished import.
                if (s.images != 0 && s.images != 5)
                    ++failures;
            }
        }
    });
    a.join();
    b.join();
    // Set only after both importers have ended, and before joining the reader, which would
    // otherwise loop forever.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Count(*o.db, "studies"), 20);
    EXPECT_EQ(Count(*o.db, "images"), 100);
}
