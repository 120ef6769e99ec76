// A CT frame of the pydicom corpus drawn fitted into a view with its overlay,
// compared with a stored reference picture.
#include "graphics/DefaultCoordsMapping.h"
#include "graphics/Graphics.h"
#include "graphics/ImageLayerRenderers.h"
#include "graphics/LogFont.h"
#include "graphics/PainterGraphicsImpl.h"

#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "settings/SettingsManager.h"
#include "tests/support/Corpus.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

QRect Ink(const QImage& image, const QRect& region, QRgb ignore = 0)
{
    QRect box;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb c = image.pixel(x, y) & 0xFFFFFF;
            if (c != 0 && c != (ignore & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// Pixels of text drawn white-ish over the black border of the view: the
// image itself is grey, so only text is pure enough to count.
bool IsText(QRgb c)
{
    return qRed(c) > 128 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
}

QRect TextInk(const QImage& image, const QRect& region)
{
    QRect box;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (IsText(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

class CtOverlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        const QString path = CorpusFile(QStringLiteral("CT_small.dcm"));
        ASSERT_FALSE(path.isEmpty());
        m_image = std::make_unique<CDCMImageObject>(path);
        ASSERT_TRUE(m_image->Load(path, false, false));
        ASSERT_EQ(m_image->GetWidth(), 128u);
    }

    // The frame fitted into a width x height view, then its overlay.
    QImage Draw(int width, int height, OverlayTextParams params = {})
    {
        CDefaultCoordsMapping mapping;
        mapping.SetUp(static_cast<const CImageObject*>(m_image.get()), IntRect{0, 0, width, height}, true, 1.0f, {});
        auto graphics = CGraphics::Create(nullptr, &mapping, width, height, false);
        graphics->FillSolidRect({0, 0, width, height}, 0);
        const FloatRect rect{0, 0, static_cast<float>(m_image->GetWidth()), static_cast<float>(m_image->GetHeight())};
        EXPECT_TRUE(graphics->DrawDicomFrame(m_image.get(), 0, rect, RenderOptions{}));
        params.zoom = mapping.GetScale();
        EXPECT_TRUE(graphics->DrawOverlayText(static_cast<const CDicomObject*>(m_image.get()), params));
        return graphics->DetachBitmap();
    }

    std::unique_ptr<CDCMImageObject> m_image;
};

TEST_F(CtOverlay, TheObjectDrawsItsLayersThroughTheInstalledRenderers)
{
    InstallImageLayerRenderers();
    struct Reset {
        ~Reset() { SetImageEnvironment({}); }
    } reset;

    const QImage expected = Draw(300, 200);
    auto drawObject = [&](int frame, int overlayMode) {
        CDefaultCoordsMapping mapping;
        mapping.SetUp(static_cast<const CImageObject*>(m_image.get()), IntRect{0, 0, 300, 200}, true, 1.0f, {});
        auto graphics = CGraphics::Create(nullptr, &mapping, 300, 200, false);
        graphics->FillSolidRect({0, 0, 300, 200}, 0);
        GraphicsOptions options;
        options.frame = frame;
        options.overlayMode = overlayMode;
        options.zoom = mapping.GetScale();
        m_image->Draw(graphics.get(), options);
        return graphics->DetachBitmap();
    };
    EXPECT_EQ(drawObject(0, kOverlayFull), expected);
    // Frame -1 draws no picture, overlay mode 2 no text.
    const QImage textOnly = drawObject(-1, kOverlayFull);
    EXPECT_EQ(QColor(textOnly.pixel(150, 100)), QColor(Qt::black));
    EXPECT_FALSE(TextInk(textOnly, textOnly.rect()).isEmpty());
    const QImage pictureOnly = drawObject(0, kOverlayNone);
    EXPECT_EQ(pictureOnly.pixel(150, 100), expected.pixel(150, 100));
    EXPECT_TRUE(TextInk(pictureOnly, QRect(0, 0, 40, 200)).isEmpty());
}

TEST_F(CtOverlay, CornerTextsAndOrientationLabels)
{
    OverlayTextParams params;
    params.zoom = 3.125f;
    const OverlayTexts texts =
        CPainterGraphicsImpl::GatherOverlayTexts(static_cast<const CDicomObject*>(m_image.get()), params);
    EXPECT_TRUE(texts.corners[0].startsWith(QStringLiteral("CompressedSamples CT1\n1CT1 O")))
        << texts.corners[0].toStdString();
    EXPECT_TRUE(texts.corners[1].startsWith(QStringLiteral("JFK IMAGING CENTER\nRHAPSODE")))
        << texts.corners[1].toStdString();
    EXPECT_TRUE(texts.corners[2].contains(QStringLiteral("ST: 5.00 mm"))) << texts.corners[2].toStdString();
    EXPECT_TRUE(texts.corners[2].contains(QStringLiteral("\nCT\n"))) << texts.corners[2].toStdString();
    EXPECT_TRUE(texts.corners[3].contains(QStringLiteral("Zoom: 312%"))) << texts.corners[3].toStdString();
    EXPECT_EQ(texts.labels[0], QStringLiteral("R"));
    EXPECT_EQ(texts.labels[1], QStringLiteral("A"));
    EXPECT_EQ(texts.labels[2], QStringLiteral("L"));
    EXPECT_EQ(texts.labels[3], QStringLiteral("P"));

    params.anonymous = true;
    const OverlayTexts anonymous =
        CPainterGraphicsImpl::GatherOverlayTexts(static_cast<const CDicomObject*>(m_image.get()), params);
    EXPECT_FALSE(anonymous.corners[0].contains(QStringLiteral("CompressedSamples")));
    EXPECT_FALSE(anonymous.corners[1].contains(QStringLiteral("JFK")));
}

TEST_F(CtOverlay, AttributeValuesShowInTheirDisplayForm)
{
    // The file holds DA 19970430, TM 112936, DS 120 and IS 170.
    OverlayTextParams params;
    const OverlayTexts texts =
        CPainterGraphicsImpl::GatherOverlayTexts(static_cast<const CDicomObject*>(m_image.get()), params);
    const struct {
        int corner;
        const char* text;
    } cases[] = {
        {1, "\n30-April-1997\n"},   // Acquisition Date
        {1, "\n11:29:36"},          // Acquisition Time
        {2, "\n170 mA 120.00kV\n"}, // X-Ray Tube Current and KVP
    };
    for (const auto& c : cases)
        EXPECT_TRUE(texts.corners[c.corner].contains(QString::fromUtf8(c.text)))
            << c.text << " in " << texts.corners[c.corner].toStdString();
}

TEST_F(CtOverlay, DrawnAtFitMatchesTheReferencePicture)
{
    // A wide view: the image is centred and the texts sit over black.
    const QImage out = Draw(640, 400);
    ASSERT_EQ(out.size(), QSize(640, 400));

    // The image: 128 x 128 fitted to 400 x 400, centred horizontally.
    const QRect picture = Ink(out, {0, 0, 640, 400});
    EXPECT_LE(picture.left(), 120 + 2);
    EXPECT_GE(picture.right(), 519 - 2);

    // Corner texts against the inner edges (margin 10), labels centred.
    const QRect tl = TextInk(out, {0, 0, 119, 200});
    const QRect tr = TextInk(out, {521, 0, 119, 200});
    const QRect bl = TextInk(out, {0, 200, 119, 200});
    const QRect br = TextInk(out, {521, 200, 119, 200});
    EXPECT_NEAR(tl.left(), 10, 3);
    EXPECT_NEAR(tl.top(), 10, 5);
    EXPECT_NEAR(tr.right(), 629, 3);
    EXPECT_NEAR(bl.left(), 10, 3);
    EXPECT_NEAR(bl.bottom(), 389, 5);
    EXPECT_NEAR(br.right(), 629, 3);
    EXPECT_NEAR(br.bottom(), 389, 5);

    // The reference was drawn with the face the program falls back to for the
    // overlay's monospaced default; another face is another picture, not a fault.
    const QString face = FontFromLogFont(LogFont{.faceName = QStringLiteral("Consolas")}).family();
    if (face != QLatin1String(kPreferredFixedPitchFace))
        GTEST_SKIP() << "the reference picture is drawn with " << kPreferredFixedPitchFace
                     << "; this machine resolves the overlay face to " << face.toStdString();

    const QDir data(QStringLiteral(QV_GRAPHICS_TEST_DATA));
    const QString referencePath = data.filePath(QStringLiteral("ct_small_overlay.png"));
    if (std::getenv("QV_UPDATE_REFERENCE_PICTURES")) {
        ASSERT_TRUE(out.save(referencePath));
        GTEST_SKIP() << "reference picture written";
    }
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), out.size()) << referencePath.toStdString();
    // Same face: font rasterisers still differ slightly between versions in
    // anti-aliased edges; a moved or missing block, or another face, is far
    // above this limit.
    int differing = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb a = out.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            const int d =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            differing += d > 48;
        }
    EXPECT_LT(differing, out.width() * out.height() / 200) << "pixels differing from " << referencePath.toStdString();
}

TEST_F(CtOverlay, FontFollowsTheViewHeight)
{
    // Text height of the top-left block grows with the view, and a tiny view
    // keeps 0.55 of the configured size.
    auto blockHeight = [&](int w, int h) {
        const QImage out = Draw(w, h);
        return TextInk(out, {0, 0, w / 4, h / 2}).height();
    };
    const int small = blockHeight(1000, 400);
    const int large = blockHeight(2500, 1000);
    EXPECT_GT(large, small * 3 / 2);
    const int tiny = blockHeight(600, 60);
    EXPECT_GT(tiny, 0);
}

} // namespace

#include "graphics/ClipboardRendering.h"

namespace {

struct ViewDouble : IRenderedView {
    QSize size{300, 200};
    float zoom = 1.0f;
    FloatPoint pan;
    ReferenceLineList lines;
    bool cursor3D = false;
    QSize GetClientSize() const override { return size; }
    float GetZoom() const override { return zoom; }
    FloatPoint GetPan() const override { return pan; }
    int GetColorMap() const override { return 0; }
    const ReferenceLineList& GetReferenceLines() const override { return lines; }
    bool ShowsCursor3D() const override { return cursor3D; }
};

TEST_F(CtOverlay, ClipboardRenderingReproducesTheView)
{
    ViewDouble view;
    view.lines = {{{0, 64.5f}, {128, 64.5f}, kReferenceCurrent, 0, 0}};
    EXPECT_TRUE(RenderImageForClipboard(nullptr, 0, &view).isNull());
    EXPECT_TRUE(RenderImageForClipboard(m_image.get(), 0, nullptr).isNull());

    const QImage out = RenderImageForClipboard(m_image.get(), 0, &view);
    ASSERT_EQ(out.size(), QSize(300, 200));
    // Zoom 1: the 128 x 128 image centred, one image row per target row, so
    // the cross-reference line (red) across image row 64 lies on row 100.
    EXPECT_EQ(QColor(out.pixel(150, 36 + 64)), QColor(255, 0, 0));

    view.cursor3D = true; // with the 3D cursor shown no reference lines are drawn
    const QImage withCursor = RenderImageForClipboard(m_image.get(), 0, &view);
    EXPECT_NE(QColor(withCursor.pixel(150, 36 + 64)), QColor(255, 0, 0));
}

} // namespace

#include "settings/View.h"

namespace {

TEST_F(CtOverlay, FrameDrawingFollowsTheInterpolationSetting)
{
    CDefaultCoordsMapping mapping;
    mapping.SetUp(static_cast<const CImageObject*>(m_image.get()), IntRect{0, 0, 512, 512}, true, 1.0f, {});
    const FloatRect rect{0, 0, 128, 128};
    auto draw = [&](int interpolation) {
        settings::GetSettingsManager().GetView()->SetInterpolation(interpolation);
        auto graphics = CGraphics::Create(nullptr, &mapping, 512, 512, false);
        EXPECT_TRUE(graphics->DrawDicomFrame(m_image.get(), 0, rect, RenderOptions{}));
        return graphics->DetachBitmap();
    };
    // 4x magnification: nearest and "none" repeat each pixel in a 4 x 4 block,
    // the others blend across block edges.
    auto blocky = [](const QImage& img) {
        for (int y = 0; y < 512; y += 4)
            for (int x = 0; x < 512; x += 4)
                if (img.pixel(x, y) != img.pixel(x + 3, y + 3))
                    return false;
        return true;
    };
    EXPECT_TRUE(blocky(draw(0)));
    EXPECT_TRUE(blocky(draw(4)));
    EXPECT_FALSE(blocky(draw(1)));
    EXPECT_FALSE(blocky(draw(3)));
    EXPECT_NE(draw(1), draw(2)); // Lanczos differs from bilinear
}

TEST_F(CtOverlay, NothingToDraw)
{
    CDefaultCoordsMapping mapping;
    mapping.SetUp(static_cast<const CImageObject*>(m_image.get()), IntRect{0, 0, 100, 100}, true, 1.0f, {});
    auto graphics = CGraphics::Create(nullptr, &mapping, 100, 100, false);
    const FloatRect rect{0, 0, 128, 128};
    EXPECT_FALSE(graphics->DrawDicomFrame(nullptr, 0, rect, RenderOptions{}));
    EXPECT_FALSE(graphics->DrawDicomFrame(m_image.get(), -1, rect, RenderOptions{})); // no image layer
    EXPECT_FALSE(graphics->DrawDicomFrame(m_image.get(), 7, rect, RenderOptions{}));  // no such frame
    EXPECT_FALSE(graphics->DrawOverlayText(nullptr, OverlayTextParams{}));
    EXPECT_FALSE(graphics->DrawUltrasoundRegions(m_image.get())); // a CT has no regions
    EXPECT_FALSE(graphics->DrawUltrasoundRegions(nullptr));
    const QImage out = graphics->DetachBitmap();
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 100; x += 7)
            EXPECT_EQ(out.pixel(x, y), qRgb(0, 0, 0));
}

// An export draws several frames of one object at once: each gathers its
// corner texts from the same dataset, which must come out as on one thread
// (and, under ThreadSanitizer, read under the dataset's lock).
TEST_F(CtOverlay, FramesGatherTheirTextsOnSeveralThreads)
{
    OverlayTextParams params;
    params.zoom = 2.0f;
    const auto* object = static_cast<const CDicomObject*>(m_image.get());
    const OverlayTexts expected = CPainterGraphicsImpl::GatherOverlayTexts(object, params);
    ASSERT_FALSE(expected.corners[0].isEmpty());
    std::atomic<int> different{0};
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    const OverlayTexts texts = CPainterGraphicsImpl::GatherOverlayTexts(object, params);
                    for (int c = 0; c < 4; ++c)
                        if (texts.corners[c] != expected.corners[c])
                            ++different;
                }
            });
    }
    EXPECT_EQ(different.load(), 0);
}

} // namespace
