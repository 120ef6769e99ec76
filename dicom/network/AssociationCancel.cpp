#include "dicom/network/AssociationCancel.h"

#include "dicom/network/QVScu.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often the flag is looked at.
constexpr std::chrono::milliseconds kPollStep{20};

} // namespace

CAssociationCancelWatch::CAssociationCancelWatch(const std::atomic<bool>* cancel_, std::chrono::milliseconds grace_)
    : cancel(cancel_), grace(grace_)
{
    if (cancel)
        thread = std::thread([this] { Run(); });
}

CAssociationCancelWatch::~CAssociationCancelWatch()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    Disarm();
}

void CAssociationCancelWatch::Arm(DcmSCU& scu)
{
    const int duplicate = DuplicateAssociationSocket(scu);
    std::lock_guard lock(mutex);
    if (handle >= 0)
        ::close(handle);
    handle = duplicate;
}

void CAssociationCancelWatch::Disarm()
{
    std::lock_guard lock(mutex);
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

void CAssociationCancelWatch::Run()
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancelledAt;
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (!cancelledAt && cancel->load())
            cancelledAt = Clock::now();
        if (cancelledAt && handle >= 0 && Clock::now() - *cancelledAt >= grace) {
            // The duplicate keeps the number from being reused; shutting it down ends the connection for the
            // toolkit's own descriptor too.
            ::shutdown(handle, SHUT_RDWR);
            fired = true;
        }
        wake.wait_for(lock, kPollStep);
    }
}
