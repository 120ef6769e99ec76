#pragma once
// Mouse cursors over the parts of an annotation: an arrow pointer with a
// small symbol telling what a drag there does.
#include "resources/ResourceIds.h"

#include <QCursor>

#include <optional>

enum AnnotationCursorId : int {
    kCursorMove = IDC_MOVE_CURSOR,
    kCursorVertical = IDC_VERTICAL_CURSOR,
    kCursorDiagonalDown = IDC_DIAGONAL_DOWN_CURSOR, // ↘↖
    kCursorHorizontal = IDC_HORIZONTAL_CURSOR,
    kCursorDiagonalUp = IDC_DIAGONAL_UP_CURSOR, // ↗↙
    kCursorPoint = IDC_POINT_CURSOR,
};

// The cursor of one of the ids above, made once from the program's cursor
// image (a standard shape when the image is missing); nothing for other ids.
// UI thread only.
std::optional<QCursor> AnnotationCursor(int id);
