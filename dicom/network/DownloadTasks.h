#pragma once
// Pieces every background download shares: the list of activity entries its
// retrieves made, the count of its running tasks, the retrieve task of one
// chunk of a node's entries, and the loop that keeps the status bar's count
// of received files up to date until every task has ended.

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/RetriveEntry.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class CProgressWorker;

// Every task of a download holds it, so a task that outlives the download's wait (a worker stopped while it
// runs) never touches freed memory.
struct DownloadState {
    std::mutex mutex;
    std::vector<CNetworkMonitor::Entry*> entries; // guarded by `mutex`
    int running = 0;                              // guarded by `mutex`
    std::condition_variable changed;
    // Retrieves that ended with an error, a failure or warning status, or a cancel.
    std::atomic<int> failedRetrieves{0};
    // "<node>: <why>" of each failed retrieve, guarded by `mutex`.
    QStringList retrieveFailures;
};

// Counts a task as running while it exists.
class RunningDownloadTask
{
public:
    explicit RunningDownloadTask(std::shared_ptr<DownloadState> state);
    ~RunningDownloadTask();
    RunningDownloadTask(const RunningDownloadTask&) = delete;
    RunningDownloadTask& operator=(const RunningDownloadTask&) = delete;

private:
    std::shared_ptr<DownloadState> m_state;
};

// Fetches the job's entries one after another from its node, each with an activity entry (when a monitor
// exists) that joins the state's list, with the own AE title as move destination. Entries not started when
// the stop flag is set get no activity entry.
void RetrieveEntryChunk(const std::shared_ptr<DownloadState>& state, const ServerRetrieveJob& job,
                        const std::atomic<bool>& stop);

// Files received so far by the state's entries.
int ReceivedCount(DownloadState& state);

// Runs on the task that started the worker: mirrors the received count into the worker until its pool is
// done or stopped, waits until no task of the state runs any more, then gives the final count and stops the
// worker, which ends its job whatever failed.
void FollowDownload(CProgressWorker& worker, DownloadState& state);
