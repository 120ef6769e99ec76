#pragma once
// JPEG 2000 decoders for DCMTK's codec list (transfer syntaxes
// 1.2.840.10008.1.2.4.90 and 1.2.840.10008.1.2.4.91), decompressing through
// OpenJPEG. They only decode; there is no JPEG 2000 encoder.
//
// Naming follows DCMTK's own codecs (DJ2K prefix, lower camel case methods,
// OFCondition results) because these classes live inside DCMTK's machinery.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimgle/diutils.h>

#include <cstddef>
#include <cstdint>

class DcmItem;
class DcmPixelSequence;

// Settings shared by both decoders.
class DJ2KCodecParameter : public DcmCodecParameter
{
public:
    DJ2KCodecParameter() = default;
    DJ2KCodecParameter(const DJ2KCodecParameter&) = default;
    ~DJ2KCodecParameter() override = default;

    DcmCodecParameter* clone() const override { return new DJ2KCodecParameter(*this); }
    const char* className() const override { return "DJ2KCodecParameter"; }

    // 0 automatic (from the SOP class and colour model), 1 colour by pixel,
    // 2 colour by plane; other values act as colour by pixel.
    Sint32 planarConfiguration = 0;
    // 1 gives a dataset decompressed as a whole a new SOP Instance UID.
    Sint32 uidCreation = 0;
};

// Abstract decompressor of one compressed frame.
class DJ2KDecoder
{
public:
    virtual ~DJ2KDecoder() = default;
    virtual OFCondition init() = 0;
    virtual OFCondition decode(const Uint8* compressed, std::size_t compressedLength, Uint8* frame,
                               std::size_t frameSize, OFBool isSigned) = 0;
    virtual Uint32 bytesPerSample() const = 0;
    virtual EP_Interpretation getDecompressedColorModel() const = 0;
    virtual Uint16 bitsStored() const = 0;
    virtual Uint16 pixelRepresentation() const = 0;
    virtual Uint16 bitsAllocated() const = 0;
};

// What the dataset says one decoded frame must look like. The decompressor
// refuses codestreams that do not match it, so a hostile file can neither
// overrun the frame nor make OpenJPEG allocate for a giant image.
struct DJ2KFrameLayout {
    Uint32 columns = 0;
    Uint32 rows = 0;
    Uint32 samplesPerPixel = 0;
    Uint32 bytesPerSample = 0; // width of one sample in the frame buffer: 1, 2 or 4
    Uint16 bitsStored = 0;     // of the dataset; lets wider codestream samples be cut to the frame's width
};

// Whether a raw codestream's SIZ segment declares the layout's image size
// (with no columns in the layout: an image of at most `frameSize` samples).
// True when the size cannot be read there (a JP2 file, fewer bytes than the
// segment): decoding judges those. The decompressor refuses a frame that
// fails this check, so it needs only the codestream's first 24 bytes.
bool DJ2KCodestreamFitsFrame(const Uint8* data, std::size_t length, const DJ2KFrameLayout& layout,
                             std::size_t frameSize);

// Decompression of one frame (a JP2 file or a raw codestream) over OpenJPEG.
class DJ2KDecompress : public DJ2KDecoder
{
public:
    DJ2KDecompress(const DJ2KCodecParameter* parameter, Uint16 bitsAllocated);
    ~DJ2KDecompress() override = default;

    OFCondition init() override;
    // Decodes into the frame buffer, which must match the expected layout
    // exactly; answers EC_CorruptedData (frame untouched) when it does not.
    OFCondition decode(const Uint8* compressed, std::size_t compressedLength, Uint8* frame, std::size_t frameSize,
                       OFBool isSigned) override;
    Uint32 bytesPerSample() const override { return 1; }
    EP_Interpretation getDecompressedColorModel() const override { return EPI_Unknown; }
    Uint16 bitsStored() const override { return m_bitsStored; }
    Uint16 pixelRepresentation() const override { return m_pixelRepresentation; }
    Uint16 bitsAllocated() const override { return m_bitsAllocated; }

    void setExpectedLayout(const DJ2KFrameLayout& layout) { m_layout = layout; }

private:
    const DJ2KCodecParameter* m_parameter;
    DJ2KFrameLayout m_layout;
    Uint16 m_bitsStored = 0;
    Uint16 m_bitsAllocated;
    Uint16 m_pixelRepresentation = 0;
};

// Common implementation of both decoders.
class DJ2KCodecDecoder : public DcmCodec
{
public:
    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp, const DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo, Uint32& startFragment,
                            void* buffer, Uint32 bufSize, OFString& decompressedColorModel) const override;
    OFCondition encode(const Uint16* pixelData, const Uint32 length, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                       DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;
    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override;
    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset, OFString& decompressedColorModel) const override;

    // Bits Allocated after decompression (kept for callers that ask; DCMTK 3.6 does not).
    static Uint16 decodedBitsAllocated(Uint16 bitsAllocated, Uint16 bitsStored);

    virtual E_TransferSyntax supportedTransferSyntax() const = 0;
    virtual DJ2KDecoder* createDecoderInstance(const DcmRepresentationParameter* toRepParam,
                                               const DJ2KCodecParameter* cp, Uint16 bitsAllocated) const;
};

// 1.2.840.10008.1.2.4.91, JPEG 2000 (lossless or lossy).
class DJ2KDecoderLossless : public DJ2KCodecDecoder
{
public:
    E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000; }
};

// 1.2.840.10008.1.2.4.90, JPEG 2000 (lossless only).
class DJ2KDecoderLosslessOnly : public DJ2KCodecDecoder
{
public:
    E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000LosslessOnly; }
};

// Process-wide registration of the two decoders in DCMTK's codec list.
class DJ2KDecoderRegistration
{
public:
    // Idempotent while registered.
    static void registerCodecs();
    static void cleanup();
    static bool isRegistered();
};

// 1 for a JP2 file, 0 for a raw codestream, -1 otherwise.
int detectJ2KFormat(const Uint8* data, std::size_t length);
// Whether a decoded colour image is stored colour by plane by default.
bool needsColorByPlane(const char* sopClassUid, EP_Interpretation colorModel);
OFCondition convertToColorByPlane8(OFCondition& result, Uint8* frame, Uint32 columns, Uint32 rows);
OFCondition convertToColorByPlane16(OFCondition& result, Uint16* frame, Uint32 columns, Uint32 rows);
