#include "tests/support/ReadingProperty.h"

#include "model/DicomFileReading.h"
#include "model/DicomLists.h"
#include "model/GuardedInputStream.h"
#include "model/RawElementWalk.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace {

// The fragments of encapsulated pixel data (of undefined length, whatever the syntax says).
DcmPixelSequence* Fragments(DcmPixelData& pixels)
{
    if (pixels.getLengthField() != DCM_UndefinedLength)
        return nullptr;
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixels.getOriginalRepresentationKey(syntax, parameter);
    DcmPixelSequence* fragments = nullptr;
    return pixels.getEncapsulatedRepresentation(syntax, parameter, fragments).good() ? fragments : nullptr;
}
// The toolkit's default for parse errors while it lives; the program's setting again after.
class ParseErrorsNotIgnored
{
public:
    ParseErrorsNotIgnored() : m_saved(dcmIgnoreParsingErrors.get()) { dcmIgnoreParsingErrors.set(OFFalse); }
    ~ParseErrorsNotIgnored() { dcmIgnoreParsingErrors.set(m_saved); }
    ParseErrorsNotIgnored(const ParseErrorsNotIgnored&) = delete;
    ParseErrorsNotIgnored& operator=(const ParseErrorsNotIgnored&) = delete;

private:
    OFBool m_saved;
};

// The toolkit's own reading; an exception it throws on damage is a failure.
OFCondition Load(DcmFileFormat& file, const std::string& path)
{
    try {
        return file.loadFile(path.c_str());
    } catch (const std::exception&) {
        return EC_CorruptedData;
    }
}

// Runs `work` on a thread whose stack holds the toolkit's parse, comparison
// and destruction of any nesting a plain input can hold (the toolkit descends
// about 1.5 KB a level, several times that under a sanitizer, and thousands
// of levels fit in a fuzzer's inputs). One thread serves every call: a
// sanitizer clears its records of a thread's whole stack when the thread
// starts and ends, which for a stack of this size costs more than a reading.
class DeepStack
{
public:
    static constexpr std::size_t kStackBytes = std::size_t(1) << 30;

    static void Run(const std::function<void()>& work)
    {
        // Never destroyed: its thread waits on it until the process ends.
        static DeepStack* const stack = new DeepStack;
        stack->Call(work);
    }

private:
    DeepStack()
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kStackBytes);
        m_started = pthread_create(&m_thread, &attributes, &DeepStack::Loop, this) == 0;
        pthread_attr_destroy(&attributes);
        if (m_started)
            pthread_detach(m_thread);
    }

    static void* Loop(void* self)
    {
        auto* stack = static_cast<DeepStack*>(self);
        std::unique_lock lock(stack->m_mutex);
        for (;;) {
            stack->m_changed.wait(lock, [stack] { return stack->m_work != nullptr; });
            lock.unlock();
            (*stack->m_work)();
            lock.lock();
            stack->m_work = nullptr;
            stack->m_changed.notify_all();
        }
        return nullptr;
    }

    void Call(const std::function<void()>& work)
    {
        if (!m_started) {
            work();
            return;
        }
        std::lock_guard calls(m_callMutex);
        std::unique_lock lock(m_mutex);
        m_work = &work;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_work == nullptr; });
    }

    pthread_t m_thread{};
    bool m_started = false;
    std::mutex m_callMutex; // one call at a time
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_work = nullptr;
};

std::string TagText(const DcmTagKey& tag)
{
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag.getGroup(), tag.getElement());
    return text;
}

// Two readings compared element by element: tags, representations, length
// fields and every value's bytes, whole. Empty elements of tag (0000,0000)
// are zeros where an element belongs, which the program drops and the
// toolkit keeps: they are no part of either. With `partOf`, the program's
// reading may hold fewer elements, items and fragments than the toolkit's
// (it passed a bound), but what it holds is the toolkit's.
class TreeComparison
{
public:
    TreeComparison(std::uintmax_t fileBytes, bool partOf) : m_fileBytes(fileBytes), m_partOf(partOf) {}

    // Empty when the two agree; otherwise where and how they first differ.
    std::string Files(DcmFileFormat& toolkit, DcmFileFormat& program)
    {
        if (!Items(*toolkit.getMetaInfo(), *program.getMetaInfo()))
            return "meta header differs at " + Where() + ": " + m_what;
        m_path.clear();
        if (!Items(*toolkit.getDataset(), *program.getDataset()))
            return "data set differs at " + Where() + ": " + m_what;
        return {};
    }

    // Empty when two elements (two items) are the same, children included.
    std::string SameElement(DcmElement& toolkit, DcmElement& program)
    {
        m_path.assign(1, Step{toolkit.getTag()});
        return Elements(toolkit, program) ? std::string() : Where() + ": " + m_what;
    }
    std::string SameItem(DcmItem& toolkit, DcmItem& program)
    {
        m_path.clear();
        return Items(toolkit, program) ? std::string() : Where() + ": " + m_what;
    }

private:
    struct Step {
        DcmTagKey tag;
        long index = -1; // the item or fragment within it, when one
    };

    static std::vector<DcmElement*> Kept(DcmItem& item)
    {
        std::vector<DcmElement*> elements = ElementsOf(item);
        std::erase_if(elements, [](DcmElement* element) {
            return element->getTag() == DcmTagKey(0x0000, 0x0000) && element->getLengthField() == 0;
        });
        return elements;
    }

    std::string Where() const
    {
        std::string where;
        for (const Step& step : m_path) {
            if (!where.empty())
                where += '.';
            where += TagText(step.tag);
            if (step.index >= 0)
                where += "[" + std::to_string(step.index) + "]";
        }
        return where.empty() ? "the top" : where;
    }

    bool Fail(std::string what)
    {
        m_what = std::move(what);
        return false;
    }

    bool Items(DcmItem& toolkit, DcmItem& program)
    {
        const std::vector<DcmElement*> expected = Kept(toolkit);
        const std::vector<DcmElement*> actual = Kept(program);
        if (!m_partOf && expected.size() != actual.size()) {
            // Name the first element one reading has and the other has not.
            for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
                if (expected[i]->getTag() != actual[i]->getTag())
                    return Fail("the toolkit has " + TagText(expected[i]->getTag()) + ", the program " +
                                TagText(actual[i]->getTag()));
            return Fail("the toolkit holds " + std::to_string(expected.size()) + " elements, the program " +
                        std::to_string(actual.size()));
        }
        std::size_t next = 0;
        for (DcmElement* element : actual) {
            const DcmTagKey tag = element->getTag();
            if (m_partOf) {
                while (next < expected.size() && expected[next]->getTag() != tag)
                    ++next;
                if (next == expected.size())
                    return Fail("the program holds " + TagText(tag) + ", which the toolkit does not read there");
            } else if (expected[next]->getTag() != tag) {
                return Fail("the toolkit has " + TagText(expected[next]->getTag()) + ", the program " + TagText(tag));
            }
            m_path.push_back({tag});
            if (!Elements(*expected[next], *element))
                return false;
            m_path.pop_back();
            ++next;
        }
        return true;
    }

    bool Elements(DcmElement& toolkit, DcmElement& program)
    {
        if (std::string(Creator(toolkit)) != Creator(program))
            return Fail(std::string("the toolkit's private creator is \"") + Creator(toolkit) + "\", the program's \"" +
                        Creator(program) + "\"");
        if (toolkit.ident() != program.ident())
            return Fail(std::string("the toolkit reads ") + DcmVR(toolkit.ident()).getVRName() + ", the program " +
                        DcmVR(program.ident()).getVRName());
        // The toolkit pads an odd value of some VRs to even as it loads it,
        // and loads a deflated data set's long values at once, where the
        // program leaves them on disk as it does a plain file's: both are
        // held to what loading makes of them.
        if (toolkit.getLengthField() != program.getLengthField())
            for (DcmElement* element : {&toolkit, &program})
                if (!element->valueLoaded() && (element->getLengthField() & 1) != 0 &&
                    element->getLengthField() != DCM_UndefinedLength)
                    element->loadAllDataIntoMemory();
        if (toolkit.getLengthField() != program.getLengthField())
            return Fail("the toolkit's length is " + std::to_string(toolkit.getLengthField()) + ", the program's " +
                        std::to_string(program.getLengthField()));
        if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&toolkit))
            return Sequences(*sequence, static_cast<DcmSequenceOfItems&>(program));
        if (toolkit.ident() == EVR_PixelData) {
            DcmPixelSequence* expected = Fragments(static_cast<DcmPixelData&>(toolkit));
            DcmPixelSequence* actual = Fragments(static_cast<DcmPixelData&>(program));
            if ((expected == nullptr) != (actual == nullptr))
                return Fail("encapsulated in one reading only");
            if (expected != nullptr)
                return PixelSequences(*expected, *actual);
        }
        return Values(toolkit, program);
    }

    static const char* Creator(DcmElement& element)
    {
        const char* creator = element.getTag().getPrivateCreator();
        return creator != nullptr ? creator : "";
    }

    bool Sequences(DcmSequenceOfItems& toolkit, DcmSequenceOfItems& program)
    {
        return Children(ItemsOf(toolkit), ItemsOf(program), "item",
                        [this](DcmItem& expected, DcmItem& actual) { return Items(expected, actual); });
    }

    bool PixelSequences(DcmPixelSequence& toolkit, DcmPixelSequence& program)
    {
        return Children(FragmentsOf(toolkit), FragmentsOf(program), "fragment",
                        [this](DcmPixelItem& expected, DcmPixelItem& actual) { return Values(expected, actual); });
    }

    // Items or fragments in order, each by its length field and then `same`;
    // a bounded reading may hold fewer than the toolkit's.
    template <typename Child, typename Same>
    bool Children(const std::vector<Child*>& expected, const std::vector<Child*>& actual, const std::string& what,
                  Same same)
    {
        if (actual.size() > expected.size() || (!m_partOf && actual.size() != expected.size()))
            return Fail("the toolkit holds " + std::to_string(expected.size()) + " " + what + "s, the program " +
                        std::to_string(actual.size()));
        for (std::size_t i = 0; i < actual.size(); ++i) {
            m_path.back().index = long(i);
            if (expected[i]->getLengthField() != actual[i]->getLengthField())
                return Fail(what + " lengths differ: " + std::to_string(expected[i]->getLengthField()) + " and " +
                            std::to_string(actual[i]->getLengthField()));
            if (!same(*expected[i], *actual[i]))
                return false;
        }
        m_path.back().index = -1;
        return true;
    }

    static constexpr Uint32 kPieceOfAString = 1u << 16;

    // The values' bytes, little endian, a piece at a time: values left on disk
    // are read from it and not kept. A value longer than the file (the toolkit
    // reserves it and reads what is there) is compared by its length alone.
    bool Values(DcmElement& toolkit, DcmElement& program)
    {
        const Uint32 length = toolkit.getLengthField();
        if (length == 0 || length == DCM_UndefinedLength || length > m_fileBytes)
            return true;
        // A string's trailing pad is cleared in memory the first time the
        // toolkit reads the string as text (a directory record's type as the
        // record is read) and written again when it is written: both are
        // brought to that form, which differs in nothing a writer keeps.
        if (DcmVR(toolkit.getVR()).isaString() && length <= kPieceOfAString) {
            char* text = nullptr;
            toolkit.getString(text);
            program.getString(text);
        }
        constexpr Uint32 kPiece = 1u << 20;
        std::vector<char> expected(std::min(length, kPiece));
        std::vector<char> actual(expected.size());
        for (Uint32 at = 0; at < length; at += kPiece) {
            const Uint32 count = std::min(kPiece, length - at);
            OFCondition read = toolkit.getPartialValue(expected.data(), at, count, nullptr, EBO_LittleEndian);
            // The toolkit reads a value it left on disk a unit of its VR at a
            // time and fails on the last bytes of one that is not a whole number
            // of units, which it holds all the same (loading reads it whole).
            // The program's reading must read in pieces: its writes do so.
            if (read.bad() && !toolkit.valueLoaded() && toolkit.loadAllDataIntoMemory().good())
                read = toolkit.getPartialValue(expected.data(), at, count, nullptr, EBO_LittleEndian);
            const OFCondition held = program.getPartialValue(actual.data(), at, count, nullptr, EBO_LittleEndian);
            if (read.bad() || held.bad()) {
                if (read.bad() != held.bad())
                    return Fail(std::string("the value reads in ") + (read.bad() ? "the program" : "the toolkit") +
                                " only");
                return true;
            }
            const auto [left, right] = std::mismatch(expected.begin(), expected.begin() + count, actual.begin());
            if (left != expected.begin() + count)
                return Fail("the values differ at byte " + std::to_string(at + Uint32(left - expected.begin())) +
                            " of " + std::to_string(length));
        }
        return true;
    }

    std::uintmax_t m_fileBytes;
    bool m_partOf;
    std::vector<Step> m_path;
    std::string m_what;
};

// What differs between the toolkit's reading and the program's; empty when nothing does.
std::string Differences(DcmFileFormat& toolkit, DcmFileFormat& program, bool programRead, bool bounded,
                        std::uintmax_t fileBytes)
{
    if (!programRead)
        return bounded ? std::string() : "the toolkit reads the file, the program refuses it";
    return TreeComparison(fileBytes, bounded).Files(toolkit, program);
}

// The same, against the toolkit as the program configures it, saying so.
std::string ConfiguredDifferences(DcmFileFormat& configured, DcmFileFormat& program, bool programRead, bool bounded,
                                  std::uintmax_t fileBytes)
{
    const std::string difference = Differences(configured, program, programRead, bounded, fileBytes);
    return difference.empty() ? difference : "as the program configures the toolkit: " + difference;
}

// Whether the file's meta header names the deflated syntax.
bool Deflated(const std::string& path)
{
    DcmMetaInfo meta;
    OFString syntax;
    return meta.loadFile(path.c_str()).good() && meta.findAndGetOFString(DCM_TransferSyntaxUID, syntax).good() &&
           syntax == UID_DeflatedExplicitVRLittleEndianTransferSyntax;
}

ReadingVerdicts Compare(const std::string& path)
{
    ReadingVerdicts verdicts;
    DcmFileFormat program;
    DicomFileReadResult result;
    verdicts.programRead = ReadDicomFile(program, path.c_str(), DicomFileReadOptions(), &result).good();
    verdicts.bounded = result.extent.bounded;
    // A deflated data set that nests past the stack bound may inflate to a
    // nesting no thread's stack holds (millions of levels from a few
    // kilobytes): the toolkit's own reading of it would not survive.
    if (result.trip == ParseTrip::Stack && Deflated(path))
        return verdicts;
    // The toolkit with its default settings; then as the program configures it
    // (parse errors ignored), which must read the same unless a value runs past
    // the end of the file (the program reads it as far as the file holds it).
    DcmFileFormat toolkit;
    OFCondition strictStatus;
    {
        const ParseErrorsNotIgnored strict;
        strictStatus = Load(toolkit, path);
        verdicts.toolkitRead = strictStatus.good();
    }
    // Inflating is bounded by what holding the data set costs, far above any
    // real object: what the toolkit inflates whole here, the program does too.
    if (verdicts.toolkitRead && result.trip == ParseTrip::Inflation) {
        verdicts.difference = "the toolkit inflates the data set whole, the program stops at its bound on inflation";
        return verdicts;
    }
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, error);
    const bool bounded = verdicts.bounded;
    if (verdicts.toolkitRead) {
        // The default setting passes over some errors it only logs (an OB or
        // OW of undefined length dropped, a sequence ended at a tag that is
        // no item) where ignoring them reads on otherwise, into a value the
        // file ends inside perhaps. On such a file the two settings disagree,
        // and the program, which runs the toolkit with parse errors ignored,
        // is compared with that setting where it read the file and no value
        // ran past the end of it. Where that setting fails on the file (an
        // unfinished sequence in the meta header ends it with an illegal
        // call), the program need not read it either.
        DcmFileFormat configured;
        const bool configuredRead = Load(configured, path).good();
        if (configuredRead && TreeComparison(fileBytes, false).Files(toolkit, configured).empty())
            verdicts.difference = Differences(toolkit, program, verdicts.programRead, bounded, fileBytes);
        else if (configuredRead && !result.extent.valueShortened)
            verdicts.difference = ConfiguredDifferences(configured, program, verdicts.programRead, bounded, fileBytes);
        return verdicts;
    }
    // The default setting ran into a value the file ends inside, or the
    // program did: the configured one reads on past the end (zeros where the
    // bytes are missing) where the program reads as far as the file holds.
    if (result.extent.valueShortened || strictStatus == EC_StreamNotifyClient)
        return verdicts;
    DcmFileFormat configured;
    if (Load(configured, path).good())
        verdicts.difference = ConfiguredDifferences(configured, program, verdicts.programRead, bounded, fileBytes);
    return verdicts;
}
} // namespace

std::string ReadingDifference(DcmFileFormat& toolkit, DcmFileFormat& program, bool partOf, std::uint64_t fileBytes)
{
    return TreeComparison(fileBytes, partOf).Files(toolkit, program);
}

ReadingVerdicts CompareReadings(const std::string& path)
{
    ReadingVerdicts verdicts;
    DeepStack::Run([&] { verdicts = Compare(path); });
    return verdicts;
}

// --- A reading cut short against the reading whole ----------------------------

namespace {

using Placed = CutReadings::Placed;

std::string Bytes(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return {};
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

bool WriteBytes(const std::string& path, const char* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// What zlib inflates of a raw deflate stream from each prefix of it:
// `available[i]` is the number of bytes inflated from its first i bytes,
// flushing as far as the input allows; the whole output goes to `inflated`.
// False when the output passes `most` bytes, or when zlib finds the stream
// damaged: the toolkit's inflation then ends the data set where the damage
// is and drops what it had inflated but not yet handed on (up to its buffer,
// 4 KiB), so a cut before the damage can read more than the whole file.
bool InflateEachPrefix(const char* data, std::size_t size, std::uint64_t most, std::vector<std::uint64_t>& available,
                       std::string& inflated, std::size_t& streamEnd)
{
    available.assign(size + 1, 0);
    inflated.clear();
    streamEnd = size + 1; // none
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    std::vector<unsigned char> out(1 << 16);
    bool ended = false;
    bool within = true;
    for (std::size_t i = 0; i < size && !ended && within; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + i));
        stream.avail_in = 1;
        int status = Z_OK;
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            status = inflate(&stream, Z_SYNC_FLUSH);
            inflated.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
            if (inflated.size() > most)
                within = false;
        } while (within && status == Z_OK && stream.avail_out == 0);
        available[i + 1] = inflated.size();
        if (status == Z_STREAM_END) {
            ended = true;
            streamEnd = i + 1;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            inflateEnd(&stream);
            return false;
        }
    }
    for (std::size_t i = 1; i <= size; ++i)
        available[i] = std::max(available[i], available[i - 1]);
    inflateEnd(&stream);
    return within;
}

// The elements, items and fragments of a meta header or data set found in
// its bytes, each tied to the toolkit object of the whole reading it is
// (looked up by its place: tag within its item, index within its sequence).
// The walk follows the whole reading: an element is a sequence when the
// toolkit read it as one. A byte it cannot follow ends it there; what lies
// after is not placed.
class ByteWalk
{
public:
    struct Syntax {
        bool explicitVr = true;
        bool bigEndian = false;
    };

    ByteWalk(const std::string& bytes, bool meta, std::vector<Placed>& placed,
             std::map<const DcmObject*, std::size_t>& index)
        : m_bytes(bytes), m_meta(meta), m_placed(placed), m_index(index)
    {
    }

    // A meta header's group length: the toolkit reads every element that
    // begins before the group's declared end as one of it, of whatever group.
    void MetaGroupEnd(std::uint64_t end) { m_metaGroupEnd = end; }

    // Walks top-level elements from `at` to `end` (or, for a meta header, while their group is 0002 or they
    // begin before its group's declared end).
    std::uint64_t TopLevel(std::uint64_t at, std::uint64_t end, Syntax syntax, DcmItem* whole)
    {
        Context top{syntax, whole, 0, false, ""};
        return Elements(at, end, false, top);
    }

private:
    static constexpr std::uint64_t kFailed = ~std::uint64_t(0);

    struct Context {
        Syntax syntax;
        DcmItem* whole;
        int depth;
        bool inDefined;
        std::string where;
    };

    struct Header {
        std::uint16_t group = 0, element = 0;
        char vr[2] = {0, 0};
        bool hasVr = false;
        std::uint32_t length = 0;
        std::uint64_t size = 0;
        std::uint32_t Tag() const { return std::uint32_t(group) << 16 | element; }
    };

    std::uint16_t U16(std::uint64_t at, bool big) const
    {
        const auto b = [&](std::uint64_t i) { return std::uint16_t(std::uint8_t(m_bytes[i])); };
        return big ? std::uint16_t(b(at) << 8 | b(at + 1)) : std::uint16_t(b(at + 1) << 8 | b(at));
    }
    std::uint32_t U32(std::uint64_t at, bool big) const
    {
        return big ? std::uint32_t(U16(at, true)) << 16 | U16(at + 2, true)
                   : std::uint32_t(U16(at + 2, false)) << 16 | U16(at, false);
    }

    // The header at `at`; the length field's size of a representation the
    // toolkit does not know is taken from the whole reading's element, or from
    // the toolkit's rule where there is none (a repeat, an element not kept).
    bool ReadHeader(std::uint64_t at, const Syntax& syntax, const DcmElement* whole, Header& header) const
    {
        if (at + 8 > m_bytes.size())
            return false;
        header.group = U16(at, syntax.bigEndian);
        header.element = U16(at + 2, syntax.bigEndian);
        header.hasVr = false;
        if (header.group == 0xFFFE || !syntax.explicitVr) {
            header.length = U32(at + 4, syntax.bigEndian);
            header.size = 8;
            return true;
        }
        header.hasVr = true;
        header.vr[0] = m_bytes[at + 4];
        header.vr[1] = m_bytes[at + 5];
        const std::string name(header.vr, 2);
        const bool known = DcmVR(name.c_str()).isStandard();
        // The toolkit's rule, unless an element of the whole reading tells
        // how it read a representation it does not know.
        // Where the element's length reads the same either way (a zero length
        // followed by zeros), it tells nothing and the rule stands.
        bool longLength = RawVrHasLongLength(name);
        if (!known && whole != nullptr && at + 12 <= m_bytes.size()) {
            const bool readLong = whole->getLengthField() == U32(at + 8, syntax.bigEndian);
            const bool readShort = whole->getLengthField() == U16(at + 6, syntax.bigEndian);
            if (readLong != readShort)
                longLength = readLong;
        }
        if (longLength) {
            if (at + 12 > m_bytes.size())
                return false;
            header.length = U32(at + 8, syntax.bigEndian);
            header.size = 12;
        } else {
            header.length = U16(at + 6, syntax.bigEndian);
            header.size = 8;
        }
        return true;
    }

    std::size_t Place(const DcmObject* whole, const Context& context, std::uint32_t tag, Placed::Kind kind,
                      std::string where, std::uint64_t start, std::uint64_t headerEnd)
    {
        Placed placed;
        placed.where = std::move(where);
        placed.tag = tag;
        placed.kind = kind;
        placed.meta = m_meta;
        placed.depth = context.depth;
        placed.inDefinedLength = context.inDefined;
        placed.start = start;
        placed.headerEnd = headerEnd;
        placed.end = kFailed; // until the walk reaches its end
        placed.read = whole != nullptr && m_index.count(whole) == 0;
        m_placed.push_back(placed);
        const std::size_t at = m_placed.size() - 1;
        if (whole != nullptr)
            m_index.emplace(whole, at); // the first of a repeated element is the one the toolkit keeps
        return at;
    }

    // Elements up to `end` (a defined length), or to an item's delimitation
    // when `delimited`; answers where the walk goes on, kFailed when lost.
    std::uint64_t Elements(std::uint64_t at, std::uint64_t end, bool delimited, const Context& context)
    {
        std::map<std::uint32_t, DcmElement*> wholeElements;
        if (context.whole != nullptr)
            for (DcmElement* element : ElementsOf(*context.whole))
                wholeElements.emplace(std::uint32_t(element->getGTag()) << 16 | element->getETag(), element);
        std::set<std::uint32_t> seen;
        while (delimited || at < end) {
            if (at + 8 > m_bytes.size() || (!delimited && at + 8 > end))
                return kFailed;
            if (m_meta && U16(at, false) != 0x0002 && U16(at, true) != 0x0002 &&
                !(m_metaGroupEnd && at < *m_metaGroupEnd))
                return at;
            const std::uint32_t peek =
                std::uint32_t(U16(at, context.syntax.bigEndian)) << 16 | U16(at + 2, context.syntax.bigEndian);
            const auto found = wholeElements.find(peek);
            // A repeat is not the element the toolkit kept: its header says nothing of the kept one's.
            DcmElement* whole = found != wholeElements.end() && seen.count(peek) == 0 ? found->second : nullptr;
            Header header;
            if (!ReadHeader(at, context.syntax, whole, header))
                return kFailed;
            if (header.group == 0xFFFE && header.element == 0xE00D && delimited)
                return at + 8;
            if (header.group == 0xFFFE)
                return kFailed;
            const std::uint32_t tag = header.Tag();
            if (!seen.insert(tag).second)
                whole = nullptr; // a repeat: the toolkit keeps the first
            const std::uint64_t next = Element(at, header, whole, context);
            if (next == kFailed)
                return kFailed;
            at = next;
            if (!delimited && at > end)
                return kFailed;
        }
        return at;
    }

    std::string Named(const std::string& where, std::uint32_t tag) const
    {
        char text[16];
        std::snprintf(text, sizeof text, "(%04X,%04X)", unsigned(tag >> 16), unsigned(tag & 0xFFFF));
        return where.empty() ? text : where + "." + text;
    }

    std::uint64_t Element(std::uint64_t at, const Header& header, DcmElement* whole, const Context& context)
    {
        const std::uint64_t valueAt = at + header.size;
        const std::string where = Named(context.where, header.Tag());
        const std::size_t placed = Place(whole, context, header.Tag(), Placed::Kind::Element, where, at, valueAt);
        auto* sequence =
            whole != nullptr && whole->ident() == EVR_SQ ? static_cast<DcmSequenceOfItems*>(whole) : nullptr;
        DcmPixelSequence* fragments = nullptr;
        if (whole != nullptr && whole->ident() == EVR_PixelData && header.length == DCM_UndefinedLength) {
            auto* pixels = static_cast<DcmPixelData*>(whole);
            E_TransferSyntax syntax = EXS_Unknown;
            const DcmRepresentationParameter* parameter = nullptr;
            pixels->getOriginalRepresentationKey(syntax, parameter);
            if (pixels->getEncapsulatedRepresentation(syntax, parameter, fragments).bad())
                fragments = nullptr;
        }
        const bool undefined = header.length == DCM_UndefinedLength;
        std::uint64_t end = undefined ? kFailed : valueAt + header.length;
        if (fragments != nullptr ||
            (whole == nullptr && undefined && header.hasVr &&
             (std::string(header.vr, 2) == "OB" || std::string(header.vr, 2) == "OW") && header.Tag() == 0x7FE00010)) {
            end = Fragments(valueAt, fragments, context, where);
        } else if (sequence != nullptr || undefined) {
            Context inner = context;
            // An unknown representation of undefined length holds implicit VR little endian.
            if (header.hasVr && std::string(header.vr, 2) == "UN")
                inner.syntax = Syntax{false, false};
            end = Items(valueAt, undefined ? kFailed : valueAt + header.length, sequence, inner, where);
        } else if (end > m_bytes.size()) {
            // The whole file ends inside this value: nothing lies after it.
            m_placed[placed].end = end;
            return kFailed;
        }
        if (end == kFailed)
            return kFailed;
        m_placed[placed].end = end;
        return end;
    }

    std::uint64_t Items(std::uint64_t at, std::uint64_t end, DcmSequenceOfItems* whole, const Context& context,
                        const std::string& where)
    {
        const std::vector<DcmItem*> items = whole != nullptr ? ItemsOf(*whole) : std::vector<DcmItem*>();
        for (std::size_t i = 0;; ++i) {
            if (end != kFailed && at >= end)
                return at == end ? at : kFailed;
            Header header;
            if (!ReadHeader(at, context.syntax, nullptr, header) || header.group != 0xFFFE)
                return kFailed;
            if (header.element == 0xE0DD && end == kFailed)
                return at + 8;
            if (header.element != 0xE000)
                return kFailed;
            DcmItem* item = i < items.size() ? items[i] : nullptr;
            const std::string itemWhere = where + "[" + std::to_string(i) + "]";
            const std::size_t placed = Place(item, context, 0xFFFEE000u, Placed::Kind::Item, itemWhere, at, at + 8);
            Context inner{context.syntax, item, context.depth + 1,
                          context.inDefined || end != kFailed || header.length != DCM_UndefinedLength, itemWhere};
            const bool delimited = header.length == DCM_UndefinedLength;
            const std::uint64_t itemEnd = delimited ? kFailed : at + 8 + header.length;
            const std::uint64_t after = Elements(at + 8, itemEnd, delimited, inner);
            if (after == kFailed || (!delimited && after != itemEnd))
                return kFailed;
            m_placed[placed].end = after;
            at = after;
        }
    }

    std::uint64_t Fragments(std::uint64_t at, DcmPixelSequence* whole, const Context& context, const std::string& where)
    {
        const std::vector<DcmPixelItem*> fragments =
            whole != nullptr ? FragmentsOf(*whole) : std::vector<DcmPixelItem*>();
        for (std::size_t i = 0;; ++i) {
            Header header;
            if (!ReadHeader(at, context.syntax, nullptr, header) || header.group != 0xFFFE)
                return kFailed;
            if (header.element == 0xE0DD)
                return at + 8;
            if (header.element != 0xE000 || header.length == DCM_UndefinedLength)
                return kFailed;
            const std::size_t placed = Place(i < fragments.size() ? fragments[i] : nullptr, context, 0xFFFEE000u,
                                             Placed::Kind::Fragment, where + "[" + std::to_string(i) + "]", at, at + 8);
            m_placed[placed].end = at + 8 + header.length;
            if (m_placed[placed].end > m_bytes.size())
                return kFailed;
            at = m_placed[placed].end;
        }
    }

    const std::string& m_bytes;
    bool m_meta;
    std::optional<std::uint64_t> m_metaGroupEnd;
    std::vector<Placed>& m_placed;
    std::map<const DcmObject*, std::size_t>& m_index;
};

// Whether the program's reading of a file is its whole reading: nothing cut,
// bounded or shortened.
bool ReadWhole(const DicomFileReadResult& result)
{
    return !result.extent.cut && !result.extent.bounded && !result.extent.valueShortened && !result.extent.damaged &&
           result.shortenedValueDeclaredBytes == 0;
}
} // namespace

struct CutReadings::State {
    std::string path;
    std::string bytes;
    bool applies = false;
    DcmFileFormat whole;
    bool deflated = false;
    std::uint64_t datasetStart = 0;
    // Deflated: the data set's bytes inflated, and what each prefix of the file inflates to.
    std::string inflated;
    std::vector<std::uint64_t> available;
    std::uint64_t streamEnd = 0;          // the file's prefix that holds the whole deflate stream
    E_ByteOrder order = EBO_LittleEndian; // the data set's
    std::vector<Placed> placed;
    std::map<const DcmObject*, std::size_t> index;
    int serial = 0;

    std::uint64_t Available(std::uint64_t cut) const
    {
        if (!deflated)
            return cut;
        if (cut <= datasetStart)
            return 0;
        return available[std::min<std::uint64_t>(cut - datasetStart, available.size() - 1)];
    }
};

namespace {
// The cut reading against the whole one, at one cut.
class CutComparison
{
public:
    CutComparison(const CutReadings::State& state, std::uint64_t cut, std::uint64_t fileBytes)
        : m_state(state), m_cut(cut), m_fileBytes(fileBytes)
    {
    }

    // Empty when the cut reading is a prefix of the whole one.
    std::string Files(DcmFileFormat& whole, DcmFileFormat& cut)
    {
        if (!Item(*whole.getMetaInfo(), *cut.getMetaInfo(), "the meta header"))
            return m_what;
        if (!Item(*whole.getDataset(), *cut.getDataset(), "the data set"))
            return m_what;
        return {};
    }

    bool Shorter() const { return m_shorter; }

private:
    enum class Reach { After, HeaderCut, Straddles, Whole, Unknown };

    const Placed* PlacedOf(const DcmObject* object) const
    {
        const auto found = m_state.index.find(object);
        return found != m_state.index.end() ? &m_state.placed[found->second] : nullptr;
    }

    Reach ReachOf(const Placed* placed) const
    {
        if (placed == nullptr)
            return Reach::Unknown;
        const std::uint64_t available = placed->meta ? m_cut : m_state.Available(m_cut);
        if (placed->end <= available)
            return Reach::Whole;
        if (placed->start >= available)
            return Reach::After;
        if (placed->headerEnd > available)
            return Reach::HeaderCut;
        return Reach::Straddles;
    }

    std::string Span(const Placed* placed) const
    {
        if (placed == nullptr)
            return "";
        return std::string(" (") + (placed->meta || !m_state.deflated ? "bytes " : "inflated bytes ") +
               std::to_string(placed->start) + "-" + std::to_string(placed->end) + ")";
    }

    bool Fail(std::string what)
    {
        m_what = std::move(what);
        return false;
    }

    static std::string Name(const DcmObject& object) { return TagText(object.getTag()); }

    // The children kept of a container the cut falls in (or of the top
    // level): each the whole one's, equal where it lies whole before the
    // cut, a prefix where the cut falls in it; every one that lies whole kept.
    bool Item(DcmItem& whole, DcmItem& cut, const std::string& where)
    {
        std::map<DcmTagKey, DcmElement*> wholeElements;
        for (DcmElement* element : TreeComparisonKept(whole))
            wholeElements.emplace(element->getTag(), element);
        std::set<DcmElement*> kept;
        for (DcmElement* element : TreeComparisonKept(cut)) {
            const auto found = wholeElements.find(element->getTag());
            if (found == wholeElements.end())
                return Fail(where + ": the cut reading holds " + Name(*element) + ", which the whole reading does not");
            kept.insert(found->second);
            if (!Element(*found->second, *element, where + "." + Name(*element)))
                return false;
        }
        for (DcmElement* element : TreeComparisonKept(whole)) {
            if (kept.count(element) != 0)
                continue;
            const Placed* placed = PlacedOf(element);
            const Reach reach = ReachOf(placed);
            if (reach == Reach::Whole)
                return Fail(where + ": the cut reading drops " + Name(*element) + ", which lies whole before the cut" +
                            Span(placed));
            m_shorter = true;
        }
        return true;
    }

    bool Element(DcmElement& whole, DcmElement& cut, const std::string& where)
    {
        const Placed* placed = PlacedOf(&whole);
        const Reach reach = ReachOf(placed);
        if (reach == Reach::After)
            return Fail(where + ": kept, though it begins at or after the cut" + Span(placed));
        if (reach == Reach::HeaderCut)
            return Fail(where + ": kept, though the cut falls in its header" + Span(placed));
        if (reach == Reach::Whole) {
            const std::string difference = TreeComparison(m_fileBytes, false).SameElement(whole, cut);
            return difference.empty()
                       ? true
                       : Fail(where + ": lies whole before the cut" + Span(placed) + ", but " + difference);
        }
        // The cut falls in it (or where is not known): a prefix of it.
        if (whole.ident() != cut.ident())
            return Fail(where + ": the whole reading has " + DcmVR(whole.ident()).getVRName() + ", the cut one " +
                        DcmVR(cut.ident()).getVRName());
        if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&whole))
            return Sequence(*sequence, static_cast<DcmSequenceOfItems&>(cut), where);
        if (whole.ident() == EVR_PixelData && whole.getLengthField() == DCM_UndefinedLength)
            return Pixels(static_cast<DcmPixelData&>(whole), static_cast<DcmPixelData&>(cut), where);
        if (cut.getLengthField() != whole.getLengthField())
            m_shorter = true;
        return Prefix(whole, cut, placed, where);
    }

    bool Sequence(DcmSequenceOfItems& whole, DcmSequenceOfItems& cut, const std::string& where)
    {
        const std::vector<DcmItem*> wholeItems = ItemsOf(whole);
        const std::vector<DcmItem*> cutItems = ItemsOf(cut);
        if (cutItems.size() > wholeItems.size())
            return Fail(where + ": the cut reading holds " + std::to_string(cutItems.size()) + " items, the whole " +
                        std::to_string(wholeItems.size()));
        for (std::size_t i = 0; i < wholeItems.size(); ++i) {
            const std::string itemWhere = where + "[" + std::to_string(i) + "]";
            const Placed* placed = PlacedOf(wholeItems[i]);
            const Reach reach = ReachOf(placed);
            if (i >= cutItems.size()) {
                if (reach == Reach::Whole)
                    return Fail(itemWhere + ": the cut reading drops this item, which lies whole before the cut" +
                                Span(placed));
                m_shorter = true;
                continue;
            }
            if (reach == Reach::After || reach == Reach::HeaderCut)
                return Fail(itemWhere + ": kept, though the cut falls before its header ends" + Span(placed));
            if (reach == Reach::Whole) {
                const std::string difference =
                    TreeComparison(m_fileBytes, false).SameItem(*wholeItems[i], *cutItems[i]);
                if (!difference.empty())
                    return Fail(itemWhere + ": lies whole before the cut" + Span(placed) + ", but " + difference);
            } else if (!Item(*wholeItems[i], *cutItems[i], itemWhere)) {
                return false;
            }
        }
        return true;
    }

    bool Pixels(DcmPixelData& whole, DcmPixelData& cut, const std::string& where)
    {
        DcmPixelSequence* wholeSequence = Fragments(whole);
        DcmPixelSequence* cutSequence = Fragments(cut);
        if (wholeSequence == nullptr)
            return Prefix(whole, cut, PlacedOf(&whole), where);
        if (cutSequence == nullptr)
            return Fail(where + ": encapsulated in the whole reading, not in the cut one");
        const std::vector<DcmPixelItem*> wholeFragments = FragmentsOf(*wholeSequence);
        const std::vector<DcmPixelItem*> cutFragments = FragmentsOf(*cutSequence);
        if (cutFragments.size() > wholeFragments.size())
            return Fail(where + ": the cut reading holds " + std::to_string(cutFragments.size()) +
                        " fragments, the whole " + std::to_string(wholeFragments.size()));
        for (std::size_t i = 0; i < wholeFragments.size(); ++i) {
            const std::string fragmentWhere = where + "[" + std::to_string(i) + "]";
            const Placed* placed = PlacedOf(wholeFragments[i]);
            const Reach reach = ReachOf(placed);
            if (i >= cutFragments.size()) {
                if (reach == Reach::Whole)
                    return Fail(fragmentWhere +
                                ": the cut reading drops this fragment, which lies whole before the cut" +
                                Span(placed));
                m_shorter = true;
                continue;
            }
            if (reach == Reach::After || reach == Reach::HeaderCut)
                return Fail(fragmentWhere + ": kept, though the cut falls before its header ends" + Span(placed));
            if (reach == Reach::Whole && cutFragments[i]->getLengthField() != wholeFragments[i]->getLengthField())
                return Fail(fragmentWhere + ": lies whole before the cut" + Span(placed) + ", but its length is " +
                            std::to_string(cutFragments[i]->getLengthField()) + ", not " +
                            std::to_string(wholeFragments[i]->getLengthField()));
            if (cutFragments[i]->getLengthField() != wholeFragments[i]->getLengthField())
                m_shorter = true;
            if (!Prefix(*wholeFragments[i], *cutFragments[i], placed, fragmentWhere))
                return false;
        }
        return true;
    }

    // A value that is the start of the whole value, no longer than the file holds of it.
    bool Prefix(DcmElement& whole, DcmElement& cut, const Placed* placed, const std::string& where)
    {
        const Uint32 length = cut.getLengthField();
        if (length == DCM_UndefinedLength || length == 0)
            return true;
        if (length > whole.getLengthField())
            return Fail(where + ": the cut reading's value is " + std::to_string(length) + " bytes, the whole one " +
                        std::to_string(whole.getLengthField()));
        // What the file holds of the value: the toolkit may pad an odd part to even as it loads it.
        std::uint64_t held = length;
        if (placed != nullptr) {
            const std::uint64_t available = placed->meta ? m_cut : m_state.Available(m_cut);
            held = available > placed->headerEnd ? available - placed->headerEnd : 0;
            if (length > held + 1 || (length > held && (held & 1) == 0))
                return Fail(where + ": the cut reading's value is " + std::to_string(length) +
                            " bytes, but the file holds " + std::to_string(held) + " of it");
        }
        // A string as the toolkit writes it: the one it read as text (a
        // private creator, a record's type) holds its trailing pad cleared in
        // memory, and a cut part may end in what reads as a pad.
        if (DcmVR(whole.getVR()).isaString() && DcmVR(cut.getVR()).isaString() && length <= (1u << 16)) {
            OFString wholeText;
            OFString cutText;
            if (whole.getOFStringArray(wholeText, false).good() && cut.getOFStringArray(cutText, false).good()) {
                const std::string wholeString(wholeText.c_str(), wholeText.size());
                std::string cutString(cutText.c_str(), cutText.size());
                while (!cutString.empty() && (cutString.back() == ' ' || cutString.back() == '\0'))
                    cutString.pop_back();
                if (wholeString.compare(0, cutString.size(), cutString) != 0)
                    return Fail(where + ": the cut reading's text \"" + cutString +
                                "\" does not begin the whole one's");
                return true;
            }
        }
        // In the file's byte order: the cut may fall inside a unit of the value's representation.
        const E_ByteOrder order = placed == nullptr || placed->meta ? EBO_LittleEndian : m_state.order;
        constexpr Uint32 kPiece = 1u << 20;
        std::vector<char> expected(std::min(length, kPiece));
        std::vector<char> actual(expected.size());
        for (Uint32 at = 0; at < length; at += kPiece) {
            const Uint32 count = std::min(kPiece, length - at);
            OFCondition read = whole.getPartialValue(expected.data(), at, count, nullptr, order);
            if (read.bad() && !whole.valueLoaded() && whole.loadAllDataIntoMemory().good())
                read = whole.getPartialValue(expected.data(), at, count, nullptr, order);
            OFCondition kept = cut.getPartialValue(actual.data(), at, count, nullptr, order);
            if (kept.bad() && !cut.valueLoaded() && cut.loadAllDataIntoMemory().good())
                kept = cut.getPartialValue(actual.data(), at, count, nullptr, order);
            if (read.bad() || kept.bad())
                return Fail(where + ": the value does not read in " +
                            (read.bad() ? std::string("the whole reading") : std::string("the cut reading")));
            const std::size_t compared = std::size_t(std::min<std::uint64_t>(count, held > at ? held - at : 0));
            const auto [left, right] =
                std::mismatch(expected.begin(), expected.begin() + long(compared), actual.begin());
            if (left != expected.begin() + long(compared))
                return Fail(where + ": the cut reading's value differs from the whole one's at byte " +
                            std::to_string(at + Uint32(left - expected.begin())));
        }
        return true;
    }

    static std::vector<DcmElement*> TreeComparisonKept(DcmItem& item)
    {
        std::vector<DcmElement*> elements = ElementsOf(item);
        std::erase_if(elements, [](DcmElement* element) {
            return element->getTag() == DcmTagKey(0x0000, 0x0000) && element->getLengthField() == 0;
        });
        return elements;
    }

    const CutReadings::State& m_state;
    std::uint64_t m_cut;
    std::uint64_t m_fileBytes;
    bool m_shorter = false;
    std::string m_what;
};

// The numbers a reading's words give as places ("at byte N", "byte N of M"), none past the file.
// What a deflated data set holds of a value is counted in inflated bytes, which
// a file of fewer bytes may well hold.
std::string PlacesPastTheFile(const DicomFileReadResult& result, std::uint64_t fileBytes, bool deflated)
{
    const DatasetExtent& extent = result.extent;
    if (extent.cut && extent.endInFile > fileBytes)
        return "the reading says its data set ends at byte " + std::to_string(extent.endInFile) + " of a file of " +
               std::to_string(fileBytes) + " bytes";
    if (extent.stuckAt && *extent.stuckAt > fileBytes && extent.cut)
        return "the reading says it could not follow the bytes from byte " + std::to_string(*extent.stuckAt) +
               " of a file of " + std::to_string(fileBytes) + " bytes";
    if (!deflated && result.shortenedValueFileBytes > fileBytes)
        return "the reading says the file holds " + std::to_string(result.shortenedValueFileBytes) +
               " bytes of a value, in a file of " + std::to_string(fileBytes) + " bytes";
    return {};
}
} // namespace

CutReadings::CutReadings(const std::string& path, bool toolkitReads) : m_state(new State)
{
    State& state = *m_state;
    state.path = path;
    DeepStack::Run([&state, toolkitReads] {
        state.bytes = Bytes(state.path);
        DicomFileReadResult result;
        if (ReadDicomFile(state.whole, state.path.c_str(), DicomFileReadOptions(), &result).bad() || !ReadWhole(result))
            return;
        if (!toolkitReads) {
            const ParseErrorsNotIgnored strict;
            DcmFileFormat toolkit;
            if (Load(toolkit, state.path).bad())
                return;
        }
        const std::string& bytes = state.bytes;
        std::uint64_t metaStart = 0;
        bool meta = false;
        if (bytes.size() >= 132 && bytes.compare(128, 4, "DICM") == 0) {
            metaStart = 132;
            meta = true;
        } else if (bytes.size() >= 2 &&
                   ((bytes[0] == '\x02' && bytes[1] == '\0') || (bytes[0] == '\0' && bytes[1] == '\x02'))) {
            meta = true; // the toolkit takes group 0002 in either byte order for a meta header's
        }
        std::uint64_t datasetStart = metaStart;
        if (meta) {
            ByteWalk walk(bytes, true, state.placed, state.index);
            DcmElement* groupLength = nullptr;
            Uint32 declared = 0;
            std::optional<std::uint64_t> groupEnd;
            if (state.whole.getMetaInfo()->findAndGetElement(DcmTagKey(0x0002, 0x0000), groupLength).good() &&
                groupLength->getUint32(declared).good())
                groupEnd = metaStart + 12 + declared;
            if (groupEnd)
                walk.MetaGroupEnd(*groupEnd);
            datasetStart = walk.TopLevel(metaStart, bytes.size(), {true, false}, state.whole.getMetaInfo());
            if (datasetStart == ~std::uint64_t(0))
                return;
            // A group length that reaches past elements of other groups is where the toolkit begins the data set.
            if (groupEnd && *groupEnd > datasetStart && *groupEnd <= bytes.size())
                datasetStart = *groupEnd;
        }
        state.datasetStart = datasetStart;
        const DcmXfer syntax(state.whole.getDataset()->getOriginalXfer());
        state.deflated = syntax.getStreamCompression() == ESC_zlib;
        state.order = syntax.getByteOrder();
        ByteWalk walk(state.deflated ? state.inflated : bytes, false, state.placed, state.index);
        const ByteWalk::Syntax dataSyntax{syntax.isExplicitVR() != OFFalse, syntax.isBigEndian() != OFFalse};
        if (state.deflated) {
            std::size_t streamEnd = 0;
            // Far above what the inputs this checks inflate to.
            constexpr std::uint64_t kMostInflated = std::uint64_t(64) << 20;
            if (!InflateEachPrefix(bytes.data() + datasetStart, bytes.size() - datasetStart, kMostInflated,
                                   state.available, state.inflated, streamEnd))
                return;
            state.streamEnd = datasetStart + streamEnd;
            walk.TopLevel(0, state.inflated.size(), dataSyntax, state.whole.getDataset());
        } else {
            walk.TopLevel(datasetStart, bytes.size(), dataSyntax, state.whole.getDataset());
        }
        state.applies = true;
    });
}

CutReadings::~CutReadings()
{
    // The whole reading may nest deeply: destroyed on the deep stack.
    State* state = m_state;
    DeepStack::Run([state] { delete state; });
}

bool CutReadings::Applies() const
{
    return m_state->applies;
}

const std::vector<CutReadings::Placed>& CutReadings::Layout() const
{
    return m_state->placed;
}

bool CutReadings::Deflated() const
{
    return m_state->deflated;
}

std::uint64_t CutReadings::FileBytes() const
{
    return m_state->bytes.size();
}

std::uint64_t CutReadings::InflatedBefore(std::uint64_t cut) const
{
    return m_state->Available(cut);
}

std::uint64_t CutReadings::CutForInflated(std::uint64_t inflated) const
{
    const State& state = *m_state;
    if (!state.deflated)
        return std::min<std::uint64_t>(inflated, state.bytes.size());
    const auto found = std::lower_bound(state.available.begin(), state.available.end(), inflated);
    if (found == state.available.end())
        return state.bytes.size();
    return state.datasetStart + std::uint64_t(found - state.available.begin());
}

std::vector<std::uint64_t> CutReadings::Cuts(std::uint64_t everyByteUpTo, std::size_t most) const
{
    const State& state = *m_state;
    const std::uint64_t size = state.bytes.size();
    std::set<std::uint64_t> cuts;
    if (size <= everyByteUpTo) {
        for (std::uint64_t k = 0; k < size; ++k)
            cuts.insert(k);
        return {cuts.begin(), cuts.end()};
    }
    // Around each element, item and fragment: its header, its value's first
    // and last bytes and its end; in a long file, around an even sample of them.
    const std::size_t budget = std::max<std::size_t>(1, most / 9);
    const std::size_t stride = std::max<std::size_t>(1, state.placed.size() / budget);
    for (std::size_t i = 0; i < state.placed.size(); i += stride) {
        const Placed& placed = state.placed[i];
        const auto file = [&](std::uint64_t at) { return placed.meta ? at : CutForInflated(at); };
        if (placed.end == ~std::uint64_t(0)) {
            for (const std::uint64_t at : {placed.start, placed.start + 1, placed.headerEnd - 1, placed.headerEnd})
                cuts.insert(file(at));
            continue;
        }
        for (const std::uint64_t at :
             {placed.start, placed.start + 1, placed.start + 4, placed.headerEnd - 1, placed.headerEnd,
              placed.headerEnd + 1, (placed.headerEnd + placed.end) / 2, placed.end - 1, placed.end})
            cuts.insert(file(at));
    }
    for (std::uint64_t back = 1; back <= 8 && back <= size; ++back)
        cuts.insert(size - back);
    if (state.deflated)
        for (std::uint64_t back = 0; back <= 8 && back <= state.streamEnd; ++back)
            cuts.insert(state.streamEnd - back);
    std::erase_if(cuts, [size](std::uint64_t k) { return k >= size; });
    return {cuts.begin(), cuts.end()};
}

std::string CutReadings::Difference(std::uint64_t cut)
{
    State& state = *m_state;
    if (!state.applies || cut >= state.bytes.size())
        return {};
    // A cut inside the preamble or before "DICM" ends leaves bytes that are
    // no part of a DICOM file: the toolkit's reading of them as they stand
    // (a bare data set, or nothing) is theirs, not a part of the file's.
    if (cut < 132 && state.bytes.size() >= 132 && state.bytes.compare(128, 4, "DICM") == 0)
        return {};
    std::string difference;
    DeepStack::Run([&] {
        const std::string cutPath = state.path + ".cut" + std::to_string(++state.serial);
        if (!WriteBytes(cutPath, state.bytes.data(), std::size_t(cut))) {
            difference = "the cut file could not be written";
            return;
        }
        const std::string at = "cut at byte " + std::to_string(cut) + " of " + std::to_string(state.bytes.size()) +
                               (state.deflated ? " (" + std::to_string(state.Available(cut)) + " of " +
                                                     std::to_string(state.inflated.size()) + " bytes inflated)"
                                               : std::string()) +
                               ": ";
        DcmFileFormat cutFile;
        DicomFileReadResult result;
        const bool read = ReadDicomFile(cutFile, cutPath.c_str(), DicomFileReadOptions(), &result).good();
        if (const std::string past = PlacesPastTheFile(result, cut, state.deflated); !past.empty()) {
            difference = at + past;
        } else if (!read) {
            // Refused: only when no element of the data set lies whole before the cut.
            const std::uint64_t available = state.Available(cut);
            for (const Placed& placed : state.placed)
                if (!placed.meta && placed.read && placed.end <= available) {
                    difference = at + "refused (" + result.extent.reason + "), though " + placed.where +
                                 " lies whole before the cut (" + std::to_string(placed.start) + "-" +
                                 std::to_string(placed.end) + ")";
                    break;
                }
        } else {
            CutComparison comparison(state, cut, state.bytes.size());
            difference = comparison.Files(state.whole, cutFile);
            if (!difference.empty()) {
                difference = at + difference;
            } else if (comparison.Shorter()) {
                // The cut shows where something is left unfinished: a
                // container, a value or header, or the deflate stream.
                // (A cut before the data set begins leaves bytes that need not be DICOM at all.)
                const std::uint64_t available = state.Available(cut);
                std::string unfinished;
                if (cut > state.datasetStart) {
                    if (state.deflated && cut < state.streamEnd)
                        unfinished = "the deflate stream";
                    // (Not one the walk could not follow to its end: the cut may lie past it.)
                    for (const Placed& placed : state.placed)
                        if (!placed.meta && placed.start < available && available < placed.end &&
                            placed.end != ~std::uint64_t(0))
                            unfinished =
                                placed.where + " (" + std::to_string(placed.start) + "-" +
                                (placed.end == ~std::uint64_t(0) ? std::string("?") : std::to_string(placed.end)) + ")";
                }
                const DatasetExtent& extent = result.extent;
                if (!unfinished.empty() && !extent.cut && !extent.valueShortened && !extent.endedEarly &&
                    extent.reason.empty())
                    difference = at +
                                 "the reading keeps less than the whole file's and says nothing of why (the cut "
                                 "falls in " +
                                 unfinished + ")";
            }
        }
        std::remove(cutPath.c_str());
    });
    return difference;
}

std::string CutReadingDifference(const std::string& path, std::uint64_t cut, bool toolkitReads)
{
    CutReadings readings(path, toolkitReads);
    return readings.Difference(cut);
}
