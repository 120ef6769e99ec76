// The DICOM Nodes page, the Send dialog and the download dialog, driven by
// their control ids against real peers.
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/DicomServersList.h"
#include "dicom/network/ui/PacsDownloadDlg.h"
#include "dicom/network/ui/PacsPage.h"
#include "dicom/network/ui/SendToPacsDlg.h"
#include "foundation/UITasks.h"
#include "resources/ResourceIds.h"
#include "tests/dicom/network/ui/NetworkUiTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Waits until the provider accepts an echo on `port` (or the time runs out).
bool ProviderAnswers(std::uint16_t port, const QString& ae)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (EchoWithDcmtk(port, ae, QStringLiteral("ECHOSCU")))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class PacsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        settings::DicomServers& section = FreshNetworkSettings();
        section.SetAETitle(QStringLiteral("QVPAGE"));
        section.SetFolder(root.filePath(QStringLiteral("pacs")));
        section.SetAcceptReceivingStudies(true);
        section.SetDeleteAfterClosingApplication(false);
        section.SetPort(FindFreeTcpPort());
        AddConfiguredNode(ClassicNode(QStringLiteral("A"), QStringLiteral("h"), 1, QStringLiteral("A")));
        page.Create();
    }
    void TearDown() override
    {
        StopStorageSCP();
        ResetStorageSCPForTests();
        RunPendingUIThreadTasks();
    }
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
    ProcessThread* listener = GetStorageSCPThread();

    // Nothing changed: no restart.
    page.OnOK();
    EXPECT_EQ(GetStorageSCPThread(), listener);

    std::uint16_t second = FindFreeTcpPort();
    while (second == first)
        second = FindFreeTcpPort();
    page.SetDlgItemText(IDC_PACS_PORT, QString::number(second));
    page.OnOK();
    EXPECT_EQ(Section().port, second);
    ASSERT_TRUE(ProviderAnswers(second, QStringLiteral("QVPAGE")));
    EXPECT_FALSE(EchoWithDcmtk(first, QStringLiteral("QVPAGE"), QStringLiteral("ECHOSCU")));
}

TEST_F(PacsPageTest, AeTitleCaseChangeIsStored)
{
    page.SetDlgItemText(IDC_PACS_AE_TITLE, QStringLiteral("qvpage"));
    page.OnOK();
    EXPECT_EQ(Section().AETitle, QStringLiteral("qvpage"));
    EXPECT_EQ(settings::GetSettingsManager().GetNetworkSettings()->AETitle, QStringLiteral("qvpage"));
}

TEST_F(PacsPageTest, PortOutsideSixteenBitsKeepsThePage)
{
    for (const char* port : {"0", "70000", ""}) {
        page.SetDlgItemText(IDC_PACS_PORT, QString::fromLatin1(port));
        bool kept = true;
        const QStringList boxes = BoxesDuring([&] { kept = page.OnKillActive(); });
        EXPECT_FALSE(kept) << port;
        EXPECT_TRUE(boxes.contains(QStringLiteral("Enter an integer between 1 and 65535."))) << port;
    }
}

TEST_F(PacsPageTest, UnwritableFolderKeepsTheOldOneAndWritesTheRest)
{
    const QString before = Section().folder;
    QFile blocker(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    page.SetDlgItemText(IDC_PACS_FOLDER, root.filePath(QStringLiteral("file/sub")));
    page.CheckDlgButton(IDC_PACS_AUTO_ADD, true);
    const QStringList boxes = BoxesDuring([&] { page.OnOK(); });
    EXPECT_TRUE(boxes.contains(QStringLiteral("Storage folder for downloading images from DICOM server is wrong.")));
    EXPECT_EQ(Section().folder, before);
    EXPECT_EQ(page.GetDlgItemText(IDC_PACS_FOLDER), before);
    EXPECT_TRUE(Section().autoAddDatabase);
}

TEST_F(PacsPageTest, DeletingEveryNodeStoresAnEmptyList)
{
    page.NodeList()->SelectRow(0);
    EXPECT_TRUE(page.NodeList()->DeleteNode());
    Section().modified = false;
    page.OnOK();
    EXPECT_TRUE(Section().servers.empty());
    EXPECT_TRUE(Section().modified);
}

TEST(SendToPacsDialog, SourcesTicksAndCancel)
{
    settings::DicomServers& section = FreshNetworkSettings();
    DicomServer a = ClassicNode(QStringLiteral("A"), QStringLiteral("h"), 1, QStringLiteral("A"));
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
        list->model()->setData(list->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        EXPECT_TRUE(dialog.GetDlgItem(IDOK)->isEnabled());
        dialog.Item<QAbstractButton>(IDCANCEL)->click();
    }
    // Cancel keeps the ticks.
    ASSERT_EQ(settings::GetSettingsManager().GetDicomServers()->servers.size(), 1u);
    EXPECT_TRUE(settings::GetSettingsManager().GetDicomServers()->servers[0]->enabledForSend);

    section.SetSendToPacsTarget(4);
    CSendToPacs onImage(0, nullptr);
    onImage.Create();
    EXPECT_EQ(onImage.Item<QComboBox>(IDC_EXPORT_SOURCE)->currentText(), QStringLiteral("All patients"));
    EXPECT_EQ(onImage.GetSource(), 4);
}

TEST(DownloadDialog, SearchesTheQueryNodeAndListsSeries)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    settings::DicomServers& section = FreshNetworkSettings();
    section.SetAETitle(QStringLiteral("QVTEST"));
    section.SetDateTime(0);
    section.SetModality(settings::ModalityAll);
    section.SetShowSeries(true);
    QrScpPeer qr;
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    ASSERT_TRUE(qr.Store({CorpusFile(QStringLiteral("CT_small.dcm")), CorpusFile(QStringLiteral("MR_small.dcm"))}));
    AddConfiguredNode(ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("qr")));
    // More checked nodes than the pool has threads: a stop must still end the search.
    for (unsigned i = 0; i < std::thread::hardware_concurrency() + 2; ++i)
        AddConfiguredNode(ClassicNode(QStringLiteral("N%1").arg(i), QStringLiteral("127.0.0.1"), FindFreeTcpPort(),
                                      QStringLiteral("closed %1").arg(i)));
    CPacsDownloadDlg::ForgetRememberedState();
    CPacsDownloadDlg dialog(false, nullptr);
    dialog.Create();
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS), QStringLiteral("Ready"));

    dialog.DoSearch();
    EXPECT_TRUE(dialog.IsSearching());
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_SEARCH), QStringLiteral("Stop"));
    dialog.DoSearch(); // stop
    EXPECT_FALSE(dialog.GetDlgItem(IDC_DOWNLOAD_SEARCH)->isEnabled());
    ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 60000));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_SEARCH), QStringLiteral("&Search"));

    dialog.DoSearch();
    ASSERT_TRUE(SpinUntil([&] { return !dialog.IsSearching(); }, 60000));
    EXPECT_EQ(dialog.StudyList()->model()->rowCount(), 2);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DOWNLOAD_STATUS), QStringLiteral("2 studies found"));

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
    const QString selectedName = dialog.StudyList()->FirstSelectedRow()->patientName;
    dialog.EndDialog(IDCANCEL);

    // Reopening shows the same rows, selection and sorting.
    CPacsDownloadDlg again(false, nullptr);
    again.Create();
    EXPECT_EQ(again.StudyList()->model()->rowCount(), 2);
    EXPECT_EQ(again.StudyList()->SortColumn(), 0);
    EXPECT_EQ(again.StudyList()->SortOrder(), Qt::DescendingOrder);
    ASSERT_TRUE(again.StudyList()->FirstSelectedRow());
    EXPECT_EQ(again.StudyList()->FirstSelectedRow()->patientName, selectedName);
    again.EndDialog(IDCANCEL);
    CPacsDownloadDlg::ForgetRememberedState();
    StopStorageSCP();
    ResetStorageSCPForTests();
}
