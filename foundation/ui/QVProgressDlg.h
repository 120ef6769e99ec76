#pragma once
// A modal progress dialog that is at the same time a worker (its own pool)
// and an IProgress: it shows title, percentage, a bar, "[position/total]",
// the time remaining and a Cancel button while its pool works, refreshing
// every 500 ms. The result of Run tells the owner how the batch ended:
// IDOK when the work ran to its end, IDCANCEL when the user cancelled.

#include "foundation/Progress.h"
#include "foundation/Worker.h"
#include "foundation/ui/QVDialog.h"

#include <QBasicTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// "About %s %s left" with the minute and second parts; once a minute or more
// is left, the seconds show only as 15, 30 or 45.
QString FormatTimeRemaining(int minutes, int seconds);

class CQVProgressDlg : public CQVDialog, public IProgress, public CWorker
{
    Q_OBJECT
public:
    using Clock = std::function<int64_t()>; // 100-ns ticks

    explicit CQVProgressDlg(bool runModal, QWidget* parent = nullptr, int templateId = IDD_PROGRESS);
    ~CQVProgressDlg() override;

    // Modal: shows the dialog until the batch ends. Without runModal: starts
    // the pool and waits on the calling thread, showing nothing.
    void Run() override;
    // The result of the last Run: IDOK done, IDCANCEL cancelled (or ended
    // without a pool).
    int Result() const { return m_result; }
    bool IsCancelled() const { return cancelled.load(); }

    void SetTitle(const QString& title) override;

    int GetPosition() const override;
    void SetTotal(int total) override;
    int GetTotal() const override;
    void Step(int count) override;
    void AddTransferredBytes(uint64_t bytes) override;
    uint64_t GetTransferredBytes() const override;

    // Texts and flags tasks set while they run; safe from any thread. The UI
    // shows them on its next tick.
    void SetStatusText(const QString& text);
    void SetDetailText(const QString& text);
    void AppendDetailLine(const QString& line);
    QString GetStatusText() const;
    QString GetDetailText() const;
    // Keeps the dialog open after the work, its button reading "Close".
    void SetKeepOpen(bool keep);
    bool IsKeepOpen() const { return keepOpen.load(); }

    // Shows the given percentage (0 to 100; other values change nothing).
    void SetPercent(int percent);
    // Refreshes count, time left, speed and texts from the counters.
    virtual void UpdateProgressText();
    // One tick of the 500 ms refresh (public for tests).
    void OnTimerTick();
    // Replaces the clock the time texts are computed with (tests).
    void SetClock(Clock clock);

protected:
    bool KeepsTitle() const override { return true; }
    bool OnInitDialog() override;
    void OnCancel() override;
    void timerEvent(QTimerEvent* event) override;

private:
    int64_t Now() const;
    void EndWith(int code);

    Clock m_clock;
    int64_t m_startTicks = 0;
    int64_t m_lastTicks = 0;
    QString title;
    bool toggle = true;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> keepOpen{false};
    bool finishSeen = false;
    bool buttonRelabelled = false;
    bool m_workCompleted = false; // the pool finished its batch without a stop
    std::atomic<bool> m_ownUsePoolCounters{true};
    std::atomic<int> m_ownManualTotal{0};
    std::atomic<int> m_ownManualPosition{0};
    std::atomic<uint64_t> transferredBytes{0};
    mutable std::mutex m_textMutex; // title, statusText, detailText
    QString statusText;
    QString detailText;
    bool runModal;
    int m_result = IDCANCEL;
    QBasicTimer m_timer;
};
