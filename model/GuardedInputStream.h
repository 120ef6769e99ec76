#pragma once

// The stream every parse of outside bytes reads through. The toolkit's parser
// decides what a file holds; this stream decides what a parse may cost, from
// the calls the parser makes on it, so that no shape of file can make it run
// out of stack, hold memory without bound or run for minutes:
// - stack: the parser descends one set of frames (about 1.5 KB) per level of
//   nesting and would overflow a thread's stack somewhere past 5,000 levels.
//   Once a parse has used more than a bound well below its thread's stack,
//   the data ends for it, whatever the nesting looks like from its headers;
//   the tree it keeps is then shallow enough for every later recursive use
//   (printing, copying, writing and freeing it take less per level);
// - memory: the toolkit keeps about 250 bytes for every element, item and
//   fragment it reads. A million come free; beyond that each must come with
//   ten bytes of the file (headers and values, read or left on disk), so a
//   flood of empty ones
//   (eight bytes each) ends within a second while real data sets of a few
//   million (enhanced multi-frame objects, large directories) read whole; four
//   million (about 1 GB) is the most any file gets;
// - time: the toolkit files each element into its item by stepping back from
//   the last one, and finds elements by walking an item from its start, so an
//   item far out of order, or of more elements than any real one, costs it
//   minutes. The elements of each item are followed (by the position of the
//   parser's frames on the stack, which is the same for every element of one
//   item) and counted, and the steps spent ordering them are summed;
// - inflation: a deflated data set's long values are left in a spool of its
//   inflated bytes where the reader keeps one, and held in memory otherwise,
//   so what it may inflate to is what holding it costs. What the parser reads
//   (headers and the values it holds) is held in memory: a share of the
//   memory this process can have (the machine's, its control group's, or
//   what its address-space limit leaves); all data sets inflating at once
//   share a larger part of it. What it only passes lies in the spool: as much
//   as the spool's file system can take, less a margin. Both stop at a
//   ceiling far above real objects, never at a ratio of the compressed size
//   (a segmentation's frames of zeros compress 460:1); a value that cannot
//   fit ends the parse at its header.
// A parse that passes a bound finds its stream ended and its status bad.
//
// The stream also ends where its client says the data ends (a damaged tail
// cut off), and a value that runs past that end or past the end of the file
// is read as far as the bytes are there: its length field is read as what is
// left, so the toolkit never reserves room for bytes the file does not hold.
// Should the parser then take that header for no element (put it back, or
// begin the next header where the value would have been), the data ends
// where it did before.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

class DcmItem;
class DcmMetaInfo;

// What one parse may cost.
struct ParseBounds {
    // Stack the parser may use below where it started; lowered to half of
    // what is left of the thread's stack when that is less.
    std::size_t stackBytes = 256 * 1024;
    std::uint64_t freeHeaders = 1'000'000;
    std::uint64_t bytesPerHeader = 10;
    std::uint64_t maxHeaders = 4'000'000;
    // Real data sets and items hold hundreds to a few thousand elements; the
    // toolkit's search of one of 50,000 for an absent element takes about
    // 0.2 ms, and a file is asked for hundreds while it is shown. Repeats of
    // an element count: the parser reads, files and drops each.
    std::uint64_t maxElementsPerItem = 50'000;
    // About half a second of the toolkit's ordering (some 5 ns a step).
    std::uint64_t maxInsertSteps = 100'000'000;
    // What one deflated data set may inflate to: 0 for a quarter of the
    // memory this process can have, between the floor and the ceiling. Real
    // deflated objects (segmentations, reports, structure sets) stay far
    // below a gigabyte; a value of gigabytes of zeros is no image.
    std::uint64_t inflateBytes = 0;
    std::uint64_t inflateFloor = 256ull << 20;
    std::uint64_t inflateCeiling = 3ull << 30;
};

// What one deflated data set may inflate to under these bounds where it is
// held in memory (no spool, or the bytes the parser reads).
std::uint64_t InflationBound(const ParseBounds& bounds);
// What it may inflate to where what the parser passes goes to a spool whose
// file system has `spoolRoom` bytes free: that less a margin, at least what
// memory allows, up to the ceiling.
std::uint64_t SpooledInflationBound(const ParseBounds& bounds, std::uint64_t spoolRoom);
// The memory this process can have: the machine's, lowered to its control
// group's limit and to what its address-space limit leaves, when they are set.
std::uint64_t MemoryWithin();

enum class ParseTrip {
    None,
    Stack,           // nesting deeper than the stack bound allows
    Headers,         // more elements, items and fragments than the bytes carry
    ElementsPerItem, // an item or the data set holds too many elements
    Order,           // ordering the elements would take minutes
    Inflation,       // the deflated data set inflates past its bound
};

// Why a parse was ended, as a message says it ("not read, <text>").
std::string ParseTripText(ParseTrip trip, const ParseBounds& bounds = ParseBounds());

// The status a parse ended by a bound answers.
extern const OFConditionConst EC_ParseBoundReached;

class CGuardedInputStream : public DcmInputStream
{
public:
    // The first tell() past the data: without an end given, the producer's.
    static constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

    // Where the data ends, counted as tell() counts (bytes the parser was
    // given, inflated ones included).
    void SetEnd(std::uint64_t end) { m_end = end; }
    std::uint64_t End() const { return m_end; }
    // `dataset`: the data set the parse fills, whose transfer syntax gives
    // the byte order of its headers once its reading began; `meta`, the meta
    // header before it, whose byte order the parser finds from its first bytes
    // (big endian in a file without a preamble that starts so). Either may be
    // null: little endian then.
    void WatchDataset(const DcmItem* dataset, const DcmMetaInfo* meta = nullptr)
    {
        m_dataset = dataset;
        m_meta = meta;
    }
    const ParseBounds& Bounds() const { return m_bounds; }

    ParseTrip Trip() const { return m_trip; }
    std::uint64_t HeadersRead() const { return m_headers; }
    // Headers of tag (0000,0000): zeros where an element belongs.
    std::uint64_t ZeroHeaders() const { return m_zeroHeaders; }
    // tell() where the producer (or the inflation) ran out, when it did.
    std::uint64_t ProducerEnd() const { return m_producerEnd; }
    bool Inflating() const { return m_inflating; }
    // Behind the inflation, the data ended inside a value the parser read or
    // skipped: it asked for more than was left, which only the end of the
    // inflated bytes tells (a plain file's values are shortened beforehand).
    bool EndedInsideValue() const { return m_endedInsideValue; }
    // The data ended inside a sequence, an item or pixel data that the parse
    // had begun: one of defined length runs past it (a file cut inside a
    // directory's records), or one of undefined length met no delimiter. The
    // parser ends either there without an error.
    bool EndedInsideStructure();
    // Behind the inflation, the data ended inside a header: the parser, which
    // asks how much is there only before it begins one, read the rest of it
    // from nowhere. Its tag, when the data held all four bytes of it.
    bool HeaderCut() const { return m_headerCut; }
    std::optional<std::uint32_t> CutHeaderTag() const { return m_cutHeaderTag; }
    // Where the data set's compressed stream starts (tell() when the filter went in).
    std::uint64_t InflateStart() const { return m_inflateStart; }
    // The value the parser was told is shorter than its length field says
    // (it runs past the end of the data); all zero when there is none.
    struct ValueShortening {
        std::uint64_t declared = 0; // its length field
        std::uint64_t to = 0;       // what the data holds of it, an even number
        std::uint32_t tag = 0;      // as the header read it (group in the high half)
        // What the data holds of it, one byte more than `to` when that is odd.
        std::uint64_t held = 0;
        // Its element repeats a tag already read at its level: the parser
        // reads its value and then drops it, keeping the first.
        bool repeat = false;
        // Its header stands where an item belongs: the parser reads no value of it.
        bool whereAnItemBelongs = false;
    };
    const ValueShortening& Shortened() const { return m_shortened; }

    ~CGuardedInputStream() override;
    CGuardedInputStream(const CGuardedInputStream&) = delete;
    CGuardedInputStream& operator=(const CGuardedInputStream&) = delete;

    OFBool good() const override;
    OFCondition status() const override;
    OFBool eos() override;
    offile_off_t avail() override;
    offile_off_t read(void* buf, offile_off_t buflen) override;
    offile_off_t skip(offile_off_t skiplen) override;
    OFCondition installCompressionFilter(E_StreamCompression filterType) override;
    void mark() override;
    void putback() override;

protected:
    explicit CGuardedInputStream(DcmProducer* producer, const ParseBounds& bounds = ParseBounds());
    // Whether every inflated byte the parser reads or skips is handed to
    // KeepInflated, at its offset in the inflated data set.
    virtual bool KeepsInflatedBytes() const { return false; }
    virtual void KeepInflated(const char* /*bytes*/, std::size_t /*count*/, std::uint64_t /*at*/) {}
    // Bytes free where those are kept, asked once as the inflation begins.
    virtual std::uint64_t KeptRoom() const { return 0; }

private:
    // The level of the meta header's own elements, above every frame.
    static constexpr std::uintptr_t kMetaLevelFrame = ~std::uintptr_t(0);
    // An element's place: the parser's frame on the stack when it began the
    // header, the same for every element of one item.
    struct Level {
        std::uintptr_t frame = 0;
        std::uint64_t headers = 0;       // elements read, repeats included
        std::vector<std::uint32_t> tags; // sorted, one each, as the parser keeps them
    };
    // What a shortened length changed (the value shortened, the end of the
    // data), as it was before.
    struct Shortening {
        ValueShortening value;
        std::uint64_t end = 0;
    };
    // A header read and not closed yet. The parser reads the elements of an
    // item in a deeper frame than the item's header, and that header deeper
    // than its sequence's; a header begun in the same or a shallower frame
    // closes it.
    struct Open {
        std::uintptr_t frame = 0;
        std::uint32_t tag = 0;
        std::uint64_t valueStart = 0; // tell() after the header
        std::uint64_t length = 0;
        // An item of defined length, no directory record: the parser holds
        // its elements to its length.
        bool bounding = false;
        // What it holds is read in implicit VR little endian.
        bool little = false;
    };
    // The header being read since the last mark.
    struct Header {
        bool active = false;
        std::uintptr_t frame = 0;
        int reads = 0;
        std::uint64_t bytes = 0;
        std::uint64_t sinceMark = 0; // every byte read since the mark
        std::uint8_t tag[4]{};
        std::uint8_t vr[2]{};
        std::uint32_t tagValue = 0;
        bool tagDone = false;
        // What counting it did, to be undone when the parser puts it back.
        bool counted = false;
        std::size_t level = 0;
        bool inserted = false;
        std::uint64_t steps = 0;
        // A length it shortened, with what was known before: the parser may
        // put the header back and read the bytes as something else.
        std::optional<Shortening> shortened;
        // Whether it was opened (what it closed is in m_closed).
        bool opened = false;
        // What it did to the count of structures of undefined length left open.
        int unclosed = 0;
    };

    bool CheckStack();
    void Stop(ParseTrip trip);
    bool BigEndian() const;
    std::uint64_t Remaining();
    bool Inflatable(std::uint64_t& wanted, bool& atBound, bool intoMemory);
    void Inflated(offile_off_t got);
    void NoteEnd(bool value, std::uint64_t wanted, offile_off_t got);
    offile_off_t SkipKeeping(std::uint64_t wanted);
    bool ValueWithinBound();
    void Follow(std::uint8_t* bytes, offile_off_t count);
    void Count();
    void Shorten(std::uint8_t* field, int size);
    bool Enter(std::uint64_t length, bool explicitVr);
    void Undo(const Shortening& before);

    ParseBounds m_bounds;
    std::uintptr_t m_stackBase = 0;
    std::uint64_t m_end = kNoEnd;
    const DcmItem* m_dataset = nullptr;
    const DcmMetaInfo* m_meta = nullptr;
    ParseTrip m_trip = ParseTrip::None;
    std::uint64_t m_headers = 0;
    std::uint64_t m_zeroHeaders = 0;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_steps = 0;
    std::uint64_t m_producerEnd = kNoEnd;
    bool m_inflating = false;
    bool m_endedInsideValue = false;
    std::uint64_t m_inflateStart = 0;
    // What the data set may inflate to, and of that what the parser may read
    // into memory (the same where nothing is kept aside).
    std::uint64_t m_inflateBound = 0;
    std::uint64_t m_memoryBound = 0;
    std::uint64_t m_inflateTogether = 0; // what all parses inflating at once may hold in memory
    // The header just read declares a value longer than may still inflate.
    bool m_valuePastBound = false;
    // What this parse counts of the process's inflating data sets: what it
    // read into memory, and what it reserved for the read under way.
    std::uint64_t m_inflateHeld = 0;
    std::uint64_t m_inflateReserved = 0;
    ValueShortening m_shortened;
    // A shortening whose value the parser has not read yet: undone when it
    // begins another header instead (it took the header for no element).
    std::optional<Shortening> m_untaken;
    std::vector<Level> m_levels;
    std::vector<Open> m_open;
    // What the header being read closed, innermost first (kept here, not in
    // the header, so that a header costs no allocation).
    std::vector<Open> m_closed;
    bool m_datasetBegun = false;
    bool m_headerCut = false;
    std::optional<std::uint32_t> m_cutHeaderTag;
    // Sequences, items and pixel data of undefined length begun and not
    // delimited yet.
    std::uint64_t m_unclosed = 0;
    Header m_header;
};
