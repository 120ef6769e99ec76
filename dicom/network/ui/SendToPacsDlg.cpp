/*
 * Lets the user tick target nodes and pick a source, starting from the saved settings. Ticks live
 * in the node list and are read from it on demand, while the source is mirrored in a member so
 * that it can be asked for without the combo box. Node ticks are saved on every way out, the
 * chosen source only on OK.
 */
#include "dicom/network/ui/SendToPacsDlg.h"

#include "dicom/network/ui/DicomServersList.h"
#include "dicom/network/ui/NodesOptions.h"
#include "foundation/ResourceText.h"
#include "platform/Resources.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QComboBox>

namespace {
// Indexed by source value, so the order must follow the numbering 0 (image) to 4 (all patients).
constexpr int kSourceNames[] = {IDS_CINE_CURRENT_IMAGE, IDS_CINE_CURRENT_SERIES, IDS_CINE_CURRENT_STUDY,
                                IDS_CINE_CURRENT_PATIENT, IDS_CINE_ALL_PATIENTS};
}

// The clamp keeps the value a valid index into the name table and leaves the combo box at least
// one entry.
CSendToPacs::CSendToPacs(int lowestSource, QWidget* parent)
    : CQVDialog(DialogBuilder::WithWidgetKind<CDicomServersList>(QStringLiteral("nodelist"), IDD_SEND_TO_PACS), parent),
      m_lowestSource(std::clamp(lowestSource, 0, 4))
{
}

CSendToPacs::~CSendToPacs() = default;

bool CSendToPacs::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    m_nodes = Item<CDicomServersList>(IDC_SEND_NODES);
    if (m_nodes) {
        m_nodes->Setup(CDicomServersList::ShowSend | CDicomServersList::ContextMenu);
        connect(m_nodes, &CDicomServersList::nodeDataChanged, this, [this] { UpdateSendButton(); });
    }
    const settings::DicomServers* section = settings::GetSettingsManager().GetDicomServers();
    const int saved = section ? section->sendToPacsTarget : 0;
    // Stands only if the dialog has no source box; otherwise the entry selected below replaces it.
    m_source = saved;
    if (auto* source = Item<QComboBox>(IDC_EXPORT_SOURCE)) {
        source->clear();
        // The value travels as item data because it differs from the index once narrow sources are
        // left out. With a lowest source of 2 the entries are 2, 3 and 4; a saved 1 is not found,
        // so index 0, the study, is selected.
        for (int value = m_lowestSource; value <= 4; ++value)
            source->addItem(LoadResString(kSourceNames[value]), value);
        // The entry that stands for the saved source, else the narrowest one.
        const int index = source->findData(saved);
        source->setCurrentIndex(index >= 0 ? index : 0);
        m_source = source->currentData().toInt();
    }
    SetUpNodesSettingsButton(this);
    UpdateSendButton();
    return true;
}

std::vector<DicomServer> CSendToPacs::GetTickedNodes() const
{
    std::vector<DicomServer> nodes;
    if (m_nodes)
        for (const DicomServer& node : m_nodes->Nodes())
            if (node.enabledForSend)
                nodes.push_back(node);
    return nodes;
}

void CSendToPacs::UpdateSendButton()
{
    EnableDlgItem(IDOK, !GetTickedNodes().empty());
}

bool CSendToPacs::OnCommand(int id)
{
    if (id == IDC_NODES_SETTINGS) {
        // Current ticks are saved before the options open, and the button is updated last because
        // refilling the list can change what is ticked.
        if (m_nodes)
            m_nodes->Save();
        if (OpenNodesOptions(this) && m_nodes)
            m_nodes->Fill();
        UpdateSendButton();
        return true;
    }
    return CQVDialog::OnCommand(id);
}

void CSendToPacs::OnControlChanged(int id)
{
    if (id == IDC_EXPORT_SOURCE)
        if (auto* source = Item<QComboBox>(IDC_EXPORT_SOURCE); source && source->currentIndex() >= 0)
            m_source = source->currentData().toInt();
    CQVDialog::OnControlChanged(id);
}

void CSendToPacs::done(int result)
{
    // Ticks changed in the list are kept however the dialog closes.
    if (m_nodes) {
        m_nodes->Save();
        settings::GetSettingsManager().PublishNetworkSettings();
    }
    CQVDialog::done(result);
}

void CSendToPacs::OnOK()
{
    if (m_nodes)
        m_nodes->Save();
    // Stored before publishing, so that the published settings include the new source.
    if (settings::DicomServers* section = settings::GetSettingsManager().GetDicomServers())
        section->SetSendToPacsTarget(m_source);
    settings::GetSettingsManager().PublishNetworkSettings();
    CQVDialog::OnOK();
}
