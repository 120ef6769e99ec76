/*
 * Drives the drawing code through CGraphics and checks it by reading single pixels back from the
 * image behind it. A graphics created without a device draws into a back buffer of its own that
 * starts black, so a non-black pixel counts as ink; other tests hand in the caller's image or
 * painter. Where image coordinates matter, a CDefaultCoordsMapping is set up first and declared
 * before the graphics, which takes only its address. Shared settings and the picture lookup are
 * put back after use. Font and unit helpers are checked by value, without drawing.
 */
#include "graphics/Graphics.h"
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/PainterGraphicsImpl.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Gives null when the graphics has no device, as after DetachBitmap, or when the device is not a
// QImage. The pointer is not owned, and it must be fetched again after a resize because the buffer
// may have been replaced.
QImage* Buffer(const CGraphics& g)
{
    return dynamic_cast<QImage*>(g.GetPaintDevice());
}

// Reaches calls that the tests make on the implementation, such as PpiX and DrawRegionOutlines.
// The reference cast throws std::bad_cast if another implementation sits behind the facade.
CPainterGraphicsImpl& Impl(const CGraphics& g)
{
    return dynamic_cast<CPainterGraphicsImpl&>(g.Impl());
}

TEST(GraphicsFacade, ResizeBackBufferReplacesOnlyWhenOutgrown)
{
    struct Case {
        int cx, cy, expectW, expectH;
        bool replaced;
    };
    // One outgrown dimension is enough to replace the buffer, and the new one takes both requested
    // sizes: 801 x 1 exceeds the width by one pixel, so the height drops from 600 to 1 as well.
    const Case cases[] = {
        {500, 700, 500, 700, true},  // taller: exactly the request, narrower too
        {700, 500, 800, 600, false}, // fits: kept
        {800, 600, 800, 600, false},    {801, 1, 801, 1, true},
        {1600, 1000, 1600, 1000, true}, // a full-screen layer: memory of its own
    };
    for (const auto& c : cases) {
        auto g = CGraphics::Create(nullptr, nullptr, 800, 600, false);
        // The colour has blue in the high byte and red in the low one, the reverse of qRgb:
        // 0x00FF0000 reads back as qRgb(0, 0, 255).
        g->FillSolidRect({0, 0, 800, 600}, 0x00FF0000); // blue
        const QImage* before = Buffer(*g);
        // Kept only as an address to compare after the resize, never read through. constBits does
        // not detach the image, whereas bits() could copy shared data and so change the address
        // under test.
        const uchar* bits = before->constBits();
        g->ResizeBackBuffer(nullptr, c.cx, c.cy);
        const QImage* after = Buffer(*g);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->width(), c.expectW);
        EXPECT_EQ(after->height(), c.expectH);
        EXPECT_EQ(after->constBits() != bits, c.replaced);
        // A kept buffer keeps its content; a new one starts black.
        EXPECT_EQ(after->pixel(0, 0), c.replaced ? qRgb(0, 0, 0) : qRgb(0, 0, 255));
    }
}

TEST(GraphicsFacade, DetachBitmap)
{
    auto g = CGraphics::Create(nullptr, nullptr, 40, 30, false);
    g->FillSolidRect({10, 10, 20, 20}, 0x0000FF00);
    // Detaching hands the buffer over to the caller: the graphics is left without a device, and a
    // second call finds nothing and returns a null image.
    const QImage image = g->DetachBitmap();
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(image.pixel(15, 15), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(g->GetPaintDevice(), nullptr);
    EXPECT_TRUE(g->DetachBitmap().isNull());

    QImage target(20, 20, QImage::Format_RGB32);
    // With true as the last argument the graphics draws straight on the given image, and the size
    // can be 0 x 0. It has no buffer to give away, so DetachBitmap returns a null image and leaves
    // the device in place.
    auto direct = CGraphics::Create(&target, nullptr, 0, 0, true);
    EXPECT_TRUE(direct->DetachBitmap().isNull());
    EXPECT_EQ(direct->GetPaintDevice(), &target);
    direct->FillSolidRect({0, 0, 20, 20}, 0x000000FF); // still draws on the caller's device
    EXPECT_EQ(target.pixel(3, 3), qRgb(255, 0, 0));
}

// Buffers of several MiB live on memory of their own: every row is where
// QImage reads it, and a detached picture outlives the graphics it came from.
TEST(GraphicsFacade, LargeBufferDrawsAtItsEdgesAndOutlivesItsGraphics)
{
    for (const QSize size : {QSize(1024, 512), QSize(1093, 811), QSize(4000, 3000)}) {
        // Declared outside the inner block, so the graphics is already destroyed when the pixels
        // are read.
        QImage detached;
        {
            auto g = CGraphics::Create(nullptr, nullptr, size.width(), size.height(), false);
            const QImage* buffer = Buffer(*g);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer->pixel(size.width() - 1, size.height() - 1), qRgb(0, 0, 0));
            // Rectangles are left, top, right, bottom, with right and bottom excluded. At 1024 x
            // 512 this fills columns 1021 to 1023 of rows 510 and 511, so column 1020 must stay
            // black.
            g->FillSolidRect({size.width() - 3, size.height() - 2, size.width(), size.height()}, 0x000000FF); // red
            // Covers only pixel (0, 1). Its neighbours (1, 1) and (0, 0) are checked too, so a row
            // that starts in the wrong place shows up.
            g->FillSolidRect({0, 1, 1, 2}, 0x0000FF00);                                                       // green
            detached = g->DetachBitmap();
        }
        ASSERT_EQ(detached.size(), size);
        EXPECT_EQ(detached.pixel(size.width() - 1, size.height() - 1), qRgb(255, 0, 0));
        EXPECT_EQ(detached.pixel(size.width() - 4, size.height() - 1), qRgb(0, 0, 0));
        EXPECT_EQ(detached.pixel(0, 1), qRgb(0, 255, 0));
        EXPECT_EQ(detached.pixel(1, 1), qRgb(0, 0, 0));
        EXPECT_EQ(detached.pixel(0, 0), qRgb(0, 0, 0));
    }
}

TEST(GraphicsFacade, ResolutionComesFromTheDevice)
{
    QImage printerLike(10, 10, QImage::Format_RGB32);
    // 11811 x 0.0254 is 299.9994 and 23622 x 0.0254 is 599.9988, so the conversion to pixels per
    // inch has to round; truncating would give 299 and 599. Different values per axis expose a
    // mix-up of X and Y.
    printerLike.setDotsPerMeterX(11811); // 300 ppi
    printerLike.setDotsPerMeterY(23622); // 600 ppi
    auto g = CGraphics::Create(&printerLike, nullptr, 10, 10, false);
    EXPECT_EQ(Impl(*g).PpiX(), 300);
    EXPECT_EQ(Impl(*g).PpiY(), 600);
    EXPECT_FALSE(Impl(*g).OutputMode());
    // Replaces the resolution taken from the device and sets the output mode. The buffer image has
    // to report the new value as well, since painting code may ask the device itself.
    g->SetResolution(96, 96, true);
    EXPECT_EQ(Impl(*g).PpiY(), 96);
    EXPECT_TRUE(Impl(*g).OutputMode());
    EXPECT_EQ(Buffer(*g)->logicalDpiY(), 96);

    auto screen = CGraphics::Create(nullptr, nullptr, 10, 10, false);
    EXPECT_EQ(Impl(*screen).PpiY(), 96);
}

TEST(GraphicsFacade, BitBltCopiesTheBlockAtTheOrigin)
{
    auto layer = CGraphics::Create(nullptr, nullptr, 50, 50, false);
    layer->FillSolidRect({0, 0, 50, 50}, 0x00FFFFFF);
    auto view = CGraphics::Create(nullptr, nullptr, 50, 50, false);
    // Only the size counts; the rectangle's position is not used.
    EXPECT_TRUE(view->CopyBuffer(*layer, {30, 30, 50, 50}));
    const QImage* out = Buffer(*view);
    EXPECT_EQ(out->pixel(0, 0), qRgb(255, 255, 255));
    // 50 - 30 gives a 20 x 20 block, so pixel 19 is the last one copied and pixel 20 keeps the
    // black of the view.
    EXPECT_EQ(out->pixel(19, 19), qRgb(255, 255, 255));
    EXPECT_EQ(out->pixel(20, 20), qRgb(0, 0, 0));

    // Leaves the source without a buffer, which CopyBuffer has to report as false.
    layer->DetachBitmap();
    EXPECT_FALSE(view->CopyBuffer(*layer, {0, 0, 50, 50}));
}

TEST(GraphicsFacade, DirectModeOverTheCallersPainterRestoresItsState)
{
    QImage target(30, 30, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.setPen(Qt::red);
    // The painter still belongs to the caller and stays active, so the red pen set above must be
    // back in place after the cursor has used pens of its own.
    auto g = CGraphics::CreateDirect(&painter, nullptr);
    Cursor3DMark mark{{15, 15}, true};
    EXPECT_TRUE(g->DrawCursor3D(mark, false));
    EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
    painter.end();
    // Row 0 is 15 pixels above the marked point, beyond the empty square around it, so the upper
    // arm passes here.
    EXPECT_NE(target.pixel(15, 0), qRgb(0, 0, 0));
}

TEST(OverlayFont, MakeOverlayLogFont)
{
    struct Case {
        int points;
        double scale;
        int ppiY;
        OverlayFontFormat format;
        int height;
        int weight;
        int italic;
    };
    OverlayFontFormat boldItalic;
    boldItalic.effects = 1 | 2;
    OverlayFontFormat small;
    small.twips = 190; // 9.5 points truncate to 9
    // Points of -1 mean "take the size from the format", while other negative values are used as
    // numbers and flip the sign. 220 twips are 11 points; with scale 0.55 that is 605 x 96 / 7200
    // = 8.07, hence -8. The last case tells truncation from rounding: 9 points give 12, but 9.5
    // would give 12.67 and so 13.
    const Case cases[] = {
        {-1, 1.0, 96, OverlayFontFormat{}, -15, 400, 0},  // 220 twips: -MulDiv(1100, 96, 7200)
        {-10, 1.0, 96, OverlayFontFormat{}, 13, 400, 0},  // negative points give a positive height
        {-1, 1.0, 600, OverlayFontFormat{}, -92, 400, 0}, // printer resolution
        {-1, 0.55, 96, OverlayFontFormat{}, -8, 400, 0},
        {4, 1.0, 96, boldItalic, -5, 700, 1},
        {-1, 1.0, 96, small, -12, 400, 0},
    };
    for (const auto& c : cases) {
        LogFont lf;
        MakeOverlayLogFont(lf, c.points, c.scale, c.ppiY, c.format);
        EXPECT_EQ(lf.height, c.height) << c.points << " " << c.scale << " " << c.ppiY;
        EXPECT_EQ(lf.weight, c.weight);
        EXPECT_EQ(lf.italic, c.italic);
        EXPECT_EQ(lf.faceName, c.format.faceName);
    }
    // The helper rounds to nearest with halves going away from zero, so 1.5 becomes 2 and -1.5
    // becomes -2. A zero divisor yields -1 instead of a division fault.
    EXPECT_EQ(MulDivRound(1100, 96, 7200), 15);
    EXPECT_EQ(MulDivRound(-1000, 96, 7200), -13);
    EXPECT_EQ(MulDivRound(3, 1, 2), 2);
    EXPECT_EQ(MulDivRound(-3, 1, 2), -2);
    EXPECT_EQ(MulDivRound(1, 1, 0), -1);
}

TEST(OverlayFont, MissingFaceFallsBackToAMonospacedFace)
{
    LogFont lf;
    MakeOverlayLogFont(lf, -1, 1.0, 96, OverlayFontFormat{});
    const QFont font = FontFromLogFont(lf);
    // A negative height is a character height, so -15 becomes a pixel size of 15 directly.
    EXPECT_EQ(font.pixelSize(), 15);
    // Fixed pitch by the font database itself, whatever fontconfig's
    // "monospace" alias points at on this machine.
    EXPECT_EQ(font.family(), FixedPitchFallbackFamily());
    EXPECT_TRUE(QFontDatabase::isFixedPitch(font.family())) << font.family().toStdString();
    // QFontInfo describes the font that was really matched, so this also catches a family name
    // that is accepted and then substituted.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << font.family().toStdString();
    if (QFontDatabase::hasFamily(QString::fromLatin1(kPreferredFixedPitchFace))) {
        EXPECT_EQ(font.family(), QString::fromLatin1(kPreferredFixedPitchFace));
    }

    // A face the settings name and the machine has is used as it is.
    const QStringList families = QFontDatabase::families();
    // Skips the preferred fallback face, because getting that one back would not prove that the
    // requested name was honoured. Names with a leading dot are private system families.
    const auto named = std::find_if(families.begin(), families.end(), [](const QString& f) {
        return !f.startsWith(QLatin1Char('.')) && f != QLatin1String(kPreferredFixedPitchFace);
    });
    if (named != families.end()) {
        LogFont other = lf;
        other.faceName = *named;
        EXPECT_EQ(FontFromLogFont(other).family(), *named);
    }

    lf.height = 20; // a cell height: the character height is smaller
    // Only a range can be checked, as the share of the cell taken by the characters depends on the
    // metrics of the face.
    EXPECT_LE(FontFromLogFont(lf).pixelSize(), 20);
    EXPECT_GE(FontFromLogFont(lf).pixelSize(), 14);
}

TEST(ViewDecorations, Cursor3DLeavesTheSquareAroundThePointEmpty)
{
    for (bool outOfPlane : {false, true}) {
        auto g = CGraphics::Create(nullptr, nullptr, 100, 100, false);
        // A mark whose flag is false is refused with false. It runs on the same graphics as the
        // real one, so ink it left in the square would fail the loop below.
        EXPECT_FALSE(g->DrawCursor3D(Cursor3DMark{{50, 50}, false}, outOfPlane));
        EXPECT_TRUE(g->DrawCursor3D(Cursor3DMark{{50, 50}, true}, outOfPlane));
        const QImage* out = Buffer(*g);
        for (int d = -11; d <= 11; ++d) {
            EXPECT_EQ(out->pixel(50 + d, 50), qRgb(0, 0, 0)) << d;
            EXPECT_EQ(out->pixel(50, 50 + d), qRgb(0, 0, 0)) << d;
        }
        const QColor arm = QColor::fromRgb(out->pixel(5, 50));
        // The arm is green for a point in the plane and red for one out of it. The threshold of
        // 100 leaves room for blended edges, while the other channel must be exactly 0.
        EXPECT_GT(outOfPlane ? arm.red() : arm.green(), 100);
        EXPECT_EQ(outOfPlane ? arm.green() : arm.red(), 0);
        EXPECT_NE(out->pixel(50, 95), qRgb(0, 0, 0));
    }
}

TEST(ViewDecorations, CrossReferenceLinesByKind)
{
    ImageExtent image{100, 100, 1, 1};
    CDefaultCoordsMapping mapping;
    // A 100 x 100 image in a 100 x 100 view gives scale 1, so image coordinates can be read as
    // pixel positions.
    mapping.SetUp(&image, IntRect{0, 0, 100, 100}, true, 0, {});
    auto g = CGraphics::Create(nullptr, &mapping, 100, 100, false);
    // The second line runs from right to left, so the direction must not matter. The two trailing
    // zeros are slice thickness and number, which keeps those extras out of this picture.
    ReferenceLineList lines = {
        // Half-pixel rows: a one-pixel line then covers exactly one row.
        {{0, 20.5f}, {100, 20.5f}, kReferenceIntermediate, 0, 0},
        {{100, 40.5f}, {0, 40.5f}, kReferenceBoundary, 0, 0},
        {{0, 60.5f}, {100, 60.5f}, kReferenceCurrent, 0, 0},
        {{0, 80.5f}, {100, 80.5f}, 4, 0, 0}, // unknown kind: not drawn
    };
    // An empty list counts as success here, unlike DrawRegionOutlines, which returns false for
    // one.
    EXPECT_TRUE(g->DrawCrossReferenceLines({}));
    EXPECT_TRUE(g->DrawCrossReferenceLines(lines));
    const QImage* out = Buffer(*g);
    auto strongest = [&](int y) { return QColor::fromRgb(out->pixel(50, y)); };
    EXPECT_EQ(strongest(20).rgb(), QColor(255, 255, 0).rgb()); // yellow
    EXPECT_EQ(strongest(40).rgb(), QColor(0, 255, 0).rgb());   // green
    EXPECT_EQ(strongest(60).rgb(), QColor(255, 0, 0).rgb());   // red
    // Checks several rows on both sides of 80, so a line drawn slightly off its place is noticed
    // too.
    for (int y = 75; y <= 85; ++y)
        EXPECT_EQ(out->pixel(50, y), qRgb(0, 0, 0));
}

TEST(ViewDecorations, RegionOutlines)
{
    ImageExtent image{100, 100, 1, 1};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&image, IntRect{0, 0, 200, 200}, true, 0, {});
    auto g = CGraphics::Create(nullptr, &mapping, 200, 200, false);
    auto& impl = Impl(*g);
    EXPECT_FALSE(impl.DrawRegionOutlines({}));
    EXPECT_TRUE(impl.DrawRegionOutlines({{10, 10, 40, 30}}));
    const QImage* out = Buffer(*g);
    EXPECT_NE(out->pixel(20, 40), qRgb(0, 0, 0)); // left edge, scaled by 2
    EXPECT_EQ(out->pixel(50, 40), qRgb(0, 0, 0)); // inside stays empty
    // A degenerate region stops the outlining: the one after it is not drawn.
    EXPECT_FALSE(impl.DrawRegionOutlines({{50, 50, 50, 90}, {60, 60, 90, 90}}));
    // At scale 2 the second region would span 120 to 180 both ways, which puts this pixel in the
    // middle of its left edge.
    EXPECT_EQ(out->pixel(120, 150), qRgb(0, 0, 0));
}

TEST(ImageDrawing, DrawImageWithReversedRectangleStartsAtLeft)
{
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    auto g = CGraphics::Create(nullptr, nullptr, 50, 50, false);
    // The width is taken without its sign and the given left stays the origin: the picture covers
    // columns 20 to 29, not 10 to 19.
    EXPECT_TRUE(g->DrawImage(&picture, {20, 10, 10, 20})); // right < left
    const QImage* out = Buffer(*g);
    EXPECT_EQ(out->pixel(25, 15), qRgb(255, 255, 255));
    EXPECT_EQ(out->pixel(15, 15), qRgb(0, 0, 0));
    // A null picture is nothing to draw, not a failure.
    EXPECT_TRUE(g->DrawImage(nullptr, {0, 0, 10, 10}));
}

} // namespace

#include "graphics/UltrasoundUnits.h"

namespace {

TEST(UltrasoundUnits, NamesAndLabels)
{
    // Codes 13 and -1 lie just outside the table on either side and must give an empty string.
    // Area is written with a superscript two but volume with a plain 3, and the comparison is
    // exact.
    const std::pair<int, const char*> names[] = {
        {0, ""},      {1, "percent"},  {2, "dB"},       {3, "cm"},       {4, "sec"},
        {5, "hertz"}, {6, "dB/sec"},   {7, "cm/sec"},   {8, "cm\u00B2"}, {9, "cm\u00B2/sec"},
        {10, "cm3"},  {11, "cm3/sec"}, {12, "degrees"}, {13, ""},        {-1, ""},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(PhysicalUnitName(code), QString::fromUtf8(name)) << code;
    // Only distance, duration and speed have a label; other units, here percent and area, give an
    // empty string.
    const std::pair<int, const char*> labels[] = {{3, "Distance:"}, {4, "Duration:"}, {7, "Speed:"}, {1, ""}, {8, ""}};
    for (const auto& [code, label] : labels)
        EXPECT_EQ(UltrasoundMeasureLabel(code), QString::fromUtf8(label)) << code;
}

TEST(ViewDecorations, IconCentredWithCaptionBelow)
{
    // An empty extent stands for an object without pixels, so placement can only follow the 400 x
    // 300 view.
    ImageExtent none{0, 0, 1, 1};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&none, IntRect{0, 0, 400, 300}, true, 0, {});
    auto g = CGraphics::Create(nullptr, &mapping, 400, 300, false);
    QImage icon(100, 100, QImage::Format_RGB32);
    icon.fill(QColor(0, 0, 200));
    ASSERT_TRUE(Impl(*g).DrawIconAndCaption(icon, QStringLiteral("Double click to open"), {0, 0, 100, 100}));
    const QImage* out = Buffer(*g);
    EXPECT_EQ(out->pixel(155, 105), qRgb(0, 0, 200)); // icon at ((400-100)/2, (300-100)/2)
    EXPECT_EQ(out->pixel(245, 195), qRgb(0, 0, 200));
    EXPECT_EQ(out->pixel(145, 105), qRgb(0, 0, 0));
    // The caption: white, starting 10 pixels under the icon, centred.
    QRect caption;
    // The icon ends at row 199, so ink from row 200 on belongs to the caption. Uniting one-pixel
    // rectangles grows the bounding box of that ink.
    for (int y = 200; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            if (out->pixel(x, y) != qRgb(0, 0, 0))
                caption |= QRect(x, y, 1, 1);
    ASSERT_FALSE(caption.isEmpty());
    EXPECT_GE(caption.top(), 210);
    EXPECT_LE(caption.top(), 216);
    // Glyphs rarely fill their advance width evenly, so the centre of the ink may sit a few pixels
    // off the centre of the text.
    EXPECT_NEAR(caption.center().x(), 200, 4);
}

} // namespace

#include "settings/Annotation.h"
#include "settings/SettingsManager.h"

namespace {

TEST(ViewDecorations, SliceThicknessLinesAndNumbers)
{
    auto& manager = settings::GetSettingsManager();
    // The settings are shared by the whole program, so the test starts from defaults, switches on
    // what it needs and resets them at the end.
    manager.ResetToDefaults();
    manager.GetAnnotation()->SetShowCurrentSliceThickness(true);
    manager.GetAnnotation()->SetShowSliceNumber(true);

    ImageExtent image{100, 100, 1, 1};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&image, IntRect{0, 0, 200, 200}, true, 0, {}); // scale 2
    struct Case {
        double thickness;
        int number;
        bool dashed;
        bool numbered;
    };
    const Case cases[] = {
        {2.0, 0, false, false}, // 4 pixels apart: below 5, no thickness lines; number 0: none
        {3.0, 5, true, true},   // 6 pixels apart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thickness);
        auto g = CGraphics::Create(nullptr, &mapping, 200, 200, false);
        // At scale 2, 50.25 becomes 100.5, the middle of pixel row 100, and the line's end at 80
        // becomes x = 160.
        const ReferenceLineList lines = {{{0, 50.25f}, {80, 50.25f}, kReferenceCurrent, c.thickness, c.number}};
        ASSERT_TRUE(g->DrawCrossReferenceLines(lines));
        const QImage* out = Buffer(*g);
        // Line on row 100.5 in target pixels; thickness lines 2 x thickness away.
        int dashedInk = 0;
        // For thickness 3.0 the offset is 6, so rows 94 and 107 are sampled, and ink on either one
        // counts.
        const int offset = static_cast<int>(2 * c.thickness);
        for (int x = 0; x < 160; ++x)
            dashedInk +=
                (out->pixel(x, 100 - offset) != qRgb(0, 0, 0)) + (out->pixel(x, 101 + offset) != qRgb(0, 0, 0));
        EXPECT_EQ(dashedInk > 0, c.dashed);
        if (c.dashed) {
            // 320 would be the count if both sampled rows were inked along the whole line.
            EXPECT_LT(dashedInk, 2 * 160); // dashes, not a solid line
        }
        // The number, upright, starts beyond the line's end at x = 160.
        int numberInk = 0;
        // Begins one column past the line's end, so the line itself is not counted as part of the
        // number.
        for (int y = 80; y < 120; ++y)
            for (int x = 161; x < 200; ++x)
                numberInk += out->pixel(x, y) != qRgb(0, 0, 0);
        EXPECT_EQ(numberInk > 0, c.numbered);
    }
    manager.ResetToDefaults();
}

} // namespace

#include "graphics/ResourcePictures.h"
#include "objects/DicomPDFObject.h"

namespace {

TEST(ViewDecorations, DocumentIconFromTheResourceLookup)
{
    ImageExtent none{0, 0, 1, 1};
    CDefaultCoordsMapping mapping;
    mapping.SetUp(&none, IntRect{0, 0, 400, 300}, true, 0, {});
    CDicomPDFObject pdf;
    int asked = 0;
    // The callback is kept and called later, during drawing. It captures a local by reference, so
    // it must be removed before this test returns.
    SetResourcePictureLookup([&](int id) {
        asked = id;
        QImage icon(16, 16, QImage::Format_RGB32);
        icon.fill(QColor(200, 0, 0));
        return icon;
    });
    auto g = CGraphics::Create(nullptr, &mapping, 400, 300, false);
    EXPECT_TRUE(g->DrawIconWithText(&pdf, {0, 0, 100, 100}));
    EXPECT_EQ(asked, 211);
    EXPECT_EQ(Buffer(*g)->pixel(200, 150), qRgb(200, 0, 0)); // scaled to the 100 x 100 box
    // The centred box covers columns 150 to 249, so 145 lies just outside its left edge.
    EXPECT_NE(Buffer(*g)->pixel(145, 150), qRgb(200, 0, 0));
    // Drops the callback that refers to the local above, and at the same time sets up the second
    // half, where no picture can be found.
    SetResourcePictureLookup({});

    // Without a picture the caption still shows.
    auto bare = CGraphics::Create(nullptr, &mapping, 400, 300, false);
    EXPECT_TRUE(bare->DrawIconWithText(&pdf, {0, 0, 100, 100}));
    EXPECT_EQ(Buffer(*bare)->pixel(200, 150), qRgb(0, 0, 0));
    bool caption = false;
    // Starts 10 pixels below the icon box, which ends at row 200, and stops at the first ink
    // because only its presence matters.
    for (int y = 210; y < 240 && !caption; ++y)
        for (int x = 0; x < 400 && !caption; ++x)
            caption = Buffer(*bare)->pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_TRUE(caption);
}

} // namespace
