/*
 * Reads the plane attributes of a DICOM item into a frame's geometry and maps points between image
 * pixels and patient space. The constructor fills size, spacings, directions and position, and
 * Update then derives normal, labels, corners, matrices and plane distance from them. Rotate and
 * Flip rewrite those inputs from the corners the last Update left, then run it again. The two
 * point conversions read just the state and the matrices, so a change to a public input field
 * reaches them after the next Update.
 */
#include "model/FrameGeometry.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

// About 2.2e-16 and used as an absolute tolerance, so little more than zero itself and rounding
// residue counts as zero.
constexpr double kEpsilon = DBL_EPSILON;

double Dot(const Vector3& a, const Vector3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vector3 Add(const Vector3& a, const Vector3& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

Vector3 Scale(const Vector3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

Vector3 Negate(const Vector3& a)
{
    return {-a[0], -a[1], -a[2]};
}

bool IsZero(const Vector3& v)
{
    return std::fabs(v[0]) <= kEpsilon && std::fabs(v[1]) <= kEpsilon && std::fabs(v[2]) <= kEpsilon;
}

// Cuts a value to float precision but keeps it a double: 0.1 comes back as about 0.1000000015.
double ToSingle(double value)
{
    return static_cast<double>(static_cast<float>(value));
}

QString FromLatin(const OFString& text)
{
    return QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.length()));
}

// Letters for one direction: up to three rounds, each picking the axis that
// clearly dominates the remaining ones.
void AppendDirectionLabels(const Vector3& direction, QString& negativeEdge, QString& positiveEdge)
{
    // Each pair is {negative edge, positive edge}. Patient x grows towards the left, so a row
    // running along +x starts at R and ends at L.
    static constexpr char16_t positive[3][2] = {{u'R', u'L'}, {u'A', u'P'}, {u'I', u'S'}};
    static constexpr char16_t negative[3][2] = {{u'L', u'R'}, {u'P', u'A'}, {u'S', u'I'}};
    double magnitude[3] = {std::fabs(direction[0]), std::fabs(direction[1]), std::fabs(direction[2])};
    for (int round = 0; round < 3; ++round) {
        int axis = -1;
        for (int i = 0; i < 3; ++i) {
            const double m = magnitude[i];
            // The comparisons are strict, so two equal largest components pick no axis and end the
            // labelling. For (0.9, 0.4, 0.1) the rounds pick x, then y, giving "RA" and "LP"; 0.1
            // fails the threshold.
            if (m > 0.16 && m > magnitude[(i + 1) % 3] && m > magnitude[(i + 2) % 3]) {
                axis = i;
                break;
            }
        }
        if (axis < 0)
            return;
        const auto& letters = direction[axis] > 0.0 ? positive[axis] : negative[axis];
        negativeEdge.append(QChar(letters[0]));
        positiveEdge.append(QChar(letters[1]));
        // Takes the axis out of the later rounds, so that the next largest can dominate.
        magnitude[axis] = 0.0;
    }
}

// Gauss–Jordan with partial pivoting; false (output untouched) when singular.
bool Invert(const Matrix4& m, Matrix4& out)
{
    // The left half starts as m and the right half as the identity. Row operations that turn the
    // left into the identity turn the right into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[r * 4 + c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        // The largest entry of the column becomes the divisor, which limits rounding error and
        // gets past a zero on the diagonal.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (a[pivot][col] == 0.0)
            return false;
        if (pivot != col)
            for (int c = 0; c < 8; ++c)
                std::swap(a[pivot][c], a[col][c]);
        // Copied first, because the loop overwrites a[col][col] with 1 on its way; the factor f
        // below is copied for the same reason.
        const double p = a[col][col];
        for (int c = 0; c < 8; ++c)
            a[col][c] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0.0)
                continue;
            const double f = a[r][col];
            for (int c = 0; c < 8; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = a[r][c + 4];
    return true;
}

} // namespace

FrameGeometry::FrameGeometry() = default;

// Without all six orientation values and all three position values it returns before Update, so
// the state stays NoGeometry and the matrices stay zero, while size and spacings are kept.
FrameGeometry::FrameGeometry(DcmItem* item)
{
    if (!item)
        return;
    OFString text;
    if (item->findAndGetOFString(DCM_FrameOfReferenceUID, text).good())
        frameOfReferenceUid = FromLatin(text);

    Uint16 value = 0;
    rows = item->findAndGetUint16(DCM_Rows, value).good() ? value : 0;
    columns = item->findAndGetUint16(DCM_Columns, value).good() ? value : 0;

    Float64 number = 0.0;
    // An item without a thickness gives 0, while the initial -1 survives when there was no item.
    sliceThickness = item->findAndGetFloat64(DCM_SliceThickness, number).good() ? number : 0.0;
    if (item->findAndGetFloat64(DCM_SpacingBetweenSlices, number).good())
        spacingBetweenSlices = number;

    // The first attribute that gives a value wins. A failed attempt leaves both spacings at 1.0,
    // so nothing of it leaks into the next one.
    if (ReadPixelSpacingPair(item, DCM_PixelSpacing, columnSpacing, rowSpacing)) {
        pixelSpacingSource = SpacingCalibrated;
    } else if (ReadPixelSpacingPair(item, DCM_ImagerPixelSpacing, columnSpacing, rowSpacing)) {
        pixelSpacingSource = SpacingDetector;
        if (item->findAndGetOFString(DCM_EstimatedRadiographicMagnificationFactor, text).good()) {
            // Divides the detector spacing down to the object's plane: 0.2 mm with a factor of
            // 1.25 becomes about 0.16 mm. Text that is no number parses as 0 and is not divided
            // by.
            const double factor = ToSingle(std::strtod(text.c_str(), nullptr));
            pixelSpacingSource = SpacingMagnified;
            if (factor != 0.0) {
                columnSpacing /= factor;
                rowSpacing /= factor;
            }
        }
    } else if (ReadPixelSpacingPair(item, DCM_NominalScannedPixelSpacing, columnSpacing, rowSpacing)) {
        pixelSpacingSource = SpacingCalibrated;
    } else {
        pixelSpacingSource = SpacingNotCalibrated;
        columnSpacing = rowSpacing = 1.0;
    }
    // A zero spacing would collapse an axis of the pixel matrix and leave it without an inverse.
    if (std::fabs(columnSpacing) <= kEpsilon)
        columnSpacing = 1.0;
    if (std::fabs(rowSpacing) <= kEpsilon)
        rowSpacing = 1.0;

    if (!ReadImageOrientation(*this, item))
        return;
    // Looked up once, then read value by value (a nested item's element counts
    // when the top level has none).
    DcmElement* element = nullptr;
    if (item->findAndGetElement(DCM_ImagePositionPatient, element, OFTrue).bad() || !element)
        return;
    // Collected apart from the member, so that a position with a missing value changes nothing.
    Vector3 read{};
    for (unsigned long i = 0; i < 3; ++i)
        if (element->getFloat64(read[i], i).bad())
            return;
    position = read;
    Update();
}

// The attribute lists the row spacing first, so "0.5\0.25" gives rowSpacing 0.5 and columnSpacing
// 0.25. An empty half keeps 1.0, and signs are dropped.
bool ReadPixelSpacingPair(DcmItem* item, const DcmTagKey& tag, double& columnSpacing, double& rowSpacing)
{
    columnSpacing = 1.0;
    rowSpacing = 1.0;
    DcmElement* element = nullptr;
    if (!item || item->findAndGetElement(tag, element).bad() || !element || element->getVM() != 2)
        return false;
    bool answered = false;
    OFString text;
    if (element->getOFString(text, 1, OFTrue).good() && !text.empty()) {
        columnSpacing = std::fabs(ToSingle(std::strtod(text.c_str(), nullptr)));
        answered = true;
    }
    if (element->getOFString(text, 0, OFTrue).good() && !text.empty()) {
        rowSpacing = std::fabs(ToSingle(std::strtod(text.c_str(), nullptr)));
        answered = true;
    }
    return answered;
}

// The directions are written even when the answer is false, with 0 for each value that could not
// be read; a null item alone leaves them untouched.
bool ReadImageOrientation(FrameGeometry& geometry, DcmItem* item)
{
    if (!item)
        return false;
    Float64 values[6] = {};
    bool all = true;
    // Looked up once, then read value by value (a nested item's element counts
    // when the top level has none).
    DcmElement* element = nullptr;
    if (item->findAndGetElement(DCM_ImageOrientationPatient, element, OFTrue).bad())
        element = nullptr;
    for (unsigned long i = 0; i < 6; ++i) {
        if (!element || element->getFloat64(values[i], i).bad()) {
            values[i] = 0.0;
            all = false;
        }
    }
    geometry.rowDirection = {values[0], values[1], values[2]};
    geometry.columnDirection = {values[3], values[4], values[5]};
    return all;
}

void FrameGeometry::Update()
{
    const Vector3& r = rowDirection;
    const Vector3& c = columnDirection;
    // The labels are appended to below, so letters from an earlier run would pile up.
    for (QString& label : orientationLabels)
        label.clear();
    normal = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2], r[0] * c[1] - r[1] * c[0]};
    AppendDirectionLabels(r, orientationLabels[LabelLeft], orientationLabels[LabelRight]);
    AppendDirectionLabels(c, orientationLabels[LabelTop], orientationLabels[LabelBottom]);

    const bool zeroNormal = IsZero(normal);
    if (zeroNormal) {
        orientation = Undetermined;
    } else {
        const double nx = std::fabs(normal[0]), ny = std::fabs(normal[1]), nz = std::fabs(normal[2]);
        // Ties go to Sagittal, then Coronal: a normal of (0, 0.7, 0.7) is Coronal.
        if (nx >= ny && nx >= nz)
            orientation = Sagittal;
        else if (ny >= nz)
            orientation = Coronal;
        else
            orientation = Axial;
    }

    // Full extents, not the distance between the outer pixel centres: 512 columns of 0.5 mm give
    // 256 mm.
    const double width = columns * columnSpacing;
    const double height = rows * rowSpacing;
    topRight = Add(position, Scale(r, width));
    bottomLeft = Add(position, Scale(c, height));
    bottomRight = Add(topRight, Scale(c, height));

    geometryState = NoGeometry;
    if (std::fabs(columnSpacing) > kEpsilon && std::fabs(rowSpacing) > kEpsilon) {
        geometryState = PlanarGeometry;
        if (zeroNormal) {
            pixelToPatient = {columnSpacing, 0, 0, 0, 0, rowSpacing, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        } else {
            // The matrix columns are one step along a row, one step down a column, the normal and
            // the position. With spacing 0.5, row direction (1, 0, 0) and position x = -100, image
            // column 10 lands at x = -95.
            pixelToPatient = {columnSpacing * r[0],
                              rowSpacing * c[0],
                              normal[0],
                              position[0],
                              columnSpacing * r[1],
                              rowSpacing * c[1],
                              normal[1],
                              position[1],
                              columnSpacing * r[2],
                              rowSpacing * c[2],
                              normal[2],
                              position[2],
                              0.0,
                              0.0,
                              0.0,
                              1.0};
        }
        // The determinant here is columnSpacing × rowSpacing × |normal|², nonzero because both
        // spacings and the normal are; the normal fills the third column for that reason.
        Invert(pixelToPatient, patientToPixel);
        // A plane equal to the defaults cannot be told from one without patient data, so it stays
        // PlanarGeometry.
        const bool defaultPlane = IsZero(position) && r == Vector3{1.0, 0.0, 0.0} && c == Vector3{0.0, 1.0, 0.0};
        if (!defaultPlane)
            geometryState = PatientGeometry;
    }

    // The sign follows the normal, and so does the scale, as the normal is not normalised.
    planeDistance = Dot(position, normal);
    if (std::fabs(planeDistance) <= kEpsilon)
        planeDistance = 0.0;
}

// Needs corners that match the current inputs. The corner that becomes the new top left is taken
// as position, and the normal keeps its direction.
void FrameGeometry::Rotate(bool counterClockwise)
{
    std::swap(rows, columns);
    std::swap(rowSpacing, columnSpacing);
    // Copies are needed because each direction is assigned from the other.
    const Vector3 oldRow = rowDirection;
    const Vector3 oldColumn = columnDirection;
    if (counterClockwise) {
        rowDirection = oldColumn;
        columnDirection = Negate(oldRow);
        position = topRight;
    } else {
        rowDirection = Negate(oldColumn);
        columnDirection = oldRow;
        position = bottomLeft;
    }
    Update();
}

// The reversed axis starts at its former far end. One direction changes sign, so the normal and
// the sign of the plane distance turn over too.
void FrameGeometry::Flip(bool horizontal)
{
    if (horizontal) {
        rowDirection = Negate(rowDirection);
        position = topRight;
    } else {
        columnDirection = Negate(columnDirection);
        position = bottomLeft;
    }
    Update();
}

Vector3 FrameGeometry::ImageToPatient(ImagePoint point) const
{
    if (geometryState == NoGeometry)
        return {0.0, 0.0, 0.0};
    const double v[4] = {point.x, point.y, 0.0, 1.0};
    Vector3 out{};
    for (int r = 0; r < 3; ++r)
        out[r] = pixelToPatient[r * 4] * v[0] + pixelToPatient[r * 4 + 1] * v[1] + pixelToPatient[r * 4 + 2] * v[2] +
                 pixelToPatient[r * 4 + 3] * v[3];
    return out;
}

// The third output, the offset along the normal, is not computed: with a nonzero normal, a point
// off the plane maps to its perpendicular foot on it. The result is not rounded or clamped to the
// image.
ImagePoint FrameGeometry::PatientToImage(const Vector3& point) const
{
    if (geometryState == NoGeometry)
        return {};
    const double v[4] = {point[0], point[1], point[2], 1.0};
    double out[2];
    for (int r = 0; r < 2; ++r)
        out[r] = patientToPixel[r * 4] * v[0] + patientToPixel[r * 4 + 1] * v[1] + patientToPixel[r * 4 + 2] * v[2] +
                 patientToPixel[r * 4 + 3] * v[3];
    return {static_cast<float>(out[0]), static_cast<float>(out[1])};
}

// Frees the geometries but leaves null entries in the list; FreeFrameGeometryList removes those as
// well.
void DestroyFrameGeometries(FrameGeometryList::iterator first, FrameGeometryList::iterator last)
{
    for (; first != last; ++first)
        first->reset();
}

void FreeFrameGeometryList(FrameGeometryList& list)
{
    DestroyFrameGeometries(list.begin(), list.end());
    list.clear();
    // clear keeps the capacity, so this asks for the storage back.
    list.shrink_to_fit();
}
