#pragma once
// The storage user of a send: counts every instance handled on the progress
// counters and the node's activity entry, and keeps a line for every
// instance the peer did not store. Heavy toolkit headers: include only from
// the network sources.

#include "dicom/network/NetworkMonitor.h"

#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dstorscu.h>

#include <atomic>
#include <cstddef>

class IProgress;

class CQVDcmStorageSCU : public DcmStorageSCU
{
public:
    const std::atomic<bool>* cancelFlag = nullptr;
    IProgress* progress = nullptr;
    CNetworkMonitor::Entry* activityEntry = nullptr;

    // Instances handled so far (each stepped the progress counters once).
    std::size_t GetHandledCount() const { return m_handled; }
    // Instances the peer stored (success or warning).
    std::size_t GetStoredCount() const { return m_stored; }
    // One line per instance that was not stored: "Failed to store DICOM file: <path>: <status text> \r\n".
    const QString& GetFailureText() const { return m_failureText; }
    // The first failure of the connection itself while sending (a peer abort or release request, a lost
    // connection); good while there was none.
    const OFCondition& GetLinkFailure() const { return m_linkFailure; }

    // The toolkit's negotiation, then the instances leave without waiting on Nagle's algorithm: with it on,
    // the last short piece of every dataset and every command waited for the peer's delayed acknowledgement.
    OFCondition negotiateAssociation() override;

    // The toolkit goes on with the next instance after a failed send when unsuccessful stores do not halt,
    // also when the association is gone; a connection failure ends the association's sending here instead
    // (the stores the peer answered with a failure status go on).
    OFCondition sendSTORERequest(const T_ASC_PresentationContextID presID, const OFFilename& dicomFile,
                                 DcmDataset* dataset, Uint16& rspStatusCode, const OFString& moveOriginatorAETitle = "",
                                 const Uint16 moveOriginatorMsgID = 0) override;

protected:
    void notifySOPInstanceSent(const TransferEntry& transferEntry) override;
    OFBool shouldStopAfterCurrentSOPInstance() override;

private:
    std::size_t m_handled = 0;
    std::size_t m_stored = 0;
    QString m_failureText;
    OFCondition m_linkFailure = EC_Normal;
};

// Whether a C-STORE response status means the peer kept the instance (success or a warning).
bool IsStoredStatus(Uint16 status);
