#pragma once

// The one reading of a DICOM file from disk that every road shares. Before the
// toolkit parses anything, a walk over the raw elements, reading each header
// as the toolkit does, finds where the data set ends: a data set that turns
// into a run of elements that cannot be data (zeros where an element belongs,
// a header whose length runs past the file, elements with two oddities at
// once) ends there, and a file with nothing before such a run is refused as
// damaged. The toolkit then sees the file end at that offset, so a complete
// image followed by a gigabyte of zeros reads as that image. Order, group or a
// misspelt representation alone never end a data set: old files with a command
// group, elements out of order or repeated read whole. A structure the
// toolkit's recursive parser would not survive or would take minutes over
// (sequences nested deeper than the walk follows, more elements than it reads
// in a second or two, a data set far out of order) is refused unread. The
// toolkit's messages about one file are bounded.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdefine.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Where a file's data set ends, found from its raw bytes.
struct DatasetExtent {
    std::uint64_t fileBytes = 0;
    // Bytes offered to the parser: the file's size unless a run was found.
    std::uint64_t end = 0;
    // Elements and items whose headers the walk read.
    std::uint64_t elementsWalked = 0;
    // A run of empty or impossible elements begins at `end`, after a data set.
    bool cut = false;
    // Nothing readable before that run: no data set at all.
    bool damaged = false;
    // A structure the toolkit's parser is not given: the file is refused.
    bool tooComplex = false;
    // A value the file ends inside (the last element it holds), and how many
    // of its bytes are there; 0 when no value is cut short.
    std::uint32_t truncatedTag = 0;
    std::uint64_t truncatedPresent = 0;
    // Why the walk stopped (for the one message about the file).
    std::string reason;
};

// Walks the file open at `fd` (a regular file of `fileBytes` bytes): the
// preamble and meta header, then the data set's elements in its transfer
// syntax, skipping values by their lengths. A structure the walk cannot
// follow (a deflated data set, an unusual encoding) is left whole to the parser.
DatasetExtent MeasureDatasetExtent(int fd, std::uint64_t fileBytes);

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
    // Set when the file ends inside a value left on disk (a truncated file).
    std::uint64_t cutValueDeclaredBytes = 0;
    std::uint64_t cutValuePresentBytes = 0;
};

// What DcmFileFormat::loadFile does, bounded as described above. A damaged
// file, or one too complex to parse, answers EC_CorruptedData without being
// parsed.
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
