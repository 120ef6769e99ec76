#pragma once
// The desktop's file manager and default applications, reached without a
// shell command line: local files and folders open through the desktop's
// URL handlers, and "show in folder" asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems), falling back to opening the
// containing folder when no file manager answers.
//
// The program's own desktop entry offers it for folders, ZIP archives and
// pictures, so the desktop may answer a folder with this program. Before a
// path is handed on, the desktop's default application for its type is
// asked for (`xdg-mime query default`, run without waiting for it): when it
// is this program or there is none, nothing is started and the unopened
// notice names the path instead.

#include <QString>

#include <functional>
#include <optional>

class DesktopShell
{
public:
    // Opens a local file or folder with its default application. False for
    // an empty path; otherwise the desktop is asked and the path opened, or
    // the unopened notice told, once it has answered.
    static bool OpenLocalPath(const QString& path);

    // Opens the folder holding `path` with the item selected. The D-Bus call
    // does not block: when the file manager does not answer, the folder is
    // opened instead. False for an empty or missing path.
    static bool ShowItemInFolder(const QString& path);

    // Told, on the UI thread, the absolute path of a file or folder that was
    // not opened because no program other than this one handles its type
    // (`folder`: it is a folder). Installed by the window layer.
    using UnopenedNotice = std::function<void(const QString& path, bool folder)>;
    static void SetUnopenedNotice(UnopenedNotice notice);

    // Answers the desktop entry id of the default application of a MIME type
    // (empty: none; nothing: the desktop could not be asked) by calling
    // `done`, now or later on the UI thread. The default asks xdg-mime; tests
    // that stand in for the desktop replace it (an empty query restores it).
    using HandlerAnswer = std::function<void(std::optional<QString> entry)>;
    using HandlerQuery = std::function<void(const QString& mimeType, HandlerAnswer done)>;
    static void SetHandlerQuery(HandlerQuery query);
};
