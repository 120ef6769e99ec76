#include "tests/support/RawDicom.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

const RawSyntax kRawExplicitLittle{"explicit VR little endian", "1.2.840.10008.1.2.1", true, false, false};
const RawSyntax kRawImplicitLittle{"implicit VR little endian", "1.2.840.10008.1.2", false, false, false};
const RawSyntax kRawExplicitBig{"explicit VR big endian", "1.2.840.10008.1.2.2", true, true, false};
const RawSyntax kRawDeflated{"deflated explicit VR little endian", "1.2.840.10008.1.2.1.99", true, false, true};

namespace {
bool LongLength(const char* vr)
{
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* name : kLong)
        if (std::strncmp(vr, name, 2) == 0)
            return true;
    return false;
}

std::string Le16(std::uint16_t v)
{
    return {char(v & 0xFF), char(v >> 8)};
}
std::string Le32(std::uint32_t v)
{
    return Le16(std::uint16_t(v & 0xFFFF)) + Le16(std::uint16_t(v >> 16));
}

std::string Deflate(const std::string& bytes)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
} // namespace

std::string RawWriter::U16(std::uint16_t value) const
{
    return m_syntax.bigEndian ? std::string{char(value >> 8), char(value & 0xFF)} : Le16(value);
}

std::string RawWriter::U32(std::uint32_t value) const
{
    return m_syntax.bigEndian ? U16(std::uint16_t(value >> 16)) + U16(std::uint16_t(value & 0xFFFF)) : Le32(value);
}

std::string RawWriter::Tag(std::uint32_t tag) const
{
    return U16(std::uint16_t(tag >> 16)) + U16(std::uint16_t(tag & 0xFFFF));
}

std::string RawWriter::Element(std::uint32_t tag, const char* vr, std::string value) const
{
    if (value.size() % 2)
        value += std::strncmp(vr, "UI", 2) == 0 || std::strncmp(vr, "OB", 2) == 0 ? '\0' : ' ';
    if (!m_syntax.explicitVr)
        return Tag(tag) + U32(std::uint32_t(value.size())) + value;
    if (LongLength(vr))
        return Tag(tag) + std::string(vr, 2) + std::string(2, '\0') + U32(std::uint32_t(value.size())) + value;
    return Tag(tag) + std::string(vr, 2) + U16(std::uint16_t(value.size())) + value;
}

std::string RawWriter::Misspelt(std::uint32_t tag, const std::string& spelling, std::string value) const
{
    if (value.size() % 2)
        value += ' ';
    if (!m_syntax.explicitVr)
        return Tag(tag) + U32(std::uint32_t(value.size())) + value;
    return Tag(tag) + spelling.substr(0, 2) + U16(std::uint16_t(value.size())) + value;
}

std::string RawWriter::SequenceHeader(std::uint32_t tag, std::uint32_t length) const
{
    if (!m_syntax.explicitVr)
        return Tag(tag) + U32(length);
    return Tag(tag) + "SQ" + std::string(2, '\0') + U32(length);
}

std::string RawWriter::ItemHeader(std::uint32_t length) const
{
    return Tag(0xFFFEE000u) + U32(length);
}

std::string RawWriter::ItemEnd() const
{
    return Tag(0xFFFEE00Du) + U32(0);
}

std::string RawWriter::SequenceEnd() const
{
    return Tag(0xFFFEE0DDu) + U32(0);
}

std::string RawWriter::Sequence(std::uint32_t tag, const std::vector<std::string>& items) const
{
    std::string out = SequenceHeader(tag, kRawUndefined);
    for (const std::string& item : items)
        out += ItemHeader(kRawUndefined) + item + ItemEnd();
    return out + SequenceEnd();
}

std::string RawWriter::File(const std::string& dataset) const
{
    const RawWriter meta(kRawExplicitLittle);
    std::string uid = m_syntax.uid;
    const std::string group = meta.Element(0x00020001, "OB", std::string("\0\1", 2)) +
                              meta.Element(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                              meta.Element(0x00020003, "UI", "1.2.826.0.1.3680043.2.1143.77.1") +
                              meta.Element(0x00020010, "UI", uid);
    return std::string(128, '\0') + "DICM" + meta.Element(0x00020000, "UL", Le32(std::uint32_t(group.size()))) + group +
           (m_syntax.deflated ? Deflate(dataset) : dataset);
}

std::vector<RawPiece> RawImage(const RawWriter& w, const std::string& patientId)
{
    std::string pixels(64, '\0');
    for (int i = 0; i < 64; ++i)
        pixels[std::size_t(i)] = char(i);
    return {
        {0x00080016, w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")},
        {0x00080018, w.Element(0x00080018, "UI", "1.2.826.0.1.3680043.2.1143.77.1")},
        {0x00080020, w.Element(0x00080020, "DA", "20240101")},
        {0x00080060, w.Element(0x00080060, "CS", "OT")},
        {0x00100010, w.Element(0x00100010, "PN", "ODD^FILE")},
        {0x00100020, w.Element(0x00100020, "LO", patientId)},
        {0x0020000D, w.Element(0x0020000D, "UI", "1.2.826.0.1.3680043.2.1143.77.2")},
        {0x0020000E, w.Element(0x0020000E, "UI", "1.2.826.0.1.3680043.2.1143.77.3")},
        {0x00200013, w.Element(0x00200013, "IS", "1")},
        {0x00280002, w.Element(0x00280002, "US", w.U16(1))},
        {0x00280004, w.Element(0x00280004, "CS", "MONOCHROME2")},
        {0x00280010, w.Element(0x00280010, "US", w.U16(8))},
        {0x00280011, w.Element(0x00280011, "US", w.U16(8))},
        {0x00280100, w.Element(0x00280100, "US", w.U16(8))},
        {0x00280101, w.Element(0x00280101, "US", w.U16(8))},
        {0x00280102, w.Element(0x00280102, "US", w.U16(7))},
        {0x00280103, w.Element(0x00280103, "US", w.U16(0))},
        {0x7FE00010, w.Element(0x7FE00010, "OB", pixels)},
    };
}

std::string Joined(const std::vector<RawPiece>& pieces)
{
    std::string out;
    for (const RawPiece& piece : pieces)
        out += piece.bytes;
    return out;
}

std::string RawNested(const RawWriter& w, int depth, bool definedLengths)
{
    const std::string core = w.Element(0x00100010, "PN", "DEEP^NEST");
    constexpr std::uint32_t kSequenceTag = 0x00081115; // Referenced Series Sequence
    const std::size_t sequenceHeader = w.SequenceHeader(kSequenceTag, 0).size();
    std::string out;
    if (!definedLengths) {
        const std::string open = w.SequenceHeader(kSequenceTag, kRawUndefined) + w.ItemHeader(kRawUndefined);
        const std::string close = w.ItemEnd() + w.SequenceEnd();
        out.reserve(std::size_t(depth) * (open.size() + close.size()) + core.size());
        for (int i = 0; i < depth; ++i)
            out += open;
        out += core;
        for (int i = 0; i < depth; ++i)
            out += close;
        return out;
    }
    // Lengths from the inside out, headers written from the outside in.
    std::vector<std::uint32_t> itemLength(std::size_t(depth) + 1);
    itemLength[std::size_t(depth)] = std::uint32_t(core.size());
    for (int level = depth; level-- > 0;)
        itemLength[std::size_t(level)] = std::uint32_t(sequenceHeader + 8 + itemLength[std::size_t(level) + 1]);
    out.reserve(itemLength[0] + sequenceHeader + 8);
    for (int level = 0; level < depth; ++level)
        out += w.SequenceHeader(kSequenceTag, 8 + itemLength[std::size_t(level) + 1]) +
               w.ItemHeader(itemLength[std::size_t(level) + 1]);
    return out + core;
}

bool WriteRawFile(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
