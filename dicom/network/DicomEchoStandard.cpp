#include "dicom/network/DicomEchoStandard.h"

CDicomEchoStandard::CDicomEchoStandard(const DicomServer& server_) : CDicomEcho(server_) {}

CDicomEchoStandard::~CDicomEchoStandard()
{
    scu.releaseAssociation();
}

OFCondition CDicomEchoStandard::Connect()
{
    if (server.kind != DicomServer::KindDimse)
        return MakeIllegalParameter(QStringLiteral("%1 is not a DIMSE node").arg(server.GetDisplayName()));
    return scu.Connect(server.ip, server.port, server.aeTitle);
}

RequestResult CDicomEchoStandard::Echo()
{
    RequestResult result;
    result.condition = Connect();
    if (result.condition.good() && scu.isConnected())
        result.condition = scu.sendECHORequest(0);
    return result;
}
