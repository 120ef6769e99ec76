#pragma once
// Turns the images of the current image, series, study or patient into
// printed pages: a header band, a footer band, margins, and a grid of rows by
// columns in which every cell shows one frame, at its true physical size when
// it fits and scaled to the cell otherwise. The same calls draw on a printer,
// a PDF writer and the preview's pages. UI thread only.
#include "graphics/GeometryTypes.h"
#include "graphics/GraphicsOptions.h"

#include <cstdint>
#include <optional>
#include <vector>

class CCollectionObject;
class CImageObject;
class QPagedPaintDevice;
class QPainter;
class QRect;
class QString;

namespace settings {
class Print;
}

// One printable frame.
struct PrintPageEntry {
    CImageObject* image = nullptr;
    std::int32_t frame = 0;
    bool selected = true;
};

// The image view as an as-displayed page copies it.
struct PrintViewState {
    int clientWidth = 0; // pixels
    int clientHeight = 0;
    float zoom = 1.0f; // screen pixels per image row
    FloatPoint pan;    // screen pixels
    // The window and colour map the view draws its image with.
    RenderOptions render;
};

// What the renderer asks of the view that owns it.
class IPrintView
{
public:
    virtual ~IPrintView() = default;
    // Nothing when the view shows no image part.
    virtual std::optional<PrintViewState> GetPrintViewState() const = 0;
};

// One page to draw: its 1-based number and its drawing rectangle in device
// pixels, with the device's pixels per inch.
struct PrintInfo {
    unsigned currentPage = 1;
    IntRect drawRect;
    int dpiX = 96;
    int dpiY = 96;
};

class CPrintPageRenderer
{
public:
    static constexpr float kBandHeight = 0.5f; // inches, header and footer band
    static constexpr float kCellGap = 0.1f;    // inches between cells

    // node: the view's current object; view may be null (no as-displayed state).
    CPrintPageRenderer(CCollectionObject* node, settings::Print* settings, const IPrintView* view);

    // The view's current object changed: the new pair, and the list again.
    void SetObject(CCollectionObject* node);
    CCollectionObject* GetContainer() const { return m_container; }
    CCollectionObject* GetCurrentObject() const { return m_currentObject; }
    // An ordinary picture opened on its own (no grid, no image choices).
    bool IsSinglePicture() const;
    settings::Print* GetSettings() const { return m_settings; }

    // Rebuilds the entries from the print target; every entry is selected.
    void BuildPageList();
    std::vector<PrintPageEntry>& Entries() { return m_entries; }
    const std::vector<PrintPageEntry>& Entries() const { return m_entries; }
    std::vector<PrintPageEntry> GetSelectedEntries() const;
    // Pages the selected entries fill at the stored layout.
    unsigned GetPageCount() const;

    // Draws the page the information names onto the painter (device pixels).
    void PrintPage(QPainter& painter, const PrintInfo& info) const;
    // One job on a printer or PDF writer: pages first to last (1-based; 0
    // for last means the last page), one painter, the device's resolution.
    // False when the device could not start painting.
    bool PrintPages(QPagedPaintDevice& device, unsigned first = 1, unsigned last = 0) const;
    // One page of a run on `device`: a new sheet unless `page` is the run's
    // `first`, then the page drawn over the device's whole area.
    void PrintPageOf(QPagedPaintDevice& device, QPainter& painter, unsigned page, unsigned first) const;

    // The cells of a page's grid in the image area, in drawing order, before
    // any image is placed; empty without selected entries.
    std::vector<IntRect> GridCells(const IntRect& area, unsigned page, int dpiX, int dpiY) const;
    // Where an image of that physical size (millimetres) goes in a cell.
    static IntRect PlaceInCell(const IntRect& cell, float widthMm, float heightMm, int dpiX, int dpiY);
    // The two lines the header carries about the current object.
    QString DicomInfoText() const;

private:
    void CollectImages(CCollectionObject* node);
    void DrawHeader(QPainter& painter, const IntRect& band, const PrintInfo& info) const;
    void DrawFooter(QPainter& painter, const IntRect& band, const PrintInfo& info) const;
    void DrawGrid(QPainter& painter, const IntRect& area, const PrintInfo& info) const;
    void DrawImageInCell(QPainter& painter, CImageObject* image, const IntRect& cell, int frame,
                         const PrintInfo& info) const;
    bool AsDisplayed() const;

    CCollectionObject* m_container = nullptr;
    CCollectionObject* m_currentObject = nullptr;
    settings::Print* m_settings = nullptr;
    const IPrintView* m_view = nullptr;
    std::vector<PrintPageEntry> m_entries;
};
