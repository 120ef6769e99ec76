// The node dialogs and the node list, driven by their control ids: what is
// refused and what is stored, and the rows' echo colours against real peers.
#include "dicom/network/ScuTimeouts.h"
#include "dicom/network/ui/DicomServerDlg.h"
#include "dicom/network/ui/DicomServersList.h"
#include "resources/ResourceIds.h"
#include "tests/dicom/network/ui/NetworkUiTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/DicomPeers.h"

#include "foundation/ResourceText.h"
#include "settings/SecretStore.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// The assertion needs a void function and on failure returns from Click alone, so the caller goes
// on; the streamed id tells which control was not found. QAbstractButton::click() does nothing on
// a disabled button.
void Click(CTemplateDialog& dialog, int id)
{
    auto* button = dialog.Item<QAbstractButton>(id);
    ASSERT_TRUE(button) << id;
    button->click();
}

// One control id and the UTF-8 text to put in it. RunNodeDialog applies the entries in the order
// given.
struct Typed {
    int id;
    const char* text;
};

// Opens the dialog modeless, types the fields, presses OK; answers the boxes shown and whether it closed.
struct Outcome {
    QStringList boxes;
    bool accepted = false;
    // Holds these blank values unless the dialog was accepted, so tests look at `accepted` before
    // reading it.
    DicomServer server{QString(), QString(), QString(), 0, 0, false, false, 1, 0};
};

// An index of -1 adds a node; any other index changes that entry of `nodes`, and the fields not
// typed keep the node's own values. Each call builds a new dialog, so nothing carries over between
// cases.
Outcome RunNodeDialog(const std::vector<DicomServer>& nodes, int index, bool web, const std::vector<Typed>& fields)
{
    CDicomServerDlg dialog(nullptr, index, nodes);
    dialog.Create();
    // The kind is ticked before typing because switching it empties the AE title field; the other
    // way round, a typed QIDO path would be lost.
    if (web)
        Click(dialog, IDC_NODE_KIND_WEB);
    for (const Typed& field : fields)
        dialog.SetDlgItemText(field.id, QString::fromUtf8(field.text));
    Outcome outcome;
    // Stays -1 while the dialog has not finished, so a refused OK, which leaves the dialog open,
    // reads as not accepted.
    int result = -1;
    QObject::connect(&dialog, &QDialog::finished, [&result](int r) { result = r; });
    // A refusal shows its message box from within the click, so the click has to run inside
    // BoxesDuring for the text to be collected.
    outcome.boxes = BoxesDuring([&] { Click(dialog, IDOK); });
    outcome.accepted = result == IDOK;
    if (outcome.accepted)
        outcome.server = dialog.GetServer();
    return outcome;
}

// Counts the queued calls the application delivers to one address after
// the object there was destroyed: a result handed to a gone object shows
// here (or ends the process) without a sanitizer.
class GoneReceiverWatch : public QObject
{
public:
    // A filter on the application object sees the events of the objects in the UI thread before
    // their receivers do, so the watched object needs no change.
    GoneReceiverWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~GoneReceiverWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    void Watch(QObject* object)
    {
        // destroyed is emitted while the object is being torn down. From then on the pointer
        // serves as an address to compare and is not dereferenced. Passing `this` as context ends
        // the connection if the watch goes first.
        QObject::connect(object, &QObject::destroyed, this, [this, object] { gone = object; });
    }
    // Null until the watched object is destroyed, so calls delivered while it is still alive are
    // not counted.
    const void* gone = nullptr;
    int delivered = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // A queued call: what a thread hands to the UI thread. (The address
        // may hold a new object by then, which gets other events.)
        if (gone && receiver == gone && event->type() == QEvent::MetaCall)
            ++delivered;
        // Returning false lets the event go on to its receiver: the watch counts and does not
        // intercept.
        return false;
    }
};

} // namespace

// Runs each row of the table against the same two nodes. A duplicate is either the same address,
// port and AE title, with case ignored in the title, or the same description with case ignored.
TEST(NodeDialogs, AddAndChangeChecks)
{
    const std::vector<DicomServer> nodes = {
        ClassicNode(QStringLiteral("PACS"), QStringLiteral("10.0.0.1"), 104, QStringLiteral("Main PACS")),
        ClassicNode(QStringLiteral("OTHER"), QStringLiteral("10.0.0.2"), 104, QStringLiteral("Other"))};
    struct Case {
        const char* what;
        // -1 adds a node, otherwise the position in `nodes` of the one being changed.
        int index;
        bool web;
        std::vector<Typed> fields;
        const char* box; // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"same host and port, AE differing in case",
         -1,
         false,
         {{IDC_NODE_ADDRESS, "10.0.0.1"},
          {IDC_NODE_PORT, "104"},
          {IDC_NODE_AE_TITLE, "pacs"},
          {IDC_NODE_DESCRIPTION, "New"}},
         "The DICOM server already exist with same address, port and AE title."},
        {"same host and AE on another port",
         -1,
         false,
         {{IDC_NODE_ADDRESS, "10.0.0.1"},
          {IDC_NODE_PORT, "105"},
          {IDC_NODE_AE_TITLE, "PACS"},
          {IDC_NODE_DESCRIPTION, "New"}},
         nullptr},
        {"same description ignoring case",
         -1,
         false,
         {{IDC_NODE_ADDRESS, "10.0.0.9"},
          {IDC_NODE_PORT, "104"},
          {IDC_NODE_AE_TITLE, "X"},
          {IDC_NODE_DESCRIPTION, "main pacs"}},
         "The DICOM server already exist with same description."},
        {"changing a node keeping its description", 0, false, {{IDC_NODE_PORT, "11112"}}, nullptr},
        {"empty AE title",
         -1,
         false,
         {{IDC_NODE_ADDRESS, "h"}, {IDC_NODE_PORT, "104"}, {IDC_NODE_DESCRIPTION, "d"}},
         "Address, port, AE title, and description cannot be empty."},
        {"port 0",
         -1,
         false,
         {{IDC_NODE_ADDRESS, "h"}, {IDC_NODE_PORT, "0"}, {IDC_NODE_AE_TITLE, "A"}, {IDC_NODE_DESCRIPTION, "d"}},
         "Enter an integer between 1 and 65535."},
        {"port 70000 is not stored wrapped",
         -1,
         false,
         {{IDC_NODE_ADDRESS, "h"}, {IDC_NODE_PORT, "70000"}, {IDC_NODE_AE_TITLE, "A"}, {IDC_NODE_DESCRIPTION, "d"}},
         "Enter an integer between 1 and 65535."},
        {"web node without description",
         -1,
         true,
         {{IDC_NODE_ADDRESS, "http://h/"}},
         "Address and description cannot be empty."},
        {"web node", -1, true, {{IDC_NODE_ADDRESS, "http://h/dicom-web"}, {IDC_NODE_DESCRIPTION, "Web"}}, nullptr},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunNodeDialog(nodes, c.index, c.web, c.fields);
        if (c.box) {
            EXPECT_FALSE(outcome.accepted) << c.what;
            // Looks for the expected text among the boxes, so a further box would not fail the
            // case.
            EXPECT_TRUE(outcome.boxes.contains(QString::fromUtf8(c.box))) << c.what;
        } else {
            // The texts of the boxes are printed on failure, as they say why the dialog refused.
            EXPECT_TRUE(outcome.accepted) << c.what << " " << outcome.boxes.join(u'|').toStdString();
        }
    }
}

TEST(NodeDialogs, RecordsBuilt)
{
    // The node list is empty, so no duplicate check can interfere and only the building of the
    // record is tested.
    Outcome classic = RunNodeDialog({}, -1, false,
                                    {{IDC_NODE_ADDRESS, "127.0.0.1"},
                                     {IDC_NODE_PORT, "11112"},
                                     {IDC_NODE_AE_TITLE, "QR"},
                                     {IDC_NODE_DESCRIPTION, "Q"}});
    ASSERT_TRUE(classic.accepted);
    EXPECT_EQ(classic.server.kind, DicomServer::KindDimse);
    EXPECT_EQ(classic.server.port, 11112);
    EXPECT_EQ(classic.server.aeTitle, QStringLiteral("QR"));
    // No protocol was picked, so this is the one a new classic node starts with.
    EXPECT_EQ(classic.server.protocol, DicomServer::ProtocolCMove);

    Outcome web = RunNodeDialog({}, -1, true,
                                {{IDC_NODE_ADDRESS, "http://127.0.0.1:8042/dicom-web"},
                                 {IDC_NODE_AE_TITLE, "qido"},
                                 {IDC_NODE_DESCRIPTION, "Web"}});
    ASSERT_TRUE(web.accepted);
    EXPECT_EQ(web.server.kind, DicomServer::KindDicomWeb);
    EXPECT_EQ(web.server.protocol, DicomServer::ProtocolWado);
    EXPECT_EQ(web.server.url, QStringLiteral("http://127.0.0.1:8042/dicom-web"));
    // The control that holds the AE title of a classic node holds the QIDO path of a web node.
    EXPECT_EQ(web.server.qidoPath, QStringLiteral("qido"));
    // The 8042 stays part of the address; the separate port field is not used for a web node.
    EXPECT_EQ(web.server.port, 0);
}

// A loaded web node's password lives in the secret store under its address
// and user: changing the address carries it to the new key, keeping the
// address leaves it where it is.
TEST(NodeDialogs, ChangedWebAddressCarriesTheStoredPassword)
{
    // The store is shared by the whole process, so a fresh one keeps entries of other tests out of
    // this one, and another is put in place at the end.
    settings::SetSecretStore(std::make_unique<settings::SecretStore>());
    const QString url = QStringLiteral("http://127.0.0.1:8042/dicom-web");
    // The password, the last argument, is empty as in a loaded node; the real one is only in the
    // store.
    const DicomServer node(url, QStringLiteral("qido"), QStringLiteral("wado"), QStringLiteral("stow"),
                           QStringLiteral("Web"), true, true, 1, 0, DicomServer::AuthBasic, QStringLiteral("reader"),
                           QString());
    settings::GetSecretStore().Store(settings::DicomWebSecretKey(node.GetUrl(), node.user), QStringLiteral("test"),
                                     QStringLiteral("s3cret"));
    // Moving from port 8042 to 9042 changes the key, so the record must come back with the
    // password for it to be stored anew. With the address unchanged the key still fits and the
    // password stays empty.
    const struct {
        const char* address;
        const char* password;
    } cases[] = {{"http://127.0.0.1:9042/dicom-web", "s3cret"}, {"http://127.0.0.1:8042/dicom-web", ""}};
    for (const auto& c : cases) {
        // Node 0 is already a web node, so no kind is ticked. The user is not typed either, which
        // leaves the address as the only part of the key that changes.
        Outcome changed = RunNodeDialog({node}, 0, false, {{IDC_NODE_ADDRESS, c.address}});
        ASSERT_TRUE(changed.accepted) << changed.boxes.join('|').toStdString();
        EXPECT_EQ(changed.server.password, QString::fromLatin1(c.password)) << c.address;
    }
    settings::SetSecretStore(std::make_unique<settings::SecretStore>());
}

// The kind buttons act alike however they are ticked: with the mouse, with
// Space, or through the accessibility action a screen reader or a test tool
// runs. Each way shows the kind's own fields and empties the AE field, whose
// meaning changes.
TEST(NodeDialogs, SwitchingKindShowsItsFieldsByMouseKeyAndAccessibilityAction)
{
    enum class Way { Mouse, Space, Accessibility };
    const auto tick = [](QAbstractButton* button, Way way) {
        switch (way) {
        case Way::Mouse:
            // Aims near the left edge at mid height, where the indicator of a radio button or
            // check box sits in a left-to-right layout; the centre of a wide button may lie
            // outside the part that reacts to clicks.
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2));
            break;
        case Way::Space:
            QTest::keyClick(button, Qt::Key_Space);
            break;
        case Way::Accessibility: {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            // A failed assertion leaves only this lambda; the checks after the tick still run and
            // fail as well.
            ASSERT_TRUE(accessible && accessible->actionInterface());
            const QStringList actions = accessible->actionInterface()->actionNames();
            ASSERT_FALSE(actions.isEmpty());
            accessible->actionInterface()->doAction(actions.front());
            break;
        }
        }
    };
    for (Way way : {Way::Mouse, Way::Space, Way::Accessibility}) {
        // Names the way in failure messages by its number: 0 mouse, 1 Space, 2 accessibility.
        SCOPED_TRACE(int(way));
        CDicomServerDlg dialog(nullptr, -1, {});
        dialog.Create();
        // The field is filled first, as otherwise finding it empty after the switch would prove
        // nothing.
        dialog.SetDlgItemText(IDC_NODE_AE_TITLE, QStringLiteral("PACS"));
        tick(dialog.Item<QAbstractButton>(IDC_NODE_KIND_WEB), way);
        EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_NODE_KIND_WEB));
        EXPECT_FALSE(dialog.IsDlgButtonChecked(IDC_NODE_KIND_STANDARD));
        EXPECT_TRUE(dialog.GetDlgItemText(IDC_NODE_AE_TITLE).isEmpty());
        EXPECT_EQ(dialog.GetDlgItemText(IDC_NODE_AE_LABEL), QStringLiteral("&QIDO Path:"));
        // isVisibleTo tells whether the control itself is hidden within the dialog, whether or not
        // the dialog is on screen.
        for (int id : {IDC_NODE_PORT, IDC_NODE_PROTOCOL})
            EXPECT_FALSE(dialog.GetDlgItem(id)->isVisibleTo(&dialog)) << id;
        EXPECT_TRUE(dialog.GetDlgItem(IDC_NODE_WADO_PATH)->isVisibleTo(&dialog));

        // The same check on the way back: a QIDO path must not be left behind as an AE title.
        dialog.SetDlgItemText(IDC_NODE_AE_TITLE, QStringLiteral("dicom-web"));
        tick(dialog.Item<QAbstractButton>(IDC_NODE_KIND_STANDARD), way);
        EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_NODE_KIND_STANDARD));
        EXPECT_TRUE(dialog.GetDlgItemText(IDC_NODE_AE_TITLE).isEmpty());
        EXPECT_EQ(dialog.GetDlgItemText(IDC_NODE_AE_LABEL), QStringLiteral("AE &title:"));
        for (int id : {IDC_NODE_PORT, IDC_NODE_PROTOCOL})
            EXPECT_TRUE(dialog.GetDlgItem(id)->isVisibleTo(&dialog)) << id;
        EXPECT_FALSE(dialog.GetDlgItem(IDC_NODE_WADO_PATH)->isVisibleTo(&dialog));
    }
}

TEST(NodeDialogs, NoAuthenticationEmptiesTheLogin)
{
    CDicomServerAuthDlg dialog;
    // The login is set before Create so that the dialog opens with Basic chosen and the user field
    // enabled.
    dialog.authType = DicomServer::AuthBasic;
    dialog.user = QStringLiteral("u");
    dialog.password = QStringLiteral("p");
    dialog.Create();
    EXPECT_TRUE(dialog.GetDlgItem(IDC_AUTH_USER)->isEnabled());
    Click(dialog, IDC_AUTH_NONE);
    EXPECT_FALSE(dialog.GetDlgItem(IDC_AUTH_USER)->isEnabled());
    Click(dialog, IDOK);
    // The fields held "u" and "p" when None was ticked; OK must still hand back an empty login,
    // not the text of the disabled fields.
    EXPECT_EQ(dialog.authType, DicomServer::AuthNone);
    EXPECT_TRUE(dialog.user.isEmpty());
    EXPECT_TRUE(dialog.password.isEmpty());

    // Basic with a user but no password is refused, and the dialog stays open for the user to
    // complete it.
    CDicomServerAuthDlg basic;
    basic.Create();
    Click(basic, IDC_AUTH_BASIC);
    basic.SetDlgItemText(IDC_AUTH_USER, QStringLiteral("u"));
    EXPECT_TRUE(
        BoxesDuring([&] { Click(basic, IDOK); }).contains(QStringLiteral("Username and password cannot be empty.")));
    EXPECT_TRUE(basic.isVisible());
}

// A login saved where no secret service answers tells the user that the password lasts for this run only; a
// session bus without the service counts as none.
TEST(NodeDialogs, LoginKeptForThisRunOnlySaysSo)
{
    // One flag stands for the whole service: when false, storing, removing and the reachability
    // check all fail. Lookup finds nothing in either case.
    struct Backend final : settings::ISecretBackend {
        explicit Backend(bool answers) : answers(answers) {}
        bool Store(const QString&, const QString&, const QString&) override { return answers; }
        std::optional<QString> Lookup(const QString&) override { return std::nullopt; }
        bool Remove(const QString&) override { return answers; }
        bool IsReachable() override { return answers; }
        bool answers;
    };
    // The notice is due both without a backend and with one that does not answer; only an
    // answering backend keeps it away.
    const struct {
        const char* store;
        bool hasBackend;
        bool answers;
        bool told;
    } cases[] = {{"no session bus", false, false, true},
                 {"bus without a secret service", true, false, true},
                 {"secret service", true, true, false}};
    for (const auto& c : cases) {
        settings::SetSecretStore(
            std::make_unique<settings::SecretStore>(c.hasBackend ? std::make_unique<Backend>(c.answers) : nullptr));
        CDicomServerAuthDlg dialog;
        dialog.Create();
        Click(dialog, IDC_AUTH_BASIC);
        dialog.SetDlgItemText(IDC_AUTH_USER, QStringLiteral("u"));
        dialog.SetDlgItemText(IDC_AUTH_PASSWORD, QStringLiteral("p"));
        const QStringList boxes = BoxesDuring([&] { Click(dialog, IDOK); });
        // The boxes are joined so that the phrase is found in whichever box it appears.
        EXPECT_EQ(boxes.join('|').contains(QLatin1String("will be asked for again after a restart")), c.told)
            << c.store;
        // The login is accepted in all three cases; the notice informs and does not refuse.
        EXPECT_EQ(dialog.password, QStringLiteral("p")) << c.store;
    }
    settings::SetSecretStore(std::make_unique<settings::SecretStore>());
}

// --- the node list --------------------------------------------------------------------

TEST(NodeList, ChangeWithoutSelectionAddsAndMovesCarryTheProtocol)
{
    FreshNetworkSettings();
    DicomServer get = ClassicNode(QStringLiteral("A"), QStringLiteral("h"), 1, QStringLiteral("A"));
    // The two nodes differ in protocol, so the protocol column shows whether a move carries the
    // whole record along.
    get.protocol = DicomServer::ProtocolCGet;
    AddConfiguredNode(get);
    AddConfiguredNode(ClassicNode(QStringLiteral("B"), QStringLiteral("h"), 2, QStringLiteral("B")));
    CDicomServersList list;
    list.Setup(0);
    ASSERT_EQ(list.model()->rowCount(), 2);

    // Has to be set up before ChangeNode, which runs the dialog modally and returns only once it
    // is closed; the handler then fills the fields and presses OK from inside that call.
    WhenModal([](QDialog* d) {
        auto* dialog = static_cast<CTemplateDialog*>(d);
        dialog->SetDlgItemText(IDC_NODE_ADDRESS, QStringLiteral("h"));
        dialog->SetDlgItemText(IDC_NODE_PORT, QStringLiteral("3"));
        dialog->SetDlgItemText(IDC_NODE_AE_TITLE, QStringLiteral("C"));
        dialog->SetDlgItemText(IDC_NODE_DESCRIPTION, QStringLiteral("C"));
        dialog->Item<QAbstractButton>(IDOK)->click();
    });
    EXPECT_TRUE(list.ChangeNode());
    ASSERT_EQ(list.model()->rowCount(), 3);
    // With nothing selected the node was added instead: it comes after rows 0 and 1 and is
    // selected.
    EXPECT_EQ(list.SelectedRow(), 2);

    list.SelectRow(0);
    EXPECT_TRUE(list.MoveDown());
    // Column 2 is the protocol. The order is now B, A, C, so C-GET has gone from row 0 to row 1,
    // and the selection went with it.
    EXPECT_EQ(list.model()->index(1, 2).data().toString(), QStringLiteral("C-GET"));
    EXPECT_EQ(list.model()->index(0, 2).data().toString(), QStringLiteral("C-MOVE"));
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_TRUE(list.MoveUp());
    EXPECT_EQ(list.model()->index(0, 2).data().toString(), QStringLiteral("C-GET"));
    // Row 0 cannot go higher, so the move reports false.
    EXPECT_FALSE(list.MoveUp());

    list.SelectRow(2);
    EXPECT_TRUE(list.DeleteNode());
    // Deleting the last row, 2, moves the selection to the new last row, 1.
    EXPECT_EQ(list.SelectedRow(), 1);
    // Writes the rows back to the settings: two nodes, plus one added, less one deleted, gives 2.
    list.Save();
    EXPECT_EQ(settings::GetSettingsManager().GetDicomServers()->servers.size(), 2u);
}

// Takes the rows through their colours: white before any echo, yellowish while one is pending,
// green for a peer that answered, pink for one that could not be reached, and grey for a node
// added after the echo.
TEST(NodeList, EchoColours)
{
    // One echo is meant to fail, so DCMTK's log is cut down to fatal messages.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    FreshNetworkSettings().SetAETitle(QStringLiteral("QVTEST"));
    QrScpPeer qr;
    QString why;
    if (!qr.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    // Kept as a named object for the whole test, so that it still exists while the echo tries its
    // port.
    const ClosedTcpPort closedPort;
    const std::uint16_t closed = closedPort.Port();
    AddConfiguredNode(ClassicNode(qr.AeTitle(), QStringLiteral("127.0.0.1"), qr.Port(), QStringLiteral("qr")));
    AddConfiguredNode(ClassicNode(QStringLiteral("NOBODY"), QStringLiteral("127.0.0.1"), closed, QStringLiteral("x")));
    CDicomServersList list;
    list.Setup(0);
    EXPECT_EQ(list.Model()->RowColour(0), QColor(Qt::white));
    list.EchoAll();
    // Checked before the event loop runs again, while the rows are still waiting for their
    // results.
    EXPECT_EQ(list.Model()->RowColour(0), QColor(250, 250, 210));
    // Results arrive through the event loop, so it has to be kept running; 30000 ms is the upper
    // limit, not a fixed wait.
    ASSERT_TRUE(SpinUntil([&] { return !list.Model()->AnyEchoPending(); }, 30000));
    EXPECT_EQ(list.Model()->RowColour(0), QColor(211, 255, 207));
    EXPECT_EQ(list.Model()->RowColour(1), QColor(253, 241, 249));
    list.Model()->Append(ClassicNode(QStringLiteral("LATE"), QStringLiteral("h"), 9, QStringLiteral("late")));
    EXPECT_EQ(list.Model()->RowColour(2), QColor(230, 230, 230));
}

// Destroys the list while its echo is still running, then plays the listener's side by hand to see
// the echo through to its end, and checks that no result is delivered to the destroyed list.
TEST(NodeList, ListGoneWhileEchoingASilentListener)
{
    FreshNetworkSettings();
    // The echo gives up after the association time-out: 2 s here rather than 30.
    SetScuTimeoutsForTests(2, 2);
    // The time-outs apply beyond this test, so the guard puts the normal ones back even when an
    // assertion leaves early.
    const auto restore = qScopeGuard([] { SetScuTimeoutsForTests(kAcseTimeoutSeconds, kDimseTimeoutSeconds); });
    SilentListener silent;
    // The port stays 0 if the listener could not be set up, and the rest would then test nothing.
    ASSERT_NE(silent.port, 0);
    AddConfiguredNode(
        ClassicNode(QStringLiteral("SILENT"), QStringLiteral("127.0.0.1"), silent.port, QStringLiteral("silent")));
    // Declared outside the inner block so that it outlives the list and sees what comes after.
    GoneReceiverWatch watch;
    {
        CDicomServersList list;
        watch.Watch(&list);
        list.Setup(0);
        list.EchoAll();
        // Shows that the list really goes away in the middle of an echo; a finished one would make
        // the test pass without meaning.
        EXPECT_TRUE(list.Model()->AnyEchoPending());
    }
    ASSERT_TRUE(watch.gone);
    // The echo reaches the listener (after a bare connection probe): its association request arrives, is
    // never answered, and the echo closes the connection once its time-out has passed (plus a margin).
    struct Connection {
        int fd;
        // Set once bytes have arrived, which tells the association apart from the bare probe.
        bool spoke;
    };
    std::vector<Connection> connections;
    bool requested = false;
    bool gaveUp = false;
    // Allows the 2 s time-out plus a margin of 30 s, and ends early once the echo has hung up.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2 + 30);
         !gaveUp && std::chrono::steady_clock::now() < end;) {
        // Entry 0 is the listener and entry i belongs to connections[i - 1]; the loops below rely
        // on this pairing.
        std::vector<pollfd> polls{{silent.fd, POLLIN, 0}};
        for (const Connection& c : connections)
            polls.push_back({c.fd, POLLIN, 0});
        // Wakes at least every 100 ms so that the deadline is checked even when nothing happens.
        if (::poll(polls.data(), nfds_t(polls.size()), 100) <= 0)
            continue;
        // Goes backwards because an erase shifts the later connections down by one; those have
        // already been handled, so the indexes still to come stay right. With the listener alone,
        // i starts at 0 and the loop does not run.
        for (std::size_t i = polls.size() - 1; i >= 1; --i) {
            if (!polls[i].revents)
                continue;
            Connection& c = connections[i - 1];
            char bytes[4096];
            if (::read(c.fd, bytes, sizeof bytes) > 0) {
                requested = c.spoke = true;
                continue;
            }
            // The read gave no data, so the other end has closed or failed. This counts as giving
            // up only if the connection had sent something; the probe closes without a word.
            gaveUp = c.spoke;
            ::close(c.fd);
            connections.erase(connections.begin() + std::ptrdiff_t(i - 1));
        }
        // New connections are taken in after the loop, since adding them earlier would break the
        // pairing with `polls`. They are polled from the next round on.
        if (polls[0].revents & POLLIN)
            if (const int fd = ::accept(silent.fd, nullptr, nullptr); fd >= 0)
                connections.push_back({fd, false});
    }
    // Closes what is still open if the deadline ended the loop.
    for (const Connection& c : connections)
        ::close(c.fd);
    EXPECT_TRUE(requested);
    EXPECT_TRUE(gaveUp);
    // What the ended echo hands to the UI thread is delivered: the gone list is not touched.
    SpinUntil([] { return false; }, 500);
    // The preceding wait has a condition that is never true, so it runs the event loop for its
    // full 500 ms, giving a late result time to be delivered and counted.
    EXPECT_EQ(watch.delivered, 0) << "the echo's result was handed to the list after it was destroyed";
}
