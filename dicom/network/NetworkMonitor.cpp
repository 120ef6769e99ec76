/*
 * Keeps the list of network activity and passes received files on to the open documents, the local
 * database and the delete-at-exit record. The adders build an Entry and go through Add, which
 * appends it under m_mutex; transfer code then updates it, and FinishEntry or FinishEntryWithError
 * closes it. Changes are announced through NotifyViews and files are passed on through
 * HandleReceivedFile, both after the mutex is released. Paths for the documents wait in a
 * ReceivedQueue with its own mutex, which one queued HandOver task empties on the UI thread.
 */
#include "dicom/network/NetworkMonitor.h"

#include "dicom/network/NetworkHost.h"
#include "dicom/network/ReceivedJournal.h"

#include "foundation/DicomDateTime.h"
#include "foundation/FileUtils.h"
#include "foundation/UITasks.h"
#include "platform/HookRegistry.h"
#include "settings/SettingsManager.h"

#include <QMetaObject>

#include <chrono>
#include <ctime>
#include <utility>

namespace {

std::atomic<CNetworkMonitor*> g_monitor{nullptr};
// The check reads the pointer when it is called, so its answer follows SetNetworkMonitor and the
// monitor's destruction.
const HookDeclaration kDeclared{"SetNetworkMonitor", [] { return g_monitor.load() != nullptr; }};

QString Today()
{
    return TimeToDicomDate(static_cast<std::int64_t>(std::time(nullptr)), true);
}

} // namespace

// Paths waiting for the UI thread. Shared with the queued tasks, so a task that runs after the monitor is
// gone finds an empty queue and no host.
struct CNetworkMonitor::ReceivedQueue {
    std::mutex mutex;
    QStringList paths;
    INetworkHost* host = nullptr;
    bool posted = false; // a hand-over task waits for the UI thread

    // UI thread: hands every waiting path to the documents at once.
    void Drain()
    {
        // Taking the paths and clearing `posted` under one lock loses no file: a path queued
        // before it is in this batch, one queued after it posts a new task. The documents are
        // refreshed after the lock is released, so threads receiving files need not wait for them.
        QStringList batch;
        INetworkHost* target = nullptr;
        {
            std::lock_guard lock(mutex);
            batch.swap(paths);
            posted = false;
            target = host;
        }
        if (target && !batch.isEmpty())
            target->RefreshReceivedInAllDocuments(batch, QString());
    }
};

namespace {
// The one hand-over task waiting for the UI thread. Dropped unrun (the UI thread cancels its received-files
// tasks), it lets the next received file post another, which then takes every path waiting.
struct HandOver {
    // Weak, so a task still waiting does not keep the queue alive; once the monitor has released
    // it, lock() yields null and nothing is handed over.
    std::weak_ptr<CNetworkMonitor::ReceivedQueue> queue;
    bool ran = false;

    void Run()
    {
        // Tells the destructor to leave `posted` alone. Drain has cleared it by then, and a newer
        // file may have set it again for its own task; clearing it a second time would let two
        // tasks wait at once.
        ran = true;
        if (auto q = queue.lock())
            q->Drain();
    }
    ~HandOver()
    {
        if (ran)
            return;
        // The paths stay queued and only the flag is reset. Were it left set, each later file
        // would count on a task that no longer exists and the documents would never be refreshed.
        if (auto q = queue.lock()) {
            std::lock_guard lock(q->mutex);
            q->posted = false;
        }
    }
};
} // namespace

CNetworkMonitor* GetNetworkMonitor()
{
    return g_monitor.load();
}

void SetNetworkMonitor(CNetworkMonitor* monitor)
{
    g_monitor.store(monitor);
}

CNetworkMonitor::CNetworkMonitor(INetworkHost* host, QObject* parent)
    : QObject(parent), m_host(host), m_received(std::make_shared<ReceivedQueue>())
{
    // The host is kept twice: m_host stays fixed for the import calls, while the queue's copy is
    // guarded by the queue's mutex and can be withdrawn from waiting tasks.
    m_received->host = host;
}

CNetworkMonitor::~CNetworkMonitor()
{
    {
        std::lock_guard lock(m_received->mutex);
        m_received->host = nullptr;
        m_received->paths.clear();
    }
    // The global pointer is cleared only if it still names this monitor, so one registered in its
    // place stays. `self` is a local because a failed exchange overwrites it with the current
    // value.
    CNetworkMonitor* self = this;
    g_monitor.compare_exchange_strong(self, nullptr);
}

std::int64_t CNetworkMonitor::NowTicks()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // One second is 10,000,000 ticks. The clock is steady, so only differences between stamps mean
    // anything; they are not times of day.
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CNetworkMonitor::Entry CNetworkMonitor::NewEntry(std::uint32_t kind, const QString& address, std::int32_t status)
{
    Entry entry;
    entry.kind = kind;
    entry.address = address;
    entry.status = status;
    return entry;
}

CNetworkMonitor::Entry* CNetworkMonitor::Add(Entry entry)
{
    if (entry.startTime.isEmpty())
        entry.startTime = GetCurrentTimeText();
    entry.date = Today();
    // Both stamps start equal, so the measured duration is zero until bytes are credited or the
    // entry finishes.
    entry.startTicks = entry.lastTicks = NowTicks();
    Entry* added = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Each entry has its own allocation, so the pointers handed out and those in m_transfers
        // stay valid when the vector grows.
        m_entries.push_back(std::make_unique<Entry>(std::move(entry)));
        added = m_entries.back().get();
        if (added->status == StatusWaiting || added->status == StatusRunning)
            m_transfers.push_back(added);
    }
    // Must come after the lock's scope: a change follower may read entries through GetEntry, which
    // takes the same non-recursive mutex.
    NotifyViews();
    return added;
}

void CNetworkMonitor::AddEchoEntry(const QString& address)
{
    Add(NewEntry(KindEchoReceived, address, StatusNone));
}

void CNetworkMonitor::AddRefusedEntry(const QString& address, const QString& reason)
{
    Entry entry = NewEntry(KindRefused, address, StatusNone);
    entry.errorMessage = reason;
    Add(std::move(entry));
}

CNetworkMonitor::Entry* CNetworkMonitor::AddDownloadEntry(const QString& address, const RetriveEntry& transfer)
{
    Entry entry = NewEntry(KindDownload, address, StatusWaiting);
    entry.transfer = transfer;
    return Add(std::move(entry));
}

CNetworkMonitor::Entry* CNetworkMonitor::AddSendEntry(const QString& address, std::int32_t fileCount)
{
    Entry entry = NewEntry(KindSend, address, StatusWaiting);
    // The planned number of files is kept as text in the transfer; fileCount starts at 0 and
    // counts files actually recorded.
    entry.transfer.numberOfInstances = QString::number(fileCount);
    return Add(std::move(entry));
}

void CNetworkMonitor::AddReceivedFile(const QString& address, const QString& startTime, const RetriveEntry& transfer,
                                      const QString& path)
{
    const std::int64_t size = GetFileSize64(path);
    Entry entry = NewEntry(KindReceive, address, StatusFinished);
    entry.startTime = startTime;
    entry.transfer = transfer;
    entry.fileCount = 1;
    // A zero or negative size counts as 0; cast directly, -1 would become 18446744073709551615
    // bytes.
    entry.byteCount = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    Add(std::move(entry));
    // Imports at once, because this entry is born finished and no FinishEntry call will follow to
    // do it.
    HandleReceivedFile(path, true);
}

void CNetworkMonitor::AddFileToEntry(Entry* entry, const QString& path)
{
    if (!entry)
        return;
    {
        std::lock_guard lock(m_mutex);
        ++entry->fileCount;
        entry->receivedFiles.push_back(path);
        // The size on disk is used only for the first file, and only when no progress was
        // credited. With bytes already counted by AddTransferredBytes, adding the size would count
        // them twice.
        if (entry->fileCount == 1 && entry->byteCount == 0) {
            const std::int64_t size = GetFileSize64(path);
            if (size > 0)
                entry->byteCount = static_cast<std::uint64_t>(size);
        }
    }
    NotifyViews();
    // A download's files go to the database together when its entry finishes.
    HandleReceivedFile(path, false);
}

void CNetworkMonitor::AddDownloadedFile(Entry* entry, const QString& path, std::uint64_t bytes)
{
    if (entry) {
        {
            std::lock_guard lock(m_mutex);
            AddTransferredBytes(*entry, bytes);
            ++entry->fileCount;
            entry->receivedFiles.push_back(path);
        }
        NotifyViews();
    }
    HandleReceivedFile(path, false);
}

void CNetworkMonitor::FinishEntry(Entry* entry, const RequestResult& result, bool canceled)
{
    if (!entry)
        return;
    // Copied under the lock, so that settings, journal and import are used without holding it.
    QStringList toImport;
    {
        std::lock_guard lock(m_mutex);
        const std::uint16_t status = result.dimseStatus;
        // The DIMSE status is tested first, so the peer's message wins when the condition is bad
        // too. Status 0xA700 shows result.message; 0x0000 with a bad condition shows the
        // condition's text; 0xFF00 with a good condition keeps the text already there.
        if (status != 0x0000 && status != 0xFF00 && status != 0xFF01)
            entry->errorMessage = result.message;
        else if (result.condition.bad())
            entry->errorMessage = ConditionText(result.condition);
        // A failed request also ends as Finished; the failure shows only in errorMessage.
        entry->status = canceled ? StatusCanceled : StatusFinished;
        entry->endTime = GetCurrentTimeText();
        entry->lastTicks = NowTicks();
        toImport = entry->receivedFiles;
    }
    NotifyViews();
    if (toImport.isEmpty())
        return;
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    // The settings are read afresh and may differ from those in force when the files arrived. If
    // auto-add was switched off meanwhile, files listed as waiting for the database are settled
    // here by one of the other two branches. Files of a canceled transfer take the same path.
    if (options->autoAddDatabase)
        ImportFiles(toImport);
    else if (options->deleteAfterClosingApplication)
        DeleteReceivedFilesAtExit(toImport); // no longer wanted in the database
    else
        MarkReceivedFilesFiled(toImport);
}

void CNetworkMonitor::FinishEntryWithError(Entry* entry, const QString& error, bool canceled)
{
    if (!entry)
        return;
    {
        std::lock_guard lock(m_mutex);
        entry->errorMessage = error;
        entry->status = canceled ? StatusCanceled : StatusFinished;
        entry->endTime = GetCurrentTimeText();
        entry->lastTicks = NowTicks();
    }
    NotifyViews();
}

std::size_t CNetworkMonitor::GetEntryCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

CNetworkMonitor::Entry CNetworkMonitor::GetEntry(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index < m_entries.size())
        return *m_entries[index];
    return Entry();
}

CNetworkMonitor::Entry* CNetworkMonitor::FindPendingEntry(const RetriveEntry& key)
{
    // Finished transfers stay in m_transfers, hence the status test. The oldest match wins: an
    // earlier whole-study entry is returned before a later entry for exactly the key's series.
    for (Entry* entry : m_transfers) {
        if (entry->status != StatusWaiting && entry->status != StatusRunning)
            continue;
        const RetriveEntry& t = entry->transfer;
        const bool wholeStudy = t.studyInstanceUid == key.studyInstanceUid && t.seriesInstanceUid.isEmpty();
        const bool sameSeries =
            t.studyInstanceUid == key.studyInstanceUid && t.seriesInstanceUid == key.seriesInstanceUid;
        // An entry that names no study is matched by its series alone, whatever study the key
        // gives.
        const bool seriesOnly = t.studyInstanceUid.isEmpty() && t.seriesInstanceUid == key.seriesInstanceUid;
        if (wholeStudy || sameSeries || seriesOnly)
            return entry;
    }
    return nullptr;
}

void CNetworkMonitor::AddTransferredBytes(Entry& entry, std::uint64_t bytes)
{
    const std::int64_t now = NowTicks();
    // Restarts the clock at the first bytes, so waiting time does not count: added at tick 1000
    // with first bytes at 5000, the entry starts at 5000. A credit of 0 bytes leaves byteCount at
    // 0, so the next call stamps the start again.
    if (entry.byteCount == 0)
        entry.startTicks = now;
    entry.byteCount += bytes;
    entry.lastTicks = now;
    // Set whatever the status was, so bytes must be credited before the entry is finished.
    entry.status = StatusRunning;
}

void CNetworkMonitor::SetChangeFollower(std::function<void()> follower)
{
    m_changeGate.Follow(std::move(follower));
}

void CNetworkMonitor::NotifyViews()
{
    m_changeGate.Pass();
    // exchange returns the previous value: true means a notice is already queued and will cover
    // this change as well.
    if (m_notifyPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a change made while the slots run queues another
            // notice instead of being missed. With `this` as context, Qt drops the queued call if
            // the monitor is destroyed first.
            m_notifyPosted.store(false);
            Q_EMIT ActivityChanged();
        },
        Qt::QueuedConnection);
}

void CNetworkMonitor::HandleReceivedFile(const QString& path, bool importNow)
{
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    if (m_host) {
        bool post = false;
        {
            std::lock_guard lock(m_received->mutex);
            m_received->paths.push_back(path);
            post = !std::exchange(m_received->posted, true);
        }
        // Files that arrive while a hand-over waits go with it: one task, and one refresh of the documents, for
        // however many files the UI thread finds waiting.
        if (post) {
            // Shared, so copies of the lambda refer to one HandOver and its destructor runs once,
            // after the last copy is gone. Posting is done outside the queue's lock because both
            // Drain and that destructor take it.
            auto handOver = std::make_shared<HandOver>();
            handOver->queue = m_received;
            RunOnUIThread(
                [handOver] {
                    handOver->Run();
                    return true;
                },
                UITaskKey::ReceivedFilesRefresh);
        }
    }
    // Listed before the sender hears Success: the import runs later, and what a crash cuts off the next start
    // still files. Such a file is deleted at exit only once it was filed.
    const bool fileLater = options->autoAddDatabase && m_host;
    // Without a host no import can run, so the file is not listed as waiting and the deletion
    // setting decides. Listing comes before ImportFiles, whose background task could otherwise
    // report the file as filed before it was listed.
    if (fileLater)
        ListUnfiledReceivedFiles(QStringList{path});
    else if (options->deleteAfterClosingApplication)
        DeleteReceivedFilesAtExit(QStringList{path});
    if (importNow && options->autoAddDatabase)
        ImportFiles(QStringList{path});
}

void CNetworkMonitor::ReceivedFilesFiled(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // The exit deletes them only while the database still holds their data then.
    if (settings::GetSettingsManager().GetNetworkSettings()->deleteAfterClosingApplication)
        MarkReceivedFilesForDeletionAtExit(paths, true);
    else
        MarkReceivedFilesFiled(paths);
}

void CNetworkMonitor::ReceivedFilesNotFiled(const QStringList& paths)
{
    MarkReceivedFilesFiled(paths);
}

void CNetworkMonitor::DeleteReceivedFilesAtExit(const QStringList& paths)
{
    // Recorded only: the exit deletes them while the option is on then (a process killed before its exit leaves
    // them to the next exit).
    MarkReceivedFilesForDeletionAtExit(paths);
}

void CNetworkMonitor::ImportFiles(const QStringList& paths)
{
    // Asks for a copy in the database's storage, so the imported data does not depend on the
    // received file, which may be deleted at exit.
    if (m_host)
        m_host->ImportToCurrentDatabase(paths, true);
}
