/*
 * Checks the helpers that carry text and paths from the program to the desktop: command-line
 * splitting, system error texts, opening files and folders, the clipboard, and desktop entries
 * written per user. Opened URLs land in a CUrlCatcher, where the tests compare them, and files are
 * made under the test home folder. Besides the normal results, the tests pin down which inputs are
 * refused.
 */
#include "foundation/ui/ShellHelpers.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/UrlCatcher.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

} // namespace

TEST(ShellHelpers, SplitCommandLineArgs)
{
    struct Case {
        const char16_t* line;
        QStringList expected;
    };
    // A backslash counts as an escape only before a quote: two backslashes and a quote give one
    // backslash and open a quoted part, while the run in the server path stays untouched. An empty
    // pair of quotes is an argument of its own, an empty line has none, and an unclosed quote runs
    // to the end.
    const Case cases[] = {
        {u"one two three", {"one", "two", "three"}},
        {u"\"two words\" third", {"two words", "third"}},
        {u"\"\"", {""}},
        {u"a \"\" b", {"a", "", "b"}},
        {uR"(a\\"b c")", {R"(a\b c)"}},
        {uR"(a\"b)", {R"(a"b)"}},
        {uR"(\\\\server\share)", {R"(\\\\server\share)"}},
        {u"  lead and trail  \t\r\n", {"lead", "and", "trail"}},
        {u"open \"/data/My Study/CT 1", {"open", "/data/My Study/CT 1"}},
        {u"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLineArgs(QStringView(c.line)), c.expected) << QString::fromUtf16(c.line).toStdString();
}

TEST(ShellHelpers, ErrorMessages)
{
    // A marker value, so that the last check can tell whether looking up a message leaves errno
    // alone.
    errno = 77;
    EXPECT_EQ(GetErrorMessage(ENOENT), QStringLiteral("No such file or directory"));
    EXPECT_TRUE(GetErrorMessage(99999).isEmpty());
    EXPECT_EQ(errno, 77);
}

TEST(ShellHelpers, OpeningGoesToTheDesktopAsLocalUrls)
{
    CUrlCatcher catcher;
    EXPECT_FALSE(ShellOpen(QString()));
    EXPECT_FALSE(OpenFolderAndSelect(QString()));
    EXPECT_FALSE(OpenFolderAndSelect(TestHomeFolder() + QStringLiteral("/missing.dcm")));
    EXPECT_TRUE(catcher.urls.isEmpty());

    // The blanks, semicolon and tilde would break the name up if it ever went through a shell; it
    // has to arrive as one local URL.
    const QString folder = TestHomeFolder() + QStringLiteral("/export; rm -rf ~");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(folder + QStringLiteral("/image 1.png"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(ShellOpen(folder));
    // No file manager on the test's bus: the folder itself is opened.
    EXPECT_TRUE(OpenFolderAndSelect(f.fileName()));
    // The URLs may arrive only once events are processed, so the test waits up to 3 seconds for
    // both. The size is then asserted before the list is indexed.
    SpinUntil([&] { return catcher.urls.size() >= 2; }, 3000);
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(folder));
    EXPECT_EQ(catcher.urls[1], QUrl::fromLocalFile(folder));
}

TEST(ShellHelpers, ClipboardText)
{
    CopyTextToClipboard(nullptr, QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("1.2.840.10008.1.2.1"));
}

TEST(ShellHelpers, DesktopEntryIsWrittenPerUserWithSafeQuoting)
{
    const QString exec = DesktopExecLine(QStringLiteral("/opt/My Apps/quorvantis"),
                                         {QStringLiteral("--open"), QStringLiteral("%F"), QStringLiteral("$HOME`x`")});
    // Only arguments that need it are quoted. %F stays bare, because desktop entries do not expand
    // field codes inside quotes.
    EXPECT_EQ(exec, QStringLiteral(R"("/opt/My Apps/quorvantis" --open %F "\$HOME\`x\`")"));
    ASSERT_TRUE(WriteUserDesktopEntry(QStringLiteral("quorvantis.desktop"),
                                      {{"Type", "Application"}, {"Name", "Quorvantis"}, {"Exec", exec}}));
    QFile f(UserApplicationsFolder() + QStringLiteral("/quorvantis.desktop"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    // Backslashes of the quoting are escaped once more in the file.
    EXPECT_TRUE(text.contains(QStringLiteral(R"(Exec="/opt/My Apps/quorvantis" --open %F "\\$HOME\\`x\\`")")));
    EXPECT_TRUE(UserApplicationsFolder().startsWith(TestHomeFolder()));

    // Each refused input would reach further than its caller may: a name that climbs out of the
    // folder, a key whose line break starts a second entry, and a type that reads as an option.
    EXPECT_FALSE(WriteUserDesktopEntry(QStringLiteral("../evil.desktop"), {}));
    EXPECT_FALSE(WriteUserDesktopEntry(QStringLiteral("a.desktop"), {{"Name\nExec", "x"}}));
    EXPECT_FALSE(RemoveUserDataFile(QStringLiteral("../../.bashrc")));
    EXPECT_FALSE(SetUserDefaultApplication(QStringLiteral("quorvantis.desktop"), {QStringLiteral("--help")}));
    // The path is relative to the folder above the applications folder, hence the prefix.
    EXPECT_TRUE(RemoveUserDataFile(QStringLiteral("applications/quorvantis.desktop")));
    EXPECT_FALSE(f.exists());
}
