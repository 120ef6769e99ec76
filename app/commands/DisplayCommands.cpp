/*
 * Maps menu and toolbar commands for navigation, annotation display, sorting, opening series,
 * overlay switches and sending to PACS nodes. Each command gets a run handler and an update
 * handler that sets its enabled and checked state. Handlers fetch the document and the settings
 * sections anew at each call, so they follow the current state and must cope with either being
 * absent. Display commands change a setting first and then notify one document or all of them.
 * Sending gathers files for a scope and passes them with the chosen nodes to m_sender.
 */
#include "app/commands/DisplayCommands.h"

#include "dicom/network/ui/SendToPacs.h"
#include "dicom/network/ui/SendToPacsDlg.h"
#include "document/AnnotationDisplay.h"
#include "document/DocumentSorting.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "foundation/ui/MessageBoxes.h"
#include "model/DicomObject.h"
#include "resources/ResourceIds.h"
#include "settings/Annotation.h"
#include "settings/DicomBrowser.h"
#include "settings/DicomServers.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"

namespace {

// These ids are mapped one by one, so unlike the ranges further down they need not be consecutive.
// An id added here also has to be understood by RunAnnotationDisplayCommand and
// QueryAnnotationDisplayCommand, which receive it unchanged.
constexpr int kAnnotationDisplayCommands[] = {ID_ANNOTATION_SHOW,
                                              ID_INFO_BOX_SHOW,
                                              ID_INFO_BOX_ONLY_SELECTED,
                                              ID_INFO_BOX_NAME_ONLY,
                                              ID_INFO_BOX_MEAN,
                                              ID_INFO_BOX_SDEV,
                                              ID_INFO_BOX_MEDIAN,
                                              ID_INFO_BOX_SUM,
                                              ID_INFO_BOX_MIN_MAX,
                                              ID_INFO_BOX_INCREASE_FONT,
                                              ID_INFO_BOX_DECREASE_FONT,
                                              ID_UNITS_MILLIMETERS,
                                              ID_UNITS_CENTIMETERS,
                                              ID_UNITS_INCHES,
                                              ID_CROSS_REFERENCE_CURRENT,
                                              ID_CROSS_REFERENCE_BOUNDARY,
                                              ID_CROSS_REFERENCE_INTERMEDIATE};

// Sort criteria and sort directions share one list because both are folded into the single
// sortSeriesBy setting.
constexpr int kSortSeriesCommands[] = {ID_SORT_SERIES_INSTANCE_NUMBER,  ID_SORT_SERIES_SLICE_LOCATION,
                                       ID_SORT_SERIES_ACQUISITION_TIME, ID_SORT_SERIES_FILE_NAME,
                                       ID_SORT_SERIES_ASCENDING,        ID_SORT_SERIES_DESCENDING};

constexpr int kSortPatientsCommands[] = {ID_SORT_PATIENTS_NAME, ID_SORT_PATIENTS_DATE, ID_SORT_PATIENTS_ASCENDING,
                                         ID_SORT_PATIENTS_DESCENDING};

// The send ranges, one per scope (image, series, study, patient, all); the
// command of the node at list index k is the range's first plus k.
constexpr int kSendRangeFirst[] = {ID_SEND_IMAGE_NODE_FIRST, ID_SEND_SERIES_NODE_FIRST, ID_SEND_STUDY_NODE_FIRST,
                                   ID_SEND_PATIENT_NODE_FIRST, ID_SEND_ALL_NODE_FIRST};
// The last id is inclusive, hence the added one: a range running from 500 to 509 would hold 10
// nodes. The size is measured on the image range and used for all five, so the other ranges must
// have the same length, or their commands would run into neighbouring ids.
constexpr int kSendRangeSize = ID_SEND_IMAGE_NODE_LAST - ID_SEND_IMAGE_NODE_FIRST + 1;

} // namespace

// The document is passed as a function rather than a pointer, so each command asks for the one
// that is current when it runs. The handlers mapped in the body capture this object, so it must
// outlive their use. The sender is a replaceable function that by default calls PACS::SendToPacs.
CDisplayDocumentCommands::CDisplayDocumentCommands(std::function<CQuorvantisDoc*()> document,
                                                   ForEachDocument forEachDocument)
    : m_document(std::move(document)), m_forEachDocument(std::move(forEachDocument)),
      m_sender([](const std::vector<DicomServer>& nodes, const QStringList& files) { PACS::SendToPacs(nodes, files); })
{
    MapNavigation();
    MapAnnotationDisplay();
    MapSorting();
    MapGridFilling();
    MapOverlaySwitches();
    MapSending();
}

void CDisplayDocumentCommands::MapNavigation()
{
    // Whatever view shows the current object (an image, a report): the
    // browse keys and menu items step on from it.
    auto navigate = [this](int id) {
        if (CQuorvantisDoc* doc = m_document())
            doc->RunNavigationCommand(id);
    };
    auto update = [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->CanNavigate());
    };
    // The bounds are the first and last id of two numeric runs, so the ids between them must stay
    // contiguous. Run and update handlers have to cover the same runs, or an item could be enabled
    // without doing anything.
    MapCommandRange(ID_VIEW_NEXT_IMAGE, ID_VIEW_PREVIOUS_IMAGE, navigate);
    MapCommandRange(ID_VIEW_NEXT_SERIES, ID_VIEW_PREVIOUS_IN_SERIES, navigate);
    MapUpdateRange(ID_VIEW_NEXT_IMAGE, ID_VIEW_PREVIOUS_IMAGE, update);
    MapUpdateRange(ID_VIEW_NEXT_SERIES, ID_VIEW_PREVIOUS_IN_SERIES, update);
}

void CDisplayDocumentCommands::MapAnnotationDisplay()
{
    for (int id : kAnnotationDisplayCommands) {
        // The id is captured by value because the handler runs long after the loop has ended.
        MapCommand(id, [this, id] { OnAnnotationDisplay(id); });
        // The font steps have no state: always enabled, never checked.
        if (id == ID_INFO_BOX_INCREASE_FONT || id == ID_INFO_BOX_DECREASE_FONT) {
            MapUpdate(id, [](CCommandUI& ui) { ui.Enable(true); });
            continue;
        }
        MapUpdate(id, [id](CCommandUI& ui) {
            const settings::Annotation* section = settings::GetSettingsManager().GetAnnotation();
            // Without an annotation section there is no state to show, so the item is disabled;
            // OnAnnotationDisplay returns early in the same case.
            if (!section) {
                ui.Enable(false);
                return;
            }
            const AnnotationCommandState state = QueryAnnotationDisplayCommand(*section, id);
            ui.Enable(state.enabled);
            // The checked state is optional. When it is not set, the item is one without a check
            // mark and SetCheck is left out instead of being called with 0.
            if (state.checked)
                ui.SetCheck(*state.checked ? 1 : 0);
        });
    }
}

// Runs the command on the settings section and uses the answer to decide how far the redraw must
// reach: every document, the current one, the cross-reference lines, or nothing. The receiver may
// be null, which is why the single-document case tests it.
void CDisplayDocumentCommands::OnAnnotationDisplay(int id)
{
    auto& manager = settings::GetSettingsManager();
    settings::Annotation* section = manager.GetAnnotation();
    if (!section)
        return;
    CQuorvantisDoc* receiver = m_document();
    switch (RunAnnotationDisplayCommand(*section, id)) {
    case AnnotationRedraw::AllDocuments:
        m_forEachDocument([](CQuorvantisDoc* doc) { doc->Notify(nullptr, HintAnnotationStyleChanged, nullptr); },
                          receiver);
        break;
    case AnnotationRedraw::ThisDocument:
        if (receiver)
            receiver->Notify(nullptr, HintAnnotationStyleChanged, nullptr);
        break;
    case AnnotationRedraw::CrossReferenceLines:
        // Cross-reference lines are recomputed through their own call instead of the style hint,
        // and in every document, not just the one that received the command.
        m_forEachDocument([](CQuorvantisDoc* doc) { doc->UpdateCrossReferenceLines(); }, receiver);
        break;
    case AnnotationRedraw::None:
        break;
    }
}

void CDisplayDocumentCommands::MapSorting()
{
    for (int id : kSortSeriesCommands) {
        MapCommand(id, [this, id] { OnSortSeries(id); });
        MapUpdate(id, [id](CCommandUI& ui) {
            const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
            ui.Enable(true);
            // The check is worked out from the stored setting at each update, so it stays right
            // when the order is changed from another window. With no browser section the item is
            // enabled but unchecked, and choosing it does nothing.
            ui.SetCheck(browser && IsSortSeriesChecked(browser->sortSeriesBy, id) ? 1 : 0);
        });
    }
    for (int id : kSortPatientsCommands) {
        MapCommand(id, [this, id] { OnSortPatients(id); });
        MapUpdate(id, [id](CCommandUI& ui) {
            ui.Enable(true);
            ui.SetCheck(IsSortPatientsChecked(id) ? 1 : 0);
        });
    }
}

void CDisplayDocumentCommands::OnSortSeries(int id)
{
    settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    if (!browser)
        return;
    // The new value is computed from the old one and the command, because a command names either a
    // criterion or a direction and the other half has to be kept. It is stored before the resort
    // and the notifications, as neither carries the new order as an argument.
    browser->SetSortSeriesBy(NextSortSeriesBy(browser->sortSeriesBy, id));
    // Only the current document has its series resorted here. The hint that follows goes to every
    // document, so each one learns that the browser options changed.
    if (CQuorvantisDoc* doc = m_document())
        doc->ResortCurrentContainerSeries();
    m_forEachDocument([](CQuorvantisDoc* doc) { doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr); }, nullptr);
}

void CDisplayDocumentCommands::OnSortPatients(int id)
{
    settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    if (!browser)
        return;
    // A false answer ends the command before any document is notified, which avoids refreshing
    // every browser for nothing.
    if (!RunSortPatientsCommand(*browser, id))
        return;
    m_forEachDocument([](CQuorvantisDoc* doc) { doc->Notify(nullptr, HintBrowserOptionsChanged, nullptr); }, nullptr);
}

void CDisplayDocumentCommands::MapGridFilling()
{
    MapCommand(ID_BROWSER_REFRESH, [this] {
        // The empty path means there is no particular file to show again after the refresh, unlike
        // a reload that follows a tag edit.
        if (CQuorvantisDoc* doc = m_document())
            doc->RefreshMainContainer(QString());
    });
    // Enabled even when there is no document; the run handler then simply does nothing.
    MapUpdate(ID_BROWSER_REFRESH, [](CCommandUI& ui) { ui.Enable(true); });
    MapCommand(ID_OPEN_ALL_PATIENT_SERIES, [this] {
        if (CQuorvantisDoc* doc = m_document())
            doc->OpenAllSeriesOfPatient(doc->GetCurrentDicomObject());
    });
    // The document itself decides whether the command applies, so the item is disabled both
    // without a document and when that document refuses.
    MapUpdate(ID_OPEN_ALL_PATIENT_SERIES, [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->CanOpenAllSeriesOfPatient());
    });
    MapCommand(ID_SHOW_ALL_PLANES, [this] {
        if (CQuorvantisDoc* doc = m_document())
            doc->ShowAllPlanes();
    });
    MapUpdate(ID_SHOW_ALL_PLANES, [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->CanShowAllPlanes());
    });
}

void CDisplayDocumentCommands::MapOverlaySwitches()
{
    // Each switch is saved at once: a crash later must not bring the
    // patient's data back on screen at the next start.
    MapCommand(ID_SHOW_PATIENT_INFORMATION, [this] {
        auto& manager = settings::GetSettingsManager();
        settings::Overlay* overlay = manager.GetOverlay();
        if (!overlay)
            return;
        // Flips the stored value, so a run with patient data shown hides it and the next run shows
        // it again. The setting changes before the save and the notification, so both see the new
        // value.
        overlay->SetShowPatientData(!overlay->showPatientData);
        manager.Save();
        if (CQuorvantisDoc* doc = m_document()) {
            // The window title is refreshed along with the views for this switch; the overlay
            // switch below notifies the views alone.
            doc->UpdateTitle();
            doc->Notify(nullptr, HintPatientInfoToggled, nullptr);
        }
    });
    MapUpdate(ID_SHOW_PATIENT_INFORMATION, [](CCommandUI& ui) {
        const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
        ui.Enable(overlay != nullptr);
        ui.SetCheck(overlay && overlay->showPatientData ? 1 : 0);
    });
    MapCommand(ID_SHOW_OVERLAY, [this] {
        auto& manager = settings::GetSettingsManager();
        settings::Overlay* overlay = manager.GetOverlay();
        if (!overlay)
            return;
        // Works like the patient data switch: flip, save, then tell the current document. The
        // setting is changed and saved even when no document is open.
        overlay->SetShow(!overlay->show);
        manager.Save();
        if (CQuorvantisDoc* doc = m_document())
            doc->Notify(nullptr, HintOverlayToggled, nullptr);
    });
    MapUpdate(ID_SHOW_OVERLAY, [](CCommandUI& ui) {
        const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
        ui.Enable(overlay != nullptr);
        ui.SetCheck(overlay && overlay->show ? 1 : 0);
    });
}

void CDisplayDocumentCommands::MapSending()
{
    // Sending needs a current object just as navigation does, so both share the CanNavigate test.
    // The update does not look at the node list, so OnSendToNode has to check the index itself.
    auto update = [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->CanNavigate());
    };
    for (int scope = 0; scope < int(std::size(kSendRangeFirst)); ++scope) {
        // The scope is the position in kSendRangeFirst and the node index is the distance from the
        // range's first id. The fourth id of the study range, for example, becomes scope 2 and
        // index 3.
        const int first = kSendRangeFirst[scope];
        MapCommandRange(first, first + kSendRangeSize - 1,
                        [this, scope, first](int id) { OnSendToNode(scope, id - first); });
        MapUpdateRange(first, first + kSendRangeSize - 1, update);
    }
    // "Advanced...": the Send dialog for the current image, with every source from the image to all patients.
    MapCommand(ID_SEND_TO_PACS_ADVANCED, [this] {
        CQuorvantisDoc* doc = m_document();
        if (!doc)
            return;
        CSendToPacs dialog(0, ActiveFrameWindow());
        if (dialog.DoModal() != IDOK)
            return;
        const std::vector<DicomServer> nodes = dialog.GetTickedNodes();
        // The source chosen in the dialog is passed to the same CollectScopeFiles that the direct
        // node commands use, so both must number the scopes alike.
        const QStringList files = doc->CollectScopeFiles(dialog.GetSource());
        // With no node ticked or no file found, the command ends without sending anything.
        if (!nodes.empty() && !files.isEmpty() && m_sender)
            m_sender(nodes, files);
    });
    MapUpdate(ID_SEND_TO_PACS_ADVANCED, update);
}

// Nodes are addressed by their list position, enabled for sending or not.
void CDisplayDocumentCommands::OnSendToNode(int scope, int index)
{
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    CQuorvantisDoc* doc = m_document();
    // A range usually has more ids than there are configured servers, so the index may lie past
    // the end. With three servers, indexes 0 to 2 pass and 3 is refused. An empty slot in the list
    // is refused as well, before it is dereferenced.
    if (!servers || !doc || index < 0 || index >= int(servers->servers.size()) || !servers->servers[size_t(index)])
        return;
    const QStringList files = doc->CollectScopeFiles(scope);
    if (files.isEmpty() || !m_sender)
        return;
    // Builds a one-element list holding a copy of the server entry, so the sender gets its own
    // data rather than a pointer into the settings.
    m_sender({*servers->servers[size_t(index)]}, files);
}
