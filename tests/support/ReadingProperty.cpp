#include "tests/support/ReadingProperty.h"

#include "model/DicomFileReading.h"
#include "model/DicomLists.h"
#include "model/GuardedInputStream.h"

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

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

namespace {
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

    // The fragments of encapsulated pixel data (of undefined length, whatever the syntax says).
    static DcmPixelSequence* Fragments(DcmPixelData& pixels)
    {
        if (pixels.getLengthField() != DCM_UndefinedLength)
            return nullptr;
        E_TransferSyntax syntax = EXS_Unknown;
        const DcmRepresentationParameter* parameter = nullptr;
        pixels.getOriginalRepresentationKey(syntax, parameter);
        DcmPixelSequence* fragments = nullptr;
        return pixels.getEncapsulatedRepresentation(syntax, parameter, fragments).good() ? fragments : nullptr;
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

    // The values' bytes, little endian, a piece at a time: values left on disk
    // are read from it and not kept. A value longer than the file (the toolkit
    // reserves it and reads what is there) is compared by its length alone.
    bool Values(DcmElement& toolkit, DcmElement& program)
    {
        const Uint32 length = toolkit.getLengthField();
        if (length == 0 || length == DCM_UndefinedLength || length > m_fileBytes)
            return true;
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
