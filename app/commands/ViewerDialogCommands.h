#pragma once
// The document commands that run one of the viewer's larger dialogs in the
// window: the picker of several series for the split view and the DICOM
// Tags dialog (from its menu item, key and the tags pane's "Edit").
#include "platform/ui/CommandRouter.h"

#include <functional>

class CMainFrame;
class CQuorvantisDoc;
class QWidget;

class CViewerDialogCommands : public CCommandTarget
{
public:
    CViewerDialogCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame);

    // "Open multiple series..." (F8): answers whether the grid was filled.
    bool OpenMultipleSeries();
    static bool CanOpenMultipleSeries(const CQuorvantisDoc* doc);
    // "&DICOM Tags..." (Ctrl+T) in viewing mode, the pane's "Edit" in editing
    // mode; answers the dialog's result (IDCANCEL when it did not open).
    int ShowDicomTags(bool editing);

private:
    QWidget* DialogParent() const;

    std::function<CQuorvantisDoc*()> m_document;
    CMainFrame* m_frame;
};
