/*
 * Routes the image menu to the current document and the active view. Orientation and filter
 * commands pass their command id to a document method, and a matching query method decides whether
 * the menu item is enabled. Resizing and the iteration filters first ask for values in a modal
 * dialog, then fetch the document again before changing anything. The clipboard commands render
 * either the active view or all grid cells to one picture and report whether it was placed.
 */
#include "app/commands/ImageCommands.h"

#include "app/frame/MainFrame.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "document/ui/ViewClipboard.h"
#include "document/ui/ViewerDialogs.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "model/CollectionObject.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

constexpr int kOrientationCommands[] = {ID_IMAGE_FLIP_HORIZONTAL, ID_IMAGE_FLIP_VERTICAL, ID_IMAGE_ROTATE_LEFT,
                                        ID_IMAGE_ROTATE_RIGHT, ID_IMAGE_RESTORE_ORIENTATION};
constexpr int kFilterCommands[] = {ID_FILTER_BLUR_AVERAGE, ID_FILTER_BLUR,          ID_FILTER_BLUR_MORE,
                                   ID_FILTER_BLUR_MOTION,  ID_FILTER_BLUR_GAUSSIAN, ID_FILTER_EDGE_SOBEL,
                                   ID_FILTER_EDGE_CANNY,   ID_FILTER_EDGE_LOG,      ID_FILTER_SHARPEN,
                                   ID_FILTER_UNSHARP,      ID_FILTER_CLEAR};

// The iteration filters and the caption of their count dialog.
struct IterationFilter {
    int command;
    unsigned caption;
};
// Each id here is passed to the document's CanRunFilterCommand, as with the plain filters, but
// runs through RunIterationFilter because it needs a count as well.
constexpr IterationFilter kIterationFilters[] = {{ID_FILTER_EDGE, IDS_FILTER_GRADIENT},
                                                 {ID_FILTER_DILATION, IDS_FILTER_DILATION_CAPTION},
                                                 {ID_FILTER_EROSION, IDS_FILTER_EROSION_CAPTION},
                                                 {ID_FILTER_OPENING, IDS_FILTER_OPENING_CAPTION},
                                                 {ID_FILTER_CLOSING, IDS_FILTER_CLOSING_CAPTION}};

// Only Failed brings up a message. Any other result that is not Applied stays silent, and the
// callers that return bool report it as false.
void ReportFailure(CQuorvantisDoc::TransformResult result)
{
    if (result == CQuorvantisDoc::TransformResult::Failed)
        ShowErrorMessageRes(IDS_FILTER_FAILED);
}

bool PutOnClipboard(const QImage& image)
{
    // A null picture leaves the present clipboard contents alone instead of replacing them with
    // nothing.
    if (image.isNull())
        return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

} // namespace

CImageDocumentCommands::CImageDocumentCommands(std::function<CQuorvantisDoc*()> document, CMainFrame* frame)
    : m_document(std::move(document)), m_frame(frame)
{
    using Run = CQuorvantisDoc::TransformResult (CQuorvantisDoc::*)(int);
    using Can = bool (CQuorvantisDoc::*)(int) const;
    // Maps a whole id list to one pair of document methods, given as member pointers: run performs
    // the command and can enables it. A new command of either kind needs its id in the list and
    // support in both document methods. The handlers capture id and the pointers by value because
    // they outlive this call.
    auto mapTransforms = [this](const auto& ids, Run run, Can can) {
        for (int id : ids) {
            MapCommand(id, [this, id, run] {
                if (CQuorvantisDoc* doc = m_document())
                    ReportFailure((doc->*run)(id));
            });
            MapUpdate(id, [this, id, can](CCommandUI& ui) {
                CQuorvantisDoc* doc = m_document();
                ui.Enable(doc && (doc->*can)(id));
            });
        }
    };
    mapTransforms(kOrientationCommands, &CQuorvantisDoc::RunOrientationCommand,
                  &CQuorvantisDoc::CanRunOrientationCommand);
    mapTransforms(kFilterCommands, &CQuorvantisDoc::RunFilterCommand, &CQuorvantisDoc::CanRunFilterCommand);
    for (const IterationFilter& filter : kIterationFilters) {
        // The table entry is copied into the handler, so the handler does not depend on the loop's
        // reference.
        MapCommand(filter.command, [this, filter] { RunIterationFilter(filter.command, filter.caption); });
        MapUpdate(filter.command, [this, id = filter.command](CCommandUI& ui) {
            CQuorvantisDoc* doc = m_document();
            ui.Enable(doc && doc->CanRunFilterCommand(id));
        });
    }
    MapCommand(ID_IMAGE_SIZE, [this] { ResizeImage(); });
    MapCommand(ID_COPY_IMAGE_TO_CLIPBOARD, [this] { CopyImageToClipboard(); });
    MapCommand(ID_EXPORT_TO_CLIPBOARD, [this] { CopySplitScreenToClipboard(); });
    auto imageShown = [this](CCommandUI& ui) {
        CQuorvantisDoc* doc = m_document();
        ui.Enable(doc && doc->CanRunImageCommand());
    };
    MapUpdate(ID_COPY_IMAGE_TO_CLIPBOARD, imageShown);
    MapUpdate(ID_EXPORT_TO_CLIPBOARD, imageShown);
    MapUpdate(ID_IMAGE_SIZE, imageShown);
}

QWidget* CImageDocumentCommands::DialogParent() const
{
    // The conversion to QWidget needs the full CMainFrame type, which the class header only
    // forward-declares.
    return m_frame ? static_cast<QWidget*>(m_frame) : nullptr;
}

bool CImageDocumentCommands::RunIterationFilter(int id, unsigned caption)
{
    CQuorvantisDoc* doc = m_document();
    // Checked before the dialog opens, so the user is not asked for a count that could not be
    // applied. The method is public and can be called without the menu update having run.
    if (!doc || !doc->CanRunFilterCommand(id))
        return false;
    CIterationDlg dialog(DialogParent());
    dialog.caption = LoadResString(caption);
    dialog.iterations = 1;
    if (dialog.DoModal() != IDOK)
        return false;
    // The dialog may have outlived the document's current image.
    doc = m_document();
    if (!doc)
        return false;
    const CQuorvantisDoc::TransformResult result = doc->RunIterationFilter(id, dialog.iterations);
    ReportFailure(result);
    // False covers a cancelled dialog, a missing document, a failure and a run that changed
    // nothing; only Applied counts as a change.
    return result == CQuorvantisDoc::TransformResult::Applied;
}

bool CImageDocumentCommands::ResizeImage()
{
    CQuorvantisDoc* doc = m_document();
    // The cast gives null for no document, no current object and an object that is not an image,
    // so the dialog opens only with a real size to show.
    auto* image = doc ? dynamic_cast<CImageObject*>(doc->GetCurrentObject()) : nullptr;
    if (!image)
        return false;
    CImageSizeDlg dialog(DialogParent());
    // The editable and the initial size start out equal. The initial pair keeps the starting size
    // while the user edits the other.
    dialog.width = dialog.initialWidth = static_cast<int>(image->GetWidth());
    dialog.height = dialog.initialHeight = static_cast<int>(image->GetHeight());
    dialog.keepProportions = true;
    dialog.unit = 1;
    if (dialog.DoModal() != IDOK)
        return false;
    doc = m_document();
    // The percent is of the size the dialog showed.
    if (!doc || dynamic_cast<CImageObject*>(doc->GetCurrentObject()) != image)
        return false;
    return doc->ResizeCurrentImage(dialog.unit, dialog.width, dialog.height);
}

bool CImageDocumentCommands::CopyImageToClipboard()
{
    CQuorvantisDoc* doc = m_document();
    // The frame is needed too, because the picture is rendered from its active view and not from
    // the document's data.
    if (!doc || !doc->CanRunImageCommand() || !m_frame)
        return false;
    return PutOnClipboard(RenderViewForClipboard(dynamic_cast<CQuorvantisView*>(m_frame->GetActiveViewWidget())));
}

bool CImageDocumentCommands::CopySplitScreenToClipboard()
{
    if (!m_frame)
        return false;
    // A single view uses the plain image copy with its checks, and a grid is rendered as a whole.
    // Any other layout places nothing and returns false.
    switch (m_frame->GetLayoutKind()) {
    case IDocumentFrame::LayoutSingle:
        return CopyImageToClipboard();
    case IDocumentFrame::LayoutGrid: {
        CQVSplitterWnd* grid = m_frame->GetSplitter();
        if (!grid)
            return false;
        const int rows = grid->GetRowCount();
        const int columns = grid->GetColumnCount();
        std::vector<CQuorvantisView*> cells;
        // Cells are collected row by row, so pane (i, j) lands at index i * columns + j: in a grid
        // of 2 rows and 3 columns, pane (1, 2) is entry 5. A pane that is not a CQuorvantisView is
        // kept as a null entry; skipping it would shift every later cell.
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                cells.push_back(dynamic_cast<CQuorvantisView*>(grid->GetPane(i, j)));
        return PutOnClipboard(RenderGridForClipboard(grid->size(), rows, columns, cells));
    }
    default:
        return false;
    }
}
