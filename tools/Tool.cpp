/*
 * Routes the input of the owner view to one current state object. Each event passes the Routable
 * check, then goes to the state, which gets the tool itself and keeps the gesture's phase in its
 * step field. A table maps tool kinds to state singletons, and SetState swaps the state, kind and
 * step together. A second table maps creation kinds to the annotation type the factory makes.
 */
#include "tools/Tool.h"

#include "annotations/AnnotationObject.h"
#include "annotations/QVFactory.h"
#include "tools/AnnotationStates.h"
#include "tools/NavigationStates.h"
#include "tools/ToolState.h"
#include "tools/ToolView.h"

#include <array>
#include <map>

namespace {

constexpr int kLastKind = kToolSpineLabel;

std::array<CToolState*, kLastKind + 1>& InstalledStates()
{
    // Built on first use, so the CTool constructor can already look up its state here. Slots 2 and
    // 3 stay null because no such kinds exist.
    static std::array<CToolState*, kLastKind + 1> states = [] {
        std::array<CToolState*, kLastKind + 1> made{};
        made[kToolPan] = &CHandState::Instance();
        made[kToolWindow] = &CWindowState::Instance();
        made[kToolZoom] = &CZoomState::Instance();
        made[kToolFrame] = &CFrameState::Instance();
        made[kToolCursor3D] = &CCursor3DState::Instance();
        made[kToolSelect] = &CSelectState::Instance();
        for (int kind : {kToolRectangle, kToolEllipse, kToolDistance, kToolArrow, kToolHideArea})
            made[kind] = &CCreateState::Instance();
        made[kToolCalibrate] = &CCalibrateState::Instance();
        made[kToolAngle] = &CAngleState::Instance();
        made[kToolCobbAngle] = &CCobbAngleState::Instance();
        made[kToolFreeHand] = &CFreeHandState::Instance();
        made[kToolText] = &CTextState::Instance();
        made[kToolOpenCurve] = &CCurveState::Instance();
        made[kToolClosedCurve] = &CCurveState::Instance();
        made[kToolSpineLabel] = &CSpineLabelState::Instance();
        return made;
    }();
    return states;
}

// Creation kinds and the annotation type each one makes.
const std::map<int, std::int32_t>& ToolAnnotationCreators()
{
    // Kinds missing here create nothing. The values are the type numbers passed to
    // CQVFactory::Create and don't follow the order of the kinds: kToolText is 14 but makes type
    // 6.
    static const std::map<int, std::int32_t> creators{
        {kToolRectangle, 0},  {kToolEllipse, 1},      {kToolDistance, 2},   {kToolCalibrate, 3}, {kToolAngle, 4},
        {kToolCobbAngle, 9},  {kToolFreeHand, 5},     {kToolText, 6},       {kToolArrow, 7},     {kToolHideArea, 8},
        {kToolOpenCurve, 10}, {kToolClosedCurve, 11}, {kToolSpineLabel, 12}};
    return creators;
}

} // namespace

// The kind starts as kToolSelect too, so state and kind agree from the start.
CTool::CTool() : state(StateOfKind(kToolSelect)) {}

CTool& CTool::Instance()
{
    static CTool tool;
    return tool;
}

bool CTool::IsValidKind(int kind)
{
    // Accepts 0, 1 and 4 to 20. This check also keeps InstalledStates from being indexed out of
    // range, so a new last kind must move kLastKind as well.
    return kind == kToolPan || kind == kToolSelect || (kind >= kToolWindow && kind <= kLastKind);
}

void CTool::InstallState(int kind, CToolState* installed)
{
    if (!IsValidKind(kind))
        return;
    InstalledStates()[kind] = installed;
    CTool& tool = Instance();
    // If the kind is in use, the new state takes over at once instead of at the next SetState.
    if (tool.kind == kind)
        tool.state = StateOfKind(kind);
}

CToolState* CTool::StateOfKind(int kind)
{
    CToolState* installed = IsValidKind(kind) ? InstalledStates()[kind] : nullptr;
    // Falls back to the idle state for a bad kind or an empty slot, so callers can use the result
    // without a null check.
    return installed ? installed : &CToolState::Idle();
}

bool CTool::Routable() const
{
    return ownerView != nullptr && ownerView->GetShownObject() != nullptr;
}

int CTool::OnLButtonDown(unsigned flags, const FloatPoint& point)
{
    if (!Routable())
        return 1;
    // Stored before the state runs, so its handler can already read the press from the tool.
    leftDown = ToolEvent{flags, point};
    return state->OnLButtonDown(*this, flags, point);
}

int CTool::OnLButtonUp(unsigned flags, const FloatPoint& point)
{
    return Routable() ? state->OnLButtonUp(*this, flags, point) : 1;
}

int CTool::OnLButtonDblClk(unsigned flags, const FloatPoint& point)
{
    return Routable() ? state->OnLButtonDblClk(*this, flags, point) : 1;
}

int CTool::OnRButtonDown(unsigned flags, const FloatPoint& point)
{
    if (!Routable())
        return 1;
    rightDown = ToolEvent{flags, point};
    return state->OnRButtonDown(*this, flags, point);
}

int CTool::OnRButtonUp(unsigned flags, const FloatPoint& point)
{
    return Routable() ? state->OnRButtonUp(*this, flags, point) : 1;
}

int CTool::OnRButtonDblClk(unsigned flags, const FloatPoint& point)
{
    return Routable() ? state->OnRButtonDblClk(*this, flags, point) : 1;
}

int CTool::OnMouseMove(unsigned flags, const FloatPoint& point)
{
    if (!Routable())
        return 1;
    // Already holds the new point when the state runs; a state that needs the previous position
    // must remember it itself.
    lastMove = ToolEvent{flags, point};
    return state->OnMouseMove(*this, flags, point);
}

int CTool::OnKeyDown(int key, int repeat, unsigned flags)
{
    return Routable() ? state->OnKeyDown(*this, key, repeat, flags) : 1;
}

int CTool::OnKeyUp(int key, int repeat, unsigned flags)
{
    return Routable() ? state->OnKeyUp(*this, key, repeat, flags) : 1;
}

int CTool::OnSetCursor(const FloatPoint& point)
{
    if (!Routable())
        return kToolCursorNone;
    // An annotation's handles and body show their cursors whatever the tool,
    // unless a gesture holds the tool.
    if (!IsBusy() && state != &CSelectState::Instance())
        if (const int cursor = CSelectState::Instance().GetCursor(*this, point); cursor != kToolCursorNone)
            return cursor;
    // Reached during a gesture, in the select state, or when the select state has no cursor for
    // the point.
    return state->GetCursor(*this, point);
}

void CTool::Draw(CGraphics* graphics)
{
    if (Routable())
        state->Draw(*this, graphics);
}

bool CTool::IsBusy() const
{
    // Asks the state, not step, so a state must override IsBusy to count as busy.
    return state->IsBusy();
}

void CTool::SetState(int newKind)
{
    if (!IsValidKind(newKind))
        return;
    // Leave runs first, while kind and step still describe the gesture being abandoned.
    state->Leave(*this);
    state = StateOfKind(newKind);
    kind = newKind;
    step = 0;
    InvalidateView();
}

void CTool::ReplaceState(CToolState* replacement)
{
    // Neither Leave nor a step reset happens here, so a running gesture carries on in the new
    // state. Null is ignored.
    if (replacement)
        state = replacement;
}

std::shared_ptr<CAnnotationObject> CTool::CreateAnnotation() const
{
    const auto& creators = ToolAnnotationCreators();
    const auto found = creators.find(kind);
    return found == creators.end() ? nullptr : CQVFactory::Create(found->second);
}

void CTool::InvalidateView()
{
    if (ownerView)
        ownerView->InvalidateAnnotations();
}

bool CTool::BlocksCommand(int id) const
{
    // With step 1 or 2, command 0xE123 is blocked; with step 0 nothing is.
    return step != 0 && id >= 0xE120 && id <= 0xE12C;
}
