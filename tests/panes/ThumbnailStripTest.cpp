/*
 * Runs the thumbnail strip of the browser pane against a real document and a fake frame, and
 * checks the layout, wheel and date rules behind it on their own. Fixture tests write or copy
 * files to a folder, load them into the document, bring tab 1 to the front and read the strip's
 * patient, study and tile groups. Loader threads render the pictures and hand them over with the
 * number of the pass they belong to, so the tests drain the UI thread until a condition holds
 * instead of sleeping. The pane has to go, and its stopped loaders be joined, before the document
 * closes.
 */
#include "panes/ThumbnailStrip.h"
#include "panes/DicomBrowserPane.h"
#include "panes/ThumbnailGroups.h"
#include "panes/ThumbnailLoader.h"

#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/panes/BrowserTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"

#include "document/DocumentFrame.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "platform/IdleHook.h"
#include "platform/ui/DialogBuilder.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTabWidget>
#include <QWheelEvent>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Fails the running test on any warning about pixmaps made off the UI thread.
std::atomic<int> g_pixmapWarnings{0};
// The handler that was installed before PixmapWatch. The watch passes messages on to it, and the
// corpus test puts it back at its end.
QtMessageHandler g_previousHandler = nullptr;

// Qt calls a message handler on the thread that raised the message, so this can run on several
// loaders at once; that is why the counter is atomic. It only counts: the test compares the count
// with 0 once the loaders are joined.
void PixmapWatch(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QStringLiteral("QPixmap")) && message.contains(QStringLiteral("thread")))
        ++g_pixmapWarnings;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Gives each test a document, a fake frame with view cells and a shown browser pane. Tests that
// need the strip switch to tab 1 themselves.
class ThumbnailStrip : public ::testing::Test
{
protected:
    // Sets the stored tab and the patient order explicitly, so no test depends on what an earlier
    // one left. Several tests count on the ascending order, in which SMITH ANNA's tiles come last.
    // ClosingWhileLoadersRunIsClean also calls this by hand for a new pane on the same document,
    // so it has to work more than once per test.
    void SetUp() override
    {
        settings::GetSettingsManager().Load();
        settings::GetSettingsManager().GetDicomBrowser()->SetLastActiveTab(0);
        settings::GetSettingsManager().GetDicomBrowser()->SetSortPatientsBy(settings::DicomBrowser::PatientAsc);
        document.SetFrame(&frame);
        pane = std::make_unique<CDicomBrowserControlBar>();
        pane->resize(400, 700);
        pane->SetDocument(&document);
        pane->show();
    }
    void TearDown() override
    {
        // The order matters: destroying the pane stops its loaders without waiting, the join waits
        // for them to end, and only then may the document let go of the objects that the tiles
        // point to. A test may have reset the pane already; a second reset does nothing.
        pane.reset();
        thumbnails::JoinStoppedLoaders();
        document.OnCloseDocument();
        document.SetFrame(nullptr);
    }
    // Dereferences the pane, so it must not be called between a pane.reset() and the next SetUp().
    CDicomBrowserThumbnailPane& Strip() const { return *pane->Strip(); }
    // Flattens the groups in display order: patient, then study, then tile. The pointers lead into
    // the strip's own vectors and dangle once the groups are rebuilt, so call this again after a
    // reload, a search or a removal instead of keeping the result.
    std::vector<const ThumbnailTile*> Tiles() const
    {
        std::vector<const ThumbnailTile*> tiles;
        for (const auto& patient : Strip().Groups())
            for (const auto& study : patient.studies)
                for (const auto& tile : study.tiles)
                    tiles.push_back(&tile);
        return tiles;
    }
    // Also true when there are no tiles at all, so a test that relies on it should check
    // separately that the strip has tiles.
    bool AllPicturesMade() const
    {
        for (const ThumbnailTile* tile : Tiles())
            if (tile->picture.isNull())
                return false;
        return true;
    }

    // Declared before the pane, so that members destroyed in reverse order take the pane down
    // first.
    CQuorvantisDoc document;
    CFakeFrame frame;
    std::unique_ptr<CDicomBrowserControlBar> pane;
};

} // namespace

// Needs no pane or document, hence TEST and not the fixture.
TEST(ThumbnailRules, ColumnsWheelAndStudyTimes)
{
    // The cases sit on both sides of each step. A further column comes every 118 pixels: 20 + 2 *
    // 118 = 256, 20 + 3 * 118 = 374 and 20 + 4 * 118 = 492, while 255 and 373 still fall short by
    // one. Widths too small for a single tile, even 0, give one column.
    const std::pair<int, int> widths[] = {{0, 1}, {137, 1}, {255, 1}, {256, 2}, {373, 2}, {374, 3}, {492, 4}};
    for (const auto& [width, columns] : widths)
        EXPECT_EQ(thumbnails::ColumnCount(width), columns) << width;

    // One wheel scenario: the deltas go in one after another, and the returned scroll steps are
    // summed. A positive total moves down the page.
    struct WheelCase {
        const char* name;
        std::vector<int> deltas;
        int pixels; // total change of the scroll position
    };
    // A notch is 120 units and scrolls 60 pixels against the sign of the delta. Sixteen times -15
    // is -240, two notches, so 120 pixels. In the last case the turn drops the 100 gathered so far
    // and -200 holds one full notch, so 60; without that reset the sum would be -100 and nothing
    // would scroll.
    const WheelCase wheels[] = {
        {"one event below a notch", {119}, 0},
        {"one notch down the page", {-120}, 60},
        {"one notch up", {120}, -60},
        {"small deltas add up", {40, 40, 40}, -60},
        {"a touchpad's fifteens", std::vector<int>(16, -15), 120},
        {"a turn back starts a new count", {100, -100, -100}, 60},
    };
    for (const WheelCase& w : wheels) {
        // A new accumulator for each case, because it carries the unused remainder from one call
        // to the next.
        thumbnails::CWheelAccumulator wheel;
        int total = 0;
        for (int delta : w.deltas)
            total += wheel.Scroll(delta);
        EXPECT_EQ(total, w.pixels) << w.name;
    }

    // The study's first line: date and time in their display forms, a value
    // that is neither as stored.
    const std::pair<const char*, const char*> times[] = {{"142530", "14:25:30"}, {"142", "142"}};
    for (const auto& [stored, shown] : times) {
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_StudyDate, "20190307");
        dataset.putAndInsertString(DCM_StudyTime, stored);
        const CDicomStudy study(&dataset);
        EXPECT_EQ(thumbnails::FormatStudyFirstLine(study),
                  QStringLiteral("7-March-2019   ") + QString::fromLatin1(shown))
            << stored;
    }
}

// Loads one folder holding three ordinary patients, a long series and a multi-frame image, then
// checks grouping, header texts, tile geometry and finally the mark on received patients.
TEST_F(ThumbnailStrip, TilesHeadersAndLayoutOfThreePatients)
{
    ThreePatients patients = WriteThreePatients(QStringLiteral("strip"));
    // A series of 30 single frames, and a series holding a 50-frame image.
    for (int i = 1; i <= 30; ++i) {
        BrowserFileFields f{"M1", "MANY^FRAMES", "M", "1.2.826.0.1.3680043.2.1143.25.7", "20190307", "100000", "SPINE"};
        // All thirty files share patient, study and series and differ only in the instance number,
        // which is what brings them together in one tile.
        f.seriesUid = f.studyUid + ".1";
        f.seriesDescription = "THIRTY";
        f.instanceNumber = i;
        ASSERT_TRUE(WriteBrowserFile(patients.folder + QStringLiteral("/many-%1.dcm").arg(i), f));
    }
    ImageFixture multi;
    multi.rows = multi.columns = 8;
    multi.frames = 50;
    multi.patientId = "M2";
    ASSERT_FALSE(WriteImageFixture(multi, patients.folder + QStringLiteral("/cine.dcm")).isEmpty());
    document.OnOpenDocument({patients.folder});
    // Both conditions are needed: when the reading threads have ended, work they queued for the UI
    // thread may still be waiting to run.
    ASSERT_TRUE(DrainUntil([&] { return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0; }));
    const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
    ASSERT_NE(container, nullptr);
    // 31 is the thirty single frames plus the one 50-frame file.
    EXPECT_EQ(container->GetObjectCount(), std::uint64_t(patients.objects + 31));
    // Names each file that did not arrive, which the bare count above cannot tell.
    for (const QString& f : QDir(patients.folder).entryList(QDir::Files))
        if (!container->FindObjectByPath(patients.folder + QLatin1Char('/') + f))
            ADD_FAILURE() << "missing " << f.toStdString();
    pane->Tabs()->setCurrentIndex(1);
    ASSERT_FALSE(Strip().Groups().empty());

    const auto& groups = Strip().Groups();
    // The three written patients plus M1 and M2.
    ASSERT_EQ(groups.size(), 5u);
    // Finds a patient by its displayed title, or gives null. The pointer leads into the strip's
    // groups and is good only until they are rebuilt.
    const auto group = [&](const QString& title) -> const ThumbnailPatientGroup* {
        for (const auto& g : groups)
            if (g.title == title)
                return &g;
        return nullptr;
    };
    const ThumbnailPatientGroup* smith = group(QStringLiteral("SMITH ANNA"));
    ASSERT_NE(smith, nullptr);
    ASSERT_EQ(smith->studies.size(), 2u);
    // The order of the two studies is not assumed; the chest study is picked by its description.
    const ThumbnailStudyGroup& chest =
        smith->studies[0].secondLine.startsWith(QStringLiteral("CHEST")) ? smith->studies[0] : smith->studies[1];
    EXPECT_EQ(chest.firstLine, QStringLiteral("7-March-2019   14:25:30"));
    EXPECT_EQ(chest.secondLine, QStringLiteral("CHEST   CT   3 series"));
    EXPECT_EQ(chest.tiles.size(), 3u);
    ASSERT_NE(group(QStringLiteral("JONES BOB")), nullptr);
    EXPECT_EQ(group(QStringLiteral("JONES BOB"))->studies[0].firstLine, QString()) << "undated, without time";

    // Thirty single frames: one tile; a 50-frame image: a tile of its own
    // showing its frame 24.
    const ThumbnailPatientGroup* many = group(QStringLiteral("MANY FRAMES"));
    ASSERT_NE(many, nullptr);
    ASSERT_EQ(many->studies[0].tiles.size(), 1u);
    EXPECT_TRUE(many->studies[0].tiles[0].seriesTile);
    EXPECT_EQ(many->studies[0].tiles[0].images, 30);
    const ThumbnailTile* cine = nullptr;
    for (const auto& g : groups)
        for (const auto& study : g.studies)
            for (const auto& tile : study.tiles)
                if (dynamic_cast<const IFileObject*>(tile.object)->GetFileName() == QStringLiteral("cine.dcm"))
                    cine = &tile;
    ASSERT_NE(cine, nullptr);
    const ThumbnailTile& cineTile = *cine;
    EXPECT_FALSE(cineTile.seriesTile);
    EXPECT_EQ(cineTile.frames, 50);
    // Of the indices 0 to 49, 24 is the lower of the two in the middle.
    EXPECT_EQ(thumbnails::FrameIndexOf(cineTile.object), 24);

    // Two columns at 256 pixels: the second tile sits beside the first.
    std::vector<ThumbnailPatientGroup> copy = {*smith};
    // Works on a copy, so that trying other widths leaves the rectangles of the shown strip alone.
    thumbnails::LayoutTiles(copy, 256);
    // Picks the three-tile study whichever place it has. The reference stays bound to the copy, so
    // the second LayoutTiles call below changes the rectangles seen through it.
    const auto& tiles = copy[0].studies[0].tiles.size() == 3 ? copy[0].studies[0].tiles : copy[0].studies[1].tiles;
    // The second tile starts at 138 = 20 + 110 + 8: left margin, tile width and gap. It ends at
    // 248, and another 8 pixels make the 256 that two columns need.
    EXPECT_EQ(tiles[1].rect, QRect(138, tiles[0].rect.top(), 110, 140));
    thumbnails::LayoutTiles(copy, 255);
    // One pixel less leaves a single column, so the second tile moves back to the left margin.
    EXPECT_EQ(tiles[1].rect.left(), 20);

    // Received patients are marked as such.
    document.RefreshReceivedContainer({patients.jonesFiles.front()}, QString(), false);
    // Received patients come last, so back() is the one to look at. The groups are fetched anew on
    // each pass because the refresh changes them.
    ASSERT_TRUE(DrainUntil([&] { return !Strip().Groups().empty() && Strip().Groups().back().received; }));
    const QImage shot = Strip().viewport()->grab().toImage();
    // Header and tile rectangles are in sheet coordinates; subtracting the scroll position gives
    // the place in the grabbed viewport.
    const QRect header = Strip().Groups().back().header.translated(0, -Strip().ScrollPos());
    // The colour is checked only if the header ends within the grab, since a header further down
    // has no pixels there.
    if (header.bottom() < shot.height())
        EXPECT_EQ(shot.pixelColor(header.left() + 2, header.center().y()), QColor(0, 110, 110));
}

// An RLE object of fifteen frames whose last one cannot be read, found in a
// folder: its tile says 15 until the object is opened, then the 14 it holds,
// and still once the object was unloaded again.
TEST_F(ThumbnailStrip, BadgeShowsTheFramesTheObjectHolds)
{
    CDecoderRegistration decoders;
    const QString folder = NewTestFolder(QStringLiteral("badge"));
    ImageFixture rle;
    rle.syntax = EXS_RLELossless;
    rle.frames = 15;
    auto file = MakeImage(rle);
    // In encapsulated pixel data fragment 0 is the offset table, so fragment 15 belongs to the
    // fifteenth frame. Its RLE header now declares one segment starting at 0x7FFFFFF0, far behind
    // the fragment's end, so this frame cannot be decoded while the other fourteen can.
    ASSERT_TRUE(file && SetRleHeader(PixelFragment(*file, 15), 1, {0x7FFFFFF0u}) &&
                SaveFixture(*file, folder + QStringLiteral("rle-last.dcm")));
    ASSERT_TRUE(LoadTestFolder(document, folder, 1));
    pane->Tabs()->setCurrentIndex(1);
    Strip().ReloadThumbnails();
    ASSERT_EQ(Tiles().size(), 1u);
    // Refers to the tile inside the strip, not to the temporary list, so the later badge checks
    // see the same tile. This holds as long as no reload happens in between.
    const ThumbnailTile& tile = *Tiles().front();
    ASSERT_FALSE(tile.seriesTile);
    EXPECT_EQ(thumbnails::BadgeOf(tile), 15);

    auto* image = dynamic_cast<CDCMImageObject*>(tile.object);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Open(true, false));
    // The number of readable frames is settled only when the loader is through, so the count must
    // not be read earlier.
    image->WaitForLoader();
    ASSERT_EQ(image->GetFrameCount(), 14u);
    EXPECT_EQ(thumbnails::BadgeOf(tile), 14);
    image->Unload();
    EXPECT_EQ(thumbnails::BadgeOf(tile), 14);
}

TEST_F(ThumbnailStrip, NoContentShowsNoTiles)
{
    pane->Tabs()->setCurrentIndex(1);
    Strip().ReloadThumbnails();
    EXPECT_TRUE(Strip().Groups().empty());
    EXPECT_FALSE(Strip().IsLoading());
    // RGB32 pixels read back as opaque, like the palette colour's rgb(), so the two can be
    // compared directly.
    const QImage shot = Strip().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // Only the centred notice is drawn on the empty strip: no pixel off the band of its line differs from
    // the background, and the notice itself is there.
    const QRgb background = Strip().palette().color(QPalette::Base).rgb();
    const int line = QFontMetrics(Strip().font()).height() * 2;
    const int centre = shot.height() / 2;
    // The band covers two font heights above and below the centre. This bound keeps over half of
    // the picture outside it, so that a zero count there means something.
    ASSERT_GT(shot.height(), 4 * line);
    int offBand = 0;
    int inBand = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != background)
                ++(std::abs(y - centre) <= line ? inBand : offBand);
    EXPECT_EQ(offBand, 0);
    EXPECT_GT(inBand, 0);
}

// Goes through the life of a pass: how many threads it gets, what becomes of late results, how
// content notices are merged and how a search reuses pictures.
TEST_F(ThumbnailStrip, LoadingPassesThreadsGenerationsAndMergedReloads)
{
    ThreePatients patients = WriteThreePatients(QStringLiteral("passes"));
    ASSERT_TRUE(LoadTestFolder(document, patients.folder, patients.objects));

    // One tile: one thread; several: two.
    pane->SearchEdit()->setText(QStringLiteral("DOE"));
    pane->Tabs()->setCurrentIndex(1);
    // Applies the filter directly instead of waiting for the delay that follows typing.
    Strip().ApplyThumbnailFilter();
    EXPECT_EQ(Tiles().size(), 1u);
    EXPECT_EQ(Strip().LoaderThreadCount(), 1u);
    pane->SearchEdit()->clear();
    Strip().ReloadThumbnails();
    EXPECT_EQ(Tiles().size(), 6u);
    EXPECT_EQ(Strip().LoaderThreadCount(), 2u);

    // A result of an older pass never reaches a tile.
    const int oldPass = Strip().Generation();
    // Starts a new pass, which makes the number taken above outdated. The red image is then handed
    // in as a late loader would do it.
    Strip().ReloadThumbnails();
    CCollectionObject* object = Tiles().front()->object;
    QImage stale(100, 100, QImage::Format_RGB32);
    stale.fill(Qt::red);
    Strip().OnThumbnailReady(object, stale, oldPass);
    EXPECT_NE(Strip().TileOf(object)->picture.cacheKey(), stale.cacheKey());

    // Three content notices within 50 ms reload the shown strip once, when
    // the merged reload comes.
    ASSERT_TRUE(DrainUntil([&] { return AllPicturesMade() && !pane->IsStripReloadPending(); }));
    const int reloads = Strip().ReloadCount();
    for (int i = 0; i < 3; ++i)
        document.Notify(nullptr, HintContainerContentAdded, nullptr);
    ASSERT_TRUE(DrainUntil([&] { return !pane->IsStripReloadPending(); }));
    EXPECT_EQ(Strip().ReloadCount(), reloads + 1);

    // A search rebuilds 150 ms after the last key and keeps the pictures.
    ASSERT_TRUE(DrainUntil([&] { return AllPicturesMade(); }));
    // The last tile is one of SMITH ANNA's and stays last when the search narrows to her. An equal
    // cache key afterwards shows that the picture was carried over and not rendered again.
    const qint64 smithPicture = Tiles().back()->picture.cacheKey();
    pane->SearchEdit()->setText(QStringLiteral("s"));
    pane->SearchEdit()->setText(QStringLiteral("sm"));
    EXPECT_EQ(Tiles().size(), 6u) << "not rebuilt while typing";
    ASSERT_TRUE(DrainUntil([&] { return !pane->IsSearchRebuildPending(); }));
    // The six tiles are one of DOE CHRIS, one of JONES BOB and four of SMITH ANNA.
    ASSERT_EQ(Tiles().size(), 4u); // her two studies
    EXPECT_EQ(Tiles().back()->picture.cacheKey(), smithPicture);
}

// Renders each kind of object twice: directly on a plain thread, and then through the strip's own
// loaders, with the message handler watching both.
TEST_F(ThumbnailStrip, CorpusPicturesAreMadeOnLoaderThreads)
{
    CDecoderRegistration decoders;
    g_pixmapWarnings = 0;
    g_previousHandler = qInstallMessageHandler(PixmapWatch);
    const QString folder = NewTestFolder(QStringLiteral("corpus-strip"));
    const QString files[] = {QStringLiteral("CT_small.dcm"),   QStringLiteral("MR_small_RLE.dcm"),
                             QStringLiteral("JPEG-lossy.dcm"), QStringLiteral("MR_small_jpeg_ls_lossless.dcm"),
                             QStringLiteral("JPEG2000.dcm"),   QStringLiteral("rtdose_rle.dcm"),
                             QStringLiteral("test-SR.dcm")};
    for (const QString& file : files)
        ASSERT_TRUE(QFile::copy(CorpusFile(file), folder + file));
    ASSERT_TRUE(WritePdfFixture(folder + QStringLiteral("document.dcm")));
    document.OnOpenDocument({folder});
    ASSERT_TRUE(DrainUntil([&] { return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0; }));
    const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
    ASSERT_NE(container, nullptr);
    // Seven corpus files and the PDF.
    ASSERT_EQ(container->GetObjectCount(), 8u);

    // Every object's own picture, rendered off the UI thread as the loaders do.
    QStringList rendered;
    for (const auto& patient : container->GetPatients())
        for (const auto& study : patient->GetStudies())
            for (const auto& series : study->GetSeriesList())
                for (const auto& object : series->GetObjects()) {
                    QImage picture;
                    // The thread is joined at once, so capturing locals by reference is fine. What
                    // matters is only that the rendering happens off the UI thread, where the use
                    // of a pixmap would raise the warning being counted.
                    std::thread([&] {
                        picture =
                            thumbnails::RenderThumbnail(object->GetType(), object->GetPath(),
                                                        thumbnails::FrameIndexOf(object.get()), {}, std::stop_token());
                    }).join();
                    // A PDF is listed whatever its size here, even with no picture; that it gets
                    // one is checked through the strip below.
                    if (picture.size() == QSize(100, 100) || object->GetType() == CollectionTypePdf)
                        rendered.append(object->GetFileName());
                }
    rendered.sort();
    // The sort is by character code: capitals come before small letters, and the hyphen of
    // JPEG-lossy before the 2 of JPEG2000.
    EXPECT_EQ(rendered, (QStringList{QStringLiteral("CT_small.dcm"), QStringLiteral("JPEG-lossy.dcm"),
                                     QStringLiteral("JPEG2000.dcm"), QStringLiteral("MR_small_RLE.dcm"),
                                     QStringLiteral("MR_small_jpeg_ls_lossless.dcm"), QStringLiteral("document.dcm"),
                                     QStringLiteral("rtdose_rle.dcm"), QStringLiteral("test-SR.dcm")}));
    // A file the disk ends inside shows its frame as the view does (the missing bytes filled); one that reads
    // as no image keeps its placeholder.
    QImage truncated;
    QImage broken;
    std::thread([&] {
        truncated = thumbnails::RenderThumbnail(
            CollectionTypeDicomImage, CorpusFile(QStringLiteral("MR_truncated.dcm")), 0, {}, std::stop_token());
        broken = thumbnails::RenderThumbnail(CollectionTypeDicomImage, CorpusFile(QStringLiteral("no_meta.dcm")), 0, {},
                                             std::stop_token());
    }).join();
    EXPECT_EQ(truncated.size(), QSize(100, 100));
    EXPECT_TRUE(broken.isNull()) << "a broken file keeps its placeholder";

    // The strip gets a picture for every tile from its loaders.
    pane->Tabs()->setCurrentIndex(1);
    EXPECT_TRUE(DrainUntil([&] { return AllPicturesMade(); }, std::chrono::seconds(30)));
    const ThumbnailTile* pdf = nullptr;
    for (const ThumbnailTile* tile : Tiles())
        if (tile->object->GetType() == CollectionTypePdf)
            pdf = tile;
    ASSERT_NE(pdf, nullptr);
    EXPECT_FALSE(pdf->picture.isNull());
    // The loaders have to be finished before the handler is put back, or a warning from one still
    // running would escape the count.
    pane.reset();
    thumbnails::JoinStoppedLoaders();
    qInstallMessageHandler(g_previousHandler);
    EXPECT_EQ(g_pixmapWarnings.load(), 0);
}

// Run under AddressSanitizer too: the strip goes while its loaders decode.
TEST_F(ThumbnailStrip, ClosingWhileLoadersRunIsClean)
{
    CDecoderRegistration decoders;
    const QString folder = NewTestFolder(QStringLiteral("closing-strip"));
    // Each file has its own patient, study and series, so the strip has forty separate tiles to
    // load.
    for (int i = 0; i < 40; ++i) {
        CtFileFields f;
        f.patientId = "C" + std::to_string(i);
        f.patientName = "CLOSE^" + std::to_string(i);
        f.studyUid = "1.2.826.0.1.3680043.2.1143.25.8." + std::to_string(i);
        f.seriesUid = f.studyUid + ".1";
        f.rows = 512;
        f.columns = 512;
        ASSERT_TRUE(WriteCtFile(folder + QStringLiteral("c%1.dcm").arg(i), f));
    }
    ASSERT_TRUE(LoadTestFolder(document, folder, 40));
    // Each loader is held at the first job it takes until its pass is
    // stopped: the strip always goes while its loaders run, however fast
    // they would decode the 40 files.
    thumbnails::LoaderGate().Set(
        [](int, const CTestGate::StopRequested& stopRequested) { WaitWithoutDraining(stopRequested); });
    // Runs on every way out, a failed ASSERT included. Dropping the pane requests the stop that
    // the held loaders wait for, the join then returns, and only after that is the gate cleared,
    // when no loader is in it. Being declared after the decoders, it also runs before they go.
    auto removeGate = qScopeGuard([this] {
        pane.reset();
        thumbnails::JoinStoppedLoaders();
        thumbnails::LoaderGate().Set({});
    });
    for (int round = 0; round < 3; ++round) {
        pane->Tabs()->setCurrentIndex(1);
        Strip().ReloadThumbnails();
        ASSERT_TRUE(Strip().IsLoading());
        EXPECT_GT(thumbnails::RunningLoaderThreads(), 0);
        pane.reset(); // stops without waiting
        QCoreApplication::processEvents();
        // Called by hand for a new pane on the same document, whose forty files stay loaded for
        // the next round.
        SetUp();
    }
    thumbnails::JoinStoppedLoaders();
    EXPECT_EQ(thumbnails::RunningLoaderThreads(), 0);
    // Results posted for a strip that is gone are dropped.
    DrainUntil([] { return false; }, std::chrono::milliseconds(100));
}

namespace {

// An image view as far as a drop needs one.
class DropView : public QWidget, public IDocumentView
{
public:
    Kind GetViewKind() const override { return Kind::Image; }
    CCollectionObject* GetShownObject() const override { return shown; }
    // Only records the object, without owning it, so the test can tell which view the drop
    // reached.
    void SetObject(CCollectionObject* object) override { shown = object; }
    CCollectionObject* shown = nullptr;
};

// Sends one mouse event straight to the widget. With a global point given, the local one is
// ignored and derived from it, which lets a drag leave the widget. On a move, button is NoButton
// and buttons holds what is still pressed; on a release, buttons no longer holds the released one.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}, const QPoint* global = nullptr)
{
    const QPointF globalPoint = global ? QPointF(*global) : widget->mapToGlobal(QPointF(local));
    const QPointF localPoint = global ? widget->mapFromGlobal(QPointF(*global)) : QPointF(local);
    QMouseEvent event(type, localPoint, globalPoint, button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

} // namespace

TEST_F(ThumbnailStrip, DragOntoAViewShowsTheTileThereAShortMoveIsAClick)
{
    ThreePatients patients = WriteThreePatients(QStringLiteral("drag"));
    ASSERT_TRUE(LoadTestFolder(document, patients.folder, patients.objects));
    pane->move(0, 0);
    pane->Tabs()->setCurrentIndex(1);
    ASSERT_FALSE(Tiles().empty());
    QWidget window;
    window.setGeometry(700, 50, 300, 300);
    // Owned by the window through setParent, so it is not deleted here.
    auto* view = new DropView;
    view->setParent(&window);
    view->setGeometry(0, 0, 300, 300);
    window.show();
    QCoreApplication::processEvents();

    QWidget* viewport = Strip().viewport();
    const ThumbnailTile* tile = Tiles().front();
    CCollectionObject* object = tile->object;
    // From sheet to viewport coordinates, as mouse events carry the latter.
    const QPoint press = tile->rect.center() - QPoint(0, Strip().ScrollPos());
    const int distance = QApplication::startDragDistance();

    // A move within the drag distance is a click: the active view shows it.
    frame.cells.front()->shown = nullptr;
    SendMouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    // Exactly the drag distance still counts as a click; one pixel more, as in the second gesture,
    // starts a drag.
    SendMouse(viewport, QEvent::MouseMove, press + QPoint(distance, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(Strip().IsDragging());
    SendMouse(viewport, QEvent::MouseButtonRelease, press + QPoint(distance, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(frame.GetActiveView()->GetShownObject(), object);
    EXPECT_EQ(view->shown, nullptr);

    // Further than that it is a drag: a preview follows, the drop shows it there.
    frame.cells.front()->shown = nullptr;
    const QPoint target = window.mapToGlobal(QPoint(150, 150));
    SendMouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    SendMouse(viewport, QEvent::MouseMove, press + QPoint(distance + 1, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(Strip().IsDragging());
    ASSERT_NE(Strip().DragPreview(), nullptr);
    EXPECT_NEAR(Strip().DragPreview()->windowOpacity(), 200.0 / 255.0, 0.01);
    // The pointer is now over the other window, yet the event still goes to the viewport, as it
    // does for the widget on which the button was pressed.
    SendMouse(viewport, QEvent::MouseMove, QPoint(), Qt::NoButton, Qt::LeftButton, {}, &target);
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
    SendMouse(viewport, QEvent::MouseButtonRelease, QPoint(), Qt::LeftButton, Qt::NoButton, {}, &target);
    EXPECT_FALSE(Strip().IsDragging());
    EXPECT_EQ(view->shown, object);
    // The drop reaches only the view under the pointer; the active one stays empty.
    EXPECT_EQ(frame.GetActiveView()->GetShownObject(), nullptr);

    // Ctrl+click adds the tile's object to the grid.
    frame.cells.front()->shown = Tiles().back()->object;
    // The active view was given another object first, so finding the clicked one there shows that
    // the click changed it.
    SendMouse(viewport, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    SendMouse(viewport, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    ASSERT_FALSE(frame.layoutCalls.empty());
    EXPECT_EQ(frame.GetActiveView()->GetShownObject(), object);
}

TEST_F(ThumbnailStrip, RemovedObjectsLeaveTheSheetAndOthersKeepTheirPictures)
{
    ThreePatients patients = WriteThreePatients(QStringLiteral("removed"));
    ASSERT_TRUE(LoadTestFolder(document, patients.folder, patients.objects));
    pane->Tabs()->setCurrentIndex(1);
    ASSERT_TRUE(DrainUntil([&] { return AllPicturesMade(); }));
    // Belongs to SMITH ANNA, who is not touched by the removal, so her picture must survive the
    // rebuild.
    const qint64 kept = Tiles().back()->picture.cacheKey();
    CDicomPatient* jones = nullptr;
    for (const auto& p : dynamic_cast<CDicomContainer*>(document.GetMainContainer().get())->GetPatients())
        if (p->name == QStringLiteral("JONES BOB"))
            jones = p.get();
    ASSERT_NE(jones, nullptr);
    // Views drop a removed object they show; the fake cells of this test do not.
    for (CFakeView* cell : frame.cells)
        cell->shown = nullptr;
    // This is her group's only study in the strip, with a single tile: six tiles become five and
    // the whole patient group goes.
    ASSERT_TRUE(document.RemoveObject(jones->GetStudies().front().get()));
    ASSERT_TRUE(DrainUntil([&] { return Tiles().size() == 5u; }));
    for (const auto& group : Strip().Groups())
        EXPECT_NE(group.title, QStringLiteral("JONES BOB"));
    EXPECT_EQ(Tiles().back()->picture.cacheKey(), kept);
    // The tree drops the items of what is gone before it reads them again.
    IdleHook::RunIdlePass();
    ASSERT_NE(pane->OpenedRoot(), nullptr);
    QStringList patientsLeft;
    for (const auto& child : pane->OpenedRoot()->children)
        patientsLeft.append(pane->TreeModel()->ItemText(child.get()));
    EXPECT_EQ(patientsLeft, (QStringList{QStringLiteral("DOE CHRIS"), QStringLiteral("SMITH ANNA")}));
}
