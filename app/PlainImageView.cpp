/*
 * Shows one object of the document as a still picture, or a line of text when there is no loaded
 * image to draw. SetObject picks the object and loads it if needed, and the document's
 * notifications reach Update, which drops a pointer that no longer holds. Both only schedule a
 * repaint; the drawing itself happens in paintEvent.
 */
#include "app/PlainImageView.h"

#include "document/QuorvantisDoc.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomContainer.h"
#include "objects/ImageObject.h"
#include "settings/Overlay.h"
#include "settings/SettingsManager.h"

#include <QPainter>

CPlainImageView::CPlainImageView(CQuorvantisDoc* doc, QWidget* parent) : QWidget(parent), document(doc)
{
    // Qt no longer clears the background, so paintEvent must fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    if (document)
        document->Attach(this);
}

CPlainImageView::~CPlainImageView()
{
    // Ends the observation started in the constructor, so that no notification reaches a destroyed
    // view.
    DetachFromSubject();
}

void CPlainImageView::SetObject(CCollectionObject* shown)
{
    // The pointer is borrowed: the view never deletes the object and relies on Update to forget
    // it.
    object = shown;
    if (auto* image = dynamic_cast<CImageObject*>(object); image && !image->IsLoaded())
        image->Open(true, true);
    update();
}

void CPlainImageView::Update(IObserver*, unsigned hint, void* data)
{
    switch (hint) {
    case HintContainerReset:
        object = nullptr;
        break;
    case HintObjectRemoved:
        // Removing some other object leaves the shown one in place.
        if (data == object)
            object = nullptr;
        break;
    default:
        break;
    }
    update();
}

QString CPlainImageView::StatusText() const
{
    if (!document)
        return QString();
    const auto& main = document->GetMainContainer();
    const auto* container = dynamic_cast<const CDicomContainer*>(main.get());
    // No main container reads "Nothing opened"; one of another type gives no text.
    if (!container)
        return main ? QString() : tr("Nothing opened");
    const qulonglong patients = container->GetChildCount();
    const qulonglong objects = container->GetObjectCount();
    // Untranslated, 2 patients with 14 objects during loading read "2 patient(s), 14 object(s) -
    // loading...".
    QString text =
        tr("%n patient(s)", nullptr, int(patients)) + QStringLiteral(", ") + tr("%n object(s)", nullptr, int(objects));
    if (document->IsMainLoaderRunning())
        text += QStringLiteral(" - ") + tr("loading...");
    return text;
}

void CPlainImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    auto* image = dynamic_cast<CImageObject*>(object);
    auto* drawable = dynamic_cast<CBaseObject*>(object);
    // An image that failed to load falls through to the status text.
    if (image && drawable && image->IsLoaded() && width() > 0 && height() > 0) {
        CDefaultCoordsMapping mapping;
        mapping.SetUp(image, IntRect{0, 0, width(), height()}, true, 1.0f, {});
        auto graphics = CGraphics::Create(nullptr, &mapping, width(), height(), false);
        graphics->SetResolution(96, 96, false);
        GraphicsOptions options;
        // A multi-frame image shows its first frame only.
        options.frame = 0;
        options.zoom = mapping.GetScale();
        const auto overlay = settings::GetSettingsManager().Snapshot<settings::Overlay>();
        // Without overlay settings the full overlay is drawn.
        options.overlayMode = overlay ? OverlayModeFromSettings(overlay->show, overlay->showPatientData) : kOverlayFull;
        drawable->Draw(graphics.get(), options);
        painter.drawImage(0, 0, graphics->DetachBitmap());
        return;
    }
    painter.setPen(QColor(200, 200, 200));
    painter.drawText(rect(), Qt::AlignCenter, StatusText());
}
