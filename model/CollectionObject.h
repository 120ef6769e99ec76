#pragma once
// Node of the object tree: container, patients, studies, series and the file
// objects as leaves. Each level holds its children by shared pointer in a
// key-ordered collection; a child points back through a plain parent pointer.
#include "model/BaseObject.h"
#include "model/CollectionKey.h"
#include "model/CollectionObjectType.h"
#include "model/OrderCollection.h"

#include <QStringView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CCollectionObject;
class CDicomObject;

using CollectionChildren = TOrderCollection<CollectionKey, std::shared_ptr<CCollectionObject>, CollectionKey_compare>;
using CollectionIterator = TOIIterator<CollectionChildren>;

class CCollectionObject : public CBaseObject
{
public:
    explicit CCollectionObject(CollectionObjectType type) : type(type) {}
    CCollectionObject(const CCollectionObject&) = delete;
    CCollectionObject& operator=(const CCollectionObject&) = delete;
    ~CCollectionObject() override = default;

    virtual CCollectionObject* GetFirstChild() const = 0;
    virtual CCollectionObject* GetLastChild() const = 0;
    virtual CDicomObject* GetFirstObject() const = 0;
    virtual CDicomObject* GetLastObject() const = 0;
    virtual CDicomObject* GetFirstImage() const = 0;
    // Finds the child by identity and erases it; the child's parent pointer is
    // cleared so that nobody steps upward from a node that left the tree.
    virtual bool RemoveChild(const CCollectionObject* child) = 0;
    virtual void RemoveAllChildren() = 0;
    // Bottom-up removal of every node of the subtree whose mark is set.
    virtual void RemoveMarked() = 0;
    virtual std::uint64_t GetChildCount() const = 0;
    // Iterator at the first child; empty when there are no children to walk.
    virtual std::unique_ptr<CollectionIterator> CreateIterator() = 0;
    virtual CDicomObject* FindBySopInstanceUid(QStringView uid) const = 0;
    virtual void DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options);
    virtual void DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options);
    virtual void DrawAnnotationLayer(CGraphics* graphics, const GraphicsOptions& options);
    // Case-insensitive substring search of the node's descriptive fields, then
    // of its children; an empty text never matches.
    virtual bool ContainsText(QStringView text) const = 0;

    CollectionObjectType GetType() const { return type; }
    CCollectionObject* GetParent() const { return parent; }
    bool IsMarkedForRemoval() const { return markedForRemoval.load(std::memory_order_relaxed); }
    void SetMarkedForRemoval(bool marked) { markedForRemoval.store(marked, std::memory_order_relaxed); }

    // Non-owning; null for the root and for a node that is in no collection.
    // Atomic: an image's loader thread looks up its series while the import
    // files the image into the tree.
    std::atomic<CCollectionObject*> parent{nullptr};
    CollectionObjectType type;
    // Set for every node before a replace-mode import; each re-imported object
    // clears it on its own path. Written from several import threads at once.
    std::atomic<bool> markedForRemoval{false};

protected:
    // Guards only find-or-insert, removal and re-keying of this node's
    // children (model/TreeLevel.h). No two node mutexes are ever held
    // together, so it need not be recursive.
    std::mutex& Mutex() const { return mutex; }

    // Building blocks for the levels' implementations of the slots above.

    // Case-insensitive containment; false for an empty text or an empty field.
    static bool FieldContains(QStringView field, QStringView text);

    // Erases the entry holding this child (pointer identity) and clears the
    // child's parent pointer. False when it is not there.
    static bool EraseChild(CollectionChildren& children, const CCollectionObject* child);
    // Erases every entry, clearing each child's parent pointer.
    static void EraseAllChildren(CollectionChildren& children);
    // Walks the children in key order: each child's own RemoveMarked first, then,
    // when the child is marked, beforeErase (may be empty) and its erasure.
    static void EraseMarkedChildren(CollectionChildren& children,
                                    const std::function<void(CCollectionObject&)>& beforeErase = {});
    // Iterator over the children, or empty when there are none.
    static std::unique_ptr<CollectionIterator> IterateChildren(CollectionChildren& children);

private:
    mutable std::mutex mutex;
};
