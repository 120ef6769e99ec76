/*
 * Draws an image object layer by layer, as picture, annotations and overlay text, and an
 * encapsulated document as icon and overlay text, by turning each layer into calls on a CGraphics.
 * The functions stay private to this source and are reached through the callback fields of an
 * ImageEnvironment. AddImageLayerRenderers fills those fields in, and InstallImageLayerRenderers
 * also makes the result the current environment. The functions keep no state between calls; what
 * to draw comes from the GraphicsOptions passed in.
 */
#include "graphics/ImageLayerRenderers.h"

#include "graphics/FrameDrawing.h"
#include "graphics/Graphics.h"
#include "graphics/ViewDecorations.h"

#include "model/BaseObject.h"
#include "objects/CommonImageObject.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomEncapsulatedObject.h"
#include "objects/ImageEnvironment.h"

#include <algorithm>

namespace {

// The image's extent in displayed-image coordinates.
FloatRect ImageRect(const CImageObject& image)
{
    return FloatRect{0.0f, 0.0f, static_cast<float>(image.GetWidth()), static_cast<float>(image.GetHeight())};
}

// Chooses the drawing path by the object's run-time type; an image of neither type draws nothing.
void DrawPicture(CGraphics* graphics, const GraphicsOptions& options, CImageObject& image)
{
    if (auto* dicom = dynamic_cast<CDCMImageObject*>(&image)) {
        // Frame -1 asks for no image layer.
        if (options.frame >= 0)
            graphics->DrawDicomFrame(dicom, options.frame, ImageRect(image), options.render);
        // Returns even when the frame was skipped, so a DICOM image never reaches the second path.
        return;
    }
    if (auto* picture = dynamic_cast<CCommonImageObject*>(&image)) {
        // Kind 0 (no map) is not translated but passed on as -1.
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
    // A cross-cast: an image that is not also a CBaseObject gets no overlay text.
    if (const auto* object = dynamic_cast<const CBaseObject*>(&image))
        graphics->DrawOverlayText(object, OverlayTextParams::FromOptions(options));
}

// The annotations of the drawn frame, in the order they were added.
void DrawFrameAnnotations(CGraphics* graphics, const GraphicsOptions& options, CImageObject& image)
{
    if (!graphics || !options.showAnnotations)
        return;
    // Frame -1 is raised to 0 before the cast, so the first frame's annotations are still drawn
    // when the image layer is left out; cast directly, -1 would become 4294967295.
    const AnnotationCollection* items =
        image.GetFrameAnnotations(static_cast<std::uint32_t>(std::max(options.frame, 0)));
    if (!items)
        return;
    // The loop walks a copy, so a change to the image's collection during a Draw call does not
    // disturb the iteration.
    const AnnotationCollection copy = *items;
    for (const auto& item : copy)
        if (auto* drawn = dynamic_cast<CBaseObject*>(item.get()))
            drawn->Draw(graphics, options);
}

// A PDF or a video: its icon and caption in the object's rectangle, then the
// overlay text, as an image has them.
void DrawDocumentIcon(CGraphics* graphics, const GraphicsOptions&, CDicomEncapsulatedObject& document)
{
    // The options are not consulted, so the icon and caption appear even when overlayMode is
    // kOverlayNone.
    const BaseRect& r = document.rect;
    graphics->DrawIconWithText(&document, FloatRect{r.left, r.top, r.right, r.bottom});
}

void DrawDocumentOverlay(CGraphics* graphics, const GraphicsOptions& options, CDicomEncapsulatedObject& document)
{
    if (options.overlayMode != kOverlayNone)
        graphics->DrawOverlayText(&document, OverlayTextParams::FromOptions(options));
}
} // namespace

void AddImageLayerRenderers(ImageEnvironment& environment)
{
    environment.drawAnnotationLayer = DrawFrameAnnotations;
    environment.drawMainLayer = DrawPicture;
    environment.drawOverlayLayer = DrawOverlay;
    environment.drawDocumentIcon = DrawDocumentIcon;
    environment.drawDocumentOverlay = DrawDocumentOverlay;
}

void InstallImageLayerRenderers()
{
    // Starts from a default environment, so callbacks of one installed earlier are not carried
    // over. To keep other fields, fill them in the same environment with AddImageLayerRenderers
    // and install that.
    ImageEnvironment environment;
    AddImageLayerRenderers(environment);
    SetImageEnvironment(std::move(environment));
}
