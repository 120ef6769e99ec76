#pragma once
// The item store behind the browser tree: a lazy tree of items, each made
// for one object of the document's trees (or a date group), whose text and
// child count are asked on demand. Items are owned by their parent in
// shared pointers; every item made for an object has a record keyed by a
// fresh QUuid that holds the object and a weak reference to the item, so a
// record outlives nothing it points at. UI thread only.
#include <QAbstractItemModel>
#include <QIcon>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class CCollectionObject;

struct BrowserItem {
    QUuid key; // null for items without a record (date groups)
    CCollectionObject* object = nullptr;
    // The object's type when the item was made (-1 without object): a stale
    // item whose address now holds another kind of node is told apart.
    int objectType = -1;
    int image = -1; // index into the tree's icon list; -1 none
    // Callback items ask the model's providers for their text and whether
    // they have children; the others show `text`.
    bool callback = false;
    QString text;
    BrowserItem* parent = nullptr; // null for a root
    std::vector<std::shared_ptr<BrowserItem>> children;

    bool HasRecord() const { return !key.isNull(); }
};

struct BrowserItemRecord {
    CCollectionObject* object = nullptr;
    std::weak_ptr<BrowserItem> item;
};

class CBrowserTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Where a new item goes among its siblings.
    enum class Place { After, First, Last };

    explicit CBrowserTreeModel(QObject* parent = nullptr);
    ~CBrowserTreeModel() override;

    // Text and expand-button answers of callback items.
    void SetTextProvider(std::function<QString(const BrowserItem&)> provider) { m_text = std::move(provider); }
    const std::function<QString(const BrowserItem&)>& TextProvider() const { return m_text; }
    void SetChildrenProvider(std::function<bool(const BrowserItem&)> provider) { m_children = std::move(provider); }
    void SetIcons(std::vector<QIcon> icons) { m_icons = std::move(icons); }

    // Finds the child of `parent` (null: the top level) that holds `object`,
    // unless `noSearch`; else inserts a new item after `after` (Place::After
    // with a null `after` means the first place). A found item is returned
    // unchanged. `text` null makes a callback item.
    BrowserItem* InsertObjectItem(const QString* text, int image, CCollectionObject* object, BrowserItem* parent,
                                  BrowserItem* after, Place place = Place::After, bool noSearch = false);
    // An item without record (a date group) at the end of `parent`'s children.
    BrowserItem* InsertGroupItem(const QString& text, int image, BrowserItem* parent);
    // Deletes the item with its subtree and their records.
    void DeleteItemAndData(BrowserItem* item);
    void DeleteAllItemsAndData();
    // Deletes, as one reset of the model, every item that `keep` refuses,
    // with its subtree; `keep` sees parents before their children. Views
    // learn of it only after the last item is gone, so none of them asks
    // for an item of what was refused while it goes. Answers the count of
    // items deleted (subtrees not counted); 0 leaves the model untouched.
    std::size_t DeleteItemsWhere(const std::function<bool(const BrowserItem&)>& refuse);

    const std::vector<std::shared_ptr<BrowserItem>>& TopLevel() const { return m_top.children; }
    const std::vector<std::shared_ptr<BrowserItem>>& ChildrenOf(const BrowserItem* item) const;
    // Items in the whole tree.
    std::size_t ItemCount() const;
    std::size_t RecordCount() const { return m_records.size(); }
    const BrowserItemRecord* Record(const QUuid& key) const;
    std::shared_ptr<BrowserItem> Share(const BrowserItem* item) const;

    // Sets a given text (the item stops asking the provider).
    void SetItemText(BrowserItem* item, const QString& text);
    QString ItemText(const BrowserItem* item) const;
    // Tells views that the item's texts and child answers may have changed.
    void ItemChanged(BrowserItem* item);

    QModelIndex IndexOf(const BrowserItem* item) const;
    static BrowserItem* ItemOf(const QModelIndex& index);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    BrowserItem* Container(BrowserItem* parent) { return parent ? parent : &m_top; }
    const BrowserItem* Container(const BrowserItem* parent) const { return parent ? parent : &m_top; }
    int RowOf(const BrowserItem* item) const;
    void ForgetRecords(BrowserItem* item);

    BrowserItem m_top; // the invisible root; never a record
    std::map<QUuid, BrowserItemRecord> m_records;
    std::function<QString(const BrowserItem&)> m_text;
    std::function<bool(const BrowserItem&)> m_children;
    std::vector<QIcon> m_icons;
};
