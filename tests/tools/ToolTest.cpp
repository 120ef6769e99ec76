/*
 * Drives the shared CTool through presses, moves and releases, and checks what it asks of a view
 * that only records. Tests give positions in client pixels, the view's mapping turns them into
 * image points, and the tool's calls back to the view land in fields the tests read. The tool
 * outlives each test but the view does not, so the fixture attaches a new view before choosing a
 * state and detaches it at the end.
 */
#include "tools/Tool.h"
#include "graphics/DefaultCoordsMapping.h"
#include "model/DicomSeries.h"
#include "tools/NavigationStates.h"
#include "tools/ToolView.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A view at zoom 2: client pixel = 2 x image point. It records what the
// states ask of it.
class CFakeToolView final : public IToolView
{
public:
    CFakeToolView() { mapping.SetUp(&extent, IntRect{0, 0, 200, 200}, false, 2.0f, {}); }

    CCollectionObject* GetShownObject() const override { return shown; }
    int GetShownFrame() const override { return 0; }
    const ICoordsMapping& GetMapping() const override { return mapping; }
    FloatPoint GetPan() const override { return pan; }
    void SetPanPosition(float x, float y, bool) override { pan = FloatPoint{x, y}; }
    void ZoomAtPoint(int, int, int delta) override { zoomDeltas.push_back(delta); }
    bool GetShownWindow(int& c, int& w) override
    {
        c = centre;
        w = width;
        return true;
    }
    void SetWindowLevel(int c, int w, bool notify) override
    {
        centre = c;
        // The floor of 1 that the last drag of the window test expects.
        width = std::max(w, 1);
        // Stays set once any call asks to notify, so one check after many drags covers them all.
        notifiedDuringDrag |= notify;
    }
    void UpdateWindowLevelPresetCombo() override {}
    void SynchronizeViews(int) override {}
    bool ShowNext(bool, int, bool, bool) override
    {
        ++next;
        return true;
    }
    bool ShowPrevious(bool, int, bool, bool) override
    {
        ++previous;
        return true;
    }
    void NotifyWindowLevelChanged() override { ++windowNotices; }
    void NotifyCurrentObjectChanged() override { ++objectNotices; }
    void InvalidateAnnotations() override { ++invalidations; }
    void SetCursorNow(int cursor) override { lastCursor = cursor; }
    int ShowAnnotationPropertiesAt(const FloatPoint&) override { return 1; }
    int ShowAnnotationContextMenuAt(const FloatPoint&) override { return 0; }
    void PlaceCursor3D(const FloatPoint&) override {}
    void HideCursor3D() override {}

    // An image point for a client pixel.
    FloatPoint At(float x, float y) const
    {
        // The tool's events take image points, and the mapping converts in place: at zoom 2, a
        // move of 10 client pixels is 5 image units.
        FloatPoint p{x, y};
        mapping.TargetToImage(p);
        return p;
    }

    ImageExtent extent{100.0f, 100.0f, 1.0f, 1.0f};
    CDefaultCoordsMapping mapping;
    CDicomSeries object; // any node: only compared
    CCollectionObject* shown = &object;
    FloatPoint pan;
    int centre = 40, width = 400;
    bool notifiedDuringDrag = false;
    std::vector<int> zoomDeltas;
    int next = 0, previous = 0, windowNotices = 0, objectNotices = 0, invalidations = 0, lastCursor = 0;
};

class Tool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tool.SetOwnerView(&m_view);
        m_tool.SetState(kToolSelect);
    }
    void TearDown() override
    {
        // Leaves the current state while the view is still attached. The view must then be
        // detached, because it is destroyed with the fixture and the tool is not.
        m_tool.SetState(kToolSelect);
        m_tool.SetOwnerView(nullptr);
    }
    // A left drag from one client pixel through the others.
    void Drag(std::initializer_list<FloatPoint> points)
    {
        // Needs at least one point. A single point makes a press and a release with no move
        // between them.
        auto it = points.begin();
        m_tool.OnLButtonDown(kMkLButton, m_view.At(it->x, it->y));
        for (++it; it != points.end(); ++it)
            m_tool.OnMouseMove(kMkLButton, m_view.At(it->x, it->y));
        const FloatPoint last = *(points.end() - 1);
        // The release passes no button flag, as the button is already up.
        m_tool.OnLButtonUp(0, m_view.At(last.x, last.y));
    }

    CTool& m_tool = CTool::Instance();
    CFakeToolView m_view;
};

TEST_F(Tool, WindowDragStepsByTheDigitsOfEachValue)
{
    // The step follows the digits of the value at the press: 400 grows by 3, 1200 by 10 and 10000
    // by 100. Centre and width step separately, and a centre of -30 moves by 1 where 40 moves by
    // 2.
    struct Case {
        int centre, width;
        int expectedCentre, expectedWidth;
    };
    // One client pixel up and one to the right.
    const Case cases[] = {
        {40, 400, 42, 403}, {40, 1200, 42, 1210},       {5, 9, 6, 10},  {-30, 50, -29, 52},
        {0, 0, 1, 1},       {1000, 10000, 1010, 10100}, {40, 1, 42, 2},
    };
    m_tool.SetState(kToolWindow);
    // Both values are set before the press, so each drag starts from its own case and not from the
    // last result.
    for (const Case& c : cases) {
        m_view.centre = c.centre;
        m_view.width = c.width;
        Drag({{50, 50}, {51, 49}});
        EXPECT_EQ(m_view.centre, c.expectedCentre) << c.centre;
        EXPECT_EQ(m_view.width, c.expectedWidth) << c.width;
    }
    EXPECT_FALSE(m_view.notifiedDuringDrag);
    EXPECT_EQ(m_view.windowNotices, int(std::size(cases))); // once per release
    // Dragging left narrows; the view keeps at least 1.
    m_view.centre = 40;
    m_view.width = 3;
    Drag({{50, 50}, {40, 50}});
    EXPECT_EQ(m_view.width, 1);
}

TEST_F(Tool, FrameDragStepsOncePerMoveWhateverTheDistance)
{
    m_tool.SetState(kToolFrame);
    Drag({{50, 10}, {50, 40}});
    EXPECT_EQ(m_view.next, 1);
    m_tool.OnLButtonDown(kMkLButton, m_view.At(50, 10));
    for (int y = 11; y <= 40; ++y)
        m_tool.OnMouseMove(kMkLButton, m_view.At(50, float(y)));
    m_tool.OnLButtonUp(0, m_view.At(50, 40));
    // The 30 moves of one pixel each add a step to the single one from the 30-pixel move before.
    EXPECT_EQ(m_view.next, 31);
    Drag({{50, 40}, {50, 20}});
    EXPECT_EQ(m_view.previous, 1);
    // The view showed the same object at the press and the release.
    EXPECT_EQ(m_view.objectNotices, 0);
}

TEST_F(Tool, PanAndZoomDragsMeasureClientPixels)
{
    m_tool.SetState(kToolPan);
    Drag({{50, 50}, {40, 45}});
    // Ten client pixels to the left give 10, although the image points passed in differ by only 5.
    EXPECT_FLOAT_EQ(m_view.pan.x, 10.0f);
    EXPECT_FLOAT_EQ(m_view.pan.y, 5.0f);
    EXPECT_EQ(m_view.lastCursor, kToolCursorHandClosed);
    // A right press during a left pan changes nothing.
    m_tool.OnLButtonDown(kMkLButton, m_view.At(50, 50));
    m_tool.OnRButtonDown(kMkRButton, m_view.At(50, 50));
    EXPECT_EQ(m_tool.step, 1);
    m_tool.OnMouseMove(kMkLButton, m_view.At(45, 50));
    // The left drag goes on from the earlier pan: 10 + 5 = 15.
    EXPECT_FLOAT_EQ(m_view.pan.x, 15.0f);
    m_tool.OnLButtonUp(0, m_view.At(45, 50));

    m_tool.SetState(kToolZoom);
    Drag({{50, 50}, {80, 50}, {80, 40}});
    // Only the last move, 10 pixels up, reaches ZoomAtPoint; the sideways one adds no entry, not
    // even a zero.
    EXPECT_EQ(m_view.zoomDeltas, std::vector<int>{10}); // sideways never zooms
}

TEST_F(Tool, KindsSwitchStatesAndGuardTheirEvents)
{
    m_tool.SetState(kToolWindow);
    CToolState* window = m_tool.GetState();
    // None of these numbers is accepted as a kind, and a refused one must leave the very same
    // state object in place.
    for (int kind : {2, 3, -1, 21}) {
        m_tool.SetState(kind);
        EXPECT_EQ(m_tool.GetKind(), kToolWindow);
        EXPECT_EQ(m_tool.GetState(), window);
    }
    // Without a shown object every event answers 1 and records nothing.
    m_view.shown = nullptr;
    // Cleared first, so that a zero afterwards shows the press at (3, 4) was not recorded.
    m_tool.leftDown = ToolEvent{};
    EXPECT_EQ(m_tool.OnLButtonDown(kMkLButton, FloatPoint{3, 4}), 1);
    EXPECT_EQ(m_tool.leftDown.point.x, 0.0f);
    EXPECT_EQ(m_tool.OnSetCursor(FloatPoint{}), 0);
    m_view.shown = &m_view.object;
    EXPECT_EQ(m_tool.OnSetCursor(FloatPoint{}), kToolCursorWindow);
    // Edit commands are held back during a gesture only.
    m_tool.OnLButtonDown(kMkLButton, m_view.At(10, 10));
    // The first command is blocked only between press and release; the second passes even with the
    // button down.
    EXPECT_TRUE(m_tool.BlocksCommand(0xE122));
    EXPECT_FALSE(m_tool.BlocksCommand(32793));
    m_tool.OnLButtonUp(0, m_view.At(10, 10));
    EXPECT_FALSE(m_tool.BlocksCommand(0xE122));
    // Kinds that create nothing answer no annotation.
    for (int kind : {kToolPan, kToolSelect, kToolWindow, kToolZoom, kToolFrame, kToolCursor3D}) {
        m_tool.SetState(kind);
        EXPECT_EQ(m_tool.CreateAnnotation(), nullptr) << kind;
    }
}

} // namespace
