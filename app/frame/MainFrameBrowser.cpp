/*
 * Creates the browser pane as a child of the dock and swaps it in for the dock's current widget;
 * the document is set before the tree is built from it.
 */
#include "app/frame/MainFrameBrowser.h"

#include "panes/DicomBrowserPane.h"

#include <QDockWidget>

CDicomBrowserControlBar* InstallBrowserPane(QDockWidget* dock, CQuorvantisDoc* document,
                                            std::vector<CCommandTarget*> windowCommands)
{
    auto* pane = new CDicomBrowserControlBar(dock);
    pane->setObjectName(QStringLiteral("dicomBrowser"));
    pane->setMinimumSize(80, 60);
    pane->resize(220, 200);
    // The dock does not delete a widget it replaces, so the old one is scheduled here.
    if (QWidget* placeholder = dock->widget())
        placeholder->deleteLater();
    dock->setWidget(pane);
    pane->SetDocument(document);
    pane->SetWindowCommands(std::move(windowCommands));
    // What the document already holds; later content arrives by notification.
    pane->RebuildTree(CDicomBrowserControlBar::RebuildAll);
    return pane;
}
