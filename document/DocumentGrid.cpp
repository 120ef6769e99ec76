// Filling the split grid with several series at once, and the three
// orthogonal planes of one series.
#include "document/QuorvantisDoc.h"

#include "document/DocumentFrame.h"
#include "document/DocumentImageView.h"
#include "document/FrameServices.h"
#include "document/ObserverHint.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "platform/UIThread.h"

// Fills the split grid in two ways: with the first object of each series of a patient, or with one
// object three times, its cells then turned to the three planes. Both ways set a 1 by 1 grid and
// then call ShowObject repeatedly, passing false for the first object and true for each later one.
// The two Can methods only answer whether the commands apply.
void CQuorvantisDoc::FillGrid(const std::vector<CCollectionObject*>& objects, bool announce)
{
    QV_ASSERT_UI_THREAD();
    if (!m_frame || objects.empty())
        return;
    m_frame->SetLayout(IDocumentFrame::LayoutGrid, 1, 1, true);
    bool first = true;
    for (CCollectionObject* object : objects) {
        ShowObject(object, !first);
        first = false;
        if (announce)
            Notify(nullptr, HintCurrentObjectChanged, object);
    }
}

void CQuorvantisDoc::OpenAllSeriesOfPatient(CCollectionObject* node)
{
    if (!node)
        return;
    std::vector<CCollectionObject*> objects;
    // A series without objects is left out. If none remains, FillGrid gets an empty list and
    // returns before it touches the layout.
    for (CDicomSeries* series : GetPatientSeries(node))
        if (CDicomObject* first = series->GetFirstObject())
            objects.push_back(first);
    FillGrid(objects, true);
}

bool CQuorvantisDoc::CanOpenAllSeriesOfPatient() const
{
    return GetCurrentDCMImageObject() != nullptr;
}

bool CQuorvantisDoc::CanShowAllPlanes() const
{
    CDicomObject* object = GetCurrentDicomObject();
    const IDocumentView* view = m_frame ? m_frame->GetActiveView() : nullptr;
    // The plane is asked for the frame the active view shows, so the answer can change while
    // stepping through a multi-frame object.
    if (!object || !view || !object->GetImagePlane(static_cast<std::uint32_t>(view->GetShownFrame())))
        return false;
    CDicomSeries* series = GetParentSeries(object);
    // A reconstructed series is judged by the series it was made from; without one the answer is
    // false.
    if (series && series->reconstructed)
        series = series->sourceSeries;
    return series && series->CanBuildMPR();
}

void CQuorvantisDoc::ShowAllPlanes()
{
    QV_ASSERT_UI_THREAD();
    CDicomObject* object = GetCurrentDicomObject();
    if (!m_frame || !object)
        return;
    // The active view is looked up at each call, since the ShowObject before it may have made
    // another cell active.
    const auto repaintActive = [this] {
        if (auto* view = dynamic_cast<IDocumentImageView*>(m_frame->GetActiveView()))
            view->RepaintNow();
    };
    m_frame->SetLayout(IDocumentFrame::LayoutGrid, 1, 1, true);
    ShowObject(object, false);
    repaintActive();
    ShowObject(object, true);
    repaintActive();
    ShowObject(object, true);
    repaintActive();
    auto* services = dynamic_cast<IFrameServices*>(m_frame);
    // Checked again after the three ShowObject calls: planes are assigned only while the frame
    // still has a grid.
    if (!services || m_frame->GetLayoutKind() != IDocumentFrame::LayoutGrid)
        return;
    // Row 0: axial, coronal, sagittal; a cell already in its plane stays.
    const int orientations[] = {FrameGeometry::Axial, FrameGeometry::Coronal, FrameGeometry::Sagittal};
    const std::vector<IDocumentView*> cells = services->GetImageViews();
    const int columns = m_frame->GetGridColumns();
    // Stops at the smallest of three, the column count and the cell count. With 2 columns, cells 0
    // and 1 become axial and coronal and no sagittal cell is set.
    for (int column = 0; column < 3 && column < columns && column < int(cells.size()); ++column)
        if (auto* view = dynamic_cast<IDocumentImageView*>(cells[std::size_t(column)]))
            view->ShowPlane(orientations[column]);
}
