/*
 * Ties one top-level window to one document: the constructor builds the image cell and registers
 * the window as the document's frame, and the destructor undoes both. Every view query answers
 * with that single cell. Closing and activation are passed on to the application object, when
 * there is one.
 */
#include "app/MainFrame.h"

#include "app/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/ui/AppIcon.h"
#include "model/TreeNavigation.h"

#include <QCloseEvent>
#include <QEvent>

CMainFrame::CMainFrame(CQuorvantisDoc* doc, QWidget* parent) : QMainWindow(parent), document(doc)
{
    // Closing deletes the window, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(AppIcon());
    view = new CQuorvantisView(document, this);
    setCentralWidget(view);
    resize(1024, 768);
    OnDocumentTitleChanged(QString());
    if (document)
        document->SetFrame(this);
}

CMainFrame::~CMainFrame()
{
    // The cells leave the document before it goes (the application deletes
    // it once this window is destroyed).
    delete takeCentralWidget();
    view = nullptr;
    if (document)
        document->SetFrame(nullptr);
}

IDocumentView* CMainFrame::GetActiveView() const
{
    return view;
}

IDocumentView* CMainFrame::GetMainView() const
{
    return view;
}

IDocumentView* CMainFrame::SetLayout(int kind, int, int, bool)
{
    // Rows and columns are ignored; a kind other than LayoutSingle gets null and changes nothing.
    return kind == LayoutSingle ? view : nullptr;
}

void CMainFrame::OnSeriesFramesArrived(const CDicomSeries* series)
{
    // Frames of a series that isn't on screen leave the view alone.
    if (view && view->GetShownObject() && GetParentSeries(view->GetShownObject()) == series)
        view->ResetSlicePositionIndex();
}

void CMainFrame::OnDocumentTitleChanged(const QString& title)
{
    const QString program = QStringLiteral("Quorvantis");
    // A title "Head" gives "Head - Quorvantis"; an empty one gives the program name alone.
    setWindowTitle(title.isEmpty() ? program : title + QStringLiteral(" - ") + program);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (CQuorvantisApp* app = CQuorvantisApp::Instance())
        app->OnFrameClosing(this);
    event->accept();
}

void CMainFrame::changeEvent(QEvent* event)
{
    // Qt sends this event on losing activation too, so only the window that became active reports
    // itself.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->OnFrameActivated(this);
    QMainWindow::changeEvent(event);
}
