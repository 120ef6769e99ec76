/*
 * Checks how image geometry is derived from DICOM attributes. Helpers write orientation, position,
 * spacing and size into datasets in memory, a FrameGeometry is built from them, and its
 * directions, corners, labels and point conversions are compared with values worked out by hand.
 * The multi-frame tests pass the geometry of the whole dataset to BuildFrameGeometries, which
 * gives a list with one geometry per frame or an empty list. The intersection tests hand two
 * geometries to ComputeIntersectionLine, and one test compares two files on disk with pydicom's
 * reading of them.
 */
#include "model/FrameGeometry.h"

#include "tests/support/Corpus.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <string>

namespace {

void Put(DcmItem& item, const DcmTagKey& tag, const char* value)
{
    ASSERT_TRUE(item.putAndInsertString(DcmTag(tag), value).good());
}

// A null orientation, position or spacing leaves that attribute out altogether, which is how the
// tests describe a dataset without it. Spacing strings give the distance between rows first, then
// between columns.
void PutImage(DcmItem& item, Uint16 rows, Uint16 columns, const char* orientation, const char* position,
              const char* spacing)
{
    ASSERT_TRUE(item.putAndInsertUint16(DCM_Rows, rows).good());
    ASSERT_TRUE(item.putAndInsertUint16(DCM_Columns, columns).good());
    if (orientation)
        Put(item, DCM_ImageOrientationPatient, orientation);
    if (position)
        Put(item, DCM_ImagePositionPatient, position);
    if (spacing)
        Put(item, DCM_PixelSpacing, spacing);
}

// Uses an absolute tolerance, because cross products and steps along a direction may round. A
// failure names just the component, not the case of a table-driven caller.
void ExpectVector(const Vector3& actual, const Vector3& expected, double tolerance = 1e-9)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// The dataset is destroyed on return, so the geometry has to carry its own values. With the
// default spacing of 1\1 a pixel is one millimetre, and pixel and patient distances can be
// compared directly.
FrameGeometry Geometry(Uint16 rows, Uint16 columns, const char* orientation, const char* position,
                       const char* spacing = "1\\1")
{
    DcmDataset dataset;
    PutImage(dataset, rows, columns, orientation, position, spacing);
    return FrameGeometry(&dataset);
}

TEST(FrameGeometry, PixelSpacingSources)
{
    // Imager and nominal scanned spacings are expected as single-precision values widened to
    // double: 0.2f becomes about 0.200000003, too far from 0.2 for EXPECT_DOUBLE_EQ, which allows
    // 4 units in the last place.
    const double single02 = static_cast<double>(0.2f);
    struct Case {
        const char* name;
        std::vector<std::pair<DcmTagKey, const char*>> attributes;
        double rowSpacing;
        double columnSpacing;
        // 4 stands for Pixel Spacing or nominal scanned spacing, 2 for imager spacing, 3 for
        // imager spacing with a magnification factor, 0 for no spacing attribute. A factor of 1.25
        // turns 0.2 into 0.16; a factor of 0 leaves 0.2 undivided but still gives 3.
        int source;
    } cases[] = {
        {"pixel spacing is row\\column", {{DCM_PixelSpacing, "0.5\\0.25"}}, 0.5, 0.25, 4},
        {"single value is not used",
         {{DCM_PixelSpacing, "0.5"}, {DCM_ImagerPixelSpacing, "0.3\\0.3"}},
         static_cast<double>(0.3f),
         static_cast<double>(0.3f),
         2},
        {"detector", {{DCM_ImagerPixelSpacing, "0.2\\0.2"}}, single02, single02, 2},
        {"magnified",
         {{DCM_ImagerPixelSpacing, "0.2\\0.2"}, {DCM_EstimatedRadiographicMagnificationFactor, "1.25"}},
         single02 / 1.25,
         single02 / 1.25,
         3},
        {"magnification factor 0",
         {{DCM_ImagerPixelSpacing, "0.2\\0.2"}, {DCM_EstimatedRadiographicMagnificationFactor, "0"}},
         single02,
         single02,
         3},
        {"negative spacing", {{DCM_PixelSpacing, "-0.5\\0.5"}}, 0.5, 0.5, 4},
        {"zero spacing", {{DCM_PixelSpacing, "0\\0"}}, 1.0, 1.0, 4},
        {"nominal scanned",
         {{DCM_NominalScannedPixelSpacing, "0.1\\0.2"}},
         static_cast<double>(0.1f),
         static_cast<double>(0.2f),
         4},
        {"none", {}, 1.0, 1.0, 0},
    };
    // Unusable values are replaced: -0.5\0.5 gives 0.5 in both directions, and 0\0 gives 1.0 while
    // the source stays 4. A Pixel Spacing of one value is passed over in favour of the imager
    // spacing beside it.
    for (const Case& c : cases) {
        DcmDataset dataset;
        for (const auto& [tag, value] : c.attributes)
            Put(dataset, tag, value);
        const FrameGeometry g(&dataset);
        EXPECT_DOUBLE_EQ(g.rowSpacing, c.rowSpacing) << c.name;
        EXPECT_DOUBLE_EQ(g.columnSpacing, c.columnSpacing) << c.name;
        EXPECT_EQ(g.pixelSpacingSource, c.source) << c.name;
        // A dataset without Slice Thickness reads as 0.0, while a default-constructed geometry
        // holds -1.0, so the two states can be told apart.
        EXPECT_EQ(g.sliceThickness, 0.0) << c.name;
    }
    EXPECT_EQ(FrameGeometry().sliceThickness, -1.0);
}

TEST(FrameGeometry, CornersSpanFullSize)
{
    // Rows and columns differ, and so do the spacings, so swapping either pair changes a corner.
    // The corners are the outer ends of the full size: 256 columns reach 64 mm, where 255 steps
    // would give 63.75. The bottom right adds both offsets.
    const FrameGeometry g = Geometry(512, 256, "1\\0\\0\\0\\1\\0", "10\\20\\30", "0.5\\0.25");
    ExpectVector(g.topRight, {10 + 64, 20, 30});    // 256 columns × 0.25
    ExpectVector(g.bottomLeft, {10, 20 + 256, 30}); // 512 rows × 0.5
    ExpectVector(g.bottomRight, {74, 276, 30});
}

TEST(FrameGeometry, OrientationsAndEdgeLetters)
{
    // The normal is row × column, not scaled to unit length: (0.8, 0.5, 0.33) × (0, 0, -1) is
    // (-0.5, 0.8, 0), about 0.94 long. Its largest component picks the class, here y and so
    // Coronal. In the tie of -0.5 and 0.5, x wins and the class is Sagittal.
    struct Case {
        const char* name;
        const char* orientation;
        Vector3 normal;
        int orientationClass;
        // DICOM patient x grows to the left, y to the back and z to the head. The right label
        // lists the axes of the row direction by falling size, so 0.8, 0.5, 0.33 reads LPS, and
        // the left label is its opposite, RAI. Equal components have no order and give empty
        // labels.
        const char* labels[4]; // left, top, right, bottom
    } cases[] = {
        {"axial", "1\\0\\0\\0\\1\\0", {0, 0, 1}, FrameGeometry::Axial, {"R", "A", "L", "P"}},
        {"sagittal", "0\\1\\0\\0\\0\\-1", {-1, 0, 0}, FrameGeometry::Sagittal, {"A", "S", "P", "I"}},
        {"coronal", "1\\0\\0\\0\\0\\-1", {0, 1, 0}, FrameGeometry::Coronal, {"R", "S", "L", "I"}},
        {"oblique row, three letters each",
         "0.8\\0.5\\0.33\\0\\0\\-1",
         {-0.5, 0.8, 0},
         FrameGeometry::Coronal,
         {"RAI", "S", "LPS", "I"}},
        {"equal row components, no side letters",
         "0.5\\0.5\\0\\0\\0\\-1",
         {-0.5, 0.5, 0},
         FrameGeometry::Sagittal,
         {"", "S", "", "I"}},
    };
    for (const Case& c : cases) {
        const FrameGeometry g = Geometry(256, 256, c.orientation, "-100\\-100\\50");
        ExpectVector(g.normal, c.normal);
        EXPECT_EQ(g.orientation, c.orientationClass) << c.name;
        for (int edge = 0; edge < 4; ++edge)
            EXPECT_EQ(g.orientationLabels[edge].toStdString(), c.labels[edge]) << c.name << " edge " << edge;
    }
}

TEST(FrameGeometry, AxialSliceInPatientSpace)
{
    const FrameGeometry g = Geometry(512, 512, "1\\0\\0\\0\\1\\0", "-100\\-100\\50", "0.5\\0.5");
    EXPECT_EQ(g.geometryState, FrameGeometry::PatientGeometry);
    EXPECT_EQ(g.orientation, FrameGeometry::Axial);
    EXPECT_DOUBLE_EQ(g.planeDistance, 50.0);
    // The pixel offset is scaled by the spacing and laid along the two directions: x is -100 + 10
    // × 0.5 = -95, y is -100 + 20 × 0.5 = -90, and z stays on the slice.
    ExpectVector(g.ImageToPatient({10.0f, 20.0f}), {-95, -90, 50});
    const ImagePoint back = g.PatientToImage({-95, -90, 50});
    EXPECT_FLOAT_EQ(back.x, 10.0f);
    EXPECT_FLOAT_EQ(back.y, 20.0f);
}

TEST(FrameGeometry, MissingOrientationOrDefaultPlane)
{
    // Without an orientation the given position 1\2\3 is not kept either, and converting a point
    // gives the origin instead of failing.
    const FrameGeometry none = Geometry(64, 64, nullptr, "1\\2\\3");
    ExpectVector(none.rowDirection, {0, 0, 0});
    ExpectVector(none.columnDirection, {0, 0, 0});
    ExpectVector(none.position, {0, 0, 0});
    EXPECT_EQ(none.geometryState, FrameGeometry::NoGeometry);
    EXPECT_EQ(none.orientation, FrameGeometry::Undetermined);
    EXPECT_TRUE(none.orientationLabels[0].isEmpty());
    EXPECT_EQ(none.planeDistance, 0.0);
    ExpectVector(none.ImageToPatient({5, 5}), {0, 0, 0});

    // The identity orientation with a position at the origin is classed as PlanarGeometry,
    // although both attributes are present. The axial slice above has the same directions but a
    // non-zero position.
    const FrameGeometry planar = Geometry(64, 64, "1\\0\\0\\0\\1\\0", "0\\0\\0", "2\\2");
    EXPECT_EQ(planar.geometryState, FrameGeometry::PlanarGeometry);
}

TEST(FrameGeometry, QuarterTurnsAndFlipsRoundTrip)
{
    const FrameGeometry original = Geometry(512, 256, "1\\0\\0\\0\\1\\0", "-100\\-50\\20", "0.5\\0.25");
    FrameGeometry g = original;
    // Rotate(true) is a quarter turn anticlockwise: the old top right corner, x = -100 + 256 ×
    // 0.25 = -36, becomes the first pixel. The spacings have to change places together with rows
    // and columns, or the image would cover a different area of the patient.
    g.Rotate(true);
    EXPECT_EQ(g.rows, 256);
    EXPECT_EQ(g.columns, 512);
    EXPECT_EQ(g.rowSpacing, 0.25);
    EXPECT_EQ(g.columnSpacing, 0.5);
    ExpectVector(g.position, original.topRight);
    // The new first pixel is the old top-right corner; the new first row runs down the old image.
    ExpectVector(g.ImageToPatient({10, 0}), {-100 + 64, -50 + 5, 20});
    // The opposite turn must restore the fields exactly, hence EXPECT_EQ without a tolerance.
    g.Rotate(false);
    EXPECT_EQ(g.rows, original.rows);
    EXPECT_EQ(g.columns, original.columns);
    EXPECT_EQ(g.rowSpacing, original.rowSpacing);
    EXPECT_EQ(g.columnSpacing, original.columnSpacing);
    EXPECT_EQ(g.position, original.position);
    EXPECT_EQ(g.rowDirection, original.rowDirection);
    EXPECT_EQ(g.columnDirection, original.columnDirection);

    // Flip(true) mirrors left and right, so the row direction is reversed and the left edge shows
    // the patient's left. A second flip has to bring direction and position back exactly.
    g.Flip(true);
    ExpectVector(g.rowDirection, {-1, 0, 0});
    EXPECT_EQ(g.orientationLabels[FrameGeometry::LabelLeft], u"L"_qs);
    g.Flip(true);
    EXPECT_EQ(g.position, original.position);
    EXPECT_EQ(g.rowDirection, original.rowDirection);
}

// Real files: the geometry agrees with what pydicom reads from them.
TEST(FrameGeometry, AgreesWithPydicomOnCorpusImages)
{
    // Prints one JSON object keyed by file path. The normal is the same unscaled cross product,
    // and the distance is position · normal. A missing Slice Thickness counts as 0, as it does in
    // FrameGeometry.
    const char* script = R"PY(
import json, sys
import pydicom
out = {}
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path)
    r = [float(v) for v in ds.ImageOrientationPatient[:3]]
    c = [float(v) for v in ds.ImageOrientationPatient[3:]]
    p = [float(v) for v in ds.ImagePositionPatient]
    n = [r[1]*c[2]-r[2]*c[1], r[2]*c[0]-r[0]*c[2], r[0]*c[1]-r[1]*c[0]]
    out[path] = {'position': p, 'normal': n, 'distance': sum(a*b for a, b in zip(p, n)),
                 'row': float(ds.PixelSpacing[0]), 'column': float(ds.PixelSpacing[1]),
                 'rows': ds.Rows, 'columns': ds.Columns, 'thickness': float(ds.get('SliceThickness', 0))}
print(json.dumps(out))
)PY";
    const QStringList files = {CorpusFile(u"CT_small.dcm"_qs), CorpusFile(u"MR_small.dcm"_qs)};
    const QJsonObject reference =
        QJsonDocument::fromJson(RunReferencePython(QString::fromUtf8(script), files)).object();
    // Output that is not valid JSON gives an empty object. Stopping here keeps the loop from
    // indexing into empty arrays.
    ASSERT_EQ(reference.size(), 2);
    for (const QString& path : files) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.toUtf8().constData()).good());
        const FrameGeometry g(file.getDataset());
        const QJsonObject expected = reference.value(path).toObject();
        const QJsonArray p = expected.value(u"position").toArray();
        const QJsonArray n = expected.value(u"normal").toArray();
        ExpectVector(g.position, {p[0].toDouble(), p[1].toDouble(), p[2].toDouble()}, 1e-6);
        ExpectVector(g.normal, {n[0].toDouble(), n[1].toDouble(), n[2].toDouble()}, 1e-6);
        EXPECT_NEAR(g.planeDistance, expected.value(u"distance").toDouble(), 1e-6);
        EXPECT_NEAR(g.rowSpacing, expected.value(u"row").toDouble(), 1e-6);
        EXPECT_NEAR(g.columnSpacing, expected.value(u"column").toDouble(), 1e-6);
        EXPECT_EQ(g.rows, expected.value(u"rows").toInt());
        EXPECT_EQ(g.columns, expected.value(u"columns").toInt());
        EXPECT_NEAR(g.sliceThickness, expected.value(u"thickness").toDouble(), 1e-6);
        EXPECT_EQ(g.geometryState, FrameGeometry::PatientGeometry);
        EXPECT_EQ(g.orientation, FrameGeometry::Axial);
        EXPECT_EQ(g.pixelSpacingSource, FrameGeometry::SpacingCalibrated);
    }
}

// --- Per-frame geometries ---

void AddSequenceItem(DcmItem& parent, const DcmTag& sequence, DcmItem*& item)
{
    // Cleared first, so a failed call cannot leave the item of an earlier call in a variable that
    // the callers reuse.
    item = nullptr;
    // Item number -2 makes DCMTK append a new item, creating the sequence if needed, so repeated
    // calls add further items. The parent owns the item; callers borrow the pointer.
    ASSERT_TRUE(parent.findOrCreateSequenceItem(sequence, item, -2).good());
    ASSERT_NE(item, nullptr);
}

// Enhanced multi-frame dataset: shared orientation and pixel measures, a
// position per frame 1.5 mm apart along z.
void MakeEnhanced(DcmDataset& dataset, int frames, const char* spacing)
{
    // The main dataset gets no orientation, position or spacing, so the frames must take these
    // from the functional groups.
    PutImage(dataset, 128, 128, nullptr, nullptr, nullptr);
    Put(dataset, DCM_NumberOfFrames, std::to_string(frames).c_str());
    DcmItem* shared = nullptr;
    AddSequenceItem(dataset, DCM_SharedFunctionalGroupsSequence, shared);
    DcmItem* group = nullptr;
    AddSequenceItem(*shared, DCM_PlaneOrientationSequence, group);
    Put(*group, DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    AddSequenceItem(*shared, DCM_PixelMeasuresSequence, group);
    Put(*group, DCM_PixelSpacing, spacing);
    Put(*group, DCM_SliceThickness, "1.5");
    for (int i = 0; i < frames; ++i) {
        DcmItem* frame = nullptr;
        AddSequenceItem(dataset, DCM_PerFrameFunctionalGroupsSequence, frame);
        AddSequenceItem(*frame, DCM_PlanePositionSequence, group);
        // std::to_string writes six decimals, which holds steps of 1.5 exactly: frame 1 lies at
        // 11.500000 and frame 39 at 68.500000.
        const std::string position = "-50\\-60\\" + std::to_string(10 + 1.5 * i);
        Put(*group, DCM_ImagePositionPatient, position.c_str());
    }
}

TEST(FrameGeometries, EnhancedMultiFrameFromFunctionalGroups)
{
    DcmDataset dataset;
    MakeEnhanced(dataset, 40, "0.7\\0.8");
    const FrameGeometry shared(&dataset);
    const FrameGeometryList frames = BuildFrameGeometries(&dataset, shared);
    ASSERT_EQ(frames.size(), 40u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameGeometry& g = *frames[i];
        ExpectVector(g.position, {-50, -60, 10 + 1.5 * i});
        EXPECT_NEAR(g.planeDistance, 10 + 1.5 * i, 1e-9);
        // Compared exactly with the double 0.7: spacing from the pixel measures is not narrowed to
        // float, unlike the imager spacing above.
        EXPECT_EQ(g.rowSpacing, 0.7);
        EXPECT_EQ(g.columnSpacing, 0.8);
        EXPECT_EQ(g.sliceThickness, 1.5);
        EXPECT_EQ(g.pixelSpacingSource, FrameGeometry::SpacingCalibrated);
        EXPECT_EQ(g.geometryState, FrameGeometry::PatientGeometry);
        EXPECT_EQ(g.orientation, FrameGeometry::Axial);
    }
}

// Frames whose own groups give their orientation, position and pixel measures,
// each beside a private per-frame sequence as scanners write them: every frame
// gets its own geometry, and reading them puts nothing on the toolkit's log.
TEST(FrameGeometries, OwnGroupsOfEachFrameBesideAPrivatePerFrameSequence)
{
    struct Frame {
        const char* orientation;
        const char* position;
        const char* spacing; // row\column
        const char* thickness;
        // Position plus 32 columns along the row direction and 64 rows along the column direction.
        // For the second frame x is -10 + 32 × 2 = 54 and z is 50 - 64 × 1 = -14.
        Vector3 bottomRight;
        // The position projected on the normal. The sagittal normal is (-1, 0, 0), so x = 30 gives
        // -30.
        double planeDistance;
        FrameGeometry::FrameOrientation kind;
    } frames[] = {
        {"1\\0\\0\\0\\1\\0", "-10\\-20\\5", "0.5\\0.25", "1", {-2, 12, 5}, 5, FrameGeometry::Axial},
        {"1\\0\\0\\0\\0\\-1", "-10\\7\\50", "1\\2", "2", {54, 7, -14}, 7, FrameGeometry::Coronal},
        {"0\\1\\0\\0\\0\\-1", "30\\-5\\40", "0.8\\0.6", "3", {30, 14.2, -11.2}, -30, FrameGeometry::Sagittal},
    };
    DcmDataset dataset;
    PutImage(dataset, 64, 32, nullptr, nullptr, nullptr);
    Put(dataset, DCM_NumberOfFrames, "3");
    // The shared item holds a Frame Content group, which carries no geometry, so the values have
    // to come from the frames.
    DcmItem* shared = nullptr;
    AddSequenceItem(dataset, DCM_SharedFunctionalGroupsSequence, shared);
    DcmItem* group = nullptr;
    AddSequenceItem(*shared, DCM_FrameContentSequence, group);
    Put(*group, DCM_StackID, "1");
    // Element (0029,0010) reserves (0029,1000) to (0029,10FF) for its creator; the sequence and
    // its 50 values, up to (0029,1041), lie in that range.
    const DcmTagKey creator(0x0029, 0x0010);
    for (const Frame& f : frames) {
        DcmItem* frame = nullptr;
        AddSequenceItem(dataset, DCM_PerFrameFunctionalGroupsSequence, frame);
        AddSequenceItem(*frame, DCM_PlaneOrientationSequence, group);
        Put(*group, DCM_ImageOrientationPatient, f.orientation);
        AddSequenceItem(*frame, DCM_PlanePositionSequence, group);
        Put(*group, DCM_ImagePositionPatient, f.position);
        AddSequenceItem(*frame, DCM_PixelMeasuresSequence, group);
        Put(*group, DCM_PixelSpacing, f.spacing);
        Put(*group, DCM_SliceThickness, f.thickness);
        // The private creator, then its sequence of one item of 50 elements.
        ASSERT_TRUE(frame->putAndInsertString(DcmTag(creator, EVR_LO), "SCANNER PERFRAME").good());
        DcmItem* values = nullptr;
        AddSequenceItem(*frame, DcmTag(0x0029, 0x1001, EVR_SQ), values);
        ASSERT_TRUE(values->putAndInsertString(DcmTag(creator, EVR_LO), "SCANNER PERFRAME").good());
        for (Uint16 k = 0; k < 50; ++k)
            ASSERT_TRUE(values->putAndInsertString(DcmTag(0x0029, Uint16(0x1010 + k), EVR_DS), "1.25").good());
    }
    const FrameGeometry sharedGeometry(&dataset);

    // Capturing starts once the shared geometry is built, so the output of BuildFrameGeometries
    // alone counts. GetCapturedStderr also ends the capture and has to run before an ASSERT can
    // leave the test.
    testing::internal::CaptureStderr();
    const FrameGeometryList geometries = BuildFrameGeometries(&dataset, sharedGeometry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(geometries.size(), std::size(frames));
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        const FrameGeometry& g = *geometries[i];
        const Frame& f = frames[i];
        EXPECT_EQ(g.geometryState, FrameGeometry::PatientGeometry) << i;
        EXPECT_EQ(g.orientation, f.kind) << i;
        EXPECT_NEAR(g.planeDistance, f.planeDistance, 1e-9) << i;
        ExpectVector(g.bottomRight, f.bottomRight);
        EXPECT_EQ(g.sliceThickness, std::stod(f.thickness)) << i;
        EXPECT_EQ(g.pixelSpacingSource, FrameGeometry::SpacingCalibrated) << i;
    }
    EXPECT_EQ(geometries[0]->rowSpacing, 0.5);
    EXPECT_EQ(geometries[0]->columnSpacing, 0.25);
    ExpectVector(geometries[1]->rowDirection, {1, 0, 0});
    ExpectVector(geometries[1]->columnDirection, {0, 0, -1});
    ExpectVector(geometries[2]->position, {30, -5, 40});
}

// A zero row spacing in the pixel measures leaves the frame without geometry even though
// orientation and position are given. A plain dataset differs: there 0\0 is replaced by 1.0. The
// frames keep their entries in the list, so indexes still match frames.
TEST(FrameGeometries, ZeroSpacingInPixelMeasuresLeavesFrameWithoutGeometry)
{
    DcmDataset dataset;
    MakeEnhanced(dataset, 2, "0\\0.8");
    const FrameGeometryList frames = BuildFrameGeometries(&dataset, FrameGeometry(&dataset));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->geometryState, FrameGeometry::NoGeometry);
    ExpectVector(frames[0]->ImageToPatient({3, 3}), {0, 0, 0});
}

// Legacy multi-frame volume: each frame lies one slice spacing further along
// the normal, in position as well as in plane distance.
TEST(FrameGeometries, LegacyMultiFrameStepsAlongNormal)
{
    DcmDataset dataset;
    PutImage(dataset, 64, 64, "1\\0\\0\\0\\0\\-1", "-100\\7\\100", "0.5\\0.5"); // coronal, normal (0, 1, 0)
    Put(dataset, DCM_SpacingBetweenSlices, "2.0");
    Put(dataset, DCM_NumberOfFrames, "3");
    const FrameGeometry shared(&dataset);
    const FrameGeometryList frames = BuildFrameGeometries(&dataset, shared);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const FrameGeometry& g = *frames[i];
        // Each frame moves by Spacing Between Slices, giving distances 7, 9 and 11, and with
        // normal (0, 1, 0) y alone changes. The conversions are checked too, because a distance
        // that moved without the position would map points onto the first slice.
        EXPECT_DOUBLE_EQ(g.planeDistance, 7.0 + 2.0 * i);
        ExpectVector(g.position, {-100, 7 + 2.0 * i, 100});
        ExpectVector(g.bottomRight, {-100 + 32, 7 + 2.0 * i, 100 - 32});
        ExpectVector(g.ImageToPatient({2, 4}), {-99, 7 + 2.0 * i, 98});
        const ImagePoint back = g.PatientToImage({-99, 7 + 2.0 * i, 98});
        EXPECT_NEAR(back.x, 2.0f, 1e-5);
        EXPECT_NEAR(back.y, 4.0f, 1e-5);
    }

    // A single frame, or several frames without a slice spacing, gives an empty list, so callers
    // cannot count on one entry per frame.
    DcmDataset oneFrame;
    PutImage(oneFrame, 64, 64, "1\\0\\0\\0\\0\\-1", "-100\\7\\100", "0.5\\0.5");
    Put(oneFrame, DCM_SpacingBetweenSlices, "2.0");
    Put(oneFrame, DCM_NumberOfFrames, "1");
    EXPECT_TRUE(BuildFrameGeometries(&oneFrame, FrameGeometry(&oneFrame)).empty());

    DcmDataset noSpacing;
    PutImage(noSpacing, 64, 64, "1\\0\\0\\0\\0\\-1", "-100\\7\\100", "0.5\\0.5");
    Put(noSpacing, DCM_NumberOfFrames, "3");
    EXPECT_TRUE(BuildFrameGeometries(&noSpacing, FrameGeometry(&noSpacing)).empty());
}

// --- Intersection lines ---

TEST(IntersectionLine, AxialAndSagittalCrossInALine)
{
    // Axial 100 × 100 mm at z = 0 from (0, 0); sagittal plane x = 30 from z = 50 down to z = -50.
    const FrameGeometry axial = Geometry(100, 100, "1\\0\\0\\0\\1\\0", "0\\0\\0");
    const FrameGeometry sagittal = Geometry(100, 100, "0\\1\\0\\0\\0\\-1", "30\\0\\50");
    // The first argument is the frame to be drawn, the second the image whose pixel coordinates
    // the ends are given in. The order of the two ends is left open, hence the min and max below.
    ImagePoint first{-1, -1}, second{-1, -1};
    // The sagittal plane drawn on the axial image: the column x = 30 from top to bottom.
    ASSERT_TRUE(ComputeIntersectionLine(&sagittal, &axial, first, second));
    EXPECT_FLOAT_EQ(first.x, 30.0f);
    EXPECT_FLOAT_EQ(second.x, 30.0f);
    EXPECT_FLOAT_EQ(std::min(first.y, second.y), 0.0f);
    EXPECT_FLOAT_EQ(std::max(first.y, second.y), 100.0f);
    // The axial plane drawn on the sagittal image: its row z = 0 (50 rows down).
    ASSERT_TRUE(ComputeIntersectionLine(&axial, &sagittal, first, second));
    EXPECT_FLOAT_EQ(first.y, 50.0f);
    EXPECT_FLOAT_EQ(second.y, 50.0f);
}

TEST(IntersectionLine, NoLineCases)
{
    const FrameGeometry axial = Geometry(100, 100, "1\\0\\0\\0\\1\\0", "0\\0\\0");
    const FrameGeometry parallel = Geometry(100, 100, "1\\0\\0\\0\\1\\0", "0\\0\\10");
    // Tilted by about 8 degrees: |cross product| sum below 0.3.
    const FrameGeometry slightlyTilted = Geometry(100, 100, "1\\0\\0\\0\\0.99\\0.14", "0\\0\\5");
    const FrameGeometry noGeometry = Geometry(100, 100, nullptr, nullptr);
    // The axial plane z = 0 does cross this frame, which spans z = 50 to -50, but the axial frame
    // ends at x = 100 and does not reach x = 500. The other frame itself has to meet the target's
    // plane, not just its endless extension.
    const FrameGeometry sagittalAway = Geometry(100, 100, "0\\1\\0\\0\\0\\-1", "500\\0\\50");
    struct Case {
        const char* name;
        const FrameGeometry* other;
        const FrameGeometry* target;
    } cases[] = {
        {"parallel", &parallel, &axial},
        {"small angle", &slightlyTilted, &axial},
        {"no geometry as other", &noGeometry, &axial},
        {"no geometry as target", &axial, &noGeometry},
        {"null", nullptr, &axial},
        {"plane misses the frame", &axial, &sagittalAway},
    };
    for (const Case& c : cases) {
        // The value -7 shows whether the outputs were touched: when no line is found they have to
        // keep what the caller put in.
        ImagePoint first{-7, -7}, second{-7, -7};
        EXPECT_FALSE(ComputeIntersectionLine(c.other, c.target, first, second)) << c.name;
        EXPECT_EQ(first.x, -7.0f) << c.name;
        EXPECT_EQ(second.y, -7.0f) << c.name;
    }
}

// A plane through a corner meets two edges in that corner: it still gives the
// line across the frame.
TEST(IntersectionLine, PlaneThroughACorner)
{
    const FrameGeometry axial = Geometry(100, 100, "1\\0\\0\\0\\1\\0", "0\\0\\0");
    // Scales (2, 1, 0) to unit length, so that columns measure millimetres along the row. The six
    // decimals of std::to_string round it slightly, hence the tolerance of 1e-3.
    const double s = 1.0 / std::sqrt(5.0);
    const std::string row = std::to_string(2 * s) + "\\" + std::to_string(s) + "\\0\\0\\0\\-1";
    // Vertical plane x = 2y: through the corner (0, 0, 0) and the edge point (100, 50, 0).
    const FrameGeometry throughCorner = Geometry(100, 200, row.c_str(), "0\\0\\50");
    // The line runs from (0, 0, 0) to (100, 50, 0), about 111.8 mm, which the target's 200 columns
    // can hold. Both ends have z = 0, 50 rows below the top at z = 50.
    ImagePoint first, second;
    ASSERT_TRUE(ComputeIntersectionLine(&axial, &throughCorner, first, second));
    EXPECT_NEAR(std::min(first.x, second.x), 0.0, 1e-3);
    EXPECT_NEAR(std::max(first.x, second.x), std::sqrt(100.0 * 100 + 50 * 50), 1e-3);
    EXPECT_NEAR(first.y, 50.0, 1e-3);
    EXPECT_NEAR(second.y, 50.0, 1e-3);

    // Vertical plane x = -y only touches the corner (0, 0, 0): a line of zero length.
    const std::string touching =
        std::to_string(std::sqrt(0.5)) + "\\" + std::to_string(-std::sqrt(0.5)) + "\\0\\0\\0\\-1";
    const FrameGeometry touchingCorner = Geometry(100, 100, touching.c_str(), "0\\0\\50");
    // The axial frame covers x and y from 0 to 100, so x = -y meets it at the origin alone. The
    // result is still true, so a caller may get two equal ends.
    ASSERT_TRUE(ComputeIntersectionLine(&axial, &touchingCorner, first, second));
    EXPECT_NEAR(first.x, second.x, 1e-4);
    EXPECT_NEAR(first.y, second.y, 1e-4);
    EXPECT_NEAR(first.y, 50.0, 1e-3);
}

} // namespace
