#pragma once
// The display state of one image view that needs no widget: the mapping
// between displayed-image coordinates and client pixels (fit or zoom, pixel
// aspect, centring, pan), the zoom limits, and the small rules of the wheel
// and of cine timing. The view widget derives from it and supplies its
// client rectangle and shown object.
#include "graphics/AffineTransform.h"
#include "graphics/CoordsMapping.h"

#include <chrono>
#include <utility>

class CCollectionObject;

// The pixel spacing (horizontal, vertical) a view lays an object out with:
// that of its image part; 1, 1 for objects without one. A spacing that is
// zero, negative or not a number counts as 1, so no matrix becomes infinite.
std::pair<float, float> ViewPixelSpacing(const CCollectionObject* object, bool* hasImagePart = nullptr);

class CImageViewState : public ICoordsMapping
{
public:
    // Screen pixels of a mapped image side that a zoom must keep within.
    static constexpr float kMinimumImageSide = 20.0f;
    static constexpr float kMaximumImageSide = 15000.0f;

    void ImageToTarget(FloatPoint& point) const override;
    void ImageToTarget(FloatRect& rect) const override;
    void TargetToImage(FloatRect& rect) const override;
    void TargetToImage(FloatPoint& point) const override;
    FloatRect GetTargetRect() const override { return m_targetRect; }
    float GetScale() const override { return m_imageToScreen.m00; }

    // Recomputes the target and image rectangles, the zoom when fitting and
    // both matrices for the client rectangle and the object (null: identity).
    void ComputeImageMatrix(const IntRect& client, const CCollectionObject* object);
    // Recomputes the pan range and keeps the pan at the same fraction of it;
    // the matrices are left for the caller to recompute.
    void UpdatePanRange(const IntRect& client, const CCollectionObject* object);
    // The zoom fitting would give; 0 without an object.
    float GetFitZoom(const IntRect& client, const CCollectionObject* object) const;
    // Whether the current mapping shows the object's rectangle between the
    // side limits, with a zoom that is finite and not negative.
    bool IsZoomAcceptable() const;
    // The pan limited to the pan range.
    FloatPoint ClampPan(float x, float y) const;
    // Image rectangle in client pixels, truncated.
    IntRect ImageToScreenRect(const IntRect& rect) const;
    // Identity matrices, empty rectangles and pan range, zoom 1 and fit on.
    void ResetMapping();

    float m_zoom = 1.0f; // screen pixels per image row
    bool m_fitToWindow = true;
    FloatPoint m_pan;   // screen pixels
    IntRect m_panRange; // min x, min y, max x, max y
    AffineTransform m_imageToScreen;
    AffineTransform m_screenToImage;
    FloatRect m_targetRect;
    FloatRect m_imageRect; // of the shown object, image coordinates
};

// The zoom one wheel notch (delta 120) or zoom drag gives: a tenth of the
// next whole number per notch (1.0 -> 1.1, 3.2 -> 3.6, 0.25 -> 0.35).
float ZoomAfterDelta(float zoom, int delta);

// Turns wheel deltas into steps: one step per 120 accumulated (a notch of a
// mouse wheel; touchpads send many small deltas), the direction from the
// delta's sign. `lines` is the desktop's lines per notch; 0 or negative
// counts as 1.
class CWheelStepper
{
public:
    // Answers the steps to take now: positive away from the user (back),
    // negative toward the user (forward).
    int Add(int delta, int lines);
    void Reset() { m_accumulated = 0; }

private:
    int m_accumulated = 0;
};

// Milliseconds between cine frames: the chosen override when there is one
// (-1 means none), else the image's frame time, else 1000 / fps. A frame
// time that is negative, zero or not finite falls back to 1000 / fps.
double CineInterval(double overrideMs, bool hasImage, double frameTimeMs, unsigned framesPerSecond);
// The timer interval for that: truncated, at least 1 ms.
int CineTimerInterval(double intervalMs);

// The achieved cine rate: every fifth tick the last tick's interval gives a
// rate; from 10 fps on it is averaged with the shown value and shown only
// when the average moves by more than 2.
class CCineRateMeter
{
public:
    using Clock = std::chrono::steady_clock;
    void Start(Clock::time_point now);
    void Tick(Clock::time_point now);
    int MeasuredFps() const { return m_measuredFps; }
    void Stop();

private:
    Clock::time_point m_lastTick;
    int m_measuredFps = 0;
    int m_tickCount = 0;
};
