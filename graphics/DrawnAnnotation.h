#pragma once
// What the drawing layer reads of a measurement or annotation, and the two
// rectangles it writes back. The annotation classes sit above the drawing
// layer and implement this; every point and rectangle is in displayed-image
// coordinates.
#include "graphics/GeometryTypes.h"
#include "settings/SettingsValues.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class IDrawnAnnotation
{
public:
    virtual ~IDrawnAnnotation() = default;

    // Line kinds: (left, top) is the first point, (right, bottom) the second.
    virtual FloatRect GetRect() const = 0;
    virtual void SetRect(const FloatRect& rect) = 0;
    virtual COLORREF GetColor() const = 0;
    virtual std::uint8_t GetOpacity() const = 0;
    // Pen width in target pixels, at least 1.
    virtual float GetThickness() const = 0;
    // Information-box text; empty means no box.
    virtual QString GetText() const = 0;
    // Where the user placed the information box, when HasInfoBoxPoint.
    virtual FloatPoint GetInfoBoxPoint() const = 0;
    virtual bool HasInfoBoxPoint() const = 0;
    // Where the information box was drawn, so it can be hit and dragged.
    virtual void StoreInfoBoxRect(const FloatRect& rect) = 0;
    // Text of text boxes, vertebra of spine labels.
    virtual QString GetComment() const = 0;

    // Point lists (angle, free hand, Cobb angle, curves): false when absent.
    virtual std::size_t GetPointCount() const { return 0; }
    virtual bool GetPoint(std::size_t, FloatPoint&) const { return false; }
    // Curves: the points and the two inner control points of the segment
    // starting at each of them.
    virtual void GetCurveData(std::vector<FloatPoint>& points, std::vector<FloatPoint>& first,
                              std::vector<FloatPoint>& second) const
    {
        points.clear();
        first.clear();
        second.clear();
    }
    virtual bool HasClosingSegment() const { return false; }
    // Text boxes: their own font and effects; null for every other kind.
    virtual const settings::CharFormat* GetCharFormat() const { return nullptr; }
};

// Information-box placements relative to the anchor; any other code puts the
// box at the measured text itself.
enum InfoBoxPlacement : int {
    kInfoBoxRightBelow = 0,
    kInfoBoxRightCentred = 1,
    kInfoBoxRightAbove = 2,
    kInfoBoxLeftBelow = 3,
    kInfoBoxLeftCentred = 4,
    kInfoBoxLeftAbove = 5,
};

// Placement of the box of an angle or a Cobb angle at its vertex p1
// (y grows downward).
int AnglePlacement(FloatPoint p0, FloatPoint p1, FloatPoint p2);

// Where an information box wanted at `wanted` goes so that it covers none of
// the boxes already drawn (`taken`, target pixels) and stays whole inside
// `bounds` (an empty `bounds` is no limit): where it was wanted when that
// is so; else the nearest place on its own side or on the anchor's other
// side (`otherSide`, the same box mirrored there), as it is or moved
// straight up, down, left or right just past a taken box (a pixel apart) or
// up or down into the bounds; sideways into the bounds only when neither
// side fits. A place whole inside wins over a nearer one that is not; where
// it was wanted when no place is free.
// A box that has to move also keeps off `own` (the shape it describes with
// its handles, target pixels; an empty rectangle is none): it goes just past
// the shape rather than onto it, and onto it only when no place off it is
// free of the other boxes and whole inside the bounds.
FloatRect PlaceInfoBoxClear(const FloatRect& wanted, const FloatRect& otherSide, const std::vector<FloatRect>& taken,
                            const FloatRect& bounds, const FloatRect& own = {});
