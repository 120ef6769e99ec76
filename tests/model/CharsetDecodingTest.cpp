/*
 * Checks how DICOM text becomes Unicode in two steps: the declared character set, or a guess from
 * the bytes, gives a list of code pages, and that list then decodes the value of an element. Tests
 * that need a dataset build it in memory from raw bytes with Put and compare the result with
 * literal Unicode text. The last test instead loads files from disk and compares their patient
 * names with those a Python script prints for the same files. Table rows that need a dataset get a
 * fresh one, so no row sees the character set of another.
 */
#include "model/SpecificCharacterSet.h"

#include "tests/support/Corpus.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace {

// Stores the bytes as they are, with no conversion, so a test decides exactly which encoding the
// element holds. A failed ASSERT returns from this helper only; the calling test goes on and then
// fails at its own comparison as well.
void Put(DcmItem& item, const DcmTagKey& tag, const std::string& bytes)
{
    // The length is passed explicitly, so the value is taken by count and does not depend on a
    // terminating zero.
    ASSERT_TRUE(item.putAndInsertString(DcmTag(tag), bytes.data(), static_cast<Uint32>(bytes.size())).good());
}

// Turns both sides of a comparison into UTF-8 std::string, which gtest prints as text when they
// differ.
std::string Utf8(const QString& text)
{
    return text.toStdString();
}

// U+FFFD, the character expected in place of each byte that cannot be decoded.
const QString kReplacement(QChar::ReplacementCharacter);

// Code-page lists from the declared character set, or from the guess when the
// dataset declares none.
TEST(CharsetCodePages, FromDeclaredSetAndGuess)
{
    // The rows fix three rules. Each term between backslashes gives one code page in order, and an
    // empty first term counts as ASCII, so "\ISO 2022 IR 87" gives 20127 and then 50220. Trailing
    // blanks and a carriage return are ignored, but case is not, so "iso_ir 100" gives 0. Without
    // a declaration, pure ASCII gives 20127, valid UTF-8 gives 65001 and other 8-bit bytes give
    // 28591.
    struct Case {
        const char* name;
        const char* charset; // nullptr: attribute absent
        std::string patientName;
        std::vector<int> expected;
    } cases[] = {
        {"single term", "ISO_IR 100", "Buc^J\xe9r\xf4me", {28591}},
        {"trailing blanks", "ISO_IR 100   ", "x", {28591}},
        {"carriage return", "ISO_IR 100\r", "x", {28591}},
        {"lower case is unknown", "iso_ir 100", "x", {0}},
        {"empty first term", "\\ISO 2022 IR 87", "x", {20127, 50220}},
        {"two ISO 2022 terms", "ISO 2022 IR 6\\ISO 2022 IR 100", "x", {20127, 28591}},
        {"UTF-8", "ISO_IR 192", "x", {65001}},
        {"GB18030", "GB18030", "x", {54936}},
        {"none, ASCII only", nullptr, "Doe^John", {20127}},
        {"none, Latin-1 bytes", nullptr, "Jos\xe9", {28591}},
        {"none, Latin-1 bytes in the Hebrew range", nullptr, "M\xfcller^J\xe9r\xf4me", {28591}},
        {"none, UTF-8 bytes", nullptr, "M\xc3\xbcller", {65001}},
    };
    for (const Case& c : cases) {
        DcmDataset dataset;
        // A null charset must leave the attribute out altogether, since only then is the list
        // guessed from the patient name.
        if (c.charset)
            Put(dataset, DCM_SpecificCharacterSet, c.charset);
        Put(dataset, DCM_PatientName, c.patientName);
        EXPECT_EQ(GetCharsetCodePages(&dataset), c.expected) << c.name;
    }
    // No dataset gives the same single 0 as an unknown term, not an empty list.
    EXPECT_EQ(GetCharsetCodePages(nullptr), std::vector<int>{0});
}

// Names without a declared character set are never read as another script.
TEST(CharsetDecoding, UndeclaredLatinNamesStayLatin)
{
    // The same name appears as Latin-1 (one byte, fc) and as UTF-8 (two bytes, c3 bc); both must
    // come out as one ü.
    struct Case {
        std::string bytes;
        const char16_t* expected;
    } cases[] = {
        {"Jos\xe9", u"José"},
        {"M\xfcller", u"Müller"},
        {"M\xc3\xbcller", u"Müller"},
    };
    for (const Case& c : cases) {
        DcmDataset dataset;
        Put(dataset, DCM_PatientName, c.bytes);
        EXPECT_EQ(GetDecodedString(&dataset, DCM_PatientName), QString::fromUtf16(c.expected)) << c.bytes;
    }
}

// Decodes one element per row under a declared character set. In person names the caret between
// components becomes a space while the equals sign between component groups stays, and in the row
// with several values the backslash stays too.
TEST(CharsetDecoding, ValuesOfElements)
{
    // In the row that switches G1, byte e9 reads as é, ESC -F selects Greek so that e1 reads as α,
    // and ESC -A returns to Latin-1 so that e9 is é again. Known escapes vanish from the result,
    // while unknown or cut-off ones stay in the text. A literal is split where a hex escape is
    // followed by a letter such as B, which the compiler would otherwise read as another hex
    // digit.
    struct Case {
        const char* name;
        const char* charset;
        // The tag matters because its value representation decides whether the character set
        // applies at all.
        DcmTagKey tag;
        std::string bytes;
        QString expected;
    } cases[] = {
        {"person name components", "ISO_IR 100", DCM_PatientName, "Doe^John", u"Doe John"_qs},
        {"Latin-1", "ISO_IR 100", DCM_PatientName, "Buc^J\xe9r\xf4me", u"Buc Jérôme"_qs},
        {"ASCII then Latin-1 runs", "ISO 2022 IR 6\\ISO 2022 IR 100", DCM_StudyDescription, "Th\xe9r\xe8se",
         u"Thérèse"_qs},
        {"G1 switched by escape", "ISO 2022 IR 6\\ISO 2022 IR 100\\ISO 2022 IR 126", DCM_StudyDescription,
         "a\xe9\x1b-F\xe1\x1b-A\xe9", u"aéαé"_qs},
        {"Korean escapes and EUC-KR", "\\ISO 2022 IR 149", DCM_PatientName,
         "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7", u"Hong Gildong=洪 吉洞"_qs},
        {"Japanese kanji between escapes", "\\ISO 2022 IR 87", DCM_PatientName, "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B",
         u"山田 太郎"_qs},
        {"Japanese supplementary kanji", "\\ISO 2022 IR 159", DCM_PatientName, "\x1b$(D0!\x1b(B", u"丂"_qs},
        {"Japanese half-width katakana", "ISO 2022 IR 13\\ISO 2022 IR 87", DCM_PatientName,
         "\xd4\xcf\xc0\xde^\xc0\xdb\xb3", u"ﾔﾏﾀﾞ ﾀﾛｳ"_qs},
        {"Japanese designation of G1 leaves no stray letter", "ISO 2022 IR 13\\ISO 2022 IR 87", DCM_StudyDescription,
         "A\x1b)I\xb1", u"Aｱ"_qs},
        {"escape at the very end", "ISO_IR 100", DCM_StudyDescription, "ab\x1b", u"ab\x1b"_qs},
        {"escape at the end after Korean", "\\ISO 2022 IR 149", DCM_StudyDescription, "\x1b$)C\xb1\xe8\x1b",
         u"김\x1b"_qs},
        {"unknown escape stays", "ISO 2022 IR 6\\ISO 2022 IR 100", DCM_StudyDescription, "a\x1b-Zb", u"a\x1b-Zb"_qs},
        {"Thai", "ISO_IR 166", DCM_StudyDescription, "\xa1\xa2", u"กข"_qs},
        {"UTF-8", "ISO_IR 192", DCM_PatientName, "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1",
         u"Wang XiaoDong=王 小東"_qs},
        {"GB18030", "GB18030", DCM_PatientName, "\xcd\xf5^\xd0\xa1\xb6\xab", u"王 小东"_qs},
        // One replacement character per byte that the set cannot decode.
        {"8-bit bytes under ASCII", "ISO_IR 6", DCM_StudyDescription,
         "A\xe9\xe8"
         "B",
         "A" + kReplacement + kReplacement + "B"},
        {"broken UTF-8", "ISO_IR 192", DCM_StudyDescription, "\xc3(x\xff", kReplacement + "(x" + kReplacement},
        {"UTF-8 cut off at the end", "ISO_IR 192", DCM_StudyDescription, "ab\xe6\x97",
         "ab" + kReplacement + kReplacement},
        {"invalid EUC-KR byte", "\\ISO 2022 IR 149", DCM_StudyDescription, "a\x1b$)C\xff\xb1\xe8",
         "a" + kReplacement + u"김"_qs},
        // Numbers, codes and UIDs are not text of the character set: read as UTF-8.
        {"DS not decoded", "ISO_IR 100", DCM_SliceThickness, "12\xb5", "12" + kReplacement},
        {"IS not decoded under a Japanese set", "\\ISO 2022 IR 87", DCM_InstanceNumber, "\x1b$B12", u"\x1b$B12"_qs},
        {"several values", "ISO_IR 100", DCM_OtherPatientNames, "A\xe9\\B", u"Aé\\B"_qs},
    };
    for (const Case& c : cases) {
        DcmDataset dataset;
        Put(dataset, DCM_SpecificCharacterSet, c.charset);
        Put(dataset, c.tag, c.bytes);
        EXPECT_EQ(Utf8(GetDecodedString(&dataset, c.tag)), Utf8(c.expected)) << c.name;
    }
}

// A missing element, a null dataset, a null element and an empty code page list all give an empty
// string, so callers get no error to tell these cases apart.
TEST(CharsetDecoding, AbsentValuesAndEmptyLists)
{
    DcmDataset dataset;
    Put(dataset, DCM_PatientName, "Doe^John");
    EXPECT_TRUE(GetDecodedString(&dataset, DCM_StudyDescription).isEmpty());
    EXPECT_TRUE(GetDecodedString(nullptr, DCM_PatientName).isEmpty());
    // The name is present here; the result is empty only because there is no code page to decode
    // it with.
    EXPECT_TRUE(GetDecodedStringWithCodePages(&dataset, DCM_PatientName, {}).isEmpty());
    EXPECT_EQ(GetDecodedStringWithCodePages(&dataset, DCM_PatientName, {28591}), u"Doe John"_qs);
    EXPECT_TRUE(DecodeElementString(nullptr, {28591}).isEmpty());
}

// A sequence item without its own character set uses the one of the dataset
// around it; an item with its own uses that one.
TEST(CharsetDecoding, SequenceItemsInheritTheEnclosingSet)
{
    DcmDataset dataset;
    Put(dataset, DCM_SpecificCharacterSet, "ISO_IR 100");
    // Both items belong to the dataset, which frees them; the pointers must not be deleted or used
    // after it is gone.
    DcmItem* inheriting = nullptr;
    DcmItem* own = nullptr;
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, inheriting, 0).good());
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, own, 1).good());
    // The two items hold the same name in different encodings. If the second were read with the
    // outer Latin-1 set, c3 a9 would come out as two characters instead of é.
    Put(*inheriting, DCM_PatientName, "J\xe9r\xf4me");
    Put(*own, DCM_SpecificCharacterSet, "ISO_IR 192");
    Put(*own, DCM_PatientName, "J\xc3\xa9r\xc3\xb4me");
    EXPECT_EQ(GetDecodedString(inheriting, DCM_PatientName), u"Jérôme"_qs);
    EXPECT_EQ(GetDecodedString(own, DCM_PatientName), u"Jérôme"_qs);

    // Nothing declared anywhere: a nested item takes the guess of the names around it.
    DcmDataset undeclared;
    Put(undeclared, DCM_PatientName, "M\xfcller");
    DcmItem* nested = nullptr;
    ASSERT_TRUE(undeclared.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, nested, 0).good());
    Put(*nested, DCM_CodeMeaning, "Th\xe9r\xe8se");
    EXPECT_EQ(GetDecodedString(nested, DCM_CodeMeaning), u"Thérèse"_qs);
}

// The bytes are decoded and a UTF-8 meta line is inserted before the closing head tag, or before
// the body tag when there is no head. Tags match in any case, as the BODY row shows, and text with
// neither tag passes through without a meta line.
TEST(CharsetDecoding, HtmlGetsUtf8MetaLine)
{
    struct Case {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<html><head><title>R\xe9sum\xe9</title></head><body>x</body></html>",
         "<html><head><title>Résumé</title><meta charset=\"utf-8\">\r\n</head><body>x</body></html>"},
        {"<html><BODY>x</BODY></html>", "<html><meta charset=\"utf-8\">\r\n<BODY>x</BODY></html>"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(DecodeHtmlText(c.html, {28591})), c.expected);
    EXPECT_TRUE(DecodeHtmlText("", {28591}).isEmpty());
}

// Patient names of pydicom's character-set files, decoded here and by pydicom.
TEST(CharsetDecoding, AgreesWithPydicomOnCorpus)
{
    const QString corpus = PydicomCorpusFolder();
    ASSERT_FALSE(corpus.isEmpty());
    const QString folder = QDir(corpus).absoluteFilePath(QStringLiteral("../charset_files"));
    // For each file the script picks the first requested procedure item if there is one, and takes
    // the character set of that item, then of the dataset, then ISO_IR 6. It strips trailing
    // blanks, passes the caret and the equals sign as delimiters, and replaces carets with spaces,
    // because GetDecodedString does the same to person names.
    const char* script = R"PY(
import glob, json, os, sys
import pydicom
from pydicom.charset import convert_encodings, decode_bytes
out = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*.dcm'))):
    ds = pydicom.dcmread(path)
    item = ds
    if 'RequestedProcedureCodeSequence' in ds:
        item = ds.RequestedProcedureCodeSequence[0]
    if 'PatientName' not in item:
        continue
    charset = item.get('SpecificCharacterSet', ds.get('SpecificCharacterSet', 'ISO_IR 6'))
    raw = item['PatientName'].value.original_string.rstrip(b' ')
    text = decode_bytes(raw, convert_encodings(charset), {0x5e, 0x3d})
    out[os.path.basename(path)] = text.replace('^', ' ')
print(json.dumps(out))
)PY";
    const QJsonObject reference =
        QJsonDocument::fromJson(RunReferencePython(QString::fromUtf8(script), {folder})).object();
    // A script that fails or prints no valid JSON leaves an empty object, and the loop below would
    // then pass without checking a single file.
    ASSERT_GE(reference.size(), 15);
    for (auto it = reference.begin(); it != reference.end(); ++it) {
        DcmFileFormat file;
        const QByteArray path = QDir(folder).filePath(it.key()).toUtf8();
        ASSERT_TRUE(file.loadFile(path.constData()).good()) << path.constData();
        DcmItem* item = file.getDataset();
        DcmItem* nested = nullptr;
        // Must choose the same item as the script, or the two sides would compare different names.
        if (item->findAndGetSequenceItem(DCM_RequestedProcedureCodeSequence, nested, 0).good() && nested)
            item = nested;
        EXPECT_EQ(Utf8(GetDecodedString(item, DCM_PatientName)), Utf8(it.value().toString())) << it.key().toStdString();
    }
}

} // namespace
