#include "graphics/ImageLayerRenderers.h"

#include "graphics/FrameDrawing.h"
#include "graphics/Graphics.h"
#include "graphics/ViewDecorations.h"

#include "model/BaseObject.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"

namespace {

// The image's extent in displayed-image coordinates.
FloatRect ImageRect(const CImageObject& image)
{
    return FloatRect{0.0f, 0.0f, static_cast<float>(image.GetWidth()), static_cast<float>(image.GetHeight())};
}

void DrawPicture(CGraphics* graphics, const GraphicsOptions& options, CImageObject& image)
{
    if (auto* dicom = dynamic_cast<CDCMImageObject*>(&image)) {
        // Frame -1 asks for no image layer.
        if (options.frame >= 0)
            graphics->DrawDIB(dicom, options.frame, ImageRect(image), options.render);
        return;
    }
    if (auto* picture = dynamic_cast<CCommonImageObject*>(&image)) {
        const int colorMap = options.render.colorMap != 0 ? ColorMapKindToOpenCv(options.render.colorMap) : -1;
        const QImage windowed = picture->RenderWindowed(colorMap);
        if (!windowed.isNull())
            graphics->DrawImage(&windowed, ImageRect(image));
    }
}

void DrawOverlay(CGraphics* graphics, const GraphicsOptions& options, CImageObject& image)
{
    if (options.overlayMode == kOverlayNone)
        return;
    if (const auto* object = dynamic_cast<const CBaseObject*>(&image))
        graphics->DrawOverlayText(object, OverlayTextParams::FromOptions(options));
}

} // namespace

void AddImageLayerRenderers(ImageEnvironment& environment)
{
    environment.drawMainLayer = DrawPicture;
    environment.drawOverlayLayer = DrawOverlay;
}
