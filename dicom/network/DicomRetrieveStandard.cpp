/*
 * Runs one C-MOVE or C-GET through a DCMTK SCU chosen by the node's protocol. Retrieve makes a
 * fresh SCU, connects, sends the identifier while a watch guards against a silent peer, then turns
 * the collected responses into a RequestResult. Connect and Retrieve share the SCU and the
 * accepted context id. After a cancel or a network error the association is ended at once;
 * otherwise it stays open until the next Retrieve or the destructor releases it.
 */
#include "dicom/network/DicomRetrieveStandard.h"

#include "dicom/network/AssociationCancel.h"
#include "dicom/network/QVGetScu.h"
#include "dicom/network/QVMoveScu.h"
#include "dicom/network/StorageSCP.h"

#include "foundation/StringUtils.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/diutil.h>

namespace {

// Owns the responses the toolkit collected.
struct ResponseList {
    // The toolkit allocates the responses and leaves them to the caller, and OFList does not
    // delete what its pointers refer to. Copying this struct would delete them twice.
    OFList<RetrieveResponse*> items;
    ~ResponseList()
    {
        for (RetrieveResponse* r : items)
            delete r;
    }
};

bool IsGet(const DicomServer& server)
{
    return server.protocol == DicomServer::ProtocolCGet;
}

} // namespace

QString RefusedInstancesText(int count)
{
    return count == 1 ? QStringLiteral("1 instance refused: its SOP Instance UID cannot name a file")
                      : QStringLiteral("%1 instances refused: their SOP Instance UIDs cannot name a file").arg(count);
}

CDicomRetrieveStandard::CDicomRetrieveStandard(const DicomServer& server) : CDicomRetrieve(server) {}

CDicomRetrieveStandard::~CDicomRetrieveStandard()
{
    if (m_scu)
        m_scu->releaseAssociation();
}

OFCondition CDicomRetrieveStandard::Connect()
{
    // Retrieve has already made the SCU and hung the cancel flag on it; replacing it here would
    // lose that flag. Only a direct call of Connect finds none.
    if (!m_scu) {
        if (IsGet(m_server))
            m_scu = std::make_unique<QVGetScu>();
        else
            m_scu = std::make_unique<QVMoveScu>();
    }
    const OFCondition cond = m_scu->Connect(m_server);
    if (cond.bad())
        return cond;
    m_retrieveContextId = FindAcceptedContextId(IsGet(m_server) ? UID_GETStudyRootQueryRetrieveInformationModel
                                                                : UID_MOVEStudyRootQueryRetrieveInformationModel,
                                                *m_scu);
    // Presentation context ids are odd numbers from 1 to 255, so 0 can stand for "none accepted".
    if (m_retrieveContextId == 0) {
        m_scu->releaseAssociation();
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }
    return cond;
}

void CDicomRetrieveStandard::BuildIdentifier(const RetriveEntry& entry, DcmDataset& keys)
{
    // The series UID alone decides the level: with it the identifier says SERIES and carries both
    // UIDs, without it STUDY and the study UID.
    const bool series = !entry.seriesInstanceUid.isEmpty();
    keys.putAndInsertString(DCM_QueryRetrieveLevel, series ? "SERIES" : "STUDY");
    keys.putAndInsertString(DCM_StudyInstanceUID, ToUtf8(entry.studyInstanceUid).c_str());
    if (series)
        keys.putAndInsertString(DCM_SeriesInstanceUID, ToUtf8(entry.seriesInstanceUid).c_str());
    if (!entry.patientId.isEmpty())
        keys.putAndInsertString(DCM_PatientID, ToUtf8(entry.patientId).c_str());
}

RequestResult CDicomRetrieveStandard::Retrieve(QStringView moveDestination, const RetriveEntry& entry,
                                               const std::atomic<bool>& cancel, CNetworkMonitor::Entry* activity)
{
    // A second call must not reuse the earlier association or its context id, so both are dropped
    // before the new SCU is made.
    if (m_scu)
        m_scu->releaseAssociation();
    m_scu.reset();
    m_retrieveContextId = 0;
    if (IsGet(m_server))
        m_scu = std::make_unique<QVGetScu>();
    else
        m_scu = std::make_unique<QVMoveScu>();
    // Set before Connect, so the flag is in place from the start. The SCU keeps the address, not a
    // copy, so the caller's flag has to outlive the operation.
    m_scu->cancelFlag = &cancel;

    RequestResult result;
    result.condition = Connect();
    if (result.condition.bad() || !m_scu->isConnected() || m_retrieveContextId == 0)
        return result;

    m_scu->activityEntry = activity;
    DcmDataset keys;
    BuildIdentifier(entry, keys);
    ResponseList responses;
    // Null for C-MOVE; from here on this pointer tells the two protocols apart.
    auto* get = dynamic_cast<QVGetScu*>(m_scu.get());

    CAssociationCancelWatch watch(&cancel);
    watch.Arm(*m_scu);
    OFCondition cond;
    if (get) {
        get->SetTargetFolder(GetStorageFolder());
        // Bit-preserving mode writes each dataset to disk as it was received, without decoding and
        // re-encoding it.
        get->setStorageMode(DCMSCU_STORAGE_BIT_PRESERVING);
        cond = get->sendCGETRequest(m_retrieveContextId, &keys, &responses.items);
    } else {
        const std::string destination = ToUtf8(moveDestination.toString());
        cond = m_scu->sendMOVERequest(m_retrieveContextId, destination.c_str(), &keys, &responses.items);
    }
    // Disarmed before the association is ended below, which keeps the watch out of that teardown.
    watch.Disarm();

    if (!responses.items.empty()) {
        // Earlier responses are progress reports; the last one carries the outcome. A C-MOVE
        // ending in 0xA801, move destination unknown, fills the status and message here, while the
        // condition depends on the send call alone.
        const Uint16 status = responses.items.back()->m_status;
        result.dimseStatus = status;
        if (status != STATUS_Success && !DICOM_PENDING_STATUS(status))
            result.message = QString::fromLatin1(get ? DU_cgetStatusString(status) : DU_cmoveStatusString(status));
    }

    // The flag is tested before the send result, so an error caused by the watch cutting the
    // connection is not reported as a failure. A cancel arriving after the final response takes
    // this branch too, but the status and message set above remain.
    if (cancel.load()) {
        // Our own stop, not the peer's failure. The peer may still be sending (no C-CANCEL is sent): end
        // the association rather than release it; a connection the watch cut is only dropped.
        result.condition = EC_Normal;
        if (watch.Fired())
            m_scu->closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
        else
            m_scu->abortAssociation();
    } else {
        result.condition = cond;
        if (cond.bad()) {
            // The peer went away or stopped answering: drop the connection at once.
            m_scu->closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
        }
    }

    if (get && get->GetRefusedCount() > 0) {
        const QString refused = RefusedInstancesText(get->GetRefusedCount());
        // The peer's text comes first: a status message and two refusals are joined as "<status>;
        // 2 instances refused: ...".
        result.message = result.message.isEmpty() ? refused : result.message + QStringLiteral("; ") + refused;
        // A peer that still reports success leaves the entry's own text: the refusal must show there too.
        if (CNetworkMonitor* monitor = GetNetworkMonitor(); monitor && activity) {
            // The entry's text is written under the monitor's mutex, as the DICOMweb retrieve
            // does.
            std::lock_guard lock(monitor->GetMutex());
            activity->errorMessage = refused;
        }
    }
    return result;
}
