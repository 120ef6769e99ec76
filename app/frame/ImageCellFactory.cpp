/*
 * Makes the image and report cells through two replaceable process-wide factories, with
 * CQuorvantisView as the image fallback.
 */
#include "app/frame/ImageCellFactory.h"

#include "document/DocumentFrame.h"
#include "document/ui/QuorvantisView.h"
#include "platform/HookRegistry.h"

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

// The lambda reads the factory whenever it is called, so it tells the current state and not that
// at start-up.
const HookDeclaration kDeclared{"SetReportCellFactory", [] { return bool(ReportFactory()); }};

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
    return new CQuorvantisView(document, parent);
}

QWidget* CreateReportCell(CQuorvantisDoc* document, QWidget* parent)
{
    return ReportFactory() ? ReportFactory()(document, parent) : nullptr;
}

IDocumentView* AsDocumentView(QWidget* widget)
{
    // QWidget and IDocumentView are unrelated types, so this needs a run-time cast across the
    // object; a null widget or one without the interface gives null.
    return dynamic_cast<IDocumentView*>(widget);
}
