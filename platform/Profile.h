#pragma once
// Per-user profile: small values that belong to this user and this machine
// (window state, last folders, "do not show again" choices, dates of the last
// checks). Kept as an INI file under $XDG_CONFIG_HOME/Quorvantis.
//
// An empty section name stores the entry at the top level of the file.
// All functions are thread-safe and write through to disk at once, so a
// second process sees a value as soon as the call returns.

#include <QString>

int GetProfileInt(const QString& section, const QString& entry, int defaultValue);
bool WriteProfileInt(const QString& section, const QString& entry, int value);
QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue = QString());
bool WriteProfileString(const QString& section, const QString& entry, const QString& value);

// Full path of the profile file; created on first write.
QString ProfileFilePath();
