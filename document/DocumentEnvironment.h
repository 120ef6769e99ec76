#pragma once
// What a document needs from layers above it that come later: the window
// title of an object and the folder the storage service writes received
// files into. The application installs them at start-up; without it the
// defaults below apply (tests, tools).
#include "model/ContainerOwner.h"

#include <QString>

#include <functional>

class CCollectionObject;
class IDocumentFrame;

struct DocumentEnvironment {
    // The window title for an object (null: nothing shown). Default: the
    // object's file name.
    std::function<QString(const CCollectionObject* object)> objectTitle;
    // The folder of received and downloaded files. Default: "pacs" under
    // the user's data folder.
    std::function<QString()> receivedFilesFolder;
    // A poster of "slices of a series arrived" notices to `frame` when it is
    // the active window now; empty otherwise. Default: nobody is told.
    std::function<SeriesNoticePoster(IDocumentFrame* frame)> frameNoticePoster;
    // The application's active main window (cross-reference lines follow
    // its active view, whichever document it shows). Default: the asking
    // document's own frame.
    std::function<IDocumentFrame*()> activeFrame;
};

void SetDocumentEnvironment(DocumentEnvironment environment);
const DocumentEnvironment& GetDocumentEnvironment();

QString EnvironmentObjectTitle(const CCollectionObject* object);
QString EnvironmentReceivedFilesFolder();
// The active main window; `own` when none is installed or none is active.
IDocumentFrame* EnvironmentActiveFrame(IDocumentFrame* own);
