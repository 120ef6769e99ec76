#pragma once
// QIDO-RS search of a DICOMweb node at study or series level: the objects of
// the reply become rows, merged with the rows the caller already holds.

#include "dicom/network/DicomRequest.h"

class CDicomQueryWeb : public CDicomQuery
{
public:
    using CDicomQuery::CDicomQuery;

    // No connection: "Illegal parameter" for a node that is not a DICOMweb one.
    OFCondition Connect() override;
    // Level SERIES searches the series of the keys' Study Instance UID (no other key is sent); any other level
    // searches studies with every key that has a value. A failed exchange, a reply that is not a list of DICOM
    // JSON objects, and a reply without matches fail with "Illegal parameter" and leave the rows as they
    // were. The cancel flag is not consulted: the exchange is short.
    RequestResult Query(DcmDataset& keys, std::vector<QueryEntry>& rows, const std::atomic<bool>& cancel) override;

    // "Keyword=value&" for every leaf element with a value, in dataset order (Query/Retrieve Level left
    // out), values percent-encoded for the query; empty when no key has a value.
    static QString BuildQidoParameters(DcmDataset& keys);
};
