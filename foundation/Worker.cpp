/*
 * Runs a worker's tasks on one replaceable thread pool. The pool pointer and the list of pools
 * being joined are guarded by m_poolMutex, which tasks may also take through Submit or the status
 * calls. Stopping therefore moves the pool out under the lock and joins it outside.
 */
#include "foundation/Worker.h"

#include "foundation/Processors.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"

#include <algorithm>
#include <optional>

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

// Calls DestroyPool directly, since a virtual Stop would no longer reach a derived class from
// here.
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

void CWorker::RequestStop()
{
    std::lock_guard lock(m_poolMutex);
    if (pool)
        pool->RequestStop();
}

void CWorker::DestroyPool()
{
    // Callers free what the tasks use once Stop returns (the loader's import
    // and its tree), so a Stop that finds another thread joining the pool
    // waits for that join too. A task of the pool itself cannot wait for its
    // own thread; it returns, as its pool is going anyway.
    auto othersRetiring = [this] {
        return std::any_of(m_retiring.begin(), m_retiring.end(),
                           [](const void* retiring) { return retiring != thread_pool::PoolOfThisThread(); });
    };
    std::unique_ptr<thread_pool> old;
    const void* oldIdentity = nullptr;
    {
        std::unique_lock lock(m_poolMutex);
        // With no pool left, there is still something to wait for if another thread is joining
        // one.
        if (!pool && !othersRetiring())
            return;
        if (pool) {
            // The stop request, the move and the retiring entry share one lock, so a second Stop
            // sees either the pool or its entry. From here on Submit finds no pool and
            // IsStopRequested answers true.
            pool->RequestStop();
            old = std::move(pool);
            oldIdentity = old->Identity();
            m_retiring.push_back(oldIdentity);
        }
    }
    // Declared at function level so that it covers both the join and the later wait for other
    // threads' joins.
    std::optional<CUIThreadJoinScope> joining;
    if (IsUIThread())
        joining.emplace();
    if (old) {
        // The join happens without the mutex: a running task that needs it could otherwise never
        // finish. Afterwards the identity serves only as a value to find the entry.
        old.reset();
        std::lock_guard lock(m_poolMutex);
        std::erase(m_retiring, oldIdentity);
    }
    std::unique_lock lock(m_poolMutex);
    // Wakes other Stops after this entry is gone, then waits until theirs are gone too.
    m_retired.notify_all();
    m_retired.wait(lock, [&] { return !othersRetiring(); });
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
    // The lock covers only reading the pointer; a later Stop destroys the pool it points to.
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
    // No pool counts as finished, so polling a stopped worker comes to an end.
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
