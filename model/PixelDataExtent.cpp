#include "model/PixelDataExtent.h"

#include "model/DicomLists.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <vector>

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
    const std::vector<DcmPixelItem*> fragments = FragmentsOf(*sequence);
    for (std::size_t i = fragments.size(); i-- > 0;) {
        DcmPixelItem* fragment = fragments[i];
        const Uint32 length = fragment->getLengthField();
        if (length == DCM_UndefinedLength || length <= bytes)
            continue;
        if (i == 0) {
            fragment->putUint8Array(nullptr, 0);
        } else {
            DcmPixelItem* removed = fragment;
            if (sequence->remove(removed).good())
                delete removed;
        }
    }
}
} // namespace

namespace {
// DCMTK's JPEG decoder first walks the frame's fragment marker by marker for
// the sample precision, and its walk never steps past a TEM marker (0xFF01).
// The same walk over `data`: false when it would stop on one for ever, true
// when it ends (a frame header, an invalid marker, the end of the data).
// `complete` turns false when the walk left `data` without an answer.
bool JpegPrecisionWalkEnds(const Uint8* data, std::size_t length, bool& complete)
{
    complete = true;
    std::size_t offset = 0;
    while (offset + 4 < length) {
        const unsigned marker = (unsigned(data[offset]) << 8) | data[offset + 1];
        const std::size_t segment = ((std::size_t(data[offset + 2]) << 8) | data[offset + 3]) + 2;
        if (marker == 0xFF01)
            return false;
        if (marker == 0xFFC4 || marker == 0xFFC8 || marker == 0xFFCC)
            offset += segment; // tables and reserved: a length follows
        else if (marker >= 0xFFC0 && marker <= 0xFFCF)
            return true; // a frame header
        else if (marker >= 0xFFD0 && marker <= 0xFFD9)
            offset += 2; // restart markers, SOI, EOI
        else if (marker >= 0xFFDA && marker <= 0xFFFE)
            offset += segment;
        else if (marker == 0xFFFF)
            offset += 1; // fill byte
        else if (data[offset] == 0xFF && data[offset + 1] > 2 && data[offset + 1] <= 0xBF)
            offset += 2; // reserved markers
        else
            return true; // not a marker: the walk gives up
    }
    complete = false;
    return true;
}

bool DecodedByTheJpegCodec(E_TransferSyntax syntax)
{
    return syntax >= EXS_JPEGProcess1 && syntax <= EXS_JPEGProcess14SV1;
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

PixelDataExtent MeasurePixelData(DcmItem& item, std::uint64_t availableBytes, std::uint64_t fileBytes,
                                 bool lastFragmentCut)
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
    // DICOM allocates at most 64 bits to a sample: a larger value is damage,
    // and believing it would make a decoder reserve that much for every frame.
    const std::uint64_t declaredBits = ReadUint16(item, DCM_BitsAllocated);
    const std::uint64_t bits = declaredBits <= 64 ? declaredBits : 0;
    const std::uint64_t frameBits = rows * columns * samples * bits; // at most 2^16·2^16·2^16·2^16
    extent.frameBytes = (frameBits + 7) / 8;

    if (DcmPixelSequence* sequence = PixelFragments(item)) {
        extent.encapsulated = true;
        const std::vector<DcmPixelItem*> fragments = FragmentsOf(*sequence);
        extent.fragments = fragments.empty() ? 0 : fragments.size() - 1;
        for (std::size_t i = 1; i < fragments.size(); ++i)
            extent.storedBytes += fragments[i]->getLength();
        extent.frames = std::min<std::uint64_t>(extent.fragments, std::uint64_t(extent.declaredFrames));
        // The file ends inside the last fragment, which belongs to the last
        // frame counted: that frame is not whole (fragments of one frame each,
        // or of one frame together, the encodings real files use).
        if (lastFragmentCut && extent.frames > 0 && item.card() > 0 && item.getElement(item.card() - 1) == element)
            extent.frames = std::min(extent.fragments - 1, std::uint64_t(extent.declaredFrames) - 1);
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
    // A value the file ends inside is read as an even number of bytes: an odd
    // last byte the file holds counts too. Frames are counted from the bytes
    // the file holds, whether the cut fell between two samples or in one: a
    // frame of an odd number of 16-bit pixels is half there with the first
    // byte of its middle sample (the decoder fills what is missing).
    const std::uint64_t counted = fileBytes == stored + 1 ? fileBytes : stored;
    const std::uint64_t storedBits = counted * 8;
    std::uint64_t frames = storedBits / frameBits;
    if (storedBits % frameBits >= (frameBits + 1) / 2)
        ++frames;
    extent.frames = std::min<std::uint64_t>(frames, std::uint64_t(extent.declaredFrames));
    // The last frame counted may be there only in part (a value read as far
    // as the file holds it).
    if (extent.frames * extent.frameBytes > stored)
        extent.cutShort = true;
    return extent;
}

void DropValuesLongerThan(DcmItem& item, std::uint64_t bytes)
{
    for (DcmElement* element : ElementsOf(item)) {
        if (element->ident() == EVR_SQ) {
            for (DcmItem* nested : ItemsOf(*static_cast<DcmSequenceOfItems*>(element)))
                DropValuesLongerThan(*nested, bytes);
            continue;
        }
        if (element->getTag() == DCM_PixelData) {
            DropFragmentsLongerThan(item, bytes);
            continue;
        }
        const Uint32 length = element->getLengthField();
        if (length != DCM_UndefinedLength && length > bytes)
            delete item.remove(element);
    }
}

void DropFragmentsTheJpegCodecCannotWalk(DcmItem& item)
{
    DcmPixelSequence* sequence = PixelFragments(item);
    if (sequence == nullptr)
        return;
    DcmElement* element = nullptr;
    if (item.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
        return;
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    static_cast<DcmPixelData*>(element)->getCurrentRepresentationKey(syntax, parameter);
    if (!DecodedByTheJpegCodec(syntax))
        return;
    // The headers before a frame header are small: a first look at 4 KiB of
    // each fragment decides nearly always; only a walk that leaves it reads
    // the whole fragment.
    constexpr Uint32 kFirstLook = 4096;
    std::vector<Uint8> bytes;
    const std::vector<DcmPixelItem*> fragments = FragmentsOf(*sequence);
    for (std::size_t i = 1; i < fragments.size(); ++i) {
        DcmPixelItem* fragment = fragments[i];
        const Uint32 length = fragment->getLength();
        Uint32 read = std::min(length, kFirstLook);
        bytes.resize(read);
        if (read == 0 || fragment->getPartialValue(bytes.data(), 0, read).bad())
            continue; // unreadable: the decoder fails on it at once
        bool complete = true;
        bool ends = JpegPrecisionWalkEnds(bytes.data(), read, complete);
        if (ends && !complete && read < length) {
            read = length;
            bytes.resize(read);
            if (fragment->getPartialValue(bytes.data(), 0, read).good())
                ends = JpegPrecisionWalkEnds(bytes.data(), read, complete);
        }
        if (ends)
            continue;
        // This fragment and every one after it leave: the frames before it
        // stay readable, as in a file cut short there.
        KeepFirstItems(*sequence, i);
        return;
    }
}
