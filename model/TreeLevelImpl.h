/*
 * Implements the shared behaviour of a tree level over a key-ordered child collection that the
 * derived level owns. Walks start from a snapshot or a single shared pointer taken under the
 * node's mutex, release it, and only then ask the children, which answer by the same functions one
 * level down until the file objects are reached. Lookup and insertion share one matching hook, so
 * a level decides what counts as the same child, while removal reports to the erase hooks under
 * the mutex. Marked content is removed bottom-up, and its file objects are gathered in one list
 * that is announced after the last lock is released.
 */
#pragma once
// The member functions of TTreeLevel, for the sources that instantiate it
// (the level's own source, where its child type is complete).
#include "model/DicomObject.h"
#include "model/TreeLevel.h"

void AnnounceRemovedObjects(const CCollectionObject* node,
                            const std::vector<std::shared_ptr<CCollectionObject>>& removedObjects);

template <class Child>
TTreeLevel<Child>::TTreeLevel(CollectionObjectType type, CollectionChildren& children)
    : CCollectionObject(type), m_children(children)
{
}

// The copied shared pointers keep each child alive for the walk even if another thread erases it
// from the collection meanwhile.
template <class Child> std::vector<std::shared_ptr<CCollectionObject>> TTreeLevel<Child>::ChildSnapshot() const
{
    std::lock_guard lock(Mutex());
    std::vector<std::shared_ptr<CCollectionObject>> copy;
    copy.reserve(m_children.size());
    for (const auto& entry : m_children)
        copy.push_back(entry.second);
    return copy;
}

template <class Child> std::vector<std::shared_ptr<Child>> TTreeLevel<Child>::ChildList() const
{
    std::vector<std::shared_ptr<Child>> list;
    // For a series the type test guards the downcast, because its collection may hold nodes that
    // are not file objects. At the other levels kLeaves is false, the test is skipped and the cast
    // relies on the collection holding nothing but Child.
    for (const auto& node : ChildSnapshot())
        if (!kLeaves || IsDicomObjectType(node->GetType()))
            list.push_back(std::static_pointer_cast<Child>(node));
    return list;
}

template <class Child> std::shared_ptr<CCollectionObject> TTreeLevel<Child>::EdgeChild(bool first) const
{
    std::lock_guard lock(Mutex());
    if (m_children.empty())
        return nullptr;
    return first ? m_children.begin()->second : m_children.rbegin()->second;
}

// Only the child at the edge is asked. If it is not a file object, or has none to give, the answer
// is null and its neighbours are not tried.
template <class Child> CDicomObject* TTreeLevel<Child>::EdgeObject(bool first) const
{
    const std::shared_ptr<CCollectionObject> child = EdgeChild(first);
    if (!child)
        return nullptr;
    if constexpr (kLeaves)
        return IsDicomObjectType(child->GetType()) ? static_cast<CDicomObject*>(child.get()) : nullptr;
    else
        return first ? child->GetFirstObject() : child->GetLastObject();
}

template <class Child> CCollectionObject* TTreeLevel<Child>::GetFirstChild() const
{
    if constexpr (kLeaves)
        return EdgeObject(true);
    else
        return EdgeChild(true).get();
}

template <class Child> CCollectionObject* TTreeLevel<Child>::GetLastChild() const
{
    if constexpr (kLeaves)
        return EdgeObject(false);
    else
        return EdgeChild(false).get();
}

template <class Child> CDicomObject* TTreeLevel<Child>::GetFirstObject() const
{
    return EdgeObject(true);
}

template <class Child> CDicomObject* TTreeLevel<Child>::GetLastObject() const
{
    return EdgeObject(false);
}

// Depth-first in key order: a child without an image yields null and the walk moves on to the next
// one. With a first study holding no image and a second holding one, a patient answers with the
// image of the second.
template <class Child> CDicomObject* TTreeLevel<Child>::GetFirstImage() const
{
    for (const auto& node : ChildSnapshot()) {
        if constexpr (kLeaves) {
            if (node->GetType() == CollectionTypeDicomImage)
                return static_cast<CDicomObject*>(node.get());
        } else if (CDicomObject* image = node->GetFirstImage()) {
            return image;
        }
    }
    return nullptr;
}

template <class Child> bool TTreeLevel<Child>::RemoveChild(const CCollectionObject* child)
{
    if (!child)
        return false;
    std::lock_guard lock(Mutex());
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->second.get() != child)
            continue;
        // The hook runs before the erase because it receives references to the key and the child.
        // Both are still held by the map entry here, and the erase may destroy them.
        OnChildErased(it->first, *child);
        it->second->parent = nullptr;
        m_children.erase(it);
        return true;
    }
    return false;
}

template <class Child> void TTreeLevel<Child>::RemoveAllChildren()
{
    std::lock_guard lock(Mutex());
    EraseAllChildren(m_children);
    OnChildrenCleared();
}

template <class Child>
void TTreeLevel<Child>::RemoveMarkedInto(std::vector<std::shared_ptr<CCollectionObject>>& removedObjects)
{
    // Children clean themselves before this node locks its own mutex, so a parent's mutex is never
    // held while a child takes its own.
    if constexpr (!kLeaves)
        for (const auto& child : ChildList())
            child->RemoveMarkedInto(removedObjects);
    std::lock_guard lock(Mutex());
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (!it->second->IsMarkedForRemoval()) {
            ++it;
            continue;
        }
        OnChildErased(it->first, *it->second);
        it->second->parent = nullptr;
        // The list takes a share of the file object before the erase drops the collection's, so
        // the object survives until it has been announced.
        if constexpr (kLeaves)
            removedObjects.push_back(it->second);
        // Erasing yields the following entry, so the loop must not advance as well. With children
        // A, B, C and B marked, the iterator goes from B straight to C.
        it = m_children.erase(it);
    }
}

template <class Child> void TTreeLevel<Child>::RemoveMarked()
{
    std::vector<std::shared_ptr<CCollectionObject>> removed;
    RemoveMarkedInto(removed);
    AnnounceRemovedObjects(this, removed);
}

template <class Child> std::uint64_t TTreeLevel<Child>::GetChildCount() const
{
    std::lock_guard lock(Mutex());
    return m_children.size();
}

template <class Child> std::unique_ptr<CollectionIterator> TTreeLevel<Child>::CreateIterator()
{
    return IterateChildren(m_children);
}

template <class Child> CDicomObject* TTreeLevel<Child>::FindBySopInstanceUid(QStringView uid) const
{
    for (const auto& child : ChildList()) {
        if constexpr (kLeaves) {
            if (child->GetSopInstanceUid() == uid)
                return child.get();
        } else if (CDicomObject* found = child->FindBySopInstanceUid(uid)) {
            return found;
        }
    }
    return nullptr;
}

template <class Child> bool TTreeLevel<Child>::ContainsText(QStringView text) const
{
    // The node's own fields come first, so a match there spares the snapshot and the descent.
    if (OwnFieldsContain(text))
        return true;
    for (const auto& node : ChildSnapshot())
        if (node->ContainsText(text))
            return true;
    return false;
}

template <class Child> CCollectionObject* TTreeLevel<Child>::Neighbour(const CCollectionObject* child, bool next) const
{
    if (!child)
        return nullptr;
    std::lock_guard lock(Mutex());
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->second.get() != child)
            continue;
        if (next) {
            ++it;
            return it == m_children.end() ? nullptr : it->second.get();
        }
        return it == m_children.begin() ? nullptr : std::prev(it)->second.get();
    }
    return nullptr;
}

// The caller must already hold the mutex. This lets the insertion below search and insert under a
// single lock.
template <class Child> Child* TTreeLevel<Child>::FindChildUnlocked(const Child* probe) const
{
    if (!probe)
        return nullptr;
    for (const auto& entry : m_children) {
        auto* child = static_cast<Child*>(entry.second.get());
        if (IsSameChild(*child, *probe))
            return child;
    }
    return nullptr;
}

template <class Child> Child* TTreeLevel<Child>::FindChild(const Child* probe) const
{
    std::lock_guard lock(Mutex());
    return FindChildUnlocked(probe);
}

// Search and insertion happen under one lock, so two threads bringing the same child cannot both
// add it. The later one gets the child already present and its probe is dropped.
template <class Child> Child* TTreeLevel<Child>::FindOrAddChild(std::shared_ptr<Child> probe)
{
    if (!probe)
        return nullptr;
    std::lock_guard lock(Mutex());
    if (Child* found = FindChildUnlocked(probe.get()))
        return found;
    probe->parent = this;
    // The raw pointer is taken before the move below, which leaves the probe empty.
    Child* inserted = probe.get();
    CollectionKey key = NewChildKey(*inserted);
    m_children.emplace(std::move(key), std::move(probe));
    return inserted;
}

template <class Child>
Child*
TTreeLevel<Child>::FindOrAddChild(DcmItem* dataset,
                                  const std::vector<int>& codePages) requires(!std::is_same_v<Child, CDicomObject>)
{
    // clang 14 instantiates a constrained member in an explicit instantiation
    // even when the constraint fails; a series' children cannot be built here.
    if constexpr (kLeaves) {
        return nullptr;
    } else {
        const Child probe(dataset, codePages, true);
        if (Child* found = FindChild(&probe))
            return found;
        // The mutex is free while the full child is read, so another thread may have added a match
        // since the first search. The overload called here searches again under its lock and then
        // returns that child instead of the new one.
        return FindOrAddChild(std::make_shared<Child>(dataset, codePages));
    }
}

template <class Child> bool TTreeLevel<Child>::OwnFieldsContain(QStringView) const
{
    return false;
}

// With this default nothing matches, so a level that does not override it finds no child and
// inserts every probe as a new one.
template <class Child> bool TTreeLevel<Child>::IsSameChild(const Child&, const Child&) const
{
    return false;
}

template <class Child> CollectionKey TTreeLevel<Child>::NewChildKey(const Child&)
{
    return CollectionKey(0);
}

template <class Child> void TTreeLevel<Child>::OnChildErased(const CollectionKey&, const CCollectionObject&) {}

template <class Child> void TTreeLevel<Child>::OnChildrenCleared() {}
