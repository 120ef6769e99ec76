#include "document/QuorvantisDoc.h"

#include "document/DocumentEnvironment.h"
#include "document/DocumentFrame.h"

#include "foundation/Processors.h"
#include "foundation/UITasks.h"
#include "foundation/Worker.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
// Keys above the shared ones of the UI-task queue, three per document.
int NextRefreshKey()
{
    static std::atomic<int> next{1000};
    return next.fetch_add(3);
}

std::atomic<int> g_runningLoaders{0};
} // namespace

CQuorvantisDoc::CQuorvantisDoc()
    : m_contentRefreshKey(NextRefreshKey()), m_receivedRefreshKey(m_contentRefreshKey + 1),
      m_loadResultKey(m_contentRefreshKey + 2)
{
    m_state->alive = m_aliveToken;
    m_state->contentRefreshKey = m_contentRefreshKey;
    m_state->receivedRefreshKey = m_receivedRefreshKey;
    m_state->loadResultKey = m_loadResultKey;
}

CQuorvantisDoc::~CQuorvantisDoc()
{
    if (IsOpen())
        OnCloseDocument();
    DetachAll();
    // The release thread is joined by its own destruction, so a replaced
    // tree is gone before the document.
}

bool CQuorvantisDoc::OnNewDocument()
{
    Notify(nullptr, HintContainerReplaced, nullptr);
    return true;
}

bool CQuorvantisDoc::OnOpenDocument(const QStringList& paths, OpenKind kind)
{
    StopLoader(m_mainLoader);
    AddPathtoMainContainerContainer(paths, QString(), true, kind);
    return true;
}

void CQuorvantisDoc::OnCloseDocument()
{
    m_alive.reset();
    for (auto& t : m_threads)
        t->thread.request_stop();
    {
        // Tasks of the import may wait for a prompt on this thread; they are
        // refused while the series passes are joined.
        CUIThreadJoinScope joining;
        // A worker's pool asked to stop drops its queued files and makes the
        // running ones see the stop flag, without waiting here for a file
        // being parsed.
        for (CWorker* worker : m_state->ListedWorkers())
            worker->RequestStop();
        std::vector<std::unique_ptr<DocumentThread>> left;
        for (auto& t : m_threads)
            if (t->loader && !t->finished.load())
                left.push_back(std::move(t));
        // Series passes look at their stop request before each image: they
        // are joined here, with the loaders that have ended.
        m_threads.clear();
        LeaveThreads(std::move(left));
    }
    m_mainLoader = nullptr;
    m_receivedLoader = nullptr;
}

int CQuorvantisDoc::RunningLoaders()
{
    return g_runningLoaders.load();
}

// --- The current object -------------------------------------------------------

CCollectionObject* CQuorvantisDoc::GetCurrentObject() const
{
    if (!m_frame)
        return nullptr;
    IDocumentView* view = m_frame->GetActiveView();
    if (!view || view->GetViewKind() == IDocumentView::Kind::Database)
        return nullptr;
    return view->GetShownObject();
}

CDicomObject* CQuorvantisDoc::GetCurrentDicomObject() const
{
    return dynamic_cast<CDicomObject*>(GetCurrentObject());
}

CDCMImageObject* CQuorvantisDoc::GetCurrentDCMImageObject() const
{
    CCollectionObject* object = GetCurrentObject();
    if (!object || object->GetType() != CollectionTypeDicomImage)
        return nullptr;
    return dynamic_cast<CDCMImageObject*>(object);
}

bool CQuorvantisDoc::ActiveViewIsDatabase() const
{
    IDocumentView* view = m_frame ? m_frame->GetActiveView() : nullptr;
    return view && view->GetViewKind() == IDocumentView::Kind::Database;
}

void CQuorvantisDoc::ShowObject(CCollectionObject* object, bool makeRoom)
{
    bool touchViews = true;
    if (object) {
        const auto type = object->GetType();
        if (type >= CollectionTypeSeries && type <= CollectionTypeContainer) {
            object = object->GetFirstObject();
            touchViews = object != nullptr; // an empty node leaves the views as they are
        }
    }

    if (touchViews && makeRoom && m_frame) {
        const int kind = m_frame->GetLayoutKind();
        if (kind == IDocumentFrame::LayoutSingle || kind == IDocumentFrame::LayoutStructuredReport) {
            m_frame->SetLayout(IDocumentFrame::LayoutGrid, 1, 2, true);
        } else if (kind == IDocumentFrame::LayoutGrid && !m_frame->ActivateFirstEmptyView()) {
            int rows = m_frame->GetGridRows();
            int columns = m_frame->GetGridColumns();
            if (columns < rows + 2)
                ++columns;
            else
                ++rows;
            m_frame->SetLayout(IDocumentFrame::LayoutGrid, rows, columns, true);
        }
        m_frame->ActivateFirstEmptyView();
    }

    if (touchViews)
        ShowLeaf(object);

    m_title = EnvironmentObjectTitle(object);
    if (m_frame)
        m_frame->OnDocumentTitleChanged(m_title);
}

void CQuorvantisDoc::ShowLeaf(CCollectionObject* object)
{
    if (!m_frame)
        return;
    auto activeKind = [this](IDocumentView::Kind kind) {
        IDocumentView* view = m_frame->GetActiveView();
        return view && view->GetViewKind() == kind ? view : nullptr;
    };
    using Kind = IDocumentView::Kind;

    if (!object) {
        if (IDocumentView* view = activeKind(Kind::Image))
            view->SetObject(nullptr);
        else if (IDocumentView* report = activeKind(Kind::StructuredReport))
            report->SetObject(nullptr);
        return;
    }

    const auto type = object->GetType();
    if (type == CollectionTypeStructuredReport) {
        if (IDocumentView* report = activeKind(Kind::StructuredReport)) {
            report->SetObject(object);
        } else if (IDocumentView* shown = m_frame->SetLayout(IDocumentFrame::LayoutStructuredReport, -1, -1, true)) {
            if (shown->GetViewKind() == Kind::StructuredReport)
                shown->SetObject(object);
        }
        return;
    }
    if (type != CollectionTypeDicomImage && type != CollectionTypeVideo && type != CollectionTypePdf &&
        type != CollectionTypeCommonImage)
        return;

    // Each way is tried until one shows the object: the image tab brought
    // back from the database tab may hold a report, which the single image
    // view then replaces.
    if (IDocumentView* view = activeKind(Kind::Image)) {
        view->SetObject(object);
        return;
    }
    if (m_frame->GetLayoutKind() == IDocumentFrame::LayoutGrid && m_frame->HasGrid() &&
        activeKind(Kind::StructuredReport)) {
        m_frame->SetLayout(IDocumentFrame::LayoutSingle, -1, -1, true);
        if (IDocumentView* view = activeKind(Kind::Image)) {
            view->SetObject(object);
            return;
        }
    }
    if (activeKind(Kind::Database)) {
        m_frame->ShowImageTab();
        if (IDocumentView* view = activeKind(Kind::Image)) {
            view->SetObject(object);
            return;
        }
    }
    if (IDocumentView* main = m_frame->GetMainView()) {
        main->SetObject(object);
        m_frame->SetLayout(IDocumentFrame::LayoutSingle, -1, -1, true);
    }
}

SeriesNoticePoster CQuorvantisDoc::ActiveFrameNoticePoster()
{
    const DocumentEnvironment& environment = GetDocumentEnvironment();
    if (!m_frame || !environment.frameNoticePoster)
        return {};
    return environment.frameNoticePoster(m_frame);
}

void CQuorvantisDoc::OnObjectRemoved(CDicomObject* object)
{
    const auto removed = [this, object] {
        // An object read later for the same file (after a tag edit rewrote
        // it, or when the file is added again) starts without annotations:
        // it must read those stored for the file, or its next store would
        // drop them from the database.
        m_loadedAnnotationPaths.erase(object->GetPath());
        Notify(nullptr, HintObjectRemoved, object);
    };
    if (IsUIThread()) {
        removed();
        return;
    }
    // The object stays alive while the remover waits.
    std::weak_ptr<int> alive = m_aliveToken;
    CallOnUIThreadAndWait<bool>([alive, removed] {
        if (!alive.expired())
            removed();
        return true;
    });
}

// --- Threads --------------------------------------------------------------------

CQuorvantisDoc::DocumentThread* CQuorvantisDoc::StartThread(std::function<void(std::stop_token, DocumentThread*)> task,
                                                            std::atomic<DocumentThread*>* slot)
{
    // Threads that have ended are joined and forgotten, but for those a slot still names: a listening window
    // starts one for every batch of files that arrives, all day.
    std::erase_if(m_threads, [this](const std::unique_ptr<DocumentThread>& t) {
        return t->finished.load() && t.get() != m_mainLoader.load() && t.get() != m_receivedLoader.load();
    });
    auto entry = std::make_unique<DocumentThread>();
    entry->loader = slot != nullptr;
    DocumentThread* self = entry.get();
    // Counted until the task and what it holds are gone.
    struct Counted {
        bool counted;
        explicit Counted(bool loader) : counted(loader)
        {
            if (counted)
                ++g_runningLoaders;
        }
        ~Counted()
        {
            if (counted)
                --g_runningLoaders;
        }
        Counted(Counted&& other) noexcept : counted(std::exchange(other.counted, false)) {}
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) = delete;
    };
    DocumentThread* previous = slot ? slot->exchange(self) : nullptr;
    struct Restore {
        std::atomic<DocumentThread*>* slot;
        DocumentThread* previous;
        DocumentThread* self;
        bool started = false;
        ~Restore()
        {
            if (slot && !started)
                slot->compare_exchange_strong(self, previous);
        }
    } restore{slot, previous, self};
    // Throws std::system_error when no thread can be made; nothing is kept then.
    self->thread =
        std::jthread([task = std::move(task), self, counted = Counted(self->loader)](std::stop_token stop) mutable {
            const Counted running = std::move(counted);
            {
                struct Done {
                    DocumentThread* self;
                    ~Done() { self->finished = true; }
                } done{self};
                LowerThisThreadPriority(PriorityStepWorker);
                auto body = std::move(task); // what the task holds goes before the thread counts as ended
                body(stop, self);
            }
        });
    restore.started = true;
    m_threads.push_back(std::move(entry));
    return self;
}

std::jthread* CQuorvantisDoc::StartDocumentThread(std::function<void(std::stop_token)> task)
{
    return &StartThread([task = std::move(task)](std::stop_token stop, DocumentThread*) { task(stop); })->thread;
}

void CQuorvantisDoc::StopLoader(std::atomic<DocumentThread*>& loader)
{
    DocumentThread* running = loader.load();
    if (!running)
        return;
    loader.compare_exchange_strong(running, nullptr);
    running->thread.request_stop();
    // A loader that registers its worker after this finds its stop request.
    if (CWorker* worker = running->worker.load())
        worker->RequestStop();
    const auto owned =
        std::find_if(m_threads.begin(), m_threads.end(), [running](const auto& t) { return t.get() == running; });
    if (owned == m_threads.end())
        return;
    std::vector<std::unique_ptr<DocumentThread>> left;
    left.push_back(std::move(*owned));
    m_threads.erase(owned);
    LeaveThreads(std::move(left));
}

void CQuorvantisDoc::LeaveThreads(std::vector<std::unique_ptr<DocumentThread>> threads)
{
    std::erase_if(threads, [](const auto& t) { return !t; });
    if (threads.empty())
        return;
    // Joined by a task of its own, which an exit waits for as briefly as for
    // the other background tasks; the process may end without it.
    auto leftover = std::make_shared<std::vector<std::unique_ptr<DocumentThread>>>(std::move(threads));
    RunBackgroundTask([leftover](std::stop_token) {
        const auto ended = [&leftover] {
            return std::all_of(leftover->begin(), leftover->end(), [](const auto& t) { return t->finished.load(); });
        };
        while (!ended()) {
            for (const auto& t : *leftover)
                if (CWorker* worker = t->worker.load())
                    worker->RequestStop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        leftover->clear(); // joins
    });
}

void CQuorvantisDoc::LoaderState::RegisterWorker(CWorker* worker, CWorker* LoaderState::*field, DocumentThread* self)
{
    std::lock_guard lock(workerMutex);
    loaderWorkers.push_back(worker);
    this->*field = worker;
    self->worker = worker;
}

void CQuorvantisDoc::LoaderState::UnregisterWorker(CWorker* worker, CWorker* LoaderState::*field)
{
    std::lock_guard lock(workerMutex);
    std::erase(loaderWorkers, worker);
    if (this->*field == worker)
        this->*field = nullptr;
}

std::vector<CWorker*> CQuorvantisDoc::LoaderState::ListedWorkers()
{
    std::lock_guard lock(workerMutex);
    return loaderWorkers;
}

QStringList CQuorvantisDoc::GetOpenedPaths() const
{
    std::lock_guard lock(m_contentMutex);
    return m_openedPaths;
}

QStringList CQuorvantisDoc::GetReceivedFiles() const
{
    std::lock_guard lock(m_contentMutex);
    return m_receivedFiles;
}

bool CQuorvantisDoc::IsLoaderRunning(const std::atomic<DocumentThread*>& loader)
{
    const DocumentThread* t = loader.load();
    return t && !t->finished.load();
}

bool CQuorvantisDoc::IsMainLoaderRunning() const
{
    return IsLoaderRunning(m_mainLoader);
}

bool CQuorvantisDoc::HasRunningThreads() const
{
    return std::any_of(m_threads.begin(), m_threads.end(), [](const auto& t) { return !t->finished.load(); });
}

bool CQuorvantisDoc::IsReceivedLoaderRunning() const
{
    return IsLoaderRunning(m_receivedLoader);
}
