#pragma once
// The way from a network window to the DICOM Nodes page of the options.

class QWidget;

// Opens the options on the DICOM Nodes page; answers whether they closed with OK (false when the options
// cannot be opened).
bool OpenNodesOptions(QWidget* parent);
// Gives button "Settings" (control 1264) of a network dialog its picture and tooltip.
void SetUpNodesSettingsButton(QWidget* dialog);
