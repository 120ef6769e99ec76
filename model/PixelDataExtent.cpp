#include "model/PixelDataExtent.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>

namespace {
std::uint64_t ReadUint16(DcmItem& item, const DcmTagKey& tag)
{
    Uint16 value = 0;
    return item.findAndGetUint16(tag, value).good() ? value : 0;
}
} // namespace

namespace {
// A fragment declared longer than its file cannot be read, but a decoder
// reserves (and copies) its declared length first: it leaves the sequence,
// so the frame it belonged to counts as unreadable. The offset table keeps
// its place (the fragments after it would otherwise shift into it) and only
// loses its value.
void DropFragmentsLongerThan(DcmItem& item, std::uint64_t bytes)
{
    DcmPixelSequence* sequence = PixelFragments(item);
    if (sequence == nullptr)
        return;
    for (unsigned long i = sequence->card(); i-- > 0;) {
        DcmPixelItem* fragment = nullptr;
        if (sequence->getItem(fragment, i).bad() || fragment == nullptr)
            continue;
        const Uint32 length = fragment->getLengthField();
        if (length == DCM_UndefinedLength || length <= bytes)
            continue;
        if (i == 0) {
            fragment->putUint8Array(nullptr, 0);
        } else {
            DcmPixelItem* removed = nullptr;
            if (sequence->remove(removed, i).good())
                delete removed;
        }
    }
}
} // namespace

DcmPixelSequence* PixelFragments(DcmItem& item)
{
    DcmElement* element = nullptr;
    if (item.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr || element->ident() != EVR_PixelData)
        return nullptr;
    auto* pixels = static_cast<DcmPixelData*>(element);
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels->getCurrentRepresentationKey(syntax, parameter);
    DcmPixelSequence* sequence = nullptr;
    if (syntax == EXS_Unknown || !DcmXfer(syntax).isEncapsulated() ||
        pixels->getEncapsulatedRepresentation(syntax, parameter, sequence).bad())
        return nullptr;
    return sequence;
}

PixelDataExtent MeasurePixelData(DcmItem& item, std::uint64_t availableBytes)
{
    PixelDataExtent extent;
    Sint32 declared = 1;
    if (item.findAndGetSint32(DCM_NumberOfFrames, declared).good() && declared > 1)
        extent.declaredFrames = declared;

    DcmElement* element = nullptr;
    if (item.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr || element->ident() != EVR_PixelData)
        return extent;
    extent.present = true;
    const std::uint64_t rows = ReadUint16(item, DCM_Rows);
    const std::uint64_t columns = ReadUint16(item, DCM_Columns);
    const std::uint64_t samples = std::max<std::uint64_t>(1, ReadUint16(item, DCM_SamplesPerPixel));
    const std::uint64_t bits = ReadUint16(item, DCM_BitsAllocated);
    const std::uint64_t frameBits = rows * columns * samples * bits; // at most 2^16·2^16·2^16·2^16
    extent.frameBytes = (frameBits + 7) / 8;

    if (DcmPixelSequence* sequence = PixelFragments(item)) {
        extent.encapsulated = true;
        const unsigned long items = sequence->card();
        extent.fragments = items > 0 ? items - 1 : 0;
        for (unsigned long i = 1; i < items; ++i) {
            DcmPixelItem* fragment = nullptr;
            if (sequence->getItem(fragment, i).good() && fragment != nullptr)
                extent.storedBytes += fragment->getLength();
        }
        extent.frames = std::min<std::uint64_t>(extent.fragments, std::uint64_t(extent.declaredFrames));
        return extent;
    }

    std::uint64_t stored = element->getLength();
    if (availableBytes != 0 && availableBytes < stored) {
        stored = availableBytes;
        extent.cutShort = true;
    }
    extent.storedBytes = stored;
    if (frameBits == 0)
        return extent;
    extent.partialSample = bits % 8 == 0 && stored % (bits / 8) != 0;
    const std::uint64_t storedBits = stored * 8;
    std::uint64_t frames = storedBits / frameBits;
    if (!extent.partialSample && storedBits % frameBits >= (frameBits + 1) / 2)
        ++frames;
    extent.frames = std::min<std::uint64_t>(frames, std::uint64_t(extent.declaredFrames));
    return extent;
}

void DropValuesLongerThan(DcmItem& item, std::uint64_t bytes)
{
    for (unsigned long i = item.card(); i-- > 0;) {
        DcmElement* element = item.getElement(i);
        if (element == nullptr)
            continue;
        if (element->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long k = 0; k < sequence->card(); ++k)
                if (DcmItem* nested = sequence->getItem(k))
                    DropValuesLongerThan(*nested, bytes);
            continue;
        }
        if (element->getTag() == DCM_PixelData) {
            DropFragmentsLongerThan(item, bytes);
            continue;
        }
        const Uint32 length = element->getLengthField();
        if (length != DCM_UndefinedLength && length > bytes)
            delete item.remove(i);
    }
}
