/*
 * Checks the iterators of the plain and the sorted collection at their edges: empty collections,
 * steps past either end and equal keys. IsDone takes a flag that picks the end to test, true for
 * the front and false for the back. The two collections differ once an iterator has stepped before
 * the first item.
 */
#include "model/Collection.h"
#include "model/CollectionKey.h"
#include "model/OrderCollection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Starts wherever the iterator stands and leaves it past the last item, so a second walk needs
// First or a step back.
template <class C> std::vector<typename C::item_type> Walk(TOIIterator<C>& it)
{
    std::vector<typename C::item_type> items;
    for (; !it.IsDone(false); it.Next())
        items.push_back(it.CurrentItem());
    return items;
}

TEST(TCollection, ForwardAndBackwardWalks)
{
    TCollection<int> numbers{1, 2, 3};
    auto forward = numbers.CreateForwardIterator();
    // For this iterator Next moves towards the front, so the same loop yields 3, 2, 1.
    auto backward = numbers.CreateBackwardIterator();
    EXPECT_EQ(Walk(*forward), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Walk(*backward), (std::vector<int>{3, 2, 1}));
    // Next stops at the end; the walk back from there sees every element.
    forward->Next();
    EXPECT_TRUE(forward->IsDone(false));
    std::vector<int> back;
    for (forward->Previous(); !forward->IsDone(true); forward->Previous())
        back.push_back(forward->CurrentItem());
    EXPECT_EQ(back, (std::vector<int>{3, 2, 1}));
    forward->First();
    EXPECT_EQ(forward->CurrentItem(), 1);
}

TEST(TCollection, EmptyCollectionIsDoneAtOnce)
{
    TCollection<std::shared_ptr<int>> empty;
    EXPECT_TRUE(empty.CreateForwardIterator()->IsDone(false));
    EXPECT_TRUE(empty.CreateBackwardIterator()->IsDone(false));
    // An index out of range gives an empty value, here a null pointer, instead of failing.
    EXPECT_EQ(empty.GetAt(0), nullptr);
}

TEST(TCollection, PreviousAtStartStaysBeforeFirstWithEmptyItem)
{
    TCollection<std::shared_ptr<int>> items{std::make_shared<int>(7)};
    auto it = items.CreateForwardIterator();
    it->Previous();
    // The second step must not move further back, since one Next below has to land on the first
    // item again.
    it->Previous();
    EXPECT_TRUE(it->IsDone(true));
    EXPECT_FALSE(it->IsDone(false));
    EXPECT_EQ(it->CurrentItem(), nullptr);
    it->Next();
    ASSERT_NE(it->CurrentItem(), nullptr);
    EXPECT_EQ(*it->CurrentItem(), 7);
}

TEST(TCollection, RemoveErasesFirstOccurrenceOnly)
{
    TCollection<int> numbers{5, 1, 5, 2};
    EXPECT_TRUE(numbers.Remove(5));
    EXPECT_EQ(numbers, (TCollection<int>{1, 5, 2}));
    EXPECT_FALSE(numbers.Remove(9));
    // Three items remain, so index 3 is just past the end and gives 0.
    EXPECT_EQ(numbers.GetAt(3), 0);
}

TEST(TOrderCollection, EqualKeysWalkInInsertionOrderAndPreviousFromFirstEnds)
{
    TOrderCollection<CollectionKey, std::string, CollectionKey_compare> entries;
    entries.emplace(CollectionKey(2), "two");
    entries.emplace(CollectionKey(1), "one-a");
    entries.emplace(CollectionKey(1), "one-b");
    entries.emplace(CollectionKey(1), "one-c");
    auto it = entries.CreateIterator();
    EXPECT_EQ(Walk(*it), (std::vector<std::string>{"one-a", "one-b", "one-c", "two"}));
    // The walk above left the iterator at the end, so it is rewound first.
    it->First();
    it->Next();
    it->Previous();
    EXPECT_EQ(it->CurrentItem(), "one-a");
    it->Previous();
    EXPECT_TRUE(it->IsDone(true));
    // Stepping before the first entry ends this iterator in both directions, whereas the plain
    // collection reports only the front as done.
    EXPECT_TRUE(it->IsDone(false));
}

} // namespace
