#pragma once
// Locked reads of a level's child collection. Walks use a snapshot taken under
// the level's own mutex, so an import thread may insert meanwhile; the mutex is
// never held while a child is asked anything.
#include "model/CollectionObject.h"

#include <memory>
#include <mutex>
#include <vector>

namespace treeaccess {

using Snapshot = std::vector<std::shared_ptr<CCollectionObject>>;

inline std::mutex& MutexOf(const CCollectionObject& node)
{
    return const_cast<CCollectionObject&>(node).mutex;
}

inline Snapshot Take(const CCollectionObject& node, const CollectionChildren& children)
{
    std::lock_guard lock(MutexOf(node));
    Snapshot copy;
    copy.reserve(children.size());
    for (const auto& entry : children)
        copy.push_back(entry.second);
    return copy;
}

inline std::shared_ptr<CCollectionObject> First(const CCollectionObject& node, const CollectionChildren& children)
{
    std::lock_guard lock(MutexOf(node));
    return children.empty() ? nullptr : children.begin()->second;
}

inline std::shared_ptr<CCollectionObject> Last(const CCollectionObject& node, const CollectionChildren& children)
{
    std::lock_guard lock(MutexOf(node));
    return children.empty() ? nullptr : children.rbegin()->second;
}

inline std::uint64_t Count(const CCollectionObject& node, const CollectionChildren& children)
{
    std::lock_guard lock(MutexOf(node));
    return children.size();
}

// The child after (or before) the given one in key order; null when it is the
// last (first) or not a child.
inline CCollectionObject* Neighbour(const CCollectionObject& node, const CollectionChildren& children,
                                    const CCollectionObject* child, bool next)
{
    if (!child)
        return nullptr;
    std::lock_guard lock(MutexOf(node));
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->second.get() != child)
            continue;
        if (next) {
            ++it;
            return it == children.end() ? nullptr : it->second.get();
        }
        return it == children.begin() ? nullptr : std::prev(it)->second.get();
    }
    return nullptr;
}

} // namespace treeaccess
