/*
 * Turns a tool cursor id into a QCursor. Two ids are answered directly; the others are looked up
 * in a table of hot spots and system shapes, built from a picture resource on first use and kept
 * for later calls.
 */
#include "document/ui/ViewCursors.h"

#include "platform/Resources.h"
#include "tools/AnnotationStates.h"
#include "tools/ToolState.h"

#include <QPixmap>

#include <map>

namespace {

struct CursorPicture {
    Qt::CursorShape fallback;
    int hotX;
    int hotY;
};

// Hot spots of the pictures (32 x 32; the text cursor 128 x 128).
const std::map<int, CursorPicture>& Pictures()
{
    static const std::map<int, CursorPicture> pictures{
        {kToolCursorHand, {Qt::OpenHandCursor, 16, 16}},  {kToolCursorHandClosed, {Qt::ClosedHandCursor, 16, 16}},
        {kToolCursorWindow, {Qt::SizeAllCursor, 16, 16}}, {kToolCursorZoom, {Qt::SizeVerCursor, 12, 12}},
        {kToolCursorFrame, {Qt::SizeVerCursor, 1, 1}},    {kToolCursorCreate, {Qt::CrossCursor, 16, 16}},
        {kToolCursorPencil, {Qt::CrossCursor, 1, 30}},    {kToolCursorText, {Qt::IBeamCursor, 64, 60}},
    };
    return pictures;
}

} // namespace

std::optional<QCursor> ToolCursorShape(int id)
{
    if (id == kToolCursorCross)
        return QCursor(Qt::CrossCursor);
    // Asked for on each call and not kept below, so a change of the last annotation cursor shows.
    if (id == kToolCursorAnnotation)
        return LastAnnotationCursor();
    const auto picture = Pictures().find(id);
    // Unknown ids leave before the cache is touched.
    if (picture == Pictures().end())
        return std::nullopt;
    // Shared by all calls without a lock.
    static std::map<int, QCursor> made;
    if (const auto found = made.find(id); found != made.end())
        return found->second;
    const QImage image = ResourceStore::Image(ImageKind::Cursor, id);
    // The system shape is kept too, so a picture that did not load is not tried again.
    const QCursor cursor = image.isNull()
                               ? QCursor(picture->second.fallback)
                               : QCursor(QPixmap::fromImage(image), picture->second.hotX, picture->second.hotY);
    made.emplace(id, cursor);
    return cursor;
}
