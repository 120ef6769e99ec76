#pragma once
// The print preview: the pages of the page renderer in a preview widget,
// with a toolbar that changes the print settings live (layout, source,
// frames, format, overlay, header and footer, orientation) and the "Image
// Select" pane that leaves images out. Every change is stored in the print
// settings at once and the pages are prepared again. UI thread only.
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"

#include <QMainWindow>

#include <functional>

class CPrintPageRenderer;
class CPrintPreviewImageSelectPane;
class QPrinter;
class QPrintPreviewWidget;
class QToolBar;

// The main window's status bar while a preview shows.
class IPreviewStatus
{
public:
    virtual ~IPreviewStatus() = default;
    // The bar keeps only its page pane while preview is true.
    virtual void SetPrintPreviewMode(bool preview) = 0;
    virtual void SetPageText(const QString& text) = 0;
};

class CQVPreviewView : public QMainWindow, public CCommandTarget
{
    Q_OBJECT
public:
    static constexpr int kToolBarId = IDR_PRINT_PREVIEW;

    // The renderer and printer outlive the preview; status may be null.
    CQVPreviewView(CPrintPageRenderer* renderer, QPrinter* printer, IPreviewStatus* status, QWidget* parent = nullptr);
    ~CQVPreviewView() override;

    // The status bar to report to from now on (null: none); it enters its
    // preview mode at once.
    void SetStatus(IPreviewStatus* status);

    CCommandRouter* Router() const { return m_router; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QPrintPreviewWidget* PreviewWidget() const { return m_preview; }
    CPrintPreviewImageSelectPane* Pane() const { return m_pane; }
    // Pages the preview holds now.
    int PageCount() const;
    // The status text "Page n / max" (or "Pages n-m / max").
    QString PageText() const;

    // Runs the action, then prepares the pages again.
    void ResetPreview(const std::function<void()>& action = {});
    // Draws every page of the renderer on the printer.
    void PaintPages(QPrinter* printer);

    // Runs the print set-up dialog; the default runs CQVPrintDialog modally.
    // Tests replace it to drive the dialog without a loop.
    std::function<void(QPrinter* printer)> runPrintSetup;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void MapCommands();
    void SetUpToolBar();
    void FillCombos();
    void RefillPane();
    void OnDisplayPageNumber();
    void OnComboImageNumberChanged();
    void OnComboSourceChanged();
    void OnShowDicomFrames();
    void OnFilePrintSetup();
    void OnPrint();
    void SetOrientation(bool landscape);
    void Repaint();
    bool SinglePicture() const;

    CPrintPageRenderer* m_renderer = nullptr;
    QPrinter* m_printer = nullptr;
    IPreviewStatus* m_status = nullptr;
    CCommandRouter* m_router = nullptr;
    QPrintPreviewWidget* m_preview = nullptr;
    QToolBar* m_toolBar = nullptr;
    CPrintPreviewImageSelectPane* m_pane = nullptr;
};
