#pragma once
// DCMTK's frame-wise RLE decoder (the one partial pixel access uses) trusts
// the 64-byte header of each fragment: a segment offset past the fragment
// makes it read far beyond it. These checks look at the headers first.
#include <cstdint>

class DcmDataset;

// Whether the frames of an RLE dataset lie one per fragment, the only layout
// the frame-wise decoder reads correctly; the whole-image decoder handles the
// others.
bool RleFramesArePerFragment(DcmDataset& dataset);

// How many of the `count` frames from `first` on carry a header the
// frame-wise decoder can use: segment count as the image needs (1 to 15), each
// offset past the header, inside the fragment and above the one before.
// Frame f is fragment f + 1 (after the offset table), as for DCMTK when the
// frames lie one per fragment.
std::uint32_t ReadableRleFrames(DcmDataset& dataset, std::uint32_t first, std::uint32_t count);
