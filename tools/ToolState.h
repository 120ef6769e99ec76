#pragma once
// One interaction state of the tool: what a mouse gesture, a key or a cursor
// request does while a tool kind is chosen. States are process-wide
// singletons without data of their own beyond a remembered point or two.
#include "graphics/GeometryTypes.h"
#include "resources/ResourceIds.h"

class CGraphics;
class CTool;

// Key flags of mouse events (the bits the views hand over).
enum ToolKeyFlags : unsigned {
    kMkLButton = 0x0001,
    kMkRButton = 0x0002,
    kMkShift = 0x0004,
    kMkControl = 0x0008,
    kMkMButton = 0x0010,
};

// Cursor ids a state answers; 0 is none. The program's own cursor images,
// and kToolCursorCross for the system cross.
enum ToolCursor : int {
    kToolCursorNone = 0,
    kToolCursorHand = IDC_HAND_CURSOR,
    kToolCursorHandClosed = IDC_HAND_CLOSED_CURSOR,
    kToolCursorWindow = IDC_WINDOW_CURSOR,
    kToolCursorZoom = IDC_ZOOM_CURSOR,
    kToolCursorFrame = IDC_FRAME_CURSOR,
    kToolCursorCross = 32515,
    kToolCursorCreate = IDC_CREATE_CURSOR,
    kToolCursorPencil = IDC_PENCIL_CURSOR,
    kToolCursorText = IDC_TEXT_CURSOR,
    // The cursor the hovered annotation's tracker chose (LastAnnotationCursor).
    kToolCursorAnnotation = -2,
};

class CToolState
{
public:
    virtual ~CToolState() = default;

    virtual void Leave(CTool& tool);
    virtual int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnLButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnRButtonDown(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnRButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point);
    virtual int OnKeyDown(CTool& tool, int key, int repeat, unsigned flags);
    virtual int OnKeyUp(CTool& tool, int key, int repeat, unsigned flags);
    virtual int GetCursor(CTool& tool, const FloatPoint& point);
    virtual void Draw(CTool& tool, CGraphics* graphics);
    virtual bool IsBusy() const;

    // The state of the kinds whose own state has not been installed: it
    // ignores every event.
    static CToolState& Idle();

protected:
    // Behaviours several states share.
    // Right press: a right drag (step 2) unless a left drag runs.
    static int TrackRightDown(CTool& tool);
    // Right release: ends a right drag.
    static int TrackRightUp(CTool& tool);
    // Left release: ends a left drag.
    static int ReleaseLeft(CTool& tool);
    // Keys pass on to the view while a gesture runs.
    static int KeyDefault(const CTool& tool);
    static int ShowPropertiesAt(CTool& tool, const FloatPoint& point);
    static int ShowContextMenuAt(CTool& tool, const FloatPoint& point);
    // Starts a left drag: capture, step 1.
    static void BeginDrag(CTool& tool);
    // Ends a drag: step 0, capture released.
    static void EndDrag(CTool& tool);
    // The point in client pixels of the owner view.
    static FloatPoint ToClient(const CTool& tool, const FloatPoint& point);
};

// The shape every state shares: one process-wide instance of the state class
// `Derived`, reached through Instance(); `Base` is the state it extends.
template <typename Derived, typename Base = CToolState> class CToolStateOf : public Base
{
public:
    static Derived& Instance()
    {
        static Derived state;
        return state;
    }
};

// The usual answers to gestures a state leaves alone: a double click shows
// the properties of what is under the point, a right press starts a right
// drag, keys pass on to the view while a gesture runs.
template <typename Base> class CUsualGestures : public Base
{
public:
    int OnLButtonDblClk(CTool& tool, unsigned, const FloatPoint& point) override
    {
        return CToolState::ShowPropertiesAt(tool, point);
    }
    int OnRButtonDown(CTool& tool, unsigned, const FloatPoint&) override { return CToolState::TrackRightDown(tool); }
    int OnKeyDown(CTool& tool, int, int, unsigned) override { return CToolState::KeyDefault(tool); }
};
