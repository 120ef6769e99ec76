#pragma once
// States that change what a view shows rather than its annotations: pan,
// window/level, zoom, frame scrolling and the 3D cursor. Drags are measured
// in client pixels, so the zoom never changes their speed.
#include "tools/ToolState.h"

class CCollectionObject;

// Step of a window value for one pixel of drag: its digit count up to three
// digits (1 for 0 and negative values), 10^(digits - 3) from four digits on.
int WindowDragStep(int value);

class CHandState : public CToolStateOf<CHandState, CUsualGestures<CToolState>>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;

protected:
    FloatPoint m_previous; // client pixels
};

class CWindowState : public CToolStateOf<CWindowState, CHandState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
};

class CZoomState : public CToolStateOf<CZoomState, CHandState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;

private:
    FloatPoint m_anchor; // client pixels of the press
};

class CFrameState : public CToolStateOf<CFrameState, CHandState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;

private:
    const CCollectionObject* m_pressObject = nullptr; // compared only
};

class CCursor3DState : public CToolStateOf<CCursor3DState, CToolState>
{
public:
    void Leave(CTool& tool) override;
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
};
