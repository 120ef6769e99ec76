#pragma once
#include <QString>

// The temporary folder that replaces HOME for this test process; the XDG
// folders lie under it. Removed when the process ends. A helper process that a
// test starts with QV_TEST_HOME set to this folder shares it instead.
QString TestHomeFolder();

// A desktop entry of another DICOM viewer in this process's data folder,
// which xdg-mime's generic rules choose over ours when no default is set.
// Without it, whether our entry is the default depends on the machine: with
// no other DICOM program installed, xdg-mime names the only entry it finds.
void InstallOtherDicomViewerEntry();
