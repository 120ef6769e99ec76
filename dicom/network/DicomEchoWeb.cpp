/*
 * Checks the node first, then runs one study search and turns a failed reply into a condition.
 */
#include "dicom/network/DicomEchoWeb.h"

#include "dicom/network/DicomWebSupport.h"
#include "foundation/PathUtils.h"

OFCondition CDicomEchoWeb::Connect()
{
    return dicomweb::CheckDicomWebNode(m_server);
}

RequestResult CDicomEchoWeb::Echo()
{
    RequestResult result;
    result.condition = Connect();
    if (result.condition.bad())
        return result;
    // The search carries no filter, and the objects it returns are ignored; only reply.ok and the
    // error text count.
    const dicomweb::ListReply reply = dicomweb::GetDicomJsonList(
        m_server, CombineUrl(m_server.GetQidoUrl(), QStringLiteral("studies")), dicomweb::kEchoTimeout);
    if (!reply.ok)
        result.condition = MakeIllegalParameter(reply.error);
    return result;
}
