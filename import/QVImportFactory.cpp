#include "import/QVImportFactory.h"

#include "import/ImportTexts.h"
#include "import/ZipExtractor.h"

#include "foundation/AsideFiles.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"
#include "foundation/Worker.h"
#include "import/ImportObjectKinds.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DicomClassification.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// One batch on the worker's pool. Every task holds a guard; the guard's end
// (the task ran, or the pool dropped it unrun) is counted here, so the caller
// can wait on a condition instead of polling a pool that someone else may
// destroy.
struct CQVImportFactory::Run {
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<int> outstanding{0};
    std::atomic<bool> stopSeen{false};
    std::atomic<int> dropped{0};

    void Begin() { outstanding.fetch_add(1); }
    void End(bool ran)
    {
        if (!ran)
            dropped.fetch_add(1);
        // Only the last one wakes the waiter: no lock and no context switch
        // per file. Taking the mutex before notifying closes the gap between
        // the waiter's test and its sleep.
        if (outstanding.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex);
            condition.notify_all();
        }
    }
};

namespace {
struct TaskGuard {
    explicit TaskGuard(std::shared_ptr<CQVImportFactory::Run> r) : run(std::move(r)) {}
    ~TaskGuard() { run->End(ran); }
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;
    std::shared_ptr<CQVImportFactory::Run> run;
    bool ran = false;
};

// "DICOMDIR" in any case, without extension.
bool IsDicomDirName(const QString& path)
{
    const QString name = GetFileNamePart(path);
    return name.size() == 8 && name.compare(QLatin1String("dicomdir"), Qt::CaseInsensitive) == 0;
}

// The common case (a preamble and "DICM") is answered from the first bytes
// of the header read; only files without it take the full probe, which reads
// from the file itself. The header read opens regular files only.
bool LooksLikeDicom(const char* head, std::size_t size, const QString& path)
{
    return (size >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) || IsDicomFile(path);
}

QString ShortcutTarget(const QString& path)
{
    // The suffix test first: on a folder of thousands of files it spares
    // taking each name apart.
    if (!path.endsWith(QLatin1String(".lnk")))
        return path;
    return GetExtension(path) == QLatin1String(".lnk") ? ResolveShortcut(path) : path;
}

bool HasPatient(const std::shared_ptr<CDicomContainer>& container)
{
    return container && container->GetChildCount() != 0;
}

} // namespace

QStringList SplitCommandLinePathList(const QString& text)
{
    QStringList paths;
    for (const QString& piece : text.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        paths << piece;
    return paths;
}

std::shared_ptr<CDicomContainer> MakeTemporaryContainer(IContainerOwner* owner)
{
    return std::make_shared<CDicomContainer>(owner);
}

CQVImportFactory::CQVImportFactory(const IImportObjectKinds& kinds) : m_kinds(&kinds) {}
CQVImportFactory::~CQVImportFactory() = default;

void CQVImportFactory::Notify(const QString& text) const
{
    if (!m_showMessages)
        return;
    if (m_messageSink) {
        m_messageSink(text);
        return;
    }
    RunOnUIThread(
        [text] {
            if (IUserPrompts* prompts = UserPrompts())
                prompts->ShowInformation(QString(), text, QStringLiteral("&Close"), nullptr);
            return true;
        },
        UITaskKey::Notice);
}

template <class F> void CQVImportFactory::SubmitTask(CWorker* worker, const std::shared_ptr<Run>& run, F&& body)
{
    run->Begin();
    auto guard = std::make_shared<TaskGuard>(run);
    // Without a pool the task is dropped at once and its guard counts it.
    worker->Submit([guard, body = std::forward<F>(body)](const std::atomic<bool>& stop) mutable {
        guard->ran = true;
        if (stop.load()) {
            guard->run->stopSeen = true;
            return;
        }
        body(stop);
    });
}

std::shared_ptr<CCollectionObject> CQVImportFactory::AddToDicomContainer(const QString& path, bool add,
                                                                         std::shared_ptr<CDicomContainer> container,
                                                                         bool showMessagesFlag, CWorker* worker,
                                                                         IContainerOwner* document, bool unload,
                                                                         bool singleFileOnPool, OpenKind openKind)
{
    return AddToDicomContainer(QStringList{path}, add, std::move(container), showMessagesFlag, worker, document, unload,
                               singleFileOnPool, openKind);
}

std::shared_ptr<CCollectionObject> CQVImportFactory::AddToDicomContainer(const QStringList& paths, bool add,
                                                                         std::shared_ptr<CDicomContainer> container,
                                                                         bool showMessagesFlag, CWorker* worker,
                                                                         IContainerOwner* document, bool unload,
                                                                         bool singleFileOnPool, OpenKind openKind)
{
    m_cancelled = false;
    m_refusedFileIds = 0;
    m_requestKind = openKind;
    m_showMessages = showMessagesFlag;
    if (!container)
        container = MakeTemporaryContainer(document);
    else if (!add)
        container->MarkAllForRemoval();
    if (paths.isEmpty())
        return HasPatient(container) ? container : nullptr;

    // The owner of the password dialog is the active window on the calling
    // thread; tasks cannot ask for it themselves.
    m_archiveOwner = worker ? worker->GetParentWnd() : nullptr;
    auto run = std::make_shared<Run>();
    const QString shownPath = paths.join(QLatin1String("; "));

    if (paths.size() > 1 || FolderExists(paths.front())) {
        if (!worker)
            return nullptr;
        return RunOnPool(
            worker, run,
            [this, paths, container, worker, document, unload, run](const std::atomic<bool>& stop) {
                ExpandPaths(paths, container, worker, document, unload, stop, run);
            },
            container, shownPath);
    }

    const QString& path = paths.front();
    // An archive comes before the file task, so that a lone archive handed
    // over as a file still imports.
    if (IsZipFile(path) || openKind == OpenKind::ZipArchive) {
        if (!worker)
            return nullptr;
        return RunOnPool(
            worker, run,
            [this, path, container, worker, document, unload, run](const std::atomic<bool>& stop) {
                ImportArchive(path, container, worker, document, unload, stop, run);
            },
            container, shownPath);
    }
    if (singleFileOnPool && IsFile(path)) {
        if (!worker)
            return nullptr;
        return RunOnPool(
            worker, run,
            [this, path, container, worker, document, unload, run](const std::atomic<bool>& stop) {
                AddToContainerFromFiles(QStringList{path}, container, worker, document, unload, stop, run);
            },
            container, shownPath);
    }

    if (auto fromDicomDir = ReadDicomDir(path, container, document)) {
        if (!HasPatient(fromDicomDir)) {
            Notify(FormatImportText(ImportText::NoImagesFound, path));
            return nullptr;
        }
        return fromDicomDir;
    }
    if (auto single = ImportSingleFile(path, container, document))
        return single;
    if (auto picture = m_kinds->OpenPicture(path))
        return picture;
    Notify(FormatImportText(ImportText::CouldNotOpen, path));
    return HasPatient(container) ? container : nullptr;
}

std::shared_ptr<CCollectionObject> CQVImportFactory::RunOnPool(CWorker* worker, const std::shared_ptr<Run>& run,
                                                               std::function<void(const std::atomic<bool>&)> top,
                                                               const std::shared_ptr<CDicomContainer>& container,
                                                               const QString& shownPath)
{
    // A worker whose pool was stopped by an earlier batch gets a new one
    // first, or the task would be dropped; Run then starts it once only.
    const bool startedEarly = !worker->HasPool();
    if (startedEarly)
        worker->Run();
    SubmitTask(worker, run, std::move(top));
    if (!startedEarly)
        worker->Run();

    const bool onUIThread = IsUIThread();
    for (;;) {
        {
            std::unique_lock lock(run->mutex);
            if (run->condition.wait_for(lock, std::chrono::milliseconds(20),
                                        [&] { return run->outstanding.load() == 0; }))
                break;
        }
        // Stopped (Cancel, shutdown) or the pool is gone: running tasks are
        // joined by Stop below, queued ones are dropped.
        if (worker->IsPoolFinished())
            break;
        if (onUIThread)
            ServePendingBlockingRequests();
        worker->UpdateProgress();
    }
    worker->UpdateProgress();
    worker->Stop();
    if (run->stopSeen.load() || run->dropped.load() > 0)
        m_cancelled = true;

    if (!HasPatient(container)) {
        Notify(FormatImportText(ImportText::NoImagesFound, shownPath));
        return nullptr;
    }
    return container;
}

void CQVImportFactory::ExpandPaths(const QStringList& paths, std::shared_ptr<CDicomContainer> container,
                                   CWorker* worker, IContainerOwner* document, bool unload,
                                   const std::atomic<bool>& stop, const std::shared_ptr<Run>& run)
{
    worker->SetTitleText(unsigned(ImportText::ScanningFolder));
    worker->suspendUpdates = true;
    // Files are queued while the folders are walked, so that reading starts
    // with the first file found and not after the whole tree was listed. The
    // first one is read right here: a viewer shows it as soon as it is filed,
    // and handing it to another thread would first wait for that thread to
    // be woken and scheduled, which on a busy machine takes milliseconds.
    bool firstRead = false;
    auto queue = [&](const QString& file) {
        if (IsDicomDirName(file))
            return;
        if (!firstRead) {
            firstRead = true;
            AddFile(file, container, unload, stop);
            return;
        }
        SubmitTask(worker, run, [this, file, container, unload](const std::atomic<bool>& taskStop) {
            AddFile(file, container, unload, taskStop);
        });
    };
    for (const QString& path : paths) {
        if (stop.load())
            break;
        if (FolderExists(path)) {
            WalkFolder(path, queue, stop);
        } else if (IsFile(path)) {
            if (IsDicomDirName(path))
                ReadDicomDir(path, container, document);
            else if (IsZipFile(path) || m_requestKind == OpenKind::ZipArchive) {
                if (auto extracted = ExtractArchive(path, false, stop))
                    for (const QString& file : *extracted)
                        queue(file);
            } else
                queue(path);
        }
    }
    if (stop.load())
        run->stopSeen = true;
    worker->SetTitleText(unsigned(ImportText::ReadingFiles));
    worker->suspendUpdates = false;
}

void CQVImportFactory::WalkFolder(const QString& folder, const std::function<void(const QString&)>& queue,
                                  const std::atomic<bool>& stop)
{
    // Depth first: the folder's own files in name order, then each
    // sub-folder in name order. Links to folders are neither listed nor
    // followed. The entry type comes from the directory itself, so a folder
    // of thousands of files costs no stat call per file.
    const QString prefix = WithTrailingBackslash(folder);
    const QByteArray nativeFolder = QFile::encodeName(prefix);
    DIR* dir = ::opendir(nativeFolder.constData());
    if (!dir)
        return;
    QStringList files;
    QStringList subFolders;
    while (const dirent* entry = ::readdir(dir)) {
        if (stop.load())
            break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // The program's own temporaries (a write under way, or left by a
        // kill) are never files of the folder.
        if (name[0] == '.' && IsProgramTemporaryName(QFile::decodeName(name)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // Links count as what they point to, but a link to a folder is
            // never descended into.
            struct stat info {
            };
            const QByteArray full = nativeFolder + name;
            if (type == DT_UNKNOWN && ::lstat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                type = DT_DIR;
            else if (::stat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            else
                type = DT_REG;
        }
        const QString path = prefix + QFile::decodeName(name);
        if (type == DT_DIR)
            subFolders << path;
        else
            files << path;
    }
    ::closedir(dir);
    // Directories list their entries in no useful order (ext4 by hash, tmpfs
    // newest first). In name order the first file read, which a viewer shows
    // while the rest loads, is the folder's first (IM0001, slice001, ...),
    // and a folder always imports in the same order.
    auto byName = [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    };
    std::sort(files.begin(), files.end(), byName);
    std::sort(subFolders.begin(), subFolders.end(), byName);
    for (const QString& file : files) {
        if (stop.load())
            return;
        queue(file);
    }
    for (const QString& sub : subFolders) {
        if (stop.load())
            return;
        WalkFolder(sub, queue, stop);
    }
}

void CQVImportFactory::AddToContainerFromFiles(const QStringList& files, std::shared_ptr<CDicomContainer> container,
                                               CWorker* worker, IContainerOwner* document, bool unload,
                                               const std::atomic<bool>& stop, const std::shared_ptr<Run>& run)
{
    if (!container)
        container = MakeTemporaryContainer(document);
    for (const QString& file : files) {
        if (stop.load()) {
            run->stopSeen = true;
            break;
        }
        if (IsDicomDirName(file))
            continue;
        SubmitTask(worker, run, [this, file, container, unload](const std::atomic<bool>& taskStop) {
            AddFile(file, container, unload, taskStop);
        });
    }
    worker->SetTitleText(unsigned(ImportText::ReadingFiles));
    worker->suspendUpdates = false;
}

std::optional<QStringList> CQVImportFactory::ExtractArchive(const QString& path, bool withOwner,
                                                            const std::atomic<bool>& stop)
{
    CZipExtractor extractor(path, withOwner ? m_archiveOwner.data() : nullptr);
    extractor.limits = m_archiveLimits;
    if (m_passwordPrompt)
        extractor.passwordPrompt = [this, path] { return m_passwordPrompt(path); };
    const bool ok = extractor.ExtractZipArchive(&stop);
    if (!extractor.skippedEntries.isEmpty())
        Notify(FormatImportText(ImportText::EntriesSkipped, path, extractor.skippedEntries.size()));
    if (ok)
        return extractor.files;
    // Cancel in the password dialog counts as a cancelled import.
    if (stop.load() || extractor.cancelled)
        m_cancelled = true;
    else if (!extractor.errorText.isEmpty())
        Notify(extractor.errorText);
    return std::nullopt;
}

void CQVImportFactory::ImportArchive(const QString& path, std::shared_ptr<CDicomContainer> container, CWorker* worker,
                                     IContainerOwner* document, bool unload, const std::atomic<bool>& stop,
                                     const std::shared_ptr<Run>& run)
{
    worker->SetTitleText(unsigned(ImportText::ExtractingArchive));
    worker->suspendUpdates = true;
    if (auto files = ExtractArchive(path, true, stop)) {
        AddToContainerFromFiles(*files, std::move(container), worker, document, unload, stop, run);
        return;
    }
    if (stop.load())
        run->stopSeen = true;
    worker->suspendUpdates = false;
}

void CQVImportFactory::AddFile(const QString& filePath, const std::shared_ptr<CDicomContainer>& container, bool unload,
                               const std::atomic<bool>& stop)
{
    m_fileGate.Pass([&stop] { return stop.load(); });
    if (stop.load() || !container)
        return;
    const QString path = ShortcutTarget(filePath);
    if (path.isEmpty())
        return;
    try {
        // The probe looks at the bytes the header read starts with, before
        // anything is parsed: one open per file.
        std::shared_ptr<CDicomObject> read = m_kinds->MakeReader(path);
        if (!read->LoadFileFormat(&LooksLikeDicom))
            return;
        std::shared_ptr<CDicomObject> leaf = m_kinds->Classify(read, true);
        // Without a frame of pixel data a file is no image: opened alone, the
        // image load refuses it, so the scan passes it over too.
        if (!IsFiledByScan(leaf.get()))
            return;
        CDicomObject* kept = container->AddObject(leaf);
        if (!unload)
            return;
        // A file already in the tree keeps its first leaf; that one is unloaded.
        if (kept && kept != leaf.get())
            kept->Unload();
        leaf->Unload();
    } catch (const std::exception&) {
        // Out of memory for this file (an allocation, a thread that could not
        // start): it is passed over like any unreadable file.
    }
}

std::shared_ptr<CDicomContainer> CQVImportFactory::ImportSingleFile(const QString& filePath,
                                                                    std::shared_ptr<CDicomContainer> container,
                                                                    IContainerOwner* document)
{
    const QString path = ShortcutTarget(filePath);
    // The probe reads a few bytes; pictures never reach DCMTK's parser.
    if (path.isEmpty() || !IsDicomFile(path))
        return nullptr;
    try {
        // Every object class reads the file the same way: a file that does not
        // parse is none of them.
        std::shared_ptr<CDicomObject> read = m_kinds->MakeReader(path);
        if (!read->LoadFileFormat())
            return nullptr;
        std::shared_ptr<CDicomObject> leaf = m_kinds->OpenAlone(read, path);
        if (!leaf)
            return nullptr;
        if (!container)
            container = MakeTemporaryContainer(document);
        container->AddObject(leaf);
        return container;
    } catch (const std::exception&) {
        // Out of memory: the file cannot be opened, as an unreadable one.
        return nullptr;
    }
}
