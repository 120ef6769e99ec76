#include "panes/DicomTagsListCtrl.h"

#include "document/QuorvantisDoc.h"
#include "foundation/ui/ShellHelpers.h"
#include "model/DicomObject.h"
#include "objects/DicomTagTree.h"
#include "panes/InPlaceEdit.h"
#include "platform/HookRegistry.h"
#include "platform/PostedCall.h"
#include "platform/Resources.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <memory>

namespace {

std::function<void()>& FavoriteNotifier()
{
    static std::function<void()> notify;
    return notify;
}
const HookDeclaration kDeclared{"CDicomTagsListCtrl::SetFavoriteNotifier", [] { return bool(FavoriteNotifier()); }};

void AddMenuItems(QMenu* menu, const std::vector<MenuItemTemplate>& items, CCommandTarget& target)
{
    AddMenuTemplateItems(menu, items, [&target](QMenu* into, int id, const QString& text) {
        QAction* action = into->addAction(text);
        CCommandUI ui(id);
        target.OnUpdateCmdUI(ui);
        action->setEnabled(target.HasCommandHandler(id) && (!ui.Handled() || ui.Enabled()));
        QObject::connect(action, &QAction::triggered, into, [&target, id] { target.OnCmdMsg(id); });
    });
}

// Nested rows are indented by three blanks a level, and a list's tag column
// can hold only so many: a text wider than its cell loses blanks at its
// start, behind an ellipsis, rather than the tag at its end.
class CTagTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->text.startsWith(QLatin1Char(' ')))
            option->textElideMode = Qt::ElideLeft;
    }
};

} // namespace

DicomTagNode BareTagRow(std::uint16_t group, std::uint16_t element)
{
    const DcmTag tag(group, element);
    return DicomTagNode(
        nullptr,
        QStringLiteral("(%1,%2)").arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')).toUpper(),
        GetTagDescription(tag), tag.getEVR() == EVR_na ? QString() : QString::fromLatin1(tag.getVRName()),
        QStringLiteral("0"), QStringLiteral("0"), QString(), TagEditNone);
}

QMenu* BuildTargetMenu(int menuId, CCommandTarget& target, QWidget* parent)
{
    const std::optional<MenuTemplate> resource = ResourceStore::Menu(menuId);
    if (!resource || resource->items.empty())
        return nullptr;
    auto* menu = new QMenu(parent);
    const MenuItemTemplate& first = resource->items.front();
    AddMenuItems(menu, first.kind == MenuItemTemplate::Kind::Popup ? first.items : resource->items, target);
    return menu;
}

CDicomTagsListCtrl::CDicomTagsListCtrl(QWidget* parent)
    : CDicomTagsListCtrl(parent, std::make_unique<CDicomTagsListModel>())
{
}

CDicomTagsListCtrl::CDicomTagsListCtrl(QWidget* parent, std::unique_ptr<CDicomTagsListModel> model)
    : CBaseListCtrl(parent), m_model(std::move(model))
{
    setModel(m_model.get());
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // many rows: no per-row size queries
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegateForColumn(0, new CTagTextDelegate(this));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CDicomTagsListCtrl::OnSelectionChanged);

    MapCommand(ID_TAGS_COPY, [this] { OnCopy(); });
    MapCommand(ID_TAGS_COPY_ALL, [this] { OnCopyAll(); });
    MapCommand(ID_TAGS_COPY_VALUE, [this] { OnCopyValue(); });
    MapCommand(ID_TAGS_ADD_TO_FAVORITE, [this] { OnAddToFavorite(); });
    MapUpdate(ID_TAGS_COPY, [this](CCommandUI& ui) { ui.Enable(CanCopy()); });
    MapUpdate(ID_TAGS_COPY_VALUE, [this](CCommandUI& ui) { ui.Enable(CanCopy()); });
    MapUpdate(ID_TAGS_COPY_ALL, [](CCommandUI& ui) { ui.Enable(true); });
    MapUpdate(ID_TAGS_ADD_TO_FAVORITE, [this](CCommandUI& ui) { ui.Enable(CanAddToFavorite()); });
    MapUpdate(ID_TAGS_REMOVE_FROM_FAVORITE, [this](CCommandUI& ui) { ui.Enable(CanRemoveFromFavorite()); });
}

CDicomTagsListCtrl::~CDicomTagsListCtrl()
{
    // An editor still open reports to nobody: the list is going.
    for (CInPlaceEdit* editor : viewport()->findChildren<CInPlaceEdit*>()) {
        editor->disconnect(this);
        delete editor;
    }
}

void CDicomTagsListCtrl::SetFavoriteNotifier(std::function<void()> notify)
{
    FavoriteNotifier() = std::move(notify);
}

void CDicomTagsListCtrl::Initialize(std::function<void()> tagsReady, CQuorvantisDoc* document, int columnFlags)
{
    m_tagsReady = std::move(tagsReady);
    m_document = document;
    m_model->SetColumns(columnFlags, false);
    SetSortable(false);
    header()->setSectionsClickable(false);
    header()->setSortIndicatorShown(false);
}

int CDicomTagsListCtrl::ContextMenuId() const
{
    return IDR_POPUP_DICOM_TAGS;
}

void CDicomTagsListCtrl::InitColumns()
{
    m_model->SetColumns(m_model->GetColumnFlags(), m_editMode);
    FitColumns();
}

int CDicomTagsListCtrl::TagColumnLimit() const
{
    // A tag behind the ellipsis that stands for the blanks it lost.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const int tag = fontMetrics().horizontalAdvance(QStringLiteral("\u2026(FFFE,E0DD)")) + margins;
    return std::max(tag, viewport()->width() * 2 / 3);
}

void CDicomTagsListCtrl::FitColumns()
{
    for (int column = 0; column < m_model->columnCount(); ++column)
        resizeColumnToContents(column);
    // Rows nested a hundred levels deep make a tag column thousands of pixels
    // wide, with every text out of sight: the column keeps to two thirds of
    // the list, and the deepest rows give up blanks (CTagTextDelegate).
    const int tagLimit = TagColumnLimit();
    if (columnWidth(0) > tagLimit)
        setColumnWidth(0, tagLimit);
    // In a narrow list (the tags pane is 220 pixels wide) the value stays in
    // sight: the columns before it give up width until it has a third of the
    // list, the description first, the tag down to its texts (not its header).
    const int value = m_model->GetValueColumn();
    if (value <= 1 || value >= m_model->columnCount())
        return;
    const int wanted = viewport()->width() / 3;
    const auto room = [&] {
        int used = 0;
        for (int column = 0; column < value; ++column)
            used += columnWidth(column);
        return viewport()->width() - used;
    };
    constexpr int kMinDescriptionWidth = 60;
    if (const int missing = wanted - room(); missing > 0)
        setColumnWidth(1, std::max(kMinDescriptionWidth, columnWidth(1) - missing));
    if (room() < wanted)
        setColumnWidth(0, std::max(std::min(sizeHintForColumn(0), tagLimit), columnWidth(0) - (wanted - room())));
}

int CDicomTagsListCtrl::TopIndex() const
{
    const QModelIndex top = indexAt(QPoint(0, 0));
    return top.isValid() ? top.row() : 0;
}

void CDicomTagsListCtrl::FillList(const QString& filter)
{
    CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
    if (!object) {
        m_topIndex = 0;
        m_model->Clear();
        return;
    }
    m_topIndex = TopIndex();
    m_model->ShowPlaceholder();
    m_filterText = filter;
    if (m_editMode) {
        RebuildRows();
        return;
    }
    // Every list that asks waits for the running build (or starts one); the
    // news reaches this list on the UI thread only while the list exists, and
    // only rows of the object then current are shown. The build thread only
    // moves the shared handle on: the QPointer in it is made, read and
    // released on the UI thread (a QPointer is not safe off its own thread).
    auto self = std::make_shared<const QPointer<CDicomTagsListCtrl>>(this);
    BuildTagTreeAsync(object, [self, object]() mutable {
        PostToUIThread([self = std::move(self), object] {
            if (CDicomTagsListCtrl* list = self ? self->data() : nullptr)
                list->OnTagsReady(object);
        });
    });
}

void CDicomTagsListCtrl::OnTagsReady(CDicomObject* object)
{
    // The object is only compared: it may be gone by now.
    if (!m_document || m_document->GetCurrentDicomObject() != object)
        return;
    if (m_tagsReady)
        m_tagsReady();
    else
        RebuildRows();
}

void CDicomTagsListCtrl::RebuildRows()
{
    setUpdatesEnabled(false);
    if (m_editMode) {
        m_model->SetRows(m_editBuffer, m_filterText);
    } else {
        CDicomObject* object = m_document ? m_document->GetCurrentDicomObject() : nullptr;
        // Rows of an object whose build still runs are not read: its own
        // notice follows when they are complete.
        if (!object || !object->IsTagTreeReady()) {
            setUpdatesEnabled(true);
            return;
        }
        m_model->SetRows(object->CopyTagRows(), m_filterText);
    }
    FitColumns();
    RestoreTopRow();
    RestoreSelection();
    setUpdatesEnabled(true);
}

void CDicomTagsListCtrl::RestoreTopRow()
{
    const int count = m_model->rowCount();
    if (count > 0) {
        scrollTo(m_model->index(count - 1, 0));
        scrollTo(m_model->index(std::min(m_topIndex, count - 1), 0), QAbstractItemView::PositionAtTop);
    }
}

void CDicomTagsListCtrl::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    const auto& rows = m_model->Rows();
    for (const QModelIndex& index : deselected.indexes()) {
        if (index.column() == 0 && index.row() < int(rows.size()))
            m_selectedElements.erase(rows[std::size_t(index.row())].element);
    }
    for (const QModelIndex& index : selected.indexes()) {
        if (index.column() == 0 && index.row() < int(rows.size()))
            m_selectedElements.insert(rows[std::size_t(index.row())].element);
    }
}

void CDicomTagsListCtrl::RestoreSelection()
{
    const std::unordered_set<DcmObject*> kept = m_selectedElements;
    selectionModel()->clearSelection();
    m_selectedElements = kept;
    const auto& rows = m_model->Rows();
    QItemSelection selection;
    int last = -1;
    for (DcmObject* element : kept) {
        if (!element)
            continue;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].element == element) {
                selection.select(m_model->index(int(i), 0), m_model->index(int(i), m_model->columnCount() - 1));
                last = int(i);
                break;
            }
        }
    }
    if (last < 0)
        return;
    selectionModel()->select(selection, QItemSelectionModel::Select);
    m_selectedElements = kept;
    selectionModel()->setCurrentIndex(m_model->index(last, 0), QItemSelectionModel::NoUpdate);
}

std::vector<int> CDicomTagsListCtrl::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CDicomTagsListCtrl::OnCopy()
{
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty())
        CopyTextToClipboard(this, m_model->CopyText(rows));
}

void CDicomTagsListCtrl::OnCopyAll()
{
    std::vector<int> rows(std::size_t(m_model->rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    CopyTextToClipboard(this, m_model->CopyText(rows));
}

void CDicomTagsListCtrl::OnCopyValue()
{
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty() && m_model->GetValueColumn() > 0)
        CopyTextToClipboard(this, m_model->CopyValueText(rows));
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> CDicomTagsListCtrl::SelectedTags() const
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> tags;
    for (int row : SelectedRows()) {
        std::uint16_t group = 0;
        std::uint16_t element = 0;
        if (ParseTagText(m_model->CellText(row, 0), group, element))
            tags.emplace_back(group, element);
    }
    return tags;
}

void CDicomTagsListCtrl::OnAddToFavorite()
{
    settings::FavoriteTags* favorites = settings::GetSettingsManager().GetFavoriteTags();
    if (!favorites)
        return;
    for (const auto& [group, element] : SelectedTags()) {
        favorites->Add(group, element);
        if (FavoriteNotifier())
            FavoriteNotifier()();
        else if (m_document)
            m_document->Notify(nullptr, HintFavoriteTagsChanged, nullptr);
    }
}

void CDicomTagsListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = BuildTargetMenu(ContextMenuId(), *this, this);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // From the keyboard the menu opens just inside the list's top-left corner.
    const QPoint at =
        event->reason() == QContextMenuEvent::Keyboard ? viewport()->mapToGlobal(QPoint(5, 5)) : event->globalPos();
    menu->popup(at);
}

void CDicomTagsListCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_A) {
            setUpdatesEnabled(false);
            selectAll();
            setUpdatesEnabled(true);
            return;
        }
        if (event->key() == Qt::Key_C) {
            OnCopy();
            return;
        }
    }
    CBaseListCtrl::keyPressEvent(event);
}
