#include "import/DirectoryReading.h"

#include "model/DicomFileReading.h"
#include "model/GuardedInputStream.h"
#include "model/RawElementWalk.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kRecordSequence = 0x00041220;
// Elements of a record, items of the record sequence: one level below the data set.
constexpr int kRecordLevel = 1;
// The walks to the damaged element and to its end follow as many levels as
// any reading could keep (it ends a parse past 256 KB of stack and spends
// more than 256 bytes on a level); that deep they take some 300 KB of stack.
constexpr int kDeepestFollowed = int(ParseBounds{}.stackBytes / 256);
// Each record stepped over costs one more reading of the whole directory.
constexpr std::size_t kMostElementsDropped = 8;

// An explicit VR header shown to the parser in place of the file's: the
// damaged element as bytes of its length, which the parser steps over.
struct Patch {
    std::uint64_t at = 0;
    std::array<std::uint8_t, 12> bytes{};
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
};

class File
{
public:
    explicit File(const char* name) : m_fd(::open(name, O_RDONLY | O_CLOEXEC))
    {
        struct stat info {
        };
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
            m_size = std::uint64_t(info.st_size);
    }
    ~File()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open() const { return m_fd >= 0 && m_size > 0; }
    int Descriptor() const { return m_fd; }
    std::uint64_t Size() const { return m_size; }
    // For the walk: false past the end.
    bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count) const
    {
        if (at > m_size || m_size - at < count)
            return false;
        return Pread(at, out, count) == count;
    }
    std::size_t Pread(std::uint64_t at, void* out, std::size_t count) const
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(m_fd, static_cast<char*>(out) + done, count - done, off_t(at + done));
            if (got <= 0)
                break;
            done += std::size_t(got);
        }
        return done;
    }

private:
    int m_fd;
    std::uint64_t m_size = 0;
};

// The file's bytes with the patched headers in place.
class PatchedProducer : public DcmProducer
{
public:
    PatchedProducer(const File& file, const std::vector<Patch>& patches) : m_file(file), m_patches(patches) {}

    OFBool good() const override { return m_status.good(); }
    OFCondition status() const override { return m_status; }
    OFBool eos() override { return m_pos >= m_file.Size(); }
    offile_off_t avail() override { return offile_off_t(m_file.Size() - m_pos); }
    offile_off_t read(void* buf, offile_off_t buflen) override
    {
        if (buf == nullptr || buflen <= 0)
            return 0;
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(std::uint64_t(buflen), m_file.Size() - m_pos));
        const std::size_t got = m_file.Pread(m_pos, buf, wanted);
        if (got < wanted)
            m_status = EC_InvalidStream;
        auto* bytes = static_cast<std::uint8_t*>(buf);
        for (const Patch& patch : m_patches) {
            const std::uint64_t from = std::max(m_pos, patch.at);
            const std::uint64_t to = std::min(m_pos + got, patch.at + patch.bytes.size());
            for (std::uint64_t at = from; at < to; ++at)
                bytes[at - m_pos] = patch.bytes[at - patch.at];
        }
        m_pos += got;
        return offile_off_t(got);
    }
    offile_off_t skip(offile_off_t skiplen) override
    {
        const std::uint64_t count =
            std::min<std::uint64_t>(std::uint64_t(std::max<offile_off_t>(skiplen, 0)), m_file.Size() - m_pos);
        m_pos += count;
        return offile_off_t(count);
    }
    void putback(offile_off_t num) override
    {
        if (num < 0 || std::uint64_t(num) > m_pos)
            m_status = EC_PutbackFailed;
        else
            m_pos -= std::uint64_t(num);
    }

private:
    const File& m_file;
    const std::vector<Patch>& m_patches;
    std::uint64_t m_pos = 0;
    OFCondition m_status = EC_Normal;
};

// Guarded as every reading of outside bytes is. Long values are read at once:
// a directory's records hold short ones.
class PatchedStream : public CGuardedInputStream
{
public:
    PatchedStream(const File& file, const std::vector<Patch>& patches)
        : CGuardedInputStream(&m_producer), m_producer(file, patches)
    {
    }
    DcmInputStreamFactory* newFactory() const override { return nullptr; }

private:
    PatchedProducer m_producer;
};

struct Pass {
    OFCondition status;
    ParseTrip trip = ParseTrip::None;
    // Where the parse stopped.
    std::uint64_t at = 0;
};

Pass Parse(DcmFileFormat& file, const File& bytes, const std::vector<Patch>& patches, std::uint64_t end,
           const DcmTagKey& stopTag)
{
    file.clear();
    Pass pass;
    PatchedStream stream(bytes, patches);
    stream.SetEnd(end);
    stream.WatchDataset(file.getDataset(), file.getMetaInfo());
    file.setReadMode(ERM_autoDetect);
    file.transferInit();
    try {
        pass.status = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, stopTag);
    } catch (const std::exception&) {
        pass.status = EC_CorruptedData;
    }
    file.transferEnd();
    pass.trip = stream.Trip();
    pass.at = std::uint64_t(stream.tell());
    return pass;
}

// The last element of a record that begins at or before `at`.
class RecordElementAt
{
public:
    static constexpr bool kFragmentsInDataByteOrder = false;
    static constexpr std::uint64_t kMaxHeaders = 4 * kRawMaxHeaders;
    // Elements before it may nest as deep as the reading keeps.
    static constexpr int kMaxDepth = kDeepestFollowed;
    struct Level {
    };

    explicit RecordElementAt(std::uint64_t at) : m_at(at) {}

    bool Header(const RawElement& e, Level&)
    {
        if (e.guessed)
            return true;
        if (e.at > m_at)
            return false;
        if (e.depth == 0) {
            m_inRecords = e.tag == kRecordSequence;
            m_found.reset();
        } else if (e.depth == kRecordLevel && m_inRecords && !RawStructureTag(e.tag)) {
            // The first element of a record follows its item's header.
            if (e.index == 0)
                m_recordAt = e.at - 8;
            m_found = e;
            m_found->bytes = nullptr;
            m_foundRecordAt = m_recordAt;
        }
        return true;
    }
    bool Element(const RawElement&, Level&) { return true; }
    bool Tolerates(RawOddity, const RawElement&) { return true; }
    void Stop(RawStop, const RawElement&, Level&) {}
    void Stop(RawStop, const RawElement&) {}

    const std::optional<RawElement>& Found() const { return m_found; }
    // Where the item of the found element's record begins.
    std::uint64_t RecordAt() const { return m_foundRecordAt; }

private:
    std::uint64_t m_at;
    bool m_inRecords = false;
    std::uint64_t m_recordAt = 0;
    std::optional<RawElement> m_found;
    std::uint64_t m_foundRecordAt = 0;
};

// Where the record element that begins at `start` ends: where the next
// element, item or delimiter of its level begins.
class ElementEnd
{
public:
    static constexpr bool kFragmentsInDataByteOrder = false;
    static constexpr std::uint64_t kMaxHeaders = 4 * kRawMaxHeaders;
    static constexpr int kMaxDepth = kDeepestFollowed;
    struct Level {
    };

    explicit ElementEnd(std::uint64_t start) : m_start(start) {}

    bool Header(const RawElement& e, Level&) { return Ends(e); }
    bool Element(const RawElement&, Level&) { return true; }
    bool Tolerates(RawOddity oddity, const RawElement& e)
    {
        return oddity == RawOddity::ItemWithoutDelimiter ? Ends(e) : true;
    }
    void Stop(RawStop, const RawElement&, Level&) {}
    void Stop(RawStop, const RawElement&) {}

    const std::optional<std::uint64_t>& End() const { return m_end; }
    void SetEnd(std::uint64_t end) { m_end = end; }

private:
    bool Ends(const RawElement& e)
    {
        if (e.guessed || e.depth != kRecordLevel || e.at <= m_start)
            return true;
        m_end = e.at;
        return false;
    }

    std::uint64_t m_start;
    std::optional<std::uint64_t> m_end;
};

void Write32(std::uint8_t* p, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = std::uint8_t(value >> (8 * i));
}

// The header that makes the parser step over the element at `element`,
// which ends at `end`: the same tag, OB, the element's length. Only an
// explicit VR header with a 4-byte length has room for it.
std::optional<Patch> SteppedOver(const File& file, const RawElement& element, std::uint64_t end)
{
    std::array<std::uint8_t, 12> header{};
    if (!element.enc.explicitVr || !file.Read(element.at, header.data(), header.size()) ||
        !RawVrHasLongLength(std::string_view(reinterpret_cast<const char*>(header.data() + 4), 2)) ||
        end < element.at + header.size() || end - element.at - header.size() >= kRawUndefinedLength)
        return std::nullopt;
    Patch patch;
    patch.at = element.at;
    patch.tag = element.tag;
    patch.length = std::uint32_t(end - element.at - header.size());
    patch.bytes = header;
    patch.bytes[4] = 'O';
    patch.bytes[5] = 'B';
    patch.bytes[6] = patch.bytes[7] = 0;
    Write32(patch.bytes.data() + 8, patch.length, element.enc.bigEndian);
    return patch;
}

// Where the elements of the data set begin and how they are encoded: after
// the meta header (explicit VR little endian) in the syntax it names.
std::optional<std::pair<std::uint64_t, RawEncoding>> DatasetStart(const File& file, DcmFileFormat& parsed)
{
    std::uint8_t prefix[4];
    if (!file.Read(128, prefix, 4) || std::memcmp(prefix, "DICM", 4) != 0)
        return std::nullopt;
    std::uint64_t at = 132;
    std::uint8_t h[12];
    while (file.Read(at, h, 8) && RawRead16(h, RawEncoding{}) == 0x0002) {
        const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
        if (RawVrHasLongLength(vr)) {
            if (!file.Read(at, h, 12))
                return std::nullopt;
            at += 12 + std::uint64_t(RawRead32(h + 8, RawEncoding{}));
        } else {
            at += 8 + std::uint64_t(RawRead16(h + 6, RawEncoding{}));
        }
    }
    OFString syntax;
    if (parsed.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax).bad() ||
        std::string_view(syntax.c_str()) == kDeflatedSyntax)
        return std::nullopt;
    return std::make_pair(at, RawEncodingOf(syntax.c_str()));
}

// Where a record of defined length that begins at `at` ends.
std::optional<std::uint64_t> RecordEnd(const File& file, std::uint64_t at, RawEncoding enc)
{
    std::uint8_t h[8];
    if (!file.Read(at, h, 8) || RawTag(h, enc) != kRawItem)
        return std::nullopt;
    const std::uint32_t length = RawRead32(h + 4, enc);
    if (length == kRawUndefinedLength || length > file.Size() - at - 8)
        return std::nullopt;
    return at + 8 + length;
}

// The record element in which a parse stopped at `stoppedAt`, and the header
// that steps over it (over the rest of its record where the element's own end
// lies deeper than the walk follows); without one, where the directory is to
// end.
struct Damage {
    std::uint64_t start = 0;
    std::optional<Patch> patch;
};
std::optional<Damage> DamageAt(const File& file, DcmFileFormat& parsed, std::uint64_t stoppedAt)
{
    const auto start = DatasetStart(file, parsed);
    if (!start)
        return std::nullopt;
    RecordElementAt locate(stoppedAt);
    {
        RawElementWalk<const File, RecordElementAt> walk(file, locate);
        std::uint64_t pos = start->first;
        walk.Elements(pos, file.Size(), false, start->second, 0);
    }
    if (!locate.Found())
        return std::nullopt;
    const RawElement& element = *locate.Found();
    Damage damage;
    damage.start = element.at;
    ElementEnd end(element.at);
    RawElementWalk<const File, ElementEnd> walk(file, end);
    std::uint64_t pos = element.at;
    // An item delimiter ends the run: the element was the last of its record.
    if (walk.Elements(pos, file.Size(), true, element.enc, kRecordLevel))
        end.SetEnd(pos - 8);
    std::optional<std::uint64_t> elementEnd = end.End();
    if (!elementEnd)
        elementEnd = RecordEnd(file, locate.RecordAt(), element.enc);
    if (elementEnd)
        damage.patch = SteppedOver(file, element, *elementEnd);
    return damage;
}

// The directory's bytes mapped, for a walk of every header at memory speed.
class MappedFile
{
public:
    explicit MappedFile(const File& file) : m_size(file.Size())
    {
        if (file.Open())
            m_bytes = ::mmap(nullptr, std::size_t(m_size), PROT_READ, MAP_PRIVATE, file.Descriptor(), 0);
    }
    ~MappedFile()
    {
        if (Mapped())
            ::munmap(m_bytes, std::size_t(m_size));
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Mapped() const { return m_bytes != MAP_FAILED && m_bytes != nullptr; }
    bool Read(std::uint64_t at, std::uint8_t* out, std::size_t count) const
    {
        if (!Mapped() || at > m_size || m_size - at < count)
            return false;
        std::memcpy(out, static_cast<const std::uint8_t*>(m_bytes) + at, count);
        return true;
    }

private:
    std::uint64_t m_size;
    void* m_bytes = MAP_FAILED;
};

// Whether any element nests more than a few levels deep. Records nest two or
// three; a parse that passes the stack bound (lowered on a thread with little
// stack left) nests far deeper.
class NestsDeep
{
public:
    static constexpr bool kFragmentsInDataByteOrder = false;
    static constexpr std::uint64_t kMaxHeaders = 4 * kRawMaxHeaders;
    static constexpr int kMaxDepth = kDeepestFollowed;
    static constexpr int kShallow = 8;
    struct Level {
    };

    bool Header(const RawElement& e, Level&)
    {
        if (e.depth > kShallow)
            m_deep = true;
        return !m_deep;
    }
    bool Element(const RawElement&, Level&) { return true; }
    bool Tolerates(RawOddity, const RawElement&) { return true; }
    void Stop(RawStop where, const RawElement&, Level&) { Stop(where); }
    void Stop(RawStop where, const RawElement&) { Stop(where); }
    bool Deep() const { return m_deep; }

private:
    void Stop(RawStop where)
    {
        if (where == RawStop::TooDeep)
            m_deep = true;
    }
    bool m_deep = false;
};

// Whether the data set of the directory, not deflated, holds an element
// nested deeper than NestsDeep::kShallow: the meta header is walked for its
// transfer syntax, then the data set's headers.
bool DirectoryNestsDeep(const File& file)
{
    const MappedFile mapped(file);
    std::uint8_t prefix[4];
    if (!mapped.Read(128, prefix, 4) || std::memcmp(prefix, "DICM", 4) != 0)
        return false;
    std::uint64_t at = 132;
    std::string syntax;
    std::uint8_t h[12];
    while (mapped.Read(at, h, 8) && RawRead16(h, RawEncoding{}) == 0x0002) {
        const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
        std::uint64_t length = 0;
        std::uint64_t header = 8;
        if (RawVrHasLongLength(vr)) {
            if (!mapped.Read(at, h, 12))
                return false;
            length = RawRead32(h + 8, RawEncoding{});
            header = 12;
        } else {
            length = RawRead16(h + 6, RawEncoding{});
        }
        if (RawRead16(h + 2, RawEncoding{}) == 0x0010 && length < 256) {
            syntax.resize(std::size_t(length));
            if (!mapped.Read(at + header, reinterpret_cast<std::uint8_t*>(syntax.data()), syntax.size()))
                return false;
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' '))
                syntax.pop_back();
        }
        at += header + length;
    }
    if (syntax.empty() || syntax == kDeflatedSyntax)
        return false;
    NestsDeep deep;
    RawElementWalk<const MappedFile, NestsDeep> walk(mapped, deep);
    walk.Elements(at, file.Size(), false, RawEncodingOf(syntax), 0);
    return deep.Deep();
}

// The reading's own messages about a file.
OFLogger& Logger()
{
    static OFLogger logger = OFLog::getLogger("quorvantis.reading");
    return logger;
}

// Drops the elements shown as bytes from the records that hold them.
void DropSteppedOver(DcmFileFormat& file, const std::vector<Patch>& patches)
{
    DcmSequenceOfItems* records = nullptr;
    if (file.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() || records == nullptr)
        return;
    for (unsigned long i = 0; i < records->card(); ++i) {
        DcmItem* record = records->getItem(i);
        for (const Patch& patch : patches) {
            const DcmTagKey key(std::uint16_t(patch.tag >> 16), std::uint16_t(patch.tag & 0xFFFF));
            DcmElement* element = nullptr;
            if (record->findAndGetElement(key, element, OFFalse).good() && element != nullptr &&
                element->ident() == EVR_OB && element->getLengthField() == patch.length)
                delete record->remove(element);
        }
    }
}

} // namespace

namespace {
// Reads the directory stepping over each record element that nests deeper
// than a reading follows, or ending it before one that cannot be stepped over;
// says so in one line. Nothing when the directory does not read that way
// either, nor, `untilStepped`, when it reads without a step (the reading then
// decides).
std::optional<OFCondition> ReadSteppingOver(DcmFileFormat& file, const File& bytes, const char* name,
                                            DicomFileReadResult& result, const DcmTagKey& stopTag, bool untilStepped)
{
    ScopedDicomMessageBound bound(name, stopTag != DCM_UndefinedTagKey);
    std::vector<Patch> patches;
    for (;;) {
        Pass pass = Parse(file, bytes, patches, CGuardedInputStream::kNoEnd, stopTag);
        if (pass.status.good() && pass.trip == ParseTrip::None) {
            if (patches.empty() && untilStepped)
                break;
            DropSteppedOver(file, patches);
            for (const Patch& patch : patches)
                OFLOG_WARN(Logger(), name << ": read without the element of a record at byte " << patch.at
                                          << ", which nests deeper than the reading follows");
            result = DicomFileReadResult{};
            result.extent.fileBytes = result.extent.end = bytes.Size();
            return EC_Normal;
        }
        if (pass.trip != ParseTrip::Stack)
            break;
        const std::optional<Damage> damage = DamageAt(bytes, file, pass.at);
        if (!damage)
            break;
        const bool again =
            std::any_of(patches.begin(), patches.end(), [&](const Patch& patch) { return patch.at == damage->start; });
        if (damage->patch && !again && patches.size() < kMostElementsDropped) {
            patches.push_back(*damage->patch);
            continue;
        }
        // The directory ends before the element.
        pass = Parse(file, bytes, patches, damage->start, stopTag);
        if (pass.status.bad() || pass.trip != ParseTrip::None)
            break;
        DropSteppedOver(file, patches);
        OFLOG_WARN(Logger(), name << ": read as far as byte " << damage->start
                                  << ", where an element of a record nests deeper than the reading follows");
        result = DicomFileReadResult{};
        result.extent.fileBytes = bytes.Size();
        result.extent.end = damage->start;
        result.extent.cut = true;
        return EC_Normal;
    }
    file.clear();
    return std::nullopt;
}
} // namespace

OFCondition ReadDirectoryFile(DcmFileFormat& file, const char* name, DicomFileReadResult& result,
                              const DcmTagKey& stopTag)
{
    const File bytes(name);
    // A directory nested deep enough that the toolkit's parse may pass the
    // stack bound is first read stepping over what nests too deep: the
    // reading's own word on the whole file would be "not read", and the file
    // gets one line, the true one. Only the whole directory is read so; the
    // records, read up to a tag before them, are not reached.
    bool stepped = false;
    if (stopTag == DCM_UndefinedTagKey && bytes.Open() && DirectoryNestsDeep(bytes)) {
        stepped = true;
        if (const std::optional<OFCondition> read = ReadSteppingOver(file, bytes, name, result, stopTag, true))
            return *read;
    }
    DicomFileReadOptions options(4096);
    options.stopTag = stopTag;
    const OFCondition status = ReadDicomFile(file, name, options, &result);
    if (status.good() || !result.extent.tooComplex || stepped || !bytes.Open())
        return status;
    // The reading refuses a file that passed a bound lately whatever part of
    // it is asked for: the part asked for may lie before the damage.
    if (const std::optional<OFCondition> read = ReadSteppingOver(file, bytes, name, result, stopTag, false))
        return *read;
    return status;
}
