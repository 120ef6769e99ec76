/*
 * Reads ordinary picture files into one QImage, then turns, measures and windows that image for
 * display. ReadPictureFile refuses DICOM files, sends metafiles through a library that writes SVG
 * for renderSvg to rasterise, and leaves other formats to Qt. Load keeps the result in m_picture,
 * whose null state is what "not loaded" means to the other methods. Flip and Rotate change those
 * stored pixels, so ResetTransform has to read the file again, whereas RenderWindowed works on a
 * copy. Drawing is handed to functions held by the image environment.
 */
#include "objects/CommonImageObject.h"

#include "foundation/Processors.h"
#include "foundation/SystemLibrary.h"
#include "objects/ImageEnvironment.h"
#include "objects/PixelModule.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>

#include <cmath>
#include <thread>
#include <vector>

#if QV_HAVE_EMF2SVG
#include <emf2svg.h>
#endif
#if QV_HAVE_WMF
#include <libwmf/api.h>
#include <libwmf/svg.h>
#endif

namespace {
// Rasterises SVG text at its own size on white; null for an invalid or
// absurdly large picture.
QImage renderSvg(const QByteArray& svg)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    const QSize size = renderer.defaultSize();
    // The limit is checked before the image is allocated: 16384 by 16384 pixels at 4 bytes each is
    // already 1 GiB.
    if (size.isEmpty() || size.width() > 16384 || size.height() > 16384)
        return {};
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised memory, and an SVG paints only where it has shapes, so the
    // background must be filled first.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

#if QV_HAVE_EMF2SVG
// libemf2svg, opened by the first EMF picture rather than linked: mapping it
// cost every start of the viewer about a millisecond.
struct Emf2SvgFunctions {
    static constexpr const char* kLibrary = "libemf2svg.so.1";

    // decltype only takes the type from the header and does not evaluate the name, so no link
    // dependency on the library arises.
    decltype(&emf2svg) convert = nullptr;

    bool Resolve(SystemLibrary& library) { return library.Resolve("emf2svg", convert); }
};

QImage readEmf(const QString& path)
{
    const Emf2SvgFunctions* emf = LoadSystemFunctions<Emf2SvgFunctions>();
    QFile file(path);
    // A missing library ends like an unreadable file, with a null image.
    if (!emf || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    generatorOptions options{};
    options.nameSpace = nullptr;
    options.verbose = false;
    options.emfplus = true;
    // Asks for the enclosing svg element; renderSvg needs a complete document, not a fragment.
    options.svgDelimiter = true;
    options.imgHeight = 0;
    options.imgWidth = 0;
    char* svg = nullptr;
    size_t svgLength = 0;
    // The cast only satisfies the C signature. The converter allocates the text and returns it
    // through svg, so this function has to free it on every path.
    if (!emf->convert(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()), &svg, &svgLength,
                      &options) ||
        svg == nullptr) {
        // free accepts null, so this one branch serves both a failed conversion that left some
        // output and one that produced none.
        free(svg);
        return {};
    }
    // QByteArray makes its own copy here, which is why the C buffer can be released before the
    // text is rendered.
    const QByteArray text(svg, static_cast<qsizetype>(svgLength));
    free(svg);
    return renderSvg(text);
}
#endif

#if QV_HAVE_WMF
// libwmf (with its lite part), opened by the first WMF picture rather than
// linked: mapping it cost every start of the viewer about a millisecond.
struct WmfFunctions {
    static constexpr const char* kLibrary = "libwmf-0.2.so.7";

    decltype(&wmf_api_create) api_create = nullptr;
    decltype(&wmf_api_destroy) api_destroy = nullptr;
    decltype(&wmf_svg_function) svg_function = nullptr;
    decltype(&wmf_mem_open) mem_open = nullptr;
    decltype(&wmf_mem_close) mem_close = nullptr;
    decltype(&wmf_scan) scan = nullptr;
    decltype(&wmf_display_size) display_size = nullptr;
    decltype(&wmf_play) play = nullptr;
    decltype(&wmf_stream_create) stream_create = nullptr;
    decltype(&wmf_stream_destroy) stream_destroy = nullptr;
    // Buffers that libwmf hands out go back through this function together with their API handle,
    // not through the C library's free.
    decltype(&wmf_free) free = nullptr;

    bool Resolve(SystemLibrary& library)
    {
        // All or nothing: the chain stops at the first missing symbol and answers false, so
        // readWmf need not test single pointers.
        return library.Resolve("wmf_api_create", api_create) && library.Resolve("wmf_api_destroy", api_destroy) &&
               library.Resolve("wmf_svg_function", svg_function) && library.Resolve("wmf_mem_open", mem_open) &&
               library.Resolve("wmf_mem_close", mem_close) && library.Resolve("wmf_scan", scan) &&
               library.Resolve("wmf_display_size", display_size) && library.Resolve("wmf_play", play) &&
               library.Resolve("wmf_stream_create", stream_create) &&
               library.Resolve("wmf_stream_destroy", stream_destroy) && library.Resolve("wmf_free", free);
    }
};

// WMF through libwmf's SVG device, written to memory.
QImage readWmf(const QString& path)
{
    const WmfFunctions* wmf = LoadSystemFunctions<WmfFunctions>();
    QFile file(path);
    if (!wmf || !file.open(QIODevice::ReadOnly))
        return {};
    // Not const, because mem_open wants writable bytes. The array must stay alive and unchanged
    // until mem_close, as libwmf reads from this memory while scanning and playing.
    QByteArray bytes = file.readAll();
    wmfAPI* api = nullptr;
    wmfAPI_Options options{};
    options.function = wmf->svg_function;
    // libwmf insists on loading the PostScript base fonts even for pictures
    // without text; Debian's DejaVu fonts stand in when the URW fonts are absent.
    static char dejavu[] = "/usr/share/fonts/truetype/dejavu";
    // The option fields take pointers to non-const char, so the paths are writable static arrays
    // rather than string literals.
    static char urw[] = "/usr/share/fonts/type1/urw-base35";
    static char gs[] = "/usr/share/fonts/type1/gsfonts";
    static char* fontDirs[] = {urw, gs, dejavu, nullptr};
    static wmfMapping standIns[] = {
        {const_cast<char*>("Times-Roman"), const_cast<char*>("DejaVuSerif.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Times-Italic"), const_cast<char*>("DejaVuSerif-Italic.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Times-Bold"), const_cast<char*>("DejaVuSerif-Bold.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Times-BoldItalic"), const_cast<char*>("DejaVuSerif-BoldItalic.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Helvetica"), const_cast<char*>("DejaVuSans.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Helvetica-Oblique"), const_cast<char*>("DejaVuSans-Oblique.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Helvetica-Bold"), const_cast<char*>("DejaVuSans-Bold.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Helvetica-BoldOblique"), const_cast<char*>("DejaVuSans-BoldOblique.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Courier"), const_cast<char*>("DejaVuSansMono.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Courier-Oblique"), const_cast<char*>("DejaVuSansMono-Oblique.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Courier-Bold"), const_cast<char*>("DejaVuSansMono-Bold.ttf"), FT_ENCODING_NONE},
        {const_cast<char*>("Courier-BoldOblique"), const_cast<char*>("DejaVuSansMono-BoldOblique.ttf"),
         FT_ENCODING_NONE},
        {nullptr, nullptr, FT_ENCODING_NONE}};
    // Either URW directory is enough to keep libwmf's own font mapping.
    const bool haveUrw = QFileInfo::exists(QString::fromLatin1(urw)) || QFileInfo::exists(QString::fromLatin1(gs));
    options.fontdirs = fontDirs;
    // The replacement table and WMF_OPT_FONTMAP below depend on the same haveUrw test and must
    // stay in step: the flag is what makes libwmf look at the table.
    if (!haveUrw)
        options.font.ps = standIns;
    // The flags tell libwmf which fields of options are filled in: the device function, the font
    // directories and, without URW fonts, the font map.
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG |
                                WMF_OPT_FONTDIRS | (haveUrw ? 0 : WMF_OPT_FONTMAP);
    // Creation can fail after the handle was allocated, so a non-null api is destroyed even on
    // error.
    if (wmf->api_create(&api, flags, &options) != wmf_E_None) {
        if (api)
            wmf->api_destroy(api);
        return {};
    }
    QByteArray svg;
    // The device data belongs to api, so this pointer is good only until api_destroy.
    wmf_svg_t* device = WMF_SVG_GetData(api);
    wmfD_Rect box{};
    unsigned int width = 0, height = 0;
    if (wmf->mem_open(api, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size())) ==
        wmf_E_None) {
        // The order matters: scan finds the bounding box and display_size then works out the pixel
        // size, here at 96 dots per inch. An empty or oversized picture is dropped before anything
        // is played, with the same 16384 limit as renderSvg.
        if (wmf->scan(api, 0, &box) == wmf_E_None && wmf->display_size(api, &width, &height, 96, 96) == wmf_E_None &&
            width > 0 && height > 0 && width <= 16384 && height <= 16384) {
            char description[] = "picture";
            // A null file name makes this a memory stream, whose contents stream_destroy hands
            // over below.
            device->out = wmf->stream_create(api, nullptr);
            device->Description = description;
            device->bbox = box;
            device->width = width;
            device->height = height;
            const bool played = wmf->play(api, 0, &box) == wmf_E_None;
            char* buffer = nullptr;
            unsigned long length = 0;
            // Called whether or not playing succeeded, since it closes the stream and yields the
            // buffer that must be freed.
            wmf->stream_destroy(api, device->out, &buffer, &length);
            device->out = nullptr;
            // Output of a failed play is discarded, so svg stays empty and the result is a null
            // image. The bytes are copied because the buffer is freed next.
            if (played && buffer != nullptr)
                svg = QByteArray(buffer, static_cast<qsizetype>(length));
            if (buffer != nullptr)
                wmf->free(api, buffer);
        }
        // Closes the input while both api and bytes still exist.
        wmf->mem_close(api);
    }
    wmf->api_destroy(api);
    return svg.isEmpty() ? QImage() : renderSvg(svg);
}
#endif

// A DICOM file by its header: "DICM" after the 128-byte preamble. The
// preamble is free, and some writers put a TIFF header there; a file the
// DICOM reading refused is not read as that picture, whose reader would only
// say again, on standard error, that the rest is no TIFF.
bool HasDicomFileHeader(const QString& path)
{
    // A file shorter than 132 bytes yields fewer than four bytes at offset 128, or fails to seek,
    // and so counts as not DICOM.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(128))
        return false;
    return file.read(4) == QByteArrayLiteral("DICM");
}
} // namespace

QImage ReadPictureFile(const QString& path)
{
    if (HasDicomFileHeader(path))
        return {};
#if QV_HAVE_WMF
    // The suffix alone decides, in any letter case. A metafile that fails here gives a null image
    // and is not tried again with QImageReader.
    if (QFileInfo(path).suffix().compare(QStringLiteral("wmf"), Qt::CaseInsensitive) == 0)
        return readWmf(path);
#endif
#if QV_HAVE_EMF2SVG
    if (QFileInfo(path).suffix().compare(QStringLiteral("emf"), Qt::CaseInsensitive) == 0)
        return readEmf(path);
#endif
    QImageReader reader(path);
    // Pixels stay as stored in the file; an orientation tag in its metadata is not applied.
    reader.setAutoTransform(false);
    // First page or frame only.
    return reader.read();
}

CCommonImageObject::CCommonImageObject(const QString& path) : CCollectionObject(CollectionTypeCommonImage)
{
    SetPath(path);
    // Centre 128 and width 256 span the whole 8-bit range. Nothing is read yet: the object stays
    // unloaded until Open or Load.
    window = WindowLevel{128, 256};
    defaultWindow = WindowLevel{128, 256};
}

CCommonImageObject::~CCommonImageObject()
{
    ReleaseAnnotations();
}

bool CCommonImageObject::ContainsText(QStringView text) const
{
    return FieldContains(GetFileName(), text);
}

void CCommonImageObject::Draw(CGraphics* graphics, const GraphicsOptions& options)
{
    if (!IsLoaded())
        return;
    // The order is the stacking order: overlays go over the picture and annotations over both.
    DrawMainLayer(graphics, options);
    DrawOverlayLayer(graphics, options);
    DrawAnnotationLayer(graphics, options);
}

void CCommonImageObject::DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawMainLayer, graphics, options, *this);
}

void CCommonImageObject::DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawOverlayLayer, graphics, options, *this);
}

void CCommonImageObject::DrawAnnotationLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    DrawImageLayer(GetImageEnvironment().drawAnnotationLayer, graphics, options, *this);
}

bool CCommonImageObject::Open(bool progressive, bool showJob)
{
    // A loaded picture is already open; only a missing or failed one is read.
    if (IsLoaded())
        return true;
    return Load(path, progressive, showJob);
}

bool CCommonImageObject::Load(QStringView filePath, bool, bool)
{
    // The two flags are ignored: the file is read completely before this returns. The path is
    // replaced even if reading then fails, while rect changes only on success.
    SetPath(filePath);
    m_picture = ReadPictureFile(path);
    if (m_picture.isNull())
        return false;
    rect = BaseRect{0.0f, 0.0f, static_cast<float>(m_picture.width()), static_cast<float>(m_picture.height())};
    return true;
}

bool CCommonImageObject::Unload()
{
    m_picture = QImage();
    return IsLoaded();
}

bool CCommonImageObject::IsLoaded() const
{
    return !m_picture.isNull();
}

std::uint32_t CCommonImageObject::GetWidth() const
{
    return m_picture.isNull() ? 0 : static_cast<std::uint32_t>(m_picture.width());
}

std::uint32_t CCommonImageObject::GetHeight() const
{
    return m_picture.isNull() ? 0 : static_cast<std::uint32_t>(m_picture.height());
}

bool CCommonImageObject::Flip(bool horizontal)
{
    if (!IsLoaded())
        return false;
    CImageObject::Flip(horizontal);
    // Exactly one axis is mirrored: true swaps left and right, false swaps top and bottom. The
    // size stays the same, so rect needs no update.
    m_picture = m_picture.mirrored(horizontal, !horizontal);
    return !m_picture.isNull();
}

bool CCommonImageObject::Rotate(bool left)
{
    if (!IsLoaded())
        return false;
    CImageObject::Rotate(left);
    // With y pointing down, a positive angle turns clockwise in Qt, hence -90 for a left turn.
    QImage turned = m_picture.transformed(QTransform().rotate(left ? -90.0 : 90.0));
    if (turned.isNull())
        return false;
    m_picture = std::move(turned);
    // A quarter turn swaps the sides, so a 640 by 480 picture now needs a rect of 480 by 640.
    rect = BaseRect{0.0f, 0.0f, static_cast<float>(m_picture.width()), static_cast<float>(m_picture.height())};
    return true;
}

bool CCommonImageObject::ResetTransform()
{
    // Flips and turns were made in the pixels themselves, so only the file still has the original.
    // Load also sets rect back to the unturned size.
    Load(path, false, false);
    CImageObject::ResetTransform();
    return true;
}

void CCommonImageObject::SetCalibration(float spacingX, float spacingY)
{
    // Stored before UpdateAnnotations, because GetPixelSpacing answers from this field. The
    // environment's hook is optional.
    pixelSpacing = {spacingX, spacingY};
    if (GetImageEnvironment().storeCalibration)
        GetImageEnvironment().storeCalibration(spacingX, spacingY);
    UpdateAnnotations();
}

void CCommonImageObject::ClearCalibration()
{
    // A spacing of 1 by 1 is the mark for "not calibrated", which GetCalibrationSource reports as
    // 0. Going through SetCalibration passes the reset to the hook and the annotations too.
    SetCalibration(1.0f, 1.0f);
}

std::int32_t CCommonImageObject::GetCalibrationSource() const
{
    // NaN compares unequal, so it counts as calibrated.
    return pixelSpacing.first != 1.0f || pixelSpacing.second != 1.0f ? 1 : 0;
}

bool CCommonImageObject::GetPixelValue(std::uint32_t, std::int32_t x, std::int32_t y, std::int32_t& samples,
                                       std::int32_t& value1, std::int32_t& value2, std::int32_t& value3)
{
    // Valid positions run from 0 to width - 1 and height - 1. Outside them the output arguments
    // are left untouched.
    if (m_picture.isNull() || x < 0 || y < 0 || x >= m_picture.width() || y >= m_picture.height())
        return false;
    // Read from the decoded picture, so the values do not depend on the current window. A grey
    // pixel gives three equal values.
    const QRgb colour = m_picture.pixel(x, y);
    samples = 3;
    value1 = qRed(colour);
    value2 = qGreen(colour);
    value3 = qBlue(colour);
    return true;
}

void CCommonImageObject::SetFullDynamicWindowLevel(bool)
{
    // The full range is fixed at 0 to 255 and not measured from the picture; the flag has no
    // effect here.
    SetWindow(128, 256, true);
    windowMode = WindowModeFullDynamic;
}

QImage CCommonImageObject::RenderWindowed(std::int32_t openCvColorMap) const
{
    if (m_picture.isNull())
        return {};
    // Three plain bytes a pixel let one table serve every channel. If the picture already has this
    // format, the clone shares its pixels until the first write access detaches it.
    QImage clone = m_picture.convertToFormat(QImage::Format_RGB888);
    if (clone.isNull())
        return {};
    std::uint8_t table[256];
    // One entry for each possible byte value, so the window is computed 256 times rather than once
    // per sample.
    MakeWindowLevelTable8(window.center.value_or(0), window.width.value_or(0), table);
    const int height = clone.height();
    // Counts only the pixel bytes. QImage pads rows to a multiple of four: a width of 5 uses 15
    // bytes of a 16-byte line.
    const qsizetype rowBytes = qsizetype(clone.width()) * 3;
    // Handles rows from first up to but not including last. It captures locals by reference, so no
    // worker may outlive this function.
    auto windowRows = [&](int first, int last) {
        for (int row = first; row < last; ++row) {
            std::uint8_t* line = clone.scanLine(row);
            for (qsizetype i = 0; i < rowBytes; ++i)
                line[i] = table[line[i]];
        }
    };
    // Rows are independent; large pictures are windowed on several threads.
    const unsigned threads = height < 256 ? 1u : std::min(8u, UsableProcessorCount());
    if (threads == 1)
        windowRows(0, height);
    else {
        std::vector<std::jthread> workers;
        // Rounded up so that no rows are left over: 1001 rows on 8 threads give steps of 126, and
        // the last worker takes the 119 rows from 882.
        const int step = (height + static_cast<int>(threads) - 1) / static_cast<int>(threads);
        (void)clone.bits(); // detach once, before the threads write
        // The end of the enclosing block destroys the jthreads, which joins them, so all rows are
        // finished before the colour map reads them.
        for (int first = 0; first < height; first += step)
            workers.emplace_back(windowRows, first, std::min(height, first + step));
    }
    // A negative number means no colour map. The map comes after the window, so it colours the
    // windowed values, not the original ones.
    if (openCvColorMap >= 0) {
        // Without the OpenCV module, or for an unknown map, the windowed
        // picture stays as it is.
        if (const PixelModuleApi* pixels = LoadPixelModule())
            pixels->applyColourMap(clone.bits(), clone.width(), clone.height(),
                                   static_cast<std::size_t>(clone.bytesPerLine()), openCvColorMap);
    }
    return clone;
}
