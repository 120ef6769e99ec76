/*
 * Keeps per-user values in an INI file through one shared QSettings object. Reads sync first, to
 * pick up what another process wrote; writes sync afterwards and report whether that worked. The
 * getters and writers hold the mutex from start to end, and the helpers Store and SyncOk rely on
 * their caller holding it.
 */
#include "platform/Profile.h"

#include "platform/AppFolders.h"

#include <QSettings>

#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;

QString KeyOf(const QString& section, const QString& entry)
{
    // QSettings puts keys without a group into [General].
    return section.isEmpty() ? entry : section + QLatin1Char('/') + entry;
}

// One settings object per process; QSettings is reentrant but not thread-safe,
// hence the mutex around every use.
QSettings& Store()
{
    static std::unique_ptr<QSettings> settings;
    // Worked out at each call, so a changed config folder gets a new settings object; the
    // reference returned is good only while the lock is held.
    const QString path = ProfileFilePath();
    if (!settings || settings->fileName() != path)
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return *settings;
}

bool SyncOk(QSettings& s)
{
    // sync() returns nothing, so a failed write shows only in status().
    s.sync();
    return s.status() == QSettings::NoError;
}

} // namespace

QString ProfileFilePath()
{
    return AppFolders::ConfigFolder() + QStringLiteral("/profile.ini");
}

int GetProfileInt(const QString& section, const QString& entry, int defaultValue)
{
    std::lock_guard lock(g_mutex);
    QSettings& s = Store();
    s.sync();
    bool ok = false;
    // A missing entry and a text that is no number both give the default: "12" answers 12, "abc"
    // the default.
    const int value = s.value(KeyOf(section, entry)).toInt(&ok);
    return ok ? value : defaultValue;
}

bool WriteProfileInt(const QString& section, const QString& entry, int value)
{
    std::lock_guard lock(g_mutex);
    if (!AppFolders::EnsureFolder(AppFolders::ConfigFolder()))
        return false;
    QSettings& s = Store();
    s.setValue(KeyOf(section, entry), value);
    return SyncOk(s);
}

QString GetProfileString(const QString& section, const QString& entry, const QString& defaultValue)
{
    std::lock_guard lock(g_mutex);
    QSettings& s = Store();
    s.sync();
    const QVariant v = s.value(KeyOf(section, entry));
    // An entry stored as an empty string is valid and is returned; only a missing one gives the
    // default.
    return v.isValid() ? v.toString() : defaultValue;
}

bool WriteProfileString(const QString& section, const QString& entry, const QString& value)
{
    std::lock_guard lock(g_mutex);
    if (!AppFolders::EnsureFolder(AppFolders::ConfigFolder()))
        return false;
    QSettings& s = Store();
    s.setValue(KeyOf(section, entry), value);
    return SyncOk(s);
}

bool WriteProfileEntries(const QString& section, const QList<QPair<QString, QVariant>>& entries)
{
    std::lock_guard lock(g_mutex);
    if (!AppFolders::EnsureFolder(AppFolders::ConfigFolder()))
        return false;
    QSettings& s = Store();
    for (const auto& [entry, value] : entries)
        s.setValue(KeyOf(section, entry), value);
    return SyncOk(s);
}
