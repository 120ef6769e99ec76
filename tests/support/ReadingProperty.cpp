#include "tests/support/ReadingProperty.h"

#include "tests/support/RawDicom.h"

#include "model/DicomFileReading.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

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
OFCondition Load(DcmFileFormat& file, const std::string& path)
{
    try {
        return file.loadFile(path.c_str());
    } catch (const std::exception&) {
        return EC_CorruptedData;
    }
}

// What differs between two readings as printed; empty when nothing does.
// Values left on disk print as "(not loaded)" and are not loaded for it.
std::string PrintedDifference(DcmFileFormat& expectedFile, DcmFileFormat& actualFile)
{
    const std::string expectedMeta = ToolkitText(*expectedFile.getMetaInfo());
    const std::string actualMeta = ToolkitText(*actualFile.getMetaInfo());
    if (expectedMeta != actualMeta)
        return "meta header differs:\n" + FirstDifference(expectedMeta, actualMeta);
    const std::string expected = ToolkitText(*expectedFile.getDataset());
    const std::string actual = ToolkitText(*actualFile.getDataset());
    if (expected != actual)
        return "data set differs:\n" + FirstDifference(expected, actual);
    return {};
}

// Loads the values left on disk that are no longer than the file (a longer
// one the file ends inside would have the toolkit reserve its whole length).
void LoadValuesTheFileHolds(DcmFileFormat& file, std::uintmax_t fileBytes)
{
    for (DcmItem* item : {static_cast<DcmItem*>(file.getMetaInfo()), static_cast<DcmItem*>(file.getDataset())}) {
        DcmStack stack;
        while (item->nextObject(stack, OFTrue).good())
            if (stack.top()->isLeaf() && stack.top()->getLengthField() <= fileBytes)
                stack.top()->loadAllDataIntoMemory();
    }
}

// What differs between the toolkit's reading and the program's; empty when nothing does.
std::string Differences(DcmFileFormat& toolkit, DcmFileFormat& program, bool programRead, std::uintmax_t fileBytes)
{
    if (!programRead)
        return "the toolkit reads the file, the program refuses it";
    // A long value is left on disk until it is used: compared are the values,
    // not whether a road has used them yet.
    LoadValuesTheFileHolds(toolkit, fileBytes);
    LoadValuesTheFileHolds(program, fileBytes);
    return PrintedDifference(toolkit, program);
}

// The same, against the toolkit as the program configures it, saying so.
std::string ConfiguredDifferences(DcmFileFormat& configured, DcmFileFormat& program, bool programRead,
                                  std::uintmax_t fileBytes)
{
    const std::string difference = Differences(configured, program, programRead, fileBytes);
    return difference.empty() ? difference : "as the program configures the toolkit: " + difference;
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
    OFCondition strictStatus;
    {
        const ParseErrorsNotIgnored strict;
        strictStatus = Load(toolkit, path);
        verdicts.toolkitRead = strictStatus.good();
    }
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, error);
    DcmFileFormat configured;
    const bool configuredRead = Load(configured, path).good();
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
        if (configuredRead && PrintedDifference(toolkit, configured).empty())
            verdicts.difference = Differences(toolkit, program, verdicts.programRead, fileBytes);
        else if (configuredRead && !result.extent.valueShortened)
            verdicts.difference = ConfiguredDifferences(configured, program, verdicts.programRead, fileBytes);
        return verdicts;
    }
    // The default setting ran into a value the file ends inside, or the
    // program did: the configured one reads on past the end (zeros where the
    // bytes are missing) where the program reads as far as the file holds.
    if (result.extent.valueShortened || strictStatus == EC_StreamNotifyClient)
        return verdicts;
    if (configuredRead)
        verdicts.difference = ConfiguredDifferences(configured, program, verdicts.programRead, fileBytes);
    return verdicts;
}
