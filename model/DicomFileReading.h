#pragma once

// The one reading of a DICOM file from disk that every road shares. The
// toolkit's own parse decides what the file holds: a file it reads without an
// error is read as it reads it, every element (empty elements of tag
// (0000,0000), zeros where an element belongs, aside). It reads through the
// guarded stream (model/GuardedInputStream.h), which ends a parse that would
// run out of stack, hold memory without bound or run for minutes, and reads a
// value that runs past the end of the file as far as the file holds it.
// Only when that reading fails or passes what a reading may cost is the file
// looked at on its own: a data set that turns into a run of elements that
// cannot be data (zeros where an element belongs, a header whose length runs
// past the file, elements with two oddities at once, a few stray bytes) is
// cut before that run and read again, so a complete image followed by a
// gigabyte of zeros reads as that image; a file with nothing before such a
// run is refused as damaged, and one that passes a bound with no such run is
// refused. The toolkit's messages about one file are bounded.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdefine.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class ParseTrip; // model/GuardedInputStream.h

// Where a file's data set ends.
struct DatasetExtent {
    std::uint64_t fileBytes = 0;
    // Where the data set read ends: the file's size unless a damaged tail was
    // cut off (counted in the inflated bytes for a deflated data set).
    std::uint64_t end = 0;
    // Elements, items and fragments the toolkit's parse read.
    std::uint64_t elementsWalked = 0;
    // A value ran past the end of the file and was read as far as the file
    // holds it: the toolkit's own reading fails on such a file.
    bool valueShortened = false;
    // A run of empty or impossible elements begins at `end`, after a data set.
    bool cut = false;
    // Nothing readable before that run: no data set at all.
    bool damaged = false;
    // The toolkit's reading passed what a reading may cost (stack, memory,
    // time): a damaged tail was cut off, or the file is refused.
    bool bounded = false;
    // It passed a bound and no damaged tail explains it: the file is refused.
    bool tooComplex = false;
    // Why (for the one message about the file).
    std::string reason;
    // Where in the file `end` lies: `end` itself, but for a deflated data set
    // the end of the compressed bytes that inflate to it (what a message says).
    std::uint64_t endInFile = 0;
    // The run found is fewer bytes than a header at the very end of the data:
    // the file was cut there, inside a header, a delimiter or an item's header.
    bool strayTail = false;
    // The file ends before its data set does (inside a sequence, an item, a
    // header or a deflated stream): what lies whole before that end was read.
    bool endedEarly = false;
    // Where the bytes could first not be followed (an item longer than its
    // sequence, a value longer than its item): where the data set ends when
    // the toolkit's reading fails and no run of impossible elements is found.
    std::optional<std::uint64_t> stuckAt;
};

// How far a deflated data set may inflate, and how far its parse inflated it
// (0 when not known) before it passed a bound: on inflation itself, or another.
struct InflatedReach {
    std::uint64_t bound = 0;
    std::uint64_t parsed = 0;
    bool stoppedByInflation = false;
    // Where a parse found the deflated data set to begin: the toolkit reads
    // a meta header past elements that are not of its group, by its group
    // length, which a walk of its own does not.
    std::optional<std::uint64_t> deflatedFrom;
};

// Looks at the file open at `fd` (a regular file of `fileBytes` bytes) on its
// own, after the toolkit's reading failed: the preamble and meta header, then
// the data set's elements in its transfer syntax, skipping values by their
// lengths, for a run of elements that cannot be data. A deflated data set is
// looked at as it inflates, as far as `reach` says. With `tailsOnly` (the
// toolkit read every byte and failed only where the file ends), a run counts
// only where nothing but such elements follows it: a run followed by data was
// read as data.
DatasetExtent MeasureDatasetExtent(int fd, std::uint64_t fileBytes, const InflatedReach& reach, bool tailsOnly = false);

struct DicomFileReadOptions {
    DicomFileReadOptions() = default;
    explicit DicomFileReadOptions(Uint32 maxRead, E_GrpLenEncoding groupLengths = EGL_noChange)
        : maxReadLength(maxRead), groupLength(groupLengths)
    {
    }
    // Values longer than this stay on disk and are read by offset when used.
    Uint32 maxReadLength = DCM_MaxReadLength;
    E_GrpLenEncoding groupLength = EGL_noChange;
    // Parsing stops before the first top-level attribute at or past this tag.
    DcmTagKey stopTag = DCM_UndefinedTagKey;
    // Sees the file's first bytes before anything is parsed; false refuses the file.
    std::function<bool(const char* head, std::size_t size)> probe;
};

struct DicomFileReadResult {
    DatasetExtent extent;
    // The bound the toolkit's reading passed, when it passed one (None is 0).
    ParseTrip trip{};
    // Set when the file ends inside a value: its declared length and the
    // even number of its bytes the file holds, which it was read with.
    std::uint64_t shortenedValueDeclaredBytes = 0;
    std::uint64_t shortenedValueBytes = 0;
    // Its tag (group in the high half), and what the file holds of it: one
    // byte more than it was read with when that number is odd.
    std::uint32_t shortenedValueTag = 0;
    std::uint64_t shortenedValueFileBytes = 0;
    // The reading's own line about the file (why it was read in part or
    // refused), whether or not it was written to the log just now: empty for
    // a file read whole.
    std::string note;
};

// What the file holds of its Pixel Data when it ends inside that value (0 otherwise).
inline std::uint64_t PixelDataFileBytes(const DicomFileReadResult& read)
{
    return read.shortenedValueTag == 0x7FE00010u ? read.shortenedValueFileBytes : 0;
}

// Whether the file ends inside an item or fragment (the Pixel Data's last
// fragment, where the Pixel Data is the last element read).
inline bool ItemValueCut(const DicomFileReadResult& read)
{
    return read.shortenedValueTag == 0xFFFEE000u;
}

// What DcmFileFormat::loadFile does, guarded as described above. A damaged
// file, or one that passes a bound, answers EC_CorruptedData with nothing in
// the file's data set.
OFCondition ReadDicomFile(DcmFileFormat& file, const char* name,
                          const DicomFileReadOptions& options = DicomFileReadOptions(),
                          DicomFileReadResult* result = nullptr);
OFCondition ReadDicomFile(DcmFileFormat& file, const QString& path,
                          const DicomFileReadOptions& options = DicomFileReadOptions(),
                          DicomFileReadResult* result = nullptr);

// Bounds the toolkit's log messages about one file: installed on the
// toolkit's log appenders after its log is configured. Each reading on a
// thread lets its first few messages through and then reports a count.
void InstallDicomMessageBound();

// The toolkit's messages let through while one file is read on this thread.
constexpr int kDicomMessagesShownPerFile = 5;

// While one file is read on this thread: the toolkit's first few messages are
// let through, the parser's later ones are not even formatted, and at the end
// one line counts what was not shown.
class ScopedDicomMessageBound
{
public:
    ScopedDicomMessageBound(const char* name, bool stopping);
    ~ScopedDicomMessageBound();
    ScopedDicomMessageBound(const ScopedDicomMessageBound&) = delete;
    ScopedDicomMessageBound& operator=(const ScopedDicomMessageBound&) = delete;

private:
    const char* m_name;
    bool m_outerActive;
    int m_outerSeen;
    bool m_outerStopping;
};
