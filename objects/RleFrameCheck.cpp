/*
 * Judges RLE frames by their fragment headers alone, without decoding pixels. ReadableRleFrames
 * works out the segment count from the image attributes and has HeaderIsReadable test each frame's
 * fragment against it. It does not check the layout itself, so its answer fits the frames only
 * where RleFramesArePerFragment holds.
 */
#include "objects/RleFrameCheck.h"

#include "model/DicomLists.h"
#include "model/PixelDataExtent.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <array>
#include <cstring>

namespace {
constexpr std::uint32_t kHeaderBytes = 64;

// The fragments of RLE pixel data as held now; null for anything else.
DcmPixelSequence* RleFragments(DcmDataset& dataset)
{
    return dataset.getOriginalXfer() == EXS_RLELossless ? PixelFragments(dataset) : nullptr;
}

bool HeaderIsReadable(DcmPixelItem& fragment, std::uint32_t segmentsNeeded)
{
    const Uint32 length = fragment.getLength();
    if (length < kHeaderBytes)
        return false;
    // Read through the element, so a value still on disk is not loaded whole.
    std::array<Uint8, kHeaderBytes> raw{};
    if (fragment.getPartialValue(raw.data(), 0, kHeaderBytes).bad())
        return false;
    // Sixteen little-endian words, put together by shifts so the host's byte order does not
    // matter: the segment count, then up to 15 offsets.
    std::uint32_t header[16];
    for (int i = 0; i < 16; ++i)
        header[i] = std::uint32_t(raw[4 * i]) | std::uint32_t(raw[4 * i + 1]) << 8 |
                    std::uint32_t(raw[4 * i + 2]) << 16 | std::uint32_t(raw[4 * i + 3]) << 24;
    const std::uint32_t segments = header[0];
    if (segments < 1 || segments > 15 || segments != segmentsNeeded)
        return false;
    // One below the header's end, so a first offset of 64 passes. In a 1000-byte fragment 64, 500
    // is accepted; 64, 64 and 64, 1000 are not.
    std::uint32_t previous = kHeaderBytes - 1;
    for (std::uint32_t s = 1; s <= segments; ++s) {
        const std::uint32_t offset = header[s];
        if (offset <= previous || offset >= length)
            return false;
        previous = offset;
    }
    return true;
}
} // namespace

bool RleFramesArePerFragment(DcmDataset& dataset)
{
    DcmPixelSequence* sequence = RleFragments(dataset);
    if (sequence == nullptr)
        return false;
    const PixelDataExtent extent = MeasurePixelData(dataset);
    return std::int64_t(extent.fragments) == extent.declaredFrames;
}

std::uint32_t ReadableRleFrames(DcmDataset& dataset, std::uint32_t first, std::uint32_t count)
{
    DcmPixelSequence* sequence = RleFragments(dataset);
    if (sequence == nullptr)
        return 0;
    Uint16 bitsAllocated = 0, samples = 0;
    if (dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad() || bitsAllocated == 0 ||
        bitsAllocated % 8 != 0 || dataset.findAndGetUint16(DCM_SamplesPerPixel, samples).bad() || samples == 0)
        return 0;
    // One segment for each byte of each sample: 16-bit grey needs 2, 8-bit RGB needs 3.
    const std::uint32_t segmentsNeeded = std::uint32_t(bitsAllocated / 8) * samples;
    const std::vector<DcmPixelItem*> fragments = FragmentsOf(*sequence);
    std::uint32_t readable = 0;
    for (; readable < count; ++readable) {
        // Added in 64 bits so a large `first` cannot wrap round to a low fragment.
        const std::uint64_t index = std::uint64_t(first) + readable + 1;
        // Stops at the first bad frame, so the count is an unbroken run. With 11 items, first 8
        // and count 5, items 9 and 10 can pass and the result is at most 2.
        if (index >= fragments.size() || !HeaderIsReadable(*fragments[std::size_t(index)], segmentsNeeded))
            break;
    }
    return readable;
}
