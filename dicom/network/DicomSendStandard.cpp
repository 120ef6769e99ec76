/*
 * Sends files to a classic DICOM node with C-STORE, split into chunks that run on a thread pool
 * when the node allows two or more active transfers, and otherwise one after another on the
 * calling thread. Send opens the activity entry, starts the chunks, forwards a cancel to them and
 * sums up their results. SendChunk does the network work: it probes the port, loads the files into
 * a storage user of its own, then opens one association after another until every instance was
 * offered. Chunks share the entry, the progress and the collected error text, which m_mutex
 * guards.
 */
#include "dicom/network/DicomSendStandard.h"

#include "dicom/network/AssociationCancel.h"
#include "dicom/network/Chunks.h"
#include "dicom/network/QVDcmStorageSCU.h"
#include "dicom/network/ScuTimeouts.h"
#include "dicom/network/TcpProbe.h"

#include "foundation/Progress.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadPool.h"
#include "settings/SettingsManager.h"

#include <QFile>

#include <dcmtk/dcmnet/cond.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// The largest PDU this side offers to receive; what goes out is bounded by the limit the peer
// announces.
constexpr Uint32 kMaxReceivePdu = 65536;
constexpr std::chrono::milliseconds kWaitStep{1};

} // namespace

CDicomSendStandard::CDicomSendStandard(const DicomServer& server) : CDicomSend(server) {}

OFCondition CDicomSendStandard::Connect()
{
    return EC_Normal;
}

// Chunk messages gather in a local text first, because `errorText` may already hold lines of the
// caller that do not belong on this send's activity entry. If no chunk was started the result is
// false.
bool CDicomSendStandard::Send(const QStringList& files, QString& errorText, const std::atomic<bool>& cancel,
                              IProgress* progress)
{
    CNetworkMonitor* monitor = GetNetworkMonitor();
    CNetworkMonitor::Entry* activity =
        monitor ? monitor->AddSendEntry(m_server.GetDisplayName(), static_cast<std::int32_t>(files.size())) : nullptr;

    QString ownText; // what this send reports, also shown on its entry
    const std::vector<QStringList> chunks = SplitFilesIntoChunks(files, m_server.activeDownloads);
    if (chunks.empty() && !files.isEmpty())
        ownText += QStringLiteral("no files sent: %1 allows no active transfer\r\n").arg(m_server.description);

    // Pool threads raise `succeeded`, so it is atomic; `started` is touched by the calling thread
    // alone.
    std::atomic<int> succeeded{0};
    int started = 0;
    auto runChunk = [&](const QStringList& chunk, const std::atomic<bool>& stop) {
        // Each chunk writes to its own text and takes the lock just to append it, so parallel
        // chunks do not wait for each other's transfers and their lines do not mix.
        QString text;
        const bool ok = SendChunk(chunk, text, stop, progress, activity);
        if (ok)
            succeeded.fetch_add(1);
        std::lock_guard lock(m_mutex);
        ownText += text;
    };

    if (m_server.activeDownloads >= 2 && !chunks.empty()) {
        thread_pool pool(m_server.activeDownloads, false, -1);
        for (const QStringList& chunk : chunks) {
            // Leaving early keeps `started` below the number of chunks, which is enough to make
            // the result false.
            if (cancel.load())
                break;
            // The task holds a copy of its chunk but only a reference to `runChunk`, which
            // therefore has to be declared outside this block and outlive the pool.
            pool.Submit([&runChunk, chunk](const std::atomic<bool>& stop) { runChunk(chunk, stop); });
            ++started;
        }
        pool.Start();
        bool stopRequested = false;
        while (!pool.IsFinished()) {
            // Pool tasks watch the pool's own stop flag and not `cancel`, so a cancel reaches them
            // only through this call. It is passed on once.
            if (!stopRequested && cancel.load()) {
                pool.RequestStop();
                stopRequested = true;
            }
            std::this_thread::sleep_for(kWaitStep);
        }
        pool.RequestStop();
        // The pool's destructor joins its threads: every chunk has ended before the entry is finished.
    } else {
        for (const QStringList& chunk : chunks) {
            if (cancel.load())
                break;
            // Without a pool the caller's flag goes straight to the chunk.
            runChunk(chunk, cancel);
            ++started;
        }
    }

    // Read once, so that the entry and the return value agree even if a cancel arrives in between.
    const bool cancelled = cancel.load();
    {
        std::lock_guard lock(m_mutex);
        errorText += ownText;
    }
    if (monitor)
        monitor->FinishEntryWithError(activity, ownText, cancelled);
    // Every chunk has to have run and succeeded: one failed chunk fails the whole send.
    return started > 0 && started == static_cast<int>(chunks.size()) && succeeded.load() == started && !cancelled;
}

bool CDicomSendStandard::SendChunk(const QStringList& chunk, QString& errorText, const std::atomic<bool>& cancel,
                                   IProgress* progress, CNetworkMonitor::Entry* activity)
{
    QString failure;
    // Tried before any file is read, so an unreachable node fails early with a clear cause. A
    // probe ended by a cancel adds no line, as that is no fault of the node.
    if (!ProbeTcpConnection(m_server.ip, m_server.port, &cancel, &failure)) {
        if (!cancel.load())
            errorText += failure + QStringLiteral("\r\n");
        return false;
    }

    CQVDcmStorageSCU scu;
    // These are plain pointers to objects owned by the callers, which have to outlive `scu`.
    scu.cancelFlag = &cancel;
    scu.progress = progress;
    scu.activityEntry = activity;
    scu.setReadFromDICOMDIRMode(OFFalse);
    scu.setHaltOnInvalidFileMode(OFFalse);

    for (const QString& path : chunk) {
        if (cancel.load())
            break;
        const OFFilename name(QFile::encodeName(path).constData());
        // Auto-detection takes files with or without a meta header, and OFFalse leaves out the
        // check of UID values. A file that cannot be added gets a line and the rest go on.
        if (scu.addDicomFile(name, ERM_autoDetect, OFFalse).bad())
            errorText += QStringLiteral("Failed to add DICOM file: ") + path + QStringLiteral(" \r\n");
    }
    if (cancel.load())
        return false;
    // Needed for the result too: with nothing added, the comparison at the end would be 0 stored
    // of 0 and count as success.
    if (scu.getNumberOfSOPInstances() == 0) {
        errorText += QStringLiteral("no valid input files to be processed \r\n");
        if (progress)
            progress->Step(static_cast<int>(chunk.size()));
        return false;
    }

    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    const std::string aeTitle = ToUtf8(m_server.aeTitle);
    scu.setPeerHostName(ToUtf8(m_server.ip).c_str());
    scu.setPeerPort(m_server.port);
    scu.setPeerAETitle(aeTitle.c_str());
    scu.setAETitle(ToUtf8(options->AETitle).c_str());
    scu.setMaxReceivePDULength(kMaxReceivePdu);
    scu.setACSETimeout(AcseTimeoutSeconds());
    // A peer that never answers a store must not hold the send for ever: the same time-out as every other
    // association, and a cancel cuts the connection (the toolkit's blocking mode could be woken by neither).
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(DimseTimeoutSeconds());
    scu.setVerbosePCMode(OFFalse);
    scu.setDatasetConversionMode(OFTrue);
    scu.setDecompressionMode(DcmStorageSCU::DM_losslessOnly);
    // A store the peer refuses does not stop the remaining instances; it shows up at the end as a
    // stored count that is too low.
    scu.setHaltOnUnsuccessfulStoreMode(OFFalse);
    scu.setAllowIllegalProposalMode(OFTrue);

    bool linkFailed = false;
    CAssociationCancelWatch watch(&cancel);
    // One association has room for at most 128 presentation contexts, so a chunk with many SOP
    // classes and transfer syntaxes may need several rounds, each with a new association.
    while (!cancel.load()) {
        // Fails once every instance was offered: nothing is left to propose.
        if (scu.addPresentationContexts().bad())
            break;
        if (scu.initNetwork().bad()) {
            errorText += QStringLiteral("cannot initialize network\r\n");
            linkFailed = true;
            break;
        }
        const OFCondition negotiated = scu.negotiateAssociation();
        if (negotiated.bad()) {
            errorText += QStringLiteral("can not negotiate network association with ") + m_server.aeTitle +
                         QStringLiteral("\r\n");
            linkFailed = true;
            // The peer accepted nothing of this round's proposal, but a later round may propose
            // other classes, so the loop goes on. The chunk still fails, since `linkFailed` stays
            // set.
            if (negotiated == NET_EC_NoAcceptablePresentationContexts) {
                scu.releaseAssociation();
                continue;
            }
            break;
        }
        watch.Arm(scu);
        const OFCondition sent = scu.sendSOPInstances();
        watch.Disarm();
        // Has to be checked before `sent`: cutting the connection makes the send fail as well, and
        // a cancel would then be reported as a network error.
        if (watch.Fired()) {
            // Cancelled while the peer kept us waiting: the connection is cut, drop what is left of it.
            scu.closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
            break;
        }
        if (sent.bad()) {
            errorText += QStringLiteral("cannot send SOP instance \r\n");
            linkFailed = true;
            // The failure recorded by the storage user, when there is one, takes precedence over
            // the returned condition in choosing how to close.
            const OFCondition cause = scu.GetLinkFailure().bad() ? scu.GetLinkFailure() : sent;
            if (cause == DUL_PEERREQUESTEDRELEASE) {
                errorText += m_server.aeTitle + QStringLiteral(" requested release (aborting) \r\n");
                scu.closeAssociation(DCMSCU_PEER_REQUESTED_RELEASE);
            } else if (cause == DUL_PEERABORTEDASSOCIATION) {
                errorText += m_server.aeTitle + QStringLiteral(" aborted the association \r\n");
                scu.closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
            } else {
                scu.closeAssociation(DCMSCU_ABORT_ASSOCIATION);
            }
            break;
        }
        scu.releaseAssociation();
    }
    // After a cancel the association is aborted, because a release would wait for the peer's
    // answer.
    if (scu.isConnected())
        scu.closeAssociation(cancel.load() ? DCMSCU_ABORT_ASSOCIATION : DCMSCU_RELEASE_ASSOCIATION);

    errorText += scu.GetFailureText();
    // The chunk counts all its files, also those that never reached the peer.
    if (progress)
        progress->Step(static_cast<int>(chunk.size() - scu.GetHandledCount()));
    // Files that could not be added are not part of the comparison: of five files with one
    // unreadable, four stored out of four added is a success. A single refused instance makes it
    // three of four and fails the chunk.
    return !linkFailed && !cancel.load() && scu.getNumberOfSOPInstancesToBeSent() == 0 &&
           scu.GetStoredCount() == scu.getNumberOfSOPInstances();
}
