// Copies into the storage folder that no row came to name (an import killed
// before it committed) are removed by the next import; nothing else in or
// beside the storage folder is.
#include "tests/database/DatabaseTestSupport.h"

#include <QDirIterator>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The copies in the storage folder, relative to it.
QStringList StoredCopies(const QString& storage)
{
    QStringList copies;
    QDirIterator it(storage, {QStringLiteral("image-*.dcm")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        copies << QDir(storage).relativeFilePath(it.next());
    copies.sort();
    return copies;
}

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
