/*
 * Plays the providing side of C-GET for tests and sends each instance's data set as the bytes it
 * was given, without decoding or encoding them again. Start binds a port and launches one thread,
 * which accepts associations one after another and answers each C-GET with a C-STORE per instance
 * on the same association, then a final response with the counts. The status of each store is kept
 * for the test to read through Statuses, under a mutex because the thread may still be adding to
 * it. Stop ends the thread before it drops the network.
 */
#include "RawGetScp.h"

#include "StoreTestSender.h"
#include "tests/support/DicomPeers.h"

#include <QFile>
#include <QTemporaryFile>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The command set in Implicit VR Little Endian with its group length, as a command PDV carries it.
QByteArray EncodeCommand(DcmDataset& command)
{
    // Written twice: once without a group length to measure the rest, then with it. The length
    // counts the bytes after its own element, so a body of 90 bytes gives the value 90 and 102
    // bytes in all. The file is closed first so that it can be reopened by name; an empty result
    // means failure.
    QTemporaryFile file;
    if (!file.open())
        return {};
    file.close();
    const QByteArray local = QFile::encodeName(file.fileName());
    const char* name = local.constData();
    if (command.saveFile(name, EXS_LittleEndianImplicit, EET_ExplicitLength, EGL_withoutGL).bad())
        return {};
    QFile rest(file.fileName());
    if (!rest.open(QIODevice::ReadOnly))
        return {};
    const QByteArray body = rest.readAll();
    command.putAndInsertUint32(DCM_CommandGroupLength, static_cast<Uint32>(body.size()));
    if (command.saveFile(name, EXS_LittleEndianImplicit, EET_ExplicitLength, EGL_noChange).bad())
        return {};
    QFile whole(file.fileName());
    return whole.open(QIODevice::ReadOnly) ? whole.readAll() : QByteArray();
}

// One C-STORE request with the data set as it stands; the response's status, or none.
std::optional<std::uint16_t> StoreRaw(T_ASC_Association* association, T_ASC_PresentationContextID presId,
                                      std::uint16_t messageId, const RawGetScp::Instance& instance)
{
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, instance.sopClass.c_str());
    command.putAndInsertUint16(DCM_CommandField, 0x0001);
    command.putAndInsertUint16(DCM_MessageID, messageId);
    command.putAndInsertUint16(DCM_Priority, 0);
    // Any value but 0x0101 announces that a data set follows this command.
    command.putAndInsertUint16(DCM_CommandDataSetType, 0x0000);
    command.putAndInsertString(DCM_AffectedSOPInstanceUID, instance.sopInstance.c_str());
    const QByteArray commandBytes = EncodeCommand(command);
    if (commandBytes.isEmpty() ||
        !SendRawPdv(association, presId, commandBytes, 0, std::size_t(commandBytes.size()), true, true))
        return std::nullopt;
    const std::size_t total = std::size_t(instance.dataset.size());
    // Fragments must have an even length, so the last bit is cleared: a PDV length of 16371 gives
    // 16355 and then 16354. Only the fragment that reaches the total is marked as the last.
    const std::size_t chunk = (std::max<std::size_t>(1024, association->sendPDVLength) - 16) & ~std::size_t(1);
    for (std::size_t offset = 0; offset < total; offset += chunk) {
        const std::size_t length = std::min(chunk, total - offset);
        if (!SendRawPdv(association, presId, instance.dataset, offset, length, false, offset + length == total))
            return std::nullopt;
    }
    T_ASC_PresentationContextID answeredOn = 0;
    T_DIMSE_Message response;
    DcmDataset* detail = nullptr;
    const OFCondition cond = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 60, &answeredOn, &response, &detail);
    // The status detail belongs to the caller, also when receiving failed; it may be null.
    delete detail;
    // The command field is checked before the union is read. An error, a time-out after 60 seconds
    // or another message all count as no status.
    if (cond.bad() || response.CommandField != DIMSE_C_STORE_RSP)
        return std::nullopt;
    return response.msg.CStoreRSP.DimseStatus;
}

} // namespace

RawGetScp::~RawGetScp()
{
    Stop();
}

// The settings are stored before the thread starts, which then reads them without a lock. Call
// Stop before starting again: assigning to a thread that is still joinable terminates the program.
bool RawGetScp::Start(const std::string& aeTitle, const std::string& transferSyntax, std::vector<Instance> instances)
{
    m_aeTitle = aeTitle;
    m_syntax = transferSyntax;
    m_instances = std::move(instances);
    // Another process may take the free port before it is bound, so up to five ports are tried.
    for (int attempt = 0; attempt < 5 && m_network == nullptr; ++attempt) {
        m_port = FindFreeTcpPort();
        if (ASC_initializeNetwork(NET_ACCEPTOR, m_port, 30, &m_network).bad())
            m_network = nullptr;
    }
    if (m_network == nullptr)
        return false;
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void RawGetScp::Stop()
{
    // The order matters: the thread uses the network until it is joined, so the network is dropped
    // afterwards. An idle thread notices the flag within about a second.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_network)
        ASC_dropNetwork(&m_network);
    m_network = nullptr;
}

// Returns a copy in sending order, one entry per instance and C-GET. An entry without a value
// means that no store response came; Start does not clear earlier entries.
std::vector<std::optional<std::uint16_t>> RawGetScp::Statuses() const
{
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

void RawGetScp::Serve()
{
    while (!m_stop.load()) {
        T_ASC_Association* association = nullptr;
        // Wakes every second to see whether it is to stop.
        const OFCondition cond = ASC_receiveAssociation(m_network, &association, ASC_DEFAULTMAXPDU, nullptr, nullptr,
                                                        OFFalse, DUL_NOBLOCK, 1);
        if (cond.good())
            ServeAssociation(association);
        // Cleaned up whether or not it was served, since a failed receive can leave an association
        // behind too.
        if (association) {
            ASC_dropSCPAssociation(association);
            ASC_destroyAssociation(&association);
        }
    }
}

void RawGetScp::ServeAssociation(T_ASC_Association* association)
{
    const char* models[] = {UID_GETPatientRootQueryRetrieveInformationModel,
                            UID_GETStudyRootQueryRetrieveInformationModel};
    const char* plain[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, models, 2, plain, 2);
    // Holds each SOP class once. The pointers lead into m_instances, which must not change while
    // the association is served.
    std::vector<const char*> classes;
    for (const Instance& instance : m_instances)
        if (std::none_of(classes.begin(), classes.end(), [&](const char* c) { return instance.sopClass == c; }))
            classes.push_back(instance.sopClass.c_str());
    // The one syntax offered for storage, so the instances go out in the encoding their bytes
    // already have or not at all.
    const char* syntax[] = {m_syntax.c_str()};
    // In a C-GET the requester receives the stores, so it has to be accepted as a storage SCP too,
    // not just as the default SCU.
    ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, classes.data(), int(classes.size()), syntax, 1,
                                                    ASC_SC_ROLE_SCUSCP);
    if (ASC_acknowledgeAssociation(association).bad())
        return;
    while (!m_stop.load()) {
        T_ASC_PresentationContextID presId = 0;
        T_DIMSE_Message message;
        DcmDataset* detail = nullptr;
        const OFCondition cond = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 1, &presId, &message, &detail);
        delete detail;
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(association);
            return;
        }
        if (cond.bad() || message.CommandField != DIMSE_C_GET_RQ) {
            ASC_abortAssociation(association);
            return;
        }
        // The identifier has to be read off the association even though its content is not used;
        // left there, it would be met where the next command is expected.
        DcmDataset* identifier = nullptr;
        T_ASC_PresentationContextID identifierOn = presId;
        if (DIMSE_receiveDataSetInMemory(association, DIMSE_BLOCKING, 0, &identifierOn, &identifier, nullptr, nullptr)
                .bad()) {
            delete identifier;
            ASC_abortAssociation(association);
            return;
        }
        delete identifier;
        AnswerGet(association, presId, message.msg.CGetRQ.MessageID);
    }
}

void RawGetScp::AnswerGet(T_ASC_Association* association, T_ASC_PresentationContextID presId, std::uint16_t messageId)
{
    std::uint16_t completed = 0;
    std::uint16_t failed = 0;
    std::uint16_t storeId = 1;
    for (const Instance& instance : m_instances) {
        const T_ASC_PresentationContextID storeOn =
            ASC_findAcceptedPresentationContextID(association, instance.sopClass.c_str(), m_syntax.c_str());
        // A class without an accepted context is not sent: it gets an empty status and uses up no
        // message id.
        const std::optional<std::uint16_t> status =
            storeOn == 0 ? std::nullopt : StoreRaw(association, storeOn, storeId++, instance);
        {
            std::lock_guard lock(m_mutex);
            m_statuses.push_back(status);
        }
        // An empty status never equals success, and a warning status counts as failed as well.
        if (status == std::optional<std::uint16_t>(STATUS_Success))
            ++completed;
        else
            ++failed;
    }
    T_DIMSE_Message response;
    std::memset(&response, 0, sizeof(response));
    response.CommandField = DIMSE_C_GET_RSP;
    T_DIMSE_C_GetRSP& rsp = response.msg.CGetRSP;
    rsp.MessageIDBeingRespondedTo = messageId;
    rsp.DimseStatus = failed == 0 ? STATUS_Success : STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    rsp.NumberOfRemainingSubOperations = 0;
    rsp.NumberOfCompletedSubOperations = completed;
    rsp.NumberOfFailedSubOperations = failed;
    rsp.NumberOfWarningSubOperations = 0;
    // These flags mark the four counters as present; without them the response would go out
    // without the counts.
    rsp.opts = O_GET_NUMBEROFREMAININGSUBOPERATIONS | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS |
               O_GET_NUMBEROFFAILEDSUBOPERATIONS | O_GET_NUMBEROFWARNINGSUBOPERATIONS;
    DIMSE_sendMessageUsingMemoryData(association, presId, &response, nullptr, nullptr, nullptr, nullptr);
}
