/*
 * Fills a settings page from the stored DICOM network values, keeps the node buttons in step with
 * the node list, and writes the values back on OK. OnInitDialog loads the controls under
 * m_initialising, so that filling them does not count as an edit; after that OnCommand,
 * OnControlChanged and OnListChanged mark the page modified. OnKillActive checks the port, and
 * OnOK relies on that check when it reads the port again. In OnOK the node list is saved first,
 * then the settings are published, then the storage provider is restarted, since each step uses
 * the result of the one before.
 */
#include "dicom/network/ui/PacsPage.h"

#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/DicomServersList.h"
#include "foundation/FileUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "platform/Resources.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

namespace {

// The position in this table is the value kept in receiveTransferSyntax: 0 shows "Explicit VR LE",
// 3 shows "JPEG Lossless". Inserting or reordering names changes the meaning of values already
// stored.
const char* const kTransferSyntaxes[] = {"Explicit VR LE",
                                         "Explicit VR BE",
                                         "Implicit VR LE",
                                         "JPEG Lossless",
                                         "JPEG LS Lossless",
                                         "JPEG LS Lossy",
                                         "JPEG Baseline",
                                         "JPEG Extended",
                                         "JPEG 2000 Lossless",
                                         "JPEG 2000 Lossy",
                                         "JPEG 2000 HT Lossless",
                                         "JPEG 2000 HT",
                                         "RLE"};

struct NodeButton {
    int id;
    int icon;
    const char* tooltip;
};
const NodeButton kButtons[] = {{IDC_PACS_NODE_ADD, IDI_ADD_ITEM, "Add DICOM node"},
                               {IDC_PACS_NODE_DELETE, IDI_DELETE_ITEM, "Delete DICOM node"},
                               {IDC_PACS_NODE_CHANGE, IDI_NODE_CHANGE, "Edit DICOM node"},
                               {IDC_PACS_NODE_UP, IDI_NODE_UP, "Move up"},
                               {IDC_PACS_NODE_DOWN, IDI_NODE_DOWN, "Move down"},
                               {IDC_PACS_NODE_ECHO, IDI_NODE_ECHO, "Echo DICOM nodes"}};

// An empty stored folder stands for the default one. The page shows this resolved path and OnOK
// compares against it, so an untouched default does not count as a change.
QString ConfiguredFolder(const settings::DicomServers& section)
{
    return section.folder.isEmpty() ? settings::DicomServers::GetDefaultStorageFolder() : section.folder;
}

} // namespace

// The "nodelist" widget kind is bound to CDicomServersList here, which is the type OnInitDialog
// asks for when it fetches IDC_PACS_NODES.
CPacsPage::CPacsPage(QWidget* parent)
    : COptionPage(DialogBuilder::WithWidgetKind<CDicomServersList>(QStringLiteral("nodelist"), IDD_PACS_PAGE), parent)
{
}

bool CPacsPage::OnInitDialog()
{
    // Setting the control texts and checks below can raise change notifications. While this flag
    // is set they do not mark the page modified, so it must stay set until the last control is
    // filled.
    m_initialising = true;
    COptionPage::OnInitDialog();
    m_nodes = Item<CDicomServersList>(IDC_PACS_NODES);
    if (m_nodes) {
        m_nodes->Setup(0);
        // A changed node is an edit to be saved, whereas a changed selection only affects which
        // buttons make sense.
        connect(m_nodes, &CDicomServersList::nodeDataChanged, this, [this] { OnListChanged(true); });
        connect(m_nodes, &CDicomServersList::selectionChanged, this, [this] { UpdateButtons(); });
    }
    for (const NodeButton& look : kButtons)
        if (auto* button = Item<QAbstractButton>(look.id)) {
            button->setIcon(QIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Icon, look.icon))));
            button->setToolTip(QString::fromLatin1(look.tooltip));
        }
    if (auto* port = Item<CQVMaskedEdit>(IDC_PACS_PORT))
        port->SetValidChars(QStringLiteral("1234567890"));
    const settings::DicomServers* section = settings::GetSettingsManager().GetDicomServers();
    // Shown when there is no settings section. It is a named object because the reference below
    // may be bound to it until the end of the method.
    const settings::DicomServers defaults;
    const settings::DicomServers& values = section ? *section : defaults;
    SetDlgItemText(IDC_PACS_AE_TITLE, values.AETitle);
    SetDlgItemText(IDC_PACS_PORT, QString::number(std::uint32_t(values.port)));
    SetDlgItemText(IDC_PACS_FOLDER, ConfiguredFolder(values));
    CheckDlgButton(IDC_PACS_DELETE_AFTER, values.deleteAfterClosingApplication);
    CheckDlgButton(IDC_PACS_ACCEPT_RECEIVING, values.acceptReceivingStudies);
    CheckDlgButton(IDC_PACS_AUTO_ADD, values.autoAddDatabase);
    UpdateButtons();
    // Polls for the end of the echoes: the button, disabled when an echo starts, comes back within
    // about half a second of the last answer, provided the list has rows.
    m_echoTimer = new QTimer(this);
    m_echoTimer->setInterval(500);
    connect(m_echoTimer, &QTimer::timeout, this, [this] {
        if (m_nodes && !m_nodes->Model()->AnyEchoPending() && m_nodes->model()->rowCount() > 0)
            EnableDlgItem(IDC_PACS_NODE_ECHO, true);
    });
    m_echoTimer->start();
    if (auto* folder = Item<QLineEdit>(IDC_PACS_FOLDER)) {
        QAction* browse = folder->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
        connect(browse, &QAction::triggered, this, [this] { BrowseFolder(); });
    }
    if (auto* syntax = Item<QComboBox>(IDC_PACS_TRANSFER_SYNTAX)) {
        syntax->clear();
        for (const char* name : kTransferSyntaxes)
            syntax->addItem(QString::fromLatin1(name));
        // The clamp keeps a stored value outside the table from leaving the box without a
        // selection: with 13 names, 20 selects index 12 and -1 selects index 0.
        syntax->setCurrentIndex(std::clamp(int(values.receiveTransferSyntax), 0, syntax->count() - 1));
    }
    m_initialising = false;
    return true;
}

void CPacsPage::BrowseFolder()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, LoadResString(IDS_SELECT_FOLDER), GetDlgItemText(IDC_PACS_FOLDER));
    // Cancelling the folder dialog gives an empty string, which must not wipe the field. The
    // chosen folder is tested for writing only in OnOK.
    if (!chosen.isEmpty())
        SetDlgItemText(IDC_PACS_FOLDER, chosen);
}

// Works from the selected row, with -1 for none. With three rows, row 0 can only move down and row
// 2 only up, because 2 + 1 < 3 is false.
void CPacsPage::UpdateButtons()
{
    const int row = m_nodes ? m_nodes->SelectedRow() : -1;
    const int rows = m_nodes ? m_nodes->model()->rowCount() : 0;
    EnableDlgItem(IDC_PACS_NODE_CHANGE, row >= 0);
    EnableDlgItem(IDC_PACS_NODE_DELETE, row >= 0);
    EnableDlgItem(IDC_PACS_NODE_UP, row > 0);
    EnableDlgItem(IDC_PACS_NODE_DOWN, row >= 0 && row + 1 < rows);
    // While an echo is pending the button is left as it is, so that moving the selection cannot
    // enable it early.
    if (m_nodes && !m_nodes->Model()->AnyEchoPending())
        EnableDlgItem(IDC_PACS_NODE_ECHO, rows > 0);
}

// The buttons are refreshed even when nothing changed, as after a cancelled add; only a real
// change marks the page modified.
void CPacsPage::OnListChanged(bool changed)
{
    UpdateButtons();
    if (changed)
        SetModified();
}

bool CPacsPage::OnCommand(int id)
{
    if (!m_nodes)
        return COptionPage::OnCommand(id);
    switch (id) {
    case IDC_PACS_NODE_ADD:
        OnListChanged(m_nodes->AddNode());
        return true;
    case IDC_PACS_NODE_DELETE:
        OnListChanged(m_nodes->DeleteNode());
        return true;
    case IDC_PACS_NODE_CHANGE:
        OnListChanged(m_nodes->ChangeNode());
        return true;
    case IDC_PACS_NODE_UP:
        // MoveUp gives no result to test, so the move counts as a change. UpdateButtons keeps the
        // button disabled on the first row, and Down likewise on the last.
        m_nodes->MoveUp();
        OnListChanged(true);
        return true;
    case IDC_PACS_NODE_DOWN:
        m_nodes->MoveDown();
        OnListChanged(true);
        return true;
    case IDC_PACS_NODE_ECHO:
        // Disabled before the echoes start, which prevents a second round from being launched on
        // top of the first. The timer enables it again.
        EnableDlgItem(IDC_PACS_NODE_ECHO, false);
        m_nodes->EchoAll();
        return true;
    default:
        if (!m_initialising)
            SetModified();
        return COptionPage::OnCommand(id);
    }
}

void CPacsPage::OnControlChanged(int id)
{
    // The node list is left out because its edits arrive through nodeDataChanged; otherwise mere
    // notifications from the list would mark the page modified.
    if (!m_initialising && id != IDC_PACS_NODES)
        SetModified();
    COptionPage::OnControlChanged(id);
}

bool CPacsPage::OnKillActive()
{
    // A page that was never opened has no controls to check and must not block the dialog.
    if (!IsCreated())
        return true;
    // A port is 16 bits: a larger number would be stored wrapped round.
    bool ok = false;
    // Empty text or a number too large for an int leaves ok false, so it is refused like 0 or
    // 65536.
    const int port = GetDlgItemText(IDC_PACS_PORT).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        ReportIntegerRange(this, IDC_PACS_PORT, 1, 65535);
        return false;
    }
    return COptionPage::OnKillActive();
}

void CPacsPage::OnOK()
{
    // Without created controls there is nothing to read, and writing would replace the stored
    // values with blanks.
    if (!IsCreated() || !m_nodes)
        return;
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    settings::DicomServers* section = manager.GetDicomServers();
    if (!section)
        return;
    // Comes before the comparison below, which does not cover the nodes: node edits are saved even
    // when every other value is unchanged.
    m_nodes->Save();
    const QString aeTitle = GetDlgItemText(IDC_PACS_AE_TITLE);
    const int port = GetDlgItemText(IDC_PACS_PORT).toInt();
    const QString folder = GetDlgItemText(IDC_PACS_FOLDER);
    const bool deleteAfter = IsDlgButtonChecked(IDC_PACS_DELETE_AFTER);
    const bool accept = IsDlgButtonChecked(IDC_PACS_ACCEPT_RECEIVING);
    const bool autoAdd = IsDlgButtonChecked(IDC_PACS_AUTO_ADD);
    const auto* syntax = Item<QComboBox>(IDC_PACS_TRANSFER_SYNTAX);
    // If the box is missing, the stored value is taken, so the comparison sees no change.
    const int transferSyntax = syntax ? syntax->currentIndex() : section->receiveTransferSyntax;
    // AE titles are case-sensitive, and callers name ours exactly: a change of case is a change.
    const bool same = aeTitle == section->AETitle && port == section->port && folder == ConfiguredFolder(*section) &&
                      deleteAfter == section->deleteAfterClosingApplication &&
                      accept == section->acceptReceivingStudies && autoAdd == section->autoAddDatabase &&
                      transferSyntax == section->receiveTransferSyntax;
    // Only the nodes can differ here, so the settings are published and saved without interrupting
    // a running listener.
    if (same) {
        manager.PublishNetworkSettings();
        // The node list changed or not: at OK it reaches the disk, as every page's values do, so a crash
        // before the exit loses nothing.
        manager.Save();
        return;
    }
    section->SetAETitle(aeTitle);
    section->SetPort(port);
    section->SetDeleteAfterClosingApplication(deleteAfter);
    section->SetAcceptReceivingStudies(accept);
    section->SetAutoAddDatabase(autoAdd);
    section->SetReceiveTransferSyntax(transferSyntax);
    // The folder is stored only if it can be created and written to. Otherwise the field returns
    // to the previous folder, while the other values set above are kept.
    if (CreateFolderTree(folder) && IsFolderWritable(folder)) {
        section->SetFolder(folder);
    } else {
        ShowErrorMessageRes(IDS_STORAGE_FOLDER_WRONG);
        SetDlgItemText(IDC_PACS_FOLDER, ConfiguredFolder(*section));
    }
    // The provider reads the published copy when it starts.
    manager.PublishNetworkSettings();
    // Written aside and renamed into place (the settings file's own way), now rather than at exit.
    manager.Save();
    // A listening provider still works with the values it read at its start, so it is stopped
    // before being started again with the new ones.
    if (ProcessThread* listener = GetStorageSCPThread();
        listener && listener->GetState() == ProcessThread::StateListening)
        StopStorageSCP();
    StartStorageSCP();
}
