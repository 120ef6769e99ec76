/*
 * Stores drawn theme pictures in one file and hands them back when the circumstances they were
 * drawn under are unchanged. Settings::Current gathers those circumstances and Key turns them,
 * with the size and time of the files involved, into a byte string. Write puts that string ahead
 * of the pictures and a digest after them; Read compares both and answers nothing at all on a
 * mismatch. Key, Write and Read share one stream encoding, so a change of layout must be made in
 * Write and Read together and kFormat raised.
 */
#include "platform/ui/ThemePictureCache.h"

#include "platform/AppFolders.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPalette>
#include <QSaveFile>
#include <QStyle>

#include <algorithm>
#include <cstring>

#include <dlfcn.h>

namespace {

constexpr quint32 kMagic = 0x51565450; // "QVTP"
// Raised whenever the layout of the file changes.
constexpr quint32 kFormat = 1;
// A sane file of toolbar pictures is a few hundred kilobytes; anything far
// larger is not ours and is not read into memory.
constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
// Checked before Read reserves room, so a bad count cannot ask for a huge table.
constexpr quint32 kMaxPictures = 4096;
// Bounds one picture to 512 * 512 * 4 = 1,048,576 bytes.
constexpr qint32 kMaxSide = 512;
constexpr int kDigestBytes = 32; // SHA-256 over everything before it

// Pins the encoding of strings and lists, so the bytes do not depend on the default stream version
// of the running Qt.
QDataStream& Prepared(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
    return stream;
}

// The themes' names listed after "Inherits=" in an index.theme.
QStringList InheritedThemes(const QString& indexFile)
{
    QFile file(indexFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList themes;
    bool inIconTheme = false;
    // index.theme files are a few kilobytes; the cap keeps a stray large
    // file from being read whole.
    for (int lines = 0; !file.atEnd() && lines < 10000; ++lines) {
        const QByteArray line = file.readLine(4096).trimmed();
        if (line.startsWith('[')) {
            // Each section header switches this, so an Inherits line in another section is
            // ignored.
            inIconTheme = line == "[Icon Theme]";
        } else if (inIconTheme && line.startsWith("Inherits=")) {
            // The prefix is 9 characters long: "Inherits=one, two" leaves "one, two", which gives
            // "one" and "two" after trimming.
            for (const QString& name : QString::fromUtf8(line.mid(9)).split(QLatin1Char(','), Qt::SkipEmptyParts))
                themes << name.trimmed();
        }
    }
    return themes;
}

// A missing file adds nothing. Since a stamp begins with the path, a file that appears, vanishes
// or changes size or time alters the key.
void PutFileStamp(QDataStream& out, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    out << path << qint64(info.size()) << qint64(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

namespace ThemePictureCache {

// Colours are taken at 16 bits per channel in a fixed order of groups and roles, so equal palettes
// give equal bytes.
QByteArray PaletteColours()
{
    const QPalette palette = QGuiApplication::palette();
    QByteArray colours;
    QDataStream out(&colours, QIODevice::WriteOnly);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            out << quint64(palette.color(group, QPalette::ColorRole(role)).rgba64());
    return colours;
}

Settings Settings::Current()
{
    Settings settings;
    settings.qtVersion = QString::fromLatin1(qVersion());
    settings.themeName = QIcon::themeName();
    settings.fallbackThemeName = QIcon::fallbackThemeName();
    settings.searchPaths = QIcon::themeSearchPaths();
    // Widget styles belong to QApplication; under a plain QGuiApplication the style name stays
    // empty.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        settings.styleName = QApplication::style()->name();
    settings.palette = PaletteColours();
    // The code of this file may live in a module the executable loads: the
    // file stamped is the one it was loaded from. An executable started by a
    // relative path is named so by the loader; its canonical path keeps the
    // key the same however it was started.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&PaletteColours), &info) && info.dli_fname && *info.dli_fname) {
        const QString loaded = QFile::decodeName(info.dli_fname);
        const QString canonical = QFileInfo(loaded).canonicalFilePath();
        settings.program = canonical.isEmpty() ? loaded : canonical;
    } else
        settings.program = QCoreApplication::applicationFilePath();
    return settings;
}

// The key is the full serialised data, not a hash of it, and is compared byte by byte. The order
// of the search paths is part of it, because the order decides which theme file is found first.
QByteArray Key(const Settings& settings)
{
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    Prepared(out) << kFormat << settings.qtVersion << settings.themeName << settings.fallbackThemeName
                  << settings.searchPaths << settings.styleName << settings.palette << settings.program;
    PutFileStamp(out, settings.program);

    // The theme and its fallback, then the themes their first index.theme
    // (the one the icon loader reads) names as inherited.
    QStringList themes;
    for (const QString& theme : {settings.themeName, settings.fallbackThemeName})
        if (!theme.isEmpty() && !themes.contains(theme))
            themes << theme;
    // The count is fixed before the loop appends to the list, so inheritance is followed one level
    // deep. With themes A and B where A inherits C, the list becomes A, B, C; C's files are
    // stamped below, but its own parents are not looked up.
    for (qsizetype named = themes.size(), i = 0; i < named; ++i) {
        for (const QString& folder : settings.searchPaths) {
            const QString index = folder + QLatin1Char('/') + themes[i] + QStringLiteral("/index.theme");
            if (!QFileInfo::exists(index))
                continue;
            for (const QString& inherited : InheritedThemes(index))
                if (!themes.contains(inherited))
                    themes << inherited;
            break;
        }
    }
    // Unlike the loop above, this one stamps the files in all search folders, since a theme may be
    // spread over several of them.
    for (const QString& theme : themes)
        for (const QString& folder : settings.searchPaths)
            for (const char* name : {"index.theme", "icon-theme.cache"})
                PutFileStamp(out, folder + QLatin1Char('/') + theme + QLatin1Char('/') + QLatin1String(name));
    return key;
}

QString File()
{
    return AppFolders::CacheFolder() + QStringLiteral("/toolbar-pictures.cache");
}

// Any failure answers nullopt, never a partial set, so the caller can simply draw the pictures
// anew.
std::optional<Pictures> Read(const QString& file, const QByteArray& key)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly) || input.size() > kMaxFileBytes)
        return std::nullopt;
    const QByteArray all = input.readAll();
    if (all.size() <= kDigestBytes)
        return std::nullopt;
    // The digest is checked before anything is parsed, so a truncated or damaged file is dropped
    // here. A file of exactly 32 bytes has no body and was refused above.
    const QByteArray body = all.left(all.size() - kDigestBytes);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != all.right(kDigestBytes))
        return std::nullopt;

    QDataStream in(body);
    quint32 magic = 0, format = 0, count = 0;
    QByteArray storedKey;
    Prepared(in) >> magic >> format >> storedKey >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic || format != kFormat || storedKey != key ||
        count > kMaxPictures)
        return std::nullopt;
    Pictures pictures;
    pictures.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        qint32 width = 0, height = 0;
        QByteArray pixels;
        in >> name >> width >> height >> pixels;
        // The sides are checked before they are multiplied, and the product must match the stored
        // bytes: 24 by 24 needs 24 * 24 * 4 = 2304. Without this the row copies below could read
        // past the end of pixels.
        if (in.status() != QDataStream::Ok || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
            pixels.size() != qsizetype(width) * height * 4)
            return std::nullopt;
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return std::nullopt;
        // Copied row by row because the stored rows are packed, while the place of an image row is
        // for scanLine() to say.
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), pixels.constData() + qsizetype(y) * width * 4, size_t(width) * 4);
        pictures.insert(name, image);
    }
    // Bytes left over after the last picture mean the count and the content disagree.
    if (!in.atEnd())
        return std::nullopt;
    return pictures;
}

bool Write(const QString& file, const QByteArray& key, const Pictures& pictures)
{
    QStringList names = pictures.keys();
    // Sorting gives a stable order, and also settles which names are kept when there are more than
    // kMaxPictures.
    std::sort(names.begin(), names.end());
    // Read rejects the whole file for one picture that is empty or too large, so such pictures are
    // left out here.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const QString& name) {
                                   const QImage& image = pictures[name];
                                   return image.isNull() || image.width() > kMaxSide || image.height() > kMaxSide;
                               }),
                names.end());
    if (names.size() > qsizetype(kMaxPictures))
        names.resize(kMaxPictures);

    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    Prepared(out) << kMagic << kFormat << key << quint32(names.size());
    for (const QString& name : names) {
        // Read assumes four bytes per pixel in this format, so other formats are converted first.
        const QImage image = pictures[name].convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QByteArray pixels(qsizetype(image.width()) * image.height() * 4, Qt::Uninitialized);
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(pixels.data() + qsizetype(y) * image.width() * 4, image.constScanLine(y),
                        size_t(image.width()) * 4);
        out << name << qint32(image.width()) << qint32(image.height()) << pixels;
    }
    // The hash covers the finished body and is appended last; anything streamed after it would
    // break the check in Read.
    body += QCryptographicHash::hash(body, QCryptographicHash::Sha256);

    if (!AppFolders::EnsureFolder(QFileInfo(file).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed write
    // leaves an earlier cache as it was.
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly))
        return false;
    if (output.write(body) != body.size()) {
        output.cancelWriting();
        return false;
    }
    return output.commit();
}

} // namespace ThemePictureCache
