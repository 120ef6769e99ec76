#include "graphics/DefaultCoordsMapping.h"

#include <algorithm>
#include <cmath>

namespace {

// 2^-23: extents at or below it count as empty when fitting.
constexpr float kTinyExtent = 1.1920928955078125e-07f;

} // namespace

void CDefaultCoordsMapping::ImageToTarget(FloatPoint& point) const
{
    point = m_forward.Map(point);
}

void CDefaultCoordsMapping::ImageToTarget(FloatRect& rect) const
{
    const FloatPoint a = m_forward.Map({rect.left, rect.top});
    const FloatPoint b = m_forward.Map({rect.right, rect.bottom});
    rect = {a.x, a.y, b.x, b.y};
}

void CDefaultCoordsMapping::TargetToImage(FloatRect& rect) const
{
    const FloatPoint a = m_inverse.Map({rect.left, rect.top});
    const FloatPoint b = m_inverse.Map({rect.right, rect.bottom});
    rect = {a.x, a.y, b.x, b.y};
}

void CDefaultCoordsMapping::TargetToImage(FloatPoint& point) const
{
    point = m_inverse.Map(point);
}

void CDefaultCoordsMapping::SetUpPixelForPixel(const IntRect& target)
{
    const float left = static_cast<float>(target.left);
    const float top = static_cast<float>(target.top);
    m_target = {left, top, static_cast<float>(target.right), static_cast<float>(target.bottom)};
    // No scale at all: a scale computed through the spacing (3 × 33.33 mm into
    // 3 pixels) lands a hair off 1 and resamples the picture.
    m_forward = AffineTransform::Translation(left, top);
    m_inverse = AffineTransform::Inverse(m_forward, &m_invertible);
}

void CDefaultCoordsMapping::SetUp(const ImageExtent* image, const IntRect& target, bool fit, float zoom,
                                  const FloatPoint& pan)
{
    const float left = static_cast<float>(target.left);
    const float top = static_cast<float>(target.top);
    const float right = static_cast<float>(target.right);
    const float bottom = static_cast<float>(target.bottom);
    m_target = {left, top, right, bottom};
    if (!image)
        return;

    const float sx = image->spacingX;
    const float sy = image->spacingY;
    const float ew = image->width * sx;
    const float eh = image->height * sy;

    float s;
    if (fit) {
        const float rx = std::fabs(ew) <= kTinyExtent ? 0.0f : std::fabs(right - left) / std::fabs(ew);
        const float ry = std::fabs(eh) <= kTinyExtent ? 0.0f : std::fabs(bottom - top) / std::fabs(eh);
        s = std::min(rx, ry);
    } else {
        // The vertical scale becomes the zoom; columns stretch by the pixel aspect.
        s = zoom / sy;
    }

    float tx = left - pan.x;
    float ty = top - pan.y;
    const float tw = std::fabs((right - pan.x) - (left - pan.x));
    const float th = std::fabs((bottom - pan.y) - (top - pan.y));
    const float scaledW = std::fabs(ew) * s;
    const float scaledH = std::fabs(eh) * s;
    if (tw > scaledW)
        tx += (tw - scaledW) * 0.5f;
    if (th > scaledH)
        ty += (th - scaledH) * 0.5f;

    // The image's physical origin is always (0, 0), so the leading
    // translation by minus the origin is the identity.
    AffineTransform forward =
        AffineTransform::Multiply(AffineTransform::Translation(0.0f, 0.0f), AffineTransform::Scaling(s, s));
    forward = AffineTransform::Multiply(forward, AffineTransform::Scaling(sx, sy));
    forward = AffineTransform::Multiply(forward, AffineTransform::Translation(tx, ty));

    m_forward = forward;
    m_inverse = AffineTransform::Inverse(forward, &m_invertible);
}
