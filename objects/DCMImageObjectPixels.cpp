/*
 * Reads pixel values of a frame as 32-bit integers and draws the object's layers through the hooks
 * of the image environment. The values come from DCMTK's intermediate data, before window and
 * polarity are applied. WithInterData finds the typed array behind a DiPixel, and both the
 * single-pixel and the rectangle reader go through it; row and column reads are rectangles one
 * pixel thick. The readers hold m_imageMutex while they use the data, since loading and replacing
 * pixels change the images under that mutex.
 */
#include "objects/DCMImageObject.h"

#include "objects/ImageEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <algorithm>

namespace {
// Value i of an intermediate (modality-transformed) pixel array.
// Calls `visit` with the intermediate data of one plane as a typed pointer;
// false (nothing called) without data or for another representation.
template <typename Visit> bool WithInterData(const DiPixel* pixel, int plane, Visit&& visit)
{
    const void* data = nullptr;
    // Colour data is an array of three plane pointers, grey data one plain array. DCMTK offers the
    // pointer array only through a non-const call, hence the const_cast; nothing is written
    // through it.
    if (pixel->getPlanes() == 3) {
        const auto* planes = static_cast<const void* const*>(const_cast<DiPixel*>(pixel)->getDataArrayPtr());
        data = planes ? planes[plane] : nullptr;
    } else
        data = pixel->getData();
    if (data == nullptr)
        return false;
    // The visitor is compiled once for each of these types, so the type is decided once per call
    // and not once per value.
    switch (pixel->getRepresentation()) {
    case EPR_Uint8:
        visit(static_cast<const Uint8*>(data));
        return true;
    case EPR_Sint8:
        visit(static_cast<const Sint8*>(data));
        return true;
    case EPR_Uint16:
        visit(static_cast<const Uint16*>(data));
        return true;
    case EPR_Sint16:
        visit(static_cast<const Sint16*>(data));
        return true;
    case EPR_Uint32:
        visit(static_cast<const Uint32*>(data));
        return true;
    case EPR_Sint32:
        visit(static_cast<const Sint32*>(data));
        return true;
    }
    return false;
}

bool interValue(const DiPixel* pixel, int plane, std::uint64_t index, std::int32_t& value)
{
    // The index counts across all frames the image holds, not within one frame.
    if (index >= pixel->getCount())
        return false;
    return WithInterData(pixel, plane, [&](const auto* data) { value = static_cast<std::int32_t>(data[index]); });
}
} // namespace

// --- pixel values -------------------------------------------------------------------

bool CDCMImageObject::GetPixelValue(std::uint32_t frame, std::int32_t x, std::int32_t y, std::int32_t& samples,
                                    std::int32_t& value1, std::int32_t& value2, std::int32_t& value3)
{
    std::lock_guard lock(m_imageMutex);
    const auto [f, img] = GetFrameImage(frame);
    if (img == nullptr)
        return false;
    // Taken as 64-bit values, so that the comparisons and the index below are not done in 32 bits.
    const std::int64_t w = img->getWidth(), h = img->getHeight();
    if (x < 0 || y < 0 || x >= w || y >= h)
        return false;
    const DiPixel* pixel = img->getInterData();
    if (pixel == nullptr || (pixel->getPlanes() != 1 && pixel->getPlanes() != 3))
        return false;
    // Frames lie one after another, rows within them. In a 512 x 512 image, f = 2, x = 10, y = 3
    // gives 1536 + 10 + 524288 = 525834. f is the index inside img, not the frame number the
    // caller passed.
    const std::uint64_t index = std::uint64_t(y) * w + x + std::uint64_t(f) * w * h;
    samples = pixel->getPlanes();
    std::int32_t v[3] = {0, 0, 0};
    for (int p = 0; p < samples; ++p)
        if (!interValue(pixel, p, index, v[p]))
            return false;
    // A grey value is converted and repeated in all three outputs; colour components are returned
    // as they are.
    if (samples == 1)
        v[0] = v[1] = v[2] = ToTrueUnits(v[0]);
    // Written only after all planes were read, so a failed read leaves the three values untouched.
    value1 = v[0];
    value2 = v[1];
    value3 = v[2];
    return true;
}

bool CDCMImageObject::GetPixelValues(std::uint32_t frame, std::int32_t& x, std::int32_t& y, std::int32_t& width,
                                     std::int32_t& height, std::vector<std::int32_t>& values)
{
    std::lock_guard lock(m_imageMutex);
    const auto [f, img] = GetFrameImage(frame);
    if (img == nullptr || width <= 0 || height <= 0)
        return false;
    const std::int64_t w = img->getWidth(), h = img->getHeight();
    // Clips the rectangle to the image, with sums in 64 bits so that x + width cannot overflow.
    // For x = -5 and width = 20 in a 512 wide image, left is 0 and right is 15, leaving a width of
    // 15.
    const std::int64_t left = std::max<std::int64_t>(0, std::min<std::int64_t>(x, std::int64_t(x) + width));
    const std::int64_t top = std::max<std::int64_t>(0, std::min<std::int64_t>(y, std::int64_t(y) + height));
    const std::int64_t right = std::min<std::int64_t>(w, std::max<std::int64_t>(x, std::int64_t(x) + width));
    const std::int64_t bottom = std::min<std::int64_t>(h, std::max<std::int64_t>(y, std::int64_t(y) + height));
    if (right <= left || bottom <= top)
        return false;
    // The caller gets the clipped rectangle back and needs it to interpret the values. It is
    // already changed if one of the checks below returns false.
    x = static_cast<std::int32_t>(left);
    y = static_cast<std::int32_t>(top);
    width = static_cast<std::int32_t>(right - left);
    height = static_cast<std::int32_t>(bottom - top);
    const DiPixel* pixel = img->getInterData();
    // Only single-plane data is read here; colour images are refused.
    if (pixel == nullptr || pixel->getPlanes() != 1 || pixel->getData() == nullptr)
        return false;
    const std::uint64_t base = std::uint64_t(f) * w * h;
    // The last value needed ends at this position: with w = 512, bottom = 100 and right = 200 it
    // is base + 99 * 512 + 200 = base + 50888. Checking it once covers the whole rectangle, and
    // the loops below do no checks.
    if (base + std::uint64_t(bottom - 1) * w + right > pixel->getCount()) {
        values.clear();
        return false;
    }
    // Row by row without gaps, using the clipped width.
    values.resize(std::size_t(width) * height);
    // One typed loop per representation: reformatting reads millions of
    // values through here.
    const auto copy = [&](const auto* data) {
        // Raw display is left out here because this walk only casts and does not convert. x and y
        // are the clipped ones by now.
        if (width == 1 && !m_rawDisplay) { // a column: one strided walk
            const auto* in = data + base + std::uint64_t(y) * w + x;
            for (std::int32_t row = 0; row < height; ++row)
                values[std::size_t(row)] = static_cast<std::int32_t>(in[std::uint64_t(row) * w]);
            return;
        }
        for (std::int32_t row = 0; row < height; ++row) {
            const auto* in = data + base + std::uint64_t(y + row) * w + x;
            std::int32_t* out = values.data() + std::size_t(row) * width;
            // Images loaded for raw display skip the modality transformation, so each value is
            // converted here; otherwise DCMTK has already applied it. The test stays outside the
            // inner loops to keep them short.
            if (m_rawDisplay)
                for (std::int32_t col = 0; col < width; ++col)
                    out[col] = ToTrueUnits(static_cast<double>(in[col]));
            else
                for (std::int32_t col = 0; col < width; ++col)
                    out[col] = static_cast<std::int32_t>(in[col]);
        }
    };
    if (WithInterData(pixel, 0, copy))
        return true;
    // Reached when the representation is none of the six handled; the resized but unfilled vector
    // must not look like a result.
    values.clear();
    return false;
}

bool CDCMImageObject::GetRowValues(std::uint32_t frame, std::int32_t row, std::vector<std::int32_t>& values)
{
    std::int32_t x = 0, y = row, w = static_cast<std::int32_t>(GetWidth()), h = 1;
    // A row outside the image is refused. The local rectangle takes the clipping, so the caller
    // sees none of it.
    if (row < 0 || row >= static_cast<std::int32_t>(GetHeight()))
        return false;
    return GetPixelValues(frame, x, y, w, h, values);
}

bool CDCMImageObject::GetColumnValues(std::uint32_t frame, std::int32_t column, std::vector<std::int32_t>& values)
{
    // A width of one selects the strided walk in GetPixelValues unless the display is raw.
    std::int32_t x = column, y = 0, w = 1, h = static_cast<std::int32_t>(GetHeight());
    if (column < 0 || column >= static_cast<std::int32_t>(GetWidth()))
        return false;
    return GetPixelValues(frame, x, y, w, h, values);
}

void CDCMImageObject::Draw(CGraphics* graphics, const GraphicsOptions& options)
{
    if (!IsLoaded())
        return;
    // The order is back to front: the image, then the overlay, then the annotations on top.
    DrawMainLayer(graphics, options);
    DrawOverlayLayer(graphics, options);
    DrawAnnotationLayer(graphics, options);
}

void CDCMImageObject::DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    // The layer methods do not test IsLoaded themselves; Draw does that before it calls them.
    DrawImageLayer(GetImageEnvironment().drawMainLayer, graphics, options, *this);
}

void CDCMImageObject::DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawOverlayLayer, graphics, options, *this);
}

void CDCMImageObject::DrawAnnotationLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawAnnotationLayer, graphics, options, *this);
}
