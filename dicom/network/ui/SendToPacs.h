#pragma once
// "Send to PACS": files sent to several nodes at once under the status
// progress dialog, one task per node. Every problem becomes a line of the
// dialog's detail box; the dialog closes by itself when every node
// succeeded and otherwise stays open with "Close".

#include "settings/DicomServer.h"

#include <QStringList>

#include <vector>

class CQVStatusProgressDlg;

namespace PACS {

// Returns when the dialog closes; nothing happens when either list is empty.
void SendToPacs(const std::vector<DicomServer>& nodes, const QStringList& files);
// The same for the database lists' paths.
void SendFilesToPacs(const std::vector<DicomServer>& nodes, const QStringList& files);

// Sets up the dialog (title, status, a total of files × nodes) and queues one task per node on its pool; the
// caller runs it. Exposed so tests can drive the dialog.
void PrepareSendDialog(CQVStatusProgressDlg& dialog, const std::vector<DicomServer>& nodes, const QStringList& files);

} // namespace PACS
