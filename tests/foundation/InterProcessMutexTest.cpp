#include "foundation/InterProcessMutex.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString UniqueName()
{
    return QStringLiteral("/home/user/Documents/QuorvantisDB/qv:") + QUuid::createUuid().toString();
}

// A child process that takes the mutex, reports through `report` and then
// either waits for a byte on `command` (0: release and exit, 1: exit without
// releasing) or is killed. Only plain system calls after fork.
struct Child {
    pid_t pid = -1;
    int report = -1;  // read end: one byte, 'L' when the child holds the mutex
    int command = -1; // write end

    static Child Start(const QString& name)
    {
        int up[2], down[2];
        EXPECT_EQ(::pipe(up), 0);
        EXPECT_EQ(::pipe(down), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            InterProcessMutex mutex(name);
            const char got = mutex.TryWait() ? 'L' : 'F';
            (void)!::write(up[1], &got, 1);
            char what = 0;
            if (::read(down[0], &what, 1) == 1 && what == 0)
                mutex.Release();
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        return Child{pid, up[0], down[1]};
    }

    char Report() const
    {
        char c = 0;
        return ::read(report, &c, 1) == 1 ? c : 0;
    }

    // how: 0 release and exit, 1 exit without releasing, -1 already killed.
    void Finish(int how)
    {
        if (how >= 0) {
            const char c = char(how);
            (void)!::write(command, &c, 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(report);
        ::close(command);
    }
};

} // namespace

TEST(InterProcessMutex, RecursiveForTheOwnerExclusiveForOtherThreads)
{
    const QString name = UniqueName();
    InterProcessMutex first(name);
    InterProcessMutex second(name);
    ASSERT_NE(first.GetHandle(), nullptr);

    EXPECT_TRUE(first.TryWait());
    EXPECT_EQ(second.Wait(), IWaitable::WaitObject0); // same thread: recursive

    const auto otherThreadTry = [&] { return std::async(std::launch::async, [&] { return second.TryWait(); }).get(); };
    EXPECT_FALSE(otherThreadTry());

    // Released only when every successful wait was released.
    EXPECT_TRUE(second.Release());
    EXPECT_FALSE(otherThreadTry());
    EXPECT_TRUE(first.Release());
    EXPECT_FALSE(first.Release()); // not owned any more

    auto other = std::async(std::launch::async, [&] {
        const bool got = second.TimedWait(1000);
        if (got)
            second.Release();
        return got;
    });
    EXPECT_TRUE(other.get());
}

TEST(InterProcessMutex, WaitingThreadGetsItOnRelease)
{
    InterProcessMutex mutex(UniqueName());
    ASSERT_TRUE(mutex.TryWait());
    auto waiter = std::async(std::launch::async, [&] {
        const std::uint32_t rc = mutex.Wait();
        mutex.Release();
        return rc;
    });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    mutex.Release();
    EXPECT_EQ(waiter.get(), IWaitable::WaitObject0);
}

TEST(InterProcessMutex, ExcludesAnotherProcess)
{
    const QString name = UniqueName();
    Child child = Child::Start(name);
    ASSERT_EQ(child.Report(), 'L');

    InterProcessMutex mutex(name);
    EXPECT_FALSE(mutex.TryWait());
    EXPECT_FALSE(mutex.TimedWait(0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.TimedWait(150));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 140ms);

    child.Finish(0); // releases and exits
    EXPECT_EQ(mutex.Wait(), IWaitable::WaitObject0);
    mutex.Release();

    // And the other way round: while this process holds it, a child cannot.
    ASSERT_TRUE(mutex.TryWait());
    Child blocked = Child::Start(name);
    EXPECT_EQ(blocked.Report(), 'F');
    blocked.Finish(0);
    mutex.Release();
}

TEST(InterProcessMutex, DeadOwnerReleasesAndIsReportedAbandoned)
{
    const QString name = UniqueName();
    Child child = Child::Start(name);
    ASSERT_EQ(child.Report(), 'L');
    ::kill(child.pid, SIGKILL);
    child.Finish(-1);

    InterProcessMutex mutex(name);
    EXPECT_EQ(mutex.Wait(), IWaitable::WaitAbandoned);
    mutex.Release();
    EXPECT_EQ(mutex.Wait(), IWaitable::WaitObject0); // a clean release is not abandoned
    mutex.Release();
}

TEST(InterProcessMutex, LockFilesArePrivate)
{
    const QString name = UniqueName();
    InterProcessMutex mutex(name);
    const QString path = InterProcessMutex::LockFilePath(name);
    EXPECT_TRUE(path.startsWith(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))));
    EXPECT_FALSE(path.contains(QStringLiteral("QuorvantisDB/"))); // the name never makes folders
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(InterProcessMutex::LockFilePath(QStringLiteral("a:b")),
              InterProcessMutex::LockFilePath(QStringLiteral("a_b")));
}
