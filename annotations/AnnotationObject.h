#pragma once
// Base of every measurement and annotation drawn on an image: its rectangle,
// owner image and frame, style overrides over the user's settings, name and
// comment, information box, and the mouse tracking (hit tests, handles,
// cursors, moves and resizes) through ITrackObject.
//
// Geometry is stored in image coordinates (the pixel grid as stored). Every
// operation that takes or answers a point or a rectangle works in
// displayed-image coordinates: image coordinates through the owner image's
// display transform (its quarter turns). Without an owner the two coincide.
#include "graphics/AffineTransform.h"
#include "graphics/GeometryTypes.h"
#include "model/BaseObject.h"
#include "objects/ImageAnnotation.h"
#include "objects/ImageWindowing.h"

#include <QCursor>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// Type ids: the "type" of annotation files and of the database's rows.
enum AnnotationTypeId : std::int32_t {
    kAnnotationRectangle = 0,
    kAnnotationEllipse = 1,
    kAnnotationDistance = 2,
    kAnnotationCalibration = 3,
    kAnnotationAngle = 4,
    kAnnotationFreeHand = 5,
    kAnnotationText = 6,
    kAnnotationArrow = 7,
    kAnnotationHideArea = 8,
    kAnnotationCobbAngle = 9,
    kAnnotationOpenCurve = 10,
    kAnnotationClosedCurve = 11,
    kAnnotationSpineLabel = 12,
};

// Answers of CAnnotationObject::HitTest.
enum AnnotationHit : std::int32_t { kHitNone = 0, kHitBody = 2, kHitInfoBox = 3 };

// Handle codes: what a press grabs (HitTestHandle, BeginTrack).
enum AnnotationHandle : std::int32_t {
    kHandleNone = -1,
    kHandleLeftTop = 0,
    kHandleRightTop = 1,
    kHandleRightBottom = 2,
    kHandleLeftBottom = 3,
    kHandleTop = 4,
    kHandleRight = 5,
    kHandleBottom = 6,
    kHandleLeft = 7,
    kHandleBody = 9,
    kHandleFirstEnd = 14,
    kHandleSecondEnd = 16,
    kHandlePoint = 17,
    kHandleInfoBox = 18,
};

// Key state of a mouse event.
enum AnnotationKeyFlag : std::int32_t { kKeyShift = 4, kKeyControl = 8 };

// What the selection states hand to the tracking operations.
struct TrackInfo {
    FloatPoint point;          // displayed-image coordinates; Track replaces it by the mouse delta
    std::int32_t keyFlags = 0; // kKeyShift, kKeyControl
    std::int32_t handle = -1;  // written by BeginTrack and Track
    float tolerance = 0.0f;    // hit radius in displayed-image units
};

// Drag of an annotation by the mouse.
class ITrackObject
{
public:
    virtual ~ITrackObject() = default;
    // 2 nothing under the point, 1 the body grabbed (a move), 0 a handle,
    // an end point or the information box grabbed.
    virtual std::int32_t BeginTrack(TrackInfo& info) = 0;
    // -1 when no drag is under way, else 0.
    virtual std::int32_t Track(TrackInfo& info) = 0;
    virtual std::int32_t EndTrack(TrackInfo& info) = 0;
    // Esc: the annotation keeps the geometry of the last move.
    virtual std::int32_t CancelTrack() = 0;
    // Cursor over the point, remembering the handle for the highlight.
    virtual std::optional<QCursor> GetCursor(FloatPoint point, float tolerance) = 0;
    // Handle code under the point (HitTestHandle).
    virtual std::int32_t TrackHitTest(FloatPoint point, float tolerance) = 0;
    // Non-zero keeps the mouse captured for a handle drag.
    virtual std::int32_t CanTrackHandle(TrackInfo& info) = 0;
};

// The operation a drag runs on every mouse move, chosen by BeginTrack.
enum class TrackOperation {
    None,
    MoveFirstPoint,
    MoveRightTopCorner,
    MoveSecondPoint,
    MoveLeftBottomCorner,
    MoveTopEdge,
    MoveRightEdge,
    MoveBottomEdge,
    MoveLeftEdge,
    MoveAll,
    MoveInfoBox,
    MoveAllPoints,
    MovePoint,
};

// The part of an image that a region statistic reads, taken on the UI
// thread: the statistics worker never looks at geometry the user edits.
struct PixelRegion {
    enum class Shape { None, Box, Ellipse, Polygon };
    Shape shape = Shape::None;
    CImageObject* image = nullptr;
    std::int32_t frame = 0;
    FloatRect box;                   // normalised, displayed-image coordinates
    std::vector<FloatPoint> polygon; // Polygon: the outline, displayed-image coordinates
};

// Values of the pixels inside the region (any thread): for a box every pixel
// of its whole-pixel rectangle, for an ellipse those inside the ellipse
// inscribed in it, for a polygon those whose integer coordinates lie inside
// it. False when nothing is inside, the image has no values to give, or stop
// was requested.
bool ReadRegionPixels(const PixelRegion& region, std::vector<std::int32_t>& values, std::stop_token stop);

// Distance from p to the segment a–b (to a when the two ends coincide).
float SegmentDistance(FloatPoint p, FloatPoint a, FloatPoint b);
// The point lies closer than tolerance to the segment itself (not to its
// infinite line), so a horizontal line is hit above and below its row too.
bool IsNearSegment(FloatPoint p, FloatPoint a, FloatPoint b, float tolerance);

class CAnnotationObject : public CBaseObject, public ITrackObject, public IImageAnnotation
{
public:
    CAnnotationObject();
    CAnnotationObject(const CAnnotationObject& other);
    CAnnotationObject& operator=(const CAnnotationObject&) = delete;
    ~CAnnotationObject() override;

    virtual std::int32_t GetTypeId() const = 0;
    // A new object of the same class made by copying this one.
    virtual std::shared_ptr<CAnnotationObject> CloneAnnotation() const = 0;

    // kHitBody, kHitInfoBox or kHitNone. The base knows only the information
    // box of the last draw.
    virtual std::int32_t HitTest(FloatPoint point, float tolerance);
    // Handle points in displayed-image coordinates; the index is the handle
    // code. The base: the corners and edge midpoints of the rectangle.
    virtual void GetHandlePoints(std::vector<FloatPoint>& out) const;
    virtual std::int32_t HitTestHandle(FloatPoint point, float tolerance);
    virtual std::int32_t GetActiveHandle() const { return -1; }
    virtual bool KeepsAspectRatio() const { return false; }
    virtual bool IsTextBox() const { return false; }
    // The shape lies strictly inside r (either orientation of r).
    virtual bool IsInsideRect(const FloatRect& r) const;
    virtual float GetThickness() const;
    // Always an own value, at least 1.
    virtual void SetThickness(float value);
    // Style overrides, name and comment (the strings only from another object).
    virtual void CopyStyle(const CAnnotationObject& from);
    // Information-box text: the name, then the measurement lines.
    virtual QString GetText() const;
    // Whether this change of the drag alters the measurement (moving the
    // information box does not).
    virtual bool ShouldRecalculate() const;
    // What the region statistics read of the image (nothing in the base).
    virtual PixelRegion CaptureRegion() const { return {}; }
    // Values of the pixels under the shape (ReadRegionPixels of CaptureRegion).
    bool CollectPixelValues(std::vector<std::int32_t>& values, std::stop_token stop) const;
    // Corner 0 of rectangles, first end of lines; corner 2, second end.
    virtual std::int32_t MoveFirstPoint(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags);
    virtual std::int32_t MoveSecondPoint(const FloatPoint& previous, const FloatPoint& current, std::int32_t keyFlags);

    // IImageAnnotation.
    void SetOwner(CImageObject* image, std::int32_t frameNumber) override;
    void Flip(bool horizontal) override;
    void Rotate(bool left) override;
    void ApplyImageFlips(bool flipHorizontal, bool flipVertical) override;
    void Recalculate(bool tracking) override;
    std::int32_t HitTest(AnnotationPoint point, float tolerance) final;
    std::shared_ptr<IImageAnnotation> Clone() const final;
    bool IsInsideRect(const AnnotationRect& r) const final;
    bool IsLineMeasurement() const override { return false; }

    // ITrackObject.
    std::int32_t BeginTrack(TrackInfo& info) override;
    std::int32_t Track(TrackInfo& info) override;
    std::int32_t EndTrack(TrackInfo& info) override;
    std::int32_t CancelTrack() override { return 0; }
    std::optional<QCursor> GetCursor(FloatPoint point, float tolerance) override;
    std::int32_t TrackHitTest(FloatPoint point, float tolerance) override;
    std::int32_t CanTrackHandle(TrackInfo&) override { return -1; }

    // The rectangle in displayed-image coordinates (not normalised).
    FloatRect GetRect() const;
    void SetRect(const FloatRect& r);
    FloatPoint GetInfoBoxPoint() const;
    void SetInfoBoxPoint(FloatPoint p);
    // Display unit of lengths: 0 mm, 1 cm, 2 in, 3 px.
    std::int32_t GetUnits() const;
    COLORREF GetColor() const;
    // Stored as an own value only when it differs from the effective one.
    void SetColor(COLORREF value);
    std::uint8_t GetOpacity() const;
    void SetOpacity(std::uint8_t value);
    // The handle a tracker draws highlighted: the active one, else the one
    // under the mouse at the last GetCursor; -1 for none.
    std::int32_t GetHighlightedHandle() const;

    CImageObject* GetOwner() const { return owner; }
    std::int32_t GetFrame() const { return frame; }
    // Image ↔ displayed-image coordinates through the owner's display transform.
    FloatPoint ToDisplayed(FloatPoint stored) const;
    FloatPoint ToStored(FloatPoint displayed) const;
    // Millimetres (or the region's physical units) per displayed pixel along
    // the displayed x and y axes; (1, 1) without an owner.
    std::pair<float, float> PixelSpacing() const;

    // Style override bits of styleFlags.
    static constexpr std::uint32_t kOwnColor = 1;
    static constexpr std::uint32_t kOwnThickness = 2;
    static constexpr std::uint32_t kOwnOpacity = 4;

    std::int32_t handle = -1;
    FloatPoint lastPoint;
    TrackOperation trackOperation = TrackOperation::None;
    float startAspect = 0.0f;
    FloatRect startRect;
    // The primary measurement: length of lines, perimeter of areas.
    float value = 0.0f;
    UltrasoundRegion region;
    std::uint32_t styleFlags = 0;
    COLORREF color = 255;
    float thickness = 1.0f;
    std::uint8_t opacity = 255;
    QString name;
    QString comment;
    // Where the information box was last drawn (displayed-image coordinates).
    FloatRect infoBoxRect;
    // Anchor of a box the user placed (image coordinates), when infoBoxPointSet.
    FloatPoint infoBoxPoint;
    bool infoBoxPointSet = false;
    std::int32_t hotHandle = -1;

protected:
    // Runs the drag operation; negative answers make Track restore the rectangle.
    virtual std::int32_t RunTrackOperation(TrackOperation operation, const FloatPoint& previous,
                                           const FloatPoint& current, std::int32_t keyFlags);
    // Background work of the annotation (the statistics) stops and is joined.
    virtual void StopBackgroundWork() {}
    // The first handle closer than tolerance to the point; -1 for none.
    static std::int32_t FirstHandleWithin(const std::vector<FloatPoint>& handles, FloatPoint point, float tolerance);
    // The name and, when there is one, a line break: where measurement texts start.
    QString TextStart() const;
    // The base information-box test.
    std::int32_t HitTestInfoBox(FloatPoint point, float tolerance) const;
    // Rectangle-like shapes: anywhere in the rectangle grown by half the
    // tolerance, else the information box.
    std::int32_t HitTestBox(FloatPoint point, float tolerance) const;
    // The start of every drag: the handle under the press, remembered with the press point.
    std::int32_t Grab(TrackInfo& info);
    // Handle code from the body test: kHandleNone, kHandleInfoBox or kHandleBody.
    std::int32_t HandleFromHit(FloatPoint point, float tolerance);
    std::int32_t MoveInfoBox(const FloatPoint& previous, const FloatPoint& current);

    CImageObject* owner = nullptr;
    std::int32_t frame = 0;

private:
    std::int32_t MoveCorner(std::int32_t corner, const FloatPoint& current, std::int32_t keyFlags);
    std::int32_t MoveEdge(std::int32_t edge, const FloatPoint& current, std::int32_t keyFlags);
    AffineTransform DisplayTransform() const;
};
