/*
 * Drives the network monitor as its writers do and checks what its readers and its host get to
 * see. Tests add entries, feed them bytes and files and finish them, then compare the copies that
 * GetEntry() hands out. A RecordingHost collects the refreshes and imports; those caused by other
 * threads wait in the UI task queue until a test drains it. Entries reached through a pointer are
 * read or changed under the monitor's mutex, while the host's records have a mutex of their own.
 */
#include "NetworkTestSupport.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedJournal.h"
#include "foundation/UITasks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dcmtk/dcmnet/cond.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

RetriveEntry Transfer(const QString& study, const QString& series)
{
    RetriveEntry t;
    t.studyInstanceUid = study;
    t.seriesInstanceUid = series;
    return t;
}

// The size is chosen by the caller because the monitor's byte counts are checked against it. The
// QFile closes when it goes out of scope, so all bytes are on disk before the path is used.
QString WriteFile(const QTemporaryDir& dir, const QString& name, int bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    return path;
}

class NetworkMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Lets the host probe the monitor's mutex during each refresh.
        host.monitor = &monitor;
        // The published settings are global and outlive the fixture, so they are set to the same
        // state (delete at exit, no database import) before and after each test.
        PublishReceivedFileOptions(true, false);
    }
    void TearDown() override { PublishReceivedFileOptions(true, false); }

    // Must stay above the monitor, which is built with the host's address and has to be destroyed
    // before it.
    RecordingHost host;
    CNetworkMonitor monitor{&host};
};

} // namespace

TEST_F(NetworkMonitorTest, FreshMonitorAndNewEntries)
{
    EXPECT_EQ(monitor.GetEntryCount(), 0u);
    // An index past the end, here 0 in an empty list, gives a blank entry instead of failing.
    const CNetworkMonitor::Entry blank = monitor.GetEntry(0);
    EXPECT_EQ(blank.kind, 0u);
    EXPECT_EQ(blank.status, CNetworkMonitor::StatusNone);
    EXPECT_TRUE(blank.address.isEmpty() && blank.startTime.isEmpty() && blank.date.isEmpty());
    EXPECT_EQ(blank.transfer.seriesNumber, -1);

    CNetworkMonitor::Entry* send = monitor.AddSendEntry(QStringLiteral("CT(STORESCP-10.0.0.5:104)"), 12);
    ASSERT_NE(send, nullptr);
    const CNetworkMonitor::Entry copy = monitor.GetEntry(0);
    EXPECT_EQ(copy.kind, CNetworkMonitor::KindSend);
    EXPECT_EQ(copy.status, CNetworkMonitor::StatusWaiting);
    EXPECT_EQ(copy.transfer.numberOfInstances, QStringLiteral("12"));
    EXPECT_EQ(copy.fileCount, 0);
    EXPECT_EQ(copy.date.size(), 8);
    EXPECT_FALSE(copy.startTime.isEmpty());
    EXPECT_TRUE(copy.endTime.isEmpty());

    monitor.AddEchoEntry(QStringLiteral("ECHOSCU-127.0.0.1:40000"));
    monitor.AddRefusedEntry(QStringLiteral("X-127.0.0.1:40001"), QStringLiteral("no"));
    EXPECT_EQ(monitor.GetEntry(1).status, CNetworkMonitor::StatusNone);
    EXPECT_EQ(monitor.GetEntry(2).kind, CNetworkMonitor::KindRefused);
    EXPECT_EQ(monitor.GetEntry(2).errorMessage, QStringLiteral("no"));
    EXPECT_EQ(monitor.GetEntryCount(), 3u);
}

TEST_F(NetworkMonitorTest, FinishingShowsTheRightText)
{
    RequestResult good;
    RequestResult pendingStatus;
    // 0xFF00 is the DICOM status for pending matches; it must count as no failure, just like
    // 0x0000.
    pendingStatus.dimseStatus = 0xFF00;
    RequestResult refused;
    refused.dimseStatus = 0xA701;
    refused.message = QStringLiteral("Refused: OutOfResourcesNumberOfMatches");
    RequestResult timedOut;
    timedOut.condition = DIMSE_NODATAAVAILABLE;
    // Carries both a failure status with a message and a bad condition, to show which of the two
    // texts ends up in the entry.
    RequestResult badWithStatus = refused;
    badWithStatus.condition = DIMSE_NODATAAVAILABLE;

    const struct {
        const char* name;
        RequestResult result;
        bool canceled;
        QString expectedError;
        std::int32_t expectedStatus;
    } cases[] = {
        {"success keeps the transfer's text", good, false, QStringLiteral("2 files refused"),
         CNetworkMonitor::StatusFinished},
        {"pending keeps the transfer's text", pendingStatus, false, QStringLiteral("2 files refused"),
         CNetworkMonitor::StatusFinished},
        {"failure status shows the message", refused, false, refused.message, CNetworkMonitor::StatusFinished},
        {"bad condition shows its text", timedOut, false,
         QString::fromLatin1(OFCondition(DIMSE_NODATAAVAILABLE).text()), CNetworkMonitor::StatusFinished},
        {"the status text wins over the condition's", badWithStatus, false, refused.message,
         CNetworkMonitor::StatusFinished},
        {"cancelled", good, true, QStringLiteral("2 files refused"), CNetworkMonitor::StatusCanceled},
    };
    // Each entry first gets a text of its own, as a transfer would leave it, so a kept text can be
    // told from a replaced one: "refused" must overwrite "2 files refused", while "cancelled" must
    // leave it alone.
    for (const auto& c : cases) {
        CNetworkMonitor::Entry* entry = monitor.AddDownloadEntry(QStringLiteral("node"), RetriveEntry());
        {
            // The entry is already in the monitor's list, so its fields are written under the
            // mutex, which is free again before FinishEntry() is called.
            std::lock_guard lock(monitor.GetMutex());
            entry->errorMessage = QStringLiteral("2 files refused");
        }
        monitor.FinishEntry(entry, c.result, c.canceled);
        // New entries go to the end, so the one just finished is at count - 1.
        const CNetworkMonitor::Entry done = monitor.GetEntry(monitor.GetEntryCount() - 1);
        EXPECT_EQ(done.errorMessage, c.expectedError) << c.name;
        EXPECT_EQ(done.status, c.expectedStatus) << c.name;
        EXPECT_FALSE(done.endTime.isEmpty()) << c.name;
    }

    CNetworkMonitor::Entry* entry = monitor.AddSendEntry(QStringLiteral("node"), 1);
    monitor.FinishEntryWithError(entry, QStringLiteral("cannot connect"), true);
    EXPECT_EQ(monitor.GetEntry(monitor.GetEntryCount() - 1).errorMessage, QStringLiteral("cannot connect"));
    EXPECT_EQ(monitor.GetEntry(monitor.GetEntryCount() - 1).status, CNetworkMonitor::StatusCanceled);

    // Null entries are ignored.
    monitor.FinishEntry(nullptr, good, false);
    monitor.FinishEntryWithError(nullptr, QString(), false);
    monitor.AddFileToEntry(nullptr, QStringLiteral("/x"));
}

TEST_F(NetworkMonitorTest, PendingEntriesMatchTheirStudyAndSeries)
{
    CNetworkMonitor::Entry* study = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("1.1", ""));
    CNetworkMonitor::Entry* series = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("1.2", "1.2.1"));
    CNetworkMonitor::Entry* seriesOnly = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("", "1.3.1"));
    CNetworkMonitor::Entry* finished = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("1.4", ""));
    // Finished entries must no longer be found, which is why the lookup of study 1.4 below expects
    // null.
    monitor.FinishEntry(finished, RequestResult(), false);

    // An empty field in an entry matches everything. The entry ("1.1", "") takes series 1.1.1 and
    // 1.1.2 alike, ("1.2", "1.2.1") turns down 1.2.2, and ("", "1.3.1") is found even with study
    // 9.
    const struct {
        const char *study, *series;
        CNetworkMonitor::Entry* expected;
    } cases[] = {
        {"1.1", "1.1.1", study},   {"1.1", "1.1.2", study},    {"1.2", "1.2.1", series},
        {"1.2", "1.2.2", nullptr}, {"9", "1.3.1", seriesOnly}, {"1.4", "1.4.1", nullptr},
    };
    // FindPendingEntry() returns a pointer into the shared list, so the caller holds the mutex for
    // the lookup and for as long as it uses the result.
    std::lock_guard lock(monitor.GetMutex());
    for (const auto& c : cases)
        EXPECT_EQ(monitor.FindPendingEntry(Transfer(c.study, c.series)), c.expected) << c.study << " " << c.series;
}

TEST_F(NetworkMonitorTest, ProgressMovesTheEntryToRunning)
{
    CNetworkMonitor::Entry* entry = monitor.AddDownloadEntry(QStringLiteral("n"), RetriveEntry());
    std::lock_guard lock(monitor.GetMutex());
    // The start moves from the creation of the entry to its first bytes, so that waiting time does
    // not count as transfer time. The comparison is "not earlier" because both moments may fall on
    // the same tick.
    const std::int64_t born = entry->startTicks;
    CNetworkMonitor::AddTransferredBytes(*entry, 1000);
    EXPECT_EQ(entry->status, CNetworkMonitor::StatusRunning);
    EXPECT_GE(entry->startTicks, born);
    const std::int64_t firstByte = entry->startTicks;
    // Later bytes add up (1000 + 24 = 1024) but must leave the start where the first ones put it.
    CNetworkMonitor::AddTransferredBytes(*entry, 24);
    EXPECT_EQ(entry->byteCount, 1024u);
    EXPECT_EQ(entry->startTicks, firstByte);
    EXPECT_GE(entry->lastTicks, firstByte);
}

TEST_F(NetworkMonitorTest, ReceivedFilesReachTheDocumentsOnTheUiThreadOutsideTheLock)
{
    QTemporaryDir dir;
    // The sizes differ so that the byte count checked at the end shows which files went into it.
    const QString first = WriteFile(dir, QStringLiteral("a.dcm"), 300);
    const QString second = WriteFile(dir, QStringLiteral("b.dcm"), 500);
    const QString unsolicited = WriteFile(dir, QStringLiteral("c.dcm"), 700);

    CNetworkMonitor::Entry* download = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("1.1", ""));
    // Runs off the UI thread on purpose: only then does the refresh have to be queued instead of
    // running at once.
    std::thread worker([&] {
        monitor.AddFileToEntry(download, first);
        monitor.AddFileToEntry(download, second);
        monitor.AddReceivedFile(QStringLiteral("STORESCU-127.0.0.1:5000"), QStringLiteral("10:00:00"),
                                Transfer("1.9", "1.9.1"), unsolicited);
    });
    worker.join();
    {
        std::lock_guard lock(host.mutex);
        EXPECT_TRUE(host.refreshed.isEmpty()) << "nothing runs before the UI thread drains its queue";
    }
    // One hand-over waits for all three under the received-files key; dropping it loses no path, the next
    // one takes all.
    EXPECT_EQ(PendingUIThreadTaskCount(), 1u);
    // Cancelling another key must leave the hand-over in the queue; cancelling its own key removes
    // it.
    CancelUIThreadTasks(UITaskKey::ContentRefresh);
    EXPECT_EQ(PendingUIThreadTaskCount(), 1u);
    CancelUIThreadTasks(UITaskKey::ReceivedFilesRefresh);
    EXPECT_EQ(PendingUIThreadTaskCount(), 0u);
    const QString third = WriteFile(dir, QStringLiteral("d.dcm"), 900);
    // A further file posts a new hand-over, which also has to bring the three paths whose task was
    // cancelled.
    std::thread([&] { monitor.AddFileToEntry(download, third); }).join();
    RunPendingUIThreadTasks();
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.refreshed, (QStringList{first, second, unsolicited, third}));
        EXPECT_FALSE(host.refreshedOffUiThread);
        EXPECT_TRUE(host.imports.empty()) << "autoAddDatabase is off";
    }

    // From the UI thread itself the refresh runs at once, and still after the monitor's mutex is released.
    const QString fourth = WriteFile(dir, QStringLiteral("e.dcm"), 900);
    monitor.AddFileToEntry(download, fourth);
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.refreshed.size(), 5);
        EXPECT_FALSE(host.refreshedUnderMonitorLock);
    }

    const CNetworkMonitor::Entry d = monitor.GetEntry(0);
    // The download owns a, b, d and e; c came unsolicited and has an entry of its own.
    EXPECT_EQ(d.fileCount, 4);
    EXPECT_EQ(d.byteCount, 300u) << "only the first file's size; later bytes come from the transfer";
    EXPECT_EQ(d.receivedFiles, (QStringList{first, second, third, fourth}));
    const CNetworkMonitor::Entry r = monitor.GetEntry(1);
    EXPECT_EQ(r.kind, CNetworkMonitor::KindReceive);
    EXPECT_EQ(r.status, CNetworkMonitor::StatusFinished);
    EXPECT_EQ(r.startTime, QStringLiteral("10:00:00"));
    EXPECT_EQ(r.byteCount, 700u);
    EXPECT_EQ(r.fileCount, 1);
    // An unsolicited file is counted, yet its path is not kept in the entry.
    EXPECT_TRUE(r.receivedFiles.isEmpty());
}

TEST_F(NetworkMonitorTest, DatabaseImportFollowsTheSettingOfTheMoment)
{
    QTemporaryDir dir;
    const QString a = WriteFile(dir, QStringLiteral("a.dcm"), 10);
    const QString b = WriteFile(dir, QStringLiteral("b.dcm"), 10);
    const QString c = WriteFile(dir, QStringLiteral("c.dcm"), 10);
    // Import on, deletion off: the imported files have to outlast the application.
    PublishReceivedFileOptions(false, true);

    // A download collects its files and hands them over as one batch when it finishes, whereas an
    // unsolicited file has no end to wait for. The test runs on the UI thread, so the imports are
    // there without draining the queue.
    CNetworkMonitor::Entry* download = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("1.1", ""));
    CNetworkMonitor::Entry* empty = monitor.AddDownloadEntry(QStringLiteral("n"), Transfer("1.2", ""));
    monitor.AddFileToEntry(download, a);
    monitor.AddFileToEntry(download, b);
    monitor.AddReceivedFile(QStringLiteral("caller"), QStringLiteral("10:00:00"), RetriveEntry(), c);
    {
        std::lock_guard lock(host.mutex);
        ASSERT_EQ(host.imports.size(), 1u) << "an unsolicited file is imported at once, a download's files not yet";
        EXPECT_EQ(host.imports[0], QStringList{c});
    }
    monitor.FinishEntry(download, RequestResult(), false);
    monitor.FinishEntry(empty, RequestResult(), false);
    std::lock_guard lock(host.mutex);
    ASSERT_EQ(host.imports.size(), 2u) << "a download without files imports nothing";
    EXPECT_EQ(host.imports[1], (QStringList{a, b}));
}

TEST_F(NetworkMonitorTest, ChangeNoticesArriveOnTheMonitorsThreadCoalesced)
{
    int notices = 0;
    bool offThread = false;
    // Connected without a receiver object, the lambda runs on whichever thread emits the signal,
    // so offThread really tests where the monitor emits. It also lets the plain counters do
    // without a lock.
    QObject::connect(&monitor, &CNetworkMonitor::ActivityChanged, [&] {
        ++notices;
        offThread = offThread || !IsUIThread();
        EXPECT_GE(monitor.GetEntryCount(), 0u); // the mutex is free when the notice arrives
    });
    // A follower hears every notice on its own, on the writer's thread, with the change it tells of made.
    std::vector<std::size_t> followed;
    std::thread::id writer;
    bool elsewhere = false;
    // Set up before the worker starts and taken away after its join. In between, only the worker
    // touches the vector and the writer's id, so neither needs a lock.
    monitor.SetChangeFollower([&] {
        followed.push_back(monitor.GetEntryCount());
        elsewhere = elsewhere || std::this_thread::get_id() != writer;
    });
    std::thread worker([&] {
        writer = std::this_thread::get_id();
        for (int i = 0; i < 50; ++i)
            monitor.AddEchoEntry(QStringLiteral("caller"));
    });
    worker.join();
    monitor.SetChangeFollower({});
    // The notices were posted to this thread and arrive only now. Fifty additions must give at
    // least one notice but fewer than fifty.
    QCoreApplication::processEvents();
    EXPECT_GE(notices, 1);
    EXPECT_LT(notices, 50);
    EXPECT_FALSE(offThread);
    ASSERT_EQ(followed.size(), 50u);
    // The follower sees the list right after each addition: 1 entry at the first call, 50 at the
    // last.
    for (std::size_t i = 0; i < followed.size(); ++i)
        EXPECT_EQ(followed[i], i + 1);
    EXPECT_FALSE(elsewhere);
    monitor.AddEchoEntry(QStringLiteral("caller"));
    // Read after the entry was added but before events are processed, so the check also shows that
    // a notice is posted, not emitted directly, when the UI thread itself is the writer.
    const int before = notices;
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, before + 1) << "a notice after the last one is never lost";
}

TEST_F(NetworkMonitorTest, WritersRaceTheUiThreadsCopies)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, QStringLiteral("f.dcm"), 100);
    constexpr int kWriters = 8;
    constexpr int kRounds = 60;
    std::atomic<int> running{kWriters};
    // Halfway through, each writer waits until the UI thread has copied an entry, so the copies surely
    // overlap the writes however the threads are scheduled on a loaded machine.
    std::atomic<bool> copied{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                while (i == kRounds / 2 && !copied.load())
                    std::this_thread::yield();
                // Each writer has a study UID of its own and finishes its entry before adding the
                // next, so a lookup cannot hit the entry of another writer.
                RetriveEntry t = Transfer(QStringLiteral("1.%1").arg(w), QString());
                CNetworkMonitor::Entry* entry = monitor.AddDownloadEntry(QStringLiteral("node"), t);
                {
                    // One lock spans the lookup and the update, so no other thread can change the
                    // entry between them.
                    std::lock_guard lock(monitor.GetMutex());
                    if (CNetworkMonitor::Entry* found = monitor.FindPendingEntry(t))
                        CNetworkMonitor::AddTransferredBytes(*found, 10);
                }
                monitor.AddFileToEntry(entry, file);
                monitor.FinishEntry(entry, RequestResult(), i % 2 == 0);
                monitor.AddReceivedFile(QStringLiteral("caller"), QStringLiteral("10:00:00"), t, file);
            }
            --running;
        });
    }
    std::size_t copies = 0;
    bool deleteAtExit = true;
    while (running.load() > 0) {
        // The options change under the workers' feet, as when the user edits them meanwhile.
        deleteAtExit = !deleteAtExit;
        PublishReceivedFileOptions(deleteAtExit, false);
        const std::size_t count = monitor.GetEntryCount();
        for (std::size_t i = 0; i < count; ++i)
            copies += monitor.GetEntry(i).address.isEmpty() ? 0 : 1;
        if (copies > 0)
            copied = true;
        // Works off hand-overs while the writers are still posting new ones, which puts the queue
        // under the same race as the list.
        RunPendingUIThreadTasks();
        QCoreApplication::processEvents();
    }
    for (std::thread& t : writers)
        t.join();
    // Writers may have posted hand-overs after the loop's last pass; without this drain the
    // refreshed paths could fall short of the total.
    RunPendingUIThreadTasks();
    // Certain to hold: no writer gets past round 30 of 60 until an entry has been copied, so the
    // loop above cannot end before that.
    EXPECT_GT(copies, 0u);
    // Each round adds a download and an unsolicited file: 8 * 60 * 2 = 960 entries. Each of them
    // has one file, so the file count and the refreshed paths come to 960 as well.
    ASSERT_EQ(monitor.GetEntryCount(), std::size_t(kWriters * kRounds * 2));
    int files = 0;
    for (std::size_t i = 0; i < monitor.GetEntryCount(); ++i) {
        const CNetworkMonitor::Entry e = monitor.GetEntry(i);
        EXPECT_NE(e.status, CNetworkMonitor::StatusWaiting);
        files += e.fileCount;
    }
    EXPECT_EQ(files, kWriters * kRounds * 2);
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.refreshed.size(), kWriters * kRounds * 2);
}

TEST_F(NetworkMonitorTest, ReceivedFilesGoAtExitWhenTheSettingAsks)
{
    QTemporaryDir dir;
    const QString kept = WriteFile(dir, QStringLiteral("kept.dcm"), 10);
    const QString deleted = WriteFile(dir, QStringLiteral("deleted.dcm"), 10);
    const QString unsolicited = WriteFile(dir, QStringLiteral("unsolicited.dcm"), 10);
    CNetworkMonitor::Entry* download = monitor.AddDownloadEntry(QStringLiteral("n"), RetriveEntry());
    // The option in force when a file arrives decides its fate. "kept" comes in while deletion is
    // off and must survive, although deletion is on again by the time of exit.
    PublishReceivedFileOptions(false, false);
    monitor.AddFileToEntry(download, kept);
    PublishReceivedFileOptions(true, false);
    monitor.AddFileToEntry(download, deleted);
    monitor.AddReceivedFile(QStringLiteral("caller"), QStringLiteral("10:00:00"), RetriveEntry(), unsolicited);
    // What the application does last at exit (auto-add is off: nothing waits for the database's judgement).
    ShutdownUIServices();
    WorkOffReceivedFilesAtExit(true, QString(), {}, std::chrono::steady_clock::time_point::max());
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(deleted));
    EXPECT_FALSE(QFileInfo::exists(unsolicited));
}
