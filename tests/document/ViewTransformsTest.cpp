// The document's image commands with real views: restoring a reformatted
// image while other cells show its plane, and the clipboard pictures of a
// view and of a grid.
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/SliceSeriesFixture.h"
#include "tests/document/ViewTestHost.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/MPRBuild.h"

#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "document/ui/ViewClipboard.h"
#include "foundation/UITasks.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "objects/MPRSeries.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr int kPlaneCoronal = 40614;

// One axial volume v0..v39 (24 x 24 pixels, 1 mm apart).
class ViewTransforms : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("viewtransforms"));
        SliceSeriesSpec v;
        v.name = "v";
        v.slices = 40;
        v.rows = v.columns = 24;
        v.sliceStep = 1.0;
        ASSERT_TRUE(WriteSliceSeries(folder, v));
    }
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        InstallMPRSeriesFactory();
        ASSERT_TRUE(LoadTestFolder(document, folder, 40));
        const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
        ASSERT_NE(container, nullptr);
        for (CDicomObject* object : AllObjects(*container))
            objects[object->GetFileName().section('.', 0, 0)] = object;
    }
    void TearDown() override
    {
        document.WaitForSeriesTransforms();
        host.reset();
        SetMPRSeriesFactory({});
    }
    void MakeHost(int rows, int columns)
    {
        host = std::make_unique<CViewTestHost>(&document, rows, columns);
        host->resize(200 * columns, 160 * rows);
        host->show();
        QApplication::processEvents();
    }
    CQuorvantisView& View(int i) { return *host->View(i); }
    void Show(int view, CCollectionObject* object)
    {
        View(view).SetObject(object, false);
        if (auto* image = dynamic_cast<CDCMImageObject*>(object))
            image->WaitForLoader();
    }

    static inline QString folder;
    CQuorvantisDoc document;
    std::unique_ptr<CViewTestHost> host;
    std::map<QString, CCollectionObject*> objects;
};

} // namespace

TEST_F(ViewTransforms, RestoringAReformattedImageRebuildsItsPlaneAfterEveryCellLetGo)
{
    // A plane builds its other slices on a thread of its own, and the image
    // the restore shows is the middle of the slices there by then: each plane
    // is built whole before the command goes on, so the middle is the same
    // on a busy machine as on an idle one.
    SetMPRSeriesFactory([](CDicomSeries* series, int orientation, int parameter) {
        std::unique_ptr<CDicomSeries> plane =
            CreateMPRSeries(series, static_cast<FrameGeometry::FrameOrientation>(orientation), parameter);
        if (plane)
            WaitForMPRBuild(*plane);
        return plane;
    });
    MakeHost(1, 2);
    CDicomSeries* source = GetParentSeries(objects.at(QStringLiteral("v20")));
    Show(0, objects.at(QStringLiteral("v20")));
    ASSERT_TRUE(View(0).OnCmdMsg(kPlaneCoronal));
    CCollectionObject* reformatted = View(0).GetShownObject();
    ASSERT_TRUE(source->mprCoronal);
    ASSERT_EQ(GetParentSeries(reformatted), source->mprCoronal.get());
    Show(1, source->mprCoronal->GetObjectAt(0));

    // A filter pass over the plane may still run when Clear deletes it.
    ASSERT_EQ(document.RunFilterCommand(ID_FILTER_BLUR_MORE), CQuorvantisDoc::TransformResult::Applied);
    ASSERT_TRUE(document.CanRunFilterCommand(ID_FILTER_CLEAR));
    EXPECT_EQ(document.RunFilterCommand(ID_FILTER_CLEAR), CQuorvantisDoc::TransformResult::Applied);

    EXPECT_EQ(View(1).GetShownObject(), nullptr); // let go before the plane went
    auto* rebuilt = dynamic_cast<CDCMImageObject*>(View(0).GetShownObject());
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_TRUE(source->mprCoronal);
    EXPECT_EQ(GetParentSeries(rebuilt), source->mprCoronal.get());
    EXPECT_EQ(source->mprCoronal->GetObjectNumber(rebuilt), source->mprCoronal->GetChildCount() / 2 + 1);
    EXPECT_FALSE(rebuilt->IsFiltered());
    EXPECT_FALSE(document.CanRunFilterCommand(ID_FILTER_CLEAR));
}

TEST_F(ViewTransforms, ClipboardPicturesOfAViewAndOfAGridWithAnEmptyCell)
{
    MakeHost(2, 3);
    // Every cell but the middle one of the top row shows an image.
    const char* shown[] = {"v5", nullptr, "v10", "v15", "v20", "v25"};
    std::vector<CQuorvantisView*> cells;
    for (int i = 0; i < 6; ++i) {
        if (shown[i])
            Show(i, objects.at(QString::fromLatin1(shown[i])));
        cells.push_back(&View(i));
    }
    QApplication::processEvents();

    const QImage single = RenderViewForClipboard(&View(0));
    ASSERT_FALSE(single.isNull());
    EXPECT_EQ(single.size(), View(0).Canvas()->size());
    EXPECT_TRUE(RenderViewForClipboard(&View(1)).isNull());
    EXPECT_TRUE(RenderViewForClipboard(nullptr).isNull());

    const QSize client(600, 320);
    const QImage grid = RenderGridForClipboard(client, 2, 3, cells);
    ASSERT_EQ(grid.size(), client);
    int drawn = 0;
    for (int i = 0; i < 6; ++i) {
        const QPoint origin(200 * (i % 3), 160 * (i / 3));
        const QImage cell = RenderViewForClipboard(&View(i));
        if (!shown[i]) {
            ASSERT_TRUE(cell.isNull());
            // Black where the empty cell is (the renderings are unscaled and
            // may be narrower than the cell, so only its middle is checked).
            EXPECT_EQ(grid.pixelColor(origin + QPoint(100, 80)), QColor(Qt::black));
            continue;
        }
        ++drawn;
        ASSERT_FALSE(cell.isNull()) << i;
        const QRect area(origin, cell.size().boundedTo(QSize(200, 160)));
        EXPECT_EQ(grid.copy(area).convertToFormat(QImage::Format_RGB32),
                  cell.copy(QRect(QPoint(0, 0), area.size())).convertToFormat(QImage::Format_RGB32))
            << i;
    }
    EXPECT_EQ(drawn, 5);
}
