/*
 * Listens for DICOM associations on one thread and gives each one it can serve a worker thread
 * that writes the incoming objects to the storage folder. Starting configures a pool from the
 * network settings and launches Run, which stays in the pool's listen loop until a stop or a port
 * that cannot be opened. In a worker an object first passes checkReceivedInstance, which claims a
 * waiting download or refuses, and then notifyInstanceStored, which reports the file to the
 * network monitor. Stopping lets running associations finish for a while, then aborts them, and
 * joins the threads.
 */
#include "dicom/network/StorageSCP.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/RetriveEntry.h"
#include "dicom/network/dstorscp.h"

#include "foundation/DicomDateTime.h"
#include "foundation/FileUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"
#include "model/SpecificCharacterSet.h"
#include "objects/TransferSyntaxes.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scpcfg.h>

#include <list>
#include <sys/socket.h>
#include <system_error>

namespace {

constexpr std::uint32_t kMaxReceivePduLength = 131072;
// Length of one wait for a connection. When it runs out the listen loop turns once more, so
// finished workers are joined and a stop is noticed even while nobody calls.
constexpr std::uint32_t kConnectionTimeoutSeconds = 2;
constexpr std::uint32_t kAcseTimeoutSeconds = 30;
constexpr std::uint32_t kDimseTimeoutSeconds = 180;
constexpr std::uint16_t kMaxWorkers = 100;

// How long a stop lets running associations finish before it cuts them off.
constexpr std::chrono::milliseconds kStopGrace{3000};
// Whether the next listener that ends by itself may tell the user (once per start).
bool g_startNoticeArmed = false;

std::shared_ptr<const settings::DicomServers> NetworkSettings()
{
    return settings::GetSettingsManager().GetNetworkSettings();
}

// Decodes by the system locale, without regard to the Specific Character Set of a data set. It
// serves UIDs, AE titles and peer names here; patient names take another way in
// notifyInstanceStored.
QString FromLocal(const OFString& text)
{
    return QString::fromLocal8Bit(text.c_str(), static_cast<qsizetype>(text.length()));
}

const char* RefusalText(DcmRefuseReasonType reason)
{
    switch (reason) {
    case DCMSCP_TOO_MANY_ASSOCIATIONS:
        return "Too many associations (SCP cannot handle a further association)";
    case DCMSCP_CANNOT_FORK:
        return "Forking a new SCP process failed";
    case DCMSCP_BAD_APPLICATION_CONTEXT_NAME:
        return "Refusing association because of bad application context name";
    case DCMSCP_CALLING_HOST_NOT_ALLOWED:
        return "Refusing association because of disallowed connecting host";
    case DCMSCP_CALLED_AE_TITLE_NOT_RECOGNIZED:
        return "Refusing association because of unaccepted called AE title";
    case DCMSCP_CALLING_AE_TITLE_NOT_RECOGNIZED:
        return "Refusing association because of unaccepted calling AE title";
    case DCMSCP_FORCED:
        return "Refusing association because SCP was forced to do so";
    case DCMSCP_NO_IMPLEMENTATION_CLASS_UID:
        return "Refusing association because of missing Implementation Class UID";
    case DCMSCP_NO_PRESENTATION_CONTEXTS:
        return "Refusing association because of no acceptable Presentation Contexts";
    case DCMSCP_INTERNAL_ERROR:
        return "Refusing association because of internal error";
    }
    // Reached for a reason the switch does not list; the monitor's entry then carries an empty
    // text.
    return "";
}

// One association's storage provider: every worker of the pool builds its own, so settings changed while the
// provider listens (folder, naming) reach the associations that start afterwards.
class QVThreadStorageSCP : public DcmThreadStorageSCP
{
public:
    QVThreadStorageSCP()
    {
        const std::shared_ptr<const settings::DicomServers> options = NetworkSettings();
        setDirectoryGenerationMode(DGM_NoSubdirectory);
        // Named by UID, an instance sent twice gets the same file name twice; the pseudo-random
        // names keep the two arrivals apart.
        setFilenameGenerationMode(options->nameReceivedFilesByUid ? FGM_SOPInstanceUID : FGM_ShortUniquePseudoRandom);
        setFilenameExtension(".dcm");
        // The data set goes to disk as it arrived, not decoded and encoded again, so it keeps the
        // sender's transfer syntax and pixel data.
        setDatasetStorageMode(DSM_BitPreserving);
        QString folder = GetStorageFolder();
        // The size test keeps the root folder: "/data/in//" becomes "/data/in", but "/" stays "/".
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        // Without a writable folder every store is refused; nothing may land anywhere else.
        if (FolderExists(folder) && IsFolderWritable(folder))
            setOutputDirectory(QFile::encodeName(folder).constData());
        else
            DCMNET_ERROR("storage folder " << folder.toStdString() << " is missing or not writable: received "
                                           << "objects are refused");
    }

protected:
    void notifyAssociationAcknowledge() override
    {
        m_byteMark = 0;
        DcmThreadStorageSCP::notifyAssociationAcknowledge();
    }

    // The toolkit reports the total received so far for the current object, while the monitor adds
    // up amounts, so only the growth is credited: totals of 16384 and then 40000 add 16384 and
    // 23616. The entry is looked up by the study and series of the instance stored last on this
    // association.
    void notifyRECEIVEProgress(const unsigned long byteCount) override
    {
        DcmThreadStorageSCP::notifyRECEIVEProgress(byteCount);
        if (CNetworkMonitor* monitor = GetNetworkMonitor()) {
            std::lock_guard lock(monitor->GetMutex());
            if (CNetworkMonitor::Entry* entry = monitor->FindPendingEntry(m_currentReceive))
                CNetworkMonitor::AddTransferredBytes(*entry, byteCount - m_byteMark);
        }
        // Moves on even when no monitor or entry took the bytes; an entry found later is then not
        // credited with bytes that came before it.
        m_byteMark = byteCount;
    }

    OFCondition handleECHORequest(T_DIMSE_C_EchoRQ& reqMessage, const T_ASC_PresentationContextID presID) override
    {
        // Recorded before the answer is sent, so an echo whose response fails is listed too.
        if (CNetworkMonitor* monitor = GetNetworkMonitor())
            monitor->AddEchoEntry(Address());
        return DcmThreadStorageSCP::handleECHORequest(reqMessage, presID);
    }

    OFCondition receiveSTORERequest(T_DIMSE_C_StoreRQ& reqMessage, const T_ASC_PresentationContextID presID,
                                    DcmDataset*& reqDataset) override
    {
        // Each C-STORE counts from zero again. With a mark of 500000 left from the object before,
        // a first total of 16384 would make the unsigned difference wrap round to a huge number.
        m_byteMark = 0;
        return DcmThreadStorageSCP::receiveSTORERequest(reqMessage, presID, reqDataset);
    }

    OFCondition receiveSTORERequest(T_DIMSE_C_StoreRQ& reqMessage, const T_ASC_PresentationContextID presID,
                                    const OFString& filename) override
    {
        // The variant that receives straight into a file needs the same reset, as its totals reach
        // notifyRECEIVEProgress too.
        m_byteMark = 0;
        return DcmThreadStorageSCP::receiveSTORERequest(reqMessage, presID, filename);
    }

    void refuseAssociation(const DcmRefuseReasonType reason) override
    {
        if (CNetworkMonitor* monitor = GetNetworkMonitor())
            monitor->AddRefusedEntry(Address(), QString::fromLatin1(RefusalText(reason)));
        DcmThreadStorageSCP::refuseAssociation(reason);
    }

    // The file is kept for the download that waits for it, or as an unsolicited receive when receiving is
    // accepted. Otherwise the sender hears 0xA700 and keeps its copy.
    Uint16 checkReceivedInstance(const OFString&, const OFString&, const OFString& sopInstanceUID,
                                 const OFString& studyInstanceUID, const OFString& seriesInstanceUID, const OFString&,
                                 DcmDataset*) override
    {
        // Cleared first: an object that passed this check but was never stored would otherwise
        // leave its claim to the next one.
        m_claimed = nullptr;
        RetriveEntry key;
        key.studyInstanceUid = FromLocal(studyInstanceUID);
        key.seriesInstanceUid = FromLocal(seriesInstanceUID);
        if (CNetworkMonitor* monitor = GetNetworkMonitor()) {
            std::lock_guard lock(monitor->GetMutex());
            m_claimed = monitor->FindPendingEntry(key);
        }
        // A waiting download outweighs the setting, so what a retrieve asked for is stored even
        // while unsolicited receiving is switched off.
        if (m_claimed || NetworkSettings()->acceptReceivingStudies)
            return STATUS_Success;
        DCMNET_WARN("refusing received object " << sopInstanceUID
                                                << ": receiving studies is not accepted and no download waits for it");
        return STATUS_STORE_Refused_OutOfResources;
    }

    // Follows checkReceivedInstance for the same object and relies on the claim made there: a
    // claimed file joins its download's entry, any other is reported as a received file of its
    // own.
    void notifyInstanceStored(const OFString& filename, const OFString& sopClassUID, const OFString& sopInstanceUID,
                              const OFString& studyInstanceUID, const OFString& seriesInstanceUID,
                              const OFString& patientName, const OFString& moveOriginatorAETitle,
                              DcmDataset* dataset) override
    {
        const QString path = QFile::decodeName(filename.c_str());
        m_currentReceive.studyInstanceUid = FromLocal(studyInstanceUID);
        m_currentReceive.seriesInstanceUid = FromLocal(seriesInstanceUID);
        // With a data set at hand its own character set decodes the name; without one the text
        // passed in is read as UTF-8.
        m_currentReceive.patientName =
            dataset ? GetDecodedString(dataset, DCM_PatientName) : QString::fromUtf8(patientName.c_str());
        if (CNetworkMonitor* monitor = GetNetworkMonitor()) {
            if (m_claimed) {
                monitor->AddFileToEntry(m_claimed, path);
            } else {
                // An unsolicited file is announced as a single instance, with its SOP Instance UID
                // to identify it.
                m_currentReceive.extra = FromLocal(sopInstanceUID);
                m_currentReceive.numberOfInstances = QStringLiteral("1");
                monitor->AddReceivedFile(Address(), GetCurrentTimeText(), m_currentReceive, path);
            }
        }
        // A claim holds for one object; the next has to pass the check again.
        m_claimed = nullptr;
        DcmThreadStorageSCP::notifyInstanceStored(filename, sopClassUID, sopInstanceUID, studyInstanceUID,
                                                  seriesInstanceUID, patientName, moveOriginatorAETitle, dataset);
    }

private:
    // "<calling AE>-<peer host or address>:<own port>"
    QString Address() const
    {
        return QStringLiteral("%1-%2:%3")
            .arg(FromLocal(getPeerAETitle()), FromLocal(getPeerIP()), QString::number(getPort()));
    }

    unsigned long m_byteMark = 0;                // bytes of the current C-STORE already credited
    RetriveEntry m_currentReceive;               // study and series of the instance stored last
    CNetworkMonitor::Entry* m_claimed = nullptr; // the download the instance in hand belongs to
};

} // namespace

// The listener and its association workers, one thread each. The toolkit's own pool never joins the thread
// of a worker that finished, so every association would leave a thread behind (its stack mapped until the
// process ends: about 30,000 associations exhaust the mappings a process may have). Here the listener joins
// finished workers as it goes, and every worker before it returns.
struct ProcessThread::Pool {
    DcmSCPConfig& getConfig() { return m_config; }
    void setMaxThreads(std::uint16_t count) { m_maxWorkers = count; }

    // Ends the listen after the running associations; a listener waiting for a connection wakes at once.
    void stopAfterCurrentAssociations()
    {
        std::lock_guard lock(m_socketMutex);
        // Set before the socket is shut down: the listener this wakes must find the flag, or it
        // would log an error and wait again.
        m_stopping = true;
        // At -1 the socket is not known yet or is about to be closed, and the flag alone ends the
        // loop.
        if (m_listeningSocket >= 0)
            ::shutdown(m_listeningSocket, SHUT_RDWR);
    }

    // Returns a bad condition only when the port cannot be opened. A failure to receive a single
    // association is logged and the loop goes on; after a stop the result is EC_Normal.
    OFCondition listen()
    {
        T_ASC_Network* network = nullptr;
        OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, m_config.getPort(),
                                                 static_cast<int>(m_config.getACSETimeout()), &network);
        if (cond.bad())
            return cond;
        {
            std::lock_guard lock(m_socketMutex);
            // Published under the lock, so a stop on another thread can shut down the socket the
            // loop is waiting on.
            m_listeningSocket = DUL_networkSocket(network->network);
        }
        const DcmSharedSCPConfig shared(m_config);
        while (!m_stopping) {
            T_ASC_Association* association = nullptr;
            cond = ASC_receiveAssociation(network, &association, static_cast<long>(m_config.getMaxReceivePDULength()),
                                          nullptr, nullptr, OFFalse, m_config.getConnectionBlockingMode(),
                                          static_cast<int>(m_config.getConnectionTimeout()));
            // Done before the workers are counted, so one that has just finished gives up its
            // place: with 100 listed and 3 of them done, 97 remain and this association is served.
            Reap(false);
            // Once Serve succeeds the association belongs to the worker, and the jump skips the
            // cleanup below, which would destroy it while in use. Serve stands last, so no thread
            // is started when stopping or full.
            if (cond.good() && !m_stopping && m_workers.size() < m_maxWorkers && Serve(association, shared))
                continue;
            if (cond.good())
                Reject(association);
            else if (cond != DUL_NOASSOCIATIONREQUEST && !m_stopping)
                DCMNET_ERROR("storage provider: cannot receive an association: " << cond.text());
            if (association) {
                // A wait that ran out has no connection to drop, only the structure to free.
                if (cond != DUL_NOASSOCIATIONREQUEST)
                    ASC_dropAssociation(association);
                ASC_destroyAssociation(&association);
            }
        }
        // Waits for the associations still running, however long they take. This is why a stop can
        // outlast its grace period and Join may have to abort them.
        Reap(true);
        {
            std::lock_guard lock(m_socketMutex);
            // Withdrawn before the network is dropped, so a late stop cannot shut down a
            // descriptor that is closed or already used for something else.
            m_listeningSocket = -1;
        }
        ASC_dropNetwork(&network);
        return EC_Normal;
    }

private:
    struct Worker {
        std::thread thread;
        // Held by the thread and the list entry alike, so the flag lives as long as either needs
        // it.
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool Serve(T_ASC_Association* association, const DcmSharedSCPConfig& shared)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            m_workers.push_back({std::thread([association, shared, done] {
                                     {
                                         // The inner block destroys the provider before the flag
                                         // is set. A worker seen as done has nothing left but to
                                         // return, so joining it hardly delays the listener.
                                         QVThreadStorageSCP scp;
                                         scp.setSharedConfig(shared);
                                         scp.run(association);
                                     }
                                     done->store(true);
                                 }),
                                 done});
        } catch (const std::system_error& e) {
            DCMNET_ERROR("storage provider: cannot start a worker: " << e.what());
            // The thread never began and nothing was added to the list, so the association is
            // still the listener's, which rejects it.
            return false;
        }
        return true;
    }

    // Busy, stopping or out of threads: the caller hears "local limit exceeded" and may try again.
    static void Reject(T_ASC_Association* association)
    {
        T_ASC_RejectParameters rejection;
        rejection.result = ASC_RESULT_REJECTEDTRANSIENT;
        rejection.source = ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED;
        rejection.reason = ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED;
        ASC_rejectAssociation(association, &rejection);
    }

    // With `all` it waits for each worker in turn; otherwise it joins those that have set their
    // flag and never blocks on a running association.
    void Reap(bool all)
    {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (all || it->done->load()) {
                // Must come before the erase: destroying a std::thread that is still joinable
                // terminates the process.
                it->thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    DcmSCPConfig m_config;
    // Applies until setMaxThreads is called; ConfigureStorageSCP raises it to 100.
    std::uint16_t m_maxWorkers = 5;
    std::atomic<bool> m_stopping{false};
    std::mutex m_socketMutex;
    int m_listeningSocket = -1;
    std::list<Worker> m_workers; // listener thread only
};

struct StorageSCPHolder {
    std::unique_ptr<ProcessThread> thread;

    ~StorageSCPHolder()
    {
        StopStorageSCP();
        // StopStorageSCP passes over a listener that ended by itself, and its thread still has to
        // be joined before it is destroyed.
        if (thread)
            thread->Join();
    }
};

namespace {

StorageSCPHolder& Holder()
{
    static StorageSCPHolder holder;
    return holder;
}

} // namespace

ProcessThread::ProcessThread() = default;

ProcessThread::~ProcessThread()
{
    Join();
}

// Body of the listener thread. It uses the pool without a test, so ConfigureStorageSCP must have
// run before the thread is launched.
void ProcessThread::Run()
{
    m_state = StateListening;
    const OFCondition result = m_pool->listen();
    if (result.bad())
        DCMNET_ERROR("storage provider cannot listen on port " << m_port << ": " << result.text());
    {
        std::lock_guard lock(m_mutex);
        // Changed under the mutex that StopWithin holds from its test to its wait, so the
        // notification cannot fall between the two and be missed.
        m_state = StateEnded;
    }
    m_ended.notify_all();
    // Asked for after every ending, a regular stop included; the function called decides whether
    // there is anything to tell, and finds no thread once StopStorageSCP has removed it.
    RunOnUIThread(
        [] {
            ShowStorageSCPStartFailure();
            return true;
        },
        UITaskKey::Notice);
}

// True once the listener has ended, false when the time is up first. Even a timeout of zero makes
// one request and one test.
bool ProcessThread::StopWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Asked again and again: a listen that had not begun yet would forget an earlier request.
        m_pool->stopAfterCurrentAssociations();
        if (m_state == StateEnded)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Sleeps at most 100 ms before the request is repeated, and never past the deadline: with
        // 250 ms left the waits are 100, 100 and 50 ms unless the end comes sooner.
        m_ended.wait_for(lock,
                         std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    }
}

void ProcessThread::Join()
{
    // Allows repeated calls: a thread never launched or already joined leaves nothing to do, so
    // the destructor can call this after an explicit stop.
    if (!m_thread.joinable())
        return;
    if (m_state != StateEnded && !StopWithin(kStopGrace)) {
        DCMNET_WARN("storage provider: aborting the associations still running");
        DcmThreadStorageSCP::AbortAllAssociations();
        // The long limit amounts to waiting until the aborted workers have been joined by the
        // listener; the join below could not return any sooner.
        StopWithin(std::chrono::hours(24));
    }
    m_thread.join();
    // Takes the abort back only after the listener and its workers are gone, so a provider started
    // later can serve associations again.
    DcmThreadStorageSCP::AllowAssociations();
}

// Creates the configured folder when it is missing. If that fails the default folder is returned,
// untested, so a caller that writes there has to check it, as the provider's constructor does.
QString GetStorageFolder()
{
    QString folder = NetworkSettings()->folder;
    if (folder.isEmpty())
        folder = settings::DicomServers::GetDefaultStorageFolder();
    if (!CreateFolderTree(folder))
        return settings::DicomServers::GetDefaultStorageFolder();
    return folder;
}

// Null before the first start and after a stop that removed the thread. The holder keeps
// ownership, so the pointer must not be used beyond a stop.
ProcessThread* GetStorageSCPThread()
{
    return Holder().thread.get();
}

void ConfigureStorageSCP(ProcessThread& thread)
{
    const std::shared_ptr<const settings::DicomServers> options = NetworkSettings();
    OFList<OFString> syntaxes;
    for (const std::string& uid : ReceiveTransferSyntaxes(options->receiveTransferSyntax))
        syntaxes.push_back(uid.c_str());

    // A new pool for each start, because the stopping flag is never cleared: listen on a pool once
    // stopped would leave its loop at once.
    thread.m_pool = std::make_unique<ProcessThread::Pool>();
    thread.m_port = static_cast<std::uint16_t>(options->port);
    DcmSCPConfig& config = thread.m_pool->getConfig();
    config.setPort(thread.m_port);
    config.setAETitle(ToUtf8(options->AETitle).c_str());
    config.setMaxReceivePDULength(kMaxReceivePduLength);
    // Without blocking the time-outs count: a wait for a connection ends after 2 seconds, and with
    // the DIMSE mode below a silent peer is given up after 180.
    config.setConnectionBlockingMode(DUL_NOBLOCK);
    config.setConnectionTimeout(kConnectionTimeoutSeconds);
    config.setACSETimeout(kAcseTimeoutSeconds);
    config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    config.setDIMSETimeout(kDimseTimeoutSeconds);
    config.setVerbosePCMode(OFFalse);
    // The called AE title must be ours, exactly; any calling AE title and host are welcome.
    config.setRespondWithCalledAETitle(OFFalse);
    // Lets the peer be named by its host where the lookup finds one, which then shows in the
    // monitor's address text.
    config.setHostLookupEnabled(OFTrue);
    // Every storage class in the toolkit's list is accepted with the same transfer syntaxes, those
    // chosen by the receive setting.
    for (int i = 0; i < numberOfDcmLongSCUStorageSOPClassUIDs; ++i)
        config.addPresentationContext(dcmLongSCUStorageSOPClassUIDs[i], syntaxes, ASC_SC_ROLE_DEFAULT, "DEFAULT");
    OFList<OFString> verification;
    verification.push_back(UID_LittleEndianExplicitTransferSyntax);
    verification.push_back(UID_BigEndianExplicitTransferSyntax);
    verification.push_back(UID_LittleEndianImplicitTransferSyntax);
    // Without this context a peer's C-ECHO would find no accepted presentation context and
    // handleECHORequest would not be reached.
    config.addPresentationContext(UID_VerificationSOPClass, verification, ASC_SC_ROLE_DEFAULT, "DEFAULT");
    thread.m_pool->setMaxThreads(kMaxWorkers);
}

void StartStorageSCP()
{
    StorageSCPHolder& holder = Holder();
    if (holder.thread)
        return;
    // Armed before the launch, since the port may prove unavailable as soon as the thread runs.
    g_startNoticeArmed = true;
    holder.thread = std::make_unique<ProcessThread>();
    ProcessThread* thread = holder.thread.get();
    ConfigureStorageSCP(*thread);
    // Launched last: Run needs the pool and port, and the failure notice finds the thread through
    // the holder.
    thread->m_thread = std::thread([thread] { thread->Run(); });
}

void StopStorageSCP()
{
    StorageSCPHolder& holder = Holder();
    // A listener that ended by itself stays in the holder, where the failure notice still has to
    // find it.
    if (!holder.thread || holder.thread->GetState() == ProcessThread::StateEnded)
        return;
    // Blocks the caller for up to three seconds of grace, and after that until the aborted
    // associations have ended.
    holder.thread->Join();
    holder.thread.reset();
}

void ShowStorageSCPStartFailure()
{
    const ProcessThread* thread = GetStorageSCPThread();
    if (!g_startNoticeArmed || !thread || thread->GetState() != ProcessThread::StateEnded)
        return;
    // Disarmed before the prompt opens, so another call made while it is showing does not open a
    // second one.
    g_startNoticeArmed = false;
    const QString text = FormatString(LoadResString(IDS_CANNOT_LISTEN_ON_PORT), NetworkSettings()->port);
    if (IUserPrompts* prompts = UserPrompts())
        prompts->ShowInformation(LoadResString(IDS_ERROR), text, QStringLiteral("&Close"), prompts->ActiveWindow());
}

// Removes a listener that ended by itself, after which StartStorageSCP can launch a new one; a
// running listener is left alone.
void ResetStorageSCPForTests()
{
    StorageSCPHolder& holder = Holder();
    if (holder.thread && holder.thread->GetState() == ProcessThread::StateEnded) {
        holder.thread->Join();
        holder.thread.reset();
    }
}
