#pragma once
// Ends an association that a cancelled request is still waiting on. The
// toolkit's calls block in the socket while a peer stays silent (a store
// that is never answered, a retrieve that sends no further response); a
// cancel flag alone is only seen between messages. The watch looks at the
// flag on a thread of its own and, once the request had a short grace to
// end by itself, shuts the association's connection down, so the waiting
// call fails at once and the request can drop the association.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class DcmSCU;

// What a cancelled request may still take before its connection is cut: the message in hand usually ends
// well within it, and a user who pressed Cancel sees the transfer stop within about a second.
inline constexpr std::chrono::milliseconds kCancelGrace{500};

class CAssociationCancelWatch
{
public:
    // Without a flag nothing is watched.
    explicit CAssociationCancelWatch(const std::atomic<bool>* cancel, std::chrono::milliseconds grace = kCancelGrace);
    ~CAssociationCancelWatch();
    CAssociationCancelWatch(const CAssociationCancelWatch&) = delete;
    CAssociationCancelWatch& operator=(const CAssociationCancelWatch&) = delete;

    // Watches the association the user object holds now (call after it was negotiated).
    void Arm(DcmSCU& scu);
    // Stops watching it (call before it is released or dropped).
    void Disarm();
    // Whether the watch cut a connection: the association is gone and must be dropped without a release.
    bool Fired() const { return m_fired.load(); }

private:
    void Run();

    const std::atomic<bool>* m_cancel;
    std::chrono::milliseconds m_grace;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_handle = -1; // a duplicate of the armed association's socket
    bool m_stopping = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};
