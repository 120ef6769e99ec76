// Cross-reference lines between the cells of a grid, the 3D cursor, object
// removal, filling the grid with a patient's series and the three planes of
// a series, on generated series with full patient geometry.
#include "tests/document/DocumentTestSupport.h"
#include "tests/document/SliceSeriesFixture.h"
#include "tests/document/SliceSeriesViews.h"
#include "tests/document/ViewTestHost.h"
#include "tests/import/ImportTestSupport.h"

#include "document/CrossReferenceLines.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/UITasks.h"
#include "graphics/CoordsMapping.h"
#include "graphics/ImageLayerRenderers.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "objects/MPRSeries.h"
#include "resources/ResourceIds.h"
#include "settings/Annotation.h"
#include "settings/DicomBrowser.h"
#include "settings/SettingsManager.h"
#include "tools/Tool.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Prefix of the generated UIDs: the suite adds ".1.n" for series n, ".2" for the study of "ot" and
// ".3.n" for the studies of the patients with 5, 7 and 9 series.
const std::string kStudy = "1.2.826.0.1.3680043.2.1143.720";

// A test window whose grid grows as the main window's does: 1 x 1, then a
// column or a row at a time, cells keeping their objects in row-major order.
class CGrowingHost : public CViewTestHost
{
public:
    explicit CGrowingHost(CQuorvantisDoc* doc) : CViewTestHost(doc, 1, 1) {}
    // The grid flag decides what the host reports. As a single window it has a main view and no
    // image views; as a grid it has image views and no main view.
    int GetLayoutKind() const override { return grid ? LayoutGrid : LayoutSingle; }
    bool HasGrid() const override { return grid; }
    IDocumentView* GetMainView() const override { return grid ? nullptr : View(0); }
    std::vector<IDocumentView*> GetImageViews() const override
    {
        if (!grid)
            return {};
        return std::vector<IDocumentView*>(views.begin(), views.end());
    }
    // Rebuilds every cell, so a view pointer or reference taken before the call dangles
    // afterwards. Callers have to fetch the cells again through View(i).
    IDocumentView* SetLayout(int kind, int newRows, int newColumns, bool) override
    {
        grid = kind == LayoutGrid;
        if (!grid)
            newRows = newColumns = 1;
        // The shown objects are collected before the views are deleted, since the views are the
        // only record here of what each cell showed.
        std::vector<CCollectionObject*> shown;
        for (CQuorvantisView* view : views)
            shown.push_back(view->GetShownObject());
        auto* layout = static_cast<QGridLayout*>(this->layout());
        for (CQuorvantisView* view : views)
            delete view;
        views.clear();
        rows = newRows;
        columns = newColumns;
        // A smaller layout can leave the active index past the last cell, and View(active) is
        // returned below, so the index falls back to the first cell.
        if (active >= rows * columns)
            active = 0;
        for (int i = 0; i < rows * columns; ++i) {
            auto* view = new CQuorvantisView(document, this);
            layout->addWidget(view, i / columns, i % columns);
            views.push_back(view);
        }
        // Objects go back by index, which keeps row-major order: in a step from 1 x 3 to 2 x 3 the
        // old three fill the top row. Empty cells stay empty, and objects beyond the new cell
        // count are not shown again.
        for (std::size_t i = 0; i < shown.size() && i < views.size(); ++i)
            if (shown[i])
                views[i]->SetObject(shown[i], false);
        resize(200 * columns, 160 * rows);
        // Lets pending layout and resize events reach the new views before the caller uses them.
        QApplication::processEvents();
        return View(active);
    }
    bool ActivateFirstEmptyView() override
    {
        if (!grid)
            return false;
        // Takes the first empty cell in row-major order and makes it active. A full grid returns
        // false and leaves the active cell as it was.
        for (std::size_t i = 0; i < views.size(); ++i)
            if (!views[i]->GetShownObject()) {
                active = int(i);
                return true;
            }
        return false;
    }
    bool grid = false;
};

} // namespace

// Study S of patient P1: "ax" 5 axial slices (z = -20 .. -12), "co" 8
// coronal slices (y = 0 .. 14), "sa" 8 sagittal slices (x = 0 .. 14). "tw":
// coronal slices of study S filed under another patient node (P1b). "ot":
// axial slices of another patient and study. Patients P5, P7 and P9 have 5,
// 7 and 9 one-slice series.
class CrossReference : public SliceSeriesViews
{
protected:
    // Runs once for the suite, so the tests share the written files, while SetUp opens the folder
    // anew for each test.
    static void SetUpTestSuite()
    {
        InstallImageLayerRenderers();
        folder = NewTestFolder(QStringLiteral("crossref"));
        int number = 0;
        // The running number gives each series its own number and UID. The ASSERT inside returns
        // from this lambda only, so a failed write is recorded but the remaining series are still
        // attempted.
        auto series = [&](const char* name, SliceSeriesSpec spec) {
            spec.name = name;
            spec.seriesNumber = ++number;
            spec.seriesUid = kStudy + ".1." + std::to_string(number);
            ASSERT_TRUE(WriteSliceSeries(folder, spec));
        };
        SliceSeriesSpec ax;
        ax.studyUid = kStudy;
        ax.slices = 5;
        ax.firstSlice = -20.0;
        series("ax", ax);
        // Copying a spec carries its study and patient over, which is what puts "ax", "co" and
        // "sa" under one patient and study.
        SliceSeriesSpec co = ax;
        co.plane = SliceSeriesSpec::Coronal;
        co.slices = 8;
        co.firstSlice = 0.0;
        series("co", co);
        SliceSeriesSpec sa = co;
        sa.plane = SliceSeriesSpec::Sagittal;
        series("sa", sa);
        // Keeps the study UID of "co" and changes the patient ID alone, so one study sits under
        // two patient nodes. Its four slices lie at y = 0 to 6.
        SliceSeriesSpec tw = co;
        tw.patientId = "P1b";
        tw.slices = 4;
        series("tw", tw);
        SliceSeriesSpec ot = ax;
        ot.patientId = "P2";
        ot.studyUid = kStudy + ".2";
        series("ot", ot);
        for (int count : {5, 7, 9}) {
            for (int i = 0; i < count; ++i) {
                SliceSeriesSpec g;
                g.patientId = "P" + std::to_string(count);
                g.studyUid = kStudy + ".3." + std::to_string(count);
                g.slices = 1;
                g.rows = g.columns = 8;
                // The slice index follows the series name in the object names, so the trailing
                // underscore turns series 0 of patient P5 into "g5_0_0", the name the tests look
                // up.
                const std::string name = "g" + std::to_string(count) + "_" + std::to_string(i) + "_";
                series(name.c_str(), g);
            }
        }
    }

    // The sum counts the images written above in the order ax, co, sa, tw, ot and then the
    // one-slice series, 51 in all. It has to change together with SetUpTestSuite.
    void SetUp() override { OpenFolder(folder, 5u + 8 + 8 + 4 + 5 + 5 + 7 + 9); }
    static settings::Annotation& Annotation() { return *settings::GetSettingsManager().GetAnnotation(); }

    // The client point of an image point of a view.
    static QPoint ClientPoint(CQuorvantisView& view, float x, float y)
    {
        // ImageToTarget converts the point in place. Rounding to whole client pixels shifts it by
        // up to half a pixel, so a position read back after a click can only be compared with a
        // tolerance.
        FloatPoint p{x, y};
        view.GetMapping().ImageToTarget(p);
        return QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
    }

    static inline QString folder;
};

TEST(CrossReferenceGeometry, SlabWidthIsTheSliceThicknessInTargetPixels)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The width is thickness over row spacing, as in 2.0 / 0.5 = 4 pixels. A zero, negative, NaN
    // or infinite spacing counts as 1, which leaves the thickness itself; plain division by
    // infinity would give a slab of width 0.
    struct Case {
        double thickness, rowSpacing, pixels;
    } const cases[] = {
        {2.0, 0.5, 4.0}, {3.0, 1.5, 2.0}, {2.0, 0.0, 2.0}, {2.0, -1.0, 2.0}, {2.0, std::nan(""), 2.0}, {2.0, inf, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thickness << " mm over " << c.rowSpacing);
        const double pixels = SlabThicknessPixels(c.thickness, c.rowSpacing);
        EXPECT_TRUE(std::isfinite(pixels));
        EXPECT_DOUBLE_EQ(pixels, c.pixels);
    }
}

TEST_F(CrossReference, LinesFollowTheActiveImageAndTheChosenKinds)
{
    struct Line {
        int kind, number;
    };
    struct Case {
        const char* name;
        bool current, boundary, intermediate;
        const char* active; // what view 0 (the active one) shows
        const char* other;  // what view 1 shows
        std::vector<Line> lines;
    };
    constexpr int C = kReferenceCurrent, I = kReferenceIntermediate, B = kReferenceBoundary;
    // Without intermediate lines the boundary lines come first and the current one last; with them
    // the list follows slice order. The end slices turn into intermediate lines when boundary is
    // off. With "ax0" active and only boundary on, slice 1 gets no line and slice 5 is left. The
    // "tw0" case shows that a shared study is enough, even across patient nodes.
    const Case cases[] = {
        {"defaults: boundary and current", true, true, false, "ax2", "co0", {{B, 1}, {B, 5}, {C, 3}}},
        {"only boundary, first image active: the last slice", false, true, false, "ax0", "co0", {{B, 5}}},
        {"only current", true, false, false, "ax3", "co0", {{C, 4}}},
        {"intermediate: every slice numbered",
         true,
         true,
         true,
         "ax2",
         "co0",
         {{B, 1}, {I, 2}, {C, 3}, {I, 4}, {B, 5}}},
        {"intermediate without boundary", true, false, true, "ax0", "co0", {{C, 1}, {I, 2}, {I, 3}, {I, 4}, {I, 5}}},
        {"another patient and study: none", true, true, true, "ax2", "ot0", {}},
        {"the same study under two patient nodes", true, false, false, "ax2", "tw0", {{C, 3}}},
        {"the same image: none", true, true, true, "ax2", "ax2", {}},
        {"parallel slices: none", true, true, true, "ax2", "ax4", {}},
        {"nothing in the active view: none", true, true, true, "", "co0", {}},
    };
    MakeHost(2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Annotation().SetShowCurrentCrossReferencingLines(c.current);
        Annotation().SetShowBoundaryCrossReferencingLines(c.boundary);
        Annotation().SetShowIntermediateCrossReferencingLines(c.intermediate);
        // Empties the active view so that nothing of the previous case remains. The case with an
        // empty name depends on this, because it skips the Show below.
        View(0).SetObject(nullptr, false);
        if (*c.active)
            Show(0, QString::fromLatin1(c.active));
        Show(1, QString::fromLatin1(c.other));
        const ReferenceLineList& lines = View(1).GetCrossReferenceLines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].kind, c.lines[i].kind) << i;
            EXPECT_EQ(lines[i].number, c.lines[i].number) << i;
            // Axial slice k (z = -20 + 2k) crosses the coronal image at row -z.
            const float row = float(20 - 2 * (c.lines[i].number - 1));
            // Worked through for slice number 3: 20 - 2 * 2 = 16, and that slice lies at z = -16.
            // Equal start and end rows mean the line is horizontal.
            EXPECT_NEAR(lines[i].start.y, row, 0.01f) << i;
            EXPECT_NEAR(lines[i].end.y, row, 0.01f) << i;
            // The absolute value leaves the direction of the line open. The line spans the 32
            // columns, with about one pixel of slack for where its ends are measured.
            EXPECT_NEAR(std::fabs(lines[i].end.x - lines[i].start.x), 32.0f, 1.01f) << i;
            EXPECT_DOUBLE_EQ(lines[i].thickness, 1.0) << i;
        }
        EXPECT_TRUE(View(0).GetCrossReferenceLines().empty()) << "the active view itself";
    }
}

TEST_F(CrossReference, StepsAndActivationRenewEveryCell)
{
    MakeHost(2, 2);
    Show(0, "ax1");
    Show(1, "co2");
    Show(2, "sa3");
    // Three lines are the two boundary lines and the current one. The current line comes last,
    // which is why back() is used for its number below.
    ASSERT_EQ(View(1).GetCrossReferenceLines().size(), 3u);
    ASSERT_EQ(View(2).GetCrossReferenceLines().size(), 3u);
    EXPECT_EQ(View(2).GetCrossReferenceLines().back().number, 2);

    // Stepping the active view moves every cell's current line.
    ASSERT_TRUE(View(0).ShowNext(false, 1, true, false));
    EXPECT_EQ(Shown(0), QStringLiteral("ax2"));
    EXPECT_EQ(View(1).GetCrossReferenceLines().back().number, 3);
    EXPECT_EQ(View(2).GetCrossReferenceLines().back().number, 3);

    // Another cell becomes active: the lines now show its slices.
    host->active = 1;
    View(1).OnActivateView(true);
    EXPECT_TRUE(View(1).GetCrossReferenceLines().empty());
    EXPECT_EQ(View(0).GetCrossReferenceLines().size(), 3u);
    EXPECT_EQ(View(0).GetCrossReferenceLines().back().number, 3) << "coronal slice 3 of 8";

    // A single view gets no lines.
    std::unique_ptr<CViewTestHost> single = std::make_unique<CViewTestHost>(&document, 1, 1);
    single->View(0)->SetObject(Object("co0"), false);
    EXPECT_TRUE(single->View(0)->GetCrossReferenceLines().empty());
    // The second host worked on the same document, so it is destroyed first and the document is
    // then pointed back at the fixture's own host.
    single.reset();
    document.SetFrame(host.get());
}

TEST_F(CrossReference, Cursor3DPressMovesTheOtherViewsAndReleaseHidesIt)
{
    MakeHost(2, 2);
    Show(0, "ax2"); // z = -16
    Show(1, "co0");
    Show(2, "sa0");
    Show(3, "ot0"); // another patient: moves, but nothing of it is near the point
    Shot("20-crossref-lines");

    auto& tool = CTool::Instance();
    CCommandUI state(ID_TOOL_CURSOR_3D);
    ASSERT_TRUE(View(0).OnUpdateCmdUI(state));
    EXPECT_TRUE(state.Enabled());
    ASSERT_TRUE(View(0).OnCmdMsg(ID_TOOL_CURSOR_3D));
    EXPECT_EQ(tool.GetKind(), kToolCursor3D);

    struct Case {
        const char* name;
        float x, y;                   // pressed point of the axial image (x = column, y = row)
        const char* coronal;          // where the coronal view goes
        const char* sagittal;         // and the sagittal one
        FloatPoint coronalPoint;      // the mark in the coronal image
        bool coronalOff, sagittalOff; // off-slice marks
    };
    // A press at column 10, row 6 of "ax2" is the point x = 10, y = 6, z = -16. Coronal slices lie
    // every 2 mm from y = 0, so y = 6 is "co3", and x = 10 is "sa5"; the coronal mark is at column
    // x and row -z, (10, 16). In the second case y = 30 is 16 mm past the last coronal slice at y
    // = 14, so that view remains on "co3". It is there because of the first case, so the order of
    // the cases matters.
    const Case cases[] = {
        {"inside both stacks", 10.0f, 6.0f, "co3", "sa5", {10.0f, 16.0f}, false, false},
        {"behind the coronal stack: no slice near, the view stays and marks it off-slice",
         4.0f,
         30.0f,
         "co3",
         "sa2",
         {4.0f, 16.0f},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = ClientPoint(View(0), c.x, c.y);
        QTest::mousePress(View(0).viewport(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(document.IsCursor3DOn());
        EXPECT_EQ(Shown(0), QStringLiteral("ax2")) << "the pressed view stays";
        EXPECT_EQ(Shown(1), QString::fromLatin1(c.coronal));
        EXPECT_EQ(Shown(2), QString::fromLatin1(c.sagittal));
        // The mode reaches all four views, including the one with another patient's image,
        // whatever slice they end up on.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(View(i).IsCursor3DMode()) << i;
        // The point is optional, so its presence is asserted before it is dereferenced.
        ASSERT_TRUE(View(0).GetCursor3DPoint());
        EXPECT_NEAR(View(0).GetCursor3DPoint()->x, c.x, 0.6f);
        EXPECT_NEAR(View(0).GetCursor3DPoint()->y, c.y, 0.6f);
        EXPECT_FALSE(View(0).IsCursor3DOffSlice());
        ASSERT_TRUE(View(1).GetCursor3DPoint());
        EXPECT_NEAR(View(1).GetCursor3DPoint()->x, c.coronalPoint.x, 0.6f);
        EXPECT_NEAR(View(1).GetCursor3DPoint()->y, c.coronalPoint.y, 0.6f);
        EXPECT_EQ(View(1).IsCursor3DOffSlice(), c.coronalOff);
        ASSERT_TRUE(View(2).GetCursor3DPoint());
        EXPECT_EQ(View(2).IsCursor3DOffSlice(), c.sagittalOff);
        Shot("20-cursor3d");

        QTest::mouseRelease(View(0).viewport(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(document.IsCursor3DOn());
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(View(i).IsCursor3DMode()) << i;
            EXPECT_FALSE(View(i).GetCursor3DPoint()) << i;
        }
    }
}

TEST_F(CrossReference, RemovalTakesEmptiedParentsAndReformattedSlicesAlong)
{
    MakeHost(1, 2);
    Show(0, "sa0");
    ASSERT_TRUE(View(0).CanShowMprPlanes());
    // Swaps the native sagittal slice in the view for one reformatted from its series, which is
    // what ties this view to the removal further down.
    View(0).ShowMprPlane(FrameGeometry::Axial);
    CDicomSeries* axial = GetParentSeries(View(0).GetShownObject());
    ASSERT_TRUE(axial && axial->reconstructed);
    Show(1, "tw0");

    CRecordingObserver observer;
    document.Attach(&observer);
    const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
    // Taken before any removal, as the baseline for telling when a patient node disappears.
    const std::size_t patients = container->GetPatients().size();

    // The sagittal series goes: the view showing its reformatted slice lets go.
    CDicomSeries* sagittal = GetParentSeries(Object("sa0"));
    EXPECT_TRUE(document.RemoveObject(sagittal));
    EXPECT_EQ(View(0).GetShownObject(), nullptr);
    // Eight removals are reported, one for each image of the sagittal series. The patient count
    // stays the same because "ax" and "co" still hang under that patient.
    EXPECT_EQ(observer.Count(HintObjectRemoved), 8);
    EXPECT_EQ(container->GetPatients().size(), patients);

    // Image by image: the last one takes its series, study and patient.
    CDicomPatient* twin = GetParentPatient(Object("tw0"));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CCollectionObject* image = Object(QStringLiteral("tw%1").arg(i));
        // Has to be fetched while the image still exists, since the parent is reached through it.
        CDicomSeries* series = GetParentSeries(image);
        EXPECT_TRUE(document.RemoveObject(image));
        if (i == 0)
            EXPECT_EQ(View(1).GetShownObject(), nullptr) << "the view showing it dropped it";
        // The fourth removal takes the series along, so the series pointer may be read only after
        // the first three, when 3, 2 and 1 images are left.
        if (i < 3) {
            EXPECT_EQ(series->GetChildCount(), std::uint64_t(3 - i));
            EXPECT_EQ(container->GetPatients().size(), patients);
        }
    }
    EXPECT_EQ(container->GetPatients().size(), patients - 1);
    for (const auto& patient : container->GetPatients())
        EXPECT_NE(patient.get(), twin);
    // The count runs on from the eight sagittal images: four more for "tw", and none extra for the
    // series, study and patient that went with the last one.
    EXPECT_EQ(observer.Count(HintObjectRemoved), 12);

    EXPECT_FALSE(document.RemoveObject(nullptr));
    document.Detach(&observer);
}

TEST(DocumentRemoval, ALonePictureGivesANewEmptyContainer)
{
    const QString path = QDir(NewTestFolder(QStringLiteral("lonepicture"))).filePath(QStringLiteral("p.png"));
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(path));
    CQuorvantisDoc document;
    document.OnOpenDocument({path});
    // Loading is finished only when no thread runs and no task waits for the UI thread, so both
    // are checked before the container is read.
    ASSERT_TRUE(DrainUntil([&] { return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0; }));
    CCollectionObject* lone = document.GetMainContainer().get();
    ASSERT_NE(lone, nullptr);
    // A lone picture is itself the main container, with no patient tree around it. Removing it
    // therefore leaves no parent to empty, which is the case this test is about.
    ASSERT_EQ(lone->GetType(), CollectionTypeCommonImage);

    CRecordingObserver observer;
    document.Attach(&observer);
    // The lone pointer is not to be used after this call; the container is read from the document
    // again.
    document.RemoveObject(lone);
    const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
    ASSERT_NE(container, nullptr) << "a new, empty container";
    EXPECT_EQ(container->GetChildCount(), 0u);
    EXPECT_EQ(observer.Count(HintObjectRemoved), 1);
    document.Detach(&observer);
    document.OnCloseDocument();
}

TEST_F(CrossReference, OpenAllSeriesFillsTheGrowingGrid)
{
    struct Case {
        const char* first; // an image of the patient
        int rows, columns, shown;
    };
    // The expected grid is not always the tightest one. Eight cells in 2 x 4 are too few for nine
    // series, and another row makes 3 x 4 with three cells left empty, although 3 x 3 would have
    // fitted. For "ax0" three series are expected: "tw" shares the study but belongs to another
    // patient node.
    const Case cases[] = {{"g5_0_0", 2, 3, 5}, {"g7_0_0", 2, 4, 7}, {"g9_0_0", 3, 4, 9}, {"ax0", 1, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        CFakeFrame frame;
        document.SetFrame(&frame);
        CRecordingObserver observer;
        document.Attach(&observer);
        document.OpenAllSeriesOfPatient(Object(QString::fromLatin1(c.first)));
        EXPECT_EQ(frame.layout, IDocumentFrame::LayoutGrid);
        EXPECT_EQ(frame.rows, c.rows);
        EXPECT_EQ(frame.columns, c.columns);
        int shown = 0;
        for (CFakeView* cell : frame.cells)
            shown += cell->shown ? 1 : 0;
        EXPECT_EQ(shown, c.shown);
        // One change is reported for each filled cell, so the empty cells of the grid add nothing
        // to the count.
        EXPECT_EQ(observer.Count(HintCurrentObjectChanged), c.shown);
        // Tree order: the first cell shows the first series' first object.
        EXPECT_EQ(frame.cells.front()->shown,
                  GetPatientSeries(Object(QString::fromLatin1(c.first))).front()->GetFirstObject());
        document.Detach(&observer);
        // The frame and the observer are locals of this iteration, so the document has to let go
        // of both before they are destroyed.
        document.SetFrame(nullptr);
    }
    // A node outside any patient shows nothing and leaves the layout alone.
    CFakeFrame frame;
    document.SetFrame(&frame);
    document.OpenAllSeriesOfPatient(nullptr);
    EXPECT_TRUE(frame.layoutCalls.empty());
    document.SetFrame(nullptr);
}

TEST_F(CrossReference, AllPlanesOfANativeSagittalSeries)
{
    // The fixture's host pointer takes ownership, and the reference keeps the derived type within
    // reach for its row, column and active members.
    auto growing = std::make_unique<CGrowingHost>(&document);
    CGrowingHost& frame = *growing;
    host = std::move(growing);
    frame.show();
    Show(0, "sa3");
    EXPECT_TRUE(document.CanShowAllPlanes());
    document.ShowAllPlanes();
    ASSERT_EQ(frame.rows, 1);
    ASSERT_EQ(frame.columns, 3);
    CDicomSeries* native = GetParentSeries(Object("sa3"));
    // The cells run axial, coronal, sagittal. For this series the third is the native plane, so
    // just the first two hold reformatted series that point back to it as their source.
    const int expected[] = {FrameGeometry::Axial, FrameGeometry::Coronal, FrameGeometry::Sagittal};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto* shown = dynamic_cast<CDicomObject*>(View(i).GetShownObject());
        ASSERT_NE(shown, nullptr);
        CDicomSeries* series = GetParentSeries(shown);
        ASSERT_NE(series, nullptr);
        EXPECT_EQ(series->GetOrientation(), expected[i]);
        EXPECT_EQ(series == native, i == 2) << "reformats beside the native images";
        if (i < 2)
            EXPECT_EQ(series->sourceSeries, native);
    }
    // The native cell keeps the slice that was on screen before, not the first one of the series.
    EXPECT_EQ(Shown(2), QStringLiteral("sa3"));

    // A single slice makes no volume: the command is off.
    frame.active = 0;
    Show(0, "g5_0_0");
    EXPECT_FALSE(document.CanShowAllPlanes());
}

TEST_F(CrossReference, SortingReordersTheSeriesOfTheShownContainer)
{
    CFakeFrame frame;
    document.SetFrame(&frame);
    // The document finds the container to sort through the image the frame shows, so a cell needs
    // one before ResortCurrentContainerSeries is called.
    frame.cells.front()->shown = Object("ax2");
    CDicomSeries* series = GetParentSeries(Object("ax2"));
    settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    // Reads the file names from the series at each call, without their extensions, so the same
    // lambda shows the order before and after a sort.
    const auto order = [&] {
        QStringList names;
        for (const auto& object : series->GetObjects())
            names << object->GetFileName().section('.', 0, 0);
        return names.join(' ');
    };
    EXPECT_EQ(order(), QStringLiteral("ax0 ax1 ax2 ax3 ax4"));
    browser->SetSortSeriesBy(1); // instance number, descending
    document.ResortCurrentContainerSeries();
    EXPECT_EQ(order(), QStringLiteral("ax4 ax3 ax2 ax1 ax0"));
    // Setting 0 brings back the ascending order that was found before the setting was touched.
    browser->SetSortSeriesBy(0);
    document.ResortCurrentContainerSeries();
    EXPECT_EQ(order(), QStringLiteral("ax0 ax1 ax2 ax3 ax4"));
    document.SetFrame(nullptr);
}
