/*
 * Runs folder searches, wildcard matching and number-from-name lookups against real entries on
 * disk. Each test lays out its files in a TempTree, calls the code under test and compares the
 * names, full paths or numbers that come back. A FileFind is driven in a fixed order: FindFile
 * starts the search, FindNextFile steps onto an entry and says whether another follows, and then
 * the getters describe the entry stepped onto. Results are sorted before comparing where the order
 * of a folder's entries is not part of what is tested.
 */
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"

#include "TempTree.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Takes its list by value, so a braced list or a returned temporary can be passed and the caller's
// list keeps its order. Both sides of a comparison go through it, since the file system decides in
// which order entries are read.
QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

TEST(FileFind, ReadAheadAndDots)
{
    TempTree tree;
    const QString empty = tree.Folder(QStringLiteral("empty"));
    FileFind finder;
    // A new finder leaves out "." and "..", so an empty folder has no entry to offer and FindFile
    // itself fails.
    EXPECT_FALSE(finder.FindFile(empty + QStringLiteral("/*.*")));
    EXPECT_TRUE(ListFolder(empty, false).isEmpty());

    const QString one = tree.Folder(QStringLiteral("one"));
    tree.File(QStringLiteral("one/only.dcm"), "abc");
    // The same finder is started again after a failed search; FindFile begins anew each time.
    ASSERT_TRUE(finder.FindFile(one + QStringLiteral("/*.*")));
    EXPECT_FALSE(finder.FindNextFile());                         // nothing follows ...
    EXPECT_EQ(finder.GetFileName(), QStringLiteral("only.dcm")); // ... but the entry is valid
    EXPECT_EQ(finder.GetFilePath(), one + QStringLiteral("/only.dcm"));
    EXPECT_EQ(finder.GetFileTitle(), QStringLiteral("only"));
    EXPECT_EQ(finder.GetRoot(), one + QLatin1Char('/'));
    EXPECT_EQ(finder.GetLength(), 3);
    EXPECT_FALSE(finder.IsDirectory());

    // With dots reported, "." and ".." come too.
    FileFind all;
    all.SetSkipDots(false);
    QStringList names;
    bool more = all.FindFile(one + QStringLiteral("/*"));
    // The flag tells whether an entry follows the one just stepped onto, so the name is added
    // before the flag is tested again. With three entries the calls give true, true, false, and
    // the third name is still collected.
    while (more) {
        more = all.FindNextFile();
        names.append(all.GetFileName());
    }
    EXPECT_EQ(Sorted(names), (QStringList{".", "..", "only.dcm"}));

    EXPECT_FALSE(finder.FindFile(QStringLiteral(""))); // empty pattern
    EXPECT_FALSE(finder.FindFile(tree.Path(QStringLiteral("missing/*.*"))));
}

TEST(FileFind, NullPatternListsTheCurrentFolder)
{
    TempTree tree;
    tree.File(QStringLiteral("here.txt"));
    // The working folder belongs to the whole process, so it is kept here and put back at the end
    // for later tests.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tree.Path()));
    FileFind finder;
    ASSERT_TRUE(finder.FindFile());
    // The step is needed before the name can be read. Its result is ignored because with one entry
    // it is false even on success.
    finder.FindNextFile();
    EXPECT_EQ(finder.GetFileName(), QStringLiteral("here.txt"));
    QDir::setCurrent(previous);
}

TEST(FileFind, WildcardMatching)
{
    // Matching ignores case and has to cover the whole name: "a.b.c" fits "*.c" but not "*.b".
    // "*.*" also takes names without a dot, and ';' separates alternatives, with the blank after
    // it ignored.
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"IMG.DCM", "*.dcm", true}, {"img", "img.*", true}, {"noext", "*.*", true},   {"x.txt", "*.dcm; *.txt", true},
        {"abc", "a?c", true},       {"ab", "a?c", false},   {"f-00001", "f-*", true}, {"f.txt", "f-*", false},
        {"anything", "", true},     {"a.b.c", "*.c", true}, {"a.b.c", "*.b", false},  {"abc", "*b*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.match)
            << c.name << " " << c.pattern;
}

TEST(FileFind, RecursiveListingIsDepthFirst)
{
    TempTree tree;
    const QString a = tree.Folder(QStringLiteral("a"));
    tree.File(QStringLiteral("a/x"));
    tree.File(QStringLiteral("a/s/y"));
    tree.File(QStringLiteral("a/s/t/z"));
    // Compared unsorted, because the order is what is tested: a folder's files come before those
    // of its subfolders. Each folder holds at most one file and one subfolder, so the order of
    // reading cannot change the result.
    EXPECT_EQ(ListFilesRecursive(a),
              (QStringList{a + QStringLiteral("/x"), a + QStringLiteral("/s/y"), a + QStringLiteral("/s/t/z")}));
    EXPECT_TRUE(ListFilesRecursive(tree.Path(QStringLiteral("missing"))).isEmpty());
}

TEST(FileFind, LinksAreNotFollowedIntoFolders)
{
    TempTree tree;
    const QString outside = tree.Folder(QStringLiteral("outside"));
    tree.File(QStringLiteral("outside/secret.dcm"));
    const QString media = tree.Folder(QStringLiteral("media"));
    tree.File(QStringLiteral("media/IM1"));
    tree.File(QStringLiteral("media/s/IM2"));
    tree.Link(QStringLiteral("media/s/loop"), media);                                    // cycle
    tree.Link(QStringLiteral("media/escape"), outside);                                  // out of the tree
    tree.Link(QStringLiteral("media/IM3"), tree.Path(QStringLiteral("media/IM1")));      // link to a file
    tree.Link(QStringLiteral("media/gone"), tree.Path(QStringLiteral("media/missing"))); // dangling
    // A named pipe is neither a regular file nor a folder, so the listings below must leave it
    // out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.Path(QStringLiteral("media/pipe"))).constData(), 0600), 0);

    // A link to a file is listed under the link's own path, as IM3 shows. Following "loop" would
    // come back to media without end, and following "escape" would bring in secret.dcm.
    EXPECT_EQ(Sorted(ListFilesRecursive(media)), Sorted({media + QStringLiteral("/IM1"), media + QStringLiteral("/IM3"),
                                                         media + QStringLiteral("/s/IM2")}));
    // With true the folders are listed; "escape" leads to a folder but is not counted as one.
    EXPECT_EQ(ListFolder(media, true), QStringList{media + QStringLiteral("/s")});
    QStringList folders;
    ListFoldersMatching(media, QStringLiteral("*"), folders);
    EXPECT_EQ(folders, QStringList{media + QStringLiteral("/s")});
    QStringList files;
    // Stays on one level: s/IM2 matches "*" but lies a folder deeper.
    ListFilesMatching(media, QStringLiteral("*"), files);
    EXPECT_EQ(Sorted(files), Sorted({media + QStringLiteral("/IM1"), media + QStringLiteral("/IM3")}));

    FileFind finder;
    // A pattern without wildcards finds the link itself. IsDirectory stays false for it, so code
    // that descends on IsDirectory does not leave the tree.
    ASSERT_TRUE(finder.FindFile(media + QStringLiteral("/escape")));
    finder.FindNextFile();
    EXPECT_TRUE(finder.IsSymLink());
    EXPECT_TRUE(finder.IsLinkToDirectory());
    EXPECT_FALSE(finder.IsDirectory());
}

TEST(FileFind, MatchingListings)
{
    TempTree tree;
    const QString root = tree.Folder(QStringLiteral("store"));
    tree.Folder(QStringLiteral("store/f-00001"));
    tree.Folder(QStringLiteral("store/f-00002"));
    tree.File(QStringLiteral("store/f.txt"));
    tree.File(QStringLiteral("store/f-3.txt"));
    QStringList folders;
    // f-3.txt fits the pattern too but is a file, so it must not appear among the folders.
    ListFoldersMatching(root, QStringLiteral("f-*"), folders);
    EXPECT_EQ(Sorted(folders), Sorted({root + QStringLiteral("/f-00001"), root + QStringLiteral("/f-00002")}));
    QStringList files;
    ListFilesMatching(root, QStringLiteral("*.txt;*.dcm"), files);
    EXPECT_EQ(Sorted(files), Sorted({root + QStringLiteral("/f.txt"), root + QStringLiteral("/f-3.txt")}));
}

TEST(FileFind, NumberedNames)
{
    // The answer is the first unused number from start upwards: with 1, 2 and 4 taken it is 3, and
    // with nothing there it is start itself. When 99998 is taken, the search goes back to 1
    // instead of on to 99999.
    const struct {
        QStringList files;
        std::uint32_t start;
        std::uint32_t expected;
    } free[] = {
        {{"img-1.png", "img-2.png", "img-4.png"}, 1, 3},
        {{"img-1.png", "img-2.png"}, 1, 3},
        {{}, 5, 5},
        {{"img-99998.png"}, 99998, 1},
        {{"img-2.png"}, 1, 1},
        {{"img-0.png", "my-file-3.png"}, 1, 1}, // 0 and unreadable numbers do not count
    };
    for (const auto& c : free) {
        // A new tree for each row, so files of an earlier row do not count as taken.
        TempTree tree;
        for (const QString& f : c.files)
            tree.File(f);
        EXPECT_EQ(GetFreeFileNumber(tree.Path(), QStringLiteral("*-*.png"), c.start), c.expected)
            << c.files.join(QLatin1Char(',')).toStdString();
    }

    TempTree images;
    images.File(QStringLiteral("image-000003001.dcm"));
    images.File(QStringLiteral("image-000003017.dcm"));
    // The start value is a lower bound: 3001 and 3017 give 3017 from 3000, but from 5000 the
    // answer stays 5000.
    EXPECT_EQ(GetLastFileNumber(images.Path(), QStringLiteral("image-*.dcm"), 3000), 3017u);
    EXPECT_EQ(GetLastFileNumber(images.Path(), QStringLiteral("image-*.dcm"), 5000), 5000u);
    TempTree none;
    EXPECT_EQ(GetLastFileNumber(none.Path(), QStringLiteral("image-*.dcm"), 3000), 3000u);

    // The storage folder's own path holds '-': only the entry name is read.
    TempTree storage;
    const QString root = storage.Folder(QStringLiteral("pacs-store"));
    storage.Folder(QStringLiteral("pacs-store/f-00007"));
    storage.Folder(QStringLiteral("pacs-store/f-00003"));
    // The highest number counts, not the folder made last, which is f-00003 here.
    EXPECT_EQ(GetLastFolderNumber(root, QStringLiteral("f-*")), 7u);
    EXPECT_EQ(GetLastFolderNumber(storage.Path(QStringLiteral("missing")), QStringLiteral("f-*")), 0u);
}
