// Mirrors, quarter turns, restore, resize and the image filters of the shown
// image, carried to the rest of its series on a document thread.
//
// Ordering: every image of a series must take the transforms in the order
// the user gave them (a mirror then a turn is not a turn then a mirror).
// Passes therefore run one at a time, front of the queue first, and each
// pass records the images it has handled ("claimed"). An image that becomes
// current before an earlier pass reached it is given that pass's transform
// on the UI thread first, so it never sees a later transform before an
// earlier one.
#include "document/DocumentFrame.h"
#include "document/FrameServices.h"
#include "document/QuorvantisDoc.h"

#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/FrameGeometry.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "resources/ResourceIds.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <system_error>

struct CQuorvantisDoc::SeriesPass {
    ImageTransformFn transform;
    // The series' objects when the command ran: they, and the trees that own
    // their series, stay alive while the pass walks them.
    std::vector<std::shared_ptr<CDicomObject>> objects;
    std::shared_ptr<CCollectionObject> mainContainer;
    std::shared_ptr<CDicomContainer> receivedContainer;
    // The series itself when a study holds it, so that removing it from the
    // tree does not free it under the pass (reformatted series are owned by
    // their source and are stopped with StopSeriesPasses instead).
    std::shared_ptr<CDicomSeries> seriesHold;
    const CDicomSeries* series = nullptr; // identity only, never dereferenced
    // Held while one image is transformed, so the UI thread's catch-up and
    // the pass never transform the same image at once.
    std::mutex mutex;
    std::set<const CCollectionObject*> claimed; // mutex
    std::atomic<bool> cancelled{false};
};

namespace {

// UI-task key of the one-off repaint after the passes ended (never cancelled).
constexpr int kOneOffTaskKey = 2;

// Kernels of the filter commands, row-major. The four-decimal coefficients
// are the program's own and are not normalised (Average sums to 0.9999).
constexpr std::array<float, 9> kAverage = {0.1111f, 0.1111f, 0.1111f, 0.1111f, 0.1111f,
                                           0.1111f, 0.1111f, 0.1111f, 0.1111f};
constexpr std::array<float, 9> kMotionBlur = kAverage; // one row of nine
constexpr std::array<float, 9> kGaussian = {0.0113f, 0.0838f, 0.0113f, 0.0838f, 0.6193f,
                                            0.0838f, 0.0113f, 0.0838f, 0.0113f};
constexpr std::array<float, 9> kUnsharp = {-0.1667f, -0.6667f, -0.1667f, -0.6667f, 4.3333f,
                                           -0.6667f, -0.1667f, -0.6667f, -0.1667f};
// Half the unsharp mask's detail added to the image: the neighbours at half
// weight, the centre chosen so that the weights sum to 1 and a flat area
// keeps its grey.
constexpr std::array<float, 9> kSharpen = {-0.08335f, -0.33335f, -0.08335f, -0.33335f, 2.6668f,
                                           -0.33335f, -0.08335f, -0.33335f, -0.08335f};

bool ApplyKernel(CImageObject* image, const std::array<float, 9>& kernel, int rows, int columns)
{
    if (!image)
        return false;
    return image->Filter(kernel.data(), rows, columns);
}

CQuorvantisDoc::ImageTransformFn FilterTransform(int id)
{
    switch (id) {
    case ID_FILTER_BLUR_AVERAGE:
        return [](CImageObject* i) { return ApplyKernel(i, kAverage, 3, 3); };
    case ID_FILTER_BLUR:
        return [](CImageObject* i) { return i && i->FilterBlur(1.0f); };
    case ID_FILTER_BLUR_MORE:
        return [](CImageObject* i) { return i && i->FilterBlur(2.0f); };
    case ID_FILTER_BLUR_MOTION:
        return [](CImageObject* i) { return ApplyKernel(i, kMotionBlur, 1, 9); };
    case ID_FILTER_BLUR_GAUSSIAN:
        return [](CImageObject* i) { return ApplyKernel(i, kGaussian, 3, 3); };
    case ID_FILTER_EDGE_SOBEL:
        return [](CImageObject* i) { return i && i->FilterEdge(EdgeSobel, 1); };
    case ID_FILTER_EDGE_CANNY:
        return [](CImageObject* i) { return i && i->FilterEdge(EdgeCanny, 1); };
    case ID_FILTER_EDGE_LOG:
        return [](CImageObject* i) { return i && i->FilterEdge(EdgeLaplacianOfGaussian, 1); };
    case ID_FILTER_SHARPEN:
        return [](CImageObject* i) { return ApplyKernel(i, kSharpen, 3, 3); };
    case ID_FILTER_UNSHARP:
        return [](CImageObject* i) { return ApplyKernel(i, kUnsharp, 3, 3); };
    default:
        return {};
    }
}

// The morphological operation of an iteration filter command, or nullopt.
std::optional<eMorhlogical> IterationOperation(int id)
{
    switch (id) {
    case ID_FILTER_EDGE:
        return MorphGradient;
    case ID_FILTER_DILATION:
        return MorphDilation;
    case ID_FILTER_EROSION:
        return MorphErosion;
    case ID_FILTER_OPENING:
        return MorphOpening;
    case ID_FILTER_CLOSING:
        return MorphClosing;
    default:
        return std::nullopt;
    }
}

CQuorvantisDoc::ImageTransformFn OrientationTransform(int id)
{
    switch (id) {
    case ID_IMAGE_FLIP_HORIZONTAL:
        return [](CImageObject* i) { return i && i->Flip(true); };
    case ID_IMAGE_FLIP_VERTICAL:
        return [](CImageObject* i) { return i && i->Flip(false); };
    case ID_IMAGE_ROTATE_LEFT:
        return [](CImageObject* i) { return i && i->Rotate(true); };
    case ID_IMAGE_ROTATE_RIGHT:
        return [](CImageObject* i) { return i && i->Rotate(false); };
    default:
        return {};
    }
}

// Poll interval while the UI thread waits for a pass to let go of a series.
constexpr auto kPassPoll = std::chrono::milliseconds(2);

} // namespace

// --- The commands ------------------------------------------------------------------

CQuorvantisDoc::TransformResult CQuorvantisDoc::RunOrientationCommand(int id)
{
    if (id == ID_IMAGE_RESTORE_ORIENTATION)
        return OnImageFlipRotateRestore();
    ImageTransformFn transform = OrientationTransform(id);
    return transform ? SeriesTransform(transform) : TransformResult::NoImage;
}

bool CQuorvantisDoc::CanRunOrientationCommand(int id) const
{
    const auto* image = dynamic_cast<const CImageObject*>(GetCurrentObject());
    if (!image)
        return false;
    if (id == ID_IMAGE_RESTORE_ORIENTATION)
        return image->IsTransformed() || image->IsResized();
    return static_cast<bool>(OrientationTransform(id));
}

bool CQuorvantisDoc::CanRunImageCommand() const
{
    return dynamic_cast<const CImageObject*>(GetCurrentObject()) != nullptr;
}

CQuorvantisDoc::TransformResult CQuorvantisDoc::OnImageFlipRotateRestore()
{
    if (CDCMImageObject* image = GetCurrentDCMImageObject(); image && RestoreReconstructedImage(image))
        return TransformResult::Applied;
    return SeriesTransform([](CImageObject* i) { return i && i->ResetTransform(); });
}

bool CQuorvantisDoc::ResizeCurrentImage(int unit, double width, double height)
{
    auto* image = dynamic_cast<CImageObject*>(GetCurrentObject());
    if (!image)
        return false;
    double newWidth = 0.0;
    double newHeight = 0.0;
    if (unit == 0) {
        newWidth = std::trunc(static_cast<double>(image->GetWidth()) * width / 100.0);
        newHeight = std::trunc(static_cast<double>(image->GetHeight()) * height / 100.0);
    } else if (unit == 1) {
        newWidth = std::trunc(width);
        newHeight = std::trunc(height);
    } else {
        return false;
    }
    // Written so that NaN fails too. Every frame is rebuilt at once, so the
    // side is bounded well below what the pixel format could carry.
    auto inRange = [](double side) { return side >= 1.0 && side <= kMaxImageSide; };
    if (!inRange(newWidth) || !inRange(newHeight))
        return false;
    image->Resize(static_cast<std::uint32_t>(newWidth), static_cast<std::uint32_t>(newHeight));
    Notify(nullptr, HintImageChanged, nullptr);
    return true;
}

CQuorvantisDoc::TransformResult CQuorvantisDoc::RunFilterCommand(int id)
{
    if (id == ID_FILTER_CLEAR)
        return OnImageFlipRotateRestore();
    ImageTransformFn transform = FilterTransform(id);
    return transform ? SeriesTransform(transform) : TransformResult::NoImage;
}

bool CQuorvantisDoc::CanRunFilterCommand(int id) const
{
    const auto* image = dynamic_cast<const CImageObject*>(GetCurrentObject());
    if (!image)
        return false;
    switch (id) {
    case ID_FILTER_BLUR:
    case ID_FILTER_BLUR_MORE:
        return image->CanFilterBlur();
    case ID_FILTER_BLUR_AVERAGE:
    case ID_FILTER_BLUR_MOTION:
    case ID_FILTER_BLUR_GAUSSIAN:
    case ID_FILTER_SHARPEN:
    case ID_FILTER_UNSHARP:
        return image->CanFilter();
    case ID_FILTER_EDGE_SOBEL:
    case ID_FILTER_EDGE_CANNY:
    case ID_FILTER_EDGE_LOG:
        return image->CanFilterEdge();
    case ID_FILTER_CLEAR:
        return image->IsFiltered();
    default:
        return IterationOperation(id) && image->CanFilterMorhological();
    }
}

bool CQuorvantisDoc::IsIterationFilter(int id)
{
    return IterationOperation(id).has_value();
}

CQuorvantisDoc::TransformResult CQuorvantisDoc::RunIterationFilter(int id, int iterations)
{
    const std::optional<eMorhlogical> operation = IterationOperation(id);
    if (!operation || iterations < 1)
        return TransformResult::NoImage;
    return SeriesTransform(
        [kind = *operation, iterations](CImageObject* i) { return i && i->FilterMorhological(kind, iterations); });
}

// --- The series transform ------------------------------------------------------------

CQuorvantisDoc::TransformResult CQuorvantisDoc::SeriesTransform(const ImageTransformFn& transform)
{
    if (!transform)
        return TransformResult::NoImage;
    CDCMImageObject* current = GetCurrentDCMImageObject();
    if (!current) {
        // An ordinary picture changes alone; its refusal is not reported.
        auto* image = dynamic_cast<CImageObject*>(GetCurrentObject());
        if (!image)
            return TransformResult::NoImage;
        if (!transform(image))
            return TransformResult::Unchanged;
        Notify(nullptr, HintImageChanged, nullptr);
        return TransformResult::Applied;
    }

    CatchUpPendingPasses(current);
    if (CDicomSeries* series = GetParentSeries(current)) {
        auto pass = std::make_shared<SeriesPass>();
        pass->transform = transform;
        pass->objects = series->GetObjects();
        pass->mainContainer = m_mainContainer;
        pass->receivedContainer = m_receivedContainer;
        pass->series = series;
        if (const auto* study = dynamic_cast<const CDicomStudy*>(series->GetParent()))
            for (const auto& held : study->GetSeriesList())
                if (held.get() == series)
                    pass->seriesHold = held;
        pass->claimed.insert(current);
        QueueSeriesPass(std::move(pass));
    }
    if (!transform(current))
        return TransformResult::Failed;
    Notify(nullptr, HintImageChanged, nullptr);
    return TransformResult::Applied;
}

void CQuorvantisDoc::CatchUpPendingPasses(CImageObject* image)
{
    const auto* node = dynamic_cast<const CCollectionObject*>(image);
    std::vector<std::shared_ptr<SeriesPass>> pending;
    {
        std::lock_guard lock(m_passMutex);
        pending = m_passes;
    }
    if (pending.empty())
        return;
    // The pass may be inside the image it holds: waiting for it must not
    // let it wait for this thread in turn.
    CUIThreadJoinScope joining;
    for (const auto& pass : pending) {
        std::lock_guard lock(pass->mutex);
        if (pass->cancelled)
            continue;
        const bool member = std::any_of(pass->objects.begin(), pass->objects.end(),
                                        [node](const auto& object) { return object.get() == node; });
        if (member && pass->claimed.insert(node).second)
            pass->transform(image);
    }
}

void CQuorvantisDoc::QueueSeriesPass(std::shared_ptr<SeriesPass> pass)
{
    bool start = false;
    {
        std::lock_guard lock(m_passMutex);
        m_passes.push_back(std::move(pass));
        start = !m_passDrainerRunning;
        m_passDrainerRunning = true;
    }
    if (!start)
        return;
    try {
        StartThread([this](std::stop_token stop, DocumentThread*) { DrainSeriesPasses(stop); });
    } catch (const std::system_error&) {
        // No thread: the other images keep their look; the shown one changes.
        std::lock_guard lock(m_passMutex);
        m_passes.clear();
        m_passDrainerRunning = false;
    }
}

void CQuorvantisDoc::DrainSeriesPasses(std::stop_token stop)
{
    const std::weak_ptr<int> alive = m_aliveToken;
    for (;;) {
        std::shared_ptr<SeriesPass> pass;
        {
            std::lock_guard lock(m_passMutex);
            if (m_passes.empty() || stop.stop_requested()) {
                m_passes.clear();
                m_passDrainerRunning = false;
                break;
            }
            pass = m_passes.front();
        }
        for (const auto& object : pass->objects) {
            m_seriesPassGate.Pass([&stop, &pass] { return stop.stop_requested() || pass->cancelled; });
            if (stop.stop_requested() || pass->cancelled)
                break;
            if (!object || object->GetType() != CollectionTypeDicomImage)
                continue;
            auto* image = dynamic_cast<CDCMImageObject*>(object.get());
            if (!image)
                continue;
            std::lock_guard lock(pass->mutex);
            if (!pass->claimed.insert(object.get()).second)
                continue;
            // Unloadable images are skipped.
            if (image->Open(false, false))
                pass->transform(image);
        }
        {
            // The objects and trees go before the pass leaves the queue: a
            // series freed once it has left must not outlive its objects
            // here. They are released on this thread, away from the UI.
            std::lock_guard lock(pass->mutex);
            pass->objects.clear();
            pass->mainContainer.reset();
            pass->receivedContainer.reset();
            pass->seriesHold.reset();
        }
        bool last = false;
        {
            std::lock_guard lock(m_passMutex);
            std::erase(m_passes, pass);
            last = m_passes.empty();
        }
        if (last && !stop.stop_requested()) {
            // Other cells may show images of the series that changed meanwhile.
            RunOnUIThread(
                [this, alive] {
                    if (!alive.expired())
                        Notify(nullptr, HintImageChanged, nullptr);
                    return true;
                },
                kOneOffTaskKey);
        }
    }
}

bool CQuorvantisDoc::IsSeriesTransformRunning() const
{
    std::lock_guard lock(m_passMutex);
    return m_passDrainerRunning || !m_passes.empty();
}

void CQuorvantisDoc::WaitForSeriesTransforms()
{
    CUIThreadJoinScope joining;
    while (IsSeriesTransformRunning())
        std::this_thread::sleep_for(kPassPoll);
}

void CQuorvantisDoc::StopSeriesPasses(const CDicomSeries* series)
{
    if (!series)
        return;
    std::shared_ptr<SeriesPass> running;
    {
        std::lock_guard lock(m_passMutex);
        for (auto it = m_passes.begin(); it != m_passes.end();) {
            if ((*it)->series != series) {
                ++it;
                continue;
            }
            (*it)->cancelled = true;
            if (it == m_passes.begin()) {
                running = *it; // the drainer drops it after its current image
                ++it;
            } else {
                it = m_passes.erase(it);
            }
        }
    }
    if (!running)
        return;
    CUIThreadJoinScope joining;
    for (;;) {
        {
            std::lock_guard lock(m_passMutex);
            if (std::find(m_passes.begin(), m_passes.end(), running) == m_passes.end())
                return;
        }
        std::this_thread::sleep_for(kPassPoll);
    }
}

// --- Restore on a reformatted image -------------------------------------------------

bool CQuorvantisDoc::RestoreReconstructedImage(CDCMImageObject* image)
{
    CDicomSeries* series = GetParentSeries(image);
    if (!series || !series->reconstructed)
        return false;
    // Everything needed afterwards is read now: letting go of the image may
    // free it together with its series.
    const std::uint32_t position = series->GetObjectNumber(image);
    const FrameGeometry* plane = image->GetImagePlane(0);
    CDicomSeries* source = series->sourceSeries;
    if (!plane || !source)
        return true;
    const int orientation = plane->orientation;

    // No pass may walk a reformatted series that goes, and no view may keep
    // showing it; a view letting go may release every plane of the source.
    for (const CDicomSeries* planeSeries :
         {source->mprCoronal.get(), source->mprSagittal.get(), source->mprAxial.get()})
        StopSeriesPasses(planeSeries);
    std::vector<IDocumentView*> views;
    if (m_frame) {
        if (auto* services = dynamic_cast<IFrameServices*>(m_frame))
            views = services->GetImageViews();
        views.push_back(m_frame->GetMainView());
        views.push_back(m_frame->GetActiveView());
    }
    for (IDocumentView* view : views) {
        if (!view || view->GetViewKind() != IDocumentView::Kind::Image)
            continue;
        const CCollectionObject* shown = view->GetShownObject();
        if (shown && shown->GetParent() == series)
            view->SetObject(nullptr);
    }
    ShowObject(nullptr, false);
    source->DeleteMPRSeries(series);

    CCollectionObject* rebuilt = source->GetMPRSeries(orientation, static_cast<std::int32_t>(position) - 1);
    CDicomSeries* shownSeries = dynamic_cast<CDicomSeries*>(rebuilt);
    if (!shownSeries && rebuilt)
        shownSeries = GetParentSeries(rebuilt);
    if (shownSeries && shownSeries->GetChildCount() > 0)
        if (CDicomObject* middle = shownSeries->GetObjectAt(shownSeries->GetChildCount() / 2))
            ShowObject(middle, false);
    return true;
}
