#pragma once
// The top-level window of one document. For now a plain window with one
// image cell; the document reaches it only through IDocumentFrame.
#include "document/DocumentFrame.h"

#include <QMainWindow>

class CDicomSeries;
class CQuorvantisView;
class CQuorvantisDoc;

class CMainFrame : public QMainWindow, public IDocumentFrame
{
    Q_OBJECT
public:
    explicit CMainFrame(CQuorvantisDoc* document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CQuorvantisDoc* GetDocument() const { return document; }
    CQuorvantisView* GetImageView() const { return view; }
    // Frames of the series arrived: the views showing it catch up.
    void OnSeriesFramesArrived(const CDicomSeries* series);

    int GetLayoutKind() const override { return LayoutSingle; }
    int GetGridRows() const override { return 1; }
    int GetGridColumns() const override { return 1; }
    bool HasGrid() const override { return false; }
    IDocumentView* GetActiveView() const override;
    IDocumentView* GetMainView() const override;
    // One cell only: a grid, a report view or the database tab come with the
    // full main window.
    IDocumentView* SetLayout(int kind, int rows, int columns, bool redraw) override;
    bool ActivateFirstEmptyView() override { return false; }
    void ShowImageTab() override {}
    void OnDocumentTitleChanged(const QString& title) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CQuorvantisDoc* document;
    CQuorvantisView* view;
};
