#pragma once
// Data sets written byte by byte, for files the toolkit's writer will not
// make: elements out of order or repeated, a command group, a misspelt VR,
// zeros between elements, structures nested thousands deep or millions long.

#include <cstdint>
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

constexpr std::uint32_t kRawUndefined = 0xFFFFFFFFu;

// One encoded element with its tag, for splicing into a data set.
struct RawPiece {
    std::uint32_t tag;
    std::string bytes;
};

class RawWriter
{
public:
    explicit RawWriter(const RawSyntax& syntax) : m_syntax(syntax) {}
    const RawSyntax& Syntax() const { return m_syntax; }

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

private:
    RawSyntax m_syntax;
};

// The elements of an 8×8, 8-bit monochrome Secondary Capture image in tag
// order, pixel data last; its pixel values are 0 to 63 in order.
std::vector<RawPiece> RawImage(const RawWriter& writer, const std::string& patientId = "ODD");
std::string Joined(const std::vector<RawPiece>& pieces);

// `depth` sequences of one item each, nested, around one Patient's Name,
// with undefined or defined lengths.
std::string RawNested(const RawWriter& writer, int depth, bool definedLengths);

// Writes bytes to a file; false on any error.
bool WriteRawFile(const std::string& path, const std::string& bytes);
