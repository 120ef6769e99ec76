#include "objects/CodecRegistration.h"

#include "j2kLib/DJDecoderJ2k.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecext.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djdecpro.h>
#include <dcmtk/dcmjpeg/djdecsps.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The colour clues of a JPEG stream's header, read up to its frame header.
struct JpegColourClues {
    bool jfif = false;
    bool adobe = false; // an Adobe segment long enough to hold its transform flag
    int components = 0;
    Uint8 ids[3] = {0, 0, 0};
};

JpegColourClues ReadColourClues(const Uint8* data, std::size_t size)
{
    JpegColourClues clues;
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return clues;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return clues;
        const Uint8 marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return clues;
        const Uint8* payload = data + pos + 4;
        const std::size_t payloadSize = length - 2;
        if (marker == 0xE0 && payloadSize >= 5 && std::memcmp(payload, "JFIF\0", 5) == 0)
            clues.jfif = true;
        else if (marker == 0xEE && payloadSize >= 12 && std::memcmp(payload, "Adobe", 5) == 0)
            clues.adobe = true;
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (payloadSize >= 6) {
                clues.components = payload[5];
                for (std::size_t k = 0; k < 3 && 6 + 3 * k < payloadSize; ++k)
                    clues.ids[k] = payload[6 + 3 * k];
            }
            return clues;
        } else if (marker == 0xDA)
            return clues;
        pos += 2 + length;
    }
    return clues;
}

// The JPEG library decides a three-component stream's colours by its JFIF or
// Adobe segment and, without either, by the component ids: 1, 2, 3 (the JFIF
// numbering) is YCbCr and 'R', 'G', 'B' is RGB. Any other ids carry no
// colour model, and the library then guesses YCbCr; those streams are in the
// colour model the dataset names, so an RGB one is decoded without the
// transform.
bool StreamIsUntransformedRgb(const DcmPixelSequence* sequence, DcmItem* dataset)
{
    if (sequence == nullptr || dataset == nullptr)
        return false;
    OFString photometric;
    if (dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric).bad() || photometric != "RGB")
        return false;
    DcmPixelItem* fragment = nullptr;
    if (const_cast<DcmPixelSequence*>(sequence)->getItem(fragment, 1).bad() || fragment == nullptr)
        return false;
    Uint8* data = nullptr;
    if (fragment->getUint8Array(data).bad() || data == nullptr)
        return false;
    const JpegColourClues clues = ReadColourClues(data, fragment->getLength());
    if (clues.components != 3 || clues.jfif || clues.adobe)
        return false;
    const bool jfifIds = clues.ids[0] == 1 && clues.ids[1] == 2 && clues.ids[2] == 3;
    const bool rgbIds = clues.ids[0] == 'R' && clues.ids[1] == 'G' && clues.ids[2] == 'B';
    return !jfifIds && !rgbIds;
}

DcmItem* PixelDataParent(const DcmStack& stack)
{
    DcmStack copy(stack);
    if (copy.card() < 2)
        return nullptr;
    copy.pop(); // the pixel data element
    DcmObject* parent = copy.top();
    return parent && (parent->ident() == EVR_dataset || parent->ident() == EVR_item) ? static_cast<DcmItem*>(parent)
                                                                                     : nullptr;
}

// One of DCMTK's lossy JPEG decoders that keeps RGB streams without colour
// clues untransformed; every other stream goes the registered way.
template <class Base> class ColourCluesDecoder final : public Base
{
public:
    ColourCluesDecoder() : m_untransformed(ECC_lossyYCbCr, EDC_never, EUC_default, EPC_default) {}

    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp, const DcmStack& objStack,
                       OFBool& removeOldRep) const override
    {
        return Base::decode(fromRepParam, pixSeq, uncompressedPixelData, Choose(cp, pixSeq, PixelDataParent(objStack)),
                            objStack, removeOldRep);
    }

    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo, Uint32& startFragment,
                            void* buffer, Uint32 bufSize, OFString& decompressedColorModel) const override
    {
        return Base::decodeFrame(fromParam, fromPixSeq, Choose(cp, fromPixSeq, dataset), dataset, frameNo,
                                 startFragment, buffer, bufSize, decompressedColorModel);
    }

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset, OFString& decompressedColorModel) const override
    {
        return Base::determineDecompressedColorModel(fromParam, fromPixSeq, Choose(cp, fromPixSeq, dataset), dataset,
                                                     decompressedColorModel);
    }

private:
    const DcmCodecParameter* Choose(const DcmCodecParameter* registered, DcmPixelSequence* sequence,
                                    DcmItem* dataset) const
    {
        return StreamIsUntransformedRgb(sequence, dataset) ? &m_untransformed : registered;
    }

    DJCodecParameter m_untransformed;
};

struct LossyJpegDecoders {
    DJCodecParameter parameter{ECC_lossyYCbCr, EDC_guessLossyOnly, EUC_default, EPC_default};
    DJ_RPLossy representation;
    std::vector<std::unique_ptr<DcmCodec>> codecs;
};

LossyJpegDecoders*& LossyDecoders()
{
    static LossyJpegDecoders* decoders = nullptr;
    return decoders;
}

} // namespace

CDecoderRegistration::CDecoderRegistration()
{
    DcmRLEDecoderRegistration::registerCodecs(OFFalse, OFFalse);
    // The lossy JPEG decoders first: the codec list answers with the first
    // codec that takes a transfer syntax, so DCMTK's own ones below only serve
    // the lossless processes.
    if (LossyDecoders() == nullptr) {
        auto* decoders = new LossyJpegDecoders;
        decoders->codecs.push_back(std::make_unique<ColourCluesDecoder<DJDecoderBaseline>>());
        decoders->codecs.push_back(std::make_unique<ColourCluesDecoder<DJDecoderExtended>>());
        decoders->codecs.push_back(std::make_unique<ColourCluesDecoder<DJDecoderSpectralSelection>>());
        decoders->codecs.push_back(std::make_unique<ColourCluesDecoder<DJDecoderProgressive>>());
        for (const auto& codec : decoders->codecs)
            DcmCodecList::registerCodec(codec.get(), &decoders->representation, &decoders->parameter);
        LossyDecoders() = decoders;
    }
    // Colour-space conversion guessed for lossy images only; DCMTK 3.6 has no
    // preserve-bits-stored switch (it never changes Bits Stored here).
    DJDecoderRegistration::registerCodecs(EDC_guessLossyOnly, EUC_default, EPC_default, OFFalse, OFFalse, OFFalse);
    DJLSDecoderRegistration::registerCodecs();
    DJ2KDecoderRegistration::registerCodecs();
}

CDecoderRegistration::~CDecoderRegistration()
{
    DcmRLEDecoderRegistration::cleanup();
    if (LossyJpegDecoders* decoders = LossyDecoders()) {
        for (const auto& codec : decoders->codecs)
            DcmCodecList::deregisterCodec(codec.get());
        delete decoders;
        LossyDecoders() = nullptr;
    }
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJ2KDecoderRegistration::cleanup();
}

CEncoderRegistration::CEncoderRegistration()
{
    DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_default, OFFalse, 0, 0, 0, OFTrue, ESS_422, OFTrue,
                                          OFFalse, 0, 0, 0.0, 0.0, 0, 0, 0, 0, OFTrue, OFFalse, OFFalse, OFFalse,
                                          OFTrue);
    DcmRLEEncoderRegistration::registerCodecs(OFFalse, 0, OFTrue, OFFalse);
}

CEncoderRegistration::~CEncoderRegistration()
{
    DJEncoderRegistration::cleanup();
    DcmRLEEncoderRegistration::cleanup();
}
