// The program's temporaries beside the files it writes: recognised by name,
// and removed by the next clean-up once the process that wrote them is gone.
// Nothing else a journal names is ever removed.
#include "foundation/AsideFiles.h"

#include "platform/AppFolders.h"
#include "tests/foundation/TempTree.h"
#include "tests/support/ChildTest.h"

#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// XDG_DATA_HOME pointed at a folder of the test for its lifetime.
class DataHome
{
public:
    explicit DataHome(const QString& folder) : m_old(qgetenv("XDG_DATA_HOME")) { Set(folder); }
    ~DataHome()
    {
        if (m_old.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_old);
    }
    static void Set(const QString& folder) { qputenv("XDG_DATA_HOME", QFile::encodeName(folder)); }

private:
    QByteArray m_old;
};

QString JournalFolder()
{
    return AppFolders::DataFolder() + QStringLiteral("/pending-writes");
}

QStringList Journals()
{
    return QDir(JournalFolder()).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden);
}

QStringList Names(const QString& folder)
{
    QStringList list = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    list.sort();
    return list;
}

// Runs `body` in a child that kills itself once it returns true; answers the
// temporary the child left, read back from the pipe (empty when the child
// did not get that far).
QString InAKilledWriter(const std::function<bool(QByteArray& temporary)>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        QByteArray temporary;
        if (!body(temporary))
            ::_exit(1);
        (void)!::write(pipeFds[1], temporary.constData(), std::size_t(temporary.size()));
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    ::close(pipeFds[1]);
    QByteArray temporary;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        temporary.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status))
        return {};
    return QFile::decodeName(temporary);
}

// An aside write of `target` that is half done when the writer dies.
bool HalfWrite(const QString& target, QByteArray& temporary)
{
    // Held on purpose: the kill comes while the write is under way.
    static std::unique_ptr<AsideWrite> write;
    write = BeginAsideWrite(target, u"edit");
    if (write->Descriptor() < 0 || ::write(write->Descriptor(), "half", 4) != 4)
        return false;
    temporary = write->Temporary();
    return true;
}

} // namespace

TEST(AsideFiles, TheProgramsTemporariesAreKnownByName)
{
    const std::pair<const char*, bool> cases[] = {
        {".IM1.dcm.qvedit-Ab12Cd", true}, {".IM1.dcm.qvanon-zz99ZZ", true}, {".IM1.dcm.a1B2c3.part", true},
        {"IM1.dcm.qvedit-Ab12Cd", false}, {".IM1.dcm.qvedit-Ab12", false},  {".IM1.dcm.qvedit-Ab12Cd.dcm", false},
        {".qvedit-Ab12Cd", false},        {".hidden.dcm", false},           {".IM1.dcm.QVEDIT-Ab12Cd", false},
        {".IM1.dcm.qv-Ab12Cd", false},
    };
    for (const auto& [name, temporary] : cases)
        EXPECT_EQ(IsProgramTemporaryName(QString::fromLatin1(name)), temporary) << name;
}

// A writer killed with its temporary half written: the next clean-up removes
// that temporary and its journal; the temporary of a write still under way
// in a living process, and other hidden files, stay.
TEST(AsideFiles, AKilledWritersTemporaryGoesALivingWritersStays)
{
    TempTree tree;
    const DataHome data(tree.Path(QStringLiteral("data")));
    const QString killedTarget = tree.File(QStringLiteral("killed/IM1.dcm"), "original");
    tree.File(QStringLiteral("killed/.IM1.dcm.keep"), "not a temporary");
    const QString killed = InAKilledWriter([&](QByteArray& temporary) { return HalfWrite(killedTarget, temporary); });
    ASSERT_FALSE(killed.isEmpty()) << "the writer got as far as its temporary";
    ASSERT_EQ(Names(tree.Path(QStringLiteral("killed"))).size(), 3);

    const QString livingTarget = tree.File(QStringLiteral("living/IM2.dcm"), "original");
    const std::unique_ptr<AsideWrite> living = BeginAsideWrite(livingTarget, u"edit");
    ASSERT_GE(living->Descriptor(), 0);
    ::close(living->Descriptor());

    EXPECT_EQ(RemoveStaleAsideTemporaries(), 1);
    EXPECT_EQ(Names(tree.Path(QStringLiteral("killed"))),
              (QStringList{QStringLiteral(".IM1.dcm.keep"), QStringLiteral("IM1.dcm")}));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(living->Temporary())));
    EXPECT_EQ(RemoveStaleAsideTemporaries(), 0) << "the killed writer's journal went with its temporary";
    QFile::remove(QFile::decodeName(living->Temporary()));
}

// A journal of an ended process names only what the clean-up may remove
// when a writer of the program wrote it; a forged or damaged one names
// anything. Every file the program did not make stays byte for byte, and
// the killed writer's own temporary beside them goes.
TEST(AsideFiles, ACleanUpRemovesOnlyTheExactTemporaryAWriterMade)
{
    TempTree tree;
    const DataHome data(tree.Path(QStringLiteral("data")));
    const QString docs = tree.Folder(QStringLiteral("Docs"));
    const QString report = tree.File(QStringLiteral("Docs/report.pdf"), "%PDF-1.4 the report");
    const QString killed = InAKilledWriter([&](QByteArray& temporary) { return HalfWrite(report, temporary); });
    ASSERT_FALSE(killed.isEmpty());

    enum Kind { None, File, Folder, Link };
    struct Case {
        const char* what;
        const char* file; // made in the tree
        Kind kind;
        const char* line; // written to the forged journal; "@" stands for the tree
    };
    const Case cases[] = {
        {"the user's file itself", "", None, "@/Docs/report.pdf"},
        {"a backup whose name ends like a received file", "Docs/.report.pdf.backup.part", File, "@/Docs/report.pdf"},
        {"a name that looks like a writer's kind", "Docs/.report.pdf.qvbackup-2024v1", File, "@/Docs/report.pdf"},
        {"a temporary-shaped name the line does not name", "Docs/.report.pdf.qvedit-Ab12Cd", File, "@/Docs/report.pdf"},
        {"a file in the folder above a folder's line", ".Docs.qvedit-Zz99Zz", File, "@/Docs"},
        {"a received-shaped file above a folder's line", ".Docs.abc123.part", File, "@/Docs/"},
        {"a folder of the temporaries' shape", "Docs/.old.qvedit-Dir123", Folder, "@/Docs/.old.qvedit-Dir123"},
        {"a link of the temporaries' shape to the user's file", "Docs/.pic.qvedit-Lnk123", Link,
         "@/Docs/.pic.qvedit-Lnk123"},
        {"a relative line", "Docs/.rel.qvedit-Rel123", File, "Docs/.rel.qvedit-Rel123"},
        {"a line struck off again", "Docs/.gone.qvedit-Str123", File,
         "@/Docs/.gone.qvedit-Str123\n-@/Docs/.gone.qvedit-Str123"},
        {"a line cut short by a kill", "Docs/.cut.qvedit-Cut123", File, ""},
    };
    QByteArray journal;
    const QByteArray root = QFile::encodeName(tree.Path());
    for (const Case& c : cases) {
        if (c.kind == File)
            tree.File(QString::fromUtf8(c.file), QByteArray("user's bytes: ") + c.what);
        else if (c.kind == Folder)
            tree.File(QString::fromUtf8(c.file) + QStringLiteral("/inside.txt"), "in the folder");
        else if (c.kind == Link)
            tree.Link(QString::fromUtf8(c.file), report);
        if (*c.line)
            journal += QByteArray(c.line).replace('@', root) + '\n';
    }
    journal += root + "/Docs/.cut.qvedit-Cut123"; // no line end: the writer died writing the line
    QDir().mkpath(JournalFolder());
    QFile forged(JournalFolder() + QStringLiteral("/4242-forged00.journal"));
    ASSERT_TRUE(forged.open(QIODevice::WriteOnly));
    forged.write(journal);
    forged.close();

    EXPECT_EQ(RemoveStaleAsideTemporaries(), 1);
    EXPECT_FALSE(QFile::exists(killed)) << "the killed writer's temporary";
    for (const Case& c : cases) {
        const QString path = tree.Path(QString::fromUtf8(c.file));
        const QFileInfo info(path);
        if (c.kind == None)
            continue;
        if (c.kind == Folder) {
            QFile inside(path + QStringLiteral("/inside.txt"));
            EXPECT_TRUE(inside.open(QIODevice::ReadOnly)) << c.what;
            EXPECT_EQ(inside.readAll(), "in the folder") << c.what;
            continue;
        }
        if (c.kind == Link) {
            EXPECT_TRUE(info.isSymLink()) << c.what;
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.what << ": gone";
        EXPECT_EQ(file.readAll(), QByteArray("user's bytes: ") + c.what) << c.what;
    }
    QFile original(report);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), "%PDF-1.4 the report");
    EXPECT_TRUE(Journals().isEmpty()) << "the ended journals went: " << Journals().join(u' ').toStdString();
}

// A writer killed in the middle of a write finds its temporary removed by
// the next clean-up whatever happened to the process and its data folder
// before: forked from a process with a journal open, its data folder
// changed after an earlier write, or its journal removed by hand.
TEST(AsideFiles, AKilledWritersTemporaryIsFoundWhereverItsJournalWent)
{
    TempTree tree;
    const DataHome data(tree.Path(QStringLiteral("data")));
    const QString target = tree.File(QStringLiteral("files/IM1.dcm"), "original");
    const QString earlier = tree.File(QStringLiteral("files/IM0.dcm"), "original");
    // The parent's own write is under way while its children write: its
    // journal is open and locked by this process.
    const std::unique_ptr<AsideWrite> parents = BeginAsideWrite(earlier, u"edit");
    ASSERT_GE(parents->Descriptor(), 0);
    ::close(parents->Descriptor());

    const QString ownData = tree.Path(QStringLiteral("data"));
    const QString otherData = tree.Path(QStringLiteral("other-data"));
    struct Case {
        const char* what;
        std::function<void()> beforeTheWrite; // in the child, after a first complete write
        QString swept;                        // the data folder the next start uses
    };
    const Case cases[] = {
        {"forked from a writer", nullptr, ownData},
        {"after its data folder changed", [&] { DataHome::Set(otherData); }, otherData},
        {"after its journal was removed by hand",
         [] {
             for (const QString& name : Journals())
                 QFile::remove(JournalFolder() + QLatin1Char('/') + name);
         },
         ownData},
    };
    for (const Case& c : cases) {
        const QString temporary = InAKilledWriter([&](QByteArray& made) {
            if (c.beforeTheWrite) {
                // A first write of the child's own, complete, opens the
                // child's journal before anything changes.
                std::unique_ptr<AsideWrite> first = BeginAsideWrite(earlier, u"edit");
                if (first->Descriptor() < 0)
                    return false;
                ::close(first->Descriptor());
                ::unlink(first->Temporary().constData());
                first.reset();
                c.beforeTheWrite();
            }
            return HalfWrite(target, made);
        });
        ASSERT_FALSE(temporary.isEmpty()) << c.what;
        DataHome::Set(c.swept);
        EXPECT_EQ(RemoveStaleAsideTemporaries(), 1) << c.what;
        EXPECT_FALSE(QFile::exists(temporary)) << c.what << ": " << temporary.toStdString();
        DataHome::Set(ownData);
        EXPECT_TRUE(QFile::exists(QFile::decodeName(parents->Temporary()))) << c.what << ": the living write's";
    }
    ::unlink(parents->Temporary().constData());
}

// A process that ends normally leaves no journal behind.
TEST(AsideFiles, AProcessThatEndsNormallyTakesItsJournalAlong)
{
    TempTree tree;
    const QString data = tree.Path(QStringLiteral("data"));
    const QString target = tree.File(QStringLiteral("IM1.dcm"), "original");
    const auto [code, out] = RunTestInChild(
        QStringLiteral("AsideFiles.EndingNormallyChild"),
        {{QStringLiteral("QV_ASIDE_CHILD_DATA"), data}, {QStringLiteral("QV_ASIDE_CHILD_TARGET"), target}});
    ASSERT_EQ(code, 0) << out.toStdString();
    ASSERT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    const DataHome home(data);
    EXPECT_EQ(Journals(), QStringList());
}

TEST(AsideFiles, EndingNormallyChild)
{
    const QByteArray target = qgetenv("QV_ASIDE_CHILD_TARGET");
    if (target.isEmpty())
        GTEST_SKIP() << "only runs as a child of AProcessThatEndsNormallyTakesItsJournalAlong";
    DataHome::Set(QFile::decodeName(qgetenv("QV_ASIDE_CHILD_DATA")));
    const std::unique_ptr<AsideWrite> write = BeginAsideWrite(QFile::decodeName(target), u"edit");
    ASSERT_GE(write->Descriptor(), 0);
    ASSERT_EQ(Journals().size(), 1) << "the write is journalled";
    ::close(write->Descriptor());
    ASSERT_EQ(::rename(write->Temporary().constData(), target.constData()), 0);
}
