/*
 * Connects the panes to the rest of the application through hooks, so that pane code need not know
 * the window or application classes. InstallPaneServices sets five application-wide hooks, and
 * events in a pane then travel through them to one document, to every open document or to the
 * DICOM sender. RemovePaneServices clears the same five.
 */
#include "app/FramePanes.h"

#include "app/ImageCellFactory.h"
#include "app/QuorvantisApp.h"
#include "dicom/network/ui/SendToPacs.h"
#include "document/QuorvantisDoc.h"
#include "model/DicomObject.h"
#include "panes/DICOMSRView.h"
#include "panes/DicomBrowserPane.h"
#include "panes/DicomTagsListCtrl.h"
#include "panes/DicomTagsPane.h"
#include "panes/PatientListCtrl.h"

QWidget* CreateTagsPaneContent(CQuorvantisDoc* document, QWidget* parent)
{
    auto* pane = new CDicomTagsPane(document, parent);
    pane->setObjectName(QStringLiteral("dicomTagsPane"));
    return pane;
}

void InstallPaneServices()
{
    SetReportCellFactory(
        [](CQuorvantisDoc* document, QWidget* parent) -> QWidget* { return new CDICOMSRView(document, parent); });
    // An image reference of a report shows that image of the window's files.
    CDICOMSRView::SetImageLinkHandler([](CDICOMSRView* view, const QString& uid) {
        CQuorvantisDoc* document = view->GetDocument();
        // A window may have no document or no container; the link then does nothing, as it does
        // when the UID is not found.
        if (!document || !document->GetMainContainer())
            return;
        if (CDicomObject* found = document->GetMainContainer()->FindBySopInstanceUid(uid)) {
            document->ShowObject(found, false);
            document->Notify(nullptr, HintCurrentObjectChanged, found);
        }
    });
    CDicomTagsListCtrl::SetFavoriteNotifier([] {
        // The application is looked up at each call and not captured, so the hook holds no pointer
        // that could outlive it.
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        if (!app)
            return;
        app->ForEachDocument(
            [](CQuorvantisDoc* document) { document->Notify(nullptr, HintFavoriteTagsChanged, nullptr); });
    });
    CDicomBrowserControlBar::SetNodeSender([](const DicomServer& node, const QStringList& files) {
        // The sender takes a list of nodes, so the single one is wrapped in a vector.
        PACS::SendToPacs(std::vector<DicomServer>{node}, files);
    });
    CPatientListCtrl::SetReloadAllDocuments([](const QString& path) {
        // `path` is captured by reference, which relies on ForEachDocument making its calls before
        // it returns.
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->ForEachDocument([&path](CQuorvantisDoc* document) { document->RefreshMainContainer(path); });
    });
}

void RemovePaneServices()
{
    // A hook added to InstallPaneServices needs its null counterpart here, or it stays set after
    // the panes' services are removed.
    CDicomBrowserControlBar::SetNodeSender(nullptr);
    CDicomTagsListCtrl::SetFavoriteNotifier(nullptr);
    CPatientListCtrl::SetReloadAllDocuments(nullptr);
    CDICOMSRView::SetImageLinkHandler(nullptr);
    SetReportCellFactory(nullptr);
}
