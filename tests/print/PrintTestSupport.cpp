/*
 * Generates small DICOM images, runs them through the import to get a tree, prints a renderer's
 * pages into a PDF and reads that PDF back as pictures, words and a page count. The usual path is
 * ImportPrintSeries or OpenPrintPicture, a renderer built by the test, PrintToPdf, and then the
 * readers on the path it returned. Both ways into the import call EnsurePrintDrawing first, so
 * tests need no set-up of their own. A tool that fails marks the running test as failed, and the
 * readers carry on with empty output.
 */
#include "PrintTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "foundation/Worker.h"
#include "graphics/ImageLayerRenderers.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/CodecRegistration.h"
#include "objects/ImageEnvironment.h"
#include "print/PrintPageRenderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <deque>

// Every call gets a new SOP Instance UID, while the study UID is fixed and the series UID comes
// from `image`. Files written with the same seriesUid are therefore instances of one series. The
// answer tells whether the file was saved.
bool WritePrintTestImage(const QString& path, const PrintTestImage& image)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    // A DICOM UID has at most 64 characters, so the buffer has room for it and its terminator.
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_PatientName, image.patientName.c_str());
    ds.putAndInsertString(DCM_PatientID, "P35");
    ds.putAndInsertString(DCM_PatientSex, image.patientSex.c_str());
    ds.putAndInsertString(DCM_PatientBirthDate, image.birthDate.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.350");
    ds.putAndInsertString(DCM_StudyDate, image.seriesDate.c_str());
    ds.putAndInsertString(DCM_Modality, image.modality.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, image.seriesUid.c_str());
    ds.putAndInsertString(DCM_SeriesNumber, "1");
    ds.putAndInsertString(DCM_SeriesDate, image.seriesDate.c_str());
    ds.putAndInsertString(DCM_SeriesTime, image.seriesTime.c_str());
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(image.instance).c_str());
    // Empty spacing leaves the attribute out instead of writing it without a value, which gives a
    // test an image with no physical scale.
    if (!image.pixelSpacing.empty())
        ds.putAndInsertString(DCM_PixelSpacing, image.pixelSpacing.c_str());
    ds.putAndInsertUint16(DCM_Rows, Uint16(image.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(image.columns));
    if (image.frames > 1)
        ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(image.frames).c_str());
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The cast comes first so that the whole product is computed as size_t. The default image
    // takes 60 * 80 * 1 = 4800 bytes.
    std::vector<Uint8> pixels(std::size_t(image.rows) * image.columns * image.frames);
    for (int f = 0; f < image.frames; ++f)
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.columns; ++x) {
                Uint8 value = 0;
                // The ramp runs from 20 in the first column to 200 in the last; with 80 columns, x
                // = 40 gives 20 + 7200 / 79 = 111. The max keeps a one-column image from dividing
                // by zero. Without the ramp, the spot is 3 x 3 pixels: columns 39 to 41 and rows
                // 29 to 31 of the default size. All frames look alike.
                if (image.ramp)
                    value = Uint8(20 + 180 * x / std::max(image.columns - 1, 1));
                else if (std::abs(x - image.columns / 2) < 2 && std::abs(y - image.rows / 2) < 2)
                    value = 200;
                // Frames follow one another, each stored row by row. In an 80 x 60 image, frame 1,
                // row 2, column 3 lands at (60 + 2) * 80 + 3 = 4963.
                pixels[(std::size_t(f) * image.rows + y) * image.columns + x] = value;
            }
    ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    // Saving does not create folders, so the target folder is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

void EnsurePrintDrawing()
{
    // Function-local statics run their initialisers once, on the first call, and live until the
    // process ends; later calls cost nothing and register nothing twice.
    static const CDecoderRegistration decoders;
    static const bool installed = [] {
        InstallImageLayerRenderers();
        return true;
    }();
    (void)installed;
}

std::shared_ptr<CDicomContainer> ImportPrintPaths(const QStringList& paths)
{
    EnsurePrintDrawing();
    CWorker worker;
    CQVImportFactory factory;
    // An empty sink swallows the import's messages, so nothing has to be answered during a test
    // run.
    factory.SetMessageSink([](const QString&) {});
    auto result = factory.AddToDicomContainer(paths, true, {}, false, &worker, nullptr, false, false);
    // The cast answers null both when the import gave nothing and when it gave another kind of
    // collection, so callers check one pointer.
    return std::dynamic_pointer_cast<CDicomContainer>(result);
}

std::shared_ptr<CDicomContainer> ImportPrintSeries(int count, PrintTestImage image)
{
    // File names are padded to three digits (IM001.dcm, IM002.dcm), so sorting by name agrees with
    // the instance numbers. `image` is a copy, which lets the loop change its instance number
    // without touching the caller's.
    const QString folder = NewTestFolder(QStringLiteral("series"));
    for (int i = 1; i <= count; ++i) {
        image.instance = i;
        if (!WritePrintTestImage(folder + QStringLiteral("IM%1.dcm").arg(i, 3, 10, QLatin1Char('0')), image))
            return nullptr;
    }
    return ImportPrintPaths({folder});
}

std::shared_ptr<CCollectionObject> OpenPrintPicture()
{
    EnsurePrintDrawing();
    const QString path = NewTestFolder(QStringLiteral("picture")) + QStringLiteral("photo.png");
    if (!WritePngFile(path))
        return nullptr;
    CWorker worker;
    CQVImportFactory factory;
    factory.SetMessageSink([](const QString&) {});
    // Returned without the cast that ImportPrintPaths makes, because a lone picture need not be a
    // CDicomContainer.
    return factory.AddToDicomContainer(path, true, {}, false, &worker, nullptr, false, false);
}

std::vector<CDicomObject*> PrintTreeObjects(const CDicomContainer& container)
{
    return AllObjects(container);
}

QString PrintToPdf(const CPrintPageRenderer& renderer, const PdfPage& page)
{
    // Each print gets a numbered folder of its own, so the page pictures RasterPage leaves beside
    // one PDF never replace those of another.
    static int counter = 0;
    const QString path = NewTestFolder(QStringLiteral("pdf%1").arg(++counter)) + QStringLiteral("pages.pdf");
    QPdfWriter writer(path);
    writer.setResolution(page.dpi);
    // QMarginsF() is zero on all sides, so page coordinates start at the corner of the sheet. A4
    // at the default 150 dpi is about 1240 x 1754 pixels.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                     page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
    if (!renderer.PrintPages(writer))
        return {};
    return path;
}

namespace {

QByteArray RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The wait also answers false when the program could not be started, so a missing tool ends
    // here as well as a run over 60 seconds. ADD_FAILURE records the error without leaving the
    // test, hence the empty result.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace

QImage RasterPage(const QString& pdf, int page, int dpi)
{
    // With -singlefile the tool adds no page number to the name, so the result is exactly prefix +
    // ".png". Rastering the same page again overwrites it, even at another dpi.
    const QString prefix = QFileInfo(pdf).absolutePath() + QStringLiteral("/page%1").arg(page);
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
             QStringLiteral("-l"), QString::number(page), QStringLiteral("-png"), QStringLiteral("-singlefile"),
             QStringLiteral("-aa"), QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"), pdf,
             prefix});
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

std::vector<PdfWord> PageWords(const QString& pdf, int page)
{
    const QString xml = QString::fromUtf8(RunTool(
        QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                      QString::number(page), QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string; the `re` delimiter prevents that.
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<PdfWord> words;
    for (auto it = word.globalMatch(xml); it.hasNext();) {
        const auto match = it.next();
        // The tool writes markup, so an ampersand in a word arrives as an entity and is turned
        // back here.
        words.push_back({match.captured(5).replace(QStringLiteral("&amp;"), QStringLiteral("&")),
                         match.captured(1).toDouble(), match.captured(2).toDouble(), match.captured(3).toDouble(),
                         match.captured(4).toDouble()});
    }
    return words;
}

QString PageText(const QString& pdf, int page)
{
    return QString::fromUtf8(RunTool(QStringLiteral("pdftotext"),
                                     {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                      QString::number(page), QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
}

int PdfPageCount(const QString& pdf)
{
    const QString info = QString::fromUtf8(RunTool(QStringLiteral("pdfinfo"), {pdf}));
    static const QRegularExpression pages(QStringLiteral(R"(Pages:\s+(\d+))"));
    const auto match = pages.match(info);
    // -1 means that no page count was found, as after a failed pdfinfo, and cannot be mistaken for
    // a real count.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Flood-fills each dark region breadth first through its four direct neighbours, so regions that
// touch only at a corner stay separate. The search stays inside `within`, which must lie inside
// the picture, and a region crossing its edge is cut there. An empty rectangle gives no boxes.
std::vector<PixelBox> DarkRegions(const QImage& picture, const PixelBox& within)
{
    const int width = within.Width();
    const int height = within.Height();
    std::vector<std::uint8_t> state(std::size_t(std::max(width, 0)) * std::max(height, 0), 0);
    auto dark = [&](int x, int y) {
        const QRgb pixel = picture.pixel(within.left + x, within.top + y);
        return qRed(pixel) < 40 && qGreen(pixel) < 40 && qBlue(pixel) < 40;
    };
    std::vector<PixelBox> boxes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t& seen = state[std::size_t(y) * width + x];
            if (seen || !dark(x, y))
                continue;
            PixelBox box{x, y, x + 1, y + 1};
            std::deque<std::pair<int, int>> queue{{x, y}};
            // Pixels are marked when queued, not when taken out, so none is queued twice.
            seen = 1;
            while (!queue.empty()) {
                const auto [cx, cy] = queue.front();
                queue.pop_front();
                box.left = std::min(box.left, cx);
                box.top = std::min(box.top, cy);
                // The far edges are exclusive, hence the + 1: a lone pixel at (5, 7) gives the box
                // 5, 7, 6, 8 with width and height 1.
                box.right = std::max(box.right, cx + 1);
                box.bottom = std::max(box.bottom, cy + 1);
                const std::pair<int, int> next[] = {{cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}};
                for (const auto& [nx, ny] : next) {
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    std::uint8_t& mark = state[std::size_t(ny) * width + nx];
                    if (!mark && dark(nx, ny)) {
                        mark = 1;
                        queue.emplace_back(nx, ny);
                    }
                }
            }
            // The search counted from the corner of `within`; callers get picture coordinates.
            box.left += within.left;
            box.right += within.left;
            box.top += within.top;
            box.bottom += within.top;
            boxes.push_back(box);
        }
    // Tops are compared in bands of 8 pixels, so boxes of one printed row read from left to right
    // even when their tops differ a little. Tops 17 and 22 share band 2 and are ordered by their
    // left edge; top 24 is in band 3 and comes later.
    std::sort(boxes.begin(), boxes.end(), [](const PixelBox& a, const PixelBox& b) {
        return a.top / 8 != b.top / 8 ? a.top < b.top : a.left < b.left;
    });
    return boxes;
}
