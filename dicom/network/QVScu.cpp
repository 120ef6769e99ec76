/*
 * Opens associations for the DIMSE users and tunes their sockets. Connect probes the node, sets
 * the parameters, lets the subclass propose its contexts through AddPresentationContexts, and
 * negotiates. The toolkit keeps its association and parameters private, so a template device reads
 * both members: one for the text of a rejection, the other to reach the socket. The socket helpers
 * work on whatever association the user object holds and do nothing when there is none.
 */
#include "dicom/network/QVScu.h"

#include "dicom/network/RequestResult.h"
#include "dicom/network/ScuTimeouts.h"
#include "dicom/network/TcpProbe.h"

#include "foundation/StringUtils.h"
#include "settings/SettingsManager.h"

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// 128 KiB, the longest PDU this side announces it will receive.
constexpr Uint32 kMaxReceivePdu = 131072;

// Connect reads these when it sets up an association, so a changed value applies to later connects
// and not to one already open.
std::atomic<std::uint32_t> g_acseTimeout{kAcseTimeoutSeconds};
std::atomic<std::uint32_t> g_dimseTimeout{kDimseTimeoutSeconds};

// The toolkit keeps the association parameters, and with them the peer's reason for a rejection, private
// and only writes that reason to its debug log. An explicit instantiation may name a private member, which
// gives this one read access without changing the toolkit.
template <class Tag, typename Tag::type Member> struct PrivateMember {
    friend typename Tag::type Get(Tag) { return Member; }
};
struct ScuParameters {
    using type = T_ASC_Parameters* DcmSCU::*;
    friend type Get(ScuParameters);
};
// This instantiation is what brings Get(ScuParameters) into being; it returns the pointer to
// m_params, and scu.*Get(ScuParameters{}) reads the member. If the toolkit renames the member or
// changes its type, compiling stops here.
template struct PrivateMember<ScuParameters, &DcmSCU::m_params>;
struct ScuAssociation {
    using type = T_ASC_Association* DcmSCU::*;
    friend type Get(ScuAssociation);
};
template struct PrivateMember<ScuAssociation, &DcmSCU::m_assoc>;

// A connection keeps its socket to its subclasses; a pointer to the member taken here reads it.
struct ConnectionSocket : DcmTransportConnection {
    static DcmNativeSocketType Of(DcmTransportConnection& connection)
    {
        // Naming getSocket through the subclass satisfies the protected access, yet the pointer's
        // type belongs to the base class, so it can be called on a connection that is not a
        // ConnectionSocket.
        return (connection.*(&ConnectionSocket::getSocket))();
    }
};

// "Called AE Title Not Recognized" and the like, from the rejection the peer sent.
OFString RejectReason(DcmSCU& scu)
{
    T_ASC_Parameters* params = scu.*Get(ScuParameters{});
    if (!params)
        return OFString();
    T_ASC_RejectParameters reject{};
    if (ASC_getRejectParameters(params, &reject).bad())
        return OFString();
    OFString text;
    ASC_printRejectParameters(text, &reject);
    // The printed text puts result and source first. Skipping the 8 characters of "Reason: "
    // leaves the part worth showing; a text without that marker is returned whole.
    const size_t at = text.find("Reason: ");
    return at == OFString_npos ? text : text.substr(at + 8);
}

} // namespace

std::uint32_t AcseTimeoutSeconds()
{
    return g_acseTimeout.load();
}

std::uint32_t DimseTimeoutSeconds()
{
    return g_dimseTimeout.load();
}

void SetScuTimeoutsForTests(std::uint32_t acseSeconds, std::uint32_t dimseSeconds)
{
    g_acseTimeout.store(acseSeconds);
    g_dimseTimeout.store(dimseSeconds);
}

const OFList<OFString>& UncompressedTransferSyntaxes()
{
    static const OFList<OFString> list = [] {
        OFList<OFString> l;
        l.push_back(UID_LittleEndianExplicitTransferSyntax);
        l.push_back(UID_BigEndianExplicitTransferSyntax);
        l.push_back(UID_LittleEndianImplicitTransferSyntax);
        return l;
    }();
    return list;
}

OFCondition QVScu::Connect(const QString& host, std::uint16_t port, const QString& peerAeTitle)
{
    QString failure;
    if (!ProbeTcpConnection(host, port, cancelFlag, &failure))
        return MakeIllegalParameter(failure);

    // Holding the shared pointer keeps this set of settings alive while it is read, even if a new
    // one is published meanwhile.
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    setMaxReceivePDULength(kMaxReceivePdu);
    setACSETimeout(AcseTimeoutSeconds());
    // The DIMSE timeout set next only takes effect in non-blocking mode; blocking calls would wait
    // without limit.
    setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    setDIMSETimeout(DimseTimeoutSeconds());
    setAETitle(ToUtf8(options->AETitle).c_str());
    setPeerHostName(ToUtf8(host).c_str());
    setPeerPort(port);
    setPeerAETitle(ToUtf8(peerAeTitle).c_str());

    // Cleared first, so that a second Connect on the same object does not propose its contexts
    // twice.
    clearPresentationContexts();
    AddPresentationContexts();

    // Must follow the settings above, which the toolkit uses to build the association parameters,
    // and precede the negotiation.
    OFCondition cond = initNetwork();
    if (cond.bad())
        return cond;
    cond = negotiateAssociation();
    if (cond == DUL_ASSOCIATIONREJECTED) {
        const OFString reason = RejectReason(*this);
        // Module, code and status are kept and only the text grows, so callers can still compare
        // with DUL_ASSOCIATIONREJECTED.
        if (!reason.empty())
            return OFCondition(cond.module(), cond.code(), cond.status(),
                               (OFString(cond.text()) + ": " + reason).c_str());
    }
    return cond;
}

OFCondition QVScu::Connect(const DicomServer& server)
{
    if (server.kind != DicomServer::KindDimse)
        return MakeIllegalParameter(QStringLiteral("%1 is not a DIMSE node").arg(server.GetDisplayName()));
    return Connect(server.ip, server.port, server.aeTitle);
}

void QVFindScu::AddPresentationContexts()
{
    addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, UncompressedTransferSyntaxes());
    addPresentationContext(UID_VerificationSOPClass, UncompressedTransferSyntaxes());
}

OFCondition QVFindScu::handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                          OFBool& waitForNextResponse)
{
    if (IsCancelled()) {
        waitForNextResponse = OFFalse;
        return EC_Normal;
    }
    return DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
}

OFCondition QVScu::negotiateAssociation()
{
    const OFCondition cond = DcmSCU::negotiateAssociation();
    // The socket exists only after a successful negotiation, so the option cannot be set earlier.
    if (cond.good())
        SendAtOnce(*this);
    return cond;
}

void QVScu::notifyRECEIVEProgress(const unsigned long byteCount)
{
    AcknowledgeAtOnce(*this);
    DcmSCU::notifyRECEIVEProgress(byteCount);
}

int AssociationSocket(DcmSCU& scu)
{
    T_ASC_Association* association = scu.*Get(ScuAssociation{});
    // Each level may be missing, as before Connect or after the association is gone.
    if (!association || !association->DULassociation)
        return -1;
    DcmTransportConnection* connection = DUL_getTransportConnection(association->DULassociation);
    if (!connection)
        return -1;
    const int socket = ConnectionSocket::Of(*connection);
    return socket < 0 ? -1 : socket;
}

void SendAtOnce(DcmSCU& scu)
{
    const int socket = AssociationSocket(scu);
    const int on = 1;
    if (socket >= 0)
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void AcknowledgeAtOnce(DcmSCU& scu)
{
    const int socket = AssociationSocket(scu);
    const int on = 1;
    if (socket >= 0)
        ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
}

int DuplicateAssociationSocket(DcmSCU& scu)
{
    const int socket = AssociationSocket(scu);
    // The copy has its own descriptor number and stays valid after the association closes its
    // socket; the caller has to close it.
    return socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

T_ASC_PresentationContextID FindAcceptedContextId(const char* abstractSyntax, DcmSCU& scu)
{
    // Accepted context ids are odd and start at 1, so 0 can serve as "not found" and end the test
    // as false.
    for (const char* syntax : {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
                               UID_LittleEndianImplicitTransferSyntax})
        if (const T_ASC_PresentationContextID id = scu.findPresentationContextID(abstractSyntax, syntax))
            return id;
    return 0;
}
