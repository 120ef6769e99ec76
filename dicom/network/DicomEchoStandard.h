#pragma once
// C-ECHO of a classic node.

#include "dicom/network/DicomRequest.h"
#include "dicom/network/QVScu.h"

class CDicomEchoStandard : public CDicomEcho
{
public:
    explicit CDicomEchoStandard(const DicomServer& server);
    // Releases the association, if one is open.
    ~CDicomEchoStandard() override;

    // A node that is not a classic one gives "Illegal parameter" without any traffic.
    OFCondition Connect() override;
    RequestResult Echo() override;

private:
    QVFindScu m_scu;
};
