/*
 * Runs ShowObject of the document against a fake frame and checks which cell receives the object,
 * when the grid grows, and what becomes of the title and the current object. The fixture loads two
 * images and only then attaches the frame, so the tests start from an empty single view. With true
 * as second argument a full layout is enlarged to make room; with false the object goes into the
 * view that is there. Results are read back from the fake's cells, title and recorded layout
 * calls.
 */
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"

#include <gtest/gtest.h>

namespace {

// A document holding one patient with one study of one CT series of two
// images, loaded from a generated folder.
class ShowObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString folder = WritePatientsFolder(QStringLiteral("show"), 1, 2);
        m_document.OnOpenDocument({folder});
        // Loading goes on in threads and in tasks queued for the UI thread, so both have to be
        // finished and both images counted before a test may use the container. Container() is
        // tested before it is dereferenced because the cast can give null.
        ASSERT_TRUE(DrainUntil([&] {
            return !m_document.HasRunningThreads() && PendingUIThreadTaskCount() == 0 && Container() &&
                   Container()->GetObjectCount() == 2;
        }));
        m_frame.cells.front()->shown = nullptr; // start from an empty single view
        m_document.SetFrame(&m_frame);
    }
    // m_frame is declared after m_document and so is destroyed first; detaching here keeps the
    // document from holding a pointer to a dead frame.
    void TearDown() override { m_document.SetFrame(nullptr); }

    CDicomContainer* Container() const { return dynamic_cast<CDicomContainer*>(m_document.GetMainContainer().get()); }
    // Valid only after SetUp has succeeded, since neither the patient nor the study is checked.
    // The pointer is borrowed from the container.
    CDicomStudy* Study() const { return Container()->GetFirstPatient()->GetStudies().front().get(); }
    CDicomObject* First() const { return Container()->GetFirstObject(); }

    CQuorvantisDoc m_document;
    CFakeFrame m_frame;
};

TEST_F(ShowObject, ANodeShowsItsFirstLeaf)
{
    m_document.ShowObject(Study(), false);
    EXPECT_EQ(m_frame.cells.front()->shown, First());
    EXPECT_EQ(m_document.GetCurrentObject(), First());
    EXPECT_EQ(m_frame.title, First()->GetFileName());
}

TEST_F(ShowObject, AnEmptySeriesLeavesTheViewsAndClearsTheTitle)
{
    m_document.ShowObject(First(), false);
    CDicomSeries empty;
    m_frame.title = QStringLiteral("before");
    // Counting the sets also catches a view that is given the same object again, which comparing
    // the shown pointer would miss.
    const int sets = m_frame.cells.front()->setCount;
    m_document.ShowObject(&empty, true);
    EXPECT_EQ(m_frame.cells.front()->setCount, sets);
    EXPECT_EQ(m_frame.cells.front()->shown, First());
    EXPECT_TRUE(m_frame.layoutCalls.empty());
    EXPECT_EQ(m_frame.title, QString());
    EXPECT_EQ(m_document.GetTitle(), QString());
}

TEST_F(ShowObject, MakingRoomGrowsTheGrid)
{
    struct Case {
        const char* what;
        int rows, columns; // 0: a single view
        int newRows, newColumns;
    };
    // A column is added to 1x1 and 2x3, but a full 2x4 gets a third row instead of a fifth column.
    const Case cases[] = {
        {"a single view becomes 1x2", 0, 0, 1, 2},
        {"a full 2x3 grid becomes 2x4", 2, 3, 2, 4},
        {"a full 2x4 grid becomes 3x4", 2, 4, 3, 4},
        {"a full 1x1 grid becomes 1x2", 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeFrame grid;
        m_document.SetFrame(&grid);
        if (c.rows > 0) {
            grid.SetLayout(IDocumentFrame::LayoutGrid, c.rows, c.columns, true);
            // The fake records the test's own SetLayout too; clearing it leaves just the calls
            // made by ShowObject.
            grid.layoutCalls.clear();
        }
        // Filling with the last object leaves no cell free and makes First() easy to tell apart.
        grid.FillCells(Container()->GetLastObject());
        m_document.ShowObject(First(), true);
        ASSERT_EQ(grid.layoutCalls.size(), 1u);
        EXPECT_EQ(grid.layoutCalls.front(), (std::vector<int>{IDocumentFrame::LayoutGrid, c.newRows, c.newColumns}));
        // The object lands in the first new cell, the others keep theirs.
        const int firstNew = c.rows > 0 ? c.rows * c.columns : 1;
        EXPECT_EQ(grid.active, firstNew);
        EXPECT_EQ(grid.cells.at(std::size_t(firstNew))->shown, First());
        EXPECT_EQ(grid.cells.front()->shown, Container()->GetLastObject());
        // The local grid ends with this pass of the loop, so the document has to let go of it
        // first.
        m_document.SetFrame(nullptr);
    }
}

TEST_F(ShowObject, AGridWithAnEmptyCellDoesNotGrow)
{
    m_frame.SetLayout(IDocumentFrame::LayoutGrid, 2, 2, true);
    m_frame.layoutCalls.clear();
    m_frame.FillCells(Container()->GetLastObject());
    // One free cell among four is enough: the object goes there and the layout stays 2x2, even
    // though room was asked for.
    m_frame.cells[2]->shown = nullptr;
    m_document.ShowObject(First(), true);
    EXPECT_TRUE(m_frame.layoutCalls.empty());
    EXPECT_EQ(m_frame.cells[2]->shown, First());
}

TEST_F(ShowObject, FromTheDatabaseTabTheImageTabComesBack)
{
    m_frame.databaseTab = true;
    EXPECT_EQ(m_document.GetCurrentObject(), nullptr);
    // The test does not reset databaseTab itself, so ShowObject has to bring the image tab back
    // before the object can be seen.
    m_document.ShowObject(First(), false);
    EXPECT_FALSE(m_frame.databaseTab);
    EXPECT_EQ(m_frame.cells.front()->shown, First());
}

TEST(Document, WithoutAFrameThereIsNoCurrentObject)
{
    // This document gets neither a frame nor a folder, so the getters have to answer null instead
    // of reaching for a view.
    CQuorvantisDoc document;
    EXPECT_EQ(document.GetCurrentObject(), nullptr);
    EXPECT_EQ(document.GetCurrentDCMImageObject(), nullptr);
    document.ShowObject(nullptr, true); // nothing to touch
    EXPECT_EQ(document.GetTitle(), QString());
}

} // namespace
