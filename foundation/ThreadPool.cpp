#include "foundation/ThreadPool.h"
#include "foundation/Processors.h"

#include <algorithm>
#include <chrono>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

unsigned UsableProcessorCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return unsigned(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void LowerThisThreadPriority(int steps)
{
    // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id sets
    // that thread's only; with the process id, the main thread's.
    errno = 0;
    const int main = getpriority(PRIO_PROCESS, id_t(getpid()));
    if (errno != 0)
        return;
    const id_t self = id_t(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno != 0)
        return;
    const int wanted = std::min(19, main + steps);
    if (wanted > current)
        setpriority(PRIO_PROCESS, self, wanted);
}

thread_pool::thread_pool(int threadCountArg, bool persistent, int joinTimeoutMsArg)
    : threadCount(threadCountArg == 0 ? 2 : threadCountArg), joinTimeoutMs(joinTimeoutMsArg),
      m_state(std::make_shared<State>())
{
    m_state->persistent = persistent;
}

thread_pool::~thread_pool()
{
    RequestStop();
    JoinThreads();
    // Tasks that never ran: destroying them breaks their promises now, not
    // when a detached thread happens to release the shared state.
    std::deque<function_wrapper> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        dropped.swap(m_state->queue);
    }
}

void thread_pool::Start()
{
    m_state->completed.store(0);
    const unsigned hardware = UsableProcessorCount();
    // Unsigned comparison: a negative request also yields the hardware count.
    unsigned n = static_cast<unsigned>(threadCount);
    if (hardware < n)
        n = hardware;
    n = std::max(n, 1u);
    for (unsigned i = 0; i < n; ++i) {
        m_state->running.fetch_add(1);
        try {
            threads.emplace_back(&thread_pool::WorkerThread, m_state);
        } catch (...) {
            m_state->running.fetch_sub(1);
            throw;
        }
    }
}

void thread_pool::Push(function_wrapper task)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->queue.push_back(std::move(task));
        wake = m_state->idle > 0;
    }
    if (wake)
        m_state->condition.notify_one();
}

void thread_pool::RequestStop()
{
    if (!m_state->done.exchange(true)) {
        // Taking the lock orders the flag before any waiter's predicate check.
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
        }
        m_state->condition.notify_all();
    }
}

bool thread_pool::IsFinished() const
{
    if (m_state->done.load())
        return true;
    return !m_state->persistent && m_state->completed.load() >= m_state->expected.load();
}

namespace {
// The shared state of the pool whose thread this is; only compared, never read.
thread_local const void* tPoolOfThisThread = nullptr;
} // namespace

const void* thread_pool::PoolOfThisThread()
{
    return tPoolOfThisThread;
}

void thread_pool::WorkerThread(std::shared_ptr<State> state)
{
    tPoolOfThisThread = state.get();
    LowerThisThreadPriority(PriorityStepWorker);
    while (true) {
        function_wrapper task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            while (!state->done.load() && state->queue.empty()) {
                ++state->idle;
                state->condition.wait(lock);
                --state->idle;
            }
            if (state->done.load())
                break;
            task = std::move(state->queue.front());
            state->queue.pop_front();
        }
        task();
        const int completed = state->completed.fetch_add(1) + 1;
        if (!state->persistent && completed >= state->expected.load())
            break;
    }
    state->running.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(state->exitMutex);
        state->exited.push_back(std::this_thread::get_id());
    }
    state->exitCondition.notify_all();
}

void thread_pool::JoinThreads()
{
    const auto self = std::this_thread::get_id();
    for (std::thread& t : threads) {
        if (!t.joinable())
            continue;
        if (t.get_id() == self) {
            // A task destroying its own pool: joining would deadlock. The
            // thread keeps the shared state alive and ends on its own.
            t.detach();
            continue;
        }
        if (joinTimeoutMs < 0) {
            t.join();
            continue;
        }
        const auto id = t.get_id();
        std::unique_lock<std::mutex> lock(m_state->exitMutex);
        const bool ended = m_state->exitCondition.wait_for(lock, std::chrono::milliseconds(joinTimeoutMs), [&] {
            return std::find(m_state->exited.begin(), m_state->exited.end(), id) != m_state->exited.end();
        });
        lock.unlock();
        if (ended)
            t.join();
        else
            t.detach();
    }
    threads.clear();
}
