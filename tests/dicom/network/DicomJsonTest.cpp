#include "dicom/network/DicomJson.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QString TextOf(const std::string& attributeJson, const DcmTagKey& tag = DCM_PatientName)
{
    std::vector<DicomJsonObject> objects;
    QString why;
    const std::string body = "[{\"" + DicomTagKeyText(tag) + "\":" + attributeJson + "}]";
    EXPECT_TRUE(ParseDicomJsonArray(body, objects, &why)) << attributeJson << ": " << why.toStdString();
    return objects.empty() ? QStringLiteral("<failed>") : DicomJsonValueToText(objects.front(), tag);
}

} // namespace

TEST(DicomJson, AttributesAsText)
{
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"vr":"IS","Value":[12]})", "12"},
        {R"({"vr":"IS","Value":[-3]})", "-3"},
        {R"({"vr":"UL","Value":[4294967295]})", "4294967295"},
        {R"({"vr":"DS","Value":[1.5]})", "1.5"},
        {R"({"vr":"DS","Value":[1e-7]})", "1e-07"}, // keeps its precision: read back, the same number
        {R"({"vr":"FD","Value":[0.1]})", "0.1"},
        {R"({"vr":"FD","Value":[-2.2250738585072014e-308]})", "-2.2250738585072014e-308"},
        {R"({"vr":"FL","Value":[123456789.125]})", "123456789.125"},
        {R"({"vr":"DS","Value":[2.0]})", "2"},
        {R"({"vr":"DS","Value":["1.5"]})", "1.5"},
        {R"({"vr":"PN","Value":[{"Ideographic":"山田^太郎","Phonetic":"やまだ^たろう"}]})", "山田 太郎"},
        {R"({"vr":"PN","Value":[{"Phonetic":"やまだ"}]})", "やまだ"},
        {R"({"vr":"PN","Value":[{"Alphabetic":"A^B","Ideographic":"X"}]})", "A B"},
        {R"({"vr":"CS","Value":["CT","MR"]})", "CT/MR"},
        {R"({"vr":"PN","Value":[{"Alphabetic":"A^B"},{"Alphabetic":"C^D"}]})", "A B/C D"},
        {R"({"vr":"PN","Value":["A^B", null, {}]})", ""},          // only value objects carry names
        {R"({"vr":"LO","Value":["A^B"]})", "A^B"},                 // "^" is a blank in person names only
        {R"({"vr":"XX","Value":["A^B"]})", "A^B"},                 // a VR the toolkit does not know
        {R"({"Value":["A^B"]})", "A^B"},                           // no VR
        {R"({"vr":"PN"})", ""},                                    // an empty search field
        {R"({"vr":"SQ","Value":[{"00100010":{"vr":"PN"}}]})", ""}, // sequences keep no values
        {R"({"vr":"OB","InlineBinary":"AAEC"})", ""},
        {R"({"vr":"LO","Value":["x",true,null,[1],{"a":1},"y"]})", "x/y"},
        {R"({"vr":"LO","Value":["Müller"]})", "Müller"},
        {R"("not an attribute")", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextOf(c.json), QString::fromUtf8(c.text)) << c.json;
}

TEST(DicomJson, KeysAreFoundOnlyInTheirUpperCaseForm)
{
    EXPECT_EQ(DicomTagKeyText(DCM_StudyInstanceUID), "0020000D");
    std::vector<DicomJsonObject> objects;
    ASSERT_TRUE(ParseDicomJsonArray(R"([{"0020000d":{"vr":"UI","Value":["1.2.3"]}}, null])", objects));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].attributes.count("0020000d"), 1u);
    EXPECT_EQ(DicomJsonFirstValue(objects[0], DCM_StudyInstanceUID), "");
    EXPECT_TRUE(objects[1].attributes.empty()); // null reads as an empty object
}

// Whatever a peer sends that is not a list of DICOM JSON objects fails the whole reply and leaves nothing.
TEST(DicomJson, MalformedRepliesFailWhole)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string cases[] = {
        R"([{"00100010":{"vr":5,"Value":["A"]}}])", // VR not a string
        R"([{"00100010":{"vr":"PN","Value":[{"Alphabetic":5}]}}])",
        R"([{"00201208":{"vr":"IS","Value":[1e999]}}])",                              // out of a double's range
        R"([{"0020000D":{"vr":"UI","Value":["1.2"]}})",                               // cut short
        "[{\"00100010\":{\"vr\":\"PN\",\"Value\":[{\"Alphabetic\":\"\xff\xfe\"}]}}]", // not UTF-8
        "<html><body>Service unavailable</body></html>",
        R"({"0020000D":{"vr":"UI","Value":["1.2"]}})", // an object where a list belongs
        R"([1, 2])",
        R"([[]])",
        deep,
        "",
    };
    for (const std::string& body : cases) {
        std::vector<DicomJsonObject> objects{DicomJsonObject()};
        QString why;
        EXPECT_FALSE(ParseDicomJsonArray(body, objects, &why)) << body.substr(0, 60);
        EXPECT_TRUE(objects.empty());
        EXPECT_FALSE(why.isEmpty());
    }
    DicomJsonObject object;
    EXPECT_TRUE(ParseDicomJsonObject(R"({"00081198":{"vr":"SQ"}})", object));
    EXPECT_FALSE(ParseDicomJsonObject("[]", object));
    EXPECT_FALSE(ParseDicomJsonObject("", object));
}
