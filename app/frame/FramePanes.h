#pragma once
// The contents of the main window's docking panes and the application-wide
// services they need, kept apart from the frame's own code.
class CQuorvantisDoc;
class QWidget;

// The "DICOM Tags" pane of a window showing `document`.
QWidget* CreateTagsPaneContent(CQuorvantisDoc* document, QWidget* parent);

// Takes back what InstallPaneServices (StartupEnvironment.h) installed, at
// the end of the program.
void RemovePaneServices();
