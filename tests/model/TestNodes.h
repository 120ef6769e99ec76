/*
 * Supplies the smallest concrete leaf and inner node that the model's abstract bases allow. The
 * leaf turns both ways of opening into one read of the file at its stored path, and its loaded
 * state is simply whether that file is held. The inner node keeps its children in one keyed
 * collection, and its removal and iteration methods pass that collection to the building blocks of
 * the base. Lookups for objects and UIDs are stubbed to null, so tests of this level concern
 * children, removal and text search.
 */
#pragma once
// Small concrete tree nodes for tests of the node bases.
#include "model/CollectionObject.h"
#include "model/DicomObject.h"

#include <memory>

// A DICOM leaf whose content is its loaded file.
class TestDicomObject : public CDicomObject
{
public:
    explicit TestDicomObject(QStringView filePath = {}, CollectionObjectType code = CollectionTypeDicomImage)
        : CDicomObject(code)
    {
        // Records the path without reading anything; the read waits for Open, Load or a direct
        // LoadFileFormat call.
        SetPath(filePath);
    }
    bool Open(bool, bool) override { return LoadFileFormat(); }
    bool Load(QStringView filePath, bool, bool) override
    {
        SetPath(filePath);
        return LoadFileFormat();
    }
    bool IsLoaded() const override { return GetLoadedFile() != nullptr; }

    void SetKeys(int number, QString uid, QString time)
    {
        instanceNumber = number;
        sopInstanceUid = std::move(uid);
        acquisitionTime = std::move(time);
    }
};

// An inner level that files children under number keys and implements the slots
// with the bases' building blocks.
class TestLevel : public CCollectionObject
{
public:
    explicit TestLevel(CollectionObjectType code = CollectionTypeSeries, QString description = {})
        : CCollectionObject(code), description(std::move(description))
    {
    }

    // Children with equal numbers are both kept, since emplace hands back an iterator and not a
    // success flag. The parent link is set first because the child is moved from in the next
    // statement.
    CCollectionObject* Add(std::shared_ptr<CCollectionObject> child, int number = 0)
    {
        std::lock_guard lock(Mutex());
        child->parent = this;
        return children.emplace(CollectionKey(number), std::move(child))->second.get();
    }

    CCollectionObject* GetFirstChild() const override
    {
        return children.empty() ? nullptr : children.begin()->second.get();
    }
    CCollectionObject* GetLastChild() const override
    {
        return children.empty() ? nullptr : children.rbegin()->second.get();
    }
    CDicomObject* GetFirstObject() const override { return nullptr; }
    CDicomObject* GetLastObject() const override { return nullptr; }
    CDicomObject* GetFirstImage() const override { return nullptr; }
    bool RemoveChild(const CCollectionObject* child) override { return EraseChild(children, child); }
    void RemoveAllChildren() override { EraseAllChildren(children); }
    void RemoveMarked() override
    {
        // The hook stores bare addresses, so use them for identity checks only: a child nobody
        // else shares may be destroyed by the erase.
        EraseMarkedChildren(children, [this](CCollectionObject& c) { erased.push_back(&c); });
    }
    std::uint64_t GetChildCount() const override { return children.size(); }
    std::unique_ptr<CollectionIterator> CreateIterator() override { return IterateChildren(children); }
    CDicomObject* FindBySopInstanceUid(QStringView) const override { return nullptr; }
    bool ContainsText(QStringView text) const override
    {
        // The node's own description is tried before the children, and the depth-first descent
        // stops at the first match.
        if (FieldContains(description, text))
            return true;
        for (const auto& entry : children)
            if (entry.second->ContainsText(text))
                return true;
        return false;
    }

    CollectionChildren children;
    QString description;
    std::vector<CCollectionObject*> erased; // seen by the erase hook, in order
};
