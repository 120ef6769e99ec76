/*
 * Checks two calculations behind the annotation tools, angle snapping and calibration spacing, by
 * calling them directly with tables of cases. No view, image or tool state is set up.
 */
#include "tools/AnnotationStates.h"
#include "tools/Selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The arm turns in 10-degree steps relative to the reference direction and
// keeps the cursor's distance.
TEST(AnnotationTool, ShiftTurnsTheSecondArmInTenDegreeSteps)
{
    struct Case {
        double relative; // degrees from the reference direction, y down
        double expected;
    };
    // A half step goes away from zero: 44.9 gives 40, but 45 gives 50 and -45 gives -50.
    const Case cases[] = {{44.9, 40.0}, {45.0, 50.0}, {-45.0, -50.0}, {0.0, 0.0},
                          {4.9, 0.0},   {-4.9, 0.0},  {96.0, 100.0}};
    const FloatPoint vertex{50.0f, 50.0f};
    // The second direction points up and has length 3, so neither the reference's angle nor its
    // length may affect the result.
    for (const FloatPoint u : {FloatPoint{1.0f, 0.0f}, FloatPoint{0.0f, -3.0f}}) {
        const double base = std::atan2(u.y, u.x);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.relative);
            const double a = base + c.relative * M_PI / 180.0;
            const FloatPoint cursor{static_cast<float>(vertex.x + 20.0 * std::cos(a)),
                                    static_cast<float>(vertex.y + 20.0 * std::sin(a))};
            const FloatPoint p = SnapByAngle(u, vertex, cursor);
            const double turned = (std::atan2(p.y - vertex.y, p.x - vertex.x) - base) * 180.0 / M_PI;
            // The remainder treats angles a full turn apart as equal.
            EXPECT_NEAR(std::remainder(turned - c.expected, 360.0), 0.0, 1e-3);
            EXPECT_NEAR(std::hypot(p.x - vertex.x, p.y - vertex.y), 20.0, 1e-3);
        }
    }
}

TEST(AnnotationTool, CalibrationNeedsAPositiveValueAKnownUnitAndALine)
{
    struct Case {
        double value;
        int unit;
        double pixels;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The spacing is the length in millimetres over the pixels: 1 cm over 20 pixels is 10 / 20 =
    // 0.5. Refused input answers 0, and the last two cases bracket the shortest line accepted.
    const Case cases[] = {
        {10.0, 0, 20.0, 0.5},  {1.0, 1, 20.0, 0.5}, {1.0, 2, 25.4, 1.0},  {0.0, 0, 20.0, 0.0},
        {-3.0, 0, 20.0, 0.0},  {nan, 0, 20.0, 0.0}, {inf, 0, 20.0, 0.0},  {10.0, 3, 20.0, 0.0},
        {10.0, -1, 20.0, 0.0}, {10.0, 0, 0.0, 0.0}, {10.0, 0, 5e-4, 0.0}, {10.0, 0, 1e-3, 1e4},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CalibrationSpacing(c.value, c.unit, c.pixels), c.expected)
            << c.value << " unit " << c.unit << " over " << c.pixels;
}

} // namespace
