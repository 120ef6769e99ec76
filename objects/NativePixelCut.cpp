/*
 * Cuts and zero-pads a native Pixel Data value in memory: the kept bytes are read into a zeroed
 * buffer, which then replaces the element's value, so a failed read leaves the old value in place.
 */
#include "objects/NativePixelCut.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>

#include <algorithm>
#include <limits>
#include <vector>

bool RebuildNativePixelData(DcmItem& item, std::uint64_t keepBytes, std::uint64_t totalBytes)
{
    DcmElement* element = nullptr;
    // DICOM value lengths are 32-bit and 0xFFFFFFFF stands for an undefined length, so the total
    // must stay below it.
    if (totalBytes == 0 || totalBytes >= std::numeric_limits<Uint32>::max() ||
        item.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr || element->ident() != EVR_PixelData)
        return false;
    const bool wordValue = element->getTag().getEVR() == EVR_OW;
    // Bounded by the buffer and by the stored value: for OW with 10 total bytes and 7 kept, 6 are
    // read and the last two of the five words stay zero.
    keepBytes = std::min({keepBytes, totalBytes, std::uint64_t(element->getLength())});
    if (wordValue)
        keepBytes &= ~std::uint64_t(1); // whole words only
    // Words in the host's order for OW (what putUint16Array takes); bytes as they are for OB.
    std::vector<Uint16> words((totalBytes + 1) / 2, 0);
    if (keepBytes > 0 && element
                             ->getPartialValue(words.data(), 0, Uint32(keepBytes), nullptr,
                                               wordValue ? gLocalByteOrder : EBO_LittleEndian)
                             .bad())
        return false;
    auto* pixels = static_cast<DcmPixelData*>(element);
    const OFCondition put = wordValue ? pixels->putUint16Array(words.data(), words.size())
                                      : pixels->putUint8Array(reinterpret_cast<const Uint8*>(words.data()), totalBytes);
    return put.good();
}
