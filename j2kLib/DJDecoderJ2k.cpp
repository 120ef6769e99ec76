/*
 * Decodes JPEG 2000 pixel data for DCMTK with OpenJPEG. DJ2KCodecDecoder reads the image
 * attributes, finds the fragments of each frame with frameEndItem, joins them with gatherFragments
 * and passes them to a DJ2KDecompress, which checks the announced geometry and writes interleaved
 * samples. `decode` converts a whole pixel sequence and updates the dataset to match;
 * `decodeFrame` fills a caller's buffer with one frame and leaves the attributes alone. Both tell
 * the decoder the expected frame layout before decoding and read precision or colour model from it
 * afterwards. DJ2KDecoderRegistration owns the codec objects between registerCodecs and cleanup.
 */
#include "j2kLib/DJDecoderJ2k.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrpobw.h>
#include <dcmtk/oflog/oflog.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {
// Uses the logger name of DCMTK's JPEG module, so logging settings made for that name apply here
// too.
OFLogger j2kLogger = OFLog::getLogger("dcmtk.dcmjpeg");

constexpr Uint8 kJp2SignatureBox[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr Uint8 kJp2Magic[4] = {0x0D, 0x0A, 0x87, 0x0A};
constexpr Uint8 kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Guards against codestreams that announce absurd sizes before OpenJPEG
// allocates for them; the frame layout check is the real limit, this one
// only keeps the 64-bit arithmetic far from overflowing.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t(1) << 40;

// Looks up the dataset's photometric interpretation in DCMTK's table. EPI_Missing means the
// attribute could not be read, EPI_Unknown that its text is not in the table. `text` receives the
// value with its underscores and stays untouched when the attribute is missing.
EP_Interpretation colorModelOf(DcmItem* dataset, OFString* text = nullptr)
{
    OFString value;
    if (dataset == nullptr || dataset->findAndGetOFString(DCM_PhotometricInterpretation, value).bad())
        return EPI_Missing;
    if (text != nullptr)
        *text = value;
    // Compare without blanks and underscores, as DCMTK's own table does.
    OFString compact;
    // "YBR_FULL_422" becomes "YBRFULL422", the form the table's names are compared in.
    for (char c : std::string(value.c_str()))
        if (c != ' ' && c != '_')
            compact += c;
    for (const SP_Interpretation& entry : PhotometricInterpretationNames) {
        // An entry without a name ends the table; comparing it would use a null pointer.
        if (entry.Name == nullptr)
            break;
        if (compact == entry.Name)
            return entry.Type;
    }
    return EPI_Unknown;
}

// Colour model of the decompressed pixels: JPEG 2000 reverses its own colour
// transforms (ICT, RCT) and never subsamples in our decoder's output.
EP_Interpretation decompressedModelOf(const DJ2KDecoder& decoder, DcmItem* dataset)
{
    // A model the decoder knows itself takes precedence; the dataset is consulted only for
    // EPI_Unknown.
    EP_Interpretation model = decoder.getDecompressedColorModel();
    if (model != EPI_Unknown)
        return model;
    OFString text;
    EP_Interpretation fromDataset = colorModelOf(dataset, &text);
    // Compared as text, so the result does not depend on whether DCMTK's table knows these two
    // names.
    if (text == "YBR_ICT" || text == "YBR_RCT")
        return EPI_RGB;
    // The dataset may still describe the pixels as subsampled, but decode refuses subsampled
    // components, so its output has all samples of every pixel.
    if (fromDataset == EPI_YBR_Full_422 || fromDataset == EPI_YBR_Partial_422)
        return EPI_YBR_Full;
    return fromDataset;
}

// Data of one pixel item, or null with length 0.
Uint8* fragmentData(DcmPixelSequence* seq, Uint32 index, Uint32& length)
{
    // Set first, so that each early return leaves a length matching the null pointer. The data
    // returned belongs to the pixel item: callers must not free it, and it is valid only while the
    // item keeps its value.
    length = 0;
    DcmPixelItem* item = nullptr;
    if (seq->getItem(item, index).bad() || item == nullptr)
        return nullptr;
    Uint8* data = nullptr;
    if (item->getUint8Array(data).bad() || data == nullptr)
        return nullptr;
    length = item->getLength();
    return data;
}

// A frame ends where a fragment ends with the end-of-codestream marker
// (followed at most by zero padding). Bytes FF D9 in the middle of a fragment
// say nothing about frame boundaries.
bool fragmentEndsCodestream(const Uint8* data, Uint32 length)
{
    // Up to four zero bytes are stepped over. FF D9 00 gives end = 2 and is accepted; with five
    // zeros after the marker one of them remains in front of `end` and the answer is false.
    Uint32 end = length;
    while (end > 0 && data[end - 1] == 0x00 && length - end < 4)
        --end;
    return end >= 2 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}

// Index one past the last fragment of the frame that starts at startItem.
// Boundaries come from one fragment per frame, then the basic offset table,
// then fragment ends; a single-frame image takes every fragment.
Uint32 frameEndItem(DcmPixelSequence* seq, Uint32 startItem, Uint32 frameNo, Sint32 numberOfFrames)
{
    // Item 0 is the offset table, so fragments run from 1 to items - 1. A result equal to
    // startItem means no fragments, which the callers see as an empty buffer and report as
    // corrupted data.
    const Uint32 items = static_cast<Uint32>(seq->card());
    if (startItem >= items)
        return startItem;
    if (numberOfFrames <= 1)
        return items;
    // Ten frames in eleven items means one fragment each, and neither the table nor the data needs
    // to be read.
    if (items - 1 == static_cast<Uint32>(numberOfFrames))
        return startItem + 1;

    Uint32 tableLength = 0;
    const Uint8* table = fragmentData(seq, 0, tableLength);
    // The table holds one 32-bit offset per frame, so any other length, an empty table included,
    // leads to the search for end markers.
    if (table != nullptr && tableLength == 4u * static_cast<Uint32>(numberOfFrames)) {
        // The last frame has no following offset to stop at and takes all remaining fragments.
        if (frameNo + 1 >= static_cast<Uint32>(numberOfFrames))
            return items;
        // The end of this frame is the start of the next one. The bytes are put together one by
        // one because the table is little-endian whatever the machine.
        const Uint32 target = Uint32(table[4 * (frameNo + 1)]) | Uint32(table[4 * (frameNo + 1) + 1]) << 8 |
                              Uint32(table[4 * (frameNo + 1) + 2]) << 16 | Uint32(table[4 * (frameNo + 1) + 3]) << 24;
        // Offsets count from the first fragment's item header, and each item adds its data plus 8
        // bytes of tag and length. With fragments of 100, 50 and 80 bytes the starts are 0, 108
        // and 166; if the table of a two-frame image says 166 for frame 1, frame 0 ends before
        // item 3 and consists of items 1 and 2.
        std::uint64_t offset = 0;
        for (Uint32 i = 1; i < items; ++i) {
            if (offset == target) {
                // An offset that does not lie beyond the current start would give an empty or
                // backward range, so the search for end markers is used instead.
                if (i > startItem)
                    return i;
                break;
            }
            DcmPixelItem* item = nullptr;
            if (seq->getItem(item, i).bad() || item == nullptr)
                break;
            offset += std::uint64_t(item->getLength()) + 8;
        }
        // An offset table that names no fragment start is ignored.
    }

    for (Uint32 i = startItem; i < items; ++i) {
        Uint32 length = 0;
        const Uint8* data = fragmentData(seq, i, length);
        // An unreadable fragment closes the range in front of it; if it is the first one, the
        // range is empty and the frame fails.
        if (data == nullptr)
            return i;
        if (fragmentEndsCodestream(data, length))
            return i + 1;
    }
    // No end marker was found, so the rest of the sequence belongs to this frame.
    return items;
}

// Copies the fragments [first, end) into one buffer; empty on failure.
std::vector<Uint8> gatherFragments(DcmPixelSequence* seq, Uint32 first, Uint32 end)
{
    // The first pass adds up the lengths so that the buffer is reserved once and the size limit is
    // applied before any memory is taken. Both passes stop at an unreadable fragment.
    std::uint64_t total = 0;
    for (Uint32 i = first; i < end; ++i) {
        Uint32 length = 0;
        if (fragmentData(seq, i, length) == nullptr)
            break;
        total += length;
    }
    std::vector<Uint8> bytes;
    if (total == 0 || total > kMaxFrameBytes)
        return bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    for (Uint32 i = first; i < end && bytes.size() < total; ++i) {
        Uint32 length = 0;
        const Uint8* data = fragmentData(seq, i, length);
        if (data == nullptr)
            break;
        // Limits the copy to the total from the first pass, so the buffer cannot outgrow its
        // reservation.
        const std::size_t take = std::min<std::size_t>(length, static_cast<std::size_t>(total - bytes.size()));
        bytes.insert(bytes.end(), data, data + take);
    }
    return bytes;
}

// Bytes of the smallest sample type that holds this many bits: 8 gives 1, 12 gives 2 and 24 gives
// 4. The result 0 marks a width that cannot be handled, which the codec's methods answer with
// EC_CorruptedData.
Uint32 bytesForBits(Uint32 bits)
{
    if (bits == 0 || bits > 32)
        return 0;
    if (bits <= 8)
        return 1;
    if (bits <= 16)
        return 2;
    return 4;
}

// An 8-bit dataset whose codestream carried 16-bit samples: the samples were
// cut to bytes while decoding, so only the attributes need to stay as they are.
bool isNarrowed(Uint16 datasetBitsStored, const DJ2KDecoder& decoder)
{
    return datasetBitsStored == 8 && decoder.bitsAllocated() == 16;
}

// --- OpenJPEG memory stream ---------------------------------------------------

struct MemoryStream {
    // A view of the codestream that owns nothing, so the compressed buffer has to outlive the
    // stream. The callbacks keep `current` between start and start + length, both included; the
    // subtraction in streamRead relies on that.
    const Uint8* start;
    const Uint8* current;
    std::size_t length;
};

// Hands out at most what is left. With 10 bytes left and 4096 asked for, 10 are copied and
// returned; the next call finds nothing and returns -1, OpenJPEG's sign for the end of the stream.
OPJ_SIZE_T streamRead(void* destination, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    const std::size_t left = s->length - static_cast<std::size_t>(s->current - s->start);
    const std::size_t n = std::min<std::size_t>(count, left);
    if (n == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(destination, s->current, n);
    s->current += n;
    return n;
}

// Moves relative to the current position, in either direction. Landing exactly on the end is
// allowed. At position 10 of 12 a skip of 5 gives target 15, so the position is set to the end and
// -1 is returned.
OPJ_OFF_T streamSkip(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    const auto position = static_cast<std::int64_t>(s->current - s->start);
    // Computed as a signed number and checked before a pointer is formed, since a pointer outside
    // the buffer would already be undefined behaviour.
    const std::int64_t target = position + offset;
    if (target < 0 || target > static_cast<std::int64_t>(s->length)) {
        s->current = s->start + s->length;
        return -1;
    }
    s->current = s->start + target;
    return offset;
}

// Moves to an absolute position. An impossible one leaves the stream at its end, as in streamSkip,
// so that later reads find no data.
OPJ_BOOL streamSeek(OPJ_OFF_T position, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (position < 0 || static_cast<std::uint64_t>(position) > s->length) {
        s->current = s->start + s->length;
        return OPJ_FALSE;
    }
    s->current = s->start + position;
    return OPJ_TRUE;
}

// Swallows OpenJPEG's messages; failures are recognised by the return values in decode.
void ignoreMessage(const char*, void*) {}

// These deleters let decode return from any of its checks without releasing the OpenJPEG objects
// by hand.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// Divides by 2 to the power of `factor` and rounds up: 513 with factor 1 gives (513 + 1) >> 1 =
// 257, and factor 0 leaves the value as it is. The sum is formed in 64 bits so that large values
// do not wrap. From 32 on, every nonzero value rounds up to 1, and the early return avoids shifts
// beyond the type's width.
Uint32 ceilDivPow2(Uint32 value, Uint32 factor)
{
    if (factor >= 32)
        return value == 0 ? 0 : 1;
    return static_cast<Uint32>((std::uint64_t(value) + (std::uint64_t(1) << factor) - 1) >> factor);
}

} // namespace

// --- helpers --------------------------------------------------------------------

int detectJ2KFormat(const Uint8* data, std::size_t length)
{
    // Returns 1 for a JP2 file, 0 for a bare codestream and -1 for anything else. The longest
    // pattern compared has 12 bytes, so shorter data is turned away before the comparisons.
    if (data == nullptr || length < 12)
        return -1;
    if (std::memcmp(data, kJp2SignatureBox, 12) == 0 || std::memcmp(data, kJp2Magic, 4) == 0)
        return 1;
    if (std::memcmp(data, kCodestreamStart, 4) == 0)
        return 0;
    return -1;
}

// Tells whether images of this SOP class are written colour by plane when the codec parameter
// leaves the choice to the class. Ultrasound qualifies only with full YBR colour; a missing class
// means colour by pixel.
bool needsColorByPlane(const char* sopClassUid, EP_Interpretation colorModel)
{
    if (sopClassUid == nullptr)
        return false;
    const OFString uid(sopClassUid);
    if (uid == "1.2.840.10008.5.1.1.30") // Hardcopy Color Image Storage (retired)
        return true;
    if (uid == UID_UltrasoundMultiframeImageStorage || uid == UID_UltrasoundImageStorage)
        return colorModel == EPI_YBR_Full;
    return false;
}

// Reorders three interleaved samples per pixel into three planes: two pixels R0 G0 B0 R1 G1 B1
// become R0 R1 G0 G1 B0 B1. The frame must hold 3 * columns * rows samples, so callers check for
// three samples per pixel first. The outcome goes both into `result` and into the return value.
template <typename T> static OFCondition toColorByPlane(OFCondition& result, T* frame, Uint32 columns, Uint32 rows)
{
    const std::uint64_t pixels = std::uint64_t(columns) * rows;
    if (frame == nullptr || pixels == 0) {
        result = EC_IllegalCall;
        return result;
    }
    // Works from a copy because writing in place would overwrite samples that are still to be
    // read: for p = 1 the second red value lands where the first green one was.
    std::vector<T> copy(frame, frame + pixels * 3);
    for (std::uint64_t p = 0; p < pixels; ++p) {
        frame[p] = copy[3 * p];
        frame[p + pixels] = copy[3 * p + 1];
        frame[p + 2 * pixels] = copy[3 * p + 2];
    }
    result = EC_Normal;
    return result;
}

OFCondition convertToColorByPlane8(OFCondition& result, Uint8* frame, Uint32 columns, Uint32 rows)
{
    return toColorByPlane(result, frame, columns, rows);
}

OFCondition convertToColorByPlane16(OFCondition& result, Uint16* frame, Uint32 columns, Uint32 rows)
{
    return toColorByPlane(result, frame, columns, rows);
}

// Read before OpenJPEG sees the codestream: OpenJPEG sets up every tile the
// header declares while it reads the header (seconds and a hundred megabytes
// for a 100-byte header declaring a huge image), and such a frame is refused
// anyway.
bool DJ2KCodestreamFitsFrame(const Uint8* data, std::size_t length, const DJ2KFrameLayout& layout,
                             std::size_t frameSize)
{
    // SOC, SIZ, Lsiz, Rsiz, then Xsiz, Ysiz, XOsiz, YOsiz (32 bits each), ...
    constexpr std::size_t kSizeEnd = 24;
    // True here means "no objection": data that is too short or does not start as a bare
    // codestream cannot be judged at this point and is left to OpenJPEG and to the later checks in
    // decode.
    if (data == nullptr || length < kSizeEnd || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF ||
        data[3] != 0x51)
        return true;
    // Codestream header fields are big-endian, whatever the machine.
    auto at = [data](std::size_t offset) {
        return std::uint32_t(data[offset]) << 24 | std::uint32_t(data[offset + 1]) << 16 |
               std::uint32_t(data[offset + 2]) << 8 | std::uint32_t(data[offset + 3]);
    };
    // Four 16-bit fields come first, so Xsiz starts at byte 8 and the fourth 32-bit value ends at
    // byte 24, which is kSizeEnd. The image area is the reference grid minus its offset.
    const std::uint32_t x1 = at(8), y1 = at(12), x0 = at(16), y0 = at(20);
    // An offset at or beyond the grid's end gives 0 instead of wrapping round to a huge size.
    const std::uint64_t width = x1 > x0 ? x1 - x0 : 0;
    const std::uint64_t height = y1 > y0 ? y1 - y0 : 0;
    // Zero columns mean that no layout was set. With a layout the size has to match exactly;
    // without one the product is only held against the buffer.
    if (layout.columns != 0)
        return width == layout.columns && height == layout.rows;
    // At least a byte per sample of one component.
    return width * height <= frameSize;
}

// --- DJ2KDecompress -----------------------------------------------------------

DJ2KDecompress::DJ2KDecompress(const DJ2KCodecParameter* parameter, Uint16 bitsAllocated)
    : m_parameter(parameter), m_bitsAllocated(bitsAllocated)
{
}

OFCondition DJ2KDecompress::init()
{
    // Nothing to prepare, because decode builds a new codec and stream for each call. That is also
    // why one object can decode frame after frame.
    return EC_Normal;
}

// Decodes one frame into `frame`, interleaved by pixel. All checks of size and components come
// before the first sample is written, so a refused codestream leaves the buffer untouched.
// Signedness is taken from the codestream, not from the argument, and is kept with the precision
// in the members that the codec reads afterwards.
OFCondition DJ2KDecompress::decode(const Uint8* compressed, std::size_t compressedLength, Uint8* frame,
                                   std::size_t frameSize, OFBool /*isSigned*/)
{
    if (compressed == nullptr || compressedLength == 0 || frame == nullptr)
        return EC_IllegalParameter;

    // Trailing padding after the end-of-codestream marker is not handed on.
    std::size_t length = compressedLength;
    // Looks for the marker's last byte only. If it does not occur at all, the data may merely be
    // cut short, so the full length is restored and OpenJPEG decides.
    while (length > 0 && compressed[length - 1] != 0xD9)
        --length;
    if (length == 0)
        length = compressedLength;

    // Byte 12 is the highest byte of the next box's 32-bit length, which is zero for a box of
    // ordinary size. JP2 data skips the early size check because its codestream lies behind the
    // boxes; the geometry check after the header covers it.
    const bool jp2 = length >= 13 && std::memcmp(compressed, kJp2SignatureBox, 12) == 0 && compressed[12] == 0;
    if (!jp2 && !DJ2KCodestreamFitsFrame(compressed, length, m_layout, frameSize))
        return EC_CorruptedData;

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return EC_IllegalParameter;
    opj_set_error_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_info_handler(codec.get(), ignoreMessage, nullptr);

    MemoryStream memory{compressed, compressed, length};
    // The stream's buffer need not exceed the codestream (most frames are a
    // few kilobytes; a megabyte per frame was allocated and mapped for nothing).
    const std::size_t streamBuffer = std::clamp<std::size_t>(length, 4096, 0x100000);
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(streamBuffer, OPJ_TRUE));
    if (!stream)
        return EC_IllegalParameter;
    // No release function is passed because `memory` is a local variable. It is declared before
    // the stream and is therefore destroyed after it.
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    // A stream with custom callbacks has no size of its own, so OpenJPEG has to be told how many
    // bytes there are.
    opj_stream_set_user_data_length(stream.get(), length);
    opj_stream_set_read_function(stream.get(), streamRead);
    opj_stream_set_skip_function(stream.get(), streamSkip);
    opj_stream_set_seek_function(stream.get(), streamSeek);

    if (!opj_setup_decoder(codec.get(), &parameters))
        return EC_IllegalParameter;
    opj_image_t* rawImage = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &rawImage) || rawImage == nullptr) {
        // The header call may fail after it has created an image. No unique_ptr owns it yet, so it
        // is released here; opj_image_destroy accepts null.
        opj_image_destroy(rawImage);
        return EC_IllegalParameter;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);

    // Check the announced geometry before OpenJPEG allocates for it.
    const Uint32 components = image->numcomps;
    if (components == 0 || image->comps == nullptr)
        return EC_IllegalParameter;
    const opj_image_comp_t& first = image->comps[0];
    if (first.prec == 0 || first.prec > 32)
        return EC_IllegalParameter;
    // Equal precision, sign and sampling let one sample width and one index formula serve all
    // components in the copy loop below.
    for (Uint32 c = 1; c < components; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.prec != first.prec || comp.sgnd != first.sgnd || comp.dx != first.dx || comp.dy != first.dy)
            return EC_CorruptedData; // subsampled or mixed components cannot be interleaved
    }
    // An empty or reversed extent becomes 0, which makes `needed` 0 and is refused below. That
    // also guards the division by imageWidth in the copy loop.
    const Uint32 imageWidth = image->x1 > image->x0 ? image->x1 - image->x0 : 0;
    const Uint32 imageHeight = image->y1 > image->y0 ? image->y1 - image->y0 : 0;
    const Uint32 sampleBytes = bytesForBits(first.prec);
    const DJ2KFrameLayout& L = m_layout;
    if (L.columns != 0) {
        if (imageWidth != L.columns || imageHeight != L.rows || components != L.samplesPerPixel)
            return EC_CorruptedData;
        // Samples wider than the frame's are cut only when the dataset says the
        // values fit (an 8-bit image stored with a 16-bit codestream).
        if (sampleBytes > L.bytesPerSample && (L.bitsStored == 0 || L.bitsStored > 8 * L.bytesPerSample))
            return EC_CorruptedData;
    }
    // With a layout the dataset's sample width decides, so narrower codestream samples are widened
    // to it. A 512 x 512 image with one component of two bytes needs 524288 bytes.
    const std::uint64_t outBytes = L.columns != 0 ? L.bytesPerSample : sampleBytes;
    const std::uint64_t needed = std::uint64_t(imageWidth) * imageHeight * components * outBytes;
    if (needed == 0 || needed > kMaxFrameBytes || needed > frameSize)
        return EC_CorruptedData;

    if (!opj_decode(codec.get(), stream.get(), image.get()))
        return EC_IllegalParameter;
    // The result is not tested: the samples are in the image by now, and the loop below checks
    // that each component is complete.
    opj_end_decompress(codec.get(), stream.get());
    // Releases the stream buffer before the samples are copied, since nothing reads from the
    // stream after this.
    stream.reset();

    // Every component must deliver exactly the announced samples.
    for (Uint32 c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        const Uint32 wr = ceilDivPow2(comp.w, comp.factor);
        const Uint32 hr = ceilDivPow2(comp.h, comp.factor);
        // The last condition keeps the row stride comp.w at least as wide as the image, so that
        // the index in the copy loop stays inside its row.
        if (comp.data == nullptr || wr != imageWidth || hr != imageHeight || comp.w < wr)
            return EC_CorruptedData;
    }

    const std::uint64_t pixels = std::uint64_t(imageWidth) * imageHeight;
    for (Uint32 c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // The components were found to agree above, so each round stores the same values. A
        // precision of 12 gives 12 bits stored and 16 bits allocated.
        m_pixelRepresentation = comp.sgnd ? 1 : 0;
        m_bitsStored = static_cast<Uint16>(comp.prec);
        m_bitsAllocated = static_cast<Uint16>(8 * bytesForBits(comp.prec));
        const OPJ_INT32* samples = comp.data;
        for (std::uint64_t j = 0; j < pixels; ++j) {
            // Row times stride plus column: in an image 512 wide, j = 515 is row 1, column 3, and
            // reads samples[comp.w + 3].
            const OPJ_INT32 value = samples[(j / imageWidth) * comp.w + (j % imageWidth)];
            // Component 2 of pixel 1 in an RGB image goes to 2 + 1 * 3 = 5, which gives the order
            // RGBRGB.
            const std::uint64_t at = c + j * components;
            // The low bytes of the 32-bit value: narrower widths cut, wider ones
            // carry the sign because OpenJPEG hands out sign-extended values.
            switch (outBytes) {
            case 1:
                // The value -1 is stored as FF here and as FFFF in two bytes. A value that does
                // not fit loses its high part: 300 becomes 44.
                frame[at] = static_cast<Uint8>(value);
                break;
            case 2:
                reinterpret_cast<Uint16*>(frame)[at] = static_cast<Uint16>(value);
                break;
            default:
                reinterpret_cast<Uint32*>(frame)[at] = static_cast<Uint32>(value);
                break;
            }
        }
    }
    return EC_Normal;
}

// --- DJ2KCodecDecoder -----------------------------------------------------------

namespace {
// The frames a pixel sequence of `items` items (the offset table first) can
// hold: the stated count, at most one per fragment and at least one.
Sint32 framesInSequence(Sint32 stated, Uint32 items)
{
    // Four items hold three fragments, so a stated count of 10 becomes 3. This keeps the callers
    // from making room for frames that have no data.
    if (stated >= static_cast<Sint32>(items))
        stated = static_cast<Sint32>(items) - 1;
    return stated < 1 ? 1 : stated;
}

// The codec's decoder, told the layout of the frames it must produce; null
// when out of memory.
std::unique_ptr<DJ2KDecoder> makeDecoder(const DJ2KCodecDecoder& codec, const DcmRepresentationParameter* fromParam,
                                         const DJ2KCodecParameter* parameter, Uint16 bitsAllocated,
                                         const DJ2KFrameLayout& layout)
{
    std::unique_ptr<DJ2KDecoder> decoder(codec.createDecoderInstance(fromParam, parameter, bitsAllocated));
    // Only a DJ2KDecompress takes a layout. The cast gives null for another kind of decoder and
    // for a failed creation, and in both cases the pointer is returned as it is.
    if (auto* decompress = dynamic_cast<DJ2KDecompress*>(decoder.get()))
        decompress->setExpectedLayout(layout);
    return decoder;
}
} // namespace

Uint16 DJ2KCodecDecoder::decodedBitsAllocated(Uint16 bitsAllocated, Uint16 bitsStored)
{
    // Never less than the stored bits: 8 allocated with 12 stored gives 12, the same adjustment
    // that decode makes for itself.
    return std::max(bitsAllocated, bitsStored);
}

DJ2KDecoder* DJ2KCodecDecoder::createDecoderInstance(const DcmRepresentationParameter*, const DJ2KCodecParameter* cp,
                                                     Uint16 bitsAllocated) const
{
    // The nothrow form returns null when memory is short; the codec's methods turn that into
    // EC_MemoryExhausted instead of letting an exception pass through DCMTK.
    return new (std::nothrow) DJ2KDecompress(cp, bitsAllocated);
}

OFBool DJ2KCodecDecoder::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const
{
    const DcmXfer newRep(newRepType);
    // Accepts one direction only: from this codec's own transfer syntax to an uncompressed one.
    return oldRepType == supportedTransferSyntax() && !newRep.isEncapsulated();
}

OFCondition DJ2KCodecDecoder::encode(const Uint16*, const Uint32, const DcmRepresentationParameter*, DcmPixelSequence*&,
                                     const DcmCodecParameter*, DcmStack&, OFBool&) const
{
    // This codec only decompresses, so both encode overloads refuse.
    return EC_IllegalCall;
}

OFCondition DJ2KCodecDecoder::encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                                     const DcmRepresentationParameter*, DcmPixelSequence*&, const DcmCodecParameter*,
                                     DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

// Decompresses all frames into one new array owned by uncompressedPixelData, then rewrites the
// attributes the decoded pixels have changed. The attributes are touched only after every frame
// has decoded, so a frame that fails leaves the dataset's description as it was.
OFCondition DJ2KCodecDecoder::decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                                     DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                                     const DcmStack& objStack, OFBool& removeOldRep) const
{
    const auto* parameter = dynamic_cast<const DJ2KCodecParameter*>(cp);
    // The decoder is given a pointer to the parameter. `defaults` is declared before the decoder
    // and so outlives it.
    DJ2KCodecParameter defaults;
    if (parameter == nullptr)
        parameter = &defaults;
    if (pixSeq == nullptr)
        return EC_CorruptedData;

    // The top of the stack is the pixel data element and the object below it is the dataset or
    // item that holds it. The caller's stack is const, so a copy is popped.
    DcmStack stack(objStack);
    stack.pop();
    DcmObject* holder = stack.top();
    if (holder == nullptr || (holder->ident() != EVR_dataset && holder->ident() != EVR_item))
        return EC_InvalidTag;
    auto* dataset = static_cast<DcmItem*>(holder);

    Uint16 samplesPerPixel = 0, rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0,
           pixelRepresentation = 0;
    OFCondition result = dataset->findAndGetUint16(DCM_SamplesPerPixel, samplesPerPixel);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_Rows, rows);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_Columns, columns);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_BitsStored, bitsStored);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_HighBit, highBit);
    if (result.good())
        result = dataset->findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation);
    if (result.bad())
        return result;
    const OFBool isSigned = pixelRepresentation != 0;
    // The sample size must hold all stored bits: 8 allocated with 12 stored becomes 12 and thus
    // two bytes per sample. BitsAllocated in the dataset is brought into line near the end.
    if (bitsAllocated < bitsStored)
        bitsAllocated = bitsStored;
    const Uint32 sampleBytes = bytesForBits(bitsAllocated);
    if (sampleBytes == 0 || rows == 0 || columns == 0 || samplesPerPixel == 0)
        return EC_CorruptedData;

    Sint32 numberOfFrames = 1;
    // Remembered because NumberOfFrames is written back at the end if it was there before, or if
    // there is more than one frame.
    const bool framesPresent = dataset->findAndGetSint32(DCM_NumberOfFrames, numberOfFrames).good();
    if (!framesPresent)
        numberOfFrames = 1;
    const char* sopClass = nullptr;
    dataset->findAndGetString(DCM_SOPClassUID, sopClass);
    const Uint32 items = static_cast<Uint32>(pixSeq->card());
    // Item 0 is the offset table, so fewer than two items means no compressed data.
    if (items < 2)
        return EC_CorruptedData;
    numberOfFrames = framesInSequence(numberOfFrames, items);

    Uint32 firstLength = 0;
    const Uint8* firstData = fragmentData(pixSeq, 1, firstLength);
    if (firstData == nullptr)
        return EC_CorruptedData;
    // Tested before a decoder or the output array is made. The distinct error code says that this
    // is no JPEG 2000 data, as opposed to damaged data.
    if (firstLength < 12 || detectJ2KFormat(firstData, firstLength) < 0)
        return EC_CannotChangeRepresentation;

    // The layout is filled by position: columns, rows, samples per pixel, bytes per sample, bits
    // stored. Columns come before rows.
    std::unique_ptr<DJ2KDecoder> decoder = makeDecoder(*this, fromRepParam, parameter, bitsAllocated,
                                                       {columns, rows, samplesPerPixel, sampleBytes, bitsStored});
    if (!decoder)
        return EC_MemoryExhausted;

    const std::uint64_t frameSize = std::uint64_t(sampleBytes) * columns * rows * samplesPerPixel;
    // DICOM values have an even length, and the array is requested in 16-bit words. One 3 x 3
    // frame with one byte per sample has 9 bytes, is rounded up to 10 and takes five words.
    std::uint64_t totalSize = frameSize * static_cast<std::uint64_t>(numberOfFrames);
    if (totalSize & 1)
        ++totalSize;
    // The pixel data element's length field is 32 bits.
    if (totalSize > 0xFFFFFFF0u)
        return EC_CorruptedData;
    Uint16* pixelData16 = nullptr;
    result = uncompressedPixelData.createUint16Array(static_cast<Uint32>(totalSize / 2), pixelData16);
    if (result.bad())
        return result;
    auto* pixelData8 = reinterpret_cast<Uint8*>(pixelData16);

    EP_Interpretation colorModel = EPI_Unknown;
    bool colorByPlane = false;
    Uint32 currentItem = 1;
    for (Sint32 frame = 0; frame < numberOfFrames && result.good(); ++frame) {
        result = decoder->init();
        if (result.bad())
            break;
        // Frames are taken in order, and each begins at the item where the previous one ended. A
        // wrong end would therefore shift all frames after it.
        const Uint32 endItem = frameEndItem(pixSeq, currentItem, static_cast<Uint32>(frame), numberOfFrames);
        std::vector<Uint8> compressed = gatherFragments(pixSeq, currentItem, endItem);
        if (compressed.empty()) {
            result = EC_CorruptedData;
            break;
        }
        currentItem = endItem;
        // Frames lie directly behind one another without padding; only the array as a whole is
        // rounded up to an even size.
        Uint8* target = pixelData8 + frameSize * static_cast<std::uint64_t>(frame);
        result = decoder->decode(compressed.data(), compressed.size(), target, static_cast<std::size_t>(frameSize),
                                 isSigned);
        if (result.bad())
            break;
        // The colour model and the plane order are settled with the first frame and then hold for
        // all frames, since the dataset has one value for each.
        if (frame == 0) {
            colorModel = decompressedModelOf(*decoder, dataset);
            // 0 lets the SOP class and colour model decide, 2 asks for planes, and other values
            // leave the samples interleaved as the decoder wrote them.
            switch (parameter->planarConfiguration) {
            case 0:
                colorByPlane = needsColorByPlane(sopClass, colorModel);
                break;
            case 2:
                colorByPlane = true;
                break;
            default:
                colorByPlane = false;
                break;
            }
        }
        if (samplesPerPixel == 3 && colorByPlane) {
            if (sampleBytes == 1)
                convertToColorByPlane8(result, target, columns, rows);
            else if (sampleBytes == 2)
                convertToColorByPlane16(result, reinterpret_cast<Uint16*>(target), columns, rows);
        }
    }
    if (result.bad())
        return result;

    // The bytes were written in order, but the element holds 16-bit words in the machine's byte
    // order. On a little-endian machine this changes nothing; on a big-endian one it swaps each
    // pair.
    if (decoder->bytesPerSample() == 1 && sampleBytes == 1)
        result = swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, pixelData16, static_cast<Uint32>(totalSize),
                                 sizeof(Uint16));

    if (result.good()) {
        switch (colorModel) {
        case EPI_Monochrome2:
            result = dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
            if (result.good())
                result = dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
            break;
        case EPI_RGB:
            result = dataset->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
            if (result.good())
                result = dataset->putAndInsertUint16(DCM_SamplesPerPixel, 3);
            break;
        case EPI_YBR_Full:
            result = dataset->putAndInsertString(DCM_PhotometricInterpretation, "YBR_FULL");
            if (result.good())
                result = dataset->putAndInsertUint16(DCM_SamplesPerPixel, 3);
            break;
        // Other models, MONOCHROME1 and palette colour among them, are not changed by decoding, so
        // the dataset's text stays.
        default:
            break;
        }
    }
    if (result.good() && samplesPerPixel > 1)
        result = dataset->putAndInsertUint16(DCM_PlanarConfiguration, colorByPlane ? 1 : 0);

    if (result.good()) {
        // The frame keeps the dataset's sample width; precision and signedness
        // come from the codestream.
        Uint16 datasetBitsAllocated = 0;
        // Read again because the local bitsAllocated may have been raised above the dataset's
        // value. For 8 allocated and 12 stored the dataset still says 8 while the samples take two
        // bytes, so 16 is written.
        dataset->findAndGetUint16(DCM_BitsAllocated, datasetBitsAllocated);
        if (datasetBitsAllocated != 8 * sampleBytes)
            result = dataset->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(8 * sampleBytes));
        // If the dataset says 16 bits stored and the codestream has 12, BitsStored becomes 12 and
        // HighBit 11. Narrowed samples keep the dataset's values, since the codestream's precision
        // no longer describes the bytes written.
        if (result.good() && !isNarrowed(bitsStored, *decoder) && decoder->bitsStored() <= 8 * sampleBytes) {
            if (decoder->bitsStored() != bitsStored)
                result = dataset->putAndInsertUint16(DCM_BitsStored, decoder->bitsStored());
            if (result.good() && decoder->bitsStored() != highBit + 1)
                result = dataset->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(decoder->bitsStored() - 1));
        }
        if (result.good() && decoder->pixelRepresentation() != pixelRepresentation)
            result = dataset->putAndInsertUint16(DCM_PixelRepresentation, decoder->pixelRepresentation());
    }
    if (result.good() && (framesPresent || numberOfFrames > 1)) {
        char text[16];
        // NumberOfFrames is a decimal string in DICOM. The count written is the one actually
        // decoded, which may be lower than the one stated before.
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(numberOfFrames));
        result = dataset->putAndInsertString(DCM_NumberOfFrames, text);
    }
    // Tells DCMTK that the compressed representation is outdated, because the attributes now
    // describe the decompressed pixels. It is set only after everything has succeeded.
    if (result.good())
        removeOldRep = OFTrue;
    decoder.reset();

    // A new instance UID is given only when the parameter asks for it, and only for the main
    // dataset: pixel data inside a sequence item, such as an icon, is no instance of its own.
    if (result.good() && holder->ident() == EVR_dataset && parameter->uidCreation == 1)
        result = DcmCodec::newInstance(dataset, nullptr, nullptr, nullptr);
    return result;
}

namespace {
OFCondition requireUint16(DcmItem* dataset, const DcmTagKey& key, Uint16& value)
{
    // Turns DCMTK's lookup errors into more telling ones: an absent element gives
    // EC_MissingAttribute and one without a usable value EC_MissingValue. Other errors are logged
    // and passed on unchanged.
    OFCondition result = dataset->findAndGetUint16(key, value);
    if (result.good())
        return result;
    DcmTag tag(key);
    if (result == EC_TagNotFound) {
        OFLOG_WARN(j2kLogger, "mandatory element " << tag.getTagName() << " " << key << " is missing");
        return EC_MissingAttribute;
    }
    if (result == EC_IllegalParameter || result == EC_IllegalCall) {
        OFLOG_WARN(j2kLogger, "no value for mandatory element " << tag.getTagName() << " " << key);
        return EC_MissingValue;
    }
    OFLOG_WARN(j2kLogger,
               "cannot retrieve value of element " << tag.getTagName() << " " << key << ": " << result.text());
    return result;
}
} // namespace

// Decodes a single frame into the caller's buffer and reports its colour model as text.
// startFragment goes both ways: on entry it is the frame's first item, or 0 if unknown, and on
// return it is the item after the frame, so that a caller reading frames in sequence saves the
// search. The dataset's attributes are read but not changed.
OFCondition DJ2KCodecDecoder::decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                                          const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo,
                                          Uint32& startFragment, void* buffer, Uint32 bufSize,
                                          OFString& decompressedColorModel) const
{
    if (dataset == nullptr)
        return EC_IllegalParameter;
    if (dataset->ident() != EVR_dataset && dataset->ident() != EVR_item)
        return EC_CorruptedData;
    if (fromPixSeq == nullptr || buffer == nullptr)
        return EC_IllegalParameter;
    const auto* parameter = dynamic_cast<const DJ2KCodecParameter*>(cp);
    DJ2KCodecParameter defaults;
    if (parameter == nullptr)
        parameter = &defaults;

    Uint16 samplesPerPixel = 0, rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0,
           pixelRepresentation = 0, planarConfiguration = 0;
    OFCondition result = requireUint16(dataset, DCM_SamplesPerPixel, samplesPerPixel);
    if (result.good())
        result = requireUint16(dataset, DCM_Rows, rows);
    if (result.good())
        result = requireUint16(dataset, DCM_Columns, columns);
    if (result.good())
        result = requireUint16(dataset, DCM_BitsAllocated, bitsAllocated);
    if (result.good())
        result = requireUint16(dataset, DCM_BitsStored, bitsStored);
    if (result.good())
        result = requireUint16(dataset, DCM_HighBit, highBit);
    if (result.good())
        result = requireUint16(dataset, DCM_PixelRepresentation, pixelRepresentation);
    OFString photometric;
    if (result.good()) {
        result = dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        if (result == EC_TagNotFound) {
            OFLOG_WARN(j2kLogger, "mandatory element PhotometricInterpretation " << DCM_PhotometricInterpretation
                                                                                 << " is missing");
            result = EC_MissingAttribute;
        }
    }
    // PlanarConfiguration is required only for several samples per pixel, as it has no meaning for
    // a single one. Otherwise the local value stays 0.
    if (result.good() && samplesPerPixel > 1)
        result = requireUint16(dataset, DCM_PlanarConfiguration, planarConfiguration);
    if (result.bad())
        return result;
    const OFBool isSigned = pixelRepresentation != 0;
    const Uint32 sampleBytes = bytesForBits(bitsAllocated);
    if (sampleBytes == 0 || rows == 0 || columns == 0 || samplesPerPixel == 0)
        return EC_CorruptedData;

    Sint32 numberOfFrames = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, numberOfFrames).bad())
        numberOfFrames = 1;
    const Uint32 items = static_cast<Uint32>(fromPixSeq->card());
    if (items < 2)
        return EC_CorruptedData;
    // The count is lowered to the fragments present before frameNo is compared with it, so a frame
    // that is stated but has no data is refused here.
    numberOfFrames = framesInSequence(numberOfFrames, items);
    if (frameNo >= static_cast<Uint32>(numberOfFrames))
        return EC_IllegalParameter;

    // Item 0 is the offset table and never starts a frame, which leaves 0 free to mean "not
    // known".
    if (startFragment == 0) {
        result = DcmCodec::determineStartFragment(frameNo, numberOfFrames, fromPixSeq, startFragment);
        if (result.bad())
            return result;
    }
    if (startFragment >= items)
        return EC_IllegalParameter;

    DcmPixelItem* firstItem = nullptr;
    if (fromPixSeq->getItem(firstItem, startFragment).bad() || firstItem == nullptr)
        return EC_CorruptedData;
    Uint32 firstLength = 0;
    const Uint8* firstData = fragmentData(fromPixSeq, startFragment, firstLength);
    if (firstData == nullptr)
        return EC_CorruptedData;
    if (detectJ2KFormat(firstData, firstLength) < 0)
        return EC_CannotChangeRepresentation;

    std::unique_ptr<DJ2KDecoder> decoder = makeDecoder(*this, fromParam, parameter, bitsAllocated,
                                                       {columns, rows, samplesPerPixel, sampleBytes, bitsStored});
    if (!decoder)
        return EC_MemoryExhausted;
    const std::uint64_t frameSize = std::uint64_t(sampleBytes) * columns * rows * samplesPerPixel;
    // Recorded instead of returned: from here on each step runs only while the result is good, so
    // that an error still reaches the clean-up at the end.
    if (frameSize > bufSize)
        result = EC_IllegalParameter;

    if (result.good())
        result = decoder->init();
    if (result.good()) {
        const Uint32 endItem = frameEndItem(fromPixSeq, startFragment, frameNo, numberOfFrames);
        std::vector<Uint8> compressed = gatherFragments(fromPixSeq, startFragment, endItem);
        if (compressed.empty())
            result = EC_CorruptedData;
        else {
            result = decoder->decode(compressed.data(), compressed.size(), static_cast<Uint8*>(buffer),
                                     static_cast<std::size_t>(frameSize), isSigned);
            // Moves on even if decoding failed, so that a caller can go on to the next frame after
            // a damaged one.
            startFragment = endItem;
        }
    }
    // Follows the dataset's own setting because the attributes are not rewritten here: the buffer
    // has to fit the PlanarConfiguration the caller sees. In `decode` the codec parameter makes
    // this choice.
    if (result.good() && samplesPerPixel == 3 && planarConfiguration == 1) {
        if (sampleBytes == 1)
            convertToColorByPlane8(result, static_cast<Uint8*>(buffer), columns, rows);
        else if (sampleBytes == 2)
            convertToColorByPlane16(result, static_cast<Uint16*>(buffer), columns, rows);
    }
    // The swap works on pairs of bytes and needs an even length, so for a frame of 9 bytes it
    // covers the first 8.
    if (result.good() && decoder->bytesPerSample() == 1 && sampleBytes == 1)
        result = swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, buffer,
                                 static_cast<Uint32>(frameSize & ~std::uint64_t(1)), sizeof(Uint16));

    if (result.good()) {
        // Begins with the dataset's text, so that a model not named below, such as MONOCHROME1, is
        // reported unchanged.
        decompressedColorModel = photometric;
        if (photometric == "YBR_ICT" || photometric == "YBR_RCT")
            decompressedColorModel = "RGB";
        else {
            switch (decompressedModelOf(*decoder, dataset)) {
            case EPI_YBR_Full:
            case EPI_YBR_Full_422:
            case EPI_YBR_Partial_422:
                decompressedColorModel = "YBR_FULL";
                break;
            case EPI_Monochrome2:
                decompressedColorModel = "MONOCHROME2";
                break;
            case EPI_RGB:
                decompressedColorModel = "RGB";
                break;
            default:
                break;
            }
        }
    }
    decoder.reset();
    // Lets DCMTK drop the fragment's value from memory if it can read it from the file again.
    // firstData points into that value and must not be used after this.
    firstItem->compact();
    return result;
}

OFCondition DJ2KCodecDecoder::determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                              DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                              DcmItem* dataset, OFString& decompressedColorModel) const
{
    // The colour model is known only after decoding, so the first frame is decoded into a
    // temporary buffer that is then thrown away. This costs a full frame each time. A missing
    // dataset or sequence keeps the initial EC_CorruptedData.
    OFCondition result = EC_CorruptedData;
    if (dataset != nullptr && fromPixSeq != nullptr) {
        Uint32 frameSize = 0;
        result = fromPixSeq->getUncompressedFrameSize(dataset, frameSize);
        if (result.good() && frameSize > 0) {
            std::vector<Uint8> buffer;
            try {
                buffer.resize(frameSize);
            } catch (const std::bad_alloc&) {
                return EC_MemoryExhausted;
            }
            OFLOG_DEBUG(j2kLogger, "decompressing first frame to determine the decompressed color model");
            // Frame 0 begins at item 1, right behind the offset table, so decodeFrame need not
            // search for it.
            Uint32 startFragment = 1;
            result = decodeFrame(fromParam, fromPixSeq, cp, dataset, 0, startFragment, buffer.data(), frameSize,
                                 decompressedColorModel);
        } else if (result.good())
            result = EC_CorruptedData;
    }
    if (result.bad())
        OFLOG_ERROR(j2kLogger, "can't decompress first frame: " << result.text());
    return result;
}

// --- registration ---------------------------------------------------------------

namespace {
// The codecs and their shared parameter while they are registered. The pointers are null whenever
// `registered` is false.
struct Registration {
    bool registered = false;
    DJ2KCodecParameter* parameter = nullptr;
    DJ2KDecoderLossless* lossless = nullptr;
    DJ2KDecoderLosslessOnly* losslessOnly = nullptr;
};
Registration& registration()
{
    // A local static is created at the first call, so registration also works during the start-up
    // of other static objects.
    static Registration state;
    return state;
}
} // namespace

// Registers two codecs that share one parameter object; further calls do nothing until cleanup has
// run. DCMTK's list keeps the pointers without owning them, so the objects must stay alive until
// they are deregistered.
void DJ2KDecoderRegistration::registerCodecs()
{
    Registration& r = registration();
    if (r.registered)
        return;
    r.parameter = new DJ2KCodecParameter();
    r.lossless = new DJ2KDecoderLossless();
    r.losslessOnly = new DJ2KDecoderLosslessOnly();
    DcmCodecList::registerCodec(r.lossless, nullptr, r.parameter);
    DcmCodecList::registerCodec(r.losslessOnly, nullptr, r.parameter);
    r.registered = true;
}

// Undoes registerCodecs and does nothing if there is no registration. The codecs leave DCMTK's
// list before they are deleted, as the list would otherwise hold dangling pointers.
void DJ2KDecoderRegistration::cleanup()
{
    Registration& r = registration();
    if (!r.registered)
        return;
    DcmCodecList::deregisterCodec(r.lossless);
    DcmCodecList::deregisterCodec(r.losslessOnly);
    delete r.lossless;
    delete r.losslessOnly;
    delete r.parameter;
    // Clears the pointers and the flag, so a second cleanup has no effect and registerCodecs can
    // be called again.
    r = Registration{};
}

bool DJ2KDecoderRegistration::isRegistered()
{
    return registration().registered;
}
