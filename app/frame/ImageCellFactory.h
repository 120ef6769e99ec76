#pragma once
// The one place where the main window makes the cells of its image area: the
// image view of single-view mode and of every grid cell, and the
// structured-report view. An image cell is a CQuorvantisView unless a
// factory is installed; there is no report view until one is installed.
//
// A cell is a widget that also implements IDocumentView (and may implement
// IFrameIndexedView and CCommandTarget: it then answers commands before the
// document and the frame).
#include <QWidget>

#include <functional>

class CQuorvantisDoc;
class IDocumentView;

using ImageCellFactory = std::function<QWidget*(CQuorvantisDoc* document, QWidget* parent)>;

// Replaces the maker of image cells; an empty function restores the default.
void SetImageCellFactory(ImageCellFactory factory);
// Replaces the maker of structured-report cells; empty: no report view.
void SetReportCellFactory(ImageCellFactory factory);

QWidget* CreateImageCell(CQuorvantisDoc* document, QWidget* parent);
// Null when no report view is installed.
QWidget* CreateReportCell(CQuorvantisDoc* document, QWidget* parent);

// The cell behind a widget, or null.
IDocumentView* AsDocumentView(QWidget* widget);
