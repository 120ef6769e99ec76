/*
 * Checks the progress dialogs in two ways. The display tests replace the clock with a variable and
 * call the refresh by hand, so times and speeds come out exact without waiting. The others submit
 * tasks that run on pool threads, call Run, which returns when the work is finished or cancelled,
 * and then read the outcome from Result and IsCancelled. Tasks refer to locals of the test, so
 * these must live until Run is back, and counters shared with them are atomic.
 */
#include "foundation/UITasks.h"
#include "foundation/ui/QVProgressDlg.h"
#include "foundation/ui/QVStatusProgressDlg.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <thread>

namespace {
constexpr int64_t kMs = 10'000; // 100-ns ticks per millisecond

QString Text(const CQVProgressDlg& d, int id)
{
    return d.GetDlgItemText(id);
}
} // namespace

TEST(Progress, FormatTimeRemaining)
{
    // The words and numbers are the contract, not how many blanks stand
    // where a part is left out.
    struct Case {
        int minutes, seconds;
        const char* expected;
    };
    // With minutes present, seconds are cut down to a multiple of 15: 20 becomes 15, 50 becomes
    // 45, and 10 becomes 0 and is left out. Below one minute they are shown exactly.
    const Case cases[] = {
        {3, 20, "About 3 minutes 15 seconds left"},
        {1, 50, "About 1 minute 45 seconds left"},
        {2, 10, "About 2 minutes left"},
        {2, 35, "About 2 minutes 30 seconds left"},
        {0, 1, "About 1 second left"},
        {0, 0, "About 0 seconds left"},
        {0, 6, "About 6 seconds left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatTimeRemaining(c.minutes, c.seconds).simplified(), QString::fromUtf8(c.expected))
            << c.minutes << ":" << c.seconds;
}

TEST(Progress, ManualCountsShowCountAndPercent)
{
    CQVProgressDlg dlg(true);
    int64_t now = 0;
    // The clock reads now by reference, so assigning to it moves the dialog's time.
    dlg.SetClock([&] { return now; });
    dlg.SetTotal(50);
    // These steps come before Create, so the count must be kept apart from the window's controls:
    // 10 of 50 is 20%.
    for (int i = 0; i < 10; ++i)
        dlg.Step(1);
    dlg.Create();
    // Called directly, so the test does not wait for a real timer.
    dlg.OnTimerTick();
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_COUNT), QStringLiteral("[10/50]"));
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_PERCENT), QStringLiteral("20% complete"));
    EXPECT_EQ(dlg.Item<QProgressBar>(IDC_PROGRESS_BAR)->value(), 20);
}

TEST(Progress, PercentOutsideTheRangeChangesNothing)
{
    CQVProgressDlg dlg(true);
    dlg.Create();
    dlg.SetPercent(40);
    // Values outside 0 to 100 are ignored rather than clamped: clamping would leave 0% after the
    // -1, not 40%.
    dlg.SetPercent(101);
    dlg.SetPercent(-1);
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_PERCENT), QStringLiteral("40% complete"));
    dlg.SetPercent(100);
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_PERCENT), QStringLiteral("100% complete"));
    EXPECT_EQ(dlg.Item<QProgressBar>(IDC_PROGRESS_BAR)->value(), 100);
}

TEST(Progress, TimeLeftIsCalculatingForTwoSecondsThenEstimated)
{
    CQVProgressDlg dlg(true);
    int64_t now = 0;
    dlg.SetClock([&] { return now; });
    dlg.SetTotal(100);
    dlg.Step(25);
    dlg.Create(); // one refresh at 0 s
    // This is the second refresh, still below the two seconds needed for an estimate.
    now = 1500 * kMs;
    dlg.UpdateProgressText();
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_TIME), QStringLiteral("Calculating..."));
    now = 2000 * kMs;
    dlg.UpdateProgressText(); // (2000 / 0.25 - 2000) / 1000 = 6 s
    // The two blanks stand where the minutes are left out.
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_TIME), QStringLiteral("About  6 seconds left"));
    now = 2500 * kMs;
    // Half done after 2.5 s would give 2500 / 0.5 - 2500 = 2500 ms, so an update here would show
    // as a changed text.
    dlg.Step(25);
    dlg.UpdateProgressText(); // every second refresh only: the text stays
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_TIME), QStringLiteral("About  6 seconds left"));
}

TEST(Progress, TransferSpeedAndBytes)
{
    CQVStatusProgressDlg dlg(true);
    int64_t now = 0;
    dlg.SetClock([&] { return now; });
    dlg.Create();
    // Ten times 1,048,576 bytes, exactly 10 MB in the binary units used for display.
    dlg.AddTransferredBytes(10'485'760);
    // 10 MB in 50 ms would read as 200 MB/s; so early the speed still shows as 0.0.
    now = 50 * kMs;
    dlg.UpdateProgressText();
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_SPEED), QStringLiteral("0.0 MB/s"));
    now = 2000 * kMs;
    dlg.SetStatusText(QStringLiteral("Sending"));
    dlg.AppendDetailLine(QStringLiteral("CT1.dcm sent"));
    dlg.UpdateProgressText();
    // 10 MB over 2 seconds.
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_SPEED), QStringLiteral("5.0 MB/s"));
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_BYTES), QStringLiteral("10.0 MB"));
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_STATUS), QStringLiteral("Sending"));
    EXPECT_EQ(Text(dlg, IDC_PROGRESS_DETAIL), QStringLiteral("CT1.dcm sent\n"));
}

TEST(Progress, FinishedBatchEndsWithOk)
{
    CQVProgressDlg dlg(true);
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i)
        dlg.Submit([&](const std::atomic<bool>&) { ++done; });
    // Nobody presses a button here: the dialog has to end by itself once the five tasks are done.
    dlg.Run();
    EXPECT_EQ(dlg.Result(), IDOK);
    EXPECT_FALSE(dlg.IsCancelled());
    EXPECT_EQ(done.load(), 5);
    EXPECT_FALSE(dlg.HasPool());
}

TEST(Progress, CancelStopsThePoolAndTheCallerSeesCancelled)
{
    CQVProgressDlg dlg(true);
    std::atomic<int> running{0};
    std::atomic<int> sawStop{0};
    for (int i = 0; i < 2; ++i)
        dlg.Submit([&](const std::atomic<bool>& stop) {
            ++running;
            // Stopping is cooperative: the task ends only because it looks at the flag, so without
            // the Cancel Run would not return.
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++sawStop;
        });
    // Cancel once a task runs: the tasks wait for the stop, so the Cancel
    // always meets them under way, however late the pool's threads start.
    WhenModal([&running](QDialog* d) {
        // Owned by the dialog, so the timer goes with it; polling also leaves the dialog's event
        // loop free, which a wait in this callback would block.
        auto* poll = new QTimer(d);
        QObject::connect(poll, &QTimer::timeout, d, [&running, d, poll] {
            if (running.load() == 0)
                return;
            // Stopped before the click, so that a further tick cannot click again.
            poll->stop();
            DialogBuilder::Find<QAbstractButton>(d, IDCANCEL)->click();
        });
        poll->start(2);
    });
    dlg.Run();
    EXPECT_EQ(dlg.Result(), IDCANCEL);
    EXPECT_TRUE(dlg.IsCancelled());
    // One is enough, since the second task may not have started when the Cancel came.
    EXPECT_GE(sawStop.load(), 1);
    // A task cannot retitle the dialog after the user gave up.
    dlg.SetTitle(QStringLiteral("Still working"));
    EXPECT_NE(dlg.GetDlgItemText(IDC_PROGRESS_TITLE), QStringLiteral("Still working"));
}

TEST(Progress, KeepOpenRelabelsTheButtonAndWaitsForTheUser)
{
    CQVProgressDlg dlg(true);
    // This runs on a pool thread while the dialog belongs to the UI thread, so both setters have
    // to work from another thread.
    dlg.Submit([&](const std::atomic<bool>&) {
        dlg.SetStatusText(QStringLiteral("2 files failed"));
        dlg.SetKeepOpen(true);
    });
    QString label;
    WhenModal([&](QDialog* d) {
        // The dialog has one button for both purposes: Cancel while working, Close afterwards,
        // under the same id.
        auto* button = DialogBuilder::Find<QAbstractButton>(d, IDCANCEL);
        auto* poll = new QTimer(d);
        // button and poll are locals of the outer callback, which has returned by the time the
        // timer fires, so they are copied; label belongs to the test and may be a reference.
        QObject::connect(poll, &QTimer::timeout, d, [&, button, poll] {
            if (button->text() == QStringLiteral("Close") && button->isEnabled()) {
                poll->stop();
                label = button->text();
                button->click();
            }
        });
        poll->start(20);
    });
    dlg.Run();
    EXPECT_EQ(label, QStringLiteral("Close"));
    // The click goes to the IDCANCEL button, yet the result is IDOK because the work had already
    // finished.
    EXPECT_EQ(dlg.Result(), IDOK);
    EXPECT_FALSE(dlg.IsCancelled());
}

TEST(Progress, WaitingRunServesPromptsOfItsTasks)
{
    CQVProgressDlg dlg(false);
    // Written by the task and read only after Run has returned. Being optional, it keeps "no
    // answer" apart from an empty one.
    std::optional<QString> password;
    dlg.Submit([&](const std::atomic<bool>& stop) {
        // The stop flag is handed on so that the wait for an answer can end when the work is
        // cancelled.
        password = CallOnUIThreadAndWait<QString>([] { return QStringLiteral("secret"); }, &stop);
    });
    dlg.Run(); // no window, no event loop: would wait forever for the prompt otherwise
    EXPECT_EQ(dlg.Result(), IDOK);
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(*password, QStringLiteral("secret"));
}
