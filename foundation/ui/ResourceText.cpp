/*
 * Fetches texts and the icon from the resource store and converts them to Qt types, with a fixed
 * text or null result when nothing is found.
 */
#include "foundation/ui/ResourceText.h"

#include "platform/Resources.h"

#include <QPixmap>

QString LoadResString(unsigned id)
{
    if (auto text = ResourceStore::String(id))
        return *text;
    return QStringLiteral("String not found!!!");
}

QIcon AppIcon()
{
    const QImage image = ResourceStore::Image(ImageKind::Icon, 128);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QPixmap AppIconPixmap(int size)
{
    const QImage image = ResourceStore::Image(ImageKind::Icon, 128);
    if (image.isNull())
        return {};
    // Aspect ratio is kept: a 64x32 image at size 16 becomes 16x8.
    return QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
