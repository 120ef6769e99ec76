/*
 * Keeps a table of DICOM nodes as a working copy of the settings, with their echo results beside
 * it. Fill copies the nodes in and Save copies them back, so edits made in between stay in the
 * model. Echo results are stored by node id and not by row, so they follow a node when it moves or
 * changes. EchoAll starts a detached thread for each node, and the answers come back through the
 * event queue, where a generation number sorts out the late ones. The editing methods return
 * whether something changed, and their callers emit nodeDataChanged.
 */
#include "dicom/network/ui/DicomServersList.h"

#include "dicom/network/PACS.h"
#include "dicom/network/RequestResult.h"
#include "dicom/network/ui/ContextMenus.h"
#include "dicom/network/ui/DicomServerDlg.h"
#include "foundation/ResourceText.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <mutex>
#include <thread>

// --- model ----------------------------------------------------------------------------

CDicomServersModel::CDicomServersModel(QObject* parent) : QAbstractTableModel(parent) {}

// A reset drops the view's selection. The echo maps are left as they are, so a node that comes
// back with the same id keeps its colour.
void CDicomServersModel::SetNodes(std::vector<DicomServer> nodes)
{
    beginResetModel();
    m_nodes = std::move(nodes);
    endResetModel();
}

// Code that writes through Nodes() bypasses the model's signals and must call this afterwards for
// the views to repaint. A row out of range, such as -1 for no selection, is ignored.
void CDicomServersModel::RefreshRow(int row)
{
    if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void CDicomServersModel::Append(const DicomServer& node)
{
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    m_nodes.push_back(node);
    endInsertRows();
}

// The echo result of the removed node stays in the maps under its id. No row shows it, and the
// next ClearEcho drops it.
void CDicomServersModel::Remove(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_nodes.erase(m_nodes.begin() + row);
    endRemoveRows();
}

// Reports changed data and not moved rows, so the view's selection stays at its old position. The
// caller has to select the node's new row itself, as MoveUp and MoveDown do.
void CDicomServersModel::Swap(int a, int b)
{
    if (a < 0 || b < 0 || a >= rowCount() || b >= rowCount() || a == b)
        return;
    std::swap(m_nodes[std::size_t(a)], m_nodes[std::size_t(b)]);
    RefreshRow(a);
    RefreshRow(b);
}

void CDicomServersModel::ClearEcho()
{
    m_echo.clear();
    m_echoReason.clear();
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1), {Qt::BackgroundRole});
}

// The result is stored even when no row has this id, which happens when the node was deleted while
// its echo ran. The default empty reason also wipes the text of an earlier failure.
void CDicomServersModel::SetEcho(const QUuid& id, EchoStatus status, const QString& reason)
{
    m_echo[id] = status;
    m_echoReason[id] = reason;
    for (int row = 0; row < rowCount(); ++row)
        if (m_nodes[std::size_t(row)].id == id)
            Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::BackgroundRole});
}

// Looks at ids and not rows, so a node deleted during its echo still counts as pending until its
// answer arrives.
bool CDicomServersModel::AnyEchoPending() const
{
    for (const auto& [id, status] : m_echo)
        if (status == EchoPending)
            return true;
    return false;
}

// An empty echo map means that no echo has run since the last clear, and every row is white. Once
// the map has entries, a row whose id is not in it was added later and turns grey.
QColor CDicomServersModel::RowColour(int row) const
{
    if (m_echo.empty() || row < 0 || row >= rowCount())
        return QColor(Qt::white);
    const auto it = m_echo.find(m_nodes[std::size_t(row)].id);
    if (it == m_echo.end())
        return QColor(230, 230, 230);
    switch (it->second) {
    case EchoAnswered:
        return QColor(211, 255, 207);
    case EchoFailed:
        return QColor(253, 241, 249);
    case EchoPending:
        return QColor(250, 250, 210);
    }
    return QColor(Qt::white);
}

QString CDicomServersModel::EchoText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const DicomServer& node = m_nodes[std::size_t(row)];
    const auto it = m_echo.find(node.id);
    if (it == m_echo.end())
        return {};
    // The name is the AE title for a classic node, else the description, else the address. A
    // DICOMweb node never shows its aeTitle field here, because that field holds its QIDO path.
    const QString name = node.kind == DicomServer::KindDimse && !node.aeTitle.isEmpty() ? node.aeTitle
                         : !node.description.isEmpty()                                  ? node.description
                                                                                        : node.GetAddress();
    switch (it->second) {
    case EchoAnswered:
        return QStringLiteral("Echo to %1 succeeded").arg(name);
    case EchoFailed: {
        const QString reason = m_echoReason.count(node.id) ? m_echoReason.at(node.id) : QString();
        return reason.isEmpty() ? QStringLiteral("Echo to %1 failed").arg(name)
                                : QStringLiteral("Echo to %1 failed: %2").arg(name, reason);
    }
    case EchoPending:
        return QStringLiteral("Echoing %1...").arg(name);
    }
    return {};
}

// Rows without an echo result are skipped, so three nodes of which one was added after the echo
// give two lines.
QString CDicomServersModel::EchoSummary() const
{
    QStringList lines;
    for (int row = 0; row < rowCount(); ++row)
        if (const QString text = EchoText(row); !text.isEmpty())
            lines << text;
    return lines.join(QLatin1Char('\n'));
}

// Flag 1 wins when both flags are set. Null comes back when neither is set, so callers test the
// flags first or check the pointer.
bool* CDicomServersModel::CheckedField(DicomServer& node) const
{
    if (m_flags & 1)
        return &node.enabledForReceive;
    if (m_flags & 2)
        return &node.enabledForSend;
    return nullptr;
}

// A valid parent has no children: this is what makes the model a flat table and not a tree.
int CDicomServersModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_nodes.size());
}

int CDicomServersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CDicomServersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DicomServer& node = m_nodes[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return node.GetAddress();
        if (index.column() == 1)
            return node.description;
        if (index.column() == 2)
            return RetrieveMethodName(node.protocol);
        return {};
    case Qt::CheckStateRole:
        if (index.column() != 0 || !(m_flags & 3))
            return {};
        // The flag test above guarantees a non-null pointer here. The const_cast only serves to
        // share CheckedField with setData; nothing is written.
        return *CheckedField(const_cast<DicomServer&>(node)) ? Qt::Checked : Qt::Unchecked;
    case Qt::BackgroundRole:
        return RowColour(index.row());
    case Qt::ToolTipRole:
        return m_echo.empty() ? QVariant() : QVariant(EchoText(index.row()));
    case Qt::DecorationRole: {
        // A mark that stays when the row is selected (the selection hides the row colour).
        if (index.column() != 0 || m_echo.empty())
            return {};
        const auto it = m_echo.find(node.id);
        if (it == m_echo.end())
            return {};
        // Indexed by the EchoStatus value: answered 0 is green, failed 1 is red, pending 2 is
        // yellow. A new status needs a colour at its own position here.
        static const QColor marks[] = {QColor(40, 160, 60), QColor(210, 40, 40), QColor(200, 170, 0)};
        QPixmap mark(10, 10);
        mark.fill(Qt::transparent);
        QPainter painter(&mark);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
        painter.setBrush(marks[it->second]);
        painter.drawEllipse(QRectF(0.5, 0.5, 9, 9));
        return mark;
    }
    case Qt::ForegroundRole:
        // The echo colours are light: the text stays dark on them whatever the desktop's look.
        return m_echo.empty() ? QVariant() : QVariant(QColor(Qt::black));
    default:
        return {};
    }
}

// Changes only the model's copy of the node; the settings follow with Save. nodeChecked reaches
// the list, which passes it on as nodeDataChanged unless it is updating itself.
bool CDicomServersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || index.row() >= rowCount())
        return false;
    bool* field = CheckedField(m_nodes[std::size_t(index.row())]);
    if (!field)
        return false;
    const bool checked = value.toInt() == Qt::Checked;
    // An unchanged value counts as handled but emits nothing, so owners are not told of a change
    // that did not happen.
    if (*field == checked)
        return true;
    *field = checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    Q_EMIT nodeChecked(index.row());
    return true;
}

Qt::ItemFlags CDicomServersModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0 && (m_flags & 3))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant CDicomServersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return LoadResString(IDS_NODE_COLUMN_ADDRESS);
    case 1:
        return LoadResString(IDS_NODE_COLUMN_DESCRIPTION);
    case 2:
        return LoadResString(IDS_NODE_COLUMN_PROTOCOL);
    default:
        return {};
    }
}

// --- list -----------------------------------------------------------------------------

// Shared by the list and its echo threads: a thread posts its result only while the list lives, under the
// mutex, so the list's destructor cannot run in between; a result posted to a list that then goes is dropped
// with the list's pending events.
struct CDicomServersList::EchoGuard {
    // Held while a result is posted and while the destructor clears the pointer, but not during
    // the network request, so closing the list does not wait for a slow node.
    std::mutex mutex;
    // Null once the list is being destroyed; a thread that finds null drops its result.
    CDicomServersList* list = nullptr;
};

CDicomServersList::CDicomServersList(QWidget* parent)
    : CBaseListCtrl(parent), m_model(new CDicomServersModel(this)), m_echoGuard(std::make_shared<EchoGuard>())
{
    m_echoGuard->list = this;
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must come before the connections to selectionModel() below, because setting a model gives
    // the view a new selection model.
    setModel(m_model);
    header()->setStretchLastSection(false);
    connect(m_model, &CDicomServersModel::nodeChecked, this, [this](int) {
        if (!m_updating)
            Q_EMIT nodeDataChanged();
    });
    // Both this signal and currentChanged are passed on, so one click can emit selectionChanged
    // twice. Receivers must cope with the repetition.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_updating)
            Q_EMIT selectionChanged();
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!m_updating)
            Q_EMIT selectionChanged();
    });
}

// Threads may still be running. They share ownership of the guard, so its mutex outlives the list.
CDicomServersList::~CDicomServersList()
{
    std::lock_guard lock(m_echoGuard->mutex);
    m_echoGuard->list = nullptr;
}

void CDicomServersList::Setup(int flags)
{
    m_flags = flags;
    // Only the two check box bits go to the model; the ContextMenu bit stays in m_flags for
    // contextMenuEvent.
    m_model->SetCheckFlags(flags & 3);
    Fill();
    ResizeColumns();
}

// The shares add up to 85 percent, and the rest stays blank because the last section does not
// stretch. A viewport of 600 pixels gives 240, 180 and 90. Each resize sets them again, over
// widths the user dragged.
void CDicomServersList::ResizeColumns()
{
    const int width = viewport()->width();
    setColumnWidth(0, width * 40 / 100);
    setColumnWidth(1, width * 30 / 100);
    setColumnWidth(2, width * 15 / 100);
}

void CDicomServersList::resizeEvent(QResizeEvent* event)
{
    CBaseListCtrl::resizeEvent(event);
    ResizeColumns();
}

// Replaces the working copy, so edits not yet saved are lost. Null entries are skipped, and
// without a settings section the list becomes empty.
void CDicomServersList::Fill()
{
    m_updating = true;
    std::vector<DicomServer> nodes;
    if (const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers())
        for (const auto& node : servers->servers)
            if (node)
                nodes.push_back(*node);
    m_model->SetNodes(std::move(nodes));
    m_updating = false;
}

void CDicomServersList::Save()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    settings::DicomServers* servers = manager.GetDicomServers();
    if (!servers)
        return;
    // The settings get fresh copies, so pointers to the old node objects do not survive a save.
    servers->RemoveAll();
    for (const DicomServer& node : m_model->Nodes())
        servers->servers.push_back(std::make_unique<DicomServer>(node));
    // Also when no node is copied: an emptied list must be stored.
    servers->modified = true;
    manager.PublishNetworkSettings();
}

// A row out of range leaves nothing selected, which DeleteNode relies on when it removes the last
// node and passes -1.
void CDicomServersList::SelectRow(int row)
{
    clearSelection();
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

bool CDicomServersList::AddNode()
{
    CDicomServerDlg dialog(this, -1, m_model->Nodes());
    if (dialog.DoModal() != IDOK)
        return false;
    m_model->Append(dialog.GetServer());
    SelectRow(m_model->rowCount() - 1);
    return true;
}

// With no row selected this adds a node instead, so a double click or a button still leads to a
// dialog.
bool CDicomServersList::ChangeNode()
{
    const int row = SelectedRow();
    if (row < 0)
        return AddNode();
    CDicomServerDlg dialog(this, row, m_model->Nodes());
    if (dialog.DoModal() != IDOK)
        return false;
    DicomServer changed = dialog.GetServer();
    // The node keeps its identity (its echo result, its rows in the download dialog).
    changed.id = m_model->Nodes()[std::size_t(row)].id;
    m_model->Nodes()[std::size_t(row)] = std::move(changed);
    m_model->RefreshRow(row);
    return true;
}

bool CDicomServersList::DeleteNode()
{
    const int row = SelectedRow();
    if (row < 0)
        return false;
    m_model->Remove(row);
    // Selects the node that moved into the gap, or the new last one. Deleting row 2 of three
    // selects row 1, and deleting the only row selects nothing.
    SelectRow(row < m_model->rowCount() ? row : row - 1);
    return true;
}

bool CDicomServersList::MoveUp()
{
    const int row = SelectedRow();
    // Covers both no selection (-1) and the top row.
    if (row <= 0)
        return false;
    // Mutes selectionChanged while the selection follows the node, since the same node stays
    // selected. The caller reports the move through the return value.
    m_updating = true;
    m_model->Swap(row, row - 1);
    SelectRow(row - 1);
    m_updating = false;
    return true;
}

bool CDicomServersList::MoveDown()
{
    const int row = SelectedRow();
    if (row < 0 || row + 1 >= m_model->rowCount())
        return false;
    m_updating = true;
    m_model->Swap(row, row + 1);
    SelectRow(row + 1);
    m_updating = false;
    return true;
}

void CDicomServersList::EchoAll()
{
    // Results of an earlier run carry a lower number and are ignored from here on. The counter is
    // touched on the UI thread only, so it needs no lock.
    const int generation = ++m_echoGeneration;
    m_model->ClearEcho();
    for (const DicomServer& node : m_model->Nodes()) {
        m_model->SetEcho(node.id, CDicomServersModel::EchoPending);
        // No thread waits for the UI: the result is queued to the list if it still exists.
        std::thread([guard = m_echoGuard, node, generation] {
            // Works on the thread's own copy of the node, so editing or deleting the row meanwhile
            // does not disturb the request.
            const RequestResult result = PACS::EchoServer(node);
            const bool good = result.condition.good();
            QString reason;
            if (!good)
                reason = result.message.isEmpty() ? ConditionText(result.condition) : result.message;
            std::lock_guard lock(guard->mutex);
            if (CDicomServersList* list = guard->list)
                QMetaObject::invokeMethod(
                    list,
                    [list, generation, id = node.id, good, reason] {
                        list->OnEchoResult(generation, id, good, reason);
                    },
                    Qt::QueuedConnection);
        }).detach();
    }
    ShowEchoSummary();
}

void CDicomServersList::OnEchoResult(int generation, const QUuid& id, bool good, const QString& reason)
{
    // If a second EchoAll starts while run 1 is still waiting, the counter is 2, and an answer
    // tagged 1 must not overwrite the new pending state.
    if (generation != m_echoGeneration)
        return; // an older echo's late answer
    m_model->SetEcho(id, good ? CDicomServersModel::EchoAnswered : CDicomServersModel::EchoFailed, reason);
    ShowEchoSummary();
}

void CDicomServersList::ShowEchoSummary()
{
    // The label is optional: a window without this control shows the results by row colour, mark
    // and tooltip.
    if (auto* label = DialogBuilder::Find<QLabel>(window(), IDC_NODES_ECHO_STATUS)) {
        const QString summary = m_model->EchoSummary();
        label->setText(summary);
        label->setToolTip(summary);
    }
}

void CDicomServersList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!indexAt(event->pos()).isValid()) {
        CBaseListCtrl::mouseDoubleClickEvent(event);
        return;
    }
    // The base handler is not called for a double click on a row. A cancelled dialog emits
    // nothing.
    if (ChangeNode())
        Q_EMIT nodeDataChanged();
}

// Mirrors the guards of the commands, so the menu offers no move that would do nothing. Change
// needs a selected row here, although ChangeNode itself would fall back to adding.
bool CDicomServersList::CanRun(int id) const
{
    const int row = SelectedRow();
    switch (id) {
    case ID_NODE_ADD:
        return true;
    case ID_NODE_DELETE:
    case ID_NODE_CHANGE:
        return row >= 0;
    case ID_NODE_UP:
        return row > 0;
    case ID_NODE_DOWN:
        return row >= 0 && row + 1 < m_model->rowCount();
    default:
        return false;
    }
}

void CDicomServersList::RunMenuCommand(int id)
{
    bool changed = false;
    switch (id) {
    case ID_NODE_ADD:
        changed = AddNode();
        break;
    case ID_NODE_DELETE:
        changed = DeleteNode();
        break;
    case ID_NODE_CHANGE:
        changed = ChangeNode();
        break;
    case ID_NODE_UP:
        changed = MoveUp();
        break;
    case ID_NODE_DOWN:
        changed = MoveDown();
        break;
    default:
        break;
    }
    // The one place where menu commands report a change; the commands themselves do not emit
    // nodeDataChanged.
    if (changed)
        Q_EMIT nodeDataChanged();
}

void CDicomServersList::contextMenuEvent(QContextMenuEvent* event)
{
    if (!(m_flags & ContextMenu)) {
        CBaseListCtrl::contextMenuEvent(event);
        return;
    }
    // A menu opened by keyboard has no meaningful mouse position, so the helper is told the reason
    // for the event.
    const QPoint at = ContextMenuPosition(this, event->pos(), event->reason() == QContextMenuEvent::Keyboard);
    RunListContextMenu(
        this, IDR_POPUP_DICOM_NODES, at, [this](int id) { return CanRun(id); }, [this](int id) { RunMenuCommand(id); });
}
