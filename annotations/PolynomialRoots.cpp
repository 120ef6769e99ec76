/*
 * Finds real roots of polynomials up to degree five within 0 to 1, and uses them to find the point
 * of a Bezier segment nearest to a given position. The Solve functions pass coefficients to
 * SolveInto, which strips zero leading and trailing terms, solves degree two directly and turns
 * higher degrees into a Bernstein control polygon. FindRoots splits that polygon until sign
 * changes isolate a root, then refines it by Newton's method on the original coefficients. Roots
 * gather in one RootList shared by the recursive calls.
 */
#include "annotations/PolynomialRoots.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kZeroCoefficient = 2.220446049250313e-16;
constexpr float kNarrowInterval = 1.1920929e-7f;
constexpr float kConverged = 1e-7f;

// Coefficient arrays run from the highest power down: c[0] = k(d), c[d] = k(0).
float Evaluate(int degree, const float* c, float t)
{
    // Horner's scheme: coefficients 2, 3, 4 at t = 0.5 run 2, then 2 * 0.5 + 3 = 4, then 4 * 0.5 +
    // 4 = 6.
    float value = c[0];
    for (int i = 1; i <= degree; ++i)
        value = value * t + c[i];
    return value;
}

float Derivative(int degree, const float* c, float t)
{
    float value = 0.0f;
    // Same scheme with each coefficient multiplied by its power; the loop stops before c[degree]
    // because the constant term has no slope.
    for (int i = 0; i < degree; ++i)
        value = value * t + static_cast<float>(degree - i) * c[i];
    return value;
}

float SecondDerivative(int degree, const float* c, float t)
{
    float value = 0.0f;
    for (int i = 0; i + 1 < degree; ++i)
        value = value * t + static_cast<float>((degree - i) * (degree - i - 1)) * c[i];
    return value;
}

void CopyOut(const RootList& list, float* roots)
{
    for (std::size_t i = 0; i < list.count; ++i)
        roots[i] = list.values[i];
}

void SolveQuadraticInto(float k2, float k1, float k0, RootList& roots)
{
    // So small a k2 would blow up the divisions below, so the term is dropped and k1 * t + k0 = 0
    // is solved instead.
    if (std::fabs(k2) <= 1e-9f) {
        if (k1 == 0.0f)
            return;
        const float t = -k0 / k1;
        if (t >= 0.0f && t <= 1.0f)
            roots.Append(t);
        return;
    }
    if (k0 == 0.0f) {
        roots.Append(0.0f);
        const float t = -k1 / k2;
        if (t >= 0.0f && t <= 1.0f)
            roots.Append(t);
        return;
    }
    // Normal form t² + 2ct + k0/k2, with roots -c ± r. For 1, -1, 0.1875: c is -0.5, the
    // discriminant 0.0625 and r 0.25, so the candidates are 0.75 and 0.25, swapped below into
    // rising order.
    const float c = (k1 / k2) * 0.5f;
    const float discriminant = c * c - k0 / k2;
    if (discriminant == 0.0f) {
        if (-c >= 0.0f && -c <= 1.0f)
            roots.Append(-c);
        return;
    }
    if (discriminant < 0.0f)
        return;
    const float r = std::sqrt(discriminant);
    const std::size_t first = roots.count;
    for (const float candidate : {r - c, -r - c})
        if (candidate >= 0.0f && candidate <= 1.0f)
            roots.Append(candidate);
    if (roots.count == first + 2 && roots.values[first] > roots.values[first + 1])
        std::swap(roots.values[first], roots.values[first + 1]);
}

void SolveInto(int degree, const float* c, RootList& roots)
{
    if (degree <= 2) {
        SolveQuadraticInto(c[0], c[1], c[2], roots);
        return;
    }
    // Skipping the first entry lowers the degree, so the quintic of an evenly drawn straight
    // segment shrinks step by step to a linear equation.
    if (c[0] == 0.0f) {
        SolveInto(degree - 1, c + 1, roots);
        return;
    }
    if (c[degree] == 0.0f) {
        // t = 0 is a root: search p(t)/t.
        SolveInto(degree - 1, c, roots);
        // A zero entry means the quotient has t = 0 as a root too, which the recursive call
        // handles itself. Otherwise a first root within 1e-7 of zero is taken as the same root and
        // set to exactly 0.
        if (c[degree - 1] != 0.0f) {
            if (roots.count >= 1 && std::fabs(roots.values[0]) <= 1e-7f) {
                roots.values[0] = 0.0f;
            } else if (roots.count < std::size_t(degree - 1)) {
                roots.Append(0.0f);
                std::sort(roots.values.begin(), roots.values.begin() + roots.count);
            }
        }
        return;
    }
    const BernsteinPolygon polygon = BernsteinPolygon::FromPower(degree, c);
    // The first and last control values are the polynomial at t = 0 and t = 1. The ends are tested
    // here because a root on an end need not produce a sign change for FindRoots. Adding 0 before
    // and 1 after keeps the list rising.
    if (std::fabs(double(polygon.b[0])) <= kZeroCoefficient)
        roots.Append(0.0f);
    polygon.FindRoots(c, roots);
    if (std::fabs(double(polygon.b[degree])) <= kZeroCoefficient)
        roots.Append(1.0f);
}

int Solve(int degree, const float* c, float* roots)
{
    RootList list;
    SolveInto(degree, c, list);
    CopyOut(list, roots);
    return static_cast<int>(list.count);
}

} // namespace

// Builds the control values by undoing forward differences, with k1 to k5 divided by the binomials
// 5, 10, 10, 5, 1 in degree 5. For t - 0.5 written as a cubic the values are -0.5, -0.167, 0.167,
// 0.5; t holds the evenly spaced positions they belong to.
BernsteinPolygon BernsteinPolygon::FromPower(int degree, const float* c)
{
    BernsteinPolygon polygon;
    polygon.degree = degree;
    auto& b = polygon.b;
    auto& t = polygon.t;
    switch (degree) {
    case 5: {
        const float k5 = c[0], k4 = c[1], k3 = c[2], k2 = c[3], k1 = c[4], k0 = c[5];
        t = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
        b[0] = k0;
        b[1] = k1 / 5.0f + b[0];
        b[2] = 2.0f * b[1] - b[0] + k2 / 10.0f;
        b[3] = 3.0f * b[2] - (3.0f * b[1] - b[0]) + k3 / 10.0f;
        b[4] = 4.0f * b[3] - (6.0f * b[2] - (4.0f * b[1] - b[0])) + k4 / 5.0f;
        b[5] = 5.0f * b[4] - (10.0f * b[3] - (10.0f * b[2] - (5.0f * b[1] - b[0]))) + k5;
        break;
    }
    case 4: {
        const float k4 = c[0], k3 = c[1], k2 = c[2], k1 = c[3], k0 = c[4];
        t = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f};
        b[0] = k0;
        b[1] = k1 / 4.0f + b[0];
        b[2] = 2.0f * b[1] - b[0] + k2 / 6.0f;
        b[3] = 3.0f * b[2] - (3.0f * b[1] - b[0]) + k3 / 4.0f;
        b[4] = 4.0f * b[3] - (6.0f * b[2] - (4.0f * b[1] - b[0])) + k4;
        break;
    }
    // SolveInto handles degree two and below itself, so this case receives cubics.
    default: {
        polygon.degree = 3;
        const float k3 = c[0], k2 = c[1], k1 = c[2], k0 = c[3];
        t = {0.0f, 0.33333334f, 0.6666667f, 1.0f, 0.0f, 0.0f};
        b[0] = k0;
        b[1] = k1 / 3.0f + b[0];
        b[2] = 2.0f * b[1] - b[0] + k2 / 3.0f;
        b[3] = 3.0f * b[2] - (3.0f * b[1] - b[0]) + k3;
        break;
    }
    }
    return polygon;
}

void BernsteinPolygon::FindRoots(const float* c, RootList& roots) const
{
    const int d = degree;
    // Sign changes of the control polygon bound the number of roots inside.
    int changes = 0, last = 0;
    for (int i = 0; i < d; ++i) {
        // A zero between opposite signs counts as one change: -1, 0, 2 has its change at index 1.
        const bool change = b[i] * b[i + 1] < 0.0f || (i >= 1 && b[i] == 0.0f && b[i - 1] * b[i + 1] < 0.0f);
        if (change) {
            ++changes;
            last = i;
        }
    }
    const float width = t[d] - t[0];
    // Ends the splitting once the interval can hardly be divided further in float; its left end
    // stands for the root.
    if (width <= kNarrowInterval) {
        if (changes >= 1)
            roots.Append(t[0]);
        return;
    }
    if (changes == 0) {
        // Two zero values at the start mean that the polynomial and its slope both vanish at t[0],
        // a root without a sign change.
        if (b[0] == 0.0f && b[1] == 0.0f)
            roots.Append(t[0]);
        return;
    }
    const auto inside = [&](float x) { return t[0] < x && x < t[d]; };
    if (changes == 1) {
        // One root: Newton's method from the zero of the changing edge.
        const float x0 = t[last] - b[last] * (t[last + 1] - t[last]) / (b[last + 1] - b[last]);
        // x0 is where the polygon edge crosses zero, 0.5 for the cubic form of t - 0.5, and stays
        // the fallback when Newton's method leaves the interval. previous starts at 1, the length
        // of the full range.
        float x = x0, previous = 1.0f, result = x0;
        for (int step = 1; step <= 100; ++step) {
            const float slope = Derivative(d, c, x);
            if (slope == 0.0f) {
                result = x0;
                break;
            }
            const float next = x - Evaluate(d, c, x) / slope;
            const float size = std::fabs(x - next);
            if (size < kConverged) {
                result = inside(next) ? next : x0;
                break;
            }
            // Steps that stop shrinking are no longer converging, so the position before this step
            // is kept.
            if (size >= previous) {
                result = inside(x) ? x : x0;
                break;
            }
            if (step == 100) {
                result = inside(next) ? next : x0;
                break;
            }
            previous = size;
            x = next;
        }
        roots.Append(result);
        return;
    }
    if (changes == 2 && width < 2e-7f) {
        // A double root or two very close ones: the zero of the derivative.
        float x = (t[0] + t[d]) / 2.0f, previous = 1.0f;
        for (int step = 0; step < 200; ++step) {
            const float curvature = SecondDerivative(d, c, x);
            if (curvature == 0.0f)
                break;
            const float next = x - Derivative(d, c, x) / curvature;
            const float size = std::fabs(x - next);
            if (size < kConverged) {
                // A flat point counts as a root only where the polynomial itself is near zero;
                // otherwise the splitting below decides.
                if (std::fabs(Evaluate(d, c, next)) < kConverged) {
                    roots.Append(next);
                    return;
                }
                break;
            }
            if (size >= previous)
                break;
            previous = size;
            x = next;
        }
    }
    // With two changes the split goes to the position of the last one, to try to part the two
    // roots. last is then at least 1 and below d, so neither half is empty.
    const float u = changes == 2 ? (t[last] - t[0]) / width : 0.5f;
    BernsteinPolygon left = *this, right = *this;
    std::array<float, 6> pt = t, pb = b;
    left.t[0] = pt[0];
    left.b[0] = pb[0];
    right.t[d] = pt[d];
    right.b[d] = pb[d];
    // De Casteljau's subdivision, applied to t as well as b. It works in place because entry i + 1
    // still holds the previous level. Halving t = 0, 1/3, 2/3, 1 gives 0, 1/6, 1/3, 1/2 on the
    // left and 1/2, 2/3, 5/6, 1 on the right.
    for (int level = 1; level <= d; ++level) {
        for (int i = 0; i + level <= d; ++i) {
            pt[i] = pt[i] + u * (pt[i + 1] - pt[i]);
            pb[i] = pb[i] + u * (pb[i + 1] - pb[i]);
        }
        left.t[level] = pt[0];
        left.b[level] = pb[0];
        right.t[d - level] = pt[d - level];
        right.b[d - level] = pb[d - level];
    }
    // Searching left before right keeps the roots rising, which SolveInto relies on when it looks
    // at values[0].
    left.FindRoots(c, roots);
    if (roots.count < std::size_t(d))
        right.FindRoots(c, roots);
}

int SolveQuintic(float k5, float k4, float k3, float k2, float k1, float k0, float* roots)
{
    const float c[] = {k5, k4, k3, k2, k1, k0};
    return Solve(5, c, roots);
}

int SolveQuartic(float k4, float k3, float k2, float k1, float k0, float* roots)
{
    const float c[] = {k4, k3, k2, k1, k0};
    return Solve(4, c, roots);
}

int SolveCubic(float k3, float k2, float k1, float k0, float* roots)
{
    const float c[] = {k3, k2, k1, k0};
    return Solve(3, c, roots);
}

int SolveQuadratic(float k2, float k1, float k0, float* roots)
{
    const float c[] = {k2, k1, k0};
    return Solve(2, c, roots);
}

bool NearestPointOnSegment(const BezierPowerForm& segment, FloatPoint q, NearestPoint& nearest)
{
    const auto dot = [](FloatPoint p, FloatPoint r) { return p.x * r.x + p.y * r.y; };
    const FloatPoint& a = segment.a;
    const FloatPoint& b = segment.b;
    const FloatPoint& c = segment.c;
    // e is the constant term of B(t) - q; the coefficients below come from multiplying at³ + bt² +
    // ct + e by 3at² + 2bt + c.
    const FloatPoint e{segment.s.x - q.x, segment.s.y - q.y};
    // Stationary points of |B(t) − q|²: roots of (B(t) − q)·B'(t).
    const float k5 = 3.0f * dot(a, a);
    const float k4 = 5.0f * dot(a, b);
    const float k3 = 4.0f * dot(a, c) + 2.0f * dot(b, b);
    const float k2 = 3.0f * (dot(b, c) + dot(a, e));
    const float k1 = dot(c, c) + 2.0f * dot(b, e);
    const float k0 = dot(c, e);
    float roots[RootList::kCapacity];
    const int count = SolveQuintic(k5, k4, k3, k2, k1, k0, roots);
    // The segment's ends are not tried on their own, and nearest stays untouched on failure. With
    // a and b zero, c = (1, 0) and s = (0, 0), q = (0.25, 1) gives t = 0.25 and squared distance
    // 1, while q = (2, 0) would need t = 2 and yields false.
    if (count <= 0)
        return false;
    float best = 0.0f;
    for (int i = 0; i < count; ++i) {
        const FloatPoint p = segment.At(roots[i]);
        const float dx = p.x - q.x, dy = p.y - q.y;
        const float squared = dx * dx + dy * dy;
        if (i == 0 || squared < best) {
            best = squared;
            nearest = {roots[i], p, squared};
        }
    }
    return true;
}
