#pragma once
// The document's image commands in the window: mirrors, quarter turns and
// restore of the shown image and its series, the image filters, and the
// clipboard copies of the active view and of the whole grid. Image size and
// the iteration filters have no handler yet (their dialogs come later), so
// the router keeps them disabled; the exports are ExportCommands'.
#include "platform/ui/CommandRouter.h"

#include <functional>

class CMainFrame;
class CQuorvantisDoc;

class CImageDocumentCommands : public CCommandTarget
{
public:
    CImageDocumentCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame);

    // The clipboard copies; each answers whether a picture was placed.
    bool CopyImageToClipboard();
    bool CopySplitScreenToClipboard();

private:
    std::function<CQuorvantisDoc*()> m_document;
    CMainFrame* m_frame;
};
