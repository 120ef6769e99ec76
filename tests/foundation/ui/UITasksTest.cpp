#include "foundation/UITasks.h"
#include "foundation/ProgressWorker.h"
#include "foundation/Worker.h"
#include "platform/IdleHook.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(UITasks, OnTheUIThreadTheTaskRunsAtOnceElsewhereItIsQueued)
{
    EXPECT_FALSE(RunOnUIThread([] { return false; }, UITaskKey::Notice));
    EXPECT_THROW(RunOnUIThread(std::function<bool()>(), UITaskKey::Notice), std::bad_function_call);

    bool ran = false;
    bool answered = false;
    std::thread([&] {
        answered = RunOnUIThread(
            [&] {
                ran = true;
                return false;
            },
            UITaskKey::Notice);
    }).join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(ran);
    RunPendingUIThreadTasks();
    EXPECT_TRUE(ran);
}

TEST(UITasks, CancelDropsOnlyItsKey)
{
    std::vector<int> ran;
    std::thread([&] {
        RunOnUIThread(
            [&] {
                ran.push_back(1);
                return true;
            },
            UITaskKey::ContentRefresh);
        RunOnUIThread(
            [&] {
                ran.push_back(2);
                return true;
            },
            UITaskKey::Notice);
        RunOnUIThread(
            [&] {
                ran.push_back(11);
                return true;
            },
            UITaskKey::ContentRefresh);
    }).join();
    CancelUIThreadTasks(UITaskKey::ContentRefresh);
    EXPECT_EQ(PendingUIThreadTaskCount(), 1u);
    RunPendingUIThreadTasks();
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(UITasks, WorkerTasksRunOnTheUIThreadInOrder)
{
    InstallUITaskIdleHandler();
    std::vector<int> order;
    bool allOnUi = true;
    constexpr int kCount = 200;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i)
            RunOnUIThread(
                [&, i] {
                    allOnUi = allOnUi && QThread::currentThread() == qApp->thread();
                    order.push_back(i);
                    return true;
                },
                UITaskKey::Notice);
    });
    // Drained by the idle hook of the running event loop, not by hand.
    EXPECT_TRUE(SpinUntil([&] { return int(order.size()) == kCount; }));
    worker.join();
    EXPECT_TRUE(allOnUi);
    for (int i = 0; i < int(order.size()); ++i)
        ASSERT_EQ(order[i], i);
}

TEST(UITasks, TaskQueuedByATaskWaitsForTheNextDrainAndExceptionsAreDropped)
{
    std::vector<int> ran;
    std::thread([&] {
        RunOnUIThread(
            [&]() -> bool {
                std::thread([&] {
                    RunOnUIThread(
                        [&] {
                            ran.push_back(2);
                            return true;
                        },
                        2);
                }).join();
                throw std::runtime_error("ignored");
            },
            2);
        RunOnUIThread(
            [&] {
                ran.push_back(1);
                return true;
            },
            2);
    }).join();
    RunPendingUIThreadTasks();
    EXPECT_EQ(ran, std::vector<int>{1});
    RunPendingUIThreadTasks();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(UITasks, BackgroundJobs)
{
    const QString a = StartBackgroundJob(QStringLiteral("Import"), 10);
    const QString b = StartBackgroundJob(QStringLiteral("Send"), 0);
    EXPECT_NE(a, b);
    UpdateBackgroundJob(a, 4, 12, QString());
    UpdateBackgroundJob(QStringLiteral("no-such-id"), 1, 1, QStringLiteral("x"));
    FinishBackgroundJob(QStringLiteral("no-such-id"));
    {
        std::lock_guard lock(BackgroundJobsMutex());
        const BackgroundJob* job = FindBackgroundJob(a);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->title, QStringLiteral("Import")); // an empty title keeps the old one
        EXPECT_EQ(job->position, 4);
        EXPECT_EQ(job->total, 12);
        EXPECT_EQ(FindBackgroundJob(a.toUpper() == a ? a.toLower() : a.toUpper()), nullptr);
    }
    EXPECT_EQ(NewestUnfinishedBackgroundJob()->id, b);
    FinishBackgroundJob(b);
    EXPECT_EQ(NewestUnfinishedBackgroundJob()->id, a);
    std::lock_guard lock(BackgroundJobsMutex());
    EXPECT_TRUE(FindBackgroundJob(b)->finished);
    EXPECT_GE(FindBackgroundJob(b)->endTicks, FindBackgroundJob(b)->startTicks);
}

// The status bar follows the jobs from the idle pass: a job that a worker
// ends must bring one about without any input, or its bar stays shown.
TEST(UITasks, AJobEndedByAWorkerRunsAnIdlePass)
{
    const QString id = StartBackgroundJob(QStringLiteral("Creating MPR series"), 10);
    int passes = 0;
    const int cookie = IdleHook::AddHandler([&passes] { ++passes; });
    ASSERT_TRUE(SpinUntil([&] { return passes > 0; }));
    // Settled: no input, no pass.
    SpinUntil([] { return false; }, 100);
    passes = 0;
    std::thread worker([id] { FinishBackgroundJob(id); });
    worker.join();
    EXPECT_TRUE(SpinUntil([&] { return passes > 0; }, 2000));
    IdleHook::RemoveHandler(cookie);
}

TEST(UITasks, ProgressWorkerReportsToItsJob)
{
    CProgressWorker* w = CreateProgressWorker(-1);
    w->UpdateProgress(); // not run yet: no job, nothing happens
    EXPECT_TRUE(w->GetJobId().isEmpty());

    std::atomic<bool> release{false};
    w->SetTitle(QStringLiteral("Importing"));
    for (int i = 0; i < 3; ++i)
        w->Submit([&](const std::atomic<bool>& stop) {
            while (!release && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    w->Run();
    w->UpdateProgress();
    {
        std::lock_guard lock(BackgroundJobsMutex());
        const BackgroundJob* job = FindBackgroundJob(w->GetJobId());
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->title, QStringLiteral("Importing"));
        EXPECT_EQ(job->total, 3);
        EXPECT_FALSE(job->finished);
    }
    release = true;
    ASSERT_TRUE(SpinUntil([&] { return w->IsPoolFinished(); }));
    w->UpdateProgress();
    std::lock_guard lock(BackgroundJobsMutex());
    EXPECT_TRUE(FindBackgroundJob(w->GetJobId())->finished);
    EXPECT_EQ(FindBackgroundJob(w->GetJobId())->position, 3); // the end carries the last count
}

// Whatever its tasks did, a stopped worker's job ends, on the count it was given last; the job's start and
// end each bring an idle pass, where the status bar follows the jobs, with nothing else happening.
TEST(UITasks, AStoppedWorkerEndsItsJobAndTheWindowHearsOfIt)
{
    struct IdlePasses {
        IdlePasses() : cookie(IdleHook::AddHandler([this] { ++count; })) {}
        ~IdlePasses() { IdleHook::RemoveHandler(cookie); }
        int count = 0;
        int cookie;
    } idle;
    int& passes = idle.count;
    ASSERT_TRUE(SpinUntil([&] { return passes > 0; })); // the pass a new handler brings

    CProgressWorker* w = CreateProgressWorker(-1);
    w->SetTitle(QStringLiteral("Downloading images"));
    w->usePoolCounters = false;
    w->manualTotal = 30;
    w->Submit([](const std::atomic<bool>& stop) {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    passes = 0;
    w->Run();
    EXPECT_TRUE(SpinUntil([&] { return passes > 0; }));
    w->manualPosition = 28;
    w->UpdateProgress();
    w->manualPosition = 29; // a file that came after the last update
    passes = 0;
    w->Stop();
    EXPECT_TRUE(SpinUntil([&] { return passes > 0; }));
    std::lock_guard lock(BackgroundJobsMutex());
    const BackgroundJob* job = FindBackgroundJob(w->GetJobId());
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->finished);
    EXPECT_EQ(job->position, 29);
    EXPECT_EQ(job->total, 30);
}

TEST(UITasks, BlockingRequestIsServedInsideAModalLoop)
{
    QDialog modal;
    std::optional<int> answer;
    std::thread worker;
    QTimer::singleShot(0, [&] {
        worker = std::thread([&] {
            answer = CallOnUIThreadAndWait<int>([] { return QThread::currentThread() == qApp->thread() ? 42 : 0; });
            QMetaObject::invokeMethod(
                &modal, [&] { modal.accept(); }, Qt::QueuedConnection);
        });
    });
    modal.exec();
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
}

TEST(UITasks, StoppingAWorkerWhoseTaskWaitsForAPromptDoesNotDeadlock)
{
    CWorker worker(-1);
    std::atomic<bool> asked{false};
    std::atomic<int> outcome{-1};
    worker.Submit([&](const std::atomic<bool>&) {
        asked = true;
        // Would wait for the UI thread, which is busy joining this pool.
        const auto r = CallOnUIThreadAndWait<bool>([] { return true; });
        outcome = r.has_value() ? 1 : 0;
    });
    worker.Run();
    while (!asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker.Stop(); // joins without serving events: the request is refused
    EXPECT_EQ(outcome.load(), 0);

    // A request made while the UI thread joins is refused at once.
    std::optional<bool> during;
    {
        CUIThreadJoinScope joining;
        std::thread([&] { during = CallOnUIThreadAndWait<bool>([] { return true; }); }).join();
    }
    EXPECT_FALSE(during.has_value());
}

TEST(UITasks, AStopWhileAnotherThreadJoinsThePoolWaitsForItsTasks)
{
    // The document closes (UI thread) while its loader stops the same worker:
    // whichever Stop comes second must not return while a task still runs,
    // or the loader frees the import the task is using.
    CWorker worker(-1);
    std::atomic<bool> started{false}, stopSeen{false}, ownStopReturned{false}, ended{false};
    worker.Submit([&](const std::atomic<bool>& stop) {
        started = true;
        while (!stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopSeen = true;
        // A task stopping its own worker while another thread joins it
        // cannot wait for itself.
        worker.Stop();
        ownStopReturned = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        ended = true;
    });
    worker.Run();
    // A stop that comes before the task has started drops the task: the
    // loader stops only a running one here.
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread loader([&] { worker.Stop(); });
    while (!stopSeen)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.Stop();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(ownStopReturned.load());
    loader.join();
}

TEST(UITasks, WaitingForAnAnswerEndsWhenTheStopFlagIsSet)
{
    std::atomic<bool> stop{false};
    std::optional<bool> answer{true};
    std::thread worker([&] { answer = CallOnUIThreadAndWait<bool>([] { return true; }, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    worker.join(); // returns without the UI thread serving anything
    EXPECT_FALSE(answer.has_value());
    QApplication::processEvents(); // the abandoned request is skipped
}

// Run as a child process: the services end for good, as at the program's
// exit, and every later test of this process would find them ended.
TEST(UITasks, ShutdownChild)
{
    if (qgetenv("QV_UITASKS_SHUTDOWN_CHILD").isEmpty())
        GTEST_SKIP() << "only runs as a child of ShutdownJoinsTasksBeforeDeletingWorkersAndFiles";
    // A loader keeps using its worker while it winds down after the stop.
    CWorker* worker = CreateWorker();
    std::atomic<bool> workerUsable{false};
    RunBackgroundTask([&, worker](std::stop_token st) {
        while (!st.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker->GetTitle(); // must not be freed yet (ASan would catch it)
        workerUsable = true;
    });

    const QString file = TestHomeFolder() + QStringLiteral("/temp-at-exit.dcm");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    DeleteFileAtExit(file);
    std::atomic<bool> fileExistedAtStop{false};
    RunBackgroundTask([&, file](std::stop_token st) {
        while (!st.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fileExistedAtStop = QFile::exists(file);
    });
    std::thread([] {
        RunOnUIThread(
            [] {
                ADD_FAILURE() << "queued task ran at exit";
                return true;
            },
            1);
    }).join();
    ShutdownUIServices();
    EXPECT_TRUE(workerUsable);
    EXPECT_TRUE(fileExistedAtStop);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(PendingUIThreadTaskCount(), 0u);
}

TEST(UITasks, ShutdownJoinsTasksBeforeDeletingWorkersAndFiles)
{
    if (!qgetenv("QV_UITASKS_SHUTDOWN_CHILD").isEmpty())
        GTEST_SKIP();
    const auto [code, out] = RunTestInChild(QStringLiteral("UITasks.ShutdownChild"),
                                            {{QStringLiteral("QV_UITASKS_SHUTDOWN_CHILD"), QStringLiteral("1")}});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(UITasks, PromptsFromSeveralWorkersShowOneAtATime)
{
    int depth = 0, maxDepth = 0;
    std::atomic<int> answered{0};
    auto prompt = [&] {
        maxDepth = std::max(maxDepth, ++depth);
        QDialog d;
        QTimer::singleShot(60, &d, &QDialog::accept);
        d.exec();
        --depth;
        return true;
    };
    std::thread a([&] { answered += CallOnUIThreadAndWait<bool>(prompt).value_or(false); });
    std::thread b([&] { answered += CallOnUIThreadAndWait<bool>(prompt).value_or(false); });
    EXPECT_TRUE(SpinUntil([&] { return answered.load() == 2; }));
    a.join();
    b.join();
    EXPECT_EQ(maxDepth, 1);
}
