#pragma once
#include "graphics/GeometryTypes.h"

// 3x3 matrix of 32-bit floats, row-major. Points are row vectors multiplied
// from the left: x' = x*m00 + y*m10 + m20, y' = x*m01 + y*m11 + m21. The third
// column is carried through products and inversion but never divides a point.
struct AffineTransform {
    float m00 = 1.0f, m01 = 0.0f, m02 = 0.0f;
    float m10 = 0.0f, m11 = 1.0f, m12 = 0.0f;
    float m20 = 0.0f, m21 = 0.0f, m22 = 1.0f;

    static AffineTransform Identity() { return {}; }
    static AffineTransform Translation(float dx, float dy);
    static AffineTransform Scaling(float sx, float sy);

    // a x b: with row vectors, p * (a x b) applies a first, then b.
    static AffineTransform Multiply(const AffineTransform& a, const AffineTransform& b);

    // Full inverse through the cofactors and one reciprocal of the
    // determinant. A singular matrix (|det| below the smallest normal float,
    // or not finite) has no inverse: the answer is then the all-zero matrix,
    // which maps every point to the origin instead of to NaN or infinity,
    // and ok (when given) is set false.
    static AffineTransform Inverse(const AffineTransform& m, bool* ok = nullptr);

    float Determinant() const;
    FloatPoint Map(const FloatPoint& p) const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};
