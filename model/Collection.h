#pragma once
// Vector collection with a virtual interface and heap iterators, so callers can
// walk any level of the object tree (or an annotation list) without knowing its
// concrete class.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// Abstract iterator over a collection C; C::item_type is what CurrentItem copies.
template <class C> class TOIIterator
{
public:
    using item_type = typename C::item_type;

    TOIIterator() = default;
    TOIIterator(const TOIIterator&) = delete;
    TOIIterator& operator=(const TOIIterator&) = delete;

    // With false: the end reached by Next; with true: the end reached by Previous.
    virtual bool IsDone(bool atOtherEnd = false) const = 0;
    virtual void Next() = 0;
    virtual void Previous() = 0;
    virtual void First() = 0;
    virtual item_type CurrentItem() const = 0;
    virtual ~TOIIterator() = default;
};

template <class T> class TCollection : public std::vector<T>
{
public:
    using item_type = T;
    using std::vector<T>::vector;

    TCollection() = default;
    TCollection(const TCollection&) = default;
    TCollection(TCollection&&) noexcept = default;
    TCollection& operator=(const TCollection&) = default;
    TCollection& operator=(TCollection&&) noexcept = default;
    virtual ~TCollection() = default;

    // Out of range is not an error: it answers an empty value.
    virtual T GetAt(std::size_t index) const { return index < this->size() ? (*this)[index] : T{}; }

    // Erases the first element equal to the argument; later ones move down.
    virtual bool Remove(const T& item)
    {
        auto it = std::find(this->begin(), this->end(), item);
        if (it == this->end())
            return false;
        this->erase(it);
        return true;
    }

    virtual std::unique_ptr<TOIIterator<TCollection>> CreateForwardIterator();
    virtual std::unique_ptr<TOIIterator<TCollection>> CreateBackwardIterator();
};

// Index iterator from the first element towards the last.
template <class T> class TOIFIterator : public TOIIterator<TCollection<T>>
{
public:
    explicit TOIFIterator(const TCollection<T>* collection) : m_collection(collection) {}

    bool IsDone(bool atOtherEnd = false) const override { return atOtherEnd ? m_index == -1 : m_index == Size(); }
    void Next() override { m_index = std::min<std::int64_t>(m_index + 1, Size()); }
    void Previous() override { m_index = std::max<std::int64_t>(m_index - 1, -1); }
    void First() override { m_index = 0; }
    T CurrentItem() const override
    {
        return m_index < 0 ? T{} : m_collection->GetAt(static_cast<std::size_t>(m_index));
    }

private:
    std::int64_t Size() const { return static_cast<std::int64_t>(m_collection->size()); }

    const TCollection<T>* m_collection;
    std::int64_t m_index = 0;
};

// Index iterator from the last element towards the first.
template <class T> class TOIBIterator : public TOIIterator<TCollection<T>>
{
public:
    explicit TOIBIterator(const TCollection<T>* collection) : m_collection(collection) { First(); }

    bool IsDone(bool atOtherEnd = false) const override { return atOtherEnd ? m_index == Size() : m_index == -1; }
    void Next() override { m_index = std::max<std::int64_t>(m_index - 1, -1); }
    void Previous() override { m_index = std::min<std::int64_t>(m_index + 1, Size()); }
    void First() override { m_index = Size() - 1; }
    T CurrentItem() const override
    {
        return m_index < 0 ? T{} : m_collection->GetAt(static_cast<std::size_t>(m_index));
    }

private:
    std::int64_t Size() const { return static_cast<std::int64_t>(m_collection->size()); }

    const TCollection<T>* m_collection;
    std::int64_t m_index = -1;
};

template <class T> std::unique_ptr<TOIIterator<TCollection<T>>> TCollection<T>::CreateForwardIterator()
{
    return std::make_unique<TOIFIterator<T>>(this);
}

template <class T> std::unique_ptr<TOIIterator<TCollection<T>>> TCollection<T>::CreateBackwardIterator()
{
    return std::make_unique<TOIBIterator<T>>(this);
}
