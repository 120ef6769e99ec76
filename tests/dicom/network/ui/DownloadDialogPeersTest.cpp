// The download dialog against real peers: dcmqrscp, and Orthanc asked both as
// a DIMSE node and over DICOMweb. Searching merges every node's rows, a stop
// comes back while silent nodes still hold queries, a patient name beyond
// ASCII finds its study, series downloaded from the dialog land in the
// storage folder (and in the local database in import mode).
#include "database/QVDatabase.h"
#include "dicom/network/NetworkHost.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ScuTimeouts.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/NetworkActivityPane.h"
#include "dicom/network/ui/PacsDownloadDlg.h"
#include "foundation/UITasks.h"
#include "import/QVImportFactory.h"
#include "resources/ResourceIds.h"
#include "settings/SecretStore.h"
#include "tests/dicom/network/DicomWebTestSupport.h"
#include "tests/dicom/network/ui/NetworkUiTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

// Files a download hands to the local database go into a real one, on the calling thread.
class DatabaseHost : public INetworkHost
{
public:
    void RefreshReceivedInAllDocuments(const QStringList&, const QString&) override {}
    void ImportToCurrentDatabase(const QStringList& paths, bool copy) override
    {
        std::lock_guard lock(mutex);
        if (!database)
            return;
        if (const auto container = ReadPathsQuietly(paths))
            failedStudies += database->AddContainer(*container, copy);
        ++imports;
    }

    std::mutex mutex;
    CQVDatabase* database = nullptr;
    int imports = 0;
    int failedStudies = 0;
};

QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

class DownloadDialogPeersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        providerPort = FindFreeTcpPort();
        settings::DicomServers& section = FreshNetworkSettings();
        section.SetAETitle(QStringLiteral("QVTEST"));
        section.SetPort(providerPort);
        section.SetFolder(root.filePath(QStringLiteral("pacs")));
        section.SetAcceptReceivingStudies(true);
        section.SetAutoAddDatabase(false);
        section.SetDeleteAfterClosingApplication(false);
        section.SetDateTime(0);
        section.SetModality(settings::ModalityAll);
        section.SetActiveTab(0);
        section.SetShowSeries(true);
        settings::GetSettingsManager().PublishNetworkSettings();
        SetNetworkMonitor(&monitor);
        CPacsDownloadDlg::ForgetRememberedState();

        QString why;
        qr.AddAe(QStringLiteral("QRSCP"));
        qr.AddHost(QStringLiteral("qv"), QStringLiteral("QVTEST"), QStringLiteral("127.0.0.1"), providerPort);
        orthanc.AddModality(QStringLiteral("qv"), QStringLiteral("QVTEST"), providerPort);
        if (!qr.Start(&why) || !orthanc.EnableDicomWeb(QString(), QString(), &why) || !orthanc.Start(&why))
            QV_PEER_UNAVAILABLE(why);
        ASSERT_TRUE(qr.Store({CorpusFile(QStringLiteral("CT_small.dcm")), CorpusFile(QStringLiteral("MR_small.dcm"))}));
        // One study of two series (2 and 3 images) and the German name sample at Orthanc.
        first.patientName = second.patientName = "TWO^SERIES";
        firstFiles = first.Write();
        second.studyUid = first.studyUid;
        secondFiles = second.Write();
        ASSERT_TRUE(orthanc.Store(firstFiles + secondFiles +
                                  QStringList{CorpusFile(QStringLiteral("../charset_files/chrGerm.dcm"))}));

        qrNode = ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("dcmqrscp"));
        orthancNode =
            ClassicNode(orthanc.AeTitle(), QStringLiteral("127.0.0.1"), orthanc.Port(), QStringLiteral("Orthanc"));
        webNode = WebNodeAt(orthanc.DicomWebUrl(), QStringLiteral("Orthanc web"));
        for (const DicomServer* node : {&qrNode, &orthancNode, &webNode})
            AddConfiguredNode(*node);
    }
    void TearDown() override
    {
        CPacsDownloadDlg::ForgetRememberedState();
        StopStorageSCP();
        ResetStorageSCPForTests();
        RunPendingUIThreadTasks();
        SetNetworkMonitor(nullptr);
    }

    // Runs a search to its end; false when it did not end in time.
    static bool SearchToTheEnd(CPacsDownloadDlg& dialog)
    {
        dialog.DoSearch();
        return SpinUntil([&] { return !dialog.IsSearching(); }, 60000);
    }
    // Rows of the study list by node id.
    static std::map<QUuid, int> RowsByNode(const CPacsDownloadDlg& dialog)
    {
        std::map<QUuid, int> rows;
        for (const QueryEntry& row : dialog.StudyList()->Model()->Shown())
            ++rows[row.serverId];
        return rows;
    }
    static int RowOf(const CPacsDownloadDlg& dialog, const std::string& studyUid, const QUuid& node)
    {
        const std::vector<QueryEntry>& shown = dialog.StudyList()->Model()->Shown();
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i].studyInstanceUid == QString::fromStdString(studyUid) && shown[i].serverId == node)
                return int(i);
        return -1;
    }
    // Waits until the monitor holds `count` download entries and none of them runs any more.
    bool DownloadsEnded(std::size_t count)
    {
        return SpinUntil(
            [&] {
                std::size_t ended = 0;
                for (std::size_t i = 0; i < monitor.GetEntryCount(); ++i) {
                    const CNetworkMonitor::Entry entry = monitor.GetEntry(i);
                    if (entry.kind == CNetworkMonitor::KindDownload && entry.status != CNetworkMonitor::StatusWaiting &&
                        entry.status != CNetworkMonitor::StatusRunning)
                        ++ended;
                }
                return ended == count;
            },
            60000);
    }

    QTemporaryDir root;
    std::uint16_t providerPort = 0;
    DatabaseHost host;
    CNetworkMonitor monitor{&host};
    QrScpPeer qr;
    OrthancPeer orthanc;
    GeneratedSeries first{2}, second{3};
    QStringList firstFiles, secondFiles;
    DicomServer qrNode{QString(), QString(), QString(), 0, 0, false, false, 1, 0};
    DicomServer orthancNode = qrNode, webNode = qrNode;
};

// The longest wait, in milliseconds, between ticks of a 10 ms timer while it
// lives: how long the event loop stalled.
struct EventLoopProbe {
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    EventLoopProbe()
    {
        sinceTick.start();
        QObject::connect(&ticker, &QTimer::timeout, [this] { longestGap = std::max(longestGap, sinceTick.restart()); });
        ticker.start(10);
    }
};

} // namespace

// Every kind of node answers into one list; while silent nodes (more of them than the pool has threads) still
// hold the search, the rows found so far show with the running count, and Stop brings the dialog back at once.
TEST_F(DownloadDialogPeersTest, RowsOfEveryNodeMergeAndStopReturnsWhileNodesAreSilent)
{
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    const int silentNodes = int(std::max(1u, std::thread::hardware_concurrency())) + 2;
    for (int i = 0; i < silentNodes; ++i)
        AddConfiguredNode(ClassicNode(QStringLiteral("SILENT%1").arg(i), QStringLiteral("127.0.0.1"), silent.port,
                                      QStringLiteral("silent %1").arg(i)));

    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    dialog.DoSearch();
    // qr: CT_small and MR_small; Orthanc: the two-series study and chrGerm's, once per way of asking.
    ASSERT_TRUE(SpinUntil([&] { return dialog.StudyList()->model()->rowCount() == 6; }, 60000));
    dialog.Poll();
    ASSERT_TRUE(dialog.IsSearching());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS), QStringLiteral("Searching...(6 studies found)"));
    const std::map<QUuid, int> byNode = RowsByNode(dialog);
    EXPECT_EQ(byNode, (std::map<QUuid, int>{{qrNode.id, 2}, {orthancNode.id, 2}, {webNode.id, 2}}));

    QElapsedTimer clock;
    clock.start();
    // Stop waits for no query: a silent node would hold it for the association time-out (30 s). The bound is
    // a margin for busy shared cores, far below that.
    dialog.DoSearch(); // Stop
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DOWNLOAD_SEARCH)->isEnabled());
    // The window keeps answering while the silent queries give up: the event loop never stalls.
    EventLoopProbe probe;
    clock.restart();
    ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 30000));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_LT(probe.longestGap, 3000);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_SEARCH), QStringLiteral("&Search"));
    EXPECT_TRUE(dialog.GetDlgItem(IDC_DOWNLOAD_SEARCH)->isEnabled());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS), QStringLiteral("6 studies found"));
    EXPECT_EQ(dialog.StudyList()->model()->rowCount(), 6);
    dialog.EndDialog(IDCANCEL);
}

// Each node that could not be searched is named with its reason beside the rows of the nodes that answered: a
// DICOMweb login the server refuses, a node that takes no C-FIND, one that accepts TCP and never answers. And
// closing the dialog while that node still holds a search returns at once: the event loop never waits for it.
TEST_F(DownloadDialogPeersTest, FailedNodesAreNamedAndClosingDuringASearchNeverWaits)
{
    OrthancPeer guarded;
    StoreScpPeer storeOnly;
    QString why;
    if (!StartDicomWebOrthanc(guarded, &why) || !storeOnly.Start(QStringLiteral("STOREONLY"), {}, &why))
        QV_PEER_UNAVAILABLE(why);
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    DicomServer wrongLogin = WebNodeAt(guarded.DicomWebUrl(), QStringLiteral("guarded web"));
    wrongLogin.authType = DicomServer::AuthBasic;
    wrongLogin.user = kWebUser;
    wrongLogin.password = QStringLiteral("not-the-password");
    AddConfiguredNode(wrongLogin);
    AddConfiguredNode(
        ClassicNode(storeOnly.AeTitle(), QStringLiteral("127.0.0.1"), storeOnly.Port(), QStringLiteral("store only")));
    AddConfiguredNode(
        ClassicNode(QStringLiteral("SILENT"), QStringLiteral("127.0.0.1"), silent.port, QStringLiteral("silent")));
    SetScuTimeoutsForTests(3, 3);

    auto dialog = std::make_unique<CPacsDownloadDlg>(false, nullptr);
    dialog->Create();
    ASSERT_TRUE(SearchToTheEnd(*dialog));
    EXPECT_EQ(dialog->StudyList()->model()->rowCount(), 6);
    const QString status = dialog->GetDlgItemText(IDC_DOWNLOAD_STATUS);
    EXPECT_TRUE(status.startsWith(QStringLiteral("6 studies found; not searched: "))) << status.toStdString();
    const QStringList failures = dialog->GetDlgItem(IDC_DOWNLOAD_STATUS)->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(failures.size(), 3) << status.toStdString();
    const auto line = [&](const QString& node) {
        for (const QString& failure : failures)
            if (failure.startsWith(node))
                return failure;
        return QString();
    };
    EXPECT_TRUE(line(QStringLiteral("guarded web: ")).startsWith(QLatin1String("guarded web: HTTP 401 Unauthorized")))
        << status.toStdString();
    EXPECT_TRUE(line(QStringLiteral("store only: ")) == QLatin1String("store only: no query support (no C-FIND)"))
        << status.toStdString();
    EXPECT_TRUE(line(QStringLiteral("silent: ")) == QLatin1String("silent: not answering")) << status.toStdString();
    for (const QString& failure : failures)
        EXPECT_TRUE(status.contains(failure)) << failure.toStdString();

    // Closed while the silent node holds the next search.
    SetScuTimeoutsForTests(30, 30);
    dialog->DoSearch();
    ASSERT_TRUE(SpinUntil([&] { return dialog->StudyList()->model()->rowCount() == 6; }, 60000));
    ASSERT_TRUE(dialog->IsSearching());
    EventLoopProbe probe;
    QElapsedTimer clock;
    clock.start();
    dialog->EndDialog(IDCANCEL);
    dialog.reset();
    // A close that waited for the silent node would wait out its association time-out (30 s); a tenth of it
    // is the margin for busy shared cores.
    const qint64 bound = qint64(AcseTimeoutSeconds()) * 1000 / 10;
    EXPECT_LT(clock.elapsed(), bound);
    SpinUntil([] { return false; }, 2000);
    EXPECT_LT(probe.longestGap, bound);
}

// A DICOMweb node with a login whose password nothing keeps (no secret service, a new run) is asked for it when
// the search starts. The prompt is answered only after the dialog's 500 ms result timer has ticked inside it:
// with OK the node is searched with that password (and the user hears it will be asked for again after a
// restart), with Cancel the search ends naming the node that could not be searched.
TEST_F(DownloadDialogPeersTest, PasswordPromptAnsweredLateStartsOrEndsTheSearch)
{
    OrthancPeer guarded;
    QString why;
    if (!StartDicomWebOrthanc(guarded, &why))
        QV_PEER_UNAVAILABLE(why);
    GeneratedSeries guardedStudy{1};
    guardedStudy.patientName = "BEHIND^LOGIN";
    ASSERT_TRUE(guarded.Store(guardedStudy.Write()));
    DicomServer login = WebNodeAt(guarded.DicomWebUrl(), QStringLiteral("guarded web"));
    login.authType = DicomServer::AuthBasic;
    login.user = kWebUser;
    AddConfiguredNode(login);
    const QString notKept = QStringLiteral("No secret service is running, so the password is kept only while the "
                                           "program runs: it will be asked for again after a restart.");

    const struct {
        bool ok;
        int guardedRows;
        bool failureNamed;
        bool toldNotKept;
    } answers[] = {{true, 1, false, true}, {false, 0, true, false}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.ok ? "OK" : "Cancel");
        // Only this run's memory keeps passwords, and it has none yet.
        settings::SetSecretStore(std::make_unique<settings::SecretStore>());
        CPacsDownloadDlg dialog(false, nullptr);
        dialog.Create();
        dialog.show();

        // The first modal window is the prompt, answered 1.2 s after it shows; any later one is read and closed.
        QStringList titles, notes;
        bool prompted = false;
        QPointer<QDialog> prompt; // null once the prompt is gone: a later window at its address is another
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal || modal == &dialog || modal == prompt.data())
                return;
            if (!prompted) {
                prompted = true;
                prompt = modal;
                titles << modal->windowTitle();
                QTimer::singleShot(1200, modal, [&, modal] {
                    auto* window = static_cast<CTemplateDialog*>(modal);
                    if (answer.ok) {
                        window->SetDlgItemText(IDC_PASSWORD_EDIT, kWebPassword);
                        window->Item<QAbstractButton>(IDOK)->click();
                    } else {
                        window->Item<QAbstractButton>(IDCANCEL)->click();
                    }
                });
                return;
            }
            titles << modal->windowTitle();
            for (QLabel* label : modal->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    notes << label->text();
            modal->reject();
        });
        watch.start();
        QElapsedTimer asked;
        asked.start();
        dialog.DoSearch();
        EXPECT_GE(asked.elapsed(), 1200);
        ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 60000));
        watch.stop();

        ASSERT_FALSE(titles.isEmpty());
        EXPECT_EQ(titles.front(), QStringLiteral("Password for guarded web"));
        EXPECT_EQ(notes.contains(notKept), answer.toldNotKept) << notes.join('|').toStdString();
        std::map<QUuid, int> byNode = RowsByNode(dialog);
        EXPECT_EQ(byNode[login.id], answer.guardedRows);
        EXPECT_EQ(byNode[webNode.id], 2);
        EXPECT_EQ(byNode[qrNode.id], 2);
        const QString status = dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS);
        EXPECT_EQ(status.contains(QLatin1String("not searched: guarded web: HTTP 401")), answer.failureNamed)
            << status.toStdString();
        EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_SEARCH), QStringLiteral("&Search"));
        dialog.EndDialog(IDCANCEL);
    }
    settings::SetSecretStore(std::make_unique<settings::SecretStore>());
}

// A study of a CT and an MR series lists its modalities the same way whichever way its node is asked: C-FIND
// answers them as one multi-valued code string, QIDO-RS as a JSON array.
TEST_F(DownloadDialogPeersTest, ModalitiesOfAStudyReadAlikeOverDimseAndDicomWeb)
{
    GeneratedSeries ct{1}, mr{1};
    ct.patientName = mr.patientName = "TWO^MODALITIES";
    const QStringList ctFiles = ct.Write();
    mr.studyUid = ct.studyUid;
    QStringList mrFiles = mr.Write();
    for (const QString& path : mrFiles) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.toStdString().c_str()).good());
        file.getDataset()->putAndInsertString(DCM_Modality, "MR");
        ASSERT_TRUE(file.saveFile(path.toStdString().c_str()).good());
    }
    ASSERT_TRUE(orthanc.Store(ctFiles + mrFiles));

    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    ASSERT_TRUE(SearchToTheEnd(dialog));
    for (const DicomServer* node : {&orthancNode, &webNode}) {
        const int row = RowOf(dialog, ct.studyUid, node->id);
        ASSERT_GE(row, 0) << node->description.toStdString();
        const QString modalities = dialog.StudyList()->Model()->Shown()[std::size_t(row)].modality;
        QStringList codes = modalities.split(QLatin1Char('/'));
        codes.sort();
        EXPECT_EQ(codes, (QStringList{QStringLiteral("CT"), QStringLiteral("MR")}))
            << node->description.toStdString() << ": " << modalities.toStdString();
    }
    dialog.EndDialog(IDCANCEL);
}

// "Äneas" typed on the Patient page finds the German sample at Orthanc's DIMSE node, and nothing else. (Its
// DICOMweb plugin as Debian 12 ships it matches no name beyond ASCII over QIDO-RS, whatever the request's
// encoding, although its own REST search does: the web node may add no row here.)
TEST_F(DownloadDialogPeersTest, PatientNameBeyondAsciiFindsItsStudy)
{
    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    dialog.FilterTabs()->setCurrentIndex(0);
    dialog.SetDlgItemText(FilterPatientName, QStringLiteral("Äneas"));
    ASSERT_TRUE(SearchToTheEnd(dialog));
    std::map<QUuid, int> byNode = RowsByNode(dialog);
    EXPECT_EQ(byNode[orthancNode.id], 1);
    EXPECT_EQ(byNode[qrNode.id], 0);
    for (const QueryEntry& row : dialog.StudyList()->Model()->Shown())
        EXPECT_EQ(row.patientName, QStringLiteral("Äneas Rüdiger"));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS),
              QStringLiteral("%1 studies found").arg(dialog.StudyList()->model()->rowCount()));
    dialog.EndDialog(IDCANCEL);
}

// Two series chosen in the series list are downloaded from Orthanc into the storage folder, one activity row
// each, and the dialog closes.
TEST_F(DownloadDialogPeersTest, TwoSeriesDownloadedIntoTheStorageFolder)
{
    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    dialog.show();
    ASSERT_TRUE(SearchToTheEnd(dialog));
    const int row = RowOf(dialog, first.studyUid, orthancNode.id);
    ASSERT_GE(row, 0);
    dialog.StudyList()->SelectRows({row});
    ASSERT_TRUE(SpinUntil([&] { return dialog.SeriesList()->model()->rowCount() == 2; }, 30000));
    dialog.SeriesList()->SelectRows({0, 1});
    int result = -1;
    QObject::connect(&dialog, &QDialog::finished, [&result](int r) { result = r; });
    dialog.Item<QAbstractButton>(IDC_DOWNLOAD_DOWNLOAD)->click();
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(dialog.isVisible());

    ASSERT_TRUE(DownloadsEnded(2));
    for (std::size_t i = 0; i < monitor.GetEntryCount(); ++i)
        EXPECT_EQ(monitor.GetEntry(i).status, CNetworkMonitor::StatusFinished) << i;
    CNetworkActivityPane pane(nullptr, &monitor);
    EXPECT_EQ(pane.Model()->rowCount(), 2);

    QStringList sent = firstFiles + secondFiles;
    std::map<std::string, QByteArray> expected, received;
    for (const QString& file : sent)
        expected.insert(InstanceAndPixels(file));
    for (const QString& file : FilesBelow(root.filePath(QStringLiteral("pacs"))))
        received.insert(InstanceAndPixels(file));
    EXPECT_EQ(received.size(), 5u);
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(host.imports, 0);
}

// Import mode: the study downloaded over DICOMweb ends up in the local database, two series, five images.
TEST_F(DownloadDialogPeersTest, ImportModePutsTheStudyIntoTheLocalDatabase)
{
    CQVDatabase database(root.filePath(QStringLiteral("db/local.qvdb")));
    ASSERT_TRUE(database.InitDatabase());
    {
        std::lock_guard lock(host.mutex);
        host.database = &database;
    }
    CPacsDownloadDlg dialog(true, nullptr);
    dialog.Create();
    ASSERT_TRUE(SearchToTheEnd(dialog));
    const int row = RowOf(dialog, first.studyUid, webNode.id);
    ASSERT_GE(row, 0);
    dialog.StudyList()->SelectRows({row});
    dialog.SeriesList()->SelectRows({});
    dialog.DoDownload();
    ASSERT_TRUE(DownloadsEnded(1));
    ASSERT_TRUE(SpinUntil(
        [&] {
            std::lock_guard lock(host.mutex);
            return host.imports > 0;
        },
        30000));
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.imports, 1);
    EXPECT_EQ(host.failedStudies, 0);
    host.database = nullptr;
    const std::vector<CQVDatabase::StudyRecord> studies = database.GetStudies(QString(), 0, 0);
    ASSERT_EQ(studies.size(), 1u);
    EXPECT_EQ(studies[0].uid, QString::fromStdString(first.studyUid));
    const auto series = database.GetSeries(studies[0].id);
    ASSERT_EQ(series.size(), 2u);
    std::size_t images = 0;
    for (const auto& one : series)
        images += database.GetImages(one.id).size();
    EXPECT_EQ(images, 5u);
}
