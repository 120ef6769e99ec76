// Decodes a JPEG 2000 codestream (or JP2 file) with the program's decoder.
// The first six bytes choose the frame the dataset would describe: columns
// and rows (16 bits each, little endian; columns 0 for no expected layout),
// samples per pixel (bit 0 of byte 4) and bits allocated (bits 0-1 of byte 5,
// bits stored in the rest); the codestream follows.
#include "fuzz/FuzzSupport.h"

#include "j2kLib/DJDecoderJ2k.h"

#include <memory>
#include <new>

namespace {
// Larger frames are passed over: they only make the run slower.
constexpr std::size_t kMaxFrameBytes = std::size_t(8) << 20;
constexpr std::size_t kFrameWithoutLayout = std::size_t(256) << 10;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size < 6)
        return 0;
    DJ2KFrameLayout layout;
    layout.columns = Uint32(data[0] | data[1] << 8);
    layout.rows = Uint32(data[2] | data[3] << 8);
    layout.samplesPerPixel = (data[4] & 1) ? 3 : 1;
    const Uint16 bitsAllocated = (data[5] & 3) == 0 ? 8 : (data[5] & 3) == 1 ? 16 : 32;
    layout.bytesPerSample = bitsAllocated / 8;
    layout.bitsStored = Uint16(data[5] >> 2);
    std::size_t frameBytes = kFrameWithoutLayout;
    if (layout.columns != 0)
        frameBytes = std::size_t(layout.columns) * layout.rows * layout.samplesPerPixel * layout.bytesPerSample;
    else
        layout = {};
    if (frameBytes == 0 || frameBytes > kMaxFrameBytes)
        return 0;
    DJ2KCodecParameter parameter;
    DJ2KDecompress decoder(&parameter, bitsAllocated);
    decoder.setExpectedLayout(layout);
    // Exactly the frame's size, so a write past it is caught; not cleared
    // (clearing a megabyte per run would be most of the run).
    std::unique_ptr<Uint8[]> frame(new (std::nothrow) Uint8[frameBytes]);
    if (!frame)
        return 0;
    decoder.init();
    decoder.decode(data + 6, size - 6, frame.get(), frameBytes, OFFalse);
    return 0;
}
