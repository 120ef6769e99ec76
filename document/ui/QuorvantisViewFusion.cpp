// Fusion: the matching slice of another series of the same patient, shown in
// another grid view, blended over this view's image with a colour map and a
// constant opacity.
#include "document/ui/QuorvantisView.h"

#include "document/FrameServices.h"
#include "document/ViewSynchronisation.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "resources/ResourceIds.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>

#include <cmath>

namespace {

constexpr int kFirstFusionColorCommand = 40654;
constexpr int kLastFusionColorCommand = 40678;
constexpr int kMaximumOpacity = 100;

} // namespace

CQuorvantisView* CQuorvantisView::FindFusionPartner() const
{
    CDCMImageObject* image = GetDCMImageObject();
    if (!image)
        return nullptr;
    const CDicomPatient* patient = GetParentPatient(image);
    const CDicomSeries* series = GetParentSeries(image);
    const FrameGeometry* plane = image->GetImagePlane(static_cast<std::uint32_t>(m_frame));
    if (!patient || !series || !plane || plane->orientation == FrameGeometry::Undetermined)
        return nullptr;
    for (CQuorvantisView* view : GridViews()) {
        if (view == this)
            continue;
        CDCMImageObject* other = view->GetDCMImageObject();
        if (!other || GetParentPatient(other) != patient)
            continue;
        const CDicomSeries* otherSeries = GetParentSeries(other);
        if (!otherSeries || otherSeries == series || otherSeries->seriesInstanceUid == series->seriesInstanceUid)
            continue;
        const FrameGeometry* otherPlane = other->GetImagePlane(static_cast<std::uint32_t>(view->m_frame));
        if (otherPlane && otherPlane->orientation == plane->orientation)
            return view;
    }
    return nullptr;
}

void CQuorvantisView::OnFusion()
{
    if (m_fusion) {
        // Switching off unlinks the partner recorded when fusion started,
        // whatever view a search would find now.
        m_fusion = false;
        if (m_fusionPartner) {
            m_fusionPartner->m_fusedIntoOther = false;
            m_fusionPartner->m_fusingView = nullptr;
        }
        m_fusionPartner = nullptr;
    } else {
        m_fusion = true;
        if (CQuorvantisView* partner = FindFusionPartner()) {
            // A view is blended into one view at a time.
            if (partner->m_fusingView && partner->m_fusingView != this)
                partner->m_fusingView->CutFusionLinks();
            partner->m_fusedIntoOther = true;
            partner->m_fusingView = this;
            m_fusionPartner = partner;
        }
    }
    m_redrawLevel = 0;
    viewport()->update();
}

void CQuorvantisView::CutFusionLinks()
{
    if (CQuorvantisView* partner = m_fusionPartner) {
        partner->m_fusedIntoOther = false;
        partner->m_fusingView = nullptr;
    }
    m_fusionPartner = nullptr;
    m_fusion = false;
    if (CQuorvantisView* fusing = m_fusingView) {
        fusing->m_fusion = false;
        fusing->m_fusionPartner = nullptr;
        fusing->m_redrawLevel = 0;
        fusing->viewport()->update();
    }
    m_fusingView = nullptr;
    m_fusedIntoOther = false;
}

void CQuorvantisView::OnFusionColorMap(int id)
{
    const int map = FusionColorMapForCommand(id);
    if (map >= 0)
        m_fusionColorMap = map;
    m_redrawLevel = 0;
    viewport()->update();
}

void CQuorvantisView::OnFusionOpacity(int value)
{
    if (value < 0 || value > kMaximumOpacity)
        return;
    m_fusionOpacity = value;
    if (IFrameServices* services = FrameServices())
        services->SetFusionOpacity(static_cast<unsigned>(value));
    m_redrawLevel = 0;
    viewport()->update();
}

void CQuorvantisView::DrawFusion()
{
    CQuorvantisView* partner = m_fusionPartner;
    if (!m_fusion || !partner || !m_imageLayer)
        return;
    CDCMImageObject* image = GetDCMImageObject();
    CDCMImageObject* partnerImage = partner->GetDCMImageObject();
    if (!image || !partnerImage)
        return;
    CDicomSeries* partnerSeries = GetParentSeries(partnerImage);
    const FrameGeometry* plane = image->GetImagePlane(static_cast<std::uint32_t>(m_frame));
    const FrameGeometry* partnerPlane = partnerImage->GetImagePlane(static_cast<std::uint32_t>(partner->m_frame));
    if (!partnerSeries || !plane || !partnerPlane)
        return;
    const FrameRef closest = partnerSeries->FindClosestFrame(plane->planeDistance, kSliceTolerance);
    auto* slice = dynamic_cast<CDCMImageObject*>(closest.object);
    if (!slice)
        return;
    if (!slice->IsLoaded())
        slice->Open(false, false);

    const BaseRect& extent = slice->rect;
    const FusionSize size = ComputeFusionSize(
        static_cast<int>(extent.right - extent.left), static_cast<int>(extent.bottom - extent.top), m_zoom,
        partnerPlane->columnSpacing, plane->columnSpacing, partnerPlane->rowSpacing, plane->rowSpacing);
    const ImagePoint origin = plane->PatientToImage(partnerPlane->position);
    FloatPoint at{origin.x, origin.y};
    ImageToTarget(at);
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || std::fabs(at.x) > 1e9f || std::fabs(at.y) > 1e9f)
        return;
    const int x = static_cast<int>(at.x);
    const int y = static_cast<int>(at.y);
    // Only the part on screen is rendered: at a high zoom the whole partner
    // image would be far larger than the window.
    const IntRect visible = VisibleFusionPart(x, y, size.width, size.height, ClientRect());
    if (visible.Width() <= 0 || visible.Height() <= 0)
        return;

    if (!m_fusionMapping)
        m_fusionMapping = std::make_unique<CDefaultCoordsMapping>();
    const int left = x - visible.left;
    const int top = y - visible.top;
    m_fusionMapping->SetUp(slice, IntRect{left, top, left + size.width, top + size.height}, true, 1.0f, FloatPoint{});
    const QSize needed = m_fusionLayerSize.expandedTo(QSize(visible.Width(), visible.Height()));
    if (!m_fusionLayer) {
        m_fusionLayer = CGraphics::Create(nullptr, m_fusionMapping.get(), needed.width(), needed.height(), false);
        m_fusionLayerSize = needed;
    } else if (needed != m_fusionLayerSize) {
        m_fusionLayer->ResizeBackBuffer(nullptr, needed.width(), needed.height());
        m_fusionLayerSize = needed;
    }
    CGraphics* buffer = m_fusionLayer.get();
    if (!buffer)
        return;
    buffer->FillSolidRect(IntRect{0, 0, visible.Width(), visible.Height()}, 0);

    GraphicsOptions options;
    options.frame = std::max(0, static_cast<int>(closest.frame));
    options.overlayMode = kOverlayNone;
    options.showAnnotations = false;
    options.render.windowCenter = partner->m_windowCentre;
    options.render.windowWidth = partner->m_windowWidth;
    options.render.fullDynamic = partner->m_fullDynamicOverride;
    options.render.imageWindow = partner->m_defaultWindowOverride;
    options.render.colorMap = m_fusionColorMap;
    options.render.invert = false;
    slice->DrawMainLayer(buffer, options);

    auto* layer = dynamic_cast<QImage*>(m_imageLayer->GetHDC());
    const auto* blended = dynamic_cast<const QImage*>(buffer->GetHDC());
    if (!layer || !blended)
        return;
    QPainter painter(layer);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(FusionAlpha(m_fusionOpacity) / 255.0);
    painter.drawImage(QPoint(visible.left, visible.top), *blended, QRect(0, 0, visible.Width(), visible.Height()));
}

void CQuorvantisView::MapFusionCommands()
{
    MapCommand(ID_FUSION, [this] { OnFusion(); });
    MapUpdate(ID_FUSION, [this](CCommandUI& ui) {
        // A view that fuses can always switch it off again.
        ui.Enable(m_fusion || FindFusionPartner() != nullptr);
        ui.SetCheck(m_fusion ? 1 : 0);
    });
    MapCommandRange(kFirstFusionColorCommand, kLastFusionColorCommand, [this](int id) { OnFusionColorMap(id); });
    MapUpdateRange(kFirstFusionColorCommand, kLastFusionColorCommand, [this](CCommandUI& ui) {
        ui.Enable(m_fusion);
        ui.SetCheck(FusionColorMapForCommand(ui.Id()) == m_fusionColorMap ? 1 : 0);
    });
    MapCommand(ID_FUSION_COLOR, [this] {
        const QList<CQVToolbarComboBoxButton*> combos = CQVToolbarComboBoxButton::CopiesIn(ID_FUSION_COLOR, window());
        if (combos.isEmpty())
            return;
        bool ok = false;
        const int map = combos.front()->GetItemData(combos.front()->GetCurSel()).toInt(&ok);
        // The combo lists every map; those not offered for blending change
        // nothing but repaint.
        if (ok && map >= 0 && map < kColorMapCount)
            OnFusionColorMap(map == 0 ? ID_FUSION_COLOR_NONE : kFirstFusionColorCommand + map);
    });
    MapUpdate(ID_FUSION_COLOR, [this](CCommandUI& ui) {
        ui.Enable(m_fusion);
        for (CQVToolbarComboBoxButton* combo : CQVToolbarComboBoxButton::CopiesIn(ID_FUSION_COLOR, window())) {
            const bool dropped = combo->Combo() && combo->Combo()->view() && combo->Combo()->view()->isVisible();
            if (!dropped && combo->GetCurSel() != m_fusionColorMap)
                combo->SelectItem(m_fusionColorMap, false);
        }
    });
    MapCommand(ID_FUSION_OPACITY, [this] { OnFusionOpacity(CToolbarSliderItem::GetValue(ID_FUSION_OPACITY)); });
    MapUpdate(ID_FUSION_OPACITY, [this](CCommandUI& ui) { ui.Enable(m_fusion); });
}
