#pragma once
// The document's image commands in the window: mirrors, quarter turns and
// restore of the shown image and its series, the image filters, and the
// clipboard copies of the active view and of the whole grid, the image size
// and the filters that ask for an iteration count; the exports are
// ExportCommands'.
#include "platform/ui/CommandRouter.h"

#include <functional>

class CMainFrame;
class CQuorvantisDoc;
class QWidget;

class CImageDocumentCommands : public CCommandTarget
{
public:
    CImageDocumentCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame);

    // The clipboard copies; each answers whether a picture was placed.
    bool CopyImageToClipboard();
    bool CopySplitScreenToClipboard();
    // Image size (ID_IMAGE_SIZE) and the iteration filters: each answers whether
    // the image changed.
    bool ResizeImage();
    bool RunIterationFilter(int id, unsigned caption);

private:
    QWidget* DialogParent() const;

    std::function<CQuorvantisDoc*()> m_document;
    CMainFrame* m_frame;
};
