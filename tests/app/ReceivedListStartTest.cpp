// A start whose list of received files to file is not what the program
// wrote there, or names a damaged file: the window still comes, File > Exit
// still ends the process within seconds, and what lies on the disk is left as
// it was. Each start runs in a child process of this test program, as the
// program itself runs: a start held for good or an exit that waits for a
// parse shows as a child that does not end.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/FileState.h"

#include "app/frame/MainFrame.h"
#include "dicom/network/ReceivedJournal.h"
#include "foundation/AsideFiles.h"
#include "foundation/UITasks.h"
#include "platform/AppFolders.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const char kChildVariable[] = "QV_RECEIVED_LIST_CHILD";

} // namespace

// The child: a start, File > Exit once the window has come and its start-up work is under way, and the end of the
// process as the program ends it. It writes how long the exit took.
TEST(ReceivedListStart, Child)
{
    if (qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP() << "only runs as a child of the other tests of this file";
    QElapsedTimer exit;
    {
        ScopedApp s;
        ASSERT_TRUE(s.app.InitInstance({}));
        ASSERT_TRUE(s.app.HasMainWindow());
        // The list has been read (off the window's thread) and the import of what it names handed to its
        // background task.
        ASSERT_TRUE(DrainUntil([&] { return s.app.ReceivedFilingResumed() && PendingUIThreadTaskCount() == 0; }, 60s));
        QTimer::singleShot(0, [&] {
            exit.start();
            CCommandRouter::SendCommand(s.app.GetMainFrames().front(), ID_APP_EXIT);
            // The windows are closed; a window never shown offscreen ends no event loop by its closing.
            QCoreApplication::quit();
        });
        QApplication::exec();
        s.app.ExitInstance();
        if (s.app.LeftTasksRunning()) {
            std::printf("exit took %lld ms, tasks left running\n", static_cast<long long>(exit.elapsed()));
            std::fflush(nullptr);
            EndProcessJournals();
            std::_Exit(0);
        }
    }
    std::printf("exit took %lld ms\n", static_cast<long long>(exit.elapsed()));
}

namespace {

// Runs the child and answers how long its exit took (-1 when it never got there) with its output.
std::pair<qint64, QString> StartAndExit()
{
    const auto [code, output] = RunTestInChild(QStringLiteral("ReceivedListStart.Child"),
                                               {{QString::fromLatin1(kChildVariable), QStringLiteral("1")}});
    static const QRegularExpression took(QStringLiteral("exit took ([0-9]+) ms"));
    const QRegularExpressionMatch match = took.match(output);
    if (code != 0 || !match.hasMatch())
        return {-1, output};
    return {match.captured(1).toLongLong(), output};
}

// Settings of a start that receives nothing itself and files what the list names into its storage folder.
void SaveStorageFolder(const QString& storage)
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    manager.Load();
    settings::DicomServers* servers = manager.GetDicomServers();
    servers->SetFolder(storage);
    servers->SetAcceptReceivingStudies(false);
    servers->SetAutoAddDatabase(true);
    servers->SetDeleteAfterClosingApplication(false);
    manager.Save();
}

// The exit is a few seconds at most on an idle machine; the bound allows for a loaded one.
constexpr qint64 kExitLimitMs = 30000;

} // namespace

TEST(ReceivedListStart, WhateverLiesAtTheListsNameTheWindowComesAndExitsAtOnce)
{
    if (!qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP();
    const QString storage = NewTestFolder(QStringLiteral("list-storage"));
    SaveStorageFolder(storage);
    const QString received = storage + QStringLiteral("CT.1.2.826.0.1.3680043.9.84.1.dcm");
    ASSERT_TRUE(WriteBytes(received, "bytes of a received file"));
    const QByteArray line = '+' + QUrl::toPercentEncoding(received, "/") + '\n';
    const QString list = ReceivedJournalPath();
    const QByteArray name = QFile::encodeName(list);
    ASSERT_TRUE(QDir().mkpath(AppFolders::DataFolder()));

    enum class Kind { Fifo, LinkToDevice, Folder, HundredMegabytes };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {
        {"a FIFO", Kind::Fifo},
        {"a link to /dev/zero", Kind::LinkToDevice},
        {"a folder", Kind::Folder},
        {"a file of 100 MB", Kind::HundredMegabytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetReceivedJournalForTests();
        QFile::remove(list);
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
            break;
        case Kind::LinkToDevice:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), list));
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkdir(list));
            break;
        case Kind::HundredMegabytes:
            ASSERT_TRUE(WriteSparse(list, line, off_t(100) << 20));
            break;
        }
        const FileState before = StateOf(list);
        const auto [exitMs, output] = StartAndExit();
        ASSERT_GE(exitMs, 0) << "the start or its exit never ended:\n" << output.toStdString();
        EXPECT_LT(exitMs, kExitLimitMs) << output.toStdString();
        EXPECT_TRUE(StateOf(list) == before) << "the list's name was written to";
        EXPECT_TRUE(QFileInfo::exists(received));
        if (c.kind == Kind::Folder)
            QDir().rmdir(list);
        else
            QFile::remove(list);
    }
}

// A file with a received instance's name that holds a gigabyte of zeros, listed for filing: the start refuses it
// as a folder scan would, and the exit never waits for it. The file stays where it is.
TEST(ReceivedListStart, ADamagedReceivedFileListedForFilingHoldsNoExit)
{
    if (!qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP();
    const QString storage = NewTestFolder(QStringLiteral("damaged-storage"));
    SaveStorageFolder(storage);
    const QString damaged = storage + QStringLiteral("CT.1.2.826.0.1.3680043.9.84.2.dcm");
    ASSERT_TRUE(WriteSparse(damaged, QByteArray(), off_t(1) << 30));
    ResetReceivedJournalForTests();
    ASSERT_TRUE(QDir().mkpath(AppFolders::DataFolder()));
    QFile::remove(ReceivedJournalPath());
    ASSERT_TRUE(WriteBytes(ReceivedJournalPath(), '+' + QUrl::toPercentEncoding(damaged, "/") + '\n'));

    const auto [exitMs, output] = StartAndExit();
    ASSERT_GE(exitMs, 0) << "the start or its exit never ended:\n" << output.toStdString();
    EXPECT_LT(exitMs, kExitLimitMs) << output.toStdString();
    EXPECT_EQ(QFileInfo(damaged).size(), qint64(1) << 30);
    ResetReceivedJournalForTests();
    QFile::remove(ReceivedJournalPath());
}
