#include "StoreTestSender.h"
#include "tests/support/FileState.h"

#include "dicom/network/ReceivedFile.h"
#include "dicom/network/ReceivedJournal.h"
#include "dicom/network/dstorscp.h"
#include "platform/AppFolders.h"
#include "settings/DicomServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ReceivedFiles, OnlyUidsOfDigitsAndDotsMayNameAFile)
{
    const struct {
        std::string uid;
        bool valid;
    } cases[] = {
        {"1.2.3", true},
        {"1.2.840.10008.5.1.4.1.1.2", true},
        {"0", true},
        {std::string(64, '1'), true},
        {std::string(65, '1'), false},
        {"", false},
        {"1..2", false},
        {"1.2.", false},
        {".1.2", false},
        {"../../evil", false},
        {"x/../../../evil", false},
        {"/evil", false},
        {"1.2.3 ", false},
        {std::string("1.2\0.3", 6), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUid(c.uid), c.valid) << '"' << c.uid << '"';

    EXPECT_EQ(PathDirectlyIn(QStringLiteral("/s"), QStringLiteral("CT.1.dcm")), QStringLiteral("/s/CT.1.dcm"));
    EXPECT_EQ(PathDirectlyIn(QStringLiteral("/s/"), QStringLiteral("CT.1.dcm")), QStringLiteral("/s/CT.1.dcm"));
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("../x"), QStringLiteral("a") + QChar(0)})
        EXPECT_TRUE(PathDirectlyIn(QStringLiteral("/s"), bad).isEmpty()) << bad.toStdString();
    EXPECT_TRUE(PathDirectlyIn(QString(), QStringLiteral("CT.1.dcm")).isEmpty());
}

TEST(ReceivedFiles, AnIncomingFileIsHiddenUntilCommittedAndGoneOtherwise)
{
    QTemporaryDir dir;
    const QString final = dir.filePath(QStringLiteral("CT.1.2.dcm"));
    ASSERT_TRUE(WriteText(final, "old"));

    {
        CIncomingFile first(final);
        CIncomingFile second(final);
        ASSERT_TRUE(first.IsOpen() && second.IsOpen());
        // Two transfers of one instance never share a file; neither touches the final name.
        EXPECT_NE(first.TempPath(), second.TempPath());
        EXPECT_TRUE(QFileInfo(first.TempPath()).fileName().startsWith(QLatin1Char('.')));
        EXPECT_TRUE(first.TempPath().endsWith(QLatin1String(".part")));
        EXPECT_EQ(QFileInfo(first.TempPath()).absolutePath(), QFileInfo(final).absolutePath());
        EXPECT_EQ(QFileInfo(first.TempPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        ASSERT_TRUE(WriteText(first.TempPath(), "first"));
        ASSERT_TRUE(WriteText(second.TempPath(), "second"));
        EXPECT_EQ(ReadAll(final), "old");
        EXPECT_TRUE(second.Commit());
        EXPECT_EQ(ReadAll(final), "second");
        // `first` breaks off: its bytes go with it.
    }
    EXPECT_EQ(Entries(dir.path()), QStringList{QStringLiteral("CT.1.2.dcm")});
    EXPECT_EQ(ReadAll(final), "second");

    CIncomingFile missingFolder(dir.filePath(QStringLiteral("no-such-folder/CT.1.dcm")));
    EXPECT_FALSE(missingFolder.IsOpen());
    EXPECT_FALSE(missingFolder.Error().isEmpty());
    EXPECT_FALSE(missingFolder.Commit());
}

TEST(ReceivedFiles, AStartRemovesTheTemporariesOfBrokenReceivesAndNothingElse)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString userFile = elsewhere.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(WriteText(userFile, "the user's"));
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        // What killed receives leave.
        {".CT.1.2.dcm.Ab12Cd.part", true},
        {".UNKNOWN.1.2.3.dcm.zzzzzz.part", true},
        {".RP.1.2.826.0.1.3680043.9.9.dcm.000000.part", true},
        {".SR_d.1.2.dcm.AAAAAA.part", true},
        // A user's own hidden ".part" files, and names only near the receive's.
        {".notes.part", false},
        {".thesis.tex.backup.part", false},
        {".photo.jpg.abc123.part", false},
        {".CT.1.2.dcm.Ab12C.part", false},
        {".CT.1.2.dcm.Ab12Cde.part", false},
        {".CT.1.2.dcm.Ab-2Cd.part", false},
        {".CT.1..2.dcm.Ab12Cd.part", false},
        {".CT.1.2.dcm.Ab12Cd.part.part", false},
        {".CT.1.2.DCM.Ab12Cd.part", false},
        {".C-T.1.2.dcm.Ab12Cd.part", false},
        {"..1.2.dcm.Ab12Cd.part", false},
        {".CT.dcm.Ab12Cd.part", false},
        {"CT.1.2.dcm.Ab12Cd.part", false},
        {"notes.part", false},
        {"CT.1.4.dcm", false},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(WriteText(dir.filePath(QString::fromLatin1(c.name)), c.name));
    // A link of the receive's shape to a user's file: neither goes.
    const QString link = dir.filePath(QStringLiteral(".CT.9.dcm.Ab12Cd.part"));
    ASSERT_TRUE(QFile::link(userFile, link));
    // A receive still running (in this process; another one locks alike).
    CIncomingFile running(dir.filePath(QStringLiteral("CT.1.3.dcm")));
    ASSERT_TRUE(running.IsOpen());
    ASSERT_TRUE(WriteText(running.TempPath(), "arriving"));

    int expectedRemoved = 0;
    for (const auto& c : cases)
        expectedRemoved += c.removed ? 1 : 0;
    EXPECT_EQ(RemoveAbandonedIncomingFiles(dir.path()), expectedRemoved);
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(QFileInfo::exists(path), !c.removed) << c.name;
        if (!c.removed) {
            EXPECT_EQ(ReadAll(path), c.name);
        }
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(userFile), "the user's");
    EXPECT_TRUE(running.Commit());
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("CT.1.3.dcm"))), "arriving");
    EXPECT_EQ(RemoveAbandonedIncomingFiles(dir.path()), 0);
}

TEST(ReceivedFiles, EveryRoadNamesAnInstanceAlike)
{
    EXPECT_EQ(ReceivedInstanceName(UID_CTImageStorage, "1.2.3"), QStringLiteral("CT.1.2.3.dcm"));
    EXPECT_EQ(ReceivedInstanceName("1.2.3.4.5.6", "1.2.3"), QStringLiteral("UNKNOWN.1.2.3.dcm"));
    EXPECT_EQ(ReceivedInstanceName(UID_CTImageStorage, "1.2.x"), QString());

    // The class a WADO-RS reply's file names itself: from its meta header, padded or not.
    std::string file(128, '\0');
    file += "DICM";
    const auto element = [&](std::uint16_t number, const char* vr, const std::string& value) {
        file += std::string{'\x02', '\0', char(number & 0xff), char(number >> 8)} + vr;
        if (std::string(vr) == "OB")
            file += std::string{'\0', '\0', char(value.size()), '\0', '\0', '\0'};
        else
            file += std::string{char(value.size()), '\0'};
        file += value;
    };
    element(0x0001, "OB", std::string{'\0', '\1'});
    element(0x0002, "UI", std::string(UID_CTImageStorage) + '\0');
    element(0x0003, "UI", "1.2.3");
    EXPECT_EQ(MetaHeaderSopClassUid(file), UID_CTImageStorage);
    EXPECT_EQ(MetaHeaderSopClassUid(file.substr(0, 160)), "");
    EXPECT_EQ(MetaHeaderSopClassUid("not a DICOM file"), "");
}

namespace {

// A fresh list, as at a first start.
void ForgetTheList()
{
    ResetReceivedJournalForTests();
    QFile::remove(ReceivedJournalPath());
}

void AppendToTheList(const QByteArray& lines)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ReceivedJournalPath()).path()));
    QFile journal(ReceivedJournalPath());
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write(lines);
}

} // namespace

TEST(ReceivedJournal, WhatWasListedAndNotFiledIsTakenOverAtTheNextStart)
{
    ForgetTheList();
    QTemporaryDir root;
    // Characters the list encodes in the folder's name.
    const QString storage = root.filePath(QStringLiteral("pacs 4 %"));
    ASSERT_TRUE(QDir().mkpath(storage));
    QStringList files;
    for (const char* name : {"CT.1.dcm", "CT.2.dcm", "CT.3.dcm", "MR.4.dcm"}) {
        files.push_back(storage + QLatin1Char('/') + QString::fromLatin1(name));
        ASSERT_TRUE(WriteText(files.back(), "x"));
    }
    ASSERT_TRUE(ListUnfiledReceivedFiles({files[0], files[1]}));
    ASSERT_TRUE(ListUnfiledReceivedFiles({files[2], files[3]}));
    EXPECT_EQ(UnfiledReceivedFileCount(), 4);
    MarkReceivedFilesFiled({files[0]});
    QFile::remove(files[2]); // gone meanwhile: nothing to file
    // A kill in the middle of a write leaves an unfinished line.
    AppendToTheList("-/some/where/CT.1");

    // The next start.
    ResetReceivedJournalForTests();
    EXPECT_EQ(TakeOverReceivedFiles({storage}, true).unfiled, (QStringList{files[1], files[3]}));
    EXPECT_EQ(UnfiledReceivedFileCount(), 2);
    // Until filed they stay listed, also across another start.
    ResetReceivedJournalForTests();
    EXPECT_EQ(TakeOverReceivedFiles({storage}, true).unfiled, (QStringList{files[1], files[3]}));
    MarkReceivedFilesFiled({files[1], files[3]});
    EXPECT_EQ(QFileInfo(ReceivedJournalPath()).size(), 0);
    ResetReceivedJournalForTests();
    EXPECT_TRUE(TakeOverReceivedFiles({storage}, true).unfiled.isEmpty());
}

// The list names the files the next start files into the database (hard-linking them) and deletes at exit: it
// is trusted only with received files in the storage folder. Every other line goes and its file stays as it is.
TEST(ReceivedJournal, AListNamingOtherFilesTakesOverNoneOfThem)
{
    QTemporaryDir root;
    const QString storage = root.filePath(QStringLiteral("pacs"));
    const QString home = root.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(storage + QStringLiteral("/sub")) && QDir().mkpath(home));
    const QString received = storage + QStringLiteral("/CT.1.2.3.dcm");
    ASSERT_TRUE(WriteText(received, "received"));
    const QString homeDicom = home + QStringLiteral("/CT.1.2.4.dcm");
    const QString linkOut = storage + QStringLiteral("/CT.1.2.5.dcm");
    const QString linkedFolder = storage + QStringLiteral("/linked");
    const struct {
        const char* what;
        QString path;
        QByteArray bytes; // written when not empty
    } others[] = {
        {"a user's DICOM file of the received shape elsewhere", homeDicom, "user dicom"},
        {"a user's PDF", home + QStringLiteral("/report.pdf"), "%PDF-1.4"},
        {"a user's text", home + QStringLiteral("/notes.txt"), "notes"},
        {"a file in the storage folder not named as received", storage + QStringLiteral("/notes.txt"), "kept"},
        {"a received name in a folder below", storage + QStringLiteral("/sub/CT.1.2.6.dcm"), "below"},
        {"out through '..'", storage + QStringLiteral("/../home/CT.1.2.4.dcm"), {}},
        {"a link out of the storage folder", linkOut, {}},
        {"through a linked folder", linkedFolder + QStringLiteral("/CT.1.2.4.dcm"), {}},
        {"a folder", storage + QStringLiteral("/sub"), {}},
        {"a relative path", QStringLiteral("CT.1.2.3.dcm"), {}},
    };
    for (const auto& o : others) {
        if (!o.bytes.isEmpty()) {
            ASSERT_TRUE(WriteText(o.path, o.bytes)) << o.what;
        }
    }
    ASSERT_TRUE(QFile::link(homeDicom, linkOut));
    ASSERT_TRUE(QFile::link(home, linkedFolder));

    for (const char sign : {'+', '!', 'x'}) {
        SCOPED_TRACE(sign);
        ForgetTheList();
        QByteArray lines;
        for (const QString& path : QStringList{received} + [&] {
                 QStringList paths;
                 for (const auto& o : others)
                     paths.push_back(o.path);
                 return paths;
             }())
            lines += sign + QUrl::toPercentEncoding(path, "/") + '\n';
        AppendToTheList(lines);

        const TakenOverReceivedFiles taken = TakeOverReceivedFiles({storage}, true);
        EXPECT_EQ(sign == '+' ? taken.unfiled : taken.toDelete, QStringList{received});
        EXPECT_TRUE((sign == '+' ? taken.toDelete : taken.unfiled).isEmpty());
        // Dropped from the list too: the start after this one finds only the received file.
        ResetReceivedJournalForTests();
        const TakenOverReceivedFiles again = TakeOverReceivedFiles({storage}, true);
        EXPECT_EQ(again.unfiled + again.toDelete, QStringList{received});
        for (const auto& o : others) {
            if (!o.bytes.isEmpty()) {
                EXPECT_EQ(ReadAll(o.path), o.bytes) << o.what;
            }
        }
        EXPECT_TRUE(QFileInfo(linkOut).isSymLink());
    }
    ForgetTheList();
}

TEST(ReceivedJournal, FilesToDeleteAtExitOutliveAKillAndGoWithTheNextExit)
{
    ForgetTheList();
    QTemporaryDir storage;
    QStringList files;
    for (const char* name : {"CT.1.dcm", "CT.2.dcm", "CT.3.dcm"}) {
        files.push_back(storage.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(WriteText(files.back(), "x"));
    }
    // One filed and to delete, one received without filing and to delete, one still waiting.
    ASSERT_TRUE(ListUnfiledReceivedFiles({files[0], files[2]}));
    MarkReceivedFilesForDeletionAtExit({files[0]});
    MarkReceivedFilesForDeletionAtExit({files[1]});
    EXPECT_EQ(UnfiledReceivedFileCount(), 1);

    // Killed: the next start is told both, and keeps them recorded until its exit.
    ResetReceivedJournalForTests();
    TakenOverReceivedFiles taken = TakeOverReceivedFiles({storage.path()}, true);
    EXPECT_EQ(taken.unfiled, QStringList{files[2]});
    EXPECT_EQ(taken.toDelete, (QStringList{files[0], files[1]}));
    // Killed again before its exit.
    ResetReceivedJournalForTests();
    taken = TakeOverReceivedFiles({storage.path()}, true);
    EXPECT_EQ(taken.toDelete, (QStringList{files[0], files[1]}));
    // That exit deleted them: the record goes, what waits stays.
    ForgetReceivedFilesDeletedAtExit();
    ResetReceivedJournalForTests();
    taken = TakeOverReceivedFiles({storage.path()}, true);
    EXPECT_EQ(taken.unfiled, QStringList{files[2]});
    EXPECT_TRUE(taken.toDelete.isEmpty());

    // A start that is not to delete received files forgets the record and leaves the files.
    MarkReceivedFilesForDeletionAtExit({files[1]});
    ResetReceivedJournalForTests();
    EXPECT_TRUE(TakeOverReceivedFiles({storage.path()}, false).toDelete.isEmpty());
    ResetReceivedJournalForTests();
    EXPECT_TRUE(TakeOverReceivedFiles({storage.path()}, true).toDelete.isEmpty());
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    ForgetTheList();
}

// The exit judges each recorded file on the terms it was recorded with, in the process that recorded it and in the
// next start after a kill alike: one received without filing goes unless a row of the database names it; one filed,
// or listed for filing after its record, goes only while the storage folder holds its data, and never while a row
// names it; one the database could not judge stays recorded for the next exit.
TEST(ReceivedJournal, TheExitJudgesEachRecordOnItsOwnTermsAlsoAfterAKill)
{
    using Verdict = ReceivedFileInDatabase;
    enum class Recorded { Unfiled, Filed, UnfiledThenListed };
    enum class Fate { Deleted, Kept, Undecided };
    const struct {
        const char* name;
        Recorded recorded;
        Verdict verdict;
        Fate fate;
    } cases[] = {
        {"received without filing", Recorded::Unfiled, Verdict::NotNamed, Fate::Deleted},
        {"received without filing, a row names it", Recorded::Unfiled, Verdict::Named, Fate::Kept},
        {"received without filing, the database unreadable", Recorded::Unfiled, Verdict::Unknown, Fate::Undecided},
        {"filed, the storage folder holds it", Recorded::Filed, Verdict::Held, Fate::Deleted},
        {"filed, the storage folder no longer holds it", Recorded::Filed, Verdict::NotNamed, Fate::Kept},
        {"filed, a row names it", Recorded::Filed, Verdict::Named, Fate::Kept},
        {"filed, the database unreadable", Recorded::Filed, Verdict::Unknown, Fate::Undecided},
        {"received without filing, then listed for filing and held", Recorded::UnfiledThenListed, Verdict::Held,
         Fate::Deleted},
        {"received without filing, then listed for filing and not held", Recorded::UnfiledThenListed, Verdict::NotNamed,
         Fate::Kept},
    };
    for (const bool killed : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (killed ? ", killed before the exit" : ""));
            ForgetTheList();
            QTemporaryDir storage;
            const QString received = storage.filePath(QStringLiteral("CT.1.2.3.dcm"));
            ASSERT_TRUE(WriteText(received, "received"));
            TakeOverReceivedFiles({storage.path()}, true); // the start
            switch (c.recorded) {
            case Recorded::Unfiled:
                MarkReceivedFilesForDeletionAtExit({received});
                break;
            case Recorded::Filed:
                ASSERT_TRUE(ListUnfiledReceivedFiles({received}));
                MarkReceivedFilesForDeletionAtExit({received}, true);
                break;
            case Recorded::UnfiledThenListed:
                MarkReceivedFilesForDeletionAtExit({received});
                ASSERT_TRUE(ListUnfiledReceivedFiles({received}));
                break;
            }
            if (killed) {
                ResetReceivedJournalForTests();
                TakeOverReceivedFiles({storage.path()}, true);
            }
            WorkOffReceivedFilesAtExit(
                true, QStringLiteral("current.qvdb"), [&c](const QString&, const QString&, bool) { return c.verdict; },
                std::chrono::steady_clock::time_point::max());
            EXPECT_EQ(QFileInfo::exists(received), c.fate != Fate::Deleted);
            // What stays recorded is judged again by the next exit, also after another start.
            const std::size_t recorded = c.fate == Fate::Undecided ? 1 : 0;
            EXPECT_EQ(ReceivedFilesToDeleteAtExit().size(), recorded);
            ResetReceivedJournalForTests();
            EXPECT_EQ(std::size_t(TakeOverReceivedFiles({storage.path()}, true).toDelete.size()), recorded);
        }
    ForgetTheList();
}

// A filed file received again waits for the database once more; the list's rewrites (each start's, each exit's)
// keep it listed, so a start after a kill files it.
TEST(ReceivedJournal, AFileReceivedAgainAfterItsRecordStaysListedAcrossRewrites)
{
    ForgetTheList();
    QTemporaryDir storage;
    const QString received = storage.filePath(QStringLiteral("CT.1.2.3.dcm"));
    ASSERT_TRUE(WriteText(received, "received"));
    TakeOverReceivedFiles({storage.path()}, true);
    ASSERT_TRUE(ListUnfiledReceivedFiles({received}));
    MarkReceivedFilesForDeletionAtExit({received}, true);
    ASSERT_TRUE(ListUnfiledReceivedFiles({received})); // received again
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ResetReceivedJournalForTests(); // killed
        EXPECT_EQ(TakeOverReceivedFiles({storage.path()}, true).unfiled.join(QLatin1Char(' ')).toStdString(),
                  received.toStdString());
    }
    ForgetTheList();
}

namespace {

// Another process of this user that writes the list while it runs (a second window started alone, a command-line
// import): its lines carry its name, and it holds the lock that tells others it runs until it ends.
class OtherProcess
{
public:
    explicit OtherProcess(bool running = true)
    {
        static int count = 0;
        m_name = QByteArray::number(900000 + ++count) + "-00000000000abcde";
        if (!running)
            return;
        const QString folder = AppFolders::DataFolder() + QStringLiteral("/received-owners");
        QDir().mkpath(folder);
        const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + QString::fromLatin1(m_name) + ".lock");
        m_fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~OtherProcess() { End(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    bool Runs() const { return m_fd >= 0; }
    // Killed: its lock goes with it.
    void End()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // A line as an earlier version writes it: a mark names its database by path alone.
    QByteArray Line(char sign, const QString& path, const QString& database = QString()) const
    {
        QByteArray line = sign + QUrl::toPercentEncoding(path, "/") + ' ' + m_name;
        if (!database.isEmpty())
            line += ' ' + QUrl::toPercentEncoding(database, "/");
        return line + '\n';
    }
    // A mark whose database field (MarkFieldFor) names the database's file as well.
    QByteArray Mark(const QString& path, const QByteArray& field) const
    {
        return 'k' + QUrl::toPercentEncoding(path, "/") + ' ' + m_name + ' ' + field + '\n';
    }

private:
    QByteArray m_name;
    int m_fd = -1;
};

// The last field of the mark this program writes for `received` and the database file `database` (its path and the
// identity of its file), as another process would write it; the list is left empty.
QByteArray MarkFieldFor(const QString& received, const QString& database)
{
    ForgetTheList();
    if (!MarkReceivedFilesKept({received}, database))
        return QByteArray();
    QByteArray line = ReadAll(ReceivedJournalPath()).trimmed();
    ForgetTheList();
    return line.mid(line.lastIndexOf(' ') + 1);
}

// The marks the list holds, line by line.
QList<QByteArray> MarksInTheList()
{
    QList<QByteArray> marks;
    for (const QByteArray& line : ReadAll(ReceivedJournalPath()).split('\n'))
        if (line.startsWith('k'))
            marks.push_back(line);
    return marks;
}

} // namespace

// Two windows started alone share the list: neither one's start nor its exit takes, judges or drops what the other
// listed and recorded while it runs; once that one has ended (killed), the next start takes its records over.
TEST(ReceivedJournal, TheRecordsOfAnotherProcessThatRunsAreNeitherTakenNorDropped)
{
    ForgetTheList();
    QTemporaryDir storage;
    QStringList files;
    for (const char* name : {"CT.1.dcm", "CT.2.dcm", "CT.3.dcm"}) {
        files.push_back(storage.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(WriteText(files.back(), "x"));
    }
    const QString& theirsWaiting = files[0];
    const QString& theirsToDelete = files[1];
    const QString& ours = files[2];
    OtherProcess other;
    ASSERT_TRUE(other.Runs());
    const QByteArray theirs = other.Line('+', theirsWaiting) + other.Line('x', theirsToDelete);
    AppendToTheList(theirs);

    // This start, its own receive filed and recorded, and its exit without a database.
    TakenOverReceivedFiles taken = TakeOverReceivedFiles({storage.path()}, true);
    EXPECT_TRUE(taken.unfiled.isEmpty());
    EXPECT_TRUE(taken.toDelete.isEmpty());
    ASSERT_TRUE(ListUnfiledReceivedFiles({ours}));
    MarkReceivedFilesFiled({ours}); // nothing of this process's waits: its lines go, not the other's
    EXPECT_TRUE(ReadAll(ReceivedJournalPath()).contains(theirs));
    MarkReceivedFilesForDeletionAtExit({ours});
    WorkOffReceivedFilesAtExit(true, QString(), {}, std::chrono::steady_clock::time_point::max());
    EXPECT_FALSE(QFileInfo::exists(ours));
    EXPECT_TRUE(QFileInfo::exists(theirsToDelete)) << "the other process's record was judged here";
    EXPECT_TRUE(ReadAll(ReceivedJournalPath()).contains(theirs));

    // Killed: the next start takes over what it listed and recorded.
    other.End();
    ResetReceivedJournalForTests();
    taken = TakeOverReceivedFiles({storage.path()}, true);
    EXPECT_EQ(taken.unfiled, QStringList{theirsWaiting});
    EXPECT_EQ(taken.toDelete, QStringList{theirsToDelete});
    ForgetTheList();
}

// A link import marks each received file it names, in whichever database, and the exit asks that database too: a
// file a row names is kept whichever database is current. A database that cannot be read now, or an import that
// may not have committed (of a process that runs, this one included), leaves the file recorded for the next exit;
// a mark whose database names nothing and whose process has ended goes.
TEST(ReceivedJournal, AFileALinkImportMarkedStaysWhileItsDatabaseNamesIt)
{
    using Verdict = ReceivedFileInDatabase;
    enum class Marker { ThisProcess, Ended, Running };
    enum class Fate { Deleted, Kept, Undecided };
    const struct {
        const char* name;
        Verdict current;
        Verdict second;
        Marker marker;
        Fate fate;
        bool markStays;
    } cases[] = {
        {"the second database names it", Verdict::NotNamed, Verdict::Named, Marker::ThisProcess, Fate::Kept, true},
        {"the second database names it, its import ended", Verdict::NotNamed, Verdict::Named, Marker::Ended, Fate::Kept,
         true},
        {"the second database cannot be read", Verdict::NotNamed, Verdict::Unknown, Marker::Ended, Fate::Undecided,
         true},
        {"the current one cannot be read, the second names it", Verdict::Unknown, Verdict::Named, Marker::Ended,
         Fate::Kept, true},
        {"no database names it, its import ended", Verdict::NotNamed, Verdict::NotNamed, Marker::Ended, Fate::Deleted,
         false},
        {"no database names it yet, its import is this process's", Verdict::NotNamed, Verdict::NotNamed,
         Marker::ThisProcess, Fate::Undecided, true},
        {"no database names it yet, its import runs in another process", Verdict::NotNamed, Verdict::NotNamed,
         Marker::Running, Fate::Undecided, true},
    };
    QTemporaryDir databases;
    const QString current = databases.filePath(QStringLiteral("current.qvdb"));
    const QString second = databases.filePath(QStringLiteral("second.qvdb"));
    ASSERT_TRUE(WriteText(current, "a database") && WriteText(second, "a database"));
    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    ASSERT_TRUE(QDir().mkpath(storage));
    const QString received = storage + QStringLiteral("/CT.1.2.826.0.1.3680043.9.87.1.dcm");
    const QByteArray mark = 'k' + QUrl::toPercentEncoding(received, "/") + ' ';
    ASSERT_TRUE(WriteText(received, "received"));
    const QByteArray secondField = MarkFieldFor(received, second);
    ASSERT_FALSE(secondField.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetTheList();
        ASSERT_TRUE(WriteText(received, "received"));
        TakeOverReceivedFiles({storage}, true); // the start
        MarkReceivedFilesForDeletionAtExit({received});
        OtherProcess other(c.marker == Marker::Running);
        if (c.marker == Marker::ThisProcess)
            ASSERT_TRUE(MarkReceivedFilesKept({received}, second));
        else
            AppendToTheList(other.Mark(received, secondField));
        QStringList asked;
        WorkOffReceivedFilesAtExit(
            true, current,
            [&](const QString&, const QString& database, bool) {
                asked << database;
                return database == current ? c.current : c.second;
            },
            std::chrono::steady_clock::time_point::max());
        EXPECT_TRUE(asked.contains(second));
        EXPECT_EQ(QFileInfo::exists(received), c.fate != Fate::Deleted);
        EXPECT_EQ(ReceivedFilesToDeleteAtExit().size(), c.fate == Fate::Undecided ? 1u : 0u);
        EXPECT_EQ(ReadAll(ReceivedJournalPath()).contains(mark), c.markStays);
    }
    QFile::remove(received);
    ForgetTheList();
}

namespace {

// A received file in the default storage folder, the one received files go to in these tests.
QString ReceivedFileInStorage(const char* uid)
{
    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    if (!QDir().mkpath(storage))
        return QString();
    const QString received = storage + QStringLiteral("/CT.") + QString::fromLatin1(uid) + QStringLiteral(".dcm");
    return WriteText(received, "received") ? received : QString();
}

// The name a process that has ended wrote its lines under, one for each `number`.
QByteArray EndedWriter(int number)
{
    return QByteArray::number(700000 + number % 100000) + '-' +
           QByteArray::number(quint64(number), 16).rightJustified(16, '0');
}

// Whether the file system of `path` keeps the birth time of its files.
bool KeepsBirthTimes(const QString& path)
{
    struct statx st {
    };
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &st) == 0 &&
           (st.stx_mask & STATX_BTIME) != 0;
}

} // namespace

// A link import marks every file the shared list records, whichever process listed or recorded it and whatever
// storage folder the importer's own settings name (a second window with settings of its own, a command-line import
// with another configuration, this window after its storage folder changed), and it finds the file whatever
// spelling the import gives its folder. A file of a received file's shape that the list does not record, outside
// the importer's storage folders, is passed over; an import made again adds no mark.
TEST(ReceivedJournal, ALinkImportMarksEveryFileTheListRecords)
{
    ForgetTheList();
    QTemporaryDir root;
    // A folder this process's settings do not name.
    const QString elsewhere = root.filePath(QStringLiteral("received elsewhere"));
    const QString throughLink = root.filePath(QStringLiteral("link to it"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, throughLink));
    const QString database = root.filePath(QStringLiteral("second.qvdb"));
    ASSERT_TRUE(WriteText(database, "a database"));
    enum class By { Running, Ended, ThisProcess, Nobody };
    const struct {
        const char* what;
        char sign;
        By by;
        bool throughLink; // the import names the folder through a link
        bool marked;
    } rows[] = {
        {"listed for filing by a process that runs", '+', By::Running, false, true},
        {"recorded for deletion by a process that ended", 'x', By::Ended, false, true},
        {"recorded for deletion once held, by a process that ended", '!', By::Ended, false, true},
        {"recorded for deletion by this process", 'x', By::ThisProcess, false, true},
        {"recorded by this process, its folder imported through a link", 'x', By::ThisProcess, true, true},
        {"of a received file's shape, recorded by nobody", '\0', By::Nobody, false, false},
    };
    const OtherProcess running;
    const OtherProcess ended(false);
    QStringList imported;
    QStringList names;
    QByteArray lines;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        names << QStringLiteral("CT.1.2.826.0.1.3680043.9.88.%1.dcm").arg(i + 1);
        const QString path = elsewhere + QLatin1Char('/') + names.back();
        ASSERT_TRUE(WriteText(path, "received"));
        imported << (rows[i].throughLink ? throughLink : elsewhere) + QLatin1Char('/') + names.back();
        switch (rows[i].by) {
        case By::Running:
            lines += running.Line(rows[i].sign, path);
            break;
        case By::Ended:
            lines += ended.Line(rows[i].sign, path);
            break;
        case By::ThisProcess:
            MarkReceivedFilesForDeletionAtExit({path});
            break;
        case By::Nobody:
            break;
        }
    }
    AppendToTheList(lines);
    for (const char* import : {"the import", "the same import made again"}) {
        SCOPED_TRACE(import);
        ASSERT_TRUE(MarkReceivedFilesKept(imported, database));
        const QList<QByteArray> marks = MarksInTheList();
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const auto count = std::count_if(marks.cbegin(), marks.cend(),
                                             [&](const QByteArray& m) { return m.contains(names[i].toLatin1()); });
            EXPECT_EQ(count, rows[i].marked ? 1 : 0) << rows[i].what;
        }
    }
    ForgetTheList();
}

// An exit that begins while the start still takes over a killed instance's records asks the take-over to stop (the
// exit never waits for it): it takes nothing, the list stays as it stands, and the next start takes the records
// over.
TEST(ReceivedJournal, ATakeOverAnExitStopsLeavesTheListForTheNextStart)
{
    ForgetTheList();
    QTemporaryDir storage;
    const OtherProcess killed(false);
    QStringList files;
    QByteArray lines;
    for (int i = 1; i <= 3; ++i) {
        files << storage.filePath(QStringLiteral("CT.1.2.826.0.1.3680043.9.90.%1.dcm").arg(i));
        ASSERT_TRUE(WriteText(files.back(), "received"));
        lines += killed.Line(i == 1 ? '+' : 'x', files.back());
    }
    AppendToTheList(lines);
    std::stop_source exiting;
    // The exit begins while the take-over is under way.
    ReceivedListTakeOverGate().Set([&exiting](int, const CTestGate::StopRequested&) { exiting.request_stop(); });
    const TakenOverReceivedFiles stopped = TakeOverReceivedFiles({storage.path()}, true, exiting.get_token());
    ReceivedListTakeOverGate().Set({});
    EXPECT_TRUE(stopped.unfiled.isEmpty());
    EXPECT_TRUE(stopped.toDelete.isEmpty());
    EXPECT_TRUE(ReceivedFilesToDeleteAtExit().empty());
    EXPECT_EQ(ReadAll(ReceivedJournalPath()), lines);

    ResetReceivedJournalForTests();
    const TakenOverReceivedFiles taken = TakeOverReceivedFiles({storage.path()}, true);
    EXPECT_EQ(taken.unfiled, QStringList{files[0]});
    EXPECT_EQ(taken.toDelete, files.mid(1));
    ForgetTheList();
}

// A link import marks a received file by the file it reaches, whatever path names it: a symbolic link to it with its
// name or another, a hard link with its name or another. The mark names the received file as the list records it,
// so the exit asks the database that links it; a copy of it under another name reaches another file and marks
// nothing. The import runs with settings naming another storage folder.
TEST(ReceivedJournal, ALinkImportMarksAReceivedFileByTheFileItReaches)
{
    QTemporaryDir root;
    const QString receive = root.filePath(QStringLiteral("receive"));
    const QString links = root.filePath(QStringLiteral("links"));
    ASSERT_TRUE(QDir().mkpath(receive) && QDir().mkpath(links));
    const QString second = root.filePath(QStringLiteral("second.qvdb"));
    ASSERT_TRUE(WriteText(second, "a database"));
    enum class Way { Symlink, HardLink, Copy };
    const struct {
        const char* what;
        Way way;
        bool otherName;
        bool marked;
    } rows[] = {
        {"a symbolic link with the received name", Way::Symlink, false, true},
        {"a symbolic link with another name", Way::Symlink, true, true},
        {"a hard link with the received name", Way::HardLink, false, true},
        {"a hard link with another name", Way::HardLink, true, true},
        {"a copy with another name", Way::Copy, true, false},
    };
    const OtherProcess ended(false);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        ForgetTheList();
        const QString name = QStringLiteral("CT.1.2.826.0.1.3680043.9.89.%1.dcm").arg(i + 1);
        const QString received = receive + QLatin1Char('/') + name;
        ASSERT_TRUE(WriteText(received, "received"));
        // A killed receive recorded it for deletion at exit; this start takes the record over.
        AppendToTheList(ended.Line('x', received));
        ASSERT_EQ(TakeOverReceivedFiles({receive}, true).toDelete, QStringList{received});
        const QString linked = links + QLatin1Char('/') + (rows[i].otherName ? QStringLiteral("image.dcm") : name);
        switch (rows[i].way) {
        case Way::Symlink:
            ASSERT_TRUE(QFile::link(received, linked));
            break;
        case Way::HardLink:
            ASSERT_EQ(::link(QFile::encodeName(received).constData(), QFile::encodeName(linked).constData()), 0);
            break;
        case Way::Copy:
            ASSERT_TRUE(QFile::copy(received, linked));
            break;
        }
        ASSERT_TRUE(MarkReceivedFilesKept({linked}, second));
        const QList<QByteArray> marks = MarksInTheList();
        EXPECT_EQ(marks.size(), rows[i].marked ? 1 : 0);
        if (rows[i].marked && !marks.isEmpty()) {
            EXPECT_TRUE(marks.front().startsWith('k' + QUrl::toPercentEncoding(received, "/") + ' '))
                << marks.front().toStdString();
        }
        // The second database names what it linked; no other database is current.
        QStringList asked;
        WorkOffReceivedFilesAtExit(
            true, QString(),
            [&](const QString& path, const QString& database, bool) {
                asked << database;
                return path == received && database == second ? ReceivedFileInDatabase::Named
                                                              : ReceivedFileInDatabase::NotNamed;
            },
            std::chrono::steady_clock::time_point::max());
        EXPECT_EQ(asked.contains(second), rows[i].marked);
        EXPECT_EQ(QFileInfo::exists(received), rows[i].marked);
        QFile::remove(received);
        QFile::remove(linked);
    }
    ForgetTheList();
}

// A mark names its database by path and by the identity of the database's file. When another file, or none, lies at
// that path at the exit (the database renamed, a new one made in its place, or it deleted and a new one made: a move
// cannot be told from a deletion), the database the mark was written for may still name the file wherever it lies
// now: the file is kept for good, and its record and the mark go. A mark of an earlier version, which names its
// database by path alone, never lets its file go: the database at that path may be another one.
TEST(ReceivedJournal, AMarkFollowsItsDatabaseFile)
{
    using Verdict = ReceivedFileInDatabase;
    enum class AtPath { AsItWas, Renamed, RenamedAndNewMade, DeletedAndNewMade };
    enum class Fate { Deleted, Kept, Undecided };
    const struct {
        const char* name;
        AtPath at;
        bool named;          // the database file at the path names the received file
        bool earlierVersion; // the mark, of an earlier version, names the database by path alone
        Fate ended;          // marked by a process that has ended (killed; this is the next start's exit)
        Fate running;        // marked by this process, which exits now
        bool markStays;      // for the ended process's mark
    } cases[] = {
        {"the database names it", AtPath::AsItWas, true, false, Fate::Kept, Fate::Kept, true},
        {"the database names it no longer", AtPath::AsItWas, false, false, Fate::Deleted, Fate::Undecided, false},
        {"the database renamed", AtPath::Renamed, false, false, Fate::Kept, Fate::Kept, false},
        {"the database renamed and a new one made at its path", AtPath::RenamedAndNewMade, false, false, Fate::Kept,
         Fate::Kept, false},
        {"the database deleted and a new one made at its path", AtPath::DeletedAndNewMade, false, false, Fate::Kept,
         Fate::Kept, false},
        {"a mark of an earlier version, the database names it", AtPath::AsItWas, true, true, Fate::Kept, Fate::Kept,
         true},
        {"a mark of an earlier version, the database names it no longer", AtPath::AsItWas, false, true, Fate::Kept,
         Fate::Kept, false},
        {"a mark of an earlier version, the database renamed", AtPath::Renamed, false, true, Fate::Kept, Fate::Kept,
         false},
    };
    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    for (const bool killed : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (killed ? ", marked by a process that has ended" : ""));
            ForgetTheList();
            const QString received = ReceivedFileInStorage("1.2.826.0.1.3680043.9.89.1");
            ASSERT_FALSE(received.isEmpty());
            QTemporaryDir folder;
            const QString database = folder.filePath(QStringLiteral("second.qvdb"));
            ASSERT_TRUE(WriteText(database, "the database the import linked the file into"));
            TakeOverReceivedFiles({storage}, true); // the start
            MarkReceivedFilesForDeletionAtExit({received});
            if (c.earlierVersion)
                AppendToTheList(OtherProcess(false).Line('k', received, database));
            else
                ASSERT_TRUE(MarkReceivedFilesKept({received}, database));
            const FileState before = StateOf(database);
            switch (c.at) {
            case AtPath::AsItWas:
                break;
            case AtPath::Renamed:
                ASSERT_TRUE(QFile::rename(database, database + QStringLiteral(".renamed")));
                break;
            case AtPath::RenamedAndNewMade:
                ASSERT_TRUE(QFile::rename(database, database + QStringLiteral(".renamed")));
                ASSERT_TRUE(WriteText(database, "a new database"));
                break;
            case AtPath::DeletedAndNewMade:
                ASSERT_TRUE(QFile::remove(database));
                ASSERT_TRUE(WriteText(database, "a new database"));
                if (StateOf(database).inode == before.inode && !KeepsBirthTimes(database)) {
                    // The file system gave the new database the old one's inode and keeps no birth time: the
                    // two cannot be told apart here.
                    continue;
                }
                break;
            }
            if (killed) {
                ResetReceivedJournalForTests();
                TakeOverReceivedFiles({storage}, true);
            }
            WorkOffReceivedFilesAtExit(
                true, folder.filePath(QStringLiteral("current.qvdb")),
                [&](const QString&, const QString& asked, bool) {
                    return asked == database && c.at == AtPath::AsItWas && c.named ? Verdict::Named : Verdict::NotNamed;
                },
                std::chrono::steady_clock::time_point::max());
            const Fate fate = killed || c.earlierVersion ? c.ended : c.running;
            EXPECT_EQ(QFileInfo::exists(received), fate != Fate::Deleted);
            EXPECT_EQ(ReceivedFilesToDeleteAtExit().size(), fate == Fate::Undecided ? 1u : 0u);
            const bool markStays = fate == Fate::Undecided || (fate == Fate::Kept && c.markStays);
            EXPECT_EQ(MarksInTheList().size(), markStays ? 1 : 0);
        }
    ForgetTheList();
}

// The list stays as small as what waits: a start folds the marks that say the same and drops those that tell
// nothing any more (their file gone, or their database gone while nothing records the file), and an import made
// again by one process adds nothing. A mark of a process that runs stays as it is, and so does one whose
// database is gone while the file is recorded for deletion: that exit learns from it that the database moved.
TEST(ReceivedJournal, TheListKeepsOneMarkForEachThingItTells)
{
    enum class Holds {
        OneImportRepeated,        // by this process, which runs
        RepeatedByEndedProcesses, // the same mark, by processes that have ended
        OfAFileGone,
        OfADatabaseGone,
        OfADatabaseGoneTheFileRecorded,
        OfAProcessThatRuns, // of two databases, one of them gone
        OfAnEarlierVersion,
    };
    const struct {
        const char* name;
        Holds holds;
        int marksAfterTheStart;
    } cases[] = {
        {"one import made three times by this process", Holds::OneImportRepeated, 1},
        {"the same mark by five processes that have ended", Holds::RepeatedByEndedProcesses, 1},
        {"a mark of a file that is gone", Holds::OfAFileGone, 0},
        {"a mark of a database that is gone, the file recorded by nobody", Holds::OfADatabaseGone, 0},
        {"a mark of a database that is gone, the file recorded for deletion", Holds::OfADatabaseGoneTheFileRecorded, 1},
        {"marks of a process that runs", Holds::OfAProcessThatRuns, 2},
        {"a mark of an earlier version whose database is there", Holds::OfAnEarlierVersion, 1},
    };
    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetTheList();
        const QString received = ReceivedFileInStorage("1.2.826.0.1.3680043.9.90.1");
        ASSERT_FALSE(received.isEmpty());
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("second.qvdb"));
        const QString goneDatabase = folder.filePath(QStringLiteral("gone.qvdb"));
        ASSERT_TRUE(WriteText(database, "a database") && WriteText(goneDatabase, "a database"));
        const QByteArray field = MarkFieldFor(received, database);
        const QByteArray goneField = MarkFieldFor(received, goneDatabase);
        ASSERT_TRUE(QFile::remove(goneDatabase));
        const OtherProcess running;
        const OtherProcess ended(false);
        QByteArray lines;
        bool start = true;
        switch (c.holds) {
        case Holds::OneImportRepeated:
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(MarkReceivedFilesKept({received}, database));
            start = false;
            break;
        case Holds::RepeatedByEndedProcesses:
            for (int i = 0; i < 5; ++i)
                lines += OtherProcess(false).Mark(received, field);
            break;
        case Holds::OfAFileGone: {
            const QString gone = ReceivedFileInStorage("1.2.826.0.1.3680043.9.90.2");
            lines += ended.Mark(gone, field);
            ASSERT_TRUE(QFile::remove(gone));
            break;
        }
        case Holds::OfADatabaseGone:
            lines += ended.Mark(received, goneField);
            break;
        case Holds::OfADatabaseGoneTheFileRecorded:
            lines += ended.Line('x', received) + ended.Mark(received, goneField);
            break;
        case Holds::OfAProcessThatRuns:
            lines += running.Mark(received, field) + running.Mark(received, goneField);
            break;
        case Holds::OfAnEarlierVersion:
            lines += ended.Line('k', received, database);
            break;
        }
        AppendToTheList(lines);
        if (start) {
            ResetReceivedJournalForTests();
            TakeOverReceivedFiles({storage}, true);
        }
        EXPECT_EQ(MarksInTheList().size(), c.marksAfterTheStart);
        if (c.holds == Holds::OfADatabaseGoneTheFileRecorded) {
            // That exit keeps the file for good: its record and the mark go.
            WorkOffReceivedFilesAtExit(
                true, QString(), [](const QString&, const QString&, bool) { return ReceivedFileInDatabase::NotNamed; },
                std::chrono::steady_clock::time_point::max());
            EXPECT_TRUE(QFileInfo::exists(received));
            EXPECT_TRUE(ReceivedFilesToDeleteAtExit().empty());
            EXPECT_TRUE(MarksInTheList().isEmpty());
        }
    }
    ForgetTheList();
}

// At the list's bound a link import of received files still marks them: the marks that tell nothing any more make
// room (every one of a process that ended, repeated or of a database that is gone), and every line that still tells
// something stays. What it cannot make room for is not written, as before.
TEST(ReceivedJournal, AtTheListsBoundALinkImportMakesRoomByFoldingMarks)
{
    ForgetTheList();
    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    const QString received = ReceivedFileInStorage("1.2.826.0.1.3680043.9.91.1");
    const QString imported = ReceivedFileInStorage("1.2.826.0.1.3680043.9.91.2");
    const QString listed = ReceivedFileInStorage("1.2.826.0.1.3680043.9.91.3");
    ASSERT_FALSE(received.isEmpty() || imported.isEmpty() || listed.isEmpty());
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("second.qvdb"));
    ASSERT_TRUE(WriteText(database, "a database"));
    const QByteArray field = MarkFieldFor(received, database);
    const OtherProcess running;
    const QByteArray waiting = running.Line('+', listed);
    QByteArray list = waiting;
    const QByteArray encoded = QUrl::toPercentEncoding(received, "/");
    // Marks of processes that have ended, up to the bound: the same one again and again, and ones of databases that
    // are gone.
    for (int i = 0;; ++i) {
        const QByteArray mark =
            i % 2 ? 'k' + encoded + ' ' + EndedWriter(i) + ' ' + field + '\n'
                  : 'k' + encoded + ' ' + EndedWriter(i) + ' ' +
                        QUrl::toPercentEncoding(folder.filePath(QStringLiteral("gone-%1.qvdb").arg(i)), "/") +
                        "#801:" + QByteArray::number(i, 16) + '\n';
        if (list.size() + mark.size() > kMaxReceivedListBytes)
            break;
        list += mark;
    }
    AppendToTheList(list);
    ASSERT_GT(QFileInfo(ReceivedJournalPath()).size(), kMaxReceivedListBytes - 300);

    EXPECT_TRUE(MarkReceivedFilesKept({imported}, database));
    const QByteArray after = ReadAll(ReceivedJournalPath());
    EXPECT_LT(after.size(), 4096);
    EXPECT_TRUE(after.contains(waiting)) << "a line of a process that runs went";
    const QList<QByteArray> marks = MarksInTheList();
    EXPECT_EQ(marks.size(), 2); // the one left of the repeated marks, and the new one
    EXPECT_TRUE(std::any_of(marks.cbegin(), marks.cend(), [&](const QByteArray& m) {
        return m.startsWith('k' + QUrl::toPercentEncoding(imported, "/") + ' ');
    }));
    ForgetTheList();
}

// The exit reads a list of tens of megabytes of marks in one pass: each database is asked once, however many
// marks name it, and one that is gone is looked at on the disk, never asked; the list is folded as it is rewritten.
// (How long that takes beside a bare read of the list is bench_received_list's to say: the deadline here is one no
// machine misses, so that what is checked is the work, not the speed.)
TEST(ReceivedJournal, TheExitJudgesAListOfTensOfMegabytesInOnePass)
{
    enum class Marks { OfOneDatabase, OfAbsentDatabases };
    const struct {
        const char* name;
        Marks marks;
        int asked; // databases the judge is asked about
        int marksAfterTheExit;
    } cases[] = {
        {"60 MB of marks of one database that names the file, by processes that have ended", Marks::OfOneDatabase, 1,
         1},
        {"250,000 marks of databases that are gone", Marks::OfAbsentDatabases, 0, -1},
    };
    const QString storage = settings::DicomServers::GetDefaultStorageFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetTheList();
        const QString received = ReceivedFileInStorage("1.2.826.0.1.3680043.9.92.1");
        ASSERT_FALSE(received.isEmpty());
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("second.qvdb"));
        ASSERT_TRUE(WriteText(database, "a database"));
        const QByteArray field = MarkFieldFor(received, database);
        const QByteArray encoded = QUrl::toPercentEncoding(received, "/");
        QByteArray list;
        if (c.marks == Marks::OfOneDatabase) {
            for (int i = 0; list.size() < (qsizetype(60) << 20); ++i)
                list += 'k' + encoded + ' ' + EndedWriter(i) + ' ' + field + '\n';
        } else {
            const QByteArray absent = QUrl::toPercentEncoding(folder.filePath(QStringLiteral("absent-")), "/");
            for (int i = 0; i < 250000; ++i)
                list += 'k' + encoded + ' ' + EndedWriter(i) + ' ' + absent + QByteArray::number(i) +
                        ".qvdb#801:" + QByteArray::number(i, 16) + '\n';
        }
        TakeOverReceivedFiles({storage}, true); // the start
        MarkReceivedFilesForDeletionAtExit({received});
        AppendToTheList(list); // by processes that ran meanwhile
        list = QByteArray();

        QStringList asked;
        const ReceivedFilesAtExit outcome = WorkOffReceivedFilesAtExit(
            true, QString(),
            [&](const QString&, const QString& which, bool) {
                asked << which;
                return which == database ? ReceivedFileInDatabase::Named : ReceivedFileInDatabase::NotNamed;
            },
            std::chrono::steady_clock::now() + std::chrono::minutes(10));
        EXPECT_TRUE(outcome.endedInTime);
        EXPECT_EQ(outcome.kept, 1);
        EXPECT_TRUE(QFileInfo::exists(received));
        EXPECT_TRUE(ReceivedFilesToDeleteAtExit().empty());
        EXPECT_EQ(asked.size(), c.asked) << asked.mid(0, 3).join(QLatin1Char(' ')).toStdString();
        if (c.marksAfterTheExit >= 0) {
            EXPECT_EQ(MarksInTheList().size(), c.marksAfterTheExit);
        }
        // The next start drops what the exit left of marks that tell nothing.
        ResetReceivedJournalForTests();
        TakeOverReceivedFiles({storage}, true);
        EXPECT_LE(QFileInfo(ReceivedJournalPath()).size(), 4096);
    }
    ForgetTheList();
}

namespace {

// Runs `call` on a thread of its own and answers whether it returned within `limit`. When it did not, `unblock`
// runs (a writer opens the FIFO an open waits for) and the call is given as long again to return: it uses the
// caller's variables, so a call that still has not returned ends the test program.
bool ReturnsWithin(std::function<void()> call, std::chrono::seconds limit, const std::function<void()>& unblock = {})
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    if (returned.wait_for(limit) == std::future_status::ready)
        return true;
    if (unblock)
        unblock();
    if (returned.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the call never returned\n");
        std::abort();
    }
    return false;
}

} // namespace

// The list is read at every start before the window shows: whatever else lies at its name (put there by hand, by
// another program, by a restore) must neither hold the start nor be read without end, and is left as it is. What is
// received meanwhile cannot be recorded, nor can a link import mark it: the import says so and fails, in this
// process and in one that never took the list over, and the exit deletes nothing it cannot judge.
TEST(ReceivedJournal, AListThatIsNoRegularFileOfBoundedSizeIsLeftAlone)
{
    using namespace std::chrono_literals;
    QTemporaryDir root;
    const QString storage = root.filePath(QStringLiteral("pacs"));
    ASSERT_TRUE(QDir().mkpath(storage));
    const QString received = storage + QStringLiteral("/CT.1.2.3.dcm");
    ASSERT_TRUE(WriteText(received, "received"));
    const QByteArray line = '+' + QUrl::toPercentEncoding(received, "/") + '\n';
    const QString elsewhere = root.filePath(QStringLiteral("another-list"));
    ASSERT_TRUE(WriteText(elsewhere, line));
    // A link import, by a process whose settings name another storage folder, of a folder of links to the received
    // file under other names; and of a user's file, which no received file can be.
    const QString database = root.filePath(QStringLiteral("second.qvdb"));
    ASSERT_TRUE(WriteText(database, "a database"));
    const QString link = root.filePath(QStringLiteral("image1.dcm"));
    ASSERT_TRUE(QFile::link(received, link));
    const QString usersFile = root.filePath(QStringLiteral("notes.dcm"));
    ASSERT_TRUE(WriteText(usersFile, "the user's"));
    const QString list = ReceivedJournalPath();
    const QByteArray name = QFile::encodeName(list);

    enum class Kind { Fifo, LinkToDevice, LinkToAList, Folder, OverTheBound };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {
        {"a FIFO", Kind::Fifo},
        {"a link to /dev/zero", Kind::LinkToDevice},
        {"a link to a list elsewhere", Kind::LinkToAList},
        {"a folder", Kind::Folder},
        {"a list one byte over the bound", Kind::OverTheBound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetTheList();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(list).path()));
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
            break;
        case Kind::LinkToDevice:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), list));
            break;
        case Kind::LinkToAList:
            ASSERT_TRUE(QFile::link(elsewhere, list));
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkdir(list));
            break;
        case Kind::OverTheBound: {
            // Valid lines, then a hole up to one byte past the bound (sparse: it costs no disk).
            ASSERT_TRUE(WriteText(list, line));
            const int fd = ::open(name.constData(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, kMaxReceivedListBytes + 1), 0);
            ::close(fd);
            break;
        }
        }
        const FileState before = StateOf(list);
        const FileState otherBefore = StateOf(elsewhere);

        // A start, the files a receive lists and strikes off, and an exit: on a thread, for an open of a FIFO
        // would wait for a writer, and a read of /dev/zero would never end.
        TakenOverReceivedFiles taken;
        bool listed = true;
        bool linked = true;
        bool usersLinked = false;
        ReceivedFilesAtExit exit;
        const bool returned = ReturnsWithin(
            [&] {
                taken = TakeOverReceivedFiles({storage}, true);
                listed = ListUnfiledReceivedFiles({received});
                MarkReceivedFilesFiled({received});
                MarkReceivedFilesForDeletionAtExit({received});
                linked = MarkReceivedFilesKept({link}, database);
                usersLinked = MarkReceivedFilesKept({usersFile}, database);
                exit = WorkOffReceivedFilesAtExit(true, QString(), {}, std::chrono::steady_clock::time_point::max());
            },
            60s,
            [&] {
                // A writer comes and goes: an open that waits for one returns and reads nothing.
                const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            });
        ASSERT_TRUE(returned) << "the list held its reader";
        EXPECT_TRUE(taken.unfiled.isEmpty());
        EXPECT_TRUE(taken.toDelete.isEmpty());
        EXPECT_FALSE(listed) << "written through what lies at the list's name";
        EXPECT_FALSE(linked) << "a link import that could not mark a received file went on";
        EXPECT_TRUE(usersLinked) << "a link import of files no received file can be failed";
        EXPECT_EQ(exit.deleted, 0);
        EXPECT_TRUE(exit.listUnusable);
        EXPECT_TRUE(StateOf(list) == before) << "changed";
        EXPECT_TRUE(StateOf(elsewhere) == otherBefore) << "the link's target changed";
        EXPECT_EQ(ReadAll(received), QByteArray("received"));

        // A process that never took the list over refuses it as well when it first writes.
        ResetReceivedJournalForTests();
        ASSERT_TRUE(ReturnsWithin(
            [&] {
                listed = ListUnfiledReceivedFiles({received});
                linked = MarkReceivedFilesKept({link}, database);
            },
            60s));
        EXPECT_FALSE(listed);
        EXPECT_FALSE(linked) << "a link import that could not tell received files went on";
        EXPECT_TRUE(StateOf(list) == before) << "changed by a write";

        ResetReceivedJournalForTests();
        if (c.kind == Kind::Folder)
            QDir().rmdir(list);
        else
            QFile::remove(list);
    }
    // Once the name is free again, a start makes a list of its own.
    ForgetTheList();
    EXPECT_TRUE(TakeOverReceivedFiles({storage}, true).unfiled.isEmpty());
    EXPECT_TRUE(ListUnfiledReceivedFiles({received}));
    EXPECT_EQ(UnfiledReceivedFileCount(), 1);
    ForgetTheList();
}

// A list never grows past its bound: a write that would take it past is not made (the next start would refuse the
// whole list), and what it held stays as it was.
TEST(ReceivedJournal, AWriteThatWouldTakeTheListPastItsBoundIsNotMade)
{
    QTemporaryDir storage;
    const QString received = storage.filePath(QStringLiteral("CT.1.2.3.dcm"));
    ASSERT_TRUE(WriteText(received, "received"));
    ForgetTheList();
    ASSERT_TRUE(ListUnfiledReceivedFiles({received}));
    const QByteArray name = QFile::encodeName(ReceivedJournalPath());
    const qint64 listed = QFileInfo(ReceivedJournalPath()).size();
    // Lines that would end exactly at the bound fit; the list is padded with a hole that far.
    const int fd = ::open(name.constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kMaxReceivedListBytes - listed), 0);
    ::close(fd);
    EXPECT_TRUE(ListUnfiledReceivedFiles({received}));
    EXPECT_EQ(QFileInfo(ReceivedJournalPath()).size(), kMaxReceivedListBytes);
    EXPECT_FALSE(ListUnfiledReceivedFiles({received}));
    EXPECT_EQ(QFileInfo(ReceivedJournalPath()).size(), kMaxReceivedListBytes);
    ForgetTheList();
}

// A file with a received instance's name that holds no DICOM (a disk's damage, a copy cut short and padded) is
// answered at once, not parsed as a dataset of empty elements for its whole length; a real instance's UID is read
// by the file's structure, however far behind well-formed elements it lies and whatever zeros follow it.
TEST(ReceivedFiles, AnInstanceUidIsReadByTheFilesStructure)
{
    using namespace std::chrono_literals;
    QTemporaryDir storage;
    const QString zeros = storage.filePath(QStringLiteral("CT.1.2.3.dcm"));
    const QString preambleThenZeros = storage.filePath(QStringLiteral("CT.1.2.4.dcm"));
    const QString real = storage.filePath(QStringLiteral("CT.1.2.5.dcm"));
    QByteArray preamble(128, '\0');
    preamble += "DICM";
    ASSERT_TRUE(WriteText(zeros, QByteArray()));
    ASSERT_TRUE(WriteText(preambleThenZeros, preamble));
    for (const QString& path : {zeros, preambleThenZeros}) {
        // A gigabyte, sparse: it costs no disk.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    DcmDataset ct = MakeCtDataset("1.2.826.0.1.8", "1.2.826.0.1.8.1", "1.2.826.0.1.8.1.1");
    ASSERT_TRUE(SaveAsFile(ct, real));
    // The same instance followed by a gigabyte of zeros.
    const QString realThenZeros = storage.filePath(QStringLiteral("CT.1.2.6.dcm"));
    ASSERT_TRUE(SaveAsFile(ct, realThenZeros));
    {
        const int fd = ::open(QFile::encodeName(realThenZeros).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    // A UID behind 6,000 items of a sequence that comes before it: far past the first 256 KiB.
    const QString farUid = storage.filePath(QStringLiteral("CT.1.2.7.dcm"));
    DcmDataset languages = MakeCtDataset("1.2.826.0.1.8", "1.2.826.0.1.8.1", "1.2.826.0.1.8.1.7");
    for (int i = 0; i < 6000; ++i) {
        DcmItem* item = nullptr;
        ASSERT_TRUE(languages.findOrCreateSequenceItem(DCM_LanguageCodeSequence, item, -2).good());
        item->putAndInsertString(DCM_CodeValue, "eng");
        item->putAndInsertString(DCM_CodingSchemeDesignator, "RFC5646");
        item->putAndInsertString(DCM_CodeMeaning, "English");
    }
    ASSERT_TRUE(SaveAsFile(languages, farUid));
    ASSERT_GT(QFileInfo(farUid).size(), 256 * 1024);

    QString uids[5];
    ASSERT_TRUE(ReturnsWithin(
        [&] {
            uids[0] = InstanceUidOfFile(zeros);
            uids[1] = InstanceUidOfFile(preambleThenZeros);
            uids[2] = InstanceUidOfFile(real);
            uids[3] = InstanceUidOfFile(realThenZeros);
            uids[4] = InstanceUidOfFile(farUid);
        },
        60s));
    EXPECT_EQ(uids[0], QString());
    EXPECT_EQ(uids[1], QString());
    EXPECT_EQ(uids[2], QStringLiteral("1.2.826.0.1.8.1.1"));
    EXPECT_EQ(uids[3], QStringLiteral("1.2.826.0.1.8.1.1"));
    EXPECT_EQ(uids[4], QStringLiteral("1.2.826.0.1.8.1.7"));
}

namespace {

struct NamingCase {
    const char* what;
    DcmThreadStorageSCP::E_DirectoryGenerationMode directories;
    const char* sopClass;
    const char* sopInstance;
    bool withDataset;
    const char* seriesDate; // null: none in the dataset
    const char* name;       // expected path below the output folder, or the failure's text
    bool fails;
};

} // namespace

TEST(StorageNaming, NamesFollowTheModalityAndTheUid)
{
    OFString today;
    ASSERT_TRUE(DcmDate::getCurrentDate(today).good());
    const std::string undefFolder = std::string("undef/") + today.c_str() + "/";
    const NamingCase cases[] = {
        {"CT", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_CTImageStorage, "1.2.3", false, nullptr, "CT.1.2.3.dcm",
         false},
        {"MR", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_MRImageStorage, "1.2.3", false, nullptr, "MR.1.2.3.dcm",
         false},
        {"class the toolkit does not map", DcmThreadStorageSCP::DGM_NoSubdirectory, "1.2.3.4.5.6", "1.2.3", false,
         nullptr, "UNKNOWN.1.2.3.dcm", false},
        {"UIDs from the dataset", DcmThreadStorageSCP::DGM_NoSubdirectory, "", "", true, nullptr,
         "CT.1.2.826.0.1.7.dcm", false},
        {"no SOP Class UID", DcmThreadStorageSCP::DGM_NoSubdirectory, "", "1.2.3", false, nullptr,
         "Invalid SOP Class UID", true},
        {"no SOP Instance UID", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_CTImageStorage, "", false, nullptr,
         "Invalid SOP Instance UID", true},
        {"path in the UID", DcmThreadStorageSCP::DGM_NoSubdirectory, UID_CTImageStorage, "x/../../../evil", false,
         nullptr, "Invalid SOP Instance UID", true},
        {"series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, "20240315",
         "data/2024/03/15/CT.1.2.3.dcm", false},
        {"old-style series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, "2024.03.15",
         "data/2024/03/15/CT.1.2.3.dcm", false},
        {"no series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, nullptr, nullptr,
         false},
        {"malformed series date", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", true, "../../x",
         nullptr, false},
        {"series date without a dataset", DcmThreadStorageSCP::DGM_SeriesDate, UID_CTImageStorage, "1.2.3", false,
         nullptr, "Could not generate directory name", true},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        DcmThreadStorageSCP scp;
        scp.setOutputDirectory("/out");
        scp.setFilenameExtension(".dcm");
        scp.setDirectoryGenerationMode(c.directories);
        DcmDataset dataset = MakeCtDataset("1.2.826.0.1.5", "1.2.826.0.1.6", "1.2.826.0.1.7");
        dataset.findAndDeleteElement(DCM_SeriesDate);
        if (c.seriesDate)
            dataset.putAndInsertString(DCM_SeriesDate, c.seriesDate);
        OFString filename, directory, sopClass = c.sopClass, sopInstance = c.sopInstance;
        const OFCondition cond =
            scp.generateDirAndFilename(filename, directory, sopClass, sopInstance, c.withDataset ? &dataset : nullptr);
        if (c.fails) {
            EXPECT_TRUE(cond.bad());
            EXPECT_STREQ(cond.text(), c.name);
            continue;
        }
        ASSERT_TRUE(cond.good()) << cond.text();
        const std::string expected = c.name ? std::string(c.name) : undefFolder + "CT.1.2.3.dcm";
        EXPECT_EQ(std::string(filename.c_str()), "/out/" + expected);
        EXPECT_EQ(std::string(directory.c_str()) + "/", "/out/" + expected.substr(0, expected.rfind('/') + 1));
    }
}
