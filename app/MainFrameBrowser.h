#pragma once
// The "DICOM browser" dock's content: the browser pane of the window's
// document.
class CDicomBrowserControlBar;
class CQuorvantisDoc;
class QDockWidget;

// Puts a browser pane for `document` into the dock and fills it.
CDicomBrowserControlBar* InstallBrowserPane(QDockWidget* dock, CQuorvantisDoc* document);
