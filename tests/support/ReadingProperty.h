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
