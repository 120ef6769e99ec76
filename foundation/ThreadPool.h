#pragma once
// The general-purpose task pool: a fixed set of threads taking type-erased
// tasks from a first-in first-out queue.
//
// Every task is called with a constant reference to the pool's stop flag and
// must poll it to abandon long work. A non-persistent pool describes one batch:
// a thread ends as soon as it has finished a task and finds every submitted
// task completed. Queued tasks that never run (the pool was stopped or
// destroyed) break their promise: their futures throw std::future_error.
//
// The queue, the counters and the stop flag live in a shared state that every
// pool thread keeps alive, so a thread detached after the join time-out may
// finish its task after the pool object is gone without touching freed memory.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Move-only holder of one task, called with the pool's stop flag.
class function_wrapper
{
public:
    function_wrapper() = default;

    // `task` is any callable invoked with `const std::atomic<bool>&`
    // (normally a std::packaged_task); `arg` is the flag it is called with.
    template <typename F>
    function_wrapper(F&& task, const std::atomic<bool>* arg)
        : m_impl(std::make_unique<impl_type<std::decay_t<F>>>(std::forward<F>(task), arg))
    {
    }

    function_wrapper(function_wrapper&&) noexcept = default;
    function_wrapper& operator=(function_wrapper&&) noexcept = default;
    function_wrapper(const function_wrapper&) = delete;
    function_wrapper& operator=(const function_wrapper&) = delete;

    void operator()()
    {
        if (m_impl)
            m_impl->call();
    }
    explicit operator bool() const { return m_impl != nullptr; }

private:
    struct impl_base {
        virtual void call() = 0;
        virtual ~impl_base() = default;
    };

    template <typename F> struct impl_type : impl_base {
        impl_type(F&& f, const std::atomic<bool>* a) : task(std::move(f)), arg(a) {}
        impl_type(const F& f, const std::atomic<bool>* a) : task(f), arg(a) {}
        void call() override { task(*arg); }
        F task;
        const std::atomic<bool>* arg;
    };

    std::unique_ptr<impl_base> m_impl;
};

class thread_pool
{
public:
    // threadCount 0 means 2; Start lowers it to the usable processors and
    // never starts fewer than one. joinTimeoutMs -1 waits for the threads
    // without limit when the pool is destroyed; otherwise a thread still busy
    // after that many milliseconds is detached.
    thread_pool(int threadCount, bool persistent, int joinTimeoutMs);
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Resets the completed count and starts the threads. Throws the
    // std::system_error of thread creation.
    void Start();

    // Queues a task without counting it.
    void Push(function_wrapper task);

    // Queues `f` (called with `const std::atomic<bool>&`), counts it and
    // returns the future of its result. What it throws goes to the future.
    template <typename F>
    auto Submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&, const std::atomic<bool>&>>
    {
        return Enqueue<std::invoke_result_t<std::decay_t<F>&, const std::atomic<bool>&>>(std::forward<F>(f));
    }

    // The same with the result type named: Submit<std::vector<Row>>(f).
    template <typename R, typename F>
    requires std::is_invocable_r_v < R, std::decay_t<F>
    &, const std::atomic<bool>& > std::future<R> Submit(F&& f) { return Enqueue<R>(std::forward<F>(f)); }

    // Sets the stop flag; wakes the threads the first time only.
    void RequestStop();
    // Stopped, or (not persistent) every submitted task completed.
    bool IsFinished() const;

    bool IsDone() const { return m_state->done.load(); }
    // Names the pool for as long as it lives; PoolOfThisThread gives the name
    // of the pool whose thread calls it (null off a pool).
    const void* Identity() const { return m_state.get(); }
    static const void* PoolOfThisThread();
    bool IsPersistent() const { return m_state->persistent; }
    int GetExpected() const { return m_state->expected.load(); }
    int GetCompleted() const { return m_state->completed.load(); }
    // Threads this pool would start (the requested count after the 0 → 2 rule).
    int GetThreadCount() const { return threadCount; }
    // Number of threads started so far by Start.
    int GetStartedThreads() const { return int(threads.size()); }
    // Threads that have not left their loop yet.
    int GetRunningThreads() const { return m_state->running.load(); }

private:
    struct State {
        std::atomic<bool> done{false};
        bool persistent = false;
        std::mutex mutex;
        std::deque<function_wrapper> queue;
        std::condition_variable condition;
        // Threads asleep on `condition`; guarded by `mutex`. A push wakes one
        // only when some thread sleeps, so a busy pool costs no system call.
        int idle = 0;
        std::atomic<int> expected{0};
        std::atomic<int> completed{0};
        std::atomic<int> running{0};
        // Threads signal their end here, so destruction can wait with a limit.
        std::mutex exitMutex;
        std::condition_variable exitCondition;
        std::vector<std::thread::id> exited;
    };

    // Queues `f` as a counted task whose result, an R, goes to the future.
    template <typename R, typename F> std::future<R> Enqueue(F&& f)
    {
        std::packaged_task<R(const std::atomic<bool>&)> task(std::forward<F>(f));
        std::future<R> result = task.get_future();
        m_state->expected.fetch_add(1);
        // Push wakes one idle thread if any sleeps; a busy thread takes the
        // task when it finishes its current one.
        Push(function_wrapper(std::move(task), &m_state->done));
        return result;
    }

    static void WorkerThread(std::shared_ptr<State> state);
    void JoinThreads();

    int threadCount;
    int joinTimeoutMs;
    std::shared_ptr<State> m_state;
    std::vector<std::thread> threads;
};
