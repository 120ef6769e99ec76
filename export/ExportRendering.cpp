/*
 * Draws one image frame off screen and turns the picture into plain bytes for an encoder. For an
 * image that may still be loading, AwaitExportFrame comes first, since RenderExportFrame itself
 * does not wait. PackedPixels then takes the finished picture.
 */
#include "export/ExportRendering.h"

#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "model/BaseObject.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageObject.h"

#include <cstring>

QImage RenderExportFrame(CImageObject& image, const GraphicsOptions& options, const ExportFramePlacement& placement)
{
    auto* drawable = dynamic_cast<CBaseObject*>(&image);
    if (!drawable || placement.width <= 0 || placement.height <= 0)
        return {};
    // Declared before the graphics object, which is given its address, so the mapping outlives it.
    CDefaultCoordsMapping mapping;
    if (placement.pixelForPixel)
        mapping.SetUpPixelForPixel(IntRect{0, 0, placement.width, placement.height});
    else
        mapping.SetUp(&image, IntRect{0, 0, placement.width, placement.height}, placement.fit, placement.zoom,
                      placement.pan);
    auto graphics = CGraphics::Create(nullptr, &mapping, placement.width, placement.height, false);
    if (!graphics)
        return {};
    graphics->SetResolution(96, 96, true);
    // The back buffer starts black, so the border around a fitted image is black.
    drawable->Draw(graphics.get(), options);
    return graphics->DetachBitmap();
}

ExportFrameState AwaitExportFrame(CImageObject& image, unsigned frame, const std::atomic<bool>* stop)
{
    // Without a stop flag the wait cannot be cancelled.
    const auto stopped = [stop] { return stop && stop->load(); };
    auto* dicom = dynamic_cast<CDCMImageObject*>(&image);
    if (dicom && !dicom->WaitForFrame(frame, stopped)) {
        // Checked before the frame count, so a Cancel is not reported as a short load. If 4 of 10
        // frames were read, frame 4 is past the end, while a failed wait for frame 3 falls through
        // to Ready.
        if (stopped())
            return ExportFrameState::Stopped;
        // A load that ended short lowered the count to the frames it read.
        if (frame >= dicom->GetFileFrameCount())
            return ExportFrameState::PastTheEnd;
    }
    return stopped() ? ExportFrameState::Stopped : ExportFrameState::Ready;
}

std::vector<std::uint8_t> PackedPixels(const QImage& picture, bool grey)
{
    // QImage pads each row to a multiple of four bytes: 5 pixels take 15 bytes but occupy 16. Rows
    // are therefore copied one by one. A null picture gives an empty vector.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const std::size_t width = std::size_t(rgb.width());
    const std::size_t height = std::size_t(rgb.height());
    std::vector<std::uint8_t> bytes(width * height * (grey ? 1 : 3));
    std::uint8_t* out = bytes.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgb.constScanLine(int(y));
        if (grey) {
            for (std::size_t x = 0; x < width; ++x)
                *out++ = row[3 * x];
        } else {
            std::memcpy(out, row, 3 * width);
            out += 3 * width;
        }
    }
    return bytes;
}

bool HasAnnotations(const CImageObject& image)
{
    // A frame can have an entry with an empty collection, so the entries themselves prove nothing.
    for (const auto& [frame, collection] : image.annotations)
        if (!collection.empty())
            return true;
    return false;
}
