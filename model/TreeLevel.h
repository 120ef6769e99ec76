#pragma once
// What every level above the file objects shares (container, patient, study,
// series): one key-ordered collection of children, the walks over it and the
// slots of CCollectionObject they answer. A level names the type of its
// children (a series' children are the file objects) and says through a few
// hooks how it differs.
//
// The node's mutex guards only find-or-insert, removal and re-keying of the
// children. Walks copy the children under it and ask them nothing while it is
// held, so an import thread may insert meanwhile; no two node mutexes are ever
// held together.
//
// The member functions are defined in TreeLevelImpl.h and instantiated once,
// in the level's own source, for the four child types.
#include "model/CollectionObject.h"

#include <QStringView>

#include <memory>
#include <type_traits>
#include <vector>

class CDicomObject;
class DcmItem;

template <class Child> class TTreeLevel : public CCollectionObject
{
public:
    CCollectionObject* GetFirstChild() const override;
    CCollectionObject* GetLastChild() const override;
    CDicomObject* GetFirstObject() const override;
    CDicomObject* GetLastObject() const override;
    CDicomObject* GetFirstImage() const override;
    bool RemoveChild(const CCollectionObject* child) override;
    void RemoveAllChildren() override;
    // Removes the marked content and tells the owner of the container that
    // holds this node of every file object that left the tree, once no lock
    // is held.
    void RemoveMarked() override;
    std::uint64_t GetChildCount() const override;
    std::unique_ptr<CollectionIterator> CreateIterator() override;
    CDicomObject* FindBySopInstanceUid(QStringView uid) const override;
    // The node's own descriptive fields, then its children.
    bool ContainsText(QStringView text) const override;

    // Erases every marked child (after the child's own marked content) and
    // collects the file objects that left the tree, for announcing them once
    // no lock is held.
    void RemoveMarkedInto(std::vector<std::shared_ptr<CCollectionObject>>& removedObjects);

    // The child after (or before) the given one in key order; null when it is
    // the last (first) or no child.
    CCollectionObject* Neighbour(const CCollectionObject* child, bool next) const;

protected:
    // A series holds the file objects themselves.
    static constexpr bool kLeaves = std::is_same_v<Child, CDicomObject>;

    // `children` is the level's own collection, a member of the level: bound
    // here, touched only once the level is built.
    TTreeLevel(CollectionObjectType type, CollectionChildren& children);

    // The children in key order, copied under the mutex (for a series, the
    // file objects among them).
    std::vector<std::shared_ptr<Child>> ChildList() const;
    // Every child in key order, copied under the mutex.
    std::vector<std::shared_ptr<CCollectionObject>> ChildSnapshot() const;
    // The first child in key order that IsSameChild matches with the probe.
    Child* FindChild(const Child* probe) const;
    // Under the mutex: the matching child, or the probe inserted under
    // NewChildKey.
    Child* FindOrAddChild(std::shared_ptr<Child> probe);
    // The child a file belongs to: matched by a probe that reads only what
    // tells children apart, the full child read from the dataset only when
    // none matches.
    // (The constraint spells out kLeaves: clang 14 does not find a member
    // named in the constraint of an out-of-line definition.)
    Child* FindOrAddChild(DcmItem* dataset,
                          const std::vector<int>& codePages) requires(!std::is_same_v<Child, CDicomObject>);

    // Hooks of the levels.
    virtual bool OwnFieldsContain(QStringView text) const;
    virtual bool IsSameChild(const Child& a, const Child& probe) const;
    // The key of a child about to be inserted (under the mutex).
    virtual CollectionKey NewChildKey(const Child& child);
    // Under the mutex: a child is leaving the collection, or all children left.
    virtual void OnChildErased(const CollectionKey& key, const CCollectionObject& child);
    virtual void OnChildrenCleared();

private:
    // The first (or last) child in key order; null when there is none.
    std::shared_ptr<CCollectionObject> EdgeChild(bool first) const;
    CDicomObject* EdgeObject(bool first) const;
    Child* FindChildUnlocked(const Child* probe) const;

    CollectionChildren& m_children;
};

class CDicomPatient;
class CDicomStudy;
class CDicomSeries;
extern template class TTreeLevel<CDicomPatient>;
extern template class TTreeLevel<CDicomStudy>;
extern template class TTreeLevel<CDicomSeries>;
extern template class TTreeLevel<CDicomObject>;
