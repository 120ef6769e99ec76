/*
 * Translates menu command ids into edits of the annotation settings section, and the section back
 * into enabled and checked states for the menu. Plain on/off switches are driven by two tables, so
 * a new one needs only a table row; units, box visibility and text size have their own code.
 * Running and querying classify an id through the same lookups, and a run also answers how far the
 * redraw must reach.
 */
#include "document/AnnotationDisplay.h"

#include "resources/ResourceIds.h"
#include "settings/Annotation.h"

#include <algorithm>

namespace {

using settings::Annotation;

// The five statistic lines of the information box, off while it shows the
// name only.
struct StatisticCommand {
    int id;
    bool Annotation::*field;
    // The field is read directly, but written through its setter so that the section is marked
    // modified.
    void (Annotation::*set)(const bool&);
};
const StatisticCommand kStatistics[] = {
    {ID_INFO_BOX_MEAN, &Annotation::showInfoBoxMean, &Annotation::SetShowInfoBoxMean},
    {ID_INFO_BOX_SDEV, &Annotation::showInfoBoxSDev, &Annotation::SetShowInfoBoxSDev},
    {ID_INFO_BOX_MEDIAN, &Annotation::showInfoBoxMedian, &Annotation::SetShowInfoBoxMedian},
    {ID_INFO_BOX_SUM, &Annotation::showInfoBoxSum, &Annotation::SetShowInfoBoxSum},
    {ID_INFO_BOX_MIN_MAX, &Annotation::showInfoBoxMinMax, &Annotation::SetShowInfoBoxMinMax},
};

// Plain switches without an enable rule.
struct ToggleCommand {
    int id;
    bool Annotation::*field;
    void (Annotation::*set)(const bool&);
    // Returned unchanged by the run, since these switches differ in which windows they affect.
    AnnotationRedraw redraw;
};
const ToggleCommand kToggles[] = {
    {ID_ANNOTATION_SHOW, &Annotation::show, &Annotation::SetShow, AnnotationRedraw::AllDocuments},
    {ID_INFO_BOX_NAME_ONLY, &Annotation::showInfoBoxNameOnly, &Annotation::SetShowInfoBoxNameOnly,
     AnnotationRedraw::AllDocuments},
    {ID_CROSS_REFERENCE_CURRENT, &Annotation::showCurrentCrossReferencingLines,
     &Annotation::SetShowCurrentCrossReferencingLines, AnnotationRedraw::CrossReferenceLines},
    {ID_CROSS_REFERENCE_BOUNDARY, &Annotation::showBoundaryCrossReferencingLines,
     &Annotation::SetShowBoundaryCrossReferencingLines, AnnotationRedraw::CrossReferenceLines},
    {ID_CROSS_REFERENCE_INTERMEDIATE, &Annotation::showIntermediateCrossReferencingLines,
     &Annotation::SetShowIntermediateCrossReferencingLines, AnnotationRedraw::CrossReferenceLines},
};

// Null means that the id belongs to another group; callers use the result both as a test and as
// the row.
const StatisticCommand* FindStatistic(int id)
{
    for (const StatisticCommand& c : kStatistics)
        if (c.id == id)
            return &c;
    return nullptr;
}

const ToggleCommand* FindToggle(int id)
{
    for (const ToggleCommand& c : kToggles)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Relies on the unit ids being consecutive, with millimeters first and inches last.
bool IsUnitsCommand(int id)
{
    return id >= ID_UNITS_MILLIMETERS && id <= ID_UNITS_INCHES;
}

} // namespace

bool IsAnnotationDisplayCommand(int id)
{
    return FindStatistic(id) || FindToggle(id) || IsUnitsCommand(id) || id == ID_INFO_BOX_SHOW ||
           id == ID_INFO_BOX_ONLY_SELECTED || id == ID_INFO_BOX_INCREASE_FONT || id == ID_INFO_BOX_DECREASE_FONT;
}

// The enable rules are not applied here: a statistic command flips its field even while the box
// shows names only. Ids of other commands leave the section untouched.
AnnotationRedraw RunAnnotationDisplayCommand(Annotation& section, int id)
{
    if (const ToggleCommand* c = FindToggle(id)) {
        (section.*c->set)(!(section.*c->field));
        return c->redraw;
    }
    if (const StatisticCommand* c = FindStatistic(id)) {
        (section.*c->set)(!(section.*c->field));
        return AnnotationRedraw::AllDocuments;
    }
    if (IsUnitsCommand(id)) {
        // The offset from the first id is the stored unit: millimeters give 0, the next id 1. The
        // ids must therefore stay in the order of the settings values.
        section.SetUnits(id - ID_UNITS_MILLIMETERS);
        return AnnotationRedraw::ThisDocument;
    }
    switch (id) {
    case ID_INFO_BOX_SHOW:
        // Any visible state counts as shown, so running this from "only selected" hides the box
        // instead of widening it to all.
        section.SetInfoBoxVisibility(section.infoBoxVisibility != Annotation::InfoBoxHide ? Annotation::InfoBoxHide
                                                                                          : Annotation::InfoBoxShow);
        return AnnotationRedraw::AllDocuments;
    case ID_INFO_BOX_ONLY_SELECTED:
        // Turning the restriction off leads back to the plain shown state; from hidden, this would
        // make the box visible for selected items.
        section.SetInfoBoxVisibility(section.infoBoxVisibility == Annotation::InfoBoxShowOnlySelected
                                         ? Annotation::InfoBoxShow
                                         : Annotation::InfoBoxShowOnlySelected);
        return AnnotationRedraw::AllDocuments;
    case ID_INFO_BOX_INCREASE_FONT:
    case ID_INFO_BOX_DECREASE_FONT: {
        const int step = id == ID_INFO_BOX_INCREASE_FONT ? 2 : -2;
        // 64-bit so that a stored size near the integer limits cannot wrap.
        const long long size = static_cast<long long>(section.infoBoxTextSize) + step;
        // Steps that overshoot stop at the limit: 99 plus 2 gives 100, and 7 minus 2 gives 6. A
        // stored size outside the range is pulled in as well, so 200 minus 2 becomes 100.
        section.SetInfoBoxTextSize(
            static_cast<int>(std::clamp<long long>(size, kMinInfoBoxTextSize, kMaxInfoBoxTextSize)));
        return AnnotationRedraw::AllDocuments;
    }
    default:
        return AnnotationRedraw::None;
    }
}

// Starts from enabled without a check mark, which is what the two font commands and unknown ids
// keep.
AnnotationCommandState QueryAnnotationDisplayCommand(const Annotation& section, int id)
{
    AnnotationCommandState state;
    if (const ToggleCommand* c = FindToggle(id)) {
        state.checked = section.*c->field;
    } else if (const StatisticCommand* c = FindStatistic(id)) {
        // The check mark stays visible while the line is disabled, so the user sees which
        // statistics return once name-only is switched off.
        state.enabled = !section.showInfoBoxNameOnly;
        state.checked = section.*c->field;
    } else if (IsUnitsCommand(id)) {
        // The reverse of the offset used when running: with unit 1 only the second unit command is
        // checked.
        state.checked = section.units + ID_UNITS_MILLIMETERS == id;
    } else if (id == ID_INFO_BOX_SHOW) {
        state.checked = section.infoBoxVisibility != Annotation::InfoBoxHide;
    } else if (id == ID_INFO_BOX_ONLY_SELECTED) {
        // Restricting to the selection makes sense only for a visible box, so the command is
        // greyed while the box is hidden.
        state.enabled = section.infoBoxVisibility != Annotation::InfoBoxHide;
        state.checked = section.infoBoxVisibility == Annotation::InfoBoxShowOnlySelected;
    }
    return state;
}
