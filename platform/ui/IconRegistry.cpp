#include "platform/ui/IconRegistry.h"

#include "platform/IdleHook.h"
#include "platform/ui/ThemePictureCache.h"
#include "resources/ResourceIds.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSet>
#include <QSvgRenderer>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// A picture: a theme name, our own drawing (file stem under
// :/qv/images/command/), or a colour strip (the colour stops of a colour map
// or a look, "#rrggbb" joined by commas). Exactly one of the three is set.
struct Picture {
    const char* theme;
    const char* drawing;
    const char* strip = nullptr;
};

constexpr Picture Theme(const char* name)
{
    return {name, nullptr};
}
constexpr Picture Drawing(const char* name)
{
    return {nullptr, name};
}
constexpr Picture Strip(const char* stops)
{
    return {nullptr, nullptr, stops};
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
        {ID_VERSION_HISTORY, Theme("document-open-recent")},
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
        {ID_PREVIEW_CLOSE, Theme("window-close")},
        {ID_PRINT_ANNOTATIONS, Theme("view-visible")},
        {ID_PRINT_DICOM_FRAMES, Drawing("print-frames")},
        {ID_PRINT_SELECT_ALL, Theme("edit-select-all")},
        {ID_PRINT_UNSELECT_ALL, Theme("edit-select-none")},
        // File
        {ID_FILE_OPEN_ZIP, Drawing("open-zip")},
        {ID_FILE_ADD_FOLDER, Drawing("add-folder")},
        {ID_FILE_ADD_FILE, Drawing("add-file")},
        {ID_EXPORT_TO_TEXT, Drawing("export-text")},
        {ID_COPY_IMAGE_TO_FOLDER, Drawing("copy-to-folder-image")},
        {ID_COPY_SERIES_TO_FOLDER, Drawing("copy-to-folder-series")},
        {ID_COPY_STUDY_TO_FOLDER, Drawing("copy-to-folder-study")},
        {ID_COPY_PATIENT_TO_FOLDER, Drawing("copy-to-folder-patient")},
        {ID_COPY_ALL_TO_FOLDER, Drawing("copy-to-folder-all")},
        {ID_COPY_TO_FOLDER_ADVANCED, Drawing("copy-to-folder-advanced")},
        {ID_ANONYMIZE_IMAGE, Drawing("anonymize-image")},
        {ID_ANONYMIZE_SERIES, Drawing("anonymize-series")},
        {ID_ANONYMIZE_STUDY, Drawing("anonymize-study")},
        {ID_ANONYMIZE_PATIENT, Drawing("anonymize-patient")},
        {ID_ANONYMIZE_ALL, Drawing("anonymize-all")},
        {ID_BATCH_ANONYMIZE, Drawing("batch-anonymize")},
        {ID_BATCH_CONVERT, Drawing("batch-convert")},
        {ID_WINDOW_DUPLICATE, Theme("window-duplicate")},
        {ID_APP_EXIT, Theme("application-exit")},
        // View: panes, tabs and overlay
        {ID_VIEW_STATUS_BAR, Drawing("status-bar")},
        {ID_VIEW_DICOM_BROWSER, Drawing("pane-browser")},
        {ID_VIEW_DICOM_TAGS_PANE, Drawing("pane-tags")},
        {ID_SHOW_IMAGE_VIEW, Drawing("image-view")},
        {ID_SHOW_DATABASE, Drawing("show-database")},
        {ID_SHOW_OVERLAY, Drawing("overlay")},
        {ID_SHOW_PATIENT_INFORMATION, Theme("user-properties")},
        {ID_VIEW_CUSTOMIZE, Theme("configure-toolbars")},
        // Screen layouts: the grid of each
        {ID_LAYOUT_1X1, Drawing("layout-1x1")},
        {ID_LAYOUT_1X2, Drawing("layout-1x2")},
        {ID_LAYOUT_2X1, Drawing("layout-2x1")},
        {ID_LAYOUT_2X2, Drawing("split-screen")},
        {ID_LAYOUT_1X3, Drawing("layout-1x3")},
        {ID_LAYOUT_2X3, Drawing("layout-2x3")},
        {ID_LAYOUT_3X3, Drawing("layout-3x3")},
        {ID_LAYOUT_3X1, Drawing("layout-3x1")},
        {ID_LAYOUT_3X2, Drawing("layout-3x2")},
        {ID_LAYOUT_1X4, Drawing("layout-1x4")},
        {ID_LAYOUT_2X4, Drawing("layout-2x4")},
        {ID_LAYOUT_2X5, Drawing("layout-2x5")},
        {ID_LAYOUT_5X2, Drawing("layout-5x2")},
        // Navigation
        {ID_VIEW_NEXT_IMAGE, Theme("go-down")},
        {ID_VIEW_PREVIOUS_IMAGE, Theme("go-up")},
        {ID_VIEW_NEXT_SERIES, Theme("media-skip-forward")},
        {ID_VIEW_PREVIOUS_SERIES, Theme("media-skip-backward")},
        {ID_VIEW_NEXT_PATIENT, Theme("go-next-skip")},
        {ID_VIEW_PREVIOUS_PATIENT, Theme("go-previous-skip")},
        {ID_VIEW_FIRST_PATIENT, Theme("go-first")},
        {ID_VIEW_LAST_PATIENT, Theme("go-last")},
        {ID_VIEW_AFTER_10_IMAGES, Theme("media-seek-forward")},
        {ID_VIEW_BEFORE_10_IMAGES, Theme("media-seek-backward")},
        // Synchronisation
        {ID_SYNC_SLICE_POSITION, Drawing("sync-slice")},
        {ID_SYNC_ZOOM, Drawing("sync-zoom")},
        {ID_SYNC_WINDOWING, Drawing("sync-windowing")},
        {ID_SYNC_SAME_STUDY, Drawing("sync-same-study")},
        {ID_SYNC_DIFFERENT_STUDIES, Drawing("sync-different-studies")},
        // Looks: the frame and window colours of each
        {ID_VIEW_APPLOOK_BLUE, Strip("#c4d8f0,#6d93c8,#1e4e8c")},
        {ID_VIEW_APPLOOK_BLACK, Strip("#5a5a5a,#2d2d2d,#0a0a0a")},
        {ID_VIEW_APPLOOK_SILVER, Strip("#f2f3f5,#c9ccd2,#8e939b")},
        {ID_VIEW_APPLOOK_AQUA, Strip("#d6f0f3,#7ccbd6,#2a8d9c")},
        // Windowing and image
        {ID_WL_DEFAULT, Drawing("window-level-default")},
        {ID_WL_FULL_DYNAMIC, Drawing("window-level-full")},
        {ID_IMAGE_INVERT, Theme("color-mode-invert-image")},
        {ID_IMAGE_SIZE, Drawing("image-size")},
        {ID_FILTER_BLUR_AVERAGE, Drawing("filter-average")},
        {ID_FILTER_BLUR, Drawing("filter-blur")},
        {ID_FILTER_BLUR_MORE, Drawing("filter-blur-more")},
        {ID_FILTER_BLUR_MOTION, Drawing("filter-blur-motion")},
        {ID_FILTER_BLUR_GAUSSIAN, Drawing("filter-blur-gaussian")},
        {ID_FILTER_EDGE, Drawing("filter-edge")},
        {ID_FILTER_EDGE_SOBEL, Drawing("filter-edge-sobel")},
        {ID_FILTER_EDGE_CANNY, Drawing("filter-edge-canny")},
        {ID_FILTER_EDGE_LOG, Drawing("filter-edge-log")},
        {ID_FILTER_SHARPEN, Drawing("filter-sharpen")},
        {ID_FILTER_UNSHARP, Drawing("filter-unsharp")},
        {ID_FILTER_DILATION, Drawing("filter-dilation")},
        {ID_FILTER_EROSION, Drawing("filter-erosion")},
        {ID_FILTER_OPENING, Drawing("filter-opening")},
        {ID_FILTER_CLOSING, Drawing("filter-closing")},
        {ID_FILTER_CLEAR, Drawing("filter-clear")},
        // Colour maps: the colours of each, dark to light
        {ID_COLORMAP_NONE, Strip("#000000,#ffffff")},
        {ID_COLORMAP_AUTUMN, Strip("#ff0000,#ff8000,#ffff00")},
        {ID_COLORMAP_BONE, Strip("#000000,#545474,#a8c8c8,#ffffff")},
        {ID_COLORMAP_JET, Strip("#00007f,#0000ff,#00ffff,#ffff00,#ff0000,#7f0000")},
        {ID_COLORMAP_WINTER, Strip("#0000ff,#0080c0,#00ff80")},
        {ID_COLORMAP_RAINBOW, Strip("#ff0000,#ffff00,#00ff00,#0000ff,#8000ff")},
        {ID_COLORMAP_OCEAN, Strip("#008000,#000055,#0080aa,#ffffff")},
        {ID_COLORMAP_SUMMER, Strip("#008066,#80c066,#ffff66")},
        {ID_COLORMAP_SPRING, Strip("#ff00ff,#ff8080,#ffff00")},
        {ID_COLORMAP_COOL, Strip("#00ffff,#8080ff,#ff00ff")},
        {ID_COLORMAP_HSV, Strip("#ff0000,#ffff00,#00ff00,#00ffff,#0000ff,#ff00ff,#ff0000")},
        {ID_COLORMAP_PINK, Strip("#1e0000,#b47676,#e6d2a0,#ffffff")},
        {ID_COLORMAP_HOT, Strip("#0b0000,#ff0000,#ffff00,#ffffff")},
        {ID_COLORMAP_PARULA, Strip("#352a87,#0f5cdd,#12b2c0,#a5be6a,#f9fb0e")},
        {ID_COLORMAP_MAGMA, Strip("#000004,#51127c,#b73779,#fc8961,#fcfdbf")},
        {ID_COLORMAP_INFERNO, Strip("#000004,#56106e,#bb3754,#f98e09,#fcffa4")},
        {ID_COLORMAP_PLASMA, Strip("#0d0887,#7e03a8,#cc4778,#f89540,#f0f921")},
        {ID_COLORMAP_VIRIDIS, Strip("#440154,#3b528b,#21918c,#5ec962,#fde725")},
        {ID_COLORMAP_CIVIDIS, Strip("#00224e,#575d6d,#a59c74,#fee838")},
        {ID_COLORMAP_TWILIGHT, Strip("#e2d9e2,#5e7fbd,#2f1436,#b2593c,#e2d9e2")},
        {ID_COLORMAP_TWILIGHT_SHIFTED, Strip("#2f1436,#5e7fbd,#e2d9e2,#b2593c,#2f1436")},
        {ID_COLORMAP_TURBO, Strip("#30123b,#4686fb,#1ae4b6,#a2fc3c,#faba39,#e4460a,#7a0403")},
        {ID_COLORMAP_DEEPGREEN, Strip("#000000,#0b5a1e,#47b35a,#e6ffe6")},
        // The fusion colours show the colour map of the same name
        {ID_FUSION_COLOR_NONE, Strip("#000000,#ffffff")},
        {ID_FUSION_COLOR_JET, Strip("#00007f,#0000ff,#00ffff,#ffff00,#ff0000,#7f0000")},
        {ID_FUSION_COLOR_RAINBOW, Strip("#ff0000,#ffff00,#00ff00,#0000ff,#8000ff")},
        {ID_FUSION_COLOR_OCEAN, Strip("#008000,#000055,#0080aa,#ffffff")},
        {ID_FUSION_COLOR_COOL, Strip("#00ffff,#8080ff,#ff00ff")},
        {ID_FUSION_COLOR_HSV, Strip("#ff0000,#ffff00,#00ff00,#00ffff,#0000ff,#ff00ff,#ff0000")},
        {ID_FUSION_COLOR_HOT, Strip("#0b0000,#ff0000,#ffff00,#ffffff")},
        {ID_FUSION_COLOR_MAGMA, Strip("#000004,#51127c,#b73779,#fc8961,#fcfdbf")},
        {ID_FUSION_COLOR_INFERNO, Strip("#000004,#56106e,#bb3754,#f98e09,#fcffa4")},
        {ID_FUSION_COLOR_VIRIDIS, Strip("#440154,#3b528b,#21918c,#5ec962,#fde725")},
        {ID_FUSION_COLOR_CIVIDIS, Strip("#00224e,#575d6d,#a59c74,#fee838")},
        {ID_FUSION_COLOR_TWILIGHT, Strip("#e2d9e2,#5e7fbd,#2f1436,#b2593c,#e2d9e2")},
        {ID_FUSION_COLOR_TWILIGHT_SHIFTED, Strip("#2f1436,#5e7fbd,#e2d9e2,#b2593c,#2f1436")},
        {ID_FUSION_COLOR_TURBO, Strip("#30123b,#4686fb,#1ae4b6,#a2fc3c,#faba39,#e4460a,#7a0403")},
        {ID_FUSION_COLOR_DEEPGREEN, Strip("#000000,#0b5a1e,#47b35a,#e6ffe6")},
        // Sorting
        {ID_SORT_SERIES_INSTANCE_NUMBER, Drawing("sort-instance-number")},
        {ID_SORT_SERIES_SLICE_LOCATION, Drawing("sort-slice-location")},
        {ID_SORT_SERIES_ACQUISITION_TIME, Theme("chronometer")},
        {ID_SORT_SERIES_FILE_NAME, Theme("sort-name")},
        {ID_SORT_SERIES_ASCENDING, Theme("view-sort-ascending")},
        {ID_SORT_SERIES_DESCENDING, Theme("view-sort-descending")},
        {ID_SORT_PATIENTS_NAME, Drawing("sort-patient-name")},
        {ID_SORT_PATIENTS_DATE, Drawing("sort-patient-date")},
        // Series and folders
        {ID_OPEN_ALL_PATIENT_SERIES, Drawing("patient-series")},
        {ID_OPEN_MULTIPLE_SERIES, Drawing("multiple-series")},
        {ID_OPEN_CONTAINING_FOLDER, Drawing("open-containing-folder")},
        // Measure and annotate
        {ID_TOOL_CALIBRATION, Drawing("calibration")},
        {ID_ANNOTATION_CUT, Theme("edit-cut")},
        {ID_ANNOTATION_COPY, Theme("edit-copy")},
        {ID_ANNOTATION_PASTE, Theme("edit-paste")},
        {ID_ANNOTATION_DELETE, Theme("edit-delete")},
        {ID_ANNOTATION_COPY_ALL, Drawing("copy-all-annotations")},
        {ID_ANNOTATION_SELECT_ALL, Theme("edit-select-all")},
        {ID_ANNOTATION_DESELECT_ALL, Theme("edit-select-none")},
        {ID_ANNOTATION_DUPLICATE, Theme("edit-duplicate")},
        {ID_ANNOTATION_INCREASE_THICKNESS, Drawing("annotation-thicker")},
        {ID_ANNOTATION_DECREASE_THICKNESS, Drawing("annotation-thinner")},
        {ID_ANNOTATION_PROPERTIES, Theme("document-properties")},
        {ID_DELETE_ALL_IN_IMAGE, Drawing("delete-annotations-image")},
        {ID_DELETE_ALL_IN_SERIES, Drawing("delete-annotations-series")},
        {ID_DELETE_ALL_ANNOTATIONS, Drawing("delete-annotations-all")},
        {ID_DELETE_ALL_SAVED_IN_DATABASE, Drawing("delete-annotations-saved")},
        {ID_ANNOTATION_SHOW, Theme("view-visible")},
        {ID_INFO_BOX_SHOW, Drawing("info-box")},
        {ID_INFO_BOX_ONLY_SELECTED, Drawing("info-box-selected")},
        {ID_INFO_BOX_NAME_ONLY, Drawing("info-box-name")},
        {ID_INFO_BOX_MEAN, Drawing("stat-mean")},
        {ID_INFO_BOX_SDEV, Drawing("stat-sdev")},
        {ID_INFO_BOX_MEDIAN, Drawing("stat-median")},
        {ID_INFO_BOX_SUM, Drawing("stat-sum")},
        {ID_INFO_BOX_MIN_MAX, Drawing("stat-min-max")},
        {ID_INFO_BOX_INCREASE_FONT, Theme("format-font-size-more")},
        {ID_INFO_BOX_DECREASE_FONT, Theme("format-font-size-less")},
        {ID_UNITS_MILLIMETERS, Drawing("units-mm")},
        {ID_UNITS_CENTIMETERS, Drawing("units-cm")},
        {ID_UNITS_INCHES, Drawing("units-inches")},
        {ID_CROSS_REFERENCE_BOUNDARY, Drawing("cross-reference-boundary")},
        {ID_CROSS_REFERENCE_INTERMEDIATE, Drawing("cross-reference-intermediate")},
        {ID_SAVE_IMAGE_ANNOTATIONS, Drawing("annotations-save-image")},
        {ID_LOAD_IMAGE_ANNOTATIONS, Drawing("annotations-load-image")},
        {ID_SAVE_SERIES_ANNOTATIONS, Drawing("annotations-save-series")},
        {ID_LOAD_SERIES_ANNOTATIONS, Drawing("annotations-load-series")},
        // Network and local database
        {ID_AUTO_ADD_TO_DATABASE, Drawing("database-auto-add")},
        {ID_IMPORT_FOLDER, Drawing("import-folder")},
        {ID_IMPORT_FILES, Drawing("import-file")},
        {ID_IMPORT_ZIP_FILES, Drawing("import-zip")},
        {ID_IMPORT_CDDVD, Drawing("import-disc")},
        {ID_IMPORT_DICOMDIR, Drawing("import-dicomdir")},
        {ID_IMPORT_FROM_SERVER, Drawing("import-network")},
        {ID_NEW_DATABASE, Drawing("database-new")},
        {ID_OPEN_DATABASE, Drawing("database-open")},
        {ID_DELETE_DATABASE, Drawing("database-delete")},
        {ID_DATABASE_INFO, Drawing("database-info")},
        {ID_DB_EXPORT_TO_IMAGE, Drawing("export-image")},
        {ID_DB_EXPORT_TO_VIDEO, Drawing("export-video")},
        {ID_DB_EXPORT_TO_DICOM, Drawing("export-dicom")},
        // Tools and help
        {ID_DICOM_TAG_DICTIONARY, Drawing("tag-dictionary")},
        {ID_CONTEXT_HELP, Theme("help-contextual")},
        {ID_LICENSE_AGREEMENT, Theme("license")},
        {ID_PRODUCT_WEB, Drawing("product-web")},
        {ID_CHECK_FOR_UPDATES, Drawing("check-updates")},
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

// A colour strip: the stops of `stops` ("#rrggbb,...") left to right in a
// rounded bar across the picture, outlined in `ink`. Disabled, the colours
// are greyed and faded like the line drawings.
QImage DrawStrip(const QByteArray& stops, const QSize& pixels, QIcon::Mode mode, const QColor& ink)
{
    QImage image = Blank(pixels);
    const QList<QByteArray> colours = stops.split(',');
    const int side = std::min(pixels.width(), pixels.height());
    const QRect square = Square(pixels, side);
    const qreal margin = side / 12.0;
    const QRectF bar(square.left() + margin, square.top() + side * 0.22, side - 2 * margin, side * 0.56);
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    for (int i = 0; i < colours.size(); ++i) {
        QColor colour(QLatin1String(colours[i]));
        if (mode == QIcon::Disabled) {
            const int grey = qGray(colour.rgb());
            colour = QColor(grey, grey, grey, 110);
        }
        gradient.setColorAt(colours.size() == 1 ? 0.0 : qreal(i) / (colours.size() - 1), colour);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, std::max(1.0, side / 16.0)));
    painter.setBrush(gradient);
    painter.drawRoundedRect(bar, side / 12.0, side / 12.0);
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

// What the helper thread of DrawAhead brings: the drawings it drew, and the
// theme pictures of the cache file when it holds the key of now.
struct DrawnByHelper {
    QHash<QString, QImage> drawings;
    QByteArray themeKey;
    ThemePictureCache::Pictures themePictures;
};

// Drawings drawn ahead by a helper thread (DrawAhead), by AheadKey, until a
// paint takes them; and the theme pictures of this process, kept for the
// cache file of the next start.
struct DrawnAhead {
    std::mutex mutex;
    std::shared_future<DrawnByHelper> drawing;
    QHash<QString, QImage> drawn;

    // Empty until DrawAhead's helper has answered the key: before that, and
    // in a process that never draws ahead, no theme picture is kept.
    QByteArray themeKey;
    QString cacheFile;
    // The palette the key was made with; a picture drawn in another palette
    // (a look changed since) is not kept.
    QByteArray themePalette;
    ThemePictureCache::Pictures themePictures;
    // Something drawn that the cache file does not hold yet.
    bool themeChanged = false;
    std::shared_future<bool> saving;
};

DrawnAhead& Ahead()
{
    static DrawnAhead ahead;
    return ahead;
}

// The drawn-ahead pictures, locked, with the helper's answer taken in; waits
// for a drawing still in progress (it was started well before the first
// paint, and drawing here would not be quicker than waiting).
std::unique_lock<std::mutex> SettledAhead()
{
    DrawnAhead& ahead = Ahead();
    std::shared_future<DrawnByHelper> drawing;
    {
        std::lock_guard lock(ahead.mutex);
        drawing = ahead.drawing;
    }
    if (drawing.valid())
        drawing.wait();
    std::unique_lock lock(ahead.mutex);
    if (ahead.drawing.valid()) {
        const DrawnByHelper& helper = ahead.drawing.get();
        ahead.drawn.insert(helper.drawings);
        if (helper.themeKey != ahead.themeKey) {
            ahead.themeKey = helper.themeKey;
            ahead.themePictures = helper.themePictures;
            ahead.themeChanged = false;
        } else {
            for (auto it = helper.themePictures.constBegin(); it != helper.themePictures.constEnd(); ++it)
                if (!ahead.themePictures.contains(it.key()))
                    ahead.themePictures.insert(it.key(), it.value());
        }
        ahead.drawing = {};
    }
    return lock;
}

// The drawing drawn ahead for `source` under `key`, or null.
QImage TakeDrawnAhead(const QString& source, const QString& key)
{
    const auto lock = SettledAhead();
    return Ahead().drawn.take(AheadKey(source, key));
}

// The theme picture of `source` under `key` the cache file brought or this
// process drew already, or null.
QImage KeptThemePicture(const QString& source, const QString& key)
{
    const auto lock = SettledAhead();
    const DrawnAhead& ahead = Ahead();
    if (ahead.themePictures.isEmpty() || ahead.themePalette != ThemePictureCache::PaletteColours())
        return {};
    return ahead.themePictures.value(AheadKey(source, key));
}

// Keeps a theme picture just drawn for the cache file (user-interface thread).
void KeepThemePicture(const QString& source, const QString& key, const QImage& image)
{
    // Menus and dialogs draw at their own sizes; a cache of every one of
    // them would only grow.
    constexpr qsizetype kMaxKept = 1024;
    DrawnAhead& ahead = Ahead();
    std::lock_guard lock(ahead.mutex);
    if (ahead.themeKey.isEmpty() || ahead.themePictures.size() >= kMaxKept ||
        ahead.themePalette != ThemePictureCache::PaletteColours())
        return;
    ahead.themePictures.insert(AheadKey(source, key), image);
    ahead.themeChanged = true;
}

// Waits for a write of the cache file in progress: the application's end
// does not cut it short (it would leave its temporary file behind).
// The application's end waits for the helpers: the drawing ahead paints with
// the application's fonts and palette, and a write under way finishes its file.
void WaitForHelpers()
{
    std::shared_future<DrawnByHelper> drawing;
    std::shared_future<bool> saving;
    {
        std::lock_guard lock(Ahead().mutex);
        drawing = Ahead().drawing;
        saving = Ahead().saving;
    }
    if (drawing.valid())
        drawing.wait();
    if (saving.valid())
        saving.wait();
}

// Draws one registry picture at the exact pixel size asked for, in the
// palette's colours of the moment (the looks change the palette at run
// time; the cache is keyed by the colour).
class PaletteIconEngine : public QIconEngine
{
public:
    PaletteIconEngine(QString source, QByteArray svg, QString themeName, QByteArray strip = {})
        : m_source(std::move(source)), m_svg(std::move(svg)), m_themeName(std::move(themeName)),
          m_strip(std::move(strip))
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
            if (!m_strip.isEmpty()) {
                image = DrawStrip(m_strip, pixels, mode, ink);
            } else if (m_svg.isEmpty()) {
                image = KeptThemePicture(m_source, key);
                if (image.isNull()) {
                    image = Theme(pixels, mode, ink);
                    KeepThemePicture(m_source, key, image);
                }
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
    bool isNull() override
    {
        if (!m_svg.isEmpty() || !m_strip.isEmpty())
            return false;
        if (!m_themeFound)
            m_themeFound = QIcon::hasThemeIcon(m_themeName);
        return !*m_themeFound;
    }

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
    QByteArray m_strip;
    // Whether the theme has m_themeName, once asked.
    std::optional<bool> m_themeFound;
    QHash<QString, QPixmap> m_cache;
};

QString SourceOf(const Picture& picture)
{
    if (picture.strip)
        return QStringLiteral("strip:") + QLatin1String(picture.strip);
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
    if (entry->strip) {
        icon = QIcon(new PaletteIconEngine(SourceOf(*entry), QByteArray(), QString(), QByteArray(entry->strip)));
    } else if (entry->drawing) {
        if (QByteArray svg = DrawingSvg(*entry); !svg.isEmpty())
            icon = QIcon(new PaletteIconEngine(SourceOf(*entry), std::move(svg), QString()));
    } else {
        // Whether the theme has the icon is looked up when a menu or button
        // first asks (isNull): a window's menus hold hundreds of commands,
        // and each first lookup reads the theme's folders.
        icon = QIcon(new PaletteIconEngine(SourceOf(*entry), QByteArray(), QLatin1String(entry->theme)));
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
    // The theme's pictures come from the cache file of an earlier start.
    // Qt's icon loader may be asked on this thread only: what it answers is
    // read here, the files behind it by the helper.
    InstallThemeFallback();
    const ThemePictureCache::Settings settings = ThemePictureCache::Settings::Current();
    const QString cacheFile = ThemePictureCache::File();

    DrawnAhead& ahead = Ahead();
    std::lock_guard lock(ahead.mutex);
    if (ahead.drawing.valid())
        return; // one drawing ahead at a time; this one's pictures are drawn on demand
    ahead.cacheFile = cacheFile;
    ahead.themePalette = settings.palette;
    ahead.drawing = std::async(std::launch::async, [jobs = std::move(jobs), pixels, settings, cacheFile] {
                        DrawnByHelper helper;
                        helper.themeKey = ThemePictureCache::Key(settings);
                        if (auto kept = ThemePictureCache::Read(cacheFile, helper.themeKey))
                            helper.themePictures = std::move(*kept);
                        for (const Job& job : jobs)
                            helper.drawings.insert(job.key, DrawDrawing(job.svg, pixels, job.ink));
                        return helper;
                    }).share();

    // The pictures the first paints draw are written at the idle moments
    // after them, off this thread; the application's end waits for the
    // drawing ahead and for a write under way.
    static const bool hooked = [] {
        IdleHook::AddHandler([] { SaveDrawnPictures(); });
        qAddPostRoutine(WaitForHelpers);
        return true;
    }();
    Q_UNUSED(hooked);
}

std::shared_future<bool> SaveDrawnPictures()
{
    DrawnAhead& ahead = Ahead();
    std::lock_guard lock(ahead.mutex);
    if (!ahead.themeChanged || ahead.themeKey.isEmpty())
        return {};
    // One write at a time; the pictures drawn meanwhile go with the next.
    if (ahead.saving.valid() && ahead.saving.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return {};
    ahead.themeChanged = false;
    ahead.saving =
        std::async(std::launch::async, [file = ahead.cacheFile, key = ahead.themeKey, pictures = ahead.themePictures] {
            // Nothing on the screen waits for it.
            setpriority(PRIO_PROCESS, id_t(gettid()), 19);
            return ThemePictureCache::Write(file, key, pictures);
        }).share();
    return ahead.saving;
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
