// The strict check of a received file, on small hand-made encodings: each
// fault is refused and named, and sound encodings of every shape pass.
#include "dicom/network/ReceivedDatasetCheck.h"
#include "tests/support/RawDicom.h"

#include "model/DicomFileReading.h"
#include "objects/DataDictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Le16(std::uint16_t v)
{
    return {char(v & 0xFF), char(v >> 8)};
}
std::string Le32(std::uint32_t v)
{
    return Le16(std::uint16_t(v & 0xFFFF)) + Le16(std::uint16_t(v >> 16));
}
std::string Be16(std::uint16_t v)
{
    return {char(v >> 8), char(v & 0xFF)};
}
std::string Be32(std::uint32_t v)
{
    return Be16(std::uint16_t(v >> 16)) + Be16(std::uint16_t(v & 0xFFFF));
}

constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

// Explicit VR little endian: a short-length element, a long-length one.
std::string Short(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& value)
{
    return Le16(group) + Le16(element) + vr + Le16(std::uint16_t(value.size())) + value;
}
std::string Long(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length,
                 const std::string& value = {})
{
    return Le16(group) + Le16(element) + vr + std::string(2, '\0') + Le32(length) + value;
}
std::string Item(std::uint32_t length, const std::string& content = {})
{
    return Le16(0xFFFE) + Le16(0xE000) + Le32(length) + content;
}
const std::string kItemEnd = Le16(0xFFFE) + Le16(0xE00D) + Le32(0);
const std::string kSequenceEnd = Le16(0xFFFE) + Le16(0xE0DD) + Le32(0);

std::string File(const std::string& dataset, const std::string& syntax = "1.2.840.10008.1.2.1")
{
    std::string uid = syntax;
    if (uid.size() % 2)
        uid += '\0';
    return std::string(128, '\0') + "DICM" + Short(0x0002, 0x0010, "UI", uid) + dataset;
}

const std::string kSop = Short(0x0008, 0x0016, "UI", std::string("1.2\0", 4));
const std::string kName = Short(0x0010, 0x0010, "PN", "A^B ");

// `depth` sequences, each of one undefined-length item holding the next.
std::string Nested(int depth)
{
    std::string inner = kName;
    for (int i = 0; i < depth; ++i)
        inner = Long(0x0008, 0x1115, "SQ", kUndefined, Item(kUndefined, inner) + kItemEnd + kSequenceEnd);
    return inner;
}

const char kDeflatedSyntax[] = "1.2.840.10008.1.2.1.99";

// `depth` defined-length sequences in implicit VR, each of one item holding
// the next: nothing in a header says they are sequences, the parser's
// dictionary does.
std::string ImplicitNested(int depth)
{
    std::string inner = Le16(0x0010) + Le16(0x0010) + Le32(4) + "A^B ";
    for (int i = 0; i < depth; ++i) {
        const std::string item = Le16(0xFFFE) + Le16(0xE000) + Le32(std::uint32_t(inner.size())) + inner;
        inner = Le16(0x0008) + Le16(0x1115) + Le32(std::uint32_t(item.size())) + item;
    }
    return inner;
}

} // namespace

TEST(ReceivedDatasetCheck, RefusesEachFaultAndPassesSoundShapes)
{
    const std::string fragment = "\x01\x02\x03\x04";
    const std::string pixels = Long(0x7FE0, 0x0010, "OB", kUndefined, Item(0) + Item(4, fragment) + kSequenceEnd);
    struct Case {
        const char* what;
        std::string file;
        bool sound;
        const char* why;
    };
    const Case cases[] = {
        {"two elements", File(kSop + kName), true, ""},
        {"a defined-length sequence of two items",
         File(Long(0x0008, 0x1115, "SQ", 2 * (8 + 12), Item(12, kName) + Item(12, kName))), true, ""},
        {"sequences nested 60 deep", File(Nested(60)), true, ""},
        {"encapsulated pixel data", File(kSop + pixels, "1.2.840.10008.1.2.4.70"), true, ""},
        {"implicit VR", File(Le16(0x0010) + Le16(0x0010) + Le32(4) + "A^B ", "1.2.840.10008.1.2"), true, ""},
        {"explicit VR big endian", File(Be16(0x0010) + Be16(0x0010) + "PN" + Be16(4) + "A^B ", "1.2.840.10008.1.2.2"),
         true, ""},
        {"a deflated data set", File(RawDeflated(kSop + Nested(60)), kDeflatedSyntax), true, ""},

        {"tags out of order", File(kName + kSop), false, "tags out of order"},
        {"a VR of small letters", File(Short(0x0010, 0x0010, "pn", "A^B ")), false, "not a value representation"},
        {"a value past the end", File(kSop + Le16(0x0010) + Le16(0x0010) + "PN" + Le16(100) + "A^B "), false,
         "value longer than what follows"},
        {"a cut element header", File(kSop + "\x10\x00\x10"), false, "element header past the end of its item"},
        {"an undefined length outside a sequence", File(Long(0x0010, 0x4000, "UT", kUndefined) + kSequenceEnd), false,
         "undefined length outside a sequence"},
        {"an item delimiter among elements", File(kSop + kItemEnd), false, "misplaced item delimiter"},
        {"an item tag among elements", File(kSop + Item(0)), false, "item tag among elements"},
        {"a sequence that never closes",
         File(Long(0x0008, 0x1115, "SQ", kUndefined, Item(kUndefined, kName) + kItemEnd)), false,
         "item header past the end of its sequence"},
        {"an element where an item belongs", File(Long(0x0008, 0x1115, "SQ", kUndefined, kName + kSequenceEnd)), false,
         "not an item inside a sequence"},
        {"an item longer than its sequence", File(Long(0x0008, 0x1115, "SQ", 8 + 12, Item(40, kName))), false,
         "item longer than what follows"},
        // How deep a data set may nest is for the reading that follows the check to say.
        {"sequences nested 170 deep", File(Nested(170)), true, ""},
        {"sequences nested 170 deep, deflated", File(RawDeflated(Nested(170)), kDeflatedSyntax), true, ""},
        {"defined-length sequences nested 170 deep in implicit VR", File(ImplicitNested(170), "1.2.840.10008.1.2"),
         true, ""},
        {"sequences nested past what any reading keeps", File(Nested(1100)), false, "nesting too deep"},
        {"sequences nested past what any reading keeps, deflated", File(RawDeflated(Nested(1100)), kDeflatedSyntax),
         false, "nesting too deep"},
        {"defined-length sequences nested past what any reading keeps in implicit VR",
         File(ImplicitNested(1100), "1.2.840.10008.1.2"), false, "nesting too deep"},
        {"bytes that do not inflate", File("\x78\x9c garbage", kDeflatedSyntax), false, "broken deflated data set"},
        {"a pixel fragment past the end",
         File(kSop + Long(0x7FE0, 0x0010, "OB", kUndefined, Item(0) + Item(400, fragment)), "1.2.840.10008.1.2.4.70"),
         false, "broken pixel data fragment"},

        {"no DICM prefix", std::string(128, '\0') + "DICX" + Short(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1\0"),
         false, "no DICM prefix"},
        {"shorter than a meta header", std::string(100, '\0'), false, "too short for a meta header"},
        {"no transfer syntax", std::string(128, '\0') + "DICM" + Short(0x0002, 0x0002, "UI", "1.2\0") + kName, false,
         "no transfer syntax in the meta header"},
        {"nothing after the meta header", File(""), false, "empty dataset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(IsWellFormedDicom(c.file, &why), c.sound);
        EXPECT_EQ(why, c.why);
    }
}

namespace {
// `count` private elements in one data set, in tag order.
std::string Elements(int count)
{
    std::string out = Short(0x0009, 0x0010, "LO", "QV");
    for (int i = 0; i < count - 1; ++i)
        out += Short(std::uint16_t(0x0011 + 2 * (i / 0xF000)), std::uint16_t(0x1000 + i % 0xF000), "LO", "");
    return out;
}
} // namespace

// Structures that nest deeper than their headers say are refused as they
// come; the check and the reading give one verdict on what a reading may cost.
TEST(ReceivedDatasetCheck, RefusesCraftedNestingsAndAgreesWithTheReadingOnBounds)
{
    for (const RawHostileRow& row : RawCraftedRows(20000)) {
        SCOPED_TRACE(row.name + ", " + row.syntax->name);
        const RawWriter writer(*row.syntax);
        EXPECT_FALSE(IsWellFormedDicom(writer.File(row.dataset(writer))));
    }
    const RawWriter deflated(kRawDeflated);
    EXPECT_FALSE(IsWellFormedDicom(deflated.Head() + RawDeflatedZeros(kSop, std::uint64_t(300) << 20, "")));

    ConfigureDicomReading();
    for (const int count : {50'000, 50'001}) {
        SCOPED_TRACE(count);
        const std::string file = File(Elements(count));
        const QString path = QDir::temp().filePath(QStringLiteral("elements-%1.dcm").arg(count));
        ASSERT_TRUE(WriteRawFile(path.toStdString(), file));
        DcmFileFormat read;
        const bool readable = ReadDicomFile(read, path).good();
        EXPECT_EQ(IsWellFormedDicom(file), readable);
        EXPECT_EQ(readable, count == 50'000);
        QFile::remove(path);
    }
}
