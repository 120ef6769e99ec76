/*
 * Runs a batch of tasks on a pool and reports its progress, either in a modal dialog or by waiting
 * without a window. In the dialog a timer drives the display: each tick copies texts and counters
 * to the controls, and once the pool has finished, a later tick destroys it and normally closes
 * the dialog. Tasks leave their texts under m_textMutex and add to counters atomically, so they
 * need not touch the controls. Cancelling sets a flag and asks the pool to stop; the ticks then do
 * the closing.
 */
#include "foundation/ui/QVProgressDlg.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/UITasks.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimerEvent>

#include <chrono>
#include <thread>

namespace {

constexpr int kTimerPeriodMs = 500;
constexpr int64_t kTicksPerMs = 10'000;           // 100-ns ticks
constexpr int64_t kCalculatingTicks = 20'000'000; // 2 s
constexpr int64_t kSpeedMinTicks = 510'000;       // 51 ms

int64_t SystemTicks()
{
    using namespace std::chrono;
    // Only differences between two readings are used, so the clock's epoch does not matter.
    return duration_cast<duration<int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Below one minute the seconds are exact. From one minute on they drop to 15, 30 or 45: 2 minutes
// 37 seconds shows 30, and fewer than 15 seconds are left out.
QString FormatTimeRemaining(int minutes, int seconds)
{
    QString minutePart;
    if (minutes == 1)
        minutePart = LoadResString(IDS_ONE_MINUTE);
    else if (minutes > 1)
        minutePart = FormatString(LoadResString(IDS_MINUTES), minutes);

    QString secondPart;
    if (minutes < 1) {
        secondPart = seconds == 1 ? LoadResString(IDS_ONE_SECOND) : FormatString(LoadResString(IDS_SECONDS), seconds);
    } else {
        // With minutes left the seconds only matter coarsely.
        int coarse = 0;
        if (seconds >= 15 && seconds <= 29)
            coarse = 15;
        else if (seconds >= 30 && seconds <= 44)
            coarse = 30;
        else if (seconds >= 45 && seconds <= 60)
            coarse = 45;
        if (coarse)
            secondPart = FormatString(LoadResString(IDS_SECONDS), coarse);
    }
    return FormatString(LoadResString(IDS_TIME_LEFT), minutePart, secondPart);
}

CQVProgressDlg::CQVProgressDlg(bool modal, QWidget* parent, int templateId)
    : CQVDialog(templateId, parent), CWorker(-1), runModal(modal)
{
}

CQVProgressDlg::~CQVProgressDlg()
{
    // The timer and the pool are stopped while the members still exist, because ticks and running
    // tasks use them.
    m_timer.stop();
    DestroyPool();
}

int64_t CQVProgressDlg::Now() const
{
    return m_clock ? m_clock() : SystemTicks();
}

// A clock set here must count in 100-ns ticks like SystemTicks, as the time and speed sums depend
// on that unit.
void CQVProgressDlg::SetClock(Clock c)
{
    m_clock = std::move(c);
}

bool CQVProgressDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    // Must be cleared before SetTitle, which ignores every call while `cancelled` is set.
    cancelled = false;
    m_workCompleted = false;
    SetTitle(QString(title));
    SetDlgItemText(IDC_PROGRESS_TIME, QStringLiteral("Calculating..."));
    SetDlgItemText(IDC_PROGRESS_COUNT, QString());

    EnsurePool();
    {
        std::lock_guard lock(m_poolMutex);
        pool->Start();
    }
    m_startTicks = m_lastTicks = Now();

    if (auto* bar = Item<QProgressBar>(IDC_PROGRESS_BAR))
        bar->setRange(0, 100);
    SetPercent(0);
    UpdateProgressText();
    m_timer.start(kTimerPeriodMs, this);
    return true;
}

void CQVProgressDlg::Run()
{
    // The modal path does not start the pool here; OnInitDialog does.
    if (runModal) {
        m_result = DoModal();
        return;
    }
    EnsurePool();
    {
        std::lock_guard lock(m_poolMutex);
        pool->Start();
    }
    // No window and no event loop: on the UI thread, prompts the tasks ask
    // for are served here, so a task waiting for an answer cannot stall the
    // batch forever.
    while (!IsPoolFinished()) {
        ServePendingBlockingRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_result = cancelled ? IDCANCEL : IDOK;
}

void CQVProgressDlg::EndWith(int code)
{
    m_timer.stop();
    // A cancel wins over the code passed in, so OnTimerTick can pass IDOK without checking the
    // flag.
    m_result = cancelled ? IDCANCEL : code;
    EndDialog(m_result);
}

void CQVProgressDlg::SetTitle(const QString& text)
{
    if (cancelled)
        return; // a task cannot overwrite the dialog once the user gave up
    {
        std::lock_guard lock(m_textMutex);
        title = text;
    }
    // Tasks call this from their threads; the label follows on the next tick.
    if (IsUIThread())
        SetDlgItemText(IDC_PROGRESS_TITLE, text);
}

int CQVProgressDlg::GetPosition() const
{
    return m_ownUsePoolCounters ? PoolPosition() : m_ownManualPosition.load();
}

// Switches GetPosition as well as GetTotal from the pool's counters to the manual ones. Step
// counts made before this call are kept and show from here on.
void CQVProgressDlg::SetTotal(int total)
{
    m_ownManualTotal = total;
    m_ownUsePoolCounters = false;
}

int CQVProgressDlg::GetTotal() const
{
    return m_ownUsePoolCounters ? PoolTotal() : m_ownManualTotal.load();
}

void CQVProgressDlg::Step(int count)
{
    m_ownManualPosition.fetch_add(count);
}

void CQVProgressDlg::AddTransferredBytes(uint64_t bytes)
{
    transferredBytes.fetch_add(bytes);
}

uint64_t CQVProgressDlg::GetTransferredBytes() const
{
    return transferredBytes.load();
}

void CQVProgressDlg::SetStatusText(const QString& text)
{
    std::lock_guard lock(m_textMutex);
    statusText = text;
}

void CQVProgressDlg::SetDetailText(const QString& text)
{
    std::lock_guard lock(m_textMutex);
    detailText = text;
}

void CQVProgressDlg::AppendDetailLine(const QString& line)
{
    std::lock_guard lock(m_textMutex);
    detailText += line;
    detailText += QLatin1Char('\n');
}

QString CQVProgressDlg::GetStatusText() const
{
    std::lock_guard lock(m_textMutex);
    return statusText;
}

QString CQVProgressDlg::GetDetailText() const
{
    std::lock_guard lock(m_textMutex);
    return detailText;
}

void CQVProgressDlg::SetKeepOpen(bool keep)
{
    keepOpen = keep;
    // The button is relabelled once per finished batch, so the mark must be cleared for a changed
    // label to appear.
    if (keep)
        buttonRelabelled = false; // read on the UI thread's next tick
}

void CQVProgressDlg::SetPercent(int percent)
{
    // Values out of range are dropped, not clamped: position 5 of 4 gives 125 and leaves the bar
    // where it was.
    if (percent < 0 || percent > 100)
        return;
    SetDlgItemText(IDC_PROGRESS_PERCENT, FormatString(LoadResString(IDS_PERCENT_COMPLETE), percent));
    if (auto* bar = Item<QProgressBar>(IDC_PROGRESS_BAR))
        bar->setValue(percent);
}

void CQVProgressDlg::UpdateProgressText()
{
    const int position = GetPosition();
    const int total = GetTotal();
    // Without a total the count and time stay as they are, which also keeps the division below
    // from dividing by zero.
    if (total >= 1) {
        SetDlgItemText(IDC_PROGRESS_COUNT,
                       FormatString(u"[%u/%u]", static_cast<unsigned>(position), static_cast<unsigned>(total)));
        const int64_t now = Now();
        m_lastTicks = now;
        const int64_t elapsed = now - m_startTicks;
        if (elapsed < kCalculatingTicks) {
            SetDlgItemText(IDC_PROGRESS_TIME, LoadResString(IDS_CALCULATING));
        } else if (toggle && position > 0) {
            const double elapsedMs = static_cast<double>(elapsed / kTicksPerMs);
            // Assumes the rest runs at the average rate so far. With 25 of 100 done after 30 s,
            // 30000 / 0.25 - 30000 is 90000 ms, so r is 90: 1 minute and 30 seconds.
            const double r = (elapsedMs / (static_cast<double>(position) / total) - elapsedMs) / 1000.0;
            const int minutes = static_cast<int>(r / 60);
            const int seconds = static_cast<int>(r - minutes * 60);
            SetDlgItemText(IDC_PROGRESS_TIME, FormatTimeRemaining(minutes, seconds));
        }
    }
    toggle = !toggle;

    // Speed and bytes are filled in only for templates that have both controls.
    if (GetDlgItem(IDC_PROGRESS_SPEED) && GetDlgItem(IDC_PROGRESS_BYTES)) {
        const int64_t now = Now();
        m_lastTicks = now;
        const int64_t elapsed = now - m_startTicks;
        const double bytes = static_cast<double>(transferredBytes.load());
        // Ticks become whole milliseconds, then seconds: 10485760 bytes in 20,000,000 ticks are 2
        // s and 5.0 MB/s. In the first 51 ms the speed shows as 0, as so short a time gives no
        // useful rate.
        const double speed = elapsed < kSpeedMinTicks ? 0.0 : bytes / ((elapsed / kTicksPerMs) * 0.001) / 1048576.0;
        SetDlgItemText(IDC_PROGRESS_SPEED, FormatString(u"%.1f MB/s", speed));
        SetDlgItemText(IDC_PROGRESS_BYTES, FormatString(u"%.1f MB", bytes / 1048576.0));
    }
    if (GetDlgItem(IDC_PROGRESS_STATUS))
        SetDlgItemText(IDC_PROGRESS_STATUS, GetStatusText());
    if (auto* detail = Item<QPlainTextEdit>(IDC_PROGRESS_DETAIL)) {
        const QString text = GetDetailText();
        // Setting the text resets the cursor and selection, so unchanged text is left alone.
        if (detail->toPlainText() != text)
            detail->setPlainText(text);
    }
}

void CQVProgressDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnTimerTick();
    else
        CQVDialog::timerEvent(event);
}

void CQVProgressDlg::OnTimerTick()
{
    if (!cancelled) {
        // Tasks may be replacing `title` from their threads, so it is compared and copied under
        // the lock.
        std::lock_guard lock(m_textMutex);
        if (auto* label = Item<QLabel>(IDC_PROGRESS_TITLE); label && label->text() != title)
            label->setText(title);
    }
    if (HasPool()) {
        const int position = GetPosition();
        const int total = GetTotal();
        if (total > 0 && !cancelled && !suspendUpdates) {
            UpdateProgressText();
            // The cast cuts off the fraction: 2 of 3 shows 66, and 100 appears only when the
            // position reaches the total.
            SetPercent(static_cast<int>(static_cast<double>(position) / total * 100));
        }
        if (IsPoolFinished()) {
            // The end must be seen on two ticks, so the last counts stay visible for about one
            // timer period before the dialog closes.
            if (!finishSeen) {
                finishSeen = true;
            } else {
                finishSeen = false;
                // A batch that was asked to stop does not count as completed. OnCancel relies on
                // this when the user closes a dialog that was kept open.
                m_workCompleted = !IsStopRequested();
                DestroyPool(); // waits for the running tasks
                // With keepOpen the dialog stays until the user presses the button, but a
                // cancelled batch closes it regardless.
                if (!(keepOpen && !cancelled)) {
                    EndWith(IDOK);
                    return;
                }
            }
        }
    } else {
        if (!finishSeen) {
            finishSeen = true;
        } else {
            finishSeen = false;
            if (!(keepOpen && !cancelled)) {
                EndWith(IDCANCEL);
                return;
            }
        }
    }
    // After a cancel the button is left alone, so it stays disabled as OnCancel set it.
    if (!buttonRelabelled && (!HasPool() || IsPoolFinished()) && !cancelled) {
        if (auto* button = Item<QAbstractButton>(IDCANCEL)) {
            button->setEnabled(true);
            button->setText(keepOpen ? QStringLiteral("Close") : QStringLiteral("Cancel"));
        }
        buttonRelabelled = true;
    }
}

void CQVProgressDlg::OnCancel()
{
    // The work already ran to its end ("Close", or a late Cancel): nothing is
    // left to cancel, and the owner must not take it for a cancelled batch.
    if (!cancelled && (m_workCompleted || (HasPool() && IsPoolFinished() && !IsStopRequested()))) {
        DestroyPool();
        m_workCompleted = true;
        EndWith(IDOK);
        return;
    }
    // Disabled so that the user cannot press it again while the running tasks come to their end.
    EnableDlgItem(IDCANCEL, false);
    cancelled = true;
    if (HasPool()) {
        std::lock_guard lock(m_poolMutex);
        pool->RequestStop(); // the next ticks end the dialog
    } else {
        // With no pool there is nothing to wait for, so the dialog ends at once.
        EndWith(IDCANCEL);
    }
}
