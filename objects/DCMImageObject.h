#pragma once
// File object of a DICOM image: decodes and renders its frames through DCMTK,
// loads large multi-frame files progressively (first frame at once, the rest
// in chunks on a background thread) and holds the window, polarity,
// calibration and the pixel read-outs that measurements use.
#include "foundation/TestGate.h"
#include "model/DicomObject.h"
#include "objects/ImageObject.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class DicomImage;
class DcmFileFormat;
class CDicomSeries;

// A Decimal String value for `value` held in single precision: the shortest
// text that reads back to the same float, in exponent form where that is
// shorter, so never over the 16 characters a DS value may hold (15 at most:
// "-1.17549435e-38"). Empty for a value that is no finite float (a DS value
// cannot say infinity or "not a number").
std::string DecimalStringText(double value);

// What a drawing pass asks of the frame it renders.
struct FrameRenderOptions {
    std::optional<std::int32_t> windowCenter; // used only together with windowWidth
    std::optional<std::int32_t> windowWidth;
    std::optional<bool> fullDynamic;
    std::optional<bool> imageWindow;
    std::optional<bool> invert;
    // A monochrome frame comes as 8-bit grey rows instead of a bitmap: what
    // a drawing resamples anyway, without spreading it into three channels.
    bool greyRows = false;
};

// A rendered frame: 24-bit BGR rows, bottom row first, rows padded to 4
// bytes; or, when `grey`, 8-bit grey rows, top row first, width bytes each.
struct FrameBitmap {
    std::unique_ptr<std::uint8_t[]> bits;
    std::uint32_t size = 0; // bytes of the rendered frame, 0 when nothing was rendered
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool grey = false;
    std::uint64_t capacity = 0; // bytes allocated in bits

    // Keeps the buffer when it is large enough, so that a view re-rendering on
    // every step of a window drag does not allocate each time.
    bool Reserve(std::uint64_t bytes)
    {
        if (bits && capacity >= bytes)
            return true;
        bits.reset(new (std::nothrow) std::uint8_t[bytes]);
        capacity = bits ? bytes : 0;
        return bits != nullptr;
    }
};

class CDCMImageObject : public CDicomObject, public CImageObject
{
public:
    explicit CDCMImageObject(const QString& path);
    ~CDCMImageObject() override;

    // --- object and loading ---
    bool Open(bool progressive, bool showJob) override;
    bool Load(QStringView path, bool progressive, bool showJob) override;
    bool Unload() override;
    bool IsLoaded() const override;
    // Forgets a load that did not show the file: the decoded frames and the
    // working copy that load may have changed go, the file as read stays for
    // another object class to take over.
    void DropImageLoad();
    void ReadSortKeys() override;
    double GetEchoTime() const override { return echoTime; }
    double GetRepetitionTime() const override { return repetitionTime; }

    // Frame f of the object as (frame within the image, image); (0, null) when
    // the frame is not decoded yet or does not exist. The image stays valid while
    // the caller holds the lock from LockImages().
    virtual std::pair<std::uint32_t, DicomImage*> GetFrameImage(std::uint32_t frame) const;
    std::unique_lock<std::recursive_mutex> LockImages() const { return std::unique_lock(m_imageMutex); }
    std::uint32_t GetFrameCount() const override;
    // The frames the file holds: what it announces (and its pixel data backs)
    // until a load found fewer readable, then those. Read without a lock.
    std::uint32_t GetFileFrameCount() const override { return static_cast<std::uint32_t>(fileFrameCount.load()); }
    bool IsMultiFrame() const override;
    double GetFrameInterval() const override;
    // Applies an operation to the first image, then to every chunk in order.
    void RunImageOperation(const std::function<void(DicomImage*)>& operation);
    // Waits until the background loader has decoded every frame.
    void WaitForLoader();
    // Waits until `frame` can be drawn: at once when it is decoded, else as
    // soon as the loader hands over the chunk that holds it. Answers false
    // when it never will be (no loader runs, or the loader ended or was let
    // go of without it: a frame past those the file holds) and when
    // `stopRequested` answers true, which is asked before each wait and at
    // least every kFrameWaitStep while waiting, so a cancel is seen within
    // that time whatever the size of the chunk being decoded.
    bool WaitForFrame(std::uint32_t frame, const std::function<bool()>& stopRequested);
    static constexpr std::chrono::milliseconds kFrameWaitStep{50};
    // Background frame loaders alive in the process, those whose object let
    // go of them included (they end after the chunk at hand).
    static int RunningFrameLoaders();
    // Tests only. A frame loader passes this gate before it decodes each
    // chunk; the question answers whether it was asked to stop.
    static CTestGate& ChunkGate();
    // Tests only. WaitForFrame passes this gate before each wait for a frame
    // that is not decoded yet; the question is its caller's stop question.
    static CTestGate& FrameWaitGate();
    // Tests only. Load passes this gate on its caller's thread (the UI thread
    // for an image a view shows, a reading task for a file read alone)
    // before it reads the file.
    static CTestGate& LoadGate();
    // Makes an image from computed signed 32-bit pixels (reformatting). The
    // pixels are kept once, in the decoded image: neither dataset holds them.
    // Pixel Spacing is rowSpacing\columnSpacing when both are positive, else
    // the source's first plane's, else 1\1.
    bool CreateFromPixels(const std::vector<std::pair<QString, std::pair<std::uint16_t, std::uint16_t>>>& attributes,
                          const CDicomObject* source, std::int32_t instanceNumber, const std::int32_t* pixels,
                          std::uint16_t rows, std::uint16_t columns, const double rowDirection[3],
                          const double columnDirection[3], const double position[3], double sliceThickness,
                          double rowSpacing = 0.0, double columnSpacing = 0.0);

    // --- geometry and rendering ---
    // Layers through the drawing layer's renderers; nothing while not loaded.
    void Draw(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawAnnotationLayer(CGraphics* graphics, const GraphicsOptions& options) override;
    std::uint32_t GetWidth() const override;
    std::uint32_t GetHeight() const override;
    std::int32_t GetObjectType() const override { return 1; }
    // Renders one frame with the pass's window and polarity; an empty bitmap
    // when nothing could be rendered.
    FrameBitmap RenderFrameBitmap(std::uint32_t frame, const FrameRenderOptions& render) const;
    // The same into a bitmap whose buffer is reused when large enough.
    bool RenderFrameBitmap(std::uint32_t frame, const FrameRenderOptions& render, FrameBitmap& bitmap) const;
    std::unique_ptr<OutputImage8> GetOutputImage() override;

    // --- transforms and filters (on a private copy; the file is never rewritten) ---
    bool Flip(bool horizontal) override;
    bool Rotate(bool left) override;
    bool ResetTransform() override;
    bool RemoveFilters() override { return ResetTransform(); }
    bool IsFiltered() const override { return filtered; }
    bool IsPixelDataTransformed() const { return transformed; }
    void Resize(std::uint32_t width, std::uint32_t height) override;
    bool FilterBlur(float radius) override;
    bool CanFilterBlur() const override { return true; }
    bool FilterEdge(eEdge kind, std::int32_t parameter) override;
    bool CanFilterEdge() const override { return true; }
    bool Filter(const float* kernel, std::int32_t rows, std::int32_t columns) override;
    bool CanFilter() const override { return true; }
    bool FilterMorhological(eMorhlogical kind, std::int32_t iterations) override;
    bool CanFilterMorhological() const override { return true; }

    // --- window, polarity, calibration, pixel values ---
    void SetWindow(std::int32_t center, std::int32_t width, bool toSeries) override;
    void GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width) override;
    void ResetWindow(bool toSeries) override;
    void SetFullDynamicWindowLevel(bool toSeries) override;
    bool Invert(bool invert, bool toSeries) override;
    bool IsInverted() const override;
    bool CanInvert() const override { return true; }
    void ApplySeriesWindowing();
    void SetCalibration(float spacingX, float spacingY) override;
    void ClearCalibration() override;
    std::pair<float, float> GetPixelSpacing(const IImageAnnotation* annotation) const override;
    // The spacing of the file's pixel grid, before any resize.
    std::pair<float, float> FileGridSpacing(const IImageAnnotation* annotation) const;
    std::int32_t GetCalibrationSource() const override;
    bool GetPixelValue(std::uint32_t frame, std::int32_t x, std::int32_t y, std::int32_t& samples, std::int32_t& value1,
                       std::int32_t& value2, std::int32_t& value3) override;
    bool GetPixelValues(std::uint32_t frame, std::int32_t& x, std::int32_t& y, std::int32_t& width,
                        std::int32_t& height, std::vector<std::int32_t>& values) override;
    bool GetRowValues(std::uint32_t frame, std::int32_t row, std::vector<std::int32_t>& values);
    bool GetColumnValues(std::uint32_t frame, std::int32_t column, std::vector<std::int32_t>& values);

    std::int32_t GetChunkSize() const { return chunkSize; }
    // Frames per background chunk for the next load (tests use small chunks).
    // Large frames go in smaller chunks: no chunk decodes to more than
    // kMaxChunkBytes, so a stopped loader ends within a fraction of a second.
    void SetChunkSize(std::int32_t size) { chunkSize = size > 0 ? size : 1000; }
    static constexpr std::uint64_t kMaxChunkBytes = std::uint64_t(32) << 20;
    // Why the last load kept fewer frames than the file announces, or why it
    // refused the file; empty when nothing went wrong.
    QString GetLoadProblem() const;
    bool IsMonochrome() const;

protected:
    void ApplyWindowing();
    // Gives the frames without a window of their own, in an image without
    // one, the window an image without one is shown with: the minimum and
    // maximum of the decoded pixels. Under the image lock, image decoded.
    void FillComputedFrameWindows();

private:
    CDicomSeries* ParentSeries() const;
    bool LoadImages(bool progressive, const QString& jobId);
    // What a progressive load's background loader works with, shared by the
    // object and the loader thread (DCMImageObjectLoader.cpp).
    struct FrameLoad;
    // Starts the loader over `file` (the loader's own copy of the working
    // file). Called with m_imageMutex held, after `image` holds frame 0.
    void StartLoader(std::unique_ptr<DcmFileFormat> file, bool checkRle, std::uint64_t frameBytes,
                     const QString& jobId);
    static void RunFrameLoader(std::shared_ptr<FrameLoad> load, const std::stop_token& stop);
    static void LoadChunks(FrameLoad& load, const std::stop_token& stop);
    // The loader's hand-overs, on its thread while the object holds it.
    void TakeChunk(std::unique_ptr<DicomImage> chunk);
    void AnnounceFrames() const;
    void EndFrameLoad(bool complete, unsigned long loaded, unsigned long total);
    void SetLoadProblem(const QString& text);
    // Lets go of the loader without waiting for it: it is asked to stop and
    // touches this object no more once this returns (a decode under way is
    // left to end on its own with what it shares).
    void StopLoader();
    void DestroyImages();
    void UpdateImageRect();
    // Window in DCMTK's modality units for the images.
    void ApplyWindowToImage(DicomImage* image) const;
    // A window in real units as DCMTK's images take it, and back: the same as
    // the real window, or in stored values when the modality transform is skipped.
    std::pair<double, double> ToImageWindow(const WindowLevel& real) const;
    std::pair<double, double> ToImageWindow(double center, double width) const;
    WindowLevel FromImageWindow(double center, double width) const;
    // The same back, with the fractions kept.
    std::pair<double, double> RealWindow(double center, double width) const;
    void ApplyCurrentWindowToAll();
    bool ApplyFrameFilter(const std::function<bool(const Frame8&, const Frame8&)>& filter);
    // The new pixels' dataset with the attributes kept from the loaded one,
    // read under its lock. Called before the image lock is taken.
    std::unique_ptr<DcmFileFormat> NewPixelFile() const;
    // Shows `bytes` (8-bit display pixels) from `file`, made by NewPixelFile.
    void ReplacePixelData(std::unique_ptr<DcmFileFormat> file, std::vector<std::uint8_t> bytes, std::uint32_t frames,
                          std::uint32_t columns, std::uint32_t rows);
    std::int32_t ToTrueUnits(double stored) const;

    std::unique_ptr<DicomImage> image;
    double repetitionTime = 0.0;
    double echoTime = 0.0;
    std::atomic<std::int32_t> fileFrameCount{1}; // written by the loader thread too
    std::uint16_t fileRows = 0;
    std::uint16_t fileColumns = 0;
    std::int32_t calibrationSource = 0;
    std::vector<std::unique_ptr<DicomImage>> frameChunks;
    // The last progressive load's loader state: it holds the loader's own
    // copy of the working file, which the chunks decode from (so no other
    // thread ever searches a dataset the loader is reading), and lives as
    // long as the chunks that point into it. A loader let go of keeps it too.
    std::shared_ptr<FrameLoad> m_frameLoad;
    QString m_loadProblem; // guarded by m_imageMutex
    mutable std::mutex chunkMutex;
    std::mutex openMutex;
    // Guards `image`, the chunks' life, the window fields and the private pixel
    // copy against the loader's last steps, filters and drawing on other threads.
    // Recursive because it is re-entered on one thread: the load chooses the
    // window while it holds it, and callers holding LockImages() call the
    // window and frame functions, which take it again.
    mutable std::recursive_mutex m_imageMutex;
    std::unique_ptr<std::jthread> loader;
    std::shared_ptr<FrameLoad> m_loaderLoad; // the load of `loader`, let go of with it
    std::atomic<std::int32_t> chunkSize{1000};
    // Frames per chunk of the chunks held now (guarded by chunkMutex).
    std::uint32_t m_loadedChunkSize = 1000;
    std::atomic<bool> filtered{false};
    std::atomic<bool> transformed{false};
    // Private dataset with the burned 8-bit pixels of filters and resizes.
    std::unique_ptr<DcmFileFormat> m_filteredFile;
    // Small-slope images are decoded without the modality transform (which
    // would truncate them to a handful of grey levels). Windows stay in real
    // units; they are converted to stored values when given to the images.
    double m_rescaleSlope = 1.0;
    double m_rescaleIntercept = 0.0;
    bool m_rawDisplay = false;
    // The file's windows as written, which whole real units cannot hold for
    // small slopes; used while the window shown is the file's.
    std::optional<std::pair<double, double>> m_fileWindowExact;
    std::vector<std::pair<double, double>> m_frameWindowsExact; // one per frameWindows record
    bool m_petModality = false;                                 // read with the sort keys; PET images start inverted
};
