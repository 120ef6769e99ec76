#include "dicom/network/ReceivedDatasetCheck.h"

#include <QFile>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint32_t kItem = 0xFFFEE000u;
constexpr std::uint32_t kItemDelimiter = 0xFFFEE00Du;
constexpr std::uint32_t kSequenceDelimiter = 0xFFFEE0DDu;
constexpr std::uint32_t kPixelData = 0x7FE00010u;
// Nesting deeper than any real dataset: a hostile one cannot exhaust the stack.
constexpr int kMaxDepth = 64;

class DatasetWalker
{
public:
    DatasetWalker(bool explicitVr, bool bigEndian) : m_explicitVr(explicitVr), m_bigEndian(bigEndian) {}

    // Elements from `p` until `limit` (a defined length) or until an item
    // delimiter (undefined length; `limit` is then the end of the enclosing value).
    bool Elements(const std::uint8_t*& p, const std::uint8_t* limit, bool undefined, int depth)
    {
        if (depth > kMaxDepth)
            return Fail("nesting too deep");
        std::uint32_t previous = 0;
        bool first = true;
        for (;;) {
            if (!undefined && p == limit)
                return true;
            if (limit - p < 8)
                return Fail("element header past the end of its item");
            const std::uint32_t tag = Tag(p);
            if (tag == kItemDelimiter) {
                if (!undefined || Read32(p + 4) != 0)
                    return Fail("misplaced item delimiter");
                p += 8;
                return true;
            }
            if ((tag >> 16) == 0xFFFE)
                return Fail("item tag among elements");
            if (!first && tag <= previous)
                return Fail("tags out of order");
            first = false;
            previous = tag;
            std::uint32_t length = 0;
            std::string_view vr;
            if (m_explicitVr) {
                vr = std::string_view(reinterpret_cast<const char*>(p + 4), 2);
                if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z')
                    return Fail("not a value representation");
                if (LongLength(vr)) {
                    if (limit - p < 12)
                        return Fail("element header past the end of its item");
                    length = Read32(p + 8);
                    p += 12;
                } else {
                    length = Read16(p + 6);
                    p += 8;
                }
            } else {
                length = Read32(p + 4);
                p += 8;
            }
            if (length == kUndefinedLength) {
                if (tag == kPixelData) {
                    if (!Fragments(p, limit))
                        return false;
                } else if (m_explicitVr && vr != "SQ" && vr != "UN") {
                    return Fail("undefined length outside a sequence");
                } else {
                    // A sequence of VR UN is encoded in implicit VR little endian.
                    const bool implicitInside = m_explicitVr && vr == "UN";
                    DatasetWalker inner(implicitInside ? false : m_explicitVr, implicitInside ? false : m_bigEndian);
                    inner.m_why = m_why;
                    if (!inner.Items(p, limit, true, depth + 1))
                        return false;
                }
                continue;
            }
            if (length > std::uint64_t(limit - p))
                return Fail("value longer than what follows");
            const std::uint8_t* valueEnd = p + length;
            if (m_explicitVr && vr == "SQ") {
                if (!Items(p, valueEnd, false, depth + 1))
                    return false;
            }
            p = valueEnd;
        }
    }

    std::string* m_why = nullptr;

private:
    // Items of a sequence until `limit` (defined length) or its delimiter.
    bool Items(const std::uint8_t*& p, const std::uint8_t* limit, bool undefined, int depth)
    {
        for (;;) {
            if (!undefined && p == limit)
                return true;
            if (limit - p < 8)
                return Fail("item header past the end of its sequence");
            const std::uint32_t tag = Tag(p);
            const std::uint32_t length = Read32(p + 4);
            p += 8;
            if (tag == kSequenceDelimiter && undefined)
                return length == 0 || Fail("sequence delimiter with a length");
            if (tag != kItem)
                return Fail("not an item inside a sequence");
            if (length == kUndefinedLength) {
                if (!Elements(p, limit, true, depth))
                    return false;
                continue;
            }
            if (length > std::uint64_t(limit - p))
                return Fail("item longer than what follows");
            const std::uint8_t* itemEnd = p + length;
            if (!Elements(p, itemEnd, false, depth))
                return false;
        }
    }

    // Encapsulated pixel data: items of defined length up to the delimiter.
    bool Fragments(const std::uint8_t*& p, const std::uint8_t* limit)
    {
        for (;;) {
            if (limit - p < 8)
                return Fail("fragment header past the end");
            const std::uint32_t tag = Tag(p);
            const std::uint32_t length = Read32(p + 4);
            p += 8;
            if (tag == kSequenceDelimiter)
                return length == 0 || Fail("sequence delimiter with a length");
            if (tag != kItem || length == kUndefinedLength || length > std::uint64_t(limit - p))
                return Fail("broken pixel data fragment");
            p += length;
        }
    }

    static bool LongLength(std::string_view vr)
    {
        for (const char* longVr : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
            if (vr == longVr)
                return true;
        return false;
    }

    std::uint16_t Read16(const std::uint8_t* p) const
    {
        return m_bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t Read32(const std::uint8_t* p) const
    {
        return m_bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                           : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    std::uint32_t Tag(const std::uint8_t* p) const { return std::uint32_t(Read16(p)) << 16 | Read16(p + 2); }

    bool Fail(const char* text)
    {
        if (m_why && m_why->empty())
            *m_why = text;
        return false;
    }

    bool m_explicitVr;
    bool m_bigEndian;
};

// The value of (0002,0010) Transfer Syntax UID without its padding; the
// meta group is always explicit VR little endian.
bool ReadMetaGroup(const std::uint8_t*& p, const std::uint8_t* end, std::string& syntax, std::string* why)
{
    DatasetWalker walker(true, false);
    walker.m_why = why;
    // The meta group ends where the first element of another group starts.
    const std::uint8_t* groupEnd = p;
    while (end - groupEnd >= 8 && (groupEnd[0] | groupEnd[1] << 8) == 0x0002) {
        const std::string_view vr(reinterpret_cast<const char*>(groupEnd + 4), 2);
        const bool longLength = vr == "OB" || vr == "UN" || vr == "UT" || vr == "SQ" || vr == "OW";
        if (longLength && end - groupEnd < 12)
            break;
        const std::uint32_t length = longLength
                                         ? std::uint32_t(groupEnd[11]) << 24 | std::uint32_t(groupEnd[10]) << 16 |
                                               std::uint32_t(groupEnd[9]) << 8 | groupEnd[8]
                                         : std::uint32_t(groupEnd[7]) << 8 | groupEnd[6];
        const std::uint8_t* value = groupEnd + (longLength ? 12 : 8);
        if (length == 0xFFFFFFFFu || length > std::uint64_t(end - value))
            break;
        if ((groupEnd[2] | groupEnd[3] << 8) == 0x0010) {
            syntax.assign(reinterpret_cast<const char*>(value), length);
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
                syntax.pop_back();
        }
        groupEnd = value + length;
    }
    if (syntax.empty()) {
        if (why)
            *why = "no transfer syntax in the meta header";
        return false;
    }
    // The meta elements themselves must walk cleanly too.
    const std::uint8_t* q = p;
    if (!walker.Elements(q, groupEnd, false, 0))
        return false;
    p = groupEnd;
    return true;
}
} // namespace

bool IsWellFormedDicomFile(const QString& path, std::string* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = "cannot open the file";
        return false;
    }
    const qint64 size = file.size();
    if (size < 132) {
        if (why)
            *why = "too short for a meta header";
        return false;
    }
    const std::uint8_t* data = file.map(0, size);
    if (data == nullptr) {
        if (why)
            *why = "cannot map the file";
        return false;
    }
    return IsWellFormedDicom(std::string_view(reinterpret_cast<const char*>(data), std::size_t(size)), why);
}

bool IsWellFormedDicom(std::string_view file, std::string* why)
{
    if (file.size() < 132) {
        if (why)
            *why = "too short for a meta header";
        return false;
    }
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(file.data());
    const std::uint8_t* end = data + file.size();
    if (std::memcmp(data + 128, "DICM", 4) != 0) {
        if (why)
            *why = "no DICM prefix";
        return false;
    }
    const std::uint8_t* p = data + 132;
    std::string syntax;
    if (!ReadMetaGroup(p, end, syntax, why))
        return false;
    if (syntax == "1.2.840.10008.1.2.1.99")
        return true; // deflated: the bytes are a zlib stream, not elements
    const bool explicitVr = syntax != "1.2.840.10008.1.2";
    const bool bigEndian = syntax == "1.2.840.10008.1.2.2";
    DatasetWalker walker(explicitVr, bigEndian);
    walker.m_why = why;
    if (p == end) {
        if (why)
            *why = "empty dataset";
        return false;
    }
    return walker.Elements(p, end, false, 0);
}
