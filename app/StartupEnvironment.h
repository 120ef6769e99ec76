#pragma once
// The hooks start-up installs in the lower layers: where the settings report
// their errors, what the image objects read of the settings and how their
// layers are drawn, how new series keys are sorted, and what documents ask
// of the shell.
void InstallStartupEnvironment();
