/*
 * Connects the export and anonymize menu commands to their option dialogs and to the managers that
 * do the work. The constructor registers every handler. A handler looks up the current object when
 * it is invoked, runs a modal dialog and, on IDOK, passes the object, the dialog's folder and a
 * fresh copy of the matching settings section to a Run function. The order matters: pickers go
 * into a dialog before DoModal, and settings are read after it. Anonymizing follows the same path
 * through a free function that takes the object and scope as arguments.
 */
#include "app/commands/ExportCommands.h"

#include "anonymize/AnonymizeManager.h"
#include "anonymize/ui/AnonymizeDlg.h"
#include "app/frame/FilePickers.h"
#include "app/frame/MainFrame.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "export/CopyToFolderManager.h"
#include "export/ExportDicomManager.h"
#include "export/ExportImageManager.h"
#include "export/ExportTextManager.h"
#include "export/ExportVideoManager.h"
#include "export/ui/CopyToFolderDlg.h"
#include "export/ui/ExportToDicomDlg.h"
#include "export/ui/ExportToImagesDlg.h"
#include "export/ui/ExportToTextDlg.h"
#include "export/ui/ExportToVideoDlg.h"
#include "foundation/UserPrompts.h"
#include "model/CollectionObject.h"
#include "model/ContainerLookup.h"
#include "objects/ImageObject.h"
#include "panes/TagEditingDialogs.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"
#include "settings/CopyToFolder.h"
#include "settings/ExportDicom.h"
#include "settings/ExportImage.h"
#include "settings/ExportText.h"
#include "settings/ExportVideo.h"
#include "settings/SettingsManager.h"

// Cancelling and confirming with an empty list both give nullopt, so a caller gets either one
// folder or none. Only the first entry of the list is used.
std::optional<QString> PickFolder(const QString& title, const QString& start, QWidget* parent)
{
    QStringList folders;
    if (!ShowFolderPicker(folders, title, false, start, parent) || folders.isEmpty())
        return std::nullopt;
    return folders.first();
}

// Gives nullopt on cancel and also when the dialog is confirmed with (FFFF,FFFF), which DCMTK uses
// as its undefined tag key, so that value never reaches a caller as a chosen tag.
std::optional<settings::TagKey> PickDictionaryTag(QWidget* parent)
{
    CDicomTagDictionaryDlg dictionary(TagDictionaryPick, parent);
    if (dictionary.DoModal() != IDOK)
        return std::nullopt;
    const DcmTag& tag = dictionary.ChosenTag();
    if (tag.getGroup() == 0xFFFF && tag.getElement() == 0xFFFF)
        return std::nullopt;
    return settings::TagKey(tag);
}

namespace {

// Scope 0 image ... 4 all patients, in command order.
constexpr int kAnonymizeCommands[] = {ID_ANONYMIZE_IMAGE, ID_ANONYMIZE_SERIES, ID_ANONYMIZE_STUDY, ID_ANONYMIZE_PATIENT,
                                      ID_ANONYMIZE_ALL};

// Returns the section by value, so a run works on its own snapshot. When the settings manager
// holds no such section, a default-constructed one is used. Callers evaluate this after DoModal
// has returned IDOK; an earlier copy would miss what the dialog stored.
template <class Section> Section SectionCopy()
{
    const Section* held = settings::GetSettingsManager().Get<Section>();
    return held ? *held : Section();
}

} // namespace

CExportDocumentCommands::CExportDocumentCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame)
    : m_document(std::move(document)), m_frame(frame)
{
    // The source of a command: the current object with its container.
    auto source = [this]() -> std::optional<ContainerAndObject> {
        // The document is asked for on each call and not kept, because the window's current
        // document can change between commands. No document and no current object both end in
        // nullopt.
        CQuorvantisDoc* doc = m_document();
        CCollectionObject* object = doc ? doc->GetCurrentObject() : nullptr;
        if (!object)
            return std::nullopt;
        return GetContainerAndObject(object);
    };
    // Gives a dialog what it needs from the window. The view callback runs when the dialog calls
    // it, not here, so it describes the view that is active at that moment. Both this lambda and
    // source are locals of the constructor, so the handlers capture them by value.
    auto prepare = [this](CQVBaseExportDialog& dialog) {
        dialog.SetFolderPicker(PickFolder);
        dialog.SetActiveView([this]() -> std::optional<ExportDialogView> {
            // The cast gives null when the active widget is of another class, and a view that
            // shows nothing is treated the same way: the dialog gets no view state.
            auto* view = m_frame ? dynamic_cast<CQuorvantisView*>(m_frame->GetActiveViewWidget()) : nullptr;
            if (!view || !view->GetShownObject())
                return std::nullopt;
            const IntRect client = view->ClientRect();
            ExportDialogView state;
            state.clientSize = QSize(client.Width(), client.Height());
            // For a shown object that is not an image, frameTimeMs keeps the default of
            // ExportDialogView.
            if (const CImageObject* image = view->GetImageObject())
                state.frameTimeMs = image->GetFrameInterval();
            return state;
        });
    };
    // Uses the same lookup as the handlers, so a menu item is enabled under the same condition
    // that lets its handler go past the first check.
    auto canExport = [source](CCommandUI& ui) { ui.Enable(source().has_value()); };

    MapCommand(ID_EXPORT_TO_IMAGE, [this, source, prepare] {
        const std::optional<ContainerAndObject> nodes = source();
        // The pair is resolved once and serves both the dialog and the run, so the export covers
        // the object the options were chosen for.
        if (!nodes)
            return;
        CExportToImagesDlg dialog(*nodes, m_frame);
        prepare(dialog);
        if (dialog.DoModal() == IDOK)
            RunExportImages(*nodes, dialog.GetDestinationFolder(), SectionCopy<settings::ExportImage>(), true);
    });
    MapCommand(ID_EXPORT_TO_VIDEO, [this, source, prepare] {
        const std::optional<ContainerAndObject> nodes = source();
        if (!nodes)
            return;
        CExportToVideoDlg dialog(*nodes, m_frame);
        prepare(dialog);
        if (dialog.DoModal() == IDOK)
            RunExportVideo(*nodes, dialog.GetDestinationFolder(), SectionCopy<settings::ExportVideo>(), true);
    });
    MapCommand(ID_EXPORT_TO_DICOM, [this, source, prepare] {
        const std::optional<ContainerAndObject> nodes = source();
        if (!nodes)
            return;
        CExportToDicomDlg dialog(*nodes, m_frame);
        prepare(dialog);
        // This dialog also needs the tag picker, which prepare does not set.
        dialog.SetTagPicker(PickDictionaryTag);
        if (dialog.DoModal() == IDOK)
            RunExportDicom(*nodes, dialog.GetDestinationFolder(), SectionCopy<settings::ExportDicom>());
    });
    MapCommand(ID_EXPORT_TO_TEXT, [this, source, prepare] {
        const std::optional<ContainerAndObject> nodes = source();
        if (!nodes)
            return;
        CExportToTextDlg dialog(*nodes, m_frame);
        prepare(dialog);
        if (dialog.DoModal() == IDOK)
            RunExportText(*nodes, dialog.GetDestinationFolder(), SectionCopy<settings::ExportText>(), true);
    });
    MapCommand(ID_COPY_TO_FOLDER_ADVANCED, [this, source, prepare] {
        const std::optional<ContainerAndObject> nodes = source();
        if (!nodes)
            return;
        CCopyToFolderDlg dialog(m_frame);
        // This dialog takes its source through a setter, not its constructor, so the call has to
        // come before DoModal.
        dialog.SetSource(*nodes);
        prepare(dialog);
        if (dialog.DoModal() == IDOK)
            RunCopyToFolder(*nodes, dialog.GetDestinationFolder(), SectionCopy<settings::CopyToFolder>(), true);
    });
    for (int id :
         {ID_EXPORT_TO_IMAGE, ID_EXPORT_TO_VIDEO, ID_EXPORT_TO_DICOM, ID_EXPORT_TO_TEXT, ID_COPY_TO_FOLDER_ADVANCED})
        MapUpdate(id, canExport);

    // The array index is the scope: ID_ANONYMIZE_STUDY stands at index 2 and opens the dialog with
    // scope 2. Reordering the array would change what each command covers. The handler copies
    // scope, since the loop variable is gone by the time the command runs.
    for (int scope = 0; scope < int(std::size(kAnonymizeCommands)); ++scope) {
        MapCommand(kAnonymizeCommands[scope], [this, scope] {
            CQuorvantisDoc* doc = m_document();
            AnonymizeObject(scope, doc ? doc->GetCurrentObject() : nullptr, m_frame);
        });
        MapUpdate(kAnonymizeCommands[scope], [this](CCommandUI& ui) {
            CQuorvantisDoc* doc = m_document();
            const CCollectionObject* object = doc ? doc->GetCurrentObject() : nullptr;
            // Stricter than the exports' condition: the current object must also be of a DICOM
            // type.
            ui.Enable(object && IsDicomObjectType(object->GetType()));
        });
    }
}

void AnonymizeObject(int scope, CCollectionObject* object, QWidget* parent)
{
    if (!object)
        return;
    const ContainerAndObject nodes = GetContainerAndObject(object);
    CAnonymizeDlg dialog(scope, nodes, parent);
    dialog.SetFolderPicker(PickFolder);
    dialog.SetTagPicker(PickDictionaryTag);
    if (dialog.DoModal() != IDOK)
        return;
    // Created after the dialog has closed, so the wait cursor covers just the run and lasts until
    // the function returns.
    CWaitCursor wait;
    // The quick settings come straight from the dialog object, which therefore has to stay alive
    // until the run, while the other choices come from the stored section.
    RunAnonymizeExport(nodes, dialog.GetDestinationFolder(), SectionCopy<settings::Anonymize>(),
                       dialog.GetQuickSettings(), true);
}
