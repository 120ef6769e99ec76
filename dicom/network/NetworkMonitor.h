#pragma once
// The process-wide list of network activity: every download, send,
// unsolicited receive, received echo and refused association is one entry,
// which the activity pane shows as one row. Entries are only appended, so an
// entry's index and address stay valid until the monitor is destroyed.
//
// One plain mutex guards the list and every entry. Transfer code locks it
// (GetMutex) around its progress writes and around FindPendingEntry; every
// other operation takes it itself, so none may be called while holding it.
// What a received file sets off in the documents, the delete-at-exit list and
// the database runs after the mutex is released; the documents are refreshed
// on the UI thread. With "Auto-add to local database" on, a received file is
// listed as waiting for the database (ReceivedJournal.h) before its sender
// hears Success, and deleted at exit only once the database holds it.

#include "dicom/network/RequestResult.h"
#include "dicom/network/RetriveEntry.h"
#include "foundation/TestGate.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class INetworkHost;

class CNetworkMonitor : public QObject
{
    Q_OBJECT

public:
    enum Kind : std::uint32_t {
        KindEchoReceived = 0,
        KindDownload = 1,
        KindReceive = 2,
        KindSend = 3,
        KindRefused = 4,
    };
    enum Status : std::int32_t {
        StatusWaiting = 0,
        StatusRunning = 1,
        StatusFinished = 3,
        StatusCanceled = 4,
        StatusNone = 5, // no progress: echo, refused association, blank entry
    };

    struct Entry {
        std::uint32_t kind = KindEchoReceived;
        QString address;   // node display name, or "AE-host:port" of a caller
        QString startTime; // local time text
        QString endTime;   // empty until finished
        QString date;      // local date, YYYYMMDD
        QString errorMessage;
        RetriveEntry transfer;
        std::int32_t fileCount = 0;
        std::uint64_t byteCount = 0;
        std::int32_t status = StatusNone;
        std::int64_t startTicks = 0; // first transferred byte, 100 ns steps of a steady clock
        std::int64_t lastTicks = 0;  // latest progress or the finish
        QStringList receivedFiles;
    };

    // Created on the UI thread (its change notices are emitted there); `host` outlives it.
    explicit CNetworkMonitor(INetworkHost* host = nullptr, QObject* parent = nullptr);
    ~CNetworkMonitor() override;

    // The current tick stamp (100 ns steps of a steady clock).
    static std::int64_t NowTicks();

    // Adders: each appends one entry and posts the change notice.
    void AddEchoEntry(const QString& address);
    void AddRefusedEntry(const QString& address, const QString& reason);
    Entry* AddDownloadEntry(const QString& address, const RetriveEntry& transfer);
    Entry* AddSendEntry(const QString& address, std::int32_t fileCount);
    // An unsolicited file: an entry finished at birth (FindPendingEntry never returns it).
    void AddReceivedFile(const QString& address, const QString& startTime, const RetriveEntry& transfer,
                         const QString& path);

    // Records one more received file on a download entry. Null entries are ignored.
    void AddFileToEntry(Entry* entry, const QString& path);
    // A file a download wrote whole: counted on the entry with its size credited by the progress rule, then
    // handed to the documents like every received file, also when there is no entry.
    void AddDownloadedFile(Entry* entry, const QString& path, std::uint64_t bytes);
    // Finishes an entry from a request's outcome: a bad condition shows its text, a DIMSE status other than
    // success or pending shows the peer's message, otherwise the transfer's own text stays.
    void FinishEntry(Entry* entry, const RequestResult& result, bool canceled);
    void FinishEntryWithError(Entry* entry, const QString& error, bool canceled);

    std::size_t GetEntryCount() const;
    // A copy of the entry, or a blank entry (status None) past the end.
    Entry GetEntry(std::size_t index) const;

    // The first waiting or running entry whose transfer takes in the key's study and series: a whole-study
    // entry for any series of its study, a series entry for its own series. The caller holds GetMutex().
    Entry* FindPendingEntry(const RetriveEntry& key);
    std::mutex& GetMutex() { return m_mutex; }
    // Credits transferred bytes to an entry (the caller holds GetMutex()): the first bytes stamp the start,
    // every call the latest progress, and the entry is Running from then on.
    static void AddTransferredBytes(Entry& entry, std::uint64_t bytes);

    // Posts the change notice; ActivityChanged is emitted later on the monitor's thread, once for any
    // number of notices posted meanwhile. Never waits.
    void NotifyViews();
    // A follower of every single notice, which ActivityChanged folds together: called by each NotifyViews on
    // the thread that made the change, before it posts, one call at a time and outside the monitor's mutex. It
    // may read entries; it must not change them or post notices. An empty function removes it; once this
    // returns, the old follower runs no more.
    void SetChangeFollower(std::function<void()> follower);

    // Hands files to the host's import into the current local database (copied into its storage); returns at
    // once. Nothing happens without a host.
    void ImportFiles(const QStringList& paths);
    // Any thread, once the database holds received files: strikes them off the list of files waiting for the
    // database and, when the settings ask for it, records them for deletion at exit, which deletes each only while
    // the database then holds its data.
    static void ReceivedFilesFiled(const QStringList& paths);
    // Any thread: received files an import that ran to its end did not take into the database. They leave the
    // list (no later start tries them again) and stay in the storage folder, whatever the settings say of
    // deletion: the database has no copy of them.
    static void ReceivedFilesNotFiled(const QStringList& paths);
    // Records received files for deletion at exit, also across a kill (ReceivedJournal.h).
    static void DeleteReceivedFilesAtExit(const QStringList& paths);

Q_SIGNALS:
    // Emitted on the thread the monitor lives on (the UI thread), outside every lock.
    void ActivityChanged();

public:
    // Received files waiting to be handed to the documents on the UI thread.
    struct ReceivedQueue;

private:
    static Entry NewEntry(std::uint32_t kind, const QString& address, std::int32_t status);
    // Stamps the entry's start (keeping a start time already given), appends it and posts the notice.
    Entry* Add(Entry entry);
    // After the mutex is released: hands the paths to the documents on the UI thread, registers them for
    // deletion at exit and starts their import, as the settings of this moment ask.
    void HandleReceivedFile(const QString& path, bool importNow);

    INetworkHost* m_host;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Entry>> m_entries;
    // The entries born waiting (downloads and sends), in order: the only ones that ever wait or run, so a
    // search for a pending entry need not walk every received file of the session.
    std::vector<Entry*> m_transfers;
    std::atomic<bool> m_notifyPosted{false};
    CTestGate m_changeGate; // the follower of every notice
    std::shared_ptr<ReceivedQueue> m_received;
};

// The monitor the application created, or null (tests and batch tools may run without one).
CNetworkMonitor* GetNetworkMonitor();
void SetNetworkMonitor(CNetworkMonitor* monitor);
