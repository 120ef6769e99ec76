#include "model/DicomFileReading.h"

#include <QFile>

#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/filter.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- The walk over the raw elements ------------------------------------------

constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint32_t kItem = 0xFFFEE000u;
constexpr std::uint32_t kItemDelimiter = 0xFFFEE00Du;
constexpr std::uint32_t kSequenceDelimiter = 0xFFFEE0DDu;
constexpr std::uint32_t kPixelData = 0x7FE00010u;
// Consecutive elements out of ascending order (or of group 0, or without a
// value representation) that make a run: a zero-filled tail is such elements
// without end, while a real data set may hold one misplaced element.
constexpr int kRunLength = 4;
// Nesting deeper than any real data set: a hostile one cannot exhaust the stack.
constexpr int kMaxDepth = 64;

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

bool IsLetter(std::uint8_t c)
{
    return c >= 'A' && c <= 'Z';
}

bool KnownVr(std::string_view vr)
{
    static constexpr std::array<std::string_view, 34> kVrs = {
        "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
        "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    return std::find(kVrs.begin(), kVrs.end(), vr) != kVrs.end();
}

// Representations with a 4-byte length in explicit VR. The toolkit reads a
// representation it does not know with a 4-byte length too.
bool LongLength(std::string_view vr)
{
    for (std::string_view shortVr : {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                     "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"})
        if (vr == shortVr)
            return false;
    return true;
}

struct Encoding {
    bool explicitVr = true;
    bool bigEndian = false;
};

class Walk
{
public:
    explicit Walk(ByteSource& source) : m_source(source) {}

    // How a level (the data set, an item, a sequence) ended.
    enum class Outcome {
        Ended,  // its end or its delimiter was reached
        Cut,    // a run begins at m_cutAt
        GiveUp, // something the walk cannot follow: the parser reads the rest as before
    };

    std::uint64_t Elements() const { return m_elements; }
    std::uint64_t CutAt() const { return m_cutAt; }
    std::uint64_t TopLevelBeforeCut() const { return m_topLevelBeforeCut; }
    const std::string& Reason() const { return m_reason; }

    // Elements from `pos` up to `limit`, or up to an item delimiter when `inItem`
    // is an item of undefined length. Depth 0 is the data set itself.
    Outcome Elements(std::uint64_t& pos, std::uint64_t limit, bool undefinedItem, Encoding enc, int depth)
    {
        if (depth > kMaxDepth)
            return Outcome::GiveUp;
        std::uint32_t previous = 0;
        bool first = true;
        int run = 0;
        std::uint64_t runStart = 0;
        std::uint64_t count = 0;
        for (;;) {
            if (pos >= limit)
                return Outcome::Ended;
            std::uint8_t h[12];
            if (limit - pos < 8 || !m_source.Read(pos, h, 8))
                return Outcome::GiveUp; // a few stray bytes at the end: the parser copes
            const std::uint64_t at = pos;
            ++m_elements;
            const std::uint32_t tag = Tag(h, enc);
            if (tag == kItemDelimiter && undefinedItem) {
                pos += 8;
                return Outcome::Ended;
            }
            bool suspect = (tag >> 16) == 0 || (!first && tag <= previous) || (tag >> 16) == 0xFFFE;
            std::uint64_t length = 0;
            std::string_view vr;
            if (enc.explicitVr) {
                vr = std::string_view(reinterpret_cast<const char*>(h + 4), 2);
                if (!IsLetter(h[4]) || !IsLetter(h[5]))
                    suspect = true;
                if (LongLength(vr)) {
                    if (limit - pos < 12 || !m_source.Read(pos, h, 12))
                        return Outcome::GiveUp;
                    length = Read32(h + 8, enc);
                    pos += 12;
                } else {
                    length = Read16(h + 6, enc);
                    pos += 8;
                }
            } else {
                length = Read32(h + 4, enc);
                pos += 8;
            }
            if (suspect) {
                if (run == 0)
                    runStart = at;
                if (++run >= kRunLength)
                    return CutHere(runStart, depth, count - (run - 1), "a run of empty elements");
            } else {
                run = 0;
            }
            const std::uint64_t before = count;
            ++count;
            first = false;
            previous = tag;

            if (length == kUndefinedLength) {
                Outcome inner = Outcome::GiveUp;
                if (tag == kPixelData || (enc.explicitVr && (vr == "OB" || vr == "OW"))) {
                    inner = Fragments(pos, limit);
                } else if (!enc.explicitVr || vr == "SQ" || vr == "UN") {
                    // A sequence of VR UN is encoded in implicit VR little endian.
                    const Encoding items = enc.explicitVr && vr == "UN" ? Encoding{false, false} : enc;
                    inner = Items(pos, limit, true, items, depth + 1);
                } else if (run > 0) {
                    return CutHere(runStart, depth, before - (run - 1), "an element that cannot have that length");
                }
                if (inner == Outcome::Ended)
                    continue;
                if (inner == Outcome::GiveUp && run > 0)
                    return CutHere(runStart, depth, before - (run - 1), "a run of impossible elements");
                if (inner == Outcome::GiveUp && depth == 0 && before == 0 && m_brokenSequence)
                    return CutHere(at, depth, 0, "a first element that holds no items");
                return inner;
            }
            if (length > limit - pos) {
                // A first element longer than the file: damaged, unless the
                // meta header named the wrong syntax.
                if (depth == 0 && before == 0)
                    return OtherEncodingFits(h, enc, limit - at)
                               ? Outcome::GiveUp
                               : CutHere(at, depth, 0, "a first element longer than the file");
                if (run > 0)
                    return CutHere(runStart, depth, before - (run - 1), "an element longer than the file");
                // A truncated file: the value left on disk ends with the file.
                return Outcome::GiveUp;
            }
            if (enc.explicitVr && vr == "SQ" && length > 0) {
                std::uint64_t inner = pos;
                const Outcome outcome = Items(inner, pos + length, false, enc, depth + 1);
                if (outcome != Outcome::Ended)
                    return outcome;
            }
            pos += length;
        }
    }

private:
    // Items of a sequence up to `limit` or, for undefined length, to its delimiter.
    Outcome Items(std::uint64_t& pos, std::uint64_t limit, bool undefined, Encoding enc, int depth)
    {
        if (depth > kMaxDepth)
            return Outcome::GiveUp;
        for (;;) {
            if (!undefined && pos >= limit)
                return Outcome::Ended;
            std::uint8_t h[8];
            if (limit - pos < 8 || !m_source.Read(pos, h, 8))
                return Outcome::GiveUp;
            ++m_elements;
            const std::uint32_t tag = Tag(h, enc);
            const std::uint32_t length = Read32(h + 4, enc);
            if (tag == kSequenceDelimiter && undefined) {
                pos += 8;
                return Outcome::Ended;
            }
            if (tag != kItem) {
                // Zeros where an item belongs: the data set ends before them.
                if ((tag >> 16) == 0)
                    return CutHere(pos, depth, 1, "zeros where an item belongs");
                m_brokenSequence = true;
                return Outcome::GiveUp;
            }
            pos += 8;
            if (length == kUndefinedLength) {
                const Outcome outcome = Elements(pos, limit, true, enc, depth);
                if (outcome != Outcome::Ended)
                    return outcome;
                continue;
            }
            if (length > limit - pos)
                return Outcome::GiveUp;
            std::uint64_t inner = pos;
            const Outcome outcome = Elements(inner, pos + length, false, enc, depth);
            if (outcome != Outcome::Ended)
                return outcome;
            pos += length;
        }
    }

    // Encapsulated pixel data: items of defined length up to the delimiter.
    Outcome Fragments(std::uint64_t& pos, std::uint64_t limit)
    {
        for (;;) {
            std::uint8_t h[8];
            if (limit - pos < 8 || !m_source.Read(pos, h, 8))
                return Outcome::GiveUp;
            ++m_elements;
            // Fragments are little endian whatever the syntax says.
            const std::uint32_t tag = Tag(h, Encoding{false, false});
            const std::uint32_t length = Read32(h + 4, Encoding{false, false});
            if (tag == kSequenceDelimiter) {
                pos += 8;
                return Outcome::Ended;
            }
            if (tag != kItem || length == kUndefinedLength || length > limit - pos - 8) {
                if ((tag >> 16) == 0)
                    return CutHere(pos, 1, 1, "zeros where a fragment belongs");
                return Outcome::GiveUp;
            }
            pos += 8 + length;
        }
    }

    // Whether a first element too long in the file's declared encoding reads
    // as a sound element in the other one (a meta header that names the wrong
    // syntax): then the parser is left to it as before.
    static bool OtherEncodingFits(const std::uint8_t* h, Encoding enc, std::uint64_t remaining)
    {
        if (enc.explicitVr) {
            // A representation the syntax names confirms the syntax.
            if (KnownVr(std::string_view(reinterpret_cast<const char*>(h + 4), 2)))
                return false;
            const std::uint64_t length = Read32(h + 4, enc);
            return length <= remaining - 8;
        }
        const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
        if (!KnownVr(vr))
            return false;
        // A long-length header's length lies beyond the 8 bytes read: count it as fitting.
        return LongLength(vr) || std::uint64_t(Read16(h + 6, enc)) <= remaining - 8;
    }

    Outcome CutHere(std::uint64_t at, int depth, std::uint64_t elementsBefore, const char* reason)
    {
        m_cutAt = at;
        m_topLevelBeforeCut = depth == 0 ? elementsBefore : 1;
        m_reason = reason;
        return Outcome::Cut;
    }

    static std::uint16_t Read16(const std::uint8_t* p, Encoding enc)
    {
        return enc.bigEndian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    static std::uint32_t Read32(const std::uint8_t* p, Encoding enc)
    {
        return enc.bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                             : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    static std::uint32_t Tag(const std::uint8_t* p, Encoding enc)
    {
        return std::uint32_t(Read16(p, enc)) << 16 | Read16(p + 2, enc);
    }

    ByteSource& m_source;
    std::uint64_t m_elements = 0;
    std::uint64_t m_cutAt = 0;
    std::uint64_t m_topLevelBeforeCut = 0;
    bool m_brokenSequence = false;
    std::string m_reason;
};

// The meta header's transfer syntax, and where the data set starts. False
// when the meta header cannot be followed.
bool ReadMeta(ByteSource& source, std::uint64_t& pos, std::string& syntax)
{
    for (;;) {
        std::uint8_t h[12];
        if (!source.Read(pos, h, 8))
            return true; // nothing after the meta header
        if ((h[0] | h[1] << 8) != 0x0002)
            return true;
        std::uint64_t length = 0;
        std::uint64_t header = 8;
        const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
        if (!IsLetter(h[4]) || !IsLetter(h[5])) {
            length = std::uint32_t(h[7]) << 24 | std::uint32_t(h[6]) << 16 | std::uint32_t(h[5]) << 8 | h[4];
        } else if (LongLength(vr)) {
            if (!source.Read(pos, h, 12))
                return false;
            length = std::uint32_t(h[11]) << 24 | std::uint32_t(h[10]) << 16 | std::uint32_t(h[9]) << 8 | h[8];
            header = 12;
        } else {
            length = std::uint32_t(h[7]) << 8 | h[6];
        }
        if (length == kUndefinedLength || length > source.Size() - pos - header)
            return false;
        if ((h[2] | h[3] << 8) == 0x0010 && length <= 64) {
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

} // namespace

DatasetExtent MeasureDatasetExtent(int fd, std::uint64_t fileBytes)
{
    DatasetExtent extent;
    extent.fileBytes = fileBytes;
    extent.end = fileBytes;
    ByteSource source(fd, fileBytes);
    std::uint8_t head[132];
    std::uint64_t pos = 0;
    std::string syntax;
    bool metaFound = false;
    if (source.Read(0, head, 132) && std::memcmp(head + 128, "DICM", 4) == 0) {
        pos = 132;
        if (!ReadMeta(source, pos, syntax))
            return extent;
        metaFound = true;
    } else if (source.Read(0, head, 8)) {
        if ((head[0] | head[1] << 8) == 0x0002) {
            if (!ReadMeta(source, pos, syntax))
                return extent;
            metaFound = true;
        }
    } else {
        return extent; // shorter than an element: the parser answers at once
    }
    (void)metaFound;
    if (syntax == "1.2.840.10008.1.2.1.99")
        return extent; // deflated: the bytes are a compressed stream, not elements
    Encoding enc;
    if (!syntax.empty()) {
        enc.explicitVr = syntax != "1.2.840.10008.1.2";
        enc.bigEndian = syntax == "1.2.840.10008.1.2.2";
    } else {
        // No syntax named: what the first element's bytes look like.
        std::uint8_t h[8];
        if (!source.Read(pos, h, 8)) {
            if (pos > 0 && pos == fileBytes) {
                extent.damaged = true;
                extent.cut = true;
                extent.end = pos;
                extent.reason = "no data set after the meta header";
            }
            return extent;
        }
        enc.explicitVr = IsLetter(h[4]) && IsLetter(h[5]);
        enc.bigEndian = h[0] == 0 && h[1] != 0;
    }
    Walk walk(source);
    std::uint64_t at = pos;
    const std::uint64_t datasetStart = pos;
    const Walk::Outcome outcome = walk.Elements(at, fileBytes, false, enc, 0);
    extent.elementsWalked = walk.Elements();
    if (outcome != Walk::Outcome::Cut)
        return extent;
    extent.cut = true;
    extent.end = walk.CutAt();
    extent.reason = walk.Reason();
    extent.damaged = walk.CutAt() <= datasetStart || walk.TopLevelBeforeCut() == 0;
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

class PerFileMessageBound : public dcmtk::log4cplus::spi::Filter
{
public:
    dcmtk::log4cplus::spi::FilterResult decide(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) const override
    {
        if (!t_messages.active)
            return dcmtk::log4cplus::spi::NEUTRAL;
        if (t_messages.stopping && event.getMessage().find("skipping rest of dataset") != OFString_npos)
            return dcmtk::log4cplus::spi::DENY;
        return ++t_messages.seen > kDicomMessagesShownPerFile ? dcmtk::log4cplus::spi::DENY
                                                              : dcmtk::log4cplus::spi::NEUTRAL;
    }
};

OFLogger& ReadingLogger()
{
    static OFLogger logger = OFLog::getLogger("quorvantis.reading");
    return logger;
}

// While one file is read on this thread.
class ScopedMessageBound
{
public:
    ScopedMessageBound(const char* name, bool stopping) : m_name(name), m_outer(t_messages)
    {
        t_messages = MessageScope{true, 0, stopping};
    }
    ~ScopedMessageBound()
    {
        const int hidden = t_messages.seen - kDicomMessagesShownPerFile;
        t_messages = m_outer;
        if (hidden > 0)
            OFLOG_WARN(ReadingLogger(), hidden << " more messages about " << m_name << " were not shown");
    }
    ScopedMessageBound(const ScopedMessageBound&) = delete;
    ScopedMessageBound& operator=(const ScopedMessageBound&) = delete;

private:
    const char* m_name;
    MessageScope m_outer;
};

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

// Reads a file through one descriptor and a small buffer, and ends where the
// walk found the data set to end. DCMTK's own file producer learns the size
// by seeking to the end through stdio, which reads the file's last block
// (mostly pixel data) and allocates a stdio buffer for every header read; on
// a folder of thousands of images that was a sixth of the import's time.
class BoundedFileProducer : public DcmProducer
{
public:
    explicit BoundedFileProducer(const char* name)
    {
        // Without O_NONBLOCK opening a FIFO would wait for a writer; only
        // regular files are read (stdio could not seek in anything else).
        m_fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {
        };
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_condition = EC_InvalidFilename;
            return;
        }
        m_fileSize = offile_off_t(info.st_size);
        m_size = m_fileSize;
    }
    ~BoundedFileProducer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BoundedFileProducer(const BoundedFileProducer&) = delete;
    BoundedFileProducer& operator=(const BoundedFileProducer&) = delete;

    DatasetExtent Measure()
    {
        const DatasetExtent extent = MeasureDatasetExtent(m_fd, std::uint64_t(m_fileSize));
        m_size = offile_off_t(std::min<std::uint64_t>(extent.end, std::uint64_t(m_fileSize)));
        return extent;
    }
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
    std::uint64_t CutDeclared() const { return m_cutDeclared; }
    std::uint64_t CutPresent() const { return m_cutPresent; }

    OFBool good() const override { return m_condition.good(); }
    OFCondition status() const override { return m_condition; }
    OFBool eos() override { return !good() || m_position >= m_size; }
    offile_off_t avail() override { return good() && m_position < m_size ? m_size - m_position : 0; }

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
        if (skipped < length) {
            // A value left on disk that the file ends inside (DCMTK skips
            // values it does not load): only its first bytes are there.
            m_cutDeclared = std::uint64_t(length);
            m_cutPresent = std::uint64_t(skipped);
        }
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
    offile_off_t m_size = 0; // where the data set ends
    offile_off_t m_position = 0;
    offile_off_t m_bufferStart = 0;
    offile_off_t m_bufferLength = 0;
    std::uint64_t m_cutDeclared = 0;
    std::uint64_t m_cutPresent = 0;
    char m_buffer[16384];
};

// The stream over that producer. Values left on disk are read later through
// DCMTK's ordinary file stream, from the same name and offset.
class BoundedFileStream : public DcmInputStream
{
public:
    explicit BoundedFileStream(const char* fileName)
        : DcmInputStream(&m_producer), m_producer(fileName), m_name(fileName)
    {
    }
    BoundedFileProducer& Producer() { return m_producer; }
    DcmInputStreamFactory* newFactory() const override
    {
        // Behind a decompression filter offsets are not file offsets: such
        // values are read at once.
        if (currentProducer() != &m_producer)
            return nullptr;
        return new DcmInputFileStreamFactory(OFFilename(m_name.c_str()), tell());
    }

private:
    BoundedFileProducer m_producer;
    std::string m_name;
};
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
    out.extent = stream.Producer().Measure();
    // Several readings of one file (its classification, its header, its thumbnail) say it once.
    if ((out.extent.damaged || out.extent.cut) && FirstWordAbout(name, out.extent)) {
        if (out.extent.damaged)
            OFLOG_WARN(ReadingLogger(), name << ": no data set, the file is damaged (" << out.extent.reason
                                             << " at byte " << out.extent.end << ")");
        else
            OFLOG_WARN(ReadingLogger(), name << ": the data set ends at byte " << out.extent.end << " of "
                                             << out.extent.fileBytes << " (" << out.extent.reason
                                             << " follows); read as far as that");
    }
    if (out.extent.damaged)
        return EC_CorruptedData;
    {
        ScopedMessageBound bound(name, options.stopTag != DCM_UndefinedTagKey);
        file.setReadMode(ERM_autoDetect);
        file.transferInit();
        status = file.readUntilTag(stream, EXS_Unknown, options.groupLength, options.maxReadLength, options.stopTag);
        file.transferEnd();
    }
    out.cutValueDeclaredBytes = stream.Producer().CutDeclared();
    out.cutValuePresentBytes = stream.Producer().CutPresent();
    return status;
}

OFCondition ReadDicomFile(DcmFileFormat& file, const QString& path, const DicomFileReadOptions& options,
                          DicomFileReadResult* result)
{
    return ReadDicomFile(file, QFile::encodeName(path).constData(), options, result);
}

void InstallDicomMessageBound()
{
    dcmtk::log4cplus::SharedAppenderPtrList appenders = dcmtk::log4cplus::Logger::getRoot().getAllAppenders();
    for (auto& appender : appenders)
        if (appender.get() != nullptr)
            appender->setFilter(dcmtk::log4cplus::spi::FilterPtr(new PerFileMessageBound));
}
