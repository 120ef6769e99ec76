#include "model/GuardedInputStream.h"

#include "model/RawElementWalk.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

const OFConditionConst EC_ParseBoundReached = {OFM_dcmdata, 0x0F01, OF_error,
                                               "Parse ended: the data passes what one reading may cost"};

namespace {

std::uintptr_t FrameAddress()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// The dictionary's representation of a tag (group in the high half).
DcmEVR DictionaryVr(std::uint32_t tag)
{
    return DcmTag(DcmTagKey(std::uint16_t(tag >> 16), std::uint16_t(tag & 0xFFFF))).getEVR();
}

// The lowest address of this thread's stack (0 when the system does not say).
std::uintptr_t StackFloor()
{
    thread_local std::uintptr_t floor = [] {
        std::uintptr_t low = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0)
                low = reinterpret_cast<std::uintptr_t>(address);
            pthread_attr_destroy(&attributes);
        }
        return low;
    }();
    return floor;
}

std::uint32_t Read32(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                     : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
std::uint16_t Read16(const std::uint8_t* p, bool bigEndian)
{
    return bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
}
void Write32(std::uint8_t* p, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = std::uint8_t(value >> (8 * i));
}
void Write16(std::uint8_t* p, std::uint16_t value, bool bigEndian)
{
    p[bigEndian ? 1 : 0] = std::uint8_t(value);
    p[bigEndian ? 0 : 1] = std::uint8_t(value >> 8);
}

} // namespace

std::uint64_t MemoryWithin()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && pageBytes > 0 ? std::uint64_t(pages) * std::uint64_t(pageBytes) : 0;
    if (std::ifstream group("/sys/fs/cgroup/memory.max"); group) {
        std::string text;
        std::uint64_t limit = 0;
        if (std::getline(group, text) &&
            std::from_chars(text.data(), text.data() + text.size(), limit).ec == std::errc() && limit > 0)
            memory = memory == 0 ? limit : std::min(memory, limit);
    }
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        std::uint64_t used = 0;
        if (std::ifstream statm("/proc/self/statm"); statm && pageBytes > 0) {
            statm >> used;
            used *= std::uint64_t(pageBytes);
        }
        const std::uint64_t left = std::uint64_t(space.rlim_cur) > used ? std::uint64_t(space.rlim_cur) - used : 0;
        memory = memory == 0 ? left : std::min(memory, left);
    }
    return memory;
}

namespace {

// Bytes of data sets being inflated into memory in this process now.
std::atomic<std::uint64_t> g_inflating{0};

// What all data sets inflating at once may hold: half of the memory, and at
// least what one of them may.
std::uint64_t InflationTogether(const ParseBounds& bounds)
{
    return std::max(InflationBound(bounds), MemoryWithin() / 2);
}

} // namespace

std::uint64_t InflationBound(const ParseBounds& bounds)
{
    if (bounds.inflateBytes != 0)
        return bounds.inflateBytes;
    return std::max(bounds.inflateFloor, std::min(MemoryWithin() / 4, bounds.inflateCeiling));
}

std::uint64_t SpooledInflationBound(const ParseBounds& bounds, std::uint64_t spoolRoom)
{
    if (bounds.inflateBytes != 0)
        return bounds.inflateBytes;
    // Left free for everything else that writes there (the spools of other
    // parses at once among them: a spool that cannot write is read again
    // without one, under the memory's bound).
    constexpr std::uint64_t kMargin = std::uint64_t(1) << 30;
    const std::uint64_t room = spoolRoom > kMargin ? spoolRoom - kMargin : 0;
    return std::max(InflationBound(bounds), std::min(room, bounds.inflateCeiling));
}

std::string ParseTripText(ParseTrip trip, const ParseBounds& bounds)
{
    switch (trip) {
    case ParseTrip::Stack:
        return "its sequences nest deeper than the reading follows";
    case ParseTrip::Headers:
        return "it holds more elements, items and fragments than its size carries";
    case ParseTrip::ElementsPerItem:
        return "a data set or item of it holds more than " + std::to_string(bounds.maxElementsPerItem) + " elements";
    case ParseTrip::Order:
        return "its elements are so far out of tag order that sorting them would take minutes";
    case ParseTrip::Inflation:
        return "its deflated data set inflates to more than the reading holds";
    case ParseTrip::None:
        break;
    }
    return {};
}

CGuardedInputStream::CGuardedInputStream(DcmProducer* producer, const ParseBounds& bounds)
    : DcmInputStream(producer), m_bounds(bounds), m_stackBase(FrameAddress())
{
    // A parse begun deep in a thread's stack gets at most half of what is left.
    const std::uintptr_t floor = StackFloor();
    if (floor != 0 && floor < m_stackBase)
        m_bounds.stackBytes = std::min<std::size_t>(m_bounds.stackBytes, (m_stackBase - floor) / 2);
}

CGuardedInputStream::~CGuardedInputStream()
{
    g_inflating.fetch_sub(m_inflateHeld + m_inflateReserved);
}

bool CGuardedInputStream::CheckStack()
{
    const std::uintptr_t here = FrameAddress();
    if (here < m_stackBase && m_stackBase - here > m_bounds.stackBytes)
        Stop(ParseTrip::Stack);
    return m_trip == ParseTrip::None;
}

void CGuardedInputStream::Stop(ParseTrip trip)
{
    if (m_trip == ParseTrip::None)
        m_trip = trip;
}

bool CGuardedInputStream::BigEndian() const
{
    // What an element of unknown representation holds is read in implicit VR
    // little endian, whatever the data set's encoding.
    if (!m_open.empty() && m_open.back().little)
        return false;
    if (m_dataset != nullptr && m_dataset->transferState() == ERW_inWork) {
        const auto* dataset = dynamic_cast<const DcmDataset*>(m_dataset);
        return dataset && DcmXfer(dataset->getOriginalXfer()).getByteOrder() == EBO_BigEndian;
    }
    if (m_meta != nullptr && m_meta->transferState() == ERW_inWork)
        return DcmXfer(m_meta->getOriginalXfer()).getByteOrder() == EBO_BigEndian;
    return false;
}

std::uint64_t CGuardedInputStream::Remaining()
{
    const std::uint64_t at = std::uint64_t(tell());
    std::uint64_t left = m_end == kNoEnd ? kNoEnd : m_end - std::min(at, m_end);
    // Behind the inflation what is left is known only once it ended.
    if (!m_inflating)
        left = std::min<std::uint64_t>(left, std::uint64_t(std::max<offile_off_t>(0, DcmInputStream::avail())));
    return left;
}

// Inflating past the bound ends the parse; inflating up to it, a value that
// asks for more is given what there is (the data may end first). `wanted` is
// lowered to what may still inflate; `atBound`, whether that is all of it.
// What is read `intoMemory` counts against the memory's bound too, and is
// reserved in the process's share, which every data set inflating at once
// draws on, and settled by Inflated once read; what is passed lies in the
// spool (or nowhere).
bool CGuardedInputStream::Inflatable(std::uint64_t& wanted, bool& atBound, bool intoMemory)
{
    atBound = false;
    if (!m_inflating)
        return true;
    const std::uint64_t inflated = std::uint64_t(tell()) - m_inflateStart;
    if (inflated >= m_inflateBound || (intoMemory && m_inflateHeld >= m_memoryBound)) {
        Stop(ParseTrip::Inflation);
        return false;
    }
    if (wanted >= m_inflateBound - inflated) {
        atBound = true;
        wanted = m_inflateBound - inflated;
    }
    if (!intoMemory)
        return true;
    if (wanted >= m_memoryBound - m_inflateHeld) {
        atBound = true;
        wanted = m_memoryBound - m_inflateHeld;
    }
    const std::uint64_t total = g_inflating.fetch_add(wanted) + wanted;
    if (total > m_inflateTogether) {
        const std::uint64_t excess = std::min(wanted, total - m_inflateTogether);
        g_inflating.fetch_sub(excess);
        wanted -= excess;
        atBound = true;
        if (wanted == 0) {
            Stop(ParseTrip::Inflation);
            return false;
        }
    }
    m_inflateReserved = wanted;
    return true;
}

void CGuardedInputStream::Inflated(offile_off_t got)
{
    const std::uint64_t used =
        std::min<std::uint64_t>(m_inflateReserved, std::uint64_t(std::max<offile_off_t>(0, got)));
    g_inflating.fetch_sub(m_inflateReserved - used);
    m_inflateHeld += used;
    m_inflateReserved = 0;
}

void CGuardedInputStream::NoteEnd(bool value, std::uint64_t wanted, offile_off_t got)
{
    // A deflated stream cut short never reaches its end: nothing more to
    // inflate is the end there.
    if (m_inflating && value && std::uint64_t(std::max<offile_off_t>(0, got)) < wanted &&
        (DcmInputStream::eos() || DcmInputStream::avail() == 0))
        m_endedInsideValue = true;
}

bool CGuardedInputStream::EndedInsideStructure()
{
    if (m_unclosed > 0)
        return true;
    const std::uint64_t at = std::uint64_t(tell());
    return std::any_of(m_open.begin(), m_open.end(), [at](const Open& open) {
        return open.length != kRawUndefinedLength && open.valueStart + open.length > at;
    });
}

OFBool CGuardedInputStream::good() const
{
    return m_trip == ParseTrip::None && DcmInputStream::good();
}

OFCondition CGuardedInputStream::status() const
{
    return m_trip != ParseTrip::None ? OFCondition(EC_ParseBoundReached) : DcmInputStream::status();
}

OFBool CGuardedInputStream::eos()
{
    if (!CheckStack())
        return OFTrue;
    if (m_end != kNoEnd && std::uint64_t(tell()) >= m_end)
        return OFTrue;
    const OFBool ended = DcmInputStream::eos();
    if (ended && m_producerEnd == kNoEnd)
        m_producerEnd = std::uint64_t(tell());
    return ended;
}

offile_off_t CGuardedInputStream::avail()
{
    if (!CheckStack())
        return 0;
    offile_off_t available = DcmInputStream::avail();
    if (m_end != kNoEnd)
        available = offile_off_t(std::min<std::uint64_t>(std::uint64_t(std::max<offile_off_t>(0, available)),
                                                         m_end - std::min(std::uint64_t(tell()), m_end)));
    return available;
}

offile_off_t CGuardedInputStream::read(void* buf, offile_off_t buflen)
{
    if (!CheckStack() || buflen <= 0 || !ValueWithinBound())
        return 0;
    std::uint64_t wanted = std::uint64_t(buflen);
    if (m_end != kNoEnd)
        wanted = std::min(wanted, m_end - std::min(std::uint64_t(tell()), m_end));
    bool atBound = false;
    if (!Inflatable(wanted, atBound, true))
        return 0;
    const std::uint64_t at = std::uint64_t(tell());
    // A header is read after a mark; a value without one.
    const bool value = !m_header.active;
    const offile_off_t got = DcmInputStream::read(buf, offile_off_t(wanted));
    Inflated(got);
    NoteEnd(value, wanted, got);
    if (!value && m_inflating && std::uint64_t(std::max<offile_off_t>(0, got)) < wanted && !m_headerCut) {
        m_headerCut = true;
        if (m_header.tagDone || m_header.bytes + std::uint64_t(std::max<offile_off_t>(0, got)) >= 4)
            m_cutHeaderTag = m_header.tagDone ? std::optional<std::uint32_t>(m_header.tagValue) : std::nullopt;
    }
    if (got > 0 && m_inflating && KeepsInflatedBytes())
        KeepInflated(static_cast<const char*>(buf), std::size_t(got), at - m_inflateStart);
    if (atBound && std::uint64_t(got) == wanted && !DcmInputStream::eos())
        Stop(ParseTrip::Inflation);
    if (got > 0) {
        m_untaken.reset();
        m_bytesRead += std::uint64_t(got);
        Follow(static_cast<std::uint8_t*>(buf), got);
    }
    if (got < buflen && m_producerEnd == kNoEnd && DcmInputStream::eos())
        m_producerEnd = std::uint64_t(tell());
    return got;
}

offile_off_t CGuardedInputStream::skip(offile_off_t skiplen)
{
    if (!CheckStack() || skiplen <= 0 || !ValueWithinBound())
        return 0;
    std::uint64_t wanted = std::uint64_t(skiplen);
    if (m_end != kNoEnd)
        wanted = std::min(wanted, m_end - std::min(std::uint64_t(tell()), m_end));
    bool atBound = false;
    if (!Inflatable(wanted, atBound, false))
        return 0;
    m_header.active = false;
    const offile_off_t skipped =
        m_inflating && KeepsInflatedBytes() ? SkipKeeping(wanted) : DcmInputStream::skip(offile_off_t(wanted));
    Inflated(skipped);
    NoteEnd(true, wanted, skipped);
    if (atBound && std::uint64_t(skipped) == wanted && !DcmInputStream::eos())
        Stop(ParseTrip::Inflation);
    // Values left on disk count as what the headers carry too, so that the
    // verdict does not depend on which values a road reads at once.
    if (skipped > 0) {
        m_untaken.reset();
        m_bytesRead += std::uint64_t(skipped);
        m_header.sinceMark += std::uint64_t(skipped);
    }
    return skipped;
}

// False, and the parse ended, when the value about to be read is one that
// cannot inflate within the bound.
bool CGuardedInputStream::ValueWithinBound()
{
    if (!m_valuePastBound)
        return true;
    m_valuePastBound = false;
    Stop(ParseTrip::Inflation);
    return false;
}

// Skips inflated bytes by reading them, so that they are kept.
offile_off_t CGuardedInputStream::SkipKeeping(std::uint64_t wanted)
{
    constexpr std::size_t kPiece = 256 * 1024;
    std::vector<char> piece(std::size_t(std::min<std::uint64_t>(wanted, kPiece)));
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::uint64_t at = std::uint64_t(tell());
        const offile_off_t got =
            DcmInputStream::read(piece.data(), offile_off_t(std::min<std::uint64_t>(wanted - done, piece.size())));
        if (got <= 0)
            break;
        KeepInflated(piece.data(), std::size_t(got), at - m_inflateStart);
        done += std::uint64_t(got);
    }
    return offile_off_t(done);
}

OFCondition CGuardedInputStream::installCompressionFilter(E_StreamCompression filterType)
{
    const OFCondition installed = DcmInputStream::installCompressionFilter(filterType);
    if (installed.good()) {
        m_inflating = true;
        m_inflateStart = std::uint64_t(tell());
        // Asked once: what the process can have takes a few system calls.
        m_memoryBound = InflationBound(m_bounds);
        m_inflateBound = KeepsInflatedBytes() ? SpooledInflationBound(m_bounds, KeptRoom()) : m_memoryBound;
        m_inflateTogether = InflationTogether(m_bounds);
    }
    return installed;
}

void CGuardedInputStream::mark()
{
    // A header begins where the shortened value would have: the parser took
    // the last header for no element (a sequence that met a tag that is no
    // item ends there), so the data does not end after that value.
    if (m_untaken)
        Undo(*m_untaken);
    m_untaken.reset();
    // The parser took the last header for no element: its value is not read.
    m_valuePastBound = false;
    DcmInputStream::mark();
    m_header = Header{};
    m_header.active = true;
    m_header.frame = FrameAddress();
    // The data set begins in a frame of its own: nothing of the meta header
    // holds it.
    if (!m_datasetBegun && m_dataset != nullptr && m_dataset->transferState() == ERW_inWork) {
        m_datasetBegun = true;
        m_open.clear();
    }
    // What a header begun here ends: everything begun in this frame or a deeper one.
    m_closed.clear();
    while (!m_open.empty() && m_open.back().frame <= m_header.frame) {
        m_closed.push_back(m_open.back());
        m_open.pop_back();
    }
}

void CGuardedInputStream::putback()
{
    DcmInputStream::putback();
    m_valuePastBound = false;
    // The parser reads these bytes again (after a mark of its own, perhaps at
    // another level): what counting them did is undone.
    Header& h = m_header;
    m_bytesRead -= std::min(m_bytesRead, h.sinceMark);
    if (h.counted) {
        --m_headers;
        if (h.tagValue == 0)
            --m_zeroHeaders;
        m_steps -= std::min(m_steps, h.steps);
        if (h.level < m_levels.size() && (h.tagValue >> 16) != 0xFFFE && m_levels[h.level].headers > 0)
            --m_levels[h.level].headers;
        if (h.inserted && h.level < m_levels.size()) {
            std::vector<std::uint32_t>& tags = m_levels[h.level].tags;
            const auto at = std::lower_bound(tags.begin(), tags.end(), h.tagValue);
            if (at != tags.end() && *at == h.tagValue)
                tags.erase(at);
        }
    }
    if (h.shortened)
        Undo(*h.shortened);
    m_untaken.reset();
    if (h.opened && !m_open.empty())
        m_open.pop_back();
    m_unclosed = std::uint64_t(std::int64_t(m_unclosed) - h.unclosed);
    m_open.insert(m_open.end(), m_closed.rbegin(), m_closed.rend());
    m_closed.clear();
    h = Header{};
}

// The bytes of a header as the parser reads it after a mark: the tag (two
// reads of 2 bytes), in explicit VR the representation (2), then the length:
// 4 bytes for items, delimiters and implicit VR, 2 bytes, or 2 reserved and
// 4 for the long explicit representations.
void CGuardedInputStream::Follow(std::uint8_t* bytes, offile_off_t count)
{
    Header& h = m_header;
    h.sinceMark += std::uint64_t(count);
    if (!h.active)
        return;
    const std::uint64_t before = h.bytes;
    // A header is read in pieces of 2 and 4 bytes (6 when the parser guesses
    // the encoding from a first element); a larger first read after a mark is
    // no header (the preamble).
    if (h.reads == 0 && count > 6) {
        h.active = false;
        return;
    }
    ++h.reads;
    h.bytes += std::uint64_t(count);
    for (std::uint64_t i = before; i < 4 && i < h.bytes; ++i)
        h.tag[i] = bytes[i - before];
    if (!h.tagDone && h.bytes >= 4) {
        h.tagDone = true;
        const bool big = BigEndian();
        h.tagValue = std::uint32_t(Read16(h.tag, big)) << 16 | Read16(h.tag + 2, big);
        Count();
    }
    if (h.reads == 3 && count == 4 && before == 4) {
        Shorten(bytes, 4);
        h.active = false;
    } else if (h.reads == 3 && count == 2 && before == 4) {
        h.vr[0] = bytes[0];
        h.vr[1] = bytes[1];
    } else if (h.reads == 4 && count == 2 && before == 6) {
        // After a long representation these are reserved bytes; its length follows.
        if (!RawVrHasLongLength(std::string_view(reinterpret_cast<const char*>(h.vr), 2))) {
            Shorten(bytes, 2);
            h.active = false;
        }
    } else if (h.reads == 5 && count == 4 && before == 8) {
        Shorten(bytes, 4);
        h.active = false;
    } else if (h.reads > 2 || count != 2) {
        h.active = false;
    }
}

void CGuardedInputStream::Count()
{
    Header& h = m_header;
    const std::uint32_t tag = h.tagValue;
    if (RawDelimiterTag(tag))
        return;
    ++m_headers;
    if (tag == 0)
        ++m_zeroHeaders;
    h.counted = true;
    if (m_headers > m_bounds.maxHeaders ||
        (m_headers > m_bounds.freeHeaders && m_headers * m_bounds.bytesPerHeader > m_bytesRead)) {
        Stop(ParseTrip::Headers);
        return;
    }
    // The meta header reads its first element (the group length) in a
    // deeper frame than the rest: its own elements are one level all the same.
    const bool metaElement =
        m_open.empty() && !m_datasetBegun && m_meta != nullptr && m_meta->transferState() == ERW_inWork;
    const std::uintptr_t frame = metaElement ? kMetaLevelFrame : h.frame;
    while (!m_levels.empty() && m_levels.back().frame < frame)
        m_levels.pop_back();
    if (m_levels.empty() || m_levels.back().frame != frame)
        m_levels.push_back(Level{frame, 0, {}});
    h.level = m_levels.size() - 1;
    // Items and fragments are kept in the order they come.
    if ((tag >> 16) == 0xFFFE)
        return;
    // Repeats count too: the parser reads, files and drops each of them.
    ++m_levels.back().headers;
    std::vector<std::uint32_t>& tags = m_levels.back().tags;
    if (tags.empty() || tag > tags.back()) {
        tags.push_back(tag);
        h.inserted = true;
        h.steps = 1;
    } else {
        // The toolkit steps back from the last element past every larger one;
        // a repeated element is found and dropped.
        const auto at = std::lower_bound(tags.begin(), tags.end(), tag);
        h.steps = std::uint64_t(tags.end() - at) + 1;
        if (*at != tag) {
            tags.insert(at, tag);
            h.inserted = true;
        }
    }
    m_steps += h.steps;
    if (m_levels.back().headers > m_bounds.maxElementsPerItem)
        Stop(ParseTrip::ElementsPerItem);
    else if (m_steps > m_bounds.maxInsertSteps)
        Stop(ParseTrip::Order);
}

// A length field just read: a value that runs past the end of the data is
// given the length of what is there (an even one), so that the toolkit
// reserves no room for bytes the file does not hold and reads the value as
// far as the file has it. Items and delimiters are left as they are: the
// parser ends them at the end of the data itself; but a fragment of pixel data
// is a value like any other. (A value that runs past the end of its item is
// the toolkit's to handle: it skips to the item's end.)
void CGuardedInputStream::Shorten(std::uint8_t* field, int size)
{
    Header& h = m_header;
    const bool big = BigEndian();
    const std::uint64_t length = size == 4 ? Read32(field, big) : Read16(field, big);
    // Where an item belongs (in a sequence, not in an item) the parser reads
    // a tag and a 4-byte length, and takes any tag but the item's for no
    // element: it ends the sequence there and never reads that value.
    const bool fragment =
        h.tagValue == kRawItem && size == 4 && h.reads == 3 && !m_open.empty() && m_open.back().tag == kRawPixelData;
    const bool whereAnItemBelongs =
        !fragment && size == 4 && h.reads == 3 && !m_open.empty() && m_open.back().tag != kRawItem;
    // A value longer than what is left of its item the parser never reads
    // (it skips the rest of the item or fails): shortened, it would fit.
    const bool pastItem = Enter(length, size == 2 || h.reads > 3);
    if (((h.tagValue >> 16) == 0xFFFE && !fragment) || pastItem || length == kRawUndefinedLength)
        return;
    // A sequence holds no value of its own: the parser reads its items up to
    // the end of the data and reserves nothing for the length it declares.
    auto sequence = [&] {
        if (size == 2 || h.reads > 3) {
            const std::string_view vr(reinterpret_cast<const char*>(h.vr), 2);
            return vr == "SQ" || (vr == "UN" && DictionaryVr(h.tagValue) == EVR_SQ);
        }
        return DictionaryVr(h.tagValue) == EVR_SQ;
    };
    // Behind the inflation, a value longer than what may still inflate would
    // end the parse at the bound after inflating all that: it ends it as the
    // parser begins to read it.
    if (m_inflating && !whereAnItemBelongs) {
        const std::uint64_t inflated = std::uint64_t(tell()) - m_inflateStart;
        m_valuePastBound = length > m_inflateBound - std::min(inflated, m_inflateBound) && !sequence();
    }
    const std::uint64_t left = Remaining();
    if (left == kNoEnd || length <= left)
        return;
    if (sequence())
        return;
    const std::uint64_t shortened = left & ~std::uint64_t(1);
    if (size == 4)
        Write32(field, std::uint32_t(shortened), big);
    else
        Write16(field, std::uint16_t(shortened), big);
    h.shortened = Shortening{m_shortened, m_end};
    m_untaken = h.shortened;
    m_shortened = ValueShortening{length, shortened, h.tagValue, left, h.counted && !h.inserted, whereAnItemBelongs};
    // Nothing follows a value the data ends inside (an odd byte left over is no element).
    m_end = std::uint64_t(tell()) + shortened;
}

// The header whose length was just read opens (what it ended, its mark
// closed). True when it is an element longer than what is left of the item
// that holds it, as the parser measures it.
bool CGuardedInputStream::Enter(std::uint64_t length, bool explicitVr)
{
    Header& h = m_header;
    const std::uint64_t at = std::uint64_t(tell());
    const Open* parent = m_open.empty() ? nullptr : &m_open.back();
    bool pastItem = false;
    if (parent != nullptr && parent->bounding && length != kRawUndefinedLength) {
        const std::int64_t left = std::int64_t(parent->valueStart + parent->length) - std::int64_t(at);
        // An item already overrun (its length too small for what it holds)
        // is no bound: the parser reads on.
        pastItem = left >= 0 && std::int64_t(length) > left;
    }
    const bool item = h.tagValue == 0xFFFEE000;
    const bool record = parent != nullptr && parent->tag == 0x00041220;
    // The parser reads an element of unknown representation of undefined
    // length as a sequence, and one the dictionary knows as a sequence, in
    // implicit VR little endian. Only the item and its two delimiters are
    // no element to it: another tag of their group is an unknown one.
    bool little = parent != nullptr && parent->little;
    if (!little && !RawStructureTag(h.tagValue)) {
        // The dictionary is asked only where the answer matters: it costs
        // more than the rest of a header.
        const std::string_view written(reinterpret_cast<const char*>(h.vr), 2);
        if (explicitVr && written == "UN") {
            little = length == kRawUndefinedLength || DictionaryVr(h.tagValue) == EVR_SQ;
        } else if (explicitVr) {
            // A representation the toolkit does not know is one of unknown
            // representation to it (its own internal names aside).
            if (length == kRawUndefinedLength && !RawStandardVr(written)) {
                const char spelling[3] = {char(h.vr[0]), char(h.vr[1]), '\0'};
                const DcmEVR vr = DcmVR(spelling).getEVR();
                little = vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
            }
        } else if (length == kRawUndefinedLength) {
            const DcmEVR vr = DictionaryVr(h.tagValue);
            little = vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
        }
    }
    m_open.push_back(Open{h.frame, h.tagValue, at, length, item && length != kRawUndefinedLength && !record, little});
    h.opened = true;
    if (h.tagValue == kRawItemDelimiter || h.tagValue == kRawSequenceDelimiter) {
        if (m_unclosed > 0) {
            --m_unclosed;
            h.unclosed = -1;
        }
    } else if (length == kRawUndefinedLength) {
        ++m_unclosed;
        h.unclosed = 1;
    }
    return pastItem;
}

void CGuardedInputStream::Undo(const Shortening& before)
{
    m_shortened = before.value;
    m_end = before.end;
}
