/*
 * A multimap that hands out iterators over its values in key order, through the interface from
 * Collection.h. The iterator walks the live map rather than a copy, so the collection must outlive
 * it, and erasing the entry it stands on invalidates it.
 */
#pragma once
// Ordered multimap collection with a heap iterator in key order. Entries with
// equivalent keys keep their insertion order (a new entry goes after them).
#include "model/Collection.h"

#include <map>

template <class K, class V, class C> class TOrderCollection : public std::multimap<K, V, C>
{
public:
    using item_type = V;
    using std::multimap<K, V, C>::multimap;

    TOrderCollection() = default;
    TOrderCollection(const TOrderCollection&) = default;
    TOrderCollection(TOrderCollection&&) noexcept = default;
    TOrderCollection& operator=(const TOrderCollection&) = default;
    TOrderCollection& operator=(TOrderCollection&&) noexcept = default;
    virtual ~TOrderCollection() = default;

    virtual std::unique_ptr<TOIIterator<TOrderCollection>> CreateIterator();
};

template <class K, class V, class C> class TOrderIterator : public TOIIterator<TOrderCollection<K, V, C>>
{
public:
    using Collection = TOrderCollection<K, V, C>;

    explicit TOrderIterator(Collection* collection) : m_collection(collection), m_position(collection->begin()) {}

    // Both ends of a key-order walk are the map's end position.
    bool IsDone(bool = false) const override { return m_position == m_collection->end(); }
    void Next() override
    {
        if (m_position != m_collection->end())
            ++m_position;
    }
    // Stepping back from the first entry lands on end, as stepping past the last does. From the
    // second entry, two calls reach end; there Next and Previous do nothing, and only First
    // restarts the walk.
    void Previous() override
    {
        if (m_position == m_collection->begin())
            m_position = m_collection->end();
        else if (m_position != m_collection->end())
            --m_position;
    }
    void First() override { m_position = m_collection->begin(); }
    // At the end a value-initialized V is returned, null for a pointer type.
    V CurrentItem() const override { return m_position == m_collection->end() ? V{} : m_position->second; }

private:
    Collection* m_collection;
    typename Collection::iterator m_position;
};

// Defined after TOrderIterator because make_unique needs its complete type.
template <class K, class V, class C>
std::unique_ptr<TOIIterator<TOrderCollection<K, V, C>>> TOrderCollection<K, V, C>::CreateIterator()
{
    return std::make_unique<TOrderIterator<K, V, C>>(this);
}
