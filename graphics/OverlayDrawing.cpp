#include "graphics/OverlayDrawing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>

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
    if (!target.isEmpty())
        target += noNewLine ? QStringLiteral(" ") : QStringLiteral("\n");
    target += text;
}

double OverlayFontScale(double width, double height, double glyphWidth, double glyphHeight)
{
    const double k = height < 1200.0 ? (height - 400.0) / 800.0 : 1.0;
    const double lines = 27.0 + 9.0 * k;
    double scale = 0.0;
    bool any = false;
    auto consider = [&](double value) {
        if (!std::isfinite(value))
            return;
        scale = any ? std::min(scale, value) : value;
        any = true;
    };
    if (glyphWidth > 0.0 && std::isfinite(glyphWidth))
        consider(width / (50.0 * glyphWidth));
    if (glyphHeight > 0.0 && std::isfinite(glyphHeight) && lines > 0.0)
        consider(height / (lines * glyphHeight));
    if (!any)
        scale = 1.0;
    return std::max(0.55, scale);
}

namespace {

void DrawBlock(QPainter& painter, const QFontMetrics& metrics, const QString& text, int alignment,
               const std::function<QPoint(const QSize&)>& place)
{
    if (text.isEmpty())
        return;
    const int flags = alignment | Qt::AlignTop;
    const QSize size = metrics.boundingRect(QRect(0, 0, 0, 0), flags, text).size();
    const QRect rect(place(size), size);
    painter.drawText(rect, flags, text);
}

} // namespace

std::vector<OverlayLine> LayOutCornerPair(const QFontMetricsF& metrics, const QString& leftText,
                                          const QString& rightText, int innerLeft, int innerRight, int top, int bottom,
                                          bool fromTop)
{
    std::vector<OverlayLine> lines;
    const QStringList left = leftText.isEmpty() ? QStringList() : leftText.split(QLatin1Char('\n'));
    const QStringList right = rightText.isEmpty() ? QStringList() : rightText.split(QLatin1Char('\n'));
    const int lineHeight = int(std::ceil(metrics.lineSpacing()));
    const int available = std::max(0, innerRight - innerLeft);
    const int gap = int(std::ceil(2 * metrics.averageCharWidth()));
    // Widths in whole pixels up: a width rounded down would cut the last
    // letter.
    const auto natural = [&metrics](const QString& text) { return int(std::ceil(metrics.horizontalAdvance(text))); };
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
        if (!l.isEmpty() && !r.isEmpty() && lw + rw + gap > available) {
            const int half = (available - gap) / 2;
            if (lw <= half)
                rw = available - gap - lw;
            else if (rw <= half)
                lw = available - gap - rw;
            else
                lw = rw = half;
        }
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

void DrawOverlayTextsOn(QPainter& painter, const IntRect& target, int margin, const OverlayTexts& texts,
                        const QFont& font, const QColor& color)
{
    const int innerLeft = target.left + margin;
    const int innerTop = target.top + margin;
    const int innerRight = target.right - margin;
    const int innerBottom = target.bottom - margin;
    const int width = target.Width();
    const int height = target.Height();

    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics metrics(font, painter.device());

    const QFontMetricsF exact(font, painter.device());
    for (const bool top : {true, false}) {
        const int left = top ? kCornerTopLeft : kCornerBottomLeft;
        const int right = top ? kCornerTopRight : kCornerBottomRight;
        for (const OverlayLine& line : LayOutCornerPair(exact, texts.corners[left], texts.corners[right], innerLeft,
                                                        innerRight, innerTop, innerBottom, top))
            // Not clipped to the box: a whole line's last glyph may overhang
            // its advance by a pixel.
            painter.drawText(line.rect.topLeft() + QPoint(0, qRound(exact.ascent())), line.text);
    }

    // Labels: centred on the whole target, against the inner edges.
    DrawBlock(painter, metrics, texts.labels[1], Qt::AlignHCenter,
              [&](const QSize& s) { return QPoint(target.left + (width - s.width()) / 2, innerTop); });
    DrawBlock(painter, metrics, texts.labels[3], Qt::AlignHCenter,
              [&](const QSize& s) { return QPoint(target.left + (width - s.width()) / 2, innerBottom - s.height()); });
    DrawBlock(painter, metrics, texts.labels[0], Qt::AlignLeft,
              [&](const QSize& s) { return QPoint(innerLeft, target.top + (height - s.height()) / 2); });
    DrawBlock(painter, metrics, texts.labels[2], Qt::AlignRight,
              [&](const QSize& s) { return QPoint(innerRight - s.width(), target.top + (height - s.height()) / 2); });
    painter.restore();
}
