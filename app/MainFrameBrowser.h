#pragma once
// The "DICOM browser" dock's content: the browser pane of the window's
// document.
class CCommandTarget;
class CDicomBrowserControlBar;
class CQuorvantisDoc;
class QDockWidget;

// Puts a browser pane for `document` into the dock and fills it; the pane's
// adding commands are the window's `fileCommands`.
CDicomBrowserControlBar* InstallBrowserPane(QDockWidget* dock, CQuorvantisDoc* document,
                                            CCommandTarget* fileCommands = nullptr);
