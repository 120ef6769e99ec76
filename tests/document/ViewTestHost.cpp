/*
 * Stands in for the main window around a grid of views: it creates them, registers itself as the
 * document's frame and answers questions about layout, active pane and shown series from its own
 * list. The list is in row order, so the view at row r and column c has index r * columns + c. The
 * document must outlive the host, whose destructor calls it.
 */
#include "tests/document/ViewTestHost.h"

#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"

#include <QGridLayout>
#include <QToolBar>

CViewTestHost::CViewTestHost(CQuorvantisDoc* doc, int gridRows, int gridColumns)
    : document(doc), rows(gridRows), columns(gridColumns)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto* view = new CQuorvantisView(document, this);
            layout->addWidget(view, r, c);
            views.push_back(view);
        }
    document->SetFrame(this);
}

CViewTestHost::~CViewTestHost()
{
    // This runs before the QWidget base destroys the child views, so the document no longer refers
    // to this frame by then.
    document->SetFrame(nullptr);
}

void CViewTestHost::ActivatePane(CQuorvantisView* view)
{
    for (std::size_t i = 0; i < views.size(); ++i)
        if (views[i] == view && int(i) != active) {
            // The active index changes before the old pane is told, so a query from inside
            // OnActivateView already sees the new state. A view that is already active or not in
            // the list changes nothing.
            CQuorvantisView* previous = View(active);
            active = int(i);
            previous->OnActivateView(false);
        }
}

IDocumentView* CViewTestHost::GetActiveView() const
{
    return View(active);
}

IDocumentView* CViewTestHost::GetMainView() const
{
    return views.size() == 1 ? View(0) : nullptr;
}

CQuorvantisView* CViewTestHost::ReplaceView(int index)
{
    auto* grid = static_cast<QGridLayout*>(layout());
    CQuorvantisView* old = View(index);
    auto* view = new CQuorvantisView(document, this);
    grid->replaceWidget(old, view);
    // The active index is left alone, so replacing the active view makes the new one active.
    views[std::size_t(index)] = view;
    delete old;
    return view;
}

void CViewTestHost::AddToolBarCombos()
{
    auto* bar = new QToolBar(this);
    static_cast<QGridLayout*>(layout())->addWidget(bar, rows, 0, 1, columns);
    presetCombo = new CQVToolbarComboBoxButton(32844, -1, false, 0, bar);
    planeCombo = new CQVToolbarComboBoxButton(40533, -1, false, 0, bar);
    bar->addAction(presetCombo);
    bar->addAction(planeCombo);
    cineSourceCombo = new CQVToolbarComboBoxButton(40289, -1, false, 0, bar);
    bar->addAction(cineSourceCombo);
    for (int target = 0; target <= 4; ++target)
        cineSourceCombo->AddItem(QString::number(target), target);
    // These numbers differ from SliceSeriesSpec::Plane, where Axial is 1 and Sagittal is 2, so the
    // two must not be converted by a cast.
    planeCombo->AddItem(QStringLiteral("Coronal"), 0);
    planeCombo->AddItem(QStringLiteral("Sagittal"), 1);
    planeCombo->AddItem(QStringLiteral("Axial"), 2);
}

std::vector<IDocumentView*> CViewTestHost::GetImageViews() const
{
    std::vector<IDocumentView*> cells;
    // A single view is not a grid cell, so the list is then empty.
    if (views.size() > 1)
        for (CQuorvantisView* view : views)
            cells.push_back(view);
    return cells;
}

bool CViewTestHost::IsSeriesShownInOtherView(const CDicomSeries* series, const IDocumentView* except) const
{
    for (CQuorvantisView* view : views) {
        if (view == except || !view->GetShownObject())
            continue;
        const CDicomSeries* shown = GetParentSeries(view->GetShownObject());
        // A reconstructed series counts as the series it was made from. The source may be null,
        // hence the second check below.
        if (shown && shown->reconstructed)
            shown = shown->sourceSeries;
        if (shown && shown == series)
            return true;
    }
    return false;
}
