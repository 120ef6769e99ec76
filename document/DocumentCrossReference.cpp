// Cross-reference lines and the 3D cursor across the cells of the grid.
#include "document/QuorvantisDoc.h"

#include "document/CrossReferenceLines.h"
#include "document/DocumentEnvironment.h"
#include "document/DocumentFrame.h"
#include "document/DocumentImageView.h"
#include "document/FrameServices.h"
#include "model/DicomObject.h"
#include "platform/UIThread.h"
#include "settings/Annotation.h"
#include "settings/SettingsManager.h"

namespace {

// The image cells of the frame's grid, row-major; none outside grid mode.
std::vector<IDocumentView*> GridCells(IDocumentFrame* frame)
{
    // The frame has to implement both interfaces; the cast goes across from one to the other and
    // gives null for a null frame.
    auto* services = dynamic_cast<IFrameServices*>(frame);
    if (!frame || !services || frame->GetLayoutKind() != IDocumentFrame::LayoutGrid)
        return {};
    return services->GetImageViews();
}

CDicomObject* ShownDicomImage(const IDocumentView* view)
{
    CCollectionObject* object = view ? view->GetShownObject() : nullptr;
    if (!object || object->GetType() != CollectionTypeDicomImage)
        return nullptr;
    return dynamic_cast<CDicomObject*>(object);
}

const FrameGeometry* ShownPlane(const IDocumentView* view)
{
    CDicomObject* image = ShownDicomImage(view);
    const FrameGeometry* plane =
        image ? image->GetImagePlane(static_cast<std::uint32_t>(view->GetShownFrame())) : nullptr;
    // An unusable plane is turned into null, so callers have one case to test.
    return plane && plane->IsValid() ? plane : nullptr;
}

CrossReferenceKinds EnabledKinds()
{
    // Without an annotation section the defaults hold: current and boundary lines on, intermediate
    // lines off.
    CrossReferenceKinds kinds;
    if (const settings::Annotation* annotation = settings::GetSettingsManager().GetAnnotation()) {
        kinds.current = annotation->showCurrentCrossReferencingLines;
        kinds.boundary = annotation->showBoundaryCrossReferencingLines;
        kinds.intermediate = annotation->showIntermediateCrossReferencingLines;
    }
    return kinds;
}

} // namespace

void CQuorvantisDoc::UpdateCrossReferenceLines()
{
    QV_ASSERT_UI_THREAD();
    if (!m_frame || m_frame->GetLayoutKind() != IDocumentFrame::LayoutGrid)
        return;
    // The reference is the active view of the application's active window, which may show another
    // document, while the cells updated are those of this document's own frame.
    IDocumentFrame* activeFrame = EnvironmentActiveFrame(m_frame);
    const IDocumentView* reference = activeFrame ? activeFrame->GetActiveView() : nullptr;
    CDicomObject* referenceImage = ShownDicomImage(reference);
    const CrossReferenceKinds kinds = EnabledKinds();
    for (IDocumentView* cell : GridCells(m_frame)) {
        auto* view = dynamic_cast<IDocumentImageView*>(cell);
        if (!view)
            continue;
        // Starts empty for each cell and is set even when nothing is computed, which removes the
        // lines left from an earlier reference.
        ReferenceLineList lines;
        CDicomObject* image = ShownDicomImage(cell);
        // The reference cell gets no lines, nor does another cell showing the same image object,
        // even at a different frame.
        if (referenceImage && cell != reference && image && image != referenceImage &&
            AreCrossReferenced(referenceImage, image))
            lines = ComputeCrossReferenceLines(*referenceImage, reference->GetShownFrame(), *image,
                                               cell->GetShownFrame(), kinds);
        view->SetCrossReferenceLines(std::move(lines));
    }
}

// Stores the point, then steps each other cell to the slice nearest its needs and marks the point
// there. The source cell keeps its slice, so the view being pointed at does not move.
void CQuorvantisDoc::SetCursor3DPosition(const Vector3& point, const IDocumentView* source)
{
    QV_ASSERT_UI_THREAD();
    m_cursor3DPoint = point;
    m_cursor3DOn = true;
    for (IDocumentView* cell : GridCells(m_frame)) {
        auto* view = dynamic_cast<IDocumentImageView*>(cell);
        if (!view)
            continue;
        view->SetCursor3DMode(true);
        const FrameGeometry* plane = ShownPlane(cell);
        if (plane && cell != source) {
            view->GoToSlicePosition(PositionAlongNormal(*plane, point));
            // Stepping may change the shown image or frame, so the plane is read again; the old
            // one would place the mark by the wrong slice.
            plane = ShownPlane(cell);
        }
        if (!plane) {
            // A cell without a usable plane loses its old mark, and is left alone if it had none.
            if (view->GetCursor3DPoint())
                view->SetCursor3DMark(std::nullopt, false);
            continue;
        }
        const Cursor3DPlacement placement = PlaceCursor3D(*plane, point);
        view->SetCursor3DMark(placement.point, placement.offSlice);
    }
}

// Takes the mark away before switching the mode off. The stored point is kept; only the flag says
// that the cursor is hidden.
void CQuorvantisDoc::HideCursor3D()
{
    QV_ASSERT_UI_THREAD();
    m_cursor3DOn = false;
    for (IDocumentView* cell : GridCells(m_frame)) {
        auto* view = dynamic_cast<IDocumentImageView*>(cell);
        if (!view)
            continue;
        if (view->GetCursor3DPoint())
            view->SetCursor3DMark(std::nullopt, false);
        view->SetCursor3DMode(false);
    }
}
