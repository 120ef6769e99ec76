// The command line's node query as start-up carries it out: a URL never
// queries, retrieves or listens; a node that cannot be made queries nothing
// and the program's exit status says the request failed.
#include "tests/app/AppTestSupport.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/DicomPeers.h"

#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "foundation/UITasks.h"

#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <QApplication>
#include <QMessageBox>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

TEST(CommandLineQuery, OnlyATypedRequestWithAUsableNodeReachesTheNetwork)
{
    // Something listening where a port kept in 16 bits would point: 70000 must not become 4464.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const int wrapped = listener.serverPort() + 65536;
    const QString node = QStringLiteral("PEER:127.0.0.1:%1:get").arg(wrapped);

    struct Case {
        const char* name;
        QStringList arguments;
        bool providerStarted;
        int exitStatus;
    };
    const Case cases[] = {
        {"typed", {"-pacsTagValue", "00100020", "12345", "-pacsServer", node}, true, 1},
        {"url",
         {"quorvantis://param=pacsTagValue&value=00100020&value=12345&param=pacsServer&value=" +
          QString::fromLatin1(
              QUrl::toPercentEncoding(QStringLiteral("PEER:127.0.0.1:%1:get").arg(listener.serverPort())))},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int exitStatus = -1;
        bool providerStarted = false;
        {
            ScopedApp s;
            s.app.hooks.startStorageProvider = [&] { providerStarted = true; };
            ASSERT_TRUE(s.app.InitInstance(c.arguments));
            EXPECT_TRUE(s.app.HasMainWindow());
            EXPECT_FALSE(listener.waitForNewConnection(1500)) << "nobody may call the node";
            // Exit waits for the download task, which records how it went.
            s.app.ExitInstance();
            exitStatus = s.app.GetExitStatus();
        }
        EXPECT_EQ(providerStarted, c.providerStarted);
        EXPECT_EQ(exitStatus, c.exitStatus);
    }
}

namespace {

// Runs the event loop alone (no input, no idle pass called by hand) until `done` or `limit`.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString StudyOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(QFile::encodeName(path).constData()).bad() ||
        file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid).bad())
        return QString();
    return QString::fromLatin1(uid.c_str());
}

} // namespace

// A C-GET of two studies in which one fails (a file of it is gone from the peer's store): the status bar's
// job goes when the job ends, without anything else happening in the window, and the job's last count is
// the files that reached the disk.
TEST(CommandLineQuery, AJobWithAFailedStudyLeavesTheStatusBarOnItsReceivedCount)
{
    const QString source = NewTestFolder(QStringLiteral("get-source"));
    const std::string studies[] = {"1.2.826.0.1.3680043.9.49.1", "1.2.826.0.1.3680043.9.49.2"};
    QStringList files;
    for (const std::string& study : studies)
        for (int i = 1; i <= 20; ++i) {
            CtFileFields fields;
            fields.patientId = "AB12345CD";
            fields.studyUid = study;
            fields.seriesUid = study + ".1";
            fields.instanceNumber = i;
            fields.rows = fields.columns = 256;
            const QString path = QDir(source).filePath(QStringLiteral("%1-%2.dcm").arg(files.size() / 20).arg(i));
            ASSERT_TRUE(WriteCtFile(path, fields));
            files << path;
        }
    QrScpPeer qr;
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    ASSERT_TRUE(qr.Store(files));
    bool removed = false;
    for (const QFileInfo& stored : QDir(qr.AreaFolder(qr.AeTitle())).entryInfoList(QDir::Files))
        if (!removed && StudyOf(stored.filePath()) == QString::fromStdString(studies[1]))
            removed = QFile::remove(stored.filePath());
    ASSERT_TRUE(removed);

    ScopedApp s;
    s.app.hooks.startStorageProvider = [] {}; // a C-GET brings its files on its own association
    CNetworkMonitor* monitor = s.app.GetNetworkMonitor();
    ASSERT_TRUE(monitor);
    // The job, from the retrieve's own notices: each comes from a retrieve under way, while the job is
    // unfinished, however soon the job ends afterwards. The first holds its retrieve until the window has shown
    // the job, so the window meets the job whatever the speed of the threads.
    std::mutex idMutex;
    QString id;
    std::atomic<bool> shown{false};
    monitor->SetChangeFollower([&] {
        {
            std::lock_guard lock(idMutex);
            if (!id.isEmpty())
                return;
        }
        // The job is registered as the worker starts, which may come just after its first retrieve begins.
        QString found;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             found.isEmpty() && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            if (const std::optional<BackgroundJob> job = NewestUnfinishedBackgroundJob())
                if (job->title == QLatin1String("Downloading images"))
                    found = job->id;
        {
            std::lock_guard lock(idMutex);
            id = found;
        }
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !shown && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto unfollow = qScopeGuard([monitor] { monitor->SetChangeFollower({}); });
    const QString node = QStringLiteral("%1:127.0.0.1:%2:get").arg(qr.AeTitle()).arg(qr.Port());
    ASSERT_TRUE(s.app.InitInstance({"-pacsTagValue", "00100020", "12345", "-pacsServer", node}));
    CMainFrame* frame = s.app.GetActiveFrame();
    ASSERT_TRUE(frame);
    frame->resize(1500, 900); // room for the job's elements
    CQVStatusBar* status = frame->GetStatusBar();
    ASSERT_TRUE(status);

    // The job, from the window's point of view: its elements come and go with the idle passes the job asks for.
    const auto jobId = [&] {
        std::lock_guard lock(idMutex);
        return id;
    };
    const auto ended = [&] {
        if (status->Element(CQVStatusBar::kJobPane))
            shown = true;
        const QString job = jobId();
        std::lock_guard lock(BackgroundJobsMutex());
        const BackgroundJob* found = job.isEmpty() ? nullptr : FindBackgroundJob(job);
        return found && found->finished;
    };
    ASSERT_TRUE(SpinUntil(ended, std::chrono::seconds(120))) << "the job did not end";
    EXPECT_TRUE(shown) << "the status bar never showed the job";
    EXPECT_TRUE(SpinUntil([&] { return !status->Element(CQVStatusBar::kJobPane); }, std::chrono::seconds(10)))
        << "still shown: " << status->PaneText(CQVStatusBar::kJobPane).toStdString();
    for (int element : {CQVStatusBar::kProgressBar, CQVStatusBar::kRemainingTimePane, CQVStatusBar::kSparePane})
        EXPECT_FALSE(status->Element(element)) << element;

    int onDisk = 0; // of these two studies (the folder may hold what earlier tests received)
    for (const QFileInfo& received : QDir(GetStorageFolder()).entryInfoList(QDir::Files))
        onDisk += StudyOf(received.filePath()).startsWith(QLatin1String("1.2.826.0.1.3680043.9.49.")) ? 1 : 0;
    EXPECT_EQ(onDisk, 39);
    {
        std::lock_guard lock(BackgroundJobsMutex());
        const BackgroundJob* job = FindBackgroundJob(jobId());
        ASSERT_TRUE(job);
        EXPECT_EQ(job->position, onDisk);
    }
    // The window says what went wrong: which node, and why.
    QMessageBox* told = nullptr;
    EXPECT_TRUE(SpinUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("commandLineQueryFailure") && w->isVisible())
                    told = qobject_cast<QMessageBox*>(w);
            return told != nullptr;
        },
        std::chrono::seconds(10)));
    if (told) {
        EXPECT_TRUE(told->text().contains(QStringLiteral("1 of 2 studies could not be retrieved")))
            << told->text().toStdString();
        EXPECT_TRUE(told->text().contains(QStringLiteral("(") + qr.AeTitle() + QStringLiteral("-127.0.0.1:")) &&
                    told->text().contains(QLatin1String("SubOperationsCompleteOneOrMoreFailures")))
            << told->text().toStdString();
        told->close();
    }
    s.app.ExitInstance();
    EXPECT_EQ(s.app.GetExitStatus(), 1); // one study could not be retrieved
}
