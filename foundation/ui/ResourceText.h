#pragma once
// Texts and the application icon from the program's resources.

#include <QIcon>
#include <QString>

// The string-table text of `id`; "String not found!!!" when it has none.
// Never fails; safe from any thread.
QString LoadResString(unsigned id);

// The application icon (resource 128); `size` > 0 picks a square pixmap size.
QIcon AppIcon();
QPixmap AppIconPixmap(int size);
