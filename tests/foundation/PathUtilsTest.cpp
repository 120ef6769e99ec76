/*
 * Pins the path helpers' results as tables of strings: each loop runs one row through the
 * functions and streams the input into the failure message, so that a failing row names itself.
 * Most checks need nothing on disk. The normalising test does set up a folder, because a relative
 * path that climbs with ".." is resolved against the working folder; that setting belongs to the
 * whole process, so the test puts it back at its end. The last two tables take names from outside,
 * which must become a single file name or a path below a given root.
 */
#include "foundation/PathUtils.h"

#include "TempTree.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(PathUtils, RootsAndFullPaths)
{
    // Having a root and being full are separate answers: "/a/b/" has the root "/" but is not full
    // because of its trailing slash. Two leading slashes get no special treatment, so the root of
    // "//server/share" is just "/".
    const struct {
        const char* path;
        const char* root;
        bool isRoot;
        bool isFull;
    } cases[] = {
        {"/", "/", true, true},         {"/a/b", "/", false, true},
        {"/a/b/", "/", false, false},   {"//server/share", "/", false, true},
        {"dir/file", "", false, false}, {"", "", false, false},
        {"C:\\x", "", false, false}, // no drives here
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(GetPathRoot(path), QString::fromUtf8(c.root)) << c.path;
        EXPECT_EQ(IsRootPath(path), c.isRoot) << c.path;
        EXPECT_EQ(IsFullPath(path), c.isFull) << c.path;
    }
}

TEST(PathUtils, SplittingAndExtensions)
{
    // In each row folder + name gives the path back, and title + extension gives the name. The
    // last dot divides them: "a.tar.gz" is "a.tar" and ".gz". A leading dot starts no extension,
    // so ".hidden" and ".." are all title, while a final dot is an extension of its own.
    const struct {
        const char* path;
        const char* folder;
        const char* name;
        const char* title;
        const char* extension;
    } cases[] = {
        {"/data/ct/img.dcm", "/data/ct/", "img.dcm", "img", ".dcm"},
        {"/data/a.tar.gz", "/data/", "a.tar.gz", "a.tar", ".gz"},
        {"/data/.hidden", "/data/", ".hidden", ".hidden", ""},
        {"/data/..", "/data/", "..", "..", ""},
        {"/data/name.", "/data/", "name.", "name", "."},
        {"/data/dir/", "/data/dir/", "", "", ""},
        {"/", "/", "", "", ""},
        {"file.txt", "", "file.txt", "file", ".txt"},
        {"a\\b.txt", "", "a\\b.txt", "a\\b", ".txt"}, // '\' is an ordinary character here
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(GetFolderPart(path), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(GetFileNamePart(path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(GetFileTitlePart(path), QString::fromUtf8(c.title)) << c.path;
        EXPECT_EQ(GetExtension(path), QString::fromUtf8(c.extension)) << c.path;
    }
    // A marker text shows up a write by the failing call; an output that began empty would hide
    // one.
    QString folder = QStringLiteral("untouched"), name = QStringLiteral("untouched");
    EXPECT_FALSE(SplitPath(QString(), folder, name));
    EXPECT_EQ(folder, QStringLiteral("untouched"));

    EXPECT_EQ(GetPathWithoutExtension(QStringLiteral("/out/a.jpg")), QStringLiteral("/out/a"));
    EXPECT_EQ(GetPathWithoutExtension(QStringLiteral("/out/a")), QStringLiteral("/out/a"));
    EXPECT_EQ(GetPathWithoutExtension(QStringLiteral("a.b.c")), QStringLiteral("a.b"));

    // The dot is supplied only when the extension lacks it, and an empty extension succeeds
    // without a change. "." and ".." name folders, so they are refused and must come back
    // unaltered.
    const struct {
        const char* path;
        const char* extension;
        bool ok;
        const char* result;
    } add[] = {
        {"/f", "txt", true, "/f.txt"}, {"/f", ".txt", true, "/f.txt"}, {"/f", "", true, "/f"},
        {".", "txt", false, "."},      {"..", "txt", false, ".."},
    };
    for (const auto& c : add) {
        // AddExtension edits its argument in place, so the path is compared after the call, for
        // refused rows too.
        QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(AddExtension(path, QString::fromUtf8(c.extension)), c.ok) << c.path;
        EXPECT_EQ(path, QString::fromUtf8(c.result)) << c.path;
    }
    // The test creates none of these files: the name alone decides, and the comparison is
    // case-sensitive.
    EXPECT_TRUE(IsZipFile(QStringLiteral("/x/a.zip")));
    EXPECT_TRUE(IsZipFile(QStringLiteral("/x/a.dmz")));
    EXPECT_FALSE(IsZipFile(QStringLiteral("/x/a.ZIP")));
}

TEST(PathUtils, SeparatorsAndJoining)
{
    // Every trailing slash goes, except that a path made only of slashes keeps one. Otherwise the
    // root would turn into an empty path.
    const struct {
        const char* in;
        const char* out;
    } trailing[] = {{"/a///", "/a"}, {"/", "/"}, {"///", "/"}, {"a/", "a"}, {"", ""}};
    for (const auto& c : trailing)
        EXPECT_EQ(RemoveTrailingBackslash(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // At most one slash is added. No path stays no path, since a slash would turn it into the
    // root.
    EXPECT_EQ(WithTrailingBackslash(QStringLiteral("/a")), QStringLiteral("/a/"));
    EXPECT_EQ(WithTrailingBackslash(QStringLiteral("/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(WithTrailingBackslash(QString()), QString());

    // Leading slashes of the second part are dropped, so a part that looks absolute still lands
    // below the first: "/dir" and "//x/y" give "/dir/x/y". With an empty first part, "/x"
    // therefore becomes the relative "x".
    const struct {
        const char* path;
        const char* part;
        const char* out;
    } combine[] = {
        {"/dir", "//x/y", "/dir/x/y"}, {"", "/x", "x"},      {"/dir/", "f", "/dir/f"},
        {"/dir", "", "/dir"},          {"/", "etc", "/etc"},
    };
    for (const auto& c : combine)
        EXPECT_EQ(JoinPath(QString::fromUtf8(c.path), QString::fromUtf8(c.part)), QString::fromUtf8(c.out)) << c.path;

    // A trailing slash on the input does not count as a level, and the result keeps its own. The
    // root is its own parent, so a loop that walks upwards must end when the path stops changing,
    // not when it is empty.
    const struct {
        const char* path;
        const char* parent;
    } parents[] = {{"/a/b/c/", "/a/b/"}, {"/a", "/"}, {"/", "/"}, {"name", ""}};
    for (const auto& c : parents)
        EXPECT_EQ(GetParentFolder(QString::fromUtf8(c.path)), QString::fromUtf8(c.parent)) << c.path;

    // The root is a component of its own. Empty parts and inner "." parts vanish, but ".." is kept
    // for the caller to resolve, and so is a "." at the very start.
    EXPECT_EQ(SplitPathComponents(QStringLiteral("/a//./b/../c")), (QStringList{"/", "a", "b", "..", "c"}));
    EXPECT_EQ(SplitPathComponents(QStringLiteral("./a")), (QStringList{".", "a"}));

    // One slash joins the two parts. Unlike JoinPath, an empty base leaves the second part's
    // leading slash alone, and a backslash at the end of the base does not count as a separator.
    EXPECT_EQ(CombineUrl(QStringLiteral("http://h/a/"), QStringLiteral("/b")), QStringLiteral("http://h/a/b"));
    EXPECT_EQ(CombineUrl(QStringLiteral("http://h/a"), QStringLiteral("b")), QStringLiteral("http://h/a/b"));
    EXPECT_EQ(CombineUrl(QString(), QStringLiteral("/b")), QStringLiteral("/b"));
    EXPECT_EQ(CombineUrl(QStringLiteral("http://h/a\\"), QStringLiteral("b")), QStringLiteral("http://h/a\\/b"));
    QString url = QStringLiteral("http://h");
    AddTrailingSlash(url);
    EXPECT_EQ(url, QStringLiteral("http://h/"));
}

TEST(PathUtils, NormalizeAndFullPaths)
{
    TempTree tree;
    // Later tests in this process would otherwise start in a folder that TempTree deletes when
    // this test ends.
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tree.Folder(QStringLiteral("w/v"))));
    // The system reports the working folder with symbolic links resolved, so the expected path
    // must be canonical too, or a temporary folder reached through a link would not match.
    const QString w = QDir(tree.Path(QStringLiteral("w"))).canonicalPath();

    // "a/../b" cancels out within itself and stays relative, while "../x" climbs out of w/v and so
    // becomes the absolute path of x in w. Climbing above "/" fails and leaves the text as it was.
    const struct {
        const char* in;
        bool ok;
        QString out;
    } cases[] = {
        {"/a/./b/../c/", true, QStringLiteral("/a/c")},
        {"/../x", false, QStringLiteral("/../x")},
        {"../x", true, w + QStringLiteral("/x")},
        {"a/../b", true, QStringLiteral("b")},
        {"/", true, QStringLiteral("/")},
        {"", true, QString()},
    };
    for (const auto& c : cases) {
        QString path = QString::fromUtf8(c.in);
        EXPECT_EQ(NormalizePath(path), c.ok) << c.in;
        EXPECT_EQ(path, c.out) << c.in;
    }
    // Only a relative name is joined and normalised; one that is already absolute comes back
    // untouched, ".." included. A climb above the root yields an empty string.
    EXPECT_EQ(MakeFullPath(QStringLiteral("/base"), QStringLiteral("x/../y")), QStringLiteral("/base/y"));
    EXPECT_EQ(MakeFullPath(QStringLiteral("/base"), QStringLiteral("/abs/../p")), QStringLiteral("/abs/../p"));
    EXPECT_EQ(MakeFullPath(QStringLiteral("/"), QStringLiteral("../x")), QString());
    EXPECT_EQ(GetCurrentFolder(), QDir::currentPath() + QLatin1Char('/'));
    QDir::setCurrent(current);
}

TEST(PathUtils, ExtendedFormsPassThrough)
{
    // At 301 characters this is beyond the 260 of the classic Windows path limit, where an
    // extended form would matter; here the text must not change.
    const QString longPath = QStringLiteral("/") + QString(300, QLatin1Char('a'));
    EXPECT_EQ(ToExtendedPath(longPath), longPath);
    QString copy = longPath;
    MakeExtendedPath(copy);
    EXPECT_EQ(copy, longPath);
}

TEST(PathUtils, MakeValidFileName)
{
    // Outer blanks are trimmed, then each forbidden character becomes one underscore: "Doe: J*?"
    // gives "Doe_ J__". Dots are replaced only when the whole trimmed name is "." or ".."; "..."
    // is an ordinary name. A name of blanks comes back empty, so callers must be ready for that.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"  Doe: J*? ", u"Doe_ J__"},
        {u"a\\b/c:d*e?f<g>h\"i|j", u"a_b_c_d_e_f_g_h_i_j"},
        {u" \t ", u""},
        // A name taken from a dataset must not climb out of the export folder.
        {u"..", u"__"},
        {u" . ", u"_"},
        {u"...", u"..."},
        {u"Müller^Hans", u"Müller^Hans"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeValidFileName(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

TEST(PathUtils, ForeignRelativeNamesStayUnderTheirRoot)
{
    // Here, unlike in the other helpers, a backslash separates folders, and leading separators are
    // ignored. An empty result means refusal and must be checked before use. "a/../../b" is
    // refused because its second ".." steps above the root, although the first only undoes "a"; a
    // drive letter, or nothing but separators, is refused as well.
    const struct {
        const char* relative;
        const char* result;
    } cases[] = {
        {"DICOM\\ST000\\IM0001", "/media/cd/DICOM/ST000/IM0001"},
        {"\\DICOM\\IM1", "/media/cd/DICOM/IM1"},
        {"dir/sub/file.dcm", "/media/cd/dir/sub/file.dcm"},
        {".\\a", "/media/cd/a"},
        {"..\\..\\etc\\passwd", ""},
        {"a/../../b", ""},
        {"C:\\Windows\\x", ""},
        {"", ""},
        {"\\\\", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveForeignRelativePath(QStringLiteral("/media/cd"), QString::fromUtf8(c.relative)),
                  QString::fromUtf8(c.result))
            << c.relative;
}
