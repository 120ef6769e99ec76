#pragma once
// What the document's grid-wide services (cross-reference lines, the 3D
// cursor, all planes) need of an image cell beyond IDocumentView. The image
// view implements it; the document finds it by casting a cell.
#include "graphics/ViewDecorations.h"

#include <optional>

class IDocumentImageView
{
public:
    // Replaces the cell's cross-reference lines and repaints it.
    virtual void SetCrossReferenceLines(ReferenceLineList lines) = 0;
    virtual const ReferenceLineList& GetCrossReferenceLines() const = 0;
    // While the 3D cursor is on, the cell hides its cross-reference lines;
    // repaints when the mode changes.
    virtual void SetCursor3DMode(bool on) = 0;
    virtual bool IsCursor3DMode() const = 0;
    // The cursor's point in the cell's image pixels (none hides it) and
    // whether it lies off the shown slice; repaints.
    virtual void SetCursor3DMark(std::optional<FloatPoint> point, bool offSlice) = 0;
    virtual std::optional<FloatPoint> GetCursor3DPoint() const = 0;
    virtual bool IsCursor3DOffSlice() const = 0;
    // Moves to the slice of the shown series nearest `position`
    // (millimetres along the plane normal), when one is close enough.
    virtual void GoToSlicePosition(double position) = 0;
    // Shows the shown series in an orientation (0 coronal, 1 sagittal, 2
    // axial), reformatting it when needed.
    virtual void ShowPlane(int orientation) = 0;
    // Paints at once rather than at the next event-loop turn.
    virtual void RepaintNow() = 0;

protected:
    ~IDocumentImageView() = default;
};
