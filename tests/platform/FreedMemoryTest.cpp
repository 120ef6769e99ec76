#include "platform/FreedMemory.h"
#include "tests/support/ChildTest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Keeps the compiler from leaving out an allocation whose contents nothing reads.
void Touched(const void* block)
{
    asm volatile("" : : "r"(block) : "memory");
}

} // namespace

// Threads reading files at once (a received study filed while the window reads it) each allocate in an arena of
// their own, after a larger block freed earlier; once they have freed everything and the freed memory is
// returned, the process holds about what it held before, not a few megabytes for every thread that ran.
TEST(FreedMemory, ThreadsThatFreedTheirBlocksLeaveNothingResident)
{
    const auto [code, out] = RunTestInChild(QStringLiteral("FreedMemory.ThreadsChild"),
                                            {{QStringLiteral("QV_FREED_MEMORY_CHILD"), QStringLiteral("1")}});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(FreedMemory, ThreadsChild)
{
    if (!std::getenv("QV_FREED_MEMORY_CHILD"))
        GTEST_SKIP() << "only runs as a child of the freed memory test";
    BoundFreedMemoryKept();
    // A data set of 16 MiB read and freed, as the window does with the image it shows.
    {
        std::vector<char> large(16 * kMiB, 1);
        Touched(large.data());
    }
    ReturnFreedMemoryToSystem();
    const long long before = ResidentBytes();

    // Eight threads alive at once, each with a value of 8 MiB and 16 frames of 512 KiB, all written to.
    constexpr int kThreads = 8;
    std::mutex mutex;
    std::condition_variable allocated;
    int holding = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<char*> blocks{static_cast<char*>(std::malloc(8 * kMiB))};
            for (int i = 0; i < 16; ++i)
                blocks.push_back(static_cast<char*>(std::malloc(kMiB / 2)));
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                std::memset(blocks[i], 1, i == 0 ? 8 * kMiB : kMiB / 2);
                Touched(blocks[i]);
            }
            // Every thread holds its blocks until all hold theirs: each has an arena to itself.
            std::unique_lock lock(mutex);
            ++holding;
            allocated.notify_all();
            allocated.wait(lock, [&] { return holding == kThreads; });
            lock.unlock();
            for (char* block : blocks)
                std::free(block);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ReturnFreedMemoryToSystem();

    // 8 x 16 MiB were resident while the threads held them.
    EXPECT_LT(ResidentBytes() - before, static_cast<long long>(24 * kMiB));
}
