// The reading against the toolkit's own: any input that DCMTK's loadFile with
// its default settings reads without an error reads the same through the
// program's reading (tests/support/ReadingProperty.h); any other input only
// has to come back without a signal. A difference stops the run.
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
    const ReadingVerdicts verdicts = CompareReadings(QFile::encodeName(path).toStdString());
    if (!verdicts.difference.empty()) {
        std::fprintf(stderr, "reading differs from the toolkit's: %s\n", verdicts.difference.c_str());
        std::abort();
    }
    return 0;
}
