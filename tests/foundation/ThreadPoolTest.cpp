#include "foundation/ThreadPool.h"
#include "foundation/Processors.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits up to `limit` for `condition`.
template <typename F> bool WaitFor(F condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int Cores()
{
    return int(UsableProcessorCount());
}

} // namespace

TEST(ThreadPool, ThreadCountRule)
{
    const struct {
        int requested;
        int started;
    } cases[] = {
        {0, std::min(2, Cores())}, {1, 1},        {3, std::min(3, Cores())},
        {1000, Cores()},           {-1, Cores()}, // compared unsigned: the hardware count
    };
    for (const auto& c : cases) {
        thread_pool pool(c.requested, true, -1);
        EXPECT_EQ(pool.GetThreadCount(), c.requested == 0 ? 2 : c.requested);
        pool.Start();
        EXPECT_EQ(pool.GetStartedThreads(), c.started) << c.requested;
    }
}

TEST(ThreadPool, NoMoreThreadsThanTheProcessorsThisThreadMayUse)
{
    // As under taskset or a container's cpuset: one processor of the machine.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(UsableProcessorCount(), 1u);
    thread_pool pool(8, true, -1);
    pool.Start();
    EXPECT_EQ(pool.GetStartedThreads(), 1);
    sched_setaffinity(0, sizeof(before), &before);
}

TEST(ThreadPool, TasksQueuedBeforeStartRunInOrder)
{
    thread_pool pool(1, false, -1);
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 5; ++i)
        futures.push_back(pool.Submit([&order, i](const std::atomic<bool>&) { order.push_back(i); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(order.empty()); // nothing runs before Start
    EXPECT_EQ(pool.GetExpected(), 5);
    pool.Start();
    for (auto& f : futures)
        f.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(WaitFor([&] { return pool.IsFinished(); }));
}

TEST(ThreadPool, ResultsAndExceptionsReachTheFutures)
{
    thread_pool pool(2, false, -1);
    auto value = pool.Submit([](const std::atomic<bool>&) { return std::vector<int>{1, 2, 3}; });
    auto thrown = pool.Submit([](const std::atomic<bool>&) -> int { throw std::runtime_error("bad file"); });
    std::future<long> named = pool.Submit<long>([](const std::atomic<bool>&) { return 7; });
    pool.Start();
    EXPECT_EQ(value.get(), (std::vector<int>{1, 2, 3}));
    EXPECT_THROW(thrown.get(), std::runtime_error);
    EXPECT_EQ(named.get(), 7);
    EXPECT_TRUE(WaitFor([&] { return pool.GetCompleted() == 3; })); // the throwing task counts as completed
    EXPECT_TRUE(pool.IsFinished());
}

TEST(ThreadPool, NonPersistentBatchEnds)
{
    thread_pool pool(8, false, -1);
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 5; ++i)
        futures.push_back(pool.Submit([](const std::atomic<bool>&) { std::this_thread::sleep_for(10ms); }));
    pool.Start();
    const int started = pool.GetStartedThreads();
    for (auto& f : futures)
        f.get();
    EXPECT_TRUE(WaitFor([&] { return pool.IsFinished(); }));
    // The thread that finished the last task has left; idle ones wait for the end.
    EXPECT_TRUE(WaitFor([&] { return pool.GetRunningThreads() < started; }));
    EXPECT_FALSE(pool.IsDone());
}

TEST(ThreadPool, PersistentPoolNeverFinishesOnItsOwn)
{
    thread_pool pool(2, true, -1);
    pool.Start();
    pool.Submit([](const std::atomic<bool>&) {}).get();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pool.IsFinished());
    EXPECT_EQ(pool.GetRunningThreads(), pool.GetStartedThreads());
    pool.RequestStop();
    EXPECT_TRUE(pool.IsFinished());
    EXPECT_TRUE(WaitFor([&] { return pool.GetRunningThreads() == 0; }));
}

TEST(ThreadPool, StopLeavesQueuedTasksWithBrokenPromises)
{
    std::vector<std::future<void>> queued;
    std::atomic<int> sawStop{0};
    std::atomic<int> runningNow{0};
    std::vector<std::future<void>> running;
    // The pool starts no more threads than the processors it may use: on one processor, one task runs.
    const int threads = int(std::min(2u, UsableProcessorCount()));
    {
        thread_pool pool(2, false, -1);
        for (int i = 0; i < threads; ++i)
            running.push_back(pool.Submit([&](const std::atomic<bool>& done) {
                ++runningNow;
                while (!done.load())
                    std::this_thread::sleep_for(1ms);
                ++sawStop;
            }));
        for (int i = 0; i < 3; ++i)
            queued.push_back(
                pool.Submit([](const std::atomic<bool>&) { ADD_FAILURE() << "a stopped pool ran a task"; }));
        pool.Start();
        ASSERT_TRUE(WaitFor([&] { return runningNow.load() == threads; }));
        pool.RequestStop();
        EXPECT_TRUE(pool.IsFinished()); // at once, before the running tasks return
        pool.RequestStop();             // a second stop is harmless
    }
    EXPECT_EQ(sawStop.load(), threads);
    for (auto& f : running)
        EXPECT_NO_THROW(f.get());
    for (auto& f : queued) {
        try {
            f.get();
            ADD_FAILURE() << "expected a broken promise";
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::future_errc::broken_promise));
        }
    }
}

TEST(ThreadPool, JoinTimeOutDetachesAndKeepsStateAlive)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::future<void> slow;
    std::chrono::steady_clock::time_point before;
    {
        thread_pool pool(1, false, 100);
        slow = pool.Submit([started, finished](const std::atomic<bool>& done) {
            started->store(true);
            // Ignores the stop flag for a while, then reads it again: the
            // flag must still be valid after the pool object is gone.
            // Long beside the join time-out, so that a loaded machine's scheduling delays cannot blur the two.
            std::this_thread::sleep_for(2s);
            (void)done.load();
            finished->store(true);
        });
        pool.Start();
        // The pool goes while its task runs, however late its thread starts.
        ASSERT_TRUE(WaitFor([&] { return started->load(); }));
        before = std::chrono::steady_clock::now();
    }
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1500ms);
    EXPECT_FALSE(finished->load());
    // The detached thread finishes on its own and fulfils its future.
    EXPECT_EQ(slow.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(finished->load());
}

TEST(ThreadPool, TaskMayDestroyItsOwnPool)
{
    auto* pool = new thread_pool(1, true, -1);
    std::promise<void> started;
    std::shared_future<void> go = started.get_future().share();
    auto ended = pool->Submit([pool, go](const std::atomic<bool>&) {
        go.wait(); // not while Start is still filling the thread list
        delete pool;
    });
    pool->Start();
    started.set_value();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_NO_THROW(ended.get());
}

TEST(ThreadPool, PushedTasksAreNotCounted)
{
    thread_pool pool(1, true, -1);
    std::atomic<bool> ran{false};
    std::packaged_task<void(const std::atomic<bool>&)> task([&](const std::atomic<bool>&) { ran = true; });
    auto future = task.get_future();
    std::atomic<bool> flag{false};
    pool.Push(function_wrapper(std::move(task), &flag));
    pool.Start();
    future.get();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(pool.GetExpected(), 0);
}

// Under load the UI thread must win over the pool: its threads run below the
// main thread, and a pool started from a pool thread does not sink further.
TEST(ThreadPool, ThreadsRunBelowTheMainThreadAndDoNotSinkWhenNested)
{
    const auto niceOfThisThread = [] { return getpriority(PRIO_PROCESS, id_t(gettid())); };
    const int main = getpriority(PRIO_PROCESS, id_t(getpid()));
    thread_pool outer(1, false, -1);
    auto levels = outer.Submit([&](const std::atomic<bool>&) {
        thread_pool inner(1, false, -1);
        auto nested = inner.Submit([&](const std::atomic<bool>&) { return niceOfThisThread(); });
        inner.Start();
        return std::pair{niceOfThisThread(), nested.get()};
    });
    outer.Start();
    const auto [pooled, nested] = levels.get();
    EXPECT_EQ(pooled, std::min(19, main + PriorityStepWorker));
    EXPECT_EQ(nested, pooled);
    EXPECT_EQ(niceOfThisThread(), main) << "the calling thread keeps its level";
}
