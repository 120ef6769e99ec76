/*
 * Supplies the shared parts of the tree levels: text matching, child iteration and removal by
 * identity, by mark or as a whole. Each removal clears the child's parent pointer before dropping
 * the entry, because that entry may hold the last reference to the child. The helpers take no lock
 * themselves, so guarding the children is up to the caller.
 */
#include "model/CollectionObject.h"

#include "foundation/StringUtils.h"

void CCollectionObject::DrawMainLayer(CGraphics*, const GraphicsOptions&) {}
void CCollectionObject::DrawOverlayLayer(CGraphics*, const GraphicsOptions&) {}
void CCollectionObject::DrawAnnotationLayer(CGraphics*, const GraphicsOptions&) {}

bool CCollectionObject::FieldContains(QStringView field, QStringView text)
{
    if (text.isEmpty() || field.isEmpty())
        return false;
    return FindNoCase(field, text) >= 0;
}

bool CCollectionObject::EraseChild(CollectionChildren& children, const CCollectionObject* child)
{
    if (!child)
        return false;
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->second.get() == child) {
            it->second->parent = nullptr;
            children.erase(it);
            return true;
        }
    }
    return false;
}

void CCollectionObject::EraseAllChildren(CollectionChildren& children)
{
    for (auto& entry : children)
        if (entry.second)
            entry.second->parent = nullptr;
    children.clear();
}

void CCollectionObject::EraseMarkedChildren(CollectionChildren& children,
                                            const std::function<void(CCollectionObject&)>& beforeErase)
{
    for (auto it = children.begin(); it != children.end();) {
        CCollectionObject* child = it->second.get();
        if (!child) {
            ++it;
            continue;
        }
        // Runs for unmarked children too, so a marked node deeper down goes even when its
        // ancestors stay.
        child->RemoveMarked();
        if (child->IsMarkedForRemoval()) {
            // The callback still sees a live child with its parent pointer set.
            if (beforeErase)
                beforeErase(*child);
            child->parent = nullptr;
            it = children.erase(it);
        } else {
            ++it;
        }
    }
}

std::unique_ptr<CollectionIterator> CCollectionObject::IterateChildren(CollectionChildren& children)
{
    if (children.empty())
        return {};
    return children.CreateIterator();
}
