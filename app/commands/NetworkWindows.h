#pragma once
// The services of the network windows that live above them: picking a tag
// from the dictionary, opening a new main window, the Send dialog for a
// browser item, and the DICOM Nodes page of the options.

void InstallNetworkWindows();
