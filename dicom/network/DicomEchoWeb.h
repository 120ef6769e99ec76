#pragma once
// Echo of a DICOMweb node: a study search that must come back as a list of
// DICOM JSON objects (an empty one counts).

#include "dicom/network/DicomRequest.h"

class CDicomEchoWeb : public CDicomEcho
{
public:
    using CDicomEcho::CDicomEcho;

    // No connection: "Illegal parameter" for a node that is not a DICOMweb one.
    OFCondition Connect() override;
    // Succeeds on a 2xx reply holding a list of DICOM JSON objects, or on 204. Otherwise "Illegal parameter"
    // with the reason.
    RequestResult Echo() override;
};
