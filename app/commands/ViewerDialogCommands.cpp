/*
 * Binds the menu commands for the series picker and the tags dialog to handlers that run each
 * dialog modally. The document is fetched through the stored callback each time a command or its
 * enabling rule runs, so no document pointer is kept between calls. Handlers repeat the test that
 * enables their menu item, which makes a direct call from elsewhere end quietly when there is
 * nothing to show.
 */
#include "app/commands/ViewerDialogCommands.h"

#include "app/commands/DicomTagsDlg.h"
#include "app/frame/MainFrame.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/OpenMultipleSeriesDlg.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "resources/ResourceIds.h"

CViewerDialogCommands::CViewerDialogCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame)
    : m_document(std::move(document)), m_frame(frame)
{
    MapCommand(ID_OPEN_MULTIPLE_SERIES, [this] { OpenMultipleSeries(); });
    MapUpdate(ID_OPEN_MULTIPLE_SERIES, [this](CCommandUI& ui) { ui.Enable(CanOpenMultipleSeries(m_document())); });
    MapCommand(ID_DICOM_TAGS, [this] { ShowDicomTags(false); });
    MapCommand(ID_TAGS_START_EDITOR, [this] { ShowDicomTags(true); });
    // One rule serves both tag commands, since they open the same dialog and differ only in the
    // editing flag.
    auto dicomObjectShown = [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->GetCurrentDicomObject());
    };
    MapUpdate(ID_DICOM_TAGS, dicomObjectShown);
    MapUpdate(ID_TAGS_START_EDITOR, dicomObjectShown);
}

int CViewerDialogCommands::ShowDicomTags(bool editing)
{
    CQuorvantisDoc* doc = m_document();
    if (!doc || !doc->GetCurrentDicomObject())
        return IDCANCEL;
    CDicomTagsDlg dialog(doc, editing, DialogParent());
    return dialog.DoModal();
}

QWidget* CViewerDialogCommands::DialogParent() const
{
    return m_frame ? static_cast<QWidget*>(m_frame) : nullptr;
}

bool CViewerDialogCommands::CanOpenMultipleSeries(const CQuorvantisDoc* doc)
{
    if (!doc)
        return false;
    const auto& received = doc->GetReceivedContainer();
    const auto& main = doc->GetMainContainer();
    // Either tree is enough. A container that exists but has no children counts as nothing to
    // open.
    return (received && received->GetChildCount() > 0) || (main && main->GetChildCount() > 0);
}

bool CViewerDialogCommands::OpenMultipleSeries()
{
    CQuorvantisDoc* doc = m_document();
    if (!CanOpenMultipleSeries(doc))
        return false;
    COpenMultipleSeriesDlg dialog(doc, DialogParent());
    if (dialog.DoModal() != IDOK)
        return false;
    // The document may have changed while the dialog was up; the dialog
    // answers only series still in the tree it was opened on.
    if (m_document() != doc)
        return false;
    // Holds shared ownership of the series until the function returns, past the FillGrid call,
    // which gets raw pointers.
    const std::vector<std::shared_ptr<CDicomSeries>> chosen = dialog.TakeResult();
    std::vector<CCollectionObject*> objects;
    // Each series is represented by its first object and an empty one is skipped: three chosen
    // series, one of them empty, put two objects in the grid.
    for (const auto& series : chosen)
        if (CDicomObject* first = series->GetFirstObject())
            objects.push_back(first);
    if (objects.empty())
        return false;
    doc->FillGrid(objects, true);
    return true;
}
