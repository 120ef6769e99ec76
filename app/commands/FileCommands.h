#pragma once
// The window's commands on the files behind the opened material: showing the
// current file in the file manager, adding files and folders to what is
// open, and copying the current image, series, study, patient or everything
// into a folder.
#include "platform/ui/CommandRouter.h"

#include <QWidget>

#include <functional>

class CCollectionObject;
class CQuorvantisDoc;

// Asks for a folder and copies the scope (0 image … 4 all patients) around
// `object` into it, flat and under the files' own names.
void CopyObjectToFolder(int scope, CCollectionObject* object, QWidget* parent);

class CFileDocumentCommands : public CCommandTarget
{
public:
    // `parent` is the window the pickers and reports belong to.
    CFileDocumentCommands(std::function<CQuorvantisDoc*()> document, QWidget* parent);

private:
    void MapContainingFolder();
    void MapAdding();
    void MapCopying();
    void OnAddFolder();
    void OnAddFile();
    // Adds the chosen paths and makes them one recent entry.
    void AddPaths(const QStringList& paths);
    void OnCopyToFolder(int scope);

    std::function<CQuorvantisDoc*()> m_document;
    QWidget* m_parent;
};
