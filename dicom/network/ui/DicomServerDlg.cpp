/*
 * Two dialogs: one edits a DICOM node of either kind, DIMSE or DICOMweb, and opens the other to
 * take the web login. The node dialog works on member fields rather than on its controls: opening
 * it fills the fields from the edited node, WriteControls shows them and ReadControls takes them
 * back. Validate and GetServer look at the fields alone, so ReadControls has to run before them,
 * as OnOK does. The login has no controls in the node dialog and passes between the two through
 * the login dialog's fields. Switching the kind reuses the same controls with another layout.
 */
#include "dicom/network/ui/DicomServerDlg.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "settings/SecretStore.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// The position of a name is the value kept in searchWildCards, so reordering this list would
// change the meaning of nodes already configured. The loop that fills the combo box counts to 4
// and must follow the length.
const char* const kWildCardNames[] = {"None", "Leading", "Trailing", "Both"};

// A value that no entry carries selects the first entry. With the downloads list of 1 to 6, a
// stored 9 shows as 1, and pressing OK then keeps 1.
void SelectByData(QComboBox* combo, int value)
{
    if (!combo)
        return;
    const int index = combo->findData(value);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

// ReadControls passes the field's present value as the fallback, so a combo box that is absent,
// has no selection or holds no number leaves the setting as it was.
int SelectedData(const QComboBox* combo, int fallback)
{
    if (!combo || combo->currentIndex() < 0)
        return fallback;
    bool ok = false;
    const int value = combo->currentData().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

void ShowPasswordKeptForThisRunOnly(QWidget* owner)
{
    ShowInformation(u"DICOMweb login",
                    u"No secret service is running, so the password is kept only while the program runs: it "
                    u"will be asked for again after a restart.",
                    u"&Close", QStringView(), owner);
}

// --- Authentication -----------------------------------------------------------------

CDicomServerAuthDlg::CDicomServerAuthDlg(QWidget* parent) : CQVDialog(IDD_DICOM_SERVER_AUTH, parent) {}

// The caller fills authType, user and password before showing the dialog. Any type other than
// AuthBasic appears as no login, with the two text fields disabled.
bool CDicomServerAuthDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    const bool basic = authType == DicomServer::AuthBasic;
    CheckDlgButton(IDC_AUTH_NONE, !basic);
    CheckDlgButton(IDC_AUTH_BASIC, basic);
    SetDlgItemText(IDC_AUTH_USER, user);
    SetDlgItemText(IDC_AUTH_PASSWORD, password);
    EnableLogin(basic);
    return true;
}

void CDicomServerAuthDlg::EnableLogin(bool enable)
{
    for (int id : {IDC_AUTH_USER, IDC_AUTH_PASSWORD, IDC_AUTH_USER_LABEL, IDC_AUTH_PASSWORD_LABEL})
        EnableDlgItem(id, enable);
}

bool CDicomServerAuthDlg::OnCommand(int id)
{
    // Choosing no login empties both fields at once, so going back to a basic login starts from
    // blank fields and OnOK reads empty strings for a login that was switched off.
    if (id == IDC_AUTH_NONE) {
        EnableLogin(false);
        SetDlgItemText(IDC_AUTH_USER, QString());
        SetDlgItemText(IDC_AUTH_PASSWORD, QString());
        return true;
    }
    if (id == IDC_AUTH_BASIC) {
        EnableLogin(true);
        return true;
    }
    return CQVDialog::OnCommand(id);
}

// The typed values are checked in local variables first. A basic login lacking a name or password
// returns before the fields are assigned and before the base OnOK, so the caller's values stay as
// they were.
void CDicomServerAuthDlg::OnOK()
{
    const bool basic = IsDlgButtonChecked(IDC_AUTH_BASIC);
    const QString typedUser = GetDlgItemText(IDC_AUTH_USER);
    const QString typedPassword = GetDlgItemText(IDC_AUTH_PASSWORD);
    if (basic && (typedUser.isEmpty() || typedPassword.isEmpty())) {
        ShowErrorMessage(u"Username and password cannot be empty.");
        return;
    }
    authType = basic ? DicomServer::AuthBasic : DicomServer::AuthNone;
    user = typedUser;
    password = typedPassword;
    // Without a secret service the password lives in this run's memory only (it never goes into a file). A
    // session bus alone is not enough: the service itself must answer.
    if (basic && !settings::GetSecretStore().KeepsBeyondThisRun())
        ShowPasswordKeptForThisRunOnly(this);
    CQVDialog::OnOK();
}

// --- Add / edit a node ----------------------------------------------------------------

CDicomServerDlg::CDicomServerDlg(QWidget* parent, int index, std::vector<DicomServer> nodes)
    : CQVExpandableDialog(IDD_DICOM_SERVER, parent), m_editing(index >= 0 && index < int(nodes.size())),
      m_index(m_editing ? index : -1), m_nodes(std::move(nodes))
{
}

// Gathers the controls that belong to the expandable section. Ids without a control are skipped,
// so the list never holds a null pointer from here.
void CDicomServerDlg::CollectExtraControls(std::vector<QWidget*>& controls)
{
    for (int id : {IDC_NODE_ACTIVE_DOWNLOADS, IDC_NODE_EXTRA_GROUP, IDC_NODE_WILDCARDS, IDC_NODE_DOWNLOADS_LABEL,
                   IDC_NODE_WILDCARDS_LABEL, IDC_NODE_ALLOW_QUERY, IDC_NODE_ALLOW_SEND})
        if (QWidget* control = GetDlgItem(id))
            controls.push_back(control);
}

// Fields are loaded first, then the combo boxes get their entries, and WriteControls comes last
// because it can only select entries that exist. When adding, the fields keep their initial values
// and m_index is -1.
bool CDicomServerDlg::OnInitDialog()
{
    if (m_editing) {
        const DicomServer& node = m_nodes[std::size_t(m_index)];
        m_kind = node.kind == DicomServer::KindDicomWeb ? DicomServer::KindDicomWeb : DicomServer::KindDimse;
        if (m_kind == DicomServer::KindDicomWeb) {
            // For a web node the address field holds the whole URL and no port is loaded; a DIMSE
            // node keeps host and port apart.
            m_address = node.GetUrl();
            // m_aeTitle serves both kinds: the QIDO path here, the AE title for a DIMSE node.
            // GetServer hands it back in the matching role.
            m_aeTitle = node.qidoPath;
            m_wadoPath = node.wadoPath;
            m_stowPath = node.stowPath;
            m_authType = node.authType;
            m_user = node.user;
            m_password = node.password;
        } else {
            m_address = node.ip;
            m_port = QString::number(node.port);
            m_aeTitle = node.aeTitle;
            m_protocol = RetrieveMethodName(node.protocol);
        }
        m_description = node.description;
        m_activeDownloads = node.activeDownloads;
        m_searchWildCards = node.searchWildCards;
        m_allowQuery = node.enabledForReceive;
        m_allowSend = node.enabledForSend;
    }
    CQVExpandableDialog::OnInitDialog();
    if (m_editing) {
        SetDlgItemText(IDOK, LoadResString(IDS_NODE_CHANGE));
        setWindowTitle(LoadResString(IDS_EDIT_DICOM_NODE));
    } else {
        setWindowTitle(LoadResString(IDS_ADD_DICOM_NODE));
    }
    if (auto* protocol = Item<QComboBox>(IDC_NODE_PROTOCOL)) {
        protocol->clear();
        protocol->addItem(QStringLiteral("C-MOVE"));
        protocol->addItem(QStringLiteral("C-GET"));
    }
    if (auto* downloads = Item<QComboBox>(IDC_NODE_ACTIVE_DOWNLOADS)) {
        downloads->clear();
        // Each entry carries its number as item data, which is what SelectByData and SelectedData
        // work with; the visible text is not parsed.
        for (int n = 1; n <= 6; ++n)
            downloads->addItem(QString::number(n), n);
    }
    if (auto* wildcards = Item<QComboBox>(IDC_NODE_WILDCARDS)) {
        wildcards->clear();
        for (int n = 0; n < 4; ++n)
            wildcards->addItem(QString::fromLatin1(kWildCardNames[n]), n);
    }
    if (auto* port = Item<CQVMaskedEdit>(IDC_NODE_PORT))
        port->SetValidChars(QStringLiteral("1234567890"));
    // The store request goes to this path + "/studies" (a path that already ends in "studies" is used as it is).
    if (auto* stow = Item<QLineEdit>(IDC_NODE_STOW_PATH)) {
        stow->setPlaceholderText(QStringLiteral("e.g. dicom-web (\"/studies\" is added)"));
        stow->setToolTip(QStringLiteral("Path of the STOW-RS service below the address; instances are posted to "
                                        "<address>/<path>/studies"));
    }
    // A DICOMweb node being edited shows C-MOVE, which its kind ignores.
    if (m_protocol != QLatin1String("C-MOVE") && m_protocol != QLatin1String("C-GET"))
        m_protocol = QStringLiteral("C-MOVE");
    ApplyKindLayout();
    WriteControls();
    return true;
}

// Overwrites the controls with the fields, including those hidden for the present kind. Text typed
// since the last ReadControls is lost unless that is called first.
void CDicomServerDlg::WriteControls()
{
    CheckDlgButton(IDC_NODE_KIND_STANDARD, m_kind != DicomServer::KindDicomWeb);
    CheckDlgButton(IDC_NODE_KIND_WEB, m_kind == DicomServer::KindDicomWeb);
    SetDlgItemText(IDC_NODE_ADDRESS, m_address);
    SetDlgItemText(IDC_NODE_PORT, m_port);
    SetDlgItemText(IDC_NODE_AE_TITLE, m_aeTitle);
    SetDlgItemText(IDC_NODE_DESCRIPTION, m_description);
    SetDlgItemText(IDC_NODE_WADO_PATH, m_wadoPath);
    SetDlgItemText(IDC_NODE_STOW_PATH, m_stowPath);
    // findText answers -1 for an unknown name; the maximum with 0 turns that into the first entry,
    // C-MOVE.
    if (auto* protocol = Item<QComboBox>(IDC_NODE_PROTOCOL))
        protocol->setCurrentIndex(std::max(0, protocol->findText(m_protocol)));
    SelectByData(Item<QComboBox>(IDC_NODE_ACTIVE_DOWNLOADS), m_activeDownloads);
    SelectByData(Item<QComboBox>(IDC_NODE_WILDCARDS), m_searchWildCards);
    CheckDlgButton(IDC_NODE_ALLOW_QUERY, m_allowQuery);
    CheckDlgButton(IDC_NODE_ALLOW_SEND, m_allowSend);
}

// Takes the controls over unchecked. The port stays text so that Validate can tell an empty field
// from one that is not a number.
void CDicomServerDlg::ReadControls()
{
    m_kind = IsDlgButtonChecked(IDC_NODE_KIND_WEB) ? DicomServer::KindDicomWeb : DicomServer::KindDimse;
    m_address = GetDlgItemText(IDC_NODE_ADDRESS);
    m_port = GetDlgItemText(IDC_NODE_PORT);
    m_aeTitle = GetDlgItemText(IDC_NODE_AE_TITLE);
    m_description = GetDlgItemText(IDC_NODE_DESCRIPTION);
    m_wadoPath = GetDlgItemText(IDC_NODE_WADO_PATH);
    m_stowPath = GetDlgItemText(IDC_NODE_STOW_PATH);
    if (auto* protocol = Item<QComboBox>(IDC_NODE_PROTOCOL))
        m_protocol = protocol->currentText();
    m_activeDownloads = SelectedData(Item<QComboBox>(IDC_NODE_ACTIVE_DOWNLOADS), m_activeDownloads);
    m_searchWildCards = SelectedData(Item<QComboBox>(IDC_NODE_WILDCARDS), m_searchWildCards);
    m_allowQuery = IsDlgButtonChecked(IDC_NODE_ALLOW_QUERY);
    m_allowSend = IsDlgButtonChecked(IDC_NODE_ALLOW_SEND);
}

// Hiding a control does not clear it. A port of 104 typed for a DIMSE node is still there after
// switching to DICOMweb and back, since ReadControls and WriteControls carry hidden fields too.
void CDicomServerDlg::ApplyKindLayout()
{
    const bool web = m_kind == DicomServer::KindDicomWeb;
    for (int id :
         {IDC_NODE_WADO_PATH, IDC_NODE_WADO_LABEL, IDC_NODE_STOW_PATH, IDC_NODE_STOW_LABEL, IDC_NODE_AUTHENTICATION})
        ShowDlgItem(id, web);
    for (int id : {IDC_NODE_PROTOCOL, IDC_NODE_PROTOCOL_LABEL, IDC_NODE_PORT, IDC_NODE_PORT_LABEL})
        ShowDlgItem(id, !web);
    SetDlgItemText(IDC_NODE_AE_LABEL, web ? QStringLiteral("&QIDO Path:") : QStringLiteral("AE &title:"));
}

bool CDicomServerDlg::OnCommand(int id)
{
    if (id == IDC_NODE_KIND_STANDARD || id == IDC_NODE_KIND_WEB) {
        // The order matters: reading first saves what was typed and picks up the new kind from the
        // radio buttons, the layout follows that kind, and WriteControls then shows the cleared AE
        // title field.
        ReadControls();
        ApplyKindLayout();
        // The field changes meaning (AE title or QIDO path): it starts empty.
        m_aeTitle.clear();
        WriteControls();
        return true;
    }
    if (id == IDC_NODE_AUTHENTICATION) {
        OnAuthentication();
        return true;
    }
    return CQVExpandableDialog::OnCommand(id);
}

// Cancelling the login dialog leaves the login fields untouched. An accepted login stays in this
// dialog's fields until GetServer puts it into the node.
void CDicomServerDlg::OnAuthentication()
{
    CDicomServerAuthDlg dialog(this);
    // Adding always starts without a login, even after an earlier choice.
    if (m_editing) {
        dialog.authType = m_authType == DicomServer::AuthBasic ? DicomServer::AuthBasic : DicomServer::AuthNone;
        dialog.user = m_user;
        dialog.password = m_password;
    }
    if (dialog.DoModal() != IDOK)
        return;
    m_authType = dialog.authType == DicomServer::AuthBasic ? DicomServer::AuthBasic : DicomServer::AuthNone;
    m_user = dialog.user;
    m_password = dialog.password;
}

// Checks the fields and reports the first problem found, then compares with the other nodes. A web
// node may leave its QIDO, WADO and STOW paths empty; a DIMSE node needs a port and an AE title as
// well.
bool CDicomServerDlg::Validate()
{
    const bool web = m_kind == DicomServer::KindDicomWeb;
    if (web) {
        if (m_address.isEmpty() || m_description.isEmpty()) {
            ShowErrorMessage(u"Address and description cannot be empty.");
            return false;
        }
    } else {
        if (m_address.isEmpty() || m_port.isEmpty() || m_aeTitle.isEmpty() || m_description.isEmpty()) {
            ShowErrorMessageRes(IDS_NODE_FIELDS_EMPTY);
            return false;
        }
        // A port is 16 bits: anything else would be stored wrapped round.
        bool ok = false;
        // 70000 parses but exceeds 65535, while 99999999999 overflows an int and clears ok; both
        // end in the range message.
        const int port = m_port.toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            ReportIntegerRange(this, IDC_NODE_PORT, 1, 65535);
            return false;
        }
    }
    // Host and port are joined for the comparison: "pacs" and "104" become "pacs:104". A web
    // address is compared as typed.
    QString address = m_address;
    if (!web && !m_port.isEmpty())
        address += QLatin1Char(':') + m_port;
    // The edited node is skipped, or it would clash with itself; when adding, m_index is -1 and no
    // entry is skipped. Address and AE title must both match to count as a duplicate, so one
    // address may serve several titles, whereas an equal description is refused by itself. Case is
    // ignored throughout.
    for (int i = 0; i < int(m_nodes.size()); ++i) {
        if (i == m_index)
            continue;
        const DicomServer& node = m_nodes[std::size_t(i)];
        if (node.GetAddress().compare(address, Qt::CaseInsensitive) == 0 &&
            node.aeTitle.compare(m_aeTitle, Qt::CaseInsensitive) == 0) {
            ShowErrorMessageRes(IDS_NODE_DUPLICATE_ADDRESS);
            return false;
        }
        if (node.description.compare(m_description, Qt::CaseInsensitive) == 0) {
            ShowErrorMessageRes(IDS_NODE_DUPLICATE_DESCRIPTION);
            return false;
        }
    }
    return true;
}

void CDicomServerDlg::OnOK()
{
    ReadControls();
    if (!Validate())
        return;
    // A loaded node's password stays in the secret store, under a key made of
    // its address and user; when either changes without a password typed, it
    // is fetched now so that it is stored again under the new key.
    if (m_editing && m_kind == DicomServer::KindDicomWeb && m_password.isEmpty() && !m_user.isEmpty()) {
        // m_nodes still holds the node as it was before editing, which gives the old address and
        // user to look the password up with. GetServer builds the new node from the fields just
        // read, so both addresses are compared in the form GetUrl returns. If neither changed, the
        // password stays empty here.
        const DicomServer& node = m_nodes[std::size_t(m_index)];
        if (node.kind == DicomServer::KindDicomWeb && (node.GetUrl() != GetServer().GetUrl() || node.user != m_user))
            m_password = settings::DicomServerPassword(node);
    }
    CQVExpandableDialog::OnOK();
}

// Builds the node from the fields, so it reflects the controls as of the last ReadControls. The
// two constructors take their leading arguments in different order: address first for DICOMweb, AE
// title first for DIMSE.
DicomServer CDicomServerDlg::GetServer() const
{
    if (m_kind == DicomServer::KindDicomWeb)
        return DicomServer(m_address, m_aeTitle, m_wadoPath, m_stowPath, m_description, m_allowQuery, m_allowSend,
                           m_activeDownloads, m_searchWildCards, m_authType, m_user, m_password);
    int protocol = DicomServer::ProtocolCMove;
    if (m_protocol.compare(QLatin1String("C-GET"), Qt::CaseInsensitive) == 0)
        protocol = DicomServer::ProtocolCGet;
    else if (m_protocol.compare(QLatin1String("WADO-RS"), Qt::CaseInsensitive) == 0)
        protocol = DicomServer::ProtocolWado;
    // Text that is not a number gives 0, and a number outside 0 to 65535 is replaced by 0 before
    // the cast, which would otherwise turn 70000 into 4464. After a successful Validate the port
    // of a DIMSE node is already within 1 to 65535.
    const int port = m_port.toInt();
    return DicomServer(m_aeTitle, m_address, m_description, std::uint16_t(port >= 0 && port <= 65535 ? port : 0),
                       protocol, m_allowQuery, m_allowSend, m_activeDownloads, m_searchWildCards);
}
