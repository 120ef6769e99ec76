#pragma once
// The reading compared with the toolkit's own: for any file that DCMTK's
// loadFile with its default settings (parse errors not ignored) reads
// without an error, the program's reading gives the same meta header and
// data set, element by element: the same tags, representations and lengths,
// every value the same bytes whole (empty elements of tag (0000,0000), zeros
// where an element belongs, aside). The same holds for the toolkit configured
// as the program runs it (parse errors ignored), unless a value runs past the
// end of the file: the program reads it as far as it is there. Where the two
// settings read a file differently (the default one passes over some errors
// it only logs), the program reads as configured. A file whose reading passed
// what a reading may cost (stack, elements, ordering) is compared too: every
// element the program kept is the toolkit's, and it may have kept fewer (the
// file is cut or refused). A deflated data set the toolkit inflates whole is
// never cut by the bound on inflation. The toolkit's readings run on a stack
// deep enough for any nesting the inputs hold. Used by tests and by a fuzzing
// entry point.
#include <cstdint>
#include <string>
#include <vector>

class DcmFileFormat;

struct ReadingVerdicts {
    bool programRead = false; // the program's reading answered success
    bool bounded = false;     // it passed a bound (compared as a part of the toolkit's)
    bool toolkitRead = false; // the toolkit's own reading answered success
    // Empty when the property holds; otherwise what differs.
    std::string difference;
};

ReadingVerdicts CompareReadings(const std::string& path);

// What differs between two readings of one file of `fileBytes` bytes, element
// by element (empty elements of tag (0000,0000) aside); with `partOf`, the
// program's may hold fewer elements, items and fragments than the toolkit's.
// Empty when nothing does.
std::string ReadingDifference(DcmFileFormat& toolkit, DcmFileFormat& program, bool partOf, std::uint64_t fileBytes);

// The reading of a file cut short against the reading of the whole file. For
// a file the program reads whole (without cutting or shortening anything) and
// the toolkit's own reading reads, its first `cut` bytes written to another
// file read as a prefix of it: the meta header and the data set walked in the
// order of the file's bytes, nested items and pixel fragments included.
//  - An element (item, fragment) lies whole before the cut when its header
//    and value end at or before byte `cut` of the file; in a deflated data
//    set, when they end at or before the number of bytes zlib inflates from
//    the file's first `cut` bytes (flushing as far as it can). Every such
//    one is kept, equal to the whole reading's (tag, representation, value
//    bytes, length fields, every child).
//  - An element the cut falls in (it begins before the cut and does not lie
//    whole before it) is kept shortened or dropped: a value then holds the
//    first bytes of the whole value, no more than the file holds of it; a
//    sequence or item holds the whole one's first items or elements by the
//    same rule; encapsulated pixel data its first fragments. Nothing whose
//    header the cut falls in or that begins after the cut is kept.
//  - The file may be refused only when no element of its data set lies
//    whole before the cut.
//  - Where the cut reading is shorter than the whole one and the cut falls
//    inside something the file's bytes show unfinished (a value, a header,
//    an item or sequence, pixel data, the deflate stream), the reading says
//    why (cut, shortened value, reason), and the places it names are bytes
//    of the cut file. (A cut before the data set begins needs no word: the
//    bytes it leaves need not be DICOM at all.)
// Where the walk cannot follow the bytes as the toolkit read them (a
// sequence declared shorter than its items), what lies past that place is
// held to the prefix rule alone.
// Empty when all of that holds or the file is no file read whole; otherwise
// what differs. `toolkitReads`: the caller knows that the toolkit's own
// reading reads the file (it is not read again).
std::string CutReadingDifference(const std::string& path, std::uint64_t cut, bool toolkitReads = false);

// The same for many cuts of one file, reading the whole file once.
class CutReadings
{
public:
    explicit CutReadings(const std::string& path, bool toolkitReads = false);
    ~CutReadings();
    CutReadings(const CutReadings&) = delete;
    CutReadings& operator=(const CutReadings&) = delete;

    // Whether the property applies: the program and the toolkit read the file whole.
    bool Applies() const;
    std::string Difference(std::uint64_t cut);

    // Where elements, items and fragments lie in the file (in the inflated
    // bytes for a deflated data set), for choosing cuts.
    struct Placed {
        std::string where; // tag path, e.g. "(0004,1220)[2].(0004,1500)"
        std::uint32_t tag = 0;
        enum class Kind { Element, Item, Fragment } kind = Kind::Element;
        bool meta = false;
        int depth = 0;
        // Inside an item or sequence of defined length.
        bool inDefinedLength = false;
        // Where it ends: past every cut when the walk could not follow it to its end.
        std::uint64_t start = 0, headerEnd = 0, end = 0;
        // The whole reading holds it (not a repeat the toolkit drops, nor zeros where an element belongs).
        bool read = false;
    };
    const std::vector<Placed>& Layout() const;
    bool Deflated() const;
    std::uint64_t FileBytes() const;
    // The smallest cut from which zlib inflates at least `inflated` bytes
    // of the data set (the offset itself for a plain file); FileBytes()
    // when none does.
    std::uint64_t CutForInflated(std::uint64_t inflated) const;
    // What zlib inflates of the data set from the file's first `cut` bytes
    // (`cut` itself for a plain file).
    std::uint64_t InflatedBefore(std::uint64_t cut) const;
    // A spread of cuts: every byte of a file of at most `everyByteUpTo` bytes;
    // otherwise around each header, value end, delimiter and fragment header
    // (a sample of them in a long file), and the file's last bytes.
    std::vector<std::uint64_t> Cuts(std::uint64_t everyByteUpTo, std::size_t most) const;

    // The whole reading and where its elements lie.
    struct State;

private:
    State* m_state;
};
