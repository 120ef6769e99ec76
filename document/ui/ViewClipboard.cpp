/*
 * Renders what a view shows into an image, either for one view or for a whole grid. The
 * single-view function wraps the view in an adapter that gives the renderer its size, zoom, pan
 * and other display state. The grid function calls it once per cell and paints the results onto
 * one black canvas.
 */
#include "document/ui/ViewClipboard.h"

#include "document/ui/QuorvantisView.h"
#include "graphics/ClipboardRendering.h"

#include <QPainter>

namespace {

// What the off-screen rendering reads of a view.
class CRenderedViewOf final : public IRenderedView
{
public:
    explicit CRenderedViewOf(const CQuorvantisView& view) : m_view(view) {}
    QSize GetClientSize() const override { return m_view.Canvas()->size(); }
    float GetZoom() const override { return m_view.m_zoom; }
    FloatPoint GetPan() const override { return m_view.GetPan(); }
    int GetColorMap() const override { return m_view.GetColorMap(); }
    const ReferenceLineList& GetReferenceLines() const override { return m_view.m_crossReferenceLines; }
    bool ShowsCursor3D() const override { return m_view.m_cursor3DMode; }

private:
    // A reference, so the adapter must not outlive the view; it is built for one rendering call.
    const CQuorvantisView& m_view;
};

} // namespace

QImage RenderViewForClipboard(const CQuorvantisView* view)
{
    CImageObject* image = view ? view->GetImageObject() : nullptr;
    if (!image)
        return QImage();
    const CRenderedViewOf rendered(*view);
    return RenderImageForClipboard(image, view->GetShownFrame(), &rendered);
}

QImage RenderGridForClipboard(QSize client, int rows, int columns, const std::vector<CQuorvantisView*>& cells)
{
    if (client.isEmpty() || rows < 1 || columns < 1)
        return QImage();
    QImage combined(client, QImage::Format_RGB32);
    // A new QImage has undefined pixels; cells that give no image stay black because of this fill.
    combined.fill(Qt::black);
    QPainter painter(&combined);
    // Fractional, so rounding does not add up: 100 pixels over 3 columns start at 0, 33 and 66.
    const double cellWidth = static_cast<double>(client.width()) / columns;
    const double cellHeight = static_cast<double>(client.height()) / rows;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const std::size_t index = static_cast<std::size_t>(i * columns + j);
            const CQuorvantisView* view = index < cells.size() ? cells[index] : nullptr;
            const QImage cell = RenderViewForClipboard(view);
            if (!cell.isNull())
                painter.drawImage(QPoint(static_cast<int>(cellWidth * j), static_cast<int>(cellHeight * i)), cell);
        }
    }
    return combined;
}
