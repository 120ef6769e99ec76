/*
 * Checks a JPEG 2000 decoder plugged into DCMTK, from its signature and colour helpers up to whole
 * images read through DicomImage. Generated cases go one way: ramp makes samples, encodeJ2K turns
 * them into a codestream with OpenJPEG, makeFile wraps the bytes as encapsulated pixel data, and
 * chooseRepresentation or DicomImage makes the decoder give the samples back. Corpus files take
 * the same decoding path without the encoder. The codec registration is shared by the whole
 * process, so a test that decodes must register first and clean up before the next one starts.
 */
#include "j2kLib/DJDecoderJ2k.h"

#include "tests/support/Corpus.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <openjpeg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {
// Registers our decoders for one test and removes them again.
struct J2KRegistered {
    J2KRegistered() { DJ2KDecoderRegistration::registerCodecs(); }
    // Runs also when a failed ASSERT leaves the test early, so the registration cannot leak into
    // RegistrationControlsDecoding, which expects to start with no decoder.
    ~J2KRegistered() { DJ2KDecoderRegistration::cleanup(); }
};

// --- a small JPEG 2000 encoder over OpenJPEG for generated fixtures ---

struct Sink {
    // Holds everything up to the furthest point reached; seeking back does not shorten it.
    std::vector<Uint8> bytes;
    std::size_t position = 0;
};

// Grows the buffer only when the write passes its end. With 100 bytes held and position 10,
// writing 4 bytes replaces bytes 10 to 13 and keeps the rest, which lets the encoder go back and
// patch what it wrote earlier.
OPJ_SIZE_T sinkWrite(void* data, OPJ_SIZE_T n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    if (s->bytes.size() < s->position + n)
        s->bytes.resize(s->position + n);
    std::memcpy(s->bytes.data() + s->position, data, n);
    s->position += n;
    return n;
}
OPJ_OFF_T sinkSkip(OPJ_OFF_T n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    // A skip past the end leaves a gap that the resize fills with zeros, so the length counts
    // skipped bytes too.
    s->position += n;
    if (s->bytes.size() < s->position)
        s->bytes.resize(s->position);
    return n;
}
OPJ_BOOL sinkSeek(OPJ_OFF_T n, void* user)
{
    // Only moves the position. If it lands past the end, the next sinkWrite does the growing.
    static_cast<Sink*>(user)->position = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

// Lossless codestream of interleaved samples (components × width × height).
std::vector<Uint8> encodeJ2K(const std::vector<int>& samples, int width, int height, int components, int precision,
                             bool isSigned, const char* comment = nullptr)
{
    std::vector<opj_image_cmptparm_t> parms(components);
    for (auto& p : parms) {
        std::memset(&p, 0, sizeof p);
        // No subsampling: each component has width × height samples, which the copy loop below
        // relies on.
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = precision;
        p.sgnd = isSigned ? 1 : 0;
    }
    opj_image_t* image =
        opj_image_create(components, parms.data(), components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    // opj_image_create leaves the image area empty, and the encoder takes the size to code from
    // these corners.
    image->x1 = width;
    image->y1 = height;
    // OpenJPEG keeps one plane per component, so the interleaved input is split here: with three
    // components, component 1 of pixel 2 comes from samples[7].
    for (int c = 0; c < components; ++c)
        for (int i = 0; i < width * height; ++i)
            image->comps[c].data[i] = samples[i * components + c];
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // Rate 0 in a single layer means no data is thrown away. With the default reversible wavelet
    // this makes the result lossless, so the tests can compare samples exactly.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    // Two resolutions mean one wavelet split, so an 8 × 6 image has a 4 × 3 low band; small
    // fixtures leave little room for more.
    parameters.numresolution = 2;
    // The reversible colour transform needs three components; a decoder undoes it and gets the
    // input samples back.
    parameters.tcp_mct = components == 3 ? 1 : 0;
    // cp_comment is a plain char pointer, so text supplies a writable buffer that must outlive
    // opj_setup_encoder.
    std::string text = comment ? comment : "";
    if (comment)
        parameters.cp_comment = text.data();
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    Sink sink;
    opj_stream_t* stream = opj_stream_create(0x10000, OPJ_FALSE);
    // There is no free function because the sink lives on the stack and is not the stream's to
    // delete.
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, sinkWrite);
    opj_stream_set_skip_function(stream, sinkSkip);
    opj_stream_set_seek_function(stream, sinkSeek);
    // The steps must run in this order, and a failed one stops the rest. The result is checked
    // only after the three OpenJPEG objects are released.
    const bool ok =
        opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // ASSERT would not compile here, as it returns without a value. After a failure the caller
    // still gets whatever bytes were written.
    EXPECT_TRUE(ok);
    return sink.bytes;
}

// The defaults describe one 8 × 6 frame of unsigned 12-bit samples in 16-bit words, which fits
// ramp(48, 4096) encoded with precision 12. A test changes only the fields it is about.
struct Fixture {
    int columns = 8, rows = 6, samples = 1, bitsAllocated = 16, bitsStored = 12, pixelRepresentation = 0;
    const char* photometric = "MONOCHROME2";
    const char* sopClass = UID_SecondaryCaptureImageStorage;
    int frames = 1;
    // When false the attribute is left out, so a test can see that decoding does not add it.
    bool writeFrames = true;
    // Byte offsets of the frames, counted from the first fragment's item tag. Left empty, the
    // table item is written without a value and frames must be found from the fragments.
    std::vector<Uint32> offsetTable;
    std::vector<std::vector<Uint8>> fragments;
};

// Ownership passes upwards as things are inserted: items to the sequence, the sequence to the
// pixel data, the pixel data to the dataset. Only the file itself is left for the caller to hold.
std::unique_ptr<DcmFileFormat> makeFile(const Fixture& f)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset* ds = file->getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, f.sopClass);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, f.samples);
    ds->putAndInsertString(DCM_PhotometricInterpretation, f.photometric);
    ds->putAndInsertUint16(DCM_Rows, f.rows);
    ds->putAndInsertUint16(DCM_Columns, f.columns);
    ds->putAndInsertUint16(DCM_BitsAllocated, f.bitsAllocated);
    ds->putAndInsertUint16(DCM_BitsStored, f.bitsStored);
    // Samples sit at the low end of the word, so 12 stored bits give high bit 11.
    ds->putAndInsertUint16(DCM_HighBit, f.bitsStored - 1);
    ds->putAndInsertUint16(DCM_PixelRepresentation, f.pixelRepresentation);
    if (f.samples > 1)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    if (f.writeFrames)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(f.frames).c_str());

    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto* table = new DcmPixelItem(DCM_PixelItemTag);
    if (!f.offsetTable.empty())
        table->putUint8Array(reinterpret_cast<const Uint8*>(f.offsetTable.data()), Uint32(4 * f.offsetTable.size()));
    // The offset table must be item 0 even when it is empty; fragments are counted from item 1.
    sequence->insert(table);
    for (const auto& bytes : f.fragments) {
        auto* item = new DcmPixelItem(DCM_PixelItemTag);
        std::vector<Uint8> even = bytes;
        // DICOM item values have even length, so an odd fragment gets a zero byte after its end. A
        // test that cuts a codestream must cut at even places, or this byte would land in the
        // middle of it.
        if (even.size() & 1)
            even.push_back(0);
        item->putUint8Array(even.data(), Uint32(even.size()));
        sequence->insert(item);
    }
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    // The sequence becomes the original representation as it stands; nothing is encoded or checked
    // here, so broken fragments get through to the decoder.
    pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
    ds->insert(pixelData);
    file->getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, UID_JPEG2000LosslessOnlyTransferSyntax);
    // This dataset was not read from a file, so its original transfer syntax has to be brought in
    // line with the pixel data just inserted.
    ds->updateOriginalXfer();
    return file;
}

// Steps by 37 and wraps at modulo, so neighbours differ and a shifted or swapped sample shows up.
// With modulo 256, index 6 gives 222 and index 7 gives 259 − 256 = 3. The offset moves the whole
// range, below zero for signed samples.
std::vector<int> ramp(int count, int modulo, int offset = 0)
{
    std::vector<int> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = (i * 37) % modulo + offset;
    return v;
}

// Copies the words, because the pointer belongs to the dataset. Call it once an uncompressed
// representation is chosen; the count covers all frames, so two 8 × 6 frames give 96.
std::vector<Uint16> decodedWords(DcmDataset* ds)
{
    const Uint16* words = nullptr;
    unsigned long count = 0;
    ds->findAndGetUint16Array(DCM_PixelData, words, &count);
    return std::vector<Uint16>(words, words + count);
}

Uint16 attribute(DcmDataset* ds, const DcmTagKey& key)
{
    Uint16 v = 0xFFFF;
    ds->findAndGetUint16(key, v);
    return v;
}
} // namespace

TEST(J2KDecoder, SignatureTable)
{
    // The expected results are 1 for the two file format signatures, 0 for a bare codestream and
    // -1 for anything else. Twelve bytes are required: the codestream cut to 11 is refused
    // although its first bytes are unchanged.
    const std::vector<Uint8> box = {0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    const std::vector<Uint8> magic = {0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<Uint8> codestream = {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<Uint8> other = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const std::vector<Uint8>* data;
        std::size_t length;
        int expected;
    };
    const Case cases[] = {
        {&box, 12, 1}, {&magic, 12, 1}, {&codestream, 12, 0}, {&other, 12, -1}, {&codestream, 11, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(detectJ2KFormat(c.data->data(), c.length), c.expected);
    EXPECT_EQ(detectJ2KFormat(nullptr, 20), -1);
}

TEST(J2KDecoder, ColorByPlaneRules)
{
    // The first class goes by plane even for RGB, the second only for YBR_Full, and a missing
    // class gives false.
    EXPECT_TRUE(needsColorByPlane("1.2.840.10008.5.1.1.30", EPI_RGB));
    EXPECT_TRUE(needsColorByPlane("1.2.840.10008.5.1.4.1.1.6.1", EPI_YBR_Full));
    EXPECT_FALSE(needsColorByPlane("1.2.840.10008.5.1.4.1.1.6.1", EPI_RGB));
    EXPECT_FALSE(needsColorByPlane(nullptr, EPI_YBR_Full));

    // Two interleaved pixels, (1,2,3) and (4,5,6), are rearranged in place into the planes 1 4, 2
    // 5 and 3 6.
    Uint8 frame[6] = {1, 2, 3, 4, 5, 6};
    OFCondition result;
    convertToColorByPlane8(result, frame, 2, 1);
    EXPECT_TRUE(result.good());
    EXPECT_EQ(std::vector<Uint8>(frame, frame + 6), (std::vector<Uint8>{1, 4, 2, 5, 3, 6}));
    convertToColorByPlane8(result, nullptr, 2, 1);
    EXPECT_EQ(result, EC_IllegalCall);
}

// Lossless JPEG 2000 from the corpus must give the very pixels of the
// uncompressed original, whole-dataset decoding and frame-by-frame alike.
TEST(J2KDecoder, CorpusLosslessMatchesOriginal)
{
    J2KRegistered registered;
    DcmFileFormat original, compressed;
    ASSERT_TRUE(original.loadFile(CorpusFile("MR_small.dcm").toStdString().c_str()).good());
    ASSERT_TRUE(compressed.loadFile(CorpusFile("MR_small_jp2klossless.dcm").toStdString().c_str()).good());

    // Must come before chooseRepresentation: once the dataset holds uncompressed pixels,
    // DicomImage would read those and the frame-by-frame decoder would not be tested.
    DicomImage partial(&compressed, EXS_Unknown, CIF_UsePartialAccessToPixelData, 0, 1);
    ASSERT_EQ(partial.getStatus(), EIS_Normal);

    ASSERT_TRUE(compressed.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    EXPECT_EQ(decodedWords(compressed.getDataset()), decodedWords(original.getDataset()));

    DicomImage whole(&original, EXS_Unknown);
    const auto* a = static_cast<const Sint16*>(partial.getInterData()->getData());
    const auto* b = static_cast<const Sint16*>(whole.getInterData()->getData());
    ASSERT_NE(a, nullptr);
    // Compares 64 × 64 two-byte values, 8192 bytes. The signed casts do not affect a byte
    // comparison.
    EXPECT_EQ(0, std::memcmp(a, b, 64 * 64 * 2));
}

TEST(J2KDecoder, CorpusFilesDecode)
{
    J2KRegistered registered;
    for (const char* name : {"JPEG2000.dcm", "J2K_pixelrep_mismatch.dcm", "GDCMJ2K_TextGBR.dcm", "693_J2KI.dcm"}) {
        SCOPED_TRACE(name);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(CorpusFile(name).toStdString().c_str()).good());
        DicomImage image(&file, EXS_Unknown);
        EXPECT_EQ(image.getStatus(), EIS_Normal) << DicomImage::getString(image.getStatus());
        // Asking for output runs the rendering as well, so the decoded pixels are really used.
        EXPECT_NE(image.getOutputData(8), nullptr);
    }
    // Its codestream header announces a width of billions of pixels.
    DcmFileFormat broken;
    ASSERT_TRUE(broken.loadFile(CorpusFile("JPEG2000-embedded-sequence-delimiter.dcm").toStdString().c_str()).good());
    DicomImage image(&broken, EXS_Unknown);
    EXPECT_NE(image.getStatus(), EIS_Normal);
}

TEST(J2KDecoder, RegistrationControlsDecoding)
{
    const std::string path = CorpusFile("JPEG2000.dcm").toStdString();
    // Loads the file anew on each call. A dataset that was decoded once keeps its uncompressed
    // pixels and would report success even with no decoder registered.
    auto decodes = [&] {
        DcmFileFormat file;
        EXPECT_TRUE(file.loadFile(path.c_str()).good());
        return file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good();
    };
    EXPECT_FALSE(decodes());
    DJ2KDecoderRegistration::registerCodecs();
    DJ2KDecoderRegistration::registerCodecs(); // idempotent
    EXPECT_TRUE(decodes());
    // One cleanup undoes both registrations, so they are not counted.
    DJ2KDecoderRegistration::cleanup();
    EXPECT_FALSE(DJ2KDecoderRegistration::isRegistered());
    EXPECT_FALSE(decodes());
}

// A frame spread over three fragments ends only where a fragment ends with the
// end-of-codestream marker: marker bytes inside a comment do not split it.
TEST(J2KDecoder, FrameBoundariesFollowFragmentEnds)
{
    J2KRegistered registered;
    Fixture f;
    f.frames = 2;
    const auto first = ramp(48, 4096);
    const auto second = ramp(48, 4096, 7);
    auto a = encodeJ2K(first, 8, 6, 1, 12, false, "x\xFF\xD9y");
    auto b = encodeJ2K(second, 8, 6, 1, 12, false);
    // Dividing first and then doubling keeps the cuts even, so makeFile pads nothing inside the
    // codestream. For 200 bytes this gives 66, and the fragments are 66, 66 and 68 bytes long.
    const std::size_t third = (a.size() / 6) * 2;
    f.fragments = {{a.begin(), a.begin() + third},
                   {a.begin() + third, a.begin() + 2 * third},
                   {a.begin() + 2 * third, a.end()},
                   b};
    auto file = makeFile(f);
    DcmDataset* ds = file->getDataset();
    ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    const auto words = decodedWords(ds);
    // No offset table is set, so four fragments must be grouped into two frames of 48 samples by
    // their endings alone.
    ASSERT_EQ(words.size(), 96u);
    for (int i = 0; i < 48; ++i) {
        ASSERT_EQ(words[i], first[i]);
        ASSERT_EQ(words[48 + i], second[i]);
    }
}

TEST(J2KDecoder, OffsetTableLocatesFrames)
{
    J2KRegistered registered;
    Fixture f;
    f.frames = 2;
    const auto first = ramp(48, 4096), second = ramp(48, 4096, 3);
    auto a = encodeJ2K(first, 8, 6, 1, 12, false), b = encodeJ2K(second, 8, 6, 1, 12, false);
    // Padded here and not left to makeFile, because the offset below is worked out from this size.
    if (a.size() & 1)
        a.push_back(0);
    // Frame 0 split in two fragments; the offset table says where frame 1 starts.
    const std::size_t half = (a.size() / 4) * 2;
    f.fragments = {{a.begin(), a.begin() + half}, {a.begin() + half, a.end()}, b};
    // Each fragment before frame 1 counts with its 8-byte item header. If a has 150 bytes, half is
    // 74 and frame 1 starts at 74 + 8 + 76 + 8 = 166.
    f.offsetTable = {0, Uint32(half + 8 + (a.size() - half) + 8)};
    auto file = makeFile(f);
    // Frames count from 0, so this decodes the second one only; a wrong offset would give samples
    // of the first frame or none.
    DicomImage image(file.get(), EXS_Unknown, CIF_UsePartialAccessToPixelData, 1, 1);
    ASSERT_EQ(image.getStatus(), EIS_Normal) << DicomImage::getString(image.getStatus());
    const auto* values = static_cast<const Uint16*>(image.getInterData()->getData());
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(values[i], second[i]);
}

struct AttributeCase {
    const char* name;
    int bitsAllocated, bitsStored, datasetPixelRepresentation, precision;
    bool codestreamSigned;
    int expectBitsStored, expectHighBit, expectPixelRepresentation;
};

TEST(J2KDecoder, AttributesFollowTheCodestream)
{
    J2KRegistered registered;
    // The codestream wins over the dataset: 16-bit data declared as 12 ends with 16 bits stored
    // and high bit 15, and signed data turns the pixel representation to 1. Bits allocated stays
    // as declared.
    const AttributeCase cases[] = {
        {"12-bit signed in unsigned dataset", 16, 12, 0, 12, true, 12, 11, 1},
        {"8-bit", 8, 8, 0, 8, false, 8, 7, 0},
        {"16-bit stored as 12", 16, 12, 0, 16, false, 16, 15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.bitsAllocated = c.bitsAllocated;
        f.bitsStored = c.bitsStored;
        f.pixelRepresentation = c.datasetPixelRepresentation;
        f.writeFrames = false;
        // Signed 12-bit samples start at -(1 << 11) = -2048, so the 48 ramp values run from -2048
        // to 1739 − 2048 = -309 and test the sign extension.
        const int lo = c.codestreamSigned ? -(1 << (c.precision - 1)) : 0;
        auto samples = ramp(48, 1 << c.precision, lo);
        f.fragments = {encodeJ2K(samples, 8, 6, 1, c.precision, c.codestreamSigned)};
        auto file = makeFile(f);
        DcmDataset* ds = file->getDataset();
        ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        EXPECT_EQ(attribute(ds, DCM_BitsAllocated), c.bitsAllocated);
        EXPECT_EQ(attribute(ds, DCM_BitsStored), c.expectBitsStored);
        EXPECT_EQ(attribute(ds, DCM_HighBit), c.expectHighBit);
        EXPECT_EQ(attribute(ds, DCM_PixelRepresentation), c.expectPixelRepresentation);
        EXPECT_FALSE(ds->tagExists(DCM_NumberOfFrames));
        DicomImage image(file.get(), EXS_LittleEndianExplicit);
        ASSERT_EQ(image.getStatus(), EIS_Normal);
        const DiPixel* inter = image.getInterData();
        for (int i = 0; i < 48; ++i) {
            long v = 0;
            // DicomImage chooses the type of its internal values itself, so each is read by its
            // actual type and widened before the comparison.
            switch (inter->getRepresentation()) {
            case EPR_Uint8:
                v = static_cast<const Uint8*>(inter->getData())[i];
                break;
            case EPR_Sint8:
                v = static_cast<const Sint8*>(inter->getData())[i];
                break;
            case EPR_Uint16:
                v = static_cast<const Uint16*>(inter->getData())[i];
                break;
            case EPR_Sint16:
                v = static_cast<const Sint16*>(inter->getData())[i];
                break;
            case EPR_Uint32:
                v = static_cast<const Uint32*>(inter->getData())[i];
                break;
            case EPR_Sint32:
                v = static_cast<const Sint32*>(inter->getData())[i];
                break;
            }
            ASSERT_EQ(v, samples[i]) << i;
        }
    }
}

TEST(J2KDecoder, ColourImagesInterleaveOrGoByPlane)
{
    J2KRegistered registered;
    const auto samples = ramp(8 * 6 * 3, 256);
    for (const bool ultrasound : {false, true}) {
        SCOPED_TRACE(ultrasound ? "ultrasound YBR_FULL" : "YBR_ICT");
        Fixture f;
        f.samples = 3;
        f.bitsAllocated = f.bitsStored = 8;
        f.photometric = ultrasound ? "YBR_FULL" : "YBR_ICT";
        f.sopClass = ultrasound ? "1.2.840.10008.5.1.4.1.1.6.1" : UID_SecondaryCaptureImageStorage;
        f.fragments = {encodeJ2K(samples, 8, 6, 3, 8, false)};
        auto file = makeFile(f);
        DcmDataset* ds = file->getDataset();
        ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
        const char* pi = nullptr;
        ds->findAndGetString(DCM_PhotometricInterpretation, pi);
        // YBR_ICT comes out as RGB, since decoding undoes the colour transform, while the
        // ultrasound image keeps its YBR_FULL label and is stored by plane.
        EXPECT_STREQ(pi, ultrasound ? "YBR_FULL" : "RGB");
        EXPECT_EQ(attribute(ds, DCM_PlanarConfiguration), ultrasound ? 1 : 0);
        const Uint8* bytes = nullptr;
        ds->findAndGetUint8Array(DCM_PixelData, bytes);
        ASSERT_NE(bytes, nullptr);
        // Component 1 of pixel 2 is byte 1 × 48 + 2 = 50 by plane, and byte 2 × 3 + 1 = 7
        // interleaved.
        for (int p = 0; p < 48; ++p)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(bytes[ultrasound ? c * 48 + p : p * 3 + c], samples[p * 3 + c]);
    }
}

// Codestreams that do not match what the dataset declares must fail with a
// clear condition, leave the dataset as it was and never write past a frame.
TEST(J2KDecoder, MismatchedOrBrokenDataFails)
{
    J2KRegistered registered;
    const auto samples = ramp(48, 4096);
    const auto stream = encodeJ2K(samples, 8, 6, 1, 12, false);
    struct Case {
        const char* name;
        int columns, rows, bitsAllocated, bitsStored;
        std::vector<Uint8> fragment;
        OFCondition expected;
    };
    std::vector<Uint8> truncated(stream.begin(), stream.begin() + stream.size() / 2);
    // Ten bytes are fewer than the 12 the signature check needs, so the format cannot be told. The
    // two size cases use an intact codestream of 48 samples against 96 or 24 declared.
    std::vector<Uint8> tiny(stream.begin(), stream.begin() + 10);
    const Case cases[] = {
        {"dataset larger than codestream", 16, 6, 16, 12, stream, EC_CorruptedData},
        {"dataset smaller than codestream", 4, 6, 16, 12, stream, EC_CorruptedData},
        {"first fragment too short", 8, 6, 16, 12, tiny, EC_CannotChangeRepresentation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.columns = c.columns;
        f.rows = c.rows;
        f.bitsAllocated = c.bitsAllocated;
        f.bitsStored = c.bitsStored;
        f.fragments = {c.fragment};
        auto file = makeFile(f);
        DcmDataset* ds = file->getDataset();
        EXPECT_EQ(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr), c.expected);
        // A decoder that wrote its attributes before it had checked the codestream could leave the
        // dataset changed after a failure.
        EXPECT_EQ(attribute(ds, DCM_BitsStored), c.bitsStored);
        // The same data must also be refused when a single frame is asked for, which does not go
        // through chooseRepresentation.
        DicomImage image(file.get(), EXS_Unknown, CIF_UsePartialAccessToPixelData, 0, 1);
        EXPECT_NE(image.getStatus(), EIS_Normal);
    }
    Fixture f;
    f.fragments = {truncated};
    auto file = makeFile(f);
    // Half a codestream must fail, but no particular condition is required.
    EXPECT_TRUE(file->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad());
}

// Random damage to real JPEG 2000 files must never crash or overrun: run
// under the sanitizers in CI, plainly here.
TEST(J2KDecoder, FuzzedCodestreamsNeverCrash)
{
    J2KRegistered registered;
    // The fixed seed gives the same damage on each run, so the file name and round in a failure
    // message are enough to repeat it.
    std::mt19937 random(20261212);
    int refused = 0;
    int decoded = 0;
    for (const char* name : {"JPEG2000.dcm", "MR_small_jp2klossless.dcm"}) {
        DcmFileFormat pristine;
        ASSERT_TRUE(pristine.loadFile(CorpusFile(name).toStdString().c_str()).good());
        DcmPixelData* pixelData = nullptr;
        DcmPixelSequence* seq = nullptr;
        DcmElement* element = nullptr;
        ASSERT_TRUE(pristine.getDataset()->findAndGetElement(DCM_PixelData, element).good());
        pixelData = static_cast<DcmPixelData*>(element);
        ASSERT_TRUE(
            pixelData->getEncapsulatedRepresentation(pristine.getDataset()->getOriginalXfer(), nullptr, seq).good());
        DcmPixelItem* item = nullptr;
        // Item 0 is the offset table, so item 1 is the first fragment, the one that gets damaged.
        ASSERT_TRUE(seq->getItem(item, 1).good());
        Uint8* data = nullptr;
        item->getUint8Array(data);
        const std::vector<Uint8> original(data, data + item->getLength());

        // The remainder picks the kind of damage, so each file gets 50 rounds of each kind.
        for (int round = 0; round < 150; ++round) {
            std::vector<Uint8> bytes = original;
            switch (round % 3) {
            case 0: // flip a few bytes, most of them in the headers
                // The first two hits fall within the first 200 bytes, the other two anywhere. The
                // XOR value is 1 to 255, never 0, so each hit changes its byte.
                for (int k = 0; k < 4; ++k)
                    bytes[random() % std::min<std::size_t>(bytes.size(), k < 2 ? 200 : bytes.size())] ^=
                        Uint8(1 + random() % 255);
                break;
            case 1: // truncate
                // Keeps at least the 12 bytes a signature needs and drops at least one: 1000 bytes
                // become 12 to 999.
                bytes.resize(12 + random() % (bytes.size() - 12));
                break;
            default: // overwrite a run with random bytes
            {
                const std::size_t at = random() % bytes.size();
                // The run stops at the end of the data: starting at byte 90 of 100, it covers 10
                // bytes and not 32.
                for (std::size_t i = at; i < std::min(bytes.size(), at + 32); ++i)
                    bytes[i] = Uint8(random());
            }
            }
            if (bytes.size() & 1)
                bytes.push_back(0);
            // A deep copy, so damage from one round does not carry over into the next.
            DcmFileFormat copy(pristine);
            DcmPixelData* px = nullptr;
            DcmPixelSequence* s = nullptr;
            DcmElement* copied = nullptr;
            copy.getDataset()->findAndGetElement(DCM_PixelData, copied);
            px = static_cast<DcmPixelData*>(copied);
            px->getEncapsulatedRepresentation(copy.getDataset()->getOriginalXfer(), nullptr, s);
            DcmPixelItem* it = nullptr;
            s->getItem(it, 1);
            it->putUint8Array(bytes.data(), Uint32(bytes.size()));
            {
                // Goes first, while only compressed data is there, to exercise single-frame
                // decoding. The block ends the image's life before chooseRepresentation changes
                // the pixel data under it.
                DicomImage image(&copy, EXS_Unknown, CIF_UsePartialAccessToPixelData, 0, 1);
                if (image.getStatus() == EIS_Normal)
                    image.getOutputData(8);
            }
            // Either refused, or decoded into a whole frame of the size the dataset declares.
            DcmDataset* dataset = copy.getDataset();
            if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) {
                ++refused;
                continue;
            }
            ++decoded;
            Uint16 rows = 0, columns = 0, samples = 0, bitsAllocated = 0;
            dataset->findAndGetUint16(DCM_Rows, rows);
            dataset->findAndGetUint16(DCM_Columns, columns);
            dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
            dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
            DcmElement* decodedPixels = nullptr;
            ASSERT_TRUE(dataset->findAndGetElement(DCM_PixelData, decodedPixels).good()) << name << " " << round;
            // At least, not exactly, because an odd length is padded to even. Bits are rounded up
            // to whole bytes, so 64 × 64 single-sample pixels of 16 bits need 4096 × 2 = 8192
            // bytes.
            EXPECT_GE(decodedPixels->getLength(),
                      Uint32(rows) * columns * std::max<Uint16>(samples, 1) * ((bitsAllocated + 7) / 8))
                << name << " " << round;
        }
    }
    // The damage reached the decoder both ways: refused codestreams and ones it could still read.
    EXPECT_GT(refused, 0);
    EXPECT_GT(decoded, 0);
}
