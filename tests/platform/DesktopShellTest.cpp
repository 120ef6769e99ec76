/*
 * Tests which paths DesktopShell hands to the desktop's opener and which it only reports through
 * the notice callback. The test sets up its own desktop entries, stands in for the opener with a
 * URL handler, and compares both records after each case. Answers may arrive after the call
 * returns, so the event loop has to run before the comparison. The environment variables and the
 * callback belong to the whole process and are reset at the end.
 */
#include "platform/DesktopShell.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

// Records what the program hands to the desktop's opener.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    // Qt calls the slot by its name, so `open` must stay a slot with that spelling and the class
    // needs Q_OBJECT. The handler is global, and the destructor removes it so that Qt is not left
    // with a destroyed object.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList paths;
public Q_SLOTS:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

void WriteText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

// The program's desktop entry offers it for folders; where nothing else
// claims them, opening a folder (after an export, "Open containing folder")
// would start a second viewer on it. It is named instead; a folder or file
// that another program opens goes to it.
TEST(DesktopShell, AFolderOnlyThisProgramOpensIsNamedNotOpened)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed";
    const QString home = TestHomeFolder();
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // The system's MIME types but none of its applications.
    const QString systemShare = home + QStringLiteral("/system-share");
    ASSERT_TRUE(QDir().mkpath(systemShare));
    QFile::link(QStringLiteral("/usr/share/mime"), systemShare + QStringLiteral("/mime"));
    // This hides the applications installed on the machine, so that they cannot claim the types
    // tested here.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(systemShare));
    qunsetenv("XDG_CURRENT_DESKTOP");
    // This entry claims folders and zip files, and the next one PDF. Neither claims HTML, which
    // gives the case without a browser.
    WriteText(home + QStringLiteral("/.local/share/applications/quorvantis.desktop"),
              "[Desktop Entry]\nType=Application\nName=Quorvantis\nExec=/bin/true %F\n"
              "MimeType=inode/directory;application/zip;\n");
    WriteText(home + QStringLiteral("/.local/share/applications/reader.desktop"),
              "[Desktop Entry]\nType=Application\nName=Reader\nExec=/bin/true %F\nMimeType=application/pdf;\n");
    const QString folder = home + QStringLiteral("/export/out/png");
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteText(folder + QStringLiteral("/s1.png"), "\x89PNG\r\n\x1a\n");
    WriteText(home + QStringLiteral("/export/report.pdf"), "%PDF-1.4\n%%EOF\n");
    WriteText(home + QStringLiteral("/export/page.html"), "<html><body>help</body></html>\n");

    OpenedUrls opened;
    std::vector<std::pair<QString, bool>> told;
    DesktopShell::SetUnopenedNotice([&told](const QString& path, bool isFolder) { told.emplace_back(path, isFolder); });
    // Waits until both counts are reached or ten seconds have passed, then keeps the loop turning
    // for at least 200 ms, 20 rounds with a 10 ms sleep. Without the second part a late extra
    // notice or opening would be missed, or be counted in the next case.
    const auto settle = [&](std::size_t notices, int opens) {
        const QDeadlineTimer deadline(10000);
        while ((told.size() < notices || opened.paths.size() < opens) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        // Anything more would come now.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    };

    struct Case {
        QString path;
        bool showInFolder;
        // Each case sets either `notice` or `opened`; the one left empty is checked to have stayed
        // empty.
        std::optional<std::pair<QString, bool>> notice;
        QString opened;
    };
    const Case cases[] = {
        {folder, false, std::pair{folder, true}, QString()},                            // after an export
        {folder + QStringLiteral("/s1.png"), true, std::pair{folder, true}, QString()}, // "Open containing folder"
        {home + QStringLiteral("/export/page.html"), false,
         std::pair{home + QStringLiteral("/export/page.html"), false}, QString()}, // no browser at all
        {home + QStringLiteral("/export/report.pdf"), false, std::nullopt, home + QStringLiteral("/export/report.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        told.clear();
        opened.paths.clear();
        // Both calls answer true even when the path is only named in a notice, so the result alone
        // does not tell that something was opened.
        EXPECT_TRUE(c.showInFolder ? DesktopShell::ShowItemInFolder(c.path) : DesktopShell::OpenLocalPath(c.path));
        settle(c.notice ? 1 : 0, c.opened.isEmpty() ? 0 : 1);
        if (c.notice)
            EXPECT_EQ(told, (std::vector<std::pair<QString, bool>>{*c.notice}));
        else
            EXPECT_TRUE(told.empty());
        EXPECT_EQ(opened.paths, c.opened.isEmpty() ? QStringList() : QStringList{c.opened});
    }

    // The callback holds a reference to the local `told`, so it has to go before this function
    // returns.
    DesktopShell::SetUnopenedNotice({});
    qputenv("XDG_DATA_DIRS", savedDirs);
    if (!savedDesktop.isNull())
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    // qputenv with a null array leaves the variable set but empty, so one that was unset before
    // must be unset again.
    if (savedDirs.isNull())
        qunsetenv("XDG_DATA_DIRS");
}

#include "DesktopShellTest.moc"
