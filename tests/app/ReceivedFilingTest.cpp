// What becomes of received instances across an exit and the next start:
// every instance a sender or a retrieve was told is stored is afterwards in
// the local database or in the storage folder, unless the user asked for
// received files to go at exit without filing them. And what the start-up
// sweeps remove: the program's own leftovers, never a file it did not make.
#include "tests/app/AppTestSupport.h"
#include "tests/dicom/network/StoreTestSender.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include "database/QVDatabase.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ReceivedFile.h"
#include "dicom/network/ReceivedJournal.h"
#include "foundation/UITasks.h"
#include "platform/AppFolders.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <sys/stat.h>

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

// Waits until nothing received waits for the database and the window has nothing queued.
bool SettleFiling()
{
    return DrainUntil([] { return UnfiledReceivedFileCount() == 0 && PendingUIThreadTaskCount() == 0; }, 120s);
}

bool DownloadFinished(const CQuorvantisApp& app)
{
    const CNetworkMonitor* monitor = app.GetNetworkMonitor();
    if (!monitor)
        return false;
    for (std::size_t i = 0; i < monitor->GetEntryCount(); ++i) {
        const CNetworkMonitor::Entry entry = monitor->GetEntry(i);
        if (entry.kind == CNetworkMonitor::KindDownload && entry.status == CNetworkMonitor::StatusFinished)
            return true;
    }
    return false;
}

// After the exit and a start: every acknowledged instance is in the database or in the storage folder, unless
// received files go at exit without filing. Filed ones go at exit when asked; the others stay.
void CheckAfterRestart(const QString& storage, const std::vector<Written>& acknowledged, const ReceivedOptions& options)
{
    ScopedApp again;
    ASSERT_TRUE(again.app.InitInstance({}));
    ASSERT_TRUE(SettleFiling());
    const std::shared_ptr<CQVDatabase> database = again.app.GetDatabase();
    ASSERT_TRUE(database);
    const std::map<QString, QString> onDisk = InstancesOnDisk(storage);
    for (const Written& w : acknowledged) {
        SCOPED_TRACE(w.uid.toStdString());
        const bool inDatabase = database->HoldsInstance(w.uid);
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
// only copy of an instance its sender was told is stored.
TEST(ReceivedFiling, EveryAcknowledgedInstanceOfAnAssociationOutlivesTheExit)
{
    const struct Road {
        const char* name;
        std::vector<Kind> kinds;
    } roads[] = {
        {"3 CT + RT Plan + ECG", {Kind::Ct, Kind::Ct, Kind::Ct, Kind::RtPlan, Kind::Ecg}},
        {"CT + presentation state", {Kind::Ct, Kind::PresentationState}},
        {"CT alone", {Kind::Ct}},
        {"RT Plan alone", {Kind::RtPlan}},
        {"ECG alone", {Kind::Ecg}},
        {"presentation state alone", {Kind::PresentationState}},
        {"key object selection alone", {Kind::KeyObjects}},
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
            {
                ScopedApp s;
                ASSERT_TRUE(s.app.InitInstance({}));
                ASSERT_TRUE(DrainUntil([&] { return TcpPortAnswers(port); }, 10s));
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
                ASSERT_TRUE(SettleFiling());
                s.app.ExitInstance(); // File > Exit
            }
            CheckAfterRestart(storage, objects, options);
        }
}

// A study of 2 CT, a key object selection and a presentation state fetched from dcmqrscp, by C-GET on the
// retrieve's own association and by C-MOVE through the storage provider: a finished download's files are
// imported together.
TEST(ReceivedFiling, EveryRetrievedInstanceOutlivesTheExit)
{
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
            {
                ScopedApp s;
                const QString node = QStringLiteral("%1:127.0.0.1:%2:%3").arg(qr.AeTitle()).arg(qr.Port()).arg(method);
                ASSERT_TRUE(s.app.InitInstance({QStringLiteral("-pacsTagValue"), QStringLiteral("00100020"),
                                                QString::fromLatin1(kPatientId), QStringLiteral("-pacsServer"), node}));
                ASSERT_TRUE(DrainUntil([&] { return DownloadFinished(s.app); }, 120s));
                ASSERT_TRUE(SettleFiling());
                EXPECT_EQ(InstancesOnDisk(storage).size(), objects.size());
                s.app.ExitInstance();
            }
            CheckAfterRestart(storage, objects, options);
        }
}

// What the start-up sweeps find in the storage folder and the list of received files: hidden ".part" files of
// the user, a list naming the user's files elsewhere (as forged or left by another setup), and what a killed
// run left. Whatever the options, every file the program did not make is there afterwards with its bytes and
// is not filed; a killed receive's temporary file is gone, and a received file the killed run was to delete at
// its exit goes at this exit when received files are deleted after closing.
TEST(ReceivedFiling, StartUpSweepsRemoveOnlyWhatTheProgramLeft)
{
    enum class Fate { Stays, Removed, RemovedWhenDeletingAtExit };
    const struct Leftover {
        const char* name;
        bool inStorage; // else in a folder of the user's
        Fate fate;
    } leftovers[] = {
        {".notes.part", true, Fate::Stays},
        {".thesis.tex.backup.part", true, Fate::Stays},
        {".photo.jpg.abc123.part", true, Fate::Stays},
        {"notes.part", true, Fate::Stays},
        {"CT.1.2.826.0.1.3680043.9.83.2.dcm", false, Fate::Stays}, // a user's DICOM file of the received shape
        {"report.pdf", false, Fate::Stays},
        {"notes.txt", false, Fate::Stays},
        {".CT.1.2.826.0.1.3680043.9.83.1.dcm.Ab12Cd.part", true, Fate::Removed},      // a killed receive's temporary
        {"CT.1.2.826.0.1.3680043.9.83.3.dcm", true, Fate::RemovedWhenDeletingAtExit}, // filed by a killed run
    };
    int caseNumber = 0;
    for (const ReceivedOptions& options : kOptionCases) {
        SCOPED_TRACE(OptionsText(options));
        ++caseNumber;
        const QString storage = NewTestFolder(QStringLiteral("sweep-storage-%1").arg(caseNumber));
        const QString home = NewTestFolder(QStringLiteral("sweep-home-%1").arg(caseNumber));
        std::map<QString, QByteArray> kept;
        QStringList removed;
        QByteArray list;
        for (const Leftover& l : leftovers) {
            const QString path = (l.inStorage ? storage : home) + QString::fromLatin1(l.name);
            if (QByteArray(l.name).startsWith("CT.")) {
                CtFileFields fields;
                fields.studyUid = "1.2.826.0.1.3680043.9.83";
                ASSERT_TRUE(WriteCtFile(path, fields));
            } else {
                ASSERT_TRUE(WriteBytes(path, QByteArray("bytes of ") + l.name));
            }
            QFile read(path);
            ASSERT_TRUE(read.open(QIODevice::ReadOnly));
            if (l.fate == Fate::Removed || (l.fate == Fate::RemovedWhenDeletingAtExit && options.deleteAtExit))
                removed << path;
            else
                kept[path] = read.readAll();
            if (l.fate == Fate::RemovedWhenDeletingAtExit) {
                list += '!' + QUrl::toPercentEncoding(path, "/") + '\n';
            } else {
                // Listed both for filing and for deletion at exit.
                list += '+' + QUrl::toPercentEncoding(path, "/") + '\n';
                list += '!' + QUrl::toPercentEncoding(path, "/") + '\n';
            }
        }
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
            ASSERT_TRUE(SettleFiling());
            s.app.ExitInstance();
        }
        for (const auto& [path, bytes] : kept) {
            QFile read(path);
            ASSERT_TRUE(read.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_EQ(read.readAll(), bytes) << path.toStdString();
            // Not filed either: the database would hold a second name for the file.
            struct stat st {
            };
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u) << path.toStdString();
        }
        for (const QString& path : removed)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        ResetReceivedJournalForTests();
    }
}
