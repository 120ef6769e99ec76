#pragma once
// Fixtures of the printing tests: generated 8-bit images described field by
// field, trees made by the import, and pages printed to a PDF file that
// poppler's tools read back (pdftoppm rasters, pdftotext words with boxes).
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCollectionObject;
class CDicomContainer;
class CDicomObject;
class CPrintPageRenderer;

struct PrintTestImage {
    std::string patientName = "DOE^JANE";
    std::string patientSex = "M";
    std::string birthDate = "19700203";
    std::string modality = "CT";
    std::string seriesDate = "20240105";
    std::string seriesTime = "134502";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.350.1";
    int instance = 1;
    int rows = 60;
    int columns = 80;
    int frames = 1;
    std::string pixelSpacing = "1\\1"; // row \ column, millimetres; empty: none
    // Dark everywhere with a bright spot in the middle, or a ramp from dark on
    // the left to bright on the right.
    bool ramp = false;
};

bool WritePrintTestImage(const QString& path, const PrintTestImage& image);

// Codecs and the drawing layer's renderers for the life of the test process.
void EnsurePrintDrawing();

// Writes `count` instances into a new folder and imports it.
std::shared_ptr<CDicomContainer> ImportPrintSeries(int count, PrintTestImage image = PrintTestImage());
std::shared_ptr<CDicomContainer> ImportPrintPaths(const QStringList& paths);
// A PNG picture opened on its own.
std::shared_ptr<CCollectionObject> OpenPrintPicture();
std::vector<CDicomObject*> PrintTreeObjects(const CDicomContainer& container);

struct PdfPage {
    bool landscape = false;
    int dpi = 150;
};

// Prints every page of the renderer into a new A4 PDF (no printer margins)
// and answers its path; empty on failure.
QString PrintToPdf(const CPrintPageRenderer& renderer, const PdfPage& page = PdfPage());
// The page (1-based) rasterised at `dpi` without anti-aliasing.
QImage RasterPage(const QString& pdf, int page, int dpi);
struct PdfWord {
    QString text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0; // points
};
std::vector<PdfWord> PageWords(const QString& pdf, int page);
// The page's text as pdftotext gives it in reading order.
QString PageText(const QString& pdf, int page);
int PdfPageCount(const QString& pdf);

// Bounding boxes of the dark (below 40 on every channel) connected regions
// of a rectangle of the picture, row by row from the top.
struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
std::vector<PixelBox> DarkRegions(const QImage& picture, const PixelBox& within);
