#include "dicom/network/QVDcmStorageSCU.h"

#include "dicom/network/QVScu.h"

#include "foundation/Progress.h"

#include <QFile>

#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>

namespace {

// What the toolkit records for an instance no accepted presentation context could carry, or whose
// dataset it lost; these never reached the peer.
constexpr Uint16 kNoPresentationContext = 0xffff;
constexpr Uint16 kInvalidDatasetPointer = 0xfffe;

QString StatusText(Uint16 status)
{
    if (status == kNoPresentationContext)
        return QStringLiteral("no accepted presentation context");
    if (status == kInvalidDatasetPointer)
        return QStringLiteral("the dataset could not be read");
    return QString::fromLatin1(DU_cstoreStatusString(status));
}

} // namespace

bool IsStoredStatus(Uint16 status)
{
    return status == STATUS_Success || DICOM_WARNING_STATUS(status);
}

void CQVDcmStorageSCU::notifySOPInstanceSent(const TransferEntry& transferEntry)
{
    ++m_handled;
    const std::uint64_t bytes = transferEntry.DatasetSize;
    if (progress) {
        progress->Step(1);
        progress->AddTransferredBytes(bytes);
    }
    const bool ok = transferEntry.RequestSent && IsStoredStatus(transferEntry.ResponseStatusCode);
    if (ok) {
        ++m_stored;
    } else if (transferEntry.RequestSent) {
        // Sent, and answered with a failure: the peer did not keep the file.
        m_failureText += QStringLiteral("Failed to store DICOM file: ") +
                         QFile::decodeName(transferEntry.Filename.getCharPointer()) + QStringLiteral(": ") +
                         StatusText(transferEntry.ResponseStatusCode) + QStringLiteral(" \r\n");
    }
    CNetworkMonitor* monitor = GetNetworkMonitor();
    if (activityEntry && monitor) {
        {
            std::lock_guard lock(monitor->GetMutex());
            if (ok)
                ++activityEntry->fileCount;
            if (transferEntry.RequestSent)
                CNetworkMonitor::AddTransferredBytes(*activityEntry, bytes);
        }
        monitor->NotifyViews();
    }
}

OFCondition CQVDcmStorageSCU::negotiateAssociation()
{
    const OFCondition cond = DcmStorageSCU::negotiateAssociation();
    if (cond.good())
        SendAtOnce(*this);
    return cond;
}

OFCondition CQVDcmStorageSCU::sendSTORERequest(const T_ASC_PresentationContextID presID, const OFFilename& dicomFile,
                                               DcmDataset* dataset, Uint16& rspStatusCode,
                                               const OFString& moveOriginatorAETitle, const Uint16 moveOriginatorMsgID)
{
    const OFCondition cond = DcmStorageSCU::sendSTORERequest(presID, dicomFile, dataset, rspStatusCode,
                                                             moveOriginatorAETitle, moveOriginatorMsgID);
    // An instance without an accepted context only concerns that instance.
    if (cond.good() || cond == DIMSE_NOVALIDPRESENTATIONCONTEXTID)
        return cond;
    if (m_linkFailure.good())
        m_linkFailure = cond;
    // The one failure the toolkit does not pass over: the rest of this association is not tried.
    return DIMSE_ILLEGALASSOCIATION;
}

OFBool CQVDcmStorageSCU::shouldStopAfterCurrentSOPInstance()
{
    return cancelFlag && cancelFlag->load();
}
