// The application's part of the networking: the activity list, the storage
// provider's start and stop, the folder received files go to, and the
// "Accept receiving studies" command.
#include "app/frame/QuorvantisApp.h"

#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"
#include "dicom/network/CommandLineDownload.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedFile.h"
#include "dicom/network/ReceivedJournal.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/PacsDownloadDlg.h"
#include "foundation/UITasks.h"
#include "foundation/Worker.h"
#include "foundation/ui/MessageBoxes.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "platform/FreedMemory.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QMessageBox>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <cstdio>

void CQuorvantisApp::InstallNetwork()
{
    // Published to the network layer by the start (StartupEnvironment.cpp).
    m_pNetworkMonitor = std::make_unique<CNetworkMonitor>(this);
    MapCommand(ID_ACCEPT_RECEIVING_STUDIES, [this] { OnAcceptReceivingStudies(); });
    MapUpdate(ID_ACCEPT_RECEIVING_STUDIES, [this](CCommandUI& ui) { OnUpdateAcceptReceivingStudies(ui); });
    // The download dialog; in import mode what it fetches goes to the current local database afterwards.
    for (const auto& [id, importAfterDownload] :
         {std::pair{int(ID_NETWORK_DOWNLOAD), false}, std::pair{int(ID_IMPORT_FROM_SERVER), true}}) {
        MapCommand(id, [importAfterDownload] {
            CPacsDownloadDlg dialog(importAfterDownload, ActiveFrameWindow());
            dialog.DoModal();
        });
        MapUpdate(id, [](CCommandUI& ui) { ui.Enable(true); });
    }
}

void CQuorvantisApp::RemoveNetwork()
{
    // The provider's workers report to the activity list: it goes only after they were joined.
    StopStorageSCP();
    SetNetworkMonitor(nullptr);
    m_pNetworkMonitor.reset();
}

void CQuorvantisApp::OnAcceptReceivingStudies()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    settings::DicomServers* servers = manager.GetDicomServers();
    if (!servers)
        return;
    const bool wasAccepted = servers->acceptReceivingStudies;
    servers->SetAcceptReceivingStudies(!wasAccepted);
    // The provider's workers read the published copy.
    manager.PublishNetworkSettings();
    if (!wasAccepted && hooks.startStorageProvider)
        hooks.startStorageProvider();
}

void CQuorvantisApp::OnUpdateAcceptReceivingStudies(CCommandUI& ui)
{
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    ui.SetCheck(servers && servers->acceptReceivingStudies ? 1 : 0);
}

namespace {
// Received files go through the import the database commands use: one job, and the database views refresh.
// `read` is what ReadPathsQuietly made of `paths`.
void FileReadInto(CQVDatabase& database, const QStringList& paths, const std::shared_ptr<CDicomContainer>& read,
                  bool copy, const std::stop_token& stop)
{
    // The database links these files rather than copying their bytes a second time.
    const CQVDatabase::ReceivedFilesImport received;
    bool committed = false;
    bool nothingToImport = false;
    ImportReadStudiesIntoDatabase(database, read, copy, stop, &committed, &nothingToImport);
    // A received file counts as filed only once the storage folder holds its data under a name a row gives (the
    // import's hard link of it, or a copy of its bytes): the import files what it reads as images of a study and
    // may pass over a file (an object it does not file, a file it cannot read, a copy the storage folder cannot
    // take), and such a file is the only copy the sender's Success stands for. A row naming the received file
    // itself, or linking the instance on a medium, or a copy of another version of it, does not make the received
    // file spare. One that an import which ran to its end did not take leaves the list and stays; what was cut
    // off or failed stays listed for the next start. The exit judges a filed file again before it deletes it.
    QStringList filed;
    QStringList notFiled;
    for (const QString& path : paths) {
        if (database.HoldsReceivedFile(path, InstanceUidOfFile(path)))
            filed.push_back(path);
        else if (committed || nothingToImport)
            notFiled.push_back(path);
    }
    CNetworkMonitor::ReceivedFilesFiled(filed);
    CNetworkMonitor::ReceivedFilesNotFiled(notFiled);
}

// Files arrive one at a time while a study is received: they gather here and a filing task takes whatever has
// gathered, rather than one thread and one reading pool per file. Reading a file whose data set holds millions of
// elements takes from seconds to minutes, though, and a file that arrives meanwhile is not kept waiting behind it:
// while every task is reading, it starts a task of its own. A task that is writing what it read takes the files
// next (the database writes one study at a time anyway). The tasks stay, waiting for files, until the exit: a
// listening window files all day, and each new thread would open a connection of its own to the database.
struct PendingImport {
    std::shared_ptr<CQVDatabase> database;
    QStringList paths;
    bool copy = false;
};
struct ImportQueue {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::deque<PendingImport> pending;
    int free = 0;    // tasks that will look for files before they read any: waiting, or starting
    int reading = 0; // tasks reading what they took
    int writing = 0; // tasks filing what they read
};
// Never destroyed: a task may outlive the globals.
ImportQueue& ReceivedImports()
{
    static auto* queue = new ImportQueue;
    return *queue;
}

// More tasks reading at once than there are processors would not read any sooner.
int MaxFilingTasks()
{
    return std::max(2, int(std::thread::hardware_concurrency()));
}

CTestGate g_receivedFilingGate;

// A filing task: counted free by the call that starts it.
void FileReceivedImports(const std::stop_token& stop)
{
    ImportQueue& queue = ReceivedImports();
    std::unique_lock lock(queue.mutex);
    for (;;) {
        if (!queue.wake.wait(lock, stop, [&queue] { return !queue.pending.empty(); }) || stop.stop_requested())
            break;
        PendingImport next = std::move(queue.pending.front());
        queue.pending.pop_front();
        --queue.free;
        ++queue.reading;
        lock.unlock();
        g_receivedFilingGate.Pass([&stop] { return stop.stop_requested(); });
        std::shared_ptr<CDicomContainer> read = ReadPathsQuietly(next.paths, stop);
        lock.lock();
        --queue.reading;
        ++queue.writing;
        lock.unlock();
        FileReadInto(*next.database, next.paths, read, next.copy, stop);
        read.reset();
        next = {};
        lock.lock();
        --queue.writing;
        ++queue.free;
        // The data sets read were freed; what the allocator keeps of them (hundreds of megabytes for a large one)
        // goes back to the system once nothing more waits to be read.
        if (queue.pending.empty()) {
            lock.unlock();
            ReturnFreedMemoryToSystem();
            lock.lock();
        }
    }
    // Stopped at the exit: files not filed stay listed for the next start.
    --queue.free;
    queue.pending.clear();
}
} // namespace

CTestGate& CQuorvantisApp::ReceivedFilingGate()
{
    return g_receivedFilingGate;
}

void CQuorvantisApp::ImportToCurrentDatabase(const QStringList& paths, bool copy)
{
    if (paths.isEmpty())
        return;
    // Filed into the database current when the files arrived, which the import keeps alive until it is done;
    // the UI thread is not asked, as it may be busy for long (reading the image it shows).
    std::shared_ptr<CQVDatabase> database;
    {
        std::lock_guard lock(m_filingDatabaseMutex);
        database = m_filingDatabase;
    }
    if (!database)
        return;
    ImportQueue& queue = ReceivedImports();
    std::lock_guard lock(queue.mutex);
    if (!queue.pending.empty() && queue.pending.back().database == database && queue.pending.back().copy == copy) {
        queue.pending.back().paths += paths;
        return;
    }
    queue.pending.push_back({std::move(database), paths, copy});
    queue.wake.notify_one();
    const int tasks = queue.free + queue.reading + queue.writing;
    if (int(queue.pending.size()) <= queue.free || queue.writing > 0 || tasks >= MaxFilingTasks())
        return;
    try {
        RunBackgroundTask([](std::stop_token stop) { FileReceivedImports(stop); });
        ++queue.free;
    } catch (const std::system_error&) {
        // No thread to spare: the files wait for a task that is busy, or stay listed for the next start.
    }
}

void CQuorvantisApp::RemoveAbandonedReceives()
{
    // Never creates the folder: a start that receives nothing leaves no trace.
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    // The configured folder, and the default one received files go to while that one cannot be made.
    const QString fallback = settings::DicomServers::GetDefaultStorageFolder();
    int removed = RemoveAbandonedIncomingFiles(fallback);
    if (options && !options->folder.isEmpty() && options->folder != fallback)
        removed += RemoveAbandonedIncomingFiles(options->folder);
    if (removed > 0)
        std::fprintf(stderr, "removed %d unfinished received files from the storage folder\n", removed);
}

void CQuorvantisApp::ResumeReceivedFiling()
{
    const std::shared_ptr<const settings::DicomServers> options = settings::GetSettingsManager().GetNetworkSettings();
    // The folders received files go to: the configured one and the default one that stands in for it.
    QStringList folders{settings::DicomServers::GetDefaultStorageFolder()};
    if (options && !options->folder.isEmpty())
        folders.push_back(options->folder);
    const bool deleteAtExit = options && options->deleteAfterClosingApplication;
    m_receivedFilingResumed = false;
    // The list may hold tens of megabytes of lines, each checked on disk: it is read off the UI thread, and what
    // waits in it comes back through the UI thread's queue to the import. Received files a killed process was to
    // delete at its exit stay recorded for this exit, which judges each on the terms it was recorded with.
    // An exit asks it to stop: the list stays as it stands for the next start, and the exit does not wait for it.
    RunBackgroundTask([folders, deleteAtExit](std::stop_token stop) {
        const TakenOverReceivedFiles taken = TakeOverReceivedFiles(folders, deleteAtExit, stop);
        RunOnUIThread(
            [unfiled = taken.unfiled] {
                if (CQuorvantisApp* app = CQuorvantisApp::Instance()) {
                    // Received files a crash kept from the database: their senders were told they are stored.
                    app->ImportToCurrentDatabase(unfiled, true);
                    app->m_receivedFilingResumed = true;
                }
                return true;
            },
            UITaskKey::Notice);
    });
}

namespace {
// The SOP Instance UID a received file's name carries ("<modality>.<UID>.dcm"), or empty text.
QString InstanceUidOfReceivedName(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!IsReceivedInstanceName(name))
        return QString();
    // The modality has no dot; the name ends with ".dcm".
    return name.sliced(name.indexOf(QLatin1Char('.')) + 1).chopped(4);
}

// Judging a file reads its head and may read a copy of it; an exit does not wait longer than this for all of them,
// and what it did not judge stays recorded for the next exit.
constexpr std::chrono::seconds kJudgingTime{3};
// However late in the exit a database is first asked, it is given this long to answer.
constexpr std::chrono::milliseconds kLeastWait{50};
} // namespace

void CQuorvantisApp::DeleteReceivedFilesAtExit()
{
    // The option as it is now, not as it was when each file arrived: unticked before the exit, nothing goes.
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    const bool deleteAfterClosing = servers && servers->deleteAfterClosingApplication;
    const auto deadline = std::chrono::steady_clock::now() + kJudgingTime;
    const auto wait = [deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max(left, kLeastWait);
    };
    // Each database is opened once, read-only, by this exit: the current one and those link imports of any process
    // named the received files in. One that cannot be read now (another program holds it locked, it is gone) is
    // not asked again: each of its files stays recorded for the next exit.
    struct Asked {
        std::unique_ptr<CQVDatabase> database;
        QString problem; // why it cannot be read now
        int undecided = 0;
    };
    std::map<QString, Asked> databases;
    const auto unreadable = [](Asked& asked, const QString& why) {
        asked.problem = why;
        ++asked.undecided;
        return ReceivedFileInDatabase::Unknown;
    };
    const auto rowsFailure = [](const CQVDatabase& database, CQVDatabase::ErrorCode failure) {
        return CQVDatabase::IsBusyCode(failure)
                   ? QStringLiteral("%1 is busy: another program holds it locked (%2)")
                         .arg(QDir::toNativeSeparators(database.GetPath()), CSQLiteDB::ResultText(failure))
                   : QStringLiteral("%1 cannot be read (%2)")
                         .arg(QDir::toNativeSeparators(database.GetPath()), CSQLiteDB::ResultText(failure));
    };
    const auto judge = [&](const QString& path, const QString& databasePath, bool askHeld) {
        Asked& asked = databases[databasePath];
        if (!asked.database) {
            asked.database = std::make_unique<CQVDatabase>(databasePath);
            if (!asked.database->OpenForReading(wait())) {
                const CQVDatabase::FileCheck& failure = asked.database->LastOpenFailure();
                const QString file = QDir::toNativeSeparators(databasePath);
                switch (failure.kind) {
                case CQVDatabase::FileKind::Busy:
                    return unreadable(
                        asked,
                        QStringLiteral("%1 is busy: another program holds it locked (%2)").arg(file, failure.reason));
                case CQVDatabase::FileKind::Missing:
                    return unreadable(asked, QStringLiteral("%1 is gone").arg(file));
                case CQVDatabase::FileKind::Damaged:
                    return unreadable(asked, QStringLiteral("%1 is damaged (%2)").arg(file, failure.reason));
                default:
                    return unreadable(asked, QStringLiteral("%1 cannot be read (%2)").arg(file, failure.reason));
                }
            }
        }
        if (!asked.problem.isEmpty())
            return unreadable(asked, asked.problem);
        CQVDatabase& database = *asked.database;
        database.SetBusyWait(wait());
        // The rows of the instance the file holds name it; so may rows of the instance its name gives, should
        // the file's head not read.
        const QString uid = InstanceUidOfFile(path);
        CQVDatabase::ErrorCode failure = ISQLiteDB::kOk;
        const std::optional<bool> named = database.NamesFile(path, {uid, InstanceUidOfReceivedName(path)}, &failure);
        if (!named)
            return unreadable(asked, rowsFailure(database, failure));
        if (*named)
            return ReceivedFileInDatabase::Named;
        if (askHeld) {
            const bool held = database.HoldsReceivedFile(path, uid, &failure);
            if (failure != ISQLiteDB::kOk)
                return unreadable(asked, rowsFailure(database, failure));
            if (held)
                return ReceivedFileInDatabase::Held;
        }
        return ReceivedFileInDatabase::NotNamed;
    };
    const QString current = m_pDatabase ? m_pDatabase->GetPath() : QString();
    m_receivedFilesAtExit = WorkOffReceivedFilesAtExit(deleteAfterClosing, current, judge, deadline);
    // A start from a shell learns why received files stayed: a few databases by name, however many could not be
    // read.
    constexpr int kNamedDatabases = 5;
    QStringList notes;
    int unnamed = 0;
    int unnamedFiles = 0;
    for (const auto& [path, asked] : databases) {
        if (asked.undecided == 0)
            continue;
        if (notes.size() < kNamedDatabases) {
            notes << QStringLiteral("%1 received files stay recorded for the next exit: the database %2.")
                         .arg(asked.undecided)
                         .arg(asked.problem);
        } else {
            ++unnamed;
            unnamedFiles += asked.undecided;
        }
    }
    if (unnamed > 0)
        notes << QStringLiteral("%1 received files stay recorded for the next exit: %2 more databases cannot be read.")
                     .arg(unnamedFiles)
                     .arg(unnamed);
    if (m_receivedFilesAtExit.listUnusable)
        notes << QStringLiteral("%1 received files stay: the list of received files %2 cannot be read, so the "
                                "databases that link them are not known.")
                     .arg(m_receivedFilesAtExit.undecided)
                     .arg(QDir::toNativeSeparators(ReceivedJournalPath()));
    m_receivedFilesExitNote = notes.join(QLatin1Char('\n'));
    if (!notes.isEmpty())
        std::fprintf(stderr, "%s\n", m_receivedFilesExitNote.toLocal8Bit().constData());
}

void CQuorvantisApp::StartCommandLineQuery(const CQVCommandLineInfo& info)
{
    // Studies fetched with C-MOVE come in through the provider.
    if (hooks.startStorageProvider)
        hooks.startStorageProvider();
    const settings::DicomServers* configured = settings::GetSettingsManager().GetDicomServers();
    std::vector<DicomServer> nodes;
    if (configured)
        nodes = CommandLineQueryNodes(info.m_strPacsServer, info.m_strPacsAETitle, *configured);
    const QString tag = info.m_strPacsTag;
    const QString value = info.m_strPacsValue;
    RunBackgroundTask([this, nodes = std::move(nodes), tag, value](std::stop_token stop) {
        const CommandLineDownloadOutcome outcome = RunCommandLineDownload(stop, nodes, tag, value);
        // A start from a shell learns from the exit status and standard error how the download went.
        for (const QString& problem : outcome.problems)
            std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        if (!outcome.Succeeded()) {
            m_exitStatus = 1;
            // The window the query opened (also one a later start handed its command line to) says what went
            // wrong, naming the node and the reason.
            const QString text = outcome.problems.join(QLatin1Char('\n'));
            // Not modal: the window (and a start that handed its command line over) goes on while it shows.
            RunOnUIThread(
                [text] {
                    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Query and retrieve"), text,
                                                QMessageBox::Close, ActiveFrameWindow());
                    box->setObjectName(QStringLiteral("commandLineQueryFailure"));
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->setWindowModality(Qt::NonModal);
                    box->show();
                    return true;
                },
                UITaskKey::Notice);
        }
    });
}
