/*
 * Tests the reformatting of a CT stack into another orientation, using volumes whose values are a
 * linear function of patient position, so that the right value of a new pixel follows from the
 * geometry its slice declares. A Volume describes the stack, WriteVolume saves it as DICOM files,
 * LoadedVolume reads them into a container, and CreateMPRSeries works on the series found there.
 * With an owner the slices are finished in the background, so tests call WaitForMPRBuild before
 * they inspect them. JobCounter replaces the global image environment while it lives. It and
 * TestOwner are declared before the volume and the new series, and so outlast both.
 */
#include "objects/MPRSeries.h"

#include "model/ContainerOwner.h"
#include "model/DicomContainer.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageEnvironment.h"
#include "tests/support/MPRBuild.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>

namespace {

void Decoders()
{
    // A function-local static registers the decoders on the first call only and keeps them
    // registered until the program ends.
    static CDecoderRegistration registration;
}

// Hounsfield units linear in the patient position (millimetres).
double Linear(const Vector3& p)
{
    // The three factors differ, so swapped axes change the values and cannot go unnoticed. For the
    // default origin the result is −20 − 60 + 150 − 100 = −30.
    return 2.0 * p[0] + 3.0 * p[1] + 5.0 * p[2] - 100.0;
}

Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vector3& a, const Vector3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::string Numbers(std::initializer_list<double> values)
{
    // DICOM separates multiple values with a backslash, so {2, 1} becomes "2.000000\1.000000".
    // std::to_string keeps six decimals, and anything smaller is lost.
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : "\\") + std::to_string(v);
    return text;
}

// A stack of parallel CT slices whose values are Linear() of their pixels'
// positions: stored = HU + 1024 with intercept -1024.
struct Volume {
    // Unit vectors: row points the way the column index grows, column the way the row index grows.
    // Their cross product is the direction in which the slices are stacked.
    Vector3 row{1, 0, 0}, column{0, 1, 0};
    int columns = 24, rows = 16, slices = 6;
    // Three different spacings, so that mixing up two of them shifts the expected positions.
    double columnSpacing = 1.0, rowSpacing = 2.0, sliceSpacing = 3.0;
    std::string spacingText; // Pixel Spacing as written, when not the two values above
    Vector3 origin{-10, -20, 30};
    // The loop over slices starts at 0, so −1 matches none of them and the volume stays regular.
    int oddSlice = -1; // this slice gets oddRows rows
    int oddRows = 0;

    Vector3 Normal() const { return Cross(row, column); }
    Vector3 Position(int k) const
    {
        // Slice k lies k × sliceSpacing along the normal: for the default axial volume slice 5 is
        // at z = 30 + 15 = 45. Zero row and column vectors give a zero normal, which puts all
        // slices at the origin.
        const Vector3 n = Normal();
        return {origin[0] + k * sliceSpacing * n[0], origin[1] + k * sliceSpacing * n[1],
                origin[2] + k * sliceSpacing * n[2]};
    }
};

// size x size slices of `spacing` mm pixels, 1 mm apart.
Volume SquareVolume(int size, int slices, double spacing)
{
    Volume volume;
    volume.columns = volume.rows = size;
    volume.slices = slices;
    volume.rowSpacing = volume.columnSpacing = spacing;
    volume.sliceSpacing = 1.0;
    return volume;
}

QStringList WriteVolume(const Volume& v, const QString& name)
{
    // The folder is named after the volume and the files inside are always s0.dcm, s1.dcm and so
    // on, so two volumes with the same name would overwrite each other.
    const QString folder = QDir(TestHomeFolder()).filePath(name);
    QDir().mkpath(folder);
    // Study, series and frame of reference are generated once and shared by all slices, which
    // makes the files one series; only the SOP Instance UID is new for each file.
    char study[100], series[100], frame[100];
    dcmGenerateUniqueIdentifier(study);
    dcmGenerateUniqueIdentifier(series);
    dcmGenerateUniqueIdentifier(frame);
    QStringList paths;
    for (int k = 0; k < v.slices; ++k) {
        const int rows = k == v.oddSlice ? v.oddRows : v.rows;
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        char uid[100];
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
        ds->putAndInsertString(DCM_StudyInstanceUID, study);
        ds->putAndInsertString(DCM_SeriesInstanceUID, series);
        ds->putAndInsertString(DCM_FrameOfReferenceUID, frame);
        ds->putAndInsertString(DCM_PatientName, "Volume^Test");
        ds->putAndInsertString(DCM_PatientID, "V1");
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_SeriesNumber, "4");
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(k + 1).c_str());
        ds->putAndInsertString(DCM_WindowCenter, "40");
        ds->putAndInsertString(DCM_WindowWidth, "400");
        ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
        ds->putAndInsertString(DCM_RescaleSlope, "1");
        const Vector3 p = v.Position(k);
        ds->putAndInsertString(DCM_ImagePositionPatient, Numbers({p[0], p[1], p[2]}).c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient,
                               Numbers({v.row[0], v.row[1], v.row[2], v.column[0], v.column[1], v.column[2]}).c_str());
        // Pixel Spacing lists the distance between rows first, then between columns. The temporary
        // string lives until the end of the whole call, so its c_str() remains valid for it.
        ds->putAndInsertString(DCM_PixelSpacing, v.spacingText.empty()
                                                     ? Numbers({v.rowSpacing, v.columnSpacing}).c_str()
                                                     : v.spacingText.c_str());
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
        ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(v.columns));
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        // Stored values are unsigned, so the offset of 1024 has to keep the lowest value of a
        // volume at or above zero; a lower one would wrap around.
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::vector<Uint16> pixels(std::size_t(rows) * v.columns);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < v.columns; ++c) {
                // The column index moves along the row direction by columnSpacing, and the row
                // index along the column direction by rowSpacing.
                const Vector3 q{p[0] + c * v.columnSpacing * v.row[0] + r * v.rowSpacing * v.column[0],
                                p[1] + c * v.columnSpacing * v.row[1] + r * v.rowSpacing * v.column[1],
                                p[2] + c * v.columnSpacing * v.row[2] + r * v.rowSpacing * v.column[2]};
                // The first pixel of the default volume has −30 HU and is stored as 994; the
                // rescale intercept brings it back to −30.
                pixels[std::size_t(r) * v.columns + c] = static_cast<Uint16>(std::lround(Linear(q) + 1024.0));
            }
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        const QString path = QDir(folder).filePath(QStringLiteral("s%1.dcm").arg(k));
        EXPECT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        paths << path;
    }
    return paths;
}

// The document of these tests: records the notices its window would get.
struct TestOwner : IContainerOwner {
    void OnObjectRemoved(CDicomObject*) override {}
    SeriesNoticePoster ActiveFrameNoticePoster() override
    {
        // Notices can come from the build thread, hence the lock. The returned function holds a
        // pointer to this owner, so the owner must outlive any build that may still post.
        return [this](CDicomSeries* series, std::weak_ptr<const void> alive) {
            std::lock_guard lock(mutex);
            notices.push_back({series, std::move(alive)});
        };
    }
    std::mutex mutex;
    // Tests read this without the lock, which holds only once the build has ended or the new
    // series has been destroyed.
    std::vector<std::pair<CDicomSeries*, std::weak_ptr<const void>>> notices;
};

// The volume's files in a container, owned by `owner` (or by nobody).
struct LoadedVolume {
    explicit LoadedVolume(const QStringList& paths, IContainerOwner* owner = nullptr) : container(owner)
    {
        // Done before the first file is loaded, so that the decoders are in place by then.
        Decoders();
        for (const QString& path : paths) {
            auto object = std::make_shared<CDCMImageObject>(path);
            EXPECT_TRUE(object->LoadFileFormat());
            container.AddObject(object);
        }
        const std::vector<CDicomSeries*> all = CollectSeries(&container);
        // Stays null unless the files form exactly one series, so tests assert it before use where
        // a wrong grouping would matter.
        series = all.size() == 1 ? all.front() : nullptr;
    }
    CDicomContainer container;
    CDicomSeries* series = nullptr;
};

// Counts the status-bar jobs a reformatting starts and finishes.
struct JobCounter {
    JobCounter()
    {
        ImageEnvironment env;
        env.startJob = [this](const QString& title, std::int32_t) {
            // Jobs may be started and finished on different threads, so both counters are guarded
            // by the same mutex.
            std::lock_guard lock(mutex);
            EXPECT_EQ(title, QStringLiteral("Creating MPR series"));
            ++started;
            return QStringLiteral("job%1").arg(started);
        };
        env.finishJob = [this](const QString&) {
            std::lock_guard lock(mutex);
            ++finished;
        };
        env.updateJob = [](const QString&, std::int64_t, std::int64_t) {};
        SetImageEnvironment(env);
    }
    // The callbacks capture this object, so they have to be taken out of the global environment
    // before it disappears. Two JobCounters must not overlap, since the end of one would also
    // remove the callbacks of the other.
    ~JobCounter() { SetImageEnvironment({}); }
    std::pair<int, int> Counts()
    {
        std::lock_guard lock(mutex);
        return {started, finished};
    }
    std::mutex mutex;
    int started = 0, finished = 0;
};

// Reads three consecutive values starting at index `first`: for Image Orientation, 0 selects the
// row direction and 3 the column direction. A value that cannot be read counts as 0.
Vector3 VectorOf(DcmItem* item, const DcmTagKey& tag, int first)
{
    Vector3 v{};
    for (int i = 0; i < 3; ++i) {
        Float64 value = 0;
        item->findAndGetFloat64(tag, value, static_cast<unsigned long>(first + i));
        v[std::size_t(i)] = value;
    }
    return v;
}

} // namespace

// Each new slice, placed by its own position, orientation and spacing, shows
// the volume's values at those places; rows run from the highest source
// plane down (-N) and Instance Number is the slice index.
TEST(MultiplanarReformatting, NewSlicesShowTheVolumeWhereTheySay)
{
    using FG = FrameGeometry;
    // E is the number of new slices, one for each source row (16) or column (24); Rn and Cn are
    // the rows and columns of each. The source direction not used for E gives one side of the new
    // image, the 15 mm across the stack the other: 8 pixels at roughly 2 mm, or 15 at 1 mm.
    struct Case {
        const char* name;
        Vector3 row, column;
        FG::FrameOrientation target;
        bool linesAsRows; // else as columns: the row direction is then -N
        std::uint32_t E, Rn, Cn;
    };
    // 24 columns 1 mm apart, 16 rows 2 mm apart, 6 slices 3 mm apart (15 mm).
    const Case cases[] = {
        {"axial to coronal", {1, 0, 0}, {0, 1, 0}, FG::Coronal, true, 16, 8, 24},
        {"axial to sagittal", {1, 0, 0}, {0, 1, 0}, FG::Sagittal, true, 24, 8, 16},
        {"axial with rows along y to coronal", {0, 1, 0}, {-1, 0, 0}, FG::Coronal, true, 24, 8, 16},
        {"coronal to axial", {1, 0, 0}, {0, 0, -1}, FG::Axial, true, 16, 8, 24},
        {"coronal to sagittal", {1, 0, 0}, {0, 0, -1}, FG::Sagittal, false, 24, 16, 15},
        {"sagittal to axial", {0, 1, 0}, {0, 0, -1}, FG::Axial, false, 16, 24, 8},
        {"sagittal to coronal", {0, 1, 0}, {0, 0, -1}, FG::Coronal, false, 24, 16, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume volume;
        volume.row = c.row;
        volume.column = c.column;
        TestOwner owner;
        LoadedVolume loaded(WriteVolume(volume, QString::fromUtf8(c.name).replace(u' ', u'_')), &owner);
        ASSERT_NE(loaded.series, nullptr);
        std::unique_ptr<CDicomSeries> mpr = CreateMPRSeries(loaded.series, c.target, -1);
        ASSERT_TRUE(mpr);
        // Slices are still being added in the background after CreateMPRSeries returns, so
        // counting them any earlier would be a race.
        WaitForMPRBuild(*mpr);
        EXPECT_TRUE(mpr->reconstructed);
        EXPECT_EQ(mpr->sourceSeries, loaded.series);
        EXPECT_EQ(mpr->GetParent(), loaded.series->GetParent());
        // This prefix is DCMTK's root for series UIDs. WriteVolume generates its UIDs without
        // naming a root and gets the one for instances, so a UID copied from the source would fail
        // here.
        EXPECT_TRUE(mpr->seriesInstanceUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.3.")));

        const auto slices = mpr->GetObjects();
        ASSERT_EQ(slices.size(), c.E);
        const Vector3 N = volume.Normal();
        // Height of the last source slice along the normal, for the axial cases z = 45. The new
        // images begin on this plane.
        const double highest = Dot(volume.Position(volume.slices - 1), N);
        double worst = 0.0;
        for (std::uint32_t i = 0; i < c.E; ++i) {
            auto* image = dynamic_cast<CDCMImageObject*>(slices[i].get());
            ASSERT_NE(image, nullptr);
            // The slices have to be listed by Instance Number, whichever of them was built first.
            EXPECT_EQ(image->GetInstanceNumber(), static_cast<std::int32_t>(i));
            ASSERT_EQ(image->GetHeight(), c.Rn);
            ASSERT_EQ(image->GetWidth(), c.Cn);
            DcmDataset* ds = image->GetLoadedDataset();
            const Vector3 position = VectorOf(ds, DCM_ImagePositionPatient, 0);
            const Vector3 rowDir = VectorOf(ds, DCM_ImageOrientationPatient, 0);
            const Vector3 colDir = VectorOf(ds, DCM_ImageOrientationPatient, 3);
            Float64 rowSpacing = 0, columnSpacing = 0;
            ds->findAndGetFloat64(DCM_PixelSpacing, rowSpacing, 0);
            ds->findAndGetFloat64(DCM_PixelSpacing, columnSpacing, 1);
            EXPECT_NEAR(Dot(position, N), highest, 1e-9);
            // −1 means exactly opposite to the normal. Depending on the case it is the column or
            // the row direction that runs down through the stack.
            EXPECT_NEAR(Dot(c.linesAsRows ? colDir : rowDir, N), -1.0, 1e-9);
            const FrameGeometry* plane = image->GetImagePlane(0);
            ASSERT_NE(plane, nullptr);
            EXPECT_EQ(plane->orientation, c.target);
            for (std::uint32_t r = 0; r < c.Rn; ++r)
                for (std::uint32_t col = 0; col < c.Cn; ++col) {
                    // The pixel's place is computed from the new slice's own tags alone, so a
                    // wrong position, direction or spacing shows up as a wrong value even if the
                    // pixels themselves are right.
                    Vector3 p;
                    for (int a = 0; a < 3; ++a)
                        p[std::size_t(a)] = position[std::size_t(a)] + col * columnSpacing * rowDir[std::size_t(a)] +
                                            r * rowSpacing * colDir[std::size_t(a)];
                    std::int32_t samples = 0, value = 0, unused = 0;
                    ASSERT_TRUE(
                        image->GetPixelValue(0, std::int32_t(col), std::int32_t(r), samples, value, unused, unused));
                    // Only the largest error is kept, so a faulty slice gives one message and not
                    // one for each pixel.
                    worst = std::max(worst, std::fabs(value - Linear(p)));
                }
        }
        // Linear interpolation reproduces a linear function exactly; the tolerance of 1 HU is for
        // turning the result into a whole number.
        EXPECT_LE(worst, 1.0);
    }
}

// Volumes that cannot give a sensible frame, the series' own orientation and
// a series without orientation make nothing; the job ends all the same.
TEST(MultiplanarReformatting, RefusedVolumesMakeNothing)
{
    using FG = FrameGeometry;
    struct Case {
        const char* name;
        Volume volume;
        FG::FrameOrientation target;
        std::int32_t sliceIndex;
    };
    Volume base;
    Volume one = base;
    one.slices = 1;
    Volume nan = base;
    // Raw text is written as it stands here, in place of the two numeric spacings.
    nan.spacingText = "nan\\nan";
    Volume tiny = base;
    // At this spacing the 15 mm across the stack would take 150 million pixels. It has to be given
    // as text, because Numbers() would write it as 0.000000.
    tiny.spacingText = "0.0000001\\0.0000001";
    Volume none = base;
    none.row = {0, 0, 0};
    none.column = {0, 0, 0};
    Volume taller = base;
    taller.oddSlice = 3;
    taller.oddRows = 20; // its columns are longer than the first slice's
    // The coronal slices of the base volume are numbered 0 to 15, one for each source row, so
    // index 16 is the first one outside.
    const Case cases[] = {
        {"own orientation", base, FG::Axial, -1},
        {"one slice", one, FG::Coronal, -1},
        {"spacing not a number", nan, FG::Coronal, -1},
        {"spacing far below a pixel", tiny, FG::Coronal, -1},
        {"no orientation", none, FG::Coronal, -1},
        {"slice index beyond the volume", base, FG::Coronal, 16},
        {"a taller slice in the volume", taller, FG::Sagittal, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobCounter jobs;
        TestOwner owner;
        LoadedVolume loaded(WriteVolume(c.volume, QString::fromUtf8(c.name).replace(u' ', u'_')), &owner);
        ASSERT_NE(loaded.series, nullptr);
        EXPECT_FALSE(CreateMPRSeries(loaded.series, c.target, c.sliceIndex));
        // One job started and one finished, already on return: a refusal leaves no entry in the
        // status bar and no background work to wait for.
        EXPECT_EQ(jobs.Counts(), std::make_pair(1, 1));
        EXPECT_TRUE(owner.notices.empty());
    }
}

// A 512-wide axial volume: slice 256 before the return, the rest in the
// background, notices after slices 100 to 500 and the last; without a
// document only the first slice is made and the job ends with the call.
TEST(MultiplanarReformatting, BuildsInTheBackgroundOnlyForADocument)
{
    // 512 source rows give 512 coronal slices, enough to pass several notice points, while three
    // source slices keep the files few.
    const Volume volume = SquareVolume(512, 3, 0.5);
    const QStringList paths = WriteVolume(volume, QStringLiteral("wide"));
    {
        // This block ends the first JobCounter before the next one is created; otherwise its
        // destructor would clear the environment the second one needs.
        JobCounter jobs;
        LoadedVolume loaded(paths);
        std::unique_ptr<CDicomSeries> mpr = CreateMPRSeries(loaded.series, FrameGeometry::Coronal, -1);
        ASSERT_TRUE(mpr);
        EXPECT_EQ(jobs.Counts(), std::make_pair(1, 1));
        EXPECT_FALSE(mpr->reconstructionThread);
        const auto slices = mpr->GetObjects();
        ASSERT_EQ(slices.size(), 1u);
        // Slice index −1 picks the middle slice, 512 / 2 = 256.
        EXPECT_EQ(slices.front()->GetInstanceNumber(), 256);
    }
    JobCounter jobs;
    TestOwner owner;
    LoadedVolume loaded(paths, &owner);
    std::unique_ptr<CDicomSeries> mpr = CreateMPRSeries(loaded.series, FrameGeometry::Coronal, -1);
    ASSERT_TRUE(mpr);
    WaitForMPRBuild(*mpr);
    EXPECT_EQ(jobs.Counts(), std::make_pair(1, 1));
    // A set drops repeated numbers, so 512 entries mean 512 different slices.
    std::set<std::int32_t> numbers;
    for (const auto& slice : mpr->GetObjects())
        numbers.insert(slice->GetInstanceNumber());
    EXPECT_EQ(numbers.size(), 512u);
    EXPECT_EQ(*numbers.rbegin(), 511);
    // Five notices for 100 to 500 and one for slice 511. Slice 256, made before the return, adds
    // none.
    EXPECT_EQ(owner.notices.size(), 6u);
    for (const auto& [series, alive] : owner.notices) {
        EXPECT_EQ(series, mpr.get());
        // The weak pointer lets a receiver find out whether the series still exists before it
        // touches the raw pointer next to it.
        EXPECT_FALSE(alive.expired());
    }
    std::vector<std::uint32_t> noticed;
    // Slice 0 gives no notice although it is a multiple of 100, and the last slice gives one
    // although it is not.
    for (std::uint32_t i = 0; i < 512; ++i)
        if (IsMPRNoticeSlice(i, 512))
            noticed.push_back(i);
    EXPECT_EQ(noticed, (std::vector<std::uint32_t>{100, 200, 300, 400, 500, 511}));
    // Once the series is gone, its notices are recognisably stale.
    mpr.reset();
    for (const auto& notice : owner.notices)
        EXPECT_TRUE(notice.second.expired());
}

TEST(MultiplanarReformatting, DestroyingTheSeriesStopsItsBuild)
{
    // 256 sagittal slices from 40 source slices are a fair amount of work, so the build is likely
    // to be still running when the series is destroyed. The checks hold in either case.
    const Volume volume = SquareVolume(256, 40, 0.25);
    JobCounter jobs;
    TestOwner owner;
    LoadedVolume loaded(WriteVolume(volume, QStringLiteral("stopped")), &owner);
    std::unique_ptr<CDicomSeries> mpr = CreateMPRSeries(loaded.series, FrameGeometry::Sagittal, -1);
    ASSERT_TRUE(mpr);
    mpr.reset();
    // Read right after the reset without waiting, so the destructor itself has to see the job
    // finished.
    EXPECT_EQ(jobs.Counts(), std::make_pair(1, 1));
    for (const auto& notice : owner.notices)
        EXPECT_TRUE(notice.second.expired());
}

// A slice smaller than the first is never read past its end: the new slices
// that would need its missing rows are left out, the others are built.
TEST(MultiplanarReformatting, SliceOfAnotherSizeIsNotReadPastItsFrame)
{
    Volume volume;
    volume.oddSlice = 2;
    volume.oddRows = 8;
    TestOwner owner;
    LoadedVolume loaded(WriteVolume(volume, QStringLiteral("odd")), &owner);
    // Index 0 makes the first slice from row 0, which the short source slice still has. The middle
    // slice, 16 / 2 = 8, would need one of its missing rows.
    std::unique_ptr<CDicomSeries> mpr = CreateMPRSeries(loaded.series, FrameGeometry::Coronal, 0);
    ASSERT_TRUE(mpr);
    WaitForMPRBuild(*mpr);
    std::set<std::int32_t> numbers;
    for (const auto& slice : mpr->GetObjects())
        numbers.insert(slice->GetInstanceNumber());
    // The short slice has rows 0 to 7, and each coronal slice takes one row from every source
    // slice, so exactly these eight can be built.
    EXPECT_EQ(numbers, (std::set<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(MultiplanarReformatting, SeriesKeepsItsReconstructions)
{
    Volume volume;
    // Without an owner only the first slice is made, within the call, so there is no build to wait
    // for.
    LoadedVolume loaded(WriteVolume(volume, QStringLiteral("factory")));
    InstallMPRSeriesFactory();
    CCollectionObject* coronal = loaded.series->GetMPRSeries(FrameGeometry::Coronal, -1);
    ASSERT_NE(coronal, nullptr);
    EXPECT_EQ(coronal, loaded.series->mprCoronal.get());
    // The second request returns the same object: the series keeps what it made in mprCoronal and
    // does not build it again.
    EXPECT_EQ(loaded.series->GetMPRSeries(FrameGeometry::Coronal, -1), coronal);
    // For the orientation the series already has, its own first object is returned and nothing is
    // reconstructed.
    EXPECT_EQ(loaded.series->GetMPRSeries(FrameGeometry::Axial, -1), loaded.series->GetFirstObject());
    // The factory is global, so it is removed again for the tests that follow.
    SetMPRSeriesFactory({});
}

TEST(MultiplanarReformatting, ResamplingPutsTheEndLinesOnTheEnds)
{
    const std::vector<std::int32_t> src = {0, 10, 20, 100, 110, 120, 200, 210, 220}; // 3 x 3
    struct Case {
        std::uint32_t width, height;
        std::vector<std::int32_t> expected;
    };
    // The step between samples is (source − 1) / (target − 1): five lines from three give 2 / 4 =
    // 0.5, so the second line lies halfway between 0 and 100, at 50. A single line or column would
    // make that divisor zero and simply takes the first.
    const Case cases[] = {
        {3, 5, {0, 10, 20, 50, 60, 70, 100, 110, 120, 150, 160, 170, 200, 210, 220}},
        {5, 1, {0, 5, 10, 15, 20}}, // one row: the first line only
        {1, 3, {0, 100, 200}},      // one column: the first column only
        {2, 2, {0, 20, 200, 220}},  // corners stay corners
        {3, 0, {}},                 // nothing to fill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Filled with −1, which no expected result contains, so an element that was never written
        // is noticed.
        std::vector<std::int32_t> dst(std::size_t(c.width) * c.height, -1);
        ResampleBilinear(src.data(), 3, 3, dst.data(), c.width, c.height);
        EXPECT_EQ(dst, c.expected);
    }
}
