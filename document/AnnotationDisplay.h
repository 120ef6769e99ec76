#pragma once
// The display switches of measurements and annotations: shown or not, the
// information box (visibility, statistics, text size), units and the kinds of
// cross-reference lines. Each command edits one field of the annotation
// settings section (marking it modified); the caller then redraws.
#include <optional>

namespace settings {
class Annotation;
}

enum class AnnotationRedraw {
    None,                // not a display command
    AllDocuments,        // every window repaints its annotations
    ThisDocument,        // the window that ran the command (units)
    CrossReferenceLines, // every window recomputes its cross-reference lines
};

// Information-box text size, points.
inline constexpr int kMinInfoBoxTextSize = 6;
inline constexpr int kMaxInfoBoxTextSize = 100;

bool IsAnnotationDisplayCommand(int id);
// Runs the command on the section; answers which windows must redraw.
AnnotationRedraw RunAnnotationDisplayCommand(settings::Annotation& section, int id);

struct AnnotationCommandState {
    bool enabled = true;
    std::optional<bool> checked; // none: the command has no check mark
};
AnnotationCommandState QueryAnnotationDisplayCommand(const settings::Annotation& section, int id);
