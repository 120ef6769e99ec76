#pragma once
// A worker owns one thread pool that its owner starts and stops; importers,
// exporters and network jobs submit their tasks to it and read its stop flag
// through the task argument.

#include "foundation/ThreadPool.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

class CWorker
{
public:
    // The pool exists at once (hardware-concurrency threads, not persistent,
    // the given join time-out; -1 waits without limit), so tasks can be
    // submitted before Run.
    explicit CWorker(int joinTimeoutMs = -1);
    virtual ~CWorker();
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Makes a pool when there is none and starts (further) threads on it.
    // Does not wait for the tasks.
    virtual void Run();
    // Stops the pool and destroys it, which waits for the running tasks;
    // the next Run makes a new pool.
    virtual void Stop();
    // Asks the current pool to stop, from any thread, without waiting: its
    // queued tasks are dropped and its running ones see the stop flag.
    void RequestStop();
    virtual void SetTitle(const QString& title);
    virtual QString GetTitle() const;
    // The title from the resource text `textId`, read only by a worker that
    // keeps a title (one that shows progress): a run without a window never
    // waits for the resource texts to load for it.
    void SetTitleText(unsigned textId);
    virtual void UpdateProgress();
    // The active top-level window, owner of the messages a task raises
    // (those go through the UI thread). Null off the UI thread and when no
    // user interface is installed (UserPrompts.h).
    virtual QObject* GetParentWnd() const;

    // Queues a task (called with the pool's stop flag). Without a pool the
    // future reports a broken promise, as a task that never ran.
    template <typename F>
    auto Submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&, const std::atomic<bool>&>>
    {
        std::lock_guard lock(m_poolMutex);
        if (pool)
            return pool->Submit(std::forward<F>(f));
        using R = std::invoke_result_t<std::decay_t<F>&, const std::atomic<bool>&>;
        return std::packaged_task<R(const std::atomic<bool>&)>(std::forward<F>(f)).get_future();
    }

    // The current pool (may be null). Owners on the UI thread read its
    // counters; tasks should use Submit.
    thread_pool* GetPool() const;
    bool HasPool() const { return GetPool() != nullptr; }
    // Stop requested on the current pool, or no pool.
    bool IsStopRequested() const;
    bool IsPoolFinished() const;
    int GetJoinTimeout() const { return joinTimeoutMs; }

    // Progress of the batch, written by tasks, read by the UI on its timer.
    std::atomic<bool> suspendUpdates{false};
    std::atomic<bool> usePoolCounters{true};
    std::atomic<int> manualTotal{0};
    std::atomic<int> manualPosition{0};

protected:
    // Whether SetTitle keeps the title: a worker that shows progress.
    virtual bool KeepsTitle() const { return false; }
    void EnsurePool();
    // Stops and destroys the pool; on the UI thread blocking requests of its
    // tasks are refused meanwhile, so the join cannot wait for a prompt.
    void DestroyPool();
    int PoolPosition() const;
    int PoolTotal() const;

    mutable std::mutex m_poolMutex;
    std::unique_ptr<thread_pool> pool;
    // Pools taken out by a Stop that is still joining their threads, and the
    // condition that tells when one is gone (both under m_poolMutex).
    std::vector<const void*> m_retiring; // thread_pool::Identity()
    std::condition_variable m_retired;
    int joinTimeoutMs;
};
