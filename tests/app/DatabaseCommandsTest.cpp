#include "tests/app/AppTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/frame/QuorvantisApp.h"
#include "database/QVDatabase.h"
#include "database/SQLiteDB.h"
#include "foundation/UITasks.h"
#include "platform/Profile.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <thread>

namespace {

// The text of the next message box, answered with `button` (0: Escape).
QString* AnswerNextBox(int button)
{
    auto* text = new QString;
    WhenModal([text, button](QDialog* d) {
        if (auto* label = DialogBuilder::Find<QLabel>(d, IDC_MSG_TEXT))
            *text = label->text();
        if (button == 0)
            d->reject();
        else
            DialogBuilder::Find<QAbstractButton>(d, button)->click();
    });
    return text;
}

QString Database(const QString& name)
{
    return NewTestFolder(QStringLiteral("dbcmd-") + name) + name;
}

} // namespace

TEST(DatabaseCommands, NewDatabaseNamesGetTheExtensionOnce)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a", "/tmp/a.qvdb"},
        {"/tmp/B.QVDB", "/tmp/B.QVDB"},
        {"/tmp/c.qvdb", "/tmp/c.qvdb"},
        {"/tmp/d.db", "/tmp/d.db.qvdb"},
    };
    for (const auto& [chosen, path] : cases)
        EXPECT_EQ(CQuorvantisApp::NewDatabasePath(QString::fromLatin1(chosen)), QString::fromLatin1(path)) << chosen;
}

TEST(DatabaseCommands, AFileThatIsNoDatabaseKeepsTheCurrentOne)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    const QString current = Database(QStringLiteral("current.qvdb"));
    ASSERT_TRUE(app.OpenDatabase(current));
    const QString text = Database(QStringLiteral("x.qvdb"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a database\n");
    }
    for (const QString& path : {text, NewTestFolder(QStringLiteral("a-folder.qvdb")), text + QStringLiteral("-gone")}) {
        std::unique_ptr<QString> shown(AnswerNextBox(IDOK));
        EXPECT_FALSE(app.OpenExistingDatabase(path)) << path.toStdString();
        EXPECT_TRUE(shown->startsWith(QStringLiteral("Database file can't be opened."))) << shown->toStdString();
        EXPECT_EQ(app.GetDatabase()->GetPath(), current);
    }
    // The text file was not touched by the check.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not a database\n"));
}

TEST(DatabaseCommands, TheFirstRecentDatabaseIsCheckedAndDisabled)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    ASSERT_TRUE(app.OpenDatabase(Database(QStringLiteral("one.qvdb"))));
    ASSERT_TRUE(app.OpenDatabase(Database(QStringLiteral("two.qvdb"))));
    for (int id = ID_RECENT_DATABASE_FIRST; id < ID_RECENT_DATABASE_FIRST + 2; ++id) {
        CCommandUI ui(id);
        ASSERT_TRUE(app.OnUpdateCmdUI(ui));
        EXPECT_EQ(ui.Enabled(), id != ID_RECENT_DATABASE_FIRST) << id;
        EXPECT_EQ(ui.Checked().value_or(false), id == ID_RECENT_DATABASE_FIRST) << id;
    }
}

TEST(DatabaseCommands, ImportCountsStudiesAndDeletingTheDatabaseOpensTheNextRecent)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    const QString next = Database(QStringLiteral("next.qvdb"));
    ASSERT_TRUE(app.OpenDatabase(next));
    const QString doomed = Database(QStringLiteral("doomed.qvdb"));
    ASSERT_TRUE(app.OpenDatabase(doomed));
    const QString folder = NewTestFolder(QStringLiteral("dbcmd-files"));
    QStringList files;
    for (int i = 1; i <= 3; ++i)
        files.append(WriteCtInto(folder, QStringLiteral("ct%1.dcm").arg(i), i));
    // The import reports its end through the UI-task queue, as at start-up.
    InstallUITaskIdleHandler();
    bool finished = false, committed = false;
    app.DoImportToCurrentDatabase(files, true, [&](bool all) {
        finished = true;
        committed = all;
    });
    ASSERT_TRUE(SpinUntil([&] { return finished; }, 60000));
    EXPECT_TRUE(committed);
    const std::shared_ptr<CQVDatabase> database = app.GetDatabase();
    ASSERT_EQ(database->GetStudies(QString(), 0, 0).size(), 1u);
    const QString storage = database->GetStorageFolder();
    ASSERT_TRUE(QFileInfo::exists(storage));

    std::unique_ptr<QString> question(AnswerNextBox(0));
    app.OnDeleteDatabase();
    EXPECT_EQ(*question, QStringLiteral("The current database contains 1 studies. Deleting the database will remove "
                                        "all studies permanently. Do you want to proceed?"));
    EXPECT_EQ(app.GetDatabase()->GetPath(), doomed) << "declined";

    std::unique_ptr<QString> confirmed(AnswerNextBox(IDOK));
    app.OnDeleteDatabase();
    EXPECT_FALSE(QFile::exists(doomed));
    EXPECT_FALSE(QFileInfo::exists(storage));
    EXPECT_EQ(app.GetDatabase()->GetPath(), next);
    EXPECT_EQ(app.GetRecentDatabases().front(), next);
}

// Files that cannot be copied into the database folder (a full disk; here a
// file stands where the folder must go), or a database that takes no more
// rows, are told in one message, and the import does not answer that
// everything was committed. The files themselves stay.
TEST(DatabaseCommands, AnImportThatCannotWriteEverythingSaysSoAndIsNotCommitted)
{
    const struct {
        const char* name;
        bool blockStorage;
        bool refuseRows;
        bool copy;
        const char* message; // %1: the storage folder, %2: the database
    } cases[] = {
        {"no room for the copies", true, false, true, "3 files could not be copied into the database folder %1: "},
        {"no room for the rows", false, true, false,
         "1 of 1 studies could not be written into the local database %2: constraint failed."},
    };
    for (const auto& c : cases) {
        ScopedApp scoped;
        CQuorvantisApp& app = scoped.app;
        ASSERT_TRUE(app.OpenDatabase(Database(QStringLiteral("full.qvdb"))));
        const std::shared_ptr<CQVDatabase> database = app.GetDatabase();
        if (c.blockStorage) {
            QFile blocker(database->GetStorageFolder());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        if (c.refuseRows)
            database->GetConnection()->Execute(
                QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON studies BEGIN SELECT RAISE(ABORT, 'no'); END"),
                {});
        const QString folder = NewTestFolder(QStringLiteral("dbcmd-full"));
        QStringList files;
        for (int i = 1; i <= 3; ++i)
            files.append(WriteCtInto(folder, QStringLiteral("ct%1.dcm").arg(i), i));
        InstallUITaskIdleHandler();
        std::unique_ptr<QString> message(AnswerNextBox(IDOK));
        bool finished = false, committed = true;
        app.DoImportToCurrentDatabase(files, c.copy, [&](bool all) {
            finished = true;
            committed = all;
        });
        ASSERT_TRUE(SpinUntil([&] { return finished; }, 60000)) << c.name;
        EXPECT_FALSE(committed) << c.name;
        const QString wanted =
            QString::fromUtf8(c.message)
                .replace(QStringLiteral("%1"), QDir::toNativeSeparators(database->GetStorageFolder()))
                .replace(QStringLiteral("%2"), QDir::toNativeSeparators(database->GetPath()));
        EXPECT_TRUE(message->startsWith(wanted)) << c.name << ": " << message->toStdString();
        for (const QString& file : files)
            EXPECT_TRUE(QFileInfo::exists(file)) << c.name;
    }
}

// Received files are filed from a worker in many small runs, and while one copy-failure box waits, further
// failures add none. A box still waiting when the window exits is dropped unshown; the next window's failure is
// still told.
TEST(DatabaseCommands, ACopyFailureIsToldAfterAnExitDroppedTheLastBoxUnshown)
{
    const QString folder = NewTestFolder(QStringLiteral("dbcmd-dropped-box"));
    const QStringList files{WriteCtInto(folder, QStringLiteral("ct.dcm"), 1)};
    // An import that copies, from a worker as the filing of received files runs: its box waits for the window.
    const auto importWithNoRoom = [&files](CQuorvantisApp& app, const QString& name) {
        ASSERT_TRUE(app.OpenDatabase(Database(name)));
        const std::shared_ptr<CQVDatabase> database = app.GetDatabase();
        QFile blocker(database->GetStorageFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        std::thread([&] { ImportPathsIntoDatabase(*database, files, true, std::stop_token()); }).join();
    };
    {
        ScopedApp first;
        importWithNoRoom(first.app, QStringLiteral("first.qvdb"));
        ASSERT_GT(PendingUIThreadTaskCount(), 0u);
    } // File > Exit drops the waiting box
    ScopedApp second;
    InstallUITaskIdleHandler();
    std::unique_ptr<QString> message(AnswerNextBox(IDOK));
    importWithNoRoom(second.app, QStringLiteral("second.qvdb"));
    EXPECT_TRUE(SpinUntil([&] { return !message->isEmpty(); }, 60000));
    EXPECT_TRUE(message->contains(QStringLiteral("could not be copied into the database folder")))
        << message->toStdString();
}

namespace {

QByteArray Md5Of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()
                                          : QByteArray();
}

struct RefusedFile {
    const char* name;
    QString path;
    const char* said; // a part of the message after "Database file can't be opened."
};

// Files no database path may be taken for: another program's SQLite file,
// one with a DBProperties table of its own, a truncated database of ours and
// a text file.
std::vector<RefusedFile> MakeRefusedFiles(const QString& folder)
{
    std::vector<RefusedFile> files;
    const auto sql = [](const QString& path, const QString& statements) {
        std::unique_ptr<CSQLiteDB> raw(CSQLiteDB::Open(path));
        EXPECT_EQ(raw->Execute(statements, {}), ISQLiteDB::kOk);
    };
    files.push_back({"notes", folder + QStringLiteral("notes.sqlite"), "is not a database of this program"});
    sql(files.back().path, QStringLiteral("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
                                          "INSERT INTO notes(text) VALUES ('keep me')"));
    files.push_back({"lookalike", folder + QStringLiteral("lookalike.qvdb"), "is not a database of this program"});
    sql(files.back().path,
        QStringLiteral("CREATE TABLE DBProperties (DBPropId TEXT, DBPropValue TEXT, UNIQUE (DBPropId));"
                       "CREATE TABLE studies(id INTEGER PRIMARY KEY, title TEXT)"));
    files.push_back({"truncated", folder + QStringLiteral("truncated.qvdb"), "is damaged"});
    {
        CQVDatabase damaged(files.back().path);
        EXPECT_TRUE(damaged.InitDatabase());
        damaged.RunInTransaction([&] {
            for (int i = 0; i < 400; ++i)
                damaged.GetConnection()->Query(QStringLiteral("INSERT INTO keywords(name) VALUES (?)"), {},
                                               QString(200, QLatin1Char('k')));
        });
    }
    QFile truncated(files.back().path);
    EXPECT_TRUE(truncated.resize(truncated.size() / 2));
    files.push_back({"text", folder + QStringLiteral("text.qvdb"), "is not a database of this program"});
    QFile text(files.back().path);
    EXPECT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a database\n");
    return files;
}

} // namespace

// Open and a start whose profile names the file: the file is refused with
// the reason and the file's name, is left byte for byte as it was, and the
// database open before stays current (at start-up, none is current and the
// tab shows that the file can't be opened).
TEST(DatabaseCommands, ForeignAndDamagedFilesAreRefusedAndNeverWritten)
{
    const QString folder = NewTestFolder(QStringLiteral("dbcmd-refused"));
    const std::vector<RefusedFile> files = MakeRefusedFiles(folder);
    // Each start's end stores its database, the refused file included: a
    // later start of the process would otherwise begin by telling of it.
    ForgetStoredDatabases();
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    for (const RefusedFile& file : files) {
        SCOPED_TRACE(file.name);
        const QByteArray md5 = Md5Of(file.path);
        {
            ScopedApp scoped;
            CQuorvantisApp& app = scoped.app;
            const QString current = Database(QStringLiteral("current.qvdb"));
            ASSERT_TRUE(app.OpenDatabase(current));
            std::unique_ptr<QString> shown(AnswerNextBox(IDOK));
            EXPECT_FALSE(app.OpenExistingDatabase(file.path));
            EXPECT_TRUE(shown->startsWith(QStringLiteral("Database file can't be opened.")));
            EXPECT_TRUE(shown->contains(file.path + QLatin1Char(' ') + QLatin1String(file.said)))
                << shown->toStdString();
            EXPECT_EQ(app.GetDatabase()->GetPath(), current);
            EXPECT_TRUE(app.GetDatabase()->HasConnection());
            EXPECT_EQ(app.GetRecentDatabases().front(), current);
        }
        {
            ScopedApp scoped;
            CQuorvantisApp& app = scoped.app;
            WriteProfileString(QString(), QStringLiteral("database"), file.path);
            app.LoadRecentDatabases();
            EXPECT_EQ(app.GetDatabase()->GetPath(), file.path);
            EXPECT_FALSE(app.GetDatabase()->HasConnection());
            EXPECT_TRUE(app.DatabaseFailureMessage().contains(file.path + QLatin1Char(' ') + QLatin1String(file.said)))
                << app.DatabaseFailureMessage().toStdString();
            CCommandUI remove(ID_DELETE_DATABASE);
            ASSERT_TRUE(app.OnUpdateCmdUI(remove));
            EXPECT_FALSE(remove.Enabled());
        }
        ForgetStoredDatabases();
        EXPECT_EQ(Md5Of(file.path), md5);
        EXPECT_FALSE(QFileInfo::exists(file.path + QStringLiteral("-journal")));
    }
}
