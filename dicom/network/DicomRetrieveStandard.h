#pragma once
// C-MOVE or C-GET of one study or series from a classic node, as the node's
// retrieve protocol says. With C-MOVE the node sends the instances to the
// storage provider named as move destination; with C-GET they come back on
// the same association into the storage folder. Progress goes to the
// activity entry the caller made.

#include "dicom/network/DicomRequest.h"

#include <cstdint>
#include <memory>

class DcmDataset;
class QVScu;

class CDicomRetrieveStandard : public CDicomRetrieve
{
public:
    explicit CDicomRetrieveStandard(const DicomServer& server);
    // Releases the association, if one is open.
    ~CDicomRetrieveStandard() override;

    // Associates and finds the accepted Study Root MOVE (C-MOVE) or GET (C-GET) context; a node without one
    // gives "DIMSE No valid Presentation Context ID" after the association is released.
    OFCondition Connect() override;
    // The result carries the status of the last response and, when that is neither success nor pending, the
    // peer's text for it. A cancel stops after the response or instance in hand (a silent peer is cut off
    // within about a second) and is not a failure; what arrived stays. Instances a C-GET refused because their
    // UID could not name a file are counted in the entry's text.
    RequestResult Retrieve(QStringView moveDestination, const RetriveEntry& entry, const std::atomic<bool>& cancel,
                           CNetworkMonitor::Entry* activity) override;

    // The identifier: SERIES with study and series UIDs, or STUDY with the study UID; the Patient ID when known.
    static void BuildIdentifier(const RetriveEntry& entry, DcmDataset& keys);

private:
    std::unique_ptr<QVScu> m_scu;
    std::uint8_t m_retrieveContextId = 0; // the accepted MOVE or GET context; 0 until found
};

// "1 instance refused: its SOP Instance UID cannot name a file" and the like.
QString RefusedInstancesText(int count);
