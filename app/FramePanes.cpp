#include "app/FramePanes.h"

#include "app/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "panes/DicomTagsListCtrl.h"
#include "panes/DicomTagsPane.h"

QWidget* CreateTagsPaneContent(CQuorvantisDoc* document, QWidget* parent)
{
    auto* pane = new CDicomTagsPane(document, parent);
    pane->setObjectName(QStringLiteral("dicomTagsPane"));
    return pane;
}

void InstallFavoriteTagsNotifier()
{
    CDicomTagsListCtrl::SetFavoriteNotifier([] {
        CQuorvantisApp* app = CQuorvantisApp::Instance();
        if (!app)
            return;
        app->ForEachDocument(
            [](CQuorvantisDoc* document) { document->Notify(nullptr, HintFavoriteTagsChanged, nullptr); });
    });
}

void RemoveFavoriteTagsNotifier()
{
    CDicomTagsListCtrl::SetFavoriteNotifier(nullptr);
}
