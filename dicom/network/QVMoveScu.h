#pragma once
// C-MOVE user: the node sends the instances to the storage provider named
// as move destination; this association only carries the responses.
// Heavy toolkit headers: include only from the network sources.

#include "dicom/network/QVScu.h"

class QVMoveScu : public QVScu
{
public:
    // Study Root MOVE and GET, Verification; uncompressed transfer syntaxes.
    void AddPresentationContexts() override;
    // A set cancel flag stops waiting for further responses (no C-CANCEL is sent).
    OFCondition handleMOVEResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& waitForNextResponse) override;
};
