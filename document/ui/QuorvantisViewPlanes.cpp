// Reformatted planes of the shown series and the view's colour maps.
#include "document/ui/QuorvantisView.h"

#include "document/FrameServices.h"
#include "document/QuorvantisDoc.h"
#include "document/ViewSynchronisation.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"

#include <QComboBox>

namespace {

// Ties a menu command to the orientation it shows; MapPlaneCommands maps the three from this
// table.
struct PlaneCommand {
    int command;
    int orientation;
};
const PlaneCommand kPlaneCommands[] = {
    {ID_MPR_AXIAL, FrameGeometry::Axial},
    {ID_MPR_SAGITTAL, FrameGeometry::Sagittal},
    {ID_MPR_CORONAL, FrameGeometry::Coronal},
};

// View colour-map commands from ID_COLORMAP_AUTUMN to six past ID_COLORMAP_NONE
// (those six choose nothing).
constexpr int kFirstColorMapCommand = ID_COLORMAP_AUTUMN;
constexpr int kLastColorMapCommand = ID_COLORMAP_NONE + 6;

CDicomObject* ShownDicomObject(CCollectionObject* object)
{
    // The type is tested before the cast, so null stands both for no object and for an object that
    // is not a DICOM one.
    return object && IsDicomObjectType(object->GetType()) ? dynamic_cast<CDicomObject*>(object) : nullptr;
}

// The item data of the selection of this window's copy of a combo; -1 when
// there is none.
int SelectedComboData(int command, const QWidget* window)
{
    // The first copy of the combo in the window speaks for the others.
    const QList<CQVToolbarComboBoxButton*> combos = CQVToolbarComboBoxButton::CopiesIn(command, window);
    if (combos.isEmpty())
        return -1;
    const QVariant data = combos.front()->GetItemData(combos.front()->GetCurSel());
    bool ok = false;
    const int value = data.toInt(&ok);
    return ok ? value : -1;
}

} // namespace

// A view that already shows a reformatted plane asks the series it was built from, since that is
// where further planes come from.
bool CQuorvantisView::CanShowMprPlanes() const
{
    CDicomObject* object = ShownDicomObject(m_object);
    if (!object || !object->GetImagePlane(static_cast<std::uint32_t>(m_frame)))
        return false;
    CDicomSeries* series = GetParentSeries(object);
    if (series && series->reconstructed)
        series = series->sourceSeries;
    return series && series->CanBuildMPR();
}

// Swaps the view to the middle image of the wanted plane, building that plane when needed. Nothing
// happens when the series already has the orientation.
void CQuorvantisView::ShowMprPlane(int orientation)
{
    CDicomObject* object = ShownDicomObject(m_object);
    CDicomSeries* series = object ? GetParentSeries(object) : nullptr;
    if (!series)
        return;
    if (series->reconstructed) {
        if (series->GetOrientation() == orientation)
            return;
        // Going from one reformatted plane to another leads back through the source series, so a
        // plane is not built from a plane. A source that is itself reconstructed is refused for
        // the same reason.
        series = series->sourceSeries;
        if (!series || series->reconstructed)
            return;
    } else if (series->GetOrientation() == orientation) {
        return;
    }
    // The series' own orientation answers its first object; the others a
    // reformatted series, built now when it does not exist yet.
    CCollectionObject* built = series->GetMPRSeries(orientation, -1);
    // The answer can be a series or an object inside one; for an object its parent series is
    // taken.
    CDicomSeries* shown = dynamic_cast<CDicomSeries*>(built);
    if (!shown && built)
        shown = GetParentSeries(built);
    if (!shown || shown->GetChildCount() == 0) {
        ShowErrorMessage(LoadResString(IDS_MPR_RECONSTRUCTION_FAILED));
        // The user's choice has already changed the combo, so it is set back to the plane still on
        // screen.
        UpdateMprPlaneCombo();
        return;
    }

    // The new plane keeps the window the user sees now.
    int centre = 0, width = 0;
    // The window has to be read before SetObject, because afterwards the view would report that of
    // the new image.
    GetShownWindow(centre, width);
    // With 120 images this picks index 60, with a single one index 0.
    CDicomObject* middle = shown->GetObjectAt(shown->GetChildCount() / 2);
    if (!middle)
        return;
    SetObject(middle, false);
    SetWindowLevel(centre, width, false);
    if (m_document)
        m_document->Notify(this, HintCurrentObjectChanged, nullptr);
}

void CQuorvantisView::UpdateMprPlaneCombo()
{
    const QList<CQVToolbarComboBoxButton*> combos = CQVToolbarComboBoxButton::CopiesIn(ID_MPR_PLANE, window());
    if (combos.isEmpty())
        return;
    CDicomObject* object = ShownDicomObject(m_object);
    const FrameGeometry* plane = object ? object->GetImagePlane(static_cast<std::uint32_t>(m_frame)) : nullptr;
    const int orientation = plane ? plane->orientation : FrameGeometry::Undetermined;
    for (CQVToolbarComboBoxButton* combo : combos) {
        if (combo->IsListOpen())
            continue;
        // An undetermined plane has no row in the combo, so the selection is cleared. The signals
        // are blocked meanwhile, so that clearing it is not taken for a choice by the user.
        if (orientation == FrameGeometry::Undetermined) {
            const QSignalBlocker block(combo->Combo());
            combo->Combo()->setCurrentIndex(-1);
        } else {
            // The orientation value serves as the row index, so the rows must follow the order of
            // the orientation values.
            combo->SelectItem(orientation, false);
        }
    }
}

// Frees the planes built from a series once the view moves from oldSeries to newSeries, unless
// they may still be needed. Either argument may be null; without an old series there is nothing to
// free.
void CQuorvantisView::ReleaseReconstructedVolumes(CDicomSeries* oldSeries, CDicomSeries* newSeries)
{
    CDicomSeries* source = oldSeries && oldSeries->reconstructed ? oldSeries->sourceSeries : oldSeries;
    if (!source || source->reconstructed)
        return;
    // Moving between a source series and its own planes stays within one family, so the planes are
    // kept.
    if (newSeries == source || (newSeries && newSeries->reconstructed && newSeries->sourceSeries == source))
        return;
    if (!source->mprCoronal && !source->mprSagittal && !source->mprAxial)
        return;
    // Another view may still point at images of these planes, and deleting them would leave it
    // with dangling pointers.
    if (IFrameServices* services = FrameServices(); services && services->IsSeriesShownInOtherView(source, this))
        return;
    // Passes still running on a plane are stopped before the plane is deleted. The list holds null
    // for a plane that was not built, so StopSeriesPasses has to accept null.
    if (m_document)
        for (const CDicomSeries* plane : {source->mprCoronal.get(), source->mprSagittal.get(), source->mprAxial.get()})
            m_document->StopSeriesPasses(plane);
    source->DeleteMPRSeries(nullptr);
}

void CQuorvantisView::OnColorMap(int id)
{
    // While fusion is on the colours belong to the blend, and the update handlers below disable
    // these commands as well.
    if (m_fusion)
        return;
    const int map = ColorMapForCommand(id);
    if (map < 0)
        return;
    m_colorMap = map;
    m_redrawLevel = 0;
    viewport()->update();
}

void CQuorvantisView::MapPlaneCommands()
{
    for (const PlaneCommand& plane : kPlaneCommands) {
        // The handlers outlive this loop, so they capture a copy of the orientation.
        const int orientation = plane.orientation;
        MapCommand(plane.command, [this, orientation] { ShowMprPlane(orientation); });
        MapUpdate(plane.command, [this, orientation](CCommandUI& ui) {
            ui.Enable(CanShowMprPlanes());
            const CDicomObject* object = ShownDicomObject(m_object);
            const FrameGeometry* shown = object ? object->GetImagePlane(static_cast<std::uint32_t>(m_frame)) : nullptr;
            ui.SetCheck(shown && shown->orientation == orientation ? 1 : 0);
        });
    }
    MapCommand(ID_MPR_PLANE, [this] {
        const int orientation = SelectedComboData(ID_MPR_PLANE, window());
        // The range test takes Coronal as the lowest and Axial as the highest of the three values;
        // reordering them would break it.
        if (orientation >= FrameGeometry::Coronal && orientation <= FrameGeometry::Axial)
            ShowMprPlane(orientation);
    });
    MapUpdate(ID_MPR_PLANE, [this](CCommandUI& ui) { ui.Enable(CanShowMprPlanes()); });

    MapCommandRange(kFirstColorMapCommand, kLastColorMapCommand, [this](int id) { OnColorMap(id); });
    MapUpdateRange(kFirstColorMapCommand, kLastColorMapCommand, [this](CCommandUI& ui) {
        ui.Enable(GetImageObject() != nullptr && !m_fusion);
        ui.SetCheck(ColorMapForCommand(ui.Id()) == m_colorMap ? 1 : 0);
    });
    // The toolbar combo lists the maps by id.
    MapCommand(ID_APPLY_COLOR_MAP, [this] {
        // Commands count from map 1: map 1 is kFirstColorMapCommand itself and map 3 is two past
        // it. Map 0 means no colour map and has its own command, and -1, for no selection, matches
        // neither branch.
        const int map = SelectedComboData(ID_APPLY_COLOR_MAP, window());
        if (map == 0)
            OnColorMap(ID_COLORMAP_NONE);
        else if (map > 0 && map < kColorMapCount)
            OnColorMap(kFirstColorMapCommand + map - 1);
    });
    MapUpdate(ID_APPLY_COLOR_MAP, [this](CCommandUI& ui) {
        ui.Enable(GetImageObject() != nullptr && !m_fusion);
        for (CQVToolbarComboBoxButton* combo : CQVToolbarComboBoxButton::CopiesIn(ID_APPLY_COLOR_MAP, window()))
            if (!combo->UserIsChoosing() && combo->GetCurSel() != m_colorMap)
                combo->SelectItem(m_colorMap, false);
    });
}
