/*
 * Serves a DICOM association: answers echoes and receives C-STORE objects, either straight into a
 * file or through memory. Both roads end in KeepInstance, which compares the object with its
 * announcement, asks the acceptance hook, commits the temporary file to its final name and reports
 * it. Along the way the condition tells whether the exchange with the sender still works, while
 * the returned status is what the sender gets as its answer. Running associations are registered
 * in a process-wide set under a mutex, so that another thread can cut them off.
 */
#include "dicom/network/dstorscp.h"

#include "dicom/network/ReceivedDatasetCheck.h"
#include "dicom/network/ReceivedFile.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrdt.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <iomanip>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const OFConditionConst kInvalidSopClassUid(OFM_dcmnet, 0x0f01, OF_error, "Invalid SOP Class UID");
const OFConditionConst kInvalidSopInstanceUid(OFM_dcmnet, 0x0f02, OF_error, "Invalid SOP Instance UID");
const OFConditionConst kNoDirectoryName(OFM_dcmnet, 0x0f03, OF_error, "Could not generate directory name");
const OFConditionConst kNoFilename(OFM_dcmnet, 0x0f04, OF_error, "Could not generate filename");
// A bare code, because CreateDirectoryFor builds its condition with a varying text.
// ReceiveIntoFile looks for this code to answer "out of resources", where other naming failures
// are answered with "cannot understand".
constexpr unsigned short kDirectoryFailureCode = 0x0f05;
constexpr const char* kNoOutputDirectory = "no output directory (the storage folder is missing or not writable)";

// Associations served at this moment, by a duplicate of their socket: shutting a duplicate down ends the
// connection for the worker too, and the number cannot be reused while we hold it.
struct RunningAssociations {
    std::mutex mutex;
    std::set<int> handles;
    bool aborting = false;
};

// The toolkit keeps a connection's socket to its subclasses; a pointer to the member taken here reads it.
struct ConnectionSocket : DcmTransportConnection {
    static DcmNativeSocketType Of(DcmTransportConnection& connection)
    {
        // Naming the member through the derived class satisfies the access check, while the
        // resulting pointer has the base class's type, so it can be applied to a connection that
        // is no ConnectionSocket.
        return (connection.*(&ConnectionSocket::getSocket))();
    }
};

RunningAssociations& Running()
{
    // Never destroyed: a worker may still leave while the process ends.
    static RunningAssociations* running = new RunningAssociations;
    return *running;
}

// Gives the first value of a tag at the top level of the dataset, without searching its sequences.
// A null dataset or a missing tag gives an empty string, so callers cannot tell a missing value
// from an empty one.
OFString FirstValue(DcmItem* dataset, const DcmTagKey& tag)
{
    OFString value;
    if (dataset)
        dataset->findAndGetOFString(tag, value, 0, OFFalse);
    return value;
}

// Positions past the end count as "no digit", so a text that is too short fails instead of being
// read beyond its end.
bool IsDigits(const OFString& text, size_t pos, size_t count)
{
    for (size_t i = pos; i < pos + count; ++i)
        if (i >= text.length() || text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The stream a counting stream hands nothing to: everything goes to its target.
struct NoConsumer : DcmConsumer {
    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return 0; }
    offile_off_t write(const void*, offile_off_t) override { return 0; }
    void flush() override {}
};

// Passes every byte on to the file's stream and counts what the file took.
class CountingStream : public DcmOutputStream
{
public:
    // The base class wants a consumer, but the overrides below bypass it and go to the target. The
    // target is held by reference and must outlive this stream.
    explicit CountingStream(DcmOutputStream& target) : DcmOutputStream(&Nothing()), m_target(target) {}
    OFBool good() const override { return m_target.good(); }
    OFCondition status() const override { return m_target.status(); }
    OFBool isFlushed() const override { return m_target.isFlushed(); }
    offile_off_t avail() const override { return m_target.avail(); }
    offile_off_t write(const void* buf, offile_off_t buflen) override
    {
        const offile_off_t written = m_target.write(buf, buflen);
        // Counts what the target took, not what was offered: if 1000 of 4096 bytes are taken, the
        // count grows by 1000.
        if (written > 0)
            m_count += std::uint64_t(written);
        return written;
    }
    void flush() override { m_target.flush(); }
    offile_off_t tell() const override { return m_target.tell(); }
    std::uint64_t Count() const { return m_count; }

private:
    static DcmConsumer& Nothing()
    {
        static NoConsumer nothing;
        return nothing;
    }

    DcmOutputStream& m_target;
    std::uint64_t m_count = 0;
};

// Puts exactly one slash between the parts where the folder ends in none or one: "/a" and "/a/"
// with "b" both give "/a/b". An empty part adds nothing, so a missing subdirectory leaves the
// output folder as it is.
OFString JoinPath(const OFString& folder, const OFString& name)
{
    if (folder.empty())
        return name;
    if (name.empty())
        return folder;
    return folder[folder.length() - 1] == '/' ? folder + name : folder + "/" + name;
}

} // namespace

// Verification is offered from the start, so an echo can be negotiated before any storage context
// is configured.
DcmThreadStorageSCP::DcmThreadStorageSCP()
{
    clear();
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    getConfig().addPresentationContext(UID_VerificationSOPClass, syntaxes, ASC_SC_ROLE_DEFAULT, "DEFAULT");
}

DcmThreadStorageSCP::~DcmThreadStorageSCP() = default;

// Back to the defaults. The output directory becomes empty, and until one is set
// handleIncomingCommand refuses stores in every mode but DSM_Ignore. Presentation contexts are
// left alone.
void DcmThreadStorageSCP::clear()
{
    OutputDirectory.clear();
    StandardSubdirectory = "data";
    UndefinedSubdirectory = "undef";
    FilenameExtension.clear();
    DirectoryGeneration = DGM_NoSubdirectory;
    FilenameGeneration = FGM_SOPInstanceUID;
    FilenameCreator = OFFilenameCreator();
    DatasetStorage = DSM_Default;
}

OFCondition DcmThreadStorageSCP::run(T_ASC_Association* incomingAssoc)
{
    // The receiving methods here call the DIMSE functions themselves and need the association for
    // that. The pointer is valid only while this call runs and is cleared at its end.
    m_association = incomingAssoc;
    if (incomingAssoc && incomingAssoc->DULassociation)
        if (DcmTransportConnection* connection = DUL_getTransportConnection(incomingAssoc->DULassociation)) {
            const int socket = ConnectionSocket::Of(*connection);
            // Answers leave at once: held back by Nagle's algorithm, each small C-STORE response would wait
            // for the sender's delayed acknowledgement, some 40 ms a file.
            const int noDelay = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
            m_abortHandle = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
        }
    if (m_abortHandle >= 0) {
        RunningAssociations& running = Running();
        // Registering and looking at the flag happen under the lock that AbortAllAssociations
        // takes. A worker is therefore either found in the set there or finds the flag set here;
        // no association slips through between the two.
        std::lock_guard lock(running.mutex);
        running.handles.insert(m_abortHandle);
        if (running.aborting)
            ::shutdown(m_abortHandle, SHUT_RDWR);
    }
    const OFCondition result = DcmThreadSCP::run(incomingAssoc);
    if (m_abortHandle >= 0) {
        RunningAssociations& running = Running();
        {
            // The number leaves the set before it is closed. In the other order an abort could
            // shut down an unrelated descriptor that had just been given the same number.
            std::lock_guard lock(running.mutex);
            running.handles.erase(m_abortHandle);
        }
        ::close(m_abortHandle);
        m_abortHandle = -1;
    }
    m_association = nullptr;
    return result;
}

// Shutting down both directions makes a worker's blocked read or write return, so run() comes to
// its ordinary end and takes its own handle out of the set. This call does not wait for that. The
// flag stays set, so associations that begin later are cut off as well.
void DcmThreadStorageSCP::AbortAllAssociations()
{
    RunningAssociations& running = Running();
    std::lock_guard lock(running.mutex);
    running.aborting = true;
    for (int handle : running.handles)
        ::shutdown(handle, SHUT_RDWR);
}

// Needed before serving again after an abort; with the flag still set, run() would shut down each
// newly registered association.
void DcmThreadStorageSCP::AllowAssociations()
{
    RunningAssociations& running = Running();
    std::lock_guard lock(running.mutex);
    running.aborting = false;
}

// When the provider answers with the called title, every title is accepted. Otherwise the two must
// match exactly, including upper and lower case.
OFBool DcmThreadStorageSCP::checkCalledAETitleAccepted(const OFString& calledAE)
{
    if (getRespondWithCalledAETitle() || calledAE == getAETitle())
        return OFTrue;
    DCMNET_ERROR("called AE title " << calledAE << " does not match the configured AE title " << getAETitle());
    return OFFalse;
}

// For datasets received into a file this is reached only with progress notification on, since
// receiveSTORERequest passes no callback without it.
void DcmThreadStorageSCP::notifyRECEIVEProgress(const unsigned long byteCount)
{
    // A sender with Nagle's algorithm on (DCMTK's tools and most others) holds back the short last piece of a
    // dataset until everything before it was acknowledged, and the system delays an acknowledgement up to
    // 40 ms while an association, answering every request, looks interactive to it: that wait fell on most
    // files. Asking for quick acknowledgements after every read sends the one due now and keeps them prompt.
    if (m_abortHandle >= 0) {
        // The duplicate refers to the same socket, so an option set through it acts on the
        // worker's connection.
        const int on = 1;
        ::setsockopt(m_abortHandle, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
    }
    DcmThreadSCP::notifyRECEIVEProgress(byteCount);
}

// A good result means the request was dealt with, even if the object was refused; a bad one goes
// back to the base class as a failure of the exchange.
OFCondition DcmThreadStorageSCP::handleIncomingCommand(T_DIMSE_Message* incomingMsg,
                                                       const DcmPresentationContextInfo& presInfo)
{
    OFCondition cond = EC_IllegalParameter;
    if (!incomingMsg)
        return cond;
    const T_ASC_PresentationContextID presId = presInfo.presentationContextID;
    switch (incomingMsg->CommandField) {
    case DIMSE_C_ECHO_RQ:
        return handleECHORequest(incomingMsg->msg.CEchoRQ, presId);
    case DIMSE_C_STORE_RQ: {
        T_DIMSE_C_StoreRQ& request = incomingMsg->msg.CStoreRQ;
        if (request.DataSetType == DIMSE_DATASET_NULL) {
            // Nothing follows the command, so there is nothing to answer for either.
            DCMNET_ERROR("received C-STORE request but no dataset announced, aborting");
            return DIMSE_BADMESSAGE;
        }
        if (DatasetStorage != DSM_Ignore && OutputDirectory.empty()) {
            // Never relative to the working folder: the sender keeps its copy and may try later.
            DCMNET_ERROR("cannot store received object: " << kNoOutputDirectory);
            // The dataset is read off the connection and dropped before the refusal is sent. If
            // even that fails, no answer is sent.
            cond = IgnoreDataset();
            return cond.good() ? sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources) : cond;
        }
        // Both calls set cond and return a status, and the status counts only when cond is good.
        const Uint16 status = DatasetStorage == DSM_BitPreserving ? ReceiveIntoFile(request, presId, cond)
                                                                  : ReceiveIntoMemory(request, presId, cond);
        if (cond.good())
            return sendSTOREResponse(presId, request, status);
        // receiveSTORERequest gives this condition when the file could not be created but the
        // dataset was read off. The sender can still be told, though the failure itself is passed
        // on.
        if (cond.module() == OFM_dcmnet && cond.code() == DIMSEC_OUTOFRESOURCES)
            sendSTOREResponse(presId, request, STATUS_STORE_Refused_OutOfResources);
        return cond;
    }
    default: {
        OFString dump;
        DCMNET_ERROR("cannot handle this kind of DIMSE command (0x"
                     << STD_NAMESPACE hex << STD_NAMESPACE setfill('0') << STD_NAMESPACE setw(4)
                     << OFstatic_cast(unsigned int, incomingMsg->CommandField) << "), we are a Storage SCP only");
        DCMNET_DEBUG(DIMSE_dumpMessage(dump, *incomingMsg, DIMSE_INCOMING));
        return DIMSE_BADCOMMANDTYPE;
    }
    }
}

// The bit-preserving road: the dataset is written as it arrives and read back only for checking.
// The name must come from the request alone, because nothing of the dataset is known yet.
Uint16 DcmThreadStorageSCP::ReceiveIntoFile(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId,
                                            OFCondition& cond)
{
    OFString filename;
    const OFCondition naming = generateSTORERequestFilename(request, filename);
    if (naming.bad()) {
        // The sender transmits the dataset whatever happens here. Left unread, its bytes would
        // stand where the next command is expected.
        cond = IgnoreDataset();
        return naming.code() == kDirectoryFailureCode ? STATUS_STORE_Refused_OutOfResources
                                                      : STATUS_STORE_Error_CannotUnderstand;
    }
    CIncomingFile file(QFile::decodeName(filename.c_str()));
    if (!file.IsOpen()) {
        DCMNET_ERROR("cannot create file for object to be received: " << filename << ": "
                                                                      << file.Error().toStdString());
        cond = IgnoreDataset();
        return STATUS_STORE_Refused_OutOfResources;
    }
    // The dataset goes to the temporary path; the final name appears only with the commit in
    // KeepInstance.
    cond = receiveSTORERequest(request, presId, OFString(file.LocalTempPath().c_str()));
    if (cond.bad())
        return STATUS_STORE_Error_CannotUnderstand;

    // A full disk can cut the file's end off when it is closed: it must hold every byte that arrived.
    if (!FileHoldsWhatArrived(file)) {
        DCMNET_ERROR("cannot store received object: " << filename << ": the file does not hold all that arrived");
        return STATUS_STORE_Refused_OutOfResources;
    }
    // Read as every road reads the file (pixel data stays on disk): what it refuses is refused, and nothing else.
    DcmFileFormat fileformat;
    std::string why;
    // Only an unreadable file is turned away here. Other verdicts go on to KeepInstance, which
    // makes its own comparison with the announced UIDs.
    if (CheckReceivedFile(file.TempPath(), request.AffectedSOPClassUID, request.AffectedSOPInstanceUID, fileformat,
                          &why) == ReceivedVerdict::Unreadable) {
        DCMNET_ERROR("received object is no readable dataset: " << filename << ": " << why);
        return STATUS_STORE_Error_CannotUnderstand;
    }
    // The dataset belongs to fileformat, so the pointer handed on is valid only until this method
    // returns.
    return KeepInstance(file, filename, request, fileformat.getDataset());
}

// Compares the size on disk with the count receiveSTORERequest left behind. With a meta header of
// 350 bytes and 10000 bytes of dataset, the file must have exactly 10350. A count of 0 means
// nothing was received completely and fails. The count is used up by the check, so it cannot vouch
// for a later file.
bool DcmThreadStorageSCP::FileHoldsWhatArrived(const CIncomingFile& file)
{
    struct stat st {
    };
    const bool holds = m_arrivedBytes > 0 && ::stat(file.LocalTempPath().c_str(), &st) == 0 &&
                       std::uint64_t(st.st_size) == m_arrivedBytes;
    m_arrivedBytes = 0;
    return holds;
}

OFCondition DcmThreadStorageSCP::receiveSTORERequest(T_DIMSE_C_StoreRQ& reqMessage,
                                                     const T_ASC_PresentationContextID presID, const OFString& filename)
{
    // Cleared first, so that each early return below leaves 0, which FileHoldsWhatArrived does not
    // accept.
    m_arrivedBytes = 0;
    if (!m_association)
        return DIMSE_ILLEGALASSOCIATION;
    DCMNET_INFO("Received C-STORE Request (MsgID " << reqMessage.MessageID << ")");
    if (reqMessage.DataSetType == DIMSE_DATASET_NULL) {
        DCMNET_ERROR("Received C-STORE request but no dataset announced, aborting");
        return DIMSE_BADMESSAGE;
    }
    DcmOutputFileStream* filestream = nullptr;
    OFCondition cond =
        DIMSE_createFilestream(OFFilename(filename.c_str()), &reqMessage, m_association, presID, OFTrue, &filestream);
    if (cond.bad()) {
        delete filestream;
        DCMNET_ERROR("Unable to receive dataset on presentation context " << OFstatic_cast(unsigned int, presID) << ": "
                                                                          << cond.text());
        DIC_UL bytesRead = 0;
        DIC_UL pdvCount = 0;
        // Without a file the dataset still has to be taken off the connection. If that works, the
        // condition becomes "out of resources", which lets handleIncomingCommand send a refusal;
        // if not, the network error stands.
        cond = DIMSE_ignoreDataSet(m_association, getDIMSEBlockingMode(), OFstatic_cast(int, getDIMSETimeout()),
                                   &bytesRead, &pdvCount);
        if (cond.good())
            cond = makeDcmnetCondition(DIMSEC_OUTOFRESOURCES, OF_error, ("Cannot create file: " + filename).c_str());
        return cond;
    }
    // The meta header is written; the dataset follows as it arrives.
    const std::uint64_t meta = std::uint64_t(filestream->tell());
    // Goes in as the command's context and comes back as the one the dataset arrived on, for the
    // comparison below.
    T_ASC_PresentationContextID presIDdset = presID;
    std::uint64_t arrived = 0;
    {
        CountingStream counting(*filestream);
        // The callback gets its object as an untyped pointer and takes it for a DcmSCP, hence the
        // explicit cast to that base.
        cond = DIMSE_receiveDataSetInFile(
            m_association, getDIMSEBlockingMode(), OFstatic_cast(int, getDIMSETimeout()), &presIDdset, &counting,
            getProgressNotificationMode() ? callbackRECEIVEProgress : nullptr, static_cast<DcmSCP*>(this));
        arrived = counting.Count();
    }
    // Deleted before any check, because the size on disk is final only after the close. The
    // counting stream, which refers to this one, is already gone.
    delete filestream; // flushed and closed
    if (cond.bad()) {
        DCMNET_ERROR("Unable to receive C-STORE dataset on presentation context " << OFstatic_cast(unsigned int, presID)
                                                                                  << ": " << cond.text());
        return cond;
    }
    if (presIDdset != presID) {
        DCMNET_ERROR("Presentation Context ID of command (" << OFstatic_cast(unsigned int, presID) << ") and data set ("
                                                            << OFstatic_cast(unsigned int, presIDdset) << ") differs");
        return makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                                   "DIMSE: Presentation Contexts of Command and Data Set differ");
    }
    // Set only after complete success. The header was written before counting began and has to be
    // added.
    m_arrivedBytes = meta + arrived;
    return cond;
}

// The other road: the whole dataset is held in memory and a file is opened only after it has
// arrived.
Uint16 DcmThreadStorageSCP::ReceiveIntoMemory(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId,
                                              OFCondition& cond)
{
    DcmFileFormat fileformat;
    DcmDataset* dataset = fileformat.getDataset();
    cond = receiveSTORERequest(request, presId, dataset);
    if (cond.bad())
        return STATUS_STORE_Error_CannotUnderstand;
    // The dataset was received all the same, to keep the exchange in order, and the sender is told
    // it succeeded.
    if (DatasetStorage == DSM_Ignore) {
        DCMNET_DEBUG("received dataset is not stored since the storage mode is set to 'ignore'");
        return STATUS_Success;
    }
    return checkAndProcessSTORERequest(request, fileformat);
}

// Names, writes and keeps an object that is already in memory. Here the dataset is at hand, so a
// folder by series date is possible, unlike in generateSTORERequestFilename.
Uint16 DcmThreadStorageSCP::checkAndProcessSTORERequest(const T_DIMSE_C_StoreRQ& reqMessage, DcmFileFormat& fileformat)
{
    DCMNET_DEBUG("checking and processing C-STORE request");
    DcmDataset* dataset = fileformat.getDataset();
    if (!dataset || dataset->isEmpty())
        return STATUS_STORE_Error_CannotUnderstand;

    OFString filename, directoryName;
    // Copies, because generateDirAndFilename fills empty UIDs from the dataset. They serve the
    // naming only; KeepInstance goes by the request's own UIDs.
    OFString sopClassUID = reqMessage.AffectedSOPClassUID;
    OFString sopInstanceUID = reqMessage.AffectedSOPInstanceUID;
    OFCondition cond = generateDirAndFilename(filename, directoryName, sopClassUID, sopInstanceUID, dataset);
    if (cond.bad()) {
        DCMNET_ERROR("cannot generate directory or file name for received object: " << cond.text());
        return STATUS_STORE_Error_CannotUnderstand;
    }
    DCMNET_DEBUG("generated filename for received object: " << filename);
    cond = CreateDirectoryFor(directoryName);
    if (cond.bad()) {
        DCMNET_ERROR("cannot create directory for received object: " << directoryName << ": " << cond.text());
        return STATUS_STORE_Refused_OutOfResources;
    }
    CIncomingFile file(QFile::decodeName(filename.c_str()));
    if (!file.IsOpen()) {
        DCMNET_ERROR("cannot store received object: " << filename << ": " << file.Error().toStdString());
        return STATUS_STORE_Refused_OutOfResources;
    }
    // EXS_Unknown keeps the dataset's present transfer syntax, and the meta header is built anew
    // rather than taken over.
    cond = fileformat.saveFile(OFFilename(file.LocalTempPath().c_str()), EXS_Unknown, EET_UndefinedLength, EGL_recalcGL,
                               EPD_withoutPadding, 0, 0, EWM_createNewMeta);
    if (cond.bad()) {
        DCMNET_ERROR("cannot store received object: " << filename << ": " << cond.text());
        return STATUS_STORE_Refused_OutOfResources;
    }
    return KeepInstance(file, filename, reqMessage, dataset);
}

// The common end of both roads. The order matters: comparison and acceptance hook come before the
// commit, so a refused object never replaces a file of the same name, and the notification comes
// after it, so listeners are told only of files in place.
Uint16 DcmThreadStorageSCP::KeepInstance(CIncomingFile& file, const OFString& filename,
                                         const T_DIMSE_C_StoreRQ& request, DcmDataset* dataset)
{
    const OFString sopClassUID = request.AffectedSOPClassUID;
    const OFString sopInstanceUID = request.AffectedSOPInstanceUID;
    // The dataset must be the instance the request announced.
    if (!IsAnnouncedInstance(dataset, sopClassUID, sopInstanceUID)) {
        DCMNET_ERROR("received object is not the announced instance " << sopInstanceUID << " of class " << sopClassUID
                                                                      << ": " << filename);
        return STATUS_STORE_Error_CannotUnderstand;
    }
    const OFString study = FirstValue(dataset, DCM_StudyInstanceUID);
    const OFString series = FirstValue(dataset, DCM_SeriesInstanceUID);
    const OFString patientName = FirstValue(dataset, DCM_PatientName);
    // A status other than success goes to the sender unchanged and ends the matter before the
    // commit.
    const Uint16 status =
        checkReceivedInstance(filename, sopClassUID, sopInstanceUID, study, series, patientName, dataset);
    if (status != STATUS_Success)
        return status;
    // Asked before the commit, since afterwards the file would exist in any case. An existing file
    // is only reported, not a reason to refuse.
    if (OFStandard::fileExists(filename))
        DCMNET_WARN("file already exists, overwriting: " << filename);
    if (!file.Commit()) {
        DCMNET_ERROR("cannot store received object: " << filename << ": " << file.Error().toStdString());
        return STATUS_STORE_Refused_OutOfResources;
    }
    notifyInstanceStored(filename, sopClassUID, sopInstanceUID, study, series, patientName,
                         request.MoveOriginatorApplicationEntityTitle, dataset);
    return STATUS_Success;
}

// Passes no dataset, so grouping by series date fails here with kNoDirectoryName. The folder is
// created as part of the naming.
OFCondition DcmThreadStorageSCP::generateSTORERequestFilename(const T_DIMSE_C_StoreRQ& reqMessage, OFString& filename)
{
    OFString directoryName;
    OFString sopClassUID = reqMessage.AffectedSOPClassUID;
    OFString sopInstanceUID = reqMessage.AffectedSOPInstanceUID;
    OFCondition cond = generateDirAndFilename(filename, directoryName, sopClassUID, sopInstanceUID);
    if (cond.bad()) {
        DCMNET_ERROR("cannot generate directory or file name for object to be received: " << cond.text());
        return cond;
    }
    DCMNET_DEBUG("generated filename for object to be received: " << filename);
    cond = CreateDirectoryFor(directoryName);
    if (cond.bad())
        DCMNET_ERROR("cannot create directory for object to be received: " << directoryName << ": " << cond.text());
    return cond;
}

// Gives every failure the one code that marks a folder problem, whatever createDirectory reported,
// so that ReceiveIntoFile can recognize it.
OFCondition DcmThreadStorageSCP::CreateDirectoryFor(const OFString& directoryName)
{
    if (OutputDirectory.empty())
        return makeOFCondition(OFM_dcmnet, kDirectoryFailureCode, OF_error, kNoOutputDirectory);
    const OFCondition cond = OFStandard::createDirectory(directoryName, OutputDirectory);
    if (cond.bad())
        return makeOFCondition(OFM_dcmnet, kDirectoryFailureCode, OF_error, cond.text());
    return cond;
}

// Works out folder and full path without creating either. The UIDs are in and out: empty ones are
// filled from the dataset when there is one.
OFCondition DcmThreadStorageSCP::generateDirAndFilename(OFString& filename, OFString& directoryName,
                                                        OFString& sopClassUID, OFString& sopInstanceUID,
                                                        DcmItem* dataset)
{
    if (dataset) {
        if (sopClassUID.empty())
            dataset->findAndGetOFString(DCM_SOPClassUID, sopClassUID);
        if (sopInstanceUID.empty())
            dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstanceUID);
    }

    OFString subdirectory;
    if (DirectoryGeneration == DGM_SeriesDate) {
        if (!dataset) {
            DCMNET_DEBUG("received dataset is not available in order to determine the SeriesDate "
                         << DCM_SeriesDate << ", are you using the bit preserving mode?");
            return kNoDirectoryName;
        }
        DcmElement* element = nullptr;
        OFString iso;
        // The type is checked before the cast to DcmDate, and the text must have the form
        // YYYY-MM-DD. 20240315 becomes "2024-03-15"; the pieces at 0, 5 and 8 give data/2024/03/15
        // with the default subdirectory.
        if (dataset->findAndGetElement(DCM_SeriesDate, element, OFFalse).good() && element->ident() == EVR_DA &&
            OFstatic_cast(DcmDate*, element)->getISOFormattedDate(iso).good() && iso.length() == 10 &&
            IsDigits(iso, 0, 4) && IsDigits(iso, 5, 2) && IsDigits(iso, 8, 2)) {
            subdirectory = JoinPath(JoinPath(JoinPath(StandardSubdirectory, iso.substr(0, 4)), iso.substr(5, 2)),
                                    iso.substr(8, 2));
        } else {
            OFString today;
            // A missing or malformed date files the object under the day of receipt, such as
            // undef/20240315. If that is not available either, the output folder itself is used.
            if (DcmDate::getCurrentDate(today).good())
                subdirectory = JoinPath(UndefinedSubdirectory, today);
        }
    }
    directoryName = JoinPath(OutputDirectory, subdirectory);

    // Null for a class the toolkit has no modality for, so each use below supplies its own
    // substitute text.
    const char* modality = dcmSOPClassUIDToModality(sopClassUID.c_str());
    OFString name;
    switch (FilenameGeneration) {
    case FGM_SOPInstanceUID:
        if (sopClassUID.empty())
            return kInvalidSopClassUid;
        // The UID comes from the sender and becomes part of a file name, so it is checked before
        // it is used.
        if (!IsValidUid(std::string_view(sopInstanceUID.c_str(), sopInstanceUID.length())))
            return kInvalidSopInstanceUid;
        // With the ".dcm" extension, the name C-GET and WADO-RS give the same instance: one file per instance.
        if (FilenameExtension == ".dcm")
            name = QFile::encodeName(
                       ReceivedInstanceName(std::string_view(sopClassUID.c_str(), sopClassUID.length()),
                                            std::string_view(sopInstanceUID.c_str(), sopInstanceUID.length())))
                       .constData();
        else
            name = OFString(modality ? modality : "UNKNOWN") + "." + sopInstanceUID + FilenameExtension;
        break;
    case FGM_UniqueFromNewUID: {
        char uid[100];
        dcmGenerateUniqueIdentifier(uid);
        name = OFString(modality ? modality : "UNKNOWN") + ".X." + uid + FilenameExtension;
        break;
    }
    case FGM_ShortUniquePseudoRandom: {
        const OFString prefix = OFString(modality ? modality : "XX") + "_";
        unsigned int seed = OFstatic_cast(unsigned int, std::time(nullptr));
        OFString path;
        if (!FilenameCreator.makeFilename(seed, directoryName.c_str(), prefix.c_str(), FilenameExtension.c_str(), path))
            return kNoFilename;
        // The generator returns a path including the folder. Only the last part is kept, because
        // the folder is joined again below.
        const size_t slash = path.find_last_of('/');
        name = slash == OFString_npos ? path : path.substr(slash + 1);
        break;
    }
    case FGM_CurrentSystemTime: {
        OFString now;
        // Seconds and their fraction are included and the time zone left out, which gives names
        // like 20240315101530.123456.CT plus the extension.
        if (DcmDateTime::getCurrentDateTime(now, OFTrue, OFTrue, OFFalse).bad())
            return kNoFilename;
        name = now + "." + (modality ? modality : "UNKNOWN") + FilenameExtension;
        break;
    }
    }
    // The last gate for all four naming modes: an empty path means the name was not accepted for
    // this folder, and the object gets no file.
    const QString path = PathDirectlyIn(QFile::decodeName(directoryName.c_str()), QFile::decodeName(name.c_str()));
    if (path.isEmpty())
        return kNoFilename;
    filename = QFile::encodeName(path).constData();
    return EC_Normal;
}

// Accepts everything by default. Another status returned from here keeps KeepInstance from
// committing the file and becomes the answer to the sender.
Uint16 DcmThreadStorageSCP::checkReceivedInstance(const OFString&, const OFString&, const OFString&, const OFString&,
                                                  const OFString&, const OFString&, DcmDataset*)
{
    return STATUS_Success;
}

// Called after the commit, when the file already has its final name. The dataset is the caller's
// and must not be kept beyond the call.
void DcmThreadStorageSCP::notifyInstanceStored(const OFString& filename, const OFString&, const OFString&,
                                               const OFString&, const OFString&, const OFString&, const OFString&,
                                               DcmDataset*)
{
    DCMNET_INFO("Stored received object to file: " << filename);
}

// Reads the announced dataset to its end and drops it, so that the next command is found where it
// belongs. A bad result means the connection itself failed, and callers then send no response.
OFCondition DcmThreadStorageSCP::IgnoreDataset()
{
    DIC_UL bytesRead = 0;
    DIC_UL pdvCount = 0;
    return DIMSE_ignoreDataSet(m_association, getDIMSEBlockingMode(), OFstatic_cast(int, getDIMSETimeout()), &bytesRead,
                               &pdvCount);
}
