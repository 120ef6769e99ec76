// The main window as a user meets it, offscreen: bars, panes, controls and
// status panes of a new window, the image area's layouts and full screen,
// the status bar's job display, the pop-up menus' generated items, the
// splash window and the number edit.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/frame/CustomizeDlg.h"
#include "app/frame/ImageCellFactory.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "app/frame/QuorvantisApp.h"
#include "app/options/OptionDlg.h"
#include "app/start/SimpleSplashWnd.h"
#include "document/FrameServices.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "foundation/ui/QVNumberEdit.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "foundation/ui/QVToolbarEditBoxButton.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "model/DicomSeries.h"
#include "platform/Profile.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/OptionPage.h"
#include "platform/ui/OptionPageRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/Animation.h"
#include "settings/Application.h"
#include "settings/CustomWindowLevels.h"
#include "settings/DicomServer.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QSlider>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

// An image cell that only remembers what it was given.
class CTestCell : public QWidget, public IDocumentView, public IFrameIndexedView
{
public:
    // The kind is fixed at construction and defaults to an image view; the report factory of
    // FrameFixture passes StructuredReport instead. The parent goes to QWidget, so the cell is
    // destroyed with the pane or window that holds it.
    explicit CTestCell(QWidget* parent, Kind kind = Kind::Image) : QWidget(parent), kind(kind) {}
    Kind GetViewKind() const override { return kind; }
    CCollectionObject* GetShownObject() const override { return shown; }
    // Stores the bare pointer without owning it or looking into it, which is why the empty series
    // made by Objects() are enough. Null means an empty cell.
    void SetObject(CCollectionObject* object) override { shown = object; }
    int GetShownFrame() const override { return frame; }
    // Takes any number unchecked, so a test can see that the window itself carried the frame index
    // from one cell to the next.
    void SetShownFrame(int f) override { frame = f; }

    // The fields are public because the tests put objects straight into a cell and read them back,
    // without going through SetObject.
    Kind kind;
    CCollectionObject* shown = nullptr;
    int frame = 0;
};

// A running application with test cells in its windows.
struct FrameFixture {
    // The member scoped is constructed before this body runs, so the application already exists
    // when the settings are reset and the factories are set. Settings a test wants in a new window
    // must be changed after this and before NewFrame().
    FrameFixture()
    {
        // Every section present, as after start-up.
        settings::GetSettingsManager().ResetToDefaults();
        // The factories are process-wide, not part of a window. They are set here, before a window
        // can be made through NewFrame(), so that the image area gets cells that Cell() can cast
        // to CTestCell.
        SetImageCellFactory([](CQuorvantisDoc*, QWidget* parent) { return new CTestCell(parent); });
        SetReportCellFactory([](CQuorvantisDoc*, QWidget* parent) {
            return new CTestCell(parent, IDocumentView::Kind::StructuredReport);
        });
    }
    ~FrameFixture()
    {
        // Clears the global factories so that a later test in the same process does not get test
        // cells. This body runs before scoped is destroyed, so the application is still there at
        // this point.
        SetImageCellFactory({});
        SetReportCellFactory({});
    }
    CMainFrame* NewFrame()
    {
        CMainFrame* frame = scoped.app.OnFileNewWindow();
        // One round of events delivers the posted show and layout events, so that a test can read
        // geometry and visibility straight after the call. A null frame is returned as it is, for
        // the test to assert on.
        QCoreApplication::processEvents();
        return frame;
    }
    ScopedApp scoped;
};

// Row and column count from 0. The splitter is used unchecked, so a grid layout must be showing; a
// pane that is not a CTestCell gives null through the cast.
CTestCell* Cell(CMainFrame* frame, int row, int column)
{
    return dynamic_cast<CTestCell*>(frame->GetSplitter()->GetPane(row, column));
}

// Fake objects to carry between cells; only their addresses matter.
std::vector<std::unique_ptr<CDicomSeries>> Objects(int count)
{
    // The vector owns the series while the cells hold bare pointers, so it has to live as long as
    // a test compares them. Holding them by unique_ptr also keeps their addresses fixed while the
    // vector grows.
    std::vector<std::unique_ptr<CDicomSeries>> objects;
    for (int i = 0; i < count; ++i)
        objects.push_back(std::make_unique<CDicomSeries>());
    return objects;
}

QStringList ComboTexts(CQVToolbarComboBoxButton* combo)
{
    QStringList texts;
    // The combo is tested in the loop condition before it is used, so a combo FindCombo() did not
    // find gives an empty list and a failed comparison rather than a crash.
    for (int i = 0; combo && i < combo->Combo()->count(); ++i)
        texts << combo->Combo()->itemText(i);
    return texts;
}

// The menu of the menu bar holding the command, or its place when the
// command is a placeholder.
QMenu* MenuHolding(CMainFrame* frame, int commandId)
{
    CCommandRouter* router = frame->GetRouter();
    QAction* action = router->Action(commandId);
    // The search takes in nested sub-menus, as findChildren is recursive, and the first match
    // wins. The second test is needed because a placeholder command may not be among the menu's
    // actions; the router then knows its place.
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        if (menu->actions().contains(action) || router->Placeholder(menu, commandId))
            return menu;
    return nullptr;
}

std::vector<int> GeneratedIds(QMenu* menu)
{
    std::vector<int> ids;
    // Items made when a menu opens are told apart by the dynamic property "qvGenerated" and carry
    // their command in "qvCommand". Separators are skipped and menu order is kept, so comparing
    // with an expected vector checks the order and catches duplicates too.
    for (QAction* action : menu->actions())
        if (action->property("qvGenerated").isValid() && !action->isSeparator())
            ids.push_back(action->property("qvCommand").toInt());
    return ids;
}

// Sends a press and a release straight to the widget. sendEvent returns after the event has been
// handled, so the result can be checked at once, and the target needs neither focus nor an active
// window.
void KeyClick(QWidget* target, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

void TypeText(QWidget* target, const QString& text)
{
    // Qt's key codes for letters are those of the capitals, so 'a' (0x61) is sent as key 0x41
    // while the text stays "a". Digits and punctuation such as '1' or ',' have their own character
    // code as key code.
    for (QChar c : text)
        KeyClick(target, c.unicode() >= 'a' && c.unicode() <= 'z' ? c.toUpper().unicode() : c.unicode(), QString(c));
}

void Wait(int ms)
{
    // A nested event loop, not a sleep: the program's own timers and paints must go on while the
    // test waits. The loop ends when the single shot fires, so the wait may last longer than asked
    // on a busy machine.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// --- A new window -------------------------------------------------------------------

TEST(MainFrame, NewWindowBarsPanesControlsAndStatusPanes)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    ASSERT_TRUE(frame);

    // Two rows of toolbars, left to right.
    const auto bar = [&](CMainFrame::ToolBarIndex i) { return frame->GetToolBar(i)->geometry(); };
    const std::vector<CMainFrame::ToolBarIndex> first = {CMainFrame::Standard, CMainFrame::View, CMainFrame::Measure,
                                                         CMainFrame::Windowing, CMainFrame::Orientation};
    const std::vector<CMainFrame::ToolBarIndex> second = {CMainFrame::Cine, CMainFrame::Layout,
                                                          CMainFrame::Reconstruction};
    // Each bar is compared with the first of its row for height and with its left neighbour for
    // position, so the lists above must be in the order the user sees. The comparison of Cine with
    // Standard below then puts the second row under the first.
    for (const auto& row : {first, second})
        for (size_t i = 1; i < row.size(); ++i) {
            EXPECT_EQ(bar(row[i]).y(), bar(row[0]).y()) << row[i];
            EXPECT_GT(bar(row[i]).x(), bar(row[i - 1]).x()) << row[i];
        }
    EXPECT_GT(bar(CMainFrame::Cine).y(), bar(CMainFrame::Standard).y());
    EXPECT_EQ(frame->GetToolBar(CMainFrame::Measure)->actions().size(), 14);

    // Controls.
    EXPECT_EQ(ComboTexts(frame->FindCombo(ID_WL_APPLY_PRESET)), (QStringList{"Default", "Full dynamic"}));
    EXPECT_EQ(frame->FindCombo(ID_WL_APPLY_PRESET)->GetCurSel(), 0);
    EXPECT_EQ(ComboTexts(frame->FindCombo(ID_CINE_SOURCE)),
              (QStringList{"Current image", "Current series", "Current study", "Current patient", "All patients"}));
    const settings::Animation* animation = settings::GetSettingsManager().GetAnimation();
    // The stored target is used directly as the row of the combo, so the order of the five texts
    // above must match the values of the setting. Without an animation section row 1, "Current
    // series", is expected.
    EXPECT_EQ(frame->FindCombo(ID_CINE_SOURCE)->GetCurSel(), animation ? int(animation->target) : 1);
    EXPECT_EQ(frame->FindCombo(ID_MPR_PLANE)->GetText(), QStringLiteral("Coronal"));
    // The casts to int give the braced list a single element type, which the range-based loop
    // needs to deduce it. The same is done wherever command ids are listed this way.
    for (int id : {int(ID_APPLY_COLOR_MAP), int(ID_FUSION_COLOR)}) {
        EXPECT_EQ(ComboTexts(frame->FindCombo(id)).size(), 23) << id;
        EXPECT_EQ(frame->FindCombo(id)->GetText(), QStringLiteral("None")) << id;
    }

    // Panes: browser left and shown, tags right, network bottom and hidden.
    EXPECT_EQ(frame->dockWidgetArea(frame->GetBrowserPane()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(frame->dockWidgetArea(frame->GetTagsPane()), Qt::RightDockWidgetArea);
    EXPECT_EQ(frame->dockWidgetArea(frame->GetNetworkPane()), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(frame->GetBrowserPane()->isVisible());
    EXPECT_TRUE(frame->GetTagsPane()->isVisible());
    EXPECT_FALSE(frame->GetNetworkPane()->isVisible());
    EXPECT_EQ(frame->GetBrowserPane()->windowTitle(), QStringLiteral("DICOM browser"));

    // Status panes in order; without a view the image panes are empty and
    // the sliders off.
    CQVStatusBar* status = frame->GetStatusBar();
    std::vector<int> order;
    for (int id : {int(ID_INDICATOR_PLANE), int(ID_INDICATOR_IMAGE_SIZE), int(ID_INDICATOR_CALIBRATION),
                   int(ID_VIEW_ZOOM_LEVEL)}) {
        ASSERT_TRUE(status->Element(id)) << id;
        // mapTo gives the left edge in the status bar's own coordinates, whatever widgets lie
        // between the pane and the bar. The positions are collected in the expected order, so a
        // sorted list means the panes stand that way.
        order.push_back(status->Element(id)->mapTo(status, QPoint()).x());
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(status->PaneText(ID_VIEW_ZOOM_LEVEL), QStringLiteral("100%"));
    EXPECT_EQ(status->ZoomSlider()->minimum(), 0);
    EXPECT_EQ(status->ZoomSlider()->maximum(), 400);
    // Puts a text in first, so that the idle pass has to clear it. Without this line a pane that
    // was never written to would pass the check as well.
    status->SetPaneText(ID_INDICATOR_PLANE, QStringLiteral("stale"));
    frame->OnIdleUpdateCmdUI();
    for (int id : {int(ID_INDICATOR_PLANE), int(ID_INDICATOR_IMAGE_SIZE), int(ID_INDICATOR_CALIBRATION)})
        EXPECT_EQ(status->PaneText(id), QString()) << id;
    EXPECT_EQ(status->PaneText(ID_VIEW_ZOOM_LEVEL), QStringLiteral("100%"));
    EXPECT_TRUE(status->Element(ID_VIEW_ZOOM_LEVEL)->isVisible());
    EXPECT_LE(frame->width(), 1600);
    for (auto* slider : frame->findChildren<CToolbarSliderItem*>())
        EXPECT_FALSE(slider->isEnabled()) << slider->CommandId();
}

TEST(MainFrame, CineFpsAndFusionOpacityBoxes)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    struct FpsCase {
        int fps;
        const char* text;
    };
    // Values from 1 to 100 are shown as they are; 0, -1 and 101 lie just outside or below that
    // range and leave the box empty instead of being clamped to the nearest limit.
    for (const FpsCase& c : {FpsCase{0, ""}, {-1, ""}, {101, ""}, {1, "1"}, {100, "100"}}) {
        frame->SetCineFpsText(c.fps);
        // CopiesIn returns a list, as the same box may stand in a window more than once; the first
        // is read. The call to first() relies on the list not being empty.
        EXPECT_EQ(CQVToolbarEditBoxButton::CopiesIn(ID_CINE_FPS_EDIT, frame).first()->GetContents(),
                  QString::fromLatin1(c.text))
            << c.fps;
    }
    struct OpacityCase {
        unsigned percent;
        int slider;
        const char* text;
    };
    // The order matters: 100 fills the box and the slider, so the following 101 must really reset
    // both, to 0 and an empty text. The parameter is unsigned, so -5 arrives as 4294967291 and is
    // refused as too large, like 101.
    for (const OpacityCase& c : {OpacityCase{100, 100, "100"}, {101, 0, ""}, {unsigned(-5), 0, ""}, {40, 40, "40"}}) {
        frame->SetFusionOpacity(c.percent);
        CToolbarSliderItem* slider = nullptr;
        // The window has several slider items, so the right one is picked by its command. The
        // search is repeated for each case and starts from null, which the assertion below then
        // catches.
        for (auto* item : frame->findChildren<CToolbarSliderItem*>())
            if (item->CommandId() == ID_FUSION_OPACITY)
                slider = item;
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->GetPosition(), c.slider) << c.percent;
        EXPECT_EQ(CQVToolbarEditBoxButton::CopiesIn(ID_FUSION_OPACITY_EDIT, frame).first()->GetContents(),
                  QString::fromLatin1(c.text))
            << c.percent;
    }
}

TEST(MainFrame, TitleAndNoticeFollowTheNoticePosition)
{
    const QString base = QStringLiteral("Quorvantis DICOM Viewer 2026.2 (64 bit)");
    struct Case {
        bool show;
        int position;
        QString title;
        bool noticePane;
    };
    const QString suffix = QStringLiteral(" - Not for diagnostic use");
    // Position 0 puts the notice in the title, 1 in the status bar and 2 in both. The first case
    // has position 2 with the notice switched off, which shows that the switch overrides the
    // position.
    for (const Case& c : {Case{false, 2, base, false}, Case{true, 0, base + suffix, false}, Case{true, 1, base, true},
                          Case{true, 2, base + suffix, true}}) {
        // Each case gets an application and a window of its own, because the settings have to be
        // in place before the window is made. The fixture must come first, since its constructor
        // resets them.
        FrameFixture fixture;
        settings::Application* app = settings::GetSettingsManager().GetApplication();
        app->SetShowMessageNotForDiagnosticUse(c.show);
        app->SetMessageNotForDiagnosticUsePosition(c.position);
        CMainFrame* frame = fixture.NewFrame();
        EXPECT_EQ(frame->windowTitle(), c.title) << c.position;
        // Element() gives null for a pane that is not in the bar, so the pointer itself tells
        // whether the notice is shown, and its text is read only when it is there.
        QWidget* notice = frame->GetStatusBar()->Element(CQVStatusBar::kNoticePane);
        EXPECT_EQ(notice != nullptr, c.noticePane) << c.position;
        if (notice)
            EXPECT_EQ(frame->GetStatusBar()->PaneText(CQVStatusBar::kNoticePane),
                      QStringLiteral("Not for diagnostic use"));
        // The settings manager outlives the fixture, whose destructor does not reset it, so the
        // notice is switched off here rather than left on for a test that does not reset the
        // settings.
        app->SetShowMessageNotForDiagnosticUse(false);
    }
}

// --- The image area ----------------------------------------------------------------

TEST(MainFrame, LayoutChangesCarryTheShownObjectsRowMajor)
{
    struct Case {
        int fromRows, fromColumns;
        std::vector<int> shown; // object index per cell, -1 empty
        int toRows, toColumns;
        std::vector<int> expected;
    };
    // In the first case the empty cell is not carried over: objects 0, 1 and 2 close up and fill
    // the three cells of the new row. In the second the grid shrinks from nine cells to four and
    // the objects after the fourth are dropped. In the third the four added cells stay empty.
    const std::vector<Case> cases = {
        {2, 2, {0, 1, -1, 2}, 1, 3, {0, 1, 2}},
        {3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, {0, 1, 2, 3}},
        {1, 2, {0, 1}, 2, 3, {0, 1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        FrameFixture fixture;
        CMainFrame* frame = fixture.NewFrame();
        auto objects = Objects(9);
        ASSERT_TRUE(frame->SetLayout(IDocumentFrame::LayoutGrid, c.fromRows, c.fromColumns, true));
        // Index i runs through the cells row by row: with two columns, i = 3 is row 3 / 2 = 1,
        // column 3 % 2 = 1. The column count must be that of the grid now showing, so the loop
        // after the change divides by toColumns.
        for (size_t i = 0; i < c.shown.size(); ++i)
            if (c.shown[i] >= 0)
                Cell(frame, int(i) / c.fromColumns, int(i) % c.fromColumns)->shown = objects[c.shown[i]].get();
        ASSERT_TRUE(frame->SetLayout(IDocumentFrame::LayoutGrid, c.toRows, c.toColumns, true));
        // Checked with ASSERT because the loop below reaches for cells by row and column, which
        // makes sense only if the grid has the expected size.
        ASSERT_EQ(frame->GetGridRows(), c.toRows);
        ASSERT_EQ(frame->GetGridColumns(), c.toColumns);
        // The cells are looked up afresh through the splitter, since those of the former grid may
        // be gone after SetLayout. Empty cells are compared with null, so an object left over in
        // one fails as well.
        for (size_t i = 0; i < c.expected.size(); ++i) {
            CCollectionObject* want = c.expected[i] >= 0 ? objects[c.expected[i]].get() : nullptr;
            EXPECT_EQ(Cell(frame, int(i) / c.toColumns, int(i) % c.toColumns)->shown, want) << i;
        }
    }
}

TEST(MainFrame, SameGridSizeChangesNothingAndTheCheckMarkFollowsTheGrid)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    // A local object the document points to until it is detached at the end of the test. It
    // records the hints sent, so that layout changes can be counted.
    CRecordingObserver observer;
    frame->GetDocument()->Attach(&observer);
    CCommandRouter* router = frame->GetRouter();
    // Asks the router for the state of each id from ID_LAYOUT_1X1 to ID_LAYOUT_5X2, which relies
    // on the ids being consecutive. A command without a check state counts as unchecked. Returning
    // the whole list shows that exactly one layout is marked, not merely that the right one is.
    const auto checked = [&] {
        std::vector<int> ids;
        for (int id = ID_LAYOUT_1X1; id <= ID_LAYOUT_5X2; ++id)
            if (router->Query(id).checked.value_or(false))
                ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(checked(), std::vector<int>{ID_LAYOUT_1X1});

    ASSERT_TRUE(router->Execute(ID_LAYOUT_2X3));
    EXPECT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutGrid);
    EXPECT_EQ(checked(), std::vector<int>{ID_LAYOUT_2X3});
    EXPECT_EQ(observer.Count(HintLayoutChanged), 1);

    // Null here means that nothing was changed, not that the call failed. The count staying at 1
    // shows that the observers are not told of a layout they already have.
    EXPECT_EQ(frame->SetLayout(IDocumentFrame::LayoutGrid, 2, 3, true), nullptr);
    EXPECT_EQ(observer.Count(HintLayoutChanged), 1);

    // Back to one view: the active cell's object goes with it.
    auto objects = Objects(1);
    // Cell (1, 2) is the last of the 2 x 3 grid and not the one a fallback to the first cell would
    // pick. It is made active before the switch, because the active cell decides what the single
    // view shows.
    frame->SetActiveViewWidget(Cell(frame, 1, 2));
    Cell(frame, 1, 2)->shown = objects[0].get();
    Cell(frame, 1, 2)->frame = 4;
    ASSERT_TRUE(router->Execute(ID_LAYOUT_1X1));
    EXPECT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutSingle);
    // The grid is really given up here. In full screen the layout kind is LayoutSingle too, but
    // HasGrid() stays true, so the kind alone does not tell the two apart.
    EXPECT_FALSE(frame->HasGrid());
    EXPECT_EQ(frame->GetMainView()->GetShownObject(), objects[0].get());
    // The frame index has to travel with the object; otherwise a multi-frame image would jump back
    // to its first frame when the layout changes.
    EXPECT_EQ(dynamic_cast<CTestCell*>(frame->GetMainViewWidget())->frame, 4);
    EXPECT_EQ(checked(), std::vector<int>{ID_LAYOUT_1X1});
    // Must come before the end of the test: observer is declared after fixture and so is destroyed
    // first, and the document would be left with a pointer to it.
    frame->GetDocument()->Detach(&observer);
}

TEST(MainFrame, FullScreenFromAGridShowsTheActiveCellAndEscapeBringsTheGridBack)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    auto objects = Objects(4);
    ASSERT_TRUE(frame->SetLayout(IDocumentFrame::LayoutGrid, 2, 2, true));
    for (int i = 0; i < 4; ++i)
        Cell(frame, i / 2, i % 2)->shown = objects[i].get();
    // Row 1, column 0 is index 1 * 2 + 0 = 2 in row-major order, which is why objects[2] is
    // expected in the full-screen view.
    frame->SetActiveViewWidget(Cell(frame, 1, 0));

    ASSERT_TRUE(frame->GetRouter()->Execute(ID_VIEW_FULLSCREEN));
    EXPECT_TRUE(frame->IsFullScreenMode());
    EXPECT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutSingle);
    EXPECT_EQ(frame->GetActiveView()->GetShownObject(), objects[2].get());
    // The hidden grid still counts for the cells' series.
    EXPECT_TRUE(frame->HasGrid());

    // Full screen shows a cell of its own as main view, and the key goes to that one. CTestCell
    // has no key handling, so leaving full screen must work from outside the cell.
    KeyClick(frame->GetMainViewWidget(), Qt::Key_Escape);
    EXPECT_FALSE(frame->IsFullScreenMode());
    EXPECT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutGrid);
    // The grid comes back with its active cell as well as its objects, so the commands that act on
    // the active view go on with the same image as before.
    EXPECT_EQ(frame->GetActiveViewWidget(), Cell(frame, 1, 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Cell(frame, i / 2, i % 2)->shown, objects[i].get()) << i;
}

TEST(MainFrame, ReportCellsAndTheDatabaseTab)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    // A grid cell turned into a report view stays in the grid.
    ASSERT_TRUE(frame->SetLayout(IDocumentFrame::LayoutGrid, 1, 2, true));
    frame->SetActiveViewWidget(Cell(frame, 0, 1));
    // The cell at (0, 1) was made active just before, and it alone is replaced. Rows and columns
    // are passed as -1 since this kind of layout has no grid size of its own; the kind therefore
    // still reads LayoutGrid afterwards.
    IDocumentView* report = frame->SetLayout(IDocumentFrame::LayoutStructuredReport, -1, -1, true);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->GetViewKind(), IDocumentView::Kind::StructuredReport);
    EXPECT_EQ(frame->GetLayoutKind(), IDocumentFrame::LayoutGrid);
    EXPECT_EQ(frame->GetActiveView(), report);
    // Kind 3 shows the database tab and leaves the image area; the tab is then the active view, showing nothing.
    EXPECT_EQ(frame->SetLayout(IDocumentFrame::LayoutDatabase, -1, -1, true), nullptr);
    // With the database tab in front there is an active view but no active view widget. Code that
    // asks for the widget must be ready for null even when GetActiveView() gives a view.
    ASSERT_TRUE(frame->GetActiveView());
    EXPECT_EQ(frame->GetActiveView()->GetViewKind(), IDocumentView::Kind::Database);
    EXPECT_EQ(frame->GetActiveView()->GetShownObject(), nullptr);
    EXPECT_EQ(frame->GetActiveViewWidget(), nullptr);
    EXPECT_TRUE(frame->HasGrid());
    // Back on the image tab the report cell is active again.
    frame->ShowImageTab();
    // Compared by address: it is the same view that SetLayout returned before the tab was changed,
    // not one made anew on the way back.
    EXPECT_EQ(frame->GetActiveView(), report);
}

TEST(MainFrame, ClosingTheOldestOfThreeWindowsLeavesTwo)
{
    FrameFixture fixture;
    // The elements of a braced list are evaluated from left to right, so frames[0] is the oldest
    // window and the list of the application has the same order.
    CMainFrame* frames[3] = {fixture.NewFrame(), fixture.NewFrame(), fixture.NewFrame()};
    frames[0]->close();
    // A closed window is deleted later, through a posted event that processEvents() does not
    // deliver when called outside an event loop. Sending it explicitly completes the deletion now,
    // and frames[0] must not be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto& left = fixture.scoped.app.GetMainFrames();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left.front(), frames[1]);
    EXPECT_EQ(left.back(), frames[2]);
}

// --- Status bar --------------------------------------------------------------------

TEST(MainFrame, StatusBarShowsTheNewestJob)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    frame->resize(1500, 900);
    QCoreApplication::processEvents();
    CQVStatusBar* status = frame->GetStatusBar();
    const QString id = StartBackgroundJob(QStringLiteral("Reading files..."), 200);
    UpdateBackgroundJob(id, 50, 200, QString());
    // The job functions only change the job list; the status bar picks the job up in an idle pass.
    // The second pass must leave the text and the value as the first one made them.
    frame->OnIdleUpdateCmdUI();
    frame->OnIdleUpdateCmdUI();
    EXPECT_EQ(status->PaneText(CQVStatusBar::kJobPane), QStringLiteral("Reading files... [50/200]"));
    EXPECT_EQ(status->PaneText(CQVStatusBar::kRemainingTimePane), QStringLiteral("Calculating..."));
    ASSERT_TRUE(status->ProgressBar());
    // The bar counts in the job's own units, 50 of 200, and not in percent, which would be 25.
    EXPECT_EQ(status->ProgressBar()->value(), 50);
    // A quarter done after 4 s: 12 s left.
    status->UpdateRemainingTime(4000);
    // The argument is the time elapsed in milliseconds: 50 files in 4000 ms make 80 ms for each,
    // and the 150 files left take 150 * 80 = 12000 ms.
    EXPECT_TRUE(status->PaneText(CQVStatusBar::kRemainingTimePane).contains(QStringLiteral("12 seconds")))
        << status->PaneText(CQVStatusBar::kRemainingTimePane).toStdString();
    // Just short of two seconds there is no estimate yet, as so short a time says little about the
    // rest. The text goes back to "Calculating..." although an estimate was shown before.
    status->UpdateRemainingTime(1999);
    EXPECT_EQ(status->PaneText(CQVStatusBar::kRemainingTimePane), QStringLiteral("Calculating..."));
    FinishBackgroundJob(id);

    // Without a total: the title alone and a bar that moves every 100 ms.
    const QString open = StartBackgroundJob(QStringLiteral("Scanning folder..."), 0);
    frame->OnIdleUpdateCmdUI();
    EXPECT_EQ(status->PaneText(CQVStatusBar::kJobPane), QStringLiteral("Scanning folder..."));
    EXPECT_TRUE(status->IsMarqueeRunning());
    // Without a total there is nothing to work out a remaining time from, so the pane stays empty
    // instead of promising a result with "Calculating...".
    EXPECT_EQ(status->PaneText(CQVStatusBar::kRemainingTimePane), QString());
    ASSERT_TRUE(status->ProgressBar());
    const int before = status->ProgressBar()->value();
    // Moved by the bar's own timer: waited for, however late a loaded machine lets the timer fire.
    const QDeadlineTimer deadline(30000);
    // The bar is fetched again in each round, since it may be taken out of the status bar while
    // events are handled. The deadline of 30 s ends the loop if the value never moves, and the
    // checks below then report it.
    while (status->ProgressBar() && status->ProgressBar()->value() == before && !deadline.hasExpired())
        Wait(20);
    ASSERT_TRUE(status->ProgressBar());
    EXPECT_NE(status->ProgressBar()->value(), before);

    FinishBackgroundJob(open);
    // Finishing the job is not enough; the idle pass takes its elements away. After that Element()
    // gives null for them rather than a hidden widget.
    frame->OnIdleUpdateCmdUI();
    EXPECT_FALSE(status->Element(CQVStatusBar::kJobPane));
    // Nothing else goes with the job's elements: the zoom pane after them stays.
    for (int element : {int(ID_INDICATOR_PLANE), int(ID_INDICATOR_IMAGE_SIZE), int(ID_INDICATOR_CALIBRATION),
                        int(ID_VIEW_ZOOM_LEVEL)})
        EXPECT_FALSE(status->Element(element)->isHidden()) << element;

    // A window too narrow for all the panes shows the job's elements at the
    // first pass all the same (the other panes give way to them).
    const QString late = StartBackgroundJob(QStringLiteral("Importing..."), 10);
    // Lets the window go below its usual minimum, and the next line then pins the bar itself to
    // 500 pixels, so that the lack of room does not depend on the screen or on how the window lays
    // itself out.
    frame->setMinimumWidth(0);
    status->setFixedWidth(500);
    frame->OnIdleUpdateCmdUI();
    ASSERT_TRUE(status->ProgressBar());
    EXPECT_EQ(status->PaneText(CQVStatusBar::kJobPane), QStringLiteral("Importing... [0/10]"));
    EXPECT_GE(status->ProgressBar()->width(), CQVStatusBar::kMinProgressWidth);
    EXPECT_LE(status->ProgressBar()->width(), CQVStatusBar::kMaxProgressWidth);

    // Its elements leave with it.
    FinishBackgroundJob(late);
    frame->OnIdleUpdateCmdUI();
    for (int element : {CQVStatusBar::kJobPane, CQVStatusBar::kProgressBar, CQVStatusBar::kRemainingTimePane,
                        CQVStatusBar::kSparePane})
        EXPECT_FALSE(status->Element(element)) << element;
    EXPECT_FALSE(status->IsMarqueeRunning());
}

// A window at its narrowest, where the panes already fill the status bar,
// shows a job as a wide one does: the job's title and bar come in whole
// inside the bar, and the view's panes and the notice give way to them.
TEST(MainFrame, ANarrowWindowShowsTheJobAndItsPanesGiveWay)
{
    FrameFixture fixture;
    settings::Application* application = settings::GetSettingsManager().GetApplication();
    ASSERT_TRUE(application);
    // Set before NewFrame(), so that the window is built with the notice in its status bar. The
    // notice takes up further room, which makes the bar full at the window's smallest width.
    application->showMessageNotForDiagnosticUse = true;
    application->messageNotForDiagnosticUsePosition = settings::Application::NoticeStatusBar;
    CMainFrame* frame = fixture.NewFrame();
    frame->show();
    frame->resize(frame->minimumSizeHint().width(), 700);
    QCoreApplication::processEvents();
    CQVStatusBar* status = frame->GetStatusBar();
    ASSERT_TRUE(status->Element(CQVStatusBar::kNoticePane));
    // The panes ask for more than the bar has.
    ASSERT_LE(status->FreeWidth(), 0) << status->width();

    const QString id = StartBackgroundJob(QStringLiteral("Reading files..."), 10);
    frame->OnIdleUpdateCmdUI();
    // The idle pass adds the job's elements; the layout gives them their final places when its
    // events are handled. Measuring before that would read sizes from before the change.
    QCoreApplication::processEvents();
    ASSERT_TRUE(status->ProgressBar());
    EXPECT_TRUE(status->ProgressBar()->isVisible());
    EXPECT_GE(status->ProgressBar()->width(), CQVStatusBar::kMinProgressWidth);
    EXPECT_EQ(status->PaneText(CQVStatusBar::kJobPane), QStringLiteral("Reading files... [0/10]"));
    EXPECT_GE(status->Element(CQVStatusBar::kJobPane)->width(), 40);
    // Every element of the bar lies whole inside it, the zoom pane and slider too.
    for (int element :
         {CQVStatusBar::kJobPane, CQVStatusBar::kProgressBar, int(ID_VIEW_ZOOM_LEVEL), int(ID_ZOOM_SLIDER)}) {
        QWidget* w = status->Element(element);
        ASSERT_TRUE(w) << element;
        // The element's own rectangle starts at (0, 0), so it is moved into the bar's coordinates
        // first. QRect::contains then requires the whole of it to lie inside, so an element cut
        // off at the right edge fails.
        const QRect inBar(w->mapTo(status, QPoint(0, 0)), w->size());
        EXPECT_TRUE(w->isVisible()) << element;
        EXPECT_TRUE(status->rect().contains(inBar)) << element << " at " << inBar.x() << "+" << inBar.width();
    }
    // The view's panes gave way: narrower than they ask to be.
    QWidget* imageSize = status->Element(ID_INDICATOR_IMAGE_SIZE);
    // Shows where the room came from: the pane is held below its size hint, instead of the job's
    // elements being squeezed or pushed out.
    EXPECT_LT(imageSize->width(), imageSize->sizeHint().width());

    FinishBackgroundJob(id);
    frame->OnIdleUpdateCmdUI();
    QCoreApplication::processEvents();
    EXPECT_FALSE(status->ProgressBar());
}

TEST(MainFrame, NumberEditTakesDigitsAndTheDecimalSeparatorOnly)
{
    // A default-constructed QLocale is a copy of the present default. The default applies to the
    // whole process, so it is put back after the loop.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Characters are filtered one by one and the number as a whole is not judged: in "1.5" the
    // point is dropped because the German separator is the comma, giving "15", while "+2a,,3"
    // loses the plus and the letter but keeps both commas. A reader of the text must therefore
    // expect something that is no number.
    for (const Case& c : {Case{"1,5", "1,5"}, {"1.5", "15"}, {"-1", "1"}, {"+2a,,3", "2,,3"}}) {
        CQVNumberEdit edit;
        // A fresh edit for each case, filled by key events and not by setText(), because it is the
        // handling of typed characters that is tested here.
        TypeText(&edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.shown)) << c.typed;
    }
    QLocale::setDefault(saved);
}

// --- Splash ------------------------------------------------------------------------

TEST(Splash, CentredOnTheWorkAreaAndClosedOnlyByTheProgram)
{
    struct Case {
        QRect workArea;
        QPoint corner;
    };
    for (const Case& c :
         {Case{QRect(0, 0, 1920, 1040), QPoint(698, 347)}, {QRect(100, 0, 1820, 1040), QPoint(648, 347)}})
        EXPECT_EQ(CSimpleSplashWnd::Position(c.workArea, QSize(524, 345)), c.corner);

    // A "logo.bmp" in the start folder is never read.
    const QString folder = NewTestFolder(QStringLiteral("splashcwd"));
    QImage logo(20, 10, QImage::Format_RGB32);
    // The picture has to be a valid one that loads: with a broken file HasLogo() would be false
    // even if the splash window did read it.
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(folder + QStringLiteral("logo.bmp")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    // Built while the folder with the picture is the current one. The former folder is restored on
    // the next line, before any assertion can leave the test, as the current folder is shared by
    // the whole process.
    CSimpleSplashWnd splash;
    QDir::setCurrent(previous);
    ASSERT_TRUE(splash.IsCreated());
    EXPECT_FALSE(splash.HasLogo());
    EXPECT_EQ(splash.size(), QSize(524, 345));

    // QWidget::close() returns false when the close event is refused, and the window then stays on
    // the screen. So a user's attempt to close it has no effect.
    EXPECT_FALSE(splash.close());
    EXPECT_TRUE(splash.isVisible());
    splash.SetStatusText(QStringLiteral("Starting..."));
    // Taken after the first setting of the text, so the comparison below covers the repeated call
    // alone: setting the same text again must not cause another repaint.
    const int repaints = splash.RepaintCount();
    splash.SetStatusText(QStringLiteral("Starting..."));
    EXPECT_EQ(splash.RepaintCount(), repaints);
}

// A window larger than its screen is fitted to the screen's free area once
// the window manager has framed it: frame and status bar stay on the screen.
// A new window takes the size of the one it opens beside, here one too large
// for the small screen it is on.
TEST(MainFrame, AWindowLargerThanItsScreenIsFittedToIt)
{
    FrameFixture fixture;
    QScreen* small = nullptr;
    // Picks the narrowest screen, the first one among equals. With a single screen it is that one,
    // and the test works there too, since the window is made larger than the screen's free area in
    // any case.
    for (QScreen* screen : QGuiApplication::screens())
        if (!small || screen->size().width() < small->size().width())
            small = screen;
    ASSERT_TRUE(small);
    const QRect available = small->availableGeometry();
    CMainFrame* reference = fixture.NewFrame();
    // The window is hidden while it is moved to the other screen and resized, and shown again when
    // both are done, so that the next window finds it with its oversized geometry in place.
    reference->hide();
    reference->setScreen(small);
    reference->move(available.topLeft() + QPoint(40, 30));
    reference->resize(available.width() + 700, available.height() + 300);
    reference->show();
    QCoreApplication::processEvents();
    CMainFrame* frame = fixture.NewFrame();
    ASSERT_TRUE(frame);
    // A condition for the rest: if the new window opened on another screen, comparing it with the
    // free area of the small one would say nothing about the fitting.
    ASSERT_EQ(frame->screen(), small);
    // Fitting waits for the frame, or on a timer of the product's where no
    // frame comes: wait for the outcome, not for the timer.
    const QDeadlineTimer deadline(20000);
    while (!available.contains(frame->frameGeometry()) && !deadline.hasExpired())
        Wait(20);
    // frameGeometry() includes the title bar and borders, which geometry() leaves out, so the
    // whole window as the user sees it must fit. The figures are printed because a failure depends
    // on the screen.
    EXPECT_TRUE(available.contains(frame->frameGeometry()))
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y() << " " << frame->frameGeometry().width()
        << "x" << frame->frameGeometry().height();
    // The status bar's geometry is relative to the window's inner area, while the free area is in
    // screen coordinates. Adding the inner area's top left corner, without the frame, makes the
    // two comparable.
    EXPECT_TRUE(available.contains(frame->GetStatusBar()->geometry().translated(frame->geometry().topLeft())));
}

// A status tip covers the normal panes: one shown again under it (a layout
// change shows the bar's children again) is hidden at the next idle pass,
// and all come back when the tip goes.
TEST(MainFrame, AJobsElementsComeAndGoWithoutShowingTheSizeGripAgain)
{
    // Showing a widget that is on screen already asks the display server
    // where the pointer is and waits behind all the drawing it has queued.
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    frame->resize(1500, 900);
    frame->show();
    QCoreApplication::processEvents();
    auto* grip = frame->GetStatusBar()->findChild<QSizeGrip*>();
    ASSERT_TRUE(grip);
    // If the grip were hidden, a count of 0 at the end would prove nothing about showing a widget
    // that is already on the screen.
    ASSERT_TRUE(grip->isVisible());
    struct ShowCounter : QObject {
        int shows = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison adds 1 for a Show event and 0 for others. Returning false lets the
            // event go on to the grip, so that counting does not change its behaviour.
            shows += e->type() == QEvent::Show;
            return false;
        }
    } counter;
    // Installed once the window is up, so the grip's first showing is not counted. The counter is
    // destroyed before the window; Qt drops a filter object that no longer exists.
    grip->installEventFilter(&counter);

    const QString id = StartBackgroundJob(QStringLiteral("Reading files..."), 10);
    frame->OnIdleUpdateCmdUI();
    QCoreApplication::processEvents();
    ASSERT_TRUE(frame->GetStatusBar()->ProgressBar());
    EXPECT_TRUE(frame->GetStatusBar()->ProgressBar()->isVisible());
    FinishBackgroundJob(id);
    frame->OnIdleUpdateCmdUI();
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->GetStatusBar()->ProgressBar());
    // Checked after the job's elements have come and gone, so neither the adding nor the removing
    // may hide and show the grip again.
    EXPECT_EQ(counter.shows, 0);
    EXPECT_TRUE(grip->isVisible());
}

TEST(MainFrame, PanesStayHiddenUnderAStatusTip)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    frame->show();
    CQVStatusBar* status = frame->GetStatusBar();
    QWidget* plane = status->Element(ID_INDICATOR_PLANE);
    ASSERT_TRUE(plane);
    // QStatusBar hides its normal widgets while a temporary message is shown and leaves the
    // permanent ones. The plane pane is of the first sort and the zoom pane of the second.
    status->showMessage(QStringLiteral("Show Axis, Coronal and Sagittal plane in the Split view"));
    EXPECT_FALSE(plane->isVisible());
    // Stands for the layout change that shows the bar's children again during a tip. The pane
    // would then lie over the message until the idle pass hides it.
    plane->show();
    frame->OnIdleUpdateCmdUI();
    EXPECT_FALSE(plane->isVisible());
    EXPECT_TRUE(status->Element(ID_VIEW_ZOOM_LEVEL)->isVisible()); // permanent panes stay
    status->clearMessage();
    // Visible again directly after clearMessage(), with no idle pass between, even though the pane
    // was hidden a second time by the idle pass.
    EXPECT_TRUE(plane->isVisible());
}

// --- Pop-up menus ------------------------------------------------------------------

// Every "Send to PACS" sub-menu of the window: without a node enabled for
// sending it offers "Add DICOM destination", which is on and opens the
// options on the DICOM Nodes page; with nodes it lists them by position.
TEST(MainFrame, SendMenusOfferAddDicomDestinationWithoutNodes)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    std::vector<int> opened;
    // Remembered for the end of the test, because the opener set next is global and holds a
    // reference to the local vector opened. It must be replaced before the test returns.
    const bool hadOpener = OptionPages::HasOpener();
    OptionPages::SetOpener([&opened](QWidget*, int page) {
        opened.push_back(page);
        return 2;
    });
    const OptionPages::Factory registered = OptionPages::Registered(kOptionPageDicomNodes);
    // Registers a factory for the page only where none exists. It makes no page, which is enough
    // here, as the test's opener just notes the page number and builds nothing.
    if (!registered)
        OptionPages::Register(kOptionPageDicomNodes, [] { return std::unique_ptr<COptionPage>(); });
    settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    servers->servers.clear();

    struct Scope {
        int placeholder;
        int base;
    };
    // The bases lie 21 apart, so a node's id is its scope's base plus its position in the list.
    // The last block starts at 40424, and 40424 + 21 = 40445 is the id the test expects for "Add
    // DICOM destination".
    const Scope scopes[] = {{ID_SEND_IMAGE_PLACEHOLDER, 40340},
                            {ID_SEND_SERIES_PLACEHOLDER, 40361},
                            {ID_SEND_STUDY_PLACEHOLDER, 40382},
                            {ID_SEND_PATIENT_PLACEHOLDER, 40403},
                            {ID_SEND_ALL_PLACEHOLDER, 40424}};
    for (const Scope& scope : scopes) {
        SCOPED_TRACE(scope.placeholder);
        QMenu* menu = MenuHolding(frame, scope.placeholder);
        ASSERT_TRUE(menu);
        // Called directly, so that the menu is filled without a pop-up window on the screen. The
        // loop below can rely on finding an item, as the assertion on the ids comes first.
        frame->OnShowPopupMenu(menu);
        ASSERT_EQ(GeneratedIds(menu), std::vector<int>{40445});
        QAction* add = nullptr;
        for (QAction* action : menu->actions())
            if (action->property("qvGenerated").isValid())
                add = action;
        EXPECT_TRUE(add->isEnabled());
        // Emptied for each menu, so that the comparison requires exactly one call for this item
        // and not one left from the menu before.
        opened.clear();
        add->trigger();
        EXPECT_EQ(opened, std::vector<int>{kOptionPageDicomNodes});
    }

    // Three nodes, of which the middle one (i = 1) is not enabled for sending.
    for (int i = 0; i < 3; ++i)
        servers->servers.push_back(std::make_unique<DicomServer>(u"AE", u"127.0.0.1", QStringLiteral("Node %1").arg(i),
                                                                 104, DicomServer::ProtocolCMove, true, i != 1, 1,
                                                                 DicomServer::WildCardsNone));
    for (const Scope& scope : scopes) {
        QMenu* menu = MenuHolding(frame, scope.placeholder);
        frame->OnShowPopupMenu(menu);
        // The ids come from the position in the full list, not in the filtered one: with node 1
        // left out the image menu has 40340 and 40342. Closing the gap would make the third item
        // send to the second node.
        EXPECT_EQ(GeneratedIds(menu), (std::vector<int>{scope.base, scope.base + 2}));
    }
    servers->servers.clear();
    // Puts back what was registered before, which may be an empty factory, so that the one made up
    // for this test does not stay behind.
    OptionPages::Register(kOptionPageDicomNodes, registered);
    // The former opener cannot be read back, only whether there was one, so the program's own is
    // installed again in that case. Either way the function that refers to the local vector is
    // gone.
    if (hadOpener)
        InstallOptionsDialogOpener();
    else
        OptionPages::SetOpener({});
}

TEST(MainFrame, PopupsListPresetsNodesAndRecentDatabases)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    settings::CustomWindowLevels* levels = manager.GetCustomWindowLevels();
    levels->RemoveAll();
    // Twelve presets, two more than the menu takes: ten items are expected, with the commands
    // 32821 to 32830.
    for (int i = 0; i < 12; ++i)
        levels->Append({QStringLiteral("Preset %1").arg(i), 400, 40});
    QMenu* windowing = MenuHolding(frame, ID_WL_CUSTOM_LEVEL_PLACEHOLDER);
    ASSERT_TRUE(windowing);
    frame->OnShowPopupMenu(windowing);
    std::vector<int> presets;
    for (int id = 32821; id <= 32830; ++id)
        presets.push_back(id);
    EXPECT_EQ(GeneratedIds(windowing), presets);
    // Opening it again makes the items anew, not twice.
    frame->OnShowPopupMenu(windowing);
    EXPECT_EQ(GeneratedIds(windowing), presets);
    // The toolbar combo offers twenty at most: its item data are the
    // commands 32821 to 32840.
    for (int i = 12; i < 25; ++i)
        levels->Append({QStringLiteral("Preset %1").arg(i), 400, 40});
    // Of the 25 presets now stored 20 are offered, after the two fixed entries: 2 + 20 = 22. Row
    // 21 is therefore the twentieth preset, with the command 32821 + 19 = 32840.
    EXPECT_EQ(frame->FillPresetCombo(frame->FindCombo(ID_WL_APPLY_PRESET)), 22);
    EXPECT_EQ(frame->FindCombo(ID_WL_APPLY_PRESET)->GetItemData(21).toInt(), 32840);
    levels->RemoveAll();

    settings::DicomServers* servers = manager.GetDicomServers();
    servers->servers.clear();
    QMenu* series = MenuHolding(frame, ID_SEND_SERIES_PLACEHOLDER);
    ASSERT_TRUE(series);
    frame->OnShowPopupMenu(series);
    EXPECT_EQ(GeneratedIds(series), std::vector<int>{40445});
    for (int i = 0; i < 3; ++i)
        servers->servers.push_back(std::make_unique<DicomServer>(u"AE", u"127.0.0.1", QStringLiteral("Node %1").arg(i),
                                                                 104, DicomServer::ProtocolCMove, true, i != 1, 1,
                                                                 DicomServer::WildCardsNone));
    frame->OnShowPopupMenu(series);
    EXPECT_EQ(GeneratedIds(series), (std::vector<int>{40361, 40363}));
    servers->servers.clear();

    QMenu* database = MenuHolding(frame, ID_RECENT_DATABASE_FIRST);
    ASSERT_TRUE(database);
    frame->OnShowPopupMenu(database);
    int separators = 0;
    // One sum checks two things: a separator adds 1 and any other generated item adds 100, so a
    // total of exactly 1 means a single separator and no database listed yet.
    for (QAction* action : database->actions())
        if (action->property("qvGenerated").isValid())
            separators += action->isSeparator() ? 1 : 100;
    EXPECT_EQ(separators, 1);

    // The open database heads the list, checked and not to be chosen again.
    for (const char* name : {"one.qvdb", "two.qvdb"})
        ASSERT_TRUE(fixture.scoped.app.OpenDatabase(NewTestFolder(QStringLiteral("popup-db")) + QLatin1String(name)));
    frame->OnShowPopupMenu(database);
    std::vector<std::tuple<QString, bool, bool>> recent;
    // The texts are reduced to the file name, because the test folder's path differs from run to
    // run. The last opened database comes first; it is checked and disabled, while the one before
    // can be chosen.
    for (QAction* action : database->actions())
        if (action->property("qvGenerated").isValid() && !action->isSeparator())
            recent.emplace_back(QFileInfo(action->text()).fileName(), action->isEnabled(), action->isChecked());
    EXPECT_EQ(recent, (std::vector<std::tuple<QString, bool, bool>>{{QStringLiteral("two.qvdb"), false, true},
                                                                    {QStringLiteral("one.qvdb"), true, false}}));
}

// View > Toolbars lists every toolbar, the user's too, checked while it
// shows; the toolbars' context menu ends with "Customize...".
TEST(MainFrame, ToolbarMenusListTheToolbarsAndOfferCustomize)
{
    // No toolbars of the user yet (a window of an earlier test may have stored some).
    WriteProfileString(QStringLiteral("Workspace_v3"), QStringLiteral("UserToolbars"), QString());
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    QToolBar* mine = frame->CreateUserToolBar(QStringLiteral("Mine"), {ID_FILE_OPEN_ZIP});
    ASSERT_TRUE(mine);
    QToolBar* measure = frame->GetToolBar(CMainFrame::Measure);
    // One toolbar is hidden before the menu is first opened, so that the list has to show real
    // states; with all of them visible a menu that checks everything would pass.
    measure->hide();
    QMenu* toolbars = MenuHolding(frame, ID_VIEW_TOOLBAR);
    ASSERT_TRUE(toolbars);
    // Actions that are not visible are left out, since the menu may keep some that the user does
    // not see. What remains is compared in full, names, order and check marks together.
    const auto listed = [toolbars] {
        std::vector<std::pair<QString, bool>> items;
        for (QAction* action : toolbars->actions())
            if (action->isVisible())
                items.emplace_back(action->text(), action->isChecked());
        return items;
    };
    std::vector<std::pair<QString, bool>> expected;
    for (QToolBar* bar : frame->AllToolBars())
        expected.emplace_back(bar->windowTitle(), bar != measure);
    // The eight built-in toolbars and the one made above. The user's toolbar comes after the
    // built-in ones.
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(expected.back().first, QStringLiteral("Mine"));
    frame->OnShowPopupMenu(toolbars);
    EXPECT_EQ(listed(), expected);
    // Opened again after a change: made anew, once.
    measure->show();
    frame->OnShowPopupMenu(toolbars);
    // The enum value serves as an index here, which holds because AllToolBars() gives the built-in
    // toolbars in the order of ToolBarIndex.
    expected[CMainFrame::Measure].second = true;
    EXPECT_EQ(listed(), expected);
    for (QAction* action : toolbars->actions())
        if (action->isVisible() && action->text() == measure->windowTitle())
            action->trigger();
    // isHidden() tells that the toolbar itself was hidden; isVisible() would also be false if
    // merely its window were not on the screen.
    EXPECT_TRUE(measure->isHidden());

    // QMainWindow::createPopupMenu() makes a new menu and leaves it to the caller, so the
    // unique_ptr deletes it.
    std::unique_ptr<QMenu> context(frame->createPopupMenu());
    ASSERT_TRUE(context);
    const QList<QAction*> actions = context->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions.last()->property("qvCommand").toInt(), ID_VIEW_CUSTOMIZE);
    EXPECT_EQ(actions.last()->text(), QStringLiteral("Customize..."));
    actions.last()->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->findChild<CCustomizeDlg*>());
    // User toolbars are stored in the profile and come back in later windows, so this one is
    // deleted for the sake of the tests that follow.
    frame->DeleteUserToolBar(mine->property("qvToolBarId").toInt());
}

// View > Split screen and the Layout toolbar's drop-down both show the
// thirteen layouts as grid pictures.
TEST(MainFrame, SplitScreenMenusShowTheLayoutPictures)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    QMenu* view = MenuHolding(frame, ID_LAYOUT_2X2);
    ASSERT_TRUE(view);
    QMenu* dropDown = nullptr;
    // The loop keeps the last menu it finds below the toolbar, so it relies on the layout
    // drop-down being the only one or the last.
    for (QMenu* menu : frame->GetToolBar(CMainFrame::Layout)->findChildren<QMenu*>())
        dropDown = menu;
    ASSERT_TRUE(dropDown);
    for (QMenu* menu : {view, dropDown}) {
        // Emitting the signal makes the window prepare the menu as for an opening, without showing
        // a pop-up. Without it the plain items might still be in place of the pictures.
        Q_EMIT menu->aboutToShow();
        int pictures = 0;
        for (QAction* action : menu->actions())
            pictures += qobject_cast<CLayoutMenuItem*>(action) ? 1 : 0;
        EXPECT_EQ(pictures, 13) << menu->title().toStdString();
    }
}

TEST(MainFrame, CustomizeMakesToolbarsOfTheUserThatTheNextWindowHas)
{
    FrameFixture fixture;
    CMainFrame* frame = fixture.NewFrame();
    ASSERT_TRUE(frame->GetRouter()->Execute(ID_VIEW_CUSTOMIZE));
    auto* dialog = frame->findChild<CCustomizeDlg*>();
    ASSERT_TRUE(dialog);
    auto* toolbars = DialogBuilder::Find<QListWidget>(dialog, IDC_CUSTOMIZE_TOOLBARS);
    auto* commands = DialogBuilder::Find<QListWidget>(dialog, IDC_CUSTOMIZE_COMMANDS);
    ASSERT_TRUE(toolbars && commands);
    // Needs a profile without user toolbars: one left by an earlier test would be listed here as
    // well and shift the counts and the first user id checked below.
    EXPECT_EQ(toolbars->count(), 8);
    // The eight toolbars cannot be deleted or filled here.
    EXPECT_FALSE(DialogBuilder::Find<QPushButton>(dialog, IDC_CUSTOMIZE_DELETE)->isEnabled());

    DialogBuilder::Find<QPushButton>(dialog, IDC_CUSTOMIZE_NEW)->click();
    ASSERT_EQ(toolbars->count(), 9);
    EXPECT_EQ(toolbars->currentItem()->data(Qt::UserRole).toInt(), CMainFrame::kFirstUserToolBar);
    // A new toolbar shows at once, and is listed so.
    EXPECT_EQ(toolbars->currentItem()->checkState(), Qt::Checked);
    // The row is looked up by the command stored with it, so the test does not depend on the order
    // of the list. The value -1 stays if the command is not offered, and the assertion stops the
    // test there.
    int open = -1;
    for (int row = 0; row < commands->count(); ++row)
        if (commands->item(row)->data(Qt::UserRole).toInt() == ID_FILE_OPEN_ZIP)
            open = row;
    ASSERT_GE(open, 0);
    commands->setCurrentRow(open);
    DialogBuilder::Find<QPushButton>(dialog, IDC_CUSTOMIZE_ADD)->click();
    QToolBar* own = frame->UserOrBuiltInToolBar(CMainFrame::kFirstUserToolBar);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->actions().size(), 1);
    // The toolbar holds the router's own action and not a copy, so its enabled state and picture
    // are those of the menus. Each window has a router of its own, which is why the second window
    // is compared with next's action further down.
    EXPECT_EQ(own->actions().first(), frame->GetRouter()->Action(ID_FILE_OPEN_ZIP));
    // Hiding a toolbar in the list hides it in the window.
    toolbars->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(frame->GetToolBar(CMainFrame::Standard)->isVisible());
    dialog->close();

    // The first window is still open at this point, so the new toolbar must have been stored
    // already when it was made and filled, not just when its window closes.
    CMainFrame* next = fixture.NewFrame();
    QToolBar* kept = next->UserOrBuiltInToolBar(CMainFrame::kFirstUserToolBar);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->actions().size(), 1);
    EXPECT_EQ(kept->actions().first(), next->GetRouter()->Action(ID_FILE_OPEN_ZIP));
    // Deleted through the second window, which also keeps it from being left behind for later
    // tests. The lookup by id gives null from then on.
    next->DeleteUserToolBar(CMainFrame::kFirstUserToolBar);
    EXPECT_FALSE(next->UserOrBuiltInToolBar(CMainFrame::kFirstUserToolBar));
}
