#pragma once
// The program's own control kinds of dialog templates ("baselist",
// "textview", "maskedit", "numberedit", "updownedit"; see resources/README.md).

// Makes them known to the dialog builder, once; answers `templateId`, so
// that a base's constructor call can run it before its template is built.
int RegisterDialogControlKinds(int templateId);
