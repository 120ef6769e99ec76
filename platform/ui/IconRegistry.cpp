#include "platform/ui/IconRegistry.h"

#include "resources/ResourceIds.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSet>
#include <QSvgRenderer>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

namespace {

// A picture: a theme name, or our own drawing (file stem under
// :/qv/images/command/). Exactly one of the two is set.
struct Picture {
    const char* theme;
    const char* drawing;
};

constexpr Picture Theme(const char* name)
{
    return {name, nullptr};
}
constexpr Picture Drawing(const char* name)
{
    return {nullptr, name};
}

const QHash<int, Picture>& Table()
{
    static const QHash<int, Picture> table = {
        // Standard toolbar and the file commands
        {ID_FILE_OPEN, Theme("document-open")},
        {ID_FILE_OPEN_CDDVD, Theme("media-optical")},
        {ID_FILE_OPEN_DICOMDIR, Drawing("dicomdir")},
        {ID_FILE_SCAN_FOLDER, Drawing("scan-folder")},
        {ID_NETWORK_DOWNLOAD, Drawing("network-download")},
        {ID_EXPORT_TO_IMAGE, Drawing("export-image")},
        {ID_EXPORT_TO_VIDEO, Drawing("export-video")},
        {ID_EXPORT_TO_DICOM, Drawing("export-dicom")},
        {ID_EXPORT_TO_CLIPBOARD, Theme("edit-copy")},
        {ID_FILE_PRINT, Theme("document-print")},
        {ID_FILE_PRINT_PREVIEW, Theme("document-print-preview")},
        {ID_FILE_PRINT_SETUP, Theme("document-properties")},
        {ID_WINDOW_NEW, Theme("window-new")},
        {ID_DEFAULT_HELP, Theme("help-contents")},
        {ID_HELP_FINDER, Theme("help-contents")},
        {ID_APP_ABOUT, Theme("help-about")},
        {ID_SUPPORT, Theme("help-feedback")},
        {ID_VIEW_OPTIONS, Theme("configure")},
        {ID_MEASURE_OPTIONS, Theme("measure")},
        {ID_DICOM_TAGS, Theme("tag")},
        // View
        {ID_TOOL_PAN, Drawing("pan")},
        {ID_TOOL_ZOOM, Theme("zoom-in")},
        {ID_TOOL_SCROLL, Drawing("scroll")},
        {ID_VIEW_REAL_SIZE, Theme("zoom-original")},
        {ID_VIEW_FIT_TO_SCREEN, Theme("zoom-fit-best")},
        // Measure
        {ID_TOOL_PICK, Drawing("pick")},
        {ID_TOOL_DISTANCE, Drawing("distance")},
        {ID_TOOL_FREE_HAND, Drawing("free-hand")},
        {ID_TOOL_RECTANGLE, Drawing("rectangle")},
        {ID_TOOL_ELLIPSE, Drawing("ellipse")},
        {ID_TOOL_OPENED_CURVE, Drawing("opened-curve")},
        {ID_TOOL_CLOSED_CURVE, Drawing("closed-curve")},
        {ID_TOOL_ANGLE, Drawing("angle")},
        {ID_TOOL_COBB_ANGLE, Drawing("cobb-angle")},
        {ID_TOOL_ARROW, Drawing("arrow")},
        {ID_TOOL_TEXT, Drawing("text")},
        {ID_TOOL_HIDE_AREA, Drawing("hide-area")},
        {ID_TOOL_CURSOR_3D, Drawing("cursor-3d")},
        {ID_TOOL_SPINE_LABEL, Drawing("spine-label")},
        {ID_CROSS_REFERENCE_CURRENT, Drawing("cross-reference")},
        // Layout
        {ID_VIEW_FULLSCREEN, Theme("view-fullscreen")},
        {ID_SPLIT_SCREEN, Drawing("split-screen")},
        // Orientation
        {ID_IMAGE_FLIP_HORIZONTAL, Theme("object-flip-horizontal")},
        {ID_IMAGE_FLIP_VERTICAL, Theme("object-flip-vertical")},
        {ID_IMAGE_ROTATE_LEFT, Theme("object-rotate-left")},
        {ID_IMAGE_ROTATE_RIGHT, Theme("object-rotate-right")},
        {ID_IMAGE_RESTORE_ORIENTATION, Theme("edit-undo")},
        // Windowing
        {ID_TOOL_WINDOW_LEVEL, Drawing("window-level")},
        {ID_WL_EDIT, Drawing("window-level-edit")},
        {ID_WL_CUSTOM_PRESETS, Drawing("window-level-presets")},
        // Cine; the pause picture replaces Play/Pause's while a cine plays
        {ID_CINE_PLAY_PAUSE, Theme("media-playback-start")},
        {IconRegistry::kCinePausePicture, Theme("media-playback-pause")},
        {ID_CINE_STOP, Theme("media-playback-stop")},
        {ID_VIEW_PREVIOUS_IN_SERIES, Theme("go-previous")},
        {ID_VIEW_NEXT_IN_SERIES, Theme("go-next")},
        {ID_CINE_OPTIONS, Theme("configure")},
        // Reconstruction
        {ID_MPR_AXIAL, Drawing("mpr-axial")},
        {ID_MPR_SAGITTAL, Drawing("mpr-sagittal")},
        {ID_MPR_CORONAL, Drawing("mpr-coronal")},
        {ID_SHOW_ALL_PLANES, Drawing("all-planes")},
        {ID_FUSION, Drawing("fusion")},
        // Network
        {ID_SEND_TO_PACS_ADVANCED, Drawing("network-send")},
        {ID_ACCEPT_RECEIVING_STUDIES, Drawing("network-receive")},
        {ID_VIEW_NETWORK_ACTIVITY, Drawing("network-activity")},
        // DICOM browser and tags panes
        {ID_BROWSER_ADD_IMAGES, Theme("list-add")},
        {ID_BROWSER_REMOVE, Theme("list-remove")},
        {ID_BROWSER_REFRESH, Theme("view-refresh")},
        {ID_BROWSER_SORT, Theme("view-sort-ascending")},
        {ID_SORT_PATIENTS_ASCENDING, Theme("view-sort-ascending")},
        {ID_SORT_PATIENTS_DESCENDING, Theme("view-sort-descending")},
        {ID_BROWSER_OPTIONS, Theme("configure")},
        {ID_PRELOAD_SERIES, Drawing("preload-series")},
        {ID_TAGS_STOP_SEARCHING, Theme("edit-clear")},
        // Print preview
        {ID_PREVIEW_PRINT, Theme("document-print")},
        {ID_PRINT_PORTRAIT, Drawing("print-portrait")},
        {ID_PRINT_LANDSCAPE, Drawing("print-landscape")},
        {ID_PREVIEW_NEXT, Theme("go-next")},
        {ID_PREVIEW_PREV, Theme("go-previous")},
        {ID_PREVIEW_NUMPAGE, Theme("view-pages-facing")},
        {ID_PREVIEW_ZOOMIN, Theme("zoom-in")},
        {ID_PREVIEW_ZOOMOUT, Theme("zoom-out")},
        {ID_PRINT_IMAGE_SELECT_PANE, Theme("view-list-details")},
    };
    return table;
}

// The colour a monochrome picture is drawn in for `mode`. Disabled pictures
// are greyed towards the window colour even where the look's palette gives
// disabled text the colour of enabled text.
QColor InkColour(QIcon::Mode mode)
{
    const QPalette palette = QGuiApplication::palette();
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    if (mode == QIcon::Selected)
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    if (mode != QIcon::Disabled)
        return text;
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::WindowText);
    if (disabled != text)
        return disabled;
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    return QColor::fromRgbF((text.redF() + window.redF()) / 2, (text.greenF() + window.greenF()) / 2,
                            (text.blueF() + window.blueF()) / 2);
}

// True when the picture is a monochrome dark line drawing (the usual theme
// action icon): most of its visible pixels are dark and unsaturated.
bool IsDarkMonochrome(const QImage& image)
{
    int visible = 0;
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(qUnpremultiply(line[x]));
            if (c.alpha() < 64)
                continue;
            ++visible;
            if (c.hslSaturation() < 60 && c.lightness() < 110)
                ++dark;
        }
    }
    return visible > 0 && dark * 10 >= visible * 8;
}

// Repaints the dark unsaturated pixels of `image` in `ink`, keeping their
// coverage; coloured accents stay as they are.
void Recolour(QImage& image, const QColor& ink)
{
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(qUnpremultiply(line[x]));
            if (c.alpha() == 0 || c.hslSaturation() >= 60 || c.lightness() >= 110)
                continue;
            line[x] = qPremultiply(qRgba(ink.red(), ink.green(), ink.blue(), c.alpha() * ink.alpha() / 255));
        }
    }
}

// A square picture centred in `pixels`.
QRect Square(const QSize& pixels, int side)
{
    return QRect((pixels.width() - side) / 2, (pixels.height() - side) / 2, side, side);
}

QImage Blank(const QSize& pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// One of our line drawings at `pixels`, in `ink`. Reentrant: the pictures
// drawn ahead are drawn by this on a helper thread.
QImage DrawDrawing(QByteArray svg, const QSize& pixels, const QColor& ink)
{
    svg.replace("currentColor", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QImage image = Blank(pixels);
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setOpacity(ink.alphaF());
    renderer.render(&painter, Square(pixels, std::min(pixels.width(), pixels.height())));
    return image;
}

// The key of a picture drawn at `pixels` in `ink` for `mode`.
QString PictureKey(const QSize& pixels, const QColor& ink, QIcon::Mode mode)
{
    return QStringLiteral("%1x%2/%3/%4")
        .arg(pixels.width())
        .arg(pixels.height())
        .arg(ink.name(QColor::HexArgb))
        .arg(int(mode));
}

// A picture drawn ahead: its source and its picture key.
QString AheadKey(const QString& source, const QString& key)
{
    return source + QLatin1Char('|') + key;
}

// Drawings drawn ahead by a helper thread (DrawAhead), by AheadKey, until a
// paint takes them.
struct DrawnAhead {
    std::mutex mutex;
    std::shared_future<QHash<QString, QImage>> drawing;
    QHash<QString, QImage> drawn;
};

DrawnAhead& Ahead()
{
    static DrawnAhead ahead;
    return ahead;
}

// The picture drawn ahead for `source` under `key`, or null; waits for a
// drawing still in progress (it was started well before the first paint,
// and drawing here would not be quicker than waiting).
QImage TakeDrawnAhead(const QString& source, const QString& key)
{
    DrawnAhead& ahead = Ahead();
    std::shared_future<QHash<QString, QImage>> drawing;
    {
        std::lock_guard lock(ahead.mutex);
        drawing = ahead.drawing;
    }
    if (drawing.valid())
        drawing.wait();
    std::lock_guard lock(ahead.mutex);
    if (ahead.drawing.valid()) {
        ahead.drawn.insert(ahead.drawing.get());
        ahead.drawing = {};
    }
    return ahead.drawn.take(AheadKey(source, key));
}

// Draws one registry picture at the exact pixel size asked for, in the
// palette's colours of the moment (the looks change the palette at run
// time; the cache is keyed by the colour).
class PaletteIconEngine : public QIconEngine
{
public:
    PaletteIconEngine(QString source, QByteArray svg, QString themeName)
        : m_source(std::move(source)), m_svg(std::move(svg)), m_themeName(std::move(themeName))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap((QSizeF(rect.size()) * scale).toSize(), mode, state, scale));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `pixels` is the size in device pixels (QIcon has already scaled it).
    QPixmap scaledPixmap(const QSize& pixels, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        if (pixels.isEmpty())
            return {};
        const QColor ink = InkColour(mode);
        const QString key = PictureKey(pixels, ink, mode);
        QPixmap pixmap = m_cache.value(key);
        if (pixmap.isNull()) {
            QImage image;
            if (m_svg.isEmpty()) {
                image = Theme(pixels, mode, ink);
            } else {
                image = TakeDrawnAhead(m_source, key);
                if (image.isNull())
                    image = DrawDrawing(m_svg, pixels, ink);
            }
            pixmap = QPixmap::fromImage(image);
            if (m_cache.size() > 64)
                m_cache.clear();
            m_cache.insert(key, pixmap);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QIconEngine* clone() const override { return new PaletteIconEngine(*this); }
    QString key() const override { return QStringLiteral("QvPaletteIconEngine"); }
    // Platform menus (a desktop's global menu) look theme icons up by name.
    QString iconName() override { return m_themeName; }
    bool isNull() override { return m_svg.isEmpty() && !QIcon::hasThemeIcon(m_themeName); }

private:
    QImage Theme(const QSize& pixels, QIcon::Mode mode, const QColor& ink) const
    {
        const QIcon icon = QIcon::fromTheme(m_themeName);
        QImage image = Blank(pixels);
        if (icon.isNull())
            return image;
        // The theme draws its action icons on 16, 22 and 32 pixel grids; a
        // 24 pixel button shows the 22 pixel drawing with a one-pixel margin
        // rather than a blurred enlargement.
        int side = std::min(pixels.width(), pixels.height());
        if (side % 24 == 0)
            side = side / 24 * 22;
        QImage drawn = icon.pixmap(QSize(side, side), 1.0, QIcon::Normal)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (IsDarkMonochrome(drawn)) {
            Recolour(drawn, ink);
        } else if (mode != QIcon::Normal) {
            drawn = icon.pixmap(QSize(side, side), 1.0, mode).toImage();
        }
        QPainter painter(&image);
        painter.drawImage(Square(pixels, drawn.width()).topLeft(), drawn);
        return image;
    }

    QString m_source;
    QByteArray m_svg;
    QString m_themeName;
    QHash<QString, QPixmap> m_cache;
};

QString SourceOf(const Picture& picture)
{
    return picture.theme ? QStringLiteral("theme:") + QLatin1String(picture.theme)
                         : QStringLiteral("drawing:") + QLatin1String(picture.drawing);
}

// The SVG text of one of our line drawings; empty when it cannot be read.
QByteArray DrawingSvg(const Picture& picture)
{
    QFile file(QStringLiteral(":/qv/images/command/%1.svg").arg(QLatin1String(picture.drawing)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

namespace IconRegistry {

void InstallThemeFallback()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QStringList paths = QIcon::themeSearchPaths();
        const QString system = QStringLiteral("/usr/share/icons");
        if (!paths.contains(system))
            paths.append(system);
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("breeze"));
        // Without a desktop (a bare X server, offscreen) Qt has no theme of
        // its own to fall back from, or names hicolor, which by the icon
        // theme rules is every theme's last resort and holds no action
        // icons. Looked up first, hicolor sends every name through each of
        // its 649 folders in the user's data folder, which holds no cache
        // (the program's own icon is put there): 1,300 file tests a name,
        // about 200 ms before the first window.
        const QString current = QIcon::themeName();
        if (current.isEmpty() || current == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("breeze"));
    });
}

QIcon Icon(int commandId)
{
    InstallThemeFallback();
    static QHash<int, QIcon> icons;
    if (const auto it = icons.constFind(commandId); it != icons.constEnd())
        return *it;
    const auto entry = Table().constFind(commandId);
    if (entry == Table().constEnd())
        return {};
    QIcon icon;
    if (entry->drawing) {
        if (QByteArray svg = DrawingSvg(*entry); !svg.isEmpty())
            icon = QIcon(new PaletteIconEngine(SourceOf(*entry), std::move(svg), QString()));
    } else {
        const QString name = QLatin1String(entry->theme);
        if (QIcon::hasThemeIcon(name))
            icon = QIcon(new PaletteIconEngine(SourceOf(*entry), QByteArray(), name));
    }
    icons.insert(commandId, icon);
    return icon;
}

void DrawAhead(const QSize& pixels)
{
    // The inks are the palette's of now, read here on the user-interface
    // thread; a paint in another palette does not find these pictures.
    struct Job {
        QString key; // AheadKey of the picture
        QByteArray svg;
        QColor ink;
    };
    std::vector<Job> jobs;
    QSet<QString> sources;
    for (auto it = Table().constBegin(); it != Table().constEnd(); ++it) {
        const QString source = SourceOf(*it);
        if (!it->drawing || sources.contains(source))
            continue;
        sources.insert(source);
        const QByteArray svg = DrawingSvg(*it);
        if (svg.isEmpty())
            continue;
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            const QColor ink = InkColour(mode);
            jobs.push_back({AheadKey(source, PictureKey(pixels, ink, mode)), svg, ink});
        }
    }
    DrawnAhead& ahead = Ahead();
    std::lock_guard lock(ahead.mutex);
    if (ahead.drawing.valid())
        return; // one drawing ahead at a time; this one's pictures are drawn on demand
    ahead.drawing = std::async(std::launch::async, [jobs = std::move(jobs), pixels] {
                        QHash<QString, QImage> drawn;
                        for (const Job& job : jobs)
                            drawn.insert(job.key, DrawDrawing(job.svg, pixels, job.ink));
                        return drawn;
                    }).share();
}

QString Source(int commandId)
{
    const auto entry = Table().constFind(commandId);
    return entry == Table().constEnd() ? QString() : SourceOf(*entry);
}

std::vector<int> Commands()
{
    std::vector<int> ids(Table().keyBegin(), Table().keyEnd());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace IconRegistry
