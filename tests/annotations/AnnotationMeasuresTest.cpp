// What the measurements show: lengths, areas and angles in the user's unit
// through the image's calibration.
#include "annotations/MCobbAngleObject.h"
#include "annotations/MCurveObject.h"
#include "annotations/MDistanceObject.h"
#include "annotations/MEllipseObject.h"
#include "annotations/MRectObject.h"
#include "tests/annotations/AnnotationTestSupport.h"

#include <optional>

namespace {

// Fixture whose two helpers create an annotation, tie it to an image and recalculate it. The
// figures depend on the image's calibration, so Recalculate has to come after AddAnnotation.
// SettingsReset restores units, precision and info box switches around each test, so a test may
// change them freely.
class Measures : public SettingsReset
{
protected:
    template <class T> std::shared_ptr<T> Attach(TestImage& image, FloatRect r)
    {
        auto a = std::make_shared<T>();
        // Corners are copied as given, without sorting, so a test can pass a rectangle drawn from
        // bottom right to top left.
        a->rect = {r.left, r.top, r.right, r.bottom};
        image->AddAnnotation(a, 0, false, false);
        a->Recalculate(false);
        return a;
    }

    template <class T> std::shared_ptr<T> AttachPoints(TestImage& image, const std::vector<FloatPoint>& points)
    {
        auto a = std::make_shared<T>();
        image->AddAnnotation(a, 0, false, false);
        a->SetPoints(points);
        a->Recalculate(false);
        return a;
    }
};

} // namespace

TEST_F(Measures, RectangleAndEllipseInEveryUnit)
{
    // Pixel statistics are not the subject here.
    Annotation().SetShowInfoBoxMean(false);
    Annotation().SetShowInfoBoxSDev(false);
    Annotation().SetShowInfoBoxMinMax(false);
    Annotation().SetShowInfoBoxMedian(false);
    Annotation().SetShowInfoBoxSum(false);

    // At 0.5 mm per pixel the 100 x 50 pixel rectangle is 50 x 25 mm: perimeter 2 * (50 + 25) =
    // 150, area 50 * 25 = 1250.
    TestImage calibrated = MakeTestImage({.columns = 300, .rows = 200, .spacing = std::pair{0.5, 0.5}});
    auto rect = Attach<CMRectObject>(calibrated, {10, 10, 110, 60});
    // The area belongs to the statistics, which have to be finished before the text is compared.
    rect->statistics.Wait();
    EXPECT_FLOAT_EQ(rect->value, 150.0f);
    EXPECT_EQ(rect->GetText(), QStringLiteral("P:150.00 mm\nArea:1250.00 mm\u00B2\nW:50.00 mm H:25.00 mm"));
    rect->name = QStringLiteral("ROI 1");
    EXPECT_TRUE(rect->GetText().startsWith(QStringLiteral("ROI 1\nP:150.00 mm\n")));
    // Units 1 shows centimetres: lengths are divided by 10 and areas by 100, so 1250 mm² reads
    // 12.50. GetText picks up the new unit without a Recalculate.
    Annotation().SetUnits(1);
    EXPECT_TRUE(rect->GetText().contains(QStringLiteral("P:15.00 cm\nArea:12.50 cm\u00B2")))
        << rect->GetText().toStdString();
    Annotation().SetUnits(0);
    // The name-only switch drops the figures but keeps the line break after the name.
    Annotation().SetShowInfoBoxNameOnly(true);
    EXPECT_EQ(rect->GetText(), QStringLiteral("ROI 1\n"));
    Annotation().SetShowInfoBoxNameOnly(false);

    auto ellipse = Attach<CMEllipseObject>(calibrated, {110, 60, 10, 10}); // corners in either order
    ellipse->statistics.Wait();
    // The half axes are 25 and 12.5 mm. The expected length fits the approximation 2π * sqrt((25²
    // + 12.5²) / 2) = 124.18; the exact perimeter is about 121.1, so changing to a closer formula
    // would fail here. The area is π * 25 * 12.5 = 981.75.
    EXPECT_NEAR(ellipse->value, 124.2, 0.05);
    EXPECT_NEAR(ellipse->statistics.Values().area, 981.7, 0.05);
    EXPECT_TRUE(ellipse->GetText().startsWith(QStringLiteral("P:124.18 mm\nArea:981.75 mm\u00B2")))
        << ellipse->GetText().toStdString();
    EXPECT_FALSE(ellipse->GetText().contains(QStringLiteral("W:")));

    // Without spacing the figures stay in pixels: 2 * (100 + 50) = 300 and 100 * 50 = 5000.
    TestImage plain = MakeTestImage({.columns = 300, .rows = 200});
    auto uncalibrated = Attach<CMRectObject>(plain, {10, 10, 110, 60});
    uncalibrated->statistics.Wait();
    EXPECT_TRUE(uncalibrated->GetText().startsWith(QStringLiteral("P:300.00 px\nArea:5000.00 px\u00B2")));
}

TEST_F(Measures, DistanceOverUltrasoundRegions)
{
    // Seconds across and centimetres down, and centimetres both ways.
    TestImage doppler = MakeTestImage(
        {.columns = 200,
         .rows = 200,
         .regions = {
             {.unitsX = 4, .unitsY = 3, .x0 = 0, .y0 = 0, .x1 = 199, .y1 = 199, .deltaX = 0.01, .deltaY = 0.05}}});
    // No unit codes are given, so both axes take the default of centimetres, yet the length is
    // shown in millimetres.
    TestImage bmode =
        MakeTestImage({.columns = 200,
                       .rows = 200,
                       .regions = {{.x0 = 0, .y0 = 0, .x1 = 199, .y1 = 199, .deltaX = 0.02, .deltaY = 0.02}}});
    TestImage plain = MakeTestImage({.columns = 200, .rows = 200, .spacing = std::pair{0.5, 0.5}});
    struct Case {
        TestImage* image;
        FloatRect line;
        const char16_t* text;
    };
    // First row: 50 columns at 0.01 s are 0.5 s, 20 rows at 0.05 cm are 1 cm, and 1 / 0.5 gives 2
    // cm/sec. The last two lines run 30 across and 40 down, which is 50 pixels. Strings are
    // compared whole, so the space after the speed counts.
    const Case cases[] = {
        {&doppler, {10, 10, 60, 30}, u"Duration: 0.500 sec\nDistance: 1.000 cm\nSpeed: 2.000 cm/sec "},
        // No extent in time: no speed (and no division by zero).
        {&doppler, {10, 10, 10, 30}, u"Duration: 0.000 sec\nDistance: 1.000 cm"},
        {&bmode, {10, 10, 40, 50}, u"10.00 mm"}, // 50 px at 0.2 mm
        {&plain, {10, 10, 40, 50}, u"25.00 mm"},
    };
    for (const Case& c : cases) {
        auto line = Attach<CMDistanceObject>(*c.image, c.line);
        EXPECT_EQ(line->GetText(), QString::fromUtf16(c.text));
        // An arrow computes the same length as a distance line but shows just its name.
        auto arrow = Attach<CMArrowObject>(*c.image, c.line);
        arrow->name = QStringLiteral("look");
        EXPECT_EQ(arrow->GetText(), QStringLiteral("look"));
        EXPECT_FLOAT_EQ(arrow->value, line->value);
    }
}

TEST_F(Measures, AnglesUseThePixelSpacing)
{
    TestImage square = MakeTestImage({.columns = 40, .rows = 40});
    // The middle point is the vertex. The text gives the angle and what remains to 360°.
    auto right = AttachPoints<CMAngleObject>(square, {{10, 0}, {0, 0}, {0, 10}});
    EXPECT_FLOAT_EQ(right->angle, 90.0f);
    EXPECT_EQ(right->GetText(), QStringLiteral("90.00\u00B0/270.00\u00B0"));
    // Exchanging the arms must not turn 90° into 270°.
    auto reversed = AttachPoints<CMAngleObject>(square, {{0, 10}, {0, 0}, {10, 0}});
    EXPECT_FLOAT_EQ(reversed->angle, 90.0f);
    // The second arm has no length and so no direction; the result has to be 0, not NaN.
    auto folded = AttachPoints<CMAngleObject>(square, {{10, 0}, {0, 0}, {0, 0}});
    EXPECT_FLOAT_EQ(folded->angle, 0.0f);

    // Pixels half as wide as high: the angle on the picture is not the one in
    // pixel units, and it must not change when the image turns.
    TestImage narrow = MakeTestImage({.columns = 40, .rows = 30, .spacing = std::pair{1.0, 0.5}});
    // Spacing is given as row then column distance, so a pixel is 1 mm high and 0.5 mm wide. The
    // arm of 10 across and 10 down measures 5 by 10 mm, and atan(10 / 5) = 63.43°, where pixel
    // units would give 45°.
    auto angle = AttachPoints<CMAngleObject>(narrow, {{10, 0}, {0, 0}, {10, 10}});
    EXPECT_NEAR(angle->angle, 63.43, 0.01);
    // The first line is horizontal and the second runs 5 by 10 mm, so the Cobb angle comes to the
    // same 63.43°.
    auto cobb = AttachPoints<CMCobbAngleObject>(narrow, {{0, 0}, {10, 0}, {0, 5}, {10, 15}});
    EXPECT_NEAR(cobb->angle, 63.43, 0.01);
    auto line = Attach<CMDistanceObject>(narrow, {0, 0, 10, 10});
    const float length = line->value;
    EXPECT_NEAR(length, std::sqrt(125.0f), 1e-4);
    // A quarter turn exchanges the width and height of a shown pixel. Points and spacing must turn
    // together; turning just one of them would change these figures.
    ASSERT_TRUE(narrow->Rotate(true));
    for (const auto& a : std::initializer_list<std::shared_ptr<CAnnotationObject>>{angle, cobb, line})
        a->Recalculate(false);
    EXPECT_NEAR(angle->angle, 63.43, 0.01);
    EXPECT_NEAR(cobb->angle, 63.43, 0.01);
    EXPECT_NEAR(line->value, length, 1e-4);
}

// A line may be drawn from either end, so an angle above 90° is folded to 180° minus itself by
// reversing the first line. The stored points change with it, which is how the test detects the
// fold.
TEST_F(Measures, CobbAngleFoldsToTheAcuteAngle)
{
    TestImage image = MakeTestImage({.columns = 100, .rows = 100});
    struct Case {
        std::vector<FloatPoint> points;
        float angle;
        bool swapped;
    };
    // 0.5235988 is 30° in radians; a line of length 10 then runs 8.66 across and 5 down.
    const float c30 = 10.0f * std::cos(0.5235988f), s30 = 10.0f * std::sin(0.5235988f);
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {0, 20}, {c30, 20 + s30}}, 30.0f, false},
        {{{0, 0}, {10, 0}, {0, 20}, {-c30, 20 + s30}}, 30.0f, true}, // 150° before folding
        {{{0, 0}, {10, 0}, {5, 20}, {5, 40}}, 90.0f, false},
        {{{0, 0}, {10, 0}, {10, 20}, {0, 20}}, 0.0f, true},   // parallel, drawn opposite
        {{{0, 0}, {10, 7}, {30, 30}, {30, 30}}, 0.0f, false}, // second line without length
    };
    for (const Case& c : cases) {
        auto cobb = AttachPoints<CMCobbAngleObject>(image, c.points);
        EXPECT_NEAR(cobb->angle, c.angle, 1e-3);
        FloatPoint p0;
        ASSERT_TRUE(cobb->GetPoint(0, p0));
        // Point 0 holds the original point 1 exactly when the line was reversed, so one comparison
        // covers both outcomes.
        EXPECT_EQ(p0.x == c.points[1].x && p0.y == c.points[1].y, c.swapped);
        // The midline joins the midpoints of the (possibly reversed) lines.
        EXPECT_FLOAT_EQ(cobb->firstMidpoint.x, (c.points[0].x + c.points[1].x) / 2);
        EXPECT_FLOAT_EQ(cobb->secondMidpoint.y, (c.points[2].y + c.points[3].y) / 2);
    }
    auto cobb = AttachPoints<CMCobbAngleObject>(image, cases[0].points);
    cobb->name = QStringLiteral("T4-T12");
    EXPECT_EQ(cobb->GetText(), QStringLiteral("T4-T12\n30.00\u00B0"));
    // The precision is applied when the text is built, so the stored angle needs no new
    // calculation.
    Annotation().SetPrecision(3);
    EXPECT_EQ(cobb->GetText(), QStringLiteral("T4-T12\n30.000\u00B0"));
}

TEST_F(Measures, CurvesMeasureLengthAndArea)
{
    TestImage image = MakeTestImage({.columns = 100, .rows = 100, .spacing = std::pair{0.5, 0.5}});
    // A single point makes no segment, so its length is 0.
    auto single = AttachPoints<CMCurveObject>(image, {{10, 10}});
    EXPECT_EQ(single->value, 0.0f);
    auto straight = AttachPoints<CMCurveObject>(image, {{10, 10}, {40, 50}});
    EXPECT_NEAR(straight->value, 25.0f, 1e-3); // 50 px at 0.5 mm
    EXPECT_EQ(straight->GetText(), QStringLiteral("25.00 mm"));
    straight->creating = true;
    EXPECT_EQ(straight->GetText(), QStringLiteral("25.00 mm\n\nDouble click\nto finish"));

    // A closed curve through a square's corners bulges out a little.
    auto closed = std::make_shared<CMCurveObject>();
    // Clearing open closes the outline and also decides the type id checked below.
    closed->open = false;
    image->AddAnnotation(closed, 0, false, false);
    closed->SetPoints({{20, 20}, {60, 20}, {60, 60}, {20, 60}});
    closed->Recalculate(false);
    closed->statistics.Wait();
    EXPECT_EQ(closed->GetTypeId(), kAnnotationClosedCurve);
    const float area = closed->statistics.Values().area;
    // Between the square itself (20 mm × 20 mm) and the circle through its corners.
    EXPECT_GT(area, 400.0f);
    // The corners lie half a diagonal from the centre, 20 * sqrt(2) / 2 mm, so the circle's
    // squared radius is 200. The area must fall between 400 and about 628.3, the length between 80
    // and about 88.9.
    EXPECT_LT(area, 200.0f * 3.1415927f);
    EXPECT_GT(closed->value, 80.0f);
    EXPECT_LT(closed->value, 2 * 3.1415927f * std::sqrt(200.0f));

    // Dragging a closed curve changes no figure until the button is released.
    const float length = closed->value;
    TrackInfo info{.point = {60, 60}, .tolerance = 5};
    // The press lands on the third corner. Pulling it outwards lengthens the outline, but value is
    // renewed by EndTrack, not by Track.
    ASSERT_EQ(closed->BeginTrack(info), 0); // a point grabbed
    info.point = {80, 80};
    closed->Track(info);
    EXPECT_EQ(closed->value, length);
    closed->EndTrack(info);
    EXPECT_GT(closed->value, length);

    // Points go into the nearest segment; the closing one appends.
    auto curve = std::make_shared<CMCurveObject>();
    curve->open = false;
    curve->SetPoints({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // (-2, 5) lies nearest the closing segment from (0, 10) back to (0, 0), so the new point
    // becomes index 4. (5, -2) lies nearest the first segment and goes in at index 1, shifting the
    // later points.
    ASSERT_TRUE(curve->InsertPoint({-2, 5}));
    ASSERT_EQ(curve->GetPointCount(), 5u);
    EXPECT_EQ(curve->GetPoints()[4].x, -2.0f);
    ASSERT_TRUE(curve->InsertPoint({5, -2}));
    EXPECT_EQ(curve->GetPoints()[1].y, -2.0f);
    auto line = std::make_shared<CMCurveObject>();
    line->SetPoints({{0, 0}, {10, 0}});
    EXPECT_FALSE(line->InsertPoint({20, 0})); // beyond the only segment: nothing nearest
    EXPECT_EQ(line->GetPointCount(), 2u);
}

// Resizing changes the pixel count, not the physical extent, so the spacing on each axis grows by
// old size / new size. From 16 to 8 columns, 0.5 mm becomes 1 mm, and the line shrinks from 10 to
// 5 pixels but stays 5 mm long.
TEST_F(Measures, ImageSizeKeepsMillimetres)
{
    // A 16 x 16 CT at 0.5 mm; a 10-pixel distance drawn before the resize.
    struct Case {
        const char* what;
        std::optional<float> calibrateBefore;
        std::uint32_t width, height;
        bool restore;
        // Applied to the resized picture, so a later restore has to convert it to the original
        // pixel size.
        std::optional<float> calibrateAfter;
        // Horizontal spacing first, the reverse of the row-first order in ImageSpec::spacing.
        std::pair<float, float> spacing;
        const char16_t* distance;
        float fieldWidth, fieldHeight;
        // End of the line in pixels of the shown picture: (12, 4) appears at (24, 2) when the size
        // is 32 x 8.
        FloatPoint shownEnd;
    };
    // Second row: the 8 mm field gives 8 / 32 = 0.25 across and 8 / 8 = 1 down. Last row: 8
    // columns at 0.4 mm are 3.2 mm, so 16 restored columns have 0.2 mm each and the 10-pixel line
    // measures 2 mm.
    const Case cases[] = {
        {"16 to 8", {}, 8, 8, false, {}, {1.0f, 1.0f}, u"5.00 mm", 8.0f, 8.0f, {6, 2}},
        {"16 x 16 to 32 x 8", {}, 32, 8, false, {}, {0.25f, 1.0f}, u"5.00 mm", 8.0f, 8.0f, {24, 2}},
        {"resize then restore", {}, 8, 8, true, {}, {0.5f, 0.5f}, u"5.00 mm", 8.0f, 8.0f, {12, 4}},
        {"calibrated 0.2 then 50 %", 0.2f, 8, 8, false, {}, {0.4f, 0.4f}, u"2.00 mm", 3.2f, 3.2f, {6, 2}},
        {"50 % then calibrated 0.4", {}, 8, 8, true, 0.4f, {0.2f, 0.2f}, u"2.00 mm", 3.2f, 3.2f, {12, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage ct = MakeTestImage({.columns = 16, .rows = 16, .spacing = std::pair{0.5, 0.5}});
        if (c.calibrateBefore)
            ct->SetCalibration(*c.calibrateBefore, *c.calibrateBefore);
        auto line = Attach<CMDistanceObject>(ct, {2, 4, 12, 4});
        const QString before = line->GetText();
        ct->Resize(c.width, c.height);
        ASSERT_EQ(ct->GetWidth(), c.width);
        // Compared before any Recalculate: Resize on its own must leave the label unchanged.
        EXPECT_EQ(line->GetText(), before);
        if (c.calibrateAfter)
            ct->SetCalibration(*c.calibrateAfter, *c.calibrateAfter);
        // The restore has to follow the calibration; the other way round the last row would end
        // with 0.4 mm instead of 0.2 mm.
        if (c.restore)
            ASSERT_TRUE(ct->ResetTransform());
        line->Recalculate(false);
        const auto [x, y] = ct->GetPixelSpacing(nullptr);
        EXPECT_FLOAT_EQ(x, c.spacing.first);
        EXPECT_FLOAT_EQ(y, c.spacing.second);
        EXPECT_EQ(line->GetText(), QString::fromUtf16(c.distance));
        EXPECT_FLOAT_EQ(ct->GetPhysicalWidth(), c.fieldWidth);
        EXPECT_FLOAT_EQ(ct->GetPhysicalHeight(), c.fieldHeight);
        const FloatRect shown = line->GetRect();
        EXPECT_FLOAT_EQ(shown.right, c.shownEnd.x);
        EXPECT_FLOAT_EQ(shown.bottom, c.shownEnd.y);
    }
}

TEST_F(Measures, ImageSizeKeepsUltrasoundRegions)
{
    // 0.02 cm per pixel over the whole picture; after halving, the region
    // covers the halved picture and a pixel is 0.4 mm.
    TestImage bmode =
        MakeTestImage({.columns = 200,
                       .rows = 200,
                       .regions = {{.x0 = 0, .y0 = 0, .x1 = 199, .y1 = 199, .deltaX = 0.02, .deltaY = 0.02}}});
    // 50 pixels at 0.2 mm make 10 mm; after halving, 25 pixels at 0.4 mm make the same.
    auto line = Attach<CMDistanceObject>(bmode, {100, 100, 150, 100});
    EXPECT_EQ(line->GetText(), QStringLiteral("10.00 mm"));
    bmode->Resize(100, 100);
    EXPECT_EQ(line->GetText(), QStringLiteral("10.00 mm"));
    // The region is defined in centimetres, but the spacing reported for the line is in
    // millimetres.
    EXPECT_FLOAT_EQ(bmode->GetPixelSpacing(line.get()).first, 0.4f);
}
