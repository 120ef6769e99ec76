#pragma once
// Fixtures of the export tests: generated DICOM images described field by
// field, trees made by the import, and an export environment that records
// what a run shows instead of opening windows.
#include "export/ExportEnvironment.h"
#include "foundation/TestGate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

class CCollectionObject;
class CDicomContainer;
class CDicomObject;
class CDicomSeries;

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& text : list)
        *os << "\n  \"" << text.toStdString() << '"';
    *os << " }";
}

// One generated image. Pixel values follow (7x + 3y + 11·frame + instance)
// within the stored bits, so frames and files differ.
struct TestImage {
    std::string patientName = "DOE^JANE";
    std::string patientId = "P1";
    std::string studyUid = "1.2.826.0.1.3680043.2.1143.200";
    std::string studyId = "S7";
    std::string studyDate = "20240105";
    std::string studyDescription = "HEAD";
    std::string modality = "CT";
    std::string seriesUid = "1.2.826.0.1.3680043.2.1143.200.1";
    std::string seriesNumber = "3"; // empty: no Series Number
    std::string seriesDescription = "AXIAL";
    int instance = 1;
    int rows = 16;
    int columns = 16;
    int frames = 1;
    int bitsAllocated = 16;
    int bitsStored = 12;
    int pixelRepresentation = 0;
    std::string photometric = "MONOCHROME2"; // or "RGB" (8 bits)
    std::string frameTime;                   // Frame Time in ms as stored; empty: none
    bool report = false;                     // a Basic Text SR of the same series, no pixels
    // Written when not empty, as stored.
    std::string accessionNumber;
    std::string imagePosition;
    std::string imageOrientation;
    std::string pixelSpacing;
};

bool WriteTestImage(const QString& path, const TestImage& image);

// The program's decoders and encoders, registered once for the test process.
void EnsureCodecs();

// The codecs and the drawing layer's image renderers, installed for the
// life of a fixture that draws images.
struct DrawingEnvironment {
    DrawingEnvironment();
    ~DrawingEnvironment();
    DrawingEnvironment(const DrawingEnvironment&) = delete;
    DrawingEnvironment& operator=(const DrawingEnvironment&) = delete;
};

// Imports files or folders into a new container (every object filed, none unloaded).
std::shared_ptr<CDicomContainer> ImportPaths(const QStringList& paths);
// Writes `count` images of one series into the folder, instance i named by
// `nameFormat` with i (e.g. "IM%02d.dcm"), and imports the folder; empty
// when a file could not be written.
std::shared_ptr<CDicomContainer> ImportNewSeries(const QString& folder, int count, const char16_t* nameFormat,
                                                 TestImage image = TestImage());

// A new 16 x 12 PNG picture opened on its own, as the viewer opens one: the
// picture object is its own root.
std::shared_ptr<CCollectionObject> OpenNewPicture();

// The objects of the container in tree order; the first one with this file name.
std::vector<CDicomObject*> TreeObjects(const CDicomContainer& container);
CDicomObject* ObjectNamed(const CDicomContainer& container, const QString& fileName);

QByteArray FileBytes(const QString& path);
// Names of the plain files below the folder, relative to it, sorted.
QStringList RelativeFilesBelow(const QString& folder);

// Installs hooks that record what an export run shows; restores the empty
// environment when it goes.
class RecordedShell
{
public:
    RecordedShell();
    ~RecordedShell();
    RecordedShell(const RecordedShell&) = delete;
    RecordedShell& operator=(const RecordedShell&) = delete;

    QStringList errors;
    QStringList selectedFiles;
    QStringList openedFolders;
    std::optional<ExportViewState> view;
};

// A hook for a writer's gate in a child test: lists `folder` on standard
// output ("names at the gate: a|b") and kills its process (SIGKILL).
CTestGate::Hook ListAndDie(const QString& folder);
// What a child killed by ListAndDie saw in `folder` and left there: at both
// moments no more than the program's own temporary, which the next start's
// clean-up removes.
void ExpectOnlyATemporary(const QString& childOutput, const QString& folder);
