/*
 * Runs a C-FIND over an association of its own and converts the responses to rows. Query drives
 * the sequence: Connect opens the association, proves it with an echo and finds the presentation
 * context; the keys get a character set if they need one; the request collects the responses, and
 * ResponseToRow turns them into entries that are merged at the end. The association stays open
 * after a successful query until the destructor releases it, but is dropped at once after an error
 * or a cancel.
 */
#include "dicom/network/DicomQueryStandard.h"

#include "foundation/StringUtils.h"
#include "foundation/TestGate.h"
#include "model/SpecificCharacterSet.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>

#include <memory>

namespace {

constexpr Uint16 kStatusSuccess = 0x0000;
constexpr Uint16 kStatusCancel = 0xFE00;

// Anything that is not success, cancel or pending counts as a failure, so 0xA700 does and 0xFF01,
// a pending status, does not.
bool IsFailureStatus(Uint16 status)
{
    return status != kStatusSuccess && status != kStatusCancel && !DICOM_PENDING_STATUS(status);
}

// An attribute that is present but empty counts as having no value, as with an unfilled return
// key.
bool HasValue(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    return item.findAndGetOFString(tag, value).good() && !value.empty();
}

bool HoldsNonAscii(DcmElement& element)
{
    if (!element.isaString())
        return false;
    char* text = nullptr;
    if (element.getString(text).bad() || !text)
        return false;
    const Uint32 length = element.getLength();
    // The cast matters where char is signed: the first UTF-8 byte of "ü", 0xC3, would be negative
    // there and never reach 0x80.
    for (Uint32 i = 0; i < length && text[i]; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

// Owns the responses the toolkit collected.
struct ResponseList {
    // The list holds raw pointers, so the destructor frees them on each way out of Query, early
    // returns included.
    OFList<QRResponse*> items;
    ~ResponseList()
    {
        for (QRResponse* r : items)
            delete r;
    }
};

// One gate for the whole process, so a follower set through SetResponseFollower applies to all
// queries, not to a single object.
CTestGate& ResponseGate()
{
    static CTestGate gate;
    return gate;
}

} // namespace

void DeclareUtf8Keys(DcmDataset& keys)
{
    // A character set the caller chose is kept, even if the keys hold non-ASCII text.
    if (HasValue(keys, DCM_SpecificCharacterSet))
        return;
    DcmStack stack;
    bool nonAscii = false;
    // Passing OFTrue makes the walk enter sequences, so text in nested items counts too. The items
    // themselves are not elements and fail the cast.
    while (!nonAscii && keys.nextObject(stack, OFTrue).good())
        if (auto* element = dynamic_cast<DcmElement*>(stack.top()))
            nonAscii = HoldsNonAscii(*element);
    // Added only when needed: plain ASCII keys go out without a character set.
    if (nonAscii)
        keys.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
}

CDicomQueryStandard::CDicomQueryStandard(const DicomServer& server) : CDicomQuery(server) {}

CDicomQueryStandard::~CDicomQueryStandard()
{
    m_scu.releaseAssociation();
}

OFCondition CDicomQueryStandard::Connect()
{
    OFCondition cond = m_scu.Connect(m_server);
    if (cond.bad())
        return cond;
    // A node that does not answer the echo is not queried.
    cond = m_scu.sendECHORequest(0);
    if (cond.bad())
        return cond;
    findContextId = FindAcceptedContextId(UID_FINDStudyRootQueryRetrieveInformationModel, m_scu);
    // Zero is never a valid presentation context ID, so it can stand for "none accepted". The
    // association is of no use for a query then and is released before returning.
    if (findContextId == 0) {
        m_scu.releaseAssociation();
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }
    return cond;
}

RequestResult CDicomQueryStandard::Query(DcmDataset& keys, std::vector<QueryEntry>& rows,
                                         const std::atomic<bool>& cancel)
{
    RequestResult result;
    // The SCU gets a pointer to the caller's flag, not a copy, so the flag has to outlive the
    // requests made through it.
    m_scu.cancelFlag = &cancel;
    result.condition = Connect();
    if (result.condition.bad() || !m_scu.isConnected() || findContextId == 0)
        return result;

    // Changes the caller's dataset, which may hold a character set afterwards.
    DeclareUtf8Keys(keys);
    ResponseList responses;
    result.condition = m_scu.sendFINDRequest(findContextId, &keys, &responses.items);
    if (result.condition.bad()) {
        // The peer went away or stopped answering: drop the connection at once. An abort would wait for a
        // silent peer to close it, up to the association time-out.
        m_scu.closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
    } else if (m_scu.IsCancelled()) {
        // The peer may still be sending (no C-CANCEL is sent): end the association rather than release it.
        m_scu.abortAssociation();
    }
    if (result.condition.bad())
        return result;
    // The last response closes the exchange and carries the final status; the earlier ones need no
    // check. After a cancel with a good condition the rows received so far are still converted
    // below.
    if (!responses.items.empty() && IsFailureStatus(responses.items.back()->m_status)) {
        const Uint16 status = responses.items.back()->m_status;
        result.message = QString::fromLatin1(DU_cfindStatusString(status));
        result.dimseStatus = status;
        result.condition = MakePeerStatusCondition(result.message);
        return result;
    }

    for (QRResponse* response : responses.items) {
        QueryEntry row;
        // Responses without a dataset, or without the UID of their level, add no row.
        if (response->m_dataset && ResponseToRow(*response->m_dataset, m_server.id, row))
            rows.push_back(std::move(row));
    }
    // Works on the whole list, including rows the caller already had in it, because new ones are
    // appended.
    MergeQueryEntries(rows);
    return result;
}

void CDicomQueryStandard::SetResponseFollower(std::function<void()> follower)
{
    ResponseGate().Follow(std::move(follower));
}

OFCondition CDicomQueryStandard::FollowedFindScu::handleFINDResponse(const T_ASC_PresentationContextID presID,
                                                                     QRResponse* response, OFBool& waitForNextResponse)
{
    // The base class handles the response before the gate is passed, so a follower runs when it
    // has already been processed.
    const OFCondition cond = QVFindScu::handleFINDResponse(presID, response, waitForNextResponse);
    ResponseGate().Pass();
    return cond;
}

bool CDicomQueryStandard::ResponseToRow(DcmItem& response, const QUuid& serverId, QueryEntry& row)
{
    OFString level;
    response.findAndGetOFString(DCM_QueryRetrieveLevel, level);
    // Any other level, or none at all, is read as a study, and the UID required below follows that
    // choice.
    const bool series = level == "SERIES";
    if (!HasValue(response, series ? DCM_SeriesInstanceUID : DCM_StudyInstanceUID))
        return false;

    // Worked out once per response, since all its texts are decoded with the same character sets.
    const std::vector<int> codePages = GetCharsetCodePages(&response);
    auto text = [&](const DcmTagKey& tag) { return GetDecodedStringWithCodePages(&response, tag, codePages); };
    // Modalities In Study lists its codes as DICOMweb rows show them, "CT/MR": a code string holds no backslash
    // of its own, so each one is a value separator.
    auto modalities = [&](const DcmTagKey& tag) { return text(tag).replace(QLatin1Char('\\'), QLatin1Char('/')); };
    if (series) {
        row = QueryEntry(text(DCM_StudyInstanceUID), text(DCM_SeriesInstanceUID), text(DCM_PatientName),
                         text(DCM_PatientID), text(DCM_SeriesDescription), text(DCM_SeriesDate), text(DCM_SeriesTime),
                         text(DCM_Modality), text(DCM_NumberOfSeriesRelatedInstances), text(DCM_SeriesNumber), serverId,
                         QueryEntry::LevelSeries);
    } else {
        row = QueryEntry(text(DCM_StudyInstanceUID), text(DCM_PatientName), text(DCM_PatientID),
                         text(DCM_PatientBirthDate), text(DCM_StudyDescription), text(DCM_StudyDate),
                         text(DCM_StudyTime), modalities(DCM_ModalitiesInStudy),
                         text(DCM_NumberOfStudyRelatedInstances), text(DCM_NumberOfStudyRelatedSeries), serverId,
                         text(DCM_AccessionNumber), text(DCM_ReferringPhysicianName), text(DCM_PerformingPhysicianName),
                         text(DCM_NameOfPhysiciansReadingStudy), text(DCM_InstitutionName), QueryEntry::LevelStudy);
    }
    return true;
}
