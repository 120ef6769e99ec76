#pragma once
// Whether the desktop opens DICOM files with Quorvantis, making it so, and
// taking it back. The desktop's MIME defaults are the state: `xdg-mime`
// (started with an argument list, never through a shell) answers and sets
// them; taking the association back edits only the user's own
// $XDG_CONFIG_HOME/mimeapps.list, and only our entry in it.
//
// The calls start a short helper process and wait for it (a few tens of
// milliseconds, bounded by a timeout): call them from a background task or
// from a dialog the user just confirmed, not from a paint or timer path.

#include <QString>
#include <QStringList>

namespace desktop {

// The program's desktop entry id, as the MIME defaults name it.
inline constexpr char kDesktopEntryId[] = "quorvantis.desktop";
// The MIME type of DICOM ZIP archives (".dmz"), a kind of application/zip.
inline constexpr char kDmzMimeType[] = "application/x-quorvantis-dmz";

// The MIME type that stands for a file extension (".dcm" and ".dcm30" are
// both application/dicom). Empty for an extension the program does not open
// as a document; letter case counts, as it does for the importer.
QString MimeTypeForExtension(const QString& extension);

// The edits made to the lines of a mimeapps.list, kept apart from the file
// for testing. Drop: removes `entry` from the lists of `mimeType` in
// [Default Applications] and [Added Associations], dropping a line left
// empty; answers whether anything changed. SetDefault: makes `entry` the
// one default of `mimeType` in [Default Applications], adding the line or the
// section when missing. Every other line is kept verbatim.
bool DropEntryFromMimeAppsLines(QStringList& lines, const QString& mimeType, const QString& entry);
void SetDefaultInMimeAppsLines(QStringList& lines, const QString& mimeType, const QString& entry);

} // namespace desktop

// True when the desktop's default application for the extension's MIME type
// is our desktop entry. False for an extension without a type.
bool IsDefaultViewerForExtension(const QString& extension);

// Makes our desktop entry the default application of the extension's MIME
// type; with refreshShell also refreshes the desktop's association caches
// (RefreshShellAssociations). Failures are not reported: the next
// IsDefaultViewerForExtension tells.
void SetDefaultViewerForExtension(const QString& extension, bool refreshShell);

// Makes `entry` the default application of `mimeType` in the user's
// mimeapps.list when the list names none for it; every other line stays. For
// the program's own URL scheme: GIO ("gio open", the desktops built on it)
// finds a scheme's handler only through this list or a desktop-entry cache,
// and the per-user entries get no cache.
void SetDefaultApplicationIfUnset(const QString& mimeType, const QString& entry);

// Drops our desktop entry from the extension's MIME type in the user's
// mimeapps.list ([Default Applications] and [Added Associations]); every other
// entry, comment and line stays as it was. The file is replaced atomically, and
// left alone when it holds nothing of ours. ".dcm" and ".dcm30" share a type,
// so taking one back takes back both.
void RemoveExtensionAssociation(const QString& extension);

// Tells the desktop that associations changed. Desktops following the
// freedesktop rules watch mimeapps.list themselves, so there is nothing to
// send; the call marks where a change is complete.
void RefreshShellAssociations();
