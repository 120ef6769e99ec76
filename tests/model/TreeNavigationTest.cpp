/*
 * Checks stepping, gathering, searching and slice handling on real tree levels filled from small
 * DICOM files written to a temporary folder. The navigation fixture files five loaded objects into
 * one container and keeps raw pointers to them, which serve as start points and expected results
 * in tables of steps. The series tests build a series by hand instead, so frame counts, the slice
 * map, preloading and reformats can be observed without the levels above. Reformatting depends on
 * a factory installed for the whole program, so the test that sets one also clears it.
 */
#include "model/TreeNavigation.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/ImageObjectServices.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/model/TestNodes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An image leaf with a fixed number of frames.
class FramedImage : public TestDicomObject, public IImageObjectServices
{
public:
    FramedImage(QStringView path, std::uint32_t frames) : TestDicomObject(path), frames(frames) {}
    std::uint32_t GetFrameCount() const override { return frames; }
    // A single frame does not count as multi-frame, so the constructor needs at least 2 for this
    // to be true.
    bool IsMultiFrame() const override { return frames > 1; }
    void UpdateAnnotations() override { ++updates; }
    std::uint32_t frames;
    // Counts calls, which lets a test tell one annotation pass from none or from a repeated one.
    int updates = 0;
};

// Two patients: A with studies A1 (series 1: a1, a2; series 2: a3) and A2 (a4),
// B with study B1 (b1). Study dates put B1 between A1 and A2.
class NavigationFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The arguments are study UID, series UID, series number, instance number, patient ID and
        // study date. Equal UIDs put a1 and a2 into one series, while a3 shares only their study.
        m_a1 = Add("1.6.1", "1.6.1.1", "1", "1", "A", "20200101");
        m_a2 = Add("1.6.1", "1.6.1.1", "1", "2", "A", "20200101");
        m_a3 = Add("1.6.1", "1.6.1.2", "2", "1", "A", "20200101");
        m_a4 = Add("1.6.2", "1.6.2.1", "1", "1", "A", "20220101");
        m_b1 = Add("1.6.3", "1.6.3.1", "1", "1", "B", "20210101");
    }

    // Writes a file, loads it and files the object. The returned raw pointer outlives the local
    // shared_ptr because the container keeps a share, so it must not be used after the container
    // drops the object.
    CDicomObject* Add(const std::string& study, const std::string& series, const std::string& seriesNumber,
                      const std::string& instance, const std::string& patientId, const std::string& date)
    {
        // The counter is raised before use, so a1 is n1.dcm and b1 is n5.dcm. The text search test
        // relies on these names.
        const QString path = m_dir.filePath(QStringLiteral("n%1.dcm").arg(++m_counter));
        EXPECT_TRUE(
            WriteDicomFile(path, WithValues(InstanceValues(study, series, seriesNumber, instance,
                                                           {{DCM_PatientID, patientId}, {DCM_StudyDate, date}}))));
        auto object = std::make_shared<TestDicomObject>(path);
        // Loading comes before AddObject so that the object already carries its UIDs, numbers and
        // patient ID when the container receives it.
        EXPECT_TRUE(object->LoadFileFormat());
        m_container.AddObject(object);
        return object.get();
    }

    QTemporaryDir m_dir;
    int m_counter = 0;
    CDicomContainer m_container;
    CDicomObject* m_a1 = nullptr;
    CDicomObject* m_a2 = nullptr;
    CDicomObject* m_a3 = nullptr;
    CDicomObject* m_a4 = nullptr;
    CDicomObject* m_b1 = nullptr;
};

// One navigation step and the object it should land on.
struct StepCase {
    const char* name;
    CDicomObject* from;
    bool forward;
    bool wrap;
    // How far a step may go: 1 stays in the series, 2 in the study, 3 in the patient, and 4 covers
    // the whole container.
    int scope;
    CDicomObject* expected;
};

} // namespace

TEST_F(NavigationFixture, TreeOrderStepsWithScopesAndWrap)
{
    // Wrapping goes to the far end of the scope, not of the tree. From a3, the last object of
    // study A1, scope 2 with wrap gives a1, and without wrap gives null. Scope 3 has room to go on
    // from the same a3 to a4. Going back mirrors this: a1 in scope 2 wraps to a3, the last object
    // of the study.
    const StepCase cases[] = {
        {"within the series", m_a1, true, false, 1, m_a2},
        {"series end, no wrap", m_a2, true, false, 1, nullptr},
        {"series end, wrap", m_a2, true, true, 1, m_a1},
        {"into the next series", m_a2, true, false, 2, m_a3},
        {"study end, scope 2 wrap", m_a3, true, true, 2, m_a1},
        {"study end, scope 2 no wrap", m_a3, true, false, 2, nullptr},
        {"into the next study", m_a3, true, false, 3, m_a4},
        {"patient end, scope 3 wrap", m_a4, true, true, 3, m_a1},
        {"into the next patient", m_a4, true, false, 4, m_b1},
        {"last object, scope 4 wrap", m_b1, true, true, 4, m_a1},
        {"last object, scope 4 no wrap", m_b1, true, false, 4, nullptr},
        {"first object back, scope 4 wrap", m_a1, false, true, 4, m_b1},
        {"back into the previous series", m_a3, false, false, 2, m_a2},
        {"back, scope 2 wrap", m_a1, false, true, 2, m_a3},
    };
    for (const StepCase& c : cases) {
        CDicomObject* got = c.forward ? m_container.GetNextObject(c.from, c.wrap, c.scope)
                                      : m_container.GetPreviousObject(c.from, c.wrap, c.scope);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // An object that was never filed has no place in the tree, so even wrapping in the widest
    // scope finds no neighbour.
    TestDicomObject loose(QStringLiteral("/x.dcm"));
    EXPECT_EQ(m_container.GetNextObject(&loose, true, 4), nullptr);
    EXPECT_EQ(m_container.GetPreviousObjectByStudyOrder(&loose, true, 4), nullptr);
}

TEST_F(NavigationFixture, StudyDateOrderStepsAcrossPatientsOnlyInScope4)
{
    // The date order exists only once it has been built, so this has to precede the steps. The
    // dates 2020, 2021 and 2022 put patient B's study between the two of patient A.
    ASSERT_TRUE(m_container.SortStudiesByDate(true)); // A1, B1, A2
    // The next study by date may belong to another patient, so scope 3 stays inside the study
    // here. From a3 it wraps to a1 and does not reach a4, although tree order would go there.
    // Scope 4 leads to b1 and from there to a4.
    const StepCase cases[] = {
        {"scope 3 does not skip to the patient's later study", m_a3, true, true, 3, m_a1},
        {"scope 3 no wrap", m_a3, true, false, 3, nullptr},
        {"scope 4 goes to the next date", m_a3, true, false, 4, m_b1},
        {"scope 4 from B1 to A2", m_b1, true, false, 4, m_a4},
        {"scope 4 wrap to the first study", m_a4, true, true, 4, m_a1},
        {"back from A2 in scope 4", m_a4, false, false, 4, m_b1},
        {"back from A1 in scope 4 wraps to the last study", m_a1, false, true, 4, m_a4},
    };
    for (const StepCase& c : cases) {
        CDicomObject* got = c.forward ? m_container.GetNextObjectByStudyOrder(c.from, c.wrap, c.scope)
                                      : m_container.GetPreviousObjectByStudyOrder(c.from, c.wrap, c.scope);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // A study added after the sort has no date neighbours.
    CDicomObject* late = Add("1.6.4", "1.6.4.1", "1", "1", "A", "20190101");
    // The new study holds one object, so wrapping within it returns that same object. In scope 4
    // the step falls back to the first study of the sorted order, which is still A1 although the
    // new date is earlier.
    EXPECT_EQ(m_container.GetNextObjectByStudyOrder(late, true, 3), late);
    EXPECT_EQ(m_container.GetNextObjectByStudyOrder(late, true, 4), m_a1);
}

TEST_F(NavigationFixture, UpwardGatheringAndSiblings)
{
    CDicomSeries* series = GetParentSeries(m_a1);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(GetParentStudy(m_a1), series->GetParent());
    EXPECT_EQ(GetParentContainer(m_a1), &m_container);
    // A series gives null here even though its parent is a study, so the helper has to be given an
    // object and not a level.
    EXPECT_EQ(GetParentStudy(series), nullptr);
    EXPECT_EQ(GetParentPatient(nullptr), nullptr);

    std::vector<QString> paths;
    CollectFilePaths(series, paths);
    EXPECT_EQ(paths, (std::vector<QString>{m_a1->GetPath(), m_a2->GetPath()}));
    paths.clear();
    CollectFilePaths(&m_container, paths);
    EXPECT_EQ(paths.size(), 5u);

    // The four series are two in A1, one in A2 and one in B1. Patient A therefore has three, and
    // the answer is the same whether the search starts from an object or from a series.
    EXPECT_EQ(CollectSeries(&m_container).size(), 4u);
    EXPECT_EQ(GetPatientSeries(m_a1).size(), 3u);
    EXPECT_EQ(GetPatientSeries(series).size(), 3u);
    EXPECT_EQ(GetPatientSeries(m_b1).size(), 1u);
    // Gathering looks downwards only, and an object has no series below it.
    EXPECT_TRUE(CollectSeries(m_a1).empty());

    CDicomSeries* second = GetParentSeries(m_a3);
    EXPECT_EQ(GetNextSibling(series), second);
    EXPECT_EQ(GetNextSibling(second), nullptr); // does not cross into the next study
    EXPECT_EQ(GetPreviousSibling(second), series);
    EXPECT_EQ(GetNextSibling(m_a1), m_a2);
    // The container is the root, so it has no parent in which a sibling could be found.
    EXPECT_EQ(GetNextSibling(&m_container), nullptr);
}

// The image contributes its 10 frames and the structured report a flat 1, which gives 11. An empty
// series counts 0.
TEST(SeriesLevel, FrameCountCountsImageFramesAndOneForOtherObjects)
{
    CDicomSeries series;
    EXPECT_EQ(series.GetFrameCount(), 0u);
    auto image = std::make_shared<FramedImage>(QStringLiteral("/img.dcm"), 10);
    series.AddObject(image);
    series.AddObject(std::make_shared<TestDicomObject>(QStringLiteral("/sr.dcm"), CollectionTypeStructuredReport));
    EXPECT_EQ(series.GetFrameCount(), 11u);
    EXPECT_TRUE(series.HasMultiFrameImage());
    // Only the image implements the annotation service. The report in the same series must be
    // passed over without trouble, and the image must be updated exactly once.
    series.RecalculateAnnotations();
    EXPECT_EQ(image->updates, 1);
    EXPECT_EQ(series.GetFirstImage(), image.get());
}

TEST(SeriesLevel, SliceMapFollowsAddedAndRemovedObjects)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes and loads one axial slice. The row and column directions are the x and y axes, so the
    // plane normal is the z axis and the plane distance equals z, which is also the instance
    // number.
    auto slice = [&](int z) {
        const QString path = dir.filePath(QStringLiteral("z%1.dcm").arg(z));
        EXPECT_TRUE(WriteDicomFile(path, [z](DcmDataset& ds) {
            WithValues(InstanceValues("1.7", "1.7.1", "1", std::to_string(z)))(ds);
            ds.putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
            ds.putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(z)).c_str());
            ds.putAndInsertString(DCM_PixelSpacing, "1\\1");
            ds.putAndInsertUint16(DCM_Rows, 4);
            ds.putAndInsertUint16(DCM_Columns, 4);
        }));
        auto object = std::make_shared<TestDicomObject>(path);
        EXPECT_TRUE(object->LoadFileFormat());
        return object;
    };
    CDicomSeries series;
    // This shared_ptr is kept so that the slice can still be named when it is removed below.
    auto s1 = slice(1);
    series.AddObject(s1);
    series.AddObject(slice(2));
    EXPECT_EQ(series.GetOrientation(), FrameGeometry::Axial);
    EXPECT_EQ(series.GetSliceMap().size(), 2u);
    // Two slices are too few for reformatting; the third one added next makes it possible.
    EXPECT_FALSE(series.CanBuildMPR());
    series.AddObject(slice(3));
    // This is a copy, so it keeps three entries after the removal below. The new count has to be
    // fetched from the series again.
    SliceMap map = series.GetSliceMap();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.begin()->first, 3.0); // descending plane distance
    EXPECT_TRUE(series.CanBuildMPR());
    EXPECT_TRUE(series.RemoveChild(s1.get()));
    EXPECT_EQ(series.GetSliceMap().size(), 2u);

    // Slices at 3 and 2 remain. The position 2.2 is 0.2 from the second and 0.8 from the first, so
    // only the slice at 2 lies within the tolerance of 0.5.
    FrameRef closest = series.FindClosestFrame(2.2, 0.5);
    EXPECT_EQ(closest.frame, 0);
    ASSERT_NE(closest.object, nullptr);
    EXPECT_EQ(closest.object->GetInstanceNumber(), 2);
    // A slice lies exactly at 2.0, yet a tolerance of 0 finds nothing: the distance has to be
    // smaller than the tolerance, not equal to it.
    EXPECT_EQ(series.FindClosestFrame(2.0, 0.0).object, nullptr);
    // Asked for its own orientation the series answers its first object.
    EXPECT_EQ(series.GetMPRSeries(FrameGeometry::Axial, -1), series.GetFirstObject());
    EXPECT_EQ(series.GetMPRSeries(FrameGeometry::Coronal, -1), nullptr); // no reformatter installed
}

TEST_F(NavigationFixture, TextSearchAndUidLookupWalkTheLevels)
{
    CDicomPatient* patient = m_container.GetFirstPatient();
    CDicomStudy* study = GetParentStudy(m_a1);
    CDicomSeries* series = GetParentSeries(m_a1);
    struct Case {
        const char* name;
        const CCollectionObject* node;
        const char16_t* text;
        bool expected;
    };
    // Matching ignores case and accepts a part of a value, so "a" finds the patient ID A. The file
    // name case has to pass from the patient through study and series down to a1. Empty text would
    // be part of any string, so it needs its own rule to match nothing. The container answers
    // false even for text that its patient matches.
    const Case cases[] = {
        {"patient ID", patient, u"a", true},
        {"patient name ignoring case", patient, u"doe", true},
        {"study date", study, u"2020", true},
        {"series modality", series, u"ot", true},
        {"file name of an object below", patient, u"n1.DCM", true},
        {"nothing matches", patient, u"zzz", false},
        {"empty text", patient, u"", false},
        {"container never matches", &m_container, u"doe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.node->ContainsText(QStringView(c.text)), c.expected) << c.name;

    const QString uid = m_a3->GetSopInstanceUid();
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_EQ(m_container.FindBySopInstanceUid(uid), m_a3);
    // A UID shortened by its last character must not match, which shows that whole UIDs are
    // compared and not prefixes.
    EXPECT_EQ(m_container.FindBySopInstanceUid(uid.left(uid.size() - 1)), nullptr);
    // The lookup searches below a node, so an object does not find even itself by its own UID.
    EXPECT_EQ(m_a3->FindBySopInstanceUid(uid), nullptr);
    EXPECT_EQ(m_container.GetFirstImage(), m_a1);
}

TEST(SeriesLevel, PreloadLoadsEveryObjectAndReformatsAreMadeOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CDicomSeries series;
    std::vector<std::shared_ptr<TestDicomObject>> objects;
    for (int i = 1; i <= 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1.dcm").arg(i));
        ASSERT_TRUE(WriteDicomFile(path, WithValues(InstanceValues("1.9", "1.9.1", "1", std::to_string(i)))));
        // The object gets its path but is not loaded, so a loaded state later on can only come
        // from the preload thread.
        objects.push_back(std::make_shared<TestDicomObject>(path));
        series.AddObject(objects.back());
    }
    series.preloadThread = StartSeriesPreload(&series);
    // The thread has to finish before the objects are examined, otherwise the checks would race
    // with its loading.
    series.preloadThread->join();
    for (const auto& object : objects)
        EXPECT_TRUE(object->IsLoaded());

    int calls = 0;
    bool succeed = false;
    // The lambda refers to the two locals above, so it must not stay installed after this test
    // returns. Turning succeed on later changes its answer without installing it again.
    SetMPRSeriesFactory([&](CDicomSeries* source, int orientation, int) -> std::unique_ptr<CDicomSeries> {
        ++calls;
        if (!succeed)
            return nullptr;
        auto made = std::make_unique<CDicomSeries>();
        made->reconstructed = true;
        made->sourceSeries = source;
        made->seriesNumber = orientation;
        return made;
    });
    // Without geometry the series has no orientation of its own (3).
    EXPECT_EQ(series.GetMPRSeries(FrameGeometry::Sagittal, -1), nullptr);
    succeed = true;
    CCollectionObject* sagittal = series.GetMPRSeries(FrameGeometry::Sagittal, -1);
    ASSERT_NE(sagittal, nullptr);
    // The second request must return the very same series, which shows that it was stored and not
    // built again.
    EXPECT_EQ(series.GetMPRSeries(FrameGeometry::Sagittal, -1), sagittal);
    EXPECT_EQ(calls, 2); // a failed build is retried, a made one is kept
    // A number outside the known orientations gives null even though the factory would now build a
    // series for it.
    EXPECT_EQ(series.GetMPRSeries(7, -1), nullptr);
    series.DeleteMPRSeries(&series); // not one of the three: nothing happens
    EXPECT_NE(series.mprSagittal, nullptr);
    // Null stands for all kept reformats, so the sagittal pointer obtained above must not be used
    // from here on.
    series.DeleteMPRSeries(nullptr);
    EXPECT_EQ(series.mprSagittal, nullptr);
    // An empty function removes the factory, which other tests would otherwise call with
    // references to dead locals.
    SetMPRSeriesFactory({});
}
