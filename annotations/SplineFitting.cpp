/*
 * Fits Bezier segments through points and measures the result. FitOpenCurve and FitClosedCurve
 * weight their equations by chord length, so that neighbouring segments meet with equal first and
 * second derivatives, and hand them to SolveBandedSystem and SolveCyclicTridiagonal, which
 * overwrite the vectors they get. The control points found go to FlattenCurve, which evaluates
 * each segment through BezierPowerForm and yields vertices of the kind IsPointInPolygon takes. The
 * functions share no state; the fits write into vectors the caller has already sized.
 */
#include "annotations/SplineFitting.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

FloatPoint operator+(FloatPoint p, FloatPoint q)
{
    return {p.x + q.x, p.y + q.y};
}

FloatPoint operator-(FloatPoint p, FloatPoint q)
{
    return {p.x - q.x, p.y - q.y};
}

FloatPoint operator*(float k, FloatPoint p)
{
    return {k * p.x, k * p.y};
}

float Dot(FloatPoint p, FloatPoint q)
{
    return p.x * q.x + p.y * q.y;
}

// Chord length between two points, never below 1 so that coincident points
// keep the systems solvable. Measured in double, compared in single precision.
float ChordLength(FloatPoint from, FloatPoint to)
{
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float d = static_cast<float>(std::sqrt(std::pow(double(dx), 2) + std::pow(double(dy), 2)));
    return d < 1.0f ? 1.0f : d;
}

// Chord length of every segment: k from point k to point k + 1; the last one
// closes the curve, or repeats the one before it (at least two points).
std::vector<float> ChordLengths(const std::vector<FloatPoint>& points, bool closed)
{
    const std::size_t n = points.size();
    std::vector<float> d(n);
    for (std::size_t k = 0; k + 1 < n; ++k)
        d[k] = ChordLength(points[k], points[k + 1]);
    // Reads d[n - 2] for an open curve, so callers must turn away fewer than two points first.
    d[n - 1] = closed ? ChordLength(points[n - 1], points[0]) : d[n - 2];
    return d;
}

} // namespace

BezierPowerForm BezierPowerForm::FromControls(FloatPoint s, FloatPoint f, FloatPoint g, FloatPoint e)
{
    BezierPowerForm form;
    // Expanding the Bezier polynomial gives these coefficients; a + b + c + s comes out as e, so
    // the curve ends at the end point at t = 1.
    form.a = e - 3.0f * (g - f) - s;
    form.b = 3.0f * (g - 2.0f * f + s);
    form.c = 3.0f * (f - s);
    form.s = s;
    return form;
}

FloatPoint BezierPowerForm::At(float t) const
{
    // Horner's scheme: three multiplications per coordinate and no powers of t.
    return {((a.x * t + b.x) * t + c.x) * t + s.x, ((a.y * t + b.y) * t + c.y) * t + s.y};
}

void FitOpenCurve(const std::vector<FloatPoint>& points, std::vector<FloatPoint>& c1, std::vector<FloatPoint>& c2)
{
    const std::size_t n = points.size();
    if (n < 2 || c1.size() < n || c2.size() < n)
        return;
    // The segment after the last point takes the last chord length.
    std::vector<float> d = ChordLengths(points, false);

    // Unknowns x(2k) = C1(k), x(2k + 1) = C2(k).
    const std::size_t order = 2 * n;
    // Row r holds the factors of unknowns r - 1, r, r + 1 and r + 2 in sub, diag, super1 and
    // super2.
    std::vector<float> sub(order, 0.0f), diag(order, 0.0f), super1(order, 0.0f), super2(order, 0.0f);
    std::vector<FloatPoint> rhs(order);
    // Zero second derivative at the first point.
    diag[0] = 2.0f;
    super1[0] = -1.0f;
    rhs[0] = points[0];
    // Each inner or last point i fills rows 2i - 1 and 2i, so rows 0 and 2n - 1 are left for the
    // two end conditions.
    for (std::size_t i = 1; i < n; ++i) {
        const float prev = d[i - 1], cur = d[i];
        const float prev2 = prev * prev, cur2 = cur * cur;
        // Equal second derivatives at point i, scaled by the chord lengths.
        const std::size_t r = 2 * i - 1;
        // From (P - 2·C2(i-1) + C1(i-1)) / prev² = (P - 2·C1(i) + C2(i)) / cur², multiplied by
        // prev²·cur²; the terms in P, the point itself, go to the right-hand side.
        sub[r] = cur2;
        diag[r] = -2.0f * cur2;
        super1[r] = 2.0f * prev2;
        super2[r] = -prev2;
        rhs[r] = (prev2 - cur2) * points[i];
        // Equal tangents at point i.
        sub[r + 1] = cur;
        // From (P - C2(i-1)) / prev = (C1(i) - P) / cur. With equal chords, P lies midway between
        // its two control points.
        diag[r + 1] = prev;
        rhs[r + 1] = (prev + cur) * points[i];
    }
    // Natural end of the segment after the last point.
    sub[order - 1] = -1.0f;
    diag[order - 1] = 2.0f;
    super1[order - 1] = 0.0f;
    super2[order - 1] = 0.0f;
    // The extra segment is taken to end at the last point too, which makes the row 2·C2 - C1 = P.
    rhs[order - 1] = points[n - 1];

    std::vector<FloatPoint> x;
    SolveBandedSystem(rhs, sub, diag, super1, super2, x);
    for (std::size_t k = 0; k < n; ++k) {
        c1[k] = x[2 * k];
        c2[k] = x[2 * k + 1];
    }
}

void SolveBandedSystem(std::vector<FloatPoint>& rhs, std::vector<float>& sub, std::vector<float>& diag,
                       std::vector<float>& super1, std::vector<float>& super2, std::vector<FloatPoint>& solution)
{
    const std::size_t order = rhs.size();
    solution.assign(order, FloatPoint{});
    if (order < 2)
        return;
    // These entries would multiply unknowns before the first or beyond the last one, so they are
    // cleared whatever the caller left in them.
    sub[0] = 0.0f;
    super1[order - 1] = 0.0f;
    super2[order - 2] = 0.0f;
    super2[order - 1] = 0.0f;
    // Forward elimination removes the sub-diagonal. super2 needs no update because the row above
    // has no entry that far right. A zero pivot is not caught, so the caller's system must not
    // produce one.
    for (std::size_t i = 1; i < order; ++i) {
        const float m = sub[i] / diag[i - 1];
        diag[i] -= m * super1[i - 1];
        super1[i] -= m * super2[i - 1];
        rhs[i] = rhs[i] - m * rhs[i - 1];
    }
    // The last two unknowns are solved outside the loop, since the general step reads two
    // solutions further on.
    solution[order - 1] = {rhs[order - 1].x / diag[order - 1], rhs[order - 1].y / diag[order - 1]};
    const FloatPoint r2 = rhs[order - 2] - super1[order - 2] * solution[order - 1];
    solution[order - 2] = {r2.x / diag[order - 2], r2.y / diag[order - 2]};
    // The test comes before the decrement, so the unsigned index runs from order - 3 down to 0,
    // and order 2 skips the loop.
    for (std::size_t i = order - 2; i-- > 0;) {
        const FloatPoint r = rhs[i] - super1[i] * solution[i + 1] - super2[i] * solution[i + 2];
        solution[i] = {r.x / diag[i], r.y / diag[i]};
    }
}

void FitClosedCurve(const std::vector<FloatPoint>& points, std::vector<FloatPoint>& c1, std::vector<FloatPoint>& c2)
{
    const std::size_t n = points.size();
    if (n < 3 || c1.size() < n || c2.size() < n)
        return;
    std::vector<float> d = ChordLengths(points, true);

    // Only the first control points are unknowns here: the tangent condition expresses each second
    // one through the next first one, which leaves three factors per row.
    std::vector<float> sub(n), diag(n), super(n);
    std::vector<FloatPoint> rhs(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Adding n before the modulo keeps the unsigned index from wrapping below zero at point 0.
        const float p = d[(k + n - 1) % n];
        const float q = d[k];
        const float s = d[(k + 1) % n];
        // Equal second derivatives at point k.
        sub[k] = q * q;
        // With all chords equal to 1 the row reads C1(k-1) + 4·C1(k) + C1(k+1) = 4·P(k) +
        // 2·P(k+1).
        diag[k] = (p + q) * (2.0f * p);
        super[k] = p * p * (q / s);
        const double pq2 = std::pow(double(p) + double(q), 2);
        const double p2 = std::pow(double(p), 2);
        const double ratio = double(q / s) + 1.0;
        const FloatPoint& here = points[k];
        const FloatPoint& next = points[(k + 1) % n];
        rhs[k] = {static_cast<float>(pq2 * here.x + next.x * p2 * ratio),
                  static_cast<float>(pq2 * here.y + next.y * p2 * ratio)};
    }
    std::vector<FloatPoint> x;
    SolveCyclicTridiagonal(rhs, sub, diag, super, x);
    for (std::size_t k = 0; k < n; ++k)
        c1[k] = x[k];
    // Equal tangents at point k + 1 give the second control points.
    for (std::size_t k = 0; k < n; ++k) {
        // Needs a loop of its own, because segment k uses the first control point of segment k +
        // 1. With equal chords r is 1 and c2 mirrors that control point through the shared point.
        const float r = d[k] / d[(k + 1) % n];
        c2[k] = (1.0f + r) * points[(k + 1) % n] - r * c1[(k + 1) % n];
    }
}

void SolveCyclicTridiagonal(std::vector<FloatPoint>& rhs, std::vector<float>& sub, std::vector<float>& diag,
                            std::vector<float>& super, std::vector<FloatPoint>& solution)
{
    const std::size_t order = rhs.size();
    solution.assign(order, FloatPoint{});
    if (order < 3)
        return;
    const std::size_t last = order - 1;
    // Fill-in of the last column (per row) and of the last row (one moving entry).
    std::vector<float> column(order, 0.0f);
    // The wrap-around factor of row 0 belongs to the last unknown, that of the last row to the
    // first unknown. Elimination pushes both inward.
    column[0] = sub[0];
    float row = super[last];
    // Stops while the last column and the band are still apart: for order 5 it handles i = 0 and
    // 1, for order 3 nothing.
    for (std::size_t i = 0; i + 3 < order; ++i) {
        const float m = sub[i + 1] / diag[i];
        diag[i + 1] -= m * super[i];
        rhs[i + 1] = rhs[i + 1] - m * rhs[i];
        column[i + 1] = -m * column[i];
        const float g = row / diag[i];
        diag[last] -= g * column[i];
        // Clearing the last row's entry in column i creates a new one in column i + 1, which the
        // next pass removes.
        row = -g * super[i];
        rhs[last] = rhs[last] - g * rhs[i];
    }
    // Where the fill-ins meet the band.
    const std::size_t i = order - 3;
    const float m = sub[i + 1] / diag[i];
    diag[i + 1] -= m * super[i];
    rhs[i + 1] = rhs[i + 1] - m * rhs[i];
    // In row last - 1 the super-diagonal already stands for the last unknown, so the fill-in is
    // added there. Likewise the last row's moving entry falls onto sub[last].
    super[i + 1] -= m * column[i];
    const float g = row / diag[i];
    diag[last] -= g * column[i];
    sub[last] -= g * super[i];
    rhs[last] = rhs[last] - g * rhs[i];
    const float h = sub[last] / diag[last - 1];
    diag[last] -= h * super[last - 1];
    rhs[last] = rhs[last] - h * rhs[last - 1];

    solution[last] = {rhs[last].x / diag[last], rhs[last].y / diag[last]};
    // That row's link to the last unknown sits in super and must not be subtracted a second time.
    column[last - 1] = 0.0f;
    for (std::size_t k = last; k-- > 0;) {
        const FloatPoint r = rhs[k] - super[k] * solution[k + 1] - column[k] * solution[last];
        solution[k] = {r.x / diag[k], r.y / diag[k]};
    }
}

double BezierSegmentLength(FloatPoint a, FloatPoint b, FloatPoint c)
{
    // |B'(t)|² = 9|a|²t⁴ + 12(a·b)t³ + (4|b|² + 6(a·c))t² + 4(b·c)t + |c|²
    const double k4 = 9.0 * Dot(a, a);
    const double k3 = 12.0 * Dot(a, b);
    const double k2 = 4.0 * Dot(b, b) + 6.0 * Dot(a, c);
    const double k1 = 4.0 * Dot(b, c);
    const double k0 = Dot(c, c);
    const auto speed = [&](double t) {
        const double squared = (((k4 * t + k3) * t + k2) * t + k1) * t + k0;
        // Rounding can push the square slightly below zero where the speed nearly vanishes, and a
        // square root of that would turn the whole sum into NaN.
        return std::sqrt(squared > 0.0 ? squared : 0.0);
    };
    static constexpr double kNodes[] = {0.14887434, 0.43339539, 0.67940957, 0.86506337, 0.97390653};
    static constexpr double kWeights[] = {0.29552422, 0.26926672, 0.21908636, 0.14945135, 0.06667134};
    double sum = 0.0;
    // The nodes lie in pairs around the middle of [-1, 1], moved here to [0, 1]; the final half is
    // the scale of that move. For a = b = 0 and c = (3, 4) the speed is 5 throughout and so is the
    // length.
    for (int i = 0; i < 5; ++i)
        sum += kWeights[i] * (speed(0.5 - 0.5 * kNodes[i]) + speed(0.5 + 0.5 * kNodes[i]));
    return 0.5 * sum;
}

void FlattenCurve(const std::vector<FloatPoint>& points, const std::vector<FloatPoint>& c1,
                  const std::vector<FloatPoint>& c2, int m, std::vector<FloatPoint>& polygon)
{
    const std::size_t n = points.size();
    if (n == 0 || c1.size() < n || c2.size() < n || m < 0)
        return;
    // m = 3 gives t = 0.25, 0.5 and 0.75. The end point is left out because the next segment
    // starts with it. A negative m was refused above, as -1 would divide by zero.
    const float h = 1.0f / static_cast<float>(m + 1);
    polygon.reserve(polygon.size() + n * (std::size_t(m) + 1));
    const auto appendSegment = [&](std::size_t k, FloatPoint end) {
        const BezierPowerForm form = BezierPowerForm::FromControls(points[k], c1[k], c2[k], end);
        polygon.push_back(points[k]);
        float t = 0.0f;
        for (int i = 0; i < m; ++i) {
            t += h;
            polygon.push_back(form.At(t));
        }
    };
    for (std::size_t k = 0; k + 1 < n; ++k)
        appendSegment(k, points[k + 1]);
    appendSegment(n - 1, points[0]);
}

bool IsPointInPolygon(FloatPoint point, const FloatPoint* vertices, std::size_t count)
{
    if (vertices == nullptr || count == 0)
        return false;
    constexpr double kHeightEpsilon = 2.220446049250313e-16;
    constexpr float kNudge = 1.1920929e-7f;
    constexpr float kSteep = 3.4028235e38f;
    constexpr float kTiny = 1.1754944e-38f;
    bool inside = false;
    for (std::size_t i = 0; i < count; ++i) {
        FloatPoint low = vertices[i];
        // The modulo joins the last vertex to the first, so the polygon need not repeat its start.
        FloatPoint high = vertices[(i + 1) % count];
        if (low.y > high.y)
            std::swap(low, high);
        // A ray through a vertex would count both of its edges: lift it a hair.
        float y = point.y;
        if (std::fabs(double(point.y) - double(low.y)) <= kHeightEpsilon ||
            std::fabs(double(point.y) - double(high.y)) <= kHeightEpsilon)
            y = point.y + kNudge;
        if (y > high.y || low.y > y || point.x > std::max(low.x, high.x))
            continue;
        // Left of both ends at a height the edge spans, the ray must cross it, so no slope is
        // needed.
        if (point.x < std::min(low.x, high.x)) {
            inside = !inside;
            continue;
        }
        const float toPoint = std::fabs(low.x - point.x) <= kTiny ? kSteep : (y - low.y) / (point.x - low.x);
        const float edge = std::fabs(low.x - high.x) <= kTiny ? kSteep : (high.y - low.y) / (high.x - low.x);
        // Compares slopes seen from the lower end: for an edge from (0, 0) to (4, 4) and the point
        // (1, 2) they are 2 and 1, so the edge lies to the right and is counted.
        if (toPoint >= edge)
            inside = !inside;
    }
    return inside;
}
