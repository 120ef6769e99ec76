#include "foundation/Worker.h"

#include "foundation/Processors.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"

namespace {
int HardwareThreads()
{
    return static_cast<int>(UsableProcessorCount());
}
} // namespace

CWorker::CWorker(int joinTimeout) : joinTimeoutMs(joinTimeout)
{
    pool = std::make_unique<thread_pool>(HardwareThreads(), false, joinTimeoutMs);
}

CWorker::~CWorker()
{
    DestroyPool();
}

void CWorker::EnsurePool()
{
    std::lock_guard lock(m_poolMutex);
    if (!pool)
        pool = std::make_unique<thread_pool>(HardwareThreads(), false, joinTimeoutMs);
}

void CWorker::Run()
{
    EnsurePool();
    std::lock_guard lock(m_poolMutex);
    pool->Start();
}

void CWorker::Stop()
{
    DestroyPool();
}

void CWorker::DestroyPool()
{
    std::unique_ptr<thread_pool> old;
    {
        std::lock_guard lock(m_poolMutex);
        if (pool)
            pool->RequestStop();
        old = std::move(pool);
    }
    if (!old)
        return;
    if (IsUIThread()) {
        CUIThreadJoinScope joining;
        old.reset();
    } else {
        old.reset();
    }
}

void CWorker::SetTitle(const QString&) {}

void CWorker::SetTitleText(unsigned textId)
{
    if (KeepsTitle())
        SetTitle(LoadResString(textId));
}

QString CWorker::GetTitle() const
{
    return {};
}
void CWorker::UpdateProgress() {}

QObject* CWorker::GetParentWnd() const
{
    IUserPrompts* prompts = IsUIThread() ? UserPrompts() : nullptr;
    return prompts ? prompts->ActiveWindow() : nullptr;
}

thread_pool* CWorker::GetPool() const
{
    std::lock_guard lock(m_poolMutex);
    return pool.get();
}

bool CWorker::IsStopRequested() const
{
    std::lock_guard lock(m_poolMutex);
    return !pool || pool->IsDone();
}

bool CWorker::IsPoolFinished() const
{
    std::lock_guard lock(m_poolMutex);
    return !pool || pool->IsFinished();
}

int CWorker::PoolPosition() const
{
    std::lock_guard lock(m_poolMutex);
    return pool ? pool->GetCompleted() : 0;
}

int CWorker::PoolTotal() const
{
    std::lock_guard lock(m_poolMutex);
    return pool ? pool->GetExpected() : 0;
}
