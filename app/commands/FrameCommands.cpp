// The window's part of the command chain: the handlers of the document's
// commands, made with the window. They live with the commands, not with
// the window's layout, so that the window knows them only as command
// targets.
#include "app/commands/AnnotationCommands.h"
#include "app/commands/DisplayCommands.h"
#include "app/commands/ExportCommands.h"
#include "app/commands/FileCommands.h"
#include "app/commands/ImageCommands.h"
#include "app/commands/ViewerDialogCommands.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "app/options/OptionCommands.h"

void CMainFrame::CreateCommandHandlers()
{
    auto annotation = std::make_unique<CAnnotationDocumentCommands>([this] { return m_pDoc; });
    auto image = std::make_unique<CImageDocumentCommands>([this] { return m_pDoc; }, this);
    auto exports = std::make_unique<CExportDocumentCommands>([this] { return m_pDoc; }, this);
    auto display = std::make_unique<CDisplayDocumentCommands>(
        [this] { return m_pDoc; },
        [](const std::function<void(CQuorvantisDoc*)>& action, CQuorvantisDoc* first) {
            if (CQuorvantisApp* app = CQuorvantisApp::Instance())
                app->ForEachDocument(action, first);
            else if (first)
                action(first);
        });
    auto file = std::make_unique<CFileDocumentCommands>([this] { return m_pDoc; }, this);
    auto viewerDialogs = std::make_unique<CViewerDialogCommands>([this] { return m_pDoc; }, this);
    auto options = std::make_unique<COptionCommands>(this);
    m_browserCommands = {file.get(), viewerDialogs.get()};
    m_commandHandlers.push_back(std::move(annotation));
    m_commandHandlers.push_back(std::move(image));
    m_commandHandlers.push_back(std::move(exports));
    m_commandHandlers.push_back(std::move(display));
    m_commandHandlers.push_back(std::move(file));
    m_commandHandlers.push_back(std::move(viewerDialogs));
    m_commandHandlers.push_back(std::move(options));
}
