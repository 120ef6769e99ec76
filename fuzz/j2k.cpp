// Decodes a JPEG 2000 codestream (or JP2 file) with the program's decoder.
// The first four bytes choose the frame the dataset would describe: columns
// and rows (one byte each, 0 for no expected layout), samples per pixel and
// bits allocated; the rest is the codestream.
#include "fuzz/FuzzSupport.h"

#include "j2kLib/DJDecoderJ2k.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size < 4)
        return 0;
    DJ2KFrameLayout layout;
    layout.columns = data[0];
    layout.rows = data[1];
    layout.samplesPerPixel = (data[2] & 1) ? 3 : 1;
    const Uint16 bitsAllocated = (data[3] & 3) == 0 ? 8 : (data[3] & 3) == 1 ? 16 : 32;
    layout.bytesPerSample = bitsAllocated / 8;
    layout.bitsStored = Uint16(data[3] >> 2);
    std::size_t frameBytes = std::size_t(1) << 20;
    if (layout.columns != 0 && layout.rows != 0)
        frameBytes = std::size_t(layout.columns) * layout.rows * layout.samplesPerPixel * layout.bytesPerSample;
    else
        layout = {};
    DJ2KCodecParameter parameter;
    DJ2KDecompress decoder(&parameter, bitsAllocated);
    decoder.setExpectedLayout(layout);
    std::vector<Uint8> frame(frameBytes);
    decoder.init();
    decoder.decode(data + 4, size - 4, frame.data(), frame.size(), OFFalse);
    return 0;
}
