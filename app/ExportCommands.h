#pragma once
// The document's export commands in the window: File > Export to a picture,
// video, DICOM or text file and File > Copy to Folder > Advanced. Each opens
// its options dialog for the current object and, when confirmed, runs the
// export with the options just stored.
#include "platform/ui/CommandRouter.h"

#include <functional>

class CMainFrame;
class CQuorvantisDoc;

class CExportDocumentCommands : public CCommandTarget
{
public:
    CExportDocumentCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame);

private:
    std::function<CQuorvantisDoc*()> m_document;
    CMainFrame* m_frame;
};
