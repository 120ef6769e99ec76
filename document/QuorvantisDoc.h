#pragma once
// The document of one top-level window: everything the window has opened
// (the main container) and everything the storage service has received (the
// received container), the threads that load them, and the observer subject
// every view and pane of the window listens to.
//
// Threads: the document lives on the UI thread. Its loaders run on document
// threads and reach the views only through UI tasks; the trees the views
// point into are swapped, emptied and released only on the UI thread, after
// the observers were told.
#include "document/SObserver.h"
#include "foundation/TestGate.h"
#include "import/QVImportFactory.h"
#include "model/ContainerOwner.h"
#include "model/FrameGeometry.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

class CAnnotationObject;
class CCollectionObject;
class CDCMImageObject;
class CDicomContainer;
class CDicomObject;
class CDicomPatient;
class CDicomSeries;
class CImageObject;
class CBaseObject;
class CWorker;
class IDocumentFrame;
class IDocumentView;

// One navigation step: the object to show (null when the current one stays)
// and the frame to select (-1 when the frame is not to be set).
struct NavigationResult {
    CCollectionObject* object = nullptr;
    int frame = -1;
};

class CQuorvantisDoc : public CSObserver, public IContainerOwner
{
public:
    CQuorvantisDoc();
    ~CQuorvantisDoc() override;
    CQuorvantisDoc(const CQuorvantisDoc&) = delete;
    CQuorvantisDoc& operator=(const CQuorvantisDoc&) = delete;

    // --- Lifetime ---------------------------------------------------------
    // A new, empty document: observers rebuild their trees.
    bool OnNewDocument();
    // Stops a running main loader without waiting for it, then loads the
    // paths into a fresh main container. Always true: the loader reports its
    // own failures.
    bool OnOpenDocument(const QStringList& paths, OpenKind kind = OpenKind::Default);
    // Stops every document thread and its workers; queued UI tasks of this
    // document do nothing afterwards. Loaders are not waited for: one that
    // has not ended (a parse looks at its stop request only between files)
    // is left to end on its own, keeping only what it shares with the
    // document, and is joined by a background task, which an exit waits for
    // briefly. Series passes are joined. The caller then destroys the frame
    // and the document.
    void OnCloseDocument();
    bool IsOpen() const { return m_alive != nullptr; }
    // Loader threads of every document that have not ended yet, those
    // stopped and left to end on their own included.
    static int RunningLoaders();

    // The window showing this document (null while it has none). The frame
    // sets it when it is made and clears it before it goes.
    void SetFrame(IDocumentFrame* frame) { m_frame = frame; }
    IDocumentFrame* GetFrame() const { return m_frame; }

    const QString& GetTitle() const { return m_title; }

    // --- The current object ---------------------------------------------
    // The object of the frame's active view (image or structured-report
    // view); null without a frame, an active view, or with the database tab.
    CCollectionObject* GetCurrentObject() const;
    CDicomObject* GetCurrentDicomObject() const;
    // A DICOM image (type 1) only.
    CDCMImageObject* GetCurrentDCMImageObject() const;
    // Puts the object (a node shows its first leaf) into a view of the
    // frame, first making room for it in the grid when asked; renews the
    // title. Sends no notification.
    void ShowObject(CCollectionObject* object, bool makeRoom);

    // --- Annotations (UI thread) -----------------------------------------
    // A finished drawing joins the current image at the active view's frame
    // (annotations are switched on first so it shows). False for none.
    bool AddAnnotation(const std::shared_ptr<CAnnotationObject>& annotation);
    // As AddAnnotation, then copies onto every image of the study sharing
    // the frame of reference where the point (image pixels) projects inside
    // or at most 50 pixels outside; stores every changed image together.
    bool AddSpineLabel(const std::shared_ptr<CAnnotationObject>& label, float x, float y);
    // Moves every copy of a moved label (same vertebra text) and stores them.
    void UpdateSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label, int frame);
    // Removes every spine label with the label's text from the study (and
    // its reformatted series), the label itself included, and stores every
    // changed image in one transaction.
    void DeleteSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label);
    // Reads what the database keeps for an image, once per path.
    void LoadAnnotationsFromDatabase(CBaseObject* image);
    static void SaveAnnotationsToDatabase(CImageObject* image);
    void OnDeleteAllInImage();
    bool CanDeleteAllInImage() const;
    void OnDeleteAllInSeries();
    bool CanDeleteAllInSeries() const;
    void OnDeleteAllAnnotations();
    bool CanDeleteAllAnnotations() const;
    void OnDeleteAllSavedInDatabase();

    // Annotation files of the current image or of its series. A file that
    // cannot be read, parsed or checked applies nothing and answers false
    // with a message; writes replace the old file only once complete.
    bool SaveImageAnnotationsFile(const QString& path, QString* error);
    bool LoadImageAnnotationsFile(const QString& path, QString* error);
    bool SaveSeriesAnnotationsFile(const QString& path, QString* error);
    bool LoadSeriesAnnotationsFile(const QString& path, QString* error);

    // --- Navigation (UI thread) ----------------------------------------
    // One step from an object and frame. Level 0 steps through the frames
    // of the object only and otherwise walks like level 1 (the series); 2
    // the study, 3 the patient, 4 everything opened.
    NavigationResult FindNextObject(CCollectionObject* object, bool wrap, int level, bool includeFrames,
                                    int currentFrame) const;
    NavigationResult FindPreviousObject(CCollectionObject* object, bool wrap, int level, bool includeFrames,
                                        int currentFrame) const;
    // The navigation commands are enabled while a DICOM object is current.
    bool CanNavigate() const;
    // Runs one of the navigation commands (ID_VIEW_NEXT_IMAGE ... of the
    // "Browse images" menu and its keys); false for other ids.
    bool RunNavigationCommand(int id);

    // --- Options that reach the opened material (DocumentOptions.cpp) ---
    // Gives every series of both containers the default window of the
    // options (file, full dynamic or the custom centre and width) and tells
    // the views once.
    void ApplyDefaultWindowLevelToSeries();
    // The frame's title from the current object and the title options.
    void UpdateTitle();
    // The DICOM files the scope covers from the current DICOM object (All:
    // the main container's, then the received ones); empty without one.
    QStringList CollectScopeFiles(int scope) const;

    // --- Series transforms, image size and filters (DocumentTransforms.cpp)
    // A change of one image (mirror, turn, filter, restore): true when it
    // changed the image. Copied to a document thread, so it captures values.
    using ImageTransformFn = std::function<bool(CImageObject*)>;
    enum class TransformResult { NoImage, Applied, Unchanged, Failed };
    // The current image changes at once; the other images of its DICOM
    // series follow on a document thread. Passes run one at a time in
    // command order, and an image never takes a later transform before an
    // earlier one. Failed: a DICOM image refused (the caller tells the user).
    TransformResult SeriesTransform(const ImageTransformFn& transform);
    // ID_IMAGE_FLIP_HORIZONTAL/VERTICAL, ID_IMAGE_ROTATE_LEFT/RIGHT and
    // ID_IMAGE_RESTORE_ORIENTATION.
    TransformResult RunOrientationCommand(int id);
    bool CanRunOrientationCommand(int id) const;
    // Restore orientation; on a reformatted image the plane is built again
    // from its source instead.
    TransformResult OnImageFlipRotateRestore();
    // An image object is current (image size, clipboard, exports).
    bool CanRunImageCommand() const;
    // The image-size step: unit 0 percent of the current size, 1 pixels.
    // Sizes outside 1..kMaxImageSide a side, an unknown unit or no image are
    // refused: false, image unchanged, nothing notified.
    static constexpr int kMaxImageSide = 16384;
    bool ResizeCurrentImage(int unit, double width, double height);
    // The filter commands without a parameter dialog and ID_FILTER_CLEAR.
    TransformResult RunFilterCommand(int id);
    // Every filter command's state, the iteration filters' included.
    bool CanRunFilterCommand(int id) const;
    // Edge (the morphological gradient), dilation, erosion, opening and
    // closing run with the count the user gave (at least 1).
    static bool IsIterationFilter(int id);
    TransformResult RunIterationFilter(int id, int iterations);
    // Whether a series pass is queued or running; waits (UI thread, tests
    // and shutdown paths) until none is.
    bool IsSeriesTransformRunning() const;
    void WaitForSeriesTransforms();
    // Passes over the series are cut short and awaited: call before a
    // reformatted series is freed.
    void StopSeriesPasses(const CDicomSeries* series);

    // --- Threads and loading ---------------------------------------------
    // Runs the task on a stoppable thread kept until the document closes, or
    // once it has ended, until the next thread starts.
    std::jthread* StartDocumentThread(std::function<void(std::stop_token)> task);

    // Replaces the main container by a new empty one (the old tree is
    // released on a thread of its own once the observers were told).
    void ResetMainContainer();
    // Loads the paths into the main container on a document thread; no
    // paths: every path opened so far again. Does not stop a running loader.
    // `rewritten`: files a tag edit rewrote; the patient, study and series
    // they are filed under show the texts those files now hold.
    void AddPathtoMainContainerContainer(const QStringList& paths, const QString& pathToShow, bool reset,
                                         OpenKind kind = OpenKind::Default, const QStringList& rewritten = {});
    // Adds the paths to the opened material (an empty main container is made
    // first when there is none). False, nothing loaded, while the main
    // container is a lone picture or for no paths.
    bool AddPathsToMainContainer(const QStringList& paths);
    bool CanAddPathsToMainContainer() const;
    // Reloads what this document holds: opened paths and received files.
    // Files in `rewrittenFiles` changed on disk since they were read: their
    // objects leave the trees first and the files are filed again as they
    // now are (an edited name may put them under another patient).
    void RefreshMainContainer(const QString& pathToShow, const QStringList& rewrittenFiles = {});
    // Merges received files (none: reads every received file again, removing
    // what is gone) into the received container on a document thread.
    void RefreshReceivedContainer(const QStringList& newFiles, const QString& pathToShow, bool progress);
    // Patient-added callback of the main container (import threads).
    void OnAddPatientToMainContainer(const CCollectionObject* node);

    // A file object leaves one of the trees: observers hear it on the UI
    // thread while it is still alive.
    void OnObjectRemoved(CDicomObject* object) override;
    SeriesNoticePoster ActiveFrameNoticePoster() override;
    // Takes the object (a leaf or any level, or a whole container's content)
    // out of its tree: every leaf under it is announced with HintObjectRemoved
    // while alive, then the object and the parents it leaves empty go. A lone
    // picture resets the main container. False for an object of neither tree.
    bool RemoveObject(CCollectionObject* object);
    // A file filed from its header alone (met in a folder, a list or an
    // archive) that does not open when it is first shown gets the verdict a
    // file opened by itself gets: the user is told "Could not open file %s"
    // and the object leaves its tree. Both happen from the event loop, once
    // the caller is done with the object; a second view refusing it too adds
    // nothing.
    void RefuseUnopenedObject(const CCollectionObject* object);

    // --- Grid-wide display: cross-reference lines, 3D cursor, sorting,
    // filling the grid (DocumentCrossReference.cpp, DocumentGrid.cpp) ------
    // In grid layout, gives every image cell the lines where the slices of
    // the active image (of the active window, maybe another document's) cut
    // the cell's image; outside a grid nothing changes.
    void UpdateCrossReferenceLines();
    // The 3D cursor at a point in patient space (mm): every grid cell but
    // `source` steps to its slice nearest the point, and every cell marks it.
    void SetCursor3DPosition(const Vector3& point, const IDocumentView* source);
    void HideCursor3D();
    bool IsCursor3DOn() const { return m_cursor3DOn; }
    const Vector3& GetCursor3DPoint() const { return m_cursor3DPoint; }
    // Re-sorts the series of the container holding the current object by
    // the series sort setting.
    void ResortCurrentContainerSeries();
    // Shows every series of the node's patient (every patient's for a
    // container) in a grid of its own, first objects in tree order.
    void OpenAllSeriesOfPatient(CCollectionObject* node);
    bool CanOpenAllSeriesOfPatient() const;
    // A 1 x 1 grid grown one cell per further object; with `announce` each
    // object shown is told as the current object.
    void FillGrid(const std::vector<CCollectionObject*>& objects, bool announce);
    // The current series in three cells: axial, coronal and sagittal.
    void ShowAllPlanes();
    bool CanShowAllPlanes() const;

    // --- State for the window layer and tests -----------------------------
    // UI thread.
    const std::shared_ptr<CCollectionObject>& GetMainContainer() const { return m_mainContainer; }
    const std::shared_ptr<CDicomContainer>& GetReceivedContainer() const { return m_receivedContainer; }
    // Copies, safe from any thread.
    QStringList GetOpenedPaths() const;
    QStringList GetReceivedFiles() const;
    bool IsMainLoaderRunning() const;
    bool IsReceivedLoaderRunning() const;
    // Whether any document thread has not ended yet.
    bool HasRunningThreads() const;
    std::size_t GetThreadCount() const { return m_threads.size(); }
    // Tests only. The main loader passes this gate with each file it has
    // filed into the main container, on the import's threads; the question
    // answers whether the load was asked to stop.
    CTestGate& MainLoaderFileGate() { return m_state->mainLoaderFileGate; }
    // Tests only. A series pass passes this gate before each image it takes;
    // the question answers whether the pass was asked to stop.
    CTestGate& SeriesPassGate() { return m_seriesPassGate; }

private:
    // Owned by the document until it closes, or once ended until the next
    // thread starts; a loader the close does not wait for is owned by the
    // task that joins it. Members in this order: the thread is joined before
    // the flag it sets goes.
    struct DocumentThread {
        std::atomic<bool> finished{false};
        bool loader = false; // a main or received loader
        // The loader's worker once it has one (owned by the application): a
        // stopped loader's own, asked to stop until the loader has ended.
        std::atomic<CWorker*> worker{nullptr};
        std::jthread thread;
    };
    // What a loader thread uses while it runs, shared with the document: a
    // loader left running by a close (its parse does not look at the stop
    // request) keeps this alive and touches nothing else of the document
    // but UI tasks, which do nothing once the document is closed.
    struct LoaderState {
        // Guards announcedPatients, mainLoadStop and the two path lists;
        // never held with workerMutex nor while a thread is joined.
        std::mutex contentMutex;
        std::vector<const CDicomPatient*> announcedPatients;
        std::stop_token mainLoadStop; // of the latest main load
        QStringList openedPaths;
        QStringList receivedFiles;
        std::mutex workerMutex;
        std::vector<CWorker*> loaderWorkers; // owned by the application
        CWorker* mainLoaderWorker = nullptr;
        CWorker* receivedLoaderWorker = nullptr;
        std::atomic<DocumentThread*> mainLoader{nullptr};
        std::atomic<DocumentThread*> receivedLoader{nullptr};
        CTestGate mainLoaderFileGate;
        std::weak_ptr<int> alive;
        int contentRefreshKey = 0;
        int receivedRefreshKey = 0;
        // The main loader's result has a key of its own: a loader stopped
        // and still filing, which replaces pending patient refreshes, never
        // drops the result of the load that took over.
        int loadResultKey = 0;

        // Per loader: a stopped loader still running beside the one that took
        // over removes only its own worker.
        void RegisterWorker(CWorker* worker, CWorker* LoaderState::*field, DocumentThread* self);
        void UnregisterWorker(CWorker* worker, CWorker* LoaderState::*field);
        std::vector<CWorker*> ListedWorkers();
    };
    struct MainLoad;
    struct ReceivedLoad;
    struct RewrittenRecords;

    // `slot`, when given, names the thread before it starts, so a task that
    // ends at once finds itself there.
    DocumentThread* StartThread(std::function<void(std::stop_token, DocumentThread*)> task,
                                std::atomic<DocumentThread*>* slot = nullptr);
    // Requests stop and asks the loader's worker to stop, then hands the
    // thread to LeaveThreads; returns at once.
    void StopLoader(std::atomic<DocumentThread*>& loader);
    // A background task asks the threads' workers to stop (again, should an
    // import start a new pool meanwhile) until each thread has ended, and
    // joins them. They hold only what they share with the document.
    static void LeaveThreads(std::vector<std::unique_ptr<DocumentThread>> threads);
    static bool IsLoaderRunning(const std::atomic<DocumentThread*>& loader);
    std::shared_ptr<CDicomContainer> MakeMainContainer();

    // Loader threads. `document` is used only inside UI tasks, which do
    // nothing once it has closed; the thread itself uses `state`.
    static void RunMainLoader(CQuorvantisDoc* document, const std::shared_ptr<LoaderState>& state, const MainLoad& load,
                              std::stop_token stop, DocumentThread* self);
    static void AnnouncePatient(CQuorvantisDoc* document, LoaderState& state, const CCollectionObject* node);
    bool FinishMainLoad(const MainLoad& load, const std::shared_ptr<CCollectionObject>& picture);
    static void RunReceivedLoader(CQuorvantisDoc* document, const std::shared_ptr<LoaderState>& state,
                                  const ReceivedLoad& load, std::stop_token stop, DocumentThread* self);
    bool FinishReceivedLoad(const ReceivedLoad& load, const std::shared_ptr<CDicomContainer>& container, bool loaded);
    bool RefreshForNewPatient();
    // Shows `object` and tells the observers (UI tasks of the loaders).
    void ShowAndAnnounce(CCollectionObject* object);
    bool ActiveViewIsDatabase() const;

    IDocumentView* ActiveImageView() const;
    void ShowAndAnnounceStep(CCollectionObject* object, bool setFrame);
    void StepImage(bool forward);
    void StepSeries(bool forward);
    void StepPatient(int command);
    void StepInSeries(bool forward, int steps);

    // Every leaf kind a view can show; a node shows its first leaf.
    void ShowLeaf(CCollectionObject* object);

    struct Attached {
        CImageObject* image = nullptr;
        int frame = 0;
    };
    Attached AttachToCurrentFrame(const std::shared_ptr<CAnnotationObject>& annotation);

    Vector3 m_cursor3DPoint{0.0, 0.0, 0.0}; // UI thread
    bool m_cursor3DOn = false;

    // Series passes (DocumentTransforms.cpp): queued in command order and
    // drained by one document thread at a time.
    struct SeriesPass;
    void QueueSeriesPass(std::shared_ptr<SeriesPass> pass);
    void DrainSeriesPasses(std::stop_token stop);
    // Gives the image the transforms of earlier passes it has not had yet.
    void CatchUpPendingPasses(CImageObject* image);
    bool RestoreReconstructedImage(CDCMImageObject* image);
    mutable std::mutex m_passMutex;
    std::vector<std::shared_ptr<SeriesPass>> m_passes; // m_passMutex; front runs
    bool m_passDrainerRunning = false;                 // m_passMutex

    std::set<QString> m_loadedAnnotationPaths;            // UI thread
    std::shared_ptr<CDicomContainer> m_receivedContainer; // UI thread
    // Made for the first received files, published when they were read.
    std::shared_ptr<CDicomContainer> m_pendingReceivedContainer; // UI thread
    std::shared_ptr<CCollectionObject> m_mainContainer;          // UI thread
    QString m_title;
    IDocumentFrame* m_frame = nullptr;

    const std::shared_ptr<LoaderState> m_state = std::make_shared<LoaderState>();
    // The document's names for what it shares with its loaders.
    std::mutex& m_contentMutex = m_state->contentMutex;
    QStringList& m_openedPaths = m_state->openedPaths;     // m_contentMutex
    QStringList& m_receivedFiles = m_state->receivedFiles; // m_contentMutex
    std::atomic<DocumentThread*>& m_mainLoader = m_state->mainLoader;
    std::atomic<DocumentThread*>& m_receivedLoader = m_state->receivedLoader;

    CTestGate m_seriesPassGate;

    std::vector<std::unique_ptr<DocumentThread>> m_threads; // UI thread
    std::jthread m_releaseThread;

    // UI-task keys of this document's content and received-files refreshes.
    // A document replaces only its own pending refresh: with keys shared by
    // all documents, one window's load would drop another's final refresh
    // and leave that window empty.
    const int m_contentRefreshKey;
    const int m_receivedRefreshKey;
    const int m_loadResultKey;

    // Alive until OnCloseDocument; UI tasks hold a weak reference and do
    // nothing once it is gone. Threads copy the token, which never changes,
    // never m_alive itself.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    const std::weak_ptr<int> m_aliveToken{m_alive};
};
