// The DICOM Nodes page, the Send dialog and the download dialog, driven by
// their control ids against real peers.
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/QueryKeys.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/DicomServersList.h"
#include "dicom/network/ui/NoDateEdit.h"
#include "dicom/network/ui/PacsDownloadDlg.h"
#include "dicom/network/ui/PacsPage.h"
#include "dicom/network/ui/SendToPacs.h"
#include "dicom/network/ui/SendToPacsDlg.h"
#include "foundation/UITasks.h"
#include "foundation/ui/QVStatusProgressDlg.h"
#include "resources/ResourceIds.h"
#include "tests/dicom/network/DicomWebTestSupport.h"
#include "tests/dicom/network/ui/NetworkUiTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// What the download tests query with: own AE title QVTEST, any date and
// modality, series shown.
settings::DicomServers& FreshQuerySettings()
{
    settings::DicomServers& section = FreshNetworkSettings();
    section.SetAETitle(QStringLiteral("QVTEST"));
    section.SetDateTime(0);
    section.SetModality(settings::ModalityAll);
    section.SetShowSeries(true);
    return section;
}

// Waits until the provider accepts an echo on `port` (or the time runs out).
bool ProviderAnswers(std::uint16_t port, const QString& ae)
{
    // Up to 50 tries with a pause of 100 ms after each failure, so about 5 s of pauses plus the
    // time the echoes take. A provider that was just restarted needs this, since it may not be
    // listening yet.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (EchoWithDcmtk(port, ae, QStringLiteral("ECHOSCU")))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Gives each test a created page over one configured node and a provider set to a free port.
// `root` is declared before `page`, so the page is destroyed first and the temporary folder
// outlives it.
class PacsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps DCMTK's log output down to fatal messages, as refused and aborted connections are
        // expected in these tests.
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        settings::DicomServers& section = FreshNetworkSettings();
        section.SetAETitle(QStringLiteral("QVPAGE"));
        section.SetFolder(root.filePath(QStringLiteral("pacs")));
        section.SetAcceptReceivingStudies(true);
        section.SetDeleteAfterClosingApplication(false);
        section.SetPort(FindFreeTcpPort());
        AddConfiguredNode(ClassicNode(QStringLiteral("A"), QStringLiteral("h"), 1, QStringLiteral("A")));
        // Comes after the settings, because the page takes its node list from them: tests rely on
        // node A being row 0 right after this call.
        page.Create();
    }
    void TearDown() override
    {
        // The provider is stopped and reset before the queued UI tasks run, so tasks left by it
        // are worked off here. TearDown runs before the members are destroyed, so the page still
        // exists for them.
        StopStorageSCP();
        ResetStorageSCPForTests();
        RunPendingUIThreadTasks();
    }
    // Looks the section up again at each call, so a test reads what the settings manager holds
    // after the page has stored its values.
    settings::DicomServers& Section() { return *settings::GetSettingsManager().GetDicomServers(); }

    QTemporaryDir root;
    CPacsPage page;
};

} // namespace

TEST_F(PacsPageTest, NewPortRestartsTheProviderThere)
{
    const std::uint16_t first = FindFreeTcpPort();
    page.SetDlgItemText(IDC_PACS_PORT, QString::number(first));
    page.OnOK();
    ASSERT_TRUE(ProviderAnswers(first, QStringLiteral("QVPAGE")));
    // The thread pointer identifies the running provider: the second OnOK must leave the same one
    // in place, or an unchanged page would break off connections for nothing.
    ProcessThread* listener = GetStorageSCPThread();

    // Nothing changed: no restart.
    page.OnOK();
    EXPECT_EQ(GetStorageSCPThread(), listener);

    std::uint16_t second = FindFreeTcpPort();
    // The ports must differ, since the last check expects no answer on the first one while the
    // provider is running on the second.
    while (second == first)
        second = FindFreeTcpPort();
    page.SetDlgItemText(IDC_PACS_PORT, QString::number(second));
    page.OnOK();
    EXPECT_EQ(Section().port, second);
    ASSERT_TRUE(ProviderAnswers(second, QStringLiteral("QVPAGE")));
    // A single try without waiting is enough here: the provider already answers on the second
    // port, so the first must have been given up.
    EXPECT_FALSE(EchoWithDcmtk(first, QStringLiteral("QVPAGE"), QStringLiteral("ECHOSCU")));
}

TEST_F(PacsPageTest, AeTitleCaseChangeIsStored)
{
    // SetUp stored "QVPAGE", so the new title differs in case alone. A comparison that ignores
    // case would see no change and store nothing.
    page.SetDlgItemText(IDC_PACS_AE_TITLE, QStringLiteral("qvpage"));
    page.OnOK();
    EXPECT_EQ(Section().AETitle, QStringLiteral("qvpage"));
    // The title is also read from the network settings, a second place that has to follow the
    // section.
    EXPECT_EQ(settings::GetSettingsManager().GetNetworkSettings()->AETitle, QStringLiteral("qvpage"));
}

TEST_F(PacsPageTest, PortOutsideSixteenBitsKeepsThePage)
{
    // 0 and 70000 lie on either side of the range 1 to 65535, and the empty text holds no number
    // at all.
    for (const char* port : {"0", "70000", ""}) {
        page.SetDlgItemText(IDC_PACS_PORT, QString::fromLatin1(port));
        // Starts as true so that the check fails if the callback does not run. A false result from
        // OnKillActive means the page refuses to be left.
        bool kept = true;
        const QStringList boxes = BoxesDuring([&] { kept = page.OnKillActive(); });
        EXPECT_FALSE(kept) << port;
        EXPECT_TRUE(boxes.contains(QStringLiteral("Enter an integer between 1 and 65535."))) << port;
    }
}

TEST_F(PacsPageTest, UnwritableFolderKeepsTheOldOneAndWritesTheRest)
{
    const QString before = Section().folder;
    // A plain file sits where the new folder would need a parent directory, so "file/sub" cannot
    // be created.
    QFile blocker(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    page.SetDlgItemText(IDC_PACS_FOLDER, root.filePath(QStringLiteral("file/sub")));
    // An unrelated change in the same OK: it has to be stored although the folder is refused.
    page.CheckDlgButton(IDC_PACS_AUTO_ADD, true);
    const QStringList boxes = BoxesDuring([&] { page.OnOK(); });
    EXPECT_TRUE(boxes.contains(QStringLiteral("Storage folder for downloading images from DICOM server is wrong.")));
    EXPECT_EQ(Section().folder, before);
    // The control goes back to the stored folder too, so the page does not go on showing a path
    // that is not in use.
    EXPECT_EQ(page.GetDlgItemText(IDC_PACS_FOLDER), before);
    EXPECT_TRUE(Section().autoAddDatabase);
}

TEST_F(PacsPageTest, DeletingEveryNodeStoresAnEmptyList)
{
    // Row 0 is node A from SetUp, the only node, so deleting it leaves the list empty.
    page.NodeList()->SelectRow(0);
    EXPECT_TRUE(page.NodeList()->DeleteNode());
    // Cleared just before OnOK, so a true flag afterwards must come from storing the empty list
    // and not from the setup.
    Section().modified = false;
    page.OnOK();
    EXPECT_TRUE(Section().servers.empty());
    EXPECT_TRUE(Section().modified);
}

TEST(SendToPacsDialog, SourcesTicksAndCancel)
{
    settings::DicomServers& section = FreshNetworkSettings();
    DicomServer a = ClassicNode(QStringLiteral("A"), QStringLiteral("h"), 1, QStringLiteral("A"));
    // The node starts without a tick, which is why OK must be disabled until a row is checked
    // further down.
    a.enabledForSend = false;
    AddConfiguredNode(a);
    section.SetSendToPacsTarget(1); // "series"
    {
        CSendToPacs dialog(1, nullptr); // opened on a series
        dialog.Create();
        auto* source = dialog.Item<QComboBox>(IDC_EXPORT_SOURCE);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->count(), 4);
        EXPECT_EQ(source->itemText(0), QStringLiteral("Current series"));
        EXPECT_EQ(source->currentText(), QStringLiteral("Current series"));
        EXPECT_FALSE(dialog.GetDlgItem(IDOK)->isEnabled());
        CDicomServersList* list = dialog.NodeList();
        // Sets the check state through the model, the same role a click on the row's box changes,
        // and OK must follow at once.
        list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        EXPECT_TRUE(dialog.GetDlgItem(IDOK)->isEnabled());
        dialog.Item<QAbstractButton>(IDCANCEL)->click();
    }
    // Cancel keeps the ticks.
    ASSERT_EQ(settings::GetSettingsManager().GetDicomServers()->servers.size(), 1u);
    // The tick was made after opening and the dialog was canceled, yet the stored node has it:
    // ticks belong to the node, not to the accepted send.
    EXPECT_TRUE(settings::GetSettingsManager().GetDicomServers()->servers[0]->enabledForSend);

    section.SetSendToPacsTarget(4);
    // Opened with 0 rather than 1, and the stored target 4 is still preselected as "All patients".
    CSendToPacs onImage(0, nullptr);
    onImage.Create();
    EXPECT_EQ(onImage.Item<QComboBox>(IDC_EXPORT_SOURCE)->currentText(), QStringLiteral("All patients"));
    // The source number is the stored target value, not the position in the box: in a dialog
    // opened on a series, "Current series" is item 0 but source 1.
    EXPECT_EQ(onImage.GetSource(), 4);
}

TEST(DownloadDialog, SearchesTheQueryNodeAndListsSeries)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    FreshQuerySettings();
    QrScpPeer qr;
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    // The two files belong to different studies, which gives the two study rows expected below.
    ASSERT_TRUE(qr.Store({CorpusFile(QStringLiteral("CT_small.dcm")), CorpusFile(QStringLiteral("MR_small.dcm"))}));
    AddConfiguredNode(ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("qr")));
    // More checked nodes than the pool has threads: a stop must still end the search.
    std::vector<std::unique_ptr<ClosedTcpPort>> closed;
    // With 8 hardware threads this adds 10 nodes that refuse the connection. The port objects stay
    // in the vector so that they live as long as the searches that use them.
    for (unsigned i = 0; i < std::thread::hardware_concurrency() + 2; ++i) {
        closed.push_back(std::make_unique<ClosedTcpPort>());
        AddConfiguredNode(ClassicNode(QStringLiteral("N%1").arg(i), QStringLiteral("127.0.0.1"), closed.back()->Port(),
                                      QStringLiteral("closed %1").arg(i)));
    }
    // The dialog keeps its state across instances, so what an earlier test left behind has to go
    // before the first opening.
    CPacsDownloadDlg::ForgetRememberedState();
    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS), QStringLiteral("Ready"));

    dialog.DoSearch();
    EXPECT_TRUE(dialog.IsSearching());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_SEARCH), QStringLiteral("Stop"));
    // The same call starts a search and stops a running one. After the stop the button is disabled
    // until the search has really ended, so a third press cannot start a new search over the old
    // one.
    dialog.DoSearch(); // stop
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DOWNLOAD_SEARCH)->isEnabled());
    // The end arrives through the event loop, so the test has to spin it; 60000 is the limit in
    // milliseconds.
    ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 60000));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_SEARCH), QStringLiteral("&Search"));

    // A full search right after a stopped one shows that the stop leaves nothing behind that cuts
    // the next search short.
    dialog.DoSearch();
    ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 60000));
    EXPECT_EQ(dialog.StudyList()->model()->rowCount(), 2);
    // The closed nodes are named, each with the reason.
    const QString status = dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS);
    EXPECT_TRUE(status.startsWith(QStringLiteral("2 studies found; not searched: closed "))) << status.toStdString();
    // One refusal for each closed node, so 10 with 8 hardware threads. The node that answered must
    // not add to the count.
    EXPECT_EQ(status.count(QLatin1String(": refused (connection refused)")),
              int(std::thread::hardware_concurrency() + 2))
        << status.toStdString();

    // Selecting a study starts its series query, whose rows arrive later through the event loop.
    dialog.StudyList()->SelectRows({0});
    ASSERT_TRUE(SpinUntil([&] { return dialog.SeriesList()->model()->rowCount() > 0; }, 30000));
    EXPECT_EQ(dialog.SeriesList()->model()->index(0, 0).data().toString(), QStringLiteral("1"));

    // The results filter hides rows without asking again, and the rows come back.
    dialog.SetDlgItemText(IDC_DOWNLOAD_FILTER, QStringLiteral("no such text"));
    EXPECT_EQ(dialog.StudyList()->model()->rowCount(), 0);
    dialog.SetDlgItemText(IDC_DOWNLOAD_FILTER, QString());
    EXPECT_EQ(dialog.StudyList()->model()->rowCount(), 2);
    dialog.StudyList()->SelectRows({1});
    dialog.StudyList()->SortBy(0, Qt::DescendingOrder);
    // Read after sorting, because sorting can move the selected study to another row. The patient
    // name identifies it across the two dialogs, where a row number would not.
    const QString selectedName = dialog.StudyList()->FirstSelectedRow()->patientName;
    // Ending the dialog, even by Cancel, is what leaves the state for the next opening to pick up.
    dialog.EndDialog(IDCANCEL);

    // Reopening shows the same rows, selection and sorting.
    CPacsDownloadDlg again(false, nullptr);
    again.Create();
    EXPECT_EQ(again.StudyList()->model()->rowCount(), 2);
    EXPECT_EQ(again.StudyList()->SortColumn(), 0);
    EXPECT_EQ(again.StudyList()->SortOrder(), Qt::DescendingOrder);
    // Asserted first, since the next line reads through the result.
    ASSERT_TRUE(again.StudyList()->FirstSelectedRow());
    EXPECT_EQ(again.StudyList()->FirstSelectedRow()->patientName, selectedName);
    again.EndDialog(IDCANCEL);
    // Forgets the state again so that this test's rows and selection do not appear in a later
    // test's dialog.
    CPacsDownloadDlg::ForgetRememberedState();
    StopStorageSCP();
    ResetStorageSCPForTests();
}

// Reopened with a study selected, the dialog asks that study's node for its series again: the series
// rows and the series selection of the last opening do not stay, since the node may hold other series now.
TEST(DownloadDialog, ReopeningAsksTheSelectedStudysSeriesAfresh)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    FreshQuerySettings();
    QrScpPeer qr;
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    ASSERT_TRUE(qr.Store({CorpusFile(QStringLiteral("CT_small.dcm"))}));
    AddConfiguredNode(ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("qr")));
    CPacsDownloadDlg::ForgetRememberedState();
    {
        // The inner scope destroys the first dialog before the second is made, so what the second
        // one shows can come only from the remembered state or a new query.
        CPacsDownloadDlg dialog(false, nullptr);
        dialog.Create();
        dialog.DoSearch();
        ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 60000));
        ASSERT_EQ(dialog.StudyList()->model()->rowCount(), 1);
        dialog.StudyList()->SelectRows({0});
        ASSERT_TRUE(SpinUntil([&] { return dialog.SeriesList()->model()->rowCount() > 0; }, 30000));
        // Selects a series so that there is a selection which could wrongly come back.
        dialog.SeriesList()->SelectRows({0});
        ASSERT_EQ(dialog.SeriesList()->SelectedRows().size(), 1u);
        dialog.EndDialog(IDCANCEL);
    }

    CPacsDownloadDlg again(false, nullptr);
    again.Create();
    ASSERT_TRUE(again.StudyList()->FirstSelectedRow());
    // Checked twice: here before the event loop has run, and again after the series row has
    // arrived, because a remembered selection could also be applied once the rows are there.
    EXPECT_TRUE(again.SeriesList()->SelectedRows().empty());
    EXPECT_TRUE(SpinUntil([&] { return again.SeriesList()->model()->rowCount() == 1; }, 30000));
    EXPECT_TRUE(again.SeriesList()->SelectedRows().empty());
    again.EndDialog(IDCANCEL);
    CPacsDownloadDlg::ForgetRememberedState();
    StopStorageSCP();
    ResetStorageSCPForTests();
}

// "Echo" on the DICOM Nodes page against every kind of peer: Orthanc asked as a DIMSE node and over
// DICOMweb, dcmqrscp, and a port nobody listens on; a node added afterwards has not been echoed.
TEST_F(PacsPageTest, EchoColoursEveryKindOfNode)
{
    OrthancPeer orthanc;
    QrScpPeer qr;
    QString why;
    // DICOMweb has to be enabled before Orthanc starts. The chain ends at the first failure, so
    // `why` tells of the peer that could not be used.
    if (!orthanc.EnableDicomWeb(QString(), QString(), &why) || !orthanc.Start(&why) || !qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    // The expected row colours for the four states of a node: answered, failed, waiting for an
    // answer, and not echoed yet.
    const QColor answered(211, 255, 207), failed(253, 241, 249), pending(250, 250, 210), unasked(230, 230, 230);
    const ClosedTcpPort closedPort;
    // Pairs a node with the colour its row must have once its echo is over.
    struct Row {
        DicomServer node;
        QColor colour;
    };
    // The order matters: nodes are added in this order, and the index here is then used as the
    // model's row.
    const std::vector<Row> rows = {
        {ClassicNode(orthanc.AeTitle(), QStringLiteral("127.0.0.1"), orthanc.Port(), QStringLiteral("Orthanc")),
         answered},
        {WebNodeAt(orthanc.DicomWebUrl(), QStringLiteral("Orthanc web")), answered},
        {ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("dcmqrscp")), answered},
        {ClassicNode(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), closedPort.Port(),
                     QStringLiteral("closed")),
         failed},
        // A web node whose server does not answer DICOMweb at that path.
        {WebNodeAt(QStringLiteral("http://127.0.0.1:%1/no-such-root/").arg(orthanc.HttpPort()),
                   QStringLiteral("wrong root")),
         failed},
    };
    // Removes node A of the fixture, so the list holds just the five nodes above. A second page is
    // created below because the fixture's page was built from the old list.
    FreshNetworkSettings();
    for (const Row& row : rows)
        AddConfiguredNode(row.node);
    CPacsPage echoing;
    echoing.Create();
    CDicomServersModel* model = echoing.NodeList()->Model();
    ASSERT_EQ(model->rowCount(), int(rows.size()));
    auto* echo = echoing.Item<QAbstractButton>(IDC_PACS_NODE_ECHO);
    // No row is selected, and the click still puts the whole list into the waiting state.
    ASSERT_TRUE(echo && echo->isEnabled());
    echo->click();
    EXPECT_FALSE(echo->isEnabled());
    // Answers reach the rows only through the event loop: until it runs, every row waits.
    for (int i = 0; i < int(rows.size()); ++i)
        EXPECT_EQ(model->RowColour(i), pending) << i;
    // Waits for the slowest answer, so the colours below are final and not a mix of results and
    // waiting rows.
    ASSERT_TRUE(SpinUntil([&] { return !model->AnyEchoPending(); }, 60000));
    for (int i = 0; i < int(rows.size()); ++i)
        EXPECT_EQ(model->RowColour(i), rows[std::size_t(i)].colour)
            << rows[std::size_t(i)].node.description.toStdString();
    // The page's timer gives the button back once every answer is in.
    EXPECT_TRUE(SpinUntil([&] { return echo->isEnabled(); }, 2000));
    // Rows 0 to 4 were echoed, so the appended node is row 5. It must not inherit a result from
    // the echo that is already over.
    model->Append(ClassicNode(QStringLiteral("LATE"), QStringLiteral("h"), 9, QStringLiteral("late")));
    EXPECT_EQ(model->RowColour(int(rows.size())), unasked);
}

namespace {

// SOP Instance UID → Pixel Data of every file.
std::map<std::string, QByteArray> PixelsByInstance(const QStringList& files)
{
    std::map<std::string, QByteArray> pixels;
    for (const QString& file : files) {
        auto [sop, data] = InstanceAndPixels(file);
        if (!sop.empty())
            pixels[sop] = data;
    }
    return pixels;
}

// Looks at the folder itself and not at its subfolders. entryList returns bare names, so each is
// joined with the folder again to make a path that can be opened.
QStringList FilesIn(const QString& folder)
{
    QStringList files;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        files << QDir(folder).filePath(name);
    return files;
}

} // namespace

// The Send dialog opened on a series: "Current series" ticked to storescp and to Orthanc's STOW-RS service
// sends the series' files, and both hold the very Pixel Data that was sent.
TEST(SendToPacsDialog, CurrentSeriesReachesStorescpAndStow)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    StoreScpPeer store;
    OrthancPeer orthanc;
    QString why;
    if (!store.Start(QStringLiteral("STORESCP"), {}, &why) || !orthanc.EnableDicomWeb(QString(), QString(), &why) ||
        !orthanc.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    GeneratedSeries series(3);
    // Set before Write, which creates the files.
    series.size = 24;
    const QStringList files = series.Write();
    ASSERT_EQ(files.size(), 3);

    settings::DicomServers& section = FreshNetworkSettings();
    section.SetAETitle(QStringLiteral("QVTEST"));
    section.SetSendToPacsTarget(4); // "All patients" the last time
    DicomServer classic =
        ClassicNode(store.AeTitle(), QStringLiteral("127.0.0.1"), store.Port(), QStringLiteral("scp"));
    DicomServer web = WebNodeAt(orthanc.DicomWebUrl(), QStringLiteral("Orthanc web"));
    // Both nodes start unticked, so the two ticked nodes found later come from the check boxes set
    // in the dialog.
    classic.enabledForSend = web.enabledForSend = false;
    AddConfiguredNode(classic);
    AddConfiguredNode(web);

    CSendToPacs dialog(1, nullptr);
    dialog.Create();
    auto* source = dialog.Item<QComboBox>(IDC_EXPORT_SOURCE);
    ASSERT_TRUE(source);
    // The remembered target wins over the series the dialog was opened on, so "Current series" has
    // to be picked by hand.
    EXPECT_EQ(source->currentText(), QStringLiteral("All patients"));
    source->setCurrentIndex(source->findText(QStringLiteral("Current series")));
    QAbstractItemModel* nodes = dialog.NodeList()->model();
    for (int row = 0; row < 2; ++row)
        nodes->setData(nodes->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    // -1 shows that the dialog has not finished. The signal is connected before the click because
    // the dialog closes during it.
    int result = -1;
    QObject::connect(&dialog, &QDialog::finished, [&result](int r) { result = r; });
    dialog.Item<QAbstractButton>(IDOK)->click();
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetSource(), 1);
    // OK stores the chosen source for the next opening, replacing the 4 set above.
    EXPECT_EQ(settings::GetSettingsManager().GetDicomServers()->sendToPacsTarget, 1); // "series"
    const std::vector<DicomServer> ticked = dialog.GetTickedNodes();
    ASSERT_EQ(ticked.size(), 2u);

    // The nodes and files are handed over before Run, which returns once the progress dialog is
    // closed.
    CQVStatusProgressDlg sending(true, nullptr);
    PACS::PrepareSendDialog(sending, ticked, files);
    // A failed node keeps the dialog open for the user: close it then, so the test reports instead of waiting.
    QTimer watchdog;
    // The modal dialog is looked up when the timer fires, inside Run's own event loop. If none is
    // open the cast gives null and nothing happens; otherwise reject ends Run, and the status
    // check below reports the failure with its details.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            open->reject();
    });
    watchdog.start(60000);
    sending.Run();
    EXPECT_EQ(sending.GetStatusText(), QStringLiteral("Sending finished with success."))
        << sending.GetDetailText().toStdString();

    const std::map<std::string, QByteArray> sent = PixelsByInstance(files);
    // Three entries prove that the files have three different UIDs; otherwise the map would have
    // merged some and the comparisons below would cover less.
    ASSERT_EQ(sent.size(), 3u);
    // Comparing whole maps catches missing and additional instances as well as changed pixels,
    // since both the UIDs and the bytes must match.
    EXPECT_TRUE(PixelsByInstance(FilesIn(store.StorageFolder())) == sent);
    QTemporaryDir fetched;
    const QStringList atOrthanc = orthanc.FetchInstances(fetched.path(), &why);
    EXPECT_EQ(atOrthanc.size(), 3) << why.toStdString();
    EXPECT_TRUE(PixelsByInstance(atOrthanc) == sent);
}

namespace {

// A download dialog with no node and no peer, its provider on a free port.
settings::DicomServers& QuietDownloadSettings()
{
    settings::DicomServers& section = FreshNetworkSettings();
    section.SetPort(FindFreeTcpPort());
    section.SetShowSeries(true);
    section.SetDateTime(0);
    // Published after the setters, so that what is published includes the free port.
    settings::GetSettingsManager().PublishNetworkSettings();
    return section;
}

// Gives "" for a missing tag as well as for an empty value, so a test that must tell them apart
// also asks tagExists. The const_cast is needed because DCMTK's lookup is not a const method; the
// dataset is only read.
std::string KeyValue(const DcmDataset& keys, const DcmTagKey& tag)
{
    OFString value;
    const_cast<DcmDataset&>(keys).findAndGetOFStringArray(tag, value);
    return value.c_str();
}

} // namespace

// The size and the splitter position of one opening come back at the next.
TEST(DownloadDialog, ReopeningRestoresSplitterAndSize)
{
    QuietDownloadSettings();
    CPacsDownloadDlg::ForgetRememberedState();
    QSize size;
    QList<int> split;
    {
        CPacsDownloadDlg dialog(false, nullptr);
        dialog.Create();
        dialog.show();
        // Moves the size away from the one a new dialog opens with, so an equal size later cannot
        // be the default.
        dialog.resize(dialog.width() + 140, dialog.height() + 110);
        // Lets the layout react to the resize before the splitter's sizes are read; the total
        // would otherwise belong to the old height or width.
        QApplication::processEvents();
        const QList<int> before = dialog.Splitter()->sizes();
        ASSERT_EQ(before.size(), 2);
        const int total = before[0] + before[1];
        // Keeps the sum unchanged: a total of 500 would become 370 and 130.
        dialog.Splitter()->setSizes({total - 130, 130});
        QApplication::processEvents();
        size = dialog.size();
        split = dialog.Splitter()->sizes();
        // Makes sure that the splitter really took the 130 and did not adjust it, so the
        // comparison after reopening is about a position the test chose.
        ASSERT_EQ(split[1], 130);
        dialog.EndDialog(IDCANCEL);
    }
    CPacsDownloadDlg again(false, nullptr);
    again.Create();
    again.show();
    // The second dialog is compared after it was shown and laid out, the same state in which the
    // first one was measured.
    QApplication::processEvents();
    EXPECT_EQ(again.size(), size);
    EXPECT_EQ(again.Splitter()->sizes(), split);
    again.EndDialog(IDCANCEL);
    CPacsDownloadDlg::ForgetRememberedState();
    StopStorageSCP();
    ResetStorageSCPForTests();
}

// A date picker left empty is empty: blank, and its filter puts no date into the query.
TEST(DownloadDialog, EmptyDatePickersPutNoDate)
{
    QuietDownloadSettings();
    CPacsDownloadDlg::ForgetRememberedState();
    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    const DicomServer node = ClassicNode(QStringLiteral("A"), QStringLiteral("h"), 1, QStringLiteral("A"));
    // Builds a new query from the present state of the controls at each call, so one lambda serves
    // after every change below.
    auto keys = [&] { return BuildStudyQuery(dialog.ReadFilters(), node, QDateTime::currentSecsSinceEpoch()); };
    auto* from = dialog.Item<CNoDateEdit>(IDC_DATE_FROM);
    auto* to = dialog.Item<CNoDateEdit>(IDC_DATE_TO);
    ASSERT_TRUE(from && to);

    struct Case {
        int radio;
        QDate from, to;
        const char* studyDate;
    };
    // A default QDate is invalid, which stands for an empty picker.
    const QDate none;
    // The custom date reads the first picker alone: with just the second one set the key is empty.
    // A range needs both ends, so 1 January without an end gives "" and not an open range such as
    // "20240101-".
    const Case cases[] = {
        {IDC_DATE_CUSTOM, QDate(2024, 1, 5), none, "20240105"},
        {IDC_DATE_CUSTOM, none, QDate(2024, 1, 5), ""},
        {IDC_DATE_RANGE, QDate(2024, 1, 1), QDate(2024, 1, 31), "20240101-20240131"},
        {IDC_DATE_RANGE, QDate(2024, 1, 1), none, ""},
        {IDC_DATE_RANGE, none, QDate(2024, 1, 31), ""},
    };
    for (const Case& c : cases) {
        // The three controls are set anew for each case, so no date remains from the case before.
        dialog.Item<QAbstractButton>(c.radio)->click();
        from->SetSelectedDate(c.from);
        to->SetSelectedDate(c.to);
        EXPECT_EQ(KeyValue(*keys(), DCM_StudyDate), c.studyDate) << c.radio << " " << c.studyDate;
        if (!c.from.isValid()) {
            EXPECT_TRUE(from->text().trimmed().isEmpty()) << from->text().toStdString();
        }
    }

    // Delete empties a picker; the arrows bring a date back, today's.
    from->SetSelectedDate(QDate(2024, 1, 5));
    PressKey(from, Qt::Key_Delete);
    EXPECT_FALSE(from->SelectedDate().isValid());
    // Stepping up from an empty picker gives today and not tomorrow: the first step fills in the
    // date without moving it.
    from->stepBy(1);
    EXPECT_EQ(from->SelectedDate(), QDate::currentDate());

    // The Birthdate page sends its date, and nothing once Clear has emptied it.
    dialog.FilterTabs()->setCurrentIndex(3);
    auto* birth = dialog.Item<CNoDateEdit>(FilterBirthDate);
    ASSERT_TRUE(birth);
    birth->SetSelectedDate(QDate(1961, 4, 12));
    EXPECT_EQ(KeyValue(*keys(), DCM_PatientBirthDate), "19610412");
    dialog.Item<QAbstractButton>(IDC_DOWNLOAD_CLEAR)->click();
    EXPECT_FALSE(birth->SelectedDate().isValid());
    EXPECT_TRUE(birth->text().trimmed().isEmpty()) << birth->text().toStdString();
    const auto cleared = keys();
    // The key stays in the query with an empty value. In a DICOM query that matches any value and
    // asks the node to return the attribute, whereas a missing key would not ask for it. KeyValue
    // alone cannot show the difference.
    EXPECT_TRUE(cleared->tagExists(DCM_PatientBirthDate));
    EXPECT_EQ(KeyValue(*cleared, DCM_PatientBirthDate), "");
    dialog.EndDialog(IDCANCEL);
    StopStorageSCP();
    ResetStorageSCPForTests();
}

// Every date radio and modality box shows its whole label in the program's own font.
TEST(DownloadDialog, FilterLabelsAreNotCut)
{
    QuietDownloadSettings();
    CPacsDownloadDlg::ForgetRememberedState();
    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    std::vector<int> ids;
    // Relies on the ids from "all" to "last 24 hours" being consecutive, so a new radio between
    // them is covered without a change here. The ids outside that run are added by hand below.
    for (int id = IDC_DATE_ALL; id <= IDC_DATE_LAST_24_HOURS; ++id)
        ids.push_back(id);
    ids.insert(ids.end(), {IDC_DATE_RANGE, IDC_DATE_CUSTOM, IDC_MODALITY_ALL});
    for (int id : ids) {
        auto* button = dialog.Item<QAbstractButton>(id);
        ASSERT_TRUE(button) << id;
        // The size hint is the width the button needs for its label in the current font; a hint of
        // 120 in a button 100 wide would mean a cut label.
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    }
    dialog.EndDialog(IDCANCEL);
    StopStorageSCP();
    ResetStorageSCPForTests();
}

// The DICOM Nodes page says each echo's result in words under the list, and
// each row carries it as its tip and a mark that the selection does not hide:
// the row colours alone disappear under the rows the user selected to echo.
TEST_F(PacsPageTest, EchoResultIsSaidInWords)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    QrScpPeer qr;
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    // Drops the fixture's node A, so the peer is row 0 and the closed port row 1.
    FreshNetworkSettings();
    AddConfiguredNode(ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("qr")));
    const ClosedTcpPort closed;
    AddConfiguredNode(
        ClassicNode(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), closed.Port(), QStringLiteral("x")));
    // Hides the fixture's page of the same name, which was created from the settings before these
    // nodes were added.
    CPacsPage page;
    page.Create();
    auto* said = page.Item<QLabel>(IDC_NODES_ECHO_STATUS);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->text().isEmpty());
    CDicomServersList* list = page.NodeList();
    // Just the first row is selected, yet NOBODY in row 1 is echoed too, so the button works on
    // the whole list. The selection is there because it covers the row colours.
    list->SelectRow(0);
    page.Item<QAbstractButton>(IDC_PACS_NODE_ECHO)->click();
    // Read before the event loop runs, so no answer can have replaced the waiting text yet.
    EXPECT_TRUE(said->text().contains(QStringLiteral("Echoing NOBODY...")));
    ASSERT_TRUE(SpinUntil([&] { return !list->Model()->AnyEchoPending(); }, 30000));
    const QStringList lines = said->text().split(QLatin1Char('\n'));
    // One line for each node, in row order, which lets the loop below compare a row with the line
    // of the same number.
    ASSERT_EQ(lines.size(), 2) << said->text().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Echo to %1 succeeded").arg(qr.AeTitle()));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Echo to NOBODY failed: "))) << lines[1].toStdString();
    // Some reason must follow the prefix; its wording is left open.
    EXPECT_GT(lines[1].size(), QStringLiteral("Echo to NOBODY failed: ").size());
    CDicomServersModel* model = list->Model();
    for (int row = 0; row < 2; ++row) {
        // The tip must be the very line shown under the list, so the two cannot tell different
        // stories. The mark is an icon in the first column, present for success and failure alike.
        EXPECT_EQ(model->index(row, 1).data(Qt::ToolTipRole).toString(), lines[row]);
        EXPECT_FALSE(model->index(row, 0).data(Qt::DecorationRole).value<QPixmap>().isNull()) << row;
    }
}
