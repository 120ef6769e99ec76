// The reading against the toolkit's own: any input that DCMTK's loadFile with
// its default settings reads without an error reads the same through the
// program's reading (tests/support/ReadingProperty.h); any other input only
// has to come back without a signal. Each input the program reads whole is
// also read cut short, at a byte its own last bytes choose: that reading is a
// prefix of the whole one. A difference stops the run.
#include "fuzz/FuzzSupport.h"

#include "tests/support/ReadingProperty.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size == 0)
        return 0;
    const QString path = WriteScratchFile(QStringLiteral("reading.dcm"), data, size);
    if (path.isEmpty())
        return 0;
    const std::string name = QFile::encodeName(path).toStdString();
    const ReadingVerdicts verdicts = CompareReadings(name);
    if (!verdicts.difference.empty()) {
        std::fprintf(stderr, "reading differs from the toolkit's: %s\n", verdicts.difference.c_str());
        std::abort();
    }
    // The cut: the input's last four bytes taken as a number, modulo its
    // size (the fuzzer reaches every cut of an input by changing them).
    if (!verdicts.programRead || !verdicts.toolkitRead || verdicts.bounded)
        return 0;
    std::uint32_t chosen = 0;
    for (std::size_t i = size >= 4 ? size - 4 : 0; i < size; ++i)
        chosen = chosen << 8 | data[i];
    const std::string difference = CutReadingDifference(name, chosen % size, true);
    if (!difference.empty()) {
        std::fprintf(stderr, "the reading cut short is no prefix of the whole one: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
