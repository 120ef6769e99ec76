#pragma once
// A mutex shared by every process of this user that names it the same way
// (the local database serialises its writers with one per database file).
//
// It is a lock file taken with flock(2) plus an in-process recursive mutex:
// the thread that waited successfully owns it, may wait again (each success
// needs its own Release), and other threads of this process and other
// processes block until the last Release. A process that ends while holding
// it releases it with its file descriptor; the next owner is told so by the
// result `WaitAbandoned`. Lock files live in the user's runtime folder
// ($XDG_RUNTIME_DIR, else /run/user/<uid>) under "Quorvantis" or, without
// one, in the per-user private temporary folder; never in a shared
// world-writable place.

#include <QString>

#include <cstdint>
#include <memory>

class IWaitable
{
public:
    // Results of Wait.
    static constexpr std::uint32_t WaitObject0 = 0;      // acquired
    static constexpr std::uint32_t WaitAbandoned = 0x80; // acquired; the last owner died holding it
    static constexpr std::uint32_t WaitTimeout = 0x102;
    static constexpr std::uint32_t WaitFailed = 0xFFFFFFFFu;

    virtual ~IWaitable() = default;
    // Acquires without waiting; true when acquired (abandoned counts).
    virtual bool TryWait() = 0;
    // Waits without limit; one of the results above.
    virtual std::uint32_t Wait() = 0;
    // Opaque identity of the underlying object; null when it could not be made.
    virtual void* GetHandle() = 0;
};

class ITimedWaitable : public IWaitable
{
public:
    // Waits at most `milliseconds`; true when acquired. 0 behaves as TryWait.
    virtual bool TimedWait(std::uint32_t milliseconds) = 0;
};

class InterProcessMutex : public ITimedWaitable
{
public:
    // `name` identifies the mutex; any text is accepted (it is turned into a
    // safe lock-file name). When the lock file cannot be made, every wait
    // fails at once.
    explicit InterProcessMutex(const QString& name);
    ~InterProcessMutex() override;
    InterProcessMutex(const InterProcessMutex&) = delete;
    InterProcessMutex& operator=(const InterProcessMutex&) = delete;

    bool TryWait() override;
    std::uint32_t Wait() override;
    bool TimedWait(std::uint32_t milliseconds) override;
    void* GetHandle() override;

    // Gives up one level of ownership; false when the calling thread does not
    // own the mutex.
    bool Release();

    // The lock file used for `name` (for diagnostics and tests).
    static QString LockFilePath(const QString& name);

    struct Shared;

private:
    std::uint32_t Acquire(long long timeoutMs);
    std::shared_ptr<Shared> m_shared;
};
