// The drawing operations of measurements and annotations, and their
// information boxes. Pens are made afresh on every call: width in target
// pixels, colour from the annotation with its opacity as alpha.
#include "graphics/CoordsMapping.h"
#include "graphics/DrawingSettings.h"
#include "graphics/DrawnAnnotation.h"
#include "graphics/GraphicsSurface.h"
#include "graphics/OverlayDrawing.h"
#include "graphics/PainterGraphicsImpl.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

constexpr float kTinyExtent = 1.1920928955078125e-07f; // 2^-23
constexpr float kMinEllipseExtent = 3.0f;              // target pixels
constexpr int kSpineDotDiameter = 10;                  // target pixels
constexpr int kSpineTextOffset = 14;                   // dot to text, target pixels
// 50 of 255, about a fifth opaque, so the image stays visible behind the box.
constexpr int kInfoBoxFillAlpha = 0x32;
constexpr qreal kLayoutExtent = 1.0e6; // room for unwrapped multi-line text
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop;

// A thickness below 1 is raised to one pixel. The flat caps and mitred joins suit boxes; RoundPen
// starts from this pen and rounds both for lines.
QPen AnnotationPen(const IDrawnAnnotation& a)
{
    QPen pen(ColorFromColorRef(a.GetColor(), a.GetOpacity()), std::max(1.0f, a.GetThickness()));
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QPen RoundPen(const IDrawnAnnotation& a)
{
    QPen pen = AnnotationPen(a);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Mapping can leave left greater than right or top greater than bottom, as can a shape dragged
// backwards. Callers that take widths or a top-left corner need the edges in order.
FloatRect Normalised(const FloatRect& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

QPointF ToQt(FloatPoint p)
{
    return {p.x, p.y};
}

// The painter's font must be set before this call, and its device is passed so that the metrics
// match the output. Only the size comes from the layout; the corner is the one the caller gave.
QRectF MeasureText(QPainter& painter, const QString& text, qreal x, qreal y)
{
    const QFontMetricsF metrics(painter.font(), painter.device());
    const QRectF laidOut = metrics.boundingRect(QRectF(x, y, kLayoutExtent, kLayoutExtent), kTextFlags, text);
    return {x, y, laidOut.width(), laidOut.height()};
}

// Uses the same extent and flags as MeasureText. If the two differed, the text could break or
// align differently from the box measured for it.
void DrawTextAt(QPainter& painter, const QString& text, qreal x, qreal y)
{
    painter.drawText(QRectF(x, y, kLayoutExtent, kLayoutExtent), kTextFlags, text);
}

} // namespace

// Picks the side of the vertex p1 that the legs leave free, in target pixels with y growing
// downwards. The tests run in order and the first match wins. For (10,0), (0,10), (10,20) both
// legs run to the right of the vertex, so the box goes left and above.
int AnglePlacement(FloatPoint p0, FloatPoint p1, FloatPoint p2)
{
    // The legs form one line climbing to the right, which leaves the area below and right of the
    // vertex free. The next test is the same line walked from the other end.
    if (p0.y > p1.y && p1.y > p2.y && p0.x < p1.x && p1.x < p2.x)
        return kInfoBoxRightBelow;
    if (p0.y < p1.y && p1.y < p2.y && p0.x > p1.x && p1.x > p2.x)
        return kInfoBoxRightBelow;
    // Neither leg goes left of the vertex. Equal x counts, so a vertical leg also lands here.
    if (p2.x >= p1.x && p0.x >= p1.x)
        return kInfoBoxLeftAbove;
    if (p1.x > p2.x && p1.x > p0.x)
        return kInfoBoxRightAbove;
    if (p1.y > p2.y && p1.y > p0.y)
        return kInfoBoxRightBelow;
    return kInfoBoxRightAbove;
}

// Chooses a place for a box that overlaps none of the taken ones. It lists candidates around both
// the wanted place and its mirror image, drops those that hit a taken box, and returns the best
// ranked. With nothing own and no bounds, wanted {0,0,10,10} against taken {5,5,20,20} moves up to
// {0,-6,10,4}, provided the other side is farther away.
FloatRect PlaceInfoBoxClear(const FloatRect& wanted, const FloatRect& otherSide, const std::vector<FloatRect>& taken,
                            const FloatRect& bounds, const FloatRect& own)
{
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    const auto overlaps = [](const FloatRect& a, const FloatRect& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    const auto clear = [&](const FloatRect& r) {
        return std::none_of(taken.begin(), taken.end(), [&](const FloatRect& t) { return overlaps(r, t); });
    };
    // Empty bounds mean no limit: every place then counts as inside, and nothing is clamped.
    const bool bounded = bounds.right > bounds.left && bounds.bottom > bounds.top;
    const auto inside = [&](const FloatRect& r) {
        return !bounded ||
               (r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right && r.bottom <= bounds.bottom);
    };
    // The wanted place is kept even where it covers the annotation's own shape; own matters only
    // once the box has to move.
    if (clear(wanted) && inside(wanted))
        return wanted;
    const float w = wanted.right - wanted.left;
    const float h = wanted.bottom - wanted.top;
    constexpr float kApart = 1.0f;
    struct Candidate {
        FloatRect box;
        bool sideways; // pushed sideways into the view, over its anchor
    };
    std::vector<Candidate> candidates;
    const auto withTop = [&](const FloatRect& r, float top) { return FloatRect{r.left, top, r.right, top + h}; };
    const auto withLeft = [&](const FloatRect& r, float left) { return FloatRect{left, r.top, left + w, r.bottom}; };
    const bool hasOwn = own.right > own.left && own.bottom > own.top;
    // Places just past the shape are tried as those past another box are.
    std::vector<FloatRect> obstacles = taken;
    if (hasOwn)
        obstacles.push_back(own);
    for (const FloatRect& base : {wanted, otherSide}) {
        std::vector<FloatRect> bases{base};
        // The box must fit the height, or the upper limit passed to std::clamp would lie below the
        // lower one, which it does not allow. The width is checked in the same way further down.
        if (bounded && h <= bounds.bottom - bounds.top)
            bases.push_back(withTop(base, std::clamp(base.top, bounds.top, bounds.bottom - h)));
        // Each base is tried as it is, then moved just past each obstacle on all four sides, one
        // axis at a time. For an obstacle from 10 to 40 and a box 20 high, the tops tried are 41
        // and 10 - 1 - 20 = -11.
        for (const FloatRect& b : bases) {
            candidates.push_back({b, false});
            for (const FloatRect& t : obstacles) {
                for (const float top : {t.bottom + kApart, t.top - kApart - h})
                    candidates.push_back({withTop(b, top), false});
                for (const float left : {t.right + kApart, t.left - kApart - w})
                    candidates.push_back({withLeft(b, left), false});
            }
            if (bounded && w <= bounds.right - bounds.left)
                candidates.push_back({withLeft(b, std::clamp(b.left, bounds.left, bounds.right - w)), true});
        }
    }
    // Sum of the horizontal and vertical shifts from the wanted corner; the size is the same for
    // all candidates.
    const auto distance = [&](const FloatRect& r) {
        return std::fabs(r.left - wanted.left) + std::fabs(r.top - wanted.top);
    };
    // Points into candidates, which must not grow from here on, since a reallocation would leave
    // it dangling.
    const Candidate* best = nullptr;
    // Tuples compare field by field and false sorts before true, so an earlier field outweighs all
    // later ones, whatever the distance.
    const auto rank = [&](const Candidate& c) {
        // Whole in the view first, then off its own shape, then beside the
        // anchor, then nearest.
        return std::tuple(!inside(c.box), hasOwn && overlaps(c.box, own), c.sideways, distance(c.box));
    };
    // Overlap with a taken box excludes a candidate, while leaving the view or covering the own
    // shape only lowers its rank. On a tie the earlier candidate stays, which favours the wanted
    // side over the other.
    for (const Candidate& c : candidates)
        if (clear(c.box) && (!best || rank(c) < rank(*best)))
            best = &c;
    // When every candidate hits a taken box, the box stays at the wanted place and overlaps.
    return best ? best->box : wanted;
}

// Without a mapping the coordinates pass through unchanged here and in the two functions below, so
// image and target coordinates are then the same.
FloatPoint CPainterGraphicsImpl::MapToTarget(FloatPoint p) const
{
    if (m_mapping)
        m_mapping->ImageToTarget(p);
    return p;
}

FloatRect CPainterGraphicsImpl::MapToTarget(FloatRect r) const
{
    if (m_mapping)
        m_mapping->ImageToTarget(r);
    return r;
}

FloatRect CPainterGraphicsImpl::MapToImage(FloatRect r) const
{
    if (m_mapping)
        m_mapping->TargetToImage(r);
    return r;
}

void CPainterGraphicsImpl::PrepareText(QPainter& painter) const
{
    if (m_outputMode)
        return;
    painter.setRenderHint(QPainter::TextAntialiasing, true);
}

// How far a control point's cross reaches from its point, with its pen.
constexpr qreal kHandleReach = 5.0;

// Draws the text box of an annotation anchored at (x, y) in target pixels, and reports whether it
// was drawn. The text is measured first, since the placements depend on its size. The corner then
// comes from the user's stored point if there is one, or from the placement code, moved aside for
// boxes drawn earlier. The final rectangle is remembered in m_placedBoxes and stored in the
// annotation.
bool CPainterGraphicsImpl::DrawInfoBox(QPainter& painter, IDrawnAnnotation& a, const QString& text, float x, float y,
                                       COLORREF color, bool selected, int placement, const QRectF& shape)
{
    if (text.isEmpty())
        return false;
    // Visibility 0 hides all boxes and 2 shows those of selected annotations only; other values
    // show them.
    const InfoBoxStyle style = CurrentInfoBoxStyle();
    if (style.visibility == 0 || (style.visibility == 2 && !selected))
        return false;
    PrepareText(painter);

    LogFont lf;
    MakeOverlayLogFont(lf, style.textPoints, 1.0);
    painter.setFont(FontFromLogFont(lf));
    const QRectF measured = MeasureText(painter, text, x, y);

    // The 3 pixels are a margin of 1.5 on each side of the text.
    const qreal w = measured.width() + 3.0;
    const qreal h = measured.height() + 3.0;
    // The box's top-left corner for a placement.
    const auto at = [&](int code) {
        // The offsets start from the box drawn right over the anchor, margin included. With the
        // anchor at (100, 50) and text of 40 x 12, the box is 43 x 15, and centred on the right it
        // starts at 100 - 1.5 + 3 + 5 = 106.5 and 50 - 1.5 - 7.5 = 41.
        qreal left = measured.left() - 1.5;
        qreal top = measured.top() - 1.5;
        switch (code) {
        case kInfoBoxRightBelow:
            left += 3.0;
            top += 3.0;
            break;
        case kInfoBoxRightCentred:
            // Level with the anchor: clear of the handle drawn on it, which
            // would hide the first character.
            left += 3.0 + kHandleReach;
            top -= h / 2.0;
            break;
        case kInfoBoxRightAbove:
            left += 3.0;
            top -= h + 3.0;
            break;
        case kInfoBoxLeftBelow:
            left -= w + 3.0;
            top += 3.0;
            break;
        case kInfoBoxLeftCentred:
            left -= w + 3.0 + kHandleReach;
            top -= h / 2.0;
            break;
        case kInfoBoxLeftAbove:
            left -= w + 3.0;
            top -= h + 3.0;
            break;
        // A code outside the six leaves the box over the anchor, and the test further down then
        // exempts it from moving aside.
        default:
            break;
        }
        return QPointF(left, top);
    };
    const auto boxAt = [&](QPointF p) {
        return FloatRect{static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.x() + w),
                         static_cast<float>(p.y() + h)};
    };
    qreal left = at(placement).x();
    qreal top = at(placement).y();
    // The stored point is in image coordinates, so a box the user placed follows the image through
    // zoom and scrolling. It is taken as the box's top-left corner, without any search for a free
    // place.
    if (a.HasInfoBoxPoint()) {
        const FloatPoint placed = MapToTarget(a.GetInfoBoxPoint());
        left = placed.x;
        top = placed.y;
    } else if (placement >= kInfoBoxRightBelow && placement <= kInfoBoxLeftAbove) {
        // A box beside its anchor gives way to the boxes drawn before it in
        // this picture (another measurement's label or statistics) rather
        // than cover them. Where the user put a box, and a text that is the
        // annotation itself, stay.
        std::vector<FloatRect> taken;
        // The list is in order of first drawing, and the loop stops at this annotation's own
        // entry. A box drawn again therefore yields only to those before it; if it also yielded to
        // later ones, two boxes could keep pushing each other away.
        for (const PlacedBox& placed : m_placedBoxes) {
            if (placed.annotation == &a)
                break;
            taken.push_back(placed.box);
        }
        // The view limits where the box may go only while its anchor is in
        // it: a measurement scrolled out of sight keeps its box with it.
        FloatRect bounds = m_mapping ? Normalised(m_mapping->GetTargetRect()) : FloatRect{};
        if (x < bounds.left || x > bounds.right || y < bounds.top || y > bounds.bottom)
            bounds = {};
        // The same place mirrored to the anchor's other side.
        const int otherSide = placement <= kInfoBoxRightAbove ? placement + 3 : placement - 3;
        // The shape and the handles drawn on its points, which a box moved
        // aside must not cover (the statistics over their own region).
        FloatRect own{};
        // An empty shape leaves own empty too, which PlaceInfoBoxClear reads as nothing to keep
        // off.
        if (!shape.isEmpty()) {
            // The shape is the bare geometry without its pen, so half the thickness is added to
            // the handle's reach: with a thickness of 4 the margin is 5 + 2 = 7 pixels.
            const qreal reach = kHandleReach + a.GetThickness() / 2.0;
            const QRectF r = shape.adjusted(-reach, -reach, reach, reach);
            own = {static_cast<float>(r.left()), static_cast<float>(r.top()), static_cast<float>(r.right()),
                   static_cast<float>(r.bottom())};
        }
        // The mirrored placement relies on the codes being numbered as three on the right followed
        // by the same three on the left. Changing their order would break both the step of 3 and
        // the range test above.
        const FloatRect moved = PlaceInfoBoxClear(boxAt(at(placement)), boxAt(at(otherSide)), taken, bounds, own);
        left = moved.left;
        top = moved.top;
    }
    // An annotation is entered once, with the box of its first drawing; later drawings leave both
    // the entry and its place in the order as they are. Boxes placed by the user are entered as
    // well, so that later ones avoid them.
    const bool known = std::any_of(m_placedBoxes.begin(), m_placedBoxes.end(),
                                   [&](const PlacedBox& placed) { return placed.annotation == &a; });
    if (!known)
        m_placedBoxes.push_back({&a,
                                 {static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + w),
                                  static_cast<float>(top + h)}});

    const QRectF box(left, top, w, h);
    // In output mode the background and the selection frame are left out and only the text is
    // drawn.
    if (!m_outputMode) {
        painter.fillRect(box, ColorFromColorRef(color, kInfoBoxFillAlpha));
        if (selected) {
            painter.setPen(QPen(ColorFromColorRef(style.handleColor), 2.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
        }
    }
    painter.setPen(ColorFromColorRef(style.textColor));
    // Half the margin on each side brings the text back to the middle of its box.
    DrawTextAt(painter, text, left + 1.5, top + 1.5);

    // Converted back to image coordinates, the system in which the annotation's points and
    // rectangles are read here.
    a.StoreInfoBoxRect(MapToImage({static_cast<float>(left), static_cast<float>(top), static_cast<float>(left + w),
                                   static_cast<float>(top + h)}));
    return true;
}

// Common path of rectangle, filled rectangle and ellipse. It returns false for a missing
// annotation or one too small to draw, but true when there is no surface to draw on.
bool CPainterGraphicsImpl::DrawBox(IDrawnAnnotation* a, bool selected, BoxKind kind)
{
    if (!a)
        return false;
    const FloatRect r = Normalised(MapToTarget(a->GetRect()));
    const float w = r.right - r.left;
    const float h = r.bottom - r.top;
    // Sizes are judged after mapping, so the same ellipse can vanish when zoomed out: both its
    // sides must reach 3 target pixels. Rectangles need only more than a rounding error on each
    // side.
    if (kind == BoxKind::Ellipse ? (w < kMinEllipseExtent || h < kMinEllipseExtent)
                                 : (w <= kTinyExtent || h <= kTinyExtent))
        return false;
    Surface s(*this, false);
    if (!s)
        return true;
    const QRectF rect(r.left, r.top, w, h);
    // A filled box ends here, with neither outline nor text.
    if (kind == BoxKind::Filled) {
        s->fillRect(rect, ColorFromColorRef(a->GetColor(), a->GetOpacity()));
        return true;
    }
    QPen pen = AnnotationPen(*a);
    if (kind == BoxKind::Outline)
        pen.setJoinStyle(Qt::RoundJoin);
    s->setPen(pen);
    s->setBrush(Qt::NoBrush);
    if (kind == BoxKind::Ellipse)
        s->drawEllipse(rect);
    else
        s->drawRect(rect);
    // Anchored at the lower right corner; the shape is passed so that a box that has to move keeps
    // off it.
    DrawInfoBox(*s, *a, a->GetText(), r.right, r.bottom, a->GetColor(), selected, kInfoBoxRightCentred, rect);
    return true;
}

bool CPainterGraphicsImpl::DrawRectangle(IDrawnAnnotation* a, bool selected)
{
    return DrawBox(a, selected, BoxKind::Outline);
}

bool CPainterGraphicsImpl::FillRectangle(IDrawnAnnotation* a)
{
    return DrawBox(a, false, BoxKind::Filled);
}

bool CPainterGraphicsImpl::DrawEllipse(IDrawnAnnotation* a, bool selected)
{
    return DrawBox(a, selected, BoxKind::Ellipse);
}

// Draws distances, calibration lines and arrows, which share the line and differ in the arrow's
// head and the calibration's lack of a text box.
bool CPainterGraphicsImpl::DrawLineKind(IDrawnAnnotation* a, bool selected, LineKind kind)
{
    if (!a)
        return false;
    Surface s(*this, false);
    // With no surface a calibration reports failure while the other kinds report success.
    if (!s)
        return kind != LineKind::Calibration;
    // Not normalised, unlike in DrawBox: left/top is the start and right/bottom the end, and
    // sorting the edges would change the line's slope and the arrow's direction.
    const FloatRect r = a->GetRect();
    const FloatPoint p0 = MapToTarget(FloatPoint{r.left, r.top});
    const FloatPoint p1 = MapToTarget(FloatPoint{r.right, r.bottom});
    const QPen pen = RoundPen(*a);

    QPainterPath path;
    if (kind == LineKind::Arrow) {
        const float dx = p1.x - p0.x;
        const float dy = p1.y - p0.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        // A line of no length has no direction for a head: it shows as its
        // round-capped dot alone.
        if (d > 0.0f && std::isfinite(d)) {
            // The thickness is cut to a whole number, and the head is an equilateral triangle
            // before rounding. For thickness 2 and a line from (0,0) to (100,0), length is 8, t is
            // about 0.139 and u is 0.04. The base centre falls at trunc(100 - 13.86) = 86, and its
            // corners at (86, 4) and (86, -4).
            const float length = 4.0f * static_cast<float>(static_cast<int>(a->GetThickness()));
            const float t = length / (std::tan(0.5235988f) * d);
            const float u = length / (2.0f * d);
            const float bx = std::trunc(p1.x - t * dx);
            const float by = std::trunc(p1.y - t * dy);
            QPolygonF head;
            head << ToQt(p1) << QPointF(bx - u * dy, by + u * dx) << QPointF(bx + u * dy, by - u * dx);
            path.addPolygon(head);
            path.closeSubpath();
        }
    }
    path.moveTo(ToQt(p0));
    path.lineTo(ToQt(p1));
    s->strokePath(path, pen);
    // The path holds head and shaft, but the shaft encloses no area, so the fill colours the head
    // alone.
    if (kind == LineKind::Arrow)
        s->fillPath(path, pen.color());
    if (kind == LineKind::Calibration)
        return true;
    // The right-hand end carries the text, so that the box to its right stays off the line. For a
    // vertical line this is the start.
    const FloatPoint anchor = p1.x > p0.x ? p1 : p0;
    DrawInfoBox(*s, *a, a->GetText(), anchor.x, anchor.y, a->GetColor(), selected, kInfoBoxRightCentred,
                path.boundingRect());
    return true;
}

bool CPainterGraphicsImpl::DrawDistance(IDrawnAnnotation* a, bool selected)
{
    return DrawLineKind(a, selected, LineKind::Distance);
}

bool CPainterGraphicsImpl::DrawCalibration(IDrawnAnnotation* a)
{
    return DrawLineKind(a, false, LineKind::Calibration);
}

bool CPainterGraphicsImpl::DrawArrow(IDrawnAnnotation* a, bool selected)
{
    return DrawLineKind(a, selected, LineKind::Arrow);
}

// Reads the first count points and maps them to the target. A point the annotation cannot give
// stays empty at its own index, so callers can still tell which one is missing.
std::vector<std::optional<FloatPoint>> CPainterGraphicsImpl::MappedPoints(const IDrawnAnnotation& a,
                                                                          std::size_t count) const
{
    std::vector<std::optional<FloatPoint>> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        FloatPoint p;
        if (a.GetPoint(i, p))
            out[i] = MapToTarget(p);
    }
    return out;
}

// Draws the legs p0-p1 and p1-p2, with p1 as the vertex. A leg missing one of its points is
// skipped, so an angle still being drawn shows what it has; the text needs all three points.
bool CPainterGraphicsImpl::DrawAngle(IDrawnAnnotation* a, bool selected)
{
    if (!a)
        return false;
    Surface s(*this, false);
    if (!s)
        return true;
    const auto p = MappedPoints(*a, 3);
    QPainterPath path;
    if (p[0] && p[1]) {
        path.moveTo(ToQt(*p[0]));
        path.lineTo(ToQt(*p[1]));
    }
    if (p[1] && p[2]) {
        // The second leg joins the first at the vertex, so the corner is one join.
        if (path.isEmpty())
            path.moveTo(ToQt(*p[1]));
        path.lineTo(ToQt(*p[2]));
    }
    s->strokePath(path, RoundPen(*a));
    if (p[0] && p[1] && p[2])
        DrawInfoBox(*s, *a, a->GetText(), p[1]->x, p[1]->y, a->GetColor(), selected,
                    AnglePlacement(*p[0], *p[1], *p[2]), path.boundingRect());
    return true;
}

// Draws two separate lines, points 0-1 and 2-3, each as soon as both its ends exist. The dashed
// connection and the text wait for all four points.
bool CPainterGraphicsImpl::DrawCobbAngle(IDrawnAnnotation* a, bool selected)
{
    if (!a)
        return false;
    Surface s(*this, false);
    if (!s)
        return true;
    const auto p = MappedPoints(*a, 4);
    QPen pen = RoundPen(*a);
    QPainterPath lines;
    for (std::size_t i = 0; i < 4; i += 2) {
        if (p[i] && p[i + 1]) {
            lines.moveTo(ToQt(*p[i]));
            lines.lineTo(ToQt(*p[i + 1]));
        }
    }
    s->strokePath(lines, pen);
    if (!(p[0] && p[1] && p[2] && p[3]))
        return true;
    const QPointF m1 = (ToQt(*p[0]) + ToQt(*p[1])) / 2.0;
    const QPointF m2 = (ToQt(*p[2]) + ToQt(*p[3])) / 2.0;
    // With a pen 2 pixels wide the dashes are 20 pixels long and the gaps 10. Set after the two
    // lines are stroked, so that those stay solid.
    pen.setDashPattern({10.0, 5.0, 10.0, 5.0}); // in pen widths
    s->setPen(pen);
    s->drawLine(m1, m2);
    // The box hangs on the end of the first line and is placed as for an angle made of the first
    // three points. The dashed line joins midpoints, so it lies within the bounds of the two lines
    // and needs no room of its own.
    DrawInfoBox(*s, *a, a->GetText(), p[1]->x, p[1]->y, a->GetColor(), selected, AnglePlacement(*p[0], *p[1], *p[2]),
                lines.boundingRect());
    return true;
}

bool CPainterGraphicsImpl::DrawFreeHand(IDrawnAnnotation* a, bool selected)
{
    if (!a)
        return false;
    const std::size_t n = a->GetPointCount();
    // Fewer than three points draw nothing, yet count as success.
    if (n < 3)
        return true;
    Surface s(*this, false);
    if (!s)
        return true;
    QPolygonF line;
    for (std::size_t i = 0; i < n; ++i) {
        FloatPoint p; // an unreadable point counts as the origin
        a->GetPoint(i, p);
        line << ToQt(MapToTarget(p));
    }
    s->setPen(RoundPen(*a));
    s->setBrush(Qt::NoBrush);
    // The line is left open between the last point and the first; the text is anchored at the last
    // one.
    s->drawPolyline(line);
    DrawInfoBox(*s, *a, a->GetText(), line.back().x(), line.back().y(), a->GetColor(), selected, kInfoBoxRightCentred,
                line.boundingRect());
    return true;
}

// Draws a chain of cubic Bezier segments through the points. Entry i of first and second holds the
// two control points of the segment that leaves point i. Unlike most shapes here, it returns false
// when there is no surface.
bool CPainterGraphicsImpl::DrawCurve(IDrawnAnnotation* a, bool selected)
{
    if (!a)
        return false;
    std::vector<FloatPoint> points, first, second;
    a->GetCurveData(points, first, second);
    const std::size_t n = points.size();
    // Both control lists must be as long as the points even for an open curve, which leaves their
    // last entries unused. The closing segment reads index n - 1 and relies on this check.
    if (n == 0 || first.size() < n || second.size() < n)
        return false;
    Surface s(*this, false);
    if (!s)
        return false;
    auto at = [this](FloatPoint p) { return ToQt(MapToTarget(p)); };
    QPainterPath path(at(points[0]));
    for (std::size_t i = 1; i < n; ++i)
        path.cubicTo(at(first[i - 1]), at(second[i - 1]), at(points[i]));
    // Four points give three segments, and the closing one leads from the fourth back to the
    // first. Two points or fewer are not closed.
    if (a->HasClosingSegment() && n > 2)
        path.cubicTo(at(first[n - 1]), at(second[n - 1]), at(points[0]));
    s->strokePath(path, RoundPen(*a));
    const QPointF anchor = at(points[0]);
    DrawInfoBox(*s, *a, a->GetText(), static_cast<float>(anchor.x()), static_cast<float>(anchor.y()), a->GetColor(),
                selected, kInfoBoxLeftCentred, path.boundingRect());
    return true;
}

// Draws the comment as text in the annotation's own format. Only the top-left corner of the stored
// rectangle is used; its size is replaced by that of the text as laid out now.
bool CPainterGraphicsImpl::DrawText(IDrawnAnnotation* a, bool selected)
{
    if (!a)
        return false;
    Surface s(*this, false);
    if (!s)
        return true;
    PrepareText(*s);
    const FloatRect r = Normalised(MapToTarget(a->GetRect()));
    const settings::CharFormat format = a->GetCharFormat() ? *a->GetCharFormat() : settings::CharFormat{};

    // The size follows the zoom and is laid out at 96 pixels per inch
    // whatever the device, so a text box covers the same part of the image
    // on screen, in exports and on paper.
    const float scale = m_mapping ? m_mapping->GetScale() : 1.0f;
    // The height is in twentieths of a point and is cut to whole points before scaling. A yHeight
    // of 240 at scale 1.5 gives 12 * 1.5 * 100 = 1800 hundredths, and 1800 * 96 / 7200 = 24
    // pixels. The clamp keeps an extreme zoom within the range of int for the cast below.
    const double hundredths =
        std::clamp(static_cast<int>(format.yHeight * 0.05) * static_cast<double>(scale) * 100.0, -1.0e8, 1.0e8);
    LogFont lf;
    lf.height = -MulDivRound(static_cast<int>(hundredths), 96, 7200);
    lf.weight = (format.dwEffects & 1u) ? 700 : 400;
    lf.italic = (format.dwEffects & 2u) ? 1 : 0;
    lf.underline = (format.dwEffects & 4u) ? 1 : 0;
    lf.strikeOut = (format.dwEffects & 8u) ? 1 : 0;
    lf.charSet = format.bCharSet;
    lf.pitchAndFamily = format.bPitchAndFamily;
    lf.faceName = format.szFaceName;
    s->setFont(FontFromLogFont(lf));

    const QString text = a->GetComment();
    // Has to follow setFont, because the measurement reads the painter's font.
    const QRectF measured = MeasureText(*s, text, r.left, r.top);
    if (selected) {
        s->setPen(QPen(ColorFromColorRef(CurrentInfoBoxStyle().handleColor), 2.0));
        s->setBrush(Qt::NoBrush);
        s->drawRect(measured);
    }
    s->setPen(ColorFromColorRef(a->GetColor(), a->GetOpacity()));
    DrawTextAt(*s, text, r.left, r.top);
    // Written back on every drawing, so the rectangle follows changes of text, font or zoom.
    a->SetRect(MapToImage(
        {r.left, r.top, static_cast<float>(r.left + measured.width()), static_cast<float>(r.top + measured.height())}));
    return true;
}

// Draws a dot with its label to the right. Dot, gap and font are fixed in target pixels or points,
// so they do not grow with the zoom; only the position follows the image.
bool CPainterGraphicsImpl::DrawSpineLabel(IDrawnAnnotation* a, bool selected)
{
    if (!a)
        return false;
    Surface s(*this, !m_outputMode);
    if (!s)
        return true;
    PrepareText(*s);
    const FloatRect r = Normalised(MapToTarget(a->GetRect()));
    const QColor fill = selected ? ColorFromColorRef(CurrentInfoBoxStyle().handleColor)
                                 : ColorFromColorRef(a->GetColor(), a->GetOpacity());
    s->setPen(QPen(QColor(0, 0, 0, a->GetOpacity()), 1.0));
    s->setBrush(fill);
    s->drawEllipse(QRectF(r.left, r.top, kSpineDotDiameter, kSpineDotDiameter));

    QString text = a->GetComment();
    // A label without a comment still gets a visible text; the annotation's own comment is left
    // unchanged.
    if (text.isEmpty())
        text = QStringLiteral("?");
    LogFont lf;
    MakeOverlayLogFont(lf, -10, 1.0);
    s->setFont(FontFromLogFont(lf));
    const qreal x = r.left + kSpineTextOffset;
    const QRectF measured = MeasureText(*s, text, x, r.top);
    s->setPen(fill);
    // Centres the text on the dot: a text 16 high beside the dot of 10 starts at 5 - 8 = 3 pixels
    // above the dot's top.
    DrawTextAt(*s, text, x, r.top + kSpineDotDiameter / 2.0 - measured.height() / 2.0);
    // The stored rectangle runs from the dot to the end of the text but is only as high as the
    // dot. Its top-left corner stays that of the dot, from which the next drawing starts.
    a->SetRect(MapToImage({r.left, r.top, static_cast<float>(x + measured.width()), r.top + kSpineDotDiameter}));
    return true;
}

// Draws a cross on each point, given in image coordinates. The cross keeps its size at any zoom;
// highlighted is an index into points, or -1 for none.
bool CPainterGraphicsImpl::DrawControlPoints(const std::vector<FloatPoint>& points, int highlighted)
{
    Surface s(*this, false);
    if (!s)
        return true;
    const COLORREF handle = CurrentInfoBoxStyle().handleColor;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool inverted = highlighted != -1 && static_cast<int>(i) == highlighted;
        // The exclusive or flips the three colour bytes, so the highlighted handle gets the
        // complementary colour: 0x0000FF becomes 0xFFFF00.
        s->setPen(QPen(ColorFromColorRef(inverted ? (handle ^ 0x00FFFFFFu) : handle), 2.0));
        const FloatPoint p = MapToTarget(points[i]);
        constexpr qreal arm = kHandleReach - 1.0; // the pen adds one pixel
        s->drawLine(QPointF(p.x - arm, p.y), QPointF(p.x + arm, p.y));
        s->drawLine(QPointF(p.x, p.y - arm), QPointF(p.x, p.y + arm));
    }
    return true;
}

bool CPainterGraphicsImpl::DrawFocusRect(const IntRect& rect)
{
    Surface s(*this, false);
    if (!s)
        return true;
    // Black and white dots, so the band shows on any image.
    QPen white(QColor(255, 255, 255), 1.0);
    s->setPen(white);
    s->setBrush(Qt::NoBrush);
    // The rectangle is used as target pixels, without mapping. The half pixel centres the
    // one-pixel pen on a pixel row: an edge at 10.5 covers 10 to 11 instead of straddling two
    // rows.
    const QRectF band(rect.left + 0.5, rect.top + 0.5, rect.right - rect.left, rect.bottom - rect.top);
    s->drawRect(band);
    // Drawn second, over the solid white band, which shows through the gaps; in the other order
    // the white would cover the dots.
    QPen dots(QColor(0, 0, 0), 1.0, Qt::DotLine);
    s->setPen(dots);
    s->drawRect(band);
    return true;
}
