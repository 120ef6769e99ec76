/*
 * Checks how loaded objects are sorted into patients, studies and series, and how the tree behaves
 * on duplicates, removal and sorting. Most tests write small files through the fixture, load them
 * and add them to a container, because an object that is not loaded is not filed there; the
 * refiling test instead sets keys by hand and works on a bare series. The source of the sort
 * setting outlives a single test, so tests that install one clear it at the end and the fixture
 * clears it at the start.
 */
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/ImageObjectServices.h"
#include "model/TreeNavigation.h"
#include "settings/SettingsManager.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/model/TestNodes.h"

#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

// Writes one file per value list into a temporary folder and files the loaded
// objects into a container, in the given order.
class TreeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // An empty function drops any source left by an earlier test, which may refer to a local
        // variable that is gone.
        SetSortSeriesBySource({});
    }

    // The checks inside are EXPECT, because gtest's ASSERT macros cannot be used in a function
    // that returns a value. A failed write or load is reported and the object is still returned.
    std::shared_ptr<TestDicomObject> Make(const TagValues& values, const QString& name = {})
    {
        // Without a name, each call takes a new path, f1.dcm, then f2.dcm and so on. That matters
        // because a repeated path with the same instance number counts as the same file.
        const QString path = m_dir.filePath(name.isEmpty() ? QStringLiteral("f%1.dcm").arg(++m_fileCounter) : name);
        EXPECT_TRUE(WriteDicomFile(path, WithValues(values)));
        auto object = std::make_shared<TestDicomObject>(path);
        EXPECT_TRUE(object->LoadFileFormat());
        return object;
    }

    CDicomObject* File(const TagValues& values)
    {
        auto object = Make(values);
        m_container.AddObject(object);
        // The local owner goes away on return, so the raw pointer holds only as long as the
        // container keeps the object.
        return object.get();
    }

    QTemporaryDir m_dir;
    int m_fileCounter = 0;
    CDicomContainer m_container;
};

std::vector<std::int32_t> SeriesNumbers(CDicomStudy* study)
{
    std::vector<std::int32_t> numbers;
    for (const auto& series : study->GetSeriesList())
        numbers.push_back(series->seriesNumber);
    return numbers;
}

} // namespace

TEST_F(TreeFixture, TwoSeriesOfOneStudyFileUnderOnePatientOrderedBySeriesNumber)
{
    // Series 2 arrives first and the files alternate between the series, so the order 1, 2
    // expected below cannot come from the order of arrival.
    File(InstanceValues("1.2.9", "1.2.9.2", "2", "1"));
    File(InstanceValues("1.2.9", "1.2.9.1", "1", "1"));
    File(InstanceValues("1.2.9", "1.2.9.2", "2", "2"));
    File(InstanceValues("1.2.9", "1.2.9.1", "1", "2"));

    ASSERT_EQ(m_container.GetChildCount(), 1u);
    CDicomPatient* patient = m_container.GetFirstPatient();
    ASSERT_EQ(patient->GetChildCount(), 1u);
    auto* study = static_cast<CDicomStudy*>(patient->GetFirstChild());
    EXPECT_EQ(SeriesNumbers(study), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(m_container.GetObjectCount(), 4u);
    EXPECT_EQ(patient->name, QStringLiteral("DOE JOHN"));
    EXPECT_TRUE(patient->IsMale());
}

TEST_F(TreeFixture, SeriesWithoutNumberComeAfterNumberedOnes)
{
    for (const char* number : {"10", "", "2", "1"})
        File(InstanceValues("1.2.9", std::string("1.2.9.") + (*number ? number : "99"), number, "1"));
    auto* study = static_cast<CDicomStudy*>(m_container.GetFirstPatient()->GetFirstChild());
    // Numbers compare as integers, which puts 2 before 10. A missing number reads as -1 yet comes
    // last; a plain numeric sort would put it first.
    EXPECT_EQ(SeriesNumbers(study), (std::vector<std::int32_t>{1, 2, 10, -1}));
}

TEST_F(TreeFixture, PatientMatching)
{
    struct Case {
        const char* name;
        TagValues first;
        TagValues second;
        std::uint64_t patients;
    };
    // Each pair overrides just the attributes named, and both files share the study and series
    // UIDs. A count of 2 therefore means that the patient attribute splits them even though the
    // study UID is equal. Blank values are not treated alike: an empty sex matches M, but an empty
    // age does not match 45Y.
    const Case cases[] = {
        {"name case and blanks, age zeros and case",
         {{DCM_PatientName, "DOE^JOHN"}, {DCM_PatientAge, "045Y"}},
         {{DCM_PatientName, " doe^john "}, {DCM_PatientAge, "45y"}},
         1},
        {"sexes M and F", {{DCM_PatientSex, "M"}}, {{DCM_PatientSex, "F"}}, 2},
        {"sex M and none", {{DCM_PatientSex, "M"}}, {{DCM_PatientSex, ""}}, 1},
        {"age and none", {{DCM_PatientAge, "45Y"}}, {{DCM_PatientAge, ""}}, 2},
        {"IDs differing in case", {{DCM_PatientID, "abc"}}, {{DCM_PatientID, "ABC"}}, 2},
        {"birth dates", {{DCM_PatientBirthDate, "19700101"}}, {{DCM_PatientBirthDate, "19700102"}}, 2},
        {"names beyond A-Z case", {{DCM_PatientName, "\xC3\x89MILE"}}, {{DCM_PatientName, "\xC3\xA9mile"}}, 2},
    };
    for (const Case& c : cases) {
        // A container of its own for each case keeps patients of earlier cases from matching the
        // new files.
        CDicomContainer local;
        auto a = Make(InstanceValues("1.2.7", "1.2.7.1", "1", "1", c.first));
        auto b = Make(InstanceValues("1.2.7", "1.2.7.1", "1", "2", c.second));
        local.AddObject(a);
        local.AddObject(b);
        EXPECT_EQ(local.GetChildCount(), c.patients) << c.name;
    }
}

TEST_F(TreeFixture, StudiesAndSeriesMatchOnTheirUidWhenBothHaveOne)
{
    struct Case {
        const char* name;
        TagValues first;
        TagValues second;
        std::uint64_t studies;
        std::uint64_t series;
    };
    // Where both files carry a UID, it decides and the other attributes may differ. Without UIDs
    // the remaining attributes are compared. The last column counts series over all studies: in
    // the third case the files share a series UID, but it lies under two studies and so counts as
    // 2.
    const Case cases[] = {
        {"one study UID, descriptions differ", {{DCM_StudyDescription, "CT HEAD"}}, {{DCM_StudyDescription, ""}}, 1, 1},
        {"one study UID, study IDs and dates differ",
         {{DCM_StudyID, "1"}, {DCM_StudyDate, "20240101"}},
         {{DCM_StudyID, "2"}, {DCM_StudyDate, "20240102"}},
         1,
         1},
        {"no study UIDs, descriptions differ",
         {{DCM_StudyInstanceUID, ""}, {DCM_StudyDescription, "A"}},
         {{DCM_StudyInstanceUID, ""}, {DCM_StudyDescription, "B"}},
         2,
         2},
        {"no study UIDs, all equal", {{DCM_StudyInstanceUID, ""}}, {{DCM_StudyInstanceUID, ""}}, 1, 1},
        {"one series UID, numbers and descriptions differ",
         {{DCM_SeriesNumber, "3"}, {DCM_SeriesDescription, "ax"}},
         {{DCM_SeriesNumber, "4"}, {DCM_SeriesDescription, ""}},
         1,
         1},
        {"no series UIDs, numbers differ",
         {{DCM_SeriesInstanceUID, ""}, {DCM_SeriesNumber, "3"}},
         {{DCM_SeriesInstanceUID, ""}, {DCM_SeriesNumber, "4"}},
         1,
         2},
        {"different series UIDs", {}, {{DCM_SeriesInstanceUID, "1.2.7.2"}}, 1, 2},
    };
    for (const Case& c : cases) {
        CDicomContainer local;
        local.AddObject(Make(InstanceValues("1.2.7", "1.2.7.1", "1", "1", c.first)));
        local.AddObject(Make(InstanceValues("1.2.7", "1.2.7.1", "1", "2", c.second)));
        ASSERT_EQ(local.GetChildCount(), 1u) << c.name;
        CDicomPatient* patient = local.GetFirstPatient();
        EXPECT_EQ(patient->GetChildCount(), c.studies) << c.name;
        std::uint64_t series = 0;
        for (const auto& study : patient->GetStudies())
            series += study->GetChildCount();
        EXPECT_EQ(series, c.series) << c.name;
        // Levels may merge, but the two files differ in path and instance number, so both objects
        // stay in the tree.
        EXPECT_EQ(local.GetObjectCount(), 2u) << c.name;
    }
}

TEST_F(TreeFixture, SameFileTwiceIsOneObjectButCallbacksRunForBoth)
{
    int objects = 0;
    int patients = 0;
    std::vector<CDicomObject*> added;
    CDicomContainer local(
        nullptr, [&](const CCollectionObject*) { ++patients; }, {}, {},
        [&](CDicomObject* o) {
            ++objects;
            added.push_back(o);
        });
    auto first = Make(InstanceValues("1.2.7", "1.2.7.1", "1", "4"), QStringLiteral("same.dcm"));
    // A separate object for the same path, with the same instance number read from it, is what the
    // container has to recognise as a duplicate.
    auto again = std::make_shared<TestDicomObject>(first->GetPath());
    ASSERT_TRUE(again->LoadFileFormat());
    local.AddObject(first);
    local.AddObject(again);
    EXPECT_EQ(local.GetObjectCount(), 1u);
    EXPECT_EQ(objects, 2);
    EXPECT_EQ(patients, 2);
    ASSERT_EQ(added.size(), 2u);
    // The second call hands over the object already in the tree, not the duplicate just offered,
    // so a listener never stores a pointer to an object that was not filed.
    EXPECT_EQ(added[1], first.get());

    // Not loaded: nothing filed, no callback.
    local.AddObject(std::make_shared<TestDicomObject>(first->GetPath()));
    local.AddObject(nullptr);
    EXPECT_EQ(objects, 2);
}

namespace {

// Records removal notices and checks that no tree lock is held meanwhile:
// another thread must get through the container's lock while the notice runs.
class RecordingOwner : public IContainerOwner
{
public:
    void OnObjectRemoved(CDicomObject* object) override
    {
        // Kept until the owner goes, after the removal has returned, so a
        // probe blocked by a held lock never blocks the notice itself.
        probes.push_back(std::async(std::launch::async, [c = container] { c->GetChildCount(); }));
        // The wait is bounded: a probe still stuck after five seconds turns the flag false and the
        // removal goes on. Once the flag is false, the && skips the wait for later notices.
        lockFree = lockFree && probes.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        removed.push_back(object->GetPath());
        // At this point the object must still be alive, as its path is read, but already detached
        // from its series.
        parentCleared = parentCleared && object->GetParent() == nullptr;
    }
    CDicomContainer* container = nullptr;
    std::vector<QString> removed;
    bool lockFree = true;
    bool parentCleared = true;
    std::vector<std::future<void>> probes;
};

} // namespace

TEST_F(TreeFixture, ReplaceModeRemovesWhatWasNotAddedAgainAndTellsTheOwnerAfterUnlocking)
{
    // Declared before the container, so it is destroyed after it; the container keeps a pointer to
    // its owner.
    RecordingOwner owner;
    CDicomContainer local(&owner);
    owner.container = &local;
    auto keep = Make(InstanceValues("1.2.7", "1.2.7.1", "1", "1"));
    auto drop = Make(InstanceValues("1.2.7", "1.2.7.1", "1", "2"));
    auto otherPatient = Make(InstanceValues("1.2.8", "1.2.8.1", "1", "1", {{DCM_PatientID, "P2"}}));
    for (const auto& o : {keep, drop, otherPatient})
        local.AddObject(o);
    ASSERT_EQ(local.GetChildCount(), 2u);
    // The date list is built before the removal, so the check at the end can show that an entry
    // already in it disappears.
    ASSERT_TRUE(local.SortStudiesByDate(true));
    ASSERT_EQ(local.GetStudiesByDate().size(), 2u);

    // The order of these three calls is the replace protocol: mark everything, add again what
    // should stay, then remove what is still marked. Adding `keep` again clears its mark, while
    // `drop` and `otherPatient` keep theirs.
    local.MarkAllForRemoval();
    local.AddObject(keep);
    local.RemoveMarked();

    EXPECT_EQ(local.GetChildCount(), 1u);
    EXPECT_EQ(local.GetObjectCount(), 1u);
    EXPECT_EQ(local.FindObjectByPath(keep->GetPath()), keep.get());
    EXPECT_EQ(local.FindObjectByPath(drop->GetPath().toUpper()), nullptr);
    // One notice comes for each removed object, also for the one that goes together with its whole
    // patient, and they arrive in tree order.
    EXPECT_EQ(owner.removed, (std::vector<QString>{drop->GetPath(), otherPatient->GetPath()}));
    EXPECT_TRUE(owner.lockFree);
    EXPECT_TRUE(owner.parentCleared);
    // The date list no longer offers the removed patient's study.
    EXPECT_EQ(local.GetStudiesByDate().size(), 1u);
    EXPECT_FALSE(keep->IsMarkedForRemoval());
}

TEST_F(TreeFixture, PatientSortsFoldOnlyAsciiAndRenumber)
{
    // The counter is read before File raises it, so the study UIDs run 1.3.0, 1.3.1 and so on. The
    // name doubles as the patient ID, which gives four patients and lets the same list of names
    // check both sorts.
    for (const char* name : {"smith^john", "Adams^Eve", "SMITH^ANNA", ""})
        File(InstanceValues(std::string("1.3.") + std::to_string(m_fileCounter),
                            "1.3.1." + std::to_string(m_fileCounter), "1", "1",
                            {{DCM_PatientName, name}, {DCM_PatientID, name}}));
    auto names = [&] {
        std::vector<QString> list;
        for (const auto& p : m_container.GetPatients())
            list.push_back(p->name);
        return list;
    };
    ASSERT_TRUE(m_container.SortPatientsByName(true));
    EXPECT_EQ(names(), (std::vector<QString>{"", "Adams Eve", "SMITH ANNA", "smith john"}));
    ASSERT_TRUE(m_container.SortPatientsById(false));
    EXPECT_EQ(names(), (std::vector<QString>{"smith john", "SMITH ANNA", "Adams Eve", ""}));
    EXPECT_FALSE(m_container.IsOrderedByStudyDate());
    // A patient arriving after a sort comes last, whatever its name.
    File(InstanceValues("1.3.99", "1.3.99.1", "1", "1", {{DCM_PatientName, "Aaron"}, {DCM_PatientID, "A0"}}));
    EXPECT_EQ(names().back(), QStringLiteral("Aaron"));
}

TEST_F(TreeFixture, StudiesByDateLeaveTheTreeAlone)
{
    // Three studies of one patient arrive in an order that is neither ascending nor descending by
    // date, so a sorted list cannot be mistaken for the order of arrival.
    File(InstanceValues("1.4.1", "1.4.1.1", "1", "1", {{DCM_StudyDate, "20240101"}}));
    File(InstanceValues("1.4.2", "1.4.2.1", "1", "1", {{DCM_StudyDate, ""}}));
    File(InstanceValues("1.4.3", "1.4.3.1", "1", "1", {{DCM_StudyDate, "20231231"}}));
    ASSERT_TRUE(m_container.SortStudiesByDate(true));
    EXPECT_TRUE(m_container.IsOrderedByStudyDate());
    std::vector<QString> dates;
    for (CDicomStudy* s : m_container.GetStudiesByDate())
        dates.push_back(s->studyDate);
    // A missing date is an empty string and sorts ahead of real dates when ascending.
    EXPECT_EQ(dates, (std::vector<QString>{"", "20231231", "20240101"}));
    std::vector<QString> tree;
    for (const auto& s : m_container.GetFirstPatient()->GetStudies())
        tree.push_back(s->studyDate);
    // The patient's own studies keep their order of arrival; only the separate date list was
    // sorted.
    EXPECT_EQ(tree, (std::vector<QString>{"20240101", "", "20231231"}));
    // The previous study is taken from the date list: before 20231231 comes the undated study. In
    // the tree that study also stands before it, but the undated one itself follows 20240101
    // there, so the null below tells the two orders apart.
    CDicomStudy* second = m_container.GetStudiesByDate()[1];
    EXPECT_EQ(m_container.GetPreviousStudy(second), m_container.GetStudiesByDate()[0]);
    EXPECT_EQ(m_container.GetPreviousStudy(m_container.GetStudiesByDate()[0]), nullptr);
}

TEST_F(TreeFixture, SeriesResortFollowsTheSetting)
{
    int setting = 0;
    // The source captures the variable by reference, so assigning to `setting` later changes what
    // the container is told without installing a new source.
    SetSortSeriesBySource([&] { return setting; });
    for (const char* number : {"3", "1", "2"})
        File(InstanceValues("1.5", "1.5.1", "1", number));
    CDicomSeries* series = GetParentSeries(m_container.GetFirstObject());
    ASSERT_NE(series, nullptr);
    auto numbers = [&] {
        std::vector<int> list;
        for (const auto& o : series->GetObjects())
            list.push_back(o->GetInstanceNumber());
        return list;
    };
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3}));
    setting = 1; // instanceDesc
    // This applies the changed setting to series that are already filled.
    m_container.SortAllSeries();
    EXPECT_EQ(numbers(), (std::vector<int>{3, 2, 1}));
    // Object numbers are positions counted from 1 and not instance numbers: index 2 holds instance
    // number 1 after the resort but is object 3.
    EXPECT_EQ(series->GetObjectNumber(series->GetObjectAt(2)), 3u);
    EXPECT_EQ(series->GetObjectAt(3), nullptr);
    // The source refers to a local variable of this test, so it has to be dropped before the
    // function returns.
    SetSortSeriesBySource({});
}

TEST_F(TreeFixture, NewObjectKeysFollowTheBrowserSetting)
{
    settings::GetSettingsManager().ResetToDefaults();
    ASSERT_NE(settings::GetSettingsManager().GetDicomBrowser(), nullptr);
    // The fixture has cleared the source, so the order must come from the settings manager. The
    // value is set before any file is added because this test never asks for a resort.
    settings::GetSettingsManager().GetDicomBrowser()->SetSortSeriesBy(settings::DicomBrowser::InstanceDesc);
    for (const char* number : {"1", "3", "2"})
        File(InstanceValues("1.5", "1.5.1", "1", number));
    std::vector<int> numbers;
    for (const auto& o : GetParentSeries(m_container.GetFirstObject())->GetObjects())
        numbers.push_back(o->GetInstanceNumber());
    // The files arrived as 1, 3, 2, so neither arrival nor the ascending order could give this
    // result.
    EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1}));
    // The setting is process-wide: later tests of this binary sort by default.
    settings::GetSettingsManager().ResetToDefaults();
}

namespace {

// A series holding `first` (a.dcm, Instance Number 1) and `other` (b.dcm, 2)
// goes through `before`; then a new object for a.dcm with `number` is added.
struct RefilingCase {
    const char* name;
    // An empty function leaves the series as it was built.
    std::function<void(CDicomSeries&, TestDicomObject& first, int& setting)> before;
    int number;
    bool answersFirst;   // the first object answers and the new one is not filed
    std::uint64_t count; // objects in the series afterwards
};

} // namespace

TEST(SeriesRefiling, FindsTheSameFileAcrossRemovalsAndResorts)
{
    // An object counts as the same file when both path and instance number agree. In the second
    // case the new object has the path of `first` and the number of `other`, so it matches neither
    // and the series grows to 3. After a removal the old object must no longer answer: the new one
    // is filed, which brings the count back to 2, or to 1 when the series was emptied.
    const RefilingCase cases[] = {
        {"same file again", {}, 1, true, 2},
        {"same path, other number", {}, 2, false, 3},
        {"after RemoveChild", [](CDicomSeries& s, TestDicomObject& f, int&) { s.RemoveChild(&f); }, 1, false, 2},
        {"after RemoveMarked",
         [](CDicomSeries& s, TestDicomObject& f, int&) {
             f.SetMarkedForRemoval(true);
             s.RemoveMarked();
         },
         1, false, 2},
        {"after RemoveAllChildren", [](CDicomSeries& s, TestDicomObject&, int&) { s.RemoveAllChildren(); }, 1, false,
         1},
        {"after a resort",
         [](CDicomSeries& s, TestDicomObject&, int& setting) {
             setting = 1;
             s.Resort();
         },
         1, true, 2},
        {"removed after a resort",
         [](CDicomSeries& s, TestDicomObject& f, int& setting) {
             setting = 1;
             s.Resort();
             s.RemoveChild(&f);
         },
         1, false, 2},
        // The object is no longer in the series, whatever its path became.
        {"renamed, removed, renamed back",
         [](CDicomSeries& s, TestDicomObject& f, int&) {
             f.SetPath(u"c.dcm");
             // The removal runs while the path is c.dcm. A lookup entry left behind under a.dcm
             // would make the removed object answer for the new one.
             s.RemoveChild(&f);
             f.SetPath(u"a.dcm");
         },
         1, false, 2},
    };
    for (const RefilingCase& c : cases) {
        SCOPED_TRACE(c.name);
        int setting = 0;
        // Each case starts with setting 0 and a source bound to its own variable, so a case that
        // switches to 1 does not affect the next.
        SetSortSeriesBySource([&] { return setting; });
        CDicomSeries series;
        auto first = std::make_shared<TestDicomObject>(u"a.dcm");
        // The keys are set by hand, so no file needs to exist under these names.
        first->SetKeys(1, {}, {});
        auto other = std::make_shared<TestDicomObject>(u"b.dcm");
        other->SetKeys(2, {}, {});
        ASSERT_EQ(series.AddObject(first), first.get());
        ASSERT_EQ(series.AddObject(other), other.get());
        if (c.before)
            c.before(series, *first, setting);
        auto again = std::make_shared<TestDicomObject>(u"a.dcm");
        again->SetKeys(c.number, {}, {});
        CDicomObject* answered = series.AddObject(again);
        EXPECT_EQ(answered, c.answersFirst ? static_cast<CDicomObject*>(first.get()) : again.get());
        // The parent tells whether the new object was really filed: a duplicate is answered by
        // `first` and keeps no link to the series.
        EXPECT_EQ(again->GetParent() == &series, !c.answersFirst);
        EXPECT_EQ(series.GetChildCount(), c.count);
        // Once filed, it is found in turn.
        auto third = std::make_shared<TestDicomObject>(u"a.dcm");
        third->SetKeys(c.number, {}, {});
        // The third object has the same path and number as the second, so it must get the same
        // answer, be it `first` or `again`.
        EXPECT_EQ(series.AddObject(third), answered);
    }
    SetSortSeriesBySource({});
}

// Files match their levels by probes that read only the compared attributes:
// each attribute of the fallback comparison must still tell levels apart, also
// when the level already filed lacks it (a probe that missed it would match).
TEST_F(TreeFixture, LevelsWithoutUidsSplitOnEveryComparedAttribute)
{
    struct Case {
        const char* name;
        TagValues first;
        TagValues second;
        std::uint64_t studies;
        std::uint64_t series;
    };
    // The default values hold no study ID, study date or series description, so in those cases the
    // first file lacks the attribute and the second brings it. A UID on one side only also splits:
    // the third case gives two studies, although nothing else at study level differs.
    const Case cases[] = {
        {"no study UIDs, study IDs differ",
         {{DCM_StudyInstanceUID, ""}},
         {{DCM_StudyInstanceUID, ""}, {DCM_StudyID, "2"}},
         2,
         2},
        {"no study UIDs, dates differ",
         {{DCM_StudyInstanceUID, ""}},
         {{DCM_StudyInstanceUID, ""}, {DCM_StudyDate, "20240102"}},
         2,
         2},
        {"study UID on one file only", {}, {{DCM_StudyInstanceUID, ""}}, 2, 2},
        {"no series UIDs, descriptions differ",
         {{DCM_SeriesInstanceUID, ""}},
         {{DCM_SeriesInstanceUID, ""}, {DCM_SeriesDescription, "cor"}},
         1,
         2},
        {"no series UIDs, all equal", {{DCM_SeriesInstanceUID, ""}}, {{DCM_SeriesInstanceUID, ""}}, 1, 1},
    };
    for (const Case& c : cases) {
        CDicomContainer local;
        local.AddObject(Make(InstanceValues("1.2.8", "1.2.8.1", "1", "1", c.first)));
        local.AddObject(Make(InstanceValues("1.2.8", "1.2.8.1", "1", "2", c.second)));
        // The patient values are equal in both files, so the split has to happen below a single
        // patient.
        ASSERT_EQ(local.GetChildCount(), 1u) << c.name;
        CDicomPatient* patient = local.GetFirstPatient();
        EXPECT_EQ(patient->GetChildCount(), c.studies) << c.name;
        std::uint64_t series = 0;
        for (const auto& study : patient->GetStudies())
            series += study->GetChildCount();
        EXPECT_EQ(series, c.series) << c.name;
    }
}
