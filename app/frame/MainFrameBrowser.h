#pragma once
// The "DICOM browser" dock's content: the browser pane of the window's
// document.
#include <vector>

class CCommandTarget;
class CDicomBrowserControlBar;
class CQuorvantisDoc;
class QDockWidget;

// Puts a browser pane for `document` into the dock and fills it; the pane's
// adding and picker commands are the window's `windowCommands`.
CDicomBrowserControlBar* InstallBrowserPane(QDockWidget* dock, CQuorvantisDoc* document,
                                            std::vector<CCommandTarget*> windowCommands = {});
