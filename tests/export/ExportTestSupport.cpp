/*
 * Generates small DICOM files, imports them into object trees and records what an export would
 * show, so that export tests need neither windows nor stored images. A TestImage goes through
 * WriteTestImage to disk and through ImportPaths into a container, from which the lookup helpers
 * answer raw pointers; these do not keep the container alive, so the caller must hold it.
 * ListAndDie and ExpectOnlyATemporary are the two ends of one protocol: the child prints a marker
 * line before it dies, and the parent parses that line and then checks the folder itself.
 */
#include "ExportTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "foundation/AsideFiles.h"
#include "foundation/StringUtils.h"
#include "foundation/Worker.h"
#include "graphics/ImageLayerRenderers.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/CodecRegistration.h"
#include "objects/ImageEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

// Tags common to both kinds come first; a report then returns early, before any pixel tag is
// written. The SOP Instance UID is new on each call, so the same TestImage written twice gives two
// distinct objects, while the study and series UIDs come from the caller and tie files together
// into one series.
bool WriteTestImage(const QString& path, const TestImage& image)
{
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    // A DICOM UID has at most 64 characters, so the terminating null fits as well.
    char uid[100];
    ds.putAndInsertString(DCM_SOPClassUID, image.report ? UID_BasicTextSRStorage : UID_SecondaryCaptureImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds.putAndInsertString(DCM_PatientName, image.patientName.c_str());
    ds.putAndInsertString(DCM_PatientID, image.patientId.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, image.studyUid.c_str());
    ds.putAndInsertString(DCM_StudyID, image.studyId.c_str());
    ds.putAndInsertString(DCM_StudyDate, image.studyDate.c_str());
    ds.putAndInsertString(DCM_StudyDescription, image.studyDescription.c_str());
    ds.putAndInsertString(DCM_Modality, image.modality.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, image.seriesUid.c_str());
    if (!image.seriesNumber.empty())
        ds.putAndInsertString(DCM_SeriesNumber, image.seriesNumber.c_str());
    if (!image.seriesDescription.empty())
        ds.putAndInsertString(DCM_SeriesDescription, image.seriesDescription.c_str());
    ds.putAndInsertString(DCM_InstanceNumber, std::to_string(image.instance).c_str());
    // The pairs point to the strings in image instead of copying them. An empty string inserts no
    // element at all, which is not the same as an element without a value.
    for (const auto& [tag, value] : {std::pair{DCM_AccessionNumber, &image.accessionNumber},
                                     std::pair{DCM_ImagePositionPatient, &image.imagePosition},
                                     std::pair{DCM_ImageOrientationPatient, &image.imageOrientation},
                                     std::pair{DCM_PixelSpacing, &image.pixelSpacing}})
        if (!value->empty())
            ds.putAndInsertString(tag, value->c_str());
    if (image.report) {
        // Replaces the modality inserted above: putAndInsertString overwrites an existing element
        // by default.
        ds.putAndInsertString(DCM_Modality, "SR");
        ds.putAndInsertString(DCM_ValueType, "CONTAINER");
        ds.putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
        // saveFile does not create missing directories.
        QDir().mkpath(QFileInfo(path).absolutePath());
        return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
    }
    if (!image.frameTime.empty())
        ds.putAndInsertString(DCM_FrameTime, image.frameTime.c_str());
    ds.putAndInsertUint16(DCM_Rows, Uint16(image.rows));
    ds.putAndInsertUint16(DCM_Columns, Uint16(image.columns));
    if (image.frames > 1)
        ds.putAndInsertString(DCM_NumberOfFrames, std::to_string(image.frames).c_str());
    // RGB overrides the bit fields with 8, so a caller changes only photometric and may leave the
    // 16 and 12 bit defaults in place.
    const bool rgb = image.photometric == "RGB";
    ds.putAndInsertUint16(DCM_SamplesPerPixel, rgb ? 3 : 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, image.photometric.c_str());
    // 0 means interleaved samples (RGBRGB...), the layout in which value() below counts them.
    if (rgb)
        ds.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    const int bitsAllocated = rgb ? 8 : image.bitsAllocated;
    const int bitsStored = rgb ? 8 : image.bitsStored;
    ds.putAndInsertUint16(DCM_BitsAllocated, Uint16(bitsAllocated));
    ds.putAndInsertUint16(DCM_BitsStored, Uint16(bitsStored));
    // Bits are counted from 0: 12 stored bits have their high bit at 11.
    ds.putAndInsertUint16(DCM_HighBit, Uint16(bitsStored - 1));
    ds.putAndInsertUint16(DCM_PixelRepresentation, Uint16(image.pixelRepresentation));

    // Counts samples over all frames: 16 x 16 grey gives 256, the same size in RGB with 3 frames
    // 2304.
    const std::size_t samples = std::size_t(image.rows) * image.columns * (rgb ? 3 : 1) * image.frames;
    const unsigned mask = (1u << bitsStored) - 1u;
    // Turns a running sample index back into frame, column and row. In a 16 x 16 grey image with 2
    // frames, i = 273 is frame 1, pixel 17, so x = 1 and y = 1; with instance 1 the value is 7 + 3
    // + 11 + 1 = 22. The three samples of an RGB pixel share one pixel number and so one value,
    // which makes colour images look grey.
    auto value = [&](std::size_t i) {
        const std::size_t perFrame = samples / std::size_t(image.frames);
        const std::size_t frame = i / perFrame;
        const std::size_t pixel = (i % perFrame) / (rgb ? 3 : 1);
        const std::size_t x = pixel % std::size_t(image.columns);
        const std::size_t y = pixel / std::size_t(image.columns);
        return unsigned(7 * x + 3 * y + 11 * frame + std::size_t(image.instance)) & mask;
    };
    if (bitsAllocated == 8) {
        std::vector<Uint8> pixels(samples);
        for (std::size_t i = 0; i < samples; ++i)
            pixels[i] = Uint8(value(i));
        ds.putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    } else {
        std::vector<Uint16> pixels(samples);
        for (std::size_t i = 0; i < samples; ++i)
            pixels[i] = Uint16(value(i));
        ds.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Function statics are built on the first call; later calls do nothing, so any helper may call
// this without caring about order.
void EnsureCodecs()
{
    static const CDecoderRegistration decoders;
    static const CEncoderRegistration encoders;
}

DrawingEnvironment::DrawingEnvironment()
{
    EnsureCodecs();
    InstallImageLayerRenderers();
}

// Puts an empty image environment back; the codecs stay registered until the process ends.
DrawingEnvironment::~DrawingEnvironment()
{
    SetImageEnvironment({});
}

// The worker and the factory live only for this call. The cast answers null when the import gives
// nothing or a root that is not a container, so callers check the result before use.
std::shared_ptr<CDicomContainer> ImportPaths(const QStringList& paths)
{
    EnsureCodecs();
    CWorker worker;
    CQVImportFactory factory;
    factory.SetMessageSink([](const QString&) {});
    auto result = factory.AddToDicomContainer(paths, true, {}, false, &worker, nullptr, false, false);
    return std::dynamic_pointer_cast<CDicomContainer>(result);
}

// The image is taken by value, so numbering the instances does not touch the caller's copy. The
// file name is appended directly, so folder must end with a separator: count 2 and "IM%d.dcm" give
// IM1.dcm and IM2.dcm.
std::shared_ptr<CDicomContainer> ImportNewSeries(const QString& folder, int count, const char16_t* nameFormat,
                                                 TestImage image)
{
    for (int i = 1; i <= count; ++i) {
        image.instance = i;
        if (!WriteTestImage(folder + FormatString(nameFormat, i), image))
            return nullptr;
    }
    return ImportPaths({folder});
}

std::shared_ptr<CCollectionObject> OpenNewPicture()
{
    const QString path = NewTestFolder(QStringLiteral("picture")) + QStringLiteral("photo.png");
    if (!WritePngFile(path))
        return nullptr;
    CWorker worker;
    CQVImportFactory factory;
    // The result keeps its base type, because the root here is the picture and not a container as
    // in ImportPaths.
    return factory.AddToDicomContainer(path, true, {}, false, &worker, nullptr, false, false);
}

std::vector<CDicomObject*> TreeObjects(const CDicomContainer& container)
{
    return AllObjects(container);
}

// The comparison is exact, case included; null when no object matches.
CDicomObject* ObjectNamed(const CDicomContainer& container, const QString& fileName)
{
    for (CDicomObject* object : AllObjects(container))
        if (object->GetFileName() == fileName)
            return object;
    return nullptr;
}

// A missing file and an empty one both answer an empty array.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList RelativeFilesBelow(const QString& folder)
{
    QStringList names;
    const QDir root(folder);
    for (const QString& file : FilesBelow(folder))
        names << root.relativeFilePath(file);
    // Sorting makes the list comparable with an expected one, whatever order FilesBelow answers.
    names.sort();
    return names;
}

// The hooks capture this, which is why the class cannot be copied. activeView reads view at the
// time of the call, so a test may assign a new view between two exports.
RecordedShell::RecordedShell()
{
    ExportEnvironment environment;
    environment.showError = [this](const QString& text) { errors << text; };
    environment.showFileInFolder = [this](const QString& file) { selectedFiles << file; };
    environment.openFolder = [this](const QString& folder) { openedFolders << folder; };
    environment.activeView = [this] { return view; };
    SetExportEnvironment(std::move(environment));
}

RecordedShell::~RecordedShell()
{
    SetExportEnvironment({});
}

// The text between the marker and the end of its line is split at '|', so "names at the gate: a|b"
// gives a and b. Hidden and system files are listed too, so that a leftover cannot escape the
// count.
void ExpectOnlyATemporary(const QString& output, const QString& folder)
{
    const QString marker = QStringLiteral("names at the gate: ");
    ASSERT_TRUE(output.contains(marker)) << "the child did not reach the gate:\n" << output.toStdString();
    const QStringList seen =
        output.section(marker, 1).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // The same rule holds at the moment of the kill and afterwards: exactly one file, bearing a
    // temporary name of the program.
    for (const QStringList& names : {seen, left}) {
        ASSERT_EQ(names.size(), 1) << names.join(u", ").toStdString();
        EXPECT_TRUE(IsProgramTemporaryName(names.front())) << names.front().toStdString();
    }
    RemoveStaleAsideTemporaries();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// folder is captured by value, because the hook runs after this function has returned.
CTestGate::Hook ListAndDie(const QString& folder)
{
    return [folder](int, const CTestGate::StopRequested&) {
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // The leading newline puts the marker on a line of its own even if other output was left
        // unfinished.
        std::printf("\nnames at the gate: %s\n", qPrintable(names.join(QLatin1Char('|'))));
        // SIGKILL ends the process without flushing stdio buffers; without this call the parent
        // could miss the line.
        std::fflush(stdout);
        ::raise(SIGKILL);
    };
}
