/*
 * Combines two locks into one: a per-process Shared record settles which thread may go, and flock
 * on a file settles which process may. Objects whose names lead to the same lock file find the
 * same live Shared through g_registry, so one descriptor carries the file lock for the whole
 * process. Acquire claims the owner field first and calls flock second; Release undoes both under
 * the record's mutex. The file's content is a marker beside the lock itself: a pid while held,
 * empty after a release, which is how an abandoned lock is noticed.
 */
#include "foundation/InterProcessMutex.h"

#include "platform/AppFolders.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// flock belongs to the open file description, so separate opens in one process would block each
// other. Sharing one record avoids that and leaves the choice between threads to `owner` and
// `count`.
struct InterProcessMutex::Shared {
    ~Shared()
    {
        if (fd >= 0)
            ::close(fd); // also drops a lock still held
    }

    pid_t pid = ::getpid();
    int fd = -1;
    std::mutex mutex;
    std::condition_variable released;
    // A default-constructed id means free. It is set before flock is tried, so an owner may still
    // be waiting for the file lock; `count` is 0 during that time.
    std::thread::id owner;
    int count = 0;
};

namespace {

std::mutex g_registryMutex;
// Weak pointers, so the registry does not keep a descriptor open once the last mutex object using
// it is gone.
std::map<QString, std::weak_ptr<InterProcessMutex::Shared>> g_registry;

// "<runtime>/Quorvantis" when `runtime` is a folder of this user that others
// cannot write to; empty otherwise.
QString RuntimeLockFolder(const QByteArray& runtime)
{
    if (runtime.isEmpty() || !runtime.startsWith('/'))
        return QString();
    struct stat st {
    };
    // lstat does not follow a symbolic link, so a link fails the folder test. The mask 022 is
    // write permission for group and others: mode 0755 passes, 0775 does not.
    if (::lstat(runtime.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0)
        return QString();
    const QByteArray folder = runtime + "/Quorvantis";
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat own {
    };
    // Checked even after a successful mkdir, because EEXIST says nothing about what is there. The
    // mask is stricter than for the parent: 0700 passes, 0750 does not.
    if (::lstat(folder.constData(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != ::getuid() ||
        (own.st_mode & 077) != 0)
        return QString();
    return QFile::decodeName(folder);
}

// A folder only this user can enter. Every process of the user must find the
// same one, also one started without a session environment, so the standard
// runtime folder is tried by its fixed name as well.
QString LockFolder()
{
    QString folder = RuntimeLockFolder(qgetenv("XDG_RUNTIME_DIR"));
    if (folder.isEmpty())
        folder = RuntimeLockFolder("/run/user/" + QByteArray::number(::getuid()));
    if (folder.isEmpty())
        folder = AppFolders::PrivateTempFolder();
    return folder;
}

std::shared_ptr<InterProcessMutex::Shared> OpenShared(const QString& name)
{
    const QString path = InterProcessMutex::LockFilePath(name);
    if (path.isEmpty())
        return nullptr;
    // Held through the open and the insertion, so two threads asking for one name cannot each make
    // a record.
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = g_registry.find(path);
    if (it != g_registry.end()) {
        auto existing = it->second.lock();
        // After fork() a child must not share the parent's open file
        // description: flock would treat both as one owner.
        if (existing && existing->pid == ::getpid())
            return existing;
    }
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which could otherwise hold
    // the lock on after this process ends. O_NOFOLLOW makes the open fail when the file name is a
    // symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return nullptr;
    }
    auto shared = std::make_shared<InterProcessMutex::Shared>();
    shared->fd = fd;
    g_registry[path] = shared;
    return shared;
}

} // namespace

QString InterProcessMutex::LockFilePath(const QString& name)
{
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return QString();
    // A readable prefix plus a hash of the whole name: names that differ only
    // in replaced characters still get their own files.
    QString readable;
    for (const QChar c : name.left(80)) {
        const bool plain =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
        readable.append(plain ? c : QLatin1Char('_'));
    }
    // "a/b" and "a_b" both read "a_b", and only the hash tells them apart. With at most 80
    // readable characters, a dash, 16 hex digits and ".lock", the file name stays within 102
    // characters.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + QLatin1Char('/') + readable + QLatin1Char('-') + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

InterProcessMutex::InterProcessMutex(const QString& name) : m_shared(OpenShared(name)) {}

InterProcessMutex::~InterProcessMutex() = default;

void* InterProcessMutex::GetHandle()
{
    return m_shared.get();
}

bool InterProcessMutex::TryWait()
{
    const std::uint32_t rc = Acquire(0);
    return rc == WaitObject0 || rc == WaitAbandoned;
}

std::uint32_t InterProcessMutex::Wait()
{
    return Acquire(-1);
}

bool InterProcessMutex::TimedWait(std::uint32_t milliseconds)
{
    const std::uint32_t rc = Acquire(milliseconds == 0xFFFFFFFFu ? -1 : static_cast<long long>(milliseconds));
    return rc == WaitObject0 || rc == WaitAbandoned;
}

// A negative timeout waits without limit. The thread claim and the file lock are two stages that
// share one deadline, so time spent on the first is taken from the second.
std::uint32_t InterProcessMutex::Acquire(long long timeoutMs)
{
    if (!m_shared || m_shared->fd < 0)
        return WaitFailed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const auto me = std::this_thread::get_id();

    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        if (m_shared->owner == me) {
            ++m_shared->count;
            return WaitObject0;
        }
        const auto isFree = [&] { return m_shared->owner == std::thread::id(); };
        if (timeoutMs < 0)
            m_shared->released.wait(lock, isFree);
        else if (!m_shared->released.wait_until(lock, deadline, isFree))
            return WaitTimeout;
        // Once this is set the mutex can be let go: other threads see an owner and wait on
        // `released`, where their own timeouts still work, while this thread may block in flock.
        m_shared->owner = me; // claims the file lock for this thread
        m_shared->count = 0;
    }

    bool locked = false;
    if (timeoutMs < 0) {
        while (!(locked = ::flock(m_shared->fd, LOCK_EX) == 0) && errno == EINTR) {
        }
    } else {
        // flock takes no timeout, so the lock is polled every 2 ms. The deadline is looked at only
        // after an attempt, so a timeout of 0 still tries once.
        while (true) {
            if (::flock(m_shared->fd, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                break;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (!locked) {
        const bool failed = errno != EWOULDBLOCK && errno != EINTR;
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Hands the claim back; otherwise the other threads of this process would wait for an
        // owner that never got the file lock.
        m_shared->owner = std::thread::id();
        m_shared->released.notify_one();
        return failed ? WaitFailed : WaitTimeout;
    }

    // The owner's pid stays in the file while it holds the lock: finding one
    // means the last owner ended without releasing.
    char previous[32] = {};
    const ssize_t n = ::pread(m_shared->fd, previous, sizeof(previous) - 1, 0);
    const bool abandoned = n > 0;
    const std::string pid = std::to_string(::getpid());
    // Emptied before writing, since a shorter pid would leave old digits behind: 99 over 12345
    // would read 99345.
    if (::ftruncate(m_shared->fd, 0) == 0)
        (void)!::pwrite(m_shared->fd, pid.data(), pid.size(), 0);

    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->count = 1;
    return abandoned ? WaitAbandoned : WaitObject0;
}

bool InterProcessMutex::Release()
{
    if (!m_shared)
        return false;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->owner != std::this_thread::get_id() || m_shared->count <= 0)
        return false;
    if (--m_shared->count > 0)
        return true;
    (void)!::ftruncate(m_shared->fd, 0);
    ::flock(m_shared->fd, LOCK_UN);
    // The mutex is held from before the unlock until after this reset. A thread that claimed the
    // shared descriptor earlier could lose its file lock to this LOCK_UN.
    m_shared->owner = std::thread::id();
    m_shared->released.notify_one();
    return true;
}
