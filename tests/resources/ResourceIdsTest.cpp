// The generator of the symbolic resource names, run on resource files written
// here: what fails the build, with a message that names the file and the
// entry, and what it writes when all is well.
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

namespace {

// What one run of the tool left behind. An empty header covers both no file and a file without
// content; the tests treat the two alike.
struct GeneratorRun {
    // Stays at -1 when the tool crashed, so a crash matches neither the 0 nor the 1 that the tests
    // expect.
    int exitCode = -1;
    QString messages;
    QString header;
};

// Writes the files (path under resources/ -> content) into a fresh folder and
// runs the generator on every JSON file among them.
GeneratorRun Generate(const std::map<QString, QByteArray>& files)
{
    // Gives each call in this process a folder of its own (idgen-0, idgen-1 and so on). The
    // generator is handed the whole root, so files left from an earlier case in the same folder
    // could change its findings.
    static int counter = 0;
    const QString root = TestHomeFolder() + QStringLiteral("/idgen-%1/resources").arg(counter++);
    QStringList jsonFiles;
    // The map yields its paths in sorted order, so dialogs/a.json is written and passed before
    // dialogs/b.json. The cases with two files expect the complaint to name b.json and to mention
    // a.json as the earlier place.
    for (const auto& [path, content] : files) {
        const QString full = root + QLatin1Char('/') + path;
        // Opening a file for writing does not create its folders, and paths such as
        // images/icon/128.png need two levels below the root.
        QDir().mkpath(QFileInfo(full).absolutePath());
        // The file object ends with each round of the loop, which flushes and closes it, so the
        // content is on disk before the tool starts.
        QFile f(full);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        // Other files, such as a PNG, are put on disk but not passed on the command line. The tool
        // can come across them only through the root folder, which is what the case of the image
        // without an entry depends on.
        if (path.endsWith(QLatin1String(".json")))
            jsonFiles << full;
    }
    // Resolves to idgen-N/ResourceIds.h, beside the resources folder and not in it, so the output
    // does not lie among the inputs.
    const QString header = root + QStringLiteral("/../ResourceIds.h");
    QProcess tool;
    // The argument order is the header to write, the resource root, then the JSON files.
    // QV_RESOURCE_IDGEN has to expand to a string literal, because QStringLiteral builds its data
    // at compile time.
    tool.start(QStringLiteral(QV_RESOURCE_IDGEN), QStringList{header, root} + jsonFiles);
    tool.waitForFinished(30000);
    GeneratorRun run;
    // QProcess gives a meaningful exit code only after a normal exit, hence the separate value for
    // a crash.
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.messages = QString::fromUtf8(tool.readAllStandardError());
    QFile h(header);
    // A header that cannot be opened is no error here: run.header stays empty, and that is what
    // the failure cases check for.
    if (h.open(QIODevice::ReadOnly))
        run.header = QString::fromUtf8(h.readAll());
    return run;
}

// Builds a resource file holding a single dialog. The controls text is pasted unchanged between
// the brackets of the array, so several controls are given as JSON objects separated by commas,
// and the default leaves the array empty. Dialog(300, "IDD_FIRST") gives a dialog with id 300,
// size [100, 50] and "controls": []. Nothing is escaped, so a name must not hold quotes or
// backslashes.
QByteArray Dialog(int id, const char* name, const char* controls = "")
{
    // The first piece is a QByteArray so that the plus signs join text; two plain string literals
    // cannot be added.
    return QByteArray("{ \"dialogs\": [ { \"id\": ") + QByteArray::number(id) + ", \"name\": \"" + name +
           "\", \"size\": [100, 50], \"controls\": [" + controls + "] } ] }";
}

} // namespace

// Runs each faulty set of files on its own and expects three things together: exit code 1, the
// message on standard error, and no header. A header left behind after a failure could be compiled
// as if it were good.
TEST(ResourceIds, ProblemsFailWithTheFileAndTheEntryNamed)
{
    // The message is a fragment to be found in the output, not the whole of it. Some cases leave
    // out the leading file path and so check just the part about the entry.
    struct Case {
        const char* what;
        std::map<QString, QByteArray> files;
        const char* message;
    };
    // Positions in the messages count from 1 and include separators: in "buttons": [0, 57601] the
    // command is button 2. Ranges include both ends, so 40340 to 40359 and 40359 to 40378 collide
    // on the one id 40359, and a command with id 40359 lies inside the first. A name may belong to
    // one number only, which is why IDC_NAME as 10 and then as 11 fails, although the two controls
    // are in different dialogs.
    const Case cases[] = {
        {"one id in two files",
         {{"dialogs/a.json", Dialog(300, "IDD_FIRST")}, {"dialogs/b.json", Dialog(300, "IDD_SECOND")}},
         "resources/dialogs/b.json: dialog 300 is defined twice (also in resources/dialogs/a.json)"},
        {"one name for two numbers",
         {{"dialogs/a.json", Dialog(300, "IDD_FIRST", R"({ "id": 10, "name": "IDC_NAME", "kind": "edit" })")},
          {"dialogs/b.json", Dialog(301, "IDD_SECOND", R"({ "id": 11, "name": "IDC_NAME", "kind": "edit" })")}},
         "resources/dialogs/b.json: dialog IDD_SECOND: control 11 (IDC_NAME): IDC_NAME already stands for 10"},
        {"an entry without a name",
         {{"strings/a.json", R"({ "strings": [ { "id": 40464, "text": "Error" } ] })"}},
         "resources/strings/a.json: string 40464 has no symbolic \"name\""},
        {"a name of the wrong kind",
         {{"dialogs/a.json", Dialog(300, "IDC_FIRST")}},
         "dialog 300 (IDC_FIRST): the name of a dialog begins with IDD_"},
        {"a toolbar command nobody names",
         {{"toolbars/a.json", R"({ "toolbars": [ { "id": 128, "name": "IDR_MAINFRAME", "buttons": [32800] } ] })"}},
         "resources/toolbars/a.json: toolbar IDR_MAINFRAME: command 32800 has no symbolic name"},
        {"a toolbar button naming its command by number",
         {{"menus/a.json", R"({ "menus": [ { "id": 128, "name": "IDR_MAINFRAME", "items": [
              { "popup": "&File", "items": [ { "id": 57601, "name": "ID_FILE_OPEN", "text": "&Open..." } ] } ] } ] })"},
          {"toolbars/a.json", R"({ "toolbars": [ { "id": 128, "name": "IDR_MAINFRAME", "buttons": [0, 57601] } ] })"}},
         "resources/toolbars/a.json: toolbar IDR_MAINFRAME: button 2 names command ID_FILE_OPEN by its number 57601; "
         "write \"ID_FILE_OPEN\" instead"},
        {"an accelerator naming its command by number",
         {{"menus/a.json", R"({ "menus": [ { "id": 128, "name": "IDR_MAINFRAME", "items": [
              { "popup": "&File", "items": [ { "id": 57601, "name": "ID_FILE_OPEN", "text": "&Open..." } ] } ] } ] })"},
          {"accelerators/a.json", R"({ "accelerators": [ { "id": 128, "name": "IDR_MAINFRAME", "entries": [
              { "command": "ID_FILE_OPEN", "keys": "Ctrl+O" }, { "command": 57601, "keys": "F3" } ] } ] })"}},
         "resources/accelerators/a.json: accelerator table IDR_MAINFRAME: entry 2 (F3) names command ID_FILE_OPEN "
         "by its number 57601"},
        {"a toolbar button naming a command nobody defines",
         {{"toolbars/a.json",
           R"({ "toolbars": [ { "id": 128, "name": "IDR_MAINFRAME", "buttons": ["ID_NOWHERE"] } ] })"}},
         "toolbar IDR_MAINFRAME: button 1 names command ID_NOWHERE, which no menu item or toolbar item defines"},
        {"a command's prompt under another name",
         {{"menus/a.json", R"({ "menus": [ { "id": 128, "name": "IDR_MAINFRAME", "items": [
              { "popup": "&File", "items": [ { "id": 57601, "name": "ID_FILE_OPEN", "text": "&Open..." } ] } ] } ] })"},
          {"strings/a.json", R"({ "strings": [ { "id": 57601, "name": "IDS_OPEN", "text": "Open a file\nOpen" } ] })"}},
         "string 57601 (IDS_OPEN) is the prompt of command ID_FILE_OPEN and takes its name"},
        {"a shortcut in a menu item's text",
         {{"menus/a.json", R"({ "menus": [ { "id": 128, "name": "IDR_MAINFRAME", "items": [
              { "popup": "&File", "items": [ { "id": 57601, "name": "ID_FILE_OPEN", "text": "&Open...\tCtrl+O" } ] } ] } ] })"}},
         "menu item ID_FILE_OPEN carries its shortcut in its text; the accelerator table gives it"},
        {"a toolbar item that opens a menu nobody defines",
         {{"toolbars/a.json", R"({ "toolbars": [ { "id": 128, "name": "IDR_MAINFRAME", "buttons": [
              { "id": 40333, "name": "ID_COLOR_MAP", "kind": "combomenu", "menu": 93290 } ] } ] })"}},
         "toolbar IDR_MAINFRAME: item ID_COLOR_MAP: opens menu 93290, which no file defines"},
        {"an anchor that is not four percentages",
         {{"dialogs/a.json", Dialog(300, "IDD_FIRST", R"({ "kind": "label", "anchor": [100, 0] })")}},
         "dialog IDD_FIRST: an \"anchor\" is four percentages"},
        {"an image without an entry",
         {{"strings/a.json", "{}"}, {"images/icon/128.png", "png"}},
         "resources/images/icon/128.png: an image without an entry"},
        {"a malformed file", {{"strings/a.json", "{ \"strings\": [ "}}, "resources/strings/a.json: not valid JSON"},
        {"two ranges sharing their end",
         {{"ids/a.json", R"({ "ranges": [ { "name": "ID_SEND_NODE", "first": 40340, "last": 40359 } ] })"},
          {"ids/b.json", R"({ "ranges": [ { "name": "ID_DB_SEND_NODE", "first": 40359, "last": 40378 } ] })"}},
         "resources/ids/b.json: range ID_DB_SEND_NODE (40359 to 40378) overlaps range ID_SEND_NODE (40340 to 40359) "
         "(resources/ids/a.json)"},
        {"a range holding a command at its last id",
         {{"menus/a.json", R"({ "menus": [ { "id": 128, "name": "IDR_MAINFRAME", "items": [
              { "popup": "&File", "items": [ { "id": 40359, "name": "ID_FILE_SEND", "text": "&Send" } ] } ] } ] })"},
          {"ids/a.json", R"({ "ranges": [ { "name": "ID_SEND_NODE", "first": 40340, "last": 40359 } ] })"}},
         "resources/ids/a.json: range ID_SEND_NODE (40340 to 40359) holds command ID_FILE_SEND (40359, "
         "resources/menus/a.json: menu IDR_MAINFRAME)"},
        {"a range holding a named id",
         {{"ids/a.json", R"({ "ranges": [ { "name": "ID_WL_PRESET", "first": 32821, "last": 32840 } ],
                              "ids": [ { "id": 32821, "name": "ID_STATUS_JOB" } ] })"}},
         "range ID_WL_PRESET (32821 to 32840) holds id ID_STATUS_JOB (32821, resources/ids/a.json)"},
        {"a range that ends before it begins",
         {{"ids/a.json", R"({ "ranges": [ { "name": "ID_WL_PRESET", "first": 32840, "last": 32821 } ] })"}},
         "resources/ids/a.json: range ID_WL_PRESET (32840 to 32821): \"first\" is above \"last\""},
        {"a range without its last id",
         {{"ids/a.json", R"({ "ranges": [ { "name": "ID_WL_PRESET", "first": 32821 } ] })"}},
         "resources/ids/a.json: range ID_WL_PRESET needs a \"name\" and numeric \"first\" and \"last\""},
    };
    // The checks in the loop are EXPECT, not ASSERT, so one failing case does not hide the ones
    // after it; c.what tells them apart in the output.
    for (const Case& c : cases) {
        const GeneratorRun run = Generate(c.files);
        // Exactly 1, not merely nonzero: a crash is reported as -1 and must not pass for a problem
        // the tool found.
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_TRUE(run.messages.contains(QLatin1String(c.message))) << c.what << ": " << run.messages.toStdString();
        EXPECT_TRUE(run.header.isEmpty()) << c.what;
    }
}

// The counterpart of the failing cases: a name may be used in several places as long as its number
// stays the same. Here IDC_NAME is 10 in two dialogs, ID_FILE_OPEN is 57601 in a menu and in the
// strings, and IDR_MAINFRAME is 128 for a menu and a toolbar.
TEST(ResourceIds, EveryNameIsWrittenOnceWithItsNumber)
{
    const GeneratorRun run = Generate({
        {"dialogs/a.json", Dialog(300, "IDD_FIRST",
                                  R"({ "id": 10, "name": "IDC_NAME", "kind": "edit" },
                                     { "id": 1, "name": "IDOK", "kind": "button" })")},
        {"dialogs/b.json", Dialog(301, "IDD_SECOND", R"({ "id": 10, "name": "IDC_NAME", "kind": "edit" })")},
        {"menus/a.json", R"({ "menus": [ { "id": 128, "name": "IDR_MAINFRAME", "items": [
            { "popup": "&File", "items": [ { "id": 57601, "name": "ID_FILE_OPEN", "text": "&Open..." } ] } ] } ] })"},
        {"strings/a.json", R"({ "strings": [ { "id": 57601, "name": "ID_FILE_OPEN", "text": "Open a file\nOpen" },
                                             { "id": 40464, "name": "IDS_ERROR", "text": "Error" } ] })"},
        {"toolbars/a.json",
         R"({ "toolbars": [ { "id": 128, "name": "IDR_MAINFRAME", "buttons": ["ID_FILE_OPEN", 0] } ] })"},
    });
    // Stops here on failure and prints what the tool said, since without a header each check below
    // would fail and tell nothing more.
    ASSERT_EQ(run.exitCode, 0) << run.messages.toStdString();
    // A count of exactly one catches a name that was left out as well as one written again for its
    // second use. A repeated constant would not compile.
    for (const char* line : {"inline constexpr int IDD_FIRST = 300;", "inline constexpr int IDD_SECOND = 301;",
                             "inline constexpr int IDC_NAME = 10;", "inline constexpr int ID_FILE_OPEN = 57601;",
                             "inline constexpr int IDS_ERROR = 40464;", "inline constexpr int IDR_MAINFRAME = 128;"})
        EXPECT_EQ(run.header.count(QLatin1String(line)), 1) << line;
    EXPECT_FALSE(run.header.contains(QLatin1String("IDOK"))); // the window layer's own
}

// A range becomes two constants, its name with _FIRST and with _LAST, while an entry under "ids"
// keeps its plain name. Both kinds may stand in one file.
TEST(ResourceIds, RangesAreWrittenAsTheirFirstAndLastIds)
{
    // The two ranges touch without overlapping: the first ends at 40359 and the second begins at
    // 40360. This is the nearest allowed neighbour of the failing case in which both hold 40359.
    const GeneratorRun run = Generate({
        {"ids/a.json", R"({ "ranges": [ { "name": "ID_SEND_NODE", "first": 40340, "last": 40359 },
                                        { "name": "ID_DB_SEND_NODE", "first": 40360, "last": 40379 } ],
                            "ids": [ { "id": 40489, "name": "ID_STATUS_NOTICE" } ] })"},
    });
    ASSERT_EQ(run.exitCode, 0) << run.messages.toStdString();
    for (const char* line :
         {"inline constexpr int ID_SEND_NODE_FIRST = 40340;", "inline constexpr int ID_SEND_NODE_LAST = 40359;",
          "inline constexpr int ID_DB_SEND_NODE_FIRST = 40360;", "inline constexpr int ID_STATUS_NOTICE = 40489;"})
        EXPECT_EQ(run.header.count(QLatin1String(line)), 1) << line;
    // The space and equals sign matter in the searched text: ID_SEND_NODE alone would be found
    // inside ID_SEND_NODE_FIRST.
    EXPECT_FALSE(run.header.contains(QLatin1String("ID_SEND_NODE ="))); // the range's own name is no number
}
