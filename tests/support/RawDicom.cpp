/*
 * Writes DICOM data byte by byte, so that headers, lengths and the order of elements can be sound
 * or wrong at will. A RawWriter encodes elements, items and sequences in one transfer syntax, and
 * a small image made with it is kept as tagged pieces that other functions splice, replace,
 * reverse or drop. The tables of rows hold builder functions that return a data set alone;
 * RawWriter::File puts the head before it and deflates it where the syntax asks. Further functions
 * deflate long content piecewise, and two more even out data sets the toolkit has read.
 */
#include "tests/support/RawDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

// The three flags after each UID stand for explicit VR, big endian and deflated, in that order.
const RawSyntax kRawExplicitLittle{"explicit VR little endian", "1.2.840.10008.1.2.1", true, false, false};
const RawSyntax kRawImplicitLittle{"implicit VR little endian", "1.2.840.10008.1.2", false, false, false};
const RawSyntax kRawExplicitBig{"explicit VR big endian", "1.2.840.10008.1.2.2", true, true, false};
const RawSyntax kRawDeflated{"deflated explicit VR little endian", "1.2.840.10008.1.2.1.99", true, false, true};

namespace {
// Tells whether an explicit VR header carries two reserved bytes and a 4-byte length instead of a
// plain 2-byte length. Element relies on it to lay out the header.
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

} // namespace

// Deflates a whole data set in one call. The negative window bits give a raw stream without zlib
// header or checksum, which is the form the deflated transfer syntax stores. The size is passed as
// a 32-bit count, so the input has to stay below 4 GiB.
std::string RawDeflated(const std::string& bytes)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With room for deflateBound bytes, a single deflate call with Z_FINISH is enough to end the
    // stream; the surplus is cut off afterwards by total_out.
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

std::string RawWriter::U16(std::uint16_t value) const
{
    return m_syntax.bigEndian ? std::string{char(value >> 8), char(value & 0xFF)} : Le16(value);
}

// In big endian the high half goes first and U16 orders each half: 0x12345678 becomes 12 34 56 78,
// and 78 56 34 12 in little endian.
std::string RawWriter::U32(std::uint32_t value) const
{
    return m_syntax.bigEndian ? U16(std::uint16_t(value >> 16)) + U16(std::uint16_t(value & 0xFFFF)) : Le32(value);
}

// A tag is two 16-bit numbers, group then element, and not one 32-bit number. In little endian
// 0x00100020 is written 10 00 20 00, where U32 would give 20 00 10 00.
std::string RawWriter::Tag(std::uint32_t tag) const
{
    return U16(std::uint16_t(tag >> 16)) + U16(std::uint16_t(tag & 0xFFFF));
}

// Writes one element with a defined length. Binary values must arrive already encoded in this
// writer's byte order, by U16 or U32. A representation with a 2-byte length can hold no more than
// 65,534 bytes, since the length is cast to 16 bits.
std::string RawWriter::Element(std::uint32_t tag, const char* vr, std::string value) const
{
    // Values must have an even length, and the padding counts in it: "ODD" would be stored as four
    // bytes. UI and OB are padded with a zero byte, the rest with a space.
    if (value.size() % 2)
        value += std::strncmp(vr, "UI", 2) == 0 || std::strncmp(vr, "OB", 2) == 0 ? '\0' : ' ';
    if (!m_syntax.explicitVr)
        return Tag(tag) + U32(std::uint32_t(value.size())) + value;
    if (LongLength(vr))
        return Tag(tag) + std::string(vr, 2) + std::string(2, '\0') + U32(std::uint32_t(value.size())) + value;
    return Tag(tag) + std::string(vr, 2) + U16(std::uint16_t(value.size())) + value;
}

// Puts the first two characters of `spelling` where the representation belongs and follows them
// with a 2-byte length, whatever they say. Implicit VR has no such place, so there the spelling
// leaves no trace.
std::string RawWriter::Misspelt(std::uint32_t tag, const std::string& spelling, std::string value) const
{
    if (value.size() % 2)
        value += ' ';
    if (!m_syntax.explicitVr)
        return Tag(tag) + U32(std::uint32_t(value.size())) + value;
    return Tag(tag) + spelling.substr(0, 2) + U16(std::uint16_t(value.size())) + value;
}

// Writes the header alone, 12 bytes in explicit VR and 8 in implicit. The length is taken as given
// and not checked against what follows, which lets callers declare too much or too little.
std::string RawWriter::SequenceHeader(std::uint32_t tag, std::uint32_t length) const
{
    if (!m_syntax.explicitVr)
        return Tag(tag) + U32(length);
    return Tag(tag) + "SQ" + std::string(2, '\0') + U32(length);
}

// Items and delimiters have no representation even in explicit VR, so these headers are 8 bytes in
// every syntax.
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

// Wraps each string as one item. With undefined lengths throughout, no size has to be known
// beforehand, but every item and the sequence itself need their end delimiter.
std::string RawWriter::Sequence(std::uint32_t tag, const std::vector<std::string>& items) const
{
    std::string out = SequenceHeader(tag, kRawUndefined);
    for (const std::string& item : items)
        out += ItemHeader(kRawUndefined) + item + ItemEnd();
    return out + SequenceEnd();
}

// Only the last component depends on the writer, so files from writers with different instance
// numbers differ in their SOP Instance UID while sharing study and series in the small image.
std::string RawWriter::InstanceUid() const
{
    return "1.2.826.0.1.3680043.2.1143.77.1." + std::to_string(m_instance);
}

// The preamble, the DICM mark and the meta group. The group is explicit VR little endian whatever
// the data set uses, hence a writer of its own; only the Transfer Syntax UID and the instance UID
// come from this one.
std::string RawWriter::Head() const
{
    const RawWriter meta(kRawExplicitLittle);
    std::string uid = m_syntax.uid;
    const std::string group = meta.Element(0x00020001, "OB", std::string("\0\1", 2)) +
                              meta.Element(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                              meta.Element(0x00020003, "UI", InstanceUid()) + meta.Element(0x00020010, "UI", uid);
    // The group length counts the bytes after its own element, so the group is built first. For
    // instance 1 in explicit VR little endian that is 14 + 34 + 42 + 28 = 118.
    return std::string(128, '\0') + "DICM" + meta.Element(0x00020000, "UL", Le32(std::uint32_t(group.size()))) + group;
}

// Only the data set is deflated. The head stays plain, because a reader learns from it that the
// rest is compressed.
std::string RawWriter::File(const std::string& dataset) const
{
    return Head() + (m_syntax.deflated ? RawDeflated(dataset) : dataset);
}

// An image of 8 by 8 pixels of 8 bits, holding 0 to 63, with its elements in ascending tag order.
// Each piece keeps its tag beside its bytes, so callers can find the place to insert, replace or
// leave out an element without parsing anything.
std::vector<RawPiece> RawImage(const RawWriter& w, const std::string& patientId)
{
    std::string pixels(64, '\0');
    for (int i = 0; i < 64; ++i)
        pixels[std::size_t(i)] = char(i);
    return {
        {0x00080016, w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7")},
        {0x00080018, w.Element(0x00080018, "UI", w.InstanceUid())},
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

// Nests `depth` sequences of one item each around a Patient's Name. Undefined lengths need a
// closing pair of delimiters for every level; defined ones need none but have to be known before
// the first header is written. A depth of 0 gives the name alone.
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
    // itemLength[level] is the size of everything from that level inwards. In explicit VR the core
    // takes 18 bytes, so for a depth of 2 the entries are 18, then 12 + 8 + 18 = 38, then 12 + 8 +
    // 38 = 58, which is the size of the whole result.
    itemLength[std::size_t(depth)] = std::uint32_t(core.size());
    for (int level = depth; level-- > 0;)
        itemLength[std::size_t(level)] = std::uint32_t(sequenceHeader + 8 + itemLength[std::size_t(level) + 1]);
    out.reserve(itemLength[0] + sequenceHeader + 8);
    // A sequence's length includes the 8-byte header of its item. In the example above the outer
    // sequence declares 46 bytes and its item 38, the inner ones 26 and 18.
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
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

// The pixel data of this syntax is encapsulated in fragments, so the image's plain pixel element
// has to be replaced before use.
const RawSyntax kRawRle{"RLE lossless", "1.2.840.10008.1.2.5", true, false, false};

namespace {
// Elements of group 0020 the image does not have, in tag order.
std::vector<RawPiece> Group20(const RawWriter& w, int count)
{
    std::vector<RawPiece> all = {
        {0x00200010, w.Element(0x00200010, "SH", "S1")},
        {0x00200011, w.Element(0x00200011, "IS", "2")},
        {0x00200012, w.Element(0x00200012, "IS", "3")},
        {0x00200020, w.Element(0x00200020, "CS", "L\\P")},
        {0x00200052, w.Element(0x00200052, "UI", "1.2.826.0.1.3680043.2.1143.77.4")},
        {0x00200060, w.Element(0x00200060, "CS", "R")},
        {0x00200062, w.Element(0x00200062, "CS", "R")},
        {0x00201040, w.Element(0x00201040, "LO", "SN")},
        {0x00204000, w.Element(0x00204000, "LT", "odd order")},
    };
    // Keeps the first `count` elements; the list has nine, and a greater count would add blank
    // pieces.
    all.resize(std::size_t(count));
    return all;
}

// Joins the pieces from last to first. The result descends in tag order only if the pieces came in
// ascending order, as its callers build them.
std::string Descending(std::vector<RawPiece> pieces)
{
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        out += it->bytes;
    return out;
}

// The image with `extra` put in right after the element of tag `after` (0: at the very start).
std::string ImageWith(const RawWriter& w, std::uint32_t after, const std::string& extra)
{
    // A tag the image does not contain, other than 0, makes `extra` vanish without notice. As each
    // tag occurs once in the image, `extra` is otherwise put in exactly once.
    std::string out = after == 0 ? extra : std::string();
    for (const RawPiece& piece : RawImage(w)) {
        out += piece.bytes;
        if (piece.tag == after)
            out += extra;
    }
    return out;
}

// The private creator stays in front, because it claims the block 7FE1,1000 to 7FE1,10FF that the
// elements use; only the elements behind it descend.
std::string PrivateAfterPixels(const RawWriter& w, int count)
{
    std::vector<RawPiece> pieces;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t tag = 0x7FE11000u + std::uint32_t(i);
        pieces.push_back({tag, w.Element(tag, "LO", "private " + std::to_string(i))});
    }
    return w.Element(0x7FE10010, "LO", "QV ODD") + Descending(pieces);
}

// The first `count` elements of a command group, in tag order. There are eight to take from, and a
// greater count would index past them.
std::string CommandGroup(const RawWriter& w, int count)
{
    const std::vector<RawPiece> all = {
        {0x00000000, w.Element(0x00000000, "UL", w.U32(100))},
        {0x00000002, w.Element(0x00000002, "UI", "1.2.840.10008.5.1.4.1.1.7")},
        {0x00000100, w.Element(0x00000100, "US", w.U16(1))},
        {0x00000110, w.Element(0x00000110, "US", w.U16(7))},
        {0x00000700, w.Element(0x00000700, "US", w.U16(0))},
        {0x00000800, w.Element(0x00000800, "US", w.U16(0))},
        {0x00000900, w.Element(0x00000900, "US", w.U16(0))},
        {0x00001000, w.Element(0x00001000, "UI", w.InstanceUid())},
    };
    std::string out;
    for (int i = 0; i < count; ++i)
        out += all[std::size_t(i)].bytes;
    return out;
}

// Replaces Study Date where it stands and leaves every other byte alone. In implicit VR the result
// equals the plain image, as no representation is written.
std::string MisspeltStudyDate(const RawWriter& w, const std::string& spelling)
{
    std::string out;
    for (const RawPiece& piece : RawImage(w))
        out += piece.tag == 0x00080020 ? w.Misspelt(0x00080020, spelling, "20240101") : piece.bytes;
    return out;
}
} // namespace

// An image followed (in tag order: private group 7FE1) by `tail`.
std::string ImageThen(const RawWriter& w, const std::string& tail)
{
    // The creator claims the elements 7FE1,1000 to 7FE1,10FF, so `tail` can open with 7FE1,1001 or
    // the like and still follow the pixel data in ascending order.
    return Joined(RawImage(w)) + w.Element(0x7FE10010, "LO", "QV HOSTILE") + tail;
}

// Each row pairs a description with a builder, so nothing is encoded until a builder is given a
// writer, and the same row works in several syntaxes. The lambdas capture by value because they
// run after this function and its loops have ended.
std::vector<RawOddRow> RawOddRows()
{
    std::vector<RawOddRow> rows;
    for (int count : {4, 5, 9}) {
        const std::string n = std::to_string(count);
        rows.push_back({n + " descending elements in the middle", [count](const RawWriter& w) {
                            // With four elements the order after 0020,0013 is 0020,0020,
                            // 0020,0012, 0020,0011, 0020,0010, and then the image goes on with
                            // group 0028.
                            return ImageWith(w, 0x00200013, Descending(Group20(w, count)));
                        }});
        rows.push_back({n + " descending elements at the start",
                        [count](const RawWriter& w) { return ImageWith(w, 0, Descending(Group20(w, count))); }});
        rows.push_back({n + " descending elements inside an item", [count](const RawWriter& w) {
                            return ImageWith(w, 0x00080060, w.Sequence(0x00081140, {Descending(Group20(w, count))}));
                        }});
        rows.push_back({n + " descending private elements after the pixel data", [count](const RawWriter& w) {
                            return ImageWith(w, 0x7FE00010, PrivateAfterPixels(w, count));
                        }});
    }
    rows.push_back({"the whole data set reversed", [](const RawWriter& w) {
                        std::vector<RawPiece> pieces = RawImage(w);
                        return Descending(pieces);
                    }});
    rows.push_back({"Patient ID written five times", [](const RawWriter& w) {
                        // Four copies follow the image's own element. Each has another value, so
                        // it shows which of the five a reader kept.
                        std::string ids;
                        for (int i = 0; i < 4; ++i)
                            ids += w.Element(0x00100020, "LO", "AGAIN" + std::to_string(i));
                        return ImageWith(w, 0x00100020, ids);
                    }});
    for (int count : {4, 8})
        rows.push_back({"a command group of " + std::to_string(count) + " elements",
                        [count](const RawWriter& w) { return ImageWith(w, 0, CommandGroup(w, count)); }});
    for (const char* spelling : {"D]", "da", "D1", "  "})
        rows.push_back({std::string("Study Date spelt '") + spelling + "'",
                        [spelling](const RawWriter& w) { return MisspeltStudyDate(w, spelling); }, true});
    rows.push_back({"Study Date spelt with two zero bytes",
                    [](const RawWriter& w) { return MisspeltStudyDate(w, std::string(2, '\0')); }, true});
    // Eight zero bytes read as one empty element with tag 0000,0000 in either form: four bytes of
    // tag, then a 4-byte length, or a blank representation and a 2-byte length. The 64 bytes of
    // the next row make eight of them.
    rows.push_back({"eight zero bytes between two elements",
                    [](const RawWriter& w) { return ImageWith(w, 0x00080060, std::string(8, '\0')); }});
    rows.push_back({"64 zero bytes between two elements",
                    [](const RawWriter& w) { return ImageWith(w, 0x00080060, std::string(64, '\0')); }});
    // A writer's fault: a sequence of defined length declared shorter than its items (the parser reads the
    // last item to its own end), by an odd and an even count of bytes.
    for (std::uint32_t shortBy : {1u, 2u, 16u})
        rows.push_back(
            {"a sequence declared " + std::to_string(shortBy) + " bytes shorter than its items",
             [shortBy](const RawWriter& w) {
                 const std::string item = w.Element(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                                          w.Element(0x00081155, "UI", "1.2.826.0.1.3680043.2.1143.77.9");
                 // Each item holds 34 + 40 = 74 bytes, so two of them with their headers make 164.
                 // The sequence then declares 163, 162 or 148 bytes, and its end falls inside the
                 // last element of the second item.
                 const std::string items =
                     w.ItemHeader(std::uint32_t(item.size())) + item + w.ItemHeader(std::uint32_t(item.size())) + item;
                 return ImageWith(w, 0x00080060,
                                  w.SequenceHeader(0x00081140, std::uint32_t(items.size()) - shortBy) + items);
             }});
    // Attributes newer than the toolkit's dictionary, and unknown tags of even groups, written after higher
    // tags (as an application adds them to a finished data set): before the pixel data and after it.
    for (std::uint32_t after : {0x00280103u, 0x7FE00010u})
        for (bool standard : {true, false})
            rows.push_back({std::string(standard ? "four attributes newer than the dictionary"
                                                 : "four unknown tags of even groups") +
                                (after == 0x7FE00010u ? " past the pixel data" : " before the pixel data"),
                            [after, standard](const RawWriter& w) {
                                std::string extra;
                                // The tags run from 0018,9822 to 0018,9825, or from 0066,9F01 to
                                // 0066,9F04. Placed behind 0028,0103 the first set steps back
                                // while the second still climbs; behind the pixel data both step
                                // back.
                                for (std::uint32_t i = 0; i < 4; ++i) {
                                    const std::uint32_t tag = standard ? 0x00189822u + i : 0x00660000u + 0x9F01 + i;
                                    extra += w.Element(tag, "CS", "NEW" + std::to_string(i));
                                }
                                return ImageWith(w, after, extra);
                            }});
    for (int repeats : {12, 20}) {
        const std::string n = std::to_string(repeats);
        rows.push_back({"Patient ID written " + n + " times", [repeats](const RawWriter& w) {
                            std::string ids;
                            // Counts from 1 because the image's own Patient ID is the first of the
                            // repeats. The two rows below write all their copies themselves and
                            // count from 0.
                            for (int i = 1; i < repeats; ++i)
                                ids += w.Element(0x00100020, "LO", "AGAIN" + std::to_string(i));
                            return ImageWith(w, 0x00100020, ids);
                        }});
        rows.push_back({"a private element written " + n + " times", [repeats](const RawWriter& w) {
                            std::string again = w.Element(0x7FE10010, "LO", "QV ODD");
                            for (int i = 0; i < repeats; ++i)
                                again += w.Element(0x7FE11000, "LO", "AGAIN" + std::to_string(i));
                            return ImageWith(w, 0x7FE00010, again);
                        }});
        rows.push_back({"an element inside an item written " + n + " times", [repeats](const RawWriter& w) {
                            std::string item;
                            for (int i = 0; i < repeats; ++i)
                                item += w.Element(0x00081150, "UI", "1.2.840.10008.5.1.4.1.1.7");
                            return ImageWith(w, 0x00080060, w.Sequence(0x00081140, {item}));
                        }});
    }
    return rows;
}

// Every row names the syntax it is meant for and a builder of its data set. Some data sets run to
// many megabytes, so they are made only when a builder is called, not while the table is filled.
// The syntax pointers lead to constants of namespace scope and stay valid.
std::vector<RawHostileRow> RawHostileRows()
{
    std::vector<RawHostileRow> rows;
    for (int depth : {65, 2000, 20000, 100000})
        for (bool defined : {false, true})
            for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawDeflated}) {
                // Each depth thus gives five rows: undefined lengths in three syntaxes and defined
                // ones in two.
                if (defined && syntax == &kRawDeflated)
                    continue;
                rows.push_back({"sequences nested " + std::to_string(depth) + " deep, " +
                                    (defined ? "defined" : "undefined") + " lengths",
                                syntax, [depth, defined](const RawWriter& w) {
                                    // In tag order: after Study Date, before Patient's Name.
                                    std::string out;
                                    for (const RawPiece& piece : RawImage(w)) {
                                        out += piece.bytes;
                                        // Undefined lengths cost 36 bytes a level in explicit VR,
                                        // so 100,000 levels take about 3.6 MB; defined ones cost
                                        // 20 bytes a level.
                                        if (piece.tag == 0x00080060)
                                            out += RawNested(w, depth, defined);
                                    }
                                    return out;
                                }});
            }
    // Headers the walk cannot follow, beyond which the parser reads on in a way of its own: into a deep nesting.
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawDeflated}) {
        rows.push_back(
            {"an item longer than its sequence over sequences nested 30,000 deep", syntax, [](const RawWriter& w) {
                 const std::string deep = RawNested(w, 30000, false);
                 // The sequence's 8 bytes are used up by the item's header alone, while the item
                 // claims 100 bytes more than the whole nesting behind it.
                 return w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7") + w.SequenceHeader(0x00081110, 8) +
                        w.ItemHeader(std::uint32_t(deep.size() + 100)) + deep;
             }});
        rows.push_back(
            {"a value longer than its item over sequences nested 30,000 deep", syntax, [](const RawWriter& w) {
                 const std::string deep = RawNested(w, 30000, false);
                 const std::string name = w.Element(0x00100010, "PN", "X^Y");
                 return w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                        w.SequenceHeader(0x00081110, std::uint32_t(8 + name.size())) +
                        w.ItemHeader(std::uint32_t(name.size())) + name.substr(0, name.size() - 4) + w.U16(0x0100) +
                        deep;
             }});
    }
    rows.push_back({"two million empty items", &kRawExplicitLittle, [](const RawWriter& w) {
                        std::string items;
                        // An empty item is just its 8-byte header, so the items take 16,000,000
                        // bytes.
                        items.reserve(2'000'000 * 8);
                        for (int i = 0; i < 2'000'000; ++i)
                            items += w.ItemHeader(0);
                        return ImageThen(w, w.SequenceHeader(0x7FE11001, kRawUndefined) + items + w.SequenceEnd());
                    }});
    rows.push_back({"two million empty items in implicit VR", &kRawImplicitLittle, [](const RawWriter& w) {
                        std::string items;
                        items.reserve(2'000'000 * 8);
                        for (int i = 0; i < 2'000'000; ++i)
                            items += w.ItemHeader(0);
                        // Here the sequence declares its 16,000,000 bytes, so no end delimiter
                        // follows, unlike in the explicit VR row above.
                        return ImageThen(w, w.SequenceHeader(0x7FE11001, std::uint32_t(items.size())) + items);
                    }});
    rows.push_back({"two million empty fragments", &kRawRle, [](const RawWriter& w) {
                        // The plain pixel element is left out, since the encapsulated one written
                        // below has the same tag.
                        std::string out;
                        for (const RawPiece& piece : RawImage(w))
                            if (piece.tag != 0x7FE00010)
                                out += piece.bytes;
                        // Encapsulated pixel data has an undefined length and ends in a sequence
                        // delimiter. The first of its items takes the place of the offset table;
                        // the others are fragments.
                        out += w.Tag(0x7FE00010) + "OB" + std::string(2, '\0') + w.U32(kRawUndefined);
                        out.reserve(out.size() + 2'000'000 * 8 + 8);
                        for (int i = 0; i < 2'000'000; ++i)
                            out += w.ItemHeader(0);
                        return out + w.SequenceEnd();
                    }});
    rows.push_back({"a million and more empty private elements", &kRawExplicitLittle, [](const RawWriter& w) {
                        std::string elements;
                        elements.reserve(1'100'000 * 8);
                        for (std::uint32_t i = 0; i < 1'100'000; ++i) {
                            // Each group takes 0xF000 = 61,440 elements, from 1000 to FFFF, and
                            // the step of 2 keeps the groups odd and so private. Element 61,439 is
                            // 7FE3,FFFF and element 61,440 is 7FE5,1000, so all tags differ and
                            // ascend.
                            const std::uint32_t tag = (0x7FE3u + 2 * (i / 0xF000)) << 16 | (0x1000 + i % 0xF000);
                            elements += w.Element(tag, "LO", "");
                        }
                        return ImageThen(w, elements);
                    }});
    rows.push_back(
        {"200,000 command elements each followed by a sound one", &kRawExplicitLittle, [](const RawWriter& w) {
             std::string elements;
             // The element number runs from 1 to FFFF and starts over, so it never becomes
             // 0000,0000, the group length, nor spills into the next group.
             for (std::uint32_t i = 0; i < 200'000; ++i)
                 elements +=
                     w.Element(0x00000000u | (i % 0xFFFF + 1), "US", w.U16(1)) + w.Element(0x00100020, "LO", "X");
             return ImageThen(w, elements);
         }});
    rows.push_back({"three elements that cannot be data and a sound one, 100,000 times", &kRawExplicitLittle,
                    [](const RawWriter& w) {
                        // The 24 zero bytes make three empty elements with tag 0000,0000, and the
                        // sound element after them gives a reader a place to pick up again before
                        // the next three.
                        std::string pattern = std::string(24, '\0') + w.Element(0x00100020, "LO", "X");
                        std::string elements;
                        for (int i = 0; i < 100'000; ++i)
                            elements += pattern;
                        return ImageThen(w, elements);
                    }});
    rows.push_back({"a data set of 200,000 elements in descending order", &kRawExplicitLittle, [](const RawWriter& w) {
                        std::string elements;
                        // Counts from 199,999 down to 0, which turns the ascending tag formula
                        // round: the first tag is 7FE9,4D3F and the last is 7FE3,1000.
                        for (std::uint32_t i = 200'000; i-- > 0;) {
                            const std::uint32_t tag = (0x7FE3u + 2 * (i / 0xF000)) << 16 | (0x1000 + i % 0xF000);
                            elements += w.Element(tag, "LO", "");
                        }
                        return ImageThen(w, elements);
                    }});
    return rows;
}

// In explicit VR every link is 20 bytes: a sequence header declaring 8 bytes, then the item header
// that fills them. No end delimiter is written, so nothing closes the items that were opened.
std::string RawSequenceChain(const RawWriter& w, int length)
{
    std::string chain = w.Element(0x00090010, "LO", "QV CHAIN");
    const std::string opening = w.ItemHeader(kRawUndefined);
    for (int i = 0; i < length; ++i)
        chain += w.SequenceHeader(0x00091000u + std::uint32_t(i % 0xF000), 8) + opening;
    return chain;
}

// Rows whose depth the caller sets through `length`, which also appears in their names. Few bytes
// are needed per level, so the data set grows only in step with the depth.
std::vector<RawHostileRow> RawCraftedRows(int length)
{
    std::vector<RawHostileRow> rows;
    const std::string n = std::to_string(length);
    // Private sequences of defined length 8 whose 8 bytes open an item of undefined length: the parser reads
    // each next element inside that item, two levels deeper per element.
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawDeflated})
        rows.push_back({"a chain of " + n + " private sequences of 8 bytes", syntax, [length](const RawWriter& w) {
                            return ImageWith(w, 0x00080060, RawSequenceChain(w, length));
                        }});
    // The same in implicit VR with sequences the dictionary knows, each tag written seven times.
    rows.push_back({"a chain of " + n + " dictionary sequences of 8 bytes in implicit VR", &kRawImplicitLittle,
                    [length](const RawWriter& w) {
                        static const std::uint32_t kSequences[] = {0x00081110, 0x00081115, 0x00081120, 0x00081125,
                                                                   0x00081140, 0x00081145, 0x00081199};
                        std::string chain;
                        // Seven links share a tag before the next one is taken: links 0 to 6 use
                        // 0008,1110, links 7 to 13 use 0008,1115, and link 49 starts again with
                        // the first.
                        for (int i = 0; i < length; ++i)
                            chain += w.SequenceHeader(kSequences[(i / 7) % 7], 8) + w.ItemHeader(kRawUndefined);
                        return ImageWith(w, 0x00080060, chain);
                    }});
    // An OB value of undefined length (not pixel data) holding items nested deep: read as a sequence.
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawDeflated})
        rows.push_back({"an OB value of undefined length nesting " + n + " deep", syntax, [length](const RawWriter& w) {
                            std::string nest;
                            // Each turn opens an item and, within it, a sequence. The item comes
                            // first because the OB header written below stands where the outermost
                            // sequence header would be.
                            for (int i = 0; i < length; ++i)
                                nest += w.ItemHeader(kRawUndefined) + w.SequenceHeader(0x00081115, kRawUndefined);
                            return ImageThen(w, w.Tag(0x7FE11001) + "OB" + std::string(2, '\0') + w.U32(kRawUndefined) +
                                                    nest);
                        }});
    // Inside a UN value of defined length: read as a sequence when the dictionary knows the tag.
    rows.push_back(
        {"a UN value holding sequences nested " + n + " deep", &kRawExplicitLittle, [length](const RawWriter& w) {
             // The content of a UN value is implicit VR little endian even in an explicit VR file,
             // so it needs a writer of its own, while the UN header comes from `w`.
             const RawWriter implicit(kRawImplicitLittle);
             // Defined lengths make the nesting complete without delimiters, so the sizes of the
             // item and of the UN value can be stated exactly.
             const std::string nest = RawNested(implicit, length, true);
             const std::string value = implicit.ItemHeader(std::uint32_t(nest.size())) + nest;
             std::string out;
             for (const RawPiece& piece : RawImage(w)) {
                 out += piece.bytes;
                 if (piece.tag == 0x00080060)
                     out +=
                         w.Tag(0x00081115) + "UN" + std::string(2, '\0') + w.U32(std::uint32_t(value.size())) + value;
             }
             return out;
         }});
    return rows;
}

// Prints a data set through the toolkit and strips what depends on empty 0000,0000 elements, so
// that two data sets differing only in those give the same text.
std::string ToolkitText(DcmItem& dataset)
{
    std::ostringstream out;
    // Long values show their start and their length.
    dataset.print(out, DCMTypes::PF_shortenLongTagValues);
    // The lines of empty (0000,0000) elements are left out; nothing is nested in them.
    std::istringstream lines(out.str());
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tag = line.find_first_not_of(' ');
        if (tag != std::string::npos && line.compare(tag, 11, "(0000,0000)") == 0 &&
            line.find("#   0,") != std::string::npos)
            continue;
        // Items and sequences say how many they hold; the elements they hold are listed anyway.
        if (const std::size_t count = line.find("#="); count != std::string::npos) {
            // The count includes the empty elements whose lines were dropped above, so it would
            // still give them away. Only its digits go: "#=12)" becomes "#=)".
            std::size_t digits = count + 2;
            while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
                ++digits;
            line.erase(count + 2, digits - count - 2);
            // The count's digits set the padding that follows.
            const std::size_t close = line.find(')', count);
            // Collapses the run of spaces after the closing parenthesis to one, since its width
            // varies with the digits just removed. A line with no parenthesis, or with nothing
            // behind it, stays as it is.
            const std::size_t next = close == std::string::npos ? close : line.find_first_not_of(' ', close + 1);
            if (next != std::string::npos)
                line.replace(close + 1, next - close - 1, " ");
        }
        text += line;
        text += '\n';
    }
    return text;
}

// Does to the data set itself what ToolkitText does to its text: removes empty 0000,0000 elements
// at every level, going into the items of each sequence.
void DropEmptyZeroElements(DcmItem& item)
{
    // Goes from the last element to the first, so a removal shifts only elements that were already
    // visited.
    for (unsigned long i = item.card(); i-- > 0;) {
        DcmElement* element = item.getElement(i);
        if (element->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long j = 0; j < sequence->card(); ++j)
                DropEmptyZeroElements(*sequence->getItem(j));
        } else if (element->getTag() == DcmTagKey(0x0000, 0x0000) && element->getLength() == 0) {
            // remove takes the element out of the item and hands it over, so it has to be deleted
            // here.
            delete item.remove(i);
        }
    }
}

namespace {
// A raw deflate stream made of pieces, each deflated on its own and ended in a
// full flush, which leaves nothing of it for the next to refer to: a piece
// repeated is deflated once.
} // namespace

// The full flush ends the piece on a byte boundary without marking the end of the stream, so
// whatever is appended next continues it.
void RawDeflater::Add(const std::string& bytes)
{
    m_out += Deflated(bytes, Z_FULL_FLUSH);
}

// Deflates the piece once and appends the same compressed bytes `count` times, which works because
// no piece refers back to an earlier one. A count of 0 appends nothing.
void RawDeflater::Repeat(const std::string& bytes, std::uint64_t count)
{
    const std::string piece = count > 0 ? Deflated(bytes, Z_FULL_FLUSH) : std::string();
    for (std::uint64_t i = 0; i < count; ++i)
        m_out += piece;
}

// Splits the run into blocks of 64 MiB, so no more than one block of zeros is held at a time. A
// run of 200 MiB becomes three repeats of one compressed block and a rest of 8 MiB; a shorter run
// than one block goes through Add alone.
void RawDeflater::Zeros(std::uint64_t count)
{
    constexpr std::uint64_t kPiece = std::uint64_t(64) << 20;
    if (count >= kPiece)
        Repeat(std::string(kPiece, '\0'), count / kPiece);
    Add(std::string(std::size_t(count % kPiece), '\0'));
}

// Writes the final block that ends the stream, so this must be the last call, even when `last` is
// empty. The output is moved out, and the deflater is not to be used afterwards.
std::string RawDeflater::Finish(const std::string& last)
{
    m_out += Deflated(last, Z_FINISH);
    return std::move(m_out);
}

// Each piece gets a fresh compressor, so its window is empty at the start. Raw output matters
// here: a zlib header per piece would break the joined stream. A piece has to stay below 4 GiB, as
// its size is passed in 32 bits.
std::string RawDeflater::Deflated(const std::string& bytes, int flush)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    std::string out;
    // A buffer left full may mean that output is still pending, so the loop ends only once deflate
    // leaves room in it.
    do {
        char buffer[1 << 16];
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, flush);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    deflateEnd(&z);
    return out;
}

// Compresses a long run of zeros between two given parts as a single stream, without ever holding
// the run in memory.
std::string RawDeflatedZeros(const std::string& before, std::uint64_t zeros, const std::string& after)
{
    RawDeflater deflater;
    deflater.Add(before);
    deflater.Zeros(zeros);
    return deflater.Finish(after);
}

// Turns the small image into a complete file of `frames` equal masks, each `size` by `size` bytes
// with a filled disc of ones. When `zeroBytes` is not 0, a private value of that many zeros
// precedes the pixel data.
std::string RawMaskFile(const RawWriter& w, int frames, int size, std::uint64_t zeroBytes)
{
    std::string head;
    for (const RawPiece& piece : RawImage(w, "MASKS")) {
        // Number of Frames is written when Rows comes up, since 0028,0008 belongs just before
        // 0028,0010.
        if (piece.tag == 0x00280010)
            head += w.Element(0x00280008, "IS", std::to_string(frames));
        if (piece.tag == 0x00280010 || piece.tag == 0x00280011)
            head += w.Element(piece.tag, "US", w.U16(std::uint16_t(size)));
        else if (piece.tag != 0x7FE00010)
            head += piece.bytes;
    }
    // Writes only the header, so that the value can be appended or deflated in parts. The length
    // is cast to 32 bits and gets no padding, so it has to be even and below 4 GiB.
    auto longHeader = [&w](std::uint32_t tag, std::uint64_t length) {
        return w.Tag(tag) + (w.Syntax().explicitVr ? std::string("OB") + std::string(2, '\0') : std::string()) +
               w.U32(std::uint32_t(length));
    };
    std::string beforeZeros = head;
    if (zeroBytes > 0)
        beforeZeros += w.Element(0x00290010, "LO", "QV MASKS") + longHeader(0x00291010, zeroBytes);
    const std::string pixelHeader = longHeader(0x7FE00010, std::uint64_t(frames) * std::uint64_t(size) * size);
    std::string frame(std::size_t(size) * std::size_t(size), '\0');
    // The disc has a radius of a third of the size. For a size of 9 the centre is 4 and the
    // squared distance may reach 9, so the pixel at row 1 of the middle column is set and the one
    // at row 0 is not.
    const double centre = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((x - centre) * (x - centre) + (y - centre) * (y - centre) <= size * size / 9.0)
                frame[std::size_t(y) * std::size_t(size) + std::size_t(x)] = 1;
    // Without deflation the whole file has to be held in memory, zeros and frames included, so its
    // size is reserved at once.
    if (!w.Syntax().deflated) {
        std::string out = w.Head() + beforeZeros;
        out.reserve(out.size() + zeroBytes + pixelHeader.size() + frame.size() * std::size_t(frames));
        out.append(std::size_t(zeroBytes), '\0');
        out += pixelHeader;
        for (int i = 0; i < frames; ++i)
            out += frame;
        return out;
    }
    RawDeflater deflater;
    deflater.Add(beforeZeros);
    if (zeroBytes > 0)
        deflater.Zeros(zeroBytes);
    deflater.Add(pixelHeader);
    // All frames are alike, so a single one is compressed and its bytes are repeated.
    deflater.Repeat(frame, std::uint64_t(frames));
    return w.Head() + deflater.Finish("");
}

// Returns the data set alone, without a head, with one item of functional groups per frame. The
// groups make up nearly all of it, as the image itself is a single pixel per frame.
std::string RawEnhancedMultiFrame(const RawWriter& w, int frames, int privatePerFrame)
{
    auto sequence = [&](std::uint32_t tag, const std::string& item) {
        return w.SequenceHeader(tag, kRawUndefined) + w.ItemHeader(kRawUndefined) + item + w.ItemEnd() +
               w.SequenceEnd();
    };
    std::string perFrame;
    // An estimate per frame that saves most of the regrowing; a frame that needs more only makes
    // the string grow.
    perFrame.reserve(std::size_t(frames) * std::size_t(300 + 16 * privatePerFrame));
    for (int f = 0; f < frames; ++f) {
        std::string item;
        // The numbers vary by frame in cycles: frame 31 gets the text "3", the position 2 and the
        // index 2, from 31 % 7, 31 % 30 + 1 and 31 / 30 + 1.
        item += sequence(0x00209111, w.Element(0x00209056, "SH", std::to_string(f % 7)) +
                                         w.Element(0x00209057, "UL", w.U32(std::uint32_t(f % 30 + 1))) +
                                         w.Element(0x00209128, "UL", w.U32(std::uint32_t(f / 30 + 1))));
        // The frame number serves as the third coordinate, so every frame lies on a plane of its
        // own, one unit from the next.
        item += sequence(0x00209113, w.Element(0x00200032, "DS", "0\\0\\" + std::to_string(f)));
        item += sequence(0x00209116, w.Element(0x00200037, "DS", "1\\0\\0\\0\\1\\0"));
        item += sequence(0x00289110, w.Element(0x00180050, "DS", "1") + w.Element(0x00280030, "DS", "0.5\\0.5"));
        item += sequence(0x00289132, w.Element(0x00281050, "DS", "40") + w.Element(0x00281051, "DS", "400"));
        if (privatePerFrame > 0) {
            std::string group = w.Element(0x00290010, "LO", "QV FRAMES");
            std::string inner;
            for (int i = 0; i < privatePerFrame; ++i)
                inner += w.Element(0x00291000u + std::uint32_t(i), "DS", std::to_string(f + i));
            // The creator is written in the frame's item, and the numbered elements sit one level
            // deeper, inside the private sequence's single item.
            item += group + sequence(0x00291100, inner);
        }
        perFrame += w.ItemHeader(kRawUndefined) + item + w.ItemEnd();
    }
    // One byte per frame, rounded up to an even length: five frames give six bytes.
    std::string pixels(std::size_t(frames) + std::size_t(frames) % 2, '\0');
    return w.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.4.1") + w.Element(0x00080018, "UI", w.InstanceUid()) +
           w.Element(0x00080060, "CS", "MR") + w.Element(0x00100010, "PN", "ENHANCED^FRAMES") +
           w.Element(0x0020000D, "UI", "1.2.826.0.1.3680043.2.1143.77.2") +
           w.Element(0x0020000E, "UI", "1.2.826.0.1.3680043.2.1143.77.3") + w.Element(0x00280002, "US", w.U16(1)) +
           w.Element(0x00280004, "CS", "MONOCHROME2") + w.Element(0x00280008, "IS", std::to_string(frames)) +
           w.Element(0x00280010, "US", w.U16(1)) + w.Element(0x00280011, "US", w.U16(1)) +
           w.Element(0x00280100, "US", w.U16(8)) + w.Element(0x00280101, "US", w.U16(8)) +
           w.Element(0x00280102, "US", w.U16(7)) + w.Element(0x00280103, "US", w.U16(0)) +
           w.SequenceHeader(0x52009230, kRawUndefined) + perFrame + w.SequenceEnd() +
           w.Element(0x7FE00010, "OB", pixels);
}
