#pragma once
// The application icon (resource IDR_MAINFRAME) for window icons and the
// message boxes. UI thread only: the answers are pixmaps.

#include <QIcon>
#include <QPixmap>

QIcon AppIcon();
// A square pixmap of `size` pixels.
QPixmap AppIconPixmap(int size);
