/*
 * Checks the path and folder helpers by calling them and then looking at what is really on disk,
 * so that return value and effect are tested together. Tests that need entries of their own build
 * them in a TempTree; the temporary-folder tests work in the folder that GetTempFolder provides
 * and in its parent, which other runs share, and clean up there themselves. Links, pipes, missing
 * paths and trailing slashes recur throughout, as these are the inputs on which the helpers must
 * not act blindly.
 */
#include "foundation/FileUtils.h"

#include "TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Uses lstat, so for a link the answer describes the link and not its target. The structure starts
// zeroed, which makes the result 0 when the path cannot be read.
mode_t ModeOf(const QString& path)
{
    struct stat st {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    // Cuts off the file type bits and keeps the permissions with the setuid, setgid and sticky
    // bits.
    return st.st_mode & 07777;
}

// Returns nothing because ASSERT_EQ leaves the function with a plain return. A failure ends this
// helper but not the test that called it.
void MakeReadOnly(const QString& path)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
}

} // namespace

TEST(FileUtils, KindsAndSizes)
{
    TempTree tree;
    const QString file = tree.File(QStringLiteral("f.bin"), QByteArray(10, 'x'));
    const QString empty = tree.File(QStringLiteral("empty"));
    const QString folder = tree.Folder(QStringLiteral("sub"));
    const QString dangling = tree.Link(QStringLiteral("dangling"), tree.Path(QStringLiteral("missing")));
    const QString missing = tree.Path(QStringLiteral("missing"));
    const QString pipe = tree.Path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    // Size -1 means there is no regular file to measure, which keeps it apart from an empty file
    // with size 0. PathExists asks whether the name is taken, so it can be true while both other
    // checks are false.
    const struct {
        QString path;
        bool isFile, folderExists, pathExists;
        std::int64_t size;
    } cases[] = {
        {file, true, false, true, 10},
        {empty, true, false, true, 0},
        {folder, false, true, true, -1},
        {folder + QLatin1Char('/'), false, true, true, -1},
        {missing, false, false, false, -1},
        {dangling, false, false, true, -1}, // the name is taken although nothing is behind it
        {pipe, false, false, true, -1},     // not a file to read: opening it would block
        {QString(), false, false, false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFile(c.path), c.isFile) << c.path.toStdString();
        EXPECT_EQ(FolderExists(c.path), c.folderExists) << c.path.toStdString();
        EXPECT_EQ(PathExists(c.path), c.pathExists) << c.path.toStdString();
        EXPECT_EQ(GetFileSize64(c.path), c.size) << c.path.toStdString();
    }
}

TEST(FileUtils, SizeAboveFourGiB)
{
    TempTree tree;
    const QString path = tree.File(QStringLiteral("big"));
    // The value does not fit in 32 bits: cut down to them, it would read as 1 GiB + 3, or
    // 1073741827.
    const std::int64_t size = 5LL * 1024 * 1024 * 1024 + 3; // sparse, takes no space
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    EXPECT_EQ(GetFileSize64(path), size);
}

TEST(FileUtils, ClearReadOnlyAnswersWhatHappened)
{
    TempTree tree;
    const QString readOnly = tree.File(QStringLiteral("ro"));
    MakeReadOnly(readOnly);
    const QString writable = tree.File(QStringLiteral("rw"));

    // True means that the call changed something. False covers a file that is already writable as
    // well as a missing one, so it is not an error by itself.
    EXPECT_TRUE(ClearReadOnly(readOnly));
    EXPECT_TRUE(ModeOf(readOnly) & S_IWUSR);
    EXPECT_FALSE(ClearReadOnly(readOnly)); // no longer read-only
    EXPECT_FALSE(ClearReadOnly(writable));
    EXPECT_FALSE(ClearReadOnly(tree.Path(QStringLiteral("missing"))));
}

TEST(FileUtils, CreateFolderTree)
{
    TempTree tree;
    const QString a = tree.Folder(QStringLiteral("a"));
    bool created = false;
    // The two missing levels b and c are made in one call, and the slash at the end does no harm.
    EXPECT_TRUE(CreateFolderTree(a + QStringLiteral("/b/c/"), created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(FolderExists(a + QStringLiteral("/b/c")));

    // Set to true beforehand, so the check below proves that the call writes false when the folder
    // was already there.
    created = true;
    EXPECT_TRUE(CreateFolderTree(a, created));
    EXPECT_FALSE(created);

    // The path leads back to a, which exists, yet x is made on the way and created says so.
    EXPECT_TRUE(CreateFolderTree(a + QStringLiteral("/x/.."), created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(FolderExists(a + QStringLiteral("/x")));

    // A relative name is refused, not created below the working folder.
    EXPECT_FALSE(CreateFolderTree(QStringLiteral("relative-name-that-does-not-exist"), created));
    EXPECT_FALSE(CreateFolderTree(QString(), created));

    // A file in the way of a parent: false, nothing thrown.
    const QString file = tree.File(QStringLiteral("file"));
    EXPECT_FALSE(CreateFolderTree(file + QStringLiteral("/sub"), created));

    EXPECT_TRUE(CreateFolder(a + QStringLiteral("/one")));
    EXPECT_FALSE(CreateFolder(a + QStringLiteral("/two/three"))); // no parents
    // Accepts a trailing slash, as CreateFolderTree does.
    EXPECT_TRUE(RemoveFolder(a + QStringLiteral("/one/")));
    EXPECT_FALSE(RemoveFolder(a)); // not empty
}

TEST(FileUtils, DeleteFolderStopsAtReadOnlyFilesUnlessForced)
{
    TempTree tree;
    const QString root = tree.Folder(QStringLiteral("t"));
    tree.File(QStringLiteral("t/s/data"));
    const QString locked = tree.File(QStringLiteral("t/s/locked"));
    MakeReadOnly(locked);

    // On POSIX systems, removing a file needs write permission on its folder, not on the file. The
    // refusal therefore comes from DeleteFolder's own check of the read-only file, and force
    // switches that check off. Whether "data" is still there is not tested, as that depends on the
    // order of deletion.
    EXPECT_FALSE(DeleteFolder(root, false));
    EXPECT_TRUE(IsFile(locked));
    EXPECT_TRUE(DeleteFolder(root, true));
    EXPECT_FALSE(PathExists(root));
    EXPECT_FALSE(DeleteFolder(root, true)); // gone
}

TEST(FileUtils, DeleteFolderContentNeverFollowsLinks)
{
    TempTree tree;
    const QString outside = tree.Folder(QStringLiteral("outside"));
    const QString precious = tree.File(QStringLiteral("outside/precious.dcm"), "keep");
    const QString precious2 = tree.File(QStringLiteral("outside/deep/more.dcm"), "keep");
    const QString root = tree.Folder(QStringLiteral("root"));
    tree.File(QStringLiteral("root/a.dcm"));
    tree.Folder(QStringLiteral("root/sub"));
    tree.Link(QStringLiteral("root/sub/out"), outside);    // a link leading out of the tree
    tree.Link(QStringLiteral("root/sub/loop"), root);      // a cycle
    tree.Link(QStringLiteral("root/file-link"), precious); // a link to a file outside

    // The links themselves are removed as plain entries, without force, and what they lead to
    // stays. Going through "out" would delete the files in outside, and going through "loop" would
    // lead back to root.
    EXPECT_TRUE(DeleteFolderContent(root, false));
    EXPECT_TRUE(IsFolderEmpty(root));
    EXPECT_TRUE(IsFile(precious));
    EXPECT_TRUE(IsFile(precious2));
    EXPECT_TRUE(FolderExists(outside));

    // The folder named by the caller being a link: refused, target untouched.
    const QString linkToOutside = tree.Link(QStringLiteral("alias"), outside);
    // Force is about read-only files; it does not lift the refusal of a link.
    EXPECT_FALSE(DeleteFolderContent(linkToOutside, true));
    EXPECT_FALSE(DeleteFolder(linkToOutside, true));
    EXPECT_TRUE(IsFile(precious));
}

TEST(FileUtils, FolderEmptiness)
{
    TempTree tree;
    const QString empty = tree.Folder(QStringLiteral("empty"));
    const QString hidden = tree.Folder(QStringLiteral("hidden"));
    tree.File(QStringLiteral("hidden/.dot"));
    EXPECT_TRUE(IsFolderEmpty(empty));
    // A dot file counts as content although ordinary listings hide it.
    EXPECT_FALSE(IsFolderEmpty(hidden));
    // False can also mean that there is no such folder, so it does not prove that something is
    // inside.
    EXPECT_FALSE(IsFolderEmpty(tree.Path(QStringLiteral("missing"))));
    EXPECT_TRUE(IsFolderWritable(empty));
    EXPECT_TRUE(IsFolderEmpty(empty)); // the probe file is gone again
    EXPECT_FALSE(IsFolderWritable(tree.Path(QStringLiteral("missing"))));
}

TEST(FileUtils, UniqueFileNames)
{
    TempTree tree;
    const QString a = tree.File(QStringLiteral("out/a.jpg"));
    tree.File(QStringLiteral("out/a_00001.jpg"));
    tree.Folder(QStringLiteral("out/b.jpg"));

    // The number goes before the extension, with five digits: a.jpg and a_00001.jpg are taken, so
    // the next name is a_00002.jpg. A free name comes back unchanged.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {a, tree.Path(QStringLiteral("out/a_00002.jpg"))},
        {tree.Path(QStringLiteral("out/new.jpg")), tree.Path(QStringLiteral("out/new.jpg"))},
        // A folder of that name cannot take the file either.
        {tree.Path(QStringLiteral("out/b.jpg")), tree.Path(QStringLiteral("out/b_00001.jpg"))},
        {tree.Path(QStringLiteral("out/noext")), tree.Path(QStringLiteral("out/noext"))},
        // A folder that does not exist: the name as it is, nothing created.
        {tree.Path(QStringLiteral("missing/x.jpg")), tree.Path(QStringLiteral("missing/x.jpg"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeUniqueFileName(c.in), c.out) << c.in.toStdString();
    // The returned names are taken at once, so asking again gives the next one.
    EXPECT_TRUE(IsFile(tree.Path(QStringLiteral("out/new.jpg"))));
    EXPECT_EQ(MakeUniqueFileName(tree.Path(QStringLiteral("out/new.jpg"))),
              tree.Path(QStringLiteral("out/new_00001.jpg")));
    // The call for missing/x.jpg above must not have made its parent folder.
    EXPECT_FALSE(PathExists(tree.Path(QStringLiteral("missing"))));
}

TEST(FileUtils, ParallelCallersNeverShareAName)
{
    TempTree tree;
    const QString file = tree.Path(QStringLiteral("export/img.png"));
    const QString folder = tree.Path(QStringLiteral("export/study"));
    // The parent has to exist before the threads start: in a missing folder MakeUniqueFileName
    // hands back the name as it is, and all callers would get the same one.
    tree.Folder(QStringLiteral("export"));

    std::mutex mutex;
    QStringList files, folders;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const QString f = MakeUniqueFileName(file);
                const QString d = MakeUniqueFolderName(folder);
                // Locked after both names have been obtained, so the calls under test really run
                // at the same time and the mutex guards just the two lists.
                std::lock_guard<std::mutex> lock(mutex);
                files.append(f);
                folders.append(d);
            }
        });
    }
    // The lists are read without the lock below, which is correct once all threads have ended.
    for (auto& th : threads)
        th.join();
    // A set drops duplicates, so 8 threads with 10 names each leave 80 entries if no name was
    // given out twice. This needs the check and the creation to be one step; with a gap between
    // them, two threads could find the same name free.
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 80);
    EXPECT_EQ(QSet<QString>(folders.begin(), folders.end()).size(), 80);
    for (const QString& d : folders)
        EXPECT_TRUE(FolderExists(d)) << d.toStdString();
}

TEST(FileUtils, UniqueFolderNames)
{
    TempTree tree;
    const QString study = tree.Folder(QStringLiteral("out/study"));
    // The number is put before the trailing slash, so "study/" becomes "study_00001/".
    EXPECT_EQ(MakeUniqueFolderName(study + QLatin1Char('/')), tree.Path(QStringLiteral("out/study_00001/")));
    EXPECT_TRUE(FolderExists(tree.Path(QStringLiteral("out/study_00001"))));
    // Free: returned unchanged and created, parents too.
    const QString fresh = tree.Path(QStringLiteral("out/new/series"));
    EXPECT_EQ(MakeUniqueFolderName(fresh), fresh);
    EXPECT_TRUE(FolderExists(fresh));
    // A file of that name blocks the folder as well.
    const QString file = tree.File(QStringLiteral("out/report"));
    // A numbered name ends with a slash even when the input had none, unlike the free name above,
    // which came back exactly as given.
    EXPECT_EQ(MakeUniqueFolderName(file), tree.Path(QStringLiteral("out/report_00001/")));
}

TEST(FileUtils, TemporaryNamesAndFolders)
{
    const QString temp = GetTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_TRUE(temp.endsWith(QLatin1Char('/')));
    // The slash is taken off before asking for the mode. 0700 lets no other user enter or list the
    // folder.
    EXPECT_EQ(ModeOf(RemoveTrailingBackslash(temp)), mode_t(0700));

    const QString path = MakeUniqueFilePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(GetFolderPart(path), temp);
    EXPECT_TRUE(path.endsWith(QStringLiteral(".tmp")));
    const QString name = GetFileNamePart(path);
    // The name is the process number, a tag and a unique part, joined by dashes. The unique part
    // can hold dashes itself, hence at least three pieces instead of exactly three.
    const QStringList pieces = name.split(QLatin1Char('-'));
    ASSERT_GE(pieces.size(), 3);
    // The number is filled up with zeros to four digits: process 42 gives "0042", which toUInt
    // reads as 42 again.
    EXPECT_GE(pieces[0].size(), 4);
    EXPECT_EQ(pieces[0].toUInt(), unsigned(::getpid()));
    EXPECT_EQ(pieces[1], QStringLiteral("crl"));
    EXPECT_TRUE(IsFile(path));
    // The file exists already when its name is returned, and no other user can read it.
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    ::unlink(QFile::encodeName(path).constData());

    TempTree tree;
    const QString named = MakeUniqueFilePath(tree.Path(), QStringLiteral("exp"), QStringLiteral(".dcm"));
    EXPECT_TRUE(GetFileNamePart(named).contains(QStringLiteral("-exp-")));
    EXPECT_TRUE(named.endsWith(QStringLiteral(".dcm")));
    EXPECT_NE(MakeUniqueFilePath(tree.Path()), MakeUniqueFilePath(tree.Path()));

    const QString folder = CreateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_EQ(ModeOf(RemoveTrailingBackslash(folder)), mode_t(0700));
    EXPECT_TRUE(DeleteFolder(folder, false));
}

TEST(FileUtils, AStartRemovesOnlyWhatNoRunningProcessUses)
{
    // Called first because it sets up this process's run folder, whose parent is where the
    // leftovers are placed below.
    const QString temp = GetTempFolder(); // this process's own folder, locked
    ASSERT_FALSE(temp.isEmpty());
    const QString base = GetFolderPart(RemoveTrailingBackslash(temp));
    EXPECT_EQ(GetFileNamePart(RemoveTrailingBackslash(temp)), QStringLiteral("run-%1").arg(::getpid()));
    // A number no process has: a child that has ended and been reaped.
    const pid_t ended = ::fork();
    // The child leaves through _exit, so it does not run the exit handlers or flush the buffers it
    // copied from the test process.
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const long long alive = 1; // init runs for as long as the system does

    // Builds what a run leaves behind: run-<pid> with a document inside and, if asked,
    // run-<pid>.lock beside it. The lock file is merely created here; nobody holds a lock on it.
    auto makeRun = [&](long long pid, bool lockFile) {
        const QString folder = base + QStringLiteral("run-%1").arg(pid);
        EXPECT_TRUE(CreateFolderTree(folder + QStringLiteral("/QuorvantisTemp")));
        QFile document(folder + QStringLiteral("/QuorvantisTemp/1.pdf"));
        EXPECT_TRUE(document.open(QIODevice::WriteOnly));
        if (lockFile) {
            QFile lock(base + QStringLiteral("run-%1.lock").arg(pid));
            EXPECT_TRUE(lock.open(QIODevice::WriteOnly));
        }
        return folder;
    };
    auto makeFile = [&](const QString& name) {
        QFile file(base + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return base + name;
    };
    const QString stale = makeRun(ended, true);
    // Without a lock file nothing shows that the folder is in use, so it has to go as well.
    const QString staleWithoutLock = makeRun(ended + 100000, false);
    // Another running instance: it holds its lock.
    const QString used = makeRun(alive, true);
    // A flock lock belongs to the opened file, not to the process. Opening the lock file here and
    // keeping it open lets the test itself stand in for the other instance.
    const int held = ::open(QFile::encodeName(base + QStringLiteral("run-1.lock")).constData(), O_RDWR);
    ASSERT_GE(held, 0);
    // LOCK_NB makes this fail at once instead of hanging the test if something else holds the
    // lock.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QString ownFile = MakeUniqueFilePath();
    const QString guid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // Loose files have no lock, so the number at the front of the name decides: this one belongs
    // to the ended child and goes, while 0001 names a running process and stays.
    const QString looseStale = makeFile(QStringLiteral("%1-crl-%2.tmp").arg(ended).arg(guid));
    const QString looseAlive = makeFile(QStringLiteral("0001-crl-%1.tmp").arg(guid));
    // Does not follow the pattern of a temporary file, so the cleanup must leave it alone.
    const QString other = makeFile(QStringLiteral("instance-0.sock"));

    RemoveStaleTempFolders();

    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("run-%1.lock").arg(ended)));
    EXPECT_FALSE(QFileInfo::exists(staleWithoutLock));
    EXPECT_FALSE(QFileInfo::exists(looseStale));
    EXPECT_TRUE(QFileInfo::exists(used + QStringLiteral("/QuorvantisTemp/1.pdf")));
    EXPECT_TRUE(QFileInfo::exists(ownFile));
    EXPECT_TRUE(QFileInfo::exists(looseAlive));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(FolderExists(temp));

    // Once the instance ended (its lock released), the next start removes its folder.
    ::close(held);
    // Process 1 is still running, yet its folder goes now: for run folders the lock decides, not
    // the process number.
    RemoveStaleTempFolders();
    EXPECT_FALSE(QFileInfo::exists(used));
    // These lie in the shared parent folder and not in a TempTree, so they are removed by hand.
    for (const QString& path : {ownFile, looseAlive, other})
        ::unlink(QFile::encodeName(path).constData());
}

TEST(FileUtils, ProgramFolders)
{
    EXPECT_TRUE(IsFile(GetModuleFilePath()));
    EXPECT_TRUE(GetAppDataProductFolder().endsWith(QStringLiteral("/Quorvantis/")));
    // An unknown folder number gives an empty string.
    EXPECT_EQ(GetSpecialFolder(12345), QString());
    // The program file exists but is no shortcut, so there is no target to return.
    EXPECT_TRUE(ResolveShortcut(GetModuleFilePath()).isEmpty());
}

TEST(FileUtils, ForeignNamesAreFoundLikeWindowsFindsThem)
{
    TempTree tree;
    const QString media = tree.Folder(QStringLiteral("cd"));
    const QString image = tree.File(QStringLiteral("cd/dicom/st000/im0001"));
    tree.File(QStringLiteral("secret"));
    // Backslashes separate folders, case is ignored and a leading backslash still means the media
    // folder, so both spellings reach cd/dicom/st000/im0001. The last row would find the file
    // "secret" beside cd if ".." were allowed to leave the media folder; the answer must be empty.
    const struct {
        const char* id;
        QString found;
    } cases[] = {
        {"DICOM\\ST000\\IM0001", image},
        {"\\dicom\\st000\\im0001", image},
        {"DICOM\\ST000\\IM0002", media + QStringLiteral("/DICOM/ST000/IM0002")}, // missing: the plain path
        {"..\\SECRET", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindForeignPathOnDisk(media, QString::fromUtf8(c.id)), c.found) << c.id;
}
