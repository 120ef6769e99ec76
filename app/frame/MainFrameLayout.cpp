// The image area of the main window: single view, structured-report view or
// grid, the switches between them with the shown objects carried over, the
// lookups over the cells, and full screen.
#include "app/frame/ImageCellFactory.h"
#include "app/frame/MainFrame.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/LayoutMenuItem.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "foundation/ui/QVTabView.h"
#include "model/CollectionObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDockWidget>
#include <QResizeEvent>
#include <QStatusBar>
#include <QToolBar>

namespace {

// The "Local database" tab as the document sees it while it is in front: an active view that shows no object,
// so that loads and received files leave the user's place in the lists alone. It holds no state; every
// window shares it.
class DatabaseTabView final : public IDocumentView
{
public:
    Kind GetViewKind() const override { return Kind::Database; }
    CCollectionObject* GetShownObject() const override { return nullptr; }
    void SetObject(CCollectionObject*) override {}
};

// Borrowed object, not owned, with the frame to return to; report views carry 0.
struct CarriedObject {
    CCollectionObject* object;
    int frame;
};

bool IsReportView(QWidget* widget)
{
    IDocumentView* view = AsDocumentView(widget);
    return view && view->GetViewKind() == IDocumentView::Kind::StructuredReport;
}

bool IsImageView(QWidget* widget)
{
    IDocumentView* view = AsDocumentView(widget);
    return view && view->GetViewKind() == IDocumentView::Kind::Image;
}

int ShownFrame(QWidget* widget)
{
    auto* indexed = dynamic_cast<IFrameIndexedView*>(widget);
    return indexed ? indexed->GetShownFrame() : 0;
}

// Gives an image cell an object and its frame.
void ShowIn(QWidget* cell, CCollectionObject* object, int frame)
{
    // The object goes in before the frame, because the frame number counts within the object
    // shown.
    if (IDocumentView* view = AsDocumentView(cell)) {
        view->SetObject(object);
        if (auto* indexed = dynamic_cast<IFrameIndexedView*>(cell))
            indexed->SetShownFrame(frame);
        cell->update();
    }
}

// What a cell shows, when anything: image views and report views alike.
std::optional<CarriedObject> Carried(QWidget* cell)
{
    // Empty cells and widgets that are no image or report view give nothing, so they leave no gaps
    // when a new grid is filled.
    IDocumentView* view = AsDocumentView(cell);
    if (!view || !view->GetShownObject())
        return std::nullopt;
    if (view->GetViewKind() == IDocumentView::Kind::Image)
        return CarriedObject{view->GetShownObject(), ShownFrame(cell)};
    if (view->GetViewKind() == IDocumentView::Kind::StructuredReport)
        return CarriedObject{view->GetShownObject(), 0};
    return std::nullopt;
}

// Compares pointers only, so a widget nested inside a cell is not found; a null grid or widget
// gives false.
bool IsPaneOf(const CQVSplitterWnd* grid, const QWidget* widget)
{
    if (!grid || !widget)
        return false;
    for (int r = 0; r < grid->GetRowCount(); ++r)
        for (int c = 0; c < grid->GetColumnCount(); ++c)
            if (grid->GetPane(r, c) == widget)
                return true;
    return false;
}

// A reformatted series stands for its source.
const CDicomSeries* SourceOf(const CDicomSeries* series)
{
    return series && series->sourceSeries ? series->sourceSeries : series;
}

// Both sides are reduced to their source first: with R reformatted from S, a cell showing R
// matches a question about S, and the reverse. A null series matches nothing, since the shown
// object's parent is never null at the comparison.
bool ShowsSeries(QWidget* cell, const CDicomSeries* series)
{
    IDocumentView* view = AsDocumentView(cell);
    if (!view || view->GetViewKind() != IDocumentView::Kind::Image || !view->GetShownObject())
        return false;
    CCollectionObject* object = view->GetShownObject();
    const CollectionObjectType type = object->GetType();
    // A range test, so it depends on the declaration order of the type values; a type added
    // between these two counts as series content here.
    if (type < CollectionTypeDicomImage || type > CollectionTypePdf)
        return false;
    auto* parent = dynamic_cast<const CDicomSeries*>(object->GetParent());
    return parent && SourceOf(parent) == SourceOf(series);
}

} // namespace

// Gives 1 outside grid layout even when a grid still exists, as it does while hidden for full
// screen.
int CMainFrame::GetGridRows() const
{
    return m_nLayoutKind == LayoutGrid && m_pSplitter ? m_pSplitter->GetRowCount() : 1;
}

int CMainFrame::GetGridColumns() const
{
    return m_nLayoutKind == LayoutGrid && m_pSplitter ? m_pSplitter->GetColumnCount() : 1;
}

// m_activeView keeps its value while another tab is in front; this method masks it,
// GetActiveOrFirstView does not.
QWidget* CMainFrame::GetActiveViewWidget() const
{
    if (!m_pTabView || m_pTabView->currentIndex() != 0)
        return nullptr;
    return m_activeView;
}

IDocumentView* CMainFrame::GetActiveView() const
{
    if (m_pTabView && m_pTabView->currentIndex() == 1) {
        static DatabaseTabView database;
        return &database;
    }
    return AsDocumentView(GetActiveViewWidget());
}

IDocumentView* CMainFrame::GetMainView() const
{
    return AsDocumentView(m_pMainView);
}

// Keeps the active view, the grid's active pane and the keyboard focus in step. A null view
// reaches SwitchActiveView only, leaving pane and focus alone. The grid's own pane changes call
// SwitchActiveView directly and do not come through here.
void CMainFrame::SetActiveViewWidget(QWidget* view)
{
    SwitchActiveView(view);
    if (!view)
        return;
    if (m_pSplitter)
        for (int r = 0; r < m_pSplitter->GetRowCount(); ++r)
            for (int c = 0; c < m_pSplitter->GetColumnCount(); ++c)
                if (m_pSplitter->GetPane(r, c) == view)
                    m_pSplitter->SetActivePane(r, c);
    if (isVisible())
        view->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::RepaintImageArea()
{
    // A scroll-area cell draws in its viewport.
    const auto repaint = [](QWidget* cell) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(cell))
            area->viewport()->update();
        else if (cell)
            cell->update();
    };
    repaint(m_pMainView);
    repaint(m_pSRView);
    for (QWidget* cell : GridCells())
        repaint(cell);
}

void CMainFrame::OnSeriesFramesArrived(const CDicomSeries* series)
{
    // The main view is added because it is no grid cell; report views fail the cast. Views showing
    // this series drop their slice position index before the repaint, so drawing does not start
    // from the old one.
    std::vector<QWidget*> cells = GridCells();
    cells.push_back(m_pMainView);
    for (QWidget* cell : cells)
        if (auto* view = dynamic_cast<CQuorvantisView*>(cell))
            if (view->GetShownObject() && GetParentSeries(view->GetShownObject()) == series)
                view->ResetSlicePositionIndex();
    RepaintImageArea();
}

void CMainFrame::ShowImageTab()
{
    if (m_pTabView)
        m_pTabView->setCurrentIndex(0);
}

// The fallback is the tab widget itself, which is no image cell: callers that hide or replace the
// result must allow for it.
QWidget* CMainFrame::GetActiveOrFirstView() const
{
    if (m_activeView)
        return m_activeView;
    return m_pTabView;
}

// Row by row, including a grid that is hidden for full screen; empty without a grid. Entries can
// be replaced by ReplaceGridView, so the list should not be kept across layout changes.
std::vector<QWidget*> CMainFrame::GridCells() const
{
    std::vector<QWidget*> cells;
    if (!m_pSplitter)
        return cells;
    for (int r = 0; r < m_pSplitter->GetRowCount(); ++r)
        for (int c = 0; c < m_pSplitter->GetColumnCount(); ++c)
            cells.push_back(m_pSplitter->GetPane(r, c));
    return cells;
}

// The index follows the cell position: in a grid of 2 rows and 3 columns, row 1, column 2 is entry
// 1 * 3 + 2 = 5. A cell that is no document view keeps its place as null.
std::vector<IDocumentView*> CMainFrame::GetImageViews() const
{
    std::vector<IDocumentView*> views;
    if (m_nLayoutKind != LayoutGrid)
        return views;
    for (QWidget* cell : GridCells())
        views.push_back(AsDocumentView(cell));
    return views;
}

// If the new cell cannot be made, the old one stays and null is returned. On success the old cell
// is gone, and pointers to it must not be used again.
QWidget* CMainFrame::ReplaceGridView(CQVSplitterWnd* splitter, int row, int column, bool report)
{
    if (!splitter)
        return nullptr;
    QWidget* cell = report ? CreateReportCell(m_pDoc, splitter) : CreateImageCell(m_pDoc, splitter);
    if (!cell)
        return nullptr;
    splitter->SetPane(row, column, cell); // deletes the previous cell
    cell->show();
    return cell;
}

// Made on first use, then kept and reused; it starts hidden until ShowLayoutWindow puts it in the
// image tab.
QWidget* CMainFrame::CreateSRView()
{
    if (!m_pSRView) {
        m_pSRView = CreateReportCell(m_pDoc, this);
        if (m_pSRView)
            m_pSRView->hide();
    }
    return m_pSRView;
}

// Does not touch m_pSplitter: the caller must already have replaced it or clear it afterwards.
void CMainFrame::DestroyGrid(CQVSplitterWnd* grid)
{
    if (!grid)
        return;
    grid->hide();
    // Later: the grid may hold the widget whose event asked for the change.
    grid->setParent(nullptr);
    grid->deleteLater();
}

// Only image cells qualify; an empty report cell is passed over. False means that no cell was
// activated, either because there is no grid layout or because none is free.
bool CMainFrame::ActivateFirstEmptyView()
{
    if (m_nLayoutKind != LayoutGrid || !m_pSplitter)
        return false;
    for (QWidget* cell : GridCells()) {
        if (IsImageView(cell) && !AsDocumentView(cell)->GetShownObject()) {
            SetActiveViewWidget(cell);
            return true;
        }
    }
    return false;
}

// The view passed in is left out of the search, so a view can ask about its own series. Report
// layout answers false without looking at a kept grid.
bool CMainFrame::IsSeriesShownInOtherView(const CDicomSeries* series, const IDocumentView* view) const
{
    if (!series)
        return false;
    if (m_nLayoutKind == LayoutSingle && AsDocumentView(m_pMainView) != view && ShowsSeries(m_pMainView, series))
        return true;
    if (m_nLayoutKind == LayoutStructuredReport)
        return false;
    // In single-view mode that is the grid kept hidden during full screen.
    for (QWidget* cell : GridCells())
        if (cell && AsDocumentView(cell) != view && ShowsSeries(cell, series))
            return true;
    return false;
}

// For a grid the answer is its top-left view; when only the active cell changed kind, it is that
// new cell's view.
IDocumentView* CMainFrame::SetLayout(int kind, int rows, int columns, bool redraw)
{
    QWidget* window = SetLayoutWindow(kind, rows, columns, redraw);
    if (window && window == m_pSplitter)
        return AsDocumentView(m_pSplitter->GetPane(0, 0));
    return AsDocumentView(window);
}

void CMainFrame::OnLayout(int id)
{
    // Height is the number of rows and width the number of columns: a size of 3 by 2 asks for 2
    // rows and 3 columns. An empty size means the id stands for no grid.
    const QSize grid = CLayoutMenuItem::GridOf(id);
    if (!grid.isEmpty())
        SetLayoutWindow(LayoutGrid, grid.height(), grid.width(), true);
}

// Null covers the database tab, a failure and a request that needs no change. The image tab comes
// to the front before the request is examined, so it is shown even when null is returned later.
QWidget* CMainFrame::SetLayoutWindow(int kind, int rows, int columns, bool redraw)
{
    if (!m_pTabView)
        return nullptr;
    if (kind == LayoutDatabase) {
        m_pTabView->setCurrentIndex(1);
        return nullptr;
    }
    m_pTabView->setCurrentIndex(0);
    QWidget* oldView = GetActiveOrFirstView();
    QWidget* newWindow = nullptr;
    CQVSplitterWnd* oldGrid = nullptr;

    // While a grid is up, asking for a single or report view converts one cell and leaves
    // m_nLayoutKind at grid.
    if ((kind == LayoutSingle || kind == LayoutStructuredReport) && m_nLayoutKind == LayoutGrid && m_pSplitter)
        return ChangeActiveCellKind(oldView, kind == LayoutStructuredReport, redraw);

    if (kind == LayoutStructuredReport) {
        newWindow = CreateSRView();
        if (!newWindow)
            return nullptr;
        m_nLayoutKind = LayoutStructuredReport;
    } else if (kind == LayoutSingle) {
        newWindow = m_pMainView;
        m_nLayoutKind = LayoutSingle;
    } else if (kind == LayoutGrid) {
        if (!PrepareGridLayout(oldView, rows, columns, newWindow, oldGrid))
            return nullptr;
    } else {
        return nullptr;
    }

    if (!oldView || !newWindow)
        return nullptr;
    return ShowLayoutWindow(oldView, newWindow, oldGrid, redraw);
}

QWidget* CMainFrame::ChangeActiveCellKind(QWidget* oldView, bool report, bool redraw)
{
    // The grid stays; the active cell changes its kind.
    int row = 0, column = 0;
    // If oldView is not in the grid, row and column stay 0 and the top-left cell is the one
    // replaced.
    for (int r = 0; r < m_pSplitter->GetRowCount(); ++r)
        for (int c = 0; c < m_pSplitter->GetColumnCount(); ++c)
            if (m_pSplitter->GetPane(r, c) == oldView) {
                row = r;
                column = c;
            }
    // This deletes oldView when it is a cell of the grid, so nothing below may use it.
    QWidget* cell = ReplaceGridView(m_pSplitter, row, column, report);
    if (!cell)
        return nullptr;
    m_pTabView->SetImageView(m_pSplitter);
    SetActiveViewWidget(cell);
    if (redraw) {
        // Old and new size are equal on purpose: the event makes the grid run its resize handling
        // at once although its size did not change.
        QResizeEvent resize(m_pSplitter->size(), m_pSplitter->size());
        QApplication::sendEvent(m_pSplitter, &resize);
    }
    return cell;
}

// Picks the window to show and sets m_nLayoutKind; false tells the caller to stop. oldGrid is set
// only when a new grid takes the place of an existing one, which ShowLayoutWindow then hides and
// destroys.
bool CMainFrame::PrepareGridLayout(QWidget* oldView, int rows, int columns, QWidget*& newWindow,
                                   CQVSplitterWnd*& oldGrid)
{
    bool collapsed = false;
    if (m_bRestoringGrid) {
        // Back from full screen: the kept grid with its contents.
        if (m_pSplitter)
            m_pSplitter->show();
    } else {
        std::vector<CarriedObject> carried;
        if (m_pSplitter) {
            // The same dimensions again leave the grid and its contents untouched.
            if (m_pSplitter->GetRowCount() == rows && m_pSplitter->GetColumnCount() == columns)
                return false;
            for (QWidget* cell : GridCells())
                if (auto object = Carried(cell))
                    carried.push_back(*object);
            oldGrid = m_pSplitter;
        } else if (auto object = Carried(oldView)) {
            carried.push_back(*object);
        }

        // One by one is not built as a grid: the main view or the report view takes over, chosen
        // by the kind of the active view.
        if (rows == 1 && columns == 1) {
            if (IsImageView(oldView)) {
                newWindow = m_pMainView;
                m_nLayoutKind = LayoutSingle;
            } else if (IsReportView(oldView)) {
                newWindow = CreateSRView();
                if (!newWindow)
                    return false;
                m_nLayoutKind = LayoutStructuredReport;
            } else {
                return false;
            }
            oldGrid = nullptr; // the switch below handles the grid
            collapsed = true;
        } else {
            CQVSplitterWnd* grid = CreateGridWindow(rows, columns);
            // Row-major, one per cell; what does not fit is dropped.
            size_t next = 0;
            // Three objects going into a 2 by 2 grid land in (0,0), (0,1) and (1,0); the cell at
            // (1,1) stays as created.
            for (int r = 0; r < rows && next < carried.size(); ++r) {
                for (int c = 0; c < columns && next < carried.size(); ++c, ++next) {
                    const CarriedObject& object = carried[next];
                    QWidget* cell = grid->GetPane(r, c);
                    // The new grid starts with image cells only, so a report first needs its cell
                    // exchanged; if that fails, the image cell receives the object.
                    if (object.object->GetType() == CollectionTypeStructuredReport)
                        if (QWidget* report = ReplaceGridView(grid, r, c, true))
                            cell = report;
                    ShowIn(cell, object.object, object.frame);
                }
            }
        }
    }
    if (!collapsed) {
        newWindow = m_pSplitter;
        // A freshly built grid cannot contain oldView, so the second test matters only when a kept
        // grid is restored and its cell is already the active view.
        if (!newWindow || IsPaneOf(m_pSplitter, oldView))
            return false;
        m_nLayoutKind = LayoutGrid;
    }
    return true;
}

// Overwrites m_pSplitter, so the caller must have saved the previous grid and collected its
// objects beforehand.
CQVSplitterWnd* CMainFrame::CreateGridWindow(int rows, int columns)
{
    auto* grid = new CQVSplitterWnd(this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->CreateStatic(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            ReplaceGridView(grid, r, c, false);
    m_pSplitter = grid;
    connect(grid, &CQVSplitterWnd::activePaneChanged, this, [this, grid](QWidget* pane) {
        // A replaced grid lives on until its deferred deletion; the comparison keeps its late
        // signals from changing the active view.
        if (grid == m_pSplitter && pane)
            SwitchActiveView(pane);
    });
    return grid;
}

QWidget* CMainFrame::ShowLayoutWindow(QWidget* oldView, QWidget* newWindow, CQVSplitterWnd* oldGrid, bool redraw)
{
    QWidget* windowToHide = oldView;
    // Leaving a grid: the active cell's content moves to the single window of the same kind, and
    // the whole grid is hidden rather than just that cell.
    if (IsPaneOf(m_pSplitter, oldView) && newWindow != m_pSplitter) {
        if (m_nLayoutKind == LayoutSingle && IsImageView(oldView) && IsImageView(newWindow)) {
            if (auto object = Carried(oldView))
                ShowIn(newWindow, object->object, object->frame);
        } else if (m_nLayoutKind == LayoutStructuredReport && IsReportView(oldView) && IsReportView(newWindow)) {
            if (CCollectionObject* report = AsDocumentView(oldView)->GetShownObject())
                AsDocumentView(newWindow)->SetObject(report);
        }
        windowToHide = m_pSplitter;
    }
    // Grid to grid: m_pSplitter is already the new one, so the old grid is recognised through
    // oldGrid.
    if (m_nLayoutKind == LayoutGrid && oldGrid && IsPaneOf(oldGrid, oldView))
        windowToHide = oldGrid;
    // The wanted window is already the one in front; no repaint or layout notification follows.
    if (newWindow == windowToHide)
        return newWindow;

    m_pTabView->SetImageView(newWindow);
    // GetActiveOrFirstView may have returned the tab widget, and hiding that would take the new
    // window with it.
    if (windowToHide != m_pTabView)
        windowToHide->hide();

    if (m_nLayoutKind == LayoutGrid) {
        // A grid starts with its top-left cell active; the return from full screen picks the saved
        // cell afterwards.
        SetActiveViewWidget(m_pSplitter->GetPane(0, 0));
    } else {
        newWindow->show();
        SetActiveViewWidget(newWindow);
        // The flag keeps the grid alive behind the full-screen view. Otherwise it is destroyed
        // only now, after the active view has moved off its cells.
        if (m_pSplitter && !m_bGridHiddenForFullScreen) {
            DestroyGrid(m_pSplitter);
            m_pSplitter = nullptr;
        }
    }
    if (oldGrid && oldGrid != m_pSplitter)
        DestroyGrid(oldGrid);
    if (redraw)
        newWindow->update();
    // Sent last, when the layout kind, active view and grid pointer all describe the new state.
    if (m_pDoc)
        m_pDoc->Notify(nullptr, HintLayoutChanged, nullptr);
    return newWindow;
}

// --- Full screen ----------------------------------------------------------------------

void CMainFrame::OnViewFullScreen()
{
    // Returning to a kept grid. With 2 by 2 cells and (1,0) active, entering saved 1 and 0 and
    // showed that cell alone; here the same grid reappears and (1,0) becomes active again.
    if (m_bFullScreen && m_bGridHiddenForFullScreen) {
        m_bRestoringGrid = true;
        m_bGridHiddenForFullScreen = false;
        // The sizes of -1 are never read, because m_bRestoringGrid makes PrepareGridLayout show
        // the existing grid.
        SetLayoutWindow(LayoutGrid, -1, -1, false);
        if (m_pSplitter)
            if (QWidget* cell = m_pSplitter->GetPane(m_nSavedActiveRow, m_nSavedActiveCol))
                SetActiveViewWidget(cell);
        m_bRestoringGrid = false;
    } else if (m_nLayoutKind == LayoutGrid && !m_bFullScreen && m_pSplitter) {
        m_pSplitter->GetActivePane(&m_nSavedActiveRow, &m_nSavedActiveCol);
        if (m_nSavedActiveRow < 0 || m_nSavedActiveCol < 0)
            m_nSavedActiveRow = m_nSavedActiveCol = 0;
        // Must be set before the switch to one by one, or ShowLayoutWindow would destroy the grid
        // that is to come back.
        m_bGridHiddenForFullScreen = true;
        SetLayoutWindow(LayoutGrid, 1, 1, false);
    }

    // Full screen keeps the menu bar and the image area; bars, panes and the
    // status bar come back as they were.
    if (!m_bFullScreen) {
        m_bFullScreen = true;
        // Taken before anything is hidden, since the saved state records which bars and panes are
        // visible.
        m_stateBeforeFullScreen = saveState();
        for (QToolBar* bar : findChildren<QToolBar*>())
            bar->hide();
        for (QDockWidget* pane : findChildren<QDockWidget*>())
            pane->hide();
        statusBar()->hide();
        qApp->installEventFilter(this);
        showFullScreen();
    } else {
        m_bFullScreen = false;
        qApp->removeEventFilter(this);
        showNormal();
        restoreState(m_stateBeforeFullScreen);
        // The saved state covers tool bars and dock panes but not the status bar, which is
        // therefore shown separately.
        statusBar()->show();
    }
}
