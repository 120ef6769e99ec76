#include "model/DicomFileReading.h"

#include "foundation/FileUtils.h"
#include "model/DicomLists.h"
#include "model/GuardedInputStream.h"
#include "model/InflatingSource.h"
#include "model/RawElementWalk.h"

#include <QFile>

#include <zlib.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/filter.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <dcmtk/oflog/spi/logimpl.h>
#include <dcmtk/ofstd/ofstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// --- The walk over the raw elements ------------------------------------------

// Consecutive elements that cannot be data that make a run: a zero-filled or
// random tail is such elements without end, while a real data set may hold
// one stray element (eight zero bytes, a header a writer garbled).
constexpr int kRunLength = 4;
// The same tag this many times in a row and more is a flood, not a writer
// that repeated an element a few times.
constexpr int kFloodRepeats = 8;
// Reads through one descriptor and a window of the file.
class ByteSource
{
public:
    ByteSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    std::uint64_t Size() const { return m_size; }

    // `count` bytes at `at` (at most a window), or false when the file ends before them.
    bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count)
    {
        if (at > m_size || m_size - at < count)
            return false;
        if (at < m_windowStart || at + count > m_windowStart + m_windowLength) {
            m_windowStart = at;
            m_windowLength = 0;
            while (m_windowLength < std::min<std::uint64_t>(m_window.size(), m_size - at)) {
                const ssize_t got = ::pread(m_fd, m_window.data() + m_windowLength, m_window.size() - m_windowLength,
                                            off_t(at + m_windowLength));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                m_windowLength += std::uint64_t(got);
            }
            if (m_windowLength < count)
                return false;
        }
        std::memcpy(out, m_window.data() + (at - m_windowStart), count);
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size;
    std::array<std::uint8_t, 16384> m_window{};
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_windowLength = 0;
};

// Whether a first element too long in the file's declared encoding reads
// as a sound element in the other one (a meta header that names the wrong
// syntax): then the parser is left to it as before.
bool OtherEncodingFits(const std::uint8_t* h, RawEncoding enc, std::uint64_t remaining)
{
    if (enc.explicitVr) {
        // A representation the syntax names confirms the syntax.
        if (RawStandardVr(std::string_view(reinterpret_cast<const char*>(h + 4), 2)))
            return false;
        const std::uint64_t length = RawRead32(h + 4, enc);
        return length <= remaining - 8;
    }
    const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
    if (!RawStandardVr(vr))
        return false;
    // A long-length header's length lies beyond the 8 bytes read: count it as fitting.
    return RawVrHasLongLength(vr) || std::uint64_t(RawRead16(h + 6, enc)) <= remaining - 8;
}

// What is odd about one element. One oddity is what old and careless writers
// leave (an element out of order or repeated, a representation misspelt, a
// retired tag); an element with two of them is rubbish.
enum Oddity : unsigned {
    kBelowLast = 1u,     // at or below a tag already read in its data set or item
    kUnusualVr = 2u,     // a representation the standard does not have
    kReservedGroup = 4u, // a group no element may have: 0001, 0003, 0005 or 0007
    kUnknownTag = 8u,    // a tag of an even group that the dictionary does not know
    kFlood = 16u,        // the same tag as the many elements before it
};

int OddityCount(unsigned oddities)
{
    return std::popcount(oddities);
}

// Names what a run of elements that cannot be data is, from its first one.
std::string RunText(bool zeros, std::uint16_t group, unsigned oddities)
{
    if (zeros)
        return "a run of empty elements";
    if (group == 0xFFFF)
        return "a run of elements of group FFFF";
    if (group == 0xFFFE)
        return "item tags where elements belong";
    std::string text = "a run of elements";
    const char* separator = " ";
    auto add = [&](unsigned oddity, const char* what) {
        if (oddities & oddity) {
            text += separator;
            text += what;
            separator = ", ";
        }
    };
    add(kBelowLast, "out of order");
    add(kUnusualVr, "with non-standard VRs");
    add(kReservedGroup, "of reserved groups");
    add(kUnknownTag, "of unknown tags");
    add(kFlood, "repeated");
    return text;
}

bool DictionaryKnows(std::uint32_t tag)
{
    const DcmTag known(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFF));
    return known.getEVR() != EVR_UNKNOWN;
}

// The walk's client that finds where a data set turns into a run of elements
// that cannot be data (zeros where an element belongs, a header whose length
// runs past the file, an element with two oddities, a few stray bytes after
// the last element). It is asked only when the toolkit's own reading failed
// or passed what a reading may cost: whatever it cannot follow it gives up
// on, and the toolkit's verdict stands.
class ExtentFinder
{
public:
    static constexpr bool kFragmentsInDataByteOrder = false;
    // The walk's own cost: a few million headers are read in well under a second.
    static constexpr std::uint64_t kMaxHeaders = 4 * kRawMaxHeaders;

    // `end`: where the walked bytes end; `valuesPastEndAreDamage`: the bytes
    // stop there because the reading holds no more of them (an inflation
    // bound), so a value running past them ends the data set; `endIsReal`:
    // the data ends there (otherwise only the walk does, and a value or a
    // header that runs past it says nothing).
    ExtentFinder(std::uint64_t end, bool valuesPastEndAreDamage, bool endIsReal = true, bool tailsOnly = false)
        : m_end(end), m_valuesPastEndAreDamage(valuesPastEndAreDamage), m_endIsReal(endIsReal), m_tailsOnly(tailsOnly)
    {
    }

    // Once the walk ended: a run that only such elements followed is where the data set ends.
    void Finish()
    {
        if (m_tail && !m_cut)
            CutHere(m_tail->at, m_tail->depth, m_tail->elementsBefore, m_tail->reason);
    }

    // A run of suspect elements in one data set or item.
    struct Level {
        bool suspect = false; // the element being read
        bool cannotBeData = false;
        unsigned oddities = 0;
        int run = 0;
        std::uint64_t runStart = 0;
        std::string_view runText;
        std::uint32_t lastTag = 0;
        int repeats = 0;
    };

    // Whether the walk stopped at a run (otherwise it gave up or ended).
    bool Cut() const { return m_cut; }
    // The run is a few stray bytes at the very end of the data.
    bool StrayTail() const { return m_strayTail; }
    std::uint64_t CutAt() const { return m_cutAt; }
    std::uint64_t TopLevelBeforeCut() const { return m_topLevelBeforeCut; }
    const std::string& Reason() const { return m_reason; }

    bool Header(const RawElement& e, Level& level)
    {
        const bool below = !Insert(e);
        if (e.guessed)
            return true;
        const std::uint16_t group = std::uint16_t(e.tag >> 16);
        level.repeats = e.index > 0 && e.tag == level.lastTag ? level.repeats + 1 : 0;
        level.lastTag = e.tag;
        unsigned odd = below ? kBelowLast : 0u;
        if (level.repeats >= kFloodRepeats)
            odd |= kFlood;
        if (!e.vr.empty() && !RawStandardVr(e.vr))
            odd |= kUnusualVr;
        if (group == 0x0001 || group == 0x0003 || group == 0x0005 || group == 0x0007)
            odd |= kReservedGroup;
        level.cannotBeData = group == 0xFFFF || group == 0xFFFE;
        // The dictionary is asked only where the answer can make a second oddity.
        if (OddityCount(odd) == 1 && group % 2 == 0 && (e.tag & 0xFFFF) != 0 && !level.cannotBeData &&
            !DictionaryKnows(e.tag))
            odd |= kUnknownTag;
        level.oddities = odd;
        return true;
    }

    bool Element(const RawElement& e, Level& level)
    {
        if (e.guessed)
            return true;
        const bool zeros = e.tag == 0 && e.length == 0 && (e.vr.empty() || (e.bytes[4] == 0 && e.bytes[5] == 0));
        // Where the toolkit read every element and failed only where the file
        // ends, elements with two oddities were read as data like any other.
        level.suspect = zeros || level.cannotBeData || (!m_tailsOnly && OddityCount(level.oddities) >= 2);
        if (!level.suspect) {
            level.run = 0;
            // Data follows the run: it was no tail.
            m_tail.reset();
            return true;
        }
        if (level.run == 0) {
            level.runStart = e.at;
            m_runTexts[std::size_t(e.depth)] = RunText(zeros, std::uint16_t(e.tag >> 16), level.oddities);
            level.runText = m_runTexts[std::size_t(e.depth)];
        }
        if (++level.run >= kRunLength)
            return CutAtRun(e, level, level.runText);
        return true;
    }

    bool Tolerates(RawOddity, const RawElement&)
    {
        // The parser follows these as the walk does.
        return true;
    }

    // Where the walk first met bytes it cannot follow (a value longer than
    // its item, an item longer than its sequence, something else where an
    // item belongs, ...): when the toolkit's reading fails as well, the data
    // set ends there.
    std::optional<std::uint64_t> StuckAt() const { return m_stuckAt; }
    std::uint64_t TopLevelBeforeStuck() const { return m_topLevelBeforeStuck; }

    void Stop(RawStop where, const RawElement& e, Level& level)
    {
        if (!m_endIsReal && e.limit == m_end && (where == RawStop::ValueTooLong || where == RawStop::ElementHeaderCut))
            return;
        Stuck(where, e, e.depth == 0 ? e.index : 1);
        switch (where) {
        case RawStop::UndefinedLength:
            // Such an element cannot be data, whatever came before it.
            if (level.run > 0)
                CutAtRun(e, level, "an element of undefined length that holds no items");
            else
                CutHere(e.at, e.depth, e.index, "an element of undefined length that holds no items");
            break;
        case RawStop::ValueStopped:
            if (m_cut)
                break;
            if (level.run > 0)
                CutAtRun(e, level, "a run of impossible elements");
            else if (e.depth == 0 && e.index == 0 && m_brokenSequence)
                CutHere(e.at, 0, 0, "a first element that holds no items");
            break;
        case RawStop::ValueTooLong:
            // A first element longer than the file: damaged, unless the
            // meta header named the wrong syntax. Otherwise it ends the data
            // set where it follows other elements that cannot be data, or
            // where the bytes end because the reading holds no more of them.
            if (e.depth == 0 && e.index == 0) {
                if (!OtherEncodingFits(e.bytes, e.enc, e.limit - e.at))
                    CutHere(e.at, 0, 0, "a first element longer than the file");
            } else if (level.run - (level.suspect ? 1 : 0) > 0) {
                CutAtRun(e, level, "an element longer than the file");
            } else if (m_valuesPastEndAreDamage && e.limit == m_end) {
                CutHere(e.at, e.depth, e.depth == 0 ? e.index : 1, "a value that inflates past what the reading holds");
            }
            break;
        case RawStop::ElementHeaderCut:
            StrayBytes(e);
            break;
        default:
            break;
        }
    }

    void Stop(RawStop where, const RawElement& e)
    {
        if (!m_endIsReal && (where == RawStop::ItemHeaderCut || where == RawStop::FragmentHeaderCut))
            return;
        Stuck(where, e, 1);
        if (where == RawStop::NotAnItem) {
            // Zeros where an item belongs: the data set ends before them.
            if ((e.tag >> 16) == 0)
                CutHere(e.at, e.depth, 1, "zeros where an item belongs");
            else
                m_brokenSequence = true;
        } else if (where == RawStop::BrokenFragment && (e.tag >> 16) == 0) {
            CutHere(e.at, 1, 1, "zeros where a fragment belongs");
        } else if (where == RawStop::ItemHeaderCut || where == RawStop::FragmentHeaderCut) {
            StrayBytes(e);
        }
    }

private:
    void Stuck(RawStop where, const RawElement& e, std::uint64_t topLevelBefore)
    {
        if (m_stuckAt || where == RawStop::TooDeep || where == RawStop::TooMany || e.guessed)
            return;
        m_stuckAt = e.at;
        m_topLevelBeforeStuck = topLevelBefore;
    }

    // Fewer bytes than a header at the very end of the data: a writer's or a
    // copy's stray bytes, which the toolkit cannot read as an element.
    void StrayBytes(const RawElement& e)
    {
        if (m_end > e.at && m_end - e.at < 12 && !m_cut) {
            m_strayTail = true;
            CutHere(e.at, e.depth, e.depth == 0 ? e.index : 1, "a few stray bytes");
        }
    }

    // Files the element's tag among those of its data set or item, as the
    // parser does; true when it comes after all of them.
    bool Insert(const RawElement& e)
    {
        std::vector<std::uint32_t>& tags = m_tags[std::size_t(e.depth)];
        if (e.index == 0)
            tags.clear();
        if (tags.empty() || e.tag > tags.back()) {
            tags.push_back(e.tag);
            return true;
        }
        const auto at = std::lower_bound(tags.begin(), tags.end(), e.tag);
        // A repeated element is dropped by the parser.
        if (*at != e.tag)
            tags.insert(at, e.tag);
        return false;
    }

    bool CutAtRun(const RawElement& e, const Level& level, std::string_view reason)
    {
        const std::uint64_t before = e.index - std::uint64_t(level.run - 1);
        if (m_tailsOnly) {
            if (!m_tail)
                m_tail = Tail{level.runStart, e.depth, before, std::string(reason)};
            return true;
        }
        return CutHere(level.runStart, e.depth, before, reason);
    }

    bool CutHere(std::uint64_t at, int depth, std::uint64_t elementsBefore, std::string_view reason)
    {
        if (m_cut)
            return false;
        m_cut = true;
        m_cutAt = at;
        m_topLevelBeforeCut = depth == 0 ? elementsBefore : 1;
        m_reason = reason;
        return false;
    }

    bool m_cut = false;
    bool m_strayTail = false;
    // The run found, while it may still turn out to be followed by data.
    struct Tail {
        std::uint64_t at = 0;
        int depth = 0;
        std::uint64_t elementsBefore = 0;
        std::string reason;
    };
    std::optional<Tail> m_tail;
    std::uint64_t m_cutAt = 0;
    std::uint64_t m_topLevelBeforeCut = 0;
    bool m_brokenSequence = false;
    std::string m_reason;
    std::optional<std::uint64_t> m_stuckAt;
    std::uint64_t m_topLevelBeforeStuck = 0;
    std::uint64_t m_end;
    bool m_valuesPastEndAreDamage;
    bool m_endIsReal;
    bool m_tailsOnly;
    // The tags of the data set or item being walked at each depth, in order.
    std::array<std::vector<std::uint32_t>, kRawMaxDepth + 1> m_tags;
    std::array<std::string, kRawMaxDepth + 1> m_runTexts;
};

// The meta header's transfer syntax, and where the data set starts. False
// when the meta header cannot be followed.
bool ReadMeta(ByteSource& source, std::uint64_t& pos, std::string& syntax)
{
    // Where the meta header's group length says it ends: the toolkit reads
    // an element of another group that begins before there as one of the
    // meta header's.
    std::optional<std::uint64_t> groupEnd;
    // The toolkit reads the whole meta header in the encoding its first
    // element shows: an element with an odd representation in an explicit
    // one gets a 2-byte length, as in any explicit data set.
    std::optional<bool> explicitVr;
    for (;;) {
        std::uint8_t h[12];
        if (!source.Read(pos, h, 8))
            return true; // nothing after the meta header
        if ((h[0] | h[1] << 8) != 0x0002 && !(groupEnd && pos < *groupEnd))
            return true;
        if (!explicitVr)
            explicitVr = RawDetectedEncoding(h).explicitVr;
        std::uint64_t length = 0;
        std::uint64_t header = 8;
        const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
        if (!*explicitVr) {
            length = std::uint32_t(h[7]) << 24 | std::uint32_t(h[6]) << 16 | std::uint32_t(h[5]) << 8 | h[4];
        } else if (RawVrHasLongLength(vr)) {
            if (!source.Read(pos, h, 12))
                return false;
            length = std::uint32_t(h[11]) << 24 | std::uint32_t(h[10]) << 16 | std::uint32_t(h[9]) << 8 | h[8];
            header = 12;
        } else {
            length = std::uint32_t(h[7]) << 8 | h[6];
        }
        if (length == kRawUndefinedLength || length > source.Size() - pos - header)
            return false;
        if ((h[0] | h[1] << 8) == 0x0002 && (h[2] | h[3] << 8) == 0x0000 && length == 4 && !groupEnd) {
            std::uint8_t value[4];
            if (!source.Read(pos + header, value, 4))
                return false;
            groupEnd = pos + header + 4 +
                       (std::uint32_t(value[3]) << 24 | std::uint32_t(value[2]) << 16 | std::uint32_t(value[1]) << 8 |
                        value[0]);
        }
        if ((h[0] | h[1] << 8) == 0x0002 && (h[2] | h[3] << 8) == 0x0010 && length <= 64) {
            std::uint8_t text[64];
            if (!source.Read(pos + header, text, std::size_t(length)))
                return false;
            syntax.assign(reinterpret_cast<const char*>(text), std::size_t(length));
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
                syntax.pop_back();
        }
        pos += header + length;
    }
}

// Where in the file the compressed bytes end that inflate to the first
// `inflated` bytes of the raw deflate stream at `from`: what a message about a
// deflated data set counts in, the file's bytes. Exact to the few bytes zlib
// reads ahead; the file's size when the stream holds fewer.
std::uint64_t FileOffsetOfInflated(int fd, std::uint64_t from, std::uint64_t fileBytes, std::uint64_t inflated)
{
    z_stream zlib{};
    if (from >= fileBytes || inflateInit2(&zlib, -MAX_WBITS) != Z_OK)
        return fileBytes;
    std::vector<Bytef> in(16384);
    std::vector<Bytef> out(65536);
    std::uint64_t at = from;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    while (produced < inflated) {
        if (zlib.avail_in == 0) {
            const ssize_t got =
                ::pread(fd, in.data(), std::size_t(std::min<std::uint64_t>(in.size(), fileBytes - at)), off_t(at));
            if (got <= 0)
                break;
            at += std::uint64_t(got);
            zlib.next_in = in.data();
            zlib.avail_in = uInt(got);
        }
        const uInt availIn = zlib.avail_in;
        zlib.next_out = out.data();
        zlib.avail_out = uInt(std::min<std::uint64_t>(out.size(), inflated - produced));
        const uInt room = zlib.avail_out;
        const int status = inflate(&zlib, Z_NO_FLUSH);
        consumed += availIn - zlib.avail_in;
        produced += room - zlib.avail_out;
        if (status != Z_OK)
            break;
    }
    inflateEnd(&zlib);
    return std::min(from + consumed, fileBytes);
}

// A deflated data set is walked as it inflates, as far as the reading
// inflates it. Offsets are the inflated stream's, counted from `from`.
void MeasureDeflated(int fd, std::uint64_t from, const InflatedReach& reach, DatasetExtent& extent, bool tailsOnly)
{
    // A parse that passed a bound on what it holds stopped there: what cannot
    // be data lies before, and the walk need not inflate the rest. One that
    // could inflate no further ends where it stopped (at the bound, or where a
    // value that cannot fit in it begins).
    std::uint64_t limit = reach.bound;
    bool endIsReal = true;
    if (reach.stoppedByInflation) {
        limit = std::min(reach.bound, reach.parsed);
    } else if (reach.parsed != 0) {
        constexpr std::uint64_t kBeyondTheStop = 1 << 20;
        limit = std::min(reach.bound, reach.parsed + kBeyondTheStop);
        endIsReal = false;
    }
    const std::optional<std::uint64_t> size = InflatingSource(fd, from, extent.fileBytes).InflatedSize(limit);
    if (!size)
        return; // the parser finds the stream broken as soon as it gets there
    InflatingSource source(fd, from, extent.fileBytes);
    ExtentFinder finder(*size, *size == limit && (limit == reach.bound || reach.stoppedByInflation),
                        *size < limit || endIsReal, tailsOnly);
    RawElementWalk<InflatingSource, ExtentFinder> walk(source, finder);
    std::uint64_t at = 0;
    walk.Elements(at, *size, false, RawEncoding{true, false}, 0);
    finder.Finish();
    if (!finder.Cut()) {
        if (const auto stuck = finder.StuckAt(); stuck && *stuck > 0 && finder.TopLevelBeforeStuck() > 0)
            extent.stuckAt = from + *stuck;
        return;
    }
    extent.cut = true;
    extent.strayTail = finder.StrayTail();
    extent.end = from + finder.CutAt();
    extent.endInFile = FileOffsetOfInflated(fd, from, extent.fileBytes, finder.CutAt());
    extent.damaged = finder.CutAt() == 0 || finder.TopLevelBeforeCut() == 0;
    extent.reason = finder.Reason();
}

} // namespace

DatasetExtent MeasureDatasetExtent(int fd, std::uint64_t fileBytes, const InflatedReach& reach, bool tailsOnly)
{
    DatasetExtent extent;
    extent.fileBytes = fileBytes;
    extent.end = fileBytes;
    extent.endInFile = fileBytes;
    if (reach.deflatedFrom) {
        MeasureDeflated(fd, *reach.deflatedFrom, reach, extent, tailsOnly);
        return extent;
    }
    ByteSource source(fd, fileBytes);
    std::uint8_t head[132];
    std::uint64_t pos = 0;
    std::string syntax;
    if (source.Read(0, head, 132) && std::memcmp(head + 128, "DICM", 4) == 0) {
        pos = 132;
        if (!ReadMeta(source, pos, syntax))
            return extent;
    } else if (source.Read(0, head, 8)) {
        if ((head[0] | head[1] << 8) == 0x0002 && !ReadMeta(source, pos, syntax))
            return extent;
    } else {
        return extent; // shorter than an element: the parser answers at once
    }
    if (syntax == kDeflatedSyntax) {
        MeasureDeflated(fd, pos, reach, extent, tailsOnly);
        return extent;
    }
    RawEncoding enc;
    if (!syntax.empty() && DcmXfer(syntax.c_str()).getXfer() != EXS_Unknown) {
        enc = RawEncodingOf(syntax);
    } else {
        // No syntax named, or one the toolkit does not know: it then reads
        // the data set in the encoding its first bytes show.
        std::uint8_t h[8];
        if (!source.Read(pos, h, 8)) {
            if (pos > 0 && pos == fileBytes) {
                extent.damaged = true;
                extent.cut = true;
                extent.end = extent.endInFile = pos;
                extent.reason = "no data set after the meta header";
            }
            return extent;
        }
        enc = RawDetectedEncoding(h);
    }
    ExtentFinder finder(fileBytes, false, true, tailsOnly);
    RawElementWalk<ByteSource, ExtentFinder> walk(source, finder);
    std::uint64_t at = pos;
    const std::uint64_t datasetStart = pos;
    walk.Elements(at, fileBytes, false, enc, 0);
    finder.Finish();
    if (!finder.Cut()) {
        if (const auto stuck = finder.StuckAt(); stuck && *stuck > datasetStart && finder.TopLevelBeforeStuck() > 0)
            extent.stuckAt = *stuck;
        return extent;
    }
    extent.cut = true;
    extent.strayTail = finder.StrayTail();
    extent.end = finder.CutAt();
    extent.endInFile = extent.end;
    extent.damaged = extent.end <= datasetStart || finder.TopLevelBeforeCut() == 0;
    extent.reason = finder.Reason();
    return extent;
}

// --- Bounding the toolkit's messages about one file ---------------------------

namespace {
struct MessageScope {
    bool active = false;
    int seen = 0;
    // A reading asked to stop at a tag: the toolkit's word that it stopped is no news.
    bool stopping = false;
};
thread_local MessageScope t_messages;

// The toolkit's parser reports through its data logger. Its messages are
// counted where the logger is asked whether to speak at all, so that one past
// the bound is never formatted: a file of a million odd elements is a million
// messages. The logger answers as before otherwise; what it says reaches the
// same appenders.
class BoundedDataLogger : public dcmtk::log4cplus::spi::LoggerImpl
{
public:
    explicit BoundedDataLogger(dcmtk::log4cplus::spi::LoggerImpl* original)
        : LoggerImpl(original->getName(), original->getHierarchy())
    {
        // Its own level unset and additive: the original decides the level and holds the appenders.
        parent = SharedLoggerImplPtr(original);
    }

    bool isEnabledFor(dcmtk::log4cplus::LogLevel level) const override
    {
        if (!LoggerImpl::isEnabledFor(level))
            return false;
        return !t_messages.active || ++t_messages.seen <= kDicomMessagesShownPerFile;
    }
};

// Puts a bounded logger in place of the toolkit's data logger (once).
class DataLoggerSwap : public dcmtk::log4cplus::Logger
{
public:
    static void Install(dcmtk::log4cplus::Logger& logger)
    {
        dcmtk::log4cplus::spi::LoggerImpl*& impl = logger.*(&DataLoggerSwap::value);
        if (impl == nullptr || dynamic_cast<BoundedDataLogger*>(impl) != nullptr)
            return;
        auto* bounded = new BoundedDataLogger(impl);
        bounded->addReference();
        dcmtk::log4cplus::spi::LoggerImpl* original = impl;
        impl = bounded;
        original->removeReference(); // the bounded logger holds it as its parent
    }
};

OFLogger& ReadingLogger()
{
    static OFLogger logger = OFLog::getLogger("quorvantis.reading");
    return logger;
}

bool FromDataLogger(const dcmtk::log4cplus::spi::InternalLoggingEvent& event)
{
    static const dcmtk::log4cplus::tstring name = DCM_dcmdataLogger.getName();
    return event.getLoggerName() == name;
}

class PerFileMessageBound : public dcmtk::log4cplus::spi::Filter
{
public:
    dcmtk::log4cplus::spi::FilterResult decide(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) const override
    {
        if (!t_messages.active)
            return dcmtk::log4cplus::spi::NEUTRAL;
        // The program's own word on the file (why it is cut or refused) is
        // what the bound keeps room for: it always goes out, uncounted.
        static const dcmtk::log4cplus::tstring own = ReadingLogger().getName();
        if (event.getLoggerName() == own)
            return dcmtk::log4cplus::spi::NEUTRAL;
        const bool counted = FromDataLogger(event);
        if (t_messages.stopping && event.getMessage().find("skipping rest of dataset") != OFString_npos) {
            if (counted)
                --t_messages.seen;
            return dcmtk::log4cplus::spi::DENY;
        }
        // The data logger counted its messages before they were formatted; other loggers' are counted here.
        if (counted)
            return dcmtk::log4cplus::spi::NEUTRAL;
        return ++t_messages.seen > kDicomMessagesShownPerFile ? dcmtk::log4cplus::spi::DENY
                                                              : dcmtk::log4cplus::spi::NEUTRAL;
    }
};

} // namespace

ScopedDicomMessageBound::ScopedDicomMessageBound(const char* name, bool stopping)
    : m_name(name), m_outerActive(t_messages.active), m_outerSeen(t_messages.seen), m_outerStopping(t_messages.stopping)
{
    t_messages = MessageScope{true, 0, stopping};
}

ScopedDicomMessageBound::~ScopedDicomMessageBound()
{
    const int hidden = t_messages.seen - kDicomMessagesShownPerFile;
    t_messages = MessageScope{m_outerActive, m_outerSeen, m_outerStopping};
    if (hidden > 0)
        OFLOG_WARN(ReadingLogger(), hidden << " more messages about " << m_name << " were not shown");
}

namespace {

// Whether this is the first word about a damaged file of this name and size
// lately: the names of the last few such files are remembered.
bool FirstWordAbout(const char* name, const DatasetExtent& extent)
{
    constexpr std::size_t kRemembered = 64;
    static std::mutex mutex;
    static std::deque<std::pair<std::string, std::uint64_t>> told;
    std::pair<std::string, std::uint64_t> key{name, extent.fileBytes};
    std::lock_guard lock(mutex);
    if (std::find(told.begin(), told.end(), key) != told.end())
        return false;
    told.push_back(std::move(key));
    if (told.size() > kRemembered)
        told.pop_front();
    return true;
}

// --- The stream the toolkit reads ---------------------------------------------

// Reads what a source of `size` bytes holds of `length` bytes at `position`
// through readAt(target, count, offset), clearing the rest of the target: the
// toolkit reserves a value's declared length and keeps that memory as the
// value, so bytes past the source's end read as zeros, never as what the
// memory held. Answers the bytes read.
template <typename ReadAt>
offile_off_t ReadClearingTail(char* out, offile_off_t length, offile_off_t position, offile_off_t size, ReadAt readAt)
{
    offile_off_t done = 0;
    while (done < length && position + done < size) {
        const auto wanted = std::size_t(std::min(length - done, size - (position + done)));
        const ssize_t got = readAt(out + done, wanted, position + done);
        if (got <= 0)
            break;
        done += got;
    }
    std::memset(out + done, 0, std::size_t(length - done));
    return done;
}

// A regular file read through one descriptor at the producer's position.
// Without O_NONBLOCK opening a FIFO would wait for a writer; only regular
// files are read.
class DescriptorProducer : public DcmProducer
{
public:
    ~DescriptorProducer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DescriptorProducer(const DescriptorProducer&) = delete;
    DescriptorProducer& operator=(const DescriptorProducer&) = delete;

    OFBool good() const override { return m_condition.good(); }
    OFCondition status() const override { return m_condition; }
    void putback(offile_off_t count) override
    {
        if (count > m_position)
            m_condition = EC_PutbackFailed;
        else
            m_position -= count;
    }

protected:
    // `missing`: what a file that cannot be opened answers; empty, the system's word for why.
    DescriptorProducer(const char* name, OFCondition missing)
    {
        m_fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {
        };
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
            if (missing.good()) {
                char buffer[256];
                const char* text = OFStandard::strerror(errno, buffer, sizeof buffer);
                missing = makeOFCondition(OFM_dcmdata, 18, OF_error, text ? text : "(unknown error code)");
            }
            m_condition = missing;
            return;
        }
        if (!S_ISREG(info.st_mode)) {
            m_condition = EC_InvalidFilename;
            return;
        }
        m_fileSize = offile_off_t(info.st_size);
    }

    ssize_t ReadAt(char* target, std::size_t length, offile_off_t at)
    {
        for (;;) {
            const ssize_t got = ::pread(m_fd, target, length, off_t(at));
            if (got >= 0 || errno != EINTR) {
                if (got < 0)
                    m_condition = EC_InvalidStream;
                return got;
            }
        }
    }

    int m_fd = -1;
    OFCondition m_condition = EC_Normal;
    offile_off_t m_fileSize = 0;
    offile_off_t m_position = 0;
};

// Reads a file through one descriptor and a small buffer. DCMTK's own file
// producer learns the size by seeking to the end through stdio, which reads
// the file's last block (mostly pixel data) and allocates a stdio buffer for
// every header read; on a folder of thousands of images that was a sixth of
// the import's time.
class BoundedFileProducer : public DescriptorProducer
{
public:
    explicit BoundedFileProducer(const char* name) : DescriptorProducer(name, EC_InvalidFilename)
    {
        m_size = m_fileSize;
    }

    int Descriptor() const { return m_fd; }
    std::uint64_t FileBytes() const { return std::uint64_t(m_fileSize); }
    // The first buffer of the file, read now if nothing was read yet.
    std::pair<const char*, std::size_t> Head()
    {
        if (good() && m_bufferLength == 0 && m_position == 0 && m_size > 0) {
            const ssize_t got = ReadAt(m_buffer, std::size_t(std::min<offile_off_t>(sizeof m_buffer, m_size)), 0);
            if (got > 0) {
                m_bufferStart = 0;
                m_bufferLength = got;
            }
        }
        return {m_buffer, std::size_t(m_bufferStart == 0 ? m_bufferLength : 0)};
    }

    OFBool eos() override { return !good() || (!m_endHidden && m_position >= m_size); }
    offile_off_t avail() override { return good() && m_position < m_size ? m_size - m_position : 0; }
    // The file's end is not told as the end of the stream: the toolkit's
    // inflation pads a deflate stream that ends there with a zero byte, which
    // inflates a deflate stream cut short into bytes from nowhere or a zlib
    // error. Then it only runs out of bytes.
    void HideEnd() { m_endHidden = true; }

    offile_off_t read(void* target, offile_off_t length) override
    {
        if (!good() || target == nullptr)
            return 0;
        char* out = static_cast<char*>(target);
        offile_off_t done = 0;
        length = std::min(length, m_size - m_position);
        while (done < length) {
            const bool buffered = m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength;
            if (!buffered) {
                const offile_off_t wanted = length - done;
                // Large values go straight to their target.
                if (wanted >= offile_off_t(sizeof m_buffer)) {
                    const ssize_t got = ReadAt(out + done, std::size_t(wanted), m_position);
                    if (got <= 0)
                        break;
                    m_position += got;
                    done += got;
                    continue;
                }
                const ssize_t got = ReadAt(m_buffer, sizeof m_buffer, m_position);
                if (got <= 0)
                    break;
                m_bufferStart = m_position;
                m_bufferLength = got;
            }
            const offile_off_t chunk = std::min(length - done, m_bufferStart + m_bufferLength - m_position);
            std::memcpy(out + done, m_buffer + (m_position - m_bufferStart), std::size_t(chunk));
            m_position += chunk;
            done += chunk;
        }
        return done;
    }

    offile_off_t skip(offile_off_t length) override
    {
        if (!good())
            return 0;
        const offile_off_t skipped = std::min(length, m_size - m_position);
        m_position += skipped;
        return skipped;
    }

private:
    offile_off_t m_size = 0;
    bool m_endHidden = false;
    offile_off_t m_bufferStart = 0;
    offile_off_t m_bufferLength = 0;
    char m_buffer[16384];
};

// A value left on disk, read from its offset when it is first used. The
// toolkit reserves the value's declared length and keeps what it read in that
// memory without clearing the rest: bytes the file does not hold (it ends
// inside the value) read as zeros here, never as what that memory held.
class ZeroTailProducer : public DescriptorProducer
{
public:
    // As the toolkit's own file stream says it when the file cannot be opened (it went since it was read, say).
    explicit ZeroTailProducer(const std::string& name) : DescriptorProducer(name.c_str(), EC_Normal) {}

    OFBool eos() override { return !good() || m_position >= m_fileSize; }
    offile_off_t avail() override { return good() && m_position < m_fileSize ? m_fileSize - m_position : 0; }

    // What the file holds of the asked bytes, as a file stream reads them; the
    // rest of the target is cleared, since the toolkit keeps it as the value's.
    offile_off_t read(void* target, offile_off_t length) override
    {
        if (target == nullptr)
            return 0;
        const offile_off_t done = ReadHeld(static_cast<char*>(target), length, m_position);
        m_position += done;
        return done;
    }
    // The bytes at `at`, as read() reads them there.
    offile_off_t ReadHeld(char* target, offile_off_t length, offile_off_t at)
    {
        if (!good() || length <= 0)
            return 0;
        return ReadClearingTail(
            target, length, at, m_fileSize,
            [this](char* out, std::size_t count, offile_off_t from) { return ReadAt(out, count, from); });
    }
    offile_off_t skip(offile_off_t length) override
    {
        const offile_off_t skipped = std::max<offile_off_t>(0, std::min(length, m_fileSize - m_position));
        m_position += skipped;
        return skipped;
    }
};

// A value left out of memory whose length is not a whole number of its
// representation's units (an FD of 4,100 bytes: 512 doubles and half of one).
// The toolkit reads such a value a piece at a time (writing it, a frame of
// it) in whole units, the last one included, and refuses to read a unit
// where the position its stream tells, counted from the value's start, and
// a unit pass the value's length: it wrote the value empty. Reading it into
// memory after the parse cost every such value at once, whether a road used
// it or not. Instead the value is read from where it lies by a stream that
// completes its last unit with zeros past its declared bytes and tells
// positions less the missing part of that unit: the toolkit reads the last
// unit and keeps the value's bytes of it, exactly what a value held in
// memory gives.
struct WholeUnits {
    offile_off_t length = 0; // the value's declared bytes
    offile_off_t width = 1;  // its representation's unit
    // Its units are in the other byte order than this machine's: they are
    // swapped as they are read, the last part of one left as it lies, as the
    // toolkit swaps a value held in memory (the element is told its value is
    // in this machine's order).
    bool swap = false;

    offile_off_t Padded() const { return (length + width - 1) / width * width; }
    offile_off_t Whole() const { return length - length % width; }
};

// The value at `start` of a source (ZeroTailProducer, SpoolProducer), read
// from the value's start to the end of its last unit.
template <typename Source> class WholeUnitProducer : public DcmProducer
{
public:
    template <typename... Args>
    WholeUnitProducer(offile_off_t start, const WholeUnits& units, Args&&... args)
        : m_source(std::forward<Args>(args)...), m_start(start), m_units(units)
    {
    }
    OFBool good() const override { return m_source.good(); }
    OFCondition status() const override { return m_source.status(); }
    OFBool eos() override { return !good() || m_position >= m_units.Padded(); }
    offile_off_t avail() override { return good() ? std::max<offile_off_t>(0, m_units.Padded() - m_position) : 0; }
    offile_off_t read(void* target, offile_off_t length) override
    {
        if (!good() || target == nullptr || length <= 0)
            return 0;
        char* out = static_cast<char*>(target);
        length = std::min(length, m_units.Padded() - m_position);
        const offile_off_t held = std::max<offile_off_t>(0, std::min(length, m_units.length - m_position));
        if (held > 0) {
            const offile_off_t got = Fetch(out, held, m_position);
            if (got < held) {
                m_position += got;
                return got;
            }
        }
        std::memset(out + held, 0, std::size_t(length - held));
        m_position += length;
        return length;
    }
    offile_off_t skip(offile_off_t length) override
    {
        const offile_off_t skipped = std::max<offile_off_t>(0, std::min(length, m_units.Padded() - m_position));
        m_position += skipped;
        return skipped;
    }
    void putback(offile_off_t count) override { m_position -= std::min(count, m_position); }

private:
    // The value's bytes [at, at + count).
    offile_off_t Fetch(char* out, offile_off_t count, offile_off_t at)
    {
        const offile_off_t got = m_source.ReadHeld(out, count, m_start + at);
        if (!m_units.swap)
            return got;
        const offile_off_t width = m_units.width;
        const offile_off_t end = std::min(at + got, m_units.Whole());
        for (offile_off_t unit = at / width * width; unit < end; unit += width) {
            if (unit >= at && unit + width <= end) {
                std::reverse(out + (unit - at), out + (unit - at + width));
                continue;
            }
            // A unit the read begins or ends inside: read whole, swapped, and its part kept.
            char whole[16]{};
            m_source.ReadHeld(whole, width, m_start + unit);
            std::reverse(whole, whole + width);
            const offile_off_t from = std::max(unit, at);
            const offile_off_t to = std::min(unit + width, end);
            std::memcpy(out + (from - at), whole + (from - unit), std::size_t(to - from));
        }
        return got;
    }

    Source m_source;
    offile_off_t m_start;
    WholeUnits m_units;
    offile_off_t m_position = 0;
};

template <typename Source> class WholeUnitStream : public DcmInputStream
{
public:
    template <typename... Args>
    WholeUnitStream(offile_off_t start, const WholeUnits& units, Args&&... args)
        : DcmInputStream(&m_producer), m_producer(start, units, std::forward<Args>(args)...),
          m_shift(units.Padded() - units.length)
    {
    }
    // Counted from the value's start, less what its last unit lacks (above).
    offile_off_t tell() const override { return DcmInputStream::tell() - m_shift; }
    DcmInputStreamFactory* newFactory() const override { return nullptr; }

private:
    WholeUnitProducer<Source> m_producer;
    offile_off_t m_shift;
};

// A factory of a value left out of memory, which can be told to read it as
// whole units.
class LeftValueFactory : public DcmInputStreamFactory
{
public:
    void ReadWholeUnits(const WholeUnits& units) { m_units = units; }
    DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

protected:
    std::optional<WholeUnits> m_units;
};

class ZeroTailFactory;

class ZeroTailStream : public DcmInputStream
{
public:
    explicit ZeroTailStream(const std::string& name) : DcmInputStream(&m_producer), m_producer(name), m_name(name) {}
    DcmInputStreamFactory* newFactory() const override;

private:
    ZeroTailProducer m_producer;
    std::string m_name;
};

class ZeroTailFactory : public LeftValueFactory
{
public:
    ZeroTailFactory(std::string name, offile_off_t offset) : m_name(std::move(name)), m_offset(offset) {}
    DcmInputStream* create() const override
    {
        if (m_units)
            return new WholeUnitStream<ZeroTailProducer>(m_offset, *m_units, m_name);
        auto* stream = new ZeroTailStream(m_name);
        stream->skip(m_offset);
        return stream;
    }
    DcmInputStreamFactory* clone() const override { return new ZeroTailFactory(*this); }

private:
    std::string m_name;
    offile_off_t m_offset;
};

DcmInputStreamFactory* ZeroTailStream::newFactory() const
{
    return currentProducer() == &m_producer ? new ZeroTailFactory(m_name, tell()) : nullptr;
}

// Bytes the spools of this process hold in memory now, and what they may:
// a small share of the memory the process can have, asked once.
std::atomic<std::uint64_t> g_spoolMemory{0};
std::uint64_t SpoolMemoryShare()
{
    static const std::uint64_t share = std::min<std::uint64_t>(std::uint64_t(256) << 20, MemoryWithin() / 16);
    return share;
}

// Chunks of spools that went, kept for the next ones: a fresh chunk costs a
// page fault for every page the spool fills, which on a folder of small
// deflated images cost more than writing them to a file did.
constexpr std::size_t kSpoolChunkBytes = std::size_t(1) << 20;
constexpr std::size_t kPooledChunks = 64;
struct SpoolChunkPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> chunks;
};
SpoolChunkPool& ChunkPool()
{
    static SpoolChunkPool pool;
    return pool;
}
std::unique_ptr<char[]> TakeSpoolChunk()
{
    {
        SpoolChunkPool& pool = ChunkPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.chunks.empty()) {
            std::unique_ptr<char[]> chunk = std::move(pool.chunks.back());
            pool.chunks.pop_back();
            return chunk;
        }
    }
    return std::unique_ptr<char[]>(new (std::nothrow) char[kSpoolChunkBytes]);
}
void GiveSpoolChunk(std::unique_ptr<char[]> chunk)
{
    SpoolChunkPool& pool = ChunkPool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.chunks.size() < kPooledChunks)
        pool.chunks.push_back(std::move(chunk));
}

// The folder spools are kept in (the process's temporary folder), empty when there is none.
const std::string& SpoolFolder()
{
    static const std::string folder = [] {
        const QString temporary = GetTempFolder();
        return temporary.isEmpty() ? std::string() : std::string(QFile::encodeName(temporary).constData());
    }();
    return folder;
}

// The inflated bytes of a deflated data set, kept as the parse inflates them,
// so that its long values stay out of what the data set holds and are read
// by offset when used, as a plain file's are: a segmentation of hundreds of
// megabytes, copied for its image and its loader, costs what its header
// costs. Its first tens of megabytes are kept in memory (an object of a few
// megabytes, the most common deflated one, costs no write), within a share
// of the memory that all spools of the process draw on; the rest goes to an
// unnamed file of the process's temporary folder. Shared by every value left
// there; memory and file go with the last of them, and a kill leaves
// nothing.
class InflatedSpool
{
public:
    static std::shared_ptr<InflatedSpool> Create() { return std::shared_ptr<InflatedSpool>(new InflatedSpool()); }
    // Bytes free in the file system of the spools' folder (0 when there is none).
    static std::uint64_t Room()
    {
        struct statvfs info {
        };
        if (SpoolFolder().empty() || ::statvfs(SpoolFolder().c_str(), &info) != 0)
            return 0;
        return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
    }
    ~InflatedSpool()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        g_spoolMemory.fetch_sub(m_chunks.size() * kChunkBytes);
        for (std::unique_ptr<char[]>& chunk : m_chunks)
            GiveSpoolChunk(std::move(chunk));
    }
    InflatedSpool(const InflatedSpool&) = delete;
    InflatedSpool& operator=(const InflatedSpool&) = delete;

    // Takes bytes at their offset as the parse reads them, a few at a time;
    // those past the memory's part into a buffer written out once it is full
    // or read (bytes read again after a putback land on themselves); a failed
    // write (a full disk, no folder) breaks the spool for good.
    void Write(const char* bytes, std::size_t count, std::uint64_t at)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_size = std::max(m_size, at + count);
        while (count > 0 && !m_broken) {
            if (at >= MemoryEnd() && !Grow(at))
                break;
            const std::size_t piece = std::min<std::size_t>(count, kChunkBytes - std::size_t(at % kChunkBytes));
            std::memcpy(m_chunks[std::size_t(at / kChunkBytes)].get() + at % kChunkBytes, bytes, piece);
            bytes += piece;
            count -= piece;
            at += piece;
        }
        if (count > 0 && !m_broken)
            WriteToFile(bytes, count, at);
    }
    bool Broken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FlushLocked();
        return m_broken;
    }
    // What the spool holds, in bytes; -1 when it cannot be told.
    std::int64_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FlushLocked();
        return m_broken ? -1 : std::int64_t(m_size);
    }
    // Reads up to `count` bytes at `at` (fewer where the memory's part ends).
    ssize_t Read(char* out, std::size_t count, std::uint64_t at)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (at < MemoryEnd()) {
            const std::size_t piece = std::min<std::size_t>(count, kChunkBytes - std::size_t(at % kChunkBytes));
            std::memcpy(out, m_chunks[std::size_t(at / kChunkBytes)].get() + at % kChunkBytes, piece);
            return ssize_t(piece);
        }
        FlushLocked();
        if (m_fd < 0)
            return 0;
        for (;;) {
            const ssize_t got = ::pread(m_fd, out, count, off_t(at));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }
    // Whether any of it went to the file (for the benchmarks and tests: a
    // small object costs no write).
    bool Spilled()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fd >= 0;
    }

private:
    InflatedSpool() = default;

    std::uint64_t MemoryEnd() const { return std::uint64_t(m_chunks.size()) * kChunkBytes; }
    // Extends the memory's part to hold `at`, while it is the spool's first
    // bytes and the process's share allows; once it stops growing it stays.
    bool Grow(std::uint64_t at)
    {
        while (!m_memoryDone && at >= MemoryEnd()) {
            if (MemoryEnd() + kChunkBytes > kMemoryBytes ||
                g_spoolMemory.fetch_add(kChunkBytes) + kChunkBytes > SpoolMemoryShare()) {
                if (MemoryEnd() + kChunkBytes <= kMemoryBytes)
                    g_spoolMemory.fetch_sub(kChunkBytes);
                m_memoryDone = true;
                break;
            }
            std::unique_ptr<char[]> chunk = TakeSpoolChunk();
            if (!chunk) {
                g_spoolMemory.fetch_sub(kChunkBytes);
                m_memoryDone = true;
                break;
            }
            m_chunks.push_back(std::move(chunk));
        }
        return at < MemoryEnd();
    }
    void WriteToFile(const char* bytes, std::size_t count, std::uint64_t at)
    {
        if (m_fd < 0) {
            if (!SpoolFolder().empty())
                m_fd = ::open(SpoolFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                m_broken = true;
                return;
            }
            m_pending.reserve(kPendingBytes);
        }
        const std::uint64_t pendingEnd = m_pendingAt + m_pending.size();
        if (!m_pending.empty() && at >= m_pendingAt && at <= pendingEnd) {
            const auto offset = std::size_t(at - m_pendingAt);
            const std::size_t again = std::min(count, m_pending.size() - offset);
            std::memcpy(m_pending.data() + offset, bytes, again);
            bytes += again;
            count -= again;
            at += again;
        } else if (!m_pending.empty()) {
            FlushLocked();
        }
        if (count == 0 || m_broken)
            return;
        if (m_pending.size() + count > kPendingBytes) {
            FlushLocked();
            if (m_broken)
                return;
            if (count >= kPendingBytes) {
                WriteOut(bytes, count, at);
                return;
            }
        }
        if (m_pending.empty())
            m_pendingAt = at;
        m_pending.insert(m_pending.end(), bytes, bytes + count);
    }
    void FlushLocked()
    {
        if (!m_pending.empty())
            WriteOut(m_pending.data(), m_pending.size(), m_pendingAt);
        m_pending.clear();
    }
    void WriteOut(const char* bytes, std::size_t count, std::uint64_t at)
    {
        while (count > 0 && !m_broken) {
            const ssize_t written = ::pwrite(m_fd, bytes, count, off_t(at));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_broken = true;
                return;
            }
            bytes += written;
            count -= std::size_t(written);
            at += std::uint64_t(written);
        }
    }

    static constexpr std::size_t kChunkBytes = kSpoolChunkBytes;
    // What one spool keeps in memory at most: a deflated report, structure
    // set or small image whole.
    static constexpr std::uint64_t kMemoryBytes = std::uint64_t(32) << 20;
    static constexpr std::size_t kPendingBytes = 256 * 1024;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    bool m_memoryDone = false;
    std::uint64_t m_size = 0;
    int m_fd = -1;
    std::vector<char> m_pending;
    std::uint64_t m_pendingAt = 0;
    bool m_broken = false;
};

// A value left in the spool, read from its offset; bytes past what the spool
// holds (a value the data set ends inside) read as zeros, as a file's do.
class SpoolProducer : public DcmProducer
{
public:
    explicit SpoolProducer(std::shared_ptr<InflatedSpool> spool) : m_spool(std::move(spool))
    {
        const std::int64_t size = m_spool->Size();
        if (size >= 0)
            m_size = offile_off_t(size);
        else
            m_condition = EC_InvalidStream;
    }
    OFBool good() const override { return m_condition.good(); }
    OFCondition status() const override { return m_condition; }
    OFBool eos() override { return !good() || m_position >= m_size; }
    offile_off_t avail() override { return good() && m_position < m_size ? m_size - m_position : 0; }
    offile_off_t read(void* target, offile_off_t length) override
    {
        if (target == nullptr)
            return 0;
        const offile_off_t done = ReadHeld(static_cast<char*>(target), length, m_position);
        m_position += done;
        return done;
    }
    // The bytes at `at`, as read() reads them there.
    offile_off_t ReadHeld(char* target, offile_off_t length, offile_off_t at)
    {
        if (!good() || length <= 0)
            return 0;
        return ReadClearingTail(target, length, at, m_size, [this](char* out, std::size_t count, offile_off_t from) {
            // The spool holds what it said; a short read there is a failing disk.
            const ssize_t got = m_spool->Read(out, count, std::uint64_t(from));
            if (got <= 0)
                m_condition = EC_InvalidStream;
            return got;
        });
    }
    offile_off_t skip(offile_off_t length) override
    {
        const offile_off_t skipped = std::max<offile_off_t>(0, std::min(length, m_size - m_position));
        m_position += skipped;
        return skipped;
    }
    void putback(offile_off_t count) override
    {
        if (count > m_position)
            m_condition = EC_PutbackFailed;
        else
            m_position -= count;
    }

private:
    std::shared_ptr<InflatedSpool> m_spool;
    OFCondition m_condition = EC_Normal;
    offile_off_t m_size = 0;
    offile_off_t m_position = 0;
};

class SpoolStream : public DcmInputStream
{
public:
    explicit SpoolStream(const std::shared_ptr<InflatedSpool>& spool)
        : DcmInputStream(&m_producer), m_producer(spool), m_spool(spool)
    {
    }
    DcmInputStreamFactory* newFactory() const override;

private:
    SpoolProducer m_producer;
    std::shared_ptr<InflatedSpool> m_spool;
};

class SpoolFactory : public LeftValueFactory
{
public:
    SpoolFactory(std::shared_ptr<InflatedSpool> spool, offile_off_t offset)
        : m_spool(std::move(spool)), m_offset(offset)
    {
    }
    DcmInputStream* create() const override
    {
        if (m_units)
            return new WholeUnitStream<SpoolProducer>(m_offset, *m_units, m_spool);
        auto* stream = new SpoolStream(m_spool);
        stream->skip(m_offset);
        return stream;
    }
    DcmInputStreamFactory* clone() const override { return new SpoolFactory(*this); }

private:
    std::shared_ptr<InflatedSpool> m_spool;
    offile_off_t m_offset;
};

DcmInputStreamFactory* SpoolStream::newFactory() const
{
    return new SpoolFactory(m_spool, tell());
}

// The stream over that producer, guarded. Values left on disk are read later
// from the same name and offset, as far as the file holds them.
class BoundedFileStream : public CGuardedInputStream
{
public:
    // `spool`: a deflated data set's long values are left in a spool of its
    // inflated bytes (otherwise they are read at once).
    explicit BoundedFileStream(const char* fileName, bool spool = true)
        : CGuardedInputStream(&m_producer), m_producer(fileName), m_name(fileName), m_spoolWanted(spool)
    {
    }
    BoundedFileProducer& Producer() { return m_producer; }
    const std::string& Name() const { return m_name; }
    // Values were left in a spool a write to which failed: the parse must be done again without one.
    bool SpoolFailed() const { return m_spool && m_spool->Broken(); }
    // How many values the parse left on disk or in the spool.
    std::uint64_t ValuesLeft() const { return m_valuesLeft; }
    // Whether the parse was given every byte there is: the end it was told,
    // or the file's (a deflated stream's every compressed byte, and every
    // byte inflated from them).
    bool AllRead()
    {
        // Fewer bytes than a header may be left: the header the file was cut in.
        constexpr offile_off_t kHeaderBytes = 12;
        if (End() != kNoEnd && std::uint64_t(tell()) + kHeaderBytes > End())
            return true;
        return DcmInputStream::avail() < kHeaderBytes && (!Inflating() || m_producer.eos());
    }
    DcmInputStreamFactory* newFactory() const override
    {
        if (currentProducer() == &m_producer) {
            ++m_valuesLeft;
            return new ZeroTailFactory(m_name, tell());
        }
        // Behind the inflation offsets are not file offsets: the value is
        // left in the spool, or read at once.
        if (m_spool && !m_spool->Broken()) {
            ++m_valuesLeft;
            return new SpoolFactory(m_spool, offile_off_t(std::uint64_t(tell()) - InflateStart()));
        }
        return nullptr;
    }
    OFCondition installCompressionFilter(E_StreamCompression filterType) override
    {
        // Made first: the bound on what may inflate depends on it.
        if (m_spoolWanted)
            m_spool = InflatedSpool::Create();
        const OFCondition installed = CGuardedInputStream::installCompressionFilter(filterType);
        if (installed.bad())
            m_spool.reset();
        return installed;
    }

protected:
    bool KeepsInflatedBytes() const override { return m_spool != nullptr; }
    std::uint64_t KeptRoom() const override { return InflatedSpool::Room(); }
    void KeepInflated(const char* bytes, std::size_t count, std::uint64_t at) override
    {
        m_spool->Write(bytes, count, at);
    }

private:
    BoundedFileProducer m_producer;
    std::string m_name;
    bool m_spoolWanted;
    std::shared_ptr<InflatedSpool> m_spool;
    mutable std::uint64_t m_valuesLeft = 0;
};

// A value left on disk or in the spool whose length is not a whole number
// of its representation's units is read as whole units from where it lies
// (WholeUnits above); an OW of odd length the toolkit reads itself. A value
// left by a factory of another kind (none is) would be read into memory, up
// to this size, as before.
constexpr Uint32 kPartUnitValueBytes = 64u << 20;

bool HoldsPartOfAUnit(DcmElement& element)
{
    if (element.valueLoaded() || element.getVR() == EVR_OW)
        return false;
    const Uint32 length = element.getLengthField();
    const size_t width = DcmVR(element.getVR()).getValueWidth();
    return width > 1 && width <= 16 && length != DCM_UndefinedLength && length % width != 0;
}

// The byte order of an element's value, which only the toolkit's elements may tell and set.
struct ElementByteOrder : DcmElement {
    static E_ByteOrder Get(const DcmElement& element) { return (element.*(&ElementByteOrder::getByteOrder))(); }
    static void Set(DcmElement& element, E_ByteOrder order) { (element.*(&ElementByteOrder::setByteOrder))(order); }
};

void ReadAsWholeUnits(DcmElement& element)
{
    // The factory is the element's own, made by the parse's stream.
    auto* factory = const_cast<LeftValueFactory*>(dynamic_cast<const LeftValueFactory*>(element.getInputStream()));
    if (factory == nullptr) {
        if (element.getLengthField() <= kPartUnitValueBytes)
            element.loadAllDataIntoMemory();
        return;
    }
    WholeUnits units;
    units.length = offile_off_t(element.getLengthField());
    units.width = offile_off_t(DcmVR(element.getVR()).getValueWidth());
    units.swap = ElementByteOrder::Get(element) != gLocalByteOrder;
    factory->ReadWholeUnits(units);
    if (units.swap)
        ElementByteOrder::Set(element, gLocalByteOrder);
}

// After a parse, once over the data set. Empty elements of tag (0000,0000)
// are zeros where an element belongs: the toolkit reads each run of them as
// one such element. They hold nothing and are no part of the data set. Their
// declared length decides: a string's getLength() loads and pads its value,
// and "\0" counts as empty there. A value of part of a unit left on disk is
// read as whole units (above). The meta header may hold such a value too
// where its group length reaches past the meta elements; its elements are
// kept as the toolkit reads them.
void FinishDataSet(DcmItem& item, bool dropZeroElements = true)
{
    for (DcmElement* element : ElementsOf(item)) {
        if (element->ident() == EVR_SQ) {
            for (DcmItem* nested : ItemsOf(*static_cast<DcmSequenceOfItems*>(element)))
                FinishDataSet(*nested, dropZeroElements);
        } else if (dropZeroElements && element->getTag() == DcmTagKey(0x0000, 0x0000) &&
                   element->getLengthField() == 0) {
            delete item.remove(element);
        } else if (HoldsPartOfAUnit(*element)) {
            ReadAsWholeUnits(*element);
        }
    }
}

void FinishFile(DcmFileFormat& file)
{
    if (file.getMetaInfo() != nullptr)
        FinishDataSet(*file.getMetaInfo(), false);
    FinishDataSet(*file.getDataset());
}

struct Pass {
    OFCondition status;
    ParseTrip trip = ParseTrip::None;
    std::uint64_t headers = 0;
    std::uint64_t zeroHeaders = 0;
    std::uint64_t valuesLeft = 0;
    std::uint64_t producerEnd = CGuardedInputStream::kNoEnd;
    // Where in the file the parse began to inflate a deflated data set,
    // however the meta header before it was laid out (none when it read no
    // deflated data set), and what it inflated.
    std::optional<std::uint64_t> inflateStart;
    std::uint64_t inflated = 0;
    // The inflated data ended inside a value: the toolkit, told to read on
    // past errors, keeps the length it declares, which the file does not hold.
    bool endedInsideValue = false;
    // The toolkit's reading failed where the data ran out, inside a header, an
    // item, a sequence or a deflated stream: what it read before stands.
    bool ranOut = false;
    // It read the data without an error, but the data ended inside a sequence
    // or an item of defined length.
    bool endedInside = false;
    CGuardedInputStream::ValueShortening shortened;

    // The parse read what the file holds: whole, or as far as the data goes.
    bool Read() const { return trip == ParseTrip::None && (status.good() || ranOut); }
};

// How many bytes of its value the parser has read into an element: a
// protected counter of the toolkit's, reached through a member pointer.
struct TransferredBytesOf : DcmObject {
    static Uint32 Of(const DcmObject& object) { return (object.*(&TransferredBytesOf::getTransferredBytes))(); }
};

// A leaf whose value the parse began and did not finish (the data ran out
// inside it before the stream could shorten it) holds bytes the file does not
// have: it is dropped. Sequences, items and pixel sequences the data ran out
// in keep what they hold. Asked before the parse's transfer ends, which
// forgets the states. A value of odd length read whole stays "in work" too:
// the toolkit pads it to an even length after reading it and never counts the
// pad as read. It is kept unless the data ended inside a value, which only a
// deflated data set's end leaves unshortened.
void DropUnfinished(DcmItem& item, bool endedInsideValue)
{
    for (DcmElement* element : ElementsOf(item)) {
        if (element->ident() == EVR_SQ) {
            for (DcmItem* nested : ItemsOf(*static_cast<DcmSequenceOfItems*>(element)))
                DropUnfinished(*nested, endedInsideValue);
        } else if (element->ident() == EVR_PixelData && element->getLengthField() == DCM_UndefinedLength) {
            // Fragments: the representation the parse began holds them.
            auto* pixels = static_cast<DcmPixelData*>(element);
            E_TransferSyntax syntax = EXS_Unknown;
            const DcmRepresentationParameter* parameter = nullptr;
            pixels->getCurrentRepresentationKey(syntax, parameter);
            DcmPixelSequence* fragments = nullptr;
            if (pixels->getEncapsulatedRepresentation(syntax, parameter, fragments).bad() || fragments == nullptr)
                continue;
            for (unsigned long i = fragments->card(); i-- > 0;) {
                DcmPixelItem* fragment = nullptr;
                if (fragments->getItem(fragment, i).good() && fragment != nullptr &&
                    fragment->transferState() == ERW_inWork && fragments->remove(fragment).good())
                    delete fragment;
            }
        } else if (element->transferState() == ERW_inWork) {
            const Uint32 length = element->getLengthField();
            const bool paddedWhole = !endedInsideValue && element->valueLoaded() && length != 0 && length % 2 == 0 &&
                                     TransferredBytesOf::Of(*element) + 1 == length;
            if (!paddedWhole)
                delete item.remove(element);
        }
    }
}

// Drops the last leaf read (the last element of the deepest last item) when it
// is of `tag`: an element whose header the data ended inside.
void DropLastLeafOf(DcmItem& item, std::uint32_t tag)
{
    if (item.card() == 0)
        return;
    DcmElement* last = item.getElement(item.card() - 1);
    if (last == nullptr)
        return;
    if (last->ident() == EVR_SQ) {
        auto* sequence = static_cast<DcmSequenceOfItems*>(last);
        if (sequence->card() > 0)
            DropLastLeafOf(*sequence->getItem(sequence->card() - 1), tag);
        return;
    }
    if (last->getTag() == DcmTagKey(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFF)))
        delete item.remove(last);
}

// Whether a data set holds any element but zeros where one belongs.
bool HoldsAnElement(DcmItem& item)
{
    for (DcmElement* element : ElementsOf(item))
        if (element->getTag() != DcmTagKey(0x0000, 0x0000) || element->getLengthField() != 0)
            return true;
    return false;
}

// One parse of the file through the guarded stream, ending at `end`.
Pass Parse(DcmFileFormat& file, BoundedFileStream& stream, const DicomFileReadOptions& options, std::uint64_t end)
{
    Pass pass;
    stream.SetEnd(end);
    stream.WatchDataset(file.getDataset(), file.getMetaInfo());
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    try {
        pass.status =
            file.readUntilTag(stream, EXS_Unknown, options.groupLength, options.maxReadLength, options.stopTag);
    } catch (const std::exception&) {
        // The toolkit throws on some damage (a directory record's type read
        // out of range, memory it cannot have): a failed reading like any other.
        pass.status = EC_CorruptedData;
    }
    if (stream.Trip() == ParseTrip::None && file.getDataset() != nullptr &&
        ((pass.status.bad() && stream.AllRead()) || stream.HeaderCut())) {
        DropUnfinished(*file.getDataset(), stream.EndedInsideValue());
        if (stream.CutHeaderTag())
            DropLastLeafOf(*file.getDataset(), *stream.CutHeaderTag());
        pass.ranOut = HoldsAnElement(*file.getDataset());
    }
    // Behind the inflation the end is known only now: a deflated stream cut
    // short never says it ended.
    if ((pass.ranOut || stream.EndedInsideValue()) && stream.Inflating() &&
        stream.ProducerEnd() == CGuardedInputStream::kNoEnd)
        pass.producerEnd = std::uint64_t(stream.tell());
    file.transferEnd();
    // The toolkit's inflation of a deflated stream cut short hands out bytes
    // past what the stream holds (a value or a header of bytes from nowhere),
    // or fails on them: the data set is read again, ending where zlib's
    // inflation of it does, with the file's end not told as the stream's.
    const bool failedAtTheEnd = pass.status.bad() && stream.AllRead();
    if (end == CGuardedInputStream::kNoEnd && stream.Inflating() && stream.Trip() == ParseTrip::None &&
        (pass.ranOut || failedAtTheEnd || stream.EndedInsideValue() || stream.HeaderCut())) {
        const std::uint64_t reached = std::uint64_t(stream.tell());
        const std::uint64_t start = stream.InflateStart();
        InflatingSource source(stream.Producer().Descriptor(), start, stream.Producer().FileBytes());
        const std::optional<std::uint64_t> inflated =
            source.InflatedSize(std::max(reached - std::min(reached, start), InflationBound(stream.Bounds())));
        if (inflated && (start + *inflated < reached || (failedAtTheEnd && !source.Complete()))) {
            file.clear();
            const auto again = std::make_unique<BoundedFileStream>(stream.Name().c_str());
            if (!source.Complete())
                again->Producer().HideEnd();
            Pass cut = Parse(file, *again, options, start + *inflated);
            // Whatever it ends with, the stream was cut there.
            cut.endedInside = cut.endedInside || (cut.status.good() && cut.trip == ParseTrip::None);
            return cut;
        }
    }
    if (stream.SpoolFailed()) {
        // A value left in the spool would read as zeros: read at once instead.
        file.clear();
        // On the heap: the parse below this frame may use only so much stack.
        const auto inMemory = std::make_unique<BoundedFileStream>(stream.Name().c_str(), false);
        return Parse(file, *inMemory, options, end);
    }
    pass.trip = stream.Trip();
    pass.headers = stream.HeadersRead();
    pass.zeroHeaders = stream.ZeroHeaders();
    pass.valuesLeft = stream.ValuesLeft();
    if (stream.ProducerEnd() != CGuardedInputStream::kNoEnd)
        pass.producerEnd = stream.ProducerEnd();
    // A parse that stops at a tag leaves the header of that tag unread.
    pass.endedInside = pass.status.good() && pass.trip == ParseTrip::None && options.stopTag == DCM_UndefinedTagKey &&
                       stream.EndedInsideStructure();
    if (stream.Inflating()) {
        pass.inflateStart = stream.InflateStart();
        pass.inflated = std::uint64_t(stream.tell()) - stream.InflateStart();
        pass.endedInsideValue = stream.EndedInsideValue();
    }
    pass.shortened = stream.Shortened();
    return pass;
}

// Whether the parse kept an element of `tag` no longer than `length` (meta
// header, data set, items): the value the stream shortened, perhaps trimmed
// of its padding since (a directory record reads its type). A sequence of
// that tag is not it.
bool HoldsElement(DcmFileFormat& file, std::uint32_t tag, std::uint64_t length)
{
    const DcmTagKey key(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFF));
    for (DcmItem* item : {static_cast<DcmItem*>(file.getMetaInfo()), static_cast<DcmItem*>(file.getDataset())}) {
        DcmStack stack;
        while (item != nullptr && item->nextObject(stack, OFTrue).good()) {
            const DcmObject* object = stack.top();
            if (object->isLeaf() && object->getTag() == key && object->getLengthField() <= length)
                return true;
        }
    }
    return false;
}

// A file as the system knows it: the same identity, size and times mean the same bytes.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<FileIdentity> IdentityOf(int fd)
{
    struct stat info {
    };
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// A digest of the file's bytes: all of them for a small file, the first and
// the last 64 KiB of a larger one. The system keeps a file's times to its
// clock tick (a few milliseconds): a file written again within that tick
// keeps its identity and times, but not these bytes.
std::uint64_t DigestOf(int fd, off_t size)
{
    constexpr off_t kWhole = 1 << 20;
    constexpr off_t kEnds = 64 * 1024;
    std::uint64_t hash = 1469598103934665603ull;
    std::vector<char> buffer(std::size_t(std::min(size, kWhole)));
    auto mix = [&](off_t at, off_t count) {
        const ssize_t got = ::pread(fd, buffer.data(), std::size_t(count), at);
        for (ssize_t i = 0; i < got; ++i)
            hash = (hash ^ std::uint8_t(buffer[std::size_t(i)])) * 1099511628211ull;
    };
    if (size <= kWhole) {
        mix(0, size);
    } else {
        mix(0, kEnds);
        mix(size - kEnds, kEnds);
    }
    return hash;
}

// Files whose reading passed a bound lately, with what was found of them: a
// road reads one file several times (its classification, its header, its
// pixels) and only the first reading pays to find out.
struct BoundedFile {
    FileIdentity identity;
    std::uint64_t digest = 0;
    ParseTrip trip = ParseTrip::None;
    DatasetExtent extent;
};
class BoundedFiles
{
public:
    std::optional<BoundedFile> Find(const FileIdentity& identity, int fd)
    {
        std::optional<BoundedFile> found;
        {
            std::lock_guard lock(m_mutex);
            for (const BoundedFile& file : m_files)
                if (file.identity == identity)
                    found = file;
        }
        if (found && found->digest != DigestOf(fd, identity.size))
            return std::nullopt;
        return found;
    }
    void Add(BoundedFile file)
    {
        constexpr std::size_t kRemembered = 64;
        std::lock_guard lock(m_mutex);
        m_files.push_back(std::move(file));
        if (m_files.size() > kRemembered)
            m_files.pop_front();
    }

private:
    std::mutex m_mutex;
    std::deque<BoundedFile> m_files;
};
BoundedFiles& RecentlyBounded()
{
    static BoundedFiles files;
    return files;
}

// Says once (per file lately) how the reading of a file ended.
void Tell(const char* name, DicomFileReadResult& out, const std::string& text)
{
    out.note = text;
    const DatasetExtent& extent = out.extent;
    if (FirstWordAbout(name, extent))
        OFLOG_WARN(ReadingLogger(), name << ": " << text);
}

void TellShortened(const char* name, DicomFileReadResult& out, const CGuardedInputStream::ValueShortening& value)
{
    Tell(name, out,
         "the file ends inside a value of " + std::to_string(value.declared) + " bytes; read as far as it holds it (" +
             std::to_string(value.to) + " bytes)");
}

// Says how a reading that ran out of data ended: inside a value, or where the
// file ends before its data set does (inside a header, an item, a sequence or
// a deflated stream). Nothing when the data set ended with the file.
void TellEnded(const char* name, DicomFileReadResult& out, const Pass& pass)
{
    if (pass.shortened.declared != 0)
        TellShortened(name, out, pass.shortened);
    else if (pass.ranOut || pass.endedInside)
        Tell(name, out,
             "the file ends at byte " + std::to_string(out.extent.fileBytes) +
                 ", before its data set does; read what lies whole before that");
}
} // namespace

OFCondition ReadDicomFile(DcmFileFormat& file, const char* name, const DicomFileReadOptions& options,
                          DicomFileReadResult* result)
{
    DicomFileReadResult local;
    DicomFileReadResult& out = result ? *result : local;
    out = DicomFileReadResult{};
    BoundedFileStream stream(name);
    OFCondition status = stream.status();
    if (status.bad())
        return status;
    if (options.probe) {
        const auto [head, size] = stream.Producer().Head();
        if (!options.probe(head, size))
            return EC_InvalidStream;
    }
    const std::uint64_t fileBytes = stream.Producer().FileBytes();
    const ParseBounds& bounds = stream.Bounds();
    // Asked only where a file is measured on its own: it takes a few system calls.
    // What a parse's spool may take, as the parse bounds it.
    auto inflateBound = [&bounds] { return SpooledInflationBound(bounds, InflatedSpool::Room()); };
    out.extent.fileBytes = fileBytes;
    out.extent.end = fileBytes;
    out.extent.endInFile = fileBytes;
    ScopedDicomMessageBound bound(name, options.stopTag != DCM_UndefinedTagKey);
    const std::optional<FileIdentity> identity = IdentityOf(stream.Producer().Descriptor());
    std::optional<BoundedFile> known =
        identity ? RecentlyBounded().Find(*identity, stream.Producer().Descriptor()) : std::nullopt;

    // The toolkit's own reading decides what the file holds (unless this
    // file passed a bound a moment ago).
    Pass pass;
    std::optional<DatasetExtent> extent;
    if (known) {
        pass.status = EC_ParseBoundReached;
        pass.trip = known->trip;
        extent = known->extent;
    } else {
        pass = Parse(file, stream, options, CGuardedInputStream::kNoEnd);
        // A header whose length runs past the end that the parser then took
        // for no element (a sequence meeting a tag that is no item ends
        // there, its value unread) cost the toolkit nothing: it reads such a
        // file without an error, and so does the program. The stream knows
        // where an item belongs; elsewhere the parse shows it by keeping no
        // element of that tag as short as the shortened length. A repeated
        // element is not kept either, but the parser read its value before
        // dropping it.
        const CGuardedInputStream::ValueShortening& shortened = pass.shortened;
        // A fragment the parser always reads.
        if (shortened.declared != 0 && pass.status.good() && pass.trip == ParseTrip::None && !shortened.repeat &&
            (shortened.whereAnItemBelongs ||
             (shortened.tag != 0xFFFEE000u && !HoldsElement(file, shortened.tag, shortened.to))))
            pass.shortened = {};
        out.extent.elementsWalked = pass.headers;
        out.extent.valueShortened = pass.shortened.declared != 0;
        const bool read = pass.status.good() && pass.trip == ParseTrip::None && !pass.endedInsideValue;
        // The data ran out inside a header, an item, a sequence or a deflated
        // stream: the file was cut there, and what lies whole before stands.
        const bool ranOut = pass.ranOut && pass.trip == ParseTrip::None && !pass.endedInsideValue;
        // A value the file ends inside is read as far as the file holds it;
        // such a file is no longer one the toolkit reads without an error, so
        // it is looked at for a data set before that value (a truncated file,
        // not a text or other bytes read as one element). So is a file that
        // ran out: a run of elements that cannot be data may come first.
        if ((read && pass.shortened.declared != 0) || ranOut)
            extent = MeasureDatasetExtent(stream.Producer().Descriptor(), fileBytes,
                                          InflatedReach{inflateBound(), 0, false, pass.inflateStart}, true);
        // Fewer bytes than a header at the end of a file that ran out are where it was cut.
        const bool runBefore = extent && extent->cut && !(ranOut && extent->strayTail);
        if ((read || ranOut) && !runBefore) {
            if (pass.zeroHeaders > 0 || pass.valuesLeft > 0)
                FinishFile(file);
            out.shortenedValueDeclaredBytes = pass.shortened.declared;
            out.shortenedValueBytes = pass.shortened.to;
            out.shortenedValueTag = pass.shortened.tag;
            out.shortenedValueFileBytes = pass.shortened.held;
            out.extent.endedEarly = ranOut || pass.endedInside;
            TellEnded(name, out, pass);
            return ranOut ? EC_Normal : pass.status;
        }
    }

    // It failed, or passed what a reading may cost: a damaged tail, if one is
    // found, is cut off and the rest read again.
    if (!extent)
        extent = MeasureDatasetExtent(stream.Producer().Descriptor(), fileBytes,
                                      InflatedReach{inflateBound(), pass.trip != ParseTrip::None ? pass.inflated : 0,
                                                    pass.trip == ParseTrip::Inflation, pass.inflateStart});
    const ParseTrip firstTrip = pass.trip;
    // The toolkit read it, a value the file ends inside read as far as it holds it.
    const bool firstRead = !known && pass.status.good() && pass.trip == ParseTrip::None && !pass.endedInsideValue;
    out.extent.bounded = firstTrip != ParseTrip::None;
    out.trip = firstTrip;
    if (firstTrip != ParseTrip::None && identity && !known)
        RecentlyBounded().Add(
            {*identity, DigestOf(stream.Producer().Descriptor(), identity->size), firstTrip, *extent});
    bool read = false;
    if (extent->cut && !extent->damaged) {
        file.clear();
        BoundedFileStream again(name);
        pass = Parse(file, again, options, extent->end);
        if (pass.Read()) {
            FinishFile(file);
            read = true;
        }
        if (read) {
            out.extent.cut = true;
            out.extent.end = extent->end;
            out.extent.endInFile = extent->endInFile;
            out.extent.reason = extent->reason;
        } else if (firstRead) {
            // Cut there, the data set does not read: the toolkit's own reading stands.
            file.clear();
            BoundedFileStream whole(name);
            pass = Parse(file, whole, options, CGuardedInputStream::kNoEnd);
            read = pass.status.good() && pass.trip == ParseTrip::None;
            if (read)
                FinishFile(file);
        }
    } else if (!extent->damaged && pass.trip == ParseTrip::None && pass.inflateStart &&
               pass.producerEnd != CGuardedInputStream::kNoEnd) {
        // A deflated data set that ends inside a value: read again knowing
        // where it ends, so that the value is read as far as it is there.
        file.clear();
        BoundedFileStream again(name);
        pass = Parse(file, again, options, pass.producerEnd);
        read = pass.Read();
        if (read) {
            FinishFile(file);
            out.extent.valueShortened = pass.shortened.declared != 0;
            out.extent.endedEarly = pass.ranOut;
            TellEnded(name, out, pass);
        }
    }
    if (!read && !extent->cut && extent->stuckAt && pass.trip == ParseTrip::None && firstTrip == ParseTrip::None &&
        pass.status.bad()) {
        // The toolkit fails, and the bytes cannot be followed from a place
        // on: the data set ends before it.
        file.clear();
        BoundedFileStream again(name);
        pass = Parse(file, again, options, *extent->stuckAt);
        read = pass.Read();
        if (read) {
            FinishFile(file);
            out.extent.cut = true;
            out.extent.end = *extent->stuckAt;
            out.extent.endInFile = pass.inflateStart
                                       ? FileOffsetOfInflated(stream.Producer().Descriptor(), *pass.inflateStart,
                                                              fileBytes, *extent->stuckAt - *pass.inflateStart)
                                       : *extent->stuckAt;
            out.extent.reason = "a structure that cannot be followed";
        }
    }
    out.shortenedValueDeclaredBytes = pass.shortened.declared;
    out.shortenedValueBytes = pass.shortened.to;
    out.shortenedValueTag = pass.shortened.tag;
    out.shortenedValueFileBytes = pass.shortened.held;
    if (read) {
        if (out.extent.cut)
            Tell(name, out,
                 "the data set ends at byte " + std::to_string(out.extent.endInFile) + " of " +
                     std::to_string(out.extent.fileBytes) + " (" + out.extent.reason +
                     " follows); read as far as that");
        return EC_Normal;
    }
    if (extent->damaged) {
        // Nothing readable: no data set before the damage.
        file.clear();
        out.extent.damaged = true;
        out.extent.cut = true;
        out.extent.end = extent->end;
        out.extent.endInFile = extent->endInFile;
        out.extent.reason = extent->reason;
        Tell(name, out,
             "no data set, the file is damaged (" + out.extent.reason + " at byte " +
                 std::to_string(out.extent.endInFile) + ")");
        return EC_CorruptedData;
    }
    const ParseTrip trip = pass.trip != ParseTrip::None ? pass.trip : firstTrip;
    if (trip != ParseTrip::None) {
        file.clear();
        out.extent.bounded = true;
        out.extent.tooComplex = true;
        out.extent.reason = ParseTripText(trip, bounds);
        Tell(name, out, "not read, " + out.extent.reason);
        return EC_CorruptedData;
    }
    // The toolkit's verdict stands.
    return pass.status;
}

OFCondition ReadDicomFile(DcmFileFormat& file, const QString& path, const DicomFileReadOptions& options,
                          DicomFileReadResult* result)
{
    return ReadDicomFile(file, QFile::encodeName(path).constData(), options, result);
}

void InstallDicomMessageBound()
{
    DataLoggerSwap::Install(DCM_dcmdataLogger);
    dcmtk::log4cplus::SharedAppenderPtrList appenders = dcmtk::log4cplus::Logger::getRoot().getAllAppenders();
    for (auto& appender : appenders)
        if (appender.get() != nullptr)
            appender->setFilter(dcmtk::log4cplus::spi::FilterPtr(new PerFileMessageBound));
}
