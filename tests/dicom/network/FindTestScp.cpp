/*
 * Plays a scripted C-FIND provider on a thread of the test process. Start() lets that thread sit
 * in listen(), which calls handleIncomingCommand() with incoming messages; the handler notes each
 * C-FIND and then plays back the answers of the given behaviour. The atomic stop flag links the
 * two threads: Stop() raises it, while Wait() and the two stop hooks poll it, so that the join can
 * end.
 */
#include "FindTestScp.h"

#include "tests/support/DicomPeers.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <memory>

FindTestScp::FindTestScp(Behaviour behaviour) : behaviour(std::move(behaviour))
{
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    DcmSCPConfig& config = getConfig();
    config.setAETitle("FINDSCP");
    config.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes);
    config.addPresentationContext(UID_VerificationSOPClass, syntaxes);
    // Without blocking, listen() comes back after each idle second and asks
    // stopAfterConnectionTimeout(); a blocking wait would keep the join in Stop() hanging until
    // somebody connects.
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    config.setConnectionTimeout(1);
    config.setHostLookupEnabled(OFFalse);
}

FindTestScp::~FindTestScp()
{
    Stop();
}

bool FindTestScp::Start()
{
    // The port is only known to be free at the moment it is looked up; another process can take it
    // before listen() does, so each attempt looks up a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FindFreeTcpPort();
        getConfig().setPort(port);
        std::atomic<bool> failed{false};
        thread = std::thread([this, &failed] {
            if (listen().bad())
                failed = true;
        });
        for (int i = 0; i < 100 && !failed.load(); ++i) {
            if (TcpPortAnswers(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Raised so that a listener which runs but was not reached leaves listen(), and lowered
        // after the join, or the thread of the next attempt would stop at once.
        stop = true;
        thread.join();
        stop = false;
    }
    return false;
}

void FindTestScp::Stop()
{
    stop = true;
    if (thread.joinable())
        thread.join();
}

std::string FindTestScp::LastRequestCharset() const
{
    std::lock_guard lock(mutex);
    return lastCharset;
}

bool FindTestScp::Wait(std::chrono::milliseconds duration) const
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (stop.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop.load();
}

OFCondition FindTestScp::handleIncomingCommand(T_DIMSE_Message* incomingMsg, const DcmPresentationContextInfo& presInfo)
{
    if (incomingMsg->CommandField != DIMSE_C_FIND_RQ)
        return DcmSCP::handleIncomingCommand(incomingMsg, presInfo);

    T_DIMSE_C_FindRQ& request = incomingMsg->msg.CFindRQ;
    DcmDataset* identifier = nullptr;
    OFCondition cond = receiveFINDRequest(request, presInfo.presentationContextID, identifier);
    // Takes ownership before the condition is checked, so the identifier is freed on every way
    // out.
    std::unique_ptr<DcmDataset> keys(identifier);
    if (cond.bad())
        return cond;
    ++requests;
    {
        OFString charset;
        if (keys)
            keys->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
        std::lock_guard lock(mutex);
        lastCharset = charset.c_str();
    }
    if (behaviour.silentAfterRequest) {
        while (Wait(std::chrono::milliseconds(100))) {
        }
        return DIMSE_ILLEGALASSOCIATION;
    }
    for (DcmDataset& answer : behaviour.answers) {
        // Even with a delay of 0, where its loop is skipped, Wait() still reports a stop, so a
        // long list of answers ends early.
        if (!Wait(behaviour.delay))
            return DIMSE_ILLEGALASSOCIATION;
        cond = sendFINDResponse(presInfo.presentationContextID, request.MessageID, request.AffectedSOPClassUID, &answer,
                                STATUS_FIND_Pending_MatchesAreContinuing);
        if (cond.bad())
            return cond;
    }
    return sendFINDResponse(presInfo.presentationContextID, request.MessageID, request.AffectedSOPClassUID, nullptr,
                            behaviour.finalStatus);
}
