#pragma once
// The cursors of the navigation tools: the program's own pictures (an open
// and a closed hand, a transfer curve, a magnifier, a pointer above lines)
// and the system cross of the 3D cursor.
#include <QCursor>

#include <optional>

// The cursor of a ToolCursor id; nothing for 0 and unknown ids. UI thread only.
std::optional<QCursor> ToolCursorShape(int id);
