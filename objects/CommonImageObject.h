#pragma once
// File object of an ordinary picture (BMP, GIF, JPEG, PNG, TIFF, EMF, WMF):
// one frame, mirrors and quarter turns applied to the decoded picture, a
// window applied to every 8-bit sample when drawn, and a user calibration.
#include "model/CollectionObject.h"
#include "objects/ImageObject.h"

#include <QImage>
#include <QString>

#include <memory>

class CCommonImageObject : public CCollectionObject, public CImageObject
{
public:
    explicit CCommonImageObject(const QString& path);
    ~CCommonImageObject() override;

    // --- tree node: a leaf without children ---
    CCollectionObject* GetFirstChild() const override { return nullptr; }
    CCollectionObject* GetLastChild() const override { return nullptr; }
    CDicomObject* GetFirstObject() const override { return nullptr; }
    CDicomObject* GetLastObject() const override { return nullptr; }
    CDicomObject* GetFirstImage() const override { return nullptr; }
    bool RemoveChild(const CCollectionObject*) override { return false; }
    void RemoveAllChildren() override {}
    void RemoveMarked() override {}
    std::uint64_t GetChildCount() const override { return 0; }
    std::unique_ptr<CollectionIterator> CreateIterator() override { return {}; }
    CDicomObject* FindBySopInstanceUid(QStringView) const override { return nullptr; }
    bool ContainsText(QStringView text) const override;
    // Layers through the drawing layer's renderers; nothing while not loaded.
    void Draw(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawAnnotationLayer(CGraphics* graphics, const GraphicsOptions& options) override;

    // --- image ---
    // Loads when not loaded yet; a loaded picture answers true without reading again.
    bool Open(bool progressive, bool showJob) override;
    bool Load(QStringView path, bool progressive, bool showJob) override;
    bool Unload() override;
    bool IsLoaded() const override;
    std::uint32_t GetWidth() const override;
    std::uint32_t GetHeight() const override;
    std::int32_t GetObjectType() const override { return 5; }
    void Resize(std::uint32_t, std::uint32_t) override {}
    bool FilterBlur(float) override { return false; }
    bool CanFilterBlur() const override { return false; }
    bool FilterEdge(eEdge, std::int32_t) override { return false; }
    bool CanFilterEdge() const override { return false; }
    bool Filter(const float*, std::int32_t, std::int32_t) override { return false; }
    bool CanFilter() const override { return false; }
    bool FilterMorhological(eMorhlogical, std::int32_t) override { return false; }
    bool CanFilterMorhological() const override { return false; }
    bool RemoveFilters() override { return false; }
    bool IsFiltered() const override { return false; }
    bool Flip(bool horizontal) override;
    bool Rotate(bool left) override;
    bool ResetTransform() override;
    std::unique_ptr<OutputImage8> GetOutputImage() override { return nullptr; }
    void SetCalibration(float spacingX, float spacingY) override;
    void ClearCalibration() override;
    std::pair<float, float> GetPixelSpacing(const IImageAnnotation*) const override { return pixelSpacing; }
    std::int32_t GetCalibrationSource() const override;
    bool GetPixelValue(std::uint32_t frame, std::int32_t x, std::int32_t y, std::int32_t& samples, std::int32_t& value1,
                       std::int32_t& value2, std::int32_t& value3) override;
    bool GetPixelValues(std::uint32_t, std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&,
                        std::vector<std::int32_t>&) override
    {
        return false;
    }
    void SetFullDynamicWindowLevel(bool toSeries) override;

    // The picture as drawn: 24-bit RGB with the current window applied to
    // every byte, then, when given, an OpenCV colour map (cv::COLORMAP_*).
    // The decoded picture itself is never changed. Null image when not loaded.
    QImage RenderWindowed(std::int32_t openCvColorMap = -1) const;
    const QImage& GetPicture() const { return m_picture; }

private:
    QImage m_picture;
    std::pair<float, float> pixelSpacing{1.0f, 1.0f};
};

// Reads the first page or frame of an ordinary picture file, metafiles included.
// A file with the DICOM file header is no ordinary picture: null.
QImage ReadPictureFile(const QString& path);
