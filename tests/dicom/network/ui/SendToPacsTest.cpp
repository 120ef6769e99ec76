// "Send to PACS": the dialog's counters, texts and closing with real storescp
// peers and a node that cannot be reached.
#include "dicom/network/ui/SendToPacs.h"

#include "foundation/ui/QVStatusProgressDlg.h"
#include "platform/ui/DialogBuilder.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QAbstractButton>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

namespace {

DicomServer Node(const QString& aeTitle, std::uint16_t port, const QString& description)
{
    return DicomServer(aeTitle, QStringLiteral("127.0.0.1"), description, port, DicomServer::ProtocolCMove, true, true,
                       1, DicomServer::WildCardsNone);
}

class SendToPacsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OFLog::configure(OFLogger::WARN_LOG_LEVEL);
        settings::CSettingsManager& manager = settings::GetSettingsManager();
        if (!manager.GetDicomServers())
            manager.ResetToDefaults();
        manager.GetDicomServers()->SetAETitle(QStringLiteral("QVTEST"));
        manager.PublishNetworkSettings();
        QString why;
        ASSERT_TRUE(a.Start(QStringLiteral("NODEA"), {}, &why)) << why.toStdString();
        ASSERT_TRUE(b.Start(QStringLiteral("NODEB"), {}, &why)) << why.toStdString();
        files = {CorpusFile(QStringLiteral("CT_small.dcm")), CorpusFile(QStringLiteral("MR_small.dcm")),
                 CorpusFile(QStringLiteral("MR_small_implicit.dcm"))};
    }

    StoreScpPeer a, b;
    QStringList files;
};

} // namespace

TEST_F(SendToPacsTest, AllGoodClosesByItself)
{
    CQVStatusProgressDlg dialog(true, nullptr);
    PACS::PrepareSendDialog(
        dialog,
        {Node(a.AeTitle(), a.Port(), QStringLiteral("Node A")), Node(b.AeTitle(), b.Port(), QStringLiteral("Node B"))},
        files);
    EXPECT_EQ(dialog.GetTotal(), 6);
    dialog.Run(); // no button pressed: returns once both nodes are done
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_EQ(dialog.GetPosition(), 6);
    EXPECT_EQ(dialog.GetStatusText(), QStringLiteral("Sending finished with success."));
    EXPECT_TRUE(dialog.GetDetailText().contains(QStringLiteral("successfully sent to Node A \r\n")));
    EXPECT_TRUE(dialog.GetDetailText().contains(QStringLiteral("successfully sent to Node B \r\n")));
    EXPECT_FALSE(dialog.IsKeepOpen());
}

TEST_F(SendToPacsTest, OneFailingNodeKeepsTheDialogOpenWithClose)
{
    const std::uint16_t closedPort = FindFreeTcpPort();
    CQVStatusProgressDlg dialog(true, nullptr);
    PACS::PrepareSendDialog(dialog,
                            {Node(QStringLiteral("GONE"), closedPort, QStringLiteral("Gone node")),
                             Node(a.AeTitle(), a.Port(), QStringLiteral("Node A"))},
                            files);
    QString label;
    WhenModal([&](QDialog* d) {
        auto* button = DialogBuilder::Find<QAbstractButton>(d, IDCANCEL);
        auto* poll = new QTimer(d);
        QObject::connect(poll, &QTimer::timeout, d, [&label, button, poll] {
            if (button->text() == QStringLiteral("Close") && button->isEnabled()) {
                poll->stop();
                label = button->text();
                button->click();
            }
        });
        poll->start(20);
    });
    dialog.Run();
    EXPECT_EQ(label, QStringLiteral("Close"));
    EXPECT_EQ(dialog.GetStatusText(), QStringLiteral("Sending finished with errors."));
    const QString detail = dialog.GetDetailText();
    EXPECT_TRUE(
        detail.contains(QStringLiteral("cannot connect to 127.0.0.1:%1: connection refused\r\n").arg(closedPort)))
        << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("successfully sent to Node A \r\n"))) << detail.toStdString();
    EXPECT_FALSE(detail.contains(QStringLiteral("successfully sent to Gone node")));
    // The unreachable node's files count nothing; the good node's three do.
    EXPECT_EQ(dialog.GetPosition(), 3);
}
