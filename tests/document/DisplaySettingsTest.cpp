// The annotation display switches and the sort commands as rules over their
// settings, one table each.
#include "document/AnnotationDisplay.h"
#include "document/DocumentSorting.h"
#include "resources/ResourceIds.h"
#include "settings/Annotation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using settings::Annotation;

// Checks how annotation display commands change an Annotation and report their own state, and how
// sort commands turn one sort value into the next. Most tests walk a table whose rows hold a
// starting state, a command id and the expected outcome. Enabled and Checked ask for a command's
// state, while the Run and Next calls produce the new setting that is then compared. No document
// is opened here, so a row's result rests on the values given to it and the defaults of
// Annotation.
bool Enabled(const Annotation& a, int id)
{
    return QueryAnnotationDisplayCommand(a, id).enabled;
}
// An empty optional is not equal to false, so comparing this result with false also demands that
// the command reports a mark at all.
std::optional<bool> Checked(const Annotation& a, int id)
{
    return QueryAnnotationDisplayCommand(a, id).checked;
}

} // namespace

TEST(AnnotationDisplay, CommandsEditTheirFieldMarkTheSectionAndNameTheirRedraw)
{
    struct Case {
        int id;
        AnnotationRedraw redraw;
        // Looks at the one field the command should have edited. Toggle rows expect the opposite
        // of the default, so a changed default in Annotation makes its row fail.
        std::function<bool(const Annotation&)> changed;
    };
    const Case cases[] = {
        {ID_ANNOTATION_SHOW, AnnotationRedraw::AllDocuments, [](const Annotation& a) { return !a.show; }},
        {ID_INFO_BOX_NAME_ONLY, AnnotationRedraw::AllDocuments,
         [](const Annotation& a) { return a.showInfoBoxNameOnly; }},
        {ID_INFO_BOX_MEAN, AnnotationRedraw::AllDocuments, [](const Annotation& a) { return !a.showInfoBoxMean; }},
        {ID_INFO_BOX_SDEV, AnnotationRedraw::AllDocuments, [](const Annotation& a) { return !a.showInfoBoxSDev; }},
        {ID_INFO_BOX_MEDIAN, AnnotationRedraw::AllDocuments, [](const Annotation& a) { return !a.showInfoBoxMedian; }},
        {ID_INFO_BOX_SUM, AnnotationRedraw::AllDocuments, [](const Annotation& a) { return !a.showInfoBoxSum; }},
        {ID_INFO_BOX_MIN_MAX, AnnotationRedraw::AllDocuments, [](const Annotation& a) { return !a.showInfoBoxMinMax; }},
        {ID_UNITS_INCHES, AnnotationRedraw::ThisDocument, [](const Annotation& a) { return a.units == 2; }},
        {ID_UNITS_CENTIMETERS, AnnotationRedraw::ThisDocument, [](const Annotation& a) { return a.units == 1; }},
        {ID_CROSS_REFERENCE_CURRENT, AnnotationRedraw::CrossReferenceLines,
         [](const Annotation& a) { return !a.showCurrentCrossReferencingLines; }},
        {ID_CROSS_REFERENCE_BOUNDARY, AnnotationRedraw::CrossReferenceLines,
         [](const Annotation& a) { return !a.showBoundaryCrossReferencingLines; }},
        {ID_CROSS_REFERENCE_INTERMEDIATE, AnnotationRedraw::CrossReferenceLines,
         [](const Annotation& a) { return a.showIntermediateCrossReferencingLines; }},
        {ID_INFO_BOX_SHOW, AnnotationRedraw::AllDocuments,
         [](const Annotation& a) { return a.infoBoxVisibility == Annotation::InfoBoxHide; }},
        {ID_INFO_BOX_INCREASE_FONT, AnnotationRedraw::AllDocuments,
         [](const Annotation& a) { return a.infoBoxTextSize == 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh object for each row keeps one command's edit from reaching the next and lets the
        // modified flag start out false.
        Annotation a;
        ASSERT_TRUE(IsAnnotationDisplayCommand(c.id));
        EXPECT_EQ(RunAnnotationDisplayCommand(a, c.id), c.redraw);
        EXPECT_TRUE(c.changed(a));
        EXPECT_TRUE(a.modified);
    }
    Annotation a;
    // A command from outside this group must ask for no redraw and leave the settings unmarked, so
    // nothing is taken for a change.
    EXPECT_EQ(RunAnnotationDisplayCommand(a, ID_TOOL_PAN), AnnotationRedraw::None);
    EXPECT_FALSE(a.modified);
}

TEST(AnnotationDisplay, InformationBoxCyclesHiddenShownAndSelectedOnly)
{
    // From each visibility, the state after Show (40281) and after Show Only
    // Selected (40279), and the two commands' states before.
    struct Case {
        int from, afterShow, afterSelected;
        bool showChecked, selectedEnabled, selectedChecked;
    };
    // Show turns both visible states into hidden, so selected-only is not restored by pressing it
    // twice. The first row also runs Show Only Selected while it reports itself disabled: the run
    // function applies the change without looking at the enabled state.
    const Case cases[] = {
        {Annotation::InfoBoxHide, Annotation::InfoBoxShow, Annotation::InfoBoxShowOnlySelected, false, false, false},
        {Annotation::InfoBoxShow, Annotation::InfoBoxHide, Annotation::InfoBoxShowOnlySelected, true, true, false},
        {Annotation::InfoBoxShowOnlySelected, Annotation::InfoBoxHide, Annotation::InfoBoxShow, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Annotation a;
        a.infoBoxVisibility = c.from;
        EXPECT_EQ(Checked(a, ID_INFO_BOX_SHOW), c.showChecked);
        EXPECT_TRUE(Enabled(a, ID_INFO_BOX_SHOW));
        EXPECT_EQ(Enabled(a, ID_INFO_BOX_ONLY_SELECTED), c.selectedEnabled);
        EXPECT_EQ(Checked(a, ID_INFO_BOX_ONLY_SELECTED), c.selectedChecked);
        // Both commands have to start from the same visibility, so Show runs on a copy and Show
        // Only Selected on the original.
        Annotation shown = a;
        RunAnnotationDisplayCommand(shown, ID_INFO_BOX_SHOW);
        EXPECT_EQ(shown.infoBoxVisibility, c.afterShow);
        RunAnnotationDisplayCommand(a, ID_INFO_BOX_ONLY_SELECTED);
        EXPECT_EQ(a.infoBoxVisibility, c.afterSelected);
    }
}

TEST(AnnotationDisplay, NameOnlyDisablesTheStatisticsButKeepsTheirMarks)
{
    Annotation a;
    // With one statistic off, the marks differ between ids, so a query that answered true for
    // every statistic would fail.
    a.showInfoBoxSum = false;
    const int statistics[] = {ID_INFO_BOX_MEAN, ID_INFO_BOX_SDEV, ID_INFO_BOX_MEDIAN, ID_INFO_BOX_SUM,
                              ID_INFO_BOX_MIN_MAX};
    for (bool nameOnly : {false, true}) {
        a.showInfoBoxNameOnly = nameOnly;
        EXPECT_EQ(Checked(a, ID_INFO_BOX_NAME_ONLY), nameOnly);
        for (int id : statistics) {
            SCOPED_TRACE(id);
            EXPECT_EQ(Enabled(a, id), !nameOnly);
            EXPECT_EQ(Checked(a, id), id != ID_INFO_BOX_SUM);
        }
    }
}

TEST(AnnotationDisplay, TextSizeStepsByTwoWithinSixToHundred)
{
    struct Case {
        int from, id, to;
    };
    // The step comes first and the limits after it: 3 + 2 = 5 is raised to 6, 99 + 2 = 101 is cut
    // to 100, and 120 - 2 = 118 also ends at 100. The last two rows start at the ends of the int
    // range, where a plain addition or subtraction would overflow.
    const Case cases[] = {
        {10, ID_INFO_BOX_INCREASE_FONT, 12},
        {3, ID_INFO_BOX_INCREASE_FONT, 6},
        {100, ID_INFO_BOX_INCREASE_FONT, 100},
        {99, ID_INFO_BOX_INCREASE_FONT, 100},
        {120, ID_INFO_BOX_DECREASE_FONT, 100},
        {7, ID_INFO_BOX_DECREASE_FONT, 6},
        {6, ID_INFO_BOX_DECREASE_FONT, 6},
        {10, ID_INFO_BOX_DECREASE_FONT, 8},
        {2147483647, ID_INFO_BOX_INCREASE_FONT, 100},
        {-2147483647 - 1, ID_INFO_BOX_DECREASE_FONT, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.id);
        Annotation a;
        a.infoBoxTextSize = c.from;
        RunAnnotationDisplayCommand(a, c.id);
        EXPECT_EQ(a.infoBoxTextSize, c.to);
        EXPECT_TRUE(QueryAnnotationDisplayCommand(a, c.id).enabled);
        EXPECT_FALSE(QueryAnnotationDisplayCommand(a, c.id).checked);
    }
}

TEST(DocumentSorting, SeriesSortCommandsKeepKeyAndDirectionApart)
{
    struct Case {
        int from, command, to;
    };
    // A value is key * 2 + direction, with 1 for descending. From 3 (key 1, descending), file name
    // is key 3 and gives 3 * 2 + 1 = 7; ascending then gives 6. The starts 42 and -3 lie outside 0
    // to 7 and end where a start of 0 would.
    const Case cases[] = {
        {2, ID_SORT_SERIES_DESCENDING, 3},      {3, ID_SORT_SERIES_FILE_NAME, 7},
        {7, ID_SORT_SERIES_ASCENDING, 6},       {6, ID_SORT_SERIES_ASCENDING, 6},
        {1, ID_SORT_SERIES_DESCENDING, 1},      {0, ID_SORT_SERIES_ACQUISITION_TIME, 4},
        {5, ID_SORT_SERIES_INSTANCE_NUMBER, 1}, {4, ID_SORT_SERIES_SLICE_LOCATION, 2},
        {42, ID_SORT_SERIES_FILE_NAME, 6},      {-3, ID_SORT_SERIES_DESCENDING, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.command);
        EXPECT_EQ(NextSortSeriesBy(c.from, c.command), c.to);
    }
    // Checked: the key of value / 2 and the direction of its parity.
    EXPECT_TRUE(IsSortSeriesChecked(3, ID_SORT_SERIES_SLICE_LOCATION));
    // 3 is key 1 with direction 1, so slice location and descending are both marked: one mark for
    // the key and one for the direction.
    EXPECT_TRUE(IsSortSeriesChecked(3, ID_SORT_SERIES_DESCENDING));
    EXPECT_FALSE(IsSortSeriesChecked(3, ID_SORT_SERIES_ASCENDING));
    EXPECT_FALSE(IsSortSeriesChecked(3, ID_SORT_SERIES_FILE_NAME));
    EXPECT_TRUE(IsSortSeriesChecked(6, ID_SORT_SERIES_FILE_NAME));
    EXPECT_TRUE(IsSortSeriesChecked(6, ID_SORT_SERIES_ASCENDING));
}

TEST(DocumentSorting, PatientSortCommandsNotifyWhenTheyChangeOrAlwaysForDirection)
{
    struct Case {
        int from, command, to;
        bool notify;
    };
    // Same coding with two keys, name 0 and date 1: from 3, name gives 0 * 2 + 1 = 1. Choosing the
    // current key again does not notify, as in 1 to 1, but a direction command notifies even when
    // the value stays, as in 0 to 0.
    const Case cases[] = {
        {2, ID_SORT_PATIENTS_NAME, 0, true},       {3, ID_SORT_PATIENTS_NAME, 1, true},
        {1, ID_SORT_PATIENTS_NAME, 1, false},      {0, ID_SORT_PATIENTS_DATE, 2, true},
        {3, ID_SORT_PATIENTS_DATE, 3, false},      {1, ID_SORT_PATIENTS_ASCENDING, 0, true},
        {0, ID_SORT_PATIENTS_ASCENDING, 0, true},  {2, ID_SORT_PATIENTS_DESCENDING, 3, true},
        {3, ID_SORT_PATIENTS_DESCENDING, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.command);
        const PatientSortStep step = NextSortPatientsBy(c.from, c.command);
        EXPECT_EQ(step.value, c.to);
        EXPECT_EQ(step.notify, c.notify);
        // Whatever the step did, the chosen command must be marked in the resulting value,
        // including the rows where nothing changed.
        EXPECT_TRUE(IsSortPatientsChecked(step.value, c.command));
    }
}
