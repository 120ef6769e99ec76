/*
 * Places and paints the text laid over a picture: corner blocks, edge labels and the font scale
 * that suits the target size. Item texts are first collected per corner in an OverlayTexts, then
 * LayOutOverlay turns that into boxes without painting anything, and DrawOverlayTextsOn paints the
 * result. The layout runs in a fixed order: corner rows as if there were no labels, then the
 * labels, then side labels moved to free places, and last the rows that still collide laid out
 * again in less width. Measuring and painting must use the same font and device, since the boxes
 * are exact pixel widths.
 */
#include "graphics/OverlayDrawing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

// A COLORREF holds red in its lowest byte, so the channels are taken from the bottom up:
// 0x00FF8000 gives red 0, green 128, blue 255. The top byte is ignored; opacity comes from alpha
// alone, clamped to 0..255.
QColor ColorFromColorRef(COLORREF color, int alpha)
{
    return QColor(static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
                  static_cast<int>((color >> 16) & 0xFFu), std::clamp(alpha, 0, 255));
}

void AppendOverlayText(OverlayTexts& texts, int corner, bool noNewLine, const QString& text)
{
    if (text.isEmpty() || corner < 0 || corner > 3)
        return;
    QString& target = texts.corners[corner];
    // The separator goes in front of the new item and not behind the old one, so a corner never
    // ends in a stray break that the layout would count as an extra row. Items read in the order
    // of the calls.
    if (!target.isEmpty())
        target += noNewLine ? QStringLiteral(" ") : QStringLiteral("\n");
    target += text;
}

double OverlayFontScale(double width, double height, double glyphWidth, double glyphHeight)
{
    // The line count follows the height: 800 pixels give k = 0.5 and 31.5 lines. Under 400 pixels
    // k turns negative and the count keeps falling, so 200 pixels give k = -0.25 and 24.75 lines.
    const double k = height < 1200.0 ? (height - 400.0) / 800.0 : 1.0;
    const double lines = 27.0 + 9.0 * k;
    double scale = 0.0;
    bool any = false;
    // Keeps the smaller of the usable axis scales, so the text fits both ways. A 1000 x 400 target
    // with a glyph 10 wide and 16 high offers 1000 / 500 = 2 and 400 / 432 = 0.93, and 0.93 wins.
    auto consider = [&](double value) {
        if (!std::isfinite(value))
            return;
        scale = any ? std::min(scale, value) : value;
        any = true;
    };
    if (glyphWidth > 0.0 && std::isfinite(glyphWidth))
        consider(width / (50.0 * glyphWidth));
    // The line count can reach zero or less for a strongly negative height, which must not get
    // into the divisor.
    if (glyphHeight > 0.0 && std::isfinite(glyphHeight) && lines > 0.0)
        consider(height / (lines * glyphHeight));
    if (!any)
        scale = 1.0;
    return std::max(0.55, scale);
}

// Pairs the two blocks row by row and gives each pair its widths. A block with fewer lines has
// empty partners in the remaining rows, and there the other side may use the full width. For a
// single row, LayOutOverlay calls this with fromTop set, in which case bottom is not used.
std::vector<OverlayLine> LayOutCornerPair(const QFontMetricsF& metrics, const QString& leftText,
                                          const QString& rightText, int innerLeft, int innerRight, int top, int bottom,
                                          bool fromTop)
{
    std::vector<OverlayLine> lines;
    // Splitting an empty string would give one empty line, so an empty block is made an empty list
    // by hand.
    const QStringList left = leftText.isEmpty() ? QStringList() : leftText.split(QLatin1Char('\n'));
    const QStringList right = rightText.isEmpty() ? QStringList() : rightText.split(QLatin1Char('\n'));
    const int lineHeight = int(std::ceil(metrics.lineSpacing()));
    const int available = std::max(0, innerRight - innerLeft);
    const int gap = int(std::ceil(2 * metrics.averageCharWidth()));
    // Widths in whole pixels up: a width rounded down would cut the last
    // letter.
    const auto natural = [&metrics](const QString& text) { return int(std::ceil(metrics.horizontalAdvance(text))); };
    // Text that fits is returned as it is. Only text wider than its box goes through elidedText,
    // which puts the ellipsis at the right end.
    const auto fitted = [&metrics](const QString& text, int naturalWidth, int width) {
        return width >= naturalWidth ? text : metrics.elidedText(text, Qt::ElideRight, width);
    };
    const qsizetype rows = std::max(left.size(), right.size());
    for (qsizetype row = 0; row < rows; ++row) {
        // Rows count from the edge the blocks stand on.
        const qsizetype li = fromTop ? row : left.size() - 1 - row;
        const qsizetype ri = fromTop ? row : right.size() - 1 - row;
        const QString l = li >= 0 && li < left.size() ? left[li] : QString();
        const QString r = ri >= 0 && ri < right.size() ? right[ri] : QString();
        const int naturalLeft = natural(l);
        const int naturalRight = natural(r);
        int lw = naturalLeft;
        int rw = naturalRight;
        // With 200 pixels available and a gap of 10, half is 95. Widths 60 and 180 exceed the
        // room, so the left line stays whole and the right one gets 200 - 10 - 60 = 130. Widths
        // 150 and 180 are both above half and get 95 each.
        if (!l.isEmpty() && !r.isEmpty() && lw + rw + gap > available) {
            const int half = (available - gap) / 2;
            if (lw <= half)
                rw = available - gap - lw;
            else if (rw <= half)
                lw = available - gap - rw;
            else
                lw = rw = half;
        }
        // A line alone in its row can still be wider than the room, and when the room is smaller
        // than the gap the shares above come out negative; both end up inside 0..available.
        lw = std::clamp(lw, 0, available);
        rw = std::clamp(rw, 0, available);
        const int y = fromTop ? top + int(row) * lineHeight : bottom - int(row + 1) * lineHeight;
        if (!l.isEmpty())
            lines.push_back({QRect(innerLeft, y, lw, lineHeight), fitted(l, naturalLeft, lw)});
        if (!r.isEmpty())
            lines.push_back({QRect(innerRight - rw, y, rw, lineHeight), fitted(r, naturalRight, rw)});
    }
    return lines;
}

namespace {

QStringList SplitLines(const QString& text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Rectangles without area are ruled out first, so a label or line squeezed to nothing does not
// count as a collision.
bool Overlaps(const QRect& a, const QRect& b)
{
    return !a.isEmpty() && !b.isEmpty() && a.intersects(b);
}

} // namespace

OverlayLayout LayOutOverlay(const QFontMetricsF& metrics, const OverlayTexts& texts, const IntRect& target, int margin,
                            const std::vector<QRect>& keepClear)
{
    const int innerLeft = target.left + margin;
    const int innerTop = target.top + margin;
    const int innerRight = target.right - margin;
    const int innerBottom = target.bottom - margin;
    const int lineHeight = int(std::ceil(metrics.lineSpacing()));
    const int gap = int(std::ceil(metrics.averageCharWidth()));

    // The corner lines row by row, each row as it stands without labels.
    struct Row {
        // The unsplit texts are kept next to the laid out lines, because a row that gives way is
        // laid out again from the full text and not from one already shortened.
        QString left, right;
        int y = 0;
        std::vector<OverlayLine> lines;
    };
    std::vector<Row> rows;
    for (const bool top : {true, false}) {
        const QStringList left = SplitLines(texts.corners[top ? kCornerTopLeft : kCornerBottomLeft]);
        const QStringList right = SplitLines(texts.corners[top ? kCornerTopRight : kCornerBottomRight]);
        const qsizetype count = std::max(left.size(), right.size());
        for (qsizetype row = 0; row < count; ++row) {
            // Rows count from the edge the blocks stand on.
            const qsizetype li = top ? row : left.size() - 1 - row;
            const qsizetype ri = top ? row : right.size() - 1 - row;
            Row r;
            r.left = li >= 0 && li < left.size() ? left[li] : QString();
            r.right = ri >= 0 && ri < right.size() ? right[ri] : QString();
            r.y = top ? innerTop + int(row) * lineHeight : innerBottom - int(row + 1) * lineHeight;
            r.lines = LayOutCornerPair(metrics, r.left, r.right, innerLeft, innerRight, r.y, r.y + lineHeight, true);
            rows.push_back(std::move(r));
        }
    }

    OverlayLayout layout;
    const int width = target.Width();
    const int height = target.Height();
    // Points at the label boxes inside layout, null where there is no label. Moving a side label
    // through these pointers therefore changes the result itself, and the later row pass sees the
    // new position.
    QRect* rects[4] = {};
    for (int i = 0; i < 4; ++i) {
        layout.labels[i].text = texts.labels[i];
        if (texts.labels[i].isEmpty())
            continue;
        const int w = int(std::ceil(metrics.horizontalAdvance(texts.labels[i])));
        const int x = i == 0 ? innerLeft : i == 2 ? innerRight - w : target.left + (width - w) / 2;
        const int y = i == 1 ? innerTop : i == 3 ? innerBottom - lineHeight : target.top + (height - lineHeight) / 2;
        layout.labels[i].rect = QRect(x, y, w, lineHeight);
        rects[i] = &layout.labels[i].rect;
    }

    // A side label that meets a corner line, or a box drawn on the picture,
    // moves to the nearest free place between the blocks, when the view
    // leaves one.
    for (const int side : {0, 2}) {
        if (!rects[side])
            continue;
        QRect& label = *rects[side];
        // Only obstacles that share some column with the label matter, as the label moves straight
        // up or down. QRect::right() is the last pixel inside the box, hence the inclusive
        // comparison.
        const auto across = [&](const QRect& r) { return r.left() <= label.right() && label.left() <= r.right(); };
        std::vector<QRect> texts;
        for (const Row& row : rows)
            for (const OverlayLine& line : row.lines)
                if (across(line.rect))
                    texts.push_back(line.rect);
        for (const int edge : {1, 3})
            if (rects[edge])
                texts.push_back(*rects[edge]);
        std::vector<QRect> all = texts;
        for (const QRect& box : keepClear)
            if (across(box))
                all.push_back(box);
        // Returns the label's own y if that is free, otherwise the closest free y, or nothing. The
        // closest free place always touches an obstacle, so it is enough to try directly below and
        // directly above each one.
        const auto nearestFree = [&](const std::vector<QRect>& obstacles) -> std::optional<int> {
            const auto freeAt = [&](int y) {
                const QRect moved(label.x(), y, label.width(), label.height());
                return std::none_of(obstacles.begin(), obstacles.end(),
                                    [&](const QRect& o) { return Overlaps(o, moved); });
            };
            if (freeAt(label.y()))
                return label.y();
            std::optional<int> best;
            // A label at y 100, 20 high, over an obstacle from 90 to 130 can go to 130 or to 70.
            // Both are 30 away, and because the comparison is strict the first one tried, below,
            // is kept. Places outside the inner area are refused.
            for (const QRect& o : obstacles)
                for (const int y : {o.y() + o.height(), o.y() - label.height()})
                    if (y >= innerTop && y + label.height() <= innerBottom && freeAt(y) &&
                        (!best || std::abs(y - label.y()) < std::abs(*best - label.y())))
                        best = y;
            return best;
        };
        // Clear of the texts at least: a box it cannot avoid is still better
        // than a corner line run over.
        std::optional<int> best = nearestFree(all);
        if (!best)
            best = nearestFree(texts);
        if (best)
            label.moveTop(*best);
    }

    // Rows that still meet a label give way to it.
    for (Row& row : rows) {
        // The band is the whole row, wider than the texts in it. Once one text meets a label, the
        // row's limits respect every label that crosses the band, so a re-laid line does not run
        // into another one.
        const QRect band(innerLeft, row.y, std::max(0, innerRight - innerLeft), lineHeight);
        const bool meets = std::any_of(row.lines.begin(), row.lines.end(), [&](const OverlayLine& line) {
            return std::any_of(std::begin(rects), std::end(rects),
                               [&](const QRect* r) { return r && Overlaps(*r, line.rect); });
        });
        if (!meets)
            continue;
        int lo = innerLeft;
        int hi = innerRight;
        if (rects[0] && Overlaps(*rects[0], band))
            lo = std::max(lo, rects[0]->x() + rects[0]->width() + gap);
        if (rects[2] && Overlaps(*rects[2], band))
            hi = std::min(hi, rects[2]->x() - gap);
        const QRect* middle = nullptr;
        for (const int edge : {1, 3})
            if (rects[edge] && Overlaps(*rects[edge], band))
                middle = rects[edge];
        // A centred label splits the row in two, so each side is laid out by itself up to one gap
        // from the label. With the label at x 90, 20 wide, and a gap of 5, the left text ends at
        // 85 and the right one starts at 115. The max and min keep a side without room at width
        // zero.
        if (middle) {
            row.lines = LayOutCornerPair(metrics, row.left, QString(), lo, std::max(lo, middle->x() - gap), row.y,
                                         row.y + lineHeight, true);
            const int start = std::min(hi, middle->x() + middle->width() + gap);
            for (OverlayLine& line :
                 LayOutCornerPair(metrics, QString(), row.right, start, hi, row.y, row.y + lineHeight, true))
                row.lines.push_back(std::move(line));
        } else {
            row.lines =
                LayOutCornerPair(metrics, row.left, row.right, lo, std::max(lo, hi), row.y, row.y + lineHeight, true);
        }
        // No room at all leaves nothing to read: leave the line out.
        std::erase_if(row.lines, [](const OverlayLine& line) { return line.rect.width() <= 0 || line.text.isEmpty(); });
    }
    for (Row& row : rows)
        for (OverlayLine& line : row.lines)
            layout.lines.push_back(std::move(line));
    return layout;
}

void DrawOverlayTextsOn(QPainter& painter, const IntRect& target, int margin, const OverlayTexts& texts,
                        const QFont& font, const QColor& color, const std::vector<QRect>& keepClear)
{
    // The caller's font, pen and background mode come back with the restore at the end.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetricsF exact(font, painter.device());
    // The layout gives the top of each box, while drawText at a point expects the baseline, so
    // every text is lowered by the ascent.
    const int ascent = qRound(exact.ascent());
    const OverlayLayout layout = LayOutOverlay(exact, texts, target, margin, keepClear);
    // Not clipped to their boxes: a whole line's last glyph may overhang its
    // advance by a pixel.
    for (const OverlayLine& line : layout.lines)
        painter.drawText(line.rect.topLeft() + QPoint(0, ascent), line.text);
    for (const OverlayLine& label : layout.labels)
        if (!label.text.isEmpty())
            painter.drawText(label.rect.topLeft() + QPoint(0, ascent), label.text);
    painter.restore();
}
