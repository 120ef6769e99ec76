#pragma once
// The document's export commands in the window: File > Export to a picture,
// video, DICOM or text file, File > Copy to Folder > Advanced and File >
// Anonymize. Each opens its options dialog for the current object and, when
// confirmed, runs the export with the options just stored.
#include "platform/ui/CommandRouter.h"
#include "settings/TagKey.h"

#include <QString>

#include <functional>
#include <optional>

class CCollectionObject;
class CMainFrame;
class CQuorvantisDoc;
class QWidget;

// The pickers the option dialogs are given: the program's folder picker (the
// chosen folder ends in '/') and the tag dictionary in its picking mode.
std::optional<QString> PickFolder(const QString& title, const QString& start, QWidget* parent);
std::optional<settings::TagKey> PickDictionaryTag(QWidget* parent);

// "Anonymize" for the object with scope 0 (image) ... 4 (all patients), then
// the run into the chosen folder with the choices just stored. Nothing for a
// null object.
void AnonymizeObject(int scope, CCollectionObject* object, QWidget* parent);

class CExportDocumentCommands : public CCommandTarget
{
public:
    CExportDocumentCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame);

private:
    std::function<CQuorvantisDoc*()> m_document;
    CMainFrame* m_frame;
};
