#pragma once
// Geometry of one image frame in patient coordinates (millimetres; x towards the
// patient's left, y towards the back, z towards the head).
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class DcmItem;
class DcmTagKey;

using Vector3 = std::array<double, 3>;
using Matrix4 = std::array<double, 16>; // row-major

// A point of the image: x = column, y = row, in pixels; (0, 0) is the first pixel.
struct ImagePoint {
    float x = 0.0f;
    float y = 0.0f;
};

class FrameGeometry
{
public:
    enum FrameOrientation : std::int32_t {
        Coronal = 0,
        Sagittal = 1,
        Axial = 2,
        Undetermined = 3, // the normal is zero
    };

    enum GeometryState : std::int32_t {
        NoGeometry = 0,      // matrices not valid
        PlanarGeometry = 1,  // pixel spacing only: default orientation at the origin
        PatientGeometry = 2, // full patient geometry
    };

    // Where the two spacings came from. 1 (manual) and 5 (ultrasound region)
    // belong to the image object and never come from a dataset.
    enum SpacingSource : std::int32_t {
        SpacingNotCalibrated = 0,
        SpacingDetector = 2,   // Imager Pixel Spacing
        SpacingMagnified = 3,  // Imager Pixel Spacing / Estimated Radiographic Magnification Factor
        SpacingCalibrated = 4, // Pixel Spacing, Nominal Scanned Pixel Spacing or Pixel Measures
    };

    enum LabelEdge {
        LabelLeft = 0,
        LabelTop = 1,
        LabelRight = 2,
        LabelBottom = 3,
    };

    FrameGeometry();
    // Reads the top level of a dataset item; never fails (what is missing keeps
    // its initial value or becomes 0).
    explicit FrameGeometry(DcmItem* item);

    // Recomputes normal, labels, orientation, corners, state, matrices and plane
    // distance from directions, position, size and spacings.
    void Update();
    // Quarter turn of the image (and so of the geometry).
    void Rotate(bool counterClockwise);
    void Flip(bool horizontal);

    // (0, 0, 0) when the geometry state is NoGeometry.
    Vector3 ImageToPatient(ImagePoint point) const;
    // (0, 0) when the geometry state is NoGeometry.
    ImagePoint PatientToImage(const Vector3& point) const;

    bool IsValid() const { return geometryState != NoGeometry; }

    Vector3 rowDirection{1.0, 0.0, 0.0};
    Vector3 columnDirection{0.0, 1.0, 0.0};
    Vector3 normal{0.0, 0.0, 0.0}; // row × column, not normalised
    // Letters R, L, A, P, S, I at the left, top, right and bottom edge; at most three each.
    std::array<QString, 4> orientationLabels;
    std::int32_t geometryState = NoGeometry;
    QString frameOfReferenceUid;
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    double columnSpacing = 1.0; // horizontal pixel size: second value of Pixel Spacing
    double rowSpacing = 1.0;    // vertical pixel size: first value of Pixel Spacing
    std::optional<double> spacingBetweenSlices;
    double sliceThickness = -1.0;
    Vector3 position{0.0, 0.0, 0.0}; // centre of the first transmitted pixel
    // Corners one pixel spacing beyond the centre of the last pixel.
    Vector3 topRight{0.0, 0.0, 0.0};
    Vector3 bottomLeft{0.0, 0.0, 0.0};
    Vector3 bottomRight{0.0, 0.0, 0.0};
    FrameOrientation orientation = Undetermined;
    Matrix4 pixelToPatient{}; // maps (column, row, 0, 1)
    Matrix4 patientToPixel{};
    double planeDistance = 0.0; // position · normal
    std::int32_t pixelSpacingSource = SpacingNotCalibrated;
};

using FrameGeometryList = std::vector<std::unique_ptr<FrameGeometry>>;

// Fills column and row spacing (both 1.0 first) from a two-valued spacing
// attribute (row\column). True when at least one value was given.
bool ReadPixelSpacingPair(DcmItem* item, const DcmTagKey& tag, double& columnSpacing, double& rowSpacing);
// Reads Image Orientation (Patient) into the directions; true when all six values were read.
bool ReadImageOrientation(FrameGeometry& geometry, DcmItem* item);

// One geometry per frame of a multi-frame dataset: from its functional groups,
// or, for a legacy multi-frame image with Spacing Between Slices, by stepping the
// shared geometry along its normal, for at most `framesHeld` frames (what the
// pixel data holds, whatever Number of Frames says). Empty for other datasets.
FrameGeometryList BuildFrameGeometries(DcmItem* item, const FrameGeometry& shared,
                                       std::optional<std::uint64_t> framesHeld = std::nullopt);

// The segment in which the target's plane cuts the other frame's rectangle, in
// the target's image coordinates. False (outputs untouched) when there is none.
bool ComputeIntersectionLine(const FrameGeometry* other, const FrameGeometry* target, ImagePoint& first,
                             ImagePoint& second);

void DestroyFrameGeometries(FrameGeometryList::iterator first, FrameGeometryList::iterator last);
void FreeFrameGeometryList(FrameGeometryList& list);
