#pragma once
// Mouse cursors over the parts of an annotation: an arrow pointer with a
// small symbol telling what a drag there does.
#include <QCursor>

#include <optional>

enum AnnotationCursorId : int {
    kCursorMove = 182,
    kCursorVertical = 183,
    kCursorDiagonalDown = 184, // ↘↖
    kCursorHorizontal = 185,
    kCursorDiagonalUp = 186, // ↗↙
    kCursorPoint = 190,
};

// The cursor of one of the ids above, made once from the program's cursor
// image (a standard shape when the image is missing); nothing for other ids.
// UI thread only.
std::optional<QCursor> AnnotationCursor(int id);
