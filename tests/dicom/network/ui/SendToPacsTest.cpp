// "Send to PACS": the dialog's counters, texts and closing with real storescp
// peers and a node that cannot be reached.
#include "dicom/network/ui/SendToPacs.h"

#include "../DicomWebTestSupport.h"
#include "../ScriptedHttpServer.h"

#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/ui/NetworkActivityPane.h"
#include "foundation/UITasks.h"
#include "foundation/ui/QVStatusProgressDlg.h"
#include "platform/ui/DialogBuilder.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/DicomPeers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstring>
#include <map>
#include <mutex>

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
    const ClosedTcpPort held;
    const std::uint16_t closedPort = held.Port();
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

namespace {

// The SOP Instance UID of the file a store request carries: the generated files are named <UID>.dcm.
std::string StoredUid(const ScriptedRequest& request)
{
    const std::size_t at = request.body.find("filename=\"");
    if (at == std::string::npos)
        return {};
    const std::size_t end = request.body.find(".dcm\"", at + 10);
    return end == std::string::npos ? std::string() : request.body.substr(at + 10, end - at - 10);
}

// Runs the send dialog for one node to its end as a user would: a dialog that stays open is closed with its
// "Close" button once the work is done. Answers whether it stayed open for that.
bool RunSendDialog(CQVStatusProgressDlg& dialog)
{
    bool closedByHand = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (shown != &dialog)
            return;
        auto* button = DialogBuilder::Find<QAbstractButton>(shown, IDCANCEL);
        if (button && button->isEnabled() && button->text() == QStringLiteral("Close")) {
            poll.stop();
            closedByHand = true;
            button->click();
        }
    });
    poll.start(20);
    dialog.Run();
    poll.stop();
    return closedByHand;
}

} // namespace

// What the DICOMweb peer answers to each file decides how the send ends: in the dialog (its last status,
// whether it stays open, the lines naming each file not stored) and on the activity entry (its state and
// files cell). Per file: S stored, R refused (its UID in the Failed SOP Sequence), C a reply naming another
// instance only, E a reply without a body, U never sent because the send gave up after its fourth failure.
TEST(SendToPacsWeb, EachReplyEndsTheSendAsItSays)
{
    OrthancPeer orthanc;
    QString why;
    if (!StartDicomWebOrthanc(orthanc, &why))
        QV_PEER_UNAVAILABLE(why);

    const std::string unrelated = "1.2.826.0.1.3680043.2.1125.99.1";
    // The reply each file gets, by its state letter; the server looks it up by the UID the request carries.
    std::map<std::string, char> stateOfUid;
    std::mutex stateMutex;
    ScriptedHttpServer server([&](const ScriptedRequest& request) {
        const std::string uid = StoredUid(request);
        char state = 'S';
        {
            std::lock_guard lock(stateMutex);
            state = stateOfUid.count(uid) ? stateOfUid[uid] : 'S';
        }
        auto sequence = [](const std::string& sop, const char* extra) {
            return R"({"vr":"SQ","Value":[{"00081155":{"vr":"UI","Value":[")" + sop + R"("]})" + extra + "}]}";
        };
        switch (state) {
        case 'R':
            return ScriptedReply::Json(
                R"({"00081198":)" + sequence(uid, R"(,"00081197":{"vr":"US","Value":[272]})") + "}", 409);
        case 'C':
            // Names another instance as failed and carries no Referenced SOP Sequence at all.
            return ScriptedReply::Json(R"({"00081198":)" + sequence(unrelated, "") + "}", 202);
        case 'E':
            return ScriptedReply::Json("", 200);
        default:
            return ScriptedReply::Json(R"({"00081199":)" + sequence(uid, "") + "}");
        }
    });

    const struct {
        const char* name;
        const char* states; // one letter per file, in send order
        bool orthanc;
        const char* statusCell; // the activity entry's state
    } cases[] = {
        {"all stored", "SSS", false, "Finished"},
        {"all stored by Orthanc", "SSS", true, "Finished"},
        {"some refused", "SRS", false, "Partial"},
        {"never sent after the send gave up", "SRRRRUUUUUU", false, "Partial"},
        {"a reply naming another instance", "C", false, "Failed"},
        {"a reply without a body", "E", false, "Failed"},
    };
    struct MonitorInUse {
        MonitorInUse() { SetNetworkMonitor(&monitor); }
        ~MonitorInUse() { SetNetworkMonitor(nullptr); }
        CNetworkMonitor monitor;
    } inUse;
    CNetworkMonitor& monitor = inUse.monitor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = int(std::strlen(c.states));
        GeneratedSeries generated(count);
        const QStringList files = generated.Write();
        int stored = 0;
        {
            std::lock_guard lock(stateMutex);
            for (int i = 0; i < count; ++i) {
                stateOfUid[FileAttribute(files[i])] = c.states[i];
                stored += c.states[i] == 'S';
            }
        }
        const std::size_t requestsBefore = server.Requests().size();
        const DicomServer node = c.orthanc ? WebNode(orthanc.DicomWebUrl(), 1, kWebUser, kWebPassword)
                                           : WebNode(QString::fromStdString(server.BaseUrl()), 1);
        DicomServer described = node;
        described.description = QStringLiteral("Web node");

        CQVStatusProgressDlg dialog(true, nullptr);
        PACS::PrepareSendDialog(dialog, {described}, files);
        const bool stayedOpen = RunSendDialog(dialog);
        RunPendingUIThreadTasks();

        const bool allStored = stored == count;
        const QString detail = dialog.GetDetailText();
        EXPECT_EQ(dialog.GetStatusText().toStdString(),
                  allStored ? "Sending finished with success." : "Sending finished with errors.");
        EXPECT_EQ(stayedOpen, !allStored);
        EXPECT_EQ(dialog.IsKeepOpen(), !allStored);
        EXPECT_EQ(detail.contains(QStringLiteral("successfully sent to Web node")), allStored) << detail.toStdString();

        const CNetworkMonitor::Entry entry = monitor.GetEntry(monitor.GetEntryCount() - 1);
        EXPECT_EQ(entry.kind, CNetworkMonitor::KindSend);
        EXPECT_EQ(NetworkActivityCellText(entry, 8).toStdString(), c.statusCell);
        EXPECT_EQ(NetworkActivityCellText(entry, 3).toStdString(),
                  std::to_string(stored) + "/" + std::to_string(count));

        // Every file not stored has its line, saying why; a stored one has none.
        const QStringList lines = detail.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
        int sent = 0;
        for (int i = 0; i < count; ++i) {
            const QString name = QFileInfo(files[i]).fileName();
            const char state = c.states[i];
            sent += state != 'U';
            QStringList about;
            for (const QString& line : lines)
                if (line.startsWith(name + QStringLiteral(": ")))
                    about << line;
            SCOPED_TRACE(name.toStdString() + " " + state);
            if (state == 'S') {
                EXPECT_TRUE(about.isEmpty()) << about.join(QLatin1Char('|')).toStdString();
                continue;
            }
            ASSERT_EQ(about.size(), 1) << detail.toStdString();
            const char* why = state == 'R'   ? "refused"
                              : state == 'C' ? "unconfirmed"
                              : state == 'E' ? "without a DICOM JSON object"
                                             : "not sent, the send stopped after 4 files failed";
            EXPECT_TRUE(about[0].contains(QString::fromLatin1(why))) << about[0].toStdString();
        }
        if (!c.orthanc)
            EXPECT_EQ(server.Requests().size() - requestsBefore, std::size_t(sent));
    }
}
