#pragma once
// The base of every DIMSE user of this program: a reachability probe first,
// then fixed association parameters, the presentation contexts of the
// operation and the negotiation. Heavy toolkit headers: include only from
// the network sources.

#include "dicom/network/NetworkMonitor.h"
#include "settings/DicomServer.h"

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scu.h>

#include <atomic>
#include <cstdint>

class QVScu : public DcmSCU
{
public:
    // Row of the activity list a retrieve reports into; null for echo and query.
    CNetworkMonitor::Entry* activityEntry = nullptr;
    // The request's cancel flag; null: not cancellable.
    const std::atomic<bool>* cancelFlag = nullptr;

    // Probes the node, sets the association parameters (the own AE title from the published network
    // settings), proposes the contexts and negotiates. An unreachable node or a cancel gives "Illegal
    // parameter" naming host:port and the cause; a rejection carries the peer's reason in its text.
    OFCondition Connect(const QString& host, std::uint16_t port, const QString& peerAeTitle);
    // Connect to a classic node's host, port and AE title; a node of another kind gives "Illegal parameter"
    // without any traffic.
    OFCondition Connect(const DicomServer& server);

    // Proposes the presentation contexts of the operation.
    virtual void AddPresentationContexts() = 0;

    // The toolkit's negotiation, then small messages on the association leave at once (SendAtOnce).
    OFCondition negotiateAssociation() override;
    // Keeps acknowledging what arrives at once while a dataset is read (AcknowledgeAtOnce).
    void notifyRECEIVEProgress(const unsigned long byteCount) override;

    bool IsCancelled() const { return cancelFlag && cancelFlag->load(); }
};

// C-FIND and C-ECHO user: Study Root FIND and Verification, uncompressed transfer syntaxes.
class QVFindScu : public QVScu
{
public:
    void AddPresentationContexts() override;
    // A set cancel flag stops waiting for further responses; the response in hand is kept.
    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override;
};

// Explicit VR Little Endian, Explicit VR Big Endian, Implicit VR Little Endian, in proposal order.
const OFList<OFString>& UncompressedTransferSyntaxes();

// The socket of the association the user object holds, or -1 when it holds none; it belongs to the
// association and is closed with it.
int AssociationSocket(DcmSCU& scu);

// Turns Nagle's algorithm off on the association's connection. The toolkit leaves it on unless the process
// environment says otherwise, and then every short message (a command, a response, the last piece of a
// dataset) waits until what went before it was acknowledged, which a peer that delays its
// acknowledgements holds back up to 40 ms: one such wait per instance or response.
void SendAtOnce(DcmSCU& scu);
// Asks the system to acknowledge what arrived at once rather than after its delayed-acknowledgement wait. A
// peer that sends with Nagle's algorithm on holds back the last piece of each dataset until then; the
// system falls back to delaying after a while, so this is asked again after every read.
void AcknowledgeAtOnce(DcmSCU& scu);

// A duplicate (close-on-exec) of the socket of the association the user object holds, or -1 when it holds
// none. Shutting the duplicate down ends the connection from another thread.
int DuplicateAssociationSocket(DcmSCU& scu);

// The accepted context for the abstract syntax with, in this order, Explicit VR Little Endian, Explicit VR
// Big Endian or Implicit VR Little Endian; 0 when there is none.
T_ASC_PresentationContextID FindAcceptedContextId(const char* abstractSyntax, DcmSCU& scu);
