// The display commands in the window's command chain: each changes its
// setting and tells the windows it concerns.
#include "tests/document/DocumentTestSupport.h"

#include "app/commands/DisplayCommands.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "resources/ResourceIds.h"
#include "settings/Annotation.h"
#include "settings/DicomBrowser.h"
#include "settings/SettingsManager.h"

#include <gtest/gtest.h>

namespace {

// Runs display commands with no window: OnCmdMsg goes straight to a command object that reaches
// its documents through two callbacks, one naming the second document as current and one visiting
// both. An observer on each document counts the hints that arrive, so a test can tell a broadcast
// from a message to the current document alone. The settings manager is shared by the whole
// process, so it is reset before and after each test.
class DisplayCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::GetSettingsManager().ResetToDefaults();
        first.Attach(&firstHeard);
        second.Attach(&secondHeard);
    }
    void TearDown() override
    {
        first.Detach(&firstHeard);
        second.Detach(&secondHeard);
        settings::GetSettingsManager().ResetToDefaults();
    }
    // The commands as the second window's chain has them; both windows open.
    CDisplayDocumentCommands commands{
        [this] { return &second; },
        [this](const std::function<void(CQuorvantisDoc*)>& action, CQuorvantisDoc* preferred) {
            // A preferred document goes first and is skipped in the loop, so it is visited once:
            // with &second the order is second, first; with null it is first, second.
            if (preferred)
                action(preferred);
            for (CQuorvantisDoc* doc : {&first, &second})
                if (doc != preferred)
                    action(doc);
        }};
    CQuorvantisDoc first, second;
    // Members are destroyed in reverse order, so the observers go before the documents; TearDown
    // detaches them while both still exist.
    CRecordingObserver firstHeard, secondHeard;
};

} // namespace

TEST_F(DisplayCommands, EachCommandMarksItsSectionAndTellsTheWindowsItConcerns)
{
    struct Case {
        int id;
        unsigned hint;         // what the windows hear
        int inFirst, inSecond; // how often
        bool annotationMarked, browserMarked;
    };
    // The rows run in order on the same settings, with no reset between them, so a new row starts
    // from what the earlier ones left.
    const Case cases[] = {
        {ID_ANNOTATION_SHOW, HintAnnotationStyleChanged, 1, 1, true, false},
        {ID_INFO_BOX_SHOW, HintAnnotationStyleChanged, 1, 1, true, false},
        {ID_INFO_BOX_INCREASE_FONT, HintAnnotationStyleChanged, 1, 1, true, false},
        {ID_UNITS_INCHES, HintAnnotationStyleChanged, 0, 1, true, false},
        // Cross-reference kinds recompute the lines; these windows have no grid.
        {ID_CROSS_REFERENCE_INTERMEDIATE, HintAnnotationStyleChanged, 0, 0, true, false},
        {ID_SORT_SERIES_DESCENDING, HintBrowserOptionsChanged, 1, 1, false, true},
        {ID_SORT_PATIENTS_ASCENDING, HintBrowserOptionsChanged, 1, 1, false, true},
        {ID_SORT_PATIENTS_NAME, HintBrowserOptionsChanged, 0, 0, false, false}, // already by name
    };
    auto& manager = settings::GetSettingsManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Cleared for each row, so a mark seen afterwards comes from this command and not an
        // earlier one.
        manager.GetAnnotation()->modified = false;
        manager.GetDicomBrowser()->modified = false;
        // The counts add up over the table, so only the increase is compared: before the units row
        // the first window has already heard three annotation hints, and must still have three
        // after it.
        const int firstBefore = firstHeard.Count(c.hint), secondBefore = secondHeard.Count(c.hint);
        ASSERT_TRUE(commands.OnCmdMsg(c.id));
        EXPECT_EQ(firstHeard.Count(c.hint) - firstBefore, c.inFirst);
        EXPECT_EQ(secondHeard.Count(c.hint) - secondBefore, c.inSecond);
        EXPECT_EQ(manager.GetAnnotation()->modified, c.annotationMarked);
        EXPECT_EQ(manager.GetDicomBrowser()->modified, c.browserMarked);
    }
    EXPECT_EQ(manager.GetDicomBrowser()->sortSeriesBy, 1);
    EXPECT_EQ(manager.GetAnnotation()->units, 2);
}

TEST_F(DisplayCommands, StatesFollowTheSettings)
{
    auto state = [this](int id) {
        CCommandUI ui(id);
        commands.OnUpdateCmdUI(ui);
        return ui;
    };
    EXPECT_EQ(state(ID_ANNOTATION_SHOW).Checked(), true);
    // The check state is optional: no value means the command carries no check mark, which differs
    // from unchecked.
    EXPECT_FALSE(state(ID_INFO_BOX_INCREASE_FONT).Checked().has_value());
    commands.OnCmdMsg(ID_INFO_BOX_SHOW); // hidden
    EXPECT_FALSE(state(ID_INFO_BOX_ONLY_SELECTED).Enabled());
    commands.OnCmdMsg(ID_INFO_BOX_NAME_ONLY);
    EXPECT_FALSE(state(ID_INFO_BOX_MEAN).Enabled());
    // Enabled and checked are answered separately: a greyed entry still shows its stored setting.
    EXPECT_EQ(state(ID_INFO_BOX_MEAN).Checked(), true);
    EXPECT_EQ(state(ID_SORT_SERIES_INSTANCE_NUMBER).Checked(), true);
    EXPECT_EQ(state(ID_SORT_PATIENTS_NAME).Checked(), true);
    // Nothing shown: the grid commands are off.
    EXPECT_FALSE(state(ID_OPEN_ALL_PATIENT_SERIES).Enabled());
    EXPECT_FALSE(state(ID_SHOW_ALL_PLANES).Enabled());
}
