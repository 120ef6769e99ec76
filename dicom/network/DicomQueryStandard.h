#pragma once
// Study Root C-FIND of a classic node: the answers become study or series
// rows, merged with the rows the caller already holds.

#include "dicom/network/DicomRequest.h"
#include "dicom/network/QVScu.h"

#include <functional>

class DcmItem;

class CDicomQueryStandard : public CDicomQuery
{
public:
    explicit CDicomQueryStandard(const DicomServer& server);
    // Releases the association, if one is open.
    ~CDicomQueryStandard() override;

    // Associates, checks the node with an echo and finds the accepted FIND context; a node without one
    // gives "DIMSE No valid Presentation Context ID" after the association is released.
    OFCondition Connect() override;
    // Keys holding text beyond ASCII are declared UTF-8 ("ISO_IR 192") unless they name a character set.
    // A final response with a failure status fails the query with the peer's status text. A cancel stops
    // waiting after the response in hand and keeps the rows received so far.
    RequestResult Query(DcmDataset& keys, std::vector<QueryEntry>& rows, const std::atomic<bool>& cancel) override;

    // The row one response dataset gives, if any: a SERIES response needs its Series Instance UID, any
    // other one its Study Instance UID. Texts are decoded with the response's own character set.
    static bool ResponseToRow(DcmItem& response, const QUuid& serverId, QueryEntry& row);

    // A follower of every response of every query: called on the query's thread once the response was taken
    // (after the cancel was read for it), one call at a time. It must not start a query. An empty function
    // removes it; once this returns, the old follower runs no more.
    static void SetResponseFollower(std::function<void()> follower);

private:
    // The find user that hands each response to the follower.
    class FollowedFindScu : public QVFindScu
    {
    public:
        OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                       OFBool& waitForNextResponse) override;
    };

    FollowedFindScu m_scu;
    T_ASC_PresentationContextID findContextId = 0;
};

// Sets Specific Character Set "ISO_IR 192" when a key value holds a byte beyond ASCII and the keys
// declare no character set; the values are UTF-8 already.
void DeclareUtf8Keys(DcmDataset& keys);
