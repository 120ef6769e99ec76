/*
 * Draws pictures, overlays and marks with QPainter, either into a 32-bit buffer the object owns or
 * directly on a device or painter handed in by the caller. Drawing methods open a Surface first
 * and return early when there is none to paint on. Image coordinates go through the mapping to
 * target pixels, while text and icons are placed in target pixels directly. The list of placed
 * boxes describes the picture now in view: a new picture or a resize empties it, a buffer copy
 * takes over the source's list, and the overlay texts read it to keep labels clear. Overlays
 * therefore have to be drawn after the picture and its boxes.
 */
#include "graphics/PainterGraphicsImpl.h"

#include "graphics/CoordsMapping.h"
#include "graphics/DrawingSettings.h"
#include "graphics/GraphicsSurface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sys/mman.h>

namespace {

constexpr double kInchesPerMeter = 39.37007874015748;
constexpr float kTinyExtent = 1.1920928955078125e-07f; // 2^-23

// QImage stores its resolution in dots per metre: 96 ppi becomes 3779.53 and is rounded to 3780.
int DotsPerMeter(int ppi)
{
    return static_cast<int>(std::lround(ppi * kInchesPerMeter));
}

// Pixels of a buffer of at least one huge page, on memory the kernel may back
// with transparent huge pages (where it offers them on request). A view's
// three layers are several MiB each and are written whole as soon as they
// exist; in 2 MiB pages their first touch takes a few faults instead of one
// per 4 KiB (about 1,000 a layer, each dear on a virtual machine). Null when
// the memory is not to be had: the caller then allocates as usual.
QImage HugePageImage(int cx, int cy)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (cx <= 0 || cy <= 0)
        return {};
    const std::size_t bytesPerLine = std::size_t(cx) * 4;
    const std::size_t bytes = bytesPerLine * std::size_t(cy);
    // Smaller buffers would waste most of a huge page and go the usual way; 1024 x 512 pixels of 4
    // bytes are exactly 2 MiB and just qualify. The second test keeps the line length within an
    // int.
    if (bytes < kHugePage || bytesPerLine > std::size_t(std::numeric_limits<int>::max()))
        return {};
    // Whole huge pages only: 1920 x 1080 pixels take 8,294,400 bytes and are rounded up to 4
    // pages, 8,388,608 bytes.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = nullptr;
    if (posix_memalign(&memory, kHugePage, rounded) != 0)
        return {};
    madvise(memory, rounded, MADV_HUGEPAGE); // advice only: refused, the pages are ordinary ones
    // The image uses this memory without copying it, and the cleanup function frees it when the
    // last QImage sharing the pixels goes. std::free is the counterpart of posix_memalign, so the
    // two must be changed together.
    QImage image(
        static_cast<uchar*>(memory), cx, cy, static_cast<qsizetype>(bytesPerLine), QImage::Format_RGB32,
        [](void* pixels) { std::free(pixels); }, memory);
    if (image.isNull())
        std::free(memory);
    return image;
}

// Tries huge pages first and falls back to an ordinary QImage. A zero or negative size gives a
// null image, which is returned unfilled, so callers have to check for it.
QImage NewBuffer(int cx, int cy, int ppiX, int ppiY)
{
    QImage image = HugePageImage(cx, cy);
    if (image.isNull())
        image = QImage(std::max(cx, 0), std::max(cy, 0), QImage::Format_RGB32);
    if (!image.isNull()) {
        image.fill(Qt::black); // a fresh buffer starts black, not with stale memory
        image.setDotsPerMeterX(DotsPerMeter(ppiX));
        image.setDotsPerMeterY(DotsPerMeter(ppiY));
    }
    return image;
}

// Cuts toward zero, so 3.9 gives 3 and -3.9 gives -3. NaN and infinities give 0, and 2e9 gives
// 1e9.
int TruncateToInt(float v)
{
    // Mapped coordinates far outside any device are clamped before the
    // conversion, which is undefined for values an int cannot hold.
    constexpr float kLimit = 1.0e9f;
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

} // namespace

std::unique_ptr<CPainterGraphicsImpl> CPainterGraphicsImpl::Create(QPaintDevice* device, const ICoordsMapping* mapping,
                                                                   int cx, int cy, bool direct)
{
    std::unique_ptr<CPainterGraphicsImpl> g(new CPainterGraphicsImpl);
    g->m_mapping = mapping;
    g->m_direct = direct;
    // The resolution is taken from the device in both modes, so text drawn into a buffer is sized
    // for the device it is meant for. Without a device the members keep their initial values.
    if (device) {
        g->m_ppiX = device->logicalDpiX();
        g->m_ppiY = device->logicalDpiY();
    }
    // Only direct mode remembers the device; a buffered object needs it during this call alone.
    if (direct)
        g->m_device = device;
    else
        g->m_bitmap = std::make_unique<QImage>(NewBuffer(cx, cy, g->m_ppiX, g->m_ppiY));
    return g;
}

// Draws through a painter that is already active. The painter and the mapping are kept as plain
// pointers, so both have to outlive their use here.
std::unique_ptr<CPainterGraphicsImpl> CPainterGraphicsImpl::CreateDirect(QPainter* painter,
                                                                         const ICoordsMapping* mapping)
{
    std::unique_ptr<CPainterGraphicsImpl> g(new CPainterGraphicsImpl);
    g->m_mapping = mapping;
    g->m_direct = true;
    g->m_painter = painter;
    if (painter && painter->device()) {
        g->m_ppiX = painter->device()->logicalDpiX();
        g->m_ppiY = painter->device()->logicalDpiY();
    }
    return g;
}

CPainterGraphicsImpl::~CPainterGraphicsImpl() = default;

// The device that text is measured against. A caller's painter takes precedence over the device
// pointer; in buffered mode the result is null once the buffer has been detached.
QPaintDevice* CPainterGraphicsImpl::GetPaintDevice() const
{
    if (!m_direct)
        return m_bitmap.get();
    return m_painter ? m_painter->device() : m_device;
}

// Hands the buffer to the caller without copying pixels. Afterwards this object has no buffer and
// ResizeBackBuffer does not make a new one; a second call returns a null image, as does direct
// mode.
QImage CPainterGraphicsImpl::DetachBitmap()
{
    if (m_direct || !m_bitmap)
        return QImage();
    QImage detached = std::move(*m_bitmap);
    m_bitmap.reset();
    return detached;
}

// The values are stored even when they are not positive, but only positive ones reach the bitmap.
// The stored vertical resolution sizes the overlay fonts, and buffers made later take over both
// values.
void CPainterGraphicsImpl::SetResolution(int ppiX, int ppiY, bool outputMode)
{
    m_ppiX = ppiX;
    m_ppiY = ppiY;
    m_outputMode = outputMode;
    if (m_bitmap && !m_bitmap->isNull() && ppiX > 0 && ppiY > 0) {
        m_bitmap->setDotsPerMeterX(DotsPerMeter(ppiX));
        m_bitmap->setDotsPerMeterY(DotsPerMeter(ppiY));
    }
}

void CPainterGraphicsImpl::ResizeBackBuffer(QPaintDevice* /*reference: buffers are always 32-bit RGB*/, int cx, int cy)
{
    m_placedBoxes.clear();
    if (m_direct || !m_bitmap)
        return;
    // A buffer that is large enough stays, contents included. Otherwise a new black one replaces
    // it and the old pixels are lost: going from 800 x 600 to 700 x 900 gives exactly 700 x 900.
    if (m_bitmap->width() >= cx && m_bitmap->height() >= cy)
        return;
    // Exactly the requested size on both axes: a dimension that was larger
    // shrinks when the other one grows.
    *m_bitmap = NewBuffer(cx, cy, m_ppiX, m_ppiY);
}

void CPainterGraphicsImpl::FillSolidRect(const IntRect& rect, COLORREF color)
{
    Surface s(*this, false);
    if (!s)
        return;
    // Source mode overwrites the pixels instead of blending with them.
    s->setCompositionMode(QPainter::CompositionMode_Source);
    s->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ColorFromColorRef(color));
}

bool CPainterGraphicsImpl::CopyBuffer(const CGraphicsImpl& source, const IntRect& size)
{
    const auto* src = dynamic_cast<const CPainterGraphicsImpl*>(&source);
    // A new picture underneath: the boxes drawn on the old one are gone,
    // and those drawn on the copied one come with it.
    m_placedBoxes = src ? src->m_placedBoxes : std::vector<PlacedBox>();
    if (!src)
        return false;
    // A direct source has no buffer of its own, but can still be copied when its device happens to
    // be a QImage. For other devices the cast gives null and the copy is refused.
    const QImage* image = src->m_bitmap.get();
    if (!image && src->m_direct)
        image = dynamic_cast<const QImage*>(src->GetPaintDevice());
    if (!image || image->isNull())
        return false;
    Surface s(*this, false);
    if (!s)
        return false;
    const int w = size.Width();
    const int h = size.Height();
    // Only the width and height of size count: the copy runs from the top left corner to the top
    // left corner. An empty size copies nothing and still succeeds.
    if (w > 0 && h > 0) {
        s->setCompositionMode(QPainter::CompositionMode_Source);
        s->drawImage(QPoint(0, 0), *image, QRect(0, 0, w, h));
    }
    return true;
}

bool CPainterGraphicsImpl::DrawFramePicture(const FramePictureView& picture, const FloatRect& rect, int colorMap)
{
    // The new picture covers whatever boxes were drawn before, so labels need not avoid them any
    // longer.
    m_placedBoxes.clear();
    FloatRect mapped = rect;
    if (m_mapping)
        m_mapping->ImageToTarget(mapped);
    const IntRect target{TruncateToInt(mapped.left), TruncateToInt(mapped.top), TruncateToInt(mapped.right),
                         TruncateToInt(mapped.bottom)};
    // Missing pixel data is reported as false, whereas a missing surface below gives true: the
    // picture itself was fine, there was just nothing to paint on.
    if (!picture.data || picture.size == 0)
        return false;
    Surface s(*this, false);
    if (!s)
        return true;
    // Output mode asks for halftone stretching; the resampled picture is
    // copied 1:1, so only the fallback stretch could differ and it smooths anyway.
    return DrawFramePictureOn(*s, picture, target, CurrentInterpolation(), colorMap);
}

bool CPainterGraphicsImpl::DrawImage(const QImage* picture, const FloatRect& rect)
{
    m_placedBoxes.clear();
    Surface s(*this, true);
    if (!s)
        return true;
    FloatRect mapped = rect;
    if (m_mapping)
        m_mapping->ImageToTarget(mapped);
    // A null picture is skipped and the call still returns true. The target keeps its fractional
    // position here, unlike in DrawFramePicture, which cuts to whole pixels.
    if (picture && !picture->isNull()) {
        const QRectF target(mapped.left, mapped.top, std::fabs(mapped.right - mapped.left),
                            std::fabs(mapped.bottom - mapped.top));
        s->drawImage(target, *picture);
    }
    return true;
}

// Fills in this object's vertical resolution and the font of the current overlay style. The
// leading :: is needed because this member hides the free function of the same name.
void CPainterGraphicsImpl::MakeOverlayLogFont(LogFont& out, int points, double scale) const
{
    ::MakeOverlayLogFont(out, points, scale, m_ppiY, CurrentOverlayStyle().font);
}

// Measures the overlay font at scale 1 on the real paint device and asks OverlayFontScale how far
// it can grow for the target. Without a mapping there is no target size, and the scale stays 1.
double CPainterGraphicsImpl::OverlayScale() const
{
    if (!m_mapping)
        return 1.0;
    const FloatRect t = m_mapping->GetTargetRect();
    // Each edge is cut to an integer before subtracting, as in DrawOverlayTexts, so the scale is
    // computed for the same size the texts are laid out in.
    const int width = TruncateToInt(t.right) - TruncateToInt(t.left);
    const int height = TruncateToInt(t.bottom) - TruncateToInt(t.top);
    LogFont lf;
    // DrawOverlayTexts passes the same -1 for the points. The two have to agree, or the scale
    // would be measured on a different font from the one drawn.
    MakeOverlayLogFont(lf, -1, 1.0);
    const QFont font = FontFromLogFont(lf);
    const QFontMetricsF metrics(font, GetPaintDevice());
    const double glyphWidth = metrics.boundingRect(QLatin1Char('A')).width();
    const double glyphHeight = metrics.height();
    return OverlayFontScale(width, height, glyphWidth, glyphHeight);
}

bool CPainterGraphicsImpl::DrawOverlayTexts(const OverlayTexts& texts, const OverlayTextParams& params)
{
    if (!m_mapping)
        return false;
    const FloatRect t = m_mapping->GetTargetRect();
    const IntRect target{TruncateToInt(t.left), TruncateToInt(t.top), TruncateToInt(t.right), TruncateToInt(t.bottom)};
    const OverlayStyle style = CurrentOverlayStyle();
    const QColor color = ColorFromColorRef(params.useTextColor ? params.textColor : style.color);

    LogFont lf;
    ::MakeOverlayLogFont(lf, -1, OverlayScale(), m_ppiY, style.font);
    Surface s(*this, false);
    if (!s)
        return false;
    // The orientation letters keep out of the information boxes already on
    // the picture.
    std::vector<QRect> boxes;
    // Rounded outward to whole pixels, so a box from 10.4 to 20.2 blocks 10 to 21 and a label
    // cannot touch its fractional edge.
    for (const PlacedBox& placed : m_placedBoxes)
        boxes.push_back(QRectF(QPointF(placed.box.left, placed.box.top), QPointF(placed.box.right, placed.box.bottom))
                            .toAlignedRect());
    DrawOverlayTextsOn(*s, target, params.margin, texts, FontFromLogFont(lf), color, boxes);
    return true;
}

bool CPainterGraphicsImpl::DrawIconAndCaption(const QImage& picture, const QString& caption, const FloatRect& icon)
{
    m_placedBoxes.clear();
    if (!m_mapping)
        return true;
    const FloatRect t = m_mapping->GetTargetRect();
    const float targetWidth = t.right - t.left;
    const float targetHeight = t.bottom - t.top;
    // Only the size of icon is used, in target pixels; its position is ignored because the icon is
    // centred.
    const float w = std::fabs(icon.right - icon.left);
    const float h = std::fabs(icon.bottom - icon.top);
    // Offsets from 0, not from the target's corner. Drawn in target pixels:
    // mapping the box to the image and back would only add rounding (and
    // fail for a singular mapping).
    const float left = (targetWidth - w) / 2;
    const float top = (targetHeight - h) / 2;
    Surface s(*this, true);
    if (!s)
        return true;
    if (!picture.isNull())
        s->drawImage(QRectF(left, top, w, h), picture);

    LogFont lf;
    // A fixed scale of 1, so the caption does not grow with the view as the overlay texts do.
    MakeOverlayLogFont(lf, 15, 1.0);
    const QFont font = FontFromLogFont(lf);
    const QFontMetricsF metrics(font, GetPaintDevice());
    const QRectF bounds = metrics.boundingRect(QRectF(), Qt::AlignLeft | Qt::AlignTop, caption);
    // The width is padded by 3 pixels before centring, which moves the text 1.5 pixels to the
    // left: a 97 pixel caption in an 800 pixel target starts at 350.
    const double x = (targetWidth - (bounds.width() + 3.0)) / 2.0 + bounds.left();
    const double y = top + h + 10.0 + bounds.top();
    s->setFont(font);
    s->setPen(Qt::white);
    s->drawText(QRectF(QPointF(x, y), bounds.size()), Qt::AlignLeft | Qt::AlignTop, caption);
    return true;
}

bool CPainterGraphicsImpl::DrawRegionOutlines(const std::vector<FloatRect>& regions)
{
    if (regions.empty())
        return false;
    Surface s(*this, true);
    if (!s)
        return false;
    QPen pen(ColorFromColorRef(CurrentHandleColor()), 1.0);
    pen.setJoinStyle(Qt::RoundJoin);
    s->setPen(pen);
    s->setBrush(Qt::NoBrush);
    // Each region is copied because ImageToTarget changes its argument in place; the caller's list
    // stays in image coordinates.
    for (FloatRect r : regions) {
        if (m_mapping)
            m_mapping->ImageToTarget(r);
        // A mapping may mirror the picture and swap the edges, so the corner is taken from the
        // smaller values and the size from the absolute differences.
        const float left = std::min(r.left, r.right);
        const float top = std::min(r.top, r.bottom);
        const float width = std::fabs(r.right - r.left);
        const float height = std::fabs(r.bottom - r.top);
        // A region without extent ends the call with false, and the outlines painted before it
        // remain.
        if (width <= kTinyExtent || height <= kTinyExtent)
            return false; // the remaining regions stay undrawn
        s->drawRect(QRectF(left, top, width, height));
    }
    return true;
}

bool CPainterGraphicsImpl::DrawCrossReferenceLines(const ReferenceLineList& lines)
{
    if (lines.empty())
        return true;
    Surface s(*this, true);
    if (!s)
        return true;
    const CrossReferenceStyle style = CurrentCrossReferenceStyle();
    // The lines are sorted into groups by address, without copying, so the list must not change
    // until they are drawn. Within a group they keep the order of the list.
    std::vector<const ReferenceLine*> current, intermediate, boundary;
    for (const ReferenceLine& line : lines) {
        switch (line.kind) {
        case kReferenceCurrent:
            current.push_back(&line);
            break;
        case kReferenceIntermediate:
            intermediate.push_back(&line);
            break;
        case kReferenceBoundary:
            boundary.push_back(&line);
            break;
        default:
            break; // unknown kinds are not drawn
        }
    }
    // The current slice ends on top.
    DrawReferenceLineSet(*s, intermediate, ColorFromColorRef(style.intermediateColor, style.opacity),
                         style.showIntermediateSliceThickness, style.showSliceNumber);
    DrawReferenceLineSet(*s, boundary, ColorFromColorRef(style.boundaryColor, style.opacity),
                         style.showBoundarySliceThickness, style.showSliceNumber);
    DrawReferenceLineSet(*s, current, ColorFromColorRef(style.currentColor, style.opacity),
                         style.showCurrentSliceThickness, style.showSliceNumber);
    return true;
}

// Draws one group of lines in a single colour, each with an optional number at its right end and
// optional dashed parallels for the slice thickness.
void CPainterGraphicsImpl::DrawReferenceLineSet(QPainter& painter, const std::vector<const ReferenceLine*>& lines,
                                                const QColor& color, bool showThickness, bool showNumber) const
{
    QPen pen(color, 1.0);
    pen.setCapStyle(Qt::RoundCap);
    const float scale = m_mapping ? m_mapping->GetScale() : 1.0f;
    for (const ReferenceLine* line : lines) {
        FloatPoint start = line->start;
        FloatPoint end = line->end;
        // Ordering the ends by x makes end the right one in image coordinates, and that is where
        // the number goes.
        if (start.x > end.x)
            std::swap(start, end);
        // Taken from the image coordinates, before the mapping. After the swap the x difference is
        // never positive, so the angle lies between 90 and 180 degrees in size. From (0, 0) to
        // (100, 50) it is 153.4, and the number is turned by 180 - 153.4 = 26.6.
        const double angle = std::atan2(-100.0 * (start.y - end.y), 100.0 * (start.x - end.x)) * 180.0 / 3.1415927;
        if (m_mapping) {
            m_mapping->ImageToTarget(start);
            m_mapping->ImageToTarget(end);
        }
        // Set again for each line, because the dashed pen of the previous line's thickness marks
        // would otherwise still be active.
        painter.setPen(pen);
        painter.drawLine(QPointF(start.x, start.y), QPointF(end.x, end.y));

        if (showNumber && line->number > 0) {
            LogFont lf;
            MakeOverlayLogFont(lf, 4, 1.0);
            const QFont font = FontFromLogFont(lf);
            const QString text = QString::number(line->number);
            const QFontMetricsF metrics(font, painter.device());
            const QRectF bounds = metrics.boundingRect(text);
            // The number is drawn in a coordinate system of its own, with the origin at the line's
            // end, scaled with the picture and turned. The restore keeps this away from the
            // thickness marks and the next line.
            painter.save();
            painter.translate(end.x, end.y);
            if (m_mapping)
                painter.scale(scale, scale);
            // Level lines keep their number upright. The angle comes from a
            // float-precision pi, so a level line lands a few millionths of a
            // degree off 180 (and at -180 for a zero y difference): compare
            // with a tolerance, or such lines get an upside-down number.
            constexpr double kLevel = 1.0e-4;
            // An angle near 0 comes only from a line whose two ends coincide; it has no direction,
            // so its number stays upright too.
            if (std::fabs(std::fabs(angle) - 180.0) > kLevel && std::fabs(angle) > kLevel)
                painter.rotate(angle > 0.0 ? 180.0 - angle : angle);
            // Leaves half a text width free after the line's end and centres the number on it
            // vertically: an 8 x 12 text covers x 4 to 12 and y -6 to 6.
            painter.translate(bounds.width() / 2.0, -bounds.height() / 2.0);
            painter.setFont(font);
            painter.setPen(color);
            painter.drawText(QRectF(QPointF(0.0, 0.0), bounds.size()), Qt::AlignLeft | Qt::AlignTop, text);
            painter.restore();
        }

        if (showThickness) {
            const double t = line->thickness * scale;
            const double dx = end.x - start.x;
            const double dy = end.y - start.y;
            const double d = std::hypot(dx, dy);
            // Parallels closer than 5 target pixels would crowd the line and are left out. The
            // length test prevents a division by zero for a line that maps to a point.
            if (t >= 5.0 && d > 0.0) {
                QPen dashed(QColor(color.red(), color.green(), color.blue(), color.alpha()), 1.0);
                dashed.setJoinStyle(Qt::RoundJoin);
                dashed.setCapStyle(Qt::RoundCap);
                dashed.setDashPattern({10.0, 5.0, 10.0, 5.0});
                painter.setPen(dashed);
                // The direction turned by 90 degrees and brought to length t. For a line from (0,
                // 0) to (30, 40), d is 50; with t = 10 the offset is (-8, 6), and the parallels
                // run 10 pixels away on either side.
                const double ox = t / d * -dy;
                const double oy = t / d * dx;
                painter.drawLine(QPointF(start.x + ox, start.y + oy), QPointF(end.x + ox, end.y + oy));
                painter.drawLine(QPointF(start.x - ox, start.y - oy), QPointF(end.x - ox, end.y - oy));
            }
        }
    }
}

// Marks a point with four arms that leave its surroundings free, red when it lies out of the plane
// and cyan otherwise. Returns false when the mark is hidden or there is no surface.
bool CPainterGraphicsImpl::DrawCursor3D(const Cursor3DMark& mark, bool outOfPlane)
{
    if (!mark.visible)
        return false;
    Surface s(*this, true);
    if (!s)
        return false;
    FloatPoint p = mark.position;
    if (m_mapping)
        m_mapping->ImageToTarget(p);
    const QColor color = outOfPlane ? QColor(220, 0, 0, 220) : QColor(0, 220, 220, 220);
    QPen pen(color, 1.5);
    // Flat caps end the arms exactly at their end points, so the opening in the middle keeps its
    // full size.
    pen.setCapStyle(Qt::FlatCap);
    s->setPen(pen);
    constexpr double kFar = 32767.0;
    constexpr double kGap = 12.0;
    const double x = p.x;
    const double y = p.y;
    // The arms run far past the view and are cut off by the device, so the target size is not
    // needed. With the point at x 100 the left arm stops at 88 and the right one starts at 112.
    s->drawLine(QPointF(-kFar, y), QPointF(x - kGap, y));
    s->drawLine(QPointF(x + kGap, y), QPointF(kFar, y));
    s->drawLine(QPointF(x, -kFar), QPointF(x, y - kGap));
    s->drawLine(QPointF(x, y + kGap), QPointF(x, kFar));
    return true;
}
