#pragma once
// A storage provider for one association at a time that can run as a worker
// of the toolkit's SCP pool: it answers C-ECHO, receives C-STORE, writes each
// instance below an output folder and announces every stored file.
//
// An instance is received under a temporary name beside its final one and
// renamed only when it arrived whole and reads as DICOM, so a broken
// transfer never leaves a file under a final name. A request whose SOP
// Instance UID could not name a file (anything but digits and dots) is
// answered 0xC000 without writing anything; every path is checked to stay
// below the output folder, and without an output folder nothing is written.
//
// Heavy toolkit headers: include only from the network sources.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scpthrd.h>
#include <dcmtk/ofstd/offname.h>

#include <cstdint>
#include <string>

class CIncomingFile;
class DcmFileFormat;
class DcmItem;

class DcmThreadStorageSCP : public DcmThreadSCP
{
public:
    enum E_DirectoryGenerationMode {
        DGM_NoSubdirectory = 0, // files directly in the output folder
        DGM_SeriesDate = 1,     // data/YYYY/MM/DD by Series Date, else undef/<today>
    };
    enum E_FilenameGenerationMode {
        FGM_SOPInstanceUID = 0,
        FGM_UniqueFromNewUID = 1,
        FGM_ShortUniquePseudoRandom = 2,
        FGM_CurrentSystemTime = 3,
    };
    enum E_DatasetStorageMode {
        DSM_Default = 0,       // receive into memory, then write a new file
        DSM_BitPreserving = 1, // receive straight into the file, byte for byte as sent
        DSM_Ignore = 2,        // receive into memory, write nothing
    };

    DcmThreadStorageSCP();
    ~DcmThreadStorageSCP() override;

    // Puts the configuration back to its defaults; the presentation contexts stay.
    virtual void clear();

    void setOutputDirectory(const OFString& directory) { OutputDirectory = directory; }
    void setStandardSubdirectory(const OFString& name) { StandardSubdirectory = name; }
    void setUndefinedSubdirectory(const OFString& name) { UndefinedSubdirectory = name; }
    void setFilenameExtension(const OFString& extension) { FilenameExtension = extension; }
    void setDirectoryGenerationMode(E_DirectoryGenerationMode mode) { DirectoryGeneration = mode; }
    void setFilenameGenerationMode(E_FilenameGenerationMode mode) { FilenameGeneration = mode; }
    void setDatasetStorageMode(E_DatasetStorageMode mode) { DatasetStorage = mode; }

    const OFString& getOutputDirectory() const { return OutputDirectory; }
    const OFString& getStandardSubdirectory() const { return StandardSubdirectory; }
    const OFString& getUndefinedSubdirectory() const { return UndefinedSubdirectory; }
    const OFString& getFilenameExtension() const { return FilenameExtension; }
    E_DirectoryGenerationMode getDirectoryGenerationMode() const { return DirectoryGeneration; }
    E_FilenameGenerationMode getFilenameGenerationMode() const { return FilenameGeneration; }
    E_DatasetStorageMode getDatasetStorageMode() const { return DatasetStorage; }

    // Serves one association (the pool's worker calls it). While associations are being aborted it is cut
    // off as soon as it starts.
    OFCondition run(T_ASC_Association* incomingAssoc) override;

    // Ends every association that a storage SCP of this process serves, now and until AllowAssociations:
    // their connections are shut down, so a receive in progress fails at once and its file is removed.
    static void AbortAllAssociations();
    static void AllowAssociations();

    // The naming rules: the folder and the full path of a received instance. Empty UIDs are taken from the
    // dataset when one is given. Fails for an unusable SOP Class or Instance UID, a Series Date folder without
    // a dataset, and a name that would not lie in its folder.
    virtual OFCondition generateDirAndFilename(OFString& filename, OFString& directoryName, OFString& sopClassUID,
                                               OFString& sopInstanceUID, DcmItem* dataset = nullptr);

protected:
    using DcmThreadSCP::receiveSTORERequest;
    // Receives straight into the file, byte for byte, counting what was written.
    OFCondition receiveSTORERequest(T_DIMSE_C_StoreRQ& reqMessage, const T_ASC_PresentationContextID presID,
                                    const OFString& filename) override;
    OFCondition handleIncomingCommand(T_DIMSE_Message* incomingMsg,
                                      const DcmPresentationContextInfo& presInfo) override;
    // Unless the SCP answers with whatever title it was called by, the called AE title must be its own,
    // exactly (case counts).
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override;
    // Called as each piece of a dataset has been read: acknowledges what arrived at once.
    void notifyRECEIVEProgress(const unsigned long byteCount) override;

    // Writes a dataset received into memory; answers the C-STORE status.
    virtual Uint16 checkAndProcessSTORERequest(const T_DIMSE_C_StoreRQ& reqMessage, DcmFileFormat& fileformat);
    // The full path for an instance about to be received straight into a file; creates its folder.
    virtual OFCondition generateSTORERequestFilename(const T_DIMSE_C_StoreRQ& reqMessage, OFString& filename);
    // Decides on an instance that arrived whole, before it takes its final name: 0x0000 keeps it; any other
    // status is sent to the peer and the instance is dropped. Keeps every instance here.
    virtual Uint16 checkReceivedInstance(const OFString& filename, const OFString& sopClassUID,
                                         const OFString& sopInstanceUID, const OFString& studyInstanceUID,
                                         const OFString& seriesInstanceUID, const OFString& patientName,
                                         DcmDataset* dataset);
    // Called once for every file that was stored under its final name; logs it here.
    virtual void notifyInstanceStored(const OFString& filename, const OFString& sopClassUID,
                                      const OFString& sopInstanceUID, const OFString& studyInstanceUID,
                                      const OFString& seriesInstanceUID, const OFString& patientName,
                                      const OFString& moveOriginatorAETitle, DcmDataset* dataset);

private:
    Uint16 ReceiveIntoFile(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId, OFCondition& cond);
    // Whether `file`, just received, holds as many bytes as were written into it.
    bool FileHoldsWhatArrived(const CIncomingFile& file);
    Uint16 ReceiveIntoMemory(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID presId, OFCondition& cond);
    // Keeps a complete instance received into `file` under `filename`: the decision, the rename, the notice.
    Uint16 KeepInstance(CIncomingFile& file, const OFString& filename, const T_DIMSE_C_StoreRQ& request,
                        DcmDataset* dataset);
    // Reads and throws away the dataset of a request that will not be stored, so the answer can follow.
    OFCondition IgnoreDataset();
    // Creates the folder of a received instance below the output folder.
    OFCondition CreateDirectoryFor(const OFString& directoryName);

    OFString OutputDirectory;
    OFString StandardSubdirectory;
    OFString UndefinedSubdirectory;
    OFString FilenameExtension;
    E_DirectoryGenerationMode DirectoryGeneration = DGM_NoSubdirectory;
    E_FilenameGenerationMode FilenameGeneration = FGM_SOPInstanceUID;
    OFFilenameCreator FilenameCreator;
    E_DatasetStorageMode DatasetStorage = DSM_Default;

    T_ASC_Association* m_association = nullptr; // of the association being served
    std::uint64_t m_arrivedBytes = 0;           // written into the file last received (0: not known)
    int m_abortHandle = -1;                     // a duplicate of its socket, to shut it down from another thread
};
