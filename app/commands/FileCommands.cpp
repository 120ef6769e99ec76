/*
 * Registers the commands that show, add and copy files, and fetches the current document again for
 * each command and each menu update. Added folders and files take different pickers but meet in
 * AddPaths, which passes them to the document and then to the recent list. The fixed-scope copies
 * go through CopyObjectToFolder, which builds its own settings instead of reading the stored ones.
 */
#include "app/commands/FileCommands.h"

#include "app/frame/FilePickers.h"
#include "app/frame/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "export/CopyToFolderManager.h"
#include "foundation/UserPrompts.h"
#include "model/CollectionObject.h"
#include "model/ContainerLookup.h"
#include "model/FileObject.h"
#include "platform/DesktopShell.h"
#include "resources/ResourceIds.h"
#include "settings/CopyToFolder.h"

namespace {

// Scope 0 image ... 4 all patients, in command order.
constexpr int kCopyCommands[] = {ID_COPY_IMAGE_TO_FOLDER, ID_COPY_SERIES_TO_FOLDER, ID_COPY_STUDY_TO_FOLDER,
                                 ID_COPY_PATIENT_TO_FOLDER, ID_COPY_ALL_TO_FOLDER};

// Accepts null, so the menu update can pass the current object on unchecked.
bool IsDicomObject(const CCollectionObject* object)
{
    return object && IsDicomObjectType(object->GetType());
}

} // namespace

CFileDocumentCommands::CFileDocumentCommands(std::function<CQuorvantisDoc*()> document, QWidget* parent)
    : m_document(std::move(document)), m_parent(parent)
{
    MapContainingFolder();
    MapAdding();
    MapCopying();
}

void CFileDocumentCommands::MapContainingFolder()
{
    // Shared by the command and its update. An empty string stands for no document, no current
    // object or an object that is not an IFileObject, since dynamic_cast gives null for a null
    // pointer as well as for another type.
    auto currentPath = [this] {
        CQuorvantisDoc* doc = m_document();
        const auto* file = dynamic_cast<const IFileObject*>(doc ? doc->GetCurrentObject() : nullptr);
        return file ? file->GetPath() : QString();
    };
    MapCommand(ID_OPEN_CONTAINING_FOLDER, [currentPath] {
        const QString path = currentPath();
        if (!path.isEmpty())
            DesktopShell::ShowItemInFolder(path);
    });
    MapUpdate(ID_OPEN_CONTAINING_FOLDER, [currentPath](CCommandUI& ui) { ui.Enable(!currentPath().isEmpty()); });
}

void CFileDocumentCommands::MapAdding()
{
    auto update = [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->CanAddPathsToMainContainer());
    };
    MapCommand(ID_FILE_ADD_FOLDER, [this] { OnAddFolder(); });
    MapUpdate(ID_FILE_ADD_FOLDER, update);
    MapCommand(ID_FILE_ADD_FILE, [this] { OnAddFile(); });
    MapUpdate(ID_FILE_ADD_FILE, update);
}

void CFileDocumentCommands::OnAddFolder()
{
    QStringList folders;
    // A cancelled picker leaves both the document and the recent list untouched.
    if (ShowFolderPicker(folders, QString(), true, QString(), nullptr))
        AddPaths(folders);
}

void CFileDocumentCommands::OnAddFile()
{
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    QStringList files;
    if (app && app->ChooseFilesToOpen(files, QString()))
        AddPaths(files);
}

void CFileDocumentCommands::AddPaths(const QStringList& paths)
{
    // The document is fetched here, after the picker has closed, so the paths go to the document
    // that is current now.
    CQuorvantisDoc* doc = m_document();
    // Paths the document does not accept never enter the recent list.
    if (!doc || !doc->AddPathsToMainContainer(paths))
        return;
    if (CQuorvantisApp* app = CQuorvantisApp::Instance())
        app->AddGroupToRecentFileList(paths);
}

void CFileDocumentCommands::MapCopying()
{
    // The array index is the scope, so ID_COPY_SERIES_TO_FOLDER at index 1 copies with scope 1.
    // The order of kCopyCommands must therefore stay as it is.
    for (int scope = 0; scope < int(std::size(kCopyCommands)); ++scope) {
        MapCommand(kCopyCommands[scope], [this, scope] { OnCopyToFolder(scope); });
        MapUpdate(kCopyCommands[scope], [this](CCommandUI& ui) {
            CQuorvantisDoc* doc = m_document();
            ui.Enable(doc && IsDicomObject(doc->GetCurrentObject()));
        });
    }
}

void CFileDocumentCommands::OnCopyToFolder(int scope)
{
    CQuorvantisDoc* doc = m_document();
    CopyObjectToFolder(scope, doc ? doc->GetCurrentObject() : nullptr, m_parent);
}

// The fixed-scope copies keep the files' names and lay them out flat,
// whatever the Advanced copy stored.
void CopyObjectToFolder(int scope, CCollectionObject* object, QWidget* parent)
{
    if (!object)
        return;
    QStringList folders;
    if (!ShowFolderPicker(folders, QString(), false, QString(), parent) || folders.isEmpty())
        return;
    // A local section that starts from the defaults; the three fields below are then set. It is
    // passed directly to the run and not written to the settings here, so the Advanced copy's
    // choices stay as they were.
    settings::CopyToFolder section;
    section.target = scope;
    section.createSubFolder = false;
    section.fileNamePrefix.clear();
    // Starts after the picker has closed and lasts until the copy returns.
    CWaitCursor wait;
    RunCopyToFolder(GetContainerAndObject(object), folders.first(), section, true);
}
