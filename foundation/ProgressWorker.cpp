#include "foundation/ProgressWorker.h"

#include "foundation/UITasks.h"

CProgressWorker::CProgressWorker(int joinTimeout) : CWorker(joinTimeout) {}

CProgressWorker::~CProgressWorker()
{
    Stop();
}

void CProgressWorker::Run()
{
    CWorker::Run();
    const QString id = StartBackgroundJob(GetTitle(), 0);
    std::lock_guard lock(m_textMutex);
    jobId = id;
}

void CProgressWorker::SetTitle(const QString& text)
{
    std::lock_guard lock(m_textMutex);
    title = text;
}

QString CProgressWorker::GetTitle() const
{
    std::lock_guard lock(m_textMutex);
    return title;
}

QString CProgressWorker::GetJobId() const
{
    std::lock_guard lock(m_textMutex);
    return jobId;
}

void CProgressWorker::Stop()
{
    CWorker::Stop();
    // The tasks have been joined: the job ends here whatever they did, with the count they left.
    const QString id = GetJobId();
    if (id.isEmpty())
        return;
    if (!usePoolCounters.load())
        UpdateBackgroundJob(id, manualPosition.load(), manualTotal.load(), GetTitle());
    FinishBackgroundJob(id);
}

void CProgressWorker::UpdateProgress()
{
    const QString id = GetJobId();
    if (id.isEmpty())
        return;
    // Read before the counters: a batch that completes in between still shows its last count.
    const bool finished = IsPoolFinished();
    if (usePoolCounters.load()) {
        std::lock_guard lock(m_poolMutex);
        // A destroyed pool has no counters left; the job keeps the last ones it showed.
        if (pool)
            UpdateBackgroundJob(id, pool->GetCompleted(), pool->GetExpected(), GetTitle());
    } else {
        UpdateBackgroundJob(id, manualPosition.load(), manualTotal.load(), GetTitle());
    }
    if (finished)
        FinishBackgroundJob(id);
}
