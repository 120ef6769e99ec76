#pragma once
// The one router of mouse and keyboard input for every image view. A view
// hands each event (points already in displayed-image coordinates) to the
// tool, which forwards it to the state of the chosen tool kind. UI thread
// only; exactly one tool exists for the whole process.
#include "graphics/GeometryTypes.h"

#include <memory>

class CAnnotationObject;
class CGraphics;
class CToolState;
class IToolView;
class ITrackObject;

struct ToolEvent {
    unsigned flags = 0; // kMkShift, kMkControl, kMkLButton ...
    FloatPoint point;   // displayed-image coordinates
};

// Tool kinds; 2 and 3 do not exist.
enum ToolKind : int {
    kToolPan = 0,
    kToolSelect = 1,
    kToolWindow = 4,
    kToolZoom = 5,
    kToolFrame = 6,
    kToolRectangle = 7,
    kToolEllipse = 8,
    kToolDistance = 9,
    kToolCalibrate = 10,
    kToolAngle = 11,
    kToolCobbAngle = 12,
    kToolFreeHand = 13,
    kToolText = 14,
    kToolArrow = 15,
    kToolHideArea = 16,
    kToolOpenCurve = 17,
    kToolClosedCurve = 18,
    kToolCursor3D = 19,
    kToolSpineLabel = 20,
};

class CTool
{
public:
    static CTool& Instance();

    // Installs the state of a kind (the selection and creation states come
    // with the annotation editing); a kind without one ignores every event.
    static void InstallState(int kind, CToolState* state);
    static bool IsValidKind(int kind);

    // Mouse events: 1 without an owner view or when it shows nothing.
    int OnLButtonDown(unsigned flags, const FloatPoint& point);
    int OnLButtonUp(unsigned flags, const FloatPoint& point);
    int OnLButtonDblClk(unsigned flags, const FloatPoint& point);
    int OnRButtonDown(unsigned flags, const FloatPoint& point);
    int OnRButtonUp(unsigned flags, const FloatPoint& point);
    int OnRButtonDblClk(unsigned flags, const FloatPoint& point);
    int OnMouseMove(unsigned flags, const FloatPoint& point);
    int OnKeyDown(int key, int repeat, unsigned flags);
    int OnKeyUp(int key, int repeat, unsigned flags);
    // A cursor id (ToolCursor), 0 for none.
    int OnSetCursor(const FloatPoint& point);
    void Draw(CGraphics* graphics);
    bool IsBusy() const;

    // Leaves the current state (even for the same kind) and enters the
    // state of the kind; kinds that do not exist change nothing.
    void SetState(int kind);
    // The state alone, the kind staying (the select state's helpers).
    void ReplaceState(CToolState* state);
    // A new annotation of the current creation kind; empty for the others.
    std::shared_ptr<CAnnotationObject> CreateAnnotation() const;
    // The owner view repaints its annotation layer and above.
    void InvalidateView();
    // The framework's edit commands (0xE120..0xE12C) are held back while a
    // gesture runs: they are disabled and handled here without effect.
    bool BlocksCommand(int id) const;

    // The owner view is cleared when it goes; a view becomes the owner when
    // it is activated.
    void SetOwnerView(IToolView* view) { ownerView = view; }
    IToolView* GetOwnerView() const { return ownerView; }
    int GetKind() const { return kind; }
    CToolState* GetState() const { return state; }

    IToolView* ownerView = nullptr;
    ToolEvent leftDown;
    ToolEvent rightDown;
    ToolEvent lastMove;
    int step = 0;          // phase of the gesture; 0 idle, 1 left drag, 2 right drag
    bool captured = false; // Qt's implicit grab holds the mouse for the view
    int kind = kToolSelect;
    CToolState* state = nullptr;
    ITrackObject* tracker = nullptr;

private:
    CTool();
    bool Routable() const;
    static CToolState* StateOfKind(int kind);
};
