/*
 * Keeps the browser tree and serves it to Qt views as a one-column item model. Parents own their
 * children through shared pointers, with m_top as the unseen holder of the top level, and a model
 * index carries the address of its item. Items made for objects also get a key and an entry in
 * m_records, which must be dropped together with the item; group items have neither. Changes to
 * the child lists are wrapped in Qt's begin and end calls so that views stay in step. Callback
 * items get their text, and the answer whether they can be opened, from functions set from
 * outside.
 */
#include "panes/BrowserTreeModel.h"

#include "model/CollectionObject.h"

#include <algorithm>

CBrowserTreeModel::CBrowserTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

CBrowserTreeModel::~CBrowserTreeModel() = default;

const std::vector<std::shared_ptr<BrowserItem>>& CBrowserTreeModel::ChildrenOf(const BrowserItem* item) const
{
    return Container(item)->children;
}

// Searches the parent's list from the start, so the cost grows with the number of siblings. Gives
// -1 when the item is not in that list.
int CBrowserTreeModel::RowOf(const BrowserItem* item) const
{
    const auto& siblings = Container(item->parent)->children;
    const auto it =
        std::find_if(siblings.begin(), siblings.end(), [item](const auto& child) { return child.get() == item; });
    return it == siblings.end() ? -1 : int(it - siblings.begin());
}

BrowserItem* CBrowserTreeModel::InsertObjectItem(const QString* text, int image, CCollectionObject* object,
                                                 BrowserItem* parent, BrowserItem* after, Place place, bool noSearch)
{
    BrowserItem* holder = Container(parent);
    // Looks among the direct children of this parent only; the same object may have items
    // elsewhere, as a patient does under two dates. A found item is returned as it is, and text,
    // image and place are ignored.
    if (!noSearch && object) {
        for (const auto& child : holder->children)
            if (child->HasRecord() && child->object == object)
                return child.get();
    }
    auto item = std::make_shared<BrowserItem>();
    item->key = QUuid::createUuid();
    item->object = object;
    item->objectType = object ? int(object->GetType()) : -1;
    item->image = image;
    // Without a text of its own the item is labelled through m_text each time the view asks.
    item->callback = text == nullptr;
    if (text)
        item->text = *text;
    item->parent = parent;

    // Place::After behind an item in row 2 gives row 3. If after is null or belongs to another
    // parent, the new item goes to row 0.
    int row = 0;
    if (place == Place::Last)
        row = int(holder->children.size());
    else if (place == Place::After && after && after->parent == parent) {
        const int afterRow = RowOf(after);
        row = afterRow < 0 ? 0 : afterRow + 1;
    }
    m_records.emplace(item->key, BrowserItemRecord{object, item});
    beginInsertRows(IndexOf(parent), row, row);
    holder->children.insert(holder->children.begin() + row, item);
    endInsertRows();
    return item.get();
}

// Appends without looking for an equal group, so the caller has to check first. No key or record
// is made, which is how groups are told from object items.
BrowserItem* CBrowserTreeModel::InsertGroupItem(const QString& text, int image, BrowserItem* parent)
{
    BrowserItem* holder = Container(parent);
    auto item = std::make_shared<BrowserItem>();
    item->image = image;
    item->text = text;
    item->parent = parent;
    const int row = int(holder->children.size());
    beginInsertRows(IndexOf(parent), row, row);
    holder->children.push_back(item);
    endInsertRows();
    return item.get();
}

// Reaches the records through the child lists, so it has to run while the subtree is still
// attached.
void CBrowserTreeModel::ForgetRecords(BrowserItem* item)
{
    for (const auto& child : item->children)
        ForgetRecords(child.get());
    if (item->HasRecord())
        m_records.erase(item->key);
}

void CBrowserTreeModel::DeleteItemAndData(BrowserItem* item)
{
    if (!item)
        return;
    // An item no longer in its parent's list is left alone, and no removal is announced.
    const int row = RowOf(item);
    if (row < 0)
        return;
    ForgetRecords(item);
    BrowserItem* holder = Container(item->parent);
    beginRemoveRows(IndexOf(item->parent), row, row);
    // Keep the item alive until the views were told.
    const std::shared_ptr<BrowserItem> keep = holder->children[std::size_t(row)];
    holder->children.erase(holder->children.begin() + row);
    endRemoveRows();
}

void CBrowserTreeModel::DeleteAllItemsAndData()
{
    beginResetModel();
    m_records.clear();
    m_top.children.clear();
    endResetModel();
}

// Returns the number of topmost refused items. Their children go with them and are not asked
// about, so a refused study with 3 series counts as 1.
std::size_t CBrowserTreeModel::DeleteItemsWhere(const std::function<bool(const BrowserItem&)>& refuse)
{
    // Found first: a model with nothing to delete is not reset.
    std::vector<BrowserItem*> refused;
    std::function<void(BrowserItem&)> find = [&](BrowserItem& holder) {
        for (const auto& child : holder.children) {
            if (refuse(*child))
                refused.push_back(child.get());
            else
                find(*child);
        }
    };
    find(m_top);
    if (refused.empty())
        return 0;
    beginResetModel();
    // Kept alive until the views were told.
    std::vector<std::shared_ptr<BrowserItem>> keep;
    for (BrowserItem* item : refused) {
        ForgetRecords(item);
        auto& siblings = Container(item->parent)->children;
        // The row is looked up anew for each item, because earlier erasures in the same list shift
        // the rows behind them.
        const auto it =
            std::find_if(siblings.begin(), siblings.end(), [item](const auto& child) { return child.get() == item; });
        if (it == siblings.end())
            continue;
        keep.push_back(*it);
        siblings.erase(it);
    }
    endResetModel();
    return refused.size();
}

// Counts items at every depth without m_top, so a lone root gives 1.
std::size_t CBrowserTreeModel::ItemCount() const
{
    std::size_t count = 0;
    std::function<void(const BrowserItem&)> walk = [&](const BrowserItem& item) {
        for (const auto& child : item.children) {
            ++count;
            walk(*child);
        }
    };
    walk(m_top);
    return count;
}

const BrowserItemRecord* CBrowserTreeModel::Record(const QUuid& key) const
{
    const auto it = m_records.find(key);
    return it == m_records.end() ? nullptr : &it->second;
}

// Finds the owning pointer in the parent's list. It reads item->parent, so the item must still be
// alive; one that is no longer in the list gives null.
std::shared_ptr<BrowserItem> CBrowserTreeModel::Share(const BrowserItem* item) const
{
    if (!item)
        return {};
    for (const auto& child : Container(item->parent)->children)
        if (child.get() == item)
            return child;
    return {};
}

void CBrowserTreeModel::SetItemText(BrowserItem* item, const QString& text)
{
    // From here on the given text is fixed and m_text is not asked for this item again.
    item->callback = false;
    item->text = text;
    ItemChanged(item);
}

QString CBrowserTreeModel::ItemText(const BrowserItem* item) const
{
    if (!item)
        return {};
    if (item->callback && m_text)
        return m_text(*item);
    return item->text;
}

void CBrowserTreeModel::ItemChanged(BrowserItem* item)
{
    const QModelIndex index = IndexOf(item);
    if (index.isValid())
        Q_EMIT dataChanged(index, index);
}

QModelIndex CBrowserTreeModel::IndexOf(const BrowserItem* item) const
{
    // Qt uses the invalid index for the unseen root, so m_top and null both map to it.
    if (!item || item == &m_top)
        return {};
    const int row = RowOf(item);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<BrowserItem*>(item));
}

BrowserItem* CBrowserTreeModel::ItemOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<BrowserItem*>(index.internalPointer()) : nullptr;
}

QModelIndex CBrowserTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const BrowserItem* holder = parent.isValid() ? ItemOf(parent) : &m_top;
    // A row past the end gives an invalid index, so an outdated row number does not reach into the
    // list.
    if (std::size_t(row) >= holder->children.size())
        return {};
    return createIndex(row, 0, holder->children[std::size_t(row)].get());
}

QModelIndex CBrowserTreeModel::parent(const QModelIndex& child) const
{
    const BrowserItem* item = ItemOf(child);
    return item ? IndexOf(item->parent) : QModelIndex();
}

int CBrowserTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only the first column has children.
    if (parent.column() > 0)
        return 0;
    const BrowserItem* holder = parent.isValid() ? ItemOf(parent) : &m_top;
    return int(holder->children.size());
}

int CBrowserTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// Lets a view offer to open an item whose children have not been made yet. Without m_children,
// such an item counts as having none.
bool CBrowserTreeModel::hasChildren(const QModelIndex& parent) const
{
    const BrowserItem* item = parent.isValid() ? ItemOf(parent) : &m_top;
    if (!item->children.empty())
        return true;
    // Children of callback items are made when the item is expanded.
    return item != &m_top && item->callback && m_children && m_children(*item);
}

QVariant CBrowserTreeModel::data(const QModelIndex& index, int role) const
{
    const BrowserItem* item = ItemOf(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return ItemText(item);
    case Qt::DecorationRole:
        // An image of -1, or one beyond the loaded icons, leaves the row without an icon.
        if (item->image >= 0 && std::size_t(item->image) < m_icons.size())
            return m_icons[std::size_t(item->image)];
        return {};
    default:
        return {};
    }
}
