/*
 * Turns a node of the collection tree into a flat list of image frames and draws that list page by
 * page with a QPainter. BuildPageList fills the list from the print target in the settings, and
 * page count, grid and drawing all work on its selected entries in the same order. PrintPages sets
 * up each page and hands it to PrintPage, which takes off bands and margins and draws the images
 * into what is left. The list must be built before printing, and again when the target or the
 * all-frames setting changes.
 */
#include "print/PrintPageRenderer.h"

#include "foundation/DicomDateTime.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "model/CollectionObject.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageObject.h"
#include "print/PrintChoices.h"
#include "settings/Print.h"

#include <QFont>
#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kInchesPerCm = 0.39370078f;

// Inches to device pixels, truncated.
int ToPixels(float inches, int dpi)
{
    return int(inches * float(dpi));
}

// The band font: 8 points at the device's vertical resolution.
QFont BandFont(int dpiY)
{
    QFont font(QStringLiteral("Arial Black"));
    font.setStyleHint(QFont::SansSerif);
    // A missing face falls back to a bold sans, as the face's weight asks.
    font.setWeight(QFont::Black);
    // Adding 36, half of 72, rounds to the nearest pixel: at 600 dpi, 4836 / 72 gives 67. At least
    // 1, since Qt takes no pixel size of zero.
    font.setPixelSize(std::max(1, (8 * dpiY + 36) / 72));
    return font;
}

QRect ToQRect(const IntRect& rect)
{
    // Passes width and height, because QRect's own right() and bottom() lie one pixel inside the
    // edge that IntRect holds.
    return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}

// A text's box, centred vertically in the band with its left edge at x.
QRect TextBox(const QFontMetrics& metrics, const QString& text, int flags, const IntRect& band, int x)
{
    // An empty rectangle makes Qt report the text's natural size, line breaks included. The
    // alignment flags may move the measured origin, so only width and height are used.
    const QRect measured = metrics.boundingRect(QRect(0, 0, 0, 0), flags, text);
    const int top = band.top + (band.Height() - measured.height()) / 2;
    return QRect(x, top, measured.width(), measured.height());
}

// The page number centred in the band.
void DrawCentredText(QPainter& painter, const QString& text, int flags, const IntRect& band)
{
    const QFontMetrics metrics(painter.font(), painter.device());
    const QRect measured = metrics.boundingRect(QRect(0, 0, 0, 0), flags, text);
    const int left = band.left + (band.Width() - measured.width()) / 2;
    painter.drawText(TextBox(metrics, text, flags, band, left), flags, text);
}

// The header's or footer's own text, its right edge on the band's.
void DrawRightText(QPainter& painter, const QString& text, const IntRect& band)
{
    const QFontMetrics metrics(painter.font(), painter.device());
    const int flags = Qt::AlignHCenter | Qt::AlignTop;
    const QRect measured = metrics.boundingRect(QRect(0, 0, 0, 0), flags, text);
    painter.drawText(TextBox(metrics, text, flags, band, band.right - measured.width()), flags, text);
}

} // namespace

// Resolves the node to its container and object but does not build the page list; that takes
// BuildPageList or SetObject.
CPrintPageRenderer::CPrintPageRenderer(CCollectionObject* node, settings::Print* settings, const IPrintView* view)
    : m_settings(settings), m_view(view)
{
    if (node) {
        const ContainerAndObject pair = GetContainerAndObject(node);
        m_container = pair.root;
        m_currentObject = pair.object;
    }
}

void CPrintPageRenderer::SetObject(CCollectionObject* node)
{
    // Cleared first, so that a null node leaves no trace of the former object and the list built
    // below ends up empty.
    m_container = nullptr;
    m_currentObject = nullptr;
    if (node) {
        const ContainerAndObject pair = GetContainerAndObject(node);
        m_container = pair.root;
        m_currentObject = pair.object;
    }
    BuildPageList();
}

bool CPrintPageRenderer::IsSinglePicture() const
{
    return m_container && m_container->GetType() == CollectionTypeCommonImage;
}

bool CPrintPageRenderer::AsDisplayed() const
{
    return m_settings && m_settings->printAsViewed != 0 && m_view;
}

void CPrintPageRenderer::BuildPageList()
{
    // Emptied before any early return, so a missing object or missing settings leave an empty list
    // rather than the former one.
    m_entries.clear();
    if (IsSinglePicture()) {
        if (auto* picture = dynamic_cast<CImageObject*>(m_container)) {
            // The result of Open is not looked at: a picture that fails to load still gets its
            // entry, and DrawImageInCell later skips it, leaving a page with only its bands.
            if (!picture->IsLoaded())
                picture->Open(false, false);
            m_entries.push_back({picture, 0, true});
        }
        return;
    }
    if (!m_currentObject || !m_settings)
        return;
    CCollectionObject* node = nullptr;
    // Values 0 to 3 follow the order of the print sources, and 4 takes the whole container. Any
    // other value, or a parent that is not found, leaves the node null and the list empty.
    switch (m_settings->printTarget) {
    case 0:
        node = IsDicomObjectType(m_currentObject->GetType()) ? m_currentObject : nullptr;
        break;
    case 1:
        node = GetParentSeries(m_currentObject);
        break;
    case 2:
        node = GetParentStudy(m_currentObject);
        break;
    case 3:
        node = GetParentPatient(m_currentObject);
        break;
    case 4:
        node = GetParentContainer(m_currentObject);
        break;
    default:
        break;
    }
    CollectImages(node);
}

// Walks the tree depth first, so the iterators' order becomes the order of images on the pages.
// Relies on BuildPageList having checked m_settings.
void CPrintPageRenderer::CollectImages(CCollectionObject* node)
{
    if (!node)
        return;
    const auto type = node->GetType();
    // A range test on the enumeration: each type from series to container counts as a node with
    // children, so a type added between them would be walked too.
    if (type >= CollectionTypeSeries && type <= CollectionTypeContainer) {
        for (auto it = node->CreateIterator(); it && !it->IsDone(); it->Next())
            CollectImages(it->CurrentItem().get());
        return;
    }
    auto* image = type == CollectionTypeDicomImage ? dynamic_cast<CDCMImageObject*>(node) : nullptr;
    if (!image)
        return;
    // Pages are drawn later, each cell from the frame's pixels.
    if (!image->IsLoaded() && !image->Open(false, false))
        return;
    // Waits before asking for the frame count, and an image that could not be opened has already
    // been left out above.
    image->WaitForLoader();
    // A frame count of 0 still gives one entry. With all frames on, an image of 5 frames adds
    // entries 0 to 4; otherwise only frame 0 is added.
    const std::uint32_t frames = m_settings->showAllFrame ? std::max(image->GetFrameCount(), 1u) : 1u;
    for (std::uint32_t frame = 0; frame < frames; ++frame)
        m_entries.push_back({image, std::int32_t(frame), true});
}

std::vector<PrintPageEntry> CPrintPageRenderer::GetSelectedEntries() const
{
    std::vector<PrintPageEntry> selected;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(selected),
                 [](const PrintPageEntry& entry) { return entry.selected; });
    return selected;
}

unsigned CPrintPageRenderer::GetPageCount() const
{
    if (!m_settings)
        return 1;
    // Counts by the same flag that GetSelectedEntries filters on; the two must agree, or the page
    // count would not match the pages drawn. With nothing selected the answer is still one page.
    std::size_t selected = 0;
    for (const auto& entry : m_entries)
        selected += entry.selected ? 1 : 0;
    return PrintPageCount(selected, m_settings->layoutRow, m_settings->layoutCol);
}

void CPrintPageRenderer::PrintPage(QPainter& painter, const PrintInfo& info) const
{
    if (!m_settings || !painter.isActive())
        return;
    const IntRect& page = info.drawRect;
    // Margins are in inches. The left and right ones narrow the header and footer bands as well as
    // the image area.
    const int left = page.left + ToPixels(m_settings->leftMargin, info.dpiX);
    const int right = page.right - ToPixels(m_settings->rightMargin, info.dpiX);
    const int band = ToPixels(kBandHeight, info.dpiY);
    int contentTop = page.top;
    int contentBottom = page.bottom;
    if (m_settings->showHeader) {
        DrawHeader(painter, IntRect{left, page.top, right, page.top + band}, info);
        contentTop = page.top + band;
    }
    if (m_settings->showFooter) {
        DrawFooter(painter, IntRect{left, page.bottom - band, right, page.bottom}, info);
        contentBottom = page.bottom - band;
    }
    // Top and bottom margins start at the inner edge of a shown band, or at the page edge without
    // one. At 300 dpi a top margin of 0.5 puts the images 150 pixels below the header band.
    const IntRect area{left, contentTop + ToPixels(m_settings->topMargin, info.dpiY), right,
                       contentBottom - ToPixels(m_settings->bottomMargin, info.dpiY)};
    // A single picture fills the whole area whatever grid is set, and is drawn with frame -1
    // instead of the 0 in its entry. Only a container of type CollectionTypeContainer gets the
    // grid; with any other, just the bands appear.
    if (IsSinglePicture()) {
        if (!m_entries.empty() && m_entries.front().selected)
            DrawImageInCell(painter, m_entries.front().image, area, -1, info);
    } else if (m_container && m_container->GetType() == CollectionTypeContainer) {
        DrawGrid(painter, area, info);
    }
}

bool CPrintPageRenderer::PrintPages(QPagedPaintDevice& device, unsigned first, unsigned last) const
{
    QPainter painter(&device);
    if (!painter.isActive())
        return false;
    const unsigned pages = GetPageCount();
    // Pages count from 1, and a last page of 0 means to the end: of 10 pages, 3 and 0 print 3 to
    // 10. A first page past the end draws nothing and still returns true.
    first = std::max(first, 1u);
    last = last == 0 ? pages : std::min(last, pages);
    for (unsigned page = first; page <= last; ++page)
        PrintPageOf(device, painter, page, first);
    return true;
}

void CPrintPageRenderer::PrintPageOf(QPagedPaintDevice& device, QPainter& painter, unsigned page, unsigned first) const
{
    // The device already has a page open when the painter starts, so a new one is asked for only
    // from the second printed page on.
    if (page > first)
        device.newPage();
    PrintInfo info;
    info.currentPage = page;
    info.drawRect = IntRect{0, 0, device.width(), device.height()};
    info.dpiX = device.logicalDpiX();
    info.dpiY = device.logicalDpiY();
    PrintPage(painter, info);
}

// Describes the current object, not the images on the page, so each page of a print carries the
// same text. It is empty only when that object is not a DICOM image; without a patient or series
// the line break and spaces remain.
QString CPrintPageRenderer::DicomInfoText() const
{
    if (!m_currentObject || m_currentObject->GetType() != CollectionTypeDicomImage)
        return {};
    QString first;
    if (const CDicomPatient* patient = GetParentPatient(m_currentObject)) {
        first = patient->name;
        if (!patient->sex.isEmpty())
            first += QStringLiteral(" [") + patient->sex + QStringLiteral("] ");
        first += DisplayDicomDate(patient->birthDate);
    }
    QString modality, date, time;
    if (const CDicomSeries* series = GetParentSeries(m_currentObject)) {
        modality = series->modality;
        date = DisplayDicomDate(series->seriesDate);
        time = DisplayDicomTime(series->seriesTime);
    }
    const QString second = modality + QLatin1Char(' ') + date + QLatin1Char(' ') + time;
    return first + QLatin1Char('\n') + second;
}

void CPrintPageRenderer::DrawHeader(QPainter& painter, const IntRect& band, const PrintInfo& info) const
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(band.left, band.bottom, band.right, band.bottom);
    // Set before any text is drawn, because the helpers measure with the painter's current font
    // and device.
    painter.setFont(BandFont(info.dpiY));
    if (PageNumberInHeader(m_settings->pageNumber))
        DrawCentredText(painter, QString::number(info.currentPage), Qt::AlignHCenter | Qt::AlignTop, band);
    if (!m_settings->headerText.isEmpty())
        DrawRightText(painter, m_settings->headerText, band);
    if (m_settings->showDicomInfo) {
        const QString text = DicomInfoText();
        if (!text.isEmpty()) {
            const QFontMetrics metrics(painter.font(), painter.device());
            const int flags = Qt::AlignLeft | Qt::AlignTop;
            painter.drawText(TextBox(metrics, text, flags, band, band.left), flags, text);
        }
    }
    painter.restore();
}

void CPrintPageRenderer::DrawFooter(QPainter& painter, const IntRect& band, const PrintInfo& info) const
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    // The rule runs along the band's upper edge, facing the images, as the header's runs along its
    // lower one.
    painter.drawLine(band.left, band.top, band.right, band.top);
    painter.setFont(BandFont(info.dpiY));
    if (PageNumberInFooter(m_settings->pageNumber))
        DrawCentredText(painter, QString::number(info.currentPage), Qt::AlignRight | Qt::AlignTop, band);
    if (!m_settings->footerText.isEmpty())
        DrawRightText(painter, m_settings->footerText, band);
    painter.restore();
}

// Computes the cells of one page in device pixels, row by row, with only as many as there are
// images left for it. No cells come back for page 0, a page past the end or an area too small.
std::vector<IntRect> CPrintPageRenderer::GridCells(const IntRect& area, unsigned page, int dpiX, int dpiY) const
{
    std::vector<IntRect> cells;
    const std::vector<PrintPageEntry> selected = GetSelectedEntries();
    if (selected.empty() || !m_settings || page == 0)
        return cells;
    const int rows = std::max<int>(m_settings->layoutRow, 1);
    const int columns = std::max<int>(m_settings->layoutCol, 1);
    const std::size_t perPage = std::size_t(rows) * std::size_t(columns);
    // With 7 selected images on 2 x 3, page 2 starts at entry 6 and gets one cell; page 3 would
    // start at 12 and gets none.
    const std::size_t first = std::size_t(page - 1) * perPage;
    if (first >= selected.size())
        return cells;
    const std::size_t count = std::min(perPage, selected.size() - first);
    if (rows == 1 && columns == 1) {
        cells.push_back(area);
        return cells;
    }

    const float w = float(area.Width());
    const float h = float(area.Height());
    float gx = float(dpiX) * kCellGap;
    float gy = float(dpiY) * kCellGap;
    // Every cell takes the shape of the first selected image of the whole list.
    float pw = selected.front().image ? selected.front().image->GetPhysicalWidth() : 0.0f;
    float ph = selected.front().image ? selected.front().image->GetPhysicalHeight() : 0.0f;
    // The comparisons are negated so that a NaN size also fails them and takes the fallback.
    if (!(pw > 0.0f) || !(ph > 0.0f) || !std::isfinite(pw) || !std::isfinite(ph)) {
        // No usable size (pixels that did not load): cells of the area's own shape.
        pw = w;
        ph = h;
    }
    // Margins can use up the whole area, and the fallback size is then zero or negative.
    if (!(pw > 0.0f) || !(ph > 0.0f))
        return cells;
    // Tries the full width first, then the full height if the rows do not fit. An area of 2000 x
    // 2000 with 2 x 2 cells, gaps of 20 and images of 100 x 150 gives 990 x 1485, too high, and so
    // 660 x 990.
    float cw = (w - float(columns - 1) * gx) / float(columns);
    float ch = cw * ph / pw;
    if (float(rows) * ch + float(rows - 1) * gy > h) {
        ch = (h - float(rows - 1) * gy) / float(rows);
        cw = ch * pw / ph;
    }
    // Takes up float rounding that leaves the grid slightly too large, one pixel at a time and
    // keeping the shape. The second loop only shrinks further, so the width still fits after it.
    while (cw > 0.0f && float(columns) * cw + float(columns - 1) * gx > w) {
        cw -= 1.0f;
        ch = cw * ph / pw;
    }
    while (ch > 0.0f && float(rows) * ch + float(rows - 1) * gy > h) {
        ch -= 1.0f;
        cw = ch * pw / ph;
    }
    if (!(cw >= 1.0f) || !(ch >= 1.0f))
        return cells;
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    // Space left over is shared equally between the inner gaps and both outer edges. In the
    // example above, (2000 - 1320) / 3 makes each horizontal gap about 226 pixels, while the
    // height is already used up.
    if (float(columns) * cw + float(columns - 1) * gx < w) {
        gx = (w - float(columns) * cw) / float(columns + 1);
        xOffset = gx;
    }
    if (float(rows) * ch + float(rows - 1) * gy < h) {
        gy = (h - float(rows) * ch) / float(rows + 1);
        yOffset = gy;
    }
    IntRect cell;
    cell.left = area.left + int(xOffset);
    cell.top = area.top + int(yOffset);
    cell.right = cell.left + int(cw);
    cell.bottom = cell.top + int(ch);
    const IntRect firstCell = cell;
    for (std::size_t j = 1; j <= count; ++j) {
        cells.push_back(cell);
        // j counts from 1, so with 3 columns the row ends after cells 3 and 6, and the next cell
        // goes back to the first one's left edge.
        if (j % std::size_t(columns) != 0) {
            cell.left = cell.right + int(gx);
            cell.right = cell.left + int(cw);
        } else {
            cell.top = cell.bottom + int(gy);
            cell.bottom = cell.top + int(ch);
            cell.left = firstCell.left;
            cell.right = firstCell.right;
        }
    }
    return cells;
}

void CPrintPageRenderer::DrawGrid(QPainter& painter, const IntRect& area, const PrintInfo& info) const
{
    const std::vector<PrintPageEntry> selected = GetSelectedEntries();
    const std::vector<IntRect> cells = GridCells(area, info.currentPage, info.dpiX, info.dpiY);
    // Must be the same start as in GridCells, since cell i belongs to entry first + i. When the
    // page has no cells the loop does not run and this value goes unused.
    const std::size_t first = std::size_t(info.currentPage - 1) * std::max<int>(m_settings->layoutRow, 1) *
                              std::max<int>(m_settings->layoutCol, 1);
    for (std::size_t i = 0; i < cells.size() && first + i < selected.size(); ++i)
        DrawImageInCell(painter, selected[first + i].image, cells[i], selected[first + i].frame, info);
}

// Fits an image of the given size in millimetres into the cell, centred and with its proportions
// kept, at real size at most. At 300 dpi, 100 x 50 mm is 1181 x 590 pixels; a cell of 2000 x 2000
// holds that unscaled.
IntRect CPrintPageRenderer::PlaceInCell(const IntRect& cell, float widthMm, float heightMm, int dpiX, int dpiY)
{
    const float W = widthMm / 10.0f * kInchesPerCm * float(dpiX);
    const float H = heightMm / 10.0f * kInchesPerCm * float(dpiY);
    const int cellWidth = cell.Width();
    const int cellHeight = cell.Height();
    IntRect drawn = cell;
    if (float(cellWidth) > W && float(cellHeight) > H) {
        drawn.right = cell.left + int(W);
        drawn.bottom = cell.top + int(H);
    } else if (H > 0.0f && cellHeight > 0 && W / H >= float(cellWidth) / float(cellHeight)) {
        drawn.bottom = int(H / W * float(cellWidth) + float(cell.top));
    } else if (H > 0.0f) {
        drawn.right = int(float(cellHeight) * W / H + float(cell.left));
    }
    // Both edges move by the same amount, so centring does not change the size.
    if (drawn.Width() < cellWidth) {
        const int shift = int(float(cellWidth - drawn.Width()) * 0.5f);
        drawn.left += shift;
        drawn.right += shift;
    }
    if (drawn.Height() < cellHeight) {
        const int shift = int(float(cellHeight - drawn.Height()) * 0.5f);
        drawn.top += shift;
        drawn.bottom += shift;
    }
    return drawn;
}

void CPrintPageRenderer::DrawImageInCell(QPainter& painter, CImageObject* image, const IntRect& cell, int frame,
                                         const PrintInfo& info) const
{
    auto* drawable = dynamic_cast<CBaseObject*>(image);
    // Images that did not load are skipped here, and their cell stays blank.
    if (!drawable || !image->IsLoaded() || cell.Width() <= 0 || cell.Height() <= 0)
        return;
    std::optional<PrintViewState> view;
    if (AsDisplayed()) {
        view = m_view->GetPrintViewState();
        // Every image of the series shows the window and inversion the view
        // gave the series; one the view has not shown yet takes them here, as
        // the view would when it showed it.
        if (auto* dicom = dynamic_cast<CDCMImageObject*>(image))
            dicom->ApplySeriesWindowing();
    }
    // A view without a usable client size would give a division by zero below, so the image is
    // then placed by its physical size.
    if (view && (view->clientWidth <= 0 || view->clientHeight <= 0))
        view.reset();
    // The view's client pixels stand in for millimetres. A window of 1200 x 800 counts as 14173
    // pixels wide at 300 dpi, so in an ordinary cell it is scaled down to fit and keeps the
    // window's shape.
    const float widthMm = view ? float(view->clientWidth) : image->GetPhysicalWidth();
    const float heightMm = view ? float(view->clientHeight) : image->GetPhysicalHeight();
    if (!(widthMm > 0.0f) || !(heightMm > 0.0f))
        return;
    const IntRect drawn = PlaceInCell(cell, widthMm, heightMm, info.dpiX, info.dpiY);

    CDefaultCoordsMapping mapping;
    if (view) {
        // Carries the view over from client to device pixels: a client width of 1000 drawn 2000
        // wide turns zoom 1.5 into 3 and a horizontal pan of 10 into 20.
        const float scaleX = float(drawn.Width()) / float(view->clientWidth);
        const float scaleY = float(drawn.Height()) / float(view->clientHeight);
        mapping.SetUp(image, drawn, false, scaleX * view->zoom, FloatPoint{scaleX * view->pan.x, scaleY * view->pan.y});
    } else {
        mapping.SetUp(image, drawn, true, 0.0f, FloatPoint{});
    }

    painter.save();
    // Keeps a zoomed or panned image from running into neighbouring cells and the bands.
    painter.setClipRect(ToQRect(drawn));
    auto graphics = CGraphics::CreateDirect(&painter, &mapping);
    if (graphics) {
        graphics->SetResolution(info.dpiX, info.dpiY, true);
        GraphicsOptions options;
        options.frame = frame;
        options.overlayMode = m_settings->overlayType;
        options.showAnnotations = m_settings->showAnnotation;
        if (view) {
            options.render = view->render;
        } else {
            // The full range of the stored values, whatever window the view keeps.
            options.render.windowWidth = 1;
            options.render.fullDynamic = true;
        }
        graphics->FillSolidRect(drawn, 0);
        drawable->Draw(graphics.get(), options);
    }
    // Released while the painter state saved above is still in force and the mapping it was given
    // still exists; only then is the painter restored for the next cell.
    graphics.reset();
    painter.restore();
}
