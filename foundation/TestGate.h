#pragma once
// A point on a working thread where a test can hold that thread, so that what
// the test does next (a close, a stop) meets the work under way whatever the
// speed of the machine. The hook runs on the working thread with the number of
// passes through the gate before this one and a question the working thread
// answers: whether it has been asked to stop. The thread goes on when the hook
// returns. Only tests install a hook; without one a pass costs one atomic load.
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

class CTestGate
{
public:
    using StopRequested = std::function<bool()>;
    using Hook = std::function<void(int pass, const StopRequested& stopRequested)>;

    // Any thread. The count of passes starts again at 0; an empty hook removes
    // it. Once this returns, the old hook runs no more.
    void Set(Hook hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
        m_passes = 0;
        m_installed.store(static_cast<bool>(m_hook), std::memory_order_release);
    }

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

    // On the working thread. Hooks run one at a time: a second thread at the
    // gate waits while the first is held.
    template <typename Stop> void Pass(Stop&& stopRequested)
    {
        if (!m_installed.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(m_mutex);
        if (m_hook)
            m_hook(m_passes++, StopRequested(std::forward<Stop>(stopRequested)));
    }

private:
    std::atomic<bool> m_installed{false};
    std::mutex m_mutex;
    Hook m_hook;
    int m_passes = 0;
};
