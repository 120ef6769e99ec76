/*
 * Checks curve fitting, arc length, the polygon test, the root solvers and the nearest point
 * search against values worked out by hand and against slow double precision sums. Fitting fills
 * two control points for each curve point. FromControls turns a segment's two ends and two
 * controls into the coefficients a, b, c and s of a·t³ + b·t² + c·t + s, and the length and
 * nearest point functions work on that form. The tests share no state, so they can run in any
 * order.
 */
#include "annotations/PolynomialRoots.h"
#include "annotations/SplineFitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Compares both coordinates separately, each within the tolerance, and names the checked point in
// the failure text.
void ExpectPoint(FloatPoint actual, double x, double y, double tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, x, tolerance) << what;
    EXPECT_NEAR(actual.y, y, tolerance) << what;
}

// Arc length by Simpson's rule with many steps, in double precision.
double DenseLength(const BezierPowerForm& s)
{
    // The length of the curve's derivative 3a·t² + 2b·t + c. The constant s drops out, since
    // moving a curve does not change its length.
    const auto speed = [&](double t) {
        const double dx = 3 * s.a.x * t * t + 2 * s.b.x * t + s.c.x;
        const double dy = 3 * s.a.y * t * t + 2 * s.b.y * t + s.c.y;
        return std::sqrt(dx * dx + dy * dy);
    };
    // Simpson's rule needs an even number of steps.
    const int steps = 200000;
    double sum = speed(0) + speed(1);
    // The two ends weigh 1, odd steps 4 and even steps 2. The total is then multiplied by a third
    // of the step width, 1 / (3 · steps).
    for (int i = 1; i < steps; ++i)
        sum += (i % 2 ? 4 : 2) * speed(double(i) / steps);
    return sum / (3.0 * steps);
}

} // namespace

TEST(SplineFitting, ClosedSquareAndOpenArch)
{
    const std::vector<FloatPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // A closed curve has as many segments as points, the last one leading back to the first point,
    // so each point needs a pair of controls.
    std::vector<FloatPoint> c1(4), c2(4);
    FitClosedCurve(square, c1, c2);
    // By symmetry the tangents of the two neighbouring corners cancel out. At (0, 0) this leaves
    // 4·D = 3 · ((10, 0) − (0, 10)), so D = (7.5, −7.5), and the control lies a third of D away
    // from the corner.
    ExpectPoint(c1[0], 2.5, -2.5, 1e-4, "closed C1(0)");
    ExpectPoint(c2[0], 7.5, -2.5, 1e-4, "closed C2(0)");
    // Turning the square by half about (5, 5) maps C1(0) to (10 − 2.5, 10 + 2.5).
    ExpectPoint(c1[2], 7.5, 12.5, 1e-4, "closed C1(2), by symmetry");
    // At t = 0.5 the ends weigh 1/8 and the controls 3/8: x = (0 + 7.5 + 22.5 + 10) / 8 = 5 and y
    // = 3 · (−2.5 − 2.5) / 8 = −1.875.
    ExpectPoint(BezierPowerForm::FromControls(square[0], c1[0], c2[0], square[1]).At(0.5f), 5, -1.875, 1e-4,
                "first segment midpoint");

    const std::vector<FloatPoint> arch = {{0, 0}, {10, 10}, {20, 0}};
    std::vector<FloatPoint> o1(3), o2(3);
    // Three open points make two segments, so only the first two pairs of controls are checked.
    // Around the middle point (10, 10) the controls lie opposite each other, about (3.778, −0.667)
    // to either side, which makes the curve pass through it without a corner.
    FitOpenCurve(arch, o1, o2);
    ExpectPoint(o1[0], 3.1111, 5.3333, 1e-3, "open C1(0)");
    ExpectPoint(o2[0], 6.2222, 10.6667, 1e-3, "open C2(0)");
    ExpectPoint(o1[1], 13.7778, 9.3333, 1e-3, "open C1(1)");
    ExpectPoint(o2[1], 18.2222, 2.6667, 1e-3, "open C2(1)");

    // Two points: a straight segment, as long as the chord.
    const std::vector<FloatPoint> line = {{1, 2}, {7, 10}};
    std::vector<FloatPoint> l1(2), l2(2);
    FitOpenCurve(line, l1, l2);
    const BezierPowerForm straight = BezierPowerForm::FromControls(line[0], l1[0], l2[0], line[1]);
    // The chord from (1, 2) to (7, 10) is √(36 + 64) = 10 long.
    EXPECT_NEAR(BezierSegmentLength(straight.a, straight.b, straight.c), 10.0, 1e-4);

    // Coincident points keep the system solvable (chord lengths never below 1).
    const std::vector<FloatPoint> repeated = {{5, 5}, {5, 5}, {9, 1}, {9, 1}};
    std::vector<FloatPoint> r1(4), r2(4);
    FitClosedCurve(repeated, r1, r2);
    FitOpenCurve(repeated, r1, r2);
    for (const FloatPoint& p : r1)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));

    // Three points flattened with 10 interior points per segment.
    std::vector<FloatPoint> polygon;
    FitClosedCurve(arch, o1, o2);
    FlattenCurve(arch, o1, o2, 10, polygon);
    // Each of the three closed segments gives its start point and 10 interior ones, 3 × 11 = 33.
    // The first point is not repeated at the end.
    EXPECT_EQ(polygon.size(), 33u);
}

TEST(SplineFitting, ArcLengthsMatchADenseIntegral)
{
    // Curves as users draw them: points along smooth outlines.
    struct Outline {
        const char* what;
        bool closed;
        std::vector<FloatPoint> points;
    };
    std::vector<Outline> outlines = {{"arch", false, {{0, 0}, {10, 10}, {20, 0}}}};
    Outline circle{"circle", true, {}}, ellipse{"ellipse", true, {}}, wave{"wave", false, {}},
        spiral{"spiral", false, {}};
    // Nine points at steps of 40 degrees. The loop stops before a full turn, because a tenth point
    // would repeat the first and the closed fit joins the ends by itself. The spiral's radius
    // grows from 20 to 116.
    for (int i = 0; i < 9; ++i) {
        const double a = 2 * 3.141592653589793 * i / 9;
        circle.points.push_back({float(250 + 100 * std::cos(a)), float(250 + 100 * std::sin(a))});
        ellipse.points.push_back({float(300 + 180 * std::cos(a)), float(200 + 60 * std::sin(a))});
        wave.points.push_back({float(30 * i), float(100 + 40 * std::sin(i * 0.9))});
        spiral.points.push_back({float(200 + (20 + 12 * i) * std::cos(a)), float(200 + (20 + 12 * i) * std::sin(a))});
    }
    outlines.insert(outlines.end(), {circle, ellipse, wave, spiral});
    for (const Outline& o : outlines) {
        const std::size_t n = o.points.size();
        std::vector<FloatPoint> c1(n), c2(n);
        if (o.closed)
            FitClosedCurve(o.points, c1, c2);
        else
            FitOpenCurve(o.points, c1, c2);
        // An open curve has one segment fewer than points. For a closed one the last segment ends
        // at point 0, which the remainder in the index provides.
        for (std::size_t k = 0; k < (o.closed ? n : n - 1); ++k) {
            const BezierPowerForm s = BezierPowerForm::FromControls(o.points[k], c1[k], c2[k], o.points[(k + 1) % n]);
            const double dense = DenseLength(s);
            // The tolerance is relative: a segment 100 long may be off by 0.01.
            EXPECT_NEAR(BezierSegmentLength(s.a, s.b, s.c), dense, 1e-4 * dense) << o.what << " segment " << k;
        }
    }
}

TEST(SplineFitting, PointInPolygonEdges)
{
    const std::vector<FloatPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    struct Case {
        FloatPoint p;
        bool inside;
    };
    // Half-open rule: the bottom and right edges belong to the square, the
    // top and left ones do not; a point level with a vertex at height 0 or 1
    // is lifted a hair first.
    const Case cases[] = {
        {{5, 5}, true},   {{15, 5}, false}, {{-1, 5}, false}, {{5, 0}, true},
        {{5, 10}, false}, {{0, 5}, false},  {{10, 5}, true},  {{5, 11}, false},
    };
    // The cases are the centre, points beyond three of the sides and the middle of each edge.
    // Under the half-open rule (10, 5) counts and (0, 5) does not, so a second square starting at
    // x = 10 would not claim (10, 5) as well.
    for (const Case& c : cases)
        EXPECT_EQ(IsPointInPolygon(c.p, square.data(), square.size()), c.inside) << c.p.x << "," << c.p.y;
    // With no vertices the answer is false, and the null pointer is not read.
    EXPECT_FALSE(IsPointInPolygon({1, 1}, nullptr, 0));
}

TEST(PolynomialRoots, RootsOnTheUnitInterval)
{
    // Coefficients of (t − r1)(t − r2)… from the highest power down.
    const auto expand = [](std::vector<double> roots) {
        std::vector<double> c = {1.0};
        for (const double r : roots) {
            // Multiplies the polynomial by (t − r): each coefficient moves up one power and is
            // also subtracted r times one place lower. The roots 0.25 and 0.75 turn {1} into {1,
            // −0.25} and then {1, −1, 0.1875}.
            std::vector<double> next(c.size() + 1, 0.0);
            for (std::size_t i = 0; i < c.size(); ++i) {
                next[i] += c[i];
                next[i + 1] -= r * c[i];
            }
            c = next;
        }
        return c;
    };
    float roots[6];

    // With two leading zeros the cubic is really t − 0.5. The solver has to fall back to the lower
    // degree instead of dividing by zero.
    ASSERT_EQ(SolveCubic(0, 0, 1, -0.5f, roots), 1);
    EXPECT_FLOAT_EQ(roots[0], 0.5f);

    ASSERT_EQ(SolveCubic(1, 0, 0, 0, roots), 2); // t³: zero, found twice
    EXPECT_EQ(roots[0], 0.0f);
    EXPECT_EQ(roots[1], 0.0f);

    const auto cubic = expand({0.25, 0.75, -2.0});
    // The root −2 lies outside the interval from 0 to 1 and is dropped, so two are left, in
    // ascending order.
    ASSERT_EQ(SolveCubic(float(cubic[0]), float(cubic[1]), float(cubic[2]), float(cubic[3]), roots), 2);
    EXPECT_NEAR(roots[0], 0.25, 1e-6);
    EXPECT_NEAR(roots[1], 0.75, 1e-6);

    const std::vector<double> five = {0.1, 0.3, 0.5, 0.7, 0.9};
    const auto quintic = expand(five);
    ASSERT_EQ(SolveQuintic(float(quintic[0]), float(quintic[1]), float(quintic[2]), float(quintic[3]),
                           float(quintic[4]), float(quintic[5]), roots),
              5);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(roots[i], five[i], 2e-6) << i; // single precision: 0.9 comes out 1.7e-6 off

    const auto quartic = expand({0.2, 0.6, 1.5, -1.0});
    // Of the four real roots, 1.5 and −1 lie outside the interval.
    ASSERT_EQ(SolveQuartic(float(quartic[0]), float(quartic[1]), float(quartic[2]), float(quartic[3]),
                           float(quartic[4]), roots),
              2);
    EXPECT_NEAR(roots[0], 0.2, 1e-6);
    EXPECT_NEAR(roots[1], 0.6, 1e-6);

    EXPECT_EQ(SolveQuartic(1, 0, 2, 0, 1, roots), 0); // (t² + 1)²: positive everywhere
    EXPECT_EQ(SolveQuadratic(1, 0, 1, roots), 0);
    // A constant other than zero has no root, and both higher coefficients are zero here.
    EXPECT_EQ(SolveQuadratic(0, 0, 3, roots), 0);
}

TEST(PolynomialRoots, NearestPointOnSegments)
{
    // A straight segment from (0, 0) to (10, 0).
    const BezierPowerForm line = BezierPowerForm::FromControls({0, 0}, {10.0f / 3, 0}, {20.0f / 3, 0}, {10, 0});
    // With the controls at thirds of the chord the cubic and square terms vanish up to rounding
    // and x = 10t. The foot below (5, 4) is then at t = 0.5, and the squared distance is 4² = 16.
    NearestPoint nearest;
    ASSERT_TRUE(NearestPointOnSegment(line, {5, 4}, nearest));
    EXPECT_NEAR(nearest.t, 0.5f, 1e-5);
    ExpectPoint(nearest.point, 5, 0, 1e-4, "foot of the perpendicular");
    EXPECT_NEAR(nearest.squaredDistance, 16.0f, 1e-3);
    // The feet would lie at t = 1.4 and t = −0.3. The function answers false then and does not
    // fall back to the nearer end of the segment.
    EXPECT_FALSE(NearestPointOnSegment(line, {14, 1}, nearest)); // beyond the end
    EXPECT_FALSE(NearestPointOnSegment(line, {-3, 1}, nearest));

    // Random curved segments: wherever the closest point found by dense
    // sampling lies inside the segment, the solver finds it too.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    int compared = 0;
    for (int i = 0; i < 300; ++i) {
        const BezierPowerForm s = BezierPowerForm::FromControls(
            {coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)},
            {coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)});
        const FloatPoint q{coordinate(random), coordinate(random)};
        double best = 1e300, bestT = 0;
        const int samples = 20000;
        for (int k = 0; k <= samples; ++k) {
            const double t = double(k) / samples;
            // Evaluated in double precision, so that the sampled distance is more exact than the
            // single precision result it is compared with.
            const double x = ((double(s.a.x) * t + s.b.x) * t + s.c.x) * t + s.s.x - q.x;
            const double y = ((double(s.a.y) * t + s.b.y) * t + s.c.y) * t + s.s.y - q.y;
            if (x * x + y * y < best)
                best = x * x + y * y, bestT = t;
        }
        // When the closest point is an end of the segment, there need not be a perpendicular foot
        // inside it and the solver may rightly answer false. The margin of 0.01 also leaves out
        // the cases too close to an end to tell.
        if (bestT < 0.01 || bestT > 0.99)
            continue;
        ++compared;
        ASSERT_TRUE(NearestPointOnSegment(s, q, nearest)) << i;
        // Below a squared distance of 1 the tolerance is an absolute 0.002; above it is relative,
        // so 400 may be off by 0.8.
        EXPECT_NEAR(nearest.squaredDistance, best, 2e-3 * std::max(1.0, best)) << i;
    }
    // More than half of the 300 segments must really have been compared. Otherwise the skipping
    // above could leave the test with nothing to check.
    EXPECT_GT(compared, 150);
}
