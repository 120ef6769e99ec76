/*
 * Connects the annotation commands to whichever document is current at the moment a command runs.
 * The target stores a function that returns the document, and each handler calls it anew and copes
 * with null. The delete commands go straight to methods of the document, while the four file
 * commands share RunFileCommand, which asks for a path and then loads or saves.
 */
#include "app/commands/AnnotationCommands.h"

#include "app/frame/FilePickers.h"
#include "document/QuorvantisDoc.h"
#include "foundation/ui/MessageBoxes.h"
#include "resources/ResourceIds.h"

#include <QDir>
#include <QWidget>

CAnnotationDocumentCommands::CAnnotationDocumentCommands(std::function<CQuorvantisDoc*()> document)
    : m_document(std::move(document))
{
    // Pairs a command with the method that runs it and the one that tells whether it is enabled,
    // so one loop can map both.
    struct DeleteCommand {
        int id;
        void (CQuorvantisDoc::*run)();
        bool (CQuorvantisDoc::*enabled)() const;
    };
    const DeleteCommand deletes[] = {
        {ID_DELETE_ALL_IN_IMAGE, &CQuorvantisDoc::OnDeleteAllInImage, &CQuorvantisDoc::CanDeleteAllInImage},
        {ID_DELETE_ALL_IN_SERIES, &CQuorvantisDoc::OnDeleteAllInSeries, &CQuorvantisDoc::CanDeleteAllInSeries},
        {ID_DELETE_ALL_ANNOTATIONS, &CQuorvantisDoc::OnDeleteAllAnnotations, &CQuorvantisDoc::CanDeleteAllAnnotations},
    };
    for (const DeleteCommand& command : deletes) {
        // The handlers capture this copy by value; the table is a local and is gone when they run.
        const DeleteCommand c = command;
        MapCommand(c.id, [this, c] {
            if (CQuorvantisDoc* doc = m_document())
                (doc->*c.run)();
        });
        MapUpdate(c.id, [this, c](CCommandUI& ui) {
            CQuorvantisDoc* doc = m_document();
            ui.Enable(doc && (doc->*c.enabled)());
        });
    }
    MapCommand(ID_DELETE_ALL_SAVED_IN_DATABASE, [this] {
        if (CQuorvantisDoc* doc = m_document())
            doc->OnDeleteAllSavedInDatabase();
    });
    // Needs only an open document, where the other deletes also ask the document whether there is
    // something to delete.
    MapUpdate(ID_DELETE_ALL_SAVED_IN_DATABASE, [this](CCommandUI& ui) { ui.Enable(m_document() != nullptr); });

    MapCommand(ID_SAVE_IMAGE_ANNOTATIONS, [this] { RunFileCommand(false, false); });
    MapCommand(ID_LOAD_IMAGE_ANNOTATIONS, [this] { RunFileCommand(true, false); });
    MapCommand(ID_SAVE_SERIES_ANNOTATIONS, [this] { RunFileCommand(false, true); });
    MapCommand(ID_LOAD_SERIES_ANNOTATIONS, [this] { RunFileCommand(true, true); });
    // The same condition that RunFileCommand tests again before it asks for a file.
    auto hasImage = [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->GetCurrentObject() != nullptr);
    };
    for (int id :
         {ID_SAVE_IMAGE_ANNOTATIONS, ID_LOAD_IMAGE_ANNOTATIONS, ID_SAVE_SERIES_ANNOTATIONS, ID_LOAD_SERIES_ANNOTATIONS})
        MapUpdate(id, hasImage);
}

QString CAnnotationDocumentCommands::AskForFile(bool open)
{
    FileDialogRequest request;
    request.open = open;
    request.filters = {QStringLiteral("Quorvantis Annotations (*.qvannot)"), QStringLiteral("JSON files (*.json)")};
    request.selectedFilter = 0;
    request.defaultSuffix = QStringLiteral("qvannot");
    const FileDialogAnswer answer = RunFileDialog(request);
    return answer.accepted && !answer.paths.isEmpty() ? answer.paths.front() : QString();
}

void CAnnotationDocumentCommands::RunFileCommand(bool open, bool series)
{
    CQuorvantisDoc* doc = m_document();
    if (!doc || !doc->GetCurrentObject())
        return;
    const QString path = AskForFile(open);
    if (path.isEmpty())
        return;
    QString error;
    bool done = false;
    if (series)
        done = open ? doc->LoadSeriesAnnotationsFile(path, &error) : doc->SaveSeriesAnnotationsFile(path, &error);
    else
        done = open ? doc->LoadImageAnnotationsFile(path, &error) : doc->SaveImageAnnotationsFile(path, &error);
    // A failure is shown only when the document supplied a text for it.
    if (!done && !error.isEmpty())
        ShowErrorMessage(QStringLiteral("%1\n\n%2").arg(QDir::toNativeSeparators(path), error));
}
