/*
 * Draws one image off screen the way a view currently shows it and returns the pixels as a QImage.
 * The view supplies size, zoom, pan and colour map, while the settings decide annotations and
 * overlay.
 */
#include "graphics/ClipboardRendering.h"

#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"

#include "model/BaseObject.h"
#include "objects/ImageObject.h"
#include "settings/Annotation.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"

QImage RenderImageForClipboard(CImageObject* image, int frame, const IRenderedView* view)
{
    if (!image || !view)
        return QImage();
    // The drawing interface is reached by a cast at run time, so an image that is not a
    // CBaseObject also yields a null image.
    auto* drawable = dynamic_cast<CBaseObject*>(image);
    const QSize client = view->GetClientSize();
    if (!drawable || client.isEmpty())
        return QImage();

    // Declared before the graphics, which keeps a plain pointer to it, so it is destroyed after
    // them.
    CDefaultCoordsMapping mapping;
    mapping.SetUp(image, IntRect{0, 0, client.width(), client.height()}, false, view->GetZoom(), view->GetPan());
    auto graphics = CGraphics::Create(nullptr, &mapping, client.width(), client.height(), false);
    graphics->SetResolution(96, 96, false);

    GraphicsOptions options;
    options.frame = frame;
    const auto annotation = settings::GetSettingsManager().Snapshot<settings::Annotation>();
    options.showAnnotations = annotation ? annotation->show : true;
    const auto overlay = settings::GetSettingsManager().Snapshot<settings::Overlay>();
    options.overlayMode = overlay ? OverlayModeFromSettings(overlay->show, overlay->showPatientData) : kOverlayFull;
    options.render.colorMap = view->GetColorMap();
    // Nothing is filled first: the buffer starts black.
    drawable->Draw(graphics.get(), options);
    // Drawn after the image so that the lines lie on top.
    if (!view->ShowsCursor3D())
        graphics->DrawCrossReferenceLines(view->GetReferenceLines());
    return graphics->DetachBitmap();
}
