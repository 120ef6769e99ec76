#include "tests/support/ReadingProperty.h"

#include "tests/support/RawDicom.h"

#include "model/DicomFileReading.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <exception>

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

std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    const std::size_t from = expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at) + 1;
    return "toolkit: " + expected.substr(from, 160) + "\nprogram: " + actual.substr(from, 160);
}

// The toolkit's own reading; an exception it throws on damage is a failure.
bool LoadsWithoutError(DcmFileFormat& file, const std::string& path)
{
    try {
        return file.loadFile(path.c_str()).good();
    } catch (const std::exception&) {
        return false;
    }
}

// What differs between the toolkit's reading and the program's; empty when nothing does.
std::string Differences(DcmFileFormat& toolkit, DcmFileFormat& program, bool programRead)
{
    if (!programRead)
        return "the toolkit reads the file, the program refuses it";
    const std::string expectedMeta = ToolkitText(*toolkit.getMetaInfo());
    const std::string actualMeta = ToolkitText(*program.getMetaInfo());
    if (expectedMeta != actualMeta)
        return "meta header differs:\n" + FirstDifference(expectedMeta, actualMeta);
    const std::string expected = ToolkitText(*toolkit.getDataset());
    const std::string actual = ToolkitText(*program.getDataset());
    if (expected != actual)
        return "data set differs:\n" + FirstDifference(expected, actual);
    return {};
}
} // namespace

ReadingVerdicts CompareReadings(const std::string& path)
{
    ReadingVerdicts verdicts;
    DcmFileFormat program;
    DicomFileReadResult result;
    verdicts.programRead = ReadDicomFile(program, path.c_str(), DicomFileReadOptions(), &result).good();
    verdicts.bounded = result.extent.bounded;
    if (verdicts.bounded)
        return verdicts;
    // The toolkit with its default settings; then as the program configures it
    // (parse errors ignored), which must read the same unless a value runs past
    // the end of the file (the program reads it as far as the file holds it).
    DcmFileFormat toolkit;
    {
        const ParseErrorsNotIgnored strict;
        verdicts.toolkitRead = LoadsWithoutError(toolkit, path);
    }
    if (verdicts.toolkitRead) {
        // Ignoring parse errors changes nothing where there are none.
        verdicts.difference = Differences(toolkit, program, verdicts.programRead);
        return verdicts;
    }
    if (result.extent.valueShortened)
        return verdicts;
    DcmFileFormat configured;
    if (LoadsWithoutError(configured, path)) {
        verdicts.difference = Differences(configured, program, verdicts.programRead);
        if (!verdicts.difference.empty())
            verdicts.difference = "as the program configures the toolkit: " + verdicts.difference;
    }
    return verdicts;
}
