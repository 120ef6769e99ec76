/*
 * Turns one decoded frame into display pixels, either a bottom-up 24-bit bitmap or plain 8-bit
 * grey rows. RenderFrameBitmap locates the frame and checks its size, then splits: DCMTK applies
 * window and polarity to a monochrome frame, which RenderGreyFrame draws, while a colour frame is
 * drawn by createWindowsDIB and its bytes are adjusted afterwards. Everything runs under
 * m_imageMutex, because drawing may change the shared image for a moment. A failed render leaves
 * result.size at 0. GetOutputImage separately copies out the first frame at 8 bits per sample.
 */
#include "objects/DCMImageObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>

// --- rendering ----------------------------------------------------------------------

namespace {
// Spreads n grey bytes into n BGR triples. The SSSE3 version turns 16 grey
// bytes into 48 output bytes with three shuffles.
__attribute__((target("ssse3"))) void SpreadGreySsse3(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n)
{
    // Each index names the grey byte that lands in that output position. Triples do not divide
    // evenly into 16 bytes, so pixel 5 is split between s0 and s1 (one byte, then two) and pixel
    // 10 between s1 and s2 (two, then one).
    const __m128i s0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i s1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i s2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    std::uint32_t x = 0;
    // Runs only while 16 whole pixels remain, so neither the load nor the 48 stored bytes pass the
    // end of the row. With n = 20, one block covers pixels 0 to 15 and the loop below does the
    // last four.
    for (; x + 16 <= n; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(g, s0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16), _mm_shuffle_epi8(g, s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 32), _mm_shuffle_epi8(g, s2));
    }
    for (; x < n; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
}

void SpreadGreyPlain(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n)
{
    for (std::uint32_t x = 0; x < n; ++x)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
}

// Expands 8-bit grey rows into 24-bit BGR rows, bottom row first, padded to 4 bytes.
void ExpandGreyToBitmap(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height, std::uint8_t* bitmap,
                        std::uint64_t rowBytes)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    for (std::uint32_t y = 0; y < height; ++y) {
        // With three rows, y = 0 reads input row 2. The 64-bit casts keep the offsets of large
        // images from wrapping.
        const std::uint8_t* in = grey + std::uint64_t(height - 1 - y) * width;
        std::uint8_t* out = bitmap + std::uint64_t(y) * rowBytes;
        if (ssse3)
            SpreadGreySsse3(in, out, width);
        else
            SpreadGreyPlain(in, out, width);
        for (std::uint64_t pad = std::uint64_t(width) * 3; pad < rowBytes; ++pad)
            out[pad] = 0;
    }
}

// Window and polarity of a decoded image, put back after a drawing pass
// borrowed the image with its own values.
struct SavedDisplayState {
    DicomImage* image;
    bool hadWindow;
    double center = 0.0, width = 0.0;
    EP_Polarity polarity;
    explicit SavedDisplayState(DicomImage* img) : image(img), polarity(img->getPolarity())
    {
        hadWindow = img->getWindow(center, width) != 0;
    }
    ~SavedDisplayState()
    {
        // An image that had no window must go back to having none, or the borrowed one would show
        // in later drawings.
        if (hadWindow)
            image->setWindow(center, width);
        else
            image->setNoVoiTransformation();
        image->setPolarity(polarity);
    }
};
// The monochrome frame in its display window as 8-bit grey: DCMTK renders
// it straight into the result as grey rows (`greyRows`), or into a reused
// buffer whose bytes are then spread into the bitmap's rows.
bool RenderGreyFrame(DicomImage* source, unsigned long sourceFrame, bool greyRows, std::uint32_t width,
                     std::uint32_t height, std::uint64_t rowBytes, FrameBitmap& result)
{
    // The caller has checked that size fits 32 bits, and greyBytes is at most a third of it, so
    // the narrowing below loses nothing. A 5 by 4 frame needs 20 grey bytes but 64 bitmap bytes.
    const std::uint64_t size = rowBytes * height;
    const std::uint64_t greyBytes = std::uint64_t(width) * height;
    // Kept between calls on the same thread, so a frame no larger than an earlier one needs no new
    // allocation.
    thread_local std::vector<std::uint8_t> grey;
    std::uint8_t* rendered = nullptr;
    if (greyRows) {
        if (!result.Reserve(greyBytes))
            return false;
        rendered = result.bits.get();
    } else {
        grey.resize(greyBytes);
        rendered = grey.data();
    }
    // DCMTK writes the rows top first and without padding, and grey rows are handed on in that
    // form. Only the bitmap form is flipped and padded afterwards.
    if (!source->getOutputData(rendered, static_cast<unsigned long>(greyBytes), 8, sourceFrame, 0))
        return false;
    if (!greyRows) {
        if (!result.Reserve(size))
            return false;
        ExpandGreyToBitmap(grey.data(), width, height, result.bits.get(), rowBytes);
    }
    result.size = static_cast<std::uint32_t>(greyRows ? greyBytes : size);
    result.width = width;
    result.height = height;
    result.grey = greyRows;
    return true;
}

// Colour: inversion and the 8-bit window are applied to the bitmap bytes.
void ApplyColourDisplay(FrameBitmap& result, bool inverted, const FrameRenderOptions& render, const WindowLevel& window)
{
    std::uint8_t* bytes = result.bits.get();
    if (inverted)
        for (std::uint32_t i = 0; i < result.size; ++i)
            bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    std::int32_t c = 0, w = 0;
    // The first match decides: 128 / 256 for the two flags, then the caller's pair, then the
    // object's current window. 128 / 256 leaves 8-bit values as they are, so the table pass below
    // is skipped for it.
    if (render.fullDynamic.value_or(false) || render.imageWindow.value_or(false)) {
        c = 128;
        w = 256;
    } else if (render.windowCenter && render.windowWidth) {
        c = *render.windowCenter;
        w = *render.windowWidth;
    } else {
        c = window.center.value_or(0);
        w = window.width.value_or(0);
    }
    if (!(c == 128 && w == 256)) {
        std::uint8_t table[256];
        MakeWindowLevelTable8(c, w, table);
        for (std::uint32_t i = 0; i < result.size; ++i)
            bytes[i] = table[bytes[i]];
    }
}
} // namespace

FrameBitmap CDCMImageObject::RenderFrameBitmap(std::uint32_t frame, const FrameRenderOptions& render) const
{
    FrameBitmap result;
    RenderFrameBitmap(frame, render, result);
    return result;
}

bool CDCMImageObject::RenderFrameBitmap(std::uint32_t frame, const FrameRenderOptions& render,
                                        FrameBitmap& result) const
{
    result.size = 0;
    result.width = result.height = 0;
    result.grey = false;
    // Declared before the saved state below and so released after it: no other holder of the lock
    // sees a borrowed window.
    std::lock_guard lock(m_imageMutex);
    if (!image)
        return false;
    // Plain names rather than a structured binding: the lambda below uses
    // them, which clang 14 (the fuzzing build) does not allow of a binding.
    const std::pair<std::uint32_t, DicomImage*> located = GetFrameImage(frame);
    // f is the index inside the located DicomImage, while frame stays the object's own number and
    // indexes the per-frame windows.
    const std::uint32_t f = located.first;
    DicomImage* const img = located.second;
    if (img == nullptr || img->getStatus() != EIS_Normal)
        return false;
    const bool monochrome = img->isMonochrome();
    const std::uint32_t width = static_cast<std::uint32_t>(img->getWidth());
    const std::uint32_t height = static_cast<std::uint32_t>(img->getHeight());
    // Rounds three bytes per pixel up to a multiple of 4: width 5 gives (15 + 3) / 4 * 4 = 16, and
    // width 4 stays at 12.
    const std::uint64_t rowBytes = ((std::uint64_t(width) * 3 + 3) / 4) * 4;
    const std::uint64_t size = rowBytes * height;
    if (size == 0 || size > 0xFFFFFFFFull)
        return false;

    if (monochrome) {
        // The full-dynamic window belongs to this frame alone: only a copy of the
        // frame computes it. Other overrides borrow the decoded image under the
        // image lock and give it its window and polarity back afterwards.
        std::unique_ptr<DicomImage> copy;
        DicomImage* source = img;
        unsigned long sourceFrame = f;
        if (render.fullDynamic.value_or(false)) {
            copy.reset(img->createDicomImage(f, 1));
            if (!copy)
                return false;
            source = copy.get();
            sourceFrame = 0;
        }
        std::optional<SavedDisplayState> saved;
        // Saves the state once, ahead of the first change: with both an inversion and a window
        // given, a second save would record the already changed polarity. A copy is thrown away
        // and needs no saving.
        auto borrow = [&] {
            if (!copy && !saved)
                saved.emplace(img);
        };
        if (render.invert.has_value()) {
            borrow();
            source->setPolarity(*render.invert ? EPP_Reverse : EPP_Normal);
        }
        // The first case that applies wins: full range, the file's default window, the caller's
        // pair, then the frame's own window in file mode. If none does, the image is drawn with
        // the window it already has.
        if (render.fullDynamic.value_or(false))
            source->setMinMaxWindow(0);
        else if (render.imageWindow.value_or(false) && defaultWindow.center && defaultWindow.width) {
            borrow();
            const auto [c, w] = m_fileWindowExact ? ToImageWindow(m_fileWindowExact->first, m_fileWindowExact->second)
                                                  : ToImageWindow(*defaultWindow.center, *defaultWindow.width);
            source->setWindow(c, w);
        } else if (render.windowCenter && render.windowWidth) {
            borrow();
            // A width below 1 is raised to 1, the least a linear window accepts. It stays 1 in
            // stored values too, since (1 - 1) / slope + 1 = 1.
            const auto [c, w] = ToImageWindow(*render.windowCenter, std::max(*render.windowWidth, 1));
            source->setWindow(c, w);
        } else if (windowMode == WindowModeFile && frame < frameWindows.size()) {
            borrow();
            // Looked up by frame number rather than by value, so frames whose whole-number windows
            // coincide still get their own fractions.
            const auto [c, w] = frame < m_frameWindowsExact.size()
                                    ? ToImageWindow(m_frameWindowsExact[frame].first, m_frameWindowsExact[frame].second)
                                    : ToImageWindow(frameWindows[frame]);
            source->setWindow(c, w);
        }
        // The frame is drawn before saved is destroyed, so drawing sees the borrowed window and
        // the image gets its own back on the way out.
        return RenderGreyFrame(source, sourceFrame, render.greyRows, width, height, rowBytes, result);
    }

    std::unique_ptr<DicomImage> copy;
    if (render.invert.has_value()) {
        copy.reset(img->createDicomImage(f, 1));
        if (copy)
            copy->setPolarity(*render.invert ? EPP_Reverse : EPP_Normal);
    }
    DicomImage* source = copy ? copy.get() : img;
    if (!result.Reserve(size))
        return false;
    std::memset(result.bits.get(), 0, size); // row padding stays zero
    // createWindowsDIB takes the pointer by reference, hence the variable, and writes into the
    // buffer because it is not null. A one-frame copy is addressed as frame 0.
    void* data = result.bits.get();
    const unsigned long written =
        source->createWindowsDIB(data, static_cast<unsigned long>(size), copy ? 0 : f, 24, 1, 1);
    if (written == 0)
        return false;
    result.size = static_cast<std::uint32_t>(written);
    result.width = width;
    result.height = height;

    ApplyColourDisplay(result, img->getPolarity() == EPP_Reverse, render, window);
    return true;
}

std::unique_ptr<OutputImage8> CDCMImageObject::GetOutputImage()
{
    std::lock_guard lock(m_imageMutex);
    if (!image || image->getStatus() != EIS_Normal)
        return nullptr;
    // The pointer refers to memory that the DicomImage owns, so the bytes are copied out while the
    // lock is still held.
    const void* data = image->getOutputData(8, 0, 0);
    const unsigned long size = image->getOutputDataSize(8);
    if (data == nullptr || size == 0)
        return nullptr;
    auto out = std::make_unique<OutputImage8>();
    out->width = static_cast<std::int32_t>(image->getWidth());
    out->height = static_cast<std::int32_t>(image->getHeight());
    out->channels = image->isMonochrome() ? 1 : 3;
    // 512 rows of 512 colour pixels make 786432 bytes, hence a stride of 1536.
    out->stride = size / static_cast<unsigned long>(out->height);
    out->data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return out;
}
