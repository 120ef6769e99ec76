/*
 * Lays an object's rectangle out in a client rectangle and keeps the timing rules of wheel and
 * cine. ComputeImageMatrix turns zoom, pan and pixel spacing into a matrix and its inverse, which
 * the mapping methods, IsZoomAcceptable and ImageToScreenRect then read as they were last
 * computed. UpdatePanRange runs it with a zero pan to measure the overflow, so the matrices must
 * be computed again afterwards. ClampPan relies on the range found there. The wheel and cine code
 * shares no state with the mapping.
 */
#include "document/ImageViewState.h"

#include "model/CollectionObject.h"
#include "objects/ImageObject.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTiny = 1.1920929e-07f; // 2^-23

float UsableSpacing(float value)
{
    return std::isfinite(value) && value > 0.0f ? value : 1.0f;
}

} // namespace

std::pair<float, float> ViewPixelSpacing(const CCollectionObject* object, bool* hasImagePart)
{
    // The cast of a null object gives null, so no object and an object without an image part both
    // end with spacing 1, 1.
    const auto* image = dynamic_cast<const CImageObject*>(object);
    if (hasImagePart)
        *hasImagePart = image != nullptr;
    if (!image)
        return {1.0f, 1.0f};
    const auto [x, y] = image->GetPixelSpacing(nullptr);
    return {UsableSpacing(x), UsableSpacing(y)};
}

void CImageViewState::ImageToTarget(FloatPoint& point) const
{
    point = m_imageToScreen.Map(point);
}

void CImageViewState::ImageToTarget(FloatRect& rect) const
{
    // Two corners are enough because the matrix is built from translations and scalings only, with
    // no rotation or shear.
    const FloatPoint a = m_imageToScreen.Map({rect.left, rect.top});
    const FloatPoint b = m_imageToScreen.Map({rect.right, rect.bottom});
    rect = FloatRect{a.x, a.y, b.x, b.y};
}

void CImageViewState::TargetToImage(FloatRect& rect) const
{
    const FloatPoint a = m_screenToImage.Map({rect.left, rect.top});
    const FloatPoint b = m_screenToImage.Map({rect.right, rect.bottom});
    rect = FloatRect{a.x, a.y, b.x, b.y};
}

void CImageViewState::TargetToImage(FloatPoint& point) const
{
    point = m_screenToImage.Map(point);
}

void CImageViewState::ComputeImageMatrix(const IntRect& client, const CCollectionObject* object)
{
    const float L = static_cast<float>(client.left);
    const float T = static_cast<float>(client.top);
    const float R = static_cast<float>(client.right);
    const float B = static_cast<float>(client.bottom);
    m_targetRect = FloatRect{L, T, R, B};
    // Set before the early returns, so a null object or an empty rectangle leaves the identity in
    // place.
    m_imageToScreen = AffineTransform::Identity();
    m_screenToImage = AffineTransform::Identity();
    if (!object)
        return;
    m_imageRect = FloatRect{object->rect.left, object->rect.top, object->rect.right, object->rect.bottom};
    const float l = m_imageRect.left, t = m_imageRect.top, r = m_imageRect.right, b = m_imageRect.bottom;
    if (std::fabs(r - l) <= kTiny && std::fabs(b - t) <= kTiny)
        return;

    bool hasImagePart = false;
    const auto [sx, sy] = ViewPixelSpacing(object, &hasImagePart);
    const float w = (r - l) * sx;
    const float h = (b - t) * sy;

    float s = 0.0f;
    if (m_fitToWindow) {
        // Both scales are client pixels per spacing unit, and the smaller one makes the whole
        // image fit. Example: 512 x 512 pixels at spacing 0.5 in an 800 x 600 client give w = h =
        // 256, scales 3.125 and 2.34, so s = 2.34 and m_zoom = 1.17, which is 600 / 512.
        const float scaleX = std::fabs(w) <= kTiny ? 0.0f : std::fabs(R - L) / std::fabs(w);
        const float scaleY = std::fabs(h) <= kTiny ? 0.0f : std::fabs(B - T) / std::fabs(h);
        s = std::min(scaleX, scaleY);
        m_zoom = s * sy;
    } else {
        // The spacing is multiplied in again below, so a row ends up exactly m_zoom pixels high
        // and a column m_zoom * sx / sy wide.
        s = m_zoom / sy;
    }

    // The image corner goes to the origin first, so that scaling leaves it there and tx, ty can be
    // given in client pixels.
    AffineTransform m = AffineTransform::Translation(-l, -t);
    m = AffineTransform::Multiply(m, AffineTransform::Scaling(s, s));
    if (hasImagePart)
        m = AffineTransform::Multiply(m, AffineTransform::Scaling(sx, sy));
    const float shownW = std::fabs(w) * s;
    const float shownH = std::fabs(h) * s;
    // A side with room to spare is centred, a larger one starts at the client edge shifted back by
    // the pan. In a client from 0 to 800, 600 shown pixels start at 100; 1000 shown pixels with
    // pan 150 start at -150.
    const float tx = (R - m_pan.x) > shownW ? ((R - m_pan.x) - shownW) * 0.5f : L - m_pan.x;
    const float ty = (B - m_pan.y) > shownH ? ((B - m_pan.y) - shownH) * 0.5f : T - m_pan.y;
    m = AffineTransform::Multiply(m, AffineTransform::Translation(tx, ty));
    m_imageToScreen = m;
    m_screenToImage = AffineTransform::Inverse(m);
}

void CImageViewState::UpdatePanRange(const IntRect& client, const CCollectionObject* object)
{
    const FloatPoint oldPan = m_pan;
    const IntRect oldRange = m_panRange;
    // The overflow has to be measured on the unpanned image, otherwise the range would depend on
    // the pan it is meant to limit.
    m_pan = FloatPoint{};
    ComputeImageMatrix(client, object);
    m_pan = oldPan;

    FloatRect mapped = m_imageRect;
    ImageToTarget(mapped);
    const int il = static_cast<int>(mapped.left), it = static_cast<int>(mapped.top);
    const int ir = static_cast<int>(mapped.right), ib = static_cast<int>(mapped.bottom);

    // One axis: image edges a..b on the screen, client edges c..d.
    auto axis = [](int a, int b, int c, int d, int oldMin, int oldMax, float oldPanValue, int& min, int& max,
                   float& pan) {
        // An axis that fits entirely has nothing to scroll, and its pan is dropped.
        if (a >= c && b <= d) {
            min = max = 0;
            pan = 0.0f;
            return;
        }
        min = a <= 0 ? a : 0;
        max = b - d > 0 ? b - d : 0;
        const int n = max - min;
        const int o = oldMax - oldMin;
        // With 1000 image pixels in a client of 800 the range is 0 to 200. If it grows to 0 to
        // 600, a pan of 50 becomes 50 / 200 * 600 = 150. Without an earlier range the pan starts
        // in the middle, here 300.
        pan = o > 0 ? oldPanValue / static_cast<float>(o) * static_cast<float>(n) : static_cast<float>(n / 2);
    };
    IntRect range;
    axis(il, ir, client.left, client.right, oldRange.left, oldRange.right, oldPan.x, range.left, range.right, m_pan.x);
    axis(it, ib, client.top, client.bottom, oldRange.top, oldRange.bottom, oldPan.y, range.top, range.bottom, m_pan.y);
    m_panRange = range;
}

// Follows the fitting branch of ComputeImageMatrix but changes no state. A side without extent
// gives 0.
float CImageViewState::GetFitZoom(const IntRect& client, const CCollectionObject* object) const
{
    if (!object)
        return 0.0f;
    const auto [sx, sy] = ViewPixelSpacing(object);
    const BaseRect& r = object->rect;
    const float dx = std::fabs(r.right * sx - r.left * sx);
    const float dy = std::fabs(r.bottom * sy - r.top * sy);
    const float scaleX = dx <= kTiny ? 0.0f : static_cast<float>(std::abs(client.right - client.left)) / dx;
    const float scaleY = dy <= kTiny ? 0.0f : static_cast<float>(std::abs(client.bottom - client.top)) / dy;
    return std::min(scaleX, scaleY) * sy;
}

// Judges the matrix as it stands, so a new m_zoom must go through ComputeImageMatrix first. With
// square pixels, 512 rows and columns allow zooms from about 0.04 to 29.3.
bool CImageViewState::IsZoomAcceptable() const
{
    if (!std::isfinite(m_zoom) || m_zoom < 0.0f)
        return false;
    FloatRect mapped = m_imageRect;
    ImageToTarget(mapped);
    const float w = std::fabs(mapped.right - mapped.left);
    const float h = std::fabs(mapped.bottom - mapped.top);
    return w >= kMinimumImageSide && w <= kMaximumImageSide && h >= kMinimumImageSide && h <= kMaximumImageSide;
}

FloatPoint CImageViewState::ClampPan(float x, float y) const
{
    // A NaN request keeps nothing of it.
    if (!std::isfinite(x))
        x = 0.0f;
    if (!std::isfinite(y))
        y = 0.0f;
    // std::clamp needs a lower limit that is not above the upper one, which the max guarantees.
    x = std::clamp(x, static_cast<float>(m_panRange.left),
                   static_cast<float>(std::max(m_panRange.left, m_panRange.right)));
    y = std::clamp(y, static_cast<float>(m_panRange.top),
                   static_cast<float>(std::max(m_panRange.top, m_panRange.bottom)));
    return FloatPoint{x, y};
}

IntRect CImageViewState::ImageToScreenRect(const IntRect& rect) const
{
    // The casts cut toward zero, so -0.7 and 0.7 both become 0.
    const FloatPoint a = m_imageToScreen.Map({static_cast<float>(rect.left), static_cast<float>(rect.top)});
    const FloatPoint b = m_imageToScreen.Map({static_cast<float>(rect.right), static_cast<float>(rect.bottom)});
    return IntRect{static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(b.x), static_cast<int>(b.y)};
}

void CImageViewState::ResetMapping()
{
    m_zoom = 1.0f;
    // With fitting on, the next ComputeImageMatrix for an object with extent replaces the zoom of
    // 1.
    m_fitToWindow = true;
    m_pan = FloatPoint{};
    m_panRange = IntRect{};
    m_imageToScreen = AffineTransform::Identity();
    m_screenToImage = AffineTransform::Identity();
    m_targetRect = FloatRect{};
    m_imageRect = FloatRect{};
}

float ZoomAfterDelta(float zoom, int delta)
{
    // The step follows the current zoom, so a notch out need not undo a notch in: 1.0 goes to 1.1,
    // but 1.1 goes back to 0.9. The result is not limited here.
    const float step = std::ceil(zoom);
    return zoom + step * static_cast<float>(delta) / 1200.0f;
}

int CWheelStepper::Add(int delta, int lines)
{
    if (lines <= 0)
        lines = 1;
    (void)lines; // the direction and the notch do not depend on the line count
    // A reversal starts a new count, so the first notch the other way acts.
    if ((delta > 0 && m_accumulated < 0) || (delta < 0 && m_accumulated > 0))
        m_accumulated = 0;
    m_accumulated += delta;
    // Division cuts toward zero, so the remainder keeps its sign: three deltas of 50 give one step
    // and leave 30, three of -50 give -1 and leave -30.
    const int steps = m_accumulated / 120;
    m_accumulated -= steps * 120;
    return steps;
}

double CineInterval(double overrideMs, bool hasImage, double frameTimeMs, unsigned framesPerSecond)
{
    const double fallback = framesPerSecond == 0 ? 1000.0 / 15.0 : 1000.0 / framesPerSecond;
    double interval = fallback;
    if (overrideMs != -1.0)
        interval = overrideMs;
    else if (hasImage)
        interval = frameTimeMs;
    // Applies to the override too: 0, or a negative value other than -1, also ends at the
    // fallback.
    if (!std::isfinite(interval) || interval <= 0.0)
        interval = fallback;
    return interval;
}

int CineTimerInterval(double intervalMs)
{
    if (!std::isfinite(intervalMs) || intervalMs < 1.0)
        return 1;
    // The cap keeps the value within int, since converting a larger double is undefined.
    return static_cast<int>(std::min(intervalMs, 1.0e9));
}

void CCineRateMeter::Start(Clock::time_point now)
{
    m_lastTick = now;
    m_measuredFps = 0;
    m_tickCount = 0;
}

void CCineRateMeter::Tick(Clock::time_point now)
{
    // Whole milliseconds; a tick within the same millisecond gives no rate, which also avoids
    // dividing by zero.
    const auto dt = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick).count();
    if (dt > 0 && m_tickCount % 5 == 0) {
        const int r = static_cast<int>(1000.0f / static_cast<float>(dt) + 0.5f);
        // Low values are replaced outright, so the 0 set by Start does not drag the first rate
        // down.
        if (m_measuredFps < 10) {
            m_measuredFps = r;
        } else {
            // Shown 30 and measured 26 average 28, and 30 stays; measured 20 averages 25, which is
            // then shown.
            const int average = (m_measuredFps + r) / 2;
            if (average > m_measuredFps + 2 || average < m_measuredFps - 2)
                m_measuredFps = average;
        }
        m_tickCount = 0;
    }
    ++m_tickCount;
    // Updated on every tick, so a rate covers one frame interval and not the five since the last
    // measurement.
    m_lastTick = now;
}

void CCineRateMeter::Stop()
{
    // Start must come before the next Tick, or its interval would count from the clock's epoch.
    m_lastTick = Clock::time_point{};
    m_measuredFps = 0;
    m_tickCount = 0;
}
