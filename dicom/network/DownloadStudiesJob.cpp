/*
 * Downloads the selected entries of several nodes in the background and measures progress in files
 * received. DownloadStudiesJob splits each node's group into chunks and submits one
 * RetrieveEntryChunk task per chunk to a progress worker; FollowDownload then polls until the
 * tasks have ended, and an import of the received files may follow. Tasks and job meet in a shared
 * DownloadState, whose mutex guards the entry list, the running count and the failure texts. That
 * mutex and the monitor's are taken one after the other, not nested.
 */
#include "dicom/network/DownloadStudiesJob.h"
#include "dicom/network/DownloadTasks.h"

#include "dicom/network/Chunks.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/PACS.h"

#include "foundation/ProgressWorker.h"
#include "foundation/UITasks.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr int kJoinTimeoutMs = 3000;
// How often the status bar's count is brought up to date while the retrieves run.
constexpr std::chrono::milliseconds kProgressPeriod{100};

// A DIMSE status passes only as success (0x0000) or pending (0xFF00, 0xFF01), so a warning such as
// 0xB000 counts as failed even when the condition is good.
bool RetrieveFailed(const RequestResult& result, bool canceled)
{
    const std::uint16_t status = result.dimseStatus;
    return canceled || result.condition.bad() || (status != 0x0000 && status != 0xFF00 && status != 0xFF01);
}

} // namespace

RunningDownloadTask::RunningDownloadTask(std::shared_ptr<DownloadState> state) : m_state(std::move(state))
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->running;
}

// The count drops under the mutex, so FollowDownload cannot miss the change between testing it and
// going to sleep. m_state still owns the state during notify_all, even if the job has already let
// go of it.
RunningDownloadTask::~RunningDownloadTask()
{
    {
        std::lock_guard lock(m_state->mutex);
        --m_state->running;
    }
    m_state->changed.notify_all();
}

void RetrieveEntryChunk(const std::shared_ptr<DownloadState>& state, const ServerRetrieveJob& job,
                        const std::atomic<bool>& stop)
{
    // Declared first and so destroyed last: the task counts as running until its last entry has
    // been finished with the monitor.
    RunningDownloadTask running(state);
    CNetworkMonitor* monitor = GetNetworkMonitor();
    const QString address = job.server.GetDisplayName();
    for (const RetriveEntry& entry : job.entries) {
        if (stop.load())
            break;
        CNetworkMonitor::Entry* activity = monitor ? monitor->AddDownloadEntry(address, entry) : nullptr;
        // Joins the list before the retrieve starts, so ReceivedCount sees its files while they
        // arrive.
        if (activity) {
            std::lock_guard lock(state->mutex);
            state->entries.push_back(activity);
        }
        const QString ownAeTitle = settings::GetSettingsManager().GetNetworkSettings()->AETitle;
        const RequestResult result = PACS::RetrieveFromServer(job.server, ownAeTitle, entry, stop, activity);
        // Read once, so that the failure test, its text and FinishEntry agree even if the flag is
        // set meanwhile.
        const bool canceled = stop.load();
        if (RetrieveFailed(result, canceled)) {
            ++state->failedRetrieves;
            // The first reason present wins: the result's message, a bad condition, the cancel,
            // and last the status padded to four hex digits, 0x0122 giving "status 0x0122".
            const QString why = !result.message.isEmpty() ? result.message
                                : result.condition.bad()  ? ConditionText(result.condition)
                                : canceled
                                    ? QStringLiteral("cancelled")
                                    : QStringLiteral("status 0x%1").arg(result.dimseStatus, 4, 16, QLatin1Char('0'));
            std::lock_guard lock(state->mutex);
            state->retrieveFailures.push_back(address + QStringLiteral(": ") + why);
        }
        if (monitor)
            monitor->FinishEntry(activity, result, canceled);
    }
}

int ReceivedCount(DownloadState& state)
{
    std::vector<CNetworkMonitor::Entry*> entries;
    {
        std::lock_guard lock(state.mutex);
        entries = state.entries;
    }
    CNetworkMonitor* monitor = GetNetworkMonitor();
    if (!monitor)
        return 0;
    // An entry's counters are written under the monitor's mutex.
    std::lock_guard lock(monitor->GetMutex());
    int sum = 0;
    for (const CNetworkMonitor::Entry* entry : entries)
        sum += entry->fileCount;
    return sum;
}

void FollowDownload(CProgressWorker& worker, DownloadState& state)
{
    while (!worker.IsPoolFinished()) {
        worker.manualPosition = ReceivedCount(state);
        worker.UpdateProgress();
        std::unique_lock lock(state.mutex);
        // Wakes when a task ends or after about 100 ms. An early wake-up only costs one more
        // refresh, because the loop tests the pool again.
        state.changed.wait_for(lock, kProgressPeriod);
    }

    // A stopped pool lets its running tasks go on until their retrieves notice: they end within about a
    // second, and the download only ends after them.
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return state.running == 0; });
    }
    // The job ends here, failed retrieves or not, on the count of the files received.
    worker.manualPosition = ReceivedCount(state);
    worker.UpdateProgress();
    worker.Stop();
}

std::int32_t ExpectedImageCount(const DownloadGroups& groups)
{
    std::int32_t total = 0;
    for (const auto& [id, entries] : groups)
        for (const RetriveEntry& entry : entries) {
            // Entries with "120", " 30 " and an empty text add up to 150.
            bool ok = false;
            const int count = entry.numberOfInstances.trimmed().toInt(&ok);
            if (ok)
                total += count;
        }
    return total;
}

void DownloadStudiesJob(std::stop_token stop, const DownloadGroups& groups, std::int32_t expectedImages,
                        bool importAfterDownload, CProgressWorker* worker)
{
    if (!worker)
        worker = CreateProgressWorker(kJoinTimeoutMs);
    worker->SetTitle(QStringLiteral("Downloading images"));

    auto state = std::make_shared<DownloadState>();
    // Held for the whole job, so an index found in this snapshot stays valid while the groups are
    // handed out.
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    for (const auto& [id, entries] : groups) {
        if (stop.stop_requested())
            break;
        const std::int64_t index = options->FindServer(id);
        if (index < 0 || !options->servers[static_cast<std::size_t>(index)])
            continue;
        const DicomServer& node = *options->servers[static_cast<std::size_t>(index)];
        std::vector<std::vector<RetriveEntry>> chunks;
        if (node.kind == DicomServer::KindDicomWeb)
            chunks.push_back(entries);
        else
            chunks = SplitIntoChunks(entries, node.activeDownloads);
        for (std::vector<RetriveEntry>& chunk : chunks) {
            // The job takes its own copy of the node, so a running task depends on neither the
            // settings snapshot nor the groups.
            ServerRetrieveJob job{node, std::move(chunk)};
            worker->Submit(
                [state, job = std::move(job)](const std::atomic<bool>& flag) { RetrieveEntryChunk(state, job, flag); });
        }
    }

    worker->usePoolCounters = false;
    worker->manualTotal = expectedImages;
    worker->Run();

    FollowDownload(*worker, *state);

    // A requested stop skips the import, but a stopped worker or a failed retrieve does not: what
    // arrived until then still goes on to the steps below.
    if (!importAfterDownload || stop.stop_requested())
        return;
    if (options->autoAddDatabase || settings::GetSettingsManager().GetNetworkSettings()->autoAddDatabase)
        return; // each entry imported its own files as it finished
    QStringList files;
    if (CNetworkMonitor* monitor = GetNetworkMonitor()) {
        std::vector<CNetworkMonitor::Entry*> entries;
        {
            std::lock_guard lock(state->mutex);
            entries = state->entries;
        }
        {
            std::lock_guard lock(monitor->GetMutex());
            for (const CNetworkMonitor::Entry* entry : entries)
                files += entry->receivedFiles;
        }
        if (!files.isEmpty())
            monitor->ImportFiles(files);
    }
}

std::jthread* StartDownloadStudiesJob(DownloadGroups groups, bool importAfterDownload)
{
    // Must be counted before the groups are moved into the task.
    const std::int32_t expected = ExpectedImageCount(groups);
    return RunBackgroundTask([groups = std::move(groups), expected, importAfterDownload](std::stop_token stop) {
        DownloadStudiesJob(stop, groups, expected, importAfterDownload);
    });
}
