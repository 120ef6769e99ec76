#include "dicom/network/ReceivedDatasetCheck.h"

#include "model/GuardedInputStream.h"
#include "model/InflatingSource.h"
#include "model/RawElementWalk.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace {
// The bytes of a whole file in memory.
class MemorySource
{
public:
    explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
    bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count) const
    {
        if (at > m_bytes.size() || m_bytes.size() - at < count)
            return false;
        std::memcpy(out, m_bytes.data() + at, count);
        return true;
    }

private:
    std::string_view m_bytes;
};

// What is wrong where the walk stops. Where the walk of a value stopped
// inside it (RawStop::ValueStopped), the fault there was named already.
struct StopWhy {
    RawStop where;
    const char* why;
};
constexpr StopWhy kStopWhys[] = {
    {RawStop::TooDeep, "nesting too deep"},
    {RawStop::TooMany, "too many elements"},
    {RawStop::ElementHeaderCut, "element header past the end of its item"},
    {RawStop::ValueTooLong, "value longer than what follows"},
    {RawStop::UndefinedLength, "undefined length outside a sequence"},
    {RawStop::ItemHeaderCut, "item header past the end of its sequence"},
    {RawStop::NotAnItem, "not an item inside a sequence"},
    {RawStop::ItemTooLong, "item longer than what follows"},
    {RawStop::FragmentHeaderCut, "fragment header past the end"},
    {RawStop::BrokenFragment, "broken pixel data fragment"},
};

// The walk's client that tolerates nothing: the first fault stops the walk and is named.
class StrictRules
{
public:
    // Pixel data fragments in a big endian data set are read big endian (and so refused).
    static constexpr bool kFragmentsInDataByteOrder = true;
    // The toolkit reads the object after this check, through the stream that
    // bounds what a reading may cost; no sound object holds more than that allows.
    static constexpr std::uint64_t kMaxHeaders = 4 * kRawMaxHeaders;
    // How deep a data set may nest is for the reading that follows this check
    // to say: it ends a parse by the stack the parser uses, some 1.5 KB a
    // level. The walk follows every level a reading could keep, even one that
    // spent only 256 bytes of its stack bound on each; that deep, the walk
    // itself takes about 300 KB of its thread's stack.
    static constexpr int kMaxDepth = int(ParseBounds{}.stackBytes / 256);
    struct Level {
    };

    explicit StrictRules(std::string* why) : m_why(why) {}

    bool Header(const RawElement& e, Level&)
    {
        // What lies inside a value looked into on a guess is the value's, not the data set's.
        if (e.guessed)
            return true;
        if (e.tag == kRawItemDelimiter)
            return Fail("misplaced item delimiter");
        if ((e.tag >> 16) == 0xFFFE)
            return Fail("item tag among elements");
        if (!e.ordered)
            return Fail("tags out of order");
        if (e.index >= ParseBounds().maxElementsPerItem)
            return Fail("too many elements in one item");
        if (e.enc.explicitVr && !RawVrLetters(e.bytes + 4))
            return Fail("not a value representation");
        return true;
    }
    bool Element(const RawElement&, Level&) { return true; }

    bool Tolerates(RawOddity oddity, const RawElement& e)
    {
        if (e.guessed)
            return true;
        switch (oddity) {
        case RawOddity::ItemWithoutDelimiter:
            return Fail("element header past the end of its item");
        case RawOddity::DelimiterWithLength:
            return Fail(e.tag == kRawItemDelimiter ? "misplaced item delimiter" : "sequence delimiter with a length");
        case RawOddity::UndefinedBytes:
            return Fail("undefined length outside a sequence");
        }
        return false;
    }

    void Stop(RawStop where, const RawElement& e, Level&) { Stop(where, e); }
    void Stop(RawStop where, const RawElement&)
    {
        for (const StopWhy& stop : kStopWhys)
            if (stop.where == where)
                Fail(stop.why);
    }

private:
    bool Fail(const char* text)
    {
        if (m_why && m_why->empty())
            *m_why = text;
        return false;
    }

    std::string* m_why;
};

// Whether the elements of `file` from `pos` to `limit` walk cleanly.
bool WalksCleanly(std::string_view file, std::uint64_t pos, std::uint64_t limit, RawEncoding enc, std::string* why)
{
    MemorySource source(file);
    StrictRules rules(why);
    RawElementWalk<MemorySource, StrictRules> walk(source, rules);
    return walk.Elements(pos, limit, false, enc, 0);
}

// Whether a deflated data set inflates whole and its elements walk cleanly.
bool WalksCleanlyDeflated(std::string_view stream, std::string* why)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    const ParseBounds bounds;
    const std::uint64_t bound = InflationBound(bounds);
    InflatingSource measure(bytes, stream.size());
    const std::optional<std::uint64_t> size = measure.InflatedSize(bound);
    if (size && *size == bound && !measure.Complete()) {
        if (why)
            *why = "deflated data set inflates past what a reading holds";
        return false;
    }
    if (!size || !measure.Complete()) {
        if (why)
            *why = "broken deflated data set";
        return false;
    }
    InflatingSource source(bytes, stream.size());
    StrictRules rules(why);
    RawElementWalk<InflatingSource, StrictRules> walk(source, rules);
    std::uint64_t pos = 0;
    return walk.Elements(pos, *size, false, RawEncoding{true, false}, 0);
}

// The value of (0002,0010) Transfer Syntax UID without its padding; the
// meta group is always explicit VR little endian.
bool ReadMetaGroup(std::string_view file, std::uint64_t& pos, std::string& syntax, std::string* why)
{
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(file.data());
    const std::uint8_t* end = data + file.size();
    // The meta group ends where the first element of another group starts.
    const std::uint8_t* groupEnd = data + pos;
    while (end - groupEnd >= 8 && (groupEnd[0] | groupEnd[1] << 8) == 0x0002) {
        const std::string_view vr(reinterpret_cast<const char*>(groupEnd + 4), 2);
        const bool longLength = vr == "OB" || vr == "UN" || vr == "UT" || vr == "SQ" || vr == "OW";
        if (longLength && end - groupEnd < 12)
            break;
        const std::uint32_t length =
            longLength ? RawRead32(groupEnd + 8, RawEncoding{}) : RawRead16(groupEnd + 6, RawEncoding{});
        const std::uint8_t* value = groupEnd + (longLength ? 12 : 8);
        if (length == kRawUndefinedLength || length > std::uint64_t(end - value))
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
    if (!WalksCleanly(file, pos, std::uint64_t(groupEnd - data), RawEncoding{true, false}, why))
        return false;
    pos = std::uint64_t(groupEnd - data);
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
    if (std::memcmp(file.data() + 128, "DICM", 4) != 0) {
        if (why)
            *why = "no DICM prefix";
        return false;
    }
    std::uint64_t pos = 132;
    std::string syntax;
    if (!ReadMetaGroup(file, pos, syntax, why))
        return false;
    if (syntax == kDeflatedSyntax)
        return WalksCleanlyDeflated(file.substr(std::size_t(pos)), why);
    if (pos == file.size()) {
        if (why)
            *why = "empty dataset";
        return false;
    }
    return WalksCleanly(file, pos, file.size(), RawEncodingOf(syntax), why);
}
