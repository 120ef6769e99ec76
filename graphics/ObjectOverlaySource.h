#pragma once
// What the overlay texts read of the object being drawn, answered from the
// file and image objects.
#include "settings/OverlayFormat.h"

class CBaseObject;
class CDicomObject;
class CImageObject;

class CObjectOverlaySource final : public settings::IOverlaySource
{
public:
    explicit CObjectOverlaySource(const CBaseObject* object);

    bool IsImage() const override { return m_image != nullptr; }
    bool IsDicom() const override { return m_dicom != nullptr; }

    void GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width) const override;
    std::int32_t GetCalibrationKind() const override;
    void GetPixelSpacing(float& x, float& y) const override;
    std::uint32_t GetWidth() const override;
    std::uint32_t GetHeight() const override;
    std::uint32_t GetFrameCount() const override;
    bool GetPixelValue(std::uint32_t frame, std::int32_t column, std::int32_t row, std::int32_t& kind,
                       std::int32_t values[3]) const override;

    bool GetTagValueText(std::uint16_t group, std::uint16_t element, QString& text) const override;
    bool GetTagValueDouble(std::uint16_t group, std::uint16_t element, double& value) const override;
    QString GetTransferSyntaxUid() const override;
    bool GetImagePlane(std::uint32_t frame, settings::OverlayPlane& plane) const override;
    bool GetSeriesPosition(std::int32_t& number, std::uint64_t& count, bool& seriesHasMultiFrame) const override;

private:
    // The image interfaces ask for window and pixel values through non-const
    // calls that only read.
    CImageObject* m_image = nullptr;
    const CDicomObject* m_dicom = nullptr;
};
