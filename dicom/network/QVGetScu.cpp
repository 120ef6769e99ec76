/*
 * Runs the receiving side of a C-GET. AddPresentationContexts proposes the operation and the
 * storage classes, then handleCGETSession reads one message after another, in which the peer mixes
 * C-GET responses with C-STORE requests. A store request goes through ReceiveInstance, which
 * names, receives, checks and files the instance and leaves the loop to send the answer. Its
 * returned condition tells whether the association can go on, its status what the peer hears about
 * this one instance. The byte counter is shared between the reports of one instance and reset
 * between instances.
 */
#include "dicom/network/QVGetScu.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedDatasetCheck.h"
#include "dicom/network/ReceivedFile.h"

#include <QDir>
#include <QFile>

#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The whole storage list in one association: the uncompressed syntaxes, then the deflated one.
const OFList<OFString>& StorageTransferSyntaxes()
{
    // Built on the first call and shared afterwards. The lambda works on a copy, so adding the
    // deflated syntax does not change the uncompressed list other contexts use.
    static const OFList<OFString> list = [] {
        OFList<OFString> l = UncompressedTransferSyntaxes();
        l.push_back(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
        return l;
    }();
    return list;
}

} // namespace

void QVGetScu::AddPresentationContexts()
{
    for (const char* model :
         {UID_GETPatientRootQueryRetrieveInformationModel, UID_GETStudyRootQueryRetrieveInformationModel,
          UID_RETIRED_GETPatientStudyOnlyQueryRetrieveInformationModel})
        addPresentationContext(model, UncompressedTransferSyntaxes());
    // The peer sends its C-STORE requests on this same association, so this side must be allowed
    // to act as provider for the storage classes. Context ids are the odd numbers from 1 to 255,
    // so one association holds at most 128 contexts, the three above included.
    for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
        addPresentationContext(dcmLongSCUStorageSOPClassUIDs[i], StorageTransferSyntaxes(), ASC_SC_ROLE_SCUSCP);
}

OFCondition QVGetScu::handleCGETSession(const T_ASC_PresentationContextID, DcmDataset*,
                                        OFList<RetrieveResponse*>* responses)
{
    // An empty folder stands for the current directory (ReceiveInstance then uses "."), so there
    // is nothing to create.
    if (!m_targetFolder.isEmpty())
        QDir().mkpath(m_targetFolder);
    OFCondition result = EC_Normal;
    OFBool continueSession = OFTrue;
    while (continueSession) {
        T_DIMSE_Message message;
        std::memset(&message, 0, sizeof(message));
        DcmDataset* statusDetail = nullptr;
        T_ASC_PresentationContextID presId = 0;
        result = receiveDIMSECommand(&presId, &message, &statusDetail, nullptr);
        // Takes ownership of the status detail at once, so it is freed on every way out of this
        // pass; only a C-GET response takes it over, through release().
        std::unique_ptr<DcmDataset> detail(statusDetail);
        if (result.bad())
            break;

        if (message.CommandField == DIMSE_C_GET_RSP) {
            const T_DIMSE_C_GetRSP& rsp = message.msg.CGetRSP;
            auto response = std::make_unique<RetrieveResponse>();
            response->m_affectedSOPClassUID = rsp.AffectedSOPClassUID;
            response->m_messageIDRespondedTo = rsp.MessageIDBeingRespondedTo;
            response->m_status = rsp.DimseStatus;
            response->m_numberOfRemainingSubops = rsp.NumberOfRemainingSubOperations;
            response->m_numberOfCompletedSubops = rsp.NumberOfCompletedSubOperations;
            response->m_numberOfFailedSubops = rsp.NumberOfFailedSubOperations;
            response->m_numberOfWarningSubops = rsp.NumberOfWarningSubOperations;
            response->m_statusDetail = detail.release();
            // The handler may clear continueSession. A response that is not put on the list is
            // freed by its unique_ptr at the end of this block.
            if (handleCGETResponse(presId, response.get(), continueSession).good() && responses)
                responses->push_back(response.release());
        } else if (message.CommandField == DIMSE_C_STORE_RQ) {
            // Two separate outcomes: a refused name, for example, gives status 0xC000 with a good
            // result, so the peer is told and the loop goes on to the next instance.
            Uint16 status = STATUS_Success;
            result = ReceiveInstance(presId, message.msg.CStoreRQ, status);
            if (result.bad())
                break; // the dataset did not arrive: the association is out of step
            // The answer goes out before the cancel flag is looked at, so the peer gets its reply
            // for the instance in hand even when the session ends here.
            result = sendSTOREResponse(presId, status, message.msg.CStoreRQ);
            if (result.bad() || IsCancelled())
                continueSession = OFFalse;
        } else {
            result = DIMSE_BADCOMMANDTYPE;
            break;
        }
    }
    return result;
}

// The dataset follows its command on the connection whether it is wanted or not. Each return ahead
// of the actual receive therefore goes through ignoreSTORERequest, which reads the dataset and
// drops it; otherwise the next command would be looked for in the middle of this dataset.
OFCondition QVGetScu::ReceiveInstance(T_ASC_PresentationContextID presId, T_DIMSE_C_StoreRQ& request, Uint16& status)
{
    // A new instance: its progress reports start again from zero.
    lastReceivedBytes = 0;
    const OFString uid = request.AffectedSOPInstanceUID;
    const OFString sopClass = request.AffectedSOPClassUID;
    // Named as the storage provider and WADO-RS name it, so one instance fetched several ways is one file.
    const QString name = ReceivedInstanceName(std::string_view(sopClass.c_str(), sopClass.length()),
                                              std::string_view(uid.c_str(), uid.length()));
    const QString finalPath =
        name.isEmpty() ? QString()
                       : PathDirectlyIn(m_targetFolder.isEmpty() ? QStringLiteral(".") : m_targetFolder, name);
    if (finalPath.isEmpty()) {
        ++m_refusedCount;
        status = STATUS_STORE_Error_CannotUnderstand;
        return ignoreSTORERequest(presId, request);
    }
    // The dataset is written under the temporary name; finalPath comes into use with Commit, after
    // the check has passed.
    CIncomingFile file(finalPath);
    if (!file.IsOpen()) {
        status = STATUS_STORE_Refused_OutOfResources;
        return ignoreSTORERequest(presId, request);
    }
    const OFCondition received =
        DcmSCU::handleSTORERequestFile(&presId, OFString(file.LocalTempPath().c_str()), &request);
    if (received.bad()) {
        status = STATUS_STORE_Refused_OutOfResources;
        return received;
    }
    // The verdict a C-STORE gets: read as every road reads the file, and the instance announced; the peer
    // hears Success only for what is filed.
    DcmFileFormat read;
    std::string why;
    // From here on the dataset has been read completely, so a failure goes into status alone and
    // the condition stays good: the association is still in step.
    if (CheckReceivedFile(file.TempPath(), sopClass, uid, read, &why) != ReceivedVerdict::Kept) {
        DCMNET_ERROR("received object is not kept: " << QFile::encodeName(finalPath).constData() << ": " << why);
        status = STATUS_STORE_Error_CannotUnderstand;
        return EC_Normal;
    }
    if (!file.Commit()) {
        status = STATUS_STORE_Refused_OutOfResources;
        return EC_Normal;
    }
    status = STATUS_Success;
    // Announced after Commit, so the path handed on is the final one. It travels as encoded bytes,
    // which notifyInstanceStored turns back into a QString with the matching decodeName.
    notifyInstanceStored(OFString(QFile::encodeName(finalPath).constData()), request.AffectedSOPClassUID, uid);
    return EC_Normal;
}

OFCondition QVGetScu::handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                         OFBool& continueCGETSession)
{
    lastReceivedBytes = 0;
    // Skips the toolkit's handling; the good condition lets the loop still keep this response
    // before it stops.
    if (IsCancelled()) {
        continueCGETSession = OFFalse;
        return EC_Normal;
    }
    CNetworkMonitor* monitor = GetNetworkMonitor();
    if (activityEntry && monitor && response) {
        {
            std::lock_guard lock(monitor->GetMutex());
            // The peer reports a running total, so the count is replaced, not added to: reports of
            // 3 and then 4 leave 4.
            activityEntry->fileCount = static_cast<std::int32_t>(response->m_numberOfCompletedSubops);
        }
        monitor->NotifyViews();
    }
    return DcmSCU::handleCGETResponse(presID, response, continueCGETSession);
}

void QVGetScu::notifyInstanceStored(const OFString& filename, const OFString& sopClassUID,
                                    const OFString& sopInstanceUID) const
{
    if (CNetworkMonitor* monitor = GetNetworkMonitor(); monitor && activityEntry)
        monitor->AddFileToEntry(activityEntry, QFile::decodeName(filename.c_str()));
    DcmSCU::notifyInstanceStored(filename, sopClassUID, sopInstanceUID);
}

void QVGetScu::notifyRECEIVEProgress(const unsigned long byteCount)
{
    QVScu::notifyRECEIVEProgress(byteCount);
    CNetworkMonitor* monitor = GetNetworkMonitor();
    // byteCount is the running total of one instance, so only the growth is credited: reports of
    // 16000 and 40000 add 16000 and then 24000.
    if (activityEntry && monitor) {
        // A count below the last one belongs to an instance that started since: it is new bytes in full.
        const unsigned long added = byteCount >= lastReceivedBytes ? byteCount - lastReceivedBytes : byteCount;
        std::lock_guard lock(monitor->GetMutex());
        CNetworkMonitor::AddTransferredBytes(*activityEntry, added);
    }
    lastReceivedBytes = byteCount;
}
