#pragma once
// What the interaction tool needs of the image view it routes input for. The
// view (a window-layer widget) implements it; the tool and its states know
// nothing else of the view.
#include "graphics/GeometryTypes.h"

class CCollectionObject;
class IAnnotationHost;
class ICoordsMapping;

class IToolView
{
public:
    // The shown object; null while the view is empty.
    virtual CCollectionObject* GetShownObject() const = 0;
    virtual int GetShownFrame() const = 0;
    // Displayed-image coordinates <-> client pixels of the view.
    virtual const ICoordsMapping& GetMapping() const = 0;

    virtual FloatPoint GetPan() const = 0;
    // Clamps to the pan range, redraws and, when asked, synchronises linked views.
    virtual void SetPanPosition(float x, float y, bool synchronise) = 0;
    // Zooms by delta/1200 of the rounded-up zoom, keeping the client point in place.
    virtual void ZoomAtPoint(int x, int y, int delta) = 0;

    // The window the view shows: its own override when it has both values,
    // else the image's at the shown frame. False (0, 0) without an image.
    virtual bool GetShownWindow(int& centre, int& width) = 0;
    virtual void SetWindowLevel(int centre, int width, bool notify) = 0;
    virtual void UpdateWindowLevelPresetCombo() = 0;
    // Mode 0 slice and pan, 1 zoom, 2 windowing.
    virtual void SynchronizeViews(int mode) = 0;

    // Steps like the mouse wheel; answers whether anything changed.
    virtual bool ShowNext(bool loop, int level, bool frames, bool notify) = 0;
    virtual bool ShowPrevious(bool loop, int level, bool frames, bool notify) = 0;

    // Tells the document's observers that the window changed (this view as
    // the sender), or that the shown object changed (no sender, no data).
    virtual void NotifyWindowLevelChanged() = 0;
    virtual void NotifyCurrentObjectChanged() = 0;

    // Repaints the annotation layer and above; a pending full redraw stays.
    virtual void InvalidateAnnotations() = 0;
    // Shows the cursor at once (a tool cursor id), not waiting for the next move.
    virtual void SetCursorNow(int cursor) = 0;

    // The annotation behaviours shared by every state; the view answers as
    // the tool does when no annotation is hit (1 and 0).
    virtual int ShowAnnotationPropertiesAt(const FloatPoint& point) = 0;
    virtual int ShowAnnotationContextMenuAt(const FloatPoint& point) = 0;

    // Where the annotation states edit; null for a view without annotations.
    virtual IAnnotationHost* GetAnnotationHost() { return nullptr; }

    // The 3D cursor at a displayed-image point of this view, and its end.
    virtual void PlaceCursor3D(const FloatPoint& point) = 0;
    virtual void HideCursor3D() = 0;

protected:
    ~IToolView() = default;
};
