// The frame's printing commands: the print set-up dialog, printing with and
// without the print dialog, and the print preview of the active image view.
// The application keeps one printer, so a choice made in one dialog holds
// for every later job. Each image view gets its own page renderer the first
// time it prints; the renderer lives as long as the view.
#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "document/ui/QuorvantisView.h"
#include "print/PrintPageRenderer.h"
#include "print/ui/PrintProgress.h"
#include "print/ui/QVPreviewView.h"
#include "print/ui/QVPrintDialog.h"
#include "resources/ResourceIds.h"
#include "settings/Print.h"
#include "settings/SettingsManager.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

namespace {

QPrinter& ApplicationPrinter()
{
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

// The renderer of one image view, and the view's state for pages printed as
// displayed. A child of the view, so it goes with it (closing its preview).
class CViewPrintJob : public QObject, public IPrintView
{
public:
    explicit CViewPrintJob(CQuorvantisView* view)
        : QObject(view), m_view(view), renderer(view->GetShownObject(), settings::GetSettingsManager().GetPrint(), this)
    {
        setObjectName(QLatin1String(kName));
    }
    static constexpr const char* kName = "qvPrintJob";
    ~CViewPrintJob() override
    {
        if (preview)
            delete preview.data();
    }

    std::optional<PrintViewState> GetPrintViewState() const override
    {
        if (!m_view->GetImageObject())
            return std::nullopt;
        const IntRect client = m_view->ClientRect();
        PrintViewState state;
        state.clientWidth = client.Width();
        state.clientHeight = client.Height();
        state.zoom = m_view->m_zoom;
        state.pan = m_view->m_pan;
        state.render = m_view->ImagePassOptions().render;
        return state;
    }

    // The renderer on the view's current object; its list rebuilt when the
    // object changed or when asked.
    CPrintPageRenderer& Prepare(bool rebuild)
    {
        if (renderer.GetCurrentObject() != m_view->GetShownObject())
            renderer.SetObject(m_view->GetShownObject());
        else if (rebuild || renderer.Entries().empty())
            renderer.BuildPageList();
        return renderer;
    }

    QPointer<CQVPreviewView> preview;

private:
    CQuorvantisView* m_view;

public:
    CPrintPageRenderer renderer;
};

CViewPrintJob* PrintJobOf(CQuorvantisView* view)
{
    if (!view)
        return nullptr;
    // No meta-object of its own: found by name, then by type.
    for (QObject* child : view->children())
        if (child->objectName() == QLatin1String(CViewPrintJob::kName))
            if (auto* job = dynamic_cast<CViewPrintJob*>(child))
                return job;
    return new CViewPrintJob(view);
}

// The main window's status bar while a preview shows.
class CFrameStatus : public QObject, public IPreviewStatus
{
public:
    CFrameStatus(CQVStatusBar* bar, QObject* owner) : QObject(owner), m_bar(bar) {}
    void SetPrintPreviewMode(bool preview) override
    {
        if (m_bar)
            m_bar->SetPrintPreviewMode(preview);
    }
    void SetPageText(const QString& text) override
    {
        if (m_bar)
            m_bar->SetPaneText(CQVStatusBar::kPagePane, text);
    }

private:
    QPointer<CQVStatusBar> m_bar;
};

} // namespace

void CMainFrame::MapPrintCommands()
{
    auto activeView = [this] {
        auto* view = dynamic_cast<CQuorvantisView*>(GetActiveView());
        return view && view->GetShownObject() ? view : nullptr;
    };
    MapCommand(ID_FILE_PRINT_SETUP, [this] {
        CQVPrintDialog dialog(&ApplicationPrinter(), settings::GetSettingsManager().GetPrint(), this,
                              CQVPrintDialog::Mode::SetUp);
        dialog.exec();
    });
    auto print = [activeView, this](bool ask) {
        CViewPrintJob* job = PrintJobOf(activeView());
        if (!job)
            return;
        CPrintPageRenderer& renderer = job->Prepare(false);
        QPrinter& printer = ApplicationPrinter();
        printer.setFromTo(0, 0);
        if (ask) {
            QPrintDialog dialog(&printer, this);
            dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
            dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
            dialog.setMinMax(1, int(renderer.GetPageCount()));
            if (dialog.exec() != QDialog::Accepted)
                return;
        }
        PrintWithProgress(renderer, printer, unsigned(std::max(printer.fromPage(), 0)),
                          unsigned(std::max(printer.toPage(), 0)), this);
    };
    MapCommand(ID_FILE_PRINT, [print] { print(true); });
    MapCommand(ID_FILE_PRINT_DIRECT, [print] { print(false); });
    MapCommand(ID_FILE_PRINT_PREVIEW, [this, activeView] {
        CViewPrintJob* job = PrintJobOf(activeView());
        if (!job)
            return;
        if (job->preview) {
            job->preview->raise();
            job->preview->activateWindow();
            return;
        }
        // The preview draws its pages before it shows, which takes seconds
        // for a long series: they are drawn, under the wait cursor, once the
        // menu that asked for them has closed and the window under it has
        // been repainted.
        constexpr int kMenuCloseMs = 100;
        QTimer::singleShot(kMenuCloseMs, this, [this, activeView] {
            CViewPrintJob* job = PrintJobOf(activeView());
            if (job && !job->preview) {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                CPrintPageRenderer& renderer = job->Prepare(true);
                auto* preview = new CQVPreviewView(&renderer, &ApplicationPrinter(), nullptr, this);
                auto* status = new CFrameStatus(GetStatusBar(), preview);
                preview->SetStatus(status);
                preview->setWindowFlag(Qt::Window);
                preview->setAttribute(Qt::WA_DeleteOnClose);
                preview->resize(size());
                job->preview = preview;
                preview->show();
                QGuiApplication::restoreOverrideCursor();
            }
        });
    });
    for (int id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW})
        MapUpdate(id, [activeView](CCommandUI& ui) { ui.Enable(activeView() != nullptr); });
}
