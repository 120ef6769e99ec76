#include "foundation/TestGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

// A hook set to run concurrently holds one working thread at the gate while another goes through it: the passes of
// symmetric workers, one of which a test holds.
TEST(TestGate, AConcurrentHookHoldsOneThreadWhileAnotherPasses)
{
    CTestGate gate;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    gate.SetConcurrent([&held, released](int pass, const CTestGate::StopRequested&) {
        if (pass != 0)
            return;
        held = true;
        released.wait_for(60s); // the deadline only ends a hang
    });
    std::thread first([&gate] { gate.Pass(); });
    while (!held.load())
        std::this_thread::yield();
    std::future<void> second = std::async(std::launch::async, [&gate] { gate.Pass(); });
    EXPECT_EQ(second.wait_for(60s), std::future_status::ready);
    release.set_value();
    first.join();
    second.wait();
}
