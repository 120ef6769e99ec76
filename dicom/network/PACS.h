#pragma once
// The four entry points every network operation goes through: each builds
// the request for the node's kind, runs it on the calling thread (blocking
// until it ends) and deletes it. Callers run them on worker threads; the
// cancel flag is the calling pool task's stop flag.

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

namespace PACS {

// Not cancellable.
RequestResult EchoServer(const DicomServer& server);
// The keys are copied before use. The answer's rows are appended to `rows`, which is then merged.
RequestResult QueryServer(const DicomServer& server, const DcmDataset& keys, const std::atomic<bool>& cancel,
                          std::vector<QueryEntry>& rows);
RequestResult RetrieveFromServer(const DicomServer& server, QStringView moveDestination, const RetriveEntry& entry,
                                 const std::atomic<bool>& cancel, CNetworkMonitor::Entry* activity);
bool SendToServer(const DicomServer& server, const QStringList& files, QString& errorText,
                  const std::atomic<bool>& cancel, IProgress* progress);

// Why a search of one node failed, in a few words for a status line: "refused …", "not answering", "HTTP 401
// Unauthorized …", "no query support …"; the request's own text otherwise. Empty when the search did not fail
// (a node that found nothing did not fail).
QString DescribeQueryFailure(const RequestResult& result);

} // namespace PACS
