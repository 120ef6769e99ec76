// The resource pictures, apart from the texts and templates so that a
// program reading resource texts alone maps no picture library.
#include "platform/Resources.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <utility>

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

// The picture's file and its format; an empty path when there is none.
std::pair<QString, const char*> ImageFile(ImageKind kind, int id)
{
    const QString base = QStringLiteral(":/qv/images/%1/%2").arg(ImageFolder(kind)).arg(id);
    for (const char* ext : {"png", "svg", "bmp"}) {
        const QString path = base + QLatin1Char('.') + QLatin1String(ext);
        if (QFile::exists(path))
            return {path, ext};
    }
    return {};
}

// Width and height from a PNG's signature and header chunk (both
// big-endian, bytes 16 to 23); empty when the bytes are no PNG.
QSize PngSize(const QByteArray& head)
{
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    if (head.size() < 24 || !head.startsWith(QByteArray::fromRawData(kSignature, sizeof kSignature - 1)))
        return {};
    const auto word = [&head](int at) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(head.constData()) + at);
    };
    const quint32 width = word(16), height = word(20);
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return {};
    return {int(width), int(height)};
}

} // namespace

QImage ResourceStore::Image(ImageKind kind, int id)
{
    // QImage loading is safe off the UI thread; the files are read-only data.
    // Each is read in the format its name gives: a reader left to guess
    // first opens every image-format plugin Qt has, to ask each.
    const auto [path, format] = ImageFile(kind, id);
    if (path.isEmpty())
        return {};
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QSize ResourceStore::ImageSize(ImageKind kind, int id)
{
    const auto [path, format] = ImageFile(kind, id);
    if (path.isEmpty())
        return {};
    // A PNG's size is in its first bytes: no image reader, whose first use
    // goes through Qt's list of image-format plugins.
    if (qstrcmp(format, "png") == 0) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? PngSize(file.read(24)) : QSize();
    }
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}
