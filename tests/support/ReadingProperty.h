#pragma once
// The reading compared with the toolkit's own: for any file that DCMTK's
// loadFile with its default settings (parse errors not ignored) reads
// without an error, the program's reading gives the same meta header and
// data set, printed element by element (empty elements of tag (0000,0000),
// zeros where an element belongs, aside). The same holds for the toolkit
// configured as the program runs it (parse errors ignored), unless a value
// runs past the end of the file: the program reads it as far as it is there.
// Where the two settings read a file differently (the default one passes
// over some errors it only logs), the program reads as configured. A file
// whose reading passed what a reading may cost (stack, memory, time) is not
// compared: the toolkit's own reading of it may not survive. Used by a test
// and by a fuzzing entry point.
#include <string>

struct ReadingVerdicts {
    bool programRead = false; // the program's reading answered success
    bool bounded = false;     // it passed a bound (not compared)
    bool toolkitRead = false; // the toolkit's own reading answered success
    // Empty when the property holds; otherwise what differs.
    std::string difference;
};

ReadingVerdicts CompareReadings(const std::string& path);
