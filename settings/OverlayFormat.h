#pragma once
// Turns one overlay item into the text shown for one object in one drawing
// pass. The objects of the tree implement IOverlaySource (they live in a
// higher layer); the drawing layer fills OverlayContext.

#include "settings/CustomOverlay.h"

#include <QString>

#include <cstdint>

namespace settings {

// The record of one drawing pass.
struct OverlayContext {
    float zoomFactor = 0.0f; // 1.0 = 100 %
    bool cursorInImage = false;
    float cursorX = 0.0f; // image pixels
    float cursorY = 0.0f;
    bool anonymized = false;
    std::uint32_t frameIndex = 0;
    std::int32_t cineFps = 0; // 0 when not playing
    std::int32_t windowCenter = 0;
    bool hasWindowCenter = false;
    std::int32_t windowWidth = 0;
    bool hasWindowWidth = false;
    // Unit and decimals of measured values; -1 takes them from the
    // annotation settings.
    std::int32_t lengthUnit = -1;
    std::int32_t lengthDecimals = -1;
};

// Plane of one frame as the overlay needs it.
struct OverlayPlane {
    std::int32_t geometryState = 0; // 0: geometry not determined
    double planeDistance = 0.0;     // mm
    double sliceThickness = -1.0;   // mm; negative when unknown
};

// What the overlay reads of the object it is drawn for.
class IOverlaySource
{
public:
    virtual ~IOverlaySource() = default;

    virtual bool IsImage() const = 0; // window, size, pixels, frames
    virtual bool IsDicom() const = 0; // tags, series, plane

    // Image side.
    virtual void GetWindow(std::uint32_t frame, std::int32_t& center, std::int32_t& width) const = 0;
    virtual std::int32_t GetCalibrationKind() const = 0;
    virtual void GetPixelSpacing(float& x, float& y) const = 0; // mm per pixel
    virtual std::uint32_t GetWidth() const = 0;
    virtual std::uint32_t GetHeight() const = 0;
    virtual std::uint32_t GetFrameCount() const = 0;
    // kind 1: one grey value in values[0]; kind 3: red, green, blue.
    virtual bool GetPixelValue(std::uint32_t frame, std::int32_t column, std::int32_t row, std::int32_t& kind,
                               std::int32_t values[3]) const = 0;

    // DICOM side. false means absent.
    virtual bool GetTagValueText(std::uint16_t group, std::uint16_t element, QString& text) const = 0;
    virtual bool GetTagValueDouble(std::uint16_t group, std::uint16_t element, double& value) const = 0;
    virtual QString GetTransferSyntaxUid() const = 0;
    virtual bool GetImagePlane(std::uint32_t frame, OverlayPlane& plane) const = 0;
    // 1-based position in its series, the series' object count and whether it
    // holds a multi-frame image; false when the object is in no series.
    virtual bool GetSeriesPosition(std::int32_t& number, std::uint64_t& count, bool& seriesHasMultiFrame) const = 0;
};

QString FormatOverlayItem(const OverlayItem& item, const OverlayContext& context, const IOverlaySource* object);

// Joins the texts of the items per corner (0 to 3) as the painter draws them:
// a space before a same-line item, else a line break.
void JoinOverlayTexts(const std::vector<OverlayItem>& items, const OverlayContext& context,
                      const IOverlaySource* object, QString corners[4]);

} // namespace settings
