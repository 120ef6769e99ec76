/*
 * Creates the tags pane's content and, at the end of the program, clears the application-wide
 * hooks that the panes and the report view call.
 */
#include "app/frame/FramePanes.h"

#include "app/frame/ImageCellFactory.h"
#include "document/QuorvantisDoc.h"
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

void RemovePaneServices()
{
    CDicomBrowserControlBar::SetNodeSender(nullptr);
    CDicomTagsListCtrl::SetFavoriteNotifier(nullptr);
    CPatientListCtrl::SetReloadAllDocuments(nullptr);
    CDICOMSRView::SetImageLinkHandler(nullptr);
    // From here on CreateReportCell returns null, so no new report views are made.
    SetReportCellFactory(nullptr);
}
