// The program's temporaries beside the files it writes: recognised by name,
// and removed by the next clean-up once the process that wrote them is gone.
#include "foundation/AsideFiles.h"

#include "tests/foundation/TempTree.h"

#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tree.Path(QStringLiteral("data"))));
    const QString killedTarget = tree.File(QStringLiteral("killed/IM1.dcm"), "original");
    tree.File(QStringLiteral("killed/.IM1.dcm.keep"), "not a temporary");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::shared_ptr<AsideWrite> write = BeginAsideWrite(killedTarget);
        QByteArray temporary = AsideTemporaryTemplate(killedTarget, u"edit");
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (!write || fd < 0 || ::write(fd, "half", 4) != 4)
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer got as far as its temporary";
    const QDir killed(tree.Path(QStringLiteral("killed")));
    const auto names = [](const QDir& dir) {
        QStringList list = dir.entryList(QDir::Files | QDir::Hidden);
        list.sort();
        return list;
    };
    ASSERT_EQ(names(killed).size(), 3);

    const QString livingTarget = tree.File(QStringLiteral("living/IM2.dcm"), "original");
    const std::shared_ptr<AsideWrite> living = BeginAsideWrite(livingTarget);
    ASSERT_TRUE(living);
    QByteArray temporary = AsideTemporaryTemplate(livingTarget, u"edit");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);

    EXPECT_EQ(RemoveStaleAsideTemporaries(), 1);
    EXPECT_EQ(names(killed), (QStringList{QStringLiteral(".IM1.dcm.keep"), QStringLiteral("IM1.dcm")}));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(temporary)));
    EXPECT_EQ(RemoveStaleAsideTemporaries(), 0) << "the killed writer's journal went with its temporary";
    QFile::remove(QFile::decodeName(temporary));
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}
