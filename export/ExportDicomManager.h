#pragma once
// "Export to DICOM": what the viewer shows, written as new Secondary Capture
// files. Every frame of every image of the scope is drawn (8-bit grey or
// 24-bit colour), or for untouched monochrome images copied with its own
// pixel values, into one file per frame, per image, or per series, study,
// patient or the whole export, without sub folders. The walk runs as one
// task on the export's worker, under the progress dialog when interactive;
// a multi-frame image still loading gives each frame as its chunk arrives,
// and a Cancel ends the run at once, writing no file it cut short.
//
// Every file keeps one size and bit layout for all its frames: it is decided
// when the file is opened, from every image that will go into it. The
// images' own values are copied only when all of them are monochrome,
// untouched and of the file's size and bit depth; otherwise every frame of
// the file is drawn.
#include "export/BaseExportManager.h"
#include "export/ExportEnvironment.h"
#include "export/ExportRendering.h"
#include "settings/ExportDicom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CDCMImageObject;
class CImageObject;
class DcmDataset;

// Pixel layout of the frames of one output file.
struct DicomFrameLayout {
    bool raw = false;        // the images' stored values, copied
    bool monochrome = false; // one sample per pixel (drawn: the red byte)
    bool monochrome1 = false;
    std::uint16_t bitsAllocated = 8;
    std::uint16_t bitsStored = 8;
    std::uint16_t highBit = 7;
    std::uint16_t pixelRepresentation = 0;
    bool operator==(const DicomFrameLayout&) const = default;
};

// One file being assembled in memory; nothing of it is on the disk before
// Write. `path` is the name it asks for: Write puts the file there, or at the
// first free "_00001" variant when that name is taken (never replacing a
// file), only once it is complete, and then holds the name given. Discard
// drops the frames unwritten.
class DicomOutputFile
{
public:
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    // The attributes of the image the file was opened for, without its pixels.
    std::shared_ptr<DcmDataset> sourceDataset;
    QString path;
    DicomFrameLayout layout;
    // Every frame lies on its image's own pixel grid, one pixel for one:
    // the source's Pixel Spacing holds for the file.
    bool sourceGrid = false;
    std::vector<std::vector<std::uint8_t>> frames;

    void AddFrameData(std::vector<std::uint8_t> bytes) { frames.push_back(std::move(bytes)); }
    // Frames below the single-buffer limit (4 GiB) go to the writer as one
    // buffer, larger ones as a list of frames (compressed one by one).
    bool Write(bool exportTags, bool compress, const std::vector<DicomTagValue>& tagValues);
    void Discard();

    // Lowers the single-buffer limit (tests of the frame-list path).
    static void SetSingleBufferLimit(std::uint64_t bytes);
};

class CExportDicomManager : public CBaseExportManager
{
public:
    CExportDicomManager(const QString& destinationFolder, const settings::ExportDicom& settings);
    ~CExportDicomManager() override;

    // The scope's level operation; its answer is whether something was written.
    bool Export(std::int32_t scope, const ContainerAndObject& nodes, bool interactive) override;
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override;
    bool ExportSeries(CDicomSeries* series, unsigned seriesIndex, const QString& folder) override;
    bool ExportStudy(CDicomStudy* study, const QString& folder) override;
    bool ExportPatient(CDicomPatient* patient, const QString& folder) override;
    bool ExportAllPatients(CDicomContainer* container, const QString& folder) override;
    QString GetFileKind() const override { return QStringLiteral("dicom"); }

private:
    // Opens the level's file when `owns` and the node has a DICOM image,
    // runs the children, and writes the file it opened.
    bool ExportLevel(CCollectionObject* node, bool owns, const QString& name, const QString& folder,
                     const std::function<bool()>& children);
    bool ExportImageFrames(CImageObject& image, CCollectionObject* object, const QString& folder);
    std::unique_ptr<DicomOutputFile> OpenOutputFile(const QString& name, const QString& folder, CImageObject& image,
                                                    const std::vector<CImageObject*>& images);
    DicomFrameLayout DecideLayout(const std::vector<CImageObject*>& images, std::uint16_t columns,
                                  std::uint16_t rows) const;
    bool IsDrawnGrey(CImageObject& image) const;
    bool AddFrame(CImageObject& image, DicomOutputFile& file, unsigned frame);
    bool FinishOutputFile(DicomOutputFile& file);
    // Whether frame `frame` of the image can go into `file` now: drawn frames
    // wait for their chunk of a progressive load, stored values are read
    // from the file.
    ExportFrameState AwaitFrame(CImageObject& image, const DicomOutputFile& file, unsigned frame);
    std::int64_t CountFrames(const ContainerAndObject& nodes) const;
    void StepProgress();
    bool Stopped() const { return m_stop && m_stop->load(); }
    QString FileNameBase() const { return MakeFileNameBase(m_settings.fileNamePrefix); }
    // "As on screen" without an image view is the image's own size.
    std::int32_t ImageSizeKind() const;

    const settings::ExportDicom m_settings;
    std::int32_t m_scope = ExportScope::TargetImage;
    std::optional<ExportViewState> m_view; // the active view when the export started
    std::unique_ptr<DicomOutputFile> m_outputFile;
    const std::atomic<bool>* m_stop = nullptr; // the run's Cancel while the walk runs
};

// Writes the scope named by the section's `target` and reports the outcome
// in the window (the command is always interactive).
ExportResult RunExportDicom(const ContainerAndObject& nodes, const QString& folder,
                            const settings::ExportDicom& settings);
