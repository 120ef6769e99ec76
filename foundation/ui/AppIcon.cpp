/*
 * Fetches the icon image from the resource store on each call and converts it to an icon or a
 * scaled pixmap, empty when the image is null.
 */
#include "foundation/ui/AppIcon.h"

#include "platform/Resources.h"
#include "platform/UIThread.h"
#include "resources/ResourceIds.h"

QIcon AppIcon()
{
    QV_ASSERT_UI_THREAD();
    const QImage image = ResourceStore::Image(ImageKind::Icon, IDR_MAINFRAME);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

QPixmap AppIconPixmap(int size)
{
    QV_ASSERT_UI_THREAD();
    const QImage image = ResourceStore::Image(ImageKind::Icon, IDR_MAINFRAME);
    if (image.isNull())
        return {};
    // Keeping the aspect ratio means a 64 x 32 image at size 32 gives 32 x 16.
    return QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
