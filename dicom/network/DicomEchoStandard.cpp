#include "dicom/network/DicomEchoStandard.h"

CDicomEchoStandard::CDicomEchoStandard(const DicomServer& server) : CDicomEcho(server) {}

CDicomEchoStandard::~CDicomEchoStandard()
{
    scu.releaseAssociation();
}

OFCondition CDicomEchoStandard::Connect()
{
    return scu.Connect(server);
}

RequestResult CDicomEchoStandard::Echo()
{
    RequestResult result;
    result.condition = Connect();
    if (result.condition.good() && scu.isConnected())
        result.condition = scu.sendECHORequest(0);
    return result;
}
