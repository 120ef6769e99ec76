#pragma once
// One network operation on one configured node: created for one call, holds
// its own copy of the node, connects, performs the operation and is
// destroyed, all on the calling thread. Each family has a DIMSE variant and a
// DICOMweb variant; the PACS entry points choose by the node's kind.

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/QueryEntry.h"
#include "dicom/network/RequestResult.h"
#include "dicom/network/RetriveEntry.h"
#include "settings/DicomServer.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <vector>

class DcmDataset;
class IProgress;

class DicomRequest
{
public:
    explicit DicomRequest(const DicomServer& server) : m_server(server) {}
    virtual ~DicomRequest() = default;
    DicomRequest(const DicomRequest&) = delete;
    DicomRequest& operator=(const DicomRequest&) = delete;

    // Opens what the operation needs (an association, or nothing).
    virtual OFCondition Connect() = 0;

    const DicomServer& GetServer() const { return m_server; }

protected:
    DicomServer m_server;
};

class CDicomEcho : public DicomRequest
{
public:
    using DicomRequest::DicomRequest;
    virtual RequestResult Echo() = 0;
};

class CDicomQuery : public DicomRequest
{
public:
    using DicomRequest::DicomRequest;
    // Appends the rows of the answer to `rows` and merges the whole list into key order; a failed query
    // leaves the list as it was.
    virtual RequestResult Query(DcmDataset& keys, std::vector<QueryEntry>& rows, const std::atomic<bool>& cancel) = 0;
};

class CDicomRetrieve : public DicomRequest
{
public:
    using DicomRequest::DicomRequest;
    virtual RequestResult Retrieve(QStringView moveDestination, const RetriveEntry& entry,
                                   const std::atomic<bool>& cancel, CNetworkMonitor::Entry* activity) = 0;
};

class CDicomSend : public DicomRequest
{
public:
    using DicomRequest::DicomRequest;
    // Appends one line per failure to `errorText`; `progress` may be null.
    virtual bool Send(const QStringList& files, QString& errorText, const std::atomic<bool>& cancel,
                      IProgress* progress) = 0;
};
