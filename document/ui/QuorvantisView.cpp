/*
 * Shows one object of the document and turns mouse, wheel, gesture and command input into changes
 * of frame, zoom, pan and windowing. Painting goes through three cached layers, image, annotation
 * and screen; m_redrawLevel says which to rebuild, so a change lowers it and then calls update()
 * on the viewport. Mouse positions are converted to image coordinates and passed to the shared
 * CTool, whose ownerView names the view it works in. Toolbar and status bar are reached through
 * the host found among the parent widgets, other views through the document and SynchronizeViews.
 */
#include "document/ui/QuorvantisView.h"

#include "document/FrameServices.h"
#include "document/QuorvantisDoc.h"
#include "document/ViewSynchronisation.h"
#include "document/ui/ImageViewHost.h"
#include "document/ui/ViewCursors.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomEncapsulatedObject.h"
#include "objects/ImageObject.h"
#include "platform/StartupTrace.h"
#include "resources/ResourceIds.h"
#include "settings/Animation.h"
#include "settings/Annotation.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"
#include "settings/View.h"
#include "tools/Selection.h"
#include "tools/Tool.h"
#include "tools/ToolState.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

namespace {

constexpr float kTiny = 1.1920929e-07f; // 2^-23
constexpr unsigned kFirstEditCommand = 0xE120;
constexpr unsigned kLastEditCommand = 0xE12C;

// Wheel steps walk the series, wrapping, through the frames.
constexpr bool kWheelLoop = true;
constexpr int kWheelLevel = 1;
constexpr bool kWheelFrames = true;

// Texts of the calibration kinds 0..5.
constexpr int kCalibrationStrings[] = {IDS_CALIBRATION_NONE,       IDS_CALIBRATION_MANUAL,
                                       IDS_CALIBRATION_DETECTOR,   IDS_CALIBRATION_MAGNIFIED,
                                       IDS_CALIBRATION_CALIBRATED, IDS_CALIBRATION_ULTRASOUND};

struct ToolCommand {
    int command;
    int kind;
};
// MapViewCommands gives each entry a handler and an update rule. The 3D cursor tool is not in the
// table because it is enabled by the plane geometry of the shown frame and not merely by the
// presence of an image.
const ToolCommand kToolCommands[] = {
    {ID_TOOL_PAN, kToolPan},   {ID_TOOL_PICK, kToolSelect},  {ID_TOOL_WINDOW_LEVEL, kToolWindow},
    {ID_TOOL_ZOOM, kToolZoom}, {ID_TOOL_SCROLL, kToolFrame},
};

int FrameCount(const CImageObject* image)
{
    return image ? static_cast<int>(image->GetFrameCount()) : 0;
}

settings::Animation AnimationSettings()
{
    // A copy is returned, so one cine step works with one set of values, and default settings
    // stand in when none are stored.
    if (const settings::Animation* animation = settings::GetSettingsManager().GetAnimation())
        return *animation;
    return settings::Animation();
}

bool AnnotationsShown()
{
    const settings::Annotation* annotation = settings::GetSettingsManager().GetAnnotation();
    return annotation ? annotation->show : true;
}

} // namespace

CQuorvantisView::CQuorvantisView(CQuorvantisDoc* document, QWidget* parent)
    : QAbstractScrollArea(parent), m_document(document)
{
    m_selection = std::make_unique<CSelection>(this);
    setFrameShape(QFrame::NoFrame);
    // The bar steps through frames or images and does not scroll the widget. It stays visible and
    // is merely disabled when there is nothing to step through, so the width of the viewport does
    // not change with the shown object.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setMinimumSize(100, 80);
    // Every pixel comes from the layers: no erase, no flicker.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt sends moves only while a button is held, and the read-out under the
    // pointer and the tool's cursor shape would not follow it.
    viewport()->setMouseTracking(true);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    viewport()->grabGesture(Qt::PinchGesture);

    if (m_document)
        m_document->Attach(this);

    // Every new view starts with the pick tool.
    CTool::Instance().SetState(kToolSelect);

    // The layers get their pixels when first drawn, at the size the view has
    // then: a window being laid out resizes its views several times before
    // it shows, and each new buffer costs a page fault per 4 KiB touched.
    m_screenLayer = CGraphics::Create(nullptr, this, 0, 0, false);
    m_imageLayer = CGraphics::Create(nullptr, this, 0, 0, false);
    m_annotationLayer = CGraphics::Create(nullptr, this, 0, 0, false);
    // At 0 × 0 any real client area counts as larger, so the first paint, or GrowLayersAhead
    // before it, makes the buffers.
    m_layerSize = QSize(0, 0);
    m_redrawLevel = 0;

    verticalScrollBar()->setEnabled(false);
    // actionTriggered reports what the user does with the bar, whereas valueChanged would also
    // report the positions that UpdateScrollBar sets.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CQuorvantisView::OnVScroll);

    // Qt's default coarse timers may be off by about 5 percent, which would disturb a steady frame
    // rate.
    m_cineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_cineTimer, &QTimer::timeout, this, &CQuorvantisView::OnCineTimer);

    MapViewCommands();
    MapAnnotationCommands();
}

CQuorvantisView::~CQuorvantisView()
{
    // The helper thread writes to the layers and to members of this view, so it must have ended
    // before anything is torn down. The shared tool outlives the view, which is why its ownerView
    // is cleared if it still points here.
    FinishLayerGrowth();
    CTool& tool = CTool::Instance();
    if (tool.ownerView == this)
        tool.ownerView = nullptr;
    Reset();
    DetachFromSubject();
}

// --- state, lifetime, shown object -------------------------------------------

CDCMImageObject* CQuorvantisView::GetDCMImageObject() const
{
    if (!m_object || m_object->GetType() != CollectionTypeDicomImage)
        return nullptr;
    return dynamic_cast<CDCMImageObject*>(m_object);
}

CImageObject* CQuorvantisView::GetImageObject() const
{
    return dynamic_cast<CImageObject*>(m_object);
}

void CQuorvantisView::Reset()
{
    ResetMapping();
    StopCineTimer();
    m_cinePaused = false;
    m_gestureStartDistance = 0.0;
    m_gestureStartZoom = 0.0f;
    m_gestureRotation = 0.0;
    // The view does not own the object, so the pointer is dropped without deleting anything. The
    // window, invert and colour-map overrides below belong to the picture that was shown and must
    // not carry over to the next one.
    m_object = nullptr;
    m_preloadAfterPaint = false;
    m_frame = 0;
    m_redrawLevel = 0;
    m_crossReferenceLines.clear();
    m_windowCentre.reset();
    m_windowWidth.reset();
    m_defaultWindowOverride.reset();
    m_fullDynamicOverride.reset();
    m_invertOverride.reset();
    m_colorMap = 0;
    CutFusionLinks();
}

void CQuorvantisView::SetObject(CCollectionObject* object, bool synchronise)
{
    // Showing the same object again does nothing, not even a repaint; a caller that changed the
    // object must invalidate the view itself. Further down the previous object is still asked for
    // its type and its series, so it must be alive when this is called.
    if (object == m_object)
        return;
    CCollectionObject* previous = m_object;
    const auto* previousImage = dynamic_cast<const CImageObject*>(previous);
    const bool previousMultiFrame = previousImage && previousImage->IsMultiFrame();
    CDicomSeries* oldSeries = previous ? GetParentSeries(previous) : nullptr;

    m_object = object;
    m_selection->RemoveAll(0);
    // The frame is reset after m_object has changed, because SetFrame checks its range against the
    // object now shown. It does not notify, since linked views and reference lines are brought up
    // to date once at the end, when the new image has been opened.
    SetFrame(0, false);

    bool seriesArrived = false;
    bool unopened = false;
    if (object) {
        const auto type = object->GetType();
        if (type == CollectionTypeDicomImage || type == CollectionTypeCommonImage) {
            // A failed open is remembered for DICOM images alone, and is acted on at the very end,
            // when the view is in a consistent state again.
            if (auto* image = dynamic_cast<CImageObject*>(object); image && !image->IsLoaded())
                unopened = !image->Open(true, true) && type == CollectionTypeDicomImage;
            if (m_document)
                m_document->LoadAnnotationsFromDatabase(object);
        } else if (type == CollectionTypeVideo || type == CollectionTypePdf) {
            if (auto* document = dynamic_cast<CDicomObject*>(object); document && !document->IsLoaded())
                document->Open(true, true);
        }
        if (CDCMImageObject* image = GetDCMImageObject())
            image->ApplySeriesWindowing();

        CDicomSeries* newSeries = GetParentSeries(object);
        seriesArrived = newSeries && newSeries != oldSeries;
        // Stepping between single-frame images of one series keeps the zoom
        // and pan the user chose.
        if (!(newSeries && newSeries == oldSeries && !previousMultiFrame)) {
            // This block runs when the series changes, when the object has no series, or when a
            // multi-frame image is left. Going from the fourth to the fifth single-frame image of
            // a series skips it, so zoom, pan, blending links and the chosen cine rate stay.
            ReleaseReconstructedVolumes(oldSeries, newSeries);
            ApplyDefaultZoom();
            // -1 means no rate chosen by the user. During playback the chosen rate is kept, so
            // cine that runs on into the next series does not change its speed there.
            if (!m_cinePlaying)
                m_cineIntervalOverride = -1.0;
            CutFusionLinks();
            UpdateWindowLevelPresetCombo();
            UpdateCineRateDisplay();
            const settings::View* view = settings::GetSettingsManager().GetView();
            if (newSeries && view && view->preloadSeries)
                m_preloadAfterPaint = true;
        }
    }

    if (m_document)
        m_document->UpdateCrossReferenceLines();
    // With no rate chosen by the user the interval can depend on the shown image, so a running
    // timer is compared with what the new image asks for. The matrix is computed before the zoom
    // display is written, so the status bar shows the figure that belongs to the new object.
    RestartCineIfIntervalChanged();
    ComputeImageMatrix();
    UpdateZoomDisplay();
    m_redrawLevel = 0;
    viewport()->update();
    UpdateScrollBar();
    UpdateMprPlaneCombo();
    // A caller that synchronises pushes this view's position to the linked views. Otherwise a view
    // that has just received another series takes its slice position from them, and a step within
    // the same series does neither.
    if (synchronise)
        SynchronizeViews(SyncEverything);
    else if (seriesArrived)
        TakeLinkedSlicePosition();
    // A damaged file filed from its header: refused now, as it would have
    // been when opened by itself.
    if (unopened && m_document)
        m_document->RefuseUnopenedObject(object);
}

void CQuorvantisView::SetFrame(int frame, bool notify)
{
    // A frame out of range becomes 0 and not the nearest valid one: in an image of 20 frames, 20
    // shows the first. Without an image the count is 0 and the result is 0 too. The function
    // neither recomputes the matrix nor repaints; callers do that, or use ShowFrame.
    const int shown = frame >= 0 && frame < FrameCount(GetImageObject()) ? frame : 0;
    // The selection is dropped only on a real change of frame, so setting the same frame again
    // keeps it.
    if (shown != m_frame)
        m_selection->RemoveAll(0);
    m_frame = shown;
    if (notify) {
        SynchronizeViews(SyncEverything);
        if (m_document)
            m_document->UpdateCrossReferenceLines();
    }
}

void CQuorvantisView::ShowFrame(int frame, bool synchronise)
{
    SetFrame(frame, synchronise);
    ComputeImageMatrix();
    m_redrawLevel = 0;
    viewport()->update();
    UpdateScrollBar();
}

bool CQuorvantisView::IsActiveView() const
{
    if (!m_document || !m_document->GetFrame())
        return false;
    return m_document->GetFrame()->GetActiveView() == static_cast<const IDocumentView*>(this);
}

void CQuorvantisView::Update(IObserver*, unsigned hint, void* data)
{
    const bool active = IsActiveView();
    // Reset and removal are handled before the visibility test below, because a hidden view holds
    // m_object as well and has to let go of it. The removed object is recognised by its address.
    if (hint == HintContainerReset) {
        Reset();
        UpdateScrollBar();
        viewport()->update();
        return;
    }
    if (hint == HintObjectRemoved) {
        if (data && data == m_object)
            SetObject(nullptr, false);
        return;
    }
    OnAnnotationHint(hint);
    if (!isVisible() || hint > 512)
        return;
    switch (hint) {
    case HintWindowLevelChanged:
    case HintWindowLevelOptionsChanged:
        if (CDCMImageObject* image = GetDCMImageObject())
            image->ApplySeriesWindowing();
        // New windowing changes the pixels of the image itself, so the image layer has to be
        // rendered again and with it the two layers built on top of it.
        m_redrawLevel = 0;
        viewport()->update();
        break;
    case HintImageChanged:
        ComputeImageMatrix();
        // A resize changes the zoom of a fitted image; the status bar shows
        // the figure the overlay shows.
        if (active)
            UpdateZoomDisplay();
        m_redrawLevel = 0;
        viewport()->update();
        break;
    case HintSelectionChanged:
        if (active) {
            m_redrawLevel = 0;
            viewport()->update();
        }
        break;
    case HintAnnotationsAdded:
    case HintAnnotationsDeleted:
    case HintAnnotationStyleChanged:
        LowerRedrawLevel();
        viewport()->update();
        break;
    case HintPatientInfoToggled:
    case HintOverlayToggled:
    case HintContainerReplaced:
        m_redrawLevel = 0;
        viewport()->update();
        break;
    // A new layout gives the default zoom again to the active view alone, while changed view
    // options apply it to each visible view that receives the hint.
    case HintLayoutChanged:
        if (active)
            ApplyDefaultZoom();
        break;
    case HintViewOptionsChanged:
        ApplyDefaultZoom();
        m_redrawLevel = 0;
        viewport()->update();
        break;
    default:
        break;
    }
}

void CQuorvantisView::OnActivateView(bool activate)
{
    CTool& tool = CTool::Instance();
    // A mouse press and a focus change both lead here, often in a row. The ownerView test lets the
    // notices and the refresh of the controls happen once, when the tool really moves to this
    // view.
    if (activate && tool.ownerView != this) {
        tool.ownerView = this;
        if (m_document)
            m_document->UpdateCrossReferenceLines();
        RefreshViewInterface();
        NotifyCurrentObjectChanged();
        // The window's title names what the active view shows.
        if (m_document)
            m_document->UpdateTitle();
    }
    // A pane that loses activation repaints to lose its red frame. The tool is not released here;
    // it stays with this view until another one takes it over.
    if (!activate && Host() && Host()->IsGridPane(this))
        viewport()->update();
}

void CQuorvantisView::RefreshViewInterface()
{
    // The controls are shared by the views of a window, so a view that becomes active writes its
    // own values over those of the one before.
    UpdateZoomDisplay();
    UpdateCineRateDisplay();
    UpdatePlayButton();
    UpdateWindowLevelPresetCombo();
    UpdateScrollBar();
    UpdateMprPlaneCombo();
    if (IFrameServices* services = FrameServices())
        services->SetFusionOpacity(static_cast<unsigned>(m_fusionOpacity));
}

void CQuorvantisView::UpdateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    CImageObject* image = GetImageObject();
    int count = FrameCount(image);
    // The bar counts from 1 and has two meanings. For a multi-frame image it is the frame: m_frame
    // 3 of 20 frames stands at 4 in 1..20. For a single-frame DICOM object it is the object's
    // number within its series, and a series that also holds a multi-frame image disables the bar.
    int position = m_frame + 1;
    if ((!image || count <= 1) && m_object && IsDicomObjectType(m_object->GetType())) {
        CDicomSeries* series = GetParentSeries(m_object);
        if (!series || series->HasMultiFrameImage()) {
            bar->setEnabled(false);
            return;
        }
        count = static_cast<int>(series->GetChildCount());
        position = static_cast<int>(series->GetObjectNumber(static_cast<CDicomObject*>(m_object)));
    }
    if (count < 2) {
        bar->setEnabled(false);
        return;
    }
    // Signals are blocked so that the new range and position are not announced as if the user had
    // moved the bar.
    const QSignalBlocker block(bar);
    bar->setEnabled(true);
    bar->setRange(1, count);
    bar->setPageStep(1);
    bar->setValue(position);
}

void CQuorvantisView::OnVScroll(int action)
{
    QScrollBar* bar = verticalScrollBar();
    int value = bar->value();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderMove:
    case QAbstractSlider::SliderToMinimum:
    case QAbstractSlider::SliderToMaximum:
        // The slider has moved its position by the action already.
        value = bar->sliderPosition();
        break;
    default:
        return;
    }
    value = std::clamp(value, bar->minimum(), bar->maximum());
    CImageObject* image = GetImageObject();
    // This is the way back from UpdateScrollBar: position 5 is frame index 4 of a multi-frame
    // image, otherwise object index 4 of the series. The value has been clamped to the bar's
    // range, which starts at 1, so the index does not fall below 0.
    if (image && image->GetFrameCount() > 1) {
        SetFrame(value - 1, true);
        ComputeImageMatrix();
        m_redrawLevel = 0;
        viewport()->update();
        UpdateScrollBar();
        return;
    }
    CDicomSeries* series = m_object ? GetParentSeries(m_object) : nullptr;
    if (!series)
        return;
    if (CDicomObject* object = series->GetObjectAt(static_cast<std::uint64_t>(value - 1))) {
        SetObject(object, true);
        // SetObject does not announce the new current object, so that is done here; a change of
        // frame needs no such notice, as the object stays the same.
        if (m_document)
            m_document->Notify(this, HintCurrentObjectChanged, object);
    }
}

QString CQuorvantisView::ImageSizeText() const
{
    // Read from the image each time the pane asks: a calibration, a resize or
    // a turn shows at once, whichever way it came.
    const CImageObject* image = GetImageObject();
    if (!image)
        return QString();
    QString text = FormatString(u"%d px x %d px ", image->GetWidth(), image->GetHeight());
    // Kind 0 is the entry for no calibration, so the millimetres are left out. They are truncated
    // to whole numbers: 199.9 mm reads 199.
    if (image->GetCalibrationSource() != 0)
        text += FormatString(u"(%d mm x % d mm)", static_cast<int>(image->GetPhysicalWidth()),
                             static_cast<int>(image->GetPhysicalHeight()));
    return text;
}

QString CQuorvantisView::FrameCountText() const
{
    const CDCMImageObject* image = GetDCMImageObject();
    if (!image)
        return QString();
    return FormatString(LoadResString(IDS_FRAME_COUNT), m_frame + 1, image->GetFileFrameCount());
}

QString CQuorvantisView::CalibrationText() const
{
    const CImageObject* image = GetImageObject();
    if (!image)
        return QString();
    QString text = LoadResString(IDS_MEASURED_SIZE);
    const int kind = image->GetCalibrationSource();
    // A kind beyond the table leaves the label without a value instead of reading past the end of
    // the array.
    if (kind >= 0 && kind < static_cast<int>(std::size(kCalibrationStrings)))
        text += LoadResString(kCalibrationStrings[kind]);
    return text;
}

void CQuorvantisView::ResetSlicePositionIndex()
{
    if (CDicomSeries* series = m_object ? GetParentSeries(m_object) : nullptr)
        series->ResetSliceMap();
    viewport()->update();
    UpdateScrollBar();
}

// --- mapping and drawing -------------------------------------------------------

IntRect CQuorvantisView::ClientRect() const
{
    const QRect r = viewport()->rect();
    // QRect::right() is left + width - 1, while IntRect holds exclusive edges, so the edges are
    // computed from the size: a viewport 800 pixels wide gives right = 800, not 799.
    return IntRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CQuorvantisView::ComputeImageMatrix()
{
    CImageViewState::ComputeImageMatrix(ClientRect(), m_object);
}

void CQuorvantisView::UpdatePanRange()
{
    CImageViewState::UpdatePanRange(ClientRect(), m_object);
}

GraphicsOptions CQuorvantisView::ImagePassOptions() const
{
    // The other two passes start from these options, so the three layers agree on frame,
    // windowing, inversion and colour map. A new display option that concerns the picture belongs
    // here, and the other passes change just the fields in which they differ.
    GraphicsOptions options;
    options.zoom = 0.0f;
    options.frame = m_frame;
    options.overlayMode = kOverlayFull;
    options.showAnnotations = true;
    options.render.windowCenter = m_windowCentre;
    options.render.windowWidth = m_windowWidth;
    options.render.fullDynamic = m_fullDynamicOverride;
    options.render.imageWindow = m_defaultWindowOverride;
    options.render.invert = m_invertOverride;
    options.render.colorMap = m_colorMap;
    return options;
}

GraphicsOptions CQuorvantisView::AnnotationPassOptions() const
{
    GraphicsOptions options = ImagePassOptions();
    options.zoom = m_zoom;
    options.showAnnotations = AnnotationsShown();
    return options;
}

GraphicsOptions CQuorvantisView::OverlayPassOptions() const
{
    GraphicsOptions options = ImagePassOptions();
    options.zoom = m_zoom;
    const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    options.overlayMode = overlay ? OverlayModeFromSettings(overlay->show, overlay->showPatientData) : kOverlayFull;
    options.cursorPosition = m_probePoint;
    // The pixel read-out and the cine rate exclude each other: during playback the cursor counts
    // as invalid and the measured rate is passed, otherwise the rate is 0.
    options.cursorValid = m_mouseTracked != 0 && !m_cinePlaying;
    options.cineFps = m_cinePlaying ? m_cineMeter.MeasuredFps() : 0;
    return options;
}

void CQuorvantisView::RenderLayers()
{
    const IntRect client = ClientRect();
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    // This must come before the level is read, because growing the buffers sets m_redrawLevel back
    // to 0 and so forces a full redraw into them.
    GrowLayersTo(QSize(client.Width(), client.Height()));
    // Level 0 renders all three layers, level 1 keeps the image layer, and level 2 keeps the
    // annotation layer too and renews the screen layer alone. A pointer move with no button held
    // leaves the level at 2, so it costs one copy and the overlay text, without rendering the
    // image again.
    if (m_redrawLevel == 0 && m_imageLayer) {
        m_imageLayer->FillSolidRect(client, m_backgroundColor);
        if (m_object) {
            m_object->DrawMainLayer(m_imageLayer.get(), ImagePassOptions());
            DrawFusion();
        }
    }
    if (m_redrawLevel <= 1 && m_annotationLayer) {
        // The annotation layer starts as a copy of the image layer, so marks that were moved or
        // deleted leave no trace. Selection, reference lines and the 3D cursor mark are drawn
        // after the annotations and therefore lie above them.
        m_annotationLayer->CopyBuffer(*m_imageLayer, client);
        if (m_object) {
            m_object->DrawAnnotationLayer(m_annotationLayer.get(), AnnotationPassOptions());
            m_selection->Draw(m_annotationLayer.get());
            if (!m_cursor3DMode && !m_crossReferenceLines.empty())
                m_annotationLayer->DrawCrossReferenceLines(m_crossReferenceLines);
            if (m_cursor3DPoint)
                m_annotationLayer->DrawCursor3D(Cursor3DMark{*m_cursor3DPoint, true}, m_cursor3DOutOfPlane);
        }
    }
    // The screen layer is rebuilt on each call, because the overlay follows the pointer and the
    // cine rate. The fresh copy also wipes what the tool drew on it after the last call.
    m_screenLayer->CopyBuffer(*m_annotationLayer, client);
    m_redrawLevel = 2;
    if (m_object)
        m_object->DrawOverlayLayer(m_screenLayer.get(), OverlayPassOptions());
}

namespace {

// Layers only grow, and by whole steps: a view made smaller keeps its
// buffers for the next time it grows, and a window settling its layout one
// pixel at a time does not make three new buffers each time.
QSize GrownLayerSize(const QSize& current, const QSize& wanted)
{
    constexpr int kStep = 128; // pixels
    // A wanted size of 801 × 600 becomes (801 + 127) / 128 × 128 = 896 by (600 + 127) / 128 × 128
    // = 640. Each side is then compared with the current one and the larger is kept, so neither
    // side shrinks.
    const auto stepUp = [](int pixels) { return (pixels + kStep - 1) / kStep * kStep; };
    return current.expandedTo(QSize(stepUp(wanted.width()), stepUp(wanted.height())));
}

} // namespace

void CQuorvantisView::GrowLayersTo(const QSize& size)
{
    // The helper thread may still be resizing the same buffers, and m_layerSize is not up to date
    // until it has been joined, so this comes before the comparison.
    FinishLayerGrowth();
    if (size.width() <= m_layerSize.width() && size.height() <= m_layerSize.height())
        return;
    const QSize grown = GrownLayerSize(m_layerSize, size);
    for (CGraphics* layer : {m_screenLayer.get(), m_imageLayer.get(), m_annotationLayer.get()})
        layer->ResizeBackBuffer(nullptr, grown.width(), grown.height());
    // The three layers share one size, because each is copied from the one below it. The level
    // goes back to 0 since the resized buffers have to be filled from the image layer upwards.
    m_layerSize = grown;
    m_redrawLevel = 0;
}

void CQuorvantisView::GrowLayersAhead(const QSize& size)
{
    // A view is laid out (and resized) when its window shows, some time
    // before that window's first paint. New layers are several MiB each,
    // and the kernel zeroes every page as it is first written: 5 to 20 ms
    // on the user-interface thread in the first paint, done here on a
    // helper thread in the meantime instead.
    if (size.isEmpty())
        return;
    // The layout of a window being shown resizes its views more than once,
    // first to a provisional size: a growth under way takes the new size
    // over instead of being waited for, which would bring its page zeroing
    // back to this thread.
    if (m_layerGrowth.joinable()) {
        // The helper sets m_growthDone under this same lock, at the moment it finds no newer
        // target. While the flag is false, it is sure to look at m_growingTo once more and take up
        // the size written here. Once it is true the thread is about to end, so the join below
        // returns almost at once.
        std::lock_guard lock(m_growthMutex);
        if (!m_growthDone) {
            m_growingTo = GrownLayerSize(m_growingTo, size);
            return;
        }
    }
    FinishLayerGrowth();
    if (size.width() <= m_layerSize.width() && size.height() <= m_layerSize.height())
        return;
    // Only a view on the screen, or being put there: the layers of one that
    // is hidden (a cell of a grid not shown, a page behind another) are made
    // when it first paints, if ever.
    if (!window()->isVisible() || !isVisibleTo(window()))
        return;
    // No helper is running at this point, as it has just been joined, so both members can be
    // written without the lock.
    m_growingTo = GrownLayerSize(m_layerSize, size);
    m_growthDone = false;
    // Plain pointers are handed to the helper, so the layer objects must not be replaced while it
    // runs, and nothing else may draw on them; RenderLayers keeps to this by joining the thread
    // through GrowLayersTo first.
    std::vector<CGraphics*> layers{m_screenLayer.get(), m_imageLayer.get(), m_annotationLayer.get()};
    m_layerGrowth = std::jthread([this, layers] {
        // A default QSize is -1 × -1 and differs from any target, so the first pass resizes. After
        // each resize the loop looks again: if the target went from 896 × 640 to 1024 × 768
        // meanwhile, it makes a second pass, and it ends when the target equals what was made.
        QSize grown;
        for (;;) {
            QSize target;
            {
                std::lock_guard lock(m_growthMutex);
                if (m_growingTo == grown) {
                    m_growthDone = true;
                    return;
                }
                target = m_growingTo;
            }
            // The buffers are resized outside the lock, so the user-interface thread can leave a
            // new size without waiting for the memory to be touched.
            for (CGraphics* layer : layers)
                layer->ResizeBackBuffer(nullptr, target.width(), target.height());
            grown = target;
        }
    });
}

void CQuorvantisView::FinishLayerGrowth()
{
    if (!m_layerGrowth.joinable())
        return;
    // After the join m_growingTo can be read without the lock, and it is the size the helper made
    // last. A caller must come through here before it trusts m_layerSize.
    m_layerGrowth.join();
    m_layerSize = m_growingTo;
    m_redrawLevel = 0;
}

QImage CQuorvantisView::RenderToImage()
{
    RenderLayers();
    CTool& tool = CTool::Instance();
    // The tool draws on the finished screen layer, above overlay and annotations. It draws in the
    // view it is working in, so other views show no trace of a drag.
    if (tool.ownerView == this)
        tool.Draw(m_screenLayer.get());
    const auto* buffer = dynamic_cast<const QImage*>(m_screenLayer->GetPaintDevice());
    if (!buffer)
        return QImage();
    const IntRect client = ClientRect();
    // The buffers are usually larger than the view, as they grow in steps, so the unused margin is
    // cut off. A layer that is not backed by a QImage gives a null image.
    return buffer->copy(0, 0, client.Width(), client.Height());
}

void CQuorvantisView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const IntRect client = ClientRect();
    RenderLayers();
    CTool& tool = CTool::Instance();
    if (tool.ownerView == this)
        tool.Draw(m_screenLayer.get());
    if (const auto* buffer = dynamic_cast<const QImage*>(m_screenLayer->GetPaintDevice()))
        painter.drawImage(QPoint(0, 0), *buffer, QRect(0, 0, client.Width(), client.Height()));
    if (m_object)
        NoteFirstPicturePainted();
    if (IImageViewHost* host = Host(); host && host->IsGridPane(this) && host->IsActivePane(this)) {
        // The active pane of a grid: a 3-pixel red frame inside the client area.
        QPen pen(QColor(255, 0, 0));
        pen.setWidth(3);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen is 3 pixels wide and centred on its line, so the line is inset by 1.5 to keep
        // the frame inside. In a client 400 wide it runs from 1.5 to 398.5, and the stroke reaches
        // from 0 to 400.
        painter.drawRect(QRectF(1.5, 1.5, client.Width() - 3.0, client.Height() - 3.0));
    }
    // Reading the series ahead starts once its shown image is on the screen:
    // until then it would compete with decoding and painting that image.
    if (m_preloadAfterPaint) {
        // The flag is cleared first, so one request starts one read-ahead however often the view
        // repaints. The thread is stored in the series, not in the view.
        m_preloadAfterPaint = false;
        if (CDicomSeries* series = m_object ? GetParentSeries(m_object) : nullptr)
            series->preloadThread = StartSeriesPreload(series);
    }
}

void CQuorvantisView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const IntRect client = ClientRect();
    // An empty client area keeps the old zoom and matrix; the next resize to a real size brings
    // them up to date.
    if (client.Width() <= 0 || client.Height() <= 0)
        return;
    m_redrawLevel = 0;
    viewport()->update();
    // Wherever both are called here, the pan range is updated before the matrix is computed; keep
    // this order when adding a caller. The zoom display follows them because a fitted image gets
    // another zoom with the new size.
    UpdatePanRange();
    ComputeImageMatrix();
    UpdateZoomDisplay();
    GrowLayersAhead(QSize(client.Width(), client.Height()));
}

void CQuorvantisView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    UpdatePanRange();
    ComputeImageMatrix();
    RefreshViewInterface();
}

// --- zoom and pan --------------------------------------------------------------

void CQuorvantisView::SetZoom(float zoom, bool synchronise)
{
    const float old = m_zoom;
    // An explicit zoom ends fitting even when the value is refused afterwards.
    m_fitToWindow = false;
    if (!std::isfinite(zoom)) {
        // Refused like a zoom out of limits; fit stays off.
        UpdatePanRange();
        ComputeImageMatrix();
        return;
    }
    // The new zoom is set first because IsZoomAcceptable takes no argument and judges the state as
    // it stands. If it refuses, the old zoom is put back and range and matrix are computed once
    // more from it. With no object shown the value is kept without this test.
    m_zoom = zoom;
    UpdatePanRange();
    ComputeImageMatrix();
    if (!m_object)
        return;
    if (IsZoomAcceptable()) {
        m_redrawLevel = 0;
        viewport()->update();
        UpdateZoomDisplay();
        if (synchronise)
            SynchronizeViews(SyncZoomAndPan);
        return;
    }
    m_zoom = old;
    UpdatePanRange();
    ComputeImageMatrix();
}

float CQuorvantisView::GetFitZoom() const
{
    return CImageViewState::GetFitZoom(ClientRect(), m_object);
}

void CQuorvantisView::OnFitToScreen()
{
    // A fitted view is fitted again by each new matrix, so choosing the mode twice needs no work
    // and sends nothing to the linked views.
    if (m_fitToWindow)
        return;
    m_fitToWindow = true;
    UpdatePanRange();
    ComputeImageMatrix();
    m_redrawLevel = 0;
    viewport()->update();
    UpdateZoomDisplay();
    SynchronizeViews(SyncZoomAndPan);
}

void CQuorvantisView::ApplyDefaultZoom()
{
    const settings::View* view = settings::GetSettingsManager().GetView();
    // Missing settings count as fit to screen. That is also why the custom case may use the
    // pointer: it cannot be reached while view is null. A custom percentage of 150 gives zoom 1.5.
    const int kind = view ? view->defaultZoom : settings::View::ZoomFitToScreen;
    switch (kind) {
    case settings::View::ZoomOneToOne:
        SetZoom(1.0f, true);
        break;
    case settings::View::ZoomFitToScreen:
        OnFitToScreen();
        break;
    case settings::View::ZoomCustom:
        SetZoom(static_cast<float>(view->customZoomPercentage) / 100.0f, true);
        break;
    default:
        break;
    }
}

void CQuorvantisView::UpdateZoomDisplay()
{
    if (IImageViewHost* host = Host())
        host->SetZoomDisplay(static_cast<int>(m_zoom * 100.0f));
}

void CQuorvantisView::ZoomAtPoint(int x, int y, int delta)
{
    // The zoom is set without synchronising, because the pan still has to follow; the single call
    // at the end passes both on together. The point is mapped afterwards, so it is read with the
    // matrix of the new zoom.
    SetZoom(ZoomAfterDelta(m_zoom, delta), false);
    FloatPoint point{static_cast<float>(x), static_cast<float>(y)};
    TargetToImage(point);
    const float ix = static_cast<float>(static_cast<int>(point.x));
    const float iy = static_cast<float>(static_cast<int>(point.y));
    const float width = std::fabs(m_imageRect.right - m_imageRect.left);
    const float height = std::fabs(m_imageRect.bottom - m_imageRect.top);
    // The point's share of the image's width picks the same share of the pan range: 250 in an
    // image rectangle 1000 wide with a pan range of 400 gives 400 × 250 / 1000 = 100. A rectangle
    // with next to no extent is left out to avoid dividing by zero.
    if (width > kTiny && height > kTiny)
        SetPanPosition(static_cast<float>(m_panRange.right - m_panRange.left) * ix / width,
                       static_cast<float>(m_panRange.bottom - m_panRange.top) * iy / height, false);
    SynchronizeViews(SyncZoomAndPan);
}

void CQuorvantisView::SetPanPosition(float x, float y, bool synchronise)
{
    const FloatPoint pan = ClampPan(x, y);
    // The comparison uses the clamped position, so dragging on against the edge of the range
    // neither repaints nor disturbs the linked views.
    if (pan.x == m_pan.x && pan.y == m_pan.y)
        return;
    m_pan = pan;
    ComputeImageMatrix();
    m_redrawLevel = 0;
    viewport()->update();
    if (synchronise)
        SynchronizeViews(SyncEverything);
}

// --- windowing -----------------------------------------------------------------

bool CQuorvantisView::GetShownWindow(int& centre, int& width)
{
    centre = 0;
    width = 0;
    // The view's own window counts only when centre and width are both set; otherwise the image
    // answers for the shown frame. Without an image both stay 0 and the result is false.
    if (m_windowCentre && m_windowWidth) {
        centre = *m_windowCentre;
        width = *m_windowWidth;
        return true;
    }
    CImageObject* image = GetImageObject();
    if (!image)
        return false;
    std::int32_t c = 0, w = 0;
    image->GetWindow(static_cast<std::uint32_t>(m_frame), c, w);
    centre = c;
    width = w;
    return true;
}

void CQuorvantisView::SetWindowLevel(int centre, int width, bool notify)
{
    CImageObject* image = GetImageObject();
    if (!image)
        return;
    DropWindowOverrides();
    PreserveLinkedViewWindowing();
    // An inversion held by the view alone is written into the image before the override is
    // dropped, so the picture does not flip back when its window is changed.
    if (m_invertOverride) {
        image->Invert(*m_invertOverride, true);
        m_invertOverride.reset();
    }
    // The width is kept at 1 or more, since a drag can bring it to zero or below, where no range
    // of grey values is left.
    image->SetWindow(centre, std::max(width, 1), true);
    m_redrawLevel = 0;
    viewport()->update();
    if (notify) {
        NotifyWindowLevelChanged();
        UpdateWindowLevelPresetCombo();
        SynchronizeViews(SyncWindowing);
    }
}

// --- navigation ----------------------------------------------------------------

void CQuorvantisView::ApplyStepResult(CCollectionObject* object, int frame, bool notify, bool limitToLastFrame)
{
    // A step can bring an object, a frame or both, with -1 for no frame. The object goes first,
    // because SetObject returns to frame 0 and the frame has to be checked against the new image.
    if (object)
        SetObject(object, true);
    if (frame != -1) {
        // Backward steps ask for this limit. If frame 30 is wanted in an image of 24, min(30, 23)
        // shows the last one, whereas SetFrame alone would turn 30 into 0 and jump to the first.
        if (limitToLastFrame)
            if (const CDCMImageObject* image = GetDCMImageObject())
                frame = std::min(frame, static_cast<int>(image->GetFrameCount()) - 1);
        SetFrame(frame, notify);
        ComputeImageMatrix();
        m_redrawLevel = 0;
        viewport()->update();
        UpdateScrollBar();
    }
    if (notify && object && m_document)
        m_document->Notify(this, HintCurrentObjectChanged, object);
}

bool CQuorvantisView::ShowNext(bool loop, int level, bool frames, bool notify)
{
    if (!m_document)
        return false;
    const NavigationResult step = m_document->FindNextObject(m_object, loop, level, frames, m_frame);
    // With neither an object nor a frame there is nowhere to go. The false travels through
    // AdvanceCine to OnCineTimer, which then ends playback.
    if (!step.object && step.frame == -1)
        return false;
    ApplyStepResult(step.object, step.frame, notify, false);
    return true;
}

bool CQuorvantisView::ShowPrevious(bool loop, int level, bool frames, bool notify)
{
    if (!m_document)
        return false;
    const NavigationResult step = m_document->FindPreviousObject(m_object, loop, level, frames, m_frame);
    if (!step.object && step.frame == -1)
        return false;
    ApplyStepResult(step.object, step.frame, notify, true);
    return true;
}

void CQuorvantisView::NotifyWindowLevelChanged()
{
    if (m_document)
        m_document->Notify(this, HintWindowLevelChanged, nullptr);
}

void CQuorvantisView::NotifyCurrentObjectChanged()
{
    if (m_document)
        m_document->Notify(nullptr, HintCurrentObjectChanged, nullptr);
}

void CQuorvantisView::InvalidateAnnotations()
{
    LowerRedrawLevel();
    viewport()->update();
}

void CQuorvantisView::SetCursorNow(int cursor)
{
    if (const std::optional<QCursor> shape = ToolCursorShape(cursor))
        viewport()->setCursor(*shape);
}

// --- cine ----------------------------------------------------------------------

double CQuorvantisView::CineIntervalNow() const
{
    const CImageObject* image = GetImageObject();
    return CineInterval(m_cineIntervalOverride, image != nullptr, image ? image->GetFrameInterval() : 0.0,
                        AnimationSettings().framePerSecond);
}

bool CQuorvantisView::StartCine(bool /*force*/)
{
    // A running cine is left alone, so a caller that wants a new rate must call StopCineTimer
    // first, as OnCineRate does. A single-frame image can be played only when the settings let
    // cine step beyond the image.
    if (m_cinePlaying)
        return false;
    const CDCMImageObject* image = GetDCMImageObject();
    if (!image || !(image->IsMultiFrame() || AnimationSettings().target != settings::TargetImage))
        return false;
    m_cinePlaying = true;
    m_cineMeter.Start(std::chrono::steady_clock::now());
    // The value given to the timer is kept as well, because RestartCineIfIntervalChanged compares
    // against it.
    m_cineInterval = CineTimerInterval(CineIntervalNow());
    m_cineTimer.start(m_cineInterval);
    return true;
}

bool CQuorvantisView::AdvanceCine()
{
    const settings::Animation animation = AnimationSettings();
    const int target = animation.target;
    if (target >= settings::TargetSeries && target <= settings::TargetAll) {
        // Steps from object to object are taken without notification, so the rest of the window is
        // not told about each one; OnCineStop sends the notice once when playback ends.
        return animation.reverse ? ShowPrevious(animation.loop, target, animation.showAllFrame, false)
                                 : ShowNext(animation.loop, target, animation.showAllFrame, false);
    }
    if (target != settings::TargetImage)
        return true;
    if (!animation.showAllFrame)
        return true;
    CImageObject* image = GetImageObject();
    if (!image)
        return false;
    const int count = FrameCount(image);
    if (count == 0)
        return false;
    if (count == 1) {
        m_frame = 0;
        return true;
    }
    // From frame 9 of 10, a forward step reaches 10. With looping it becomes 0 and playback goes
    // on; without, it returns to 9 and the false result makes the caller stop, so the last frame
    // stays on the screen. Reverse mirrors this at frame 0.
    bool more = true;
    if (!animation.reverse) {
        m_frame += 1;
        if (m_frame >= count) {
            m_frame = animation.loop ? 0 : count - 1;
            more = animation.loop;
        }
    } else {
        m_frame -= 1;
        if (m_frame < 0) {
            m_frame = animation.loop ? count - 1 : 0;
            more = animation.loop;
        }
    }
    if (!more)
        return false;
    m_redrawLevel = 0;
    viewport()->update();
    return true;
}

void CQuorvantisView::OnCineTimer()
{
    // A view that is no longer visible ends its playback at the next tick instead of decoding
    // frames nobody sees.
    if (!isVisible()) {
        OnCineStop();
        return;
    }
    if (!m_cinePlaying)
        return;
    // A pause leaves the timer running and skips the step. Playback is tested again afterwards,
    // because OnCineStop may just have ended it and the meter must not tick after its stop.
    if (!m_cinePaused && !AdvanceCine())
        OnCineStop();
    if (m_cinePlaying)
        m_cineMeter.Tick(std::chrono::steady_clock::now());
}

void CQuorvantisView::StopCineTimer()
{
    // Nobody is told and the meter is left alone, so a change of rate can stop and start again
    // unnoticed. m_cinePaused is not touched either: a paused cine stays paused when its rate
    // changes. OnCineStop adds the notice, the meter and the repaint for a real end.
    m_cineTimer.stop();
    m_cinePlaying = false;
    m_cineInterval = 0;
}

void CQuorvantisView::OnCineStop()
{
    if (m_cinePlaying) {
        StopCineTimer();
        if (m_document)
            m_document->Notify(this, HintCurrentObjectChanged, nullptr);
        m_cineMeter.Stop();
        m_cinePaused = false;
        // The overlay drops the rate and shows the read-out again.
        viewport()->update();
    }
    UpdatePlayButton();
}

void CQuorvantisView::OnCinePlayPause()
{
    if (m_cinePlaying) {
        m_cinePaused = !m_cinePaused;
    } else {
        m_cinePaused = false;
        StartCine(false);
    }
    UpdatePlayButton();
}

void CQuorvantisView::OnCineRate(int value)
{
    // This also turns away the -1 that stands for a missing slider, and keeps the division below
    // from meeting zero. A rate of 25 gives an interval of 40 ms.
    if (value < 1 || value > 100)
        return;
    const double interval = 1000.0 / value;
    if (m_cinePlaying) {
        // StartCine refuses while cine is playing, so the timer is stopped first; the new interval
        // must be in place before it starts again.
        StopCineTimer();
        m_cineIntervalOverride = interval;
        UpdateCineRateDisplay();
        StartCine(true);
        return;
    }
    m_cineIntervalOverride = interval;
    UpdateCineRateDisplay();
}

void CQuorvantisView::RestartCineIfIntervalChanged()
{
    // The intervals are compared in the form given to the timer, so a difference that does not
    // change the timer causes no restart.
    if (!m_cinePlaying || CineTimerInterval(CineIntervalNow()) == m_cineInterval)
        return;
    StopCineTimer();
    UpdateCineRateDisplay();
    StartCine(true);
}

void CQuorvantisView::UpdateCineRateDisplay()
{
    IImageViewHost* host = Host();
    if (!host)
        return;
    int rate = 0;
    // The rate is rounded to the nearest whole number: an interval of 33.3 ms gives 30.03 + 0.5,
    // cut to 30. With neither a chosen rate nor an image it is shown as 0.
    if (m_cineIntervalOverride != -1.0 || GetImageObject())
        rate = static_cast<int>(1000.0 / CineIntervalNow() + 0.5);
    host->SetCineRateDisplay(rate >= 1 && rate <= 100 ? rate : 1, rate);
}

void CQuorvantisView::UpdatePlayButton()
{
    if (IImageViewHost* host = Host())
        host->SetPlayButtonPlaying(m_cinePlaying && !m_cinePaused);
}

// --- commands ------------------------------------------------------------------

void CQuorvantisView::MapViewCommands()
{
    for (const ToolCommand& tool : kToolCommands) {
        // The kind is copied so that the handlers keep their own value; they are called long after
        // the loop has ended.
        const int kind = tool.kind;
        MapCommand(tool.command, [kind] { CTool::Instance().SetState(kind); });
        MapUpdate(tool.command, [this, kind](CCommandUI& ui) {
            // The frame tool steps through DICOM images and needs one, while the other tools in
            // the table work on any image.
            ui.Enable(kind == kToolFrame ? GetDCMImageObject() != nullptr : GetImageObject() != nullptr);
            ui.SetCheck(CTool::Instance().GetKind() == kind ? 1 : 0);
        });
    }
    MapCommand(ID_TOOL_CURSOR_3D, [] { CTool::Instance().SetState(kToolCursor3D); });
    MapUpdate(ID_TOOL_CURSOR_3D, [this](CCommandUI& ui) {
        const CDicomObject* object = GetDCMImageObject();
        const FrameGeometry* plane = object ? object->GetImagePlane(static_cast<std::uint32_t>(m_frame)) : nullptr;
        // A point in space can be given only where the shown frame has a valid plane, so the tool
        // is off for other images and can change with the frame.
        ui.Enable(plane && plane->IsValid());
        ui.SetCheck(CTool::Instance().GetKind() == kToolCursor3D ? 1 : 0);
    });
    MapCommand(ID_VIEW_REAL_SIZE, [this] { SetZoom(1.0f, true); });
    MapUpdate(ID_VIEW_REAL_SIZE, [this](CCommandUI& ui) {
        ui.Enable(GetImageObject() != nullptr);
        ui.SetCheck(std::fabs(m_zoom - 1.0f) <= kTiny ? 1 : 0);
    });
    MapCommand(ID_VIEW_FIT_TO_SCREEN, [this] { OnFitToScreen(); });
    MapUpdate(ID_VIEW_FIT_TO_SCREEN, [this](CCommandUI& ui) {
        ui.Enable(GetImageObject() != nullptr);
        ui.SetCheck(m_fitToWindow ? 1 : 0);
    });
    MapCommand(ID_ZOOM_SLIDER, [this] {
        const int value = Host() ? Host()->GetZoomSliderValue() : -1;
        SetZoom(static_cast<float>(value) / 100.0f, true);
    });
    MapCommand(ID_CINE_PLAY_PAUSE, [this] { OnCinePlayPause(); });
    MapCommand(ID_CINE_STOP, [this] { OnCineStop(); });
    auto cineUpdate = [this](CCommandUI& ui) {
        const CDCMImageObject* image = GetDCMImageObject();
        // The second half repeats the condition in StartCine and has to change with it. While cine
        // plays the commands stay enabled whatever is shown, so it can be stopped.
        ui.Enable(m_cinePlaying ||
                  (image && (image->IsMultiFrame() || AnimationSettings().target != settings::TargetImage)));
    };
    MapUpdate(ID_CINE_PLAY_PAUSE, cineUpdate);
    MapUpdate(ID_CINE_STOP, cineUpdate);
    MapCommand(ID_CINE_FPS_SLIDER, [this] { OnCineRate(Host() ? Host()->GetCineRateSliderValue() : -1); });
    MapUpdate(ID_CINE_FPS_SLIDER, [this](CCommandUI& ui) { ui.Enable(GetImageObject() != nullptr); });

    MapUpdate(ID_INDICATOR_IMAGE_SIZE, [this](CCommandUI& ui) {
        ui.Enable();
        ui.SetText(ImageSizeText());
    });
    MapUpdate(ID_INDICATOR_PLANE, [this](CCommandUI& ui) {
        ui.Enable();
        ui.SetText(FrameCountText());
    });
    MapUpdate(ID_INDICATOR_CALIBRATION, [this](CCommandUI& ui) {
        ui.Enable();
        ui.SetText(CalibrationText());
    });
    MapDepthCommands();
    MapCineSourceCommands();
    MapDialogCommands();
}

bool CQuorvantisView::OnCmdMsg(int id)
{
    // A blocked command is reported as handled, so it goes no further and its handler does not
    // run. OnUpdateCmdUI uses the same test, which keeps a blocked command disabled in menus and
    // toolbars.
    if (CTool::Instance().BlocksCommand(id))
        return true;
    return CCommandTarget::OnCmdMsg(id);
}

bool CQuorvantisView::OnUpdateCmdUI(CCommandUI& ui)
{
    if (CTool::Instance().BlocksCommand(ui.Id())) {
        ui.Enable(false);
        return true;
    }
    return CCommandTarget::OnUpdateCmdUI(ui);
}

bool CQuorvantisView::HasCommandHandler(int id) const
{
    // While the tool blocks an edit command the view claims it even without a handler of its own,
    // so that it ends in OnCmdMsg above. The cast turns a negative id into a large number outside
    // the range.
    if (static_cast<unsigned>(id) >= kFirstEditCommand && static_cast<unsigned>(id) <= kLastEditCommand &&
        CTool::Instance().BlocksCommand(id))
        return true;
    return CCommandTarget::HasCommandHandler(id);
}

// --- input -----------------------------------------------------------------------

IImageViewHost* CQuorvantisView::Host() const
{
    // The parents are searched on each call, so a view moved to another window finds its new host,
    // and the nearest one wins. A view without a host gets null, which callers must test.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* host = dynamic_cast<IImageViewHost*>(w))
            return host;
    return nullptr;
}

FloatPoint CQuorvantisView::ToImage(const QPointF& client) const
{
    // The position is cut to whole pixels before it is mapped, so (10.7, 5.2) is treated as (10,
    // 5) and the tools see the same grid at fractional screen scales.
    FloatPoint point{static_cast<float>(static_cast<int>(client.x())),
                     static_cast<float>(static_cast<int>(client.y()))};
    TargetToImage(point);
    return point;
}

unsigned CQuorvantisView::KeyFlags(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    unsigned flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= kMkLButton;
    if (buttons & Qt::RightButton)
        flags |= kMkRButton;
    if (buttons & Qt::MiddleButton)
        flags |= kMkMButton;
    if (modifiers & Qt::ShiftModifier)
        flags |= kMkShift;
    if (modifiers & Qt::ControlModifier)
        flags |= kMkControl;
    return flags;
}

void CQuorvantisView::BeginTemporaryTool(int kind)
{
    CTool& tool = CTool::Instance();
    m_savedToolKind = tool.GetKind();
    m_temporaryTool = true;
    tool.SetState(kind);
}

void CQuorvantisView::EndTemporaryTool()
{
    // Button releases call this whether or not the press had switched tools; the flag makes it do
    // nothing when there is no tool to restore.
    if (!m_temporaryTool)
        return;
    CTool::Instance().SetState(m_savedToolKind);
    m_temporaryTool = false;
}

void CQuorvantisView::ApplyCursorAt(const QPointF& client)
{
    CTool& tool = CTool::Instance();
    // The shared tool answers for the view it works in, so another view leaves its cursor as it
    // is.
    if (tool.ownerView != this)
        return;
    const std::optional<QCursor> shape = ToolCursorShape(tool.OnSetCursor(ToImage(client)));
    if (shape)
        viewport()->setCursor(*shape);
    else
        viewport()->unsetCursor();
}

void CQuorvantisView::mousePressEvent(QMouseEvent* event)
{
    if (IImageViewHost* host = Host())
        host->ActivatePane(this);
    // Activation comes first, so that the tool already belongs to this view when the press reaches
    // it. The focus change below can lead to OnActivateView again, which then finds nothing to do.
    OnActivateView(true);
    setFocus(Qt::MouseFocusReason);
    CTool& tool = CTool::Instance();
    const FloatPoint point = ToImage(event->position());
    const unsigned flags = KeyFlags(event->modifiers(), event->buttons());
    switch (event->button()) {
    case Qt::LeftButton: {
        m_leftButtonDown = true;
        // A tool in the middle of an action keeps the mouse: neither the hit test nor a modifier
        // key may replace it before it is done.
        if (!tool.IsBusy()) {
            std::shared_ptr<IImageAnnotation> hit;
            if (CImageObject* image = GetImageObject(); image && AnnotationsShown()) {
                FloatRect tolerance{0.0f, 0.0f, 5.0f, 5.0f};
                // Five screen pixels are turned into image units, so the catch distance feels the
                // same at each zoom: at zoom 2 it is about 2.5 image pixels. Taking the difference
                // of the edges removes the offset of the mapping, and its absolute value allows
                // for a mirrored image.
                TargetToImage(tolerance);
                hit = image->HitTestAnnotation(m_frame, AnnotationPoint{point.x, point.y},
                                               std::fabs(tolerance.right - tolerance.left), true);
            }
            // An annotation under the pointer beats the modifier keys and is picked with the
            // select tool, unless the text tool is active. On empty ground Ctrl pans and Shift
            // changes the window, each until the button is released; otherwise the chosen tool
            // stays.
            if (!hit && (event->modifiers() & Qt::ControlModifier))
                BeginTemporaryTool(kToolPan);
            else if (!hit && (event->modifiers() & Qt::ShiftModifier))
                BeginTemporaryTool(kToolWindow);
            else if (hit && tool.GetKind() != kToolText)
                BeginTemporaryTool(kToolSelect);
        }
        tool.OnLButtonDown(flags, point);
        break;
    }
    case Qt::MiddleButton:
    case Qt::XButton1:
    case Qt::XButton2: {
        const int kind = event->button() == Qt::MiddleButton ? kToolFrame
                         : event->button() == Qt::XButton1   ? kToolDistance
                                                             : kToolFreeHand;
        BeginTemporaryTool(kind);
        // These buttons play the part of the left one: the flag makes later moves count as a left
        // drag and tells the release handler to send the matching button-up.
        m_leftButtonDown = true;
        tool.OnLButtonDown(flags | kMkLButton, point);
        break;
    }
    case Qt::RightButton:
        m_rightButtonDown = true;
        tool.OnRButtonDown(flags, point);
        break;
    default:
        break;
    }
    ApplyCursorAt(event->position());
}

void CQuorvantisView::mouseReleaseEvent(QMouseEvent* event)
{
    CTool& tool = CTool::Instance();
    const FloatPoint point = ToImage(event->position());
    const unsigned flags = KeyFlags(event->modifiers(), event->buttons());
    switch (event->button()) {
    case Qt::LeftButton:
        m_leftButtonDown = false;
        // The tool gets the release before the former one is restored, so a temporary tool can
        // finish the action it began.
        tool.OnLButtonUp(flags, point);
        EndTemporaryTool();
        break;
    case Qt::MiddleButton:
    case Qt::XButton1:
    case Qt::XButton2:
        // The flag may already be cleared by a release of the left button during the drag; then no
        // second button-up is sent.
        if (m_leftButtonDown) {
            m_leftButtonDown = false;
            tool.OnLButtonUp(flags, point);
        }
        EndTemporaryTool();
        break;
    case Qt::RightButton: {
        m_rightButtonDown = false;
        // No menu opens when the tool answers -1 or is still busy after the release. The result is
        // read after the call, so a tool that has just finished does not count as busy.
        if (tool.OnRButtonUp(flags, point) == -1 || tool.IsBusy())
            break;
        if (IImageViewHost* host = Host())
            host->ShowContextMenu(IDR_MAIN_CONTEXT_MENU, event->globalPosition().toPoint());
        break;
    }
    default:
        break;
    }
    ApplyCursorAt(event->position());
}

void CQuorvantisView::mouseDoubleClickEvent(QMouseEvent* event)
{
    CTool& tool = CTool::Instance();
    const FloatPoint point = ToImage(event->position());
    const unsigned flags = KeyFlags(event->modifiers(), event->buttons());
    if (event->button() == Qt::LeftButton) {
        // A result other than 0 means the tool had no use for the double click. Then an
        // encapsulated document is opened if there is one, and full screen comes last.
        if (tool.OnLButtonDblClk(flags, point) != 0 && !OpenEncapsulatedDocument())
            if (IImageViewHost* host = Host())
                host->RunFrameCommand(ID_VIEW_FULLSCREEN);
    } else if (event->button() == Qt::RightButton) {
        tool.OnRButtonDblClk(flags, point);
    }
}

void CQuorvantisView::mouseMoveEvent(QMouseEvent* event)
{
    const FloatPoint point = ToImage(event->position());
    const bool buttonHeld = event->buttons() != Qt::NoButton;
    if (!m_cinePlaying) {
        if (buttonHeld) {
            // While a button is held the read-out is cleared once; testing the point keeps the
            // rest of the drag from asking for a repaint at each move. During playback the point
            // is left alone, as no read-out is shown.
            if (m_probePoint.x != 0.0f || m_probePoint.y != 0.0f) {
                m_probePoint = FloatPoint{};
                viewport()->update();
                m_mouseTracked = 0;
            }
        } else {
            m_mouseTracked = 1;
            m_probePoint = point;
            viewport()->update();
        }
    }
    unsigned flags = KeyFlags(event->modifiers(), event->buttons());
    // A middle or X drag reaches the tool as a left drag.
    if (m_leftButtonDown)
        flags |= kMkLButton;
    CTool::Instance().OnMouseMove(flags, point);
    ApplyCursorAt(event->position());
}

bool CQuorvantisView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        // Without this the overlay would go on showing the value under the last position after the
        // pointer has left.
        m_probePoint = FloatPoint{};
        m_mouseTracked = 0;
        viewport()->update();
        break;
    case QEvent::NativeGesture:
    case QEvent::Gesture:
        if (GestureEvent(event))
            return true;
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool CQuorvantisView::GestureEvent(QEvent* event)
{
    if (event->type() != QEvent::NativeGesture)
        return false;
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
        // The distance is a running scale that starts at 1, and 0 means no gesture is under way,
        // so a zoom event outside a gesture changes nothing.
        m_gestureStartDistance = 1.0;
        m_gestureStartZoom = m_zoom;
        m_gestureRotation = 0.0;
        return true;
    case Qt::EndNativeGesture:
        m_gestureStartDistance = 0.0;
        m_gestureStartZoom = 0.0f;
        ApplyGestureRotation();
        return true;
    case Qt::RotateNativeGesture:
        // The value is the turn in degrees since the last event, clockwise
        // positive on every platform plugin that sends it (screen y grows
        // downward): X11 and Wayland pass the input driver's clockwise angle
        // on as it is, macOS's counter-clockwise one is negated. The image
        // turns only once the fingers are lifted.
        m_gestureRotation -= gesture->value();
        return true;
    case Qt::ZoomNativeGesture:
        // The value is the change of scale since the last event.
        if (m_gestureStartDistance > 0.0) {
            // Two changes of 0.1 give 1.0 × 1.1 × 1.1 = 1.21, and from a start zoom of 2 the image
            // reaches 2.42. Working from the start zoom keeps the scale running even when SetZoom
            // refuses a step in between.
            m_gestureStartDistance *= 1.0 + gesture->value();
            SetZoom(static_cast<float>(m_gestureStartDistance) * m_gestureStartZoom, true);
        }
        return true;
    case Qt::PanNativeGesture: {
        const QPointF delta = gesture->delta();
        SetPanPosition(m_pan.x - static_cast<float>(delta.x()), m_pan.y - static_cast<float>(delta.y()), true);
        return true;
    }
    default:
        return false;
    }
}

// A turn of more than 45 degrees rotates the image a quarter once, more than
// 180 twice: counter-clockwise to the left, clockwise to the right. Exactly 45
// or 180 degrees does nothing.
void CQuorvantisView::ApplyGestureRotation()
{
    const double angle = m_gestureRotation;
    m_gestureRotation = 0.0;
    const double turn = std::abs(angle);
    // A clockwise turn of 100 degrees arrives as -100: its size lies between 45 and 180, so there
    // is one step, and the negative sign makes it a turn to the right.
    const int steps = turn > 45.0 && turn < 180.0 ? 1 : turn > 180.0 ? 2 : 0;
    IImageViewHost* host = Host();
    if (!steps || !host)
        return;
    // The rotate command goes through the window and not straight to this view, so the pane under
    // the fingers is made active first.
    host->ActivatePane(this);
    for (int i = 0; i < steps; ++i)
        host->RunFrameCommand(angle > 0.0 ? ID_IMAGE_ROTATE_LEFT : ID_IMAGE_ROTATE_RIGHT);
}

void CQuorvantisView::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    event->accept();
    // Only a purely sideways movement counts as horizontal; a diagonal one is handled by its
    // vertical part. With Ctrl it goes to HandleWheel, where a vertical part of 0 zooms nothing.
    if (angle.x() != 0 && angle.y() == 0 && !(event->modifiers() & Qt::ControlModifier)) {
        // Qt counts a tilt to the left as positive.
        HandleHorizontalWheel(-angle.x());
        return;
    }
    HandleWheel(angle.y(), event->modifiers(), event->position().toPoint());
}

void CQuorvantisView::HandleWheel(int delta, Qt::KeyboardModifiers modifiers, const QPoint& clientPoint)
{
    if (modifiers & Qt::ControlModifier) {
        // Zooming uses each event's delta directly, without the accumulator below, so fine
        // touchpad movements act at once.
        if (delta != 0)
            ZoomAtPoint(clientPoint.x(), clientPoint.y(), delta);
        return;
    }
    if (modifiers & Qt::ShiftModifier)
        return;
    // The accumulator is a member, so movements smaller than a step add up over several events. A
    // positive count goes back through the series, a negative one forward, one image or frame at a
    // time.
    const int steps = m_wheel.Add(delta, QApplication::wheelScrollLines());
    for (int i = 0; i < std::abs(steps); ++i) {
        if (steps > 0)
            ShowPrevious(kWheelLoop, kWheelLevel, kWheelFrames, true);
        else
            ShowNext(kWheelLoop, kWheelLevel, kWheelFrames, true);
    }
}

void CQuorvantisView::HandleHorizontalWheel(int delta)
{
    // One series step per notch; with several lines per notch only every
    // lines-th notch acts, the first one at once.
    static unsigned short counter = 0;
    int lines = QApplication::wheelScrollLines();
    // The system may report 0 lines, and the remainder below would then divide by zero.
    if (lines <= 0)
        lines = 1;
    const int notches = m_horizontalWheel.Add(delta, lines);
    for (int i = 0; i < std::abs(notches); ++i) {
        if (counter % lines != 0) {
            ++counter;
            continue;
        }
        if (m_document)
            m_document->RunNavigationCommand(notches < 0 ? ID_VIEW_NEXT_SERIES : ID_VIEW_PREVIOUS_SERIES);
        counter = 2;
    }
}

void CQuorvantisView::keyPressEvent(QKeyEvent* event)
{
    // The command keys (arrows, tool letters, Escape) are the window's
    // shortcuts and never reach here.
    if (CTool::Instance().OnKeyDown(event->key(), event->count(), 0) != 0)
        QAbstractScrollArea::keyPressEvent(event);
}

void CQuorvantisView::keyReleaseEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter acts on release, and automatic repeats are left out so that a key held down does not
    // open the document again and again. When the document opens, the tool is not asked and the
    // key goes to the base class.
    if ((enter && !event->isAutoRepeat() && OpenEncapsulatedDocument()) ||
        CTool::Instance().OnKeyUp(event->key(), event->count(), 0) != 0)
        QAbstractScrollArea::keyReleaseEvent(event);
}

void CQuorvantisView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Focus can also arrive by keyboard, without a mouse press, and must make the view active just
    // the same.
    OnActivateView(true);
}

void CQuorvantisView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu is opened in mouseReleaseEvent, once the tool has had its say. Accepting the event
    // here keeps Qt from passing it on to a parent widget.
    event->accept();
}
