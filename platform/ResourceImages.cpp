// The resource pictures, apart from the texts and templates so that a
// program reading resource texts alone maps no picture library.
#include "platform/Resources.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

namespace {

QString ImageFolder(ImageKind kind)
{
    switch (kind) {
    case ImageKind::Icon:
        return QStringLiteral("icon");
    case ImageKind::Bitmap:
        return QStringLiteral("bitmap");
    case ImageKind::Png:
        return QStringLiteral("png");
    case ImageKind::Cursor:
        return QStringLiteral("cursor");
    }
    return {};
}

} // namespace

QImage ResourceStore::Image(ImageKind kind, int id)
{
    // QImage loading is safe off the UI thread; the files are read-only data.
    // Each is read in the format its name gives: a reader left to guess
    // first opens every image-format plugin Qt has, to ask each.
    const QString base = QStringLiteral(":/qv/images/%1/%2").arg(ImageFolder(kind)).arg(id);
    for (const char* ext : {"png", "svg", "bmp"}) {
        const QString path = base + QLatin1Char('.') + QLatin1String(ext);
        if (QFile::exists(path)) {
            QImageReader reader(path, ext);
            reader.setAutoDetectImageFormat(false);
            return reader.read();
        }
    }
    return {};
}
