#pragma once
// The theme icons' pictures as the icon registry drew them, kept in one file
// of the user's cache folder, so that a later start reads them on a helper
// thread instead of drawing them from the theme's SVG files on the
// user-interface thread. The file carries one key naming everything a theme
// picture is drawn from; a file under another key, or one that cannot be
// read whole, answers nothing, and the pictures are drawn as without it.
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace ThemePictureCache {

// What Qt draws the theme pictures of this process from, as it answers it on
// the user-interface thread (where alone it may be asked).
struct Settings {
    QString qtVersion;
    QString themeName;
    QString fallbackThemeName;
    QStringList searchPaths;
    // The style and the palette draw the disabled and selected forms of the
    // coloured icons.
    QString styleName;
    QByteArray palette;
    // The program file that holds our own drawing code (the recolouring of
    // the monochrome icons): a new build draws afresh.
    QString program;

    // The settings of now (user-interface thread only).
    static Settings Current();
};

// The colours of the application palette of now, as Settings::palette holds them.
QByteArray PaletteColours();

// The file's key for `settings`: the settings themselves, the time and size
// of the program file, and of each index.theme and icon-theme.cache of the
// theme, its fallback and the themes their index.theme files inherit, in
// every search path. Any thread: reads the files' attributes and the themes'
// index.theme files, never Qt's icon loader.
QByteArray Key(const Settings& settings);

// $XDG_CACHE_HOME/Quorvantis/toolbar-pictures.cache
QString File();

// Pictures by the registry's key of a picture drawn ahead.
using Pictures = QHash<QString, QImage>;

// The pictures `file` holds under `key`; nullopt when the file is missing,
// unreadable, holds another key, or is damaged or cut short.
std::optional<Pictures> Read(const QString& file, const QByteArray& key);

// Replaces `file` (through a temporary file renamed into place, its folder
// made first) with `pictures` under `key`; false when it cannot be written,
// in which case no file is left half written.
bool Write(const QString& file, const QByteArray& key, const Pictures& pictures);

} // namespace ThemePictureCache
