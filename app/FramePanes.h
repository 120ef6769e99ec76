#pragma once
// The contents of the main window's docking panes and the application-wide
// services they need, kept apart from the frame's own code.
class CQuorvantisDoc;
class QWidget;

// The "DICOM Tags" pane of a window showing `document`.
QWidget* CreateTagsPaneContent(CQuorvantisDoc* document, QWidget* parent);

// What the panes need of the application: a change of the favourite tags
// reaches every open window at once, after a patient field was written into
// the files every window reloads what it opened, and the browser sends files
// to a DICOM node with the sending progress dialog.
void InstallPaneServices();
void RemovePaneServices();
