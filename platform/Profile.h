#pragma once
// Per-user profile: small values that belong to this user and this machine
// (window state, last folders, "do not show again" choices, dates of the last
// checks). Kept as an INI file under $XDG_CONFIG_HOME/Quorvantis.
//
// An empty section name stores the entry at the top level of the file.
// All functions are thread-safe and write through to disk at once, so a
// second process sees a value as soon as the call returns.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

int GetProfileInt(const QString& section, const QString& entry, int defaultValue);
bool WriteProfileInt(const QString& section, const QString& entry, int value);
QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue = QString());
bool WriteProfileString(const QString& section, const QString& entry, const QString& value);
// Several entries of one section at once, with one write of the file (each
// call above writes it once); the values are strings or numbers.
bool WriteProfileEntries(const QString& section, const QList<QPair<QString, QVariant>>& entries);

// Full path of the profile file; created on first write.
QString ProfileFilePath();
