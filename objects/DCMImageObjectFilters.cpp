/*
 * Turns, mirrors, filters and resizes the loaded frames, and undoes this by reading the file
 * again. Flips and rotations change the existing DicomImage objects and the frame geometries
 * together. Filters and resizing render each frame to 8 bits, collect all frames in one buffer and
 * hand it to ReplacePixelData, which swaps the image. Those paths call WaitForLoader without
 * holding m_imageMutex, because the loader thread needs that mutex to hand over its chunks. A
 * failure before the swap leaves the old pixels in place.
 */
#include "objects/DCMImageObject.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstring>

// --- transforms -------------------------------------------------------------------

bool CDCMImageObject::Flip(bool horizontal)
{
    std::lock_guard lock(m_imageMutex);
    if (!IsLoaded())
        return false;
    transformed = true;
    CImageObject::Flip(horizontal);
    // The geometries get the same flip as the pixels, so that positions worked out from a pixel
    // still match what is shown there.
    if (FrameGeometry* shared = GetSharedGeometry())
        shared->Flip(horizontal);
    for (const auto& plane : GetFrameGeometries())
        if (plane)
            plane->Flip(horizontal);
    // One success among the images the operation runs on is enough for true.
    bool changed = false;
    RunImageOperation([&](DicomImage* img) {
        if (img->flipImage(horizontal ? 1 : 0, horizontal ? 0 : 1) == 1)
            changed = true;
    });
    return changed;
}

bool CDCMImageObject::Rotate(bool left)
{
    std::lock_guard lock(m_imageMutex);
    if (!IsLoaded())
        return false;
    transformed = true;
    CImageObject::Rotate(left);
    if (FrameGeometry* shared = GetSharedGeometry())
        shared->Rotate(left);
    for (const auto& plane : GetFrameGeometries())
        if (plane)
            plane->Rotate(left);
    bool changed = false;
    RunImageOperation([&](DicomImage* img) {
        // DCMTK counts positive angles clockwise, so a left turn is -90.
        if (img->rotateImage(left ? -90 : 90) == 1)
            changed = true;
    });
    // A quarter turn swaps width and height, 512 x 256 becoming 256 x 512. A flip keeps the extent
    // and needs no such step.
    if (changed)
        UpdateImageRect();
    return changed;
}

bool CDCMImageObject::ResetTransform()
{
    if (!IsLoaded())
        return false;
    // Called without m_imageMutex: StopLoader waits for the load's owner lock, and the loader can
    // hold that one while it waits for m_imageMutex in TakeChunk. With the mutex held here, the
    // two threads could block each other.
    StopLoader();
    {
        std::lock_guard lock(m_imageMutex);
        DestroyImages();
    }
    // The images are destroyed before this, since a DicomImage can still refer to the dataset it
    // was made from.
    ReleaseFileFormats();
    Open(true, false);
    WaitForLoader();
    // Reading the same file again keeps the geometries as they were turned and
    // mirrored; without this the pixel spacings of a turned image stay swapped.
    RestoreFileGeometries();
    std::lock_guard lock(m_imageMutex);
    UpdateImageRect();
    CImageObject::ResetTransform();
    filtered = false;
    transformed = false;
    return true;
}

// --- filters ------------------------------------------------------------------------

bool CDCMImageObject::ApplyFrameFilter(const std::function<bool(const Frame8&, const Frame8&)>& filter)
{
    {
        // An early refusal, so that nobody waits for the loader when there is no image.
        std::lock_guard lock(m_imageMutex);
        if (!image)
            return false;
    }
    WaitForLoader();
    std::unique_ptr<DcmFileFormat> file = NewPixelFile();
    // Held through all filter calls. ReplacePixelData locks the same mutex again on this thread,
    // so it has to be a recursive one.
    std::lock_guard lock(m_imageMutex);
    // The mutex was free while the loader finished, so the image may have gone since the first
    // check.
    if (!image)
        return false;
    const std::int32_t samples = image->isMonochrome() ? 1 : 3;
    const std::uint32_t W = GetWidth(), H = GetHeight(), N = GetFrameCount();
    // Counted in 64 bits: 512 x 512 in colour is 786432 bytes a frame, and the buffer takes N
    // times that.
    const std::uint64_t frameBytes = std::uint64_t(W) * samples * H;
    if (frameBytes == 0 || N == 0)
        return false;
    std::vector<std::uint8_t> buffer(frameBytes * N, 0);
    std::vector<std::uint8_t> sourceCopy;
    for (std::uint32_t i = 0; i < N; ++i) {
        // f is the frame's index inside img, which differs from i when the frame lies in a later
        // chunk.
        const auto [f, img] = GetFrameImage(i);
        if (img == nullptr)
            return false;
        // Rendered with the current window and polarity, colour samples interleaved, so filters
        // work on display values and not on stored ones.
        const void* output = img->getOutputData(8, f, 0);
        if (output == nullptr || img->getOutputDataSize(8) < frameBytes)
            return false;
        // The output buffer belongs to the DicomImage and the next rendering may overwrite it, so
        // the filter reads from a copy.
        sourceCopy.assign(static_cast<const std::uint8_t*>(output),
                          static_cast<const std::uint8_t*>(output) + frameBytes);
        const Frame8 source{sourceCopy.data(), static_cast<std::int32_t>(W), static_cast<std::int32_t>(H), samples,
                            std::size_t(W) * samples};
        Frame8 target = source;
        target.data = buffer.data() + i * frameBytes;
        // The target starts as the source: pixels a filter does not write keep their value.
        std::memcpy(target.data, sourceCopy.data(), frameBytes);
        if (!filter(source, target))
            return false;
    }
    // Zero columns and rows tell ReplacePixelData to keep the current size.
    ReplacePixelData(std::move(file), std::move(buffer), N, 0, 0);
    return true;
}

bool CDCMImageObject::FilterBlur(float radius)
{
    return ApplyFrameFilter([radius](const Frame8& s, const Frame8& t) { return imagefilters::Blur(s, t, radius); });
}

bool CDCMImageObject::Filter(const float* kernel, std::int32_t rows, std::int32_t columns)
{
    if (kernel == nullptr || rows < 1 || columns < 1)
        return false;
    // The caller's array must hold rows * columns floats; a 3 by 3 kernel reads nine.
    std::vector<float> k(kernel, kernel + std::size_t(rows) * columns);
    return ApplyFrameFilter([k, rows, columns](const Frame8& s, const Frame8& t) {
        return imagefilters::Kernel(s, t, k.data(), rows, columns);
    });
}

bool CDCMImageObject::FilterEdge(eEdge kind, std::int32_t parameter)
{
    // The parameter becomes the iteration count here, so a negative one is refused.
    if (kind == EdgeMorphologicalGradient)
        return FilterMorhological(MorphGradient, parameter);
    if (kind != EdgeCanny && kind != EdgeSobel && kind != EdgeLaplacianOfGaussian)
        return false;
    {
        // Edge detectors work on one channel; colour images are refused unchanged.
        std::lock_guard lock(m_imageMutex);
        // Laplacian of Gaussian is let through for colour. With no image this test passes too, and
        // ApplyFrameFilter then returns false.
        if (kind != EdgeLaplacianOfGaussian && image && !image->isMonochrome())
            return false;
    }
    return ApplyFrameFilter(
        [kind, parameter](const Frame8& s, const Frame8& t) { return imagefilters::Edge(s, t, kind, parameter); });
}

bool CDCMImageObject::FilterMorhological(eMorhlogical kind, std::int32_t iterations)
{
    // The range test relies on the enum order, MorphOpening lowest and MorphGradient highest. Zero
    // iterations are accepted.
    if (kind < MorphOpening || kind > MorphGradient || iterations < 0)
        return false;
    return ApplyFrameFilter([kind, iterations](const Frame8& s, const Frame8& t) {
        return imagefilters::Morphology(s, t, kind, iterations);
    });
}

void CDCMImageObject::Resize(std::uint32_t width, std::uint32_t height)
{
    {
        std::lock_guard lock(m_imageMutex);
        // Rows and Columns are written as 16-bit values, so 65535 is the largest extent.
        if (!image || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
            return;
    }
    WaitForLoader();
    std::unique_ptr<DcmFileFormat> file = NewPixelFile();
    std::uint32_t oldWidth = 0, oldHeight = 0;
    {
        std::lock_guard lock(m_imageMutex);
        if (!image)
            return;
        // Read before ReplacePixelData changes them; OnGridResized needs the old grid once the
        // lock is gone.
        oldWidth = GetWidth();
        oldHeight = GetHeight();
        const std::int32_t samples = image->isMonochrome() ? 1 : 3;
        const std::uint64_t frameBytes = std::uint64_t(width) * samples * height;
        const std::uint32_t N = GetFrameCount();
        std::vector<std::uint8_t> buffer(frameBytes * N, 0);
        for (std::uint32_t i = 0; i < N; ++i) {
            const auto [f, img] = GetFrameImage(i);
            if (img == nullptr)
                return;
            // The frame is cut out first so that only this one is scaled; it is then frame 0 of
            // the scaled image.
            std::unique_ptr<DicomImage> one(img->createDicomImage(f, 1));
            if (!one)
                return;
            std::unique_ptr<DicomImage> scaled(
                one->createScaledImage(static_cast<unsigned long>(width), static_cast<unsigned long>(height), 1, 1));
            if (!scaled)
                return;
            const void* output = scaled->getOutputData(8, 0, 0);
            if (output == nullptr || scaled->getOutputDataSize(8) < frameBytes)
                return;
            // Frames follow each other without padding: frame 2 of a grey resize to 100 x 50
            // starts at byte 10000.
            std::memcpy(buffer.data() + i * frameBytes, output, frameBytes);
        }
        ReplacePixelData(std::move(file), std::move(buffer), N, width, height);
    }
    // The same extent on a finer or coarser grid: spacings, calibration
    // regions and annotations follow (outside the lock, the annotations read
    // pixels while they recalculate).
    OnGridResized(oldWidth, oldHeight, width, height);
}
