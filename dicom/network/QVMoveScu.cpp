/*
 * Follows a C-MOVE on an association opened by QVScu::Connect, checking the cancel flag before
 * each response reaches the toolkit's handling.
 */
#include "dicom/network/QVMoveScu.h"

void QVMoveScu::AddPresentationContexts()
{
    addPresentationContext(UID_MOVEStudyRootQueryRetrieveInformationModel, UncompressedTransferSyntaxes());
    addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, UncompressedTransferSyntaxes());
    addPresentationContext(UID_VerificationSOPClass, UncompressedTransferSyntaxes());
}

OFCondition QVMoveScu::handleMOVEResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                          OFBool& waitForNextResponse)
{
    // Returns a good condition, so a cancel ends the wait without looking like a connection
    // failure.
    if (IsCancelled()) {
        waitForNextResponse = OFFalse;
        return EC_Normal;
    }
    return DcmSCU::handleMOVEResponse(presID, response, waitForNextResponse);
}
