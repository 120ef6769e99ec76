#pragma once
// The texts of the program's desktop entries and MIME package, for the
// installed program (written at build time by qv_desktop_entries) and for the
// per-user copies a start keeps up to date. Qt Core only.

#include <QString>

namespace desktop {

inline constexpr char kUrlEntryId[] = "quorvantis-url.desktop";
inline constexpr char kMimePackageName[] = "quorvantis.xml";

// `path` as one argument of an Exec line, by the Desktop Entry rules: quoted
// when it holds a reserved character, with '"', '`', '$' and '\' escaped
// inside the quotes, then the string escape of the file applied, and '%'
// doubled.
QString ExecArgument(const QString& path);

// The text of the two desktop entries for the executable at `executable`,
// and of the MIME package.
QString DocumentEntryText(const QString& executable);
QString UrlEntryText(const QString& executable);
QString MimePackageText();

// The Exec value of a desktop entry file; empty when it has none.
QString ExecLineOf(const QString& desktopFile);

} // namespace desktop
