// Picking, handles, drags, mirrors and styles of annotations.
#include "annotations/AnnotationCursors.h"
#include "annotations/MCobbAngleObject.h"
#include "annotations/MDistanceObject.h"
#include "annotations/MHideRectObject.h"
#include "annotations/MRectObject.h"
#include "annotations/MTextObject.h"
#include "annotations/SpineLabelObject.h"
#include "platform/Resources.h"
#include "tests/annotations/AnnotationTestSupport.h"

#include <QPixmap>

namespace {

// Fixture that drives annotations through the sequence BeginTrack, Track, EndTrack. Many shapes in
// these tests belong to no image, so their stored and shown coordinates are the same.
class Tracking : public SettingsReset
{
protected:
    // A drag from one point to the next of the list, as the select state runs it.
    template <class T> void Drag(T& a, std::vector<FloatPoint> path, std::int32_t keys = 0, float tolerance = 5)
    {
        // The path needs at least one point, since front() on an empty list is undefined. The
        // first point is the press, each later one a move, and the release happens at the last
        // position.
        TrackInfo info{.point = path.front(), .keyFlags = keys, .tolerance = tolerance};
        a.BeginTrack(info);
        for (std::size_t i = 1; i < path.size(); ++i) {
            info.point = path[i];
            info.keyFlags = keys;
            a.Track(info);
        }
        a.EndTrack(info);
    }

    static void ExpectRect(const CAnnotationObject& a, FloatRect r)
    {
        // Edges are compared as they are, without sorting, so a mirrored rectangle is expected
        // with left greater than right.
        const FloatRect got = a.GetRect();
        EXPECT_FLOAT_EQ(got.left, r.left);
        EXPECT_FLOAT_EQ(got.top, r.top);
        EXPECT_FLOAT_EQ(got.right, r.right);
        EXPECT_FLOAT_EQ(got.bottom, r.bottom);
    }
};

} // namespace

TEST_F(Tracking, CornerAndEdgeDrags)
{
    struct Case {
        const char* what;
        std::vector<FloatPoint> path;
        std::int32_t keys;
        FloatRect expected;
    };
    // With Shift, the corner at (60, 70) offers extents of 50 and 60, and the smaller gives a 50 x
    // 50 square. With Ctrl, the opposite corner moves by (-5, -5), which keeps the centre at (30,
    // 20). The flat case ends at y = 10, level with the top edge, so the result of the (70, 40)
    // step remains. On the bottom edge only y follows the mouse; the body moves by the total of
    // (10, 5).
    const Case cases[] = {
        {"corner", {{50, 30}, {70, 35}}, 0, {10, 10, 70, 35}},
        {"Shift makes a square of the smaller extent", {{50, 30}, {60, 70}}, kKeyShift, {10, 10, 60, 60}},
        {"Ctrl keeps the centre", {{50, 30}, {55, 35}}, kKeyControl, {5, 5, 55, 35}},
        {"past the opposite corner mirrors", {{10, 10}, {60, 40}}, 0, {60, 40, 50, 30}},
        {"a flat result restores the last rectangle", {{50, 30}, {70, 40}, {80, 10}}, 0, {10, 10, 70, 40}},
        {"edge", {{30, 30}, {33, 45}}, 0, {10, 10, 50, 45}},
        {"body", {{30, 20}, {35, 22}, {40, 25}}, 0, {20, 15, 60, 35}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMRectObject rect;
        rect.rect = {10, 10, 50, 30};
        Drag(rect, c.path, c.keys);
        ExpectRect(rect, c.expected);
        // The release clears the grabbed handle, whatever the drag did.
        EXPECT_EQ(rect.handle, kHandleNone);
    }
}

TEST_F(Tracking, HitTestsUseTheToleranceOnEveryShape)
{
    CMRectObject rect;
    rect.rect = {10, 10, 50, 30};
    EXPECT_EQ(rect.HitTestHandle({14.9f, 10}, 5), kHandleLeftTop);
    EXPECT_EQ(rect.HitTestHandle({15, 10}, 5), kHandleBody); // exactly the tolerance away: no handle
    EXPECT_EQ(rect.HitTestHandle({80, 80}, 5), kHandleNone);
    // The information box is widened by half the tolerance, here 2, so its right edge at 80
    // reaches to 82.
    rect.infoBoxRect = {60, 60, 80, 70};
    EXPECT_EQ(rect.HitTest({82, 65}, 4), kHitNone); // on the inflated edge: outside
    EXPECT_EQ(rect.HitTest({81.9f, 65}, 4), kHitInfoBox);
    EXPECT_EQ(rect.HitTestHandle({81, 65}, 4), kHandleInfoBox);

    CMDistanceObject line;
    line.rect = {0, 10, 100, 10};
    struct Case {
        FloatPoint p;
        std::int32_t hit;
    };
    // The rectangle of this line has no height, so hits go by distance to the segment. The
    // tolerance also reaches past the ends: 3 beyond hits, 6 beyond does not.
    const Case lineCases[] = {{{50, 12}, kHitBody},  {{50, 10}, kHitBody},  {{50, 16}, kHitNone},
                              {{103, 10}, kHitBody}, {{106, 10}, kHitNone}, {{-20, 10}, kHitNone}};
    for (const Case& c : lineCases)
        EXPECT_EQ(line.HitTest(c.p, 5), c.hit) << c.p.x << "," << c.p.y;
    EXPECT_EQ(line.HitTestHandle({98, 11}, 5), kHandleSecondEnd);
    EXPECT_EQ(line.GetActiveHandle(), 1);

    // A free-hand stroke: its end segments stop at their ends.
    CMFreeHandObject stroke;
    stroke.SetPoints({{0, 0}, {10, 0}, {20, 5}, {30, 5}});
    // (45, 5) and (-15, 0) lie on the extensions of the outer segments, 15 from the nearest end. A
    // distance to endless lines would accept them.
    const Case strokeCases[] = {
        {{5, 3}, kHitBody}, {{25, 8}, kHitBody}, {{45, 5}, kHitNone}, {{-15, 0}, kHitNone}, {{15, -10}, kHitNone}};
    for (const Case& c : strokeCases)
        EXPECT_EQ(stroke.HitTest(c.p, 4), c.hit) << c.p.x << "," << c.p.y;
    CMFreeHandObject dot;
    // One point makes no segment, so even a click exactly on it misses, and no handles are
    // offered.
    dot.SetPoints({{3, 3}});
    EXPECT_EQ(dot.HitTest({3, 3}, 4), kHitNone);
    std::vector<FloatPoint> handles;
    dot.GetHandlePoints(handles);
    EXPECT_TRUE(handles.empty());

    // The Cobb angle: both lines, the dashed midline and the undrawn link of points 1 and 2.
    CMCobbAngleObject cobb;
    cobb.SetPoints({{0, 0}, {40, 0}, {0, 60}, {40, 70}});
    // The midline runs from (20, 0) to (20, 65) and takes the hit at (20, 40). The link from (40,
    // 0) to (0, 60) passes through (30, 15). The last two points are farther than 3 from all four
    // lines.
    const Case cobbCases[] = {{{20, 2}, kHitBody},  {{20, 66}, kHitBody}, {{20, 40}, kHitBody},
                              {{30, 15}, kHitBody}, {{5, 30}, kHitNone},  {{38, 40}, kHitNone}};
    for (const Case& c : cobbCases)
        EXPECT_EQ(cobb.HitTest(c.p, 3), c.hit) << c.p.x << "," << c.p.y;

    // A spine label never drawn: ten tolerances wide, four high.
    CSpineLabelObject label;
    // With tolerance 4 the assumed box is 40 x 16, to the right of and below (100, 100), and the
    // tolerance is added around it. So x = 139 hits and 145 misses, y = 115 hits and 121 misses,
    // and (96.5, 99) hits from outside the box.
    label.rect = {100, 100, 100, 100};
    EXPECT_EQ(label.HitTest({139, 100}, 4), kHitBody);
    EXPECT_EQ(label.HitTest({100, 115}, 4), kHitBody);
    EXPECT_EQ(label.HitTest({145, 100}, 4), kHitNone);
    EXPECT_EQ(label.HitTest({100, 121}, 4), kHitNone);
    EXPECT_EQ(label.HitTest({96.5f, 99}, 4), kHitBody);
}

TEST_F(Tracking, PointDrags)
{
    // A Cobb angle: a press on a line moves that line, elsewhere all points move.
    CMCobbAngleObject cobb;
    cobb.SetPoints({{0, 0}, {40, 0}, {0, 60}, {40, 70}});
    // The press is on the middle of the second line, so (5, 5) is added to points 2 and 3 alone.
    Drag(cobb, {{20, 65}, {25, 70}});
    EXPECT_EQ(cobb.GetPoints()[0].x, 0.0f);
    EXPECT_EQ(cobb.GetPoints()[2].x, 5.0f);
    EXPECT_EQ(cobb.GetPoints()[3].y, 75.0f);
    // After the first drag the link runs from (40, 0) to (5, 65), and (33, 13) lies exactly on it.
    // The move by (2, 3) takes point 0 to x = 2 and point 2 from y = 65 to 68.
    Drag(cobb, {{33, 13}, {35, 16}}); // on the link of points 1 and 2: the whole angle
    EXPECT_EQ(cobb.GetPoints()[0].x, 2.0f);
    EXPECT_EQ(cobb.GetPoints()[2].y, 68.0f);

    // One point of an angle follows the mouse.
    CMAngleObject angle;
    angle.SetPoints({{10, 0}, {0, 0}, {0, 10}});
    // The press is 1 pixel off point 0, within the tolerance of 5; the vertex has to stay.
    Drag(angle, {{10, 1}, {12, 4}, {20, 8}});
    EXPECT_EQ(angle.GetPoints()[0].x, 20.0f);
    EXPECT_EQ(angle.GetPoints()[1].x, 0.0f);
    CMAngleObject unfinished;
    // The one point set lies inside the rectangle, yet an angle without all its points does not
    // count as inside.
    unfinished.SetPoint(0, {1, 1});
    EXPECT_FALSE(unfinished.IsInsideRect({0, 0, 50, 50}));

    // The first move of the information box pins it where it was drawn.
    CMDistanceObject line;
    line.rect = {0, 0, 30, 0};
    line.infoBoxRect = {40, 40, 60, 50};
    // This drag moves by (2, 2), but the box stays at x = 40: the move is spent on storing the
    // position. The next drag, by (3, 4), shifts it from (40, 40) to (43, 44).
    Drag(line, {{50, 45}, {52, 47}});
    EXPECT_TRUE(line.infoBoxPointSet);
    EXPECT_EQ(line.GetInfoBoxPoint().x, 40.0f);
    Drag(line, {{50, 45}, {53, 49}});
    EXPECT_EQ(line.GetInfoBoxPoint().x, 43.0f);
    EXPECT_EQ(line.GetInfoBoxPoint().y, 44.0f);

    // Shift on a line end: horizontal or vertical; a diagonal goes vertical.
    CMDistanceObject snapped;
    snapped.rect = {0, 0, 10, 0};
    // 20 across and 20 down is a tie, so the dragged end takes the x of the fixed end and keeps
    // its own y.
    Drag(snapped, {{10, 0}, {20, 20}}, kKeyShift);
    ExpectRect(snapped, {0, 0, 0, 20});
}

TEST_F(Tracking, MirrorsTurnsAndStyles)
{
    TestImage image = MakeTestImage({.columns = 512, .rows = 256});
    auto rect = std::make_shared<CMRectObject>();
    rect->rect = {100, 10, 200, 50};
    rect->infoBoxRect = {300, 10, 340, 30};
    rect->SetInfoBoxPoint({300, 10});
    image->AddAnnotation(rect, 0, false, false);
    auto angle = std::make_shared<CMAngleObject>();
    angle->SetPoints({{100, 20}, {150, 20}, {150, 60}});
    image->AddAnnotation(angle, 0, false, false);
    // Mirroring turns x into 512 - x, so left 100 becomes 412 and right 200 becomes 312, with no
    // sorting afterwards. Unlike the turn below, it rewrites the stored points.
    ASSERT_TRUE(image->Flip(true));
    ExpectRect(*rect, {412, 10, 312, 50});
    // The point marks the box's left edge, so the width of 40 is taken off too: 172 mirrors the
    // whole box, not just its corner.
    EXPECT_EQ(rect->GetInfoBoxPoint().x, 512.0f - 300 - 40);
    EXPECT_EQ(angle->GetPoints()[0].x, 412.0f);

    // A turned image shows stored points turned; the stored ones stay.
    ASSERT_TRUE(image->Rotate(true));
    // This turn maps (x, y) to (y, 512 - x), so the stored (362, 20) is shown at (20, 150).
    // GetPoints returns stored values, GetPoint shown ones.
    FloatPoint shown;
    ASSERT_TRUE(angle->GetPoint(1, shown));
    EXPECT_EQ(angle->GetPoints()[1].x, 362.0f);
    EXPECT_EQ(shown.x, 20.0f);
    EXPECT_EQ(shown.y, 512.0f - 362);
    angle->SetPoint(1, shown); // back through the inverse transform
    EXPECT_EQ(angle->GetPoints()[1].x, 362.0f);

    Annotation().SetColor(0x00123456);
    CMRectObject styled;
    // Choosing the colour the settings already have does not mark it as the annotation's own.
    styled.SetColor(0x00123456);
    EXPECT_EQ(styled.styleFlags & CAnnotationObject::kOwnColor, 0u);
    Annotation().SetColor(0x00ABCDEF);
    EXPECT_EQ(styled.GetColor(), 0x00ABCDEFu); // still following the settings
    // Thickness has a lower limit of 1, and the limited value still counts as the annotation's
    // own.
    styled.SetThickness(0.2f);
    EXPECT_EQ(styled.GetThickness(), 1.0f);
    EXPECT_NE(styled.styleFlags & CAnnotationObject::kOwnThickness, 0u);
    // This shape reports colour 0 and full opacity although the settings now hold another colour.
    CMHideRectObject hide;
    EXPECT_EQ(hide.GetColor(), 0u);
    EXPECT_EQ(hide.GetOpacity(), 255);

    CMTextObject text;
    EXPECT_EQ(text.comment, QStringLiteral("Click to edit text"));
    EXPECT_EQ(text.charFormat.szFaceName, QStringLiteral("Courier New"));
    // For text, the thickness is the font size in points and yHeight counts twentieths of a point:
    // 12.5 * 20 = 250. A size of 3 would give 60 but is raised to 100, which is 5 points.
    text.SetThickness(3);
    EXPECT_EQ(text.charFormat.yHeight, 100);
    text.SetThickness(12.5f);
    EXPECT_EQ(text.charFormat.yHeight, 250);
    EXPECT_FLOAT_EQ(text.GetThickness(), 12.5f);
    CMTextObject copy;
    copy.CopyStyle(text);
    EXPECT_EQ(copy.charFormat.yHeight, 250);
}

TEST_F(Tracking, CursorsAndSpineLabelNames)
{
    CMRectObject rect;
    rect.rect = {10, 10, 50, 30};
    const auto cursor = rect.GetCursor({10, 10}, 5);
    ASSERT_TRUE(cursor.has_value());
    // GetCursor also records the handle under the mouse in hotHandle; a miss clears it, as checked
    // further down.
    EXPECT_EQ(rect.hotHandle, kHandleLeftTop);
    // Both images are converted to one format first, because comparing QImages also depends on
    // their pixel format.
    EXPECT_EQ(cursor->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              ResourceStore::Image(ImageKind::Cursor, kCursorDiagonalDown)
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    rect.rect = {50, 10, 10, 30}; // mirrored on one axis: the other diagonal
    // With left at 50 and right at 10, the left-top handle sits at the visible top right corner.
    EXPECT_EQ(rect.GetCursor({50, 10}, 5)->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              ResourceStore::Image(ImageKind::Cursor, kCursorDiagonalUp)
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_FALSE(rect.GetCursor({200, 200}, 5).has_value());
    EXPECT_EQ(rect.hotHandle, kHandleNone);

    // Notes the name before stepping, so count includes the starting label.
    const auto walk = [](std::int32_t index, bool ascending, int count) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << SpineLabelName(index);
            index = NextSpineLabelIndex(index, ascending);
        }
        return names.join(QLatin1Char(' '));
    };
    // L5 is index 23 and S5 is 28. Stepping beyond either end of the list stays on the last label
    // reached, hence the repeated S5 and C1.
    EXPECT_EQ(walk(23, false, 7), QStringLiteral("L5 S1 S2 S3 S4 S5 S5"));
    EXPECT_EQ(walk(1, true, 3), QStringLiteral("C2 C1 C1"));
    // 29 is one past S5, and an index outside the list falls back to the first label here.
    EXPECT_EQ(SpineLabelName(29), QStringLiteral("C1"));
}
