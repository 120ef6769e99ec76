#include "foundation/ProgressWorker.h"

#include "foundation/UITasks.h"

CProgressWorker::CProgressWorker(int joinTimeout) : CWorker(joinTimeout) {}

CProgressWorker::~CProgressWorker()
{
    DestroyPool();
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

void CProgressWorker::UpdateProgress()
{
    const QString id = GetJobId();
    if (id.isEmpty())
        return;
    if (IsPoolFinished()) {
        FinishBackgroundJob(id);
        return;
    }
    const bool fromPool = usePoolCounters.load();
    const int position = fromPool ? PoolPosition() : manualPosition.load();
    const int total = fromPool ? PoolTotal() : manualTotal.load();
    UpdateBackgroundJob(id, position, total, GetTitle());
}
