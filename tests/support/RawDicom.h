#pragma once
// Data sets written byte by byte, for files the toolkit's writer will not
// make: elements out of order or repeated, a command group, a misspelt VR,
// zeros between elements, structures nested thousands deep or millions long.

#include <cstdint>

class DcmItem;
#include <functional>
#include <string>
#include <vector>

struct RawSyntax {
    const char* name;
    const char* uid;
    bool explicitVr;
    bool bigEndian;
    bool deflated;
};
extern const RawSyntax kRawExplicitLittle;
extern const RawSyntax kRawImplicitLittle;
extern const RawSyntax kRawExplicitBig;
extern const RawSyntax kRawDeflated;
extern const RawSyntax kRawRle;

constexpr std::uint32_t kRawUndefined = 0xFFFFFFFFu;

// One encoded element with its tag, for splicing into a data set.
struct RawPiece {
    std::uint32_t tag;
    std::string bytes;
};

class RawWriter
{
public:
    explicit RawWriter(const RawSyntax& syntax, int instance = 1) : m_syntax(syntax), m_instance(instance) {}
    const RawSyntax& Syntax() const { return m_syntax; }
    // The SOP Instance UID of what it writes (RawImage and the meta header).
    std::string InstanceUid() const;

    std::string U16(std::uint16_t value) const;
    std::string U32(std::uint32_t value) const;
    std::string Tag(std::uint32_t tag) const;
    // An element with its value padded to an even length (spaces for text,
    // a zero for UI and binary values).
    std::string Element(std::uint32_t tag, const char* vr, std::string value) const;
    // An element whose two VR bytes are `spelling`, read with a 2-byte length;
    // in implicit VR the spelling is not written.
    std::string Misspelt(std::uint32_t tag, const std::string& spelling, std::string value) const;
    // A sequence of undefined length, its items of undefined length.
    std::string Sequence(std::uint32_t tag, const std::vector<std::string>& items) const;
    // Header of a sequence with the given length (undefined when kRawUndefined).
    std::string SequenceHeader(std::uint32_t tag, std::uint32_t length) const;
    std::string ItemHeader(std::uint32_t length) const;
    std::string ItemEnd() const;
    std::string SequenceEnd() const;

    // Preamble, meta header (explicit VR little endian, as always), then the
    // data set, deflated for the deflated syntax.
    std::string File(const std::string& dataset) const;
    // The preamble and meta header alone.
    std::string Head() const;

private:
    RawSyntax m_syntax;
    int m_instance;
};

// The elements of an 8×8, 8-bit monochrome Secondary Capture image in tag
// order, pixel data last; its pixel values are 0 to 63 in order.
std::vector<RawPiece> RawImage(const RawWriter& writer, const std::string& patientId = "ODD");
std::string Joined(const std::vector<RawPiece>& pieces);

// `depth` sequences of one item each, nested, around one Patient's Name,
// with undefined or defined lengths.
std::string RawNested(const RawWriter& writer, int depth, bool definedLengths);

// A raw deflate stream of `bytes`, as the deflated transfer syntax carries a data set.
std::string RawDeflated(const std::string& bytes);

// Writes bytes to a file; false on any error.
bool WriteRawFile(const std::string& path, const std::string& bytes);

// The image followed (in tag order: private group 7FE1, after its creator) by `tail`.
std::string ImageThen(const RawWriter& writer, const std::string& tail);

// Files of sound structure that careless or old writers leave: elements out
// of order (in the middle, at the start, inside an item, after the pixel
// data) or repeated, a command group, a misspelt VR, eight zero bytes
// between two elements. Each is the image with its oddity.
struct RawOddRow {
    std::string name;
    std::function<std::string(const RawWriter&)> dataset;
    bool explicitOnly = false; // a VR spelling has no place in implicit VR
};
std::vector<RawOddRow> RawOddRows();

// Structures the toolkit's parser would not survive or would take minutes
// over: nesting thousands deep, millions of items, fragments or elements,
// elements far out of order, headers the parser reads on from in a way of its
// own into a deep nesting.
struct RawHostileRow {
    std::string name;
    const RawSyntax* syntax;
    std::function<std::string(const RawWriter&)> dataset;
};
std::vector<RawHostileRow> RawHostileRows();

// Structures crafted so that the parser nests deeper than their headers say:
// sequences of 8 bytes that open an item of undefined length (explicit and
// implicit VR), an OB value of undefined length read as a sequence, a UN
// value read as one; `length` elements or levels, beside an image.
std::vector<RawHostileRow> RawCraftedRows(int length);
// The first of those: a private creator and `length` private sequences of 8
// bytes, each opening an item of undefined length.
std::string RawSequenceChain(const RawWriter& writer, int length);

// A data set printed element by element by the toolkit (long values by their
// start and length), its empty elements of tag (0000,0000) (zeros where an
// element belongs) aside.
std::string ToolkitText(DcmItem& dataset);
// Removes those elements from an item and the items under it.
void DropEmptyZeroElements(DcmItem& item);

// A raw deflate stream made piece by piece, long runs of zeros without
// holding them.
class RawDeflater
{
public:
    void Add(const std::string& bytes);
    void Repeat(const std::string& bytes, std::uint64_t count);
    void Zeros(std::uint64_t count);
    // The stream, `last` its end.
    std::string Finish(const std::string& last);

private:
    static std::string Deflated(const std::string& bytes, int flush);
    std::string m_out;
};

// A raw deflate stream of `before`, `zeros` zero bytes and `after`, made
// without holding the zeros.
std::string RawDeflatedZeros(const std::string& before, std::uint64_t zeros, const std::string& after);

// A multi-frame 8-bit image whose `frames` frames of `size` × `size` pixels are
// each a disc of ones on zeros, as a segmentation's masks, after a private OB
// of `zeroBytes` zeros when that is not 0: the whole file in the writer's
// syntax, deflated without holding what it inflates to.
std::string RawMaskFile(const RawWriter& writer, int frames, int size, std::uint64_t zeroBytes = 0);

// An enhanced MR data set of `frames` 1 × 1 frames whose per-frame functional
// groups hold five sequences of one item (frame content, plane position and
// orientation, pixel measures, VOI) and, when asked, a private sequence of
// `privatePerFrame` elements: 20 headers a frame, 23 + privatePerFrame with it.
std::string RawEnhancedMultiFrame(const RawWriter& writer, int frames, int privatePerFrame);
