#pragma once
// The way from a network window to the DICOM Nodes page of the options.

class QWidget;

#include <functional>

// Opens the options on the DICOM Nodes page; answers whether they closed with OK. False when no opener is
// installed.
bool OpenNodesOptions(QWidget* parent);
void SetNodesOptionsOpener(std::function<bool(QWidget* parent)> opener);
// Gives button "Settings" (control 1264) of a network dialog its picture and tooltip.
void SetUpNodesSettingsButton(QWidget* dialog);
