/*
 * Shows the renderer's pages in a preview widget and turns toolbar commands into changes of the
 * print settings or the printer. m_router carries a command to the handler mapped in MapCommands,
 * which stores the new value and, where the set of images may change, rebuilds the renderer's list
 * and then the pane's rows. updatePreview then makes the widget emit paintRequested, and
 * PaintPages answers by drawing the pages with the new values. OnPrint draws through the same
 * PaintPages, so the preview and the printed job share one renderer and one set of settings.
 */
#include "print/ui/QVPreviewView.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "platform/ui/DialogBuilder.h"
#include "print/PrintChoices.h"
#include "print/PrintPageRenderer.h"
#include "print/ui/PrintPreviewImageSelectPane.h"
#include "print/ui/QVPrintDialog.h"
#include "resources/ResourceIds.h"
#include "settings/Print.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

// A toolbar button's look: Qt::ToolButtonIconOnly, TextOnly or TextBesideIcon.
void SetButtonStyle(QToolBar* bar, QAction* action, Qt::ToolButtonStyle style, const QString& text = QString())
{
    if (!text.isEmpty())
        action->setText(text);
    // The bar can hold widgets that are not tool buttons; the cast leaves those as they are.
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
        button->setToolButtonStyle(style);
}

// Widens a toolbar combo to its longest entry: the toolbar gives it a
// width in pixels that the desktop's font may not fit ("3x3 (9 per pages)").
void FitComboToEntries(QComboBox* combo)
{
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // setFixedWidth also sets the minimum width, so a later fill does not shrink the combo: once
    // fixed at 140, it stays 140 when the new entries need 90.
    combo->setFixedWidth(std::max(combo->minimumWidth(), combo->sizeHint().width()));
}

} // namespace

CQVPreviewView::CQVPreviewView(CPrintPageRenderer* renderer, QPrinter* printer, IPreviewStatus* status, QWidget* parent)
    : QMainWindow(parent), m_renderer(renderer), m_printer(printer), m_status(status)
{
    // Closing therefore just hides the window. The status bar leaves preview mode in the
    // destructor, not on close, so it must live that long or be replaced through SetStatus.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(tr("Print Preview"));
    m_router = new CCommandRouter(this);
    m_router->SetChainProvider([this] { return std::vector<CCommandTarget*>{this}; });
    runPrintSetup = [this](QPrinter* target) {
        CQVPrintDialog dialog(target, m_renderer ? m_renderer->GetSettings() : nullptr, this);
        dialog.exec();
    };
    MapCommands();

    // Created before the toolbar and the pane, because the update handlers of the page commands
    // read m_preview without testing it.
    m_preview = new QPrintPreviewWidget(m_printer, this);
    m_preview->setZoomMode(QPrintPreviewWidget::FitInView);
    setCentralWidget(m_preview);
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* target) { PaintPages(target); });
    // The widget reports here once its pages have changed, so the status text is built from the
    // new page count.
    connect(m_preview, &QPrintPreviewWidget::previewChanged, this, [this] { OnDisplayPageNumber(); });

    SetUpToolBar();
    if (m_status)
        m_status->SetPrintPreviewMode(true);

    // The pane fills itself from the renderer's entries in its constructor; entries rebuilt later
    // need RefillPane. Its callback runs after the selected flags are written, so the new pages
    // already leave out the unchecked frames.
    m_pane = new CPrintPreviewImageSelectPane(
        m_renderer, m_router,
        [this] {
            ResetPreview();
            Repaint();
        },
        this);
    addDockWidget(Qt::LeftDockWidgetArea, m_pane);
    m_pane->setVisible(!SinglePicture());
    m_preview->updatePreview();
    m_router->UpdateActions();
}

CQVPreviewView::~CQVPreviewView()
{
    if (m_status)
        m_status->SetPrintPreviewMode(false);
}

// A floated pane is a window of its own, so it is hidden along with the preview instead of being
// left on screen.
void CQVPreviewView::closeEvent(QCloseEvent* event)
{
    if (m_pane)
        m_pane->hide();
    QMainWindow::closeEvent(event);
}

// The old bar is released before the new one enters preview mode, so the old pointer must still be
// valid at this call. The new bar gets its page text at once, without waiting for the next change
// of page.
void CQVPreviewView::SetStatus(IPreviewStatus* status)
{
    if (m_status)
        m_status->SetPrintPreviewMode(false);
    m_status = status;
    if (m_status) {
        m_status->SetPrintPreviewMode(true);
        m_status->SetPageText(PageText());
    }
}

// A missing renderer counts as a single picture, which turns off the grid, source and pane choices
// that would need one.
bool CQVPreviewView::SinglePicture() const
{
    return !m_renderer || m_renderer->IsSinglePicture();
}

void CQVPreviewView::SetUpToolBar()
{
    m_toolBar = m_router->BuildToolBar(kToolBarId, tr("Print Preview"), this);
    if (!m_toolBar)
        return;
    m_toolBar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    SetButtonStyle(m_toolBar, m_router->Action(ID_PREVIEW_PRINT), Qt::ToolButtonTextBesideIcon, tr("&Print"));
    SetButtonStyle(m_toolBar, m_router->Action(ID_PREVIEW_CLOSE), Qt::ToolButtonTextOnly, tr("&Close"));
    SetButtonStyle(m_toolBar, m_router->Action(ID_PRINT_ANNOTATIONS), Qt::ToolButtonTextOnly);
    SetButtonStyle(m_toolBar, m_router->Action(ID_PRINT_DICOM_FRAMES), Qt::ToolButtonTextOnly);
    SetButtonStyle(m_toolBar, m_router->Action(ID_FILE_PRINT_SETUP), Qt::ToolButtonIconOnly);
    SetButtonStyle(m_toolBar, m_router->Action(ID_PRINT_IMAGE_SELECT_PANE), Qt::ToolButtonIconOnly);
    FillCombos();
    const bool single = SinglePicture();
    // Just the bar's widget actions are considered. One matches an id either as a combo that
    // carries it or as the router's own action for it, and the widget it has in this bar is then
    // enabled or disabled.
    for (int id : {ID_PRINT_LAYOUT_LABEL, ID_PRINT_IMAGES_PER_PAGE, ID_PRINT_SOURCE_LABEL, ID_PRINT_SOURCE})
        for (QAction* action : m_toolBar->actions())
            if (auto* widgetAction = qobject_cast<QWidgetAction*>(action))
                if (auto* combo = qobject_cast<CQVToolbarComboBoxButton*>(widgetAction);
                    (combo && combo->CommandId() == id) || action == m_router->Action(id))
                    if (QWidget* widget = m_toolBar->widgetForAction(action))
                        widget->setEnabled(!single);
}

void CQVPreviewView::FillCombos()
{
    const settings::Print* print = m_renderer ? m_renderer->GetSettings() : nullptr;
    if (!print)
        return;
    for (CQVToolbarComboBoxButton* combo : CQVToolbarComboBoxButton::CopiesIn(ID_PRINT_IMAGES_PER_PAGE, this)) {
        combo->RemoveAllItems();
        const auto& layouts = PrintLayouts();
        // The item data holds the layout's index in PrintLayouts; OnComboImageNumberChanged turns
        // it back into rows and columns with PrintLayoutAt.
        for (std::size_t i = 0; i < layouts.size(); ++i)
            combo->AddItem(PrintLayoutText(layouts[i]), int(i));
        combo->SelectItem(FindPrintLayout(print->layoutRow, print->layoutCol), false);
        FitComboToEntries(combo->Combo());
        combo->Combo()->setEnabled(!SinglePicture());
    }
    for (CQVToolbarComboBoxButton* combo : CQVToolbarComboBoxButton::CopiesIn(ID_PRINT_SOURCE, this)) {
        combo->RemoveAllItems();
        for (int target = 0; target < kPrintSourceCount; ++target)
            combo->AddItem(PrintSourceText(target), target);
        // A stored target at or past kPrintSourceCount has no entry, so -1 is passed;
        // OnComboSourceChanged returns early while the selection is negative.
        combo->SelectItem(print->printTarget < kPrintSourceCount ? print->printTarget : -1, false);
        FitComboToEntries(combo->Combo());
        combo->Combo()->setEnabled(!SinglePicture());
    }
}

void CQVPreviewView::MapCommands()
{
    // The settings are looked up when a command runs, not when it is mapped. Without them the
    // commands change nothing and their buttons are disabled. The handlers copy this small
    // function, since the local one is gone once MapCommands returns.
    auto print = [this] { return m_renderer ? m_renderer->GetSettings() : nullptr; };
    // Maps an on/off setting from two member pointers: the field is read through getter, and its
    // opposite is written through setter. The update handler reads the same field, so the check
    // mark follows the stored value.
    auto toggle = [this, print](int id, auto getter, auto setter) {
        MapCommand(id, [this, print, getter, setter] {
            if (settings::Print* p = print()) {
                (p->*setter)(!(p->*getter));
                Repaint();
            }
        });
        MapUpdate(id, [print, getter](CCommandUI& ui) {
            ui.Enable(print() != nullptr);
            ui.SetCheck(print() && (print()->*getter));
        });
    };
    toggle(ID_PRINT_ANNOTATIONS, &settings::Print::showAnnotation, &settings::Print::SetShowAnnotation);
    toggle(ID_PRINT_HEADER_DICOM_INFO, &settings::Print::showDicomInfo, &settings::Print::SetShowDicomInfo);

    MapCommandRange(ID_PRINT_OVERLAY_ALL, ID_PRINT_OVERLAY_NONE, [this, print](int id) {
        if (settings::Print* p = print()) {
            // The distance from the first id is the stored value: the first id stores 0, the next
            // one 1. The ids must therefore stay consecutive and in the order of the overlay
            // types; the update handler below relies on the same distance.
            p->SetOverlayType(id - ID_PRINT_OVERLAY_ALL);
            Repaint();
        }
    });
    MapUpdateRange(ID_PRINT_OVERLAY_ALL, ID_PRINT_OVERLAY_NONE, [print](CCommandUI& ui) {
        ui.Enable(print() != nullptr);
        ui.SetCheck(print() && print()->overlayType == ui.Id() - ID_PRINT_OVERLAY_ALL);
    });
    MapCommand(ID_PRINT_HEADER_PAGE_NUMBER, [this, print] {
        if (settings::Print* p = print()) {
            // One stored value covers both the header and the footer, so the helper derives the
            // new value from the whole old one instead of flipping a separate flag.
            p->SetPageNumber(ToggleHeaderPageNumber(p->pageNumber));
            Repaint();
        }
    });
    MapUpdate(ID_PRINT_HEADER_PAGE_NUMBER, [print](CCommandUI& ui) {
        ui.Enable(print() != nullptr);
        ui.SetCheck(print() && PageNumberInHeader(print()->pageNumber));
    });
    MapCommand(ID_PRINT_FOOTER_PAGE_NUMBER, [this, print] {
        if (settings::Print* p = print()) {
            p->SetPageNumber(ToggleFooterPageNumber(p->pageNumber));
            Repaint();
        }
    });
    MapUpdate(ID_PRINT_FOOTER_PAGE_NUMBER, [print](CCommandUI& ui) {
        ui.Enable(print() != nullptr);
        ui.SetCheck(print() && PageNumberInFooter(print()->pageNumber));
    });
    MapCommandRange(ID_PRINT_AS_STORED, ID_PRINT_AS_DISPLAYED, [this, print](int id) {
        if (settings::Print* p = print()) {
            // Uses the same id arithmetic as the overlay commands: ID_PRINT_AS_STORED stores 0 and
            // an id one higher stores 1.
            p->SetPrintAsViewed(std::uint16_t(id - ID_PRINT_AS_STORED));
            Repaint();
        }
    });
    MapUpdateRange(ID_PRINT_AS_STORED, ID_PRINT_AS_DISPLAYED, [print](CCommandUI& ui) {
        ui.Enable(print() != nullptr);
        ui.SetCheck(print() && print()->printAsViewed == ui.Id() - ID_PRINT_AS_STORED);
    });

    MapCommand(ID_PRINT_DICOM_FRAMES, [this] { OnShowDicomFrames(); });
    MapUpdate(ID_PRINT_DICOM_FRAMES, [this, print](CCommandUI& ui) {
        ui.Enable(!SinglePicture());
        ui.SetCheck(!SinglePicture() && print() && print()->showAllFrame);
    });
    MapCommand(ID_PRINT_IMAGES_PER_PAGE, [this] { OnComboImageNumberChanged(); });
    MapCommand(ID_PRINT_SOURCE, [this] { OnComboSourceChanged(); });
    for (int id : {ID_PRINT_IMAGES_PER_PAGE, ID_PRINT_LAYOUT_LABEL, ID_PRINT_SOURCE, ID_PRINT_SOURCE_LABEL})
        MapUpdate(id, [this](CCommandUI& ui) { ui.Enable(!SinglePicture()); });

    MapCommand(ID_PRINT_PORTRAIT, [this] { SetOrientation(false); });
    MapCommand(ID_PRINT_LANDSCAPE, [this] { SetOrientation(true); });
    MapUpdate(ID_PRINT_PORTRAIT, [this](CCommandUI& ui) {
        ui.Enable(true);
        // Orientation is read back from the printer, not from the print settings, so a change made
        // to the printer by a dialog also shows here at the next update.
        ui.SetCheck(m_printer->pageLayout().orientation() == QPageLayout::Portrait);
    });
    MapUpdate(ID_PRINT_LANDSCAPE, [this](CCommandUI& ui) {
        ui.Enable(true);
        ui.SetCheck(m_printer->pageLayout().orientation() == QPageLayout::Landscape);
    });

    MapCommand(ID_PRINT_IMAGE_SELECT_PANE, [this] {
        if (m_pane)
            m_pane->setVisible(!m_pane->isVisible());
    });
    MapUpdate(ID_PRINT_IMAGE_SELECT_PANE, [this](CCommandUI& ui) {
        ui.Enable(!SinglePicture());
        ui.SetCheck(!SinglePicture() && m_pane && m_pane->isVisible());
    });
    // No repaint is needed here or in the next handler: CheckAll ends in the pane's callback,
    // which prepares the pages again.
    MapCommand(ID_PRINT_SELECT_ALL, [this] {
        if (m_pane)
            m_pane->CheckAll(true);
    });
    MapCommand(ID_PRINT_UNSELECT_ALL, [this] {
        if (m_pane)
            m_pane->CheckAll(false);
    });

    MapCommand(ID_FILE_PRINT_SETUP, [this] { OnFilePrintSetup(); });
    MapCommand(ID_PREVIEW_PRINT, [this] { OnPrint(); });
    MapCommand(ID_PREVIEW_CLOSE, [this] { close(); });
    MapCommand(ID_PREVIEW_NEXT, [this] { m_preview->setCurrentPage(m_preview->currentPage() + 1); });
    // On page 3 of 3 the test 3 < 3 fails and the command is disabled; the previous-page command
    // stops at page 1 in the same way.
    MapUpdate(ID_PREVIEW_NEXT, [this](CCommandUI& ui) { ui.Enable(m_preview->currentPage() < PageCount()); });
    MapCommand(ID_PREVIEW_PREV, [this] { m_preview->setCurrentPage(m_preview->currentPage() - 1); });
    MapUpdate(ID_PREVIEW_PREV, [this](CCommandUI& ui) { ui.Enable(m_preview->currentPage() > 1); });
    MapCommand(ID_PREVIEW_NUMPAGE, [this] {
        m_preview->setViewMode(m_preview->viewMode() == QPrintPreviewWidget::SinglePageView
                                   ? QPrintPreviewWidget::FacingPagesView
                                   : QPrintPreviewWidget::SinglePageView);
        // PageText words its result by view mode, so the text is refreshed here even though the
        // current page may be the same.
        OnDisplayPageNumber();
    });
    MapCommand(ID_PREVIEW_ZOOMIN, [this] { m_preview->zoomIn(); });
    MapCommand(ID_PREVIEW_ZOOMOUT, [this] { m_preview->zoomOut(); });
}

int CQVPreviewView::PageCount() const
{
    return m_preview ? m_preview->pageCount() : 0;
}

void CQVPreviewView::PaintPages(QPrinter* printer)
{
    if (m_renderer && printer)
        m_renderer->PrintPages(*printer);
}

// updatePreview asks for the pages through paintRequested, so the action has to finish its changes
// before it. An empty function is skipped, because calling one would throw.
void CQVPreviewView::ResetPreview(const std::function<void()>& action)
{
    if (action)
        action();
    m_preview->updatePreview();
}

// Also refreshes the command states, so that check marks match the setting just stored.
void CQVPreviewView::Repaint()
{
    m_preview->updatePreview();
    m_router->UpdateActions();
}

// Page 3 of 8 alone gives "Page 3 / 8", and facing pages from 4 give "Pages 4-5 / 8". The last
// page has no partner, so facing pages at 8 of 8 fall back to "Page 8 / 8".
QString CQVPreviewView::PageText() const
{
    // "Page %u\nPages %u-%u\n": the first part for one page, the second for two.
    const QString format = LoadResString(IDS_PREVIEW_PAGE_DESC);
    // Keeps the number at 1 or more; with no pages the text reads "Page 1 / 0".
    const int page = std::max(m_preview->currentPage(), 1);
    QString text;
    if (m_preview->viewMode() == QPrintPreviewWidget::SinglePageView || page >= PageCount()) {
        text = format.section(QLatin1Char('\n'), 0, 0);
        text.replace(QStringLiteral("%u"), QString::number(page));
    } else {
        text = format.section(QLatin1Char('\n'), 1, 1);
        // A replace by text would fill both placeholders with the same number. Replacing the two
        // characters at the first match leaves the second "%u" for the next line to find.
        text.replace(text.indexOf(QStringLiteral("%u")), 2, QString::number(page));
        text.replace(text.indexOf(QStringLiteral("%u")), 2, QString::number(page + 1));
    }
    return text + QStringLiteral(" / %1").arg(PageCount());
}

void CQVPreviewView::OnDisplayPageNumber()
{
    if (m_status)
        m_status->SetPageText(PageText());
    // Next and previous depend on the current page and the page count, so their states are
    // refreshed with the text.
    m_router->UpdateActions();
}

void CQVPreviewView::RefillPane()
{
    if (m_pane)
        m_pane->FillList();
}

// The order matters: the setting changes first, then the entries are rebuilt, then the pane's
// rows, which match entries by position. Rebuilding selects every entry again, so frames unchecked
// earlier come back.
void CQVPreviewView::OnShowDicomFrames()
{
    settings::Print* print = m_renderer ? m_renderer->GetSettings() : nullptr;
    if (!print || SinglePicture())
        return;
    print->SetShowAllFrame(!print->showAllFrame);
    m_renderer->BuildPageList();
    RefillPane();
    ResetPreview();
    Repaint();
}

void CQVPreviewView::OnComboImageNumberChanged()
{
    settings::Print* print = m_renderer ? m_renderer->GetSettings() : nullptr;
    const auto copies = CQVToolbarComboBoxButton::CopiesIn(ID_PRINT_IMAGES_PER_PAGE, this);
    if (!print || copies.isEmpty() || copies.front()->GetCurSel() < 0)
        return;
    const PrintLayout layout = PrintLayoutAt(copies.front()->GetItemData(copies.front()->GetCurSel()).toInt());
    // Picking the layout already in use leaves the settings and the pages alone.
    if (layout.rows == print->layoutRow && layout.columns == print->layoutCol)
        return;
    // Rows and columns are both stored before the pages are prepared, so going from 2x2 to 3x3
    // does not draw a 3x2 page in between.
    ResetPreview([&] {
        print->SetLayoutRow(layout.rows);
        print->SetLayoutCol(layout.columns);
    });
    Repaint();
}

void CQVPreviewView::OnComboSourceChanged()
{
    settings::Print* print = m_renderer ? m_renderer->GetSettings() : nullptr;
    const auto copies = CQVToolbarComboBoxButton::CopiesIn(ID_PRINT_SOURCE, this);
    if (!print || copies.isEmpty() || copies.front()->GetCurSel() < 0)
        return;
    print->SetPrintTarget(copies.front()->GetItemData(copies.front()->GetCurSel()).toInt());
    // The list and the rows are renewed before the preview draws. Picking the current source again
    // does the same, which checks every row again.
    ResetPreview([this] {
        m_renderer->BuildPageList();
        RefillPane();
    });
    Repaint();
}

void CQVPreviewView::SetOrientation(bool landscape)
{
    // The page is turned inside the action so that the preview asks for its pages at the new
    // shape.
    ResetPreview([this, landscape] {
        m_printer->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    });
    Repaint();
}

void CQVPreviewView::OnFilePrintSetup()
{
    settings::Print* print = m_renderer ? m_renderer->GetSettings() : nullptr;
    // Remembered before the dialog runs, because the default dialog works on these same settings.
    // Going from target 1 to 2 rebuilds the entries; if it is still 1, the list is kept and with
    // it the frames the user unchecked.
    const int target = print ? print->printTarget : 0;
    ResetPreview([this, print, target] {
        if (runPrintSetup)
            runPrintSetup(m_printer);
        // The dialog may have changed the layout or the source, so the combos are set from the
        // stored values again.
        FillCombos();
        if (print && print->printTarget != target) {
            m_renderer->BuildPageList();
            RefillPane();
        }
    });
    Repaint();
}

void CQVPreviewView::OnPrint()
{
    // The dialog works on m_printer itself, the printer the preview also uses, so choices accepted
    // here carry over to the preview.
    QPrintDialog dialog(m_printer, this);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    if (dialog.exec() == QDialog::Accepted)
        PaintPages(m_printer);
}
