#include "foundation/ui/AppIcon.h"

#include "platform/Resources.h"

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
    return QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
