// Loading the main and the received container on document threads, and the
// UI tasks that hand the result to the observers.
#include "document/QuorvantisDoc.h"

#include "document/DocumentEnvironment.h"
#include "document/DocumentFrame.h"

#include "foundation/FileUtils.h"
#include "foundation/ProgressWorker.h"
#include "foundation/UITasks.h"
#include "foundation/Worker.h"
#include "model/DicomContainer.h"
#include "model/DicomFileReading.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "platform/FreedMemory.h"
#include "platform/StartupTrace.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>

// The patient, study and series texts a rewritten file now holds, read on
// the loader thread. A file edited alone (scope Image) is filed again under
// the nodes that the other files of its series made, which keep the texts
// they read: without these, the edited Series Description showed in the
// overlay but not in the browser or the title.
struct CQuorvantisDoc::RewrittenRecords {
    QString path;
    std::unique_ptr<CDicomPatient> patient;
    std::unique_ptr<CDicomStudy> study;
    std::unique_ptr<CDicomSeries> series;
};

struct CQuorvantisDoc::MainLoad {
    QStringList paths;
    QString pathToShow;
    bool reload = false;
    bool reset = false;
    OpenKind kind = OpenKind::Default;
    std::shared_ptr<CDicomContainer> container;
    QStringList rewritten;
    std::vector<std::shared_ptr<const RewrittenRecords>> records; // filled by the loader
};

namespace {

// Assigned only when it changes: other threads may read the node's texts.
void Take(QString& field, const QString& value)
{
    if (field != value)
        field = value;
}

} // namespace

struct CQuorvantisDoc::ReceivedLoad {
    QStringList newFiles;
    QString pathToShow;
    bool progress = false;
    std::shared_ptr<CDicomContainer> container;
};

std::shared_ptr<CDicomContainer> CQuorvantisDoc::MakeMainContainer()
{
    // The callback runs on the import's threads, also of a loader that a
    // close has left running: it holds the shared state, never the document.
    return std::make_shared<CDicomContainer>(this, [document = this, state = m_state](const CCollectionObject* node) {
        AnnouncePatient(document, *state, node);
    });
}

void CQuorvantisDoc::ResetMainContainer()
{
    std::shared_ptr<CCollectionObject> old = std::move(m_mainContainer);
    m_mainContainer = MakeMainContainer();
    {
        std::lock_guard lock(m_contentMutex);
        m_openedPaths.clear();
    }
    m_loadedAnnotationPaths.clear();
    ShowObject(nullptr, false);
    Notify(nullptr, HintContainerReset, nullptr);
    Notify(nullptr, HintContainerReplaced, nullptr);
    // A large tree is destroyed away from the UI thread, and only after every
    // observer has dropped its pointers into it. Replacing the release thread
    // joins the previous one.
    if (old)
        m_releaseThread = std::jthread([old = std::move(old)](std::stop_token) mutable { old.reset(); });
}

void CQuorvantisDoc::AddPathtoMainContainerContainer(const QStringList& paths, const QString& pathToShow, bool reset,
                                                     OpenKind kind, const QStringList& rewritten)
{
    MainLoad load;
    load.rewritten = rewritten;
    load.reload = paths.isEmpty();
    load.paths = load.reload ? GetOpenedPaths() : paths;
    load.pathToShow = pathToShow;
    load.reset = reset;
    load.kind = kind;
    if (reset || !m_mainContainer)
        ResetMainContainer();
    {
        std::lock_guard lock(m_contentMutex);
        m_state->announcedPatients.clear();
    }
    // A lone picture takes no further files.
    load.container = std::dynamic_pointer_cast<CDicomContainer>(m_mainContainer);
    if (!load.container)
        return;
    StartThread([document = this, state = m_state, load](
                    std::stop_token stop, DocumentThread* self) { RunMainLoader(document, state, load, stop, self); },
                &m_mainLoader);
}

void CQuorvantisDoc::RunMainLoader(CQuorvantisDoc* document, const std::shared_ptr<LoaderState>& state,
                                   const MainLoad& load, std::stop_token stop, DocumentThread* self)
{
    CWorker* worker = CreateProgressWorker(-1);
    state->RegisterWorker(worker, &LoaderState::mainLoaderWorker, self);
    // A close that listed the workers before this one was registered has
    // already asked this thread to stop.
    if (stop.stop_requested()) {
        state->UnregisterWorker(worker, &LoaderState::mainLoaderWorker);
        return;
    }
    const std::uint64_t countBefore = load.container->GetObjectCount();
    {
        // The container reports a patient with every file filed for it; only
        // patients this load adds are announced.
        const auto existing = load.container->GetPatients();
        std::lock_guard lock(state->contentMutex);
        state->mainLoadStop = stop;
        state->announcedPatients.clear();
        for (const auto& patient : existing)
            state->announcedPatients.push_back(patient.get());
    }
    TraceStartupStepOnce("import started");
    CQVImportFactory factory;
    const std::shared_ptr<CCollectionObject> result = factory.AddToDicomContainer(
        load.paths, !load.reset, load.container, true, worker, document, false, false, load.kind);
    TraceStartupStepOnce("import finished");
    state->UnregisterWorker(worker, &LoaderState::mainLoaderWorker);
    if (!result)
        return; // the import has reported why

    // A picture is adopted only into a container that holds nothing: added
    // to open studies it would replace them.
    std::shared_ptr<CCollectionObject> picture;
    if (result->GetType() == CollectionTypeCommonImage && load.container->GetChildCount() == 0)
        picture = result;
    if (!picture && !load.reload && load.container->GetObjectCount() == countBefore) {
        if (!stop.stop_requested())
            state->mainLoader.compare_exchange_strong(self, nullptr);
        return;
    }
    if (stop.stop_requested())
        return;
    if (!load.reload) {
        std::lock_guard lock(state->contentMutex);
        state->openedPaths += load.paths;
    }

    MainLoad finished = load;
    for (const QString& path : load.rewritten) {
        DcmFileFormat file;
        // The header is enough: large values (pixels) stay on the disk.
        if (ReadDicomFile(file, path, DicomFileReadOptions(1024)).bad())
            continue;
        auto records = std::make_shared<RewrittenRecords>();
        records->path = path;
        records->patient = std::make_unique<CDicomPatient>(file.getDataset());
        records->study = std::make_unique<CDicomStudy>(file.getDataset());
        records->series = std::make_unique<CDicomSeries>(file.getDataset());
        finished.records.push_back(std::move(records));
    }
    // The file shown after the edit (the one edited) is taken last: where
    // the files of one series now differ, its nodes show what it holds.
    std::stable_partition(finished.records.begin(), finished.records.end(),
                          [&load](const auto& records) { return records->path != load.pathToShow; });

    // The result replaces a pending patient refresh (and an earlier load's
    // result); a patient refresh queued afterwards leaves it in place.
    // The waiting result holds the tree it filled only weakly: a window
    // closed before the UI thread gets to the result frees its tree (and the
    // images whose frame loaders are still decoding) all the same.
    std::weak_ptr<CDicomContainer> filled = std::exchange(finished.container, nullptr);
    CancelUIThreadTasks(state->contentRefreshKey);
    CancelUIThreadTasks(state->loadResultKey);
    RunOnUIThread(
        [document, alive = state->alive, load = std::move(finished), filled, picture, self]() mutable {
            if (alive.expired())
                return false;
            load.container = filled.lock();
            // The UI thread may take the result before this thread gets to
            // the line below: the load has ended for whoever hears of its
            // result. Unless another load has taken over meanwhile.
            document->m_mainLoader.compare_exchange_strong(self, nullptr);
            return document->FinishMainLoad(load, picture);
        },
        state->loadResultKey);
    // Only now, with the result waiting for the UI thread: in between, one
    // looking for an opening still under way (the start's default-viewer
    // question waits for its first picture) would find neither.
    state->mainLoader.compare_exchange_strong(self, nullptr);
}

bool CQuorvantisDoc::FinishMainLoad(const MainLoad& load, const std::shared_ptr<CCollectionObject>& picture)
{
    {
        std::lock_guard lock(m_contentMutex);
        m_state->announcedPatients.clear();
    }
    // Swapped here, on the UI thread, so no view ever points into a tree
    // that another thread replaced; the empty container it replaces is
    // released after the observers were told.
    std::shared_ptr<CCollectionObject> replaced;
    if (picture && m_mainContainer == load.container)
        replaced = std::exchange(m_mainContainer, picture);
    // The texts of nodes filed from rewritten files, before anyone shows them.
    if (auto* container = dynamic_cast<CDicomContainer*>(m_mainContainer.get())) {
        for (const auto& records : load.records) {
            CDicomObject* object = container->FindObjectByPath(records->path);
            if (!object)
                continue;
            if (CDicomSeries* series = GetParentSeries(object)) {
                Take(series->description, records->series->description);
                Take(series->seriesDate, records->series->seriesDate);
                Take(series->seriesTime, records->series->seriesTime);
            }
            if (CDicomStudy* study = GetParentStudy(object)) {
                Take(study->description, records->study->description);
                Take(study->studyDate, records->study->studyDate);
                Take(study->studyTime, records->study->studyTime);
                Take(study->studyId, records->study->studyId);
                Take(study->accessionNumber, records->study->accessionNumber);
                Take(study->referringPhysicianName, records->study->referringPhysicianName);
            }
            if (CDicomPatient* patient = GetParentPatient(object)) {
                Take(patient->weight, records->patient->weight);
                Take(patient->address, records->patient->address);
            }
        }
    }
    Notify(nullptr, HintContainerContentAdded, nullptr);
    TraceStartupStepOnce("browser filled");

    if (!load.pathToShow.isEmpty()) {
        if (auto* container = dynamic_cast<CDicomContainer*>(m_mainContainer.get()))
            if (CDicomObject* object = container->FindObjectByPath(load.pathToShow)) {
                ShowAndAnnounce(object);
            }
    }
    if (GetCurrentObject())
        return true;
    // A lone picture has no leaf below it: it is shown itself.
    CCollectionObject* first = nullptr;
    if (m_mainContainer)
        first = m_mainContainer->GetType() == CollectionTypeCommonImage ? m_mainContainer.get()
                                                                        : m_mainContainer->GetFirstObject();
    if (first)
        ShowAndAnnounce(first);
    return true;
}

void CQuorvantisDoc::ShowAndAnnounce(CCollectionObject* object)
{
    ShowObject(object, false);
    Notify(nullptr, HintCurrentObjectChanged, object);
}

void CQuorvantisDoc::OnAddPatientToMainContainer(const CCollectionObject* node)
{
    AnnouncePatient(this, *m_state, node);
}

void CQuorvantisDoc::AnnouncePatient(CQuorvantisDoc* document, LoaderState& state, const CCollectionObject* node)
{
    state.mainLoaderFileGate.Pass([&state] {
        std::lock_guard lock(state.contentMutex);
        return state.mainLoadStop.stop_requested();
    });
    const auto* patient = dynamic_cast<const CDicomPatient*>(node);
    if (!patient || !patient->GetFirstObject())
        return;
    std::lock_guard lock(state.contentMutex);
    auto& announced = state.announcedPatients;
    if (std::find(announced.begin(), announced.end(), patient) != announced.end())
        return;
    announced.push_back(patient);
    CancelUIThreadTasks(state.contentRefreshKey);
    RunOnUIThread(
        [document, alive = state.alive] {
            if (alive.expired())
                return false;
            return document->RefreshForNewPatient();
        },
        state.contentRefreshKey);
}

bool CQuorvantisDoc::RefreshForNewPatient()
{
    Notify(nullptr, HintContainerContentAdded, nullptr);
    if (ActiveViewIsDatabase() || GetCurrentObject())
        return true;
    CCollectionObject* first = m_mainContainer ? m_mainContainer->GetFirstObject() : nullptr;
    ShowObject(first, false);
    Notify(nullptr, HintCurrentObjectChanged, first);
    return true;
}

void CQuorvantisDoc::RefreshMainContainer(const QString& pathToShow, const QStringList& rewrittenFiles)
{
    const bool reloadMain =
        !GetOpenedPaths().isEmpty() && m_mainContainer && m_mainContainer->GetType() != CollectionTypeCommonImage;
    const bool reloadReceived = !GetReceivedFiles().isEmpty();
    if (reloadMain)
        StopLoader(m_mainLoader);
    if (reloadReceived)
        StopLoader(m_receivedLoader);
    // A re-read keeps an object already filed under the same path, which
    // would go on showing what the file held before (and under the old
    // patient, study or series): rewritten files are forgotten first.
    for (const QString& path : rewrittenFiles) {
        for (CCollectionObject* root :
             {m_mainContainer.get(), static_cast<CCollectionObject*>(m_receivedContainer.get())}) {
            if (auto* container = dynamic_cast<CDicomContainer*>(root))
                if (CDicomObject* object = container->FindObjectByPath(path))
                    RemoveObject(object);
        }
    }
    if (reloadMain)
        AddPathtoMainContainerContainer(QStringList(), pathToShow, false, OpenKind::Default, rewrittenFiles);
    if (reloadReceived)
        RefreshReceivedContainer(QStringList(), pathToShow, true);
}

// --- Received files ------------------------------------------------------------

void CQuorvantisDoc::RefreshReceivedContainer(const QStringList& newFiles, const QString& pathToShow, bool progress)
{
    ReceivedLoad load;
    load.newFiles = newFiles;
    load.pathToShow = pathToShow;
    load.progress = progress;
    // A container made for the first received files is published by the
    // loader's UI task; loads started meanwhile fill the same one.
    if (m_receivedContainer)
        load.container = m_receivedContainer;
    else {
        if (!m_pendingReceivedContainer)
            m_pendingReceivedContainer = MakeTemporaryContainer(this);
        load.container = m_pendingReceivedContainer;
    }
    StartThread(
        [document = this, state = m_state, load](std::stop_token stop, DocumentThread* self) {
            RunReceivedLoader(document, state, load, stop, self);
        },
        &m_receivedLoader);
}

void CQuorvantisDoc::RunReceivedLoader(CQuorvantisDoc* document, const std::shared_ptr<LoaderState>& state,
                                       const ReceivedLoad& load, std::stop_token stop, DocumentThread* self)
{
    const QString storage = EnvironmentReceivedFilesFolder();
    if (FolderExists(storage) && IsFolderEmpty(storage))
        return;
    const std::shared_ptr<CDicomContainer>& container = load.container;
    QStringList toLoad;
    {
        std::lock_guard lock(state->contentMutex);
        if (load.newFiles.isEmpty()) {
            toLoad = state->receivedFiles;
        } else {
            toLoad = load.newFiles;
            state->receivedFiles += load.newFiles;
        }
    }
    CWorker* worker = load.progress ? static_cast<CWorker*>(CreateProgressWorker(-1)) : CreateWorker();
    state->RegisterWorker(worker, &LoaderState::receivedLoaderWorker, self);
    if (stop.stop_requested()) {
        state->UnregisterWorker(worker, &LoaderState::receivedLoaderWorker);
        return;
    }
    // Without new files every received file is read again in replace mode:
    // what is not found again stays marked and leaves in the UI task.
    // A file that arrived is not held parsed once it is filed: what peers
    // send would otherwise grow the viewer's memory with every file (a data
    // set of small elements takes some twenty times its size once parsed).
    // An object is read again from its file when it is shown; one filed
    // before under the same name (the instance sent again) is freed too, as
    // its file was replaced. A re-read in replace mode leaves the objects
    // already filed as they are (a view may show one).
    const bool arrived = !load.newFiles.isEmpty();
    CQVImportFactory factory;
    const bool loaded =
        factory.AddToDicomContainer(toLoad, arrived, container, false, worker, document, arrived, true) != nullptr;
    // Files arriving together were parsed side by side (a few hundred MB each
    // at most): what the allocator keeps of that burst goes back to the system.
    if (arrived)
        ReturnFreedMemoryToSystem();
    state->UnregisterWorker(worker, &LoaderState::receivedLoaderWorker);
    if (stop.stop_requested())
        return;
    state->receivedLoader.compare_exchange_strong(self, nullptr);

    const int key = state->receivedRefreshKey;
    CancelUIThreadTasks(key);
    RunOnUIThread(
        [document, alive = state->alive, load, loaded] {
            if (alive.expired())
                return false;
            return document->FinishReceivedLoad(load, load.container, loaded);
        },
        key);
}

bool CQuorvantisDoc::FinishReceivedLoad(const ReceivedLoad& load, const std::shared_ptr<CDicomContainer>& container,
                                        bool loaded)
{
    // Objects of a replace-mode read that were not found again leave now;
    // each is announced while it is still alive.
    container->RemoveMarked();
    std::shared_ptr<CDicomContainer> released;
    if (loaded) {
        m_receivedContainer = container;
        if (m_pendingReceivedContainer == container)
            m_pendingReceivedContainer.reset();
    } else if (m_receivedContainer == container) {
        // Nothing was read (the container holds no patient): it goes once the
        // observers were told.
        released = std::move(m_receivedContainer);
    }
    Notify(nullptr, HintReceivedContainerChanged, nullptr);

    if (!load.pathToShow.isEmpty() && m_receivedContainer)
        if (CDicomObject* object = m_receivedContainer->FindObjectByPath(load.pathToShow))
            ShowAndAnnounce(object);
    if (ActiveViewIsDatabase() || GetCurrentObject())
        return true;
    if (m_receivedContainer) {
        CCollectionObject* first = m_receivedContainer->GetFirstObject();
        ShowObject(first, false);
        Notify(nullptr, HintCurrentObjectChanged, first);
    }
    return true;
}
