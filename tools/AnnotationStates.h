#pragma once
// States that pick, move, resize and create measurements and annotations:
// the select tool with its rubber band and transform, and one creation state
// per way of drawing (boxes and lines, calibration line, angle, Cobb angle,
// free hand, text, curves, spine labels). Points are displayed-image
// coordinates. UI thread only.
#include "tools/ToolState.h"

#include <QCursor>

#include <memory>
#include <optional>

class CAnnotationObject;
class CImageObject;
class IAnnotationHost;

// The cursor a tracker answered last, shown for kToolCursorAnnotation.
const std::optional<QCursor>& LastAnnotationCursor();

// Whether a key code (classic or Qt's) is Enter (13), Space (32) or Escape (27).
bool IsToolKey(int key, int code);

// Shift on the second arm of an angle (and the second line of a Cobb
// angle): the arm keeps the cursor's distance from the vertex c and turns
// in 10-degree steps relative to the reference direction u.
FloatPoint SnapByAngle(FloatPoint u, FloatPoint c, FloatPoint cursor);

class CAnnotationToolState : public CToolState
{
protected:
    static IAnnotationHost* Host(const CTool& tool);
    static CImageObject* Image(const CTool& tool);
    // Five client pixels in displayed-image units.
    static float HitTolerance(const CTool& tool);
    // The topmost annotation of the shown frame under the point, whether or
    // not annotations are shown.
    static std::shared_ptr<CAnnotationObject> HitAnnotation(const CTool& tool, const FloatPoint& point,
                                                            bool withInfoBoxes);
    // A press on an annotation: Ctrl (held now) toggles it, else it becomes
    // the selection; a press on nothing empties the selection.
    static void SelectPressed(CTool& tool, const std::shared_ptr<CAnnotationObject>& hit);

    // A new annotation of the tool's kind on the shown image and frame.
    static std::shared_ptr<CAnnotationObject> BeginCreation(CTool& tool);
    // Hands the creation to the document and makes it the selection.
    static void FinishCreation(CTool& tool, std::shared_ptr<CAnnotationObject>& creation);
    static void DrawCreation(CGraphics* graphics, const std::shared_ptr<CAnnotationObject>& creation);
    // Ends a gesture that keeps no capture.
    static void Release(CTool& tool);
};

class CSelectState : public CToolStateOf<CSelectState, CUsualGestures<CAnnotationToolState>>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;

private:
    bool m_pressedSelected = false;
};

class CRectSelectState : public CToolStateOf<CRectSelectState, CAnnotationToolState>
{
public:
    void Leave(CTool& tool) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnKeyDown(CTool& tool, int key, int repeat, unsigned flags) override;
    // The rubber band, drawn with each paint.
    void Draw(CTool& tool, CGraphics* graphics) override;

private:
    FloatPoint FixedCorner(const CTool& tool) const;
    void SelectInside(CTool& tool, FloatRect r);
    void BackToSelect(CTool& tool);
    // The band of a left (step 1) or right (step 2) drag ends: -1 for another step.
    int Finish(CTool& tool, int step, const FloatPoint& press, const FloatPoint& release);

    std::optional<FloatPoint> m_corner;
};

class CTransformState : public CToolStateOf<CTransformState, CAnnotationToolState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnKeyDown(CTool& tool, int key, int repeat, unsigned flags) override;
    void Draw(CTool& tool, CGraphics* graphics) override;

private:
    void Finish(CTool& tool, unsigned flags, const FloatPoint& point);
    void Abandon(CTool& tool);
};

// Rectangle, ellipse, distance, arrow and hide area: one drag.
class CCreateState : public CToolStateOf<CCreateState, CUsualGestures<CAnnotationToolState>>
{
public:
    void Leave(CTool& tool) override;
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
    void Draw(CTool& tool, CGraphics* graphics) override;

protected:
    std::shared_ptr<CAnnotationObject> m_creation;
};

class CCalibrateState : public CToolStateOf<CCalibrateState, CCreateState>
{
public:
    void Leave(CTool&) override {}
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    void Draw(CTool& tool, CGraphics* graphics) override;
};

class CAngleState : public CToolStateOf<CAngleState, CAnnotationToolState>
{
public:
    void Leave(CTool& tool) override;
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnKeyDown(CTool& tool, int key, int repeat, unsigned flags) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
    void Draw(CTool& tool, CGraphics* graphics) override;
    bool IsBusy() const override { return m_creation != nullptr; }

protected:
    std::shared_ptr<CAnnotationObject> m_creation;
};

class CCobbAngleState : public CToolStateOf<CCobbAngleState, CAngleState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
};

class CFreeHandState : public CToolStateOf<CFreeHandState, CCreateState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
    void Draw(CTool& tool, CGraphics* graphics) override;
};

class CTextState : public CToolStateOf<CTextState, CCreateState>
{
public:
    void Leave(CTool&) override {}
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnMouseMove(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
    void Draw(CTool&, CGraphics*) override {}

private:
    bool m_editing = false;
};

class CCurveState : public CToolStateOf<CCurveState, CAnnotationToolState>
{
public:
    void Leave(CTool& tool) override;
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnKeyDown(CTool& tool, int key, int repeat, unsigned flags) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;
    void Draw(CTool& tool, CGraphics* graphics) override;
    bool IsBusy() const override { return m_creation != nullptr; }

private:
    int AddPoint(CTool& tool, const FloatPoint& point);
    int Finish(CTool& tool);

    std::shared_ptr<CAnnotationObject> m_creation;
};

class CSpineLabelState : public CToolStateOf<CSpineLabelState, CAnnotationToolState>
{
public:
    int OnLButtonDown(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnLButtonDblClk(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnRButtonUp(CTool& tool, unsigned flags, const FloatPoint& point) override;
    int OnKeyDown(CTool& tool, int key, int repeat, unsigned flags) override;
    int GetCursor(CTool& tool, const FloatPoint& point) override;

    // The next label's vertebra (0 C1 .. 28 S5) and the direction; the
    // spine-label command's dialog sets both.
    int GetVertebra() const { return m_vertebra; }
    bool IsAscending() const { return m_ascending; }
    void SetStart(int vertebra, bool ascending)
    {
        m_vertebra = vertebra;
        m_ascending = ascending;
    }

private:
    int m_vertebra = 0;
    bool m_ascending = false;
};
