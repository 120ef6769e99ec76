/*
 * Tests how the program becomes, and stops being, the default viewer for a file extension on a
 * freedesktop system. An extension is mapped to a MIME type, and the line for that type in
 * mimeapps.list is then changed. The two line-editing functions are tested on string lists alone,
 * without a file. The last two tests share the user's mimeapps.list under the test home folder, so
 * each writes the content it needs before it starts.
 */
#include "platform/DefaultViewer.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Splitting keeps the empty piece after a final newline, so a text of two lines gives three
// strings and joining them restores it exactly. Empty text gives a list with one empty line, not
// an empty list.
QStringList Lines(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'));
}

QString UserMimeApps()
{
    return TestHomeFolder() + QStringLiteral("/.config/mimeapps.list");
}

// Makes the parent folders first, because opening a file for writing does not create them.
// ASSERT_TRUE returns only from this function, so after a failed open the calling test still runs
// on.
void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A file that cannot be opened reads as empty, so telling a missing file from an empty one takes
// QFile::exists.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(DefaultViewer, ExtensionsMapToTheirMimeTypes)
{
    // The match is exact: the leading dot is required and upper case is not folded, so ".DCM" and
    // "dcm" answer an empty string just as the unknown ".png" does.
    const struct {
        const char* extension;
        const char* mimeType;
    } cases[] = {
        {".dcm", "application/dicom"},
        {".dcm30", "application/dicom"},
        {".zip", "application/zip"},
        {".dmz", desktop::kDmzMimeType},
        {".DCM", ""},
        {"dcm", ""},
        {".png", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::MimeTypeForExtension(QString::fromLatin1(c.extension)), QString::fromLatin1(c.mimeType))
            << c.extension;
}

TEST(DefaultViewer, DroppingOurEntryKeepsEverythingElse)
{
    const struct {
        const char* name;
        const char* before;
        const char* after; // nullptr: unchanged
    } cases[] = {
        {"sole default line goes",
         "[Default Applications]\napplication/dicom=quorvantis.desktop;\nimage/png=viewer.desktop;\n",
         "[Default Applications]\nimage/png=viewer.desktop;\n"},
        {"others in the list stay, in order",
         "[Default Applications]\napplication/dicom=a.desktop;quorvantis.desktop;b.desktop\n",
         "[Default Applications]\napplication/dicom=a.desktop;b.desktop;\n"},
        {"added associations too, removed associations untouched",
         "[Added Associations]\napplication/dicom=quorvantis.desktop;x.desktop;\n"
         "[Removed Associations]\napplication/dicom=quorvantis.desktop;\n",
         "[Added Associations]\napplication/dicom=x.desktop;\n"
         "[Removed Associations]\napplication/dicom=quorvantis.desktop;\n"},
        {"another type naming us is not ours to touch",
         "[Default Applications]\napplication/zip=quorvantis.desktop;\n# comment\n", nullptr},
        {"a longer type name that starts alike", "[Default Applications]\napplication/dicom-x=quorvantis.desktop;\n",
         nullptr},
        {"an entry that only contains our name", "[Default Applications]\napplication/dicom=myquorvantis.desktop;\n",
         nullptr},
        {"nothing of ours", "[Default Applications]\nimage/png=viewer.desktop;\n", nullptr},
    };
    for (const auto& c : cases) {
        // The lines are edited in place. In the second case a.desktop;quorvantis.desktop;b.desktop
        // becomes a.desktop;b.desktop; with a closing semicolon added. In the first case the whole
        // line goes, because no entry would be left on it.
        QStringList lines = Lines(c.before);
        const bool changed = desktop::DropEntryFromMimeAppsLines(lines, QStringLiteral("application/dicom"),
                                                                 QStringLiteral("quorvantis.desktop"));
        // The result must be true only when a line was altered, so a null `after` expects false as
        // well as the text of `before`.
        EXPECT_EQ(changed, c.after != nullptr) << c.name;
        EXPECT_EQ(lines.join(QLatin1Char('\n')), QString::fromUtf8(c.after ? c.after : c.before)) << c.name;
    }
}

TEST(DefaultViewer, SettingTheDefaultReplacesOrAddsOneLine)
{
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"empty file", "", "[Default Applications]\napplication/dicom=quorvantis.desktop;\n"},
        {"replaces another program",
         "[Default Applications]\napplication/dicom=other.desktop;\nimage/png=viewer.desktop;\n",
         "[Default Applications]\napplication/dicom=quorvantis.desktop;\nimage/png=viewer.desktop;\n"},
        {"joins the existing section",
         "[Default Applications]\nimage/png=viewer.desktop;\n\n[Added Associations]\nimage/png=x.desktop;\n",
         "[Default Applications]\nimage/png=viewer.desktop;\napplication/dicom=quorvantis.desktop;\n\n"
         "[Added Associations]\nimage/png=x.desktop;\n"},
        {"adds the section after others", "[Added Associations]\nimage/png=x.desktop;\n",
         "[Added Associations]\nimage/png=x.desktop;\n\n[Default "
         "Applications]\napplication/dicom=quorvantis.desktop;\n"},
    };
    for (const auto& c : cases) {
        // The one empty line that stands for an empty file must end up as the final newline, not
        // as a blank line at the top. A section added after others gets a blank line before it,
        // and an entry joining a section goes above the blank line that ends it.
        QStringList lines = Lines(c.before);
        desktop::SetDefaultInMimeAppsLines(lines, QStringLiteral("application/dicom"),
                                           QStringLiteral("quorvantis.desktop"));
        EXPECT_EQ(lines.join(QLatin1Char('\n')), QString::fromUtf8(c.after)) << c.name;
    }
}

TEST(DefaultViewer, RemovingLeavesAFileWithoutOurEntryAlone)
{
    // The carriage returns make a needless rewrite visible, since the bytes must come back exactly
    // as they were.
    const QByteArray content = "[Default Applications]\r\nimage/png=viewer.desktop;\r\n";
    WriteFile(UserMimeApps(), content);
    RemoveExtensionAssociation(QStringLiteral(".dcm"));
    EXPECT_EQ(ReadFile(UserMimeApps()), content);
    QFile::remove(UserMimeApps());
    // With no file there is nothing to drop, and the call must not create one.
    RemoveExtensionAssociation(QStringLiteral(".dcm"));
    EXPECT_FALSE(QFile::exists(UserMimeApps()));
}

// The real desktop tools in this process's private XDG folders.
TEST(DefaultViewer, SetQueryAndRemoveThroughXdgMime)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("XDG_CURRENT_DESKTOP"); // the generic freedesktop rules, as on a bare session
    // xdg-mime answers only with entries whose program exists.
    WriteFile(TestHomeFolder() + QStringLiteral("/.local/share/applications/quorvantis.desktop"),
              "[Desktop Entry]\nType=Application\nName=Quorvantis\nExec=" +
                  QFile::encodeName(QCoreApplication::applicationFilePath()) + " %F\nMimeType=application/dicom;\n");
    WriteFile(UserMimeApps(), "[Default Applications]\nimage/png=viewer.desktop;\n");
    InstallOtherDicomViewerEntry();

    EXPECT_FALSE(IsDefaultViewerForExtension(QStringLiteral(".dcm")));
    EXPECT_FALSE(IsDefaultViewerForExtension(QStringLiteral(".dcm30")));

    // Setting .dcm covers .dcm30 as well, because the default is kept per MIME type and both are
    // application/dicom. The removal below goes through .dcm30 and must take .dcm away for the
    // same reason.
    SetDefaultViewerForExtension(QStringLiteral(".dcm"), false);
    EXPECT_TRUE(IsDefaultViewerForExtension(QStringLiteral(".dcm")));
    EXPECT_TRUE(IsDefaultViewerForExtension(QStringLiteral(".dcm30")));
    EXPECT_TRUE(ReadFile(UserMimeApps()).contains("application/dicom=quorvantis.desktop"));

    RemoveExtensionAssociation(QStringLiteral(".dcm30"));
    EXPECT_FALSE(IsDefaultViewerForExtension(QStringLiteral(".dcm")));
    const QByteArray after = ReadFile(UserMimeApps());
    EXPECT_FALSE(after.contains("quorvantis.desktop")) << after.constData();
    EXPECT_TRUE(after.contains("image/png=viewer.desktop;")) << after.constData();

    if (!savedDesktop.isEmpty())
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
}
