// The facade operations that take image and file objects.
#include "graphics/PainterGraphicsImpl.h"

#include "graphics/DefaultCoordsMapping.h"
#include "graphics/ObjectOverlaySource.h"
#include "graphics/ResourcePictures.h"

#include "foundation/ResourceText.h"
#include "resources/ResourceIds.h"

#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomEncapsulatedObject.h"
#include "objects/ImageObject.h"
#include "settings/CustomOverlay.h"
#include "settings/OverlayFormat.h"
#include "settings/SettingsManager.h"

#include <algorithm>

// Reduces the image to its size and pixel spacing and leaves the placement to the ImageExtent
// overload, so the mapping's arithmetic needs no image object.
void CDefaultCoordsMapping::SetUp(const CImageObject* image, const IntRect& target, bool fit, float zoom,
                                  const FloatPoint& pan)
{
    // The cast picks the overload: a bare nullptr would fit both the CImageObject and the
    // ImageExtent pointer.
    if (!image) {
        SetUp(static_cast<const ImageExtent*>(nullptr), target, fit, zoom, pan);
        return;
    }
    const auto [spacingX, spacingY] = image->GetPixelSpacing(nullptr);
    const ImageExtent extent{static_cast<float>(image->GetWidth()), static_cast<float>(image->GetHeight()), spacingX,
                             spacingY};
    SetUp(&extent, target, fit, zoom, pan);
}

// Works in two steps: the image renders the frame into an 8-bit bitmap with the window and invert
// overrides applied, then DrawFramePicture places that bitmap in rect. The colour map is not among
// the render options; it is applied in the second step.
bool CPainterGraphicsImpl::DrawDicomFrame(const CDCMImageObject* image, int frame, const FloatRect& rect,
                                          const RenderOptions& render)
{
    // A negative frame must be refused here, because the frame number is cast to unsigned below.
    if (!image || frame < 0)
        return false;
    FrameRenderOptions options;
    options.windowCenter = render.windowCenter;
    options.windowWidth = render.windowWidth;
    options.fullDynamic = render.fullDynamic;
    options.imageWindow = render.imageWindow;
    options.invert = render.invert;
    options.greyRows = true;
    // One buffer per drawing thread, kept: a view redraws on every step of a
    // drag or of cine, and fresh memory costs a page fault per 4 KiB. A
    // frame larger than most (a big colour picture) is not kept.
    constexpr std::uint64_t kKeptBytes = 16u << 20;
    // Being thread_local, the buffer is never shared between workers drawing at the same time, and
    // it outlives the call for the next frame.
    thread_local FrameBitmap bitmap;
    bool drawn = false;
    if (image->RenderFrameBitmap(static_cast<std::uint32_t>(frame), options, bitmap) && bitmap.bits &&
        bitmap.size != 0) {
        // The view borrows the bitmap's memory, so drawing has to finish before the buffer may be
        // released below.
        const FramePictureView picture{bitmap.bits.get(), bitmap.size, static_cast<int>(bitmap.width),
                                       static_cast<int>(bitmap.height), bitmap.grey};
        drawn = DrawFramePicture(picture, rect, render.colorMap);
    }
    // The limit is 16 x 1048576 = 16777216 bytes and is tested against the capacity, not the
    // current frame's size. A 4096 x 4096 buffer at one byte per pixel just fits and is kept; at
    // four bytes per pixel it is dropped.
    if (bitmap.capacity > kKeptBytes)
        bitmap = FrameBitmap{};
    return drawn;
}

// Collects the overlay's content without painting: the configured items are formatted one by one
// against the object and added at their positions, then the orientation labels are filled in. A
// null object gives empty texts.
OverlayTexts CPainterGraphicsImpl::GatherOverlayTexts(const CBaseObject* object, const OverlayTextParams& params)
{
    OverlayTexts texts;
    if (!object)
        return texts;

    settings::OverlayContext context;
    context.zoomFactor = params.zoom;
    context.cursorInImage = params.cursorValid;
    context.cursorX = params.cursorPosition.x;
    context.cursorY = params.cursorPosition.y;
    context.anonymized = params.anonymous;
    // Items that depend on the frame use frame 0 when no image layer is asked for (-1).
    context.frameIndex = static_cast<std::uint32_t>(std::max(params.frame, 0));
    context.cineFps = params.cineFps;
    // The flag travels with the value because 0 is also a possible window centre; without it, an
    // absent override would look like a real one.
    context.hasWindowCenter = params.render.windowCenter.has_value();
    context.windowCenter = params.render.windowCenter.value_or(0);
    context.hasWindowWidth = params.render.windowWidth.has_value();
    context.windowWidth = params.render.windowWidth.value_or(0);

    // A private copy: drawing may run on an export worker while the settings reload.
    const auto overlay = settings::GetSettingsManager().Snapshot<settings::CustomOverlay>();
    // Without a settings snapshot the built-in default items are used, so the overlay does not
    // vanish.
    const std::vector<settings::OverlayItem> items =
        overlay ? overlay->items : settings::CustomOverlay::BuildDefaultItems();

    const CObjectOverlaySource source(object);
    // Items are appended in the order of the settings, each with its own noNewLine flag, so
    // reordering them changes the text.
    for (const settings::OverlayItem& item : items)
        AppendOverlayText(texts, item.position, item.noNewLine, settings::FormatOverlayItem(item, context, &source));

    if (const auto* dicom = dynamic_cast<const CDicomObject*>(object)) {
        // A negative frame (no image layer) reads the default plane.
        const FrameGeometry* plane = dicom->GetImagePlane(static_cast<std::uint32_t>(params.frame));
        // A missing or invalid plane leaves the four labels as they were created.
        if (plane && plane->IsValid())
            for (int i = 0; i < 4; ++i)
                texts.labels[i] = plane->orientationLabels[static_cast<std::size_t>(i)];
    }
    return texts;
}

bool CPainterGraphicsImpl::DrawOverlayText(const CBaseObject* object, const OverlayTextParams& params)
{
    // Checked before gathering, so no settings are copied and no tags are read when nothing can be
    // placed.
    if (!object || !m_mapping)
        return false;
    return DrawOverlayTexts(GatherOverlayTexts(object, params), params);
}

bool CPainterGraphicsImpl::DrawIconWithText(const CDicomEncapsulatedObject* object, const FloatRect& icon)
{
    if (!object)
        return true;
    const int captionId = object->GetCaptionStringId();
    // The fallback goes to ResourceText along with the caption's id. Each id other than the PDF
    // one gets the video wording, so a new kind of document needs its own case here.
    const QString fallback = captionId == IDS_OPEN_PDF_CAPTION
                                 ? QStringLiteral("Double click to open the PDF with external viewer")
                                 : QStringLiteral("Double click to open the video with external viewer");
    return DrawIconAndCaption(LoadResourcePicture(object->GetIconResourceId()), ResourceText(captionId, fallback),
                              icon);
}

bool CPainterGraphicsImpl::DrawUltrasoundRegions(const CImageObject* image)
{
    if (!image)
        return false;
    // GetRegionRect turns each stored region into the rectangle to show, and the outlines are then
    // drawn in a single call.
    std::vector<FloatRect> regions;
    for (const UltrasoundRegion& r : image->GetUltrasoundRegions()) {
        const AnnotationRect shown = image->GetRegionRect(r);
        regions.push_back({shown.left, shown.top, shown.right, shown.bottom});
    }
    return DrawRegionOutlines(regions);
}
