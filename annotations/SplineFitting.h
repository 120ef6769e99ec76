#pragma once
// Smooth curves through user points: a chord-length cubic spline turned into
// one cubic Bezier segment per pair of neighbouring points, and the measures
// taken on such curves. Plain vectors of points only; single precision unless
// a function says otherwise.
#include "graphics/GeometryTypes.h"

#include <cstddef>
#include <vector>

// Power form B(t) = a·t³ + b·t² + c·t + s of the Bezier segment from s to e
// with inner control points f and g.
struct BezierPowerForm {
    FloatPoint a;
    FloatPoint b;
    FloatPoint c;
    FloatPoint s;

    static BezierPowerForm FromControls(FloatPoint s, FloatPoint f, FloatPoint g, FloatPoint e);
    FloatPoint At(float t) const;
};

// Natural open spline through n ≥ 2 points (fewer: nothing written). c1 and
// c2 must already hold n entries; entry k is the pair of inner control points
// of the segment that starts at point k (the last pair belongs to a segment
// after the last point that is never drawn).
void FitOpenCurve(const std::vector<FloatPoint>& points, std::vector<FloatPoint>& c1, std::vector<FloatPoint>& c2);

// Periodic spline through n ≥ 3 points (fewer: nothing written); segment n − 1
// joins the last point back to the first.
void FitClosedCurve(const std::vector<FloatPoint>& points, std::vector<FloatPoint>& c1, std::vector<FloatPoint>& c2);

// Band system of order N with a sub-diagonal and two super-diagonals, solved
// without pivoting. The coefficient and right-hand-side vectors are consumed.
void SolveBandedSystem(std::vector<FloatPoint>& rhs, std::vector<float>& sub, std::vector<float>& diag,
                       std::vector<float>& super1, std::vector<float>& super2, std::vector<FloatPoint>& solution);

// Cyclic tridiagonal system of order N ≥ 3 (sub[0] multiplies the last
// unknown, super[N−1] the first), solved without pivoting; vectors consumed.
void SolveCyclicTridiagonal(std::vector<FloatPoint>& rhs, std::vector<float>& sub, std::vector<float>& diag,
                            std::vector<float>& super, std::vector<FloatPoint>& solution);

// Arc length of a segment over t in [0, 1], by 10-point Gauss–Legendre
// quadrature of its speed (double precision).
double BezierSegmentLength(FloatPoint a, FloatPoint b, FloatPoint c);

// Appends the polygon of the closed curve: every point followed by m points
// of its segment, the closing segment included (n·(m + 1) vertices).
void FlattenCurve(const std::vector<FloatPoint>& points, const std::vector<FloatPoint>& c1,
                  const std::vector<FloatPoint>& c2, int m, std::vector<FloatPoint>& polygon);

// Even–odd rule with a ray toward growing x; a null or empty polygon holds nothing.
bool IsPointInPolygon(FloatPoint point, const FloatPoint* vertices, std::size_t count);
