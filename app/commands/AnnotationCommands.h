#pragma once
// The document's annotation commands in the window: deleting all
// annotations of the image, the series, everything open or the database, and
// the annotation files of the current image or series.
#include "platform/ui/CommandRouter.h"

#include <QWidget>

#include <functional>

class CQuorvantisDoc;

class CAnnotationDocumentCommands : public CCommandTarget
{
public:
    explicit CAnnotationDocumentCommands(std::function<CQuorvantisDoc*()> document);

private:
    // Asks for a file (open or save); empty on Cancel.
    static QString AskForFile(bool open);
    void RunFileCommand(bool open, bool series);

    std::function<CQuorvantisDoc*()> m_document;
};
