/*
 * Tests how CPrintPageRenderer lays out and draws DICOM images on paper. A typical test imports
 * synthetic or corpus images, hands a tree node, a settings::Print and sometimes a view to a
 * renderer, and calls BuildPageList before it asks for entries, page counts or output. Most checks
 * go through a real PDF: it is rasterised at kDpi and searched for dark regions, or its words are
 * read back with their positions. The expected places come from ImageArea and from the renderer's
 * own GridCells and PlaceInCell, so computed geometry is held against printed pixels. The renderer
 * gets the settings and the view by pointer, and some tests change them between two prints of the
 * same renderer, so both must outlive it.
 */
#include "PrintTestSupport.h"

#include "tests/support/Corpus.h"

#include "graphics/GraphicsOptions.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/ImageEnvironment.h"
#include "objects/ImageObject.h"
#include "print/PrintPageRenderer.h"
#include "settings/Print.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Raster positions in pixels and the constants below all belong to this resolution; a length in
// millimetres becomes pixels as mm * 150 / 25.4.
constexpr int kDpi = 150;
// A4 at 150 pixels per inch, no printer margins.
constexpr int kPortraitWidth = 1240;
// 297 mm * 150 / 25.4 = 1753.9, rounded. Landscape tests swap this value with the width.
constexpr int kPortraitHeight = 1754;
constexpr int kBand = 75;   // 0.5 in
constexpr int kMargin = 37; // 0.25 in, truncated

// The rectangle left for images once the bands that are switched on and the margin on all four
// sides are taken off. Portrait with both bands gives left 37, top 75 + 37 = 112, right 1240 - 37
// = 1203 and bottom 1754 - 75 - 37 = 1642, so 1166 x 1530 pixels. With the header off, the top
// falls to 37.
IntRect ImageArea(const settings::Print& print, int width, int height)
{
    const int top = print.showHeader ? kBand : 0;
    const int bottom = print.showFooter ? height - kBand : height;
    return IntRect{kMargin, top + kMargin, width - kMargin, bottom - kMargin};
}

// The renderer's geometry uses IntRect and the raster helpers use PixelBox; the edges carry over
// unchanged.
PixelBox Box(const IntRect& rect)
{
    return PixelBox{rect.left, rect.top, rect.right, rect.bottom};
}

// Compares the four edges one by one, so a box of the right size in the wrong place still fails.
// The tolerance is in pixels and absorbs the rounding between PDF units and the raster.
void ExpectNear(const PixelBox& printed, const IntRect& computed, int tolerance, const std::string& what)
{
    EXPECT_NEAR(printed.left, computed.left, tolerance) << what;
    EXPECT_NEAR(printed.top, computed.top, tolerance) << what;
    EXPECT_NEAR(printed.right, computed.right, tolerance) << what;
    EXPECT_NEAR(printed.bottom, computed.bottom, tolerance) << what;
}

// The words of a page that lie in a band of points from the top.
std::vector<PdfWord> WordsBetween(const std::vector<PdfWord>& words, double top, double bottom)
{
    std::vector<PdfWord> inside;
    // A word must lie wholly inside the band; one that crosses an edge is left out. The order of
    // the input is kept, which callers that look at the last word rely on.
    for (const PdfWord& word : words)
        if (word.yMin >= top && word.yMax <= bottom)
            inside.push_back(word);
    return inside;
}

CImageObject* FirstImage(const CDicomContainer& container)
{
    const auto objects = PrintTreeObjects(container);
    return objects.empty() ? nullptr : dynamic_cast<CImageObject*>(objects.front());
}

// A view with a fixed answer. It hands out a copy of the state as it stands at the call, so a test
// can change the public state between prints and the next query sees the change.
class FixedView : public IPrintView
{
public:
    std::optional<PrintViewState> GetPrintViewState() const override { return state; }
    PrintViewState state;
};

} // namespace

// Checks entries and pages separately: entries are what BuildPageList collected, while pages
// follow from how many of them are selected and from the grid.
TEST(PrintPageRenderer, PageCountsAndEntries)
{
    // The nodes in the case table are raw pointers taken from these containers, so the containers
    // have to stay in scope until the last renderer is done.
    auto series = ImportPrintSeries(20);
    PrintTestImage multi;
    multi.frames = 50;
    multi.seriesUid = "1.2.826.0.1.3680043.2.1143.350.2";
    auto cine = ImportPrintSeries(1, multi);
    auto picture = OpenPrintPicture();
    ASSERT_TRUE(series && cine && picture);
    CCollectionObject* seriesImage = PrintTreeObjects(*series).front();
    CCollectionObject* cineImage = PrintTreeObjects(*cine).front();

    struct Case {
        const char* name;
        CCollectionObject* node;
        std::uint16_t rows, columns;
        bool allFrames;
        bool unselectAll;
        std::size_t entries;
        unsigned pages;
    };
    // Pages are the selected entries divided by the cells of the grid, rounded up: 20 / 9 gives 3,
    // 20 / 1 gives 20 and 50 / 9 gives 6. With nothing selected the 20 entries remain and the
    // count is 1, not 0. With allFrames off, a 50-frame image counts as a single entry.
    const Case cases[] = {
        {"3x3, 20 images", seriesImage, 3, 3, true, false, 20, 3},
        {"1x1, 20 images", seriesImage, 1, 1, true, false, 20, 20},
        {"nothing selected", seriesImage, 3, 3, true, true, 20, 1},
        {"50 frames, all frames", cineImage, 3, 3, true, false, 50, 6},
        {"50 frames, first frame only", cineImage, 3, 3, false, false, 1, 1},
        {"a picture alone", picture.get(), 3, 3, true, false, 1, 1},
    };
    for (const Case& c : cases) {
        settings::Print print;
        print.layoutRow = c.rows;
        print.layoutCol = c.columns;
        print.showAllFrame = c.allFrames;
        CPrintPageRenderer renderer(c.node, &print, nullptr);
        renderer.BuildPageList();
        // Has to follow BuildPageList, which fills the entries. GetPageCount below must then
        // reflect the changed flags without another build.
        if (c.unselectAll)
            for (auto& entry : renderer.Entries())
                entry.selected = false;
        EXPECT_EQ(renderer.Entries().size(), c.entries) << c.name;
        EXPECT_EQ(renderer.GetPageCount(), c.pages) << c.name;
    }
}

// Starts from the same image node each time and varies only printTarget, so the differing entry
// counts come from the level chosen.
TEST(PrintPageRenderer, SourceLevelsPickTheirImages)
{
    auto series = ImportPrintSeries(4);
    ASSERT_TRUE(series);
    settings::Print print;
    // Indexed by printTarget: 0 takes the one image itself, and 1 to 4 each reach all four images
    // of this single series.
    const std::size_t expected[] = {1, 4, 4, 4, 4};
    for (int target = 0; target <= 4; ++target) {
        print.printTarget = target;
        CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
        renderer.BuildPageList();
        EXPECT_EQ(renderer.Entries().size(), expected[target]) << "target " << target;
    }
    // A value outside 0 to 4 selects nothing, yet the page count stays at 1, as it does when every
    // entry is unselected.
    print.printTarget = 7;
    CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
    renderer.BuildPageList();
    EXPECT_TRUE(renderer.Entries().empty());
    EXPECT_EQ(renderer.GetPageCount(), 1u);
}

// Prints 20 images in both orientations and holds the printed cells, the band lines and the gaps
// against the geometry the renderer computes.
TEST(PrintPageRenderer, GridOnTheRasterOfAnA4Page)
{
    auto series = ImportPrintSeries(20);
    ASSERT_TRUE(series);
    for (bool landscape : {false, true}) {
        SCOPED_TRACE(landscape ? "landscape" : "portrait");
        const int width = landscape ? kPortraitHeight : kPortraitWidth;
        const int height = landscape ? kPortraitWidth : kPortraitHeight;
        settings::Print print;
        // With the patient information, page number and footer text off, no text from them can add
        // dark pixels to the line check further down.
        print.showDicomInfo = false;
        print.pageNumber = settings::Print::PageNumberNone;
        print.footerText.clear();
        CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
        renderer.BuildPageList();
        const QString pdf = PrintToPdf(renderer, PdfPage{landscape, kDpi});
        ASSERT_EQ(PdfPageCount(pdf), 3);
        const IntRect area = ImageArea(print, width, height);

        // A full page and the partly filled last one: pages 1 and 2 take 18 of the 20 images,
        // which leaves 2 for page 3. Page numbers count from 1.
        for (int page : {1, 3}) {
            const QImage raster = RasterPage(pdf, page, kDpi);
            ASSERT_NEAR(raster.width(), width, 1);
            ASSERT_NEAR(raster.height(), height, 1);
            const std::vector<IntRect> cells = renderer.GridCells(area, unsigned(page), kDpi, kDpi);
            ASSERT_EQ(cells.size(), page == 1 ? 9u : 2u);
            const std::vector<PixelBox> printed = DarkRegions(raster, Box(area));
            // The sizes must agree before the loop, because it uses one index for both lists. The
            // pairing also needs the dark regions to come in the same order as the grid cells.
            ASSERT_EQ(printed.size(), cells.size()) << "page " << page;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                ExpectNear(printed[i], cells[i], 2, "page " + std::to_string(page) + " cell " + std::to_string(i));
                EXPECT_EQ(cells[i].Width(), cells[0].Width());
                EXPECT_EQ(cells[i].Height(), cells[0].Height());
            }
            if (page == 3) // the last page's two cells start its first row
                EXPECT_EQ(cells[1].top, cells[0].top);

            // The header's line on its band's bottom edge, the footer's on
            // its band's top edge, each from margin to margin.
            for (int y : {kBand, height - kBand}) {
                int darkInRow = 0;
                // The scan stays 2 pixels inside each margin, so in portrait it visits 1240 - 74 -
                // 4 = 1162 columns and at least 1160 of them must be dark. A column counts if row
                // y or the row above is dark, since a line centred on the band's edge may land on
                // either side of it.
                for (int x = kMargin + 2; x < width - kMargin - 2; ++x)
                    darkInRow += qGray(raster.pixel(x, y)) < 128 || qGray(raster.pixel(x, y - 1)) < 128 ? 1 : 0;
                EXPECT_GE(darkInRow, width - 2 * kMargin - 6) << "line at " << y;
            }
        }

        // The spare room goes to equal gaps around the cells, along the axis
        // the cells do not fill.
        const std::vector<IntRect> cells = renderer.GridCells(area, 1, kDpi, kDpi);
        // Cells run row by row, so in a grid of three columns cells 3 and 6 start the second and
        // third rows, and cells 1 and 2 complete the first.
        const int gapTop = cells[0].top - area.top;
        const int gapBetweenRows = cells[3].top - cells[0].bottom;
        const int gapBottom = area.bottom - cells[6].bottom;
        const int gapLeft = cells[0].left - area.left;
        const int gapBetweenColumns = cells[1].left - cells[0].right;
        const int gapRight = area.right - cells[2].right;
        // Landscape cells fill the height, so the spare room lies left and right; portrait is the
        // reverse. Three cells leave four gaps, and splitting whole pixels four ways can leave up
        // to 3 over, hence the wider tolerance on the last gap.
        if (landscape) {
            EXPECT_NEAR(gapLeft, gapBetweenColumns, 1);
            EXPECT_NEAR(gapRight, gapLeft, 3);
            EXPECT_EQ(gapTop, 0);
            EXPECT_EQ(gapBetweenRows, 15); // the configured 0.1 in
        } else {
            EXPECT_NEAR(gapTop, gapBetweenRows, 1);
            EXPECT_NEAR(gapBottom, gapTop, 3);
            EXPECT_EQ(gapLeft, 0);
            EXPECT_EQ(gapBetweenColumns, 15);
        }
    }
}

// Uses a 1x1 grid so that a single cell covers the whole image area: an image that fits keeps its
// physical size and is centred, and one that does not fit is scaled down.
TEST(PrintPageRenderer, TrueSizeCentringScalingAndBands)
{
    // An ultrasound-like frame 100 mm wide; a tall image larger than any cell.
    PrintTestImage ultrasound;
    ultrasound.modality = "US";
    ultrasound.columns = 200;
    ultrasound.rows = 120;
    // 0.5 mm per pixel makes 200 columns 100 mm and 120 rows 60 mm. At 150 pixels per inch that is
    // about 591 x 354 pixels, well inside the 1166 x 1530 area, so no scaling is needed.
    ultrasound.pixelSpacing = "0.5\\0.5";
    PrintTestImage tall;
    tall.columns = 60;
    tall.rows = 400;
    tall.seriesUid = "1.2.826.0.1.3680043.2.1143.350.3";
    auto small = ImportPrintSeries(1, ultrasound);
    auto big = ImportPrintSeries(1, tall);
    ASSERT_TRUE(small && big);

    settings::Print print;
    print.layoutRow = 1;
    print.layoutCol = 1;
    {
        CPrintPageRenderer renderer(PrintTreeObjects(*small).front(), &print, nullptr);
        renderer.BuildPageList();
        const QImage raster = RasterPage(PrintToPdf(renderer), 1, kDpi);
        const IntRect area = ImageArea(print, kPortraitWidth, kPortraitHeight);
        const auto printed = DarkRegions(raster, Box(area));
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_NEAR(printed[0].Width() * 25.4 / kDpi, 100.0, 1.0);
        EXPECT_NEAR(printed[0].Height() * 25.4 / kDpi, 60.0, 1.0);
        // Equal room on opposite sides means the image is centred; 2 pixels allow for an odd
        // remainder and for rasterising.
        EXPECT_NEAR(printed[0].left - area.left, area.right - printed[0].right, 2);
        EXPECT_NEAR(printed[0].top - area.top, area.bottom - printed[0].bottom, 2);
    }
    {
        // Header off, footer on: the image area starts at the top margin, and
        // the tall image fills its height with its aspect kept.
        print.showHeader = false;
        CPrintPageRenderer renderer(PrintTreeObjects(*big).front(), &print, nullptr);
        renderer.BuildPageList();
        const QImage raster = RasterPage(PrintToPdf(renderer), 1, kDpi);
        const IntRect area = ImageArea(print, kPortraitWidth, kPortraitHeight);
        ASSERT_EQ(area.top, kMargin);
        // Searches from the page's top edge rather than from the image area, so anything drawn in
        // the place of the missing header would show up as well. The lower limit stops 2 pixels
        // above the footer band to keep its line out.
        const auto printed = DarkRegions(raster, PixelBox{0, 0, kPortraitWidth, kPortraitHeight - kBand - 2});
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_NEAR(printed[0].top, kMargin, 2);
        EXPECT_NEAR(printed[0].bottom, area.bottom, 2);
        // The area is 1642 - 37 = 1605 pixels high, so at 60 : 400 the width should come to about
        // 241.
        EXPECT_NEAR(double(printed[0].Width()) / printed[0].Height(), 60.0 / 400.0, 0.01);
    }
}

// Checks the size against what each image object reports for itself, with files from the corpus
// instead of generated ones.
TEST(PrintPageRenderer, RealImagesPrintAtTheirPhysicalSize)
{
    const QString ct = CorpusFile(QStringLiteral("CT_small.dcm"));
    const QString mr = CorpusFile(QStringLiteral("MR_small.dcm"));
    ASSERT_FALSE(ct.isEmpty() || mr.isEmpty());
    auto container = ImportPrintPaths({ct, mr});
    ASSERT_TRUE(container);
    settings::Print print;
    print.layoutRow = 1;
    print.layoutCol = 1;
    print.printTarget = 3; // the patient: each file is a patient of its own
    for (CDicomObject* object : PrintTreeObjects(*container)) {
        auto* image = dynamic_cast<CImageObject*>(object);
        ASSERT_TRUE(image);
        CPrintPageRenderer renderer(object, &print, nullptr);
        renderer.BuildPageList();
        ASSERT_EQ(renderer.GetPageCount(), 1u);
        const QImage raster = RasterPage(PrintToPdf(renderer), 1, kDpi);
        const IntRect area = ImageArea(print, kPortraitWidth, kPortraitHeight);
        // The image's own dark background merges with the black cell.
        PixelBox extent{area.right, area.bottom, area.left, area.top};
        // The box starts inverted, with left at the area's right edge and so on, so the first
        // pixel found sets all four sides. Right and bottom are kept one past the last pixel. The
        // limit of 250 takes in the light greys of the image too, which a test for dark pixels
        // would miss.
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (qGray(raster.pixel(x, y)) < 250) {
                    extent.left = std::min(extent.left, x);
                    extent.top = std::min(extent.top, y);
                    extent.right = std::max(extent.right, x + 1);
                    extent.bottom = std::max(extent.bottom, y + 1);
                }
        // Both sides are in millimetres; the tolerance of 1 mm is about 6 pixels at this
        // resolution.
        EXPECT_NEAR(extent.Width() * 25.4 / kDpi, image->GetPhysicalWidth(), 1.0)
            << object->GetFileName().toStdString();
        EXPECT_NEAR(extent.Height() * 25.4 / kDpi, image->GetPhysicalHeight(), 1.0);
    }
}

// Reads the text back from the PDF: first the patient and study lines with and without a sex, then
// the place of the page number for each setting.
TEST(PrintPageRenderer, HeaderAndFooterTexts)
{
    PrintTestImage withSex;
    PrintTestImage withoutSex;
    // An empty sex must remove the brackets together with the spaces around them.
    withoutSex.patientSex.clear();
    withoutSex.seriesUid = "1.2.826.0.1.3680043.2.1143.350.4";
    withoutSex.patientName = "ROE^RICHARD";
    auto first = ImportPrintSeries(1, withSex);
    auto second = ImportPrintSeries(1, withoutSex);
    ASSERT_TRUE(first && second);

    {
        settings::Print print;
        CPrintPageRenderer renderer(PrintTreeObjects(*first).front(), &print, nullptr);
        renderer.BuildPageList();
        const QString text = PageText(PrintToPdf(renderer), 1);
        EXPECT_TRUE(text.contains(QStringLiteral("DOE JANE [M] 3-February-1970"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("CT 5-January-2024 13:45:02"))) << text.toStdString();
    }
    {
        settings::Print print;
        CPrintPageRenderer renderer(PrintTreeObjects(*second).front(), &print, nullptr);
        renderer.BuildPageList();
        const QString text = PageText(PrintToPdf(renderer), 1);
        // The caret of the stored name prints as a space, and with no sex the birth date follows
        // the name directly.
        EXPECT_TRUE(text.contains(QStringLiteral("ROE RICHARD3-February-1970"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('['))) << text.toStdString();
    }

    // Page numbers: where each value puts them, centred on the page.
    const double pageWidth = 595.28;
    // The page in points, 72 to the inch, which is the unit of the word positions. On this scale
    // the 0.5 inch bands are 36 points high and the 0.25 inch margin is 18 points.
    const double pageHeight = 841.89;
    struct Case {
        std::int32_t pageNumber;
        bool header, footer;
    };
    // 0 puts the number in the footer, 1 in the header, 2 in both and 3 in neither.
    for (const Case& c : {Case{0, false, true}, Case{1, true, false}, Case{2, true, true}, Case{3, false, false}}) {
        settings::Print print;
        print.pageNumber = c.pageNumber;
        print.showDicomInfo = false;
        CPrintPageRenderer renderer(PrintTreeObjects(*first).front(), &print, nullptr);
        renderer.BuildPageList();
        const auto words = PageWords(PrintToPdf(renderer), 1);
        // Looks for a word that is exactly "1" and checks its centring only when it is found.
        // Whether it should be there at all is decided by the comparisons below.
        auto numberIn = [&](double top, double bottom) {
            for (const PdfWord& word : WordsBetween(words, top, bottom))
                if (word.text == QStringLiteral("1")) {
                    EXPECT_NEAR((word.xMin + word.xMax) / 2, pageWidth / 2, 2.0) << "pageNumber " << c.pageNumber;
                    return true;
                }
            return false;
        };
        EXPECT_EQ(numberIn(0, 36), c.header) << "pageNumber " << c.pageNumber;
        EXPECT_EQ(numberIn(pageHeight - 36, pageHeight), c.footer) << "pageNumber " << c.pageNumber;

        // The footer text ends at the right margin.
        const auto footer = WordsBetween(words, pageHeight - 36, pageHeight);
        // The calls to back() below need at least one word. The last word is the end of the footer
        // text because the page number, when present, sits in the middle of the line before it.
        ASSERT_FALSE(footer.empty());
        EXPECT_EQ(footer.back().text, QStringLiteral("Quorvantis"));
        EXPECT_NEAR(footer.back().xMax, pageWidth - 18, 2.0);
    }
}

// Replaces the annotation drawing with a recorder, so the test sees the options the page passes on
// without depending on what the layer would draw.
TEST(PrintPageRenderer, OverlayAndAnnotationsInTheCells)
{
    auto series = ImportPrintSeries(1);
    ASSERT_TRUE(series);
    // The annotation layer sees what the page asks of it.
    std::vector<GraphicsOptions> annotationPasses;
    ImageEnvironment environment = GetImageEnvironment();
    // Copied before the hook is replaced, so it still holds the earlier one.
    const ImageEnvironment saved = environment;
    environment.drawAnnotationLayer = [&](CGraphics*, const GraphicsOptions& options, CImageObject&) {
        annotationPasses.push_back(options);
    };
    SetImageEnvironment(environment);

    struct Case {
        std::int32_t overlay;
        bool annotations;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{2, false}}) {
        settings::Print print;
        print.layoutRow = 1;
        print.layoutCol = 1;
        print.overlayType = c.overlay;
        print.showAnnotation = c.annotations;
        CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
        renderer.BuildPageList();
        // Cleared right before printing, so only passes made by this print are counted.
        annotationPasses.clear();
        const QString pdf = PrintToPdf(renderer);
        // Leaves 36 points of band and 18 points of margin out at the top and bottom, so header
        // and footer text cannot pass for overlay text.
        const auto inCells = WordsBetween(PageWords(pdf, 1), 36 + 18, 841.89 - 36 - 18);
        EXPECT_EQ(!inCells.empty(), c.overlay != 2) << "overlay " << c.overlay;
        // One image on one page means exactly one pass. The layer is called even when annotations
        // are off; the flag in the options carries the setting.
        ASSERT_EQ(annotationPasses.size(), 1u);
        EXPECT_EQ(annotationPasses[0].showAnnotations, c.annotations);
        EXPECT_EQ(annotationPasses[0].overlayMode, c.overlay);
        EXPECT_EQ(annotationPasses[0].frame, 0);
    }
    // The recorder refers to the local annotationPasses, so it must not stay installed once this
    // test has returned.
    SetImageEnvironment(saved);
}

// Prints one ramp in both modes from the same renderer and samples it near its edges, where the
// grey or colour tells which part of the image was drawn and with which colour map.
TEST(PrintPageRenderer, AsDisplayedFollowsTheViewAsStoredTheFullRange)
{
    PrintTestImage ramp;
    ramp.ramp = true;
    ramp.columns = 100;
    ramp.rows = 100;
    auto series = ImportPrintSeries(1, ramp);
    ASSERT_TRUE(series);

    settings::Print print;
    print.layoutRow = 1;
    print.layoutCol = 1;
    // No overlay text in the cells, so the sampled pixels belong to the image.
    print.overlayType = 2;
    FixedView view;
    view.state.clientWidth = 400;
    view.state.clientHeight = 400;
    view.state.zoom = 8.0f; // twice the fitted zoom: half the image shows
    view.state.render.colorMap = 3;
    // Built once for all three prints below. The changes to printAsViewed and to the pan reach the
    // output through the pointers, with no new page list.
    CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, &view);
    renderer.BuildPageList();
    const IntRect area = ImageArea(print, kPortraitWidth, kPortraitHeight);
    // A pixel a little inside the left and right edges of the drawn square.
    auto edges = [&](const QImage& raster, const IntRect& drawn) {
        const int y = (drawn.top + drawn.bottom) / 2;
        // Right is one past the last column, so right - 5 lies as far inside as left + 4 does.
        return std::pair{raster.pixel(drawn.left + 4, y), raster.pixel(drawn.right - 5, y)};
    };
    // As stored the image keeps its 100 mm; as displayed the view's square fills the width.
    const IntRect stored = CPrintPageRenderer::PlaceInCell(area, 100.0f, 100.0f, kDpi, kDpi);
    const IntRect displayed = CPrintPageRenderer::PlaceInCell(area, 400.0f, 400.0f, kDpi, kDpi);
    ASSERT_LT(stored.Width(), displayed.Width());
    // Grey within a small tolerance, since rendering may shift the channels a little against each
    // other.
    auto grey = [](QRgb p) { return std::abs(qRed(p) - qGreen(p)) < 8 && std::abs(qGreen(p) - qBlue(p)) < 8; };

    const auto [storedLeft, storedRight] = edges(RasterPage(PrintToPdf(renderer), 1, kDpi), stored);
    // The view's colour map 3 must have no effect as stored, and the ramp must run from nearly
    // black at the left to nearly white at the right.
    EXPECT_TRUE(grey(storedLeft) && grey(storedRight));
    EXPECT_LT(qGray(storedLeft), 20);
    EXPECT_GT(qGray(storedRight), 235);

    print.printAsViewed = 1;
    const auto [leftHalfLeft, leftHalfRight] = edges(RasterPage(PrintToPdf(renderer), 1, kDpi), displayed);
    // At zoom 8 the 100 columns take 800 view pixels in a client 400 wide, so a pan of 400 moves
    // on by exactly half the image.
    view.state.pan = FloatPoint{400.0f, 0.0f}; // the right half
    const auto [rightHalfLeft, rightHalfRight] = edges(RasterPage(PrintToPdf(renderer), 1, kDpi), displayed);
    // The outer ends of the ramp must be coloured now, which shows that the view's colour map was
    // applied.
    EXPECT_FALSE(grey(leftHalfLeft) || grey(rightHalfRight));
    // What the left half ends with, the right half begins with.
    EXPECT_NEAR(qRed(leftHalfRight), qRed(rightHalfLeft), 40);
    EXPECT_NEAR(qBlue(leftHalfRight), qBlue(rightHalfLeft), 40);
    // Guards against both prints showing the same part: the two outer ends of the ramp must
    // differ.
    EXPECT_NE(leftHalfLeft, rightHalfRight);
}

// As displayed, every image of the series prints with the window and the
// inversion the view gave the series and with the view's colour map, as the
// view shows each of them: the same grey in every cell, within 2 levels.
TEST(PrintPageRenderer, AsDisplayedEveryImageShowsTheSeriesWindowAndInversion)
{
    PrintTestImage ramp;
    ramp.ramp = true;
    ramp.columns = 100;
    ramp.rows = 100;
    auto series = ImportPrintSeries(3, ramp);
    ASSERT_TRUE(series);
    settings::Print print;
    print.layoutRow = 1;
    print.layoutCol = 3;
    print.overlayType = 2;
    print.printAsViewed = 1;
    FixedView view;
    view.state.clientWidth = 400;
    view.state.clientHeight = 400;
    view.state.zoom = 4.0f; // the image fills the view
    const auto objects = PrintTreeObjects(*series);
    ASSERT_EQ(objects.size(), 3u);
    auto* shown = dynamic_cast<CImageObject*>(objects.front());
    // The window and inversion are set on this first image alone. The other two cells can match it
    // only if printing picks up what was recorded for the series.
    ASSERT_TRUE(shown && shown->Open(false, false));
    CPrintPageRenderer renderer(objects.front(), &print, &view);
    renderer.BuildPageList();
    ASSERT_EQ(renderer.Entries().size(), 3u);
    const IntRect area = ImageArea(print, kPortraitWidth, kPortraitHeight);
    // Computed once, as the cases change only the window, the inversion and the colour map, none
    // of which moves a cell.
    const std::vector<IntRect> cells = renderer.GridCells(area, 1, kDpi, kDpi);
    ASSERT_EQ(cells.size(), 3u);
    struct Case {
        const char* name;
        bool invert;
        int colorMap;
    };
    const Case cases[] = {
        {"window", false, 0}, {"window, inverted", true, 0}, {"window, inverted, coloured", true, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the view does to the image it shows: a narrow window and the
        // inversion recorded for the whole series.
        shown->SetWindow(2000, 1000, true);
        shown->Invert(c.invert, true);
        view.state.render.colorMap = c.colorMap;
        const QImage page = RasterPage(PrintToPdf(renderer), 1, kDpi);
        std::vector<QRgb> samples;
        for (const IntRect& cell : cells) {
            const IntRect drawn = CPrintPageRenderer::PlaceInCell(cell, 400.0f, 400.0f, kDpi, kDpi);
            // The same relative point in each cell, a quarter of the way along the ramp at mid
            // height, so identical images drawn alike must give the same colour.
            samples.push_back(page.pixel(drawn.left + drawn.Width() / 4, (drawn.top + drawn.bottom) / 2));
        }
        // Cell 0 holds the image the view shows and serves as the reference, so the loop starts at
        // 1. No absolute colour is expected, only agreement with that cell.
        for (std::size_t i = 1; i < samples.size(); ++i) {
            EXPECT_NEAR(qRed(samples[i]), qRed(samples[0]), 2) << i;
            EXPECT_NEAR(qGreen(samples[i]), qGreen(samples[0]), 2) << i;
            EXPECT_NEAR(qBlue(samples[i]), qBlue(samples[0]), 2) << i;
        }
    }
}
