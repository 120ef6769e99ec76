/*
 * Builds the image and report cells of a window through replaceable factories, falling back to a
 * plain image view where no image factory was set.
 */
#include "app/ImageCellFactory.h"

#include "app/PlainImageView.h"
#include "document/DocumentFrame.h"

namespace {

ImageCellFactory& ImageFactory()
{
    static ImageCellFactory factory; // UI thread only
    return factory;
}

ImageCellFactory& ReportFactory()
{
    static ImageCellFactory factory; // UI thread only
    return factory;
}

} // namespace

void SetImageCellFactory(ImageCellFactory factory)
{
    ImageFactory() = std::move(factory);
}

void SetReportCellFactory(ImageCellFactory factory)
{
    ReportFactory() = std::move(factory);
}

QWidget* CreateImageCell(CQuorvantisDoc* document, QWidget* parent)
{
    if (ImageFactory())
        return ImageFactory()(document, parent);
    return new CPlainImageView(document, parent);
}

QWidget* CreateReportCell(CQuorvantisDoc* document, QWidget* parent)
{
    // Reports have no built-in fallback: until a factory is set the caller gets null.
    return ReportFactory() ? ReportFactory()(document, parent) : nullptr;
}

IDocumentView* AsDocumentView(QWidget* widget)
{
    // Null for a null widget and for one that doesn't implement the interface.
    return dynamic_cast<IDocumentView*>(widget);
}
