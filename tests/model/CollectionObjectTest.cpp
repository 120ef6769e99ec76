/*
 * Checks the links between parents and children in a small tree of a study, its series and their
 * images. The tests remove nodes directly or by mark, search the tree for text, and call container
 * methods on a leaf. After each removal both sides are checked: the child count of the parent and
 * the parent pointer of the child.
 */
#include "TestNodes.h"

#include <gtest/gtest.h>

namespace {

// The study holds two series, the first with two images and the second with one. The members share
// ownership of their nodes, so a node taken out of the tree stays alive and its cleared parent
// pointer can still be read.
struct Tree {
    std::shared_ptr<TestLevel> study = std::make_shared<TestLevel>(CollectionTypeStudy, u"Chest CT"_qs);
    std::shared_ptr<TestLevel> seriesA = std::make_shared<TestLevel>(CollectionTypeSeries, u"Axial"_qs);
    std::shared_ptr<TestLevel> seriesB = std::make_shared<TestLevel>(CollectionTypeSeries, u"Scout"_qs);
    std::shared_ptr<TestDicomObject> a1 = std::make_shared<TestDicomObject>(u"/data/IM0001.dcm");
    std::shared_ptr<TestDicomObject> a2 = std::make_shared<TestDicomObject>(u"/data/IM0002.dcm");
    std::shared_ptr<TestDicomObject> b1 = std::make_shared<TestDicomObject>(u"/data/scout.dcm");

    Tree()
    {
        study->Add(seriesA, 1);
        study->Add(seriesB, 2);
        seriesA->Add(a1, 1);
        seriesA->Add(a2, 2);
        seriesB->Add(b1, 1);
    }
};

TEST(CollectionObject, RemoveChildClearsParentAndRejectsStrangers)
{
    Tree tree;
    ASSERT_EQ(tree.a1->parent, tree.seriesA.get());
    // Refusing an image of the other series, or null, must leave both series as they were.
    EXPECT_FALSE(tree.seriesA->RemoveChild(tree.b1.get()));
    EXPECT_FALSE(tree.seriesA->RemoveChild(nullptr));
    EXPECT_EQ(tree.seriesA->GetChildCount(), 2u);
    EXPECT_EQ(tree.b1->parent, tree.seriesB.get());

    EXPECT_TRUE(tree.seriesA->RemoveChild(tree.a1.get()));
    EXPECT_EQ(tree.a1->parent, nullptr);
    EXPECT_EQ(tree.seriesA->GetChildCount(), 1u);
    EXPECT_EQ(tree.seriesA->GetFirstChild(), tree.a2.get());

    tree.study->RemoveAllChildren();
    EXPECT_EQ(tree.seriesA->parent, nullptr);
    EXPECT_EQ(tree.seriesB->parent, nullptr);
    // A level without children gives a null iterator, not an empty one, so callers must check
    // before they walk.
    EXPECT_EQ(tree.study->CreateIterator(), nullptr);
}

// Marks one image of the first series, and the second series together with its only image. One
// call on the study must reach both levels.
TEST(CollectionObject, RemoveMarkedWorksBottomUpAndClearsParents)
{
    Tree tree;
    tree.a2->SetMarkedForRemoval(true);
    tree.b1->SetMarkedForRemoval(true);
    tree.seriesB->SetMarkedForRemoval(true);
    tree.study->RemoveMarked();

    EXPECT_EQ(tree.study->GetChildCount(), 1u);
    EXPECT_EQ(tree.study->GetFirstChild(), tree.seriesA.get());
    EXPECT_EQ(tree.seriesA->GetChildCount(), 1u);
    EXPECT_EQ(tree.a2->parent, nullptr);
    EXPECT_EQ(tree.seriesB->parent, nullptr);
    // The marked series was emptied before it left the tree.
    EXPECT_EQ(tree.seriesB->GetChildCount(), 0u);
    EXPECT_EQ(tree.b1->parent, nullptr);
    // Only the marked image is recorded as erased; its unmarked sibling is not.
    EXPECT_EQ(tree.seriesA->erased, (std::vector<CCollectionObject*>{tree.a2.get()}));
}

// A leaf answers container calls with null, zero or false, so code that walks the tree can call
// them on any node.
TEST(CollectionObject, LeafAnswersToTreeSlots)
{
    TestDicomObject leaf(u"/data/sub/IM0001.dcm");
    leaf.SetKeys(3, u"1.2.3"_qs, {});
    EXPECT_EQ(leaf.type, CollectionTypeDicomImage);
    EXPECT_EQ(leaf.GetFileName(), u"IM0001.dcm"_qs);
    EXPECT_EQ(leaf.GetFirstChild(), nullptr);
    EXPECT_EQ(leaf.GetFirstImage(), nullptr);
    EXPECT_EQ(leaf.GetChildCount(), 0u);
    EXPECT_EQ(leaf.CreateIterator(), nullptr);
    EXPECT_FALSE(leaf.RemoveChild(&leaf));
    // The leaf was given this same string above, yet a search started on the leaf itself finds
    // nothing.
    EXPECT_EQ(leaf.FindBySopInstanceUid(u"1.2.3"), nullptr);
    EXPECT_EQ(leaf.GetImagePlane(0), nullptr);
}

TEST(CollectionObject, ContainsTextIgnoresCaseAndNeverMatchesEmpty)
{
    Tree tree;
    // A level matches through its own text or that of a node below it, so "SCOUT" is found from
    // the study as well as from the series. "data" occurs in each image path but only as the
    // folder, so it matches nowhere.
    struct Case {
        const char16_t* text;
        bool study;
        bool seriesB;
    } cases[] = {
        {u"chest", true, false},  // own field
        {u"SCOUT", true, true},   // a child's field
        {u"im0002", true, false}, // a leaf's file name, not its folder
        {u"data", false, false},  {u"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tree.study->ContainsText(c.text), c.study) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(tree.seriesB->ContainsText(c.text), c.seriesB) << QString::fromUtf16(c.text).toStdString();
    }
}

// A failed load returns false and leaves the object unloaded, with neither file format nor
// geometry to read.
TEST(CollectionObject, LoadFromFileFailsCleanlyForMissingFile)
{
    TestDicomObject leaf(u"/nonexistent/file.dcm");
    EXPECT_FALSE(leaf.LoadFromFile(true, true));
    EXPECT_FALSE(leaf.IsLoaded());
    EXPECT_EQ(leaf.GetFileFormat(), nullptr);
    EXPECT_EQ(leaf.GetSharedGeometry(), nullptr);
}

} // namespace
