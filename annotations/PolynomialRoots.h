#pragma once
// Real roots of low-degree polynomials on [0, 1], and the point of a cubic
// Bezier segment nearest to a given point (a root of a quintic). Single
// precision throughout; coefficients run from the highest power down.
#include "annotations/SplineFitting.h"

#include <array>
#include <cstddef>

// At most six roots are kept; further ones are dropped.
struct RootList {
    static constexpr std::size_t kCapacity = 6;
    std::array<float, kCapacity> values{};
    std::size_t count = 0;

    void Append(float t)
    {
        if (count < kCapacity)
            values[count++] = t;
    }
};

// Control polygon of a polynomial of degree 3, 4 or 5 on a parameter
// interval: points (t(i), b(i)); on [0, 1] the t(i) are i/d and the b(i) the
// Bernstein coefficients.
class BernsteinPolygon
{
public:
    // Degree d, the power-basis coefficients k(d) … k(0) and the polygon on [0, 1].
    static BernsteinPolygon FromPower(int degree, const float* coefficients);

    // Appends the roots inside the polygon's interval, found by sign changes,
    // Newton steps and de Casteljau subdivision.
    void FindRoots(const float* coefficients, RootList& roots) const;

    int degree = 0;
    std::array<float, 6> t{};
    std::array<float, 6> b{};
};

// Number of roots in [0, 1]; the roots are written to roots (room for six).
int SolveQuintic(float k5, float k4, float k3, float k2, float k1, float k0, float* roots);
int SolveQuartic(float k4, float k3, float k2, float k1, float k0, float* roots);
int SolveCubic(float k3, float k2, float k1, float k0, float* roots);
int SolveQuadratic(float k2, float k1, float k0, float* roots);

struct NearestPoint {
    float t = 0.0f;
    FloatPoint point;
    float squaredDistance = 0.0f;
};

// Nearest stationary point of |B(t) − q|² on the segment. The segment's ends
// count only when they are stationary themselves, so a point beyond the end
// of a straight segment finds nothing there (false).
bool NearestPointOnSegment(const BezierPowerForm& segment, FloatPoint q, NearestPoint& nearest);
