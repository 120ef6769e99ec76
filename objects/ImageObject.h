#pragma once
// Image part of every file object that shows pixels (DICOM image, ordinary
// picture): annotations per frame, the record of mirrors and quarter turns,
// the window with its mode, the file and per-frame windows and the ultrasound
// calibration regions. The two image classes derive from their tree-node
// class and from this mix-in.
#include "model/FileObject.h"
#include "model/ImageObjectServices.h"
#include "objects/ImageAnnotation.h"
#include "objects/ImageFilters.h"
#include "objects/ImageWindowing.h"

#include <QStringView>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Row-major 3 × 3 matrix, points as row vectors: x' = x·m00 + y·m10 + m20.
using ImageTransform = std::array<float, 9>;

// 8-bit picture of one frame: one or three interleaved channels. Owns its bytes.
struct OutputImage8 {
    std::vector<std::uint8_t> data;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 1;
    std::size_t stride = 0;
};

class CImageObject : public virtual IFileObject, public IImageObjectServices
{
public:
    CImageObject();
    CImageObject(const CImageObject&) = delete;
    CImageObject& operator=(const CImageObject&) = delete;
    virtual ~CImageObject();

    virtual bool Open(bool progressive, bool showJob) = 0;
    virtual bool Load(QStringView path, bool progressive, bool showJob) = 0;
    virtual bool Unload() = 0;
    virtual bool IsLoaded() const = 0;
    virtual std::uint32_t GetWidth() const = 0;
    virtual std::uint32_t GetHeight() const = 0;
    virtual std::int32_t GetObjectType() const = 0;
    virtual void Resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual bool FilterBlur(float radius) = 0;
    virtual bool CanFilterBlur() const = 0;
    virtual bool FilterEdge(eEdge kind, std::int32_t parameter) = 0;
    virtual bool CanFilterEdge() const = 0;
    virtual bool Filter(const float* kernel, std::int32_t rows, std::int32_t columns) = 0;
    virtual bool CanFilter() const = 0;
    virtual bool FilterMorhological(eMorhlogical kind, std::int32_t iterations) = 0;
    virtual bool CanFilterMorhological() const = 0;
    virtual bool RemoveFilters() = 0;
    virtual bool IsFiltered() const = 0;
    // Mirror and quarter turns: flags, transform and annotations. The
    // subclasses call these before they change their pixels.
    virtual bool Flip(bool horizontal);
    virtual bool Rotate(bool left);
    virtual bool ResetTransform();
    // Any mirror, or a net quarter-turn count that is not a whole turn.
    bool IsTransformed() const;
    // Pixels of the shown grid per pixel of the file's grid along the shown
    // axes: (0.5, 0.5) after halving the image. Spacings divide by it, so a
    // millimetre figure stays the same for the same anatomy after a resize.
    std::pair<float, float> GetGridScale() const;
    // Shown on a grid of another size than the file's.
    bool IsResized() const { return m_gridScaleX != 1.0f || m_gridScaleY != 1.0f; }
    // The rectangle of a calibration region on the shown grid.
    AnnotationRect GetRegionRect(const UltrasoundRegion& region) const;
    // 8-bit picture of the first frame as displayed; null when not loaded.
    virtual std::unique_ptr<OutputImage8> GetOutputImage() = 0;
    virtual void SetCalibration(float spacingX, float spacingY) = 0;
    virtual std::pair<float, float> GetPixelSpacing(const IImageAnnotation* annotation) const = 0;
    UltrasoundRegion GetUltrasoundRegion(const IImageAnnotation* annotation) const;
    std::vector<UltrasoundRegion> GetUltrasoundRegions() const { return ultrasoundRegions; }
    virtual std::int32_t GetCalibrationSource() const = 0;
    virtual void ClearCalibration() = 0;
    virtual bool GetPixelValue(std::uint32_t frame, std::int32_t x, std::int32_t y, std::int32_t& samples,
                               std::int32_t& value1, std::int32_t& value2, std::int32_t& value3) = 0;
    // Values of a rectangle (clipped to the image; the arguments receive the
    // clipped rectangle); the caller owns values.
    virtual bool GetPixelValues(std::uint32_t frame, std::int32_t& x, std::int32_t& y, std::int32_t& width,
                                std::int32_t& height, std::vector<std::int32_t>& values) = 0;
    bool IsMultiFrame() const override { return GetFrameCount() > 1; }
    std::uint32_t GetFrameCount() const override { return 1; }
    virtual std::uint32_t GetFileFrameCount() const { return GetFrameCount(); }
    // Milliseconds between frames.
    virtual double GetFrameInterval() const;
    virtual void SetWindow(std::int32_t center, std::int32_t width, bool toSeries);
    virtual void GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width);
    bool IsDefaultWindow() const { return windowMode == WindowModeFile; }
    bool IsFullDynamic() const { return windowMode == WindowModeFullDynamic; }
    virtual void ResetWindow(bool toSeries);
    virtual void SetFullDynamicWindowLevel(bool toSeries);
    virtual bool Invert(bool /*invert*/, bool /*toSeries*/) { return false; }
    virtual bool IsInverted() const { return false; }
    virtual bool CanInvert() const { return false; }

    float GetPhysicalWidth() const;
    float GetPhysicalHeight() const;

    // Annotations.
    void AddAnnotation(std::shared_ptr<IImageAnnotation> annotation, std::int32_t frame, bool cloneToAllFrames,
                       bool alreadyAdded);
    bool RemoveAnnotation(const std::shared_ptr<IImageAnnotation>& annotation, std::int32_t frame);
    void UpdateAnnotations() override;
    std::shared_ptr<IImageAnnotation> HitTestAnnotation(std::int32_t frame, AnnotationPoint point, float tolerance,
                                                        bool includeInfoBox);
    // Annotations of one frame, or null when the frame is not below the frame count or has none.
    const AnnotationCollection* GetFrameAnnotations(std::uint32_t frame) const;

    const ImageTransform& GetTransform() const { return transform; }
    bool IsFlippedHorizontally() const { return flipHorizontal; }
    bool IsFlippedVertically() const { return flipVertical; }
    std::int32_t GetQuarterTurns() const { return m_quarterTurns; }
    const WindowLevel& GetCurrentWindow() const { return window; }
    const WindowLevel& GetDefaultWindow() const { return defaultWindow; }
    const std::vector<WindowLevel>& GetFrameWindows() const { return frameWindows; }
    std::int32_t GetWindowMode() const { return windowMode; }

    FrameAnnotationMap annotations;

protected:
    // Detaches every annotation (one may outlive the image in a selection or
    // a clipboard) and empties the collections. The image classes call it
    // first in their destructors, while the pixels that the annotations'
    // background work reads still exist.
    void ReleaseAnnotations();

    // Every annotation of every frame below the (re-read) frame count.
    template <class Visit> void ForEachAnnotation(Visit visit)
    {
        for (std::uint32_t frame = 0; frame < GetFrameCount(); ++frame) {
            auto found = annotations.find(static_cast<std::int32_t>(frame));
            if (found == annotations.end())
                continue;
            for (const auto& annotation : found->second)
                if (annotation)
                    visit(*annotation);
        }
    }

    // The subclasses call these after they replaced their pixels by a resized
    // picture of the same extent, and when they read the file's grid again.
    void OnGridResized(std::uint32_t oldWidth, std::uint32_t oldHeight, std::uint32_t newWidth,
                       std::uint32_t newHeight);
    void ResetGridScale();

    ImageTransform transform;
    // Shown grid per file grid along the axes of the image before any turn.
    // Annotations keep their points on the file's grid; the transform carries
    // this scale before the turns.
    float m_gridScaleX = 1.0f;
    float m_gridScaleY = 1.0f;
    // Net quarter turns to the left (counterclockwise), 0..3. The matrix is
    // rebuilt from it exactly, so whole turns never leave float drift behind.
    std::int32_t m_quarterTurns = 0;
    // Size of the image before any turn (the grid annotations are stored in).
    float m_unturnedWidth = 0.0f;
    float m_unturnedHeight = 0.0f;
    bool flipHorizontal = false;
    bool flipVertical = false;
    std::vector<UltrasoundRegion> ultrasoundRegions;
    WindowLevel window;
    WindowLevel defaultWindow;
    std::vector<WindowLevel> frameWindows;
    std::int32_t windowMode = WindowModeNone;

private:
    void RebuildTransform();
};
