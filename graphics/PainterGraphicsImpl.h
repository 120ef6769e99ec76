#pragma once
// The drawing implementation over QPainter: a back buffer (QImage) or the
// caller's device, each operation with a painter of its own that is ended
// (or, over a caller's painter, restored) before the operation returns.
#include "graphics/FrameDrawing.h"
#include "graphics/GraphicsImpl.h"
#include "graphics/LogFont.h"
#include "graphics/OverlayDrawing.h"

#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

class ICoordsMapping;
class QPainter;

class CPainterGraphicsImpl : public CGraphicsImpl
{
public:
    static std::unique_ptr<CPainterGraphicsImpl> Create(QPaintDevice* device, const ICoordsMapping* mapping, int cx,
                                                        int cy, bool direct);
    static std::unique_ptr<CPainterGraphicsImpl> CreateDirect(QPainter* painter, const ICoordsMapping* mapping);
    ~CPainterGraphicsImpl() override;

    bool CopyBuffer(const CGraphicsImpl& source, const IntRect& size) override;
    bool DrawDicomFrame(const CDCMImageObject* image, int frame, const FloatRect& rect,
                        const RenderOptions& render) override;
    bool DrawImage(const QImage* picture, const FloatRect& rect) override;
    bool DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params) override;
    bool DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon) override;
    bool DrawUltrasoundRegions(const CImageObject* image) override;
    bool DrawCrossReferenceLines(const ReferenceLineList& lines) override;
    bool DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane) override;
    QPaintDevice* GetPaintDevice() const override;
    QImage DetachBitmap() override;
    void SetResolution(int ppiX, int ppiY, bool outputMode) override;
    void ResizeBackBuffer(QPaintDevice* reference, int cx, int cy) override;
    void FillSolidRect(const IntRect& rect, COLORREF color) override;
    bool DrawRectangle(IDrawnAnnotation* annotation, bool selected) override;
    bool FillRectangle(IDrawnAnnotation* annotation) override;
    bool DrawEllipse(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawDistance(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawCalibration(IDrawnAnnotation* annotation) override;
    bool DrawArrow(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawAngle(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawCobbAngle(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawFreeHand(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawCurve(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawText(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawSpineLabel(IDrawnAnnotation* annotation, bool selected) override;
    bool DrawControlPoints(const std::vector<FloatPoint>& points, int highlighted) override;
    bool DrawFocusRect(const IntRect& rect) override;

    // The steps the object-taking operations end in, on plain data.
    // rect in displayed-image coordinates; colorMap a colour-map kind.
    bool DrawFramePicture(const FramePictureView& picture, const FloatRect& rect, int colorMap);
    // The overlay items' texts per corner and the frame's orientation labels.
    static OverlayTexts GatherOverlayTexts(const CBaseObject* object, const OverlayTextParams& params);
    // Corner texts and labels already gathered; colour from params or the settings.
    bool DrawOverlayTexts(const OverlayTexts& texts, const OverlayTextParams& params);
    // A document icon (may be null) of the icon rectangle's size centred in the
    // target, the caption 10 pixels below it.
    bool DrawIconAndCaption(const QImage& picture, const QString& caption, const FloatRect& icon);
    // Outlines of regions in image pixels; false for none or a degenerate one.
    bool DrawRegionOutlines(const std::vector<FloatRect>& regions);

    // Overlay font at this target's vertical resolution and the overlay settings.
    void MakeOverlayLogFont(LogFont& out, int points, double scale) const;
    // Scale of the overlay font for the current target rectangle.
    double OverlayScale() const;

    const ICoordsMapping* Mapping() const { return m_mapping; }
    int PpiX() const { return m_ppiX; }
    int PpiY() const { return m_ppiY; }
    bool OutputMode() const { return m_outputMode; }
    bool IsDirect() const { return m_direct; }

private:
    class Surface;
    CPainterGraphicsImpl() = default;

    enum class BoxKind { Outline, Filled, Ellipse };
    enum class LineKind { Distance, Calibration, Arrow };
    bool DrawBox(IDrawnAnnotation* annotation, bool selected, BoxKind kind);
    bool DrawLineKind(IDrawnAnnotation* annotation, bool selected, LineKind kind);
    // The annotation's text beside an anchor in target pixels; false when
    // no box is shown. Writes where the box went back into the annotation.
    // `shape`: what the box describes, in target pixels (none when empty);
    // a box moved aside keeps off it and its handles.
    bool DrawInfoBox(QPainter& painter, IDrawnAnnotation& annotation, const QString& text, float x, float y,
                     COLORREF color, bool selected, int placement, const QRectF& shape = QRectF());
    void PrepareText(QPainter& painter) const;
    std::vector<std::optional<FloatPoint>> MappedPoints(const IDrawnAnnotation& annotation, std::size_t count) const;
    // Through the mapping; unchanged without one.
    FloatPoint MapToTarget(FloatPoint point) const;
    FloatRect MapToTarget(FloatRect rect) const;
    FloatRect MapToImage(FloatRect rect) const;

    void DrawReferenceLineSet(QPainter& painter, const std::vector<const ReferenceLine*>& lines, const QColor& color,
                              bool showThickness, bool showNumber) const;

    const ICoordsMapping* m_mapping = nullptr;
    QPaintDevice* m_device = nullptr; // direct mode over a device
    QPainter* m_painter = nullptr;    // direct mode over the caller's painter
    std::unique_ptr<QImage> m_bitmap; // back buffer; null in direct mode and once detached
    bool m_direct = false;
    int m_ppiX = 96;
    int m_ppiY = 96;
    bool m_outputMode = false;
    // Information boxes drawn since the picture under them was last
    // replaced, in target pixels and in drawing order, so that a later box
    // keeps clear of them. One annotation drawn twice in a pass (again as
    // the selection) keeps its first entry.
    struct PlacedBox {
        const IDrawnAnnotation* annotation;
        FloatRect box;
    };
    std::vector<PlacedBox> m_placedBoxes;
};
