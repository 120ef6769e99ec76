/*
 * Cuts a blocked connection from a second thread by shutting down a duplicate of its socket
 * descriptor. Run polls the flag while Arm and Disarm swap the duplicate; both sides hold m_mutex,
 * so the thread never acts on a descriptor that was just closed.
 */
#include "dicom/network/AssociationCancel.h"

#include "dicom/network/QVScu.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the flag is looked at.
constexpr std::chrono::milliseconds kPollStep{20};

} // namespace

CAssociationCancelWatch::CAssociationCancelWatch(const std::atomic<bool>* cancel, std::chrono::milliseconds grace)
    : m_cancel(cancel), m_grace(grace)
{
    if (m_cancel)
        m_thread = std::thread([this] { Run(); });
}

CAssociationCancelWatch::~CAssociationCancelWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined with m_mutex released, because Run needs the lock back from its wait before it can
    // see m_stopping and return.
    if (m_thread.joinable())
        m_thread.join();
    Disarm();
}

void CAssociationCancelWatch::Arm(DcmSCU& scu)
{
    const int duplicate = DuplicateAssociationSocket(scu);
    std::lock_guard lock(m_mutex);
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = duplicate;
}

void CAssociationCancelWatch::Disarm()
{
    std::lock_guard lock(m_mutex);
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

void CAssociationCancelWatch::Run()
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancelledAt;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!cancelledAt && m_cancel->load())
            cancelledAt = Clock::now();
        // The grace runs from the poll that first saw the flag, not from Arm: with 500 ms, a flag
        // seen at 0 cuts at the first poll from 500 on, and an association armed later than that
        // is cut at the next poll.
        if (cancelledAt && m_handle >= 0 && Clock::now() - *cancelledAt >= m_grace) {
            // The duplicate keeps the number from being reused; shutting it down ends the connection for the
            // toolkit's own descriptor too.
            ::shutdown(m_handle, SHUT_RDWR);
            m_fired = true;
        }
        m_wake.wait_for(lock, kPollStep);
    }
}
