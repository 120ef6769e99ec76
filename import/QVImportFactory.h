#pragma once
// The one road of every opened path into the object tree: a single file, a
// folder (with all its sub-folders), a list of paths, a DICOMDIR or a ZIP
// archive becomes content of a CDicomContainer.
//
// Folders, lists and archives run as one top task on the worker's pool that
// queues one task per file; the calling thread waits (without spinning) until
// the batch is done or stopped. A single file is read on the calling thread.
// How the request was opened (OpenKind) travels with each call.

#include "foundation/TestGate.h"
#include "import/ZipExtractor.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CCollectionObject;
class CDicomContainer;
class CDicomObject;
class CWorker;
class IContainerOwner;
class IImportObjectKinds;
class QObject;

// The command a path was opened with.
enum class OpenKind : int {
    Default = 0,    // File > Open, a dropped file, the recent list, received files
    DicomDir = 1,   // "Open DICOMDIR"
    ZipArchive = 2, // "Open ZIP file", "Import ZIP files": a single file is an archive whatever its name
    Files = 3,      // files chosen in the Open dialog
};

// Splits the "|"-joined path list of a command line (the only place where
// such lists exist); empty pieces are dropped.
QStringList SplitCommandLinePathList(const QString& text);

// A new container owned by `owner`, without callbacks.
std::shared_ptr<CDicomContainer> MakeTemporaryContainer(IContainerOwner* owner);

class CQVImportFactory
{
public:
    // Shows one of the import's notices; the default hands ShowInformation to
    // the UI thread without waiting.
    using MessageSink = std::function<void(const QString& text)>;
    // Asks for an archive's password; nullopt for Cancel. The default shows
    // the password dialog on the UI thread.
    using PasswordPrompt = std::function<std::optional<QString>(const QString& archivePath)>;

    // Makes the viewer's leaves (images, reports, videos, PDF documents).
    CQVImportFactory();
    // Makes the leaves of `kinds`, which outlive the factory.
    explicit CQVImportFactory(const IImportObjectKinds& kinds);
    ~CQVImportFactory();

    // One path (never split: "|" is a legal character in file names).
    // add: false marks the container's nodes for removal first (replace mode).
    // container: empty makes a new one owned by `document`.
    // showMessages: allows "No DICOM images found in %s" and "Could not open file %s".
    // worker: runs the tasks; must not be null.
    // unload: every filed object is unloaded at once (tree only).
    // singleFileOnPool: an existing file goes through the file task.
    // Answers the container when it holds a patient, the ordinary picture
    // itself for a single picture file, else empty.
    std::shared_ptr<CCollectionObject>
    AddToDicomContainer(const QString& path, bool add, std::shared_ptr<CDicomContainer> container, bool showMessages,
                        CWorker* worker, IContainerOwner* document, bool unload, bool singleFileOnPool,
                        OpenKind openKind = OpenKind::Default);
    // Several paths: each is expanded on its own (folders, archives, DICOMDIRs).
    std::shared_ptr<CCollectionObject>
    AddToDicomContainer(const QStringList& paths, bool add, std::shared_ptr<CDicomContainer> container,
                        bool showMessages, CWorker* worker, IContainerOwner* document, bool unload,
                        bool singleFileOnPool, OpenKind openKind = OpenKind::Default);

    // Whether the last call was stopped (Cancel, shutdown) before every file
    // was read. What was filed until then stays in the container.
    bool WasCancelled() const { return m_cancelled.load(); }

    // Reads a DICOMDIR into the container (made when empty). Answers empty
    // when the file is not a readable DICOMDIR with a PATIENT record.
    std::shared_ptr<CDicomContainer> ReadDicomDir(const QString& path, std::shared_ptr<CDicomContainer> container,
                                                  IContainerOwner* document);
    // The file object of one file opened by itself, filed into the container
    // (made when empty); empty when no DICOM class loads it.
    std::shared_ptr<CDicomContainer> ImportSingleFile(const QString& path, std::shared_ptr<CDicomContainer> container,
                                                      IContainerOwner* document);
    // Body of a file task: probe, read the header once, classify, file.
    void AddFile(const QString& path, const std::shared_ptr<CDicomContainer>& container, bool unload,
                 const std::atomic<bool>& stop);

    void SetMessageSink(MessageSink sink) { m_messageSink = std::move(sink); }
    void SetPasswordPrompt(PasswordPrompt prompt) { m_passwordPrompt = std::move(prompt); }
    // Caps of the archives this factory extracts (entries, bytes, free disk).
    void SetArchiveLimits(const CZipExtractor::Limits& limits) { m_archiveLimits = limits; }
    // DICOMDIR records whose file IDs were refused (absolute, or leaving the medium) in the last read.
    int RefusedFileIdCount() const { return m_refusedFileIds.load(); }

    // Tests only. Every file read by AddFile passes this gate on its thread
    // before it is read; the question answers whether the import was asked to stop.
    CTestGate& FileGate() { return m_fileGate; }

    struct Run; // one batch on the worker's pool

protected:
    void ExpandPaths(const QStringList& paths, std::shared_ptr<CDicomContainer> container, CWorker* worker,
                     IContainerOwner* document, bool unload, const std::atomic<bool>& stop,
                     const std::shared_ptr<Run>& run);
    void AddToContainerFromFiles(const QStringList& files, std::shared_ptr<CDicomContainer> container, CWorker* worker,
                                 IContainerOwner* document, bool unload, const std::atomic<bool>& stop,
                                 const std::shared_ptr<Run>& run);
    void ImportArchive(const QString& path, std::shared_ptr<CDicomContainer> container, CWorker* worker,
                       IContainerOwner* document, bool unload, const std::atomic<bool>& stop,
                       const std::shared_ptr<Run>& run);

private:
    void WalkFolder(const QString& folder, const std::function<void(const QString&)>& queue,
                    const std::atomic<bool>& stop);
    // Extracts one archive; the extracted files, or nothing after a failure
    // (which is reported when messages are shown).
    std::optional<QStringList> ExtractArchive(const QString& path, bool withOwner, const std::atomic<bool>& stop);
    void Notify(const QString& text) const;
    template <class F> void SubmitTask(CWorker* worker, const std::shared_ptr<Run>& run, F&& body);
    std::shared_ptr<CCollectionObject> RunOnPool(CWorker* worker, const std::shared_ptr<Run>& run,
                                                 std::function<void(const std::atomic<bool>&)> top,
                                                 const std::shared_ptr<CDicomContainer>& container,
                                                 const QString& shownPath);

    const IImportObjectKinds* m_kinds;
    MessageSink m_messageSink;
    QPointer<QObject> m_archiveOwner; // owner of the password dialog, taken on the calling thread
    PasswordPrompt m_passwordPrompt;
    CZipExtractor::Limits m_archiveLimits;
    bool m_showMessages = false;
    OpenKind m_requestKind = OpenKind::Default; // of the current call; lists of "Import ZIP files" are archives
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_refusedFileIds{0};
    CTestGate m_fileGate;
};

// Reads files and folders into a new container on a worker of its own, on the
// calling thread, telling the user nothing; each object is unloaded once
// filed. Null when nothing was read. For readers in the background (database
// imports, reindexing a study). A stop request ends the reading after the
// files being read: the container then holds what was read until then.
std::shared_ptr<CDicomContainer> ReadPathsQuietly(const QStringList& paths, const std::stop_token& stop = {});
