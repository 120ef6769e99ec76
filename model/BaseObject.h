#pragma once
// Root of every tree node and of the measurement and annotation objects.

class CGraphics;
struct GraphicsOptions;

// Four single-precision values (left, top, right, bottom). Image objects keep
// their pixel extent here, annotations their rectangle in image coordinates.
struct BaseRect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

class CBaseObject
{
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) = default;
    CBaseObject& operator=(const CBaseObject&) = default;
    virtual ~CBaseObject() = default;

    virtual void Draw(CGraphics* graphics, const GraphicsOptions& options);

    BaseRect rect;
};
