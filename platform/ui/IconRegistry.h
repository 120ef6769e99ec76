#pragma once
// The pictures of the commands, one table keyed by the symbolic command id.
// A generic action (open, print, zoom, rotate, playback, ...) shows the
// freedesktop theme icon of its standard name: the desktop's theme, with
// Breeze as the fallback theme, so it shows on any desktop and without one.
// An action of our own shows a line drawing of resources/images/command/;
// a colour map or a look shows a strip of its colours.
// Drawings, and theme icons that are monochrome line drawings, are painted
// in the palette's text colour at the moment they are drawn, so they follow
// the application's look (black, blue, ...).
//
// Every toolbar, menu and button that shows a command takes its picture from
// here; a command the table does not name has no picture.
#include "resources/ResourceIds.h"

#include <QIcon>
#include <QSize>
#include <QString>

#include <future>
#include <vector>

namespace IconRegistry {

// The picture Play/Pause shows while a cine plays: a picture slot of its
// own, not a command.
inline constexpr int kCinePausePicture = ID_CINE_PAUSE_PICTURE;

// Adds Breeze as the fallback theme and /usr/share/icons to the search path.
// Icon() does it on first use; the application calls it at start-up so that
// the other theme lookups of the program see the same fallback.
void InstallThemeFallback();

// The picture of a command; a null icon when the table has none. Two calls
// for one command answer the same icon (equal cacheKey()), so a button can
// be checked to show the registry's picture.
QIcon Icon(int commandId);

// Draws every line drawing of the table at `pixels`, enabled and disabled,
// in the palette's colours of now, on a helper thread: a window about to
// show its toolbars calls it, and its first paint takes the pictures drawn
// (waiting for the thread if it must) instead of drawing them itself.
// The same thread reads the theme icons' pictures an earlier start kept in
// the user's cache folder (ThemePictureCache.h), when they were drawn from
// the same theme files, Qt, style and palette; the paints take them too.
// From then on the theme pictures this process draws are kept, and written
// to that file at the next idle moment after they were drawn.
void DrawAhead(const QSize& pixels);

// Writes the theme pictures drawn since DrawAhead that the cache file does
// not hold yet, on a helper thread; answers that write's outcome, or an
// invalid future when there is nothing to write (nothing new, no
// DrawAhead) or a write is still under way. The idle moments call it; a
// file that cannot be written costs nothing but the cache.
std::shared_future<bool> SaveDrawnPictures();

// Where a command's picture comes from: "theme:<name>",
// "drawing:<file name without .svg>" or "strip:<colour stops>" (a colour
// map's or a look's colours); empty when it has none. Commands that
// show one picture answer the same text.
QString Source(int commandId);

// Every command the table names.
std::vector<int> Commands();

} // namespace IconRegistry
