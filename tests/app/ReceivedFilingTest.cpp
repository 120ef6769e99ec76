// What becomes of received instances across an exit and the next start:
// every instance a sender or a retrieve was told is stored is afterwards in
// the local database or in the storage folder, unless the user asked for
// received files to go at exit without filing them. And what the start-up
// sweeps remove: the program's own leftovers, never a file it did not make.
#include "tests/app/AppTestSupport.h"
#include "tests/dicom/network/StoreTestSender.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"
#include "tests/support/FileState.h"
#include "tests/support/TestEnvironment.h"

#include "database/QVDatabase.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedFile.h"
#include "dicom/network/ReceivedJournal.h"
#include "dicom/network/StorageSCP.h"
#include "foundation/UITasks.h"
#include "platform/AppFolders.h"
#include "platform/Profile.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString kOwnAe = QStringLiteral("QVFILING");
const char kPatientId[] = "QV81";

struct ReceivedOptions {
    bool autoAdd;
    bool deleteAtExit;
};
const ReceivedOptions kOptionCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};

std::string OptionsText(const ReceivedOptions& o)
{
    return std::string("auto-add ") + (o.autoAdd ? "on" : "off") + ", delete after closing " +
           (o.deleteAtExit ? "on" : "off");
}

// The settings the next start reads, as the Options dialog would have saved them.
void SaveNetworkOptions(const QString& storage, std::uint16_t port, const ReceivedOptions& options)
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    manager.Load();
    settings::DicomServers* servers = manager.GetDicomServers();
    servers->SetFolder(storage);
    servers->SetAETitle(kOwnAe);
    servers->SetPort(port);
    servers->SetAcceptReceivingStudies(true);
    servers->SetAutoAddDatabase(options.autoAdd);
    servers->SetDeleteAfterClosingApplication(options.deleteAtExit);
    manager.Save();
}

// A new database of its own for one case, the one the next start opens. With `blockStorage` a plain file stands
// where its storage folder goes, so no copy into the database can be made (a full disk, a folder that cannot be
// made).
QString UseNewDatabase(const QString& name, bool blockStorage = false)
{
    const QString path = NewTestFolder(name) + QStringLiteral("Filing.qvdb");
    {
        CQVDatabase database(path);
        EXPECT_TRUE(database.InitDatabase());
        if (blockStorage) {
            QFile blocker(database.GetStorageFolder());
            EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
    }
    WriteProfileString(QString(), QStringLiteral("database"), path);
    return path;
}

// The instances the database file at `databasePath` holds in copies of its own, read with SQLite itself: the
// image rows' paths resolved as the program stores them (relative ones, with '\' separators, in the storage folder
// beside the database file), counted only where that file is a regular file in the storage folder that holds the
// row's instance. A row that links a file elsewhere holds nothing the received file could be spared for.
std::set<QString> InstancesCopiedInto(const QString& databasePath)
{
    std::set<QString> copied;
    const QFileInfo info(databasePath);
    const QString storage = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".qvstorage");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << databasePath.toStdString();
        sqlite3_close(db);
        return copied;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT uid, path FROM images", -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_close(db);
        return copied;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const QString uid = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        QString path = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        if (path.startsWith(QLatin1Char('/')))
            continue; // a file linked where it lay
        path = storage + QLatin1Char('/') + path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QFileInfo file(path);
        if (file.isFile() && !file.isSymLink() && InstanceUidOfFile(path) == uid)
            copied.insert(uid);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return copied;
}

// Closes every message box that shows while it lives and keeps what they said.
class BoxCloser
{
public:
    BoxCloser()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (const QLabel* label : box->findChildren<QLabel*>())
                m_texts += label->text() + QLatin1Char('\n');
            box->reject();
        });
        m_timer.start();
    }
    const QString& Texts() const { return m_texts; }

private:
    QTimer m_timer;
    QString m_texts;
};

enum class Kind { Ct, RtPlan, Ecg, PresentationState, KeyObjects };

const char* KindText(Kind kind)
{
    switch (kind) {
    case Kind::Ct:
        return "CT";
    case Kind::RtPlan:
        return "RT Plan";
    case Kind::Ecg:
        return "ECG";
    case Kind::PresentationState:
        return "presentation state";
    case Kind::KeyObjects:
        return "key object selection";
    }
    return "";
}

struct Written {
    QString path;
    QString uid;
};

// One object of `kind` in `folder`; its UIDs are new under `root` (so no earlier case's instance is the same).
Written WriteObject(const QString& folder, Kind kind, const std::string& root, int number)
{
    const std::string study = root + ".1";
    const std::string uid = root + ".9." + std::to_string(number);
    const QString path = QDir(folder).filePath(QStringLiteral("%1.dcm").arg(number));
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    if (kind == Kind::RtPlan || kind == Kind::Ecg) {
        // Real objects of these classes, each given a new instance UID.
        const QString source =
            CorpusFile(kind == Kind::RtPlan ? QStringLiteral("rtplan.dcm") : QStringLiteral("waveform_ecg.dcm"));
        if (file.loadFile(QFile::encodeName(source).constData()).bad())
            return {};
        file.loadAllDataIntoMemory();
        dataset->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
    } else if (kind == Kind::Ct) {
        DcmDataset ct = MakeCtDataset(study, study + ".1", uid, 16, "FILING^TEST");
        ct.putAndInsertString(DCM_PatientID, kPatientId);
        ct.putAndInsertString(DCM_InstanceNumber, std::to_string(number).c_str());
        return SaveAsFile(ct, path) ? Written{path, QString::fromStdString(uid)} : Written{};
    } else {
        const bool pr = kind == Kind::PresentationState;
        dataset->putAndInsertString(DCM_SOPClassUID, pr ? UID_GrayscaleSoftcopyPresentationStateStorage
                                                        : UID_KeyObjectSelectionDocumentStorage);
        dataset->putAndInsertString(DCM_SOPInstanceUID, uid.c_str());
        dataset->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        dataset->putAndInsertString(DCM_SeriesInstanceUID, (study + (pr ? ".2" : ".3")).c_str());
        dataset->putAndInsertString(DCM_Modality, pr ? "PR" : "KO");
        dataset->putAndInsertString(DCM_PatientName, "FILING^TEST");
        dataset->putAndInsertString(DCM_PatientID, kPatientId);
        dataset->putAndInsertString(DCM_StudyDate, "20240105");
        dataset->putAndInsertString(DCM_StudyTime, "101010");
        dataset->putAndInsertString(DCM_SeriesNumber, pr ? "2" : "3");
        dataset->putAndInsertString(DCM_InstanceNumber, "1");
        dataset->putAndInsertString(DCM_ContentDate, "20240105");
        dataset->putAndInsertString(DCM_ContentTime, "101010");
        if (pr) {
            dataset->putAndInsertString(DCM_ContentLabel, "VIEW");
            dataset->putAndInsertString(DCM_PresentationCreationDate, "20240105");
            dataset->putAndInsertString(DCM_PresentationCreationTime, "101010");
        } else {
            dataset->putAndInsertString(DCM_ValueType, "CONTAINER");
            dataset->putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        }
    }
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return {};
    return {path, QString::fromStdString(uid)};
}

// The SOP Instance UIDs of the files in the storage folder.
std::map<QString, QString> InstancesOnDisk(const QString& storage)
{
    std::map<QString, QString> found;
    for (const QFileInfo& info : QDir(storage).entryInfoList(QDir::Files | QDir::Hidden))
        found[InstanceUidOfFile(info.filePath())] = info.fileName();
    return found;
}

// Waits until the start has read the list of received files an earlier run left (off the window's thread), nothing
// received waits for the database and the window has nothing queued. Where the database cannot take the files,
// their import told so instead (they stay listed for the next start).
bool SettleFiling(const CQuorvantisApp& app, const BoxCloser* boxes = nullptr)
{
    return DrainUntil(
        [&app, boxes] {
            const bool importFailed =
                boxes && boxes->Texts().contains(QStringLiteral("could not be copied into the database folder"));
            return app.ReceivedFilingResumed() && (UnfiledReceivedFileCount() == 0 || importFailed) &&
                   PendingUIThreadTaskCount() == 0;
        },
        120s);
}

// Waits until the storage provider the start launched answers on `port`. Its listener makes no promise of when
// that is, only that it ends (and says so) when it cannot listen: the wait ends then, or after as long as any
// filing is given.
bool ProviderAnswers(std::uint16_t port)
{
    const auto ended = [] {
        const ProcessThread* listener = GetStorageSCPThread();
        return listener && listener->GetState() == ProcessThread::StateEnded;
    };
    DrainUntil([&] { return TcpPortAnswers(port) || ended(); }, 120s);
    return TcpPortAnswers(port);
}

// The finished download's entry, if the download finished.
std::optional<CNetworkMonitor::Entry> FinishedDownload(const CQuorvantisApp& app)
{
    const CNetworkMonitor* monitor = app.GetNetworkMonitor();
    if (!monitor)
        return std::nullopt;
    for (std::size_t i = 0; i < monitor->GetEntryCount(); ++i) {
        const CNetworkMonitor::Entry entry = monitor->GetEntry(i);
        if (entry.kind == CNetworkMonitor::KindDownload && entry.status == CNetworkMonitor::StatusFinished)
            return entry;
    }
    return std::nullopt;
}

// After the exit and a start: every acknowledged instance is in the database (a copy of its own that holds it) or
// in the storage folder, unless received files go at exit without filing. Filed ones go at exit when asked; the
// others stay.
void CheckAfterRestart(const QString& storage, const QString& databasePath, const std::vector<Written>& acknowledged,
                       const ReceivedOptions& options)
{
    ScopedApp again;
    const BoxCloser boxes;
    ASSERT_TRUE(again.app.InitInstance({}));
    // What an earlier run could not file is tried again; where no copy can be made it may stay listed without a
    // word (one box stands for many failed imports), so the wait is for the start's jobs as well.
    ASSERT_TRUE(DrainUntil(
        [&] {
            const bool settled =
                UnfiledReceivedFileCount() == 0 ||
                boxes.Texts().contains(QStringLiteral("could not be copied into the database folder")) ||
                !NewestUnfinishedBackgroundJob().has_value();
            return again.app.ReceivedFilingResumed() && settled && PendingUIThreadTaskCount() == 0;
        },
        120s));
    ASSERT_TRUE(again.app.GetDatabase());
    ASSERT_EQ(again.app.GetDatabase()->GetPath(), databasePath);
    const std::set<QString> copied = InstancesCopiedInto(databasePath);
    const std::map<QString, QString> onDisk = InstancesOnDisk(storage);
    for (const Written& w : acknowledged) {
        SCOPED_TRACE(w.uid.toStdString());
        const bool inDatabase = copied.count(w.uid) > 0;
        const bool kept = onDisk.count(w.uid) > 0;
        if (!options.autoAdd && options.deleteAtExit) {
            EXPECT_FALSE(kept) << "deleted at exit";
            EXPECT_FALSE(inDatabase);
            continue;
        }
        EXPECT_TRUE(inDatabase || kept) << "lost";
        if (!options.deleteAtExit) {
            EXPECT_TRUE(kept) << "received files stay";
        }
        if (!options.autoAdd) {
            EXPECT_FALSE(inDatabase);
        }
        if (inDatabase && options.deleteAtExit) {
            EXPECT_FALSE(kept) << "a filed instance goes at exit";
        }
    }
    again.app.ExitInstance();
}

} // namespace

// Associations of several objects the database may or may not file, sent by storescu; each such file is the
// only copy of an instance its sender was told is stored. Also instances the database already links on a medium
// (imported with "Add links") while the received files cannot be copied into it: the medium may go any time.
TEST(ReceivedFiling, EveryAcknowledgedInstanceOfAnAssociationOutlivesTheExit)
{
    const struct Road {
        const char* name;
        std::vector<Kind> kinds;
        bool linkedOnMedium = false; // the sent files were imported with links first; no copy can be made
    } roads[] = {
        {"3 CT + RT Plan + ECG", {Kind::Ct, Kind::Ct, Kind::Ct, Kind::RtPlan, Kind::Ecg}},
        {"CT + presentation state", {Kind::Ct, Kind::PresentationState}},
        {"CT alone", {Kind::Ct}},
        {"RT Plan alone", {Kind::RtPlan}},
        {"ECG alone", {Kind::Ecg}},
        {"presentation state alone", {Kind::PresentationState}},
        {"key object selection alone", {Kind::KeyObjects}},
        {"2 CT linked on a medium, no room for copies", {Kind::Ct, Kind::Ct}, true},
    };
    int caseNumber = 0;
    for (const Road& road : roads)
        for (const ReceivedOptions& options : kOptionCases) {
            SCOPED_TRACE(std::string(road.name) + ", " + OptionsText(options));
            ++caseNumber;
            const QString source = NewTestFolder(QStringLiteral("source-%1").arg(caseNumber));
            const QString storage = NewTestFolder(QStringLiteral("storage-%1").arg(caseNumber));
            const std::string root = "1.2.826.0.1.3680043.9.81." + std::to_string(caseNumber);
            std::vector<Written> objects;
            QStringList files;
            for (Kind kind : road.kinds) {
                objects.push_back(WriteObject(source, kind, root, int(objects.size()) + 1));
                ASSERT_FALSE(objects.back().path.isEmpty()) << KindText(kind);
                files << objects.back().path;
            }
            const std::uint16_t port = FindFreeTcpPort();
            SaveNetworkOptions(storage, port, options);
            const QString databasePath =
                UseNewDatabase(QStringLiteral("database-%1").arg(caseNumber), road.linkedOnMedium);
            {
                ScopedApp s;
                const BoxCloser boxes;
                ASSERT_TRUE(s.app.InitInstance({}));
                ASSERT_EQ(s.app.GetDatabase()->GetPath(), databasePath);
                if (road.linkedOnMedium) {
                    // Import > "Add links": the rows name the files where they lie.
                    bool finished = false;
                    bool committed = false;
                    s.app.DoImportToCurrentDatabase(files, false, [&](bool all) {
                        finished = true;
                        committed = all;
                    });
                    ASSERT_TRUE(DrainUntil([&] { return finished; }, 120s));
                    ASSERT_TRUE(committed);
                }
                ASSERT_TRUE(ProviderAnswers(port));
                QString output;
                // One association; verbose, so the output names each response.
                ASSERT_TRUE(RunDcmtkTool(QStringLiteral("storescu"),
                                         QStringList{QStringLiteral("-v"), QStringLiteral("-aec"), kOwnAe,
                                                     QStringLiteral("127.0.0.1"), QString::number(port)} +
                                             files,
                                         &output))
                    << output.toStdString();
                ASSERT_EQ(output.count(QLatin1String("Received Store Response (Success)")), files.size())
                    << output.toStdString();
                ASSERT_TRUE(SettleFiling(s.app, &boxes));
                if (road.linkedOnMedium && options.autoAdd) {
                    // The received files' own import failed: only the links on the medium hold the instances.
                    // The filing task says so through the window after it has let go of the files, so the
                    // filing may look settled a moment before its word arrives.
                    EXPECT_TRUE(DrainUntil(
                        [&boxes] {
                            return boxes.Texts().contains(
                                QStringLiteral("could not be copied into the database folder"));
                        },
                        120s))
                        << boxes.Texts().toStdString();
                }
                s.app.ExitInstance(); // File > Exit
            }
            CheckAfterRestart(storage, databasePath, objects, options);
        }
    ForgetStoredDatabases();
}

// A study of 2 CT, a key object selection and a presentation state fetched from dcmqrscp, by C-GET on the
// retrieve's own association and by C-MOVE through the storage provider: a finished download's files are
// imported together. Only what this program acknowledged (the files its receive stored and answered) is
// checked: a peer may refuse a retrieve or some of its sub-operations (a busy peer answers "out of resources"),
// and then nothing or part of the study was acknowledged. A retrieve that brought nothing is tried again.
TEST(ReceivedFiling, EveryRetrievedInstanceOutlivesTheExit)
{
    constexpr int kAttempts = 5;
    int caseNumber = 0;
    for (const char* method : {"get", "move"})
        for (const ReceivedOptions& options : kOptionCases) {
            SCOPED_TRACE(std::string(method) + ", " + OptionsText(options));
            ++caseNumber;
            const QString source = NewTestFolder(QStringLiteral("source-%1").arg(caseNumber));
            const QString storage = NewTestFolder(QStringLiteral("storage-%1").arg(caseNumber));
            const std::string root = "1.2.826.0.1.3680043.9.82." + std::to_string(caseNumber);
            std::vector<Written> objects;
            QStringList files;
            for (Kind kind : {Kind::Ct, Kind::Ct, Kind::KeyObjects, Kind::PresentationState}) {
                objects.push_back(WriteObject(source, kind, root, int(objects.size()) + 1));
                ASSERT_FALSE(objects.back().path.isEmpty()) << KindText(kind);
                files << objects.back().path;
            }
            const std::uint16_t port = FindFreeTcpPort();
            QrScpPeer qr;
            qr.AddHost(QStringLiteral("qv"), kOwnAe, QStringLiteral("127.0.0.1"), port);
            QString why;
            if (!qr.Start(&why))
                QV_PEER_UNAVAILABLE(why);
            ASSERT_TRUE(qr.Store(files));
            SaveNetworkOptions(storage, port, options);
            const QString databasePath = UseNewDatabase(QStringLiteral("database-%1").arg(caseNumber));
            std::vector<Written> acknowledged;
            QStringList refusals;
            for (int attempt = 1; attempt <= kAttempts && acknowledged.empty(); ++attempt) {
                ScopedApp s;
                const QString node = QStringLiteral("%1:127.0.0.1:%2:%3").arg(qr.AeTitle()).arg(qr.Port()).arg(method);
                ASSERT_TRUE(s.app.InitInstance({QStringLiteral("-pacsTagValue"), QStringLiteral("00100020"),
                                                QString::fromLatin1(kPatientId), QStringLiteral("-pacsServer"), node}));
                ASSERT_TRUE(DrainUntil([&] { return FinishedDownload(s.app).has_value(); }, 120s));
                ASSERT_TRUE(SettleFiling(s.app));
                const CNetworkMonitor::Entry download = *FinishedDownload(s.app);
                // Every file the receive stored was answered with success; nothing else was acknowledged.
                const std::map<QString, QString> received = InstancesOnDisk(storage);
                for (const Written& w : objects)
                    if (received.count(w.uid))
                        acknowledged.push_back(w);
                if (download.errorMessage.isEmpty()) {
                    EXPECT_EQ(acknowledged.size(), objects.size()) << "a retrieve the peer did not refuse";
                } else {
                    refusals << download.errorMessage;
                }
                s.app.ExitInstance();
            }
            ASSERT_FALSE(acknowledged.empty()) << "nothing was acknowledged in " << kAttempts
                                               << " retrieves: " << refusals.join(QStringLiteral("; ")).toStdString();
            CheckAfterRestart(storage, databasePath, acknowledged, options);
        }
    ForgetStoredDatabases();
}

// What the start-up sweeps find in the storage folder and the list of received files: hidden ".part" files of
// the user, a list naming the user's files elsewhere (as forged or left by another setup), and what a killed
// run left. Whatever the options, every file the program did not make is there afterwards with its bytes and
// is not filed; a killed receive's temporary file is gone. A received file the killed run was to delete at its
// exit goes at this exit when received files are deleted after closing and the database holds it in a copy of
// its own; one the database only links on a medium, or does not hold at all, stays.
TEST(ReceivedFiling, StartUpSweepsRemoveOnlyWhatTheProgramLeft)
{
    enum class Fate { Stays, Removed, RemovedWhenDeletingAtExit };
    enum class Held { No, Copy, LinkOnMedium };
    const struct Leftover {
        const char* name;
        bool inStorage; // else in a folder of the user's
        Fate fate;
        Held held = Held::No;
    } leftovers[] = {
        {".notes.part", true, Fate::Stays},
        {".thesis.tex.backup.part", true, Fate::Stays},
        {".photo.jpg.abc123.part", true, Fate::Stays},
        {"notes.part", true, Fate::Stays},
        {"CT.1.2.826.0.1.3680043.9.83.2.dcm", false, Fate::Stays}, // a user's DICOM file of the received shape
        {"report.pdf", false, Fate::Stays},
        {"notes.txt", false, Fate::Stays},
        {".CT.1.2.826.0.1.3680043.9.83.1.dcm.Ab12Cd.part", true, Fate::Removed}, // a killed receive's temporary
        // Recorded for deletion at exit by a killed run:
        {"CT.1.2.826.0.1.3680043.9.83.3.dcm", true, Fate::RemovedWhenDeletingAtExit, Held::Copy},
        {"CT.1.2.826.0.1.3680043.9.83.4.dcm", true, Fate::Stays, Held::LinkOnMedium},
        {"CT.1.2.826.0.1.3680043.9.83.5.dcm", true, Fate::Stays, Held::No},
    };
    int caseNumber = 0;
    for (const ReceivedOptions& options : kOptionCases) {
        SCOPED_TRACE(OptionsText(options));
        ++caseNumber;
        const QString storage = NewTestFolder(QStringLiteral("sweep-storage-%1").arg(caseNumber));
        const QString home = NewTestFolder(QStringLiteral("sweep-home-%1").arg(caseNumber));
        const QString databasePath = UseNewDatabase(QStringLiteral("sweep-database-%1").arg(caseNumber));
        std::map<QString, QByteArray> kept;
        QStringList removed;
        QByteArray list;
        int number = 0;
        for (const Leftover& l : leftovers) {
            const QString path = (l.inStorage ? storage : home) + QString::fromLatin1(l.name);
            if (QByteArray(l.name).startsWith("CT.")) {
                CtFileFields fields;
                fields.studyUid = "1.2.826.0.1.3680043.9.83";
                fields.instanceNumber = ++number;
                ASSERT_TRUE(WriteCtFile(path, fields));
            } else {
                ASSERT_TRUE(WriteBytes(path, QByteArray("bytes of ") + l.name));
            }
            if (l.held != Held::No) {
                // What the killed run's database holds of the instance: its received file filed (the storage
                // folder's second name of it), or the same instance on a medium imported with links.
                QString filed = path;
                if (l.held == Held::LinkOnMedium) {
                    filed = home + QStringLiteral("medium-") + QString::fromLatin1(l.name);
                    ASSERT_TRUE(QFile::copy(path, filed));
                }
                CQVDatabase database(databasePath);
                ASSERT_TRUE(database.InitDatabase());
                CQVDatabase::ImportObject object;
                object.path = filed;
                object.sopInstanceUid = InstanceUidOfFile(path);
                object.frames = 1;
                CQVDatabase::ImportSeries series;
                series.uid = object.sopInstanceUid + QStringLiteral(".1");
                series.modality = QStringLiteral("CT");
                series.objects.push_back(object);
                CQVDatabase::ImportStudy study;
                study.uid = object.sopInstanceUid + QStringLiteral(".2");
                study.patientID = QString::fromLatin1(kPatientId);
                study.series.push_back(series);
                const CQVDatabase::ReceivedFilesImport received;
                ASSERT_EQ(database.AddStudy(study, l.held == Held::Copy), ISQLiteDB::kOk);
            }
            QFile read(path);
            ASSERT_TRUE(read.open(QIODevice::ReadOnly));
            if (l.fate == Fate::Removed || (l.fate == Fate::RemovedWhenDeletingAtExit && options.deleteAtExit))
                removed << path;
            else
                kept[path] = read.readAll();
            if (QByteArray(l.name).startsWith("CT.") && l.inStorage) {
                list += '!' + QUrl::toPercentEncoding(path, "/") + '\n';
            } else {
                // Listed both for filing and for deletion at exit.
                list += '+' + QUrl::toPercentEncoding(path, "/") + '\n';
                list += '!' + QUrl::toPercentEncoding(path, "/") + '\n';
            }
        }
        const std::set<QString> copied = InstancesCopiedInto(databasePath);
        const std::uint16_t port = FindFreeTcpPort();
        SaveNetworkOptions(storage, port, options);
        ResetReceivedJournalForTests();
        QDir().mkpath(AppFolders::DataFolder());
        {
            QFile journal(ReceivedJournalPath());
            ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(journal.write(list), list.size());
        }
        {
            ScopedApp s;
            ASSERT_TRUE(s.app.InitInstance({}));
            ASSERT_EQ(s.app.GetDatabase()->GetPath(), databasePath);
            ASSERT_TRUE(SettleFiling(s.app));
            s.app.ExitInstance();
        }
        for (const auto& [path, bytes] : kept) {
            QFile read(path);
            ASSERT_TRUE(read.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_EQ(read.readAll(), bytes) << path.toStdString();
            // Not filed either: the database would hold a second name for the file. (One the killed run filed
            // has its second name in the storage folder.)
            struct stat st {
            };
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_nlink, copied.count(InstanceUidOfFile(path)) ? 2u : 1u) << path.toStdString();
        }
        for (const QString& path : removed)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        ResetReceivedJournalForTests();
    }
    ForgetStoredDatabases();
}

namespace {

// How copies into the database's storage folder fail while the instances are received.
enum class NoCopy {
    No,
    PlainFile, // a plain file stands at the storage folder's name
    FullDisk,  // the storage folder is a small file system with no room left
};

// How the instances of a row received with auto-add off arrive.
enum class Road { Store, Get, Move };

const char* RoadText(Road road)
{
    switch (road) {
    case Road::Store:
        return "store";
    case Road::Get:
        return "C-GET";
    case Road::Move:
        return "C-MOVE";
    }
    return "";
}

// What the user does with the receive folder of a row received with auto-add off: Local database > Import
// folder... with "Add links", with copies, or nothing.
enum class Added { No, Links, Copies };

// Where else the receive folder goes with links while the window runs, the current database left as it is, and
// which process links it there.
enum class Second {
    None,
    CommandLine,  // "-importToDabase -in <folder> -database <file>" with the window's settings
    Window,       // the receiving window: a new database opened, Import folder > "Add links", the first opened again
    Both,         // the command line into one database, the window into another
    SecondWindow, // a second window started alone with the same storage folder, its own database current
    SecondWindowElsewhere,       // the same, its settings naming another storage folder
    CommandLineElsewhere,        // the command line with a configuration of its own naming another storage folder
    WindowAfterItsFolderChanged, // the receiving window, after its storage folder was changed in Options
};

bool ByCommandLine(Second second)
{
    return second == Second::CommandLine || second == Second::Both || second == Second::CommandLineElsewhere;
}

bool InTheWindow(Second second)
{
    return second == Second::Window || second == Second::Both || second == Second::WindowAfterItsFolderChanged;
}

bool InASecondWindow(Second second)
{
    return second == Second::SecondWindow || second == Second::SecondWindowElsewhere;
}

// Whether the process that links the receive folder has settings of its own.
bool WithOwnSettings(Second second)
{
    return InASecondWindow(second) || second == Second::CommandLineElsewhere;
}

// Whether its settings name another storage folder than the one the files were received into.
bool ElsewhereStorage(Second second)
{
    return second == Second::SecondWindowElsewhere || second == Second::CommandLineElsewhere ||
           second == Second::WindowAfterItsFolderChanged;
}

// What the second database is given to link: the receive folder itself, a folder of symbolic links to the received
// files (with their names, or with names of their own), a symbolic link to the receive folder, or a folder of hard
// links to them.
enum class Through { ReceiveFolder, SymlinksSameNames, SymlinksOtherNames, LinkToTheFolder, HardLinks };

// What stands at the name of the list of received files when the receiving start begins: the list (or nothing), a
// folder (the list cannot be read), or a file past the list's bound.
enum class ListAtStart { Usable, Unreadable, PastItsBound };

// What lies at the path of the database the command line linked the receive folder into, at the exit: the same
// database, or it was renamed (and a new one made at its path), or deleted and a new one made, while the window ran.
enum class AtSecondPath { AsItWas, Renamed, RenamedAndNewMade, DeletedAndNewMade };

struct FilingRow {
    const char* name;
    bool receiveFolderLinked = false; // received earlier with auto-add off, the receive folder imported with links
    NoCopy noCopy = NoCopy::No;
    bool correctedResend = false;       // filed, then sent again with new content while no copy can be made
    bool linkedFromMediumAfter = false; // filed, then the same instances imported with links from a medium
    bool untickedBeforeExit = false;    // "Delete received files after closing" unticked in Options before the exit
    bool uidPast256KiB = false;         // 6,000 items of Language Code Sequence before the SOP Instance UID
    // Instead: received by `road` with auto-add off and "Delete received files after closing" on, the receive
    // folder then `added` to the database, and the program exits, or is killed (kill -9) and the next start exits.
    bool autoAddOff = false;
    Road road = Road::Store;
    Added added = Added::No;
    Second second = Second::None;
    bool killed = false;
    bool filed = false; // received with auto-add on instead: the current database holds copies of its own
    AtSecondPath atSecondPath = AtSecondPath::AsItWas;
    Through through = Through::ReceiveFolder;
    ListAtStart listAtStart = ListAtStart::Usable;
};

// A small file system of its own at `folder`, filled so that no room is left (at once, or when asked after files
// were put there): unmounted when this goes.
class FullFileSystem
{
public:
    explicit FullFileSystem(const QString& folder, bool fill = true) : m_folder(folder)
    {
        QDir().mkpath(folder);
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k") != 0)
            return;
        m_mounted = true;
        if (fill)
            Fill();
    }
    ~FullFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    void Fill() const
    {
        QFile filler(m_folder + QStringLiteral("/.filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

// A CT of `version` (in Image Comments, so a corrected resend differs from the first send).
QString WriteVersionedCt(const QString& folder, const std::string& root, int number, int version, bool uidPast256KiB)
{
    const std::string study = root + ".1";
    const std::string uid = root + ".9." + std::to_string(number);
    DcmDataset ct = MakeCtDataset(study, study + ".1", uid, 16, "FILING^TABLE");
    ct.putAndInsertString(DCM_PatientID, kPatientId);
    ct.putAndInsertString(DCM_InstanceNumber, std::to_string(number).c_str());
    ct.putAndInsertString(DCM_ImageComments, ("version " + std::to_string(version)).c_str());
    if (uidPast256KiB) {
        // Well-formed elements before (0008,0018): the UID lies some 400 KiB into the file.
        auto* languages = new DcmSequenceOfItems(DCM_LanguageCodeSequence);
        for (int i = 0; i < 6000; ++i) {
            auto* item = new DcmItem;
            item->putAndInsertString(DCM_CodeValue, "eng");
            item->putAndInsertString(DCM_CodingSchemeDesignator, "RFC5646");
            item->putAndInsertString(DCM_CodeMeaning, "English language, spelt out");
            languages->append(item);
        }
        ct.insert(languages, true);
    }
    const QString path = QDir(folder).filePath(QStringLiteral("%1-v%2.dcm").arg(number).arg(version));
    return SaveAsFile(ct, path) ? path : QString();
}

// Sends `files` in one association; false unless each was answered with Success.
::testing::AssertionResult SendAll(std::uint16_t port, const QStringList& files)
{
    QString output;
    if (!RunDcmtkTool(QStringLiteral("storescu"),
                      QStringList{QStringLiteral("-v"), QStringLiteral("-aec"), kOwnAe, QStringLiteral("127.0.0.1"),
                                  QString::number(port)} +
                          files,
                      &output))
        return ::testing::AssertionFailure() << output.toStdString();
    if (output.count(QLatin1String("Received Store Response (Success)")) != files.size())
        return ::testing::AssertionFailure() << output.toStdString();
    return ::testing::AssertionSuccess();
}

// The data set of a file as DCMTK reads it, written out in one encoding: a receiver may store what was sent with
// other sequence and item lengths (defined where the sender used delimiters) and the same content.
QByteArray DatasetContentOfFile(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    DcmDataset* dataset = file.getDataset();
    dataset->transferInit();
    const Uint32 length = dataset->calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength);
    QByteArray bytes(qsizetype(length) + 1024, '\0');
    DcmOutputBufferStream out(bytes.data(), offile_off_t(bytes.size()));
    const OFCondition written = dataset->write(out, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
    dataset->transferEnd();
    if (written.bad())
        return {};
    void* buffer = nullptr;
    offile_off_t size = 0;
    out.flushBuffer(buffer, size);
    return bytes.left(qsizetype(out.tell()));
}

// The files the image rows of the database name, resolved as the program resolves them (relative paths, with '\'
// separators, in the storage folder beside the database file).
QStringList FilesRowsName(const QString& databasePath)
{
    QStringList files;
    const QFileInfo info(databasePath);
    const QString storageFolder =
        info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".qvstorage");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT path FROM images", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                QString path = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
                if (!path.startsWith(QLatin1Char('/')))
                    path = storageFolder + QLatin1Char('/') + path.replace(QLatin1Char('\\'), QLatin1Char('/'));
                files << path;
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return files;
}

// The datasets (as sent) readable from a file an image row of the database names, or from a received file kept in
// `storage`.
std::set<QByteArray> ReadableDatasets(const QString& databasePath, const QString& storage)
{
    std::set<QByteArray> readable;
    QStringList files = FilesRowsName(databasePath);
    for (const QFileInfo& received : QDir(storage).entryInfoList({QStringLiteral("CT.*.dcm")}, QDir::Files))
        files << received.filePath();
    for (const QString& file : files)
        if (QFileInfo(file).isFile())
            readable.insert(DatasetContentOfFile(file));
    return readable;
}

// Runs one start of the program until it has filed what it received and exits, doing `during` in between. A
// start that only files again what an earlier one could not (`refiling`) waits for its jobs to end instead: such
// files may stay listed without a word when no copy can be made.
void RunOnce(const QString& databasePath, const std::function<void(ScopedApp&, const BoxCloser&)>& during,
             bool refiling = false)
{
    ScopedApp s;
    const BoxCloser boxes;
    ASSERT_TRUE(s.app.InitInstance({}));
    ASSERT_EQ(s.app.GetDatabase()->GetPath(), databasePath);
    if (refiling) {
        ASSERT_TRUE(DrainUntil(
            [&] {
                return s.app.ReceivedFilingResumed() && PendingUIThreadTaskCount() == 0 &&
                       !NewestUnfinishedBackgroundJob().has_value();
            },
            120s));
    } else {
        ASSERT_TRUE(SettleFiling(s.app, &boxes))
            << UnfiledReceivedFileCount() << " waiting; the window said: " << boxes.Texts().toStdString();
    }
    if (during)
        during(s, boxes);
    s.app.ExitInstance(); // File > Exit
}

// Import > "Add links" (or, with `copy`, the import that copies into the storage folder) of files or folders.
void ImportIntoDatabase(CQuorvantisApp& app, const QStringList& files, bool copy = false)
{
    bool finished = false;
    bool committed = false;
    app.DoImportToCurrentDatabase(files, copy, [&](bool all) {
        finished = true;
        committed = all;
    });
    ASSERT_TRUE(DrainUntil([&] { return finished; }, 120s));
    ASSERT_TRUE(committed);
}

const char kKilledChildVariable[] = "QV_RECEIVED_FILING_KILLED_CHILD";
const char kKilledMarker[] = "received and added; killed now";

// What one start of the program receives with auto-add off, and what the user then does with the receive folder.
struct Receipt {
    Road road = Road::Store;
    Added added = Added::No;
    Second second = Second::None;
    QString storage;        // the receive folder
    std::uint16_t port = 0; // the storage provider's
    QStringList files;      // sent by storescu (Store), or held by the peer (Get, Move)
    QString peerAe;         // dcmqrscp's, for Get and Move
    std::uint16_t peerPort = 0;
    QString commandLineDatabase; // the second database the command line links the receive folder into
    QString windowDatabase;      // the one a window does
    QString configuration;       // the configuration folder of a linking process with settings of its own
    QString otherStorage;        // the storage folder the linking process's settings name instead
    AtSecondPath atSecondPath = AtSecondPath::AsItWas;
    Through through = Through::ReceiveFolder;
    QString linked; // what the second database is given, made from the receive folder as `through` says
    bool listUsable = true;

    // One line each, for a child process's environment.
    QString Text() const
    {
        return QStringList{QString::number(int(road)),
                           QString::number(int(added)),
                           QString::number(int(second)),
                           storage,
                           QString::number(port),
                           peerAe,
                           QString::number(peerPort),
                           commandLineDatabase,
                           windowDatabase,
                           configuration,
                           otherStorage,
                           QString::number(int(atSecondPath)),
                           QString::number(int(through)),
                           linked,
                           QString::number(int(listUsable)),
                           files.join(QLatin1Char('|'))}
            .join(QLatin1Char('\n'));
    }
    static Receipt FromText(const QString& text)
    {
        const QStringList parts = text.split(QLatin1Char('\n'));
        Receipt r;
        if (parts.size() != 16)
            return r;
        r.road = Road(parts[0].toInt());
        r.added = Added(parts[1].toInt());
        r.second = Second(parts[2].toInt());
        r.storage = parts[3];
        r.port = std::uint16_t(parts[4].toUInt());
        r.peerAe = parts[5];
        r.peerPort = std::uint16_t(parts[6].toUInt());
        r.commandLineDatabase = parts[7];
        r.windowDatabase = parts[8];
        r.configuration = parts[9];
        r.otherStorage = parts[10];
        r.atSecondPath = AtSecondPath(parts[11].toInt());
        r.through = Through(parts[12].toInt());
        r.linked = parts[13];
        r.listUsable = parts[14].toInt() != 0;
        r.files = parts[15].split(QLatin1Char('|'), Qt::SkipEmptyParts);
        return r;
    }
};

// Where the database at a path that changed under the window lies after its rename.
QString RenamedDatabase(const QString& database)
{
    return QFileInfo(database).path() + QStringLiteral("/Renamed.qvdb");
}

// "singleInstance" off lets a second start run alone beside the first: an edit of the settings file only, which
// every later save keeps as it stands.
void EditSingleInstance(bool single)
{
    const QString file = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    QFile read(file);
    QByteArray text = read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    read.close();
    text.replace(" singleInstance=\"false\"", "");
    if (!single) {
        if (text.contains("<application"))
            text.replace("<application", "<application singleInstance=\"false\"");
        else
            text = "<settings><application singleInstance=\"false\"/></settings>";
    }
    ASSERT_TRUE(WriteBytes(file, text));
    settings::GetSettingsManager().ResetToDefaults();
    settings::GetSettingsManager().Load();
}

// A configuration of its own (the folder XDG_CONFIG_HOME names) for another process of this user beside the
// receiving window, as it would have saved it: `storage` its storage folder, receiving off, started alone ("Start a
// single instance" off), `database` the database it opens. Written while no window of this process runs; this
// process's settings are loaded again afterwards.
QString WriteOwnConfiguration(const QString& tag, const QString& storage, const QString& database)
{
    const QString folder = NewTestFolder(tag + QStringLiteral("-configuration"));
    const QByteArray own = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    const auto restore = qScopeGuard([&own] {
        qputenv("XDG_CONFIG_HOME", own);
        settings::GetSettingsManager().ResetToDefaults();
        settings::GetSettingsManager().Load();
    });
    SaveNetworkOptions(storage, FindFreeTcpPort(), {false, true});
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.GetDicomServers()->SetAcceptReceivingStudies(false);
    manager.Save();
    EditSingleInstance(false);
    WriteProfileString(QString(), QStringLiteral("database"), database);
    return folder;
}

// The program run from a shell with "-importToDabase": the files of `folder` linked into `database` where they lie,
// by a process of its own beside the window's.
::testing::AssertionResult ImportByCommandLine(const QString& folder, const QString& database,
                                               const QString& configuration = QString(), bool mayMark = true)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!configuration.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configuration);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QV_APP_EXECUTABLE), {QStringLiteral("-importToDabase"), QStringLiteral("-in"), folder,
                                                      QStringLiteral("-database"), database});
    if (!program.waitForStarted(60000) || !program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        return ::testing::AssertionFailure() << "the import by the command line did not end";
    }
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    if (!mayMark) {
        // It cannot tell which of the files it links are received ones an exit may delete: it says so and fails.
        if (program.exitStatus() != QProcess::NormalExit || program.exitCode() == 0 ||
            !errors.contains(QLatin1String("cannot tell which of the")))
            return ::testing::AssertionFailure() << "the import by the command line linked received files it could "
                                                    "not mark (status "
                                                 << program.exitCode() << "): " << errors.toStdString();
        return ::testing::AssertionSuccess();
    }
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return ::testing::AssertionFailure() << "the import by the command line failed: " << errors.toStdString();
    return ::testing::AssertionSuccess();
}

const char kSecondWindowVariable[] = "QV_RECEIVED_FILING_SECOND_WINDOW";

// A second window started alone beside the receiving one, in a child process with the configuration folder
// `configuration`: it opens with `database` current, imports `folder` with Import folder > "Add links" and exits.
::testing::AssertionResult ImportInASecondWindow(const QString& folder, const QString& database,
                                                 const QString& configuration)
{
    const auto [code, output] =
        RunTestInChild(QStringLiteral("ReceivedFiling.SecondWindowChild"),
                       {{QString::fromLatin1(kSecondWindowVariable), database + QLatin1Char('\n') + folder},
                        {QStringLiteral("XDG_CONFIG_HOME"), configuration}});
    if (code != 0 || !output.contains(QLatin1String("[  PASSED  ] 1 test")))
        return ::testing::AssertionFailure() << "the second window's import failed (" << code << "):\n"
                                             << output.toStdString();
    return ::testing::AssertionSuccess();
}

// Makes what the second database is given to link (`r.linked`) from the receive folder's files `received`.
::testing::AssertionResult MakeLinked(const Receipt& r, const QStringList& received)
{
    if (r.through == Through::ReceiveFolder)
        return r.linked == r.storage ? ::testing::AssertionSuccess()
                                     : ::testing::AssertionFailure() << "the receive folder is linked elsewhere";
    if (r.through == Through::LinkToTheFolder)
        return QFile::link(r.storage, r.linked) ? ::testing::AssertionSuccess()
                                                : ::testing::AssertionFailure() << "no link to the receive folder";
    if (!QDir().mkpath(r.linked))
        return ::testing::AssertionFailure() << "cannot make " << r.linked.toStdString();
    for (int i = 0; i < received.size(); ++i) {
        const QString target = QDir(r.storage).filePath(received[i]);
        const QString name = r.through == Through::SymlinksSameNames || r.through == Through::HardLinks
                                 ? received[i]
                                 : QStringLiteral("image%1.dcm").arg(i + 1);
        const QString link = QDir(r.linked).filePath(name);
        const bool made = r.through == Through::HardLinks
                              ? ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0
                              : QFile::link(target, link);
        if (!made)
            return ::testing::AssertionFailure() << "cannot link " << link.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Starts the program until the receipt's files arrived whole by its road (a retrieve the peer refused in part ends
// with File > Exit and is tried again in another start), adds the receive folder to the database as the receipt
// says, and hands that start to `end`, which ends it.
void ReceiveAndAdd(const Receipt& r, const std::function<void(ScopedApp&)>& end)
{
    constexpr int kAttempts = 5;
    QStringList refusals;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        ScopedApp s;
        QStringList arguments;
        if (r.road != Road::Store) {
            const QString node = QStringLiteral("%1:127.0.0.1:%2:%3")
                                     .arg(r.peerAe)
                                     .arg(r.peerPort)
                                     .arg(r.road == Road::Get ? QStringLiteral("get") : QStringLiteral("move"));
            arguments = {QStringLiteral("-pacsTagValue"), QStringLiteral("00100020"), QString::fromLatin1(kPatientId),
                         QStringLiteral("-pacsServer"), node};
        }
        ASSERT_TRUE(s.app.InitInstance(arguments));
        if (r.road == Road::Store) {
            ASSERT_TRUE(ProviderAnswers(r.port));
            ASSERT_TRUE(SendAll(r.port, r.files));
        } else {
            ASSERT_TRUE(DrainUntil([&] { return FinishedDownload(s.app).has_value(); }, 120s));
        }
        ASSERT_TRUE(SettleFiling(s.app));
        const QStringList received = QDir(r.storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files);
        if (received.size() != r.files.size()) {
            ASSERT_NE(r.road, Road::Store) << "a store answered with Success left " << received.size() << " files";
            refusals << FinishedDownload(s.app)->errorMessage;
            continue; // File > Exit
        }
        if (r.added != Added::No)
            ImportIntoDatabase(s.app, {r.storage}, r.added == Added::Copies);
        if (ByCommandLine(r.second)) {
            ASSERT_TRUE(MakeLinked(r, received));
            ASSERT_TRUE(ImportByCommandLine(r.linked, r.commandLineDatabase, r.configuration, r.listUsable));
        }
        if (r.second == Second::WindowAfterItsFolderChanged) {
            // Options > the storage folder, then OK.
            settings::CSettingsManager& manager = settings::GetSettingsManager();
            manager.GetDicomServers()->SetFolder(r.otherStorage);
            manager.PublishNetworkSettings();
            manager.Save();
        }
        if (InTheWindow(r.second)) {
            const QString first = s.app.GetDatabase()->GetPath();
            ASSERT_TRUE(s.app.OpenDatabase(r.windowDatabase)); // a new database
            ImportIntoDatabase(s.app, {r.storage});            // Import folder > "Add links"
            ASSERT_TRUE(s.app.OpenDatabase(first));            // the first database opened again
        }
        if (InASecondWindow(r.second)) {
            ASSERT_TRUE(ImportInASecondWindow(r.storage, r.windowDatabase, r.configuration));
        }
        switch (r.atSecondPath) {
        case AtSecondPath::AsItWas:
            break;
        case AtSecondPath::Renamed:
            ASSERT_TRUE(QFile::rename(r.commandLineDatabase, RenamedDatabase(r.commandLineDatabase)));
            break;
        case AtSecondPath::RenamedAndNewMade:
            ASSERT_TRUE(QFile::rename(r.commandLineDatabase, RenamedDatabase(r.commandLineDatabase)));
            ASSERT_TRUE(CQVDatabase(r.commandLineDatabase).InitDatabase());
            break;
        case AtSecondPath::DeletedAndNewMade:
            ASSERT_TRUE(QFile::remove(r.commandLineDatabase));
            ASSERT_TRUE(CQVDatabase(r.commandLineDatabase).InitDatabase());
            break;
        }
        end(s);
        return;
    }
    FAIL() << "the peer never sent the whole study in " << kAttempts
           << " retrieves: " << refusals.join(QStringLiteral("; ")).toStdString();
}

// A row received with auto-add off and "Delete received files after closing" on. After the exit (File > Exit, or
// a kill and the next start's exit) no row of the database names a deleted file; the received files the database
// does not name are gone, as the option asks, and what was added with copies is readable from the copies.
void RunUnfiledRow(const FilingRow& row, int number)
{
    const QString tag = QStringLiteral("table-%1").arg(number);
    const QString source = NewTestFolder(tag + QStringLiteral("-source"));
    const std::string root = "1.2.826.0.1.3680043.9.85." + std::to_string(number);
    constexpr int kCount = 3;
    Receipt receipt;
    receipt.road = row.road;
    receipt.added = row.added;
    receipt.second = row.second;
    receipt.storage = NewTestFolder(tag + QStringLiteral("-storage"));
    receipt.atSecondPath = row.atSecondPath;
    receipt.through = row.through;
    receipt.linked = row.through == Through::ReceiveFolder
                         ? receipt.storage
                         : NewTestFolder(tag + QStringLiteral("-linked")) + QStringLiteral("links");
    receipt.listUsable = row.listAtStart == ListAtStart::Usable;
    if (ByCommandLine(row.second))
        receipt.commandLineDatabase =
            NewTestFolder(tag + QStringLiteral("-by-command-line")) + QStringLiteral("Second.qvdb");
    if (InTheWindow(row.second) || InASecondWindow(row.second))
        receipt.windowDatabase = NewTestFolder(tag + QStringLiteral("-in-the-window")) + QStringLiteral("Second.qvdb");
    if (ElsewhereStorage(row.second))
        receipt.otherStorage = NewTestFolder(tag + QStringLiteral("-other-storage"));
    if (WithOwnSettings(row.second)) {
        const QString database = InASecondWindow(row.second) ? receipt.windowDatabase : receipt.commandLineDatabase;
        if (InASecondWindow(row.second)) {
            ASSERT_TRUE(CQVDatabase(database).InitDatabase());
        }
        receipt.configuration =
            WriteOwnConfiguration(tag, ElsewhereStorage(row.second) ? receipt.otherStorage : receipt.storage, database);
    }
    receipt.port = FindFreeTcpPort();
    for (int i = 1; i <= kCount; ++i) {
        receipt.files << WriteVersionedCt(source, root, i, 1, false);
        ASSERT_FALSE(receipt.files.back().isEmpty());
    }
    std::unique_ptr<QrScpPeer> qr;
    if (row.road != Road::Store) {
        qr = std::make_unique<QrScpPeer>();
        qr->AddHost(QStringLiteral("qv"), kOwnAe, QStringLiteral("127.0.0.1"), receipt.port);
        QString why;
        if (!qr->Start(&why))
            QV_PEER_UNAVAILABLE(why);
        ASSERT_TRUE(qr->Store(receipt.files));
        receipt.peerAe = qr->AeTitle();
        receipt.peerPort = qr->Port();
    }
    const QString databasePath = UseNewDatabase(tag + QStringLiteral("-database"));
    SaveNetworkOptions(receipt.storage, receipt.port, {row.filed, true});
    // Left so for the whole row, the next start's included.
    const QString list = ReceivedJournalPath();
    switch (row.listAtStart) {
    case ListAtStart::Usable:
        break;
    case ListAtStart::Unreadable:
        ASSERT_TRUE(QDir().mkpath(list));
        break;
    case ListAtStart::PastItsBound:
        ASSERT_TRUE(QDir().mkpath(QFileInfo(list).path()));
        ASSERT_TRUE(WriteSparse(list, "+/a/CT.1.2.3.dcm -\n", off_t(kMaxReceivedListBytes) + 1));
        break;
    }
    const auto listAgain = qScopeGuard([&] {
        if (row.listAtStart == ListAtStart::Unreadable)
            QDir().rmdir(list);
        else
            QFile::remove(list);
    });
    if (row.killed) {
        // The start that receives runs in a child process, which kill -9 ends after the import.
        const auto [code, output] = RunTestInChild(QStringLiteral("ReceivedFiling.KilledChild"),
                                                   {{QString::fromLatin1(kKilledChildVariable), receipt.Text()}});
        ASSERT_TRUE(output.contains(QLatin1String(kKilledMarker))) << "exit code " << code << ":\n"
                                                                   << output.toStdString();
        ASSERT_TRUE(QDir(receipt.storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files).size() == kCount)
            << "the killed start deleted received files";
        RunOnce(databasePath, {}, true);
    } else {
        ReceiveAndAdd(receipt, [](ScopedApp& s) { s.app.ExitInstance(); }); // File > Exit
        if (::testing::Test::HasFatalFailure())
            return;
    }
    const QStringList named = FilesRowsName(databasePath);
    for (const QString& file : named)
        EXPECT_TRUE(QFileInfo(file).isFile()) << "a row names a deleted file: " << file.toStdString();
    const QStringList kept = QDir(receipt.storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files);
    QStringList seconds{receipt.windowDatabase};
    switch (row.atSecondPath) {
    case AtSecondPath::AsItWas:
        seconds << receipt.commandLineDatabase;
        break;
    case AtSecondPath::Renamed:
    case AtSecondPath::RenamedAndNewMade:
        seconds << RenamedDatabase(receipt.commandLineDatabase);
        break;
    case AtSecondPath::DeletedAndNewMade:
        break; // the database that named them is gone: nothing names them, and nothing tells that
    }
    for (const QString& second : seconds) {
        if (second.isEmpty())
            continue;
        SCOPED_TRACE("the second database " + second.toStdString());
        const QStringList rows = FilesRowsName(second);
        // An import that could not mark the received files it linked failed as a whole.
        EXPECT_EQ(rows.size(), receipt.listUsable ? kCount : 0);
        for (const QString& file : rows)
            EXPECT_TRUE(QFileInfo(file).isFile()) << "a row names a deleted file: " << file.toStdString();
    }
    if (row.second != Second::None && row.through != Through::HardLinks) {
        EXPECT_EQ(kept.size(), kCount) << "received files a second database names stay";
    }
    if (row.through == Through::HardLinks) {
        // The second database's rows name other names of the received files, which outlive their received names:
        // each still reads as it was sent, whether the received name went or stayed.
        const std::set<QByteArray> readable = ReadableDatasets(receipt.commandLineDatabase, receipt.storage);
        for (const QString& sent : receipt.files)
            EXPECT_TRUE(readable.count(DatasetContentOfFile(sent))) << "lost: " << sent.toStdString();
    }
    if (row.atSecondPath != AtSecondPath::AsItWas) {
        // Kept for good: neither their records nor the marks of a database no longer at its path stay to be judged
        // at every exit.
        QFile read(ReceivedJournalPath());
        const QByteArray list = read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
        for (const QString& file : kept)
            EXPECT_FALSE(list.contains(file.toLatin1())) << "still listed: " << file.toStdString();
    }
    switch (row.added) {
    case Added::No:
        EXPECT_EQ(named.size(), row.filed ? kCount : 0);
        if (row.second == Second::None) {
            EXPECT_TRUE(kept.isEmpty()) << "received files no database names go at exit: "
                                        << kept.join(QLatin1Char(' ')).toStdString();
        }
        break;
    case Added::Links:
        EXPECT_EQ(named.size(), kCount);
        EXPECT_EQ(kept.size(), kCount) << "received files the database names stay";
        break;
    case Added::Copies:
        EXPECT_EQ(named.size(), kCount);
        EXPECT_TRUE(kept.isEmpty()) << "received files go at exit; the database holds copies: "
                                    << kept.join(QLatin1Char(' ')).toStdString();
        break;
    }
    if (row.added != Added::No) {
        const std::set<QByteArray> readable = ReadableDatasets(databasePath, receipt.storage);
        for (const QString& sent : receipt.files)
            EXPECT_TRUE(readable.count(DatasetContentOfFile(sent))) << "lost: " << sent.toStdString();
    }
}

// One row: the instances are received with auto-add and "Delete received files after closing" on (after what the
// row does first), the program exits, starts again and exits again. After each exit every acknowledged instance
// (each version sent) is readable from a file a row names or from a kept received file; a medium imported with
// links is taken out before the check.
void RunFilingRow(const FilingRow& row, int number)
{
    if (row.autoAddOff) {
        RunUnfiledRow(row, number);
        return;
    }
    const QString tag = QStringLiteral("table-%1").arg(number);
    const QString source = NewTestFolder(tag + QStringLiteral("-source"));
    const QString storage = NewTestFolder(tag + QStringLiteral("-storage"));
    const QString medium = NewTestFolder(tag + QStringLiteral("-medium"));
    const std::string root = "1.2.826.0.1.3680043.9.85." + std::to_string(number);
    const int count = row.uidPast256KiB ? 1 : 3;
    QStringList firstSend;
    for (int i = 1; i <= count; ++i) {
        firstSend << WriteVersionedCt(source, root, i, 1, row.uidPast256KiB);
        ASSERT_FALSE(firstSend.back().isEmpty());
    }
    QStringList acknowledged;
    const std::uint16_t port = FindFreeTcpPort();
    const QString databasePath =
        UseNewDatabase(tag + QStringLiteral("-database"), row.noCopy == NoCopy::PlainFile && !row.correctedResend);
    const QString storageFolder = QFileInfo(databasePath).path() + QStringLiteral("/Filing.qvstorage");
    std::unique_ptr<FullFileSystem> full;

    if (row.receiveFolderLinked) {
        // Received earlier with auto-add off; the receive folder then imported with "Add links".
        SaveNetworkOptions(storage, port, {false, false});
        RunOnce(databasePath, [&](ScopedApp& s, const BoxCloser&) {
            ASSERT_TRUE(ProviderAnswers(port));
            ASSERT_TRUE(SendAll(port, firstSend));
            acknowledged += firstSend;
            QStringList received;
            for (const QFileInfo& info : QDir(storage).entryInfoList(QDir::Files))
                received << info.filePath();
            ASSERT_EQ(received.size(), count);
            ImportIntoDatabase(s.app, received);
        });
    }
    if (row.noCopy == NoCopy::FullDisk && !row.correctedResend) {
        full = std::make_unique<FullFileSystem>(storageFolder);
        ASSERT_TRUE(full->Mounted());
    }
    SaveNetworkOptions(storage, port, {true, true});
    RunOnce(databasePath, [&](ScopedApp& s, const BoxCloser& boxes) {
        ASSERT_TRUE(ProviderAnswers(port));
        ASSERT_TRUE(SendAll(port, firstSend));
        acknowledged += firstSend;
        ASSERT_TRUE(SettleFiling(s.app, &boxes));
        if (row.correctedResend) {
            // The first versions are filed; then the storage folder has no room left, and corrections come.
            ASSERT_EQ(InstancesCopiedInto(databasePath).size(), std::size_t(count));
            QStringList copies;
            for (const QFileInfo& info :
                 QDir(storageFolder + QStringLiteral("/f-00000")).entryInfoList(QDir::Files, QDir::Name))
                copies << info.filePath();
            ASSERT_EQ(copies.size(), count);
            const QString aside = NewTestFolder(tag + QStringLiteral("-copies"));
            for (const QString& copy : copies)
                ASSERT_TRUE(QFile::copy(copy, aside + QFileInfo(copy).fileName()));
            // The database's copies stay where they are, on a file system that then has no room left.
            full = std::make_unique<FullFileSystem>(storageFolder + QStringLiteral("/f-00000"), false);
            ASSERT_TRUE(full->Mounted());
            for (const QString& copy : copies)
                ASSERT_TRUE(QFile::copy(aside + QFileInfo(copy).fileName(), copy));
            full->Fill();
            QStringList corrections;
            for (int i = 1; i <= count; ++i)
                corrections << WriteVersionedCt(source, root, i, 2, false);
            ASSERT_TRUE(SendAll(port, corrections));
            acknowledged += corrections;
            ASSERT_TRUE(SettleFiling(s.app, &boxes));
        }
        if (row.linkedFromMediumAfter) {
            QStringList onMedium;
            for (const QString& file : firstSend) {
                onMedium << medium + QFileInfo(file).fileName();
                ASSERT_TRUE(QFile::copy(file, onMedium.back()));
            }
            ImportIntoDatabase(s.app, onMedium);
        }
        if (row.untickedBeforeExit) {
            settings::CSettingsManager& manager = settings::GetSettingsManager();
            manager.GetDicomServers()->SetDeleteAfterClosingApplication(false);
            manager.PublishNetworkSettings();
        }
    });
    // The medium goes back to its owner.
    QDir(medium).removeRecursively();
    for (const char* exit : {"after the exit", "after the next start's exit"}) {
        SCOPED_TRACE(exit);
        if (std::string(exit) != "after the exit")
            RunOnce(databasePath, {}, true);
        const std::set<QByteArray> readable = ReadableDatasets(databasePath, storage);
        for (const QString& sent : acknowledged)
            EXPECT_TRUE(readable.count(DatasetContentOfFile(sent))) << "lost: " << sent.toStdString();
        const QStringList kept = QDir(storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files);
        if (row.untickedBeforeExit) {
            EXPECT_EQ(kept.size(), count) << "received files stay when the option is off at the exit";
        }
        if (row.uidPast256KiB) {
            EXPECT_TRUE(kept.isEmpty()) << "a received file the database holds goes at exit";
        }
    }
}

} // namespace

// Each row from a fresh list of received files, numbered from `first` + 1 so that rows never share their folders.
template <typename Rows> void RunFilingRows(const Rows& rows, int first)
{
    int number = first;
    for (const FilingRow& row : rows) {
        SCOPED_TRACE(row.name);
        ++number;
        ResetReceivedJournalForTests();
        QFile::remove(ReceivedJournalPath());
        RunFilingRow(row, number);
        if (::testing::Test::HasFatalFailure())
            break;
    }
    ForgetStoredDatabases();
}

// The received-filing table: what must never make a received file spare (a row naming it, a copy of another
// version, a copy replaced by a link to a medium) and what decides the deletion at the exit (the option then).
TEST(ReceivedFiling, AReceivedFileGoesAtExitOnlyWhileTheStorageFolderHoldsItsData)
{
    const FilingRow rows[] = {
        {.name = "the receive folder imported with links, then received again while a plain file stands at the "
                 "storage folder's name",
         .receiveFolderLinked = true,
         .noCopy = NoCopy::PlainFile},
        {.name = "filed, then imported with links from a medium in the same run", .linkedFromMediumAfter = true},
        {.name = "filed, the option unticked before the exit", .untickedBeforeExit = true},
    };
    RunFilingRows(rows, 0);
}

namespace {

// The rows of one road received with auto-add off and "Delete received files after closing" on: the receive folder
// {imported with links, with copies, not added} × {File > Exit, killed and the next start exits}.
std::vector<FilingRow> UnfiledRows(Road road)
{
    static std::deque<std::string> names; // a row's name lives as long as the test program
    const struct {
        Added added;
        const char* text;
    } placements[] = {
        {Added::Links, "the receive folder imported with links"},
        {Added::Copies, "the receive folder imported with copies"},
        {Added::No, "the receive folder not added"},
    };
    std::vector<FilingRow> rows;
    for (const auto& p : placements)
        for (const bool killed : {false, true}) {
            names.push_back(std::string(RoadText(road)) + ", " + p.text +
                            (killed ? ", killed, the next start exits" : ", File > Exit"));
            rows.push_back(
                {.name = names.back().c_str(), .autoAddOff = true, .road = road, .added = p.added, .killed = killed});
        }
    return rows;
}

} // namespace

namespace {

// The rows of one road received with auto-add off and "Delete received files after closing" on whose receive folder
// goes with links into a second database while the first one stays current, by whichever process with whichever
// settings: {the command line, the receiving window, both, a second window with the same storage folder, one whose
// settings name another, the command line with another configuration, the receiving window after its storage folder
// changed} × {File > Exit, killed and the next start exits}. (The current database's own row is among UnfiledRows.)
std::vector<FilingRow> SecondDatabaseRows(Road road)
{
    static std::deque<std::string> names; // a row's name lives as long as the test program
    const struct {
        Second second;
        const char* text;
    } placements[] = {
        {Second::CommandLine, "the receive folder linked into a second database by the command line"},
        {Second::Window, "the receive folder linked into a second database in the window"},
        {Second::Both, "the receive folder linked into a second database by the command line and a third in the "
                       "window"},
        {Second::SecondWindow, "the receive folder linked into a second database by a second window with the same "
                               "settings"},
        {Second::SecondWindowElsewhere, "the receive folder linked into a second database by a second window whose "
                                        "settings name another storage folder"},
        {Second::CommandLineElsewhere, "the receive folder linked into a second database by the command line with "
                                       "a configuration naming another storage folder"},
        {Second::WindowAfterItsFolderChanged, "the receive folder linked into a second database in the window after "
                                              "its storage folder was changed in Options"},
    };
    std::vector<FilingRow> rows;
    for (const auto& p : placements)
        for (const bool killed : {false, true}) {
            names.push_back(std::string(RoadText(road)) + ", " + p.text +
                            (killed ? ", killed, the next start exits" : ", File > Exit"));
            rows.push_back(
                {.name = names.back().c_str(), .autoAddOff = true, .road = road, .second = p.second, .killed = killed});
        }
    return rows;
}

} // namespace

// Received with auto-add off, the receive folder linked into a database that is not current at the exit: the rows
// of every database name files that are there, whichever database is current, also after a kill.
TEST(ReceivedFiling, AStoredFileASecondDatabaseNamesStaysAtExit)
{
    RunFilingRows(SecondDatabaseRows(Road::Store), 500);
}

TEST(ReceivedFiling, AFileFetchedByGetThatASecondDatabaseNamesStaysAtExit)
{
    RunFilingRows(SecondDatabaseRows(Road::Get), 600);
}

namespace {

// The rows where what the command line links into a second database reaches the received files through links, by a
// process with the receiving window's settings or with a configuration naming another storage folder: {a folder of
// symbolic links with the received names, one with names of their own, a link to the receive folder, a folder of
// hard links} × {the window's settings, another storage folder} × {File > Exit, killed and the next start exits}.
std::vector<FilingRow> LinkedThroughRows()
{
    static std::deque<std::string> names; // a row's name lives as long as the test program
    const struct {
        Through through;
        const char* text;
    } ways[] = {
        {Through::SymlinksSameNames, "a folder of symbolic links to the received files, with their names"},
        {Through::SymlinksOtherNames, "a folder of symbolic links to the received files, with other names"},
        {Through::LinkToTheFolder, "a symbolic link to the receive folder"},
        {Through::HardLinks, "a folder of hard links to the received files"},
    };
    const struct {
        Second second;
        const char* text;
    } by[] = {
        {Second::CommandLine, "by the command line with the window's settings"},
        {Second::CommandLineElsewhere, "by the command line with a configuration naming another storage folder"},
    };
    std::vector<FilingRow> rows;
    for (const auto& way : ways)
        for (const auto& who : by)
            for (const bool killed : {false, true}) {
                names.push_back(std::string(way.text) + " linked into a second database " + who.text +
                                (killed ? ", killed, the next start exits" : ", File > Exit"));
                rows.push_back({.name = names.back().c_str(),
                                .autoAddOff = true,
                                .second = who.second,
                                .killed = killed,
                                .through = way.through});
            }
    return rows;
}

// The rows where the list of received files cannot be used from the receiving start on: {it cannot be read, it is
// past its bound} × {File > Exit, killed and the next start exits}, the receive folder then linked into a second
// database by the command line with a configuration naming another storage folder.
std::vector<FilingRow> UnusableListRows()
{
    static std::deque<std::string> names; // a row's name lives as long as the test program
    const struct {
        ListAtStart list;
        const char* text;
    } lists[] = {
        {ListAtStart::Unreadable, "the list of received files cannot be read"},
        {ListAtStart::PastItsBound, "the list of received files is past its bound"},
    };
    std::vector<FilingRow> rows;
    for (const auto& list : lists)
        for (const bool killed : {false, true}) {
            names.push_back(std::string(list.text) +
                            ", the receive folder linked into a second database by the command line with a "
                            "configuration naming another storage folder" +
                            (killed ? ", killed, the next start exits" : ", File > Exit"));
            rows.push_back({.name = names.back().c_str(),
                            .autoAddOff = true,
                            .second = Second::CommandLineElsewhere,
                            .killed = killed,
                            .listAtStart = list.list});
        }
    return rows;
}

} // namespace

// Received with auto-add off and linked into a second database through links: a link import marks each received
// file by the file it reaches, so the files the second database's rows lead to are there after the exit.
TEST(ReceivedFiling, AFileASecondDatabaseLinksThroughALinkStaysAtExit)
{
    RunFilingRows(LinkedThroughRows(), 800);
}

// Received with auto-add off while the list cannot record them: no exit deletes a file it cannot judge, and an
// import that cannot mark the received files it links says so and fails.
TEST(ReceivedFiling, AFileReceivedWhileTheListCannotRecordItStaysAtExit)
{
    RunFilingRows(UnusableListRows(), 1000);
}

// Received with auto-add on: the current database holds copies of its own, and the command line links the receive
// folder into a second database with a configuration naming another storage folder. The received files the second
// database names stay.
TEST(ReceivedFiling, AFiledFileASecondDatabaseWithOtherSettingsNamesStaysAtExit)
{
    const FilingRow rows[] = {
        {.name = "filed, linked by the command line with another configuration, File > Exit",
         .autoAddOff = true,
         .second = Second::CommandLineElsewhere,
         .filed = true},
        {.name = "filed, linked by the command line with another configuration, killed, the next start exits",
         .autoAddOff = true,
         .second = Second::CommandLineElsewhere,
         .killed = true,
         .filed = true},
    };
    RunFilingRows(rows, 900);
}

// The database the command line linked the receive folder into is renamed while the window runs (and a new one made
// at its path), or deleted and a new one made: a move cannot be told from a deletion, and the database moved may name
// the files still. They stay, kept for good.
TEST(ReceivedFiling, AFileWhoseLinkingDatabaseIsNoLongerAtItsPathStaysAtExit)
{
    const FilingRow rows[] = {
        {.name = "the second database renamed",
         .autoAddOff = true,
         .second = Second::CommandLine,
         .atSecondPath = AtSecondPath::Renamed},
        {.name = "the second database renamed and a new one made at its path",
         .autoAddOff = true,
         .second = Second::CommandLine,
         .atSecondPath = AtSecondPath::RenamedAndNewMade},
        {.name = "the second database deleted and a new one made at its path",
         .autoAddOff = true,
         .second = Second::CommandLine,
         .atSecondPath = AtSecondPath::DeletedAndNewMade},
    };
    RunFilingRows(rows, 950);
}

// Received with auto-add off, then the receive folder added to the database: a file a row names is never deleted at
// exit, whatever auto-add was when it arrived; the rest go, also after a kill.
TEST(ReceivedFiling, AStoredFileARowNamesStaysAtExitWhateverAutoAddWas)
{
    RunFilingRows(UnfiledRows(Road::Store), 200);
}

TEST(ReceivedFiling, AFileFetchedByGetThatARowNamesStaysAtExitWhateverAutoAddWas)
{
    RunFilingRows(UnfiledRows(Road::Get), 300);
}

TEST(ReceivedFiling, AFileFetchedByMoveThatARowNamesStaysAtExitWhateverAutoAddWas)
{
    RunFilingRows(UnfiledRows(Road::Move), 400);
}

// The start of a killed row, in a child process: it receives, adds the receive folder to the database and is
// killed with SIGKILL, so that no exit of it runs.
// The second window of a row, in a child process with a configuration of its own.
TEST(ReceivedFiling, SecondWindowChild)
{
    const QStringList job = qEnvironmentVariable(kSecondWindowVariable).split(QLatin1Char('\n'));
    if (job.size() != 2)
        GTEST_SKIP() << "only runs as a child of the received-filing table";
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    ASSERT_EQ(s.app.GetDatabase()->GetPath(), job[0]);
    ImportIntoDatabase(s.app, {job[1]}); // Import folder > "Add links"
    s.app.ExitInstance();                // File > Exit
}

TEST(ReceivedFiling, KilledChild)
{
    const QString receipt = qEnvironmentVariable(kKilledChildVariable);
    if (receipt.isEmpty())
        GTEST_SKIP() << "only runs as a child of the received-filing table";
    ReceiveAndAdd(Receipt::FromText(receipt), [](ScopedApp&) {
        std::printf("%s\n", kKilledMarker);
        std::fflush(nullptr);
        ::raise(SIGKILL);
    });
}

// The row of a received file whose SOP Instance UID lies past its first 256 KiB behind well-formed elements: filed,
// it goes at exit like any other.
TEST(ReceivedFiling, AFiledReceivedFileWhoseUidLiesFarIntoItGoesAtExit)
{
    const QString probe =
        WriteVersionedCt(NewTestFolder(QStringLiteral("table-probe")), "1.2.826.0.1.3680043.9.85.99", 1, 1, true);
    ASSERT_FALSE(InstanceUidOfFile(probe).isEmpty()) << "the SOP Instance UID past the first 256 KiB is not read";
    ResetReceivedJournalForTests();
    QFile::remove(ReceivedJournalPath());
    RunFilingRow({.name = "a received file whose SOP Instance UID lies past 256 KiB", .uidPast256KiB = true}, 50);
    ForgetStoredDatabases();
}

// The rows where the storage folder has no room left: its own small file system, so they need to mount one.
TEST(ReceivedFiling, AReceivedFileOnAFullDiskStaysAtExit)
{
    {
        const QString probe = NewTestFolder(QStringLiteral("full-probe"));
        const FullFileSystem full(probe);
        if (!full.Mounted())
            GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    const FilingRow rows[] = {
        {.name = "the receive folder imported with links, then received again on a full disk",
         .receiveFolderLinked = true,
         .noCopy = NoCopy::FullDisk},
        {.name = "a corrected resend whose copies fail", .noCopy = NoCopy::FullDisk, .correctedResend = true},
    };
    RunFilingRows(rows, 100);
}

// The list of received files an earlier run left (it may hold tens of megabytes of lines) is read and checked off
// the window's thread: a start whose reading of it is held comes up all the same, and files what the list names
// once the reading goes on.
TEST(ReceivedFiling, TheListOfReceivedFilesIsReadOffTheWindowsThread)
{
    const QString storage = NewTestFolder(QStringLiteral("off-thread-storage"));
    const QString databasePath = UseNewDatabase(QStringLiteral("off-thread-database"));
    SaveNetworkOptions(storage, FindFreeTcpPort(), {true, false});
    const Written received = WriteObject(storage, Kind::Ct, "1.2.826.0.1.3680043.9.86", 1);
    ASSERT_FALSE(received.path.isEmpty());
    const QString listed = storage + QStringLiteral("CT.") + received.uid + QStringLiteral(".dcm");
    ASSERT_TRUE(QFile::rename(received.path, listed));
    ResetReceivedJournalForTests();
    QDir().mkpath(AppFolders::DataFolder());
    ASSERT_TRUE(WriteBytes(ReceivedJournalPath(), '+' + QUrl::toPercentEncoding(listed, "/") + '\n'));

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const auto held = std::make_shared<std::atomic<bool>>(false);
    ReceivedListTakeOverGate().Set([held, released](int, const CTestGate::StopRequested&) {
        *held = true;
        // Bounded, so that a start that waited for this very thread ends the test instead of hanging it.
        released.wait_for(120s);
    });
    {
        ScopedApp s;
        ASSERT_TRUE(s.app.InitInstance({}));
        ASSERT_TRUE(DrainUntil([&] { return held->load(); }, 120s));
        ASSERT_TRUE(DrainUntil([] { return PendingUIThreadTaskCount() == 0; }, 120s));
        EXPECT_FALSE(s.app.ReceivedFilingResumed()) << "the start waited for the list";
        release.set_value();
        ASSERT_TRUE(SettleFiling(s.app));
        EXPECT_EQ(InstancesCopiedInto(databasePath), std::set<QString>{received.uid});
        s.app.ExitInstance();
    }
    ReceivedListTakeOverGate().Set({});
    EXPECT_TRUE(QFileInfo::exists(listed)) << "received files stay";
    ResetReceivedJournalForTests();
    ForgetStoredDatabases();
}

namespace {

// Another program that holds a database locked for writing until it ends: the sqlite3 shell in "BEGIN EXCLUSIVE",
// which no reader gets past.
class ExclusiveHolder
{
public:
    explicit ExclusiveHolder(const QString& database)
    {
        m_shell.start(QStringLiteral("sqlite3"), {database});
        if (!m_shell.waitForStarted(60000))
            return;
        m_shell.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        QByteArray said;
        while (!said.contains("held") && m_shell.waitForReadyRead(60000))
            said += m_shell.readAllStandardOutput();
        m_held = said.contains("held");
    }
    ~ExclusiveHolder() { Release(); }
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;
    bool Held() const { return m_held; }
    void Release()
    {
        if (m_shell.state() == QProcess::NotRunning)
            return;
        m_shell.write("ROLLBACK;\n.quit\n");
        m_shell.closeWriteChannel();
        if (!m_shell.waitForFinished(60000))
            m_shell.kill();
        m_shell.waitForFinished();
    }

private:
    QProcess m_shell;
    bool m_held = false;
};

// A start and File > Exit end within seconds on an idle machine; the bound allows for a loaded one and stays far
// below a wait of a minute per received file.
constexpr qint64 kBoundMs = 30000;

} // namespace

// Another program holds a database locked while the program exits (received with auto-add off, "Delete received
// files after closing" on): the current database, or a second one the receive folder was linked into in the window.
// The exit ends within its bound, says the database is busy (not damaged) and leaves every file recorded; a start
// meanwhile comes up within its bound and calls the current database busy. Once the lock is gone the next exit
// judges the files: the ones no database names go, the ones the second database names stay.
TEST(ReceivedFiling, TheExitWithADatabaseAnotherProgramHoldsLockedLeavesTheFilesRecorded)
{
    const struct {
        const char* name;
        bool secondHeld; // else the current one
    } cases[] = {
        {"the current database held", false},
        {"the second database held", true},
    };
    constexpr int kCount = 2;
    int number = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        ResetReceivedJournalForTests();
        QFile::remove(ReceivedJournalPath());
        const QString tag = QStringLiteral("held-%1").arg(number);
        const QString source = NewTestFolder(tag + QStringLiteral("-source"));
        const QString storage = NewTestFolder(tag + QStringLiteral("-storage"));
        const QString second = NewTestFolder(tag + QStringLiteral("-second")) + QStringLiteral("Second.qvdb");
        const std::string root = "1.2.826.0.1.3680043.9.85." + std::to_string(number);
        QStringList files;
        for (int i = 1; i <= kCount; ++i) {
            files << WriteVersionedCt(source, root, i, 1, false);
            ASSERT_FALSE(files.back().isEmpty());
        }
        const std::uint16_t port = FindFreeTcpPort();
        SaveNetworkOptions(storage, port, {false, true});
        const QString databasePath = UseNewDatabase(tag + QStringLiteral("-database"));
        std::unique_ptr<ExclusiveHolder> holder;
        {
            ScopedApp s;
            ASSERT_TRUE(s.app.InitInstance({}));
            ASSERT_TRUE(ProviderAnswers(port));
            ASSERT_TRUE(SendAll(port, files));
            ASSERT_TRUE(SettleFiling(s.app));
            if (c.secondHeld) {
                ASSERT_TRUE(s.app.OpenDatabase(second));
                ImportIntoDatabase(s.app, {storage});
                ASSERT_TRUE(s.app.OpenDatabase(databasePath));
            }
            holder = std::make_unique<ExclusiveHolder>(c.secondHeld ? second : databasePath);
            if (!holder->Held())
                GTEST_SKIP() << "the sqlite3 shell cannot hold a database locked here";
            QElapsedTimer exit;
            exit.start();
            s.app.ExitInstance(); // File > Exit
            EXPECT_LT(exit.elapsed(), kBoundMs);
            const QString note = s.app.ReceivedFilesExitNote();
            EXPECT_TRUE(note.contains(QLatin1String("busy"))) << note.toStdString();
            EXPECT_FALSE(note.contains(QLatin1String("damaged"))) << note.toStdString();
        }
        EXPECT_EQ(QDir(storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files).size(), kCount);
        if (!c.secondHeld) {
            // A start while the lock is held.
            ScopedApp s;
            const BoxCloser boxes;
            QElapsedTimer start;
            start.start();
            ASSERT_TRUE(s.app.InitInstance({}));
            EXPECT_LT(start.elapsed(), kBoundMs);
            ASSERT_TRUE(DrainUntil([&] { return !boxes.Texts().isEmpty() && s.app.ReceivedFilingResumed(); }, 120s));
            EXPECT_TRUE(boxes.Texts().contains(QLatin1String("busy"))) << boxes.Texts().toStdString();
            EXPECT_FALSE(boxes.Texts().contains(QLatin1String("damaged"))) << boxes.Texts().toStdString();
            s.app.ExitInstance();
            EXPECT_EQ(QDir(storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files).size(), kCount);
        }
        holder->Release();
        RunOnce(databasePath, {}, true);
        const QStringList kept = QDir(storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files);
        if (c.secondHeld) {
            EXPECT_EQ(kept.size(), kCount) << "received files the second database names stay";
            for (const QString& file : FilesRowsName(second))
                EXPECT_TRUE(QFileInfo(file).isFile()) << "a row names a deleted file: " << file.toStdString();
        } else {
            EXPECT_TRUE(kept.isEmpty()) << "the files stayed recorded, and go at the next exit: "
                                        << kept.join(QLatin1Char(' ')).toStdString();
        }
    }
    ResetReceivedJournalForTests();
    ForgetStoredDatabases();
}

namespace {

// The name a process that has ended wrote its lines under, one for each `number`.
QByteArray EndedWriter(int number)
{
    return QByteArray::number(700000 + number % 100000) + '-' +
           QByteArray::number(quint64(number), 16).rightJustified(16, '0');
}

QByteArray ListText()
{
    QFile list(ReceivedJournalPath());
    return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
}

} // namespace

// Other processes grew the list while the window ran (received with auto-add off, "Delete received files after
// closing" on): 60 MB of marks of the received file in a second database the window linked the receive folder into
// (every import of the folder marking it again), or 250,000 marks of databases that no longer exist. File > Exit ends
// its work by its own deadline, keeps the file (the second database names it; a database no longer at its path may
// name it still), says nothing of each mark, and leaves no more than a mark of it in the list once the next start has
// looked at it. Marks of forty files that are no databases leave the file recorded, and the exit names a few of them
// and counts the rest.
TEST(ReceivedFiling, TheExitEndsByItsDeadlineWhateverTheListHolds)
{
    enum class Marks { OfTheSecondDatabase, OfAbsentDatabases, OfFilesThatAreNoDatabases };
    const struct {
        const char* name;
        Marks marks;
    } cases[] = {
        {"60 MB of marks of the second database", Marks::OfTheSecondDatabase},
        {"250,000 marks of absent databases", Marks::OfAbsentDatabases},
        {"marks of forty files that are no databases", Marks::OfFilesThatAreNoDatabases},
    };
    constexpr int kNoDatabases = 40;
    int number = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        ResetReceivedJournalForTests();
        QFile::remove(ReceivedJournalPath());
        const QString tag = QStringLiteral("bound-%1").arg(number);
        const QString source = NewTestFolder(tag + QStringLiteral("-source"));
        const QString storage = NewTestFolder(tag + QStringLiteral("-storage"));
        const QString elsewhere = NewTestFolder(tag + QStringLiteral("-databases"));
        const QString second = elsewhere + QStringLiteral("Second.qvdb");
        const QString sent =
            WriteVersionedCt(source, "1.2.826.0.1.3680043.9.85." + std::to_string(number), 1, 1, false);
        ASSERT_FALSE(sent.isEmpty());
        const std::uint16_t port = FindFreeTcpPort();
        SaveNetworkOptions(storage, port, {false, true});
        const QString databasePath = UseNewDatabase(tag + QStringLiteral("-database"));
        QString received;
        {
            ScopedApp s;
            ASSERT_TRUE(s.app.InitInstance({}));
            ASSERT_TRUE(ProviderAnswers(port));
            ASSERT_TRUE(SendAll(port, {sent}));
            ASSERT_TRUE(SettleFiling(s.app));
            const QStringList files = QDir(storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files);
            ASSERT_EQ(files.size(), 1);
            received = storage + files.front();
            const QByteArray encoded = QUrl::toPercentEncoding(received, "/");
            QByteArray grown;
            switch (c.marks) {
            case Marks::OfTheSecondDatabase: {
                ASSERT_TRUE(s.app.OpenDatabase(second));
                ImportIntoDatabase(s.app, {storage});
                ASSERT_TRUE(s.app.OpenDatabase(databasePath));
                // The last field of the mark the window's import wrote names the second database and its file.
                QByteArray field;
                for (const QByteArray& line : ListText().split('\n'))
                    if (line.startsWith('k'))
                        field = line.mid(line.lastIndexOf(' ') + 1);
                ASSERT_FALSE(field.isEmpty());
                for (int i = 0; grown.size() < (qsizetype(60) << 20); ++i)
                    grown += 'k' + encoded + ' ' + EndedWriter(i) + ' ' + field + '\n';
                break;
            }
            case Marks::OfAbsentDatabases: {
                const QByteArray absent = QUrl::toPercentEncoding(elsewhere + QStringLiteral("absent-"), "/");
                for (int i = 0; i < 250000; ++i)
                    grown += 'k' + encoded + ' ' + EndedWriter(i) + ' ' + absent + QByteArray::number(i) +
                             ".qvdb#801:" + QByteArray::number(i, 16) + '\n';
                break;
            }
            case Marks::OfFilesThatAreNoDatabases:
                for (int i = 0; i < kNoDatabases; ++i) {
                    const QString junk = elsewhere + QStringLiteral("junk-%1.qvdb").arg(i);
                    ASSERT_TRUE(WriteBytes(junk, QByteArray(4096, 'j')));
                    ASSERT_TRUE(MarkReceivedFilesKept({received}, junk));
                }
                break;
            }
            QFile list(ReceivedJournalPath());
            ASSERT_TRUE(list.open(QIODevice::Append));
            ASSERT_EQ(list.write(grown), grown.size());
            list.close();
            grown = QByteArray();

            s.app.ExitInstance(); // File > Exit
            const ReceivedFilesAtExit& outcome = s.app.ReceivedFilesExitOutcome();
            const QString note = s.app.ReceivedFilesExitNote();
            // Nothing a database names goes, whether the exit judged the
            // file by its deadline or left it recorded for the next exit (a
            // machine busy enough may make it do that; how long the exit's
            // work takes is bench_received_list's to say).
            EXPECT_EQ(outcome.deleted, 0);
            if (c.marks == Marks::OfFilesThatAreNoDatabases) {
                EXPECT_EQ(outcome.undecided, 1);
                EXPECT_EQ(note.count(QLatin1Char('\n')), 5) << note.toStdString();
                EXPECT_TRUE(note.contains(QStringLiteral("%1 more databases").arg(kNoDatabases - 5)))
                    << note.toStdString();
            } else {
                EXPECT_EQ(outcome.kept + outcome.undecided, 1);
                EXPECT_TRUE(note.isEmpty()) << note.left(300).toStdString();
            }
        }
        EXPECT_TRUE(QFileInfo::exists(received));
        if (c.marks == Marks::OfFilesThatAreNoDatabases)
            continue;
        RunOnce(databasePath, {}, true);
        EXPECT_TRUE(QFileInfo::exists(received));
        EXPECT_LT(QFileInfo(ReceivedJournalPath()).size(), 4096);
        for (const QString& file : FilesRowsName(second))
            EXPECT_TRUE(QFileInfo(file).isFile()) << "a row names a deleted file: " << file.toStdString();
    }
    ResetReceivedJournalForTests();
    ForgetStoredDatabases();
}

namespace {

const char kFirstWindowVariable[] = "QV_RECEIVED_FILING_FIRST_WINDOW";
const char kFirstWindowMarker[] = "first window received; waiting";

} // namespace

// The first window, in a child process: it receives the files and waits, its records in the shared list, until it
// is killed.
TEST(ReceivedFiling, FirstWindowChild)
{
    const QString receipt = qEnvironmentVariable(kFirstWindowVariable);
    if (receipt.isEmpty())
        GTEST_SKIP() << "only runs as a child of the test of two windows";
    const Receipt r = Receipt::FromText(receipt);
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    ASSERT_TRUE(ProviderAnswers(r.port));
    ASSERT_TRUE(SendAll(r.port, r.files));
    ASSERT_TRUE(SettleFiling(s.app));
    std::printf("%s\n", kFirstWindowMarker);
    std::fflush(nullptr);
    // Until killed; the bound only ends a test that never comes to it.
    DrainUntil([] { return false; }, 240s);
}

// Two windows started alone ("Start a single instance" off) share the list of received files. The second one's
// start and exit neither take, judge nor drop what the first one recorded while it runs (received with auto-add
// off, "Delete received files after closing" on); once the first is killed, the next exit deletes its files as
// their records say.
TEST(ReceivedFiling, TwoWindowsStartedAloneShareTheListOfReceivedFiles)
{
    constexpr int kCount = 3;
    const int number = 800;
    ResetReceivedJournalForTests();
    QFile::remove(ReceivedJournalPath());
    const QString tag = QStringLiteral("two-windows");
    const QString source = NewTestFolder(tag + QStringLiteral("-source"));
    Receipt receipt;
    receipt.storage = NewTestFolder(tag + QStringLiteral("-storage"));
    receipt.port = FindFreeTcpPort();
    const std::string root = "1.2.826.0.1.3680043.9.85." + std::to_string(number);
    for (int i = 1; i <= kCount; ++i) {
        receipt.files << WriteVersionedCt(source, root, i, 1, false);
        ASSERT_FALSE(receipt.files.back().isEmpty());
    }
    SaveNetworkOptions(receipt.storage, receipt.port, {false, true});
    EditSingleInstance(false);
    const auto restore = qScopeGuard([] { EditSingleInstance(true); });
    const QString databasePath = UseNewDatabase(tag + QStringLiteral("-database"));
    const auto received = [&] { return QDir(receipt.storage).entryList({QStringLiteral("CT.*.dcm")}, QDir::Files); };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QV_TEST_HOME"), TestHomeFolder());
    environment.insert(QString::fromLatin1(kFirstWindowVariable), receipt.Text());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ReceivedFiling.FirstWindowChild")});
    const auto killFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished();
    });
    QByteArray said;
    while (!said.contains(kFirstWindowMarker) && first.waitForReadyRead(120000))
        said += first.readAll();
    ASSERT_TRUE(said.contains(kFirstWindowMarker)) << said.toStdString();
    ASSERT_EQ(received().size(), kCount);

    // The second window: it receives nothing itself (the first one listens on the port).
    {
        settings::CSettingsManager& manager = settings::GetSettingsManager();
        manager.GetDicomServers()->SetAcceptReceivingStudies(false);
        manager.Save();
    }
    RunOnce(databasePath, {});
    EXPECT_EQ(received().size(), kCount) << "the second window's exit deleted what the first one holds";

    // The first window is killed: the next start takes over its records, and its exit works them off.
    first.kill();
    first.waitForFinished();
    RunOnce(databasePath, {}, true);
    EXPECT_TRUE(received().isEmpty()) << "the first window's records were lost: "
                                      << received().join(QLatin1Char(' ')).toStdString();
    ResetReceivedJournalForTests();
    ForgetStoredDatabases();
}
