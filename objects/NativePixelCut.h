#pragma once
// DCMTK 3.6.7's pixel conversion reads past a native Pixel Data value that
// ends inside a sample (a 32-bit image cut two bytes short crashes it), and a
// value the file ends inside cannot be read whole from disk at all. Such a
// value never reaches it: it is rebuilt from the bytes that are there.
#include <cstdint>

class DcmItem;

// Replaces the native Pixel Data value of the item by its first `keepBytes`
// followed by zeros up to `totalBytes` (whole frames), read through the
// element so a value left on disk is read only as far as it is there. False
// when that fails.
bool RebuildNativePixelData(DcmItem& item, std::uint64_t keepBytes, std::uint64_t totalBytes);
