/*
 * Does the arithmetic of 3x3 float matrices on 2D points, and tests whether a point lies inside a
 * rectangle. The two builders change a few fields of an identity matrix, products chain such
 * matrices, and Map applies the result to a point. Inversion rests on Determinant to tell whether
 * it can go ahead. Functions return new values and share no state.
 */
#include "graphics/AffineTransform.h"

#include <cmath>
#include <limits>

// Points on an edge are outside. Each axis is tested in both directions, so swapped edges give the
// same answer; a rectangle of no width or no height contains nothing.
bool StrictlyContains(const FloatRect& rect, const FloatPoint& point)
{
    const bool insideX = (rect.left < point.x && point.x < rect.right) || (rect.right < point.x && point.x < rect.left);
    const bool insideY = (rect.top < point.y && point.y < rect.bottom) || (rect.bottom < point.y && point.y < rect.top);
    return insideX && insideY;
}

AffineTransform AffineTransform::Translation(float dx, float dy)
{
    AffineTransform t;
    t.m20 = dx;
    t.m21 = dy;
    return t;
}

AffineTransform AffineTransform::Scaling(float sx, float sy)
{
    AffineTransform t;
    t.m00 = sx;
    t.m11 = sy;
    return t;
}

AffineTransform AffineTransform::Multiply(const AffineTransform& a, const AffineTransform& b)
{
    const float A[3][3] = {{a.m00, a.m01, a.m02}, {a.m10, a.m11, a.m12}, {a.m20, a.m21, a.m22}};
    const float B[3][3] = {{b.m00, b.m01, b.m02}, {b.m10, b.m11, b.m12}, {b.m20, b.m21, b.m22}};
    float R[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[i][j] = A[i][0] * B[0][j] + A[i][1] * B[1][j] + A[i][2] * B[2][j];
    AffineTransform r;
    r.m00 = R[0][0];
    r.m01 = R[0][1];
    r.m02 = R[0][2];
    r.m10 = R[1][0];
    r.m11 = R[1][1];
    r.m12 = R[1][2];
    r.m20 = R[2][0];
    r.m21 = R[2][1];
    r.m22 = R[2][2];
    return r;
}

float AffineTransform::Determinant() const
{
    return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
}

AffineTransform AffineTransform::Inverse(const AffineTransform& m, bool* ok)
{
    const float det = m.Determinant();
    // The finiteness test is needed for NaN, which would pass the comparison with the minimum.
    if (!std::isfinite(det) || std::fabs(det) < std::numeric_limits<float>::min()) {
        if (ok)
            *ok = false;
        AffineTransform zero;
        zero.m00 = zero.m11 = zero.m22 = 0.0f;
        return zero;
    }
    const float r = 1.0f / det;
    AffineTransform inv;
    // Each entry is the cofactor of the mirrored position times r. For Scaling(2, 4) the
    // determinant is 8, so m00 becomes 4 * 0.125 = 0.5.
    inv.m00 = (m.m11 * m.m22 - m.m12 * m.m21) * r;
    inv.m01 = (m.m02 * m.m21 - m.m01 * m.m22) * r;
    inv.m02 = (m.m01 * m.m12 - m.m02 * m.m11) * r;
    inv.m10 = (m.m12 * m.m20 - m.m10 * m.m22) * r;
    inv.m11 = (m.m00 * m.m22 - m.m02 * m.m20) * r;
    inv.m12 = (m.m02 * m.m10 - m.m00 * m.m12) * r;
    inv.m20 = (m.m10 * m.m21 - m.m11 * m.m20) * r;
    inv.m21 = (m.m01 * m.m20 - m.m00 * m.m21) * r;
    inv.m22 = (m.m00 * m.m11 - m.m01 * m.m10) * r;
    if (ok)
        *ok = true;
    return inv;
}

FloatPoint AffineTransform::Map(const FloatPoint& p) const
{
    return {p.x * m00 + p.y * m10 + m20, p.x * m01 + p.y * m11 + m21};
}
