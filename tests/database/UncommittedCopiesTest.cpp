// Copies into the storage folder that no row came to name (an import killed
// before it committed) are removed by the next import; nothing else in or
// beside the storage folder is.
#include "tests/database/DatabaseTestSupport.h"

#include <QDirIterator>

#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList RowPaths(CQVDatabase& db)
{
    QStringList paths;
    db.GetConnection()->Query(QStringLiteral("SELECT path FROM images"), [&](const SQLiteRow& row) {
        paths << QDir(db.GetStorageFolder()).relativeFilePath(db.ResolveStoredPath(CellText(row, 0)));
        return ISQLiteDB::kOk;
    });
    paths.sort();
    return paths;
}

} // namespace

TEST(UncommittedCopies, TheNextImportRemovesAKilledImportsCopiesAndNothingElse)
{
    OpenDatabase o;
    CQVDatabase& db = *o.db;
    const QString storage = db.GetStorageFolder();
    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.1"), {"CT"}, 2), true), ISQLiteDB::kOk);
    const QStringList committed = StoredCopies(storage);
    ASSERT_EQ(committed, (QStringList{QStringLiteral("f-00000/image-000000000.dcm"),
                                      QStringLiteral("f-00000/image-000000001.dcm")}));

    // A journal of an ended process that names what no killed import of this
    // program left behind: a forged one, one whose import committed before
    // its lines were struck off, one that noted a number it never took.
    const QString user = o.folder + QStringLiteral("/user");
    WriteFile(user + QStringLiteral("/report.pdf"), "%PDF the user's report");
    WriteFile(user + QStringLiteral("/image-000009000.dcm"), "the user's own DICOM file");
    enum Kind { None, File, Folder, Link };
    struct Case {
        const char* what;
        const char* path; // made relative to the storage folder
        Kind kind;
        const char* line;
    };
    const Case cases[] = {
        {"a copy a row names", "", None, "f-00000/image-000000001.dcm"},
        {"a number taken since by a living import", "", None, "f-00000/image-000000002.dcm"},
        {"a file of the user in a storage sub-folder", "f-00000/notes.txt", File, "f-00000/notes.txt"},
        {"a file of the user outside the storage folder", "", None, "../user/report.pdf"},
        {"an absolute path", "", None, "/etc/hostname"},
        {"a storage sub-folder", "", None, "f-00000"},
        {"a folder with a copy's name", "f-00000/image-000000900.dcm", Folder, "f-00000/image-000000900.dcm"},
        {"a link with a copy's name", "f-00000/image-000000901.dcm", Link, "f-00000/image-000000901.dcm"},
        {"a copy's name in a linked sub-folder", "f-00009", Link, "f-00009/image-000009000.dcm"},
    };
    QByteArray journal;
    for (const Case& c : cases) {
        const QString path = storage + QLatin1Char('/') + QString::fromUtf8(c.path);
        if (c.kind == File)
            WriteFile(path, QByteArray("the user's bytes: ") + c.what);
        else if (c.kind == Folder)
            ASSERT_TRUE(QDir().mkpath(path));
        else if (c.kind == Link)
            ASSERT_TRUE(QFile::link(
                QString::fromUtf8(c.path) == QLatin1String("f-00009") ? user : user + QStringLiteral("/report.pdf"),
                path));
        journal += QByteArray(c.line) + '\n';
    }
    WriteFile(storage + QStringLiteral("/.pending-copies/4242-forged00.journal"), journal);

    // A living import's copy, made in a transaction still open while another
    // thread cleans up, is not a killed one's, though the ended journal
    // named its number too.
    QString living;
    bool livingKept = false;
    int removedMeanwhile = -1;
    try {
        db.RunInTransaction([&] {
            living = db.CopyToStorage(o.folder + QStringLiteral("/1.2.1/s0/i0.dcm"));
            std::thread([&] { removedMeanwhile = db.RemoveUncommittedCopies(); }).join();
            livingKept = QFileInfo::exists(db.ResolveStoredPath(living));
            throw std::runtime_error("the import is abandoned");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(living, QStringLiteral("f-00000\\image-000000002.dcm"));
    EXPECT_TRUE(livingKept) << "the living import's copy";
    EXPECT_EQ(removedMeanwhile, 0);
    EXPECT_EQ(QDir(storage + QStringLiteral("/.pending-copies"))
                  .entryList({QStringLiteral("4242-*")}, QDir::Files | QDir::Hidden),
              QStringList())
        << "the forged journal was read and removed";

    // An import killed in the middle of its study: two copies made, no row.
    const CQVDatabase::ImportStudy killedStudy = MakeStudy(o.folder, QStringLiteral("1.2.2"), {"MR"}, 2);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CQVDatabase own(db.GetPath());
        if (!own.InitDatabase())
            ::_exit(1);
        own.RunInTransaction([&] {
            for (const CQVDatabase::ImportObject& object : killedStudy.series[0].objects)
                if (own.CopyToStorage(object.path).isEmpty())
                    ::_exit(2);
            ::kill(::getpid(), SIGKILL);
        });
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import got as far as its copies";
    ASSERT_EQ(StoredCopies(storage).size(), 4);

    ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.3"), {"US"}, 1), true), ISQLiteDB::kOk);
    EXPECT_EQ(RowPaths(db).join(u' ').toStdString(), StoredCopies(storage).join(u' ').toStdString())
        << "every copy left has its row";
    EXPECT_EQ(StoredCopies(storage).size(), 3);
    EXPECT_EQ(ReadFile(user + QStringLiteral("/report.pdf")), "%PDF the user's report");
    EXPECT_EQ(ReadFile(user + QStringLiteral("/image-000009000.dcm")), "the user's own DICOM file");
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc/hostname")));
    for (const Case& c : cases) {
        const QString path = storage + QLatin1Char('/') + QString::fromUtf8(c.path);
        const QFileInfo info(path);
        if (c.kind == File)
            EXPECT_EQ(ReadFile(path), QByteArray("the user's bytes: ") + c.what) << c.what;
        else if (c.kind == Folder)
            EXPECT_TRUE(info.isDir() && !info.isSymLink()) << c.what;
        else if (c.kind == Link)
            EXPECT_TRUE(info.isSymLink()) << c.what;
    }
}

// Whatever path an ended journal names a row's file by, the file stays: a
// link to its sub-folder or to the file itself (relative or absolute), a
// sub-folder that is a link elsewhere, a storage folder that is itself a
// link, a second hard link of the file. Both roads to the clean-up are
// taken: the next import, and a start that opens the database. A copy no
// row names goes all the same.
TEST(UncommittedCopies, AFileARowNamesStaysWhicheverPathAJournalNamesItBy)
{
    enum Kind { RelativeLink, AbsoluteLink, HardLink };
    struct Case {
        const char* what;
        bool storageLinked; // the storage folder is a link to a folder elsewhere
        const char* name;   // made in the storage folder, and the journal's line
        Kind kind;
        const char* target; // of the link or hard link: "STORAGE" the storage folder's real path, "USER" the user's
    };
    const Case cases[] = {
        {"a relative link to a row's folder", false, "f-00042", RelativeLink, "f-00000"},
        {"an absolute link to a row's folder", false, "f-00042", AbsoluteLink, "STORAGE/f-00000"},
        {"a relative link to a row's folder through its parent", false, "f-00042", RelativeLink,
         "../Clinic.qvstorage/f-00000"},
        {"a relative link to a row's file", false, "f-00000/image-000000042.dcm", RelativeLink, "image-000000001.dcm"},
        {"an absolute link to a row's file", false, "f-00000/image-000000042.dcm", AbsoluteLink,
         "STORAGE/f-00000/image-000000001.dcm"},
        {"a sub-folder linked to a folder of the user a row names a file in", false, "f-00042", AbsoluteLink, "USER"},
        {"a linked storage folder, a link to a row's folder in its real place", true, "f-00042", AbsoluteLink,
         "STORAGE/f-00000"},
        {"a row's file in a linked storage folder", true, "", HardLink, ""},
        {"a second hard link of a row's file", false, "f-00000/image-000000042.dcm", HardLink,
         "STORAGE/f-00000/image-000000001.dcm"},
    };
    enum Road { NextImport, Start };
    for (const Road road : {NextImport, Start}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road == NextImport ? "the next import, " : "a start, ") + c.what);
            OpenDatabase o;
            CQVDatabase& db = *o.db;
            const QString storage = db.GetStorageFolder();
            const QString real = o.folder + QStringLiteral("/elsewhere");
            if (c.storageLinked) {
                ASSERT_TRUE(QDir(storage).removeRecursively());
                ASSERT_TRUE(QDir().mkpath(real));
                ASSERT_TRUE(QFile::link(real, storage));
            }
            const QString storageReal = c.storageLinked ? real : storage;
            // Rows: three copies, and a file of the user's with a copy's name
            // imported where it lies.
            ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.1"), {"CT"}, 3), true), ISQLiteDB::kOk);
            const QString user = o.folder + QStringLiteral("/user");
            CQVDatabase::ImportStudy linked = MakeStudy(o.folder, QStringLiteral("1.2.2"), {"MR"}, 1);
            linked.series[0].objects[0].path = user + QStringLiteral("/image-000042000.dcm");
            WriteFile(linked.series[0].objects[0].path, "the user's file a row names");
            ASSERT_EQ(db.AddStudy(linked, false), ISQLiteDB::kOk);
            std::map<QString, QByteArray> rows; // every row's file and its bytes
            db.GetConnection()->Query(QStringLiteral("SELECT path FROM images"), [&](const SQLiteRow& row) {
                const QString path = db.ResolveStoredPath(CellText(row, 0));
                rows[path] = ReadFile(path);
                return ISQLiteDB::kOk;
            });
            ASSERT_EQ(rows.size(), 4u);

            QString line = QString::fromUtf8(c.name);
            const QString planted = storage + QLatin1Char('/') + line;
            const QString target = QString::fromUtf8(c.target)
                                       .replace(QStringLiteral("STORAGE"), storageReal)
                                       .replace(QStringLiteral("USER"), user);
            if (line.isEmpty())
                line = QStringLiteral("f-00000/image-000000001.dcm");
            else if (c.kind == HardLink)
                ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(planted).constData()), 0);
            else
                ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(planted).constData()), 0);
            if (line == QLatin1String("f-00042"))
                line += QLatin1String(target == user ? "/image-000042000.dcm" : "/image-000000001.dcm");
            WriteFile(storage + QStringLiteral("/f-00000/image-000000077.dcm"), "a copy no row names");
            WriteFile(storage + QStringLiteral("/.pending-copies/4242-killed00.journal"),
                      (line + QStringLiteral("\nf-00000/image-000000077.dcm\n")).toUtf8());

            if (road == NextImport) {
                ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.3"), {"US"}, 1), false), ISQLiteDB::kOk);
            } else {
                CQVDatabase started(db.GetPath());
                ASSERT_TRUE(started.InitDatabase());
                started.RemoveUncommittedCopies();
            }

            EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/f-00000/image-000000077.dcm")))
                << "the copy no row names";
            EXPECT_EQ(QDir(storage + QStringLiteral("/.pending-copies"))
                          .entryList({QStringLiteral("4242-*")}, QDir::Files | QDir::Hidden),
                      QStringList())
                << "the ended journal was read and removed";
            for (const auto& [path, bytes] : rows)
                EXPECT_TRUE(ReadFile(path) == bytes) << "changed or gone: " << path.toStdString();
            const QFileInfo plantedInfo(planted);
            if (c.name[0] != '\0')
                EXPECT_TRUE(plantedInfo.isSymLink() || plantedInfo.isFile()) << "what the journal's line named";
            EXPECT_EQ(Scalar(db.GetConnection(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            db.GetConnection()->Query(QStringLiteral("SELECT path FROM images"), [&](const SQLiteRow& row) {
                EXPECT_TRUE(QFileInfo::exists(db.ResolveStoredPath(CellText(row, 0))))
                    << CellText(row, 0).toStdString();
                return ISQLiteDB::kOk;
            });
        }
    }
}

// Only a regular file of a journal's size is read as a journal: what another
// file named *.journal holds removes nothing, and the file stays.
TEST(UncommittedCopies, OnlyARegularJournalOfBoundedSizeIsRead)
{
    enum Kind { Huge, Link, Fifo };
    const std::pair<Kind, const char*> kinds[] = {
        {Huge, "a file far larger than any import's journal"},
        {Link, "a link to a journal elsewhere"},
        {Fifo, "a FIFO"},
    };
    for (const auto& [kind, what] : kinds) {
        SCOPED_TRACE(what);
        OpenDatabase o;
        CQVDatabase& db = *o.db;
        const QString storage = db.GetStorageFolder();
        const QString copy = storage + QStringLiteral("/f-00000/image-000000077.dcm");
        WriteFile(copy, "a copy no row names");
        const QByteArray line = "f-00000/image-000000077.dcm\n";
        const QString journal = storage + QStringLiteral("/.pending-copies/4242-killed00.journal");
        QDir().mkpath(QFileInfo(journal).absolutePath());
        if (kind == Huge) {
            WriteFile(journal, line);
            ASSERT_TRUE(QFile::resize(journal, 100 * 1024 * 1024)); // sparse: no disk taken
        } else if (kind == Link) {
            WriteFile(o.folder + QStringLiteral("/elsewhere.journal"), line);
            ASSERT_TRUE(QFile::link(o.folder + QStringLiteral("/elsewhere.journal"), journal));
        } else {
            ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
        }
        ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.1"), {"CT"}, 1), false), ISQLiteDB::kOk);
        EXPECT_EQ(ReadFile(copy), "a copy no row names");
        EXPECT_TRUE(QFileInfo(journal).isSymLink() || QFileInfo::exists(journal));
    }
}

// The storage folder is a link, and it is pointed at another folder while a
// killed import's copies are being removed: the clean-up opened the folder
// the link led to at first, and keeps every file a row names there, whatever
// the link's name leads to meanwhile. The copy no row names there goes.
TEST(UncommittedCopies, ARowsFileStaysWhenTheStorageFolderIsPointedElsewhereMeanwhile)
{
    enum Now { ACopy, AnEmptyFolder, Nothing };
    const std::pair<Now, const char*> nows[] = {
        {ACopy, "a copy of the storage folder (the same names, other files)"},
        {AnEmptyFolder, "an empty folder"},
        {Nothing, "nothing"},
    };
    enum Road { NextImport, Start };
    for (const Road road : {NextImport, Start}) {
        for (const auto& [now, what] : nows) {
            SCOPED_TRACE(std::string(road == NextImport ? "the next import, " : "a start, ") +
                         "the link then leads to " + what);
            OpenDatabase o;
            CQVDatabase& db = *o.db;
            const QString storage = db.GetStorageFolder();
            const QString first = o.folder + QStringLiteral("/first");
            ASSERT_TRUE(QDir(storage).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(first));
            ASSERT_TRUE(QFile::link(first, storage));
            ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.1"), {"CT", "MR"}, 6), true), ISQLiteDB::kOk);
            std::map<QString, QByteArray> rows; // every row's file (in the first folder) and its bytes
            QByteArray journal;
            db.GetConnection()->Query(QStringLiteral("SELECT path FROM images"), [&](const SQLiteRow& row) {
                const QString relative = CellText(row, 0).replace(QLatin1Char('\\'), QLatin1Char('/'));
                rows[first + QLatin1Char('/') + relative] = ReadFile(db.ResolveStoredPath(CellText(row, 0)));
                journal += relative.toUtf8() + '\n';
                return ISQLiteDB::kOk;
            });
            ASSERT_EQ(rows.size(), 12u);

            const QString second = o.folder + QStringLiteral("/second");
            if (now == ACopy) {
                for (const auto& [path, bytes] : rows)
                    WriteFile(second + path.mid(first.size()), "another copy of " + bytes);
            } else if (now == AnEmptyFolder) {
                ASSERT_TRUE(QDir().mkpath(second));
            }
            // A journal of a killed import that names every row's file (its
            // import committed before its lines were struck off) and a copy no
            // row names.
            WriteFile(storage + QStringLiteral("/f-00000/image-000000077.dcm"), "a copy no row names");
            WriteFile(storage + QStringLiteral("/.pending-copies/4242-killed00.journal"),
                      journal + "f-00000/image-000000077.dcm\n");

            CQVDatabase started(db.GetPath());
            ASSERT_TRUE(started.InitDatabase());
            CQVDatabase& sweeping = road == NextImport ? db : started;
            int held = 0;
            sweeping.StorageSweepGate().Set([&](int, const CTestGate::StopRequested&) {
                ++held;
                const QByteArray link = QFile::encodeName(storage);
                const QByteArray replacement = link + ".new";
                if (now == Nothing) {
                    ASSERT_EQ(::unlink(link.constData()), 0);
                } else {
                    ASSERT_EQ(::symlink(QFile::encodeName(second).constData(), replacement.constData()), 0);
                    ASSERT_EQ(::rename(replacement.constData(), link.constData()), 0);
                }
            });
            if (road == NextImport) {
                ASSERT_EQ(db.AddStudy(MakeStudy(o.folder, QStringLiteral("1.2.3"), {"US"}, 1), false), ISQLiteDB::kOk);
            } else {
                started.RemoveUncommittedCopies();
            }
            sweeping.StorageSweepGate().Set({});
            EXPECT_EQ(held, 1) << "the clean-up reached the rows' files";

            for (const auto& [path, bytes] : rows)
                EXPECT_TRUE(ReadFile(path) == bytes) << "changed or gone: " << path.toStdString();
            EXPECT_FALSE(QFileInfo::exists(first + QStringLiteral("/f-00000/image-000000077.dcm")))
                << "the copy no row names";
            if (now == ACopy) {
                for (const auto& [path, bytes] : rows)
                    EXPECT_EQ(ReadFile(second + path.mid(first.size())), "another copy of " + bytes);
            }
        }
    }
}
