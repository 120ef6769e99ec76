#pragma once
// The image view: one cell of a main window. It shows one object of its
// document (a frame of a DICOM image, an ordinary picture, the icon of an
// encapsulated document) through three cached drawing layers, hands mouse
// and keys to the interaction tool, zooms, pans, steps and plays cine.
// UI thread only.
#include "document/DocumentFrame.h"
#include "document/DocumentImageView.h"
#include "document/ImageViewState.h"
#include "document/Observer.h"
#include "graphics/FusionOverlay.h"
#include "graphics/ViewDecorations.h"
#include "platform/ui/CommandRouter.h"
#include "tools/AnnotationHost.h"
#include "tools/ToolView.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CCollectionObject;
class CDCMImageObject;
class CGraphics;
class CImageObject;
class CDicomSeries;
class CQuorvantisDoc;
class IFrameServices;
class CSelection;
class QMenu;
class IImageViewHost;
struct GraphicsOptions;

class CQuorvantisView : public QAbstractScrollArea,
                        public CImageViewState,
                        public IDocumentView,
                        public IDocumentImageView,
                        public CObserver,
                        public IToolView,
                        public IAnnotationHost,
                        public CCommandTarget
{
    Q_OBJECT
public:
    explicit CQuorvantisView(CQuorvantisDoc* document, QWidget* parent = nullptr);
    ~CQuorvantisView() override;

    CQuorvantisDoc* GetDocument() const { return m_document; }

    // --- IDocumentView ---
    Kind GetViewKind() const override { return Kind::Image; }
    CCollectionObject* GetShownObject() const override { return m_object; }
    void SetObject(CCollectionObject* object) override { SetObject(object, false); }
    int GetShownFrame() const override { return m_frame; }
    void ShowFrame(int frame, bool synchronise) override;

    // --- state, lifetime, shown object ---
    void SetObject(CCollectionObject* object, bool synchronise);
    // Accepts frames below the shown image's frame count, else frame 0; the
    // caller recomputes and repaints.
    void SetFrame(int frame, bool notify);
    CDCMImageObject* GetDCMImageObject() const;
    CImageObject* GetImageObject() const;
    void Reset();
    void Update(IObserver* sender, unsigned hint, void* data) override;
    // The view became (or stopped being) the active one of its window.
    void OnActivateView(bool activate);
    void RefreshViewInterface();
    void UpdateScrollBar();
    void ResetSlicePositionIndex();
    // Status panes.
    QString ImageSizeText() const;
    QString FrameCountText() const;
    QString CalibrationText() const;

    // --- mapping and drawing ---
    void ComputeImageMatrix();
    void UpdatePanRange();
    void RenderLayers();
    // Gives the three drawing layers at least `size` pixels.
    void GrowLayersTo(const QSize& size);
    // Starts giving the layers `size` pixels on a helper thread, ahead of
    // the paint that needs them; GrowLayersTo waits for it.
    void GrowLayersAhead(const QSize& size);
    void FinishLayerGrowth();
    // The redraw level only drops: 0 re-renders the image, 1 the annotations
    // over it, 2 the overlay and feedback only.
    void SetRedrawLevel(int level) { m_redrawLevel = level; }
    void LowerRedrawLevel() { m_redrawLevel = m_redrawLevel == 0 ? 0 : 1; }
    int GetRedrawLevel() const { return m_redrawLevel; }
    IntRect ClientRect() const;
    // The options of each drawing pass.
    GraphicsOptions ImagePassOptions() const;
    GraphicsOptions AnnotationPassOptions() const;
    GraphicsOptions OverlayPassOptions() const;
    // Renders the layers and answers the picture the next paint shows.
    QImage RenderToImage();

    // --- zoom and pan ---
    void SetZoom(float zoom, bool synchronise);
    float GetFitZoom() const;
    void OnFitToScreen();
    void ApplyDefaultZoom();
    void UpdateZoomDisplay();

    // --- windowing ---
    void SetWindowLevel(int centre, int width, bool notify) override;

    // --- cine ---
    bool StartCine(bool force);
    bool AdvanceCine();
    void OnCineTimer();
    void OnCineStop();
    void OnCinePlayPause();
    void OnCineRate(int value);
    void RestartCineIfIntervalChanged();
    void UpdateCineRateDisplay();
    void UpdatePlayButton();
    double CineIntervalNow() const;
    bool IsCinePlaying() const { return m_cinePlaying; }
    bool IsCinePaused() const { return m_cinePaused; }
    int GetCineTimerInterval() const { return m_cineInterval; }
    int GetCineMeasuredFps() const { return m_cineMeter.MeasuredFps(); }

    // --- IToolView ---
    const ICoordsMapping& GetMapping() const override { return *this; }
    FloatPoint GetPan() const override { return m_pan; }
    void SetPanPosition(float x, float y, bool synchronise) override;
    void ZoomAtPoint(int x, int y, int delta) override;
    bool GetShownWindow(int& centre, int& width) override;
    void UpdateWindowLevelPresetCombo() override;
    void SynchronizeViews(int mode) override;
    bool ShowNext(bool loop, int level, bool frames, bool notify) override;
    bool ShowPrevious(bool loop, int level, bool frames, bool notify) override;
    // For a shown PDF or video: opens its extracted document with the
    // desktop's application for it, or says none can be found. True for
    // every encapsulated document, false for anything else.
    bool OpenEncapsulatedDocument();
    void NotifyWindowLevelChanged() override;
    void NotifyCurrentObjectChanged() override;
    void InvalidateAnnotations() override;
    void SetCursorNow(int cursor) override;
    int ShowAnnotationPropertiesAt(const FloatPoint& point) override;
    int ShowAnnotationContextMenuAt(const FloatPoint& point) override;
    IAnnotationHost* GetAnnotationHost() override { return this; }
    void PlaceCursor3D(const FloatPoint& point) override;
    void HideCursor3D() override;

    // --- cross-reference lines, 3D cursor, planes (QuorvantisViewCrossRef.cpp) ---
    void SetCrossReferenceLines(ReferenceLineList lines) override;
    const ReferenceLineList& GetCrossReferenceLines() const override { return m_crossReferenceLines; }
    void SetCursor3DMode(bool on) override;
    bool IsCursor3DMode() const override { return m_cursor3DMode; }
    void SetCursor3DMark(std::optional<FloatPoint> point, bool offSlice) override;
    std::optional<FloatPoint> GetCursor3DPoint() const override { return m_cursor3DPoint; }
    bool IsCursor3DOffSlice() const override { return m_cursor3DOutOfPlane; }
    void ShowPlane(int orientation) override { ShowMprPlane(orientation); }
    void RepaintNow() override;

    // --- linked views and windowing commands (QuorvantisViewSync.cpp) ---
    // Moves to the slice of the shown series nearest `position` (millimetres
    // along the plane normal) when one lies within 3 mm; else nothing.
    void GoToSlicePosition(double position) override;
    // A series that arrives in a grid view with the slice position linked
    // moves to the slice another linked view shows.
    void TakeLinkedSlicePosition();
    // Before this view changes the window its image shares: the other grid
    // views showing that image or its series keep their look by overrides.
    void PreserveLinkedViewWindowing();
    void OnDefaultWindowLevel();
    void OnFullDynamicWindowLevel();
    void OnInvert();
    void OnApplyWindowLevelPreset(int index);
    // The image views of the grid, row-major, this one included; empty
    // outside grid mode.
    std::vector<CQuorvantisView*> GridViews() const;

    // --- commands that ask first (QuorvantisViewDialogs.cpp) ---
    void OnEditWindowLevel();
    void OnSaveWindowLevelPreset();
    void OnZoomDialog();

    // --- reformatted planes and colour maps (QuorvantisViewPlanes.cpp) ---
    bool CanShowMprPlanes() const;
    void ShowMprPlane(int orientation);
    void UpdateMprPlaneCombo();
    void OnColorMap(int id);
    int GetColorMap() const { return m_colorMap; }

    // --- fusion (QuorvantisViewFusion.cpp) ---
    // The first grid view in grid order that shows another series of this
    // image's patient in the same orientation; null when there is none.
    CQuorvantisView* FindFusionPartner() const;
    void OnFusion();
    void OnFusionColorMap(int id);
    void OnFusionOpacity(int value);
    bool IsFusing() const { return m_fusion; }
    CQuorvantisView* GetFusionPartner() const { return m_fusionPartner; }
    CQuorvantisView* GetFusingView() const { return m_fusingView; }
    bool IsFusedIntoOther() const { return m_fusedIntoOther; }
    int GetFusionOpacity() const { return m_fusionOpacity; }
    int GetFusionColorMap() const { return m_fusionColorMap; }
    // --- IAnnotationHost (QuorvantisViewAnnotations.cpp) ---
    CImageObject* GetShownImage() const override { return GetImageObject(); }
    CSelection& GetSelection() override { return *m_selection; }
    void NotifySelectionChanged(CSelection* selection) override;
    void NotifyAnnotationsAdded() override;
    void NotifyAnnotationsDeleted() override;
    void NotifyAnnotationStyleChanged() override;
    bool AddAnnotation(const std::shared_ptr<CAnnotationObject>& annotation) override;
    bool AddSpineLabel(const std::shared_ptr<CAnnotationObject>& label, float x, float y) override;
    void UpdateSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label, int frame) override;
    void DeleteSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label) override;
    void SaveAnnotationsToDatabase(CImageObject* image) override;
    void ShowAnnotationProperties(const std::shared_ptr<CAnnotationObject>& annotation) override;
    void ShowAnnotationMenu(const FloatPoint& point) override;
    // Menu 210 with each command's state; the caller owns it.
    QMenu* BuildAnnotationMenu();

    // --- commands ---
    bool OnCmdMsg(int id) override;
    bool OnUpdateCmdUI(CCommandUI& ui) override;
    bool HasCommandHandler(int id) const override;

    // Wheel steps as the desktop delivers them (one notch is 120); Ctrl
    // zooms at the client point, Shift does nothing.
    void HandleWheel(int delta, Qt::KeyboardModifiers modifiers, const QPoint& clientPoint);
    void HandleHorizontalWheel(int delta);

    // The widget the layers are painted on.
    QWidget* Canvas() const { return viewport(); }

    // Fields other subsystems write (cross-reference lines, the 3D cursor).
    ReferenceLineList m_crossReferenceLines;
    bool m_cursor3DMode = false;
    std::optional<FloatPoint> m_cursor3DPoint;
    bool m_cursor3DOutOfPlane = false;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int, int) override {}
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    IImageViewHost* Host() const;
    bool IsActiveView() const;
    FloatPoint ToImage(const QPointF& client) const;
    static unsigned KeyFlags(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
    void BeginTemporaryTool(int kind);
    void EndTemporaryTool();
    void RepaintAll();
    void ApplyStepResult(CCollectionObject* object, int frame, bool notify, bool limitToLastFrame);
    void OnVScroll(int action);
    void StopCineTimer();
    void MapViewCommands();
    void ApplyCursorAt(const QPointF& client);
    bool GestureEvent(QEvent* event);
    void ApplyGestureRotation();
    IFrameServices* FrameServices() const;
    void MapDepthCommands();
    void MapDialogCommands();
    // Centre, width, default-window and full-dynamic overrides go.
    void DropWindowOverrides();
    // "Default" (false) or "Full dynamic" (true) on the shown image.
    void ApplyWindowMode(bool fullDynamic);
    void MapPlaneCommands();
    void MapCineSourceCommands();
    void MapFusionCommands();
    // Drops the reformatted volumes of the series this view leaves when
    // nothing else shows them.
    void ReleaseReconstructedVolumes(CDicomSeries* oldSeries, CDicomSeries* newSeries);
    // Both ends of either fusion link this view takes part in are cut.
    void CutFusionLinks();
    // Blends the partner's matching slice onto the image layer.
    void DrawFusion();
    // Annotation editing (QuorvantisViewAnnotations.cpp): the selection's
    // commands, the annotation hints, keys a gesture takes first.
    void MapAnnotationCommands();
    void OnAnnotationHint(unsigned hint);
    // While a gesture runs, Escape, Enter and Space are its keys, not the
    // window's shortcuts.
    bool GestureTakesKey(const QKeyEvent* event) const;

    CQuorvantisDoc* m_document = nullptr;
    CCollectionObject* m_object = nullptr;
    int m_frame = 0;
    int m_redrawLevel = 0;
    COLORREF m_backgroundColor = 0;
    std::unique_ptr<CGraphics> m_screenLayer;
    std::unique_ptr<CGraphics> m_imageLayer;
    std::unique_ptr<CGraphics> m_annotationLayer;
    QSize m_layerSize;
    // The layers being grown by a helper thread to m_growingTo: until it is
    // joined, only that thread touches them. Declared after the layers, so
    // it is joined before they go. While it runs, a larger size is handed to
    // it through m_growingTo; m_growthDone says it has stopped taking sizes
    // (both under m_growthMutex).
    std::mutex m_growthMutex;
    QSize m_growingTo;
    bool m_growthDone = true;
    std::jthread m_layerGrowth;

    QTimer m_cineTimer;
    bool m_cinePaused = false;
    bool m_cinePlaying = false;
    // The shown image's series is read ahead once that image was painted.
    bool m_preloadAfterPaint = false;
    int m_cineInterval = 0;
    double m_cineIntervalOverride = -1.0;
    CCineRateMeter m_cineMeter;

    double m_gestureStartDistance = 0.0;
    float m_gestureStartZoom = 0.0f;
    // Degrees the fingers turned since the rotate gesture began,
    // counter-clockwise positive.
    double m_gestureRotation = 0.0;
    FloatPoint m_probePoint;
    int m_mouseTracked = 0;
    bool m_leftButtonDown = false;
    bool m_rightButtonDown = false;
    int m_savedToolKind = 1;
    bool m_temporaryTool = false;
    CWheelStepper m_wheel;
    CWheelStepper m_horizontalWheel;

    std::optional<int> m_windowCentre;
    std::optional<int> m_windowWidth;
    std::optional<bool> m_fullDynamicOverride;
    std::optional<bool> m_defaultWindowOverride;
    std::optional<bool> m_invertOverride;
    int m_colorMap = 0;

    // Fusion links run both ways; each end cuts the other when its view
    // resets or goes, and QPointer covers a view destroyed behind our back.
    bool m_fusion = false;
    QPointer<CQuorvantisView> m_fusionPartner;
    bool m_fusedIntoOther = false;
    QPointer<CQuorvantisView> m_fusingView;
    int m_fusionOpacity = 50;
    int m_fusionColorMap = 12;
    // The partner's rendered slice, kept while its frame and window stay
    // the same: redraws of this view then only resample what is visible.
    KeptFramePicture m_fusionPicture;
    std::unique_ptr<CSelection> m_selection;
};
