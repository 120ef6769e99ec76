#pragma once
// Where Quorvantis keeps its files on this machine. Every folder is computed
// from the environment at the time of the call (tests change it per process).

#include <QString>

class AppFolders
{
public:
    // $XDG_CONFIG_HOME/Quorvantis: settings/settings.xml, templates/, profile.
    static QString ConfigFolder();
    // $XDG_CONFIG_HOME/Quorvantis/settings
    static QString SettingsFolder();
    // $XDG_CONFIG_HOME/Quorvantis/templates
    static QString TemplatesFolder();
    // $XDG_DATA_HOME/Quorvantis: received studies (pacs/), crash reports.
    static QString DataFolder();
    // $XDG_CACHE_HOME/Quorvantis: files the program can make again at any
    // time (pictures drawn once and kept for the next start).
    static QString CacheFolder();
    // $XDG_DATA_HOME and $XDG_CONFIG_HOME themselves (their defaults under
    // HOME when unset or relative): where the desktop keeps its entries,
    // MIME database and associations.
    static QString XdgDataHome();
    static QString XdgConfigHome();
    // The user's documents folder (the default database lives under it).
    static QString DocumentsFolder();
    // A folder only this user can enter (mode 0700), created on first use.
    // Empty when it cannot be made safe (exists with another owner, is a link).
    static QString PrivateTempFolder();
    // Read-only data shipped with the program: ../share/quorvantis beside the
    // installed executable, else the source tree's data/ folder.
    static QString ProgramDataFolder();

    // Creates the folder and its parents; true when it exists afterwards.
    static bool EnsureFolder(const QString& path);
    // Makes one folder that only this user can enter (mode 0700), or makes an
    // existing one so; false when the name is taken by something else (a link
    // planted there, another owner's folder), which is never followed.
    static bool EnsurePrivateFolder(const QString& path);
};
