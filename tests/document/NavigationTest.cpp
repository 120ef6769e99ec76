#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "document/QuorvantisDoc.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomStudy.h"
#include "resources/ResourceIds.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Two patients. P1 has study 1 (series A: six single-frame images a1..a6,
// series B: b1 with 3 frames and b2 with 2, series E: e1 with 12 frames)
// and a later study 2 (series C: c1, c2); P2 has one image d1.
class Navigation : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = NewTestFolder(QStringLiteral("navigation"));
        auto add = [](const char* name, const char* patient, const char* study, const char* date, int series,
                      int instance, int frames) {
            CtFileFields image;
            image.patientId = patient;
            image.patientName = std::string("NAV^") + patient;
            image.studyUid = std::string("1.2.826.0.1.3680043.2.1143.8.") + study;
            image.studyDate = date;
            image.seriesUid = image.studyUid + "." + std::to_string(series);
            image.seriesNumber = series;
            image.instanceNumber = instance;
            image.rows = image.columns = 16;
            image.frames = frames;
            ASSERT_TRUE(WriteCtFile(folder + QString::fromLatin1(name) + QStringLiteral(".dcm"), image));
        };
        for (int i = 1; i <= 6; ++i)
            add(("a" + std::to_string(i)).c_str(), "P1", "1", "20240101", 1, i, 1);
        add("b1", "P1", "1", "20240101", 2, 1, 3);
        add("b2", "P1", "1", "20240101", 2, 2, 2);
        add("e1", "P1", "1", "20240101", 3, 1, 12);
        add("c1", "P1", "2", "20240202", 1, 1, 1);
        add("c2", "P1", "2", "20240202", 1, 2, 1);
        add("d1", "P2", "3", "20240303", 1, 1, 1);
    }

    void SetUp() override
    {
        // Files are read in parallel and a patient keeps its studies in the order they arrive, while the cases
        // expect study 1 before study 2: the folder is read again until it came out that way.
        for (int attempt = 0; attempt < 20; ++attempt) {
            m_objects.clear();
            ASSERT_TRUE(LoadTestFolder(m_document, folder, 12))
                << dynamic_cast<const CDicomContainer*>(m_document.GetMainContainer().get())->GetObjectCount();
            auto* container = dynamic_cast<CDicomContainer*>(m_document.GetMainContainer().get());
            ASSERT_NE(container, nullptr);
            container->SortPatientsById(true);
            for (CDicomObject* object : AllObjects(*container))
                m_objects[object->GetFileName().section('.', 0, 0)] = object;
            const auto patients = container->GetPatients();
            if (!patients.empty() && !patients.front()->GetStudies().empty() &&
                patients.front()->GetStudies().front()->studyDate == QStringLiteral("20240101"))
                break;
        }
        m_document.SetFrame(&m_frame);
    }
    void TearDown() override { m_document.SetFrame(nullptr); }

    void Show(const char* name, int shownFrame)
    {
        m_document.ShowObject(m_objects.at(QString::fromLatin1(name)), false);
        View().frame = shownFrame;
    }
    CFakeView& View() { return *m_frame.cells.front(); }
    QString Shown() { return dynamic_cast<CDicomObject*>(View().shown)->GetFileName().section('.', 0, 0); }

    static inline QString folder;
    CQuorvantisDoc m_document;
    CFakeFrame m_frame;
    std::map<QString, CDicomObject*> m_objects;
};

TEST_F(Navigation, CommandsStepThroughFramesImagesSeriesAndStudies)
{
    struct Case {
        const char* from;
        int frame;
        int command;
        const char* to;
        int toFrame;
    };
    const Case cases[] = {
        // Next Image never wraps: at the very end nothing happens.
        {"d1", 0, ID_VIEW_NEXT_IMAGE, "d1", 0},
        {"a6", 0, ID_VIEW_NEXT_IMAGE, "b1", 0},
        // On the last frame of the series' last object: frame 0 of its first.
        {"b2", 1, ID_VIEW_NEXT_IN_SERIES, "b1", 0},
        {"b1", 1, ID_VIEW_NEXT_IN_SERIES, "b1", 2},
        // From the series' first object: the last frame of its last image.
        {"b1", 0, ID_VIEW_PREVIOUS_IN_SERIES, "b2", 1},
        // Ten steps wrap within a 12-frame single-object series: 5 -> 3.
        {"e1", 5, ID_VIEW_AFTER_10_IMAGES, "e1", 3},
        {"e1", 2, ID_VIEW_BEFORE_10_IMAGES, "e1", 4},
        // Fewer than ten frames in the series: one step.
        {"a2", 0, ID_VIEW_AFTER_10_IMAGES, "a3", 0},
        {"a2", 0, ID_VIEW_BEFORE_10_IMAGES, "a1", 0},
        // At a study's end the next study's first series; back across a
        // study the first image of the previous study's last series.
        {"e1", 4, ID_VIEW_NEXT_SERIES, "c1", 0},
        {"c2", 0, ID_VIEW_PREVIOUS_SERIES, "e1", 0},
        {"a3", 0, ID_VIEW_NEXT_SERIES, "b1", 0},
        {"c1", 0, ID_VIEW_NEXT_SERIES, "d1", 0},
        {"d1", 0, ID_VIEW_NEXT_SERIES, "d1", 0},
        {"c2", 0, ID_VIEW_NEXT_PATIENT, "d1", 0},
        {"d1", 0, ID_VIEW_PREVIOUS_PATIENT, "a1", 0},
        {"b2", 0, ID_VIEW_LAST_PATIENT, "d1", 0},
        {"d1", 0, ID_VIEW_FIRST_PATIENT, "a1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " frame " + std::to_string(c.frame) + " command " +
                     std::to_string(c.command));
        Show(c.from, c.frame);
        ASSERT_TRUE(m_document.CanNavigate());
        EXPECT_TRUE(m_document.RunNavigationCommand(c.command));
        EXPECT_EQ(Shown(), QString::fromLatin1(c.to));
        EXPECT_EQ(View().frame, c.toFrame);
    }
}

TEST_F(Navigation, StepFunctionsWrapOnlyWhenAsked)
{
    CDicomObject* b1 = m_objects.at(QStringLiteral("b1"));
    // Level 0 with wrap stays on the object.
    NavigationResult step = m_document.FindNextObject(b1, true, 0, true, 2);
    EXPECT_EQ(step.object, nullptr);
    EXPECT_EQ(step.frame, 0);
    // Without wrap the next object of the series follows.
    step = m_document.FindNextObject(b1, false, 0, true, 2);
    EXPECT_EQ(step.object, m_objects.at(QStringLiteral("b2")));
    EXPECT_EQ(step.frame, 0);
    // Backwards the previous image lands on its last frame.
    step = m_document.FindPreviousObject(m_objects.at(QStringLiteral("b2")), false, 1, true, 0);
    EXPECT_EQ(step.object, b1);
    EXPECT_EQ(step.frame, 2);
    // The end of the series without wrap: nothing.
    step = m_document.FindNextObject(m_objects.at(QStringLiteral("a6")), false, 1, true, 0);
    EXPECT_EQ(step.object, nullptr);
    EXPECT_EQ(step.frame, -1);
    // Objects that are not DICOM objects never step.
    step = m_document.FindNextObject(nullptr, true, 1, true, 0);
    EXPECT_EQ(step.object, nullptr);
    EXPECT_EQ(step.frame, -1);
}

} // namespace
