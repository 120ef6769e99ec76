#pragma once
// The pictures the clipboard commands copy: one view's rendering as the
// user sees it, or every cell of a grid placed where the cell sits.
#include <QImage>
#include <QSize>

#include <vector>

class CQuorvantisView;

// The view's image at its client size, zoom, pan, colour map, overlay and
// annotations; null when the view shows no image or has no client area.
QImage RenderViewForClipboard(const CQuorvantisView* view);

// One picture of `client` size (black where nothing is drawn): the cell in
// row i and column j (`cells` row-major, null for a cell without a view) is
// rendered unscaled at (client width / columns x j, client height / rows x i).
QImage RenderGridForClipboard(QSize client, int rows, int columns, const std::vector<CQuorvantisView*>& cells);
