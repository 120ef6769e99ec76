#include "tests/support/TestEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every field DCMTK keeps of an entry, as one line.
std::string Describe(const DcmDictEntry& e)
{
    char text[160];
    std::snprintf(text, sizeof text, "(%04x,%04x)-(%04x,%04x) vr=%d vm=%d-%d restrict=%d/%d ", e.getGroup(),
                  e.getElement(), e.getUpperGroup(), e.getUpperElement(), static_cast<int>(e.getEVR()), e.getVMMin(),
                  e.getVMMax(), static_cast<int>(e.getGroupRangeRestriction()),
                  static_cast<int>(e.getElementRangeRestriction()));
    auto text_or_null = [](const char* s) { return s ? "\"" + std::string(s) + "\"" : std::string("null"); };
    return text + text_or_null(e.getTagName()) + " version=" + text_or_null(e.getStandardVersion()) +
           " creator=" + text_or_null(e.getPrivateCreator());
}

struct Contents {
    std::vector<std::string> normal;    // sorted: a lookup finds them by key
    std::vector<std::string> repeating; // in order: a lookup takes the first range that holds a tag
    int skeleton = 0;
    int entries = 0;
    bool loaded = false;
};

Contents Read(DcmDataDictionary& dictionary)
{
    Contents c;
    for (auto it = dictionary.normalBegin(); it != dictionary.normalEnd(); ++it)
        c.normal.push_back(Describe(**it));
    std::sort(c.normal.begin(), c.normal.end());
    for (auto it = dictionary.repeatingBegin(); it != dictionary.repeatingEnd(); ++it)
        c.repeating.push_back(Describe(**it));
    c.skeleton = dictionary.numberOfSkeletonEntries();
    c.entries = dictionary.numberOfEntries();
    c.loaded = dictionary.isDictionaryLoaded();
    return c;
}

Contents ReadProcessDictionary()
{
    // The entries are only read; the iterators are not offered on the const
    // dictionary.
    auto& dictionary = const_cast<DcmDataDictionary&>(dcmDataDict.rdlock());
    Contents c = Read(dictionary);
    dcmDataDict.rdunlock();
    return c;
}

// The first few lines that differ, for a readable failure.
void ExpectSameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* what)
{
    EXPECT_EQ(actual.size(), expected.size()) << what;
    int reported = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()) && reported < 5; ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << what << " #" << i << "\n  process: " << actual[i] << "\n  DCMTK:   " << expected[i];
            ++reported;
        }
    }
}

// The process's dictionary against DCMTK's own load of what the environment
// names (its default files when DCMDICTPATH is unset or empty).
void ExpectDictionaryAsDcmtkLoadsIt()
{
    DcmDataDictionary reference(OFFalse, OFTrue);
    const Contents expected = Read(reference);
    const Contents actual = ReadProcessDictionary();
    ExpectSameLines(actual.normal, expected.normal, "normal entry");
    ExpectSameLines(actual.repeating, expected.repeating, "repeating entry");
    EXPECT_EQ(actual.skeleton, expected.skeleton);
    EXPECT_EQ(actual.entries, expected.entries);
    EXPECT_EQ(actual.loaded, expected.loaded);
}

const char* const kChildMode = "QV_DICTIONARY_CHILD";

} // namespace

TEST(DataDictionary, ProcessDictionaryIsDcmtksOwnEntryForEntry)
{
    if (qEnvironmentVariableIsSet(kChildMode))
        GTEST_SKIP();
    ExpectDictionaryAsDcmtkLoadsIt();
}

// Run as a child with the environment a row gives: the dictionary the process
// starts with, and the variable as the child was given it.
TEST(DataDictionary, Child)
{
    const QByteArray mode = qgetenv(kChildMode);
    if (mode.isEmpty())
        GTEST_SKIP() << "only runs as a child of the dictionary tests";
    ExpectDictionaryAsDcmtkLoadsIt();
    const Contents actual = ReadProcessDictionary();
    const char* variable = std::getenv(DCM_DICT_ENVIRONMENT_VARIABLE);
    if (mode == "unset") {
        EXPECT_EQ(variable, nullptr);
        // The default files: thousands of entries, not just the skeleton.
        EXPECT_GT(actual.entries, 7000);
        const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
        const DcmDictEntry* name = dictionary.findEntry(DcmTagKey(0x0010, 0x0010), nullptr);
        const DcmDictEntry* overlay = dictionary.findEntry(DcmTagKey(0x6002, 0x3000), nullptr);
        const DcmDictEntry* privateTag = dictionary.findEntry(DcmTagKey(0x0029, 0x1025), "SPI-P Release 1");
        EXPECT_TRUE(name && std::string(name->getTagName()) == "PatientName" && name->getEVR() == EVR_PN);
        EXPECT_TRUE(overlay && std::string(overlay->getTagName()) == "OverlayData");
        EXPECT_TRUE(privateTag && std::string(privateTag->getTagName()) == "ProcessedPixelDataQuality");
        dcmDataDict.rdunlock();
    } else if (mode == "empty") {
        ASSERT_NE(variable, nullptr);
        EXPECT_STREQ(variable, "");
        EXPECT_GT(actual.entries, 7000);
    } else {
        // A path: the user's dictionary alone, as DCMTK loads it (none of the
        // default entries, its own name for a standard tag).
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(QByteArray(variable), mode);
        EXPECT_EQ(actual.entries, 2);
        const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
        const DcmDictEntry* date = dictionary.findEntry(DcmTagKey(0x0008, 0x0020), nullptr);
        const DcmDictEntry* own = dictionary.findEntry(DcmTagKey(0x0009, 0x1010), "QV TEST");
        EXPECT_TRUE(date && std::string(date->getTagName()) == "OurStudyDate");
        EXPECT_TRUE(own && own->getEVR() == EVR_LO);
        EXPECT_EQ(dictionary.findEntry(DcmTagKey(0x0010, 0x0010), nullptr), nullptr);
        dcmDataDict.rdunlock();
    }
}

TEST(DataDictionary, NewProcessHasTheDictionaryItsEnvironmentNames)
{
    if (qEnvironmentVariableIsSet(kChildMode))
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("own.dic"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# a user's own dictionary\n"
               "(0008,0020)\tDA\tOurStudyDate\t1\tLOCAL\n"
               "(0009,\"QV TEST\",10)\tLO\tOurPrivateName\t1\tPrivateTag\n");
    file.close();

    // The child's mode: how its variable is set, or the path of the user's
    // dictionary it names.
    struct Row {
        QString mode;
        std::optional<QString> variable;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("unset"), std::nullopt},
        {QStringLiteral("empty"), QString(QLatin1String(""))},
        {path, path},
    };
    const QString variable = QString::fromLatin1(DCM_DICT_ENVIRONMENT_VARIABLE);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode.toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QV_TEST_HOME"), TestHomeFolder());
        environment.insert(QString::fromLatin1(kChildMode), row.mode);
        if (row.variable)
            environment.insert(variable, *row.variable);
        else
            environment.remove(variable);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DataDictionary.Child")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    }
}
