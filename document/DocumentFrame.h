#pragma once
// What a document needs of the window that shows it: the frame's image area
// (a single view, a structured-report view or a grid of views, beside the
// local-database tab) and its cells. The window layer implements both
// interfaces; the document never sees a widget.
#include <QString>

class CCollectionObject;

// One cell of a frame as the document addresses it.
class IDocumentView
{
public:
    enum class Kind { Image, StructuredReport, Database };

    virtual Kind GetViewKind() const = 0;
    // The shown object: of an image view, of a structured-report view; null
    // for the database view and for an empty cell.
    virtual CCollectionObject* GetShownObject() const = 0;
    // Shows the object (null empties the cell). An image view shows it
    // without synchronising other views.
    virtual void SetObject(CCollectionObject* object) = 0;
    // The frame shown of a multi-frame image (image views; 0 elsewhere).
    virtual int GetShownFrame() const { return 0; }
    // Selects a frame of the shown image and repaints; image views only.
    virtual void ShowFrame(int /*frame*/, bool /*synchronise*/) {}

protected:
    ~IDocumentView() = default;
};

class IDocumentFrame
{
public:
    // Image-area kinds; the first three are also the frame's layout kinds.
    enum Layout : int { LayoutSingle = 0, LayoutStructuredReport = 1, LayoutGrid = 2, LayoutDatabase = 3 };

    virtual int GetLayoutKind() const = 0;
    // Rows and columns of the grid; 1 x 1 outside grid mode.
    virtual int GetGridRows() const = 0;
    virtual int GetGridColumns() const = 0;
    // Whether the grid widget exists (grid mode).
    virtual bool HasGrid() const = 0;
    // The active cell; null when there is none.
    virtual IDocumentView* GetActiveView() const = 0;
    // The single image view of single-view mode; null when there is none.
    virtual IDocumentView* GetMainView() const = 0;
    // Switches the image area (rows or columns -1 keep or choose a default):
    // answers the view that now shows, or null when nothing changed.
    virtual IDocumentView* SetLayout(int kind, int rows, int columns, bool redraw) = 0;
    // In grid mode makes the first cell that shows nothing the active one;
    // false otherwise.
    virtual bool ActivateFirstEmptyView() = 0;
    // Brings the "Image" tab to the front (from the local-database tab).
    virtual void ShowImageTab() = 0;
    // The document's title changed; the frame shows it.
    virtual void OnDocumentTitleChanged(const QString& title) = 0;

protected:
    ~IDocumentFrame() = default;
};
