#pragma once
#include "graphics/AffineTransform.h"
#include "graphics/CoordsMapping.h"

class CImageObject;

// Size and physical pixel size of the displayed image: what placing an image
// needs of it.
struct ImageExtent {
    float width = 0.0f;    // displayed columns
    float height = 0.0f;   // displayed rows
    float spacingX = 1.0f; // physical size of a pixel along x
    float spacingY = 1.0f; // along y
};

// The mapping used for off-screen rendering (clipboard, exports, printing,
// picture conversion, fusion overlays). A value made on the caller's stack; a
// CGraphics keeps a plain pointer to it, so it must outlive that CGraphics.
class CDefaultCoordsMapping : public ICoordsMapping
{
public:
    void ImageToTarget(FloatPoint& point) const override;
    void ImageToTarget(FloatRect& rect) const override;
    void TargetToImage(FloatRect& rect) const override;
    void TargetToImage(FloatPoint& point) const override;
    FloatRect GetTargetRect() const override { return m_target; }
    float GetScale() const override { return m_forward.m00; }

    // Places one image in the target rectangle (left, top, right, bottom in
    // target pixels), fitted or at a zoom, shifted by pan (target pixels).
    // Without an image only the target rectangle changes.
    void SetUp(const CImageObject* image, const IntRect& target, bool fit, float zoom, const FloatPoint& pan);
    void SetUp(const ImageExtent* image, const IntRect& target, bool fit, float zoom, const FloatPoint& pan);
    // Places every image pixel on one target pixel from the target's top-left
    // corner, whatever the pixel spacing: a picture at the image's own size.
    void SetUpPixelForPixel(const IntRect& target);

    const AffineTransform& Forward() const { return m_forward; }
    const AffineTransform& InverseMatrix() const { return m_inverse; }
    // False while the forward matrix is singular (an image or spacing of zero
    // size); TargetToImage then maps every point to the origin.
    bool IsInvertible() const { return m_invertible; }

private:
    AffineTransform m_forward;
    AffineTransform m_inverse;
    FloatRect m_target;
    bool m_invertible = true;
};
