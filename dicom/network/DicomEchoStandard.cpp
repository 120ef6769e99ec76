/*
 * Opens the association, sends one echo over it and leaves releasing it to the destructor.
 */
#include "dicom/network/DicomEchoStandard.h"

CDicomEchoStandard::CDicomEchoStandard(const DicomServer& server) : CDicomEcho(server) {}

CDicomEchoStandard::~CDicomEchoStandard()
{
    m_scu.releaseAssociation();
}

OFCondition CDicomEchoStandard::Connect()
{
    return m_scu.Connect(m_server);
}

RequestResult CDicomEchoStandard::Echo()
{
    RequestResult result;
    result.condition = Connect();
    // When connecting failed, that condition is the result and no echo is sent.
    if (result.condition.good() && m_scu.isConnected())
        result.condition = m_scu.sendECHORequest(0);
    return result;
}
