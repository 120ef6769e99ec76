#pragma once
// A point on a working thread where a test can hold that thread, so that what
// the test does next (a close, a stop) meets the work under way whatever the
// speed of the machine. The hook runs on the working thread with the number of
// passes through the gate before this one and a question the working thread
// answers: whether it has been asked to stop. The thread goes on when the hook
// returns. Only tests install a hook; without one a pass costs one atomic load.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class CTestGate
{
public:
    using StopRequested = std::function<bool()>;
    using Hook = std::function<void(int pass, const StopRequested& stopRequested)>;

    // Any thread. The count of passes starts again at 0; an empty hook removes
    // it. Once this returns, the old hook runs no more.
    void Set(Hook hook) { Install(std::move(hook), false); }

    // The same for a hook that runs outside the gate's lock, so that a thread
    // it holds does not hold the others at the gate (passes of symmetric
    // workers, one held while another goes through). The hook guards what it
    // shares; a run under way may outlast the Set that replaces it.
    void SetConcurrent(Hook hook) { Install(std::move(hook), true); }

    // A hook that only hears each pass (an empty follower removes it).
    void Follow(std::function<void()> follower)
    {
        Set(follower ? Hook([f = std::move(follower)](int, const StopRequested&) { f(); }) : Hook());
    }

    // A pass of a working thread that answers no stop question.
    void Pass()
    {
        Pass([] { return false; });
    }

    // On the working thread. Hooks installed by Set run one at a time: a
    // second thread at the gate waits while the first is held.
    template <typename Stop> void Pass(Stop&& stopRequested)
    {
        if (!m_installed.load(std::memory_order_acquire))
            return;
        std::unique_lock lock(m_mutex);
        if (!m_hook)
            return;
        const int pass = m_passes++;
        if (!m_concurrent) {
            (*m_hook)(pass, StopRequested(std::forward<Stop>(stopRequested)));
            return;
        }
        const std::shared_ptr<const Hook> hook = m_hook;
        lock.unlock();
        (*hook)(pass, StopRequested(std::forward<Stop>(stopRequested)));
    }

private:
    void Install(Hook hook, bool concurrent)
    {
        std::lock_guard lock(m_mutex);
        m_hook = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
        m_concurrent = concurrent;
        m_passes = 0;
        m_installed.store(m_hook != nullptr, std::memory_order_release);
    }

    std::atomic<bool> m_installed{false};
    std::mutex m_mutex;
    std::shared_ptr<const Hook> m_hook;
    bool m_concurrent = false;
    int m_passes = 0;
};
