/*
 * Resolves a cursor id to a QCursor. An id outside the known set is turned away first, then the
 * cache is asked, and only on a miss is the picture loaded or a standard Qt shape taken in its
 * place.
 */
#include "annotations/AnnotationCursors.h"

#include "platform/Resources.h"

#include <QPixmap>

#include <map>

namespace {

Qt::CursorShape FallbackShape(int id)
{
    switch (id) {
    case kCursorMove:
        return Qt::SizeAllCursor;
    case kCursorVertical:
        return Qt::SizeVerCursor;
    case kCursorDiagonalDown:
        return Qt::SizeFDiagCursor;
    case kCursorHorizontal:
        return Qt::SizeHorCursor;
    case kCursorDiagonalUp:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::CrossCursor;
    }
}

} // namespace

std::optional<QCursor> AnnotationCursor(int id)
{
    switch (id) {
    case kCursorMove:
    case kCursorVertical:
    case kCursorDiagonalDown:
    case kCursorHorizontal:
    case kCursorDiagonalUp:
    case kCursorPoint:
        break;
    default:
        return std::nullopt;
    }
    // Lives until the program ends and has no lock. A fallback shape is kept too, so a missing
    // picture is looked up just once.
    static std::map<int, QCursor> made;
    if (auto found = made.find(id); found != made.end())
        return found->second;
    const QImage image = ResourceStore::Image(ImageKind::Cursor, id);
    // Every picture is an arrow whose tip is the hot spot.
    const QCursor cursor = image.isNull() ? QCursor(FallbackShape(id)) : QCursor(QPixmap::fromImage(image), 1, 1);
    made.emplace(id, cursor);
    return cursor;
}
