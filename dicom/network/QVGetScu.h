#pragma once
// C-GET user: the instances come back as C-STORE sub-operations on the same
// association and are written flat into one folder, each named by its bare
// SOP Instance UID. A peer names the files, so a UID that could not name a
// file there (anything but digits and dots) is refused (0xC000) without
// writing anything; every instance is received under a temporary name and
// takes its final name only once it arrived whole and a C-STORE would keep it
// (dicom/network/ReceivedDatasetCheck.h): the peer is answered 0xC000 otherwise.
// Heavy toolkit headers: include only from the network sources.

#include "dicom/network/QVScu.h"

#include <QString>

class QVGetScu : public QVScu
{
public:
    // Bytes received of the instance in transfer, as last reported.
    unsigned long lastReceivedBytes = 0;

    // The folder the instances go to (created when missing); set before the C-GET.
    void SetTargetFolder(const QString& folder) { m_targetFolder = folder; }
    // Instances refused because their UID could not name a file.
    int GetRefusedCount() const { return m_refusedCount; }

    // Patient Root, Study Root and Patient/Study Only GET (uncompressed, default role), then every storage
    // class of the toolkit's long list with the deflated syntax too, in both roles: 123 contexts.
    void AddPresentationContexts() override;

    // Receives C-GET responses and the C-STORE sub-operations between them until the final response, a
    // failure, or a cancel after the message in hand.
    OFCondition handleCGETSession(const T_ASC_PresentationContextID presID, DcmDataset* dataset,
                                  OFList<RetrieveResponse*>* responses) override;
    // Follows the peer's count of completed sub-operations on the activity entry; a cancel ends the session.
    OFCondition handleCGETResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& continueCGETSession) override;
    // Hands the stored file to the activity entry.
    void notifyInstanceStored(const OFString& filename, const OFString& sopClassUID,
                              const OFString& sopInstanceUID) const override;
    // Credits the bytes received since the last report to the activity entry.
    void notifyRECEIVEProgress(const unsigned long byteCount) override;

private:
    // One C-STORE sub-operation: `status` is what the peer is answered. A bad condition means the
    // association can no longer be used.
    OFCondition ReceiveInstance(T_ASC_PresentationContextID presID, T_DIMSE_C_StoreRQ& request, Uint16& status);

    QString m_targetFolder;
    int m_refusedCount = 0;
};
