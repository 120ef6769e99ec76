#pragma once
// The contents of the main window's docking panes and the application-wide
// services they need, kept apart from the frame's own code.
class CQuorvantisDoc;
class QWidget;

// The "DICOM Tags" pane of a window showing `document`.
QWidget* CreateTagsPaneContent(CQuorvantisDoc* document, QWidget* parent);

// What the panes need of the application: a change of the favourite tags
// reaches every open window at once, and after a patient field was written
// into the files every window reloads what it opened.
void InstallPaneServices();
void RemovePaneServices();
