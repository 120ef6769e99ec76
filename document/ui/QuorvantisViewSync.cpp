// Linked views of a grid (slice position, zoom and pan, windowing), the
// slice-position jump, and the windowing and preset commands of the view.
#include "document/ui/QuorvantisView.h"

#include "document/FrameServices.h"
#include "document/QuorvantisDoc.h"
#include "document/ViewSynchronisation.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "resources/ResourceIds.h"
#include "settings/CustomWindowLevels.h"
#include "settings/SettingsManager.h"
#include "settings/View.h"

#include <QComboBox>
#include <QGuiApplication>

namespace {

// Window/level preset i runs as command ID_WL_PRESET_FIRST + i.
constexpr int kFirstPresetCommand = ID_WL_PRESET_FIRST;
constexpr int kLastPresetCommand = ID_WL_PRESET_LAST;

// An object without a study gives an empty UID, which StudyFollows then receives in place of a
// real one.
QString StudyUidOf(const CCollectionObject* object)
{
    const CDicomStudy* study = GetParentStudy(object);
    return study ? study->studyInstanceUid : QString();
}

// Returns a copy, or the defaults when there are no stored settings. Changing the copy stores
// nothing; the toggles in MapDepthCommands write through GetView() instead.
settings::View ViewSettings()
{
    if (const settings::View* view = settings::GetSettingsManager().GetView())
        return *view;
    return settings::View();
}

// A change a follower makes while it follows must not start another round
// of synchronisation back towards its source.
bool g_synchronising = false;

// Pairs a toggle command with the setting it flips, so that one pair of handlers in
// MapDepthCommands serves the whole table.
struct SyncToggle {
    int command;
    bool settings::View::*flag;
};
const SyncToggle kSyncToggles[] = {
    {ID_SYNC_SLICE_POSITION, &settings::View::syncSlicePosition},
    {ID_SYNC_ZOOM, &settings::View::syncZoom},
    {ID_SYNC_WINDOWING, &settings::View::syncWindowing},
    {ID_SYNC_SAME_STUDY, &settings::View::syncSameStudy},
    {ID_SYNC_DIFFERENT_STUDIES, &settings::View::syncDifferentStudies},
};

} // namespace

// The frame implements this interface beside IDocumentFrame, hence the cast across. The result is
// null without a document or when the frame does not offer the services, and callers must test it.
IFrameServices* CQuorvantisView::FrameServices() const
{
    return m_document ? dynamic_cast<IFrameServices*>(m_document->GetFrame()) : nullptr;
}

// Answers an empty list outside the grid layout, which is what turns linking and the fusion search
// off there. The list includes this view, so callers skip it themselves.
std::vector<CQuorvantisView*> CQuorvantisView::GridViews() const
{
    std::vector<CQuorvantisView*> views;
    const IDocumentFrame* frame = m_document ? m_document->GetFrame() : nullptr;
    IFrameServices* services = FrameServices();
    if (!frame || !services || frame->GetLayoutKind() != IDocumentFrame::LayoutGrid)
        return views;
    for (IDocumentView* cell : services->GetImageViews())
        if (auto* view = dynamic_cast<CQuorvantisView*>(cell))
            views.push_back(view);
    return views;
}

// Pushes this view's state to the grid views that follow it. SyncEverything covers slice, zoom and
// windowing, the other modes one part each, and each part also needs its own setting switched on.
void CQuorvantisView::SynchronizeViews(int mode)
{
    if (g_synchronising)
        return;
    // Alt held while scrolling or zooming keeps the other views where they are.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier)
        return;
    const std::vector<CQuorvantisView*> views = GridViews();
    CDCMImageObject* source = GetDCMImageObject();
    if (views.empty() || !source)
        return;
    const settings::View options = ViewSettings();
    if (!options.syncSameStudy && !options.syncDifferentStudies)
        return;
    const FrameGeometry* sourcePlane = source->GetImagePlane(static_cast<std::uint32_t>(m_frame));
    if (!sourcePlane)
        return;
    const QString sourceStudy = StudyUidOf(source);

    // From here to the end of the loop there is no return, only continue. A return added in
    // between would leave the flag set and stop synchronisation in the whole program.
    g_synchronising = true;
    for (CQuorvantisView* view : views) {
        if (view == this)
            continue;
        CDCMImageObject* target = view->GetDCMImageObject();
        if (!target)
            continue;
        if (!StudyFollows(options.syncSameStudy, options.syncDifferentStudies, sourceStudy, StudyUidOf(target)))
            continue;
        const FrameGeometry* targetPlane = target->GetImagePlane(static_cast<std::uint32_t>(view->m_frame));
        // Plane distances and pan offsets can be carried over only between planes that lie the
        // same way, and two undetermined planes would wrongly compare equal.
        if (!targetPlane || targetPlane->orientation != sourcePlane->orientation ||
            sourcePlane->orientation == FrameGeometry::Undetermined)
            continue;

        // The slice is moved first because it can replace the follower's image, and the zoom and
        // windowing steps must work on the new one.
        if (options.syncSlicePosition && mode == SyncEverything) {
            view->GoToSlicePosition(sourcePlane->planeDistance);
            // The follower may now show another image of its series.
            target = view->GetDCMImageObject();
            // The plane is fetched again too, as its column spacing feeds the zoom below.
            targetPlane = target ? target->GetImagePlane(static_cast<std::uint32_t>(view->m_frame)) : nullptr;
            if (!target || !targetPlane)
                continue;
        }
        if (options.syncZoom && (mode == SyncEverything || mode == SyncZoomAndPan)) {
            // The pan is copied as it is, while the zoom is worked out from both column spacings.
            // When no zoom can be given, the follower keeps its own zoom and fit setting but still
            // takes the pan.
            view->m_pan = m_pan;
            if (const std::optional<float> zoom =
                    FollowingZoom(m_zoom, sourcePlane->columnSpacing, targetPlane->columnSpacing)) {
                view->m_zoom = *zoom;
                view->m_fitToWindow = m_fitToWindow;
            }
            // The matrix is built from the new pan and zoom, so it has to come after them.
            view->ComputeImageMatrix();
            view->m_redrawLevel = 0;
            view->viewport()->update();
            view->UpdateZoomDisplay();
        }
        if (options.syncWindowing && (mode == SyncEverything || mode == SyncWindowing)) {
            std::int32_t centre = 0, width = 0;
            source->GetWindow(static_cast<std::uint32_t>(m_frame), centre, width);
            // The window numbers go in first and the modes after them, so a follower of an image
            // in full dynamic or default mode ends in that mode and not on fixed numbers.
            target->SetWindow(centre, width, true);
            if (source->IsFullDynamic())
                target->SetFullDynamicWindowLevel(true);
            if (source->IsDefaultWindow())
                target->ResetWindow(true);
            target->Invert(source->IsInverted(), true);
            // Overrides kept in the follower would hide the state just written to its image, so
            // they go, the inversion override and colour map included.
            view->DropWindowOverrides();
            view->m_invertOverride.reset();
            view->m_colorMap = 0;
            view->m_redrawLevel = 0;
            view->viewport()->update();
        }
    }
    g_synchronising = false;
}

// The reverse of SynchronizeViews: this view pulls its slice position from the first grid view
// that qualifies, and the other views stay where they are.
void CQuorvantisView::TakeLinkedSlicePosition()
{
    if (g_synchronising)
        return;
    CDCMImageObject* target = GetDCMImageObject();
    const settings::View options = ViewSettings();
    if (!target || !options.syncSlicePosition || (!options.syncSameStudy && !options.syncDifferentStudies))
        return;
    const FrameGeometry* targetPlane = target->GetImagePlane(static_cast<std::uint32_t>(m_frame));
    if (!targetPlane || targetPlane->orientation == FrameGeometry::Undetermined)
        return;
    const QString targetStudy = StudyUidOf(target);
    for (CQuorvantisView* view : GridViews()) {
        if (view == this)
            continue;
        CDCMImageObject* source = view->GetDCMImageObject();
        // A view on the same series is no source, since following it would make both show the same
        // slice.
        if (!source || GetParentSeries(source) == GetParentSeries(target) ||
            !StudyFollows(options.syncSameStudy, options.syncDifferentStudies, StudyUidOf(source), targetStudy))
            continue;
        const FrameGeometry* sourcePlane = source->GetImagePlane(static_cast<std::uint32_t>(view->m_frame));
        if (!sourcePlane || sourcePlane->orientation != targetPlane->orientation)
            continue;
        // The flag keeps the jump from sending this view's new position back to the others while
        // it is being made.
        g_synchronising = true;
        GoToSlicePosition(sourcePlane->planeDistance);
        g_synchronising = false;
        return;
    }
}

// Shows the frame of the current series nearest to the given plane distance. When the series has
// none within kSliceTolerance, the view stays as it is.
void CQuorvantisView::GoToSlicePosition(double position)
{
    if (!GetDCMImageObject())
        return;
    CDicomSeries* series = GetParentSeries(m_object);
    if (!series)
        return;
    const FrameRef closest = series->FindClosestFrame(position, kSliceTolerance);
    if (!closest.object)
        return;
    if (closest.object != m_object)
        SetObject(closest.object, false);
    // A negative frame means that no frame number applies, so the frame is left alone.
    if (closest.frame >= 0) {
        SetFrame(closest.frame, false);
        ComputeImageMatrix();
        m_redrawLevel = 0;
        viewport()->update();
        UpdateScrollBar();
    }
}

// Keeps the look of other views when this one is about to change window state they share, by
// storing the present state as their overrides. It must run before the image is changed. With
// linked windowing on it does nothing, as those views are meant to change too.
void CQuorvantisView::PreserveLinkedViewWindowing()
{
    CImageObject* image = GetImageObject();
    if (!image || ViewSettings().syncWindowing)
        return;
    const CDicomSeries* series = GetParentSeries(m_object);
    for (CQuorvantisView* view : GridViews()) {
        if (view == this)
            continue;
        CDCMImageObject* other = view->GetDCMImageObject();
        if (!other)
            continue;
        // Window state is shared by an image and, through it, by its series.
        if (other != image && GetParentSeries(other) != series)
            continue;
        // Suppose the image has centre 40 and width 400. A second view without an override stores
        // 40 and 400, and still shows them after this view sets 50 and 350. A value stored earlier
        // is kept, because that is what the view shows.
        if (!view->m_windowWidth) {
            std::int32_t centre = 0, width = 0;
            image->GetWindow(static_cast<std::uint32_t>(m_frame), centre, width);
            view->m_windowCentre = centre;
            view->m_windowWidth = width;
        }
        if (!view->m_defaultWindowOverride)
            view->m_defaultWindowOverride = image->IsDefaultWindow();
        if (!view->m_fullDynamicOverride)
            view->m_fullDynamicOverride = image->IsFullDynamic();
        if (!view->m_invertOverride)
            view->m_invertOverride = image->IsInverted();
    }
}

// Makes the view show its image's own window again. The inversion override is not part of this, so
// a caller that wants it gone resets it separately, as SynchronizeViews does.
void CQuorvantisView::DropWindowOverrides()
{
    m_windowCentre.reset();
    m_windowWidth.reset();
    m_defaultWindowOverride.reset();
    m_fullDynamicOverride.reset();
}

// Shared by the default and full dynamic commands. This view gives up its overrides, the other
// views save theirs, and only then does the image change, so the new mode shows here and leaves
// unlinked views alone.
void CQuorvantisView::ApplyWindowMode(bool fullDynamic)
{
    CImageObject* image = GetImageObject();
    if (!image)
        return;
    DropWindowOverrides();
    PreserveLinkedViewWindowing();
    if (fullDynamic)
        image->SetFullDynamicWindowLevel(true);
    else
        image->ResetWindow(true);
    // The remaining steps read the image's new state, so they follow the change: listeners and the
    // preset combo first, then the linked views.
    NotifyWindowLevelChanged();
    UpdateWindowLevelPresetCombo();
    m_redrawLevel = 0;
    viewport()->update();
    SynchronizeViews(SyncWindowing);
}

void CQuorvantisView::OnDefaultWindowLevel()
{
    ApplyWindowMode(false);
}

void CQuorvantisView::OnFullDynamicWindowLevel()
{
    ApplyWindowMode(true);
}

void CQuorvantisView::OnInvert()
{
    CImageObject* image = GetImageObject();
    if (!image)
        return;
    PreserveLinkedViewWindowing();
    // The button flips what the user sees, not what the image stores. With an override of true
    // over an image that is not inverted, shown is true and the image is set to false. The
    // override must be read before it is reset.
    const bool shown = m_invertOverride ? *m_invertOverride : image->IsInverted();
    m_invertOverride.reset();
    image->Invert(!shown, true);
    m_redrawLevel = 0;
    viewport()->update();
    NotifyWindowLevelChanged();
    UpdateWindowLevelPresetCombo();
    SynchronizeViews(SyncWindowing);
}

void CQuorvantisView::OnApplyWindowLevelPreset(int index)
{
    const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    // The command range can be longer than the stored list, so an index past its end is ignored.
    if (!levels || index < 0 || index >= static_cast<int>(levels->presets.size()))
        return;
    const auto& preset = levels->presets[static_cast<std::size_t>(index)];
    // The list can hold empty entries, which choose nothing.
    if (preset)
        SetWindowLevel(preset->center, preset->width, true);
}

// Sets the preset combos to the entry matching the image's window: default, full dynamic, a stored
// preset, or a custom text when none fits.
void CQuorvantisView::UpdateWindowLevelPresetCombo()
{
    CImageObject* image = GetImageObject();
    if (!image)
        return;
    const QList<CQVToolbarComboBoxButton*> combos = CQVToolbarComboBoxButton::CopiesIn(ID_WL_APPLY_PRESET, window());
    if (combos.isEmpty())
        return;
    std::int32_t centre = 0, width = 0;
    image->GetWindow(static_cast<std::uint32_t>(m_frame), centre, width);
    std::vector<std::pair<int, int>> presets;
    QStringList names;
    if (const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels())
        for (const auto& preset : levels->presets) {
            // An empty entry still takes a place, with width -1 and no name, to keep the
            // numbering. With presets A, empty, B, the last stays number 2, matching both names
            // and command kFirstPresetCommand + 2.
            presets.emplace_back(preset ? preset->center : 0, preset ? preset->width : -1);
            names.append(preset ? preset->name : QString());
        }
    const PresetComboEntry entry =
        ChoosePresetComboEntry(image->IsDefaultWindow(), image->IsFullDynamic(), centre, width, presets);
    for (CQVToolbarComboBoxButton* combo : combos) {
        if (combo->IsListOpen())
            continue;
        QComboBox* box = combo->Combo();
        // The combo sends its choice as a command, so its signals are blocked while the program
        // sets it.
        const QSignalBlocker block(box);
        switch (entry.kind) {
        case PresetComboEntry::Default:
            combo->SelectItem(0, false);
            break;
        case PresetComboEntry::FullDynamic:
            combo->SelectItem(1, false);
            break;
        case PresetComboEntry::Preset:
        case PresetComboEntry::Custom: {
            // The rows carry the preset's command id as item data and are looked up by it, not by
            // position. Preset 2 is searched as kFirstPresetCommand + 2; a custom window gives -1
            // at once.
            const int item =
                entry.kind == PresetComboEntry::Preset ? box->findData(kFirstPresetCommand + entry.preset) : -1;
            if (item >= 0) {
                combo->SelectItem(item, false);
                break;
            }
            // The text stands alone, outside the list.
            box->setCurrentIndex(-1);
            // A preset that matches but has no row in this combo is still shown by its name.
            const QString text =
                entry.kind == PresetComboEntry::Preset ? names.at(entry.preset) : LoadResString(IDS_PRESET_CUSTOM);
            // A combo that cannot be edited has no text of its own, but Qt shows its placeholder
            // while no row is selected.
            if (box->isEditable())
                box->setEditText(text);
            else
                box->setPlaceholderText(text);
            break;
        }
        }
        box->update();
    }
}

// Maps the windowing, preset and linking commands, then calls the plane and fusion mappings, so
// one call covers them.
void CQuorvantisView::MapDepthCommands()
{
    auto imagePart = [this](CCommandUI& ui) { ui.Enable(GetImageObject() != nullptr); };
    MapCommand(ID_WL_DEFAULT, [this] { OnDefaultWindowLevel(); });
    MapCommand(ID_WL_FULL_DYNAMIC, [this] { OnFullDynamicWindowLevel(); });
    MapCommand(ID_IMAGE_INVERT, [this] { OnInvert(); });
    MapUpdate(ID_WL_DEFAULT, imagePart);
    MapUpdate(ID_WL_FULL_DYNAMIC, imagePart);
    MapUpdate(ID_IMAGE_INVERT, [this](CCommandUI& ui) {
        const CImageObject* image = GetImageObject();
        ui.Enable(image && image->CanInvert());
    });
    MapCommandRange(kFirstPresetCommand, kLastPresetCommand,
                    [this](int id) { OnApplyWindowLevelPreset(id - kFirstPresetCommand); });
    MapUpdateRange(kFirstPresetCommand, kLastPresetCommand, imagePart);
    // The frame fills the preset combo and sends its choice as a command.
    MapUpdate(ID_WL_APPLY_PRESET, imagePart);

    for (const SyncToggle& toggle : kSyncToggles) {
        // The member pointer is copied so that the handlers do not depend on the loop variable.
        const auto flag = toggle.flag;
        MapCommand(toggle.command, [flag] {
            // The stored settings are changed here, not the copy ViewSettings() returns. Other
            // views are not moved by the toggle itself; they follow at the next synchronisation.
            if (settings::View* view = settings::GetSettingsManager().GetView()) {
                view->*flag = !(view->*flag);
                view->modified = true;
            }
        });
        MapUpdate(toggle.command, [flag](CCommandUI& ui) {
            ui.Enable();
            ui.SetCheck(ViewSettings().*flag ? 1 : 0);
        });
    }
    MapPlaneCommands();
    MapFusionCommands();
}
