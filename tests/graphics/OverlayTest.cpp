#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/OverlayDrawing.h"
#include "graphics/PainterGraphicsImpl.h"

#include <QFontMetricsF>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace {

TEST(OverlayText, JoiningItemsPerCorner)
{
    struct Item {
        int corner;
        bool noNewLine;
        const char* text;
    };
    const Item items[] = {
        {0, true, "first"},                                             // the first item of a corner gets no separator
        {0, false, "second"},   {0, true, "same line"}, {0, false, ""}, // empty: no empty line
        {1, false, "right"},    {4, false, "nowhere"},                  // corner outside 0..3
        {-1, false, "nowhere"}, {3, true, "br"},
    };
    OverlayTexts texts;
    for (const auto& i : items)
        AppendOverlayText(texts, i.corner, i.noNewLine, QString::fromUtf8(i.text));
    EXPECT_EQ(texts.corners[0], QStringLiteral("first\nsecond same line"));
    EXPECT_EQ(texts.corners[1], QStringLiteral("right"));
    EXPECT_EQ(texts.corners[2], QString());
    EXPECT_EQ(texts.corners[3], QStringLiteral("br"));
}

TEST(OverlayText, FontScaleFollowsTheTarget)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double w, h, a, c, expected;
    };
    const Case cases[] = {
        {4000, 400, 8, 10, 400.0 / (27 * 10)}, // 27 lines at 400 pixels
        {4000, 800, 8, 10, 800.0 / (31.5 * 10)},
        {1800, 1200, 8, 10, 1200.0 / (36 * 10)}, // 36 lines from 1200 on
        {4000, 3000, 8, 10, 3000.0 / (36 * 10)},
        {400, 4000, 8, 10, 1.0},        // 50 glyphs across
        {50, 50, 8, 10, 0.55},          // never below 0.55
        {400, 400, 0, 10, 400.0 / 270}, // an unmeasurable glyph leaves its axis out
        {400, 400, 8, 0, 1.0},
        {400, 400, 0, 0, 1.0},
        {400, 400, -1, inf, 1.0},
    };
    for (const auto& c : cases) {
        const double s = OverlayFontScale(c.w, c.h, c.a, c.c);
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_NEAR(s, c.expected, 1e-9) << c.w << "x" << c.h << " glyph " << c.a << "," << c.c;
    }
}

// Bounding box of the non-black pixels inside a region.
QRect Ink(const QImage& image, const QRect& region)
{
    QRect box;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

struct OverlayCanvas {
    CDefaultCoordsMapping mapping;
    std::unique_ptr<CGraphics> graphics;
    explicit OverlayCanvas(IntRect target, QSize size)
    {
        mapping.SetUp(static_cast<const ImageExtent*>(nullptr), target, true, 0, {});
        graphics = CGraphics::Create(nullptr, &mapping, size.width(), size.height(), false);
    }
    CPainterGraphicsImpl& Impl() { return dynamic_cast<CPainterGraphicsImpl&>(graphics->Impl()); }
    const QImage& Image() { return *dynamic_cast<QImage*>(graphics->GetPaintDevice()); }
};

TEST(OverlayText, CornersAndLabelsSitAgainstTheInnerEdges)
{
    for (int margin : {10, 0}) {
        SCOPED_TRACE(margin);
        OverlayCanvas canvas({0, 0, 400, 400}, {400, 400});
        OverlayTexts texts;
        texts.corners[0] = QStringLiteral("TOP LEFT\nLINE");
        texts.corners[1] = QStringLiteral("TR");
        texts.corners[2] = QStringLiteral("BL");
        texts.corners[3] = QStringLiteral("WL: 40 WW: 400");
        texts.labels[0] = QStringLiteral("R");
        texts.labels[1] = QStringLiteral("A");
        texts.labels[2] = QStringLiteral("L");
        texts.labels[3] = QStringLiteral("P");
        OverlayTextParams params;
        params.margin = margin;
        ASSERT_TRUE(canvas.Impl().DrawOverlayTexts(texts, params));
        const QImage& img = canvas.Image();

        const int inner = 400 - margin;
        const QRect tl = Ink(img, {0, 0, 150, 100});
        const QRect tr = Ink(img, {250, 0, 150, 100});
        const QRect bl = Ink(img, {0, 300, 150, 100});
        const QRect br = Ink(img, {200, 300, 200, 100});
        // Glyph side bearings leave a pixel or two between text box and ink.
        EXPECT_NEAR(tl.left(), margin, 3);
        EXPECT_NEAR(tl.top(), margin, 6);
        EXPECT_GT(tl.height(), 2 * (tl.height() / 3));
        EXPECT_NEAR(tr.right(), inner - 1, 3);
        EXPECT_NEAR(bl.left(), margin, 3);
        EXPECT_NEAR(bl.bottom(), inner - 1, 6);
        EXPECT_NEAR(br.right(), inner - 1, 3);
        EXPECT_NEAR(br.bottom(), inner - 1, 6);

        const QRect top = Ink(img, {150, 0, 100, 60});
        const QRect bottom = Ink(img, {150, 340, 100, 60});
        const QRect left = Ink(img, {0, 150, 60, 100});
        const QRect right = Ink(img, {340, 150, 60, 100});
        EXPECT_NEAR(top.center().x(), 200, 3);
        EXPECT_NEAR(bottom.center().x(), 200, 3);
        EXPECT_NEAR(left.center().y(), 200, 4);
        EXPECT_NEAR(right.center().y(), 200, 4);
        EXPECT_NEAR(left.left(), margin, 3);
        EXPECT_NEAR(right.right(), inner - 1, 3);
    }
}

TEST(OverlayText, TextColourFromThePassOrTheSettings)
{
    OverlayCanvas canvas({0, 0, 200, 200}, {200, 200});
    OverlayTexts texts;
    texts.corners[0] = QStringLiteral("XXXX");
    OverlayTextParams params;
    params.useTextColor = true;
    params.textColor = 0x000000FF; // red
    ASSERT_TRUE(canvas.Impl().DrawOverlayTexts(texts, params));
    const QImage& img = canvas.Image();
    int reddest = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            const QRgb c = img.pixel(x, y);
            EXPECT_EQ(qGreen(c), 0);
            reddest = std::max(reddest, qRed(c));
        }
    EXPECT_GT(reddest, 200); // antialiased strokes rarely cover a whole pixel

    params.useTextColor = false; // the overlay setting's colour, white by default
    OverlayCanvas white({0, 0, 200, 200}, {200, 200});
    ASSERT_TRUE(white.Impl().DrawOverlayTexts(texts, params));
    const QRect ink = Ink(white.Image(), {0, 0, 100, 40});
    ASSERT_FALSE(ink.isEmpty());
    bool sawWhite = false;
    for (int x = ink.left(); x <= ink.right(); ++x)
        for (int y = ink.top(); y <= ink.bottom(); ++y) {
            const QRgb c = white.Image().pixel(x, y);
            EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
            sawWhite |= qRed(c) > 200;
        }
    EXPECT_TRUE(sawWhite);
}

TEST(OverlayText, TwentySevenLinesFillA400PixelView)
{
    // A wide view 400 pixels high: the font is chosen so that 27 lines fill
    // the height; at 1200 pixels 36 lines do.
    struct Case {
        int height, lines;
    };
    for (const Case c : {Case{400, 27}, Case{1200, 36}}) {
        SCOPED_TRACE(c.height);
        OverlayCanvas canvas({0, 0, 4000, c.height}, {200, c.height});
        OverlayTexts texts;
        QStringList lines;
        for (int i = 0; i < c.lines; ++i)
            lines << QStringLiteral("Xg");
        texts.corners[0] = lines.join(QLatin1Char('\n'));
        OverlayTextParams params;
        params.margin = 0;
        ASSERT_TRUE(canvas.Impl().DrawOverlayTexts(texts, params));
        const QRect ink = Ink(canvas.Image(), {0, 0, 200, c.height});
        const double lineHeight = static_cast<double>(c.height) / c.lines;
        EXPECT_LE(ink.bottom(), c.height - 1);
        EXPECT_GT(ink.bottom(), c.height - 2.5 * lineHeight);
    }
}

TEST(OverlayText, FontGrowsWithTheViewAndStopsShrinking)
{
    // Text height at scale 1 and the scale picked for a few view sizes.
    OverlayCanvas unit({0, 0, 400, 400}, {10, 10});
    auto& impl = unit.Impl();
    LogFont lf;
    impl.MakeOverlayLogFont(lf, -1, 1.0);
    EXPECT_EQ(lf.height, -15);

    struct Case {
        IntRect target;
        double lower, upper;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, 0.55, 0.55},
        {{0, 0, 2000, 400}, 0.6, 1.2},
        {{0, 0, 4000, 1600}, 2.0, 6.0},
    };
    double previous = 0;
    for (const auto& c : cases) {
        OverlayCanvas canvas(c.target, {10, 10});
        const double s = canvas.Impl().OverlayScale();
        EXPECT_GE(s, c.lower);
        EXPECT_LE(s, c.upper);
        EXPECT_GE(s, previous);
        previous = s;
    }
    // No mapping: no target to place the text in.
    auto bare = CGraphics::Create(nullptr, nullptr, 10, 10, false);
    EXPECT_FALSE(dynamic_cast<CPainterGraphicsImpl&>(bare->Impl()).DrawOverlayTexts({}, {}));
}

} // namespace

namespace {

TEST(OverlayText, DrawsOnAWorkerThread)
{
    // Exports draw on workers: fonts and text must work off the UI thread.
    QRect ink;
    std::thread worker([&] {
        OverlayCanvas canvas({0, 0, 300, 300}, {300, 300});
        OverlayTexts texts;
        texts.corners[3] = QStringLiteral("WL: 40 WW: 400");
        OverlayTextParams params;
        if (canvas.Impl().DrawOverlayTexts(texts, params))
            ink = Ink(canvas.Image(), {150, 200, 150, 100});
    });
    worker.join();
    EXPECT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.right(), 289, 3);
}

} // namespace

// In a narrow view (half of a split screen) the lines of two corners that
// share a row no longer run into each other ("LittleEndianExplicitX: 262 px"):
// each keeps to its side with a gap between, the longer one shortened with
// "..."; lines that fit, and rows the other corner leaves free, stay whole.
TEST(OverlayText, CornerLinesSharingARowKeepApart)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    const QFontMetricsF metrics(font);
    const int gap = int(std::ceil(2 * metrics.averageCharWidth()));
    const QString transfer = QStringLiteral("LittleEndianExplicit");
    const QString cursor = QStringLiteral("X: 262 px Y: 254 px");
    struct Case {
        int width;
        bool shortened;
    };
    for (const Case& c : {Case{1000, false}, Case{330, true}, Case{200, true}}) {
        SCOPED_TRACE(c.width);
        const auto lines = LayOutCornerPair(metrics, QStringLiteral("Images: 1/12\n") + transfer,
                                            QStringLiteral("WL: 40\n") + cursor, 0, c.width, 0, 400, false);
        ASSERT_EQ(lines.size(), 4u);
        // The bottom row first: the transfer syntax beside the cursor.
        const OverlayLine& left = lines[0];
        const OverlayLine& right = lines[1];
        EXPECT_EQ(left.rect.y(), right.rect.y());
        EXPECT_GE(left.rect.left(), 0);
        EXPECT_LE(right.rect.right(), c.width);
        EXPECT_GE(right.rect.left() - left.rect.right(), gap - 1);
        EXPECT_LE(metrics.horizontalAdvance(left.text), left.rect.width() + 0.5);
        EXPECT_LE(metrics.horizontalAdvance(right.text), right.rect.width() + 0.5);
        EXPECT_EQ(left.text != transfer || right.text != cursor, c.shortened);
        // The row above: short lines keep whole.
        EXPECT_EQ(lines[2].text, QStringLiteral("Images: 1/12"));
        EXPECT_EQ(lines[3].text, QStringLiteral("WL: 40"));
        EXPECT_LT(lines[2].rect.bottom(), left.rect.top());
    }
    // A row only one corner fills keeps its whole line.
    const auto alone =
        LayOutCornerPair(metrics, transfer + QStringLiteral("\nA"), QStringLiteral("B"), 0, 300, 0, 400, true);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_EQ(alone[0].text, transfer);
}

// In a small view the orientation letters no longer run into the corner
// texts: a side letter moves into free room between the blocks, and where
// there is none, or a top or bottom letter meets a long line, the lines of
// that row give way, shortened with "...". A side letter also moves out of
// an information box drawn over its place. In a view with room, letters and
// lines stand where they always did.
TEST(OverlayText, OrientationLettersKeepClearOfCornerText)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    const QFontMetricsF metrics(font);
    const int lineHeight = int(std::ceil(metrics.lineSpacing()));
    // Four rows at the top, one at the bottom; a long first line.
    const QString corners[4] = {QStringLiteral("Patient Name Longer Than Half\nID: 12345\nStudy: CT HEAD\nSeries: 3"),
                                QStringLiteral("1/12"), QStringLiteral("WL: 40 WW: 400"), QStringLiteral("Zoom: 100%")};
    const int margin = 4;
    struct Case {
        const char* what;
        int width;
        int rows;      // the view's height in rows of text and its margins; 0: 800
        bool asAlways; // nothing collides: everything at its usual place
        bool sideMoved;
        bool rowCut;
        std::vector<QRect> boxes; // information boxes on the picture
    };
    const Case cases[] = {
        {"large view", 800, 0, true, false, false},
        {"narrow: the top letter meets the long line", 300, 0, false, false, true},
        {"short: the side letter moves between the blocks", 800, 7, false, true, false},
        {"no room between the blocks: rows give way", 300, 5, false, false, true},
        {"a box over the right letter's place: the letter moves clear of it",
         800,
         0,
         false,
         true,
         false,
         {QRect(700, 370, 96, 60)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IntRect target{0, 0, c.width, c.rows ? c.rows * lineHeight + 2 * margin : 800};
        OverlayTexts texts;
        for (int i = 0; i < 4; ++i)
            texts.corners[i] = corners[i];
        texts.labels[0] = QStringLiteral("R");
        texts.labels[1] = QStringLiteral("A");
        texts.labels[2] = QStringLiteral("L");
        texts.labels[3] = QStringLiteral("P");
        const OverlayLayout layout = LayOutOverlay(metrics, texts, target, margin, c.boxes);
        const QRect inner(target.left + margin, target.top + margin, target.Width() - 2 * margin,
                          target.Height() - 2 * margin);
        std::vector<OverlayLine> plain =
            LayOutCornerPair(metrics, texts.corners[0], texts.corners[1], inner.left(), inner.left() + inner.width(),
                             inner.top(), inner.top() + inner.height(), true);
        for (OverlayLine& line :
             LayOutCornerPair(metrics, texts.corners[2], texts.corners[3], inner.left(), inner.left() + inner.width(),
                              inner.top(), inner.top() + inner.height(), false))
            plain.push_back(line);

        bool moved = false;
        for (int i = 0; i < 4; ++i) {
            const OverlayLine& label = layout.labels[i];
            ASSERT_EQ(label.text, texts.labels[i]);
            EXPECT_TRUE(inner.contains(label.rect)) << i;
            for (const OverlayLine& line : layout.lines)
                EXPECT_FALSE(label.rect.intersects(line.rect)) << i << " " << line.text.toStdString();
            for (const QRect& box : c.boxes)
                EXPECT_FALSE(label.rect.intersects(box)) << i;
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(label.rect.intersects(layout.labels[j].rect)) << i << " " << j;
            const int home = target.top + (target.Height() - lineHeight) / 2;
            if (i % 2 == 0)
                moved = moved || label.rect.y() != home;
        }
        EXPECT_NEAR(layout.labels[1].rect.center().x(), target.Width() / 2, 1);
        EXPECT_EQ(layout.labels[1].rect.top(), inner.top());
        EXPECT_EQ(layout.labels[0].rect.left(), inner.left());
        EXPECT_EQ(layout.labels[2].rect.right(), inner.right());
        EXPECT_EQ(moved, c.sideMoved);
        for (const OverlayLine& line : layout.lines) {
            EXPECT_TRUE(inner.contains(line.rect)) << line.text.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(line.text), line.rect.width() + 0.5);
        }
        const bool same =
            layout.lines.size() == plain.size() &&
            std::equal(plain.begin(), plain.end(), layout.lines.begin(),
                       [](const OverlayLine& a, const OverlayLine& b) { return a.rect == b.rect && a.text == b.text; });
        // Rows that meet no letter are laid out as without letters.
        EXPECT_EQ(!same, c.rowCut);
        if (c.asAlways)
            EXPECT_TRUE(same && !moved);
    }
}
