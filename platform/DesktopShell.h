#pragma once
// The desktop's file manager and default applications, reached without a
// shell command line: local files and folders open through the desktop's
// URL handlers, and "show in folder" asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems), falling back to opening the
// containing folder when no file manager answers.

#include <QString>

class DesktopShell
{
public:
    // Opens a local file or folder with its default application. False for
    // an empty path or when no handler accepted it.
    static bool OpenLocalPath(const QString& path);

    // Opens the folder holding `path` with the item selected. The D-Bus call
    // does not block: when the file manager does not answer, the folder is
    // opened instead. False for an empty or missing path.
    static bool ShowItemInFolder(const QString& path);
};
