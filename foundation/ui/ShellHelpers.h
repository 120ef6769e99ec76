#pragma once
// The desktop around the program: bringing a window to the front, opening a
// file or folder the program wrote, showing a file in its folder, the
// clipboard, splitting a command line, and the per-user
// freedesktop files that associate the program with file types and its URL
// scheme. No shell command line is ever built; nothing here changes the
// files or access rights of another user.

#include "foundation/FileUtils.h" // GetErrorMessage

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

class QWidget;

void ForceForegroundWindow(QWidget* window);

// Opens a local file or folder with its default application; false for an
// empty path or when nothing handled it. UI thread.
bool ShellOpen(const QString& path);
// Opens the file manager on the folder of `path` with the item selected
// (the folder alone when no file manager answers); false for an empty or
// missing path. UI thread.
bool OpenFolderAndSelect(const QString& path);

// Copies plain text to the clipboard; reports a failure in a message box.
void CopyTextToClipboard(QWidget* owner, const QString& text);

// Splits a command line: blanks, tabs and line ends separate arguments;
// double quotes group; 2n backslashes before a quote give n backslashes,
// 2n+1 give n and a literal quote; other backslashes are literal; "" alone
// is one empty argument.
QStringList SplitCommandLineArgs(QStringView line);

// --- Per-user desktop integration (freedesktop) -----------------------------

// $XDG_DATA_HOME/applications (created on demand).
QString UserApplicationsFolder();
// Quotes a program and its arguments for a desktop entry's Exec key.
QString DesktopExecLine(const QString& program, const QStringList& arguments);
// Writes $XDG_DATA_HOME/applications/<fileName> with the [Desktop Entry]
// keys in order (values escaped; Exec taken as given, see DesktopExecLine).
// The write is atomic. False on an invalid name or a write error.
bool WriteUserDesktopEntry(const QString& fileName, const QList<QPair<QString, QString>>& keys);
// Writes $XDG_DATA_HOME/mime/packages/<name>.xml and refreshes the user's
// MIME database in the background.
bool WriteUserMimePackage(const QString& name, const QByteArray& xml);
// Removes a file written by the two functions above; false when it was not
// there. `relativePath` is "applications/x.desktop" or "mime/packages/x.xml".
bool RemoveUserDataFile(const QString& relativePath);
// Makes the desktop entry the user's default for the MIME types (xdg-mime,
// started with an argument list, not waited for). False when it cannot start.
bool SetUserDefaultApplication(const QString& desktopFileName, const QStringList& mimeTypes);
