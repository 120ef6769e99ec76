#pragma once
// Layout of the overlay: texts in the four corners, orientation labels at the
// four edges, a font that scales with the target.
#include "graphics/GeometryTypes.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QRect>
#include <QString>

#include <vector>

class QPainter;

enum OverlayCorner : int {
    kCornerTopLeft = 0,
    kCornerTopRight = 1,
    kCornerBottomLeft = 2,
    kCornerBottomRight = 3,
};

struct OverlayTexts {
    QString corners[4]; // by OverlayCorner
    QString labels[4];  // orientation labels: left, top, right, bottom
};

// Appends one item's text to its corner: nothing for an empty text or a
// corner outside 0..3; a space (noNewLine) or a line break before it when the
// corner already holds text.
void AppendOverlayText(OverlayTexts& texts, int corner, bool noNewLine, const QString& text);

// Overlay font scale for a target of width x height pixels, given the width
// of the glyph "A" (its black box) and the text height at scale 1: 50 glyphs
// fill the width and 27 lines (at 400 pixels, growing to 36 at 1200 and
// more) fill the height; never below 0.55. A glyph that measured zero or
// less leaves its axis out (and gives 1 when neither axis is usable).
double OverlayFontScale(double width, double height, double glyphWidth, double glyphHeight);

// One line of a corner block as it is drawn: its box and its text (cut
// with "..." where it had to give way).
struct OverlayLine {
    QRect rect;
    QString text;
};
// The lines of the two corner blocks of one edge (top when `fromTop`, else
// bottom) between `innerLeft` and `innerRight`: lines that share a row and
// together are wider than the room keep a gap of two average characters,
// the longer shortened first; each block stands on its edge.
std::vector<OverlayLine> LayOutCornerPair(const QFontMetricsF& metrics, const QString& leftText,
                                          const QString& rightText, int innerLeft, int innerRight, int top, int bottom,
                                          bool fromTop);

// Where everything of the overlay goes inside target shrunk by margin.
struct OverlayLayout {
    std::vector<OverlayLine> lines; // the corner blocks' lines
    OverlayLine labels[4];          // as OverlayTexts::labels; empty text for none
};
// The corner blocks as LayOutCornerPair lays them out and the orientation
// labels at their edges (top and bottom centred on the target, left and right
// vertically centred). Where a label would meet a corner line in a small
// view, a side label moves up or down into free room between the blocks when
// there is some; otherwise the corner lines of that row give way, shortened
// with "..." to keep a character's gap from the label. A side label also
// keeps out of the `keepClear` boxes (the information boxes already on the
// picture) where the room between the blocks allows.
OverlayLayout LayOutOverlay(const QFontMetricsF& metrics, const OverlayTexts& texts, const IntRect& target, int margin,
                            const std::vector<QRect>& keepClear = {});

// Draws the corner texts and labels inside target shrunk by margin, in font
// and color, transparent background, as LayOutOverlay places them.
void DrawOverlayTextsOn(QPainter& painter, const IntRect& target, int margin, const OverlayTexts& texts,
                        const QFont& font, const QColor& color, const std::vector<QRect>& keepClear = {});

// QColor of a COLORREF (0x00BBGGRR) with an alpha.
QColor ColorFromColorRef(COLORREF color, int alpha = 255);
