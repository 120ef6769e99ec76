#pragma once
// What the pixel data of a dataset really holds, measured from the element
// and fragment lengths alone (nothing is loaded or decoded). Counts read from
// attributes (Number of Frames above all) are bounded by it before anything
// is allocated for them.
#include <cstdint>

class DcmItem;
class DcmPixelSequence;

struct PixelDataExtent {
    bool present = false;      // Pixel Data exists
    bool encapsulated = false; // compressed fragments rather than native values
    // Decoded bytes of one frame (Rows × Columns × Samples per Pixel × Bits
    // Allocated / 8, rounded up); 0 when an attribute is missing or zero.
    std::uint64_t frameBytes = 0;
    // Frames the data holds: native data counts a frame when at least half of
    // its bytes are there, counted as the file holds them, a sample it ends
    // inside included (DCMTK fills the rest); encapsulated data has at least
    // one fragment per frame. Never above Number of Frames (or 1).
    std::uint64_t frames = 0;
    // Fragments after the offset table (encapsulated data only).
    std::uint64_t fragments = 0;
    // Bytes stored: the native value, or every fragment together.
    std::uint64_t storedBytes = 0;
    // The native value ends inside a sample (a truncated file, an odd
    // length). DCMTK's conversion must not see such a value (it reads past
    // it): it is cut to the whole frames before decoding.
    bool partialSample = false;
    // Fewer bytes are there than the frames counted need: the file ends
    // inside the native value, or the value itself is shorter than its last
    // frame (storedBytes counts those that are there).
    bool cutShort = false;
    // Number of Frames as declared, 1 when absent or below 1.
    std::int64_t declaredFrames = 1;
};

// `availableBytes` (when not 0) caps what a native value can hold (the file's
// size, or what a truncated file holds of the value): a length field larger
// than that is not believed. `fileBytes` (when not 0) is what the file holds
// of a native value it ends inside, which is read as an even number of bytes:
// frames are counted from the bytes the file holds. `lastFragmentCut`: the
// file ends inside the last fragment read, so the frame it belongs to is not
// whole.
PixelDataExtent MeasurePixelData(DcmItem& item, std::uint64_t availableBytes = 0, std::uint64_t fileBytes = 0,
                                 bool lastFragmentCut = false);

// The fragments of the pixel data as it is held now (the original encoding of
// a file as read); null for native or missing pixel data.
DcmPixelSequence* PixelFragments(DcmItem& item);

// Drops the elements of the item (at any depth) whose declared length exceeds
// `bytes`, the size of the file they were read from: no such value can be
// read, but DCMTK reserves the declared length when the value is first used
// (and copies all of it with the dataset, or into a string). Pixel Data is
// measured by MeasurePixelData; only its fragments declared longer than the
// file are dropped.
void DropValuesLongerThan(DcmItem& item, std::uint64_t bytes);

// Drops, from pixel data in a transfer syntax of DCMTK's JPEG codec, the
// first fragment whose marker walk would never end in that codec (it stops
// on a TEM marker for ever) and every fragment after it.
void DropFragmentsTheJpegCodecCannotWalk(DcmItem& item);
