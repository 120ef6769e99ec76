#include "graphics/OverlayDrawing.h"

#include <QFontMetrics>
#include <QPainter>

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

    DrawBlock(painter, metrics, texts.corners[kCornerTopLeft], Qt::AlignLeft,
              [&](const QSize&) { return QPoint(innerLeft, innerTop); });
    DrawBlock(painter, metrics, texts.corners[kCornerTopRight], Qt::AlignRight,
              [&](const QSize& s) { return QPoint(innerRight - s.width(), innerTop); });
    DrawBlock(painter, metrics, texts.corners[kCornerBottomLeft], Qt::AlignLeft,
              [&](const QSize& s) { return QPoint(innerLeft, innerBottom - s.height()); });
    DrawBlock(painter, metrics, texts.corners[kCornerBottomRight], Qt::AlignRight,
              [&](const QSize& s) { return QPoint(innerRight - s.width(), innerBottom - s.height()); });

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
