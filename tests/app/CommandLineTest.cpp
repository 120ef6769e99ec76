#include "app/start/QVCommandLineInfo.h"

#include "foundation/StringUtils.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

using Info = CQVCommandLineInfo;

// One row of the table: the arguments to parse and a function that inspects the result. Each row
// checks only the fields it is about.
struct Case {
    const char* what;
    QStringList arguments;
    std::function<void(const Info&)> check;
};

TEST(CommandLine, SwitchesValuesFilesAndUrls)
{
    const std::vector<Case> cases = {
        {"-FD selects the open request", {"-FD"}, [](const Info& i) { EXPECT_EQ(i.m_nOperation, Info::OpFd); }},
        {"-Fd selects it too", {"-Fd"}, [](const Info& i) { EXPECT_EQ(i.m_nOperation, Info::OpFd); }},
        {"a leading slash is a path, not a switch",
         {"/fd"},
         [](const Info& i) {
             // Were '/' taken as a switch prefix, as on Windows, an absolute path such as "/fd"
             // could not be opened here.
             EXPECT_EQ(i.m_nOperation, Info::OpNone);
             EXPECT_EQ(i.m_files, QStringList{"/fd"});
         }},
        {"importToDabase, spelled so, selects the import",
         {"-importToDabase"},
         [](const Info& i) { EXPECT_EQ(i.m_nOperation, Info::OpImportToDatabase); }},
        {"importToDatabase selects nothing",
         {"-importToDatabase"},
         [](const Info& i) { EXPECT_EQ(i.m_nOperation, Info::OpNone); }},
        {"the last -in wins",
         {"-in", "/a", "-in", "/b"},
         [](const Info& i) {
             // The second -in replaces the first list instead of adding to it.
             EXPECT_EQ(i.m_inPaths, QStringList{"/b"});
             // Paths taken as a switch's values must not turn up again as files to open.
             EXPECT_TRUE(i.m_files.isEmpty());
         }},
        {"-in after -scanCDAndCopy replaces the discs",
         {"-scanCDAndCopy", "-in", "/a"},
         [](const Info& i) {
             EXPECT_EQ(i.m_nOperation, Info::OpScanCDAndCopy);
             // Both switches write m_inPaths, so their order decides: here "/a" overwrites the
             // discs, and in the next row the discs overwrite "/a".
             EXPECT_EQ(i.m_inPaths, QStringList{"/a"});
         }},
        {"-scanCDAndCopy after -in takes the mounted discs",
         {"-in", "/a", "-scanCDAndCopy"},
         [](const Info& i) { EXPECT_EQ(i.m_inPaths, GetOpticalDrives()); }},
        {"-fd takes every following value",
         {"-fd", "/x/a.dcm", "/x/b.dcm"},
         [](const Info& i) {
             // Unlike a repeated -in, further values of one -fd add up.
             EXPECT_EQ(i.m_fdPaths, (QStringList{"/x/a.dcm", "/x/b.dcm"}));
             EXPECT_TRUE(i.m_files.isEmpty());
         }},
        {"pacsTagValue: the tag, then the last value",
         {"-pacsTagValue", "00100020", "12345", "67890"},
         [](const Info& i) {
             EXPECT_EQ(i.m_nOperation, Info::OpPacsQuery);
             // The first value stays the tag; each later one overwrites the value, so "12345"
             // gives way to "67890".
             EXPECT_EQ(i.m_strPacsTag, "00100020");
             EXPECT_EQ(i.m_strPacsValue, "67890");
         }},
        {"only the last operation counts",
         {"-scanAndCopy", "-anonymize"},
         [](const Info& i) { EXPECT_EQ(i.m_nOperation, Info::OpAnonymize); }},
        {"quotes around a value go",
         {"-out", "'/tmp/o'", "-format", "\"png\""},
         [](const Info& i) {
             EXPECT_EQ(i.m_strOut, "/tmp/o");
             // Code 1 is png. With its quotes left on, the word would match no format and read as
             // 0.
             EXPECT_EQ(i.ParseFormat(), 1);
         }},
        {"plain arguments after a switch without values are files",
         {"-fullscreen", "/data/x", "rel/y"},
         [](const Info& i) {
             EXPECT_TRUE(i.m_bFullScreen);
             // m_files is resolved against the working folder here: "rel/y" gains "/work/here/",
             // while an absolute path stays as it is.
             EXPECT_EQ(i.FilesToOpen(), (QStringList{"/data/x", "/work/here/rel/y"}));
         }},
        {"a URL opens a path with its slashes",
         {"quorvantis://param=fd&value=%2Fdata%2Fct/"},
         [](const Info& i) {
             EXPECT_TRUE(i.m_bFromUrl);
             EXPECT_EQ(i.m_nOperation, Info::OpFd);
             // "%2Fdata%2Fct/" decodes to "/data/ct/", and the slash at the end is dropped.
             EXPECT_EQ(i.m_fdPaths, QStringList{"/data/ct"});
             EXPECT_TRUE(i.m_files.isEmpty()) << "a URL is never a file";
         }},
        {"a capitalised scheme loses its first pair",
         {"Quorvantis://param=showUI&param=fd&value=%2Fa"},
         [](const Info& i) {
             EXPECT_TRUE(i.m_bFromUrl);
             // showUI is the first pair, so it is lost, while the fd pair after it still counts.
             EXPECT_FALSE(i.m_bShowUI);
             EXPECT_EQ(i.m_nOperation, Info::OpFd);
             EXPECT_EQ(i.m_fdPaths, QStringList{"/a"});
         }},
        {"a URL value for a switch without values is dropped",
         {"quorvantis://param=showUI&param=scanAndCopy&value=x"},
         [](const Info& i) {
             EXPECT_TRUE(i.m_bShowUI);
             EXPECT_EQ(i.m_nOperation, Info::OpScanAndCopy);
             // The "x" must end up neither as an input path nor as a file.
             EXPECT_TRUE(i.m_inPaths.isEmpty());
             EXPECT_TRUE(i.m_files.isEmpty());
         }},
        {"a '%' without two hex digits stays",
         {"quorvantis://param=fd&value=%2Fa%4"},
         [](const Info& i) { EXPECT_EQ(i.m_fdPaths, QStringList{"/a%4"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Info for each row, so no switch carries over from the row before.
        Info info;
        info.ParseArguments(c.arguments, QStringLiteral("/work/here"));
        c.check(info);
    }
}

// A link's '+' is a blank, as in a form, but "gio open" and xdg-open hand
// over a path written as it stands: a path that exists only with its '+'
// keeps it.
TEST(CommandLine, ALinksPathArrivesAsItExists)
{
    const QString home = TestHomeFolder() + QStringLiteral("/links");
    // Neither "x+y" nor "n+o" may exist here, since the cases below rely on their absence.
    for (const char* folder : {"/a+b", "/x y"})
        ASSERT_TRUE(QDir().mkpath(home + QLatin1String(folder)));
    const QByteArray base = home.toUtf8();
    struct LinkCase {
        QByteArray link;
        QString fdPath;
    };
    const LinkCase cases[] = {
        {"param=fd&value=" + base + "/a+b", home + QStringLiteral("/a+b")},     // only "a+b" exists
        {"param=fd&value=" + base + "/x+y", home + QStringLiteral("/x y")},     // only "x y" exists
        {"param=fd&value=" + base + "/x y", home + QStringLiteral("/x y")},     // as gio hands it over
        {"param=fd&value=" + base + "/n+o", home + QStringLiteral("/n o")},     // neither: a blank
        {"param=fd&value=" + base + "%2Fa%2Bb", home + QStringLiteral("/a+b")}, // encoded
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.link.constData());
        Info info;
        info.ParseArguments({QStringLiteral("quorvantis://") + QString::fromUtf8(c.link)},
                            QStringLiteral("/work/here"));
        EXPECT_EQ(info.m_fdPaths, QStringList{c.fdPath});
    }
    Info query;
    query.ParseArguments({QStringLiteral("quorvantis://param=pacsTagValue&value=00100010&value=Smith+John")},
                         QStringLiteral("/work/here"));
    // A search value is no path on disk, so its '+' becomes a blank.
    EXPECT_EQ(query.m_strPacsValue, QStringLiteral("Smith John"));
}

TEST(CommandLine, FormatAndOverlayWords)
{
    // Word, code, and whether a run takes it: a word outside the list reads as
    // JPEG, but only "jpg" and "tif" (and no word) run as JPEG.
    const std::vector<std::tuple<QString, int, bool>> formats = {
        {"jpeg", 0, true}, {"tif", 0, true},  {"jpg", 0, true}, {"PNG", 1, true},  {"tiff", 4, true},
        {"mp4", 8, true},  {"csv", 10, true}, {"", 0, true},    {"xyz", 0, false}, {"jpeg2000", 0, false},
    };
    // "xyz" and "jpeg" both give 0, so the code alone cannot reveal an unknown word; IsKnownFormat
    // tells them apart. "PNG" shows that case is ignored.
    for (const auto& [word, code, known] : formats) {
        Info info;
        info.m_strFormat = word;
        EXPECT_EQ(info.ParseFormat(), code) << word.toStdString();
        EXPECT_EQ(info.IsKnownFormat(), known) << word.toStdString();
    }
    // The list leaves out "jpg" and "tif", although both are accepted.
    EXPECT_EQ(Info::FormatWords(), QStringLiteral("jpeg, png, bmp, gif, tiff, wmf, wmv, avi, mp4, txt or csv"));
    // An unknown overlay word reads as 0, the same as "all".
    const std::vector<std::pair<QString, int>> overlays = {{"all", 0}, {"Anonymous", 1}, {"NONE", 2}, {"x", 0}};
    for (const auto& [word, code] : overlays) {
        Info info;
        info.m_strOverlay = word;
        EXPECT_EQ(info.ParseOverlay(), code) << word.toStdString();
    }
}

} // namespace
