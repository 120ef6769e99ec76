/*
 * Supplies the neutral defaults of a tool state and the drag helpers that derived states share. An
 * unhandled event answers 0, so a state overrides just what it needs. The helpers keep the drag
 * phase in the tool's step and captured fields, moving from 0 to 1 or 2 and back.
 */
#include "tools/ToolState.h"

#include "graphics/CoordsMapping.h"
#include "tools/Tool.h"
#include "tools/ToolView.h"

#include <cmath>

void CToolState::Leave(CTool&) {}
int CToolState::OnLButtonDown(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnLButtonUp(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnLButtonDblClk(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnRButtonDown(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnRButtonUp(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnRButtonDblClk(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnMouseMove(CTool&, unsigned, const FloatPoint&)
{
    return 0;
}
int CToolState::OnKeyDown(CTool&, int, int, unsigned)
{
    return 0;
}
int CToolState::OnKeyUp(CTool&, int, int, unsigned)
{
    return 0;
}
int CToolState::GetCursor(CTool&, const FloatPoint&)
{
    return kToolCursorNone;
}
void CToolState::Draw(CTool&, CGraphics*) {}
bool CToolState::IsBusy() const
{
    return false;
}

CToolState& CToolState::Idle()
{
    static CToolState idle;
    return idle;
}

void CToolState::BeginDrag(CTool& tool)
{
    tool.captured = true;
    tool.step = 1;
}

void CToolState::EndDrag(CTool& tool)
{
    tool.step = 0;
    tool.captured = false;
}

int CToolState::TrackRightDown(CTool& tool)
{
    // A right press during a left drag is ignored, so step stays 1 and the left release can still
    // end that drag.
    if (tool.step != 1) {
        tool.captured = true;
        tool.step = 2;
    }
    return 0;
}

int CToolState::TrackRightUp(CTool& tool)
{
    // Ends the right drag alone; releasing the right button during a left drag changes nothing.
    if (tool.step == 2)
        EndDrag(tool);
    return 0;
}

int CToolState::ReleaseLeft(CTool& tool)
{
    if (tool.step == 1)
        EndDrag(tool);
    return 0;
}

int CToolState::KeyDefault(const CTool& tool)
{
    return tool.step != 0 ? 1 : 0;
}

int CToolState::ShowPropertiesAt(CTool& tool, const FloatPoint& point)
{
    // Without a view, the answer is the one the view gives when no annotation is hit.
    return tool.ownerView ? tool.ownerView->ShowAnnotationPropertiesAt(point) : 1;
}

int CToolState::ShowContextMenuAt(CTool& tool, const FloatPoint& point)
{
    return tool.ownerView ? tool.ownerView->ShowAnnotationContextMenuAt(point) : 0;
}

FloatPoint CToolState::ToClient(const CTool& tool, const FloatPoint& point)
{
    // ImageToTarget changes its argument, so it works on a copy. Without a view the point stays in
    // image coordinates and is just rounded.
    FloatPoint client = point;
    if (tool.ownerView)
        tool.ownerView->GetMapping().ImageToTarget(client);
    // The view mapped whole client pixels to the image; the way back leaves
    // float noise that would turn a one-pixel move into 0.9999 (and a
    // rounded-up step of 0). A 1/1024 pixel grid removes it.
    client.x = std::nearbyint(client.x * 1024.0f) / 1024.0f;
    // For example, 0.9999 * 1024 is 1023.8976, which rounds to 1024 and gives exactly 1.
    client.y = std::nearbyint(client.y * 1024.0f) / 1024.0f;
    return client;
}
