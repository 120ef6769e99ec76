// Fusion: the matching slice of another series of the same patient, shown in
// another grid view, blended over this view's image with a colour map and a
// constant opacity.
#include "document/ui/QuorvantisView.h"

#include "document/FrameServices.h"
#include "document/ViewSynchronisation.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "foundation/ui/ToolbarSliderItem.h"
#include "graphics/DrawingSettings.h"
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

// Colour map n runs as this base plus n, so map 3 gives ID_FUSION_COLOR_JET. MapFusionCommands
// relies on the same sum for the toolbar combo.
constexpr int kFirstFusionColorCommand = ID_FUSION_COLOR_JET - 3; // jet is map 3
constexpr int kLastFusionColorCommand = ID_FUSION_COLOR_NONE + 1;
constexpr int kMaximumOpacity = 100;

} // namespace

// Takes the first view, in grid order, that shows another series of the same patient in the same
// orientation. The patient is compared by node, so both images must hang under the same patient
// object.
CQuorvantisView* CQuorvantisView::FindFusionPartner() const
{
    CDCMImageObject* image = GetDCMImageObject();
    if (!image)
        return nullptr;
    const CDicomPatient* patient = GetParentPatient(image);
    const CDicomSeries* series = GetParentSeries(image);
    const FrameGeometry* plane = image->GetImagePlane(static_cast<std::uint32_t>(m_frame));
    // Two undetermined planes would compare equal in the loop below, although nothing is known
    // about how they lie, so such a plane gets no partner.
    if (!patient || !series || !plane || plane->orientation == FrameGeometry::Undetermined)
        return nullptr;
    for (CQuorvantisView* view : GridViews()) {
        if (view == this)
            continue;
        CDCMImageObject* other = view->GetDCMImageObject();
        if (!other || GetParentPatient(other) != patient)
            continue;
        const CDicomSeries* otherSeries = GetParentSeries(other);
        // The UID is compared as well as the pointer, so one series held by two nodes is not fused
        // with itself.
        if (!otherSeries || otherSeries == series || otherSeries->seriesInstanceUid == series->seriesInstanceUid)
            continue;
        const FrameGeometry* otherPlane = other->GetImagePlane(static_cast<std::uint32_t>(view->m_frame));
        if (otherPlane && otherPlane->orientation == plane->orientation)
            return view;
    }
    return nullptr;
}

// Toggles fusion. Switching on without a partner still sets m_fusion; DrawFusion then returns
// early because m_fusionPartner is null.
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
        m_fusionPicture.Clear();
    } else {
        m_fusion = true;
        // The older link has to be cut before the new one is made: CutFusionLinks clears the
        // partner's m_fusedIntoOther and m_fusingView, and run later it would wipe the values set
        // just below.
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

// Takes down both roles this view can have: the one that blends a partner over itself, and the one
// that is blended into another view. The links are raw pointers kept on both sides, so both ends
// are cleared together.
void CQuorvantisView::CutFusionLinks()
{
    if (CQuorvantisView* partner = m_fusionPartner) {
        partner->m_fusedIntoOther = false;
        partner->m_fusingView = nullptr;
    }
    m_fusionPartner = nullptr;
    m_fusion = false;
    // The view that was blending this one loses its picture too, so it is told to redraw without
    // it.
    if (CQuorvantisView* fusing = m_fusingView) {
        fusing->m_fusion = false;
        fusing->m_fusionPartner = nullptr;
        fusing->m_fusionPicture.Clear();
        fusing->m_redrawLevel = 0;
        fusing->viewport()->update();
    }
    m_fusingView = nullptr;
    m_fusedIntoOther = false;
    m_fusionPicture.Clear();
}

void CQuorvantisView::OnFusionColorMap(int id)
{
    const int map = FusionColorMapForCommand(id);
    // A command that names no map gives a negative number and leaves the current map in place.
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
    // The frame is told as well, when there is one offering these services; the view's own value
    // is what DrawFusion blends with.
    if (IFrameServices* services = FrameServices())
        services->SetFusionOpacity(static_cast<unsigned>(value));
    m_redrawLevel = 0;
    viewport()->update();
}

// Blends the partner's matching slice into the image layer, which must already exist. The slice
// comes from the partner's series, while the partner view supplies the geometry and the window to
// show it with.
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
    // The search uses this view's plane distance, so the blended slice follows this image even
    // when the partner view shows another one.
    const FrameRef closest = partnerSeries->FindClosestFrame(plane->planeDistance, kSliceTolerance);
    auto* slice = dynamic_cast<CDCMImageObject*>(closest.object);
    if (!slice)
        return;
    // The closest slice may be one that no view has shown yet, so its pixels may still have to be
    // loaded.
    if (!slice->IsLoaded())
        slice->Open(false, false);

    const BaseRect& extent = slice->rect;
    // The size on screen depends on this view's zoom and on the pixel spacing of both planes,
    // because the two series can have pixels of different physical size.
    const FusionSize size = ComputeFusionSize(
        static_cast<int>(extent.right - extent.left), static_cast<int>(extent.bottom - extent.top), m_zoom,
        partnerPlane->columnSpacing, plane->columnSpacing, partnerPlane->rowSpacing, plane->rowSpacing);
    // The partner's top-left position is taken from patient space into this image's pixels, and
    // ImageToTarget then applies this view's zoom and pan.
    const ImagePoint origin = plane->PatientToImage(partnerPlane->position);
    FloatPoint at{origin.x, origin.y};
    ImageToTarget(at);
    // Converting a float that does not fit an int is undefined in C++. The limit of 1e9 stays
    // below the largest 32-bit int, 2147483647, and the isfinite tests stop NaN and infinity.
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || std::fabs(at.x) > 1e9f || std::fabs(at.y) > 1e9f)
        return;
    const int x = static_cast<int>(at.x);
    const int y = static_cast<int>(at.y);
    // At a high zoom the whole partner image would be far larger than the
    // window; nothing of it on screen draws nothing.
    const IntRect visible = VisibleFusionPart(x, y, size.width, size.height, ClientRect());
    if (visible.Width() <= 0 || visible.Height() <= 0)
        return;

    // The key holds what the rendered picture depends on, so panning or zooming reuses the picture
    // and a new slice or window renders it again. Colour map and opacity are left out because they
    // are applied while blending.
    FramePictureKey key;
    key.image = slice;
    // A closest frame may be negative when no frame number applies; the first frame is then used.
    key.frame = std::max(0, static_cast<int>(closest.frame));
    key.render.windowCenter = partner->m_windowCentre;
    key.render.windowWidth = partner->m_windowWidth;
    key.render.fullDynamic = partner->m_fullDynamicOverride;
    key.render.imageWindow = partner->m_defaultWindowOverride;
    // The blend ignores inversion in the partner view, so the colour map reads the grey levels the
    // same way round.
    key.render.invert = false;
    // The image's own window belongs in the key too: a partner view without an override shows that
    // window, and a change to it must miss the cache.
    slice->GetWindow(static_cast<std::uint32_t>(key.frame), key.imageCentre, key.imageWidth);
    if (!m_fusionPicture.Holds(key)) {
        FrameRenderOptions render;
        render.windowCenter = key.render.windowCenter;
        render.windowWidth = key.render.windowWidth;
        render.fullDynamic = key.render.fullDynamic;
        render.imageWindow = key.render.imageWindow;
        render.invert = key.render.invert;
        render.greyRows = true; // a colour map reads grey levels only
        const FrameBitmap bitmap = slice->RenderFrameBitmap(static_cast<std::uint32_t>(key.frame), render);
        m_fusionPicture.Keep(key, {bitmap.bits.get(), bitmap.size, static_cast<int>(bitmap.width),
                                   static_cast<int>(bitmap.height), bitmap.grey});
    }
    auto* layer = dynamic_cast<QImage*>(m_imageLayer->GetPaintDevice());
    if (!layer || !m_fusionPicture.Holds(key))
        return;
    // Only the part inside the layer is resampled, however large the target.
    QPainter painter(layer);
    BlendFramePicture(painter, m_fusionPicture.View(), x, y, size.width, size.height, CurrentInterpolation(),
                      m_fusionColorMap, FusionAlpha(m_fusionOpacity));
}

void CQuorvantisView::MapFusionCommands()
{
    MapCommand(ID_FUSION, [this] { OnFusion(); });
    // Testing m_fusion first also spares the walk over the grid while fusion is on.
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
        // Map 3 is sent as kFirstFusionColorCommand + 3, the jet command, while map 0 is sent as
        // ID_FUSION_COLOR_NONE. An empty selection fails the conversion and changes nothing.
        const int map = combos.front()->GetItemData(combos.front()->GetCurSel()).toInt(&ok);
        // The combo lists every map; those not offered for blending change
        // nothing but repaint.
        if (ok && map >= 0 && map < kColorMapCount)
            OnFusionColorMap(map == 0 ? ID_FUSION_COLOR_NONE : kFirstFusionColorCommand + map);
    });
    MapUpdate(ID_FUSION_COLOR, [this](CCommandUI& ui) {
        ui.Enable(m_fusion);
        for (CQVToolbarComboBoxButton* combo : CQVToolbarComboBoxButton::CopiesIn(ID_FUSION_COLOR, window())) {
            // The map number is used here as the row index, so the combo must list the maps in
            // number order from 0. A list the user is choosing in is left alone.
            if (!combo->UserIsChoosing() && combo->GetCurSel() != m_fusionColorMap)
                combo->SelectItem(m_fusionColorMap, false);
        }
    });
    MapCommand(ID_FUSION_OPACITY, [this] { OnFusionOpacity(CToolbarSliderItem::GetValue(ID_FUSION_OPACITY)); });
    MapUpdate(ID_FUSION_OPACITY, [this](CCommandUI& ui) { ui.Enable(m_fusion); });
}
