/*
 * Computes the per-user paths from the environment and creates folders on request. The config,
 * data and cache getters share one lookup with a fallback under the home folder and only build a
 * string, so nothing exists on disk until EnsureFolder is called. PrivateTempFolder, in contrast,
 * creates what it returns.
 */
#include "platform/AppFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProduct = QStringLiteral("Quorvantis");

QString XdgFolder(const char* variable, const QString& fallbackUnderHome)
{
    const QByteArray value = qgetenv(variable);
    // Relative values are invalid by the XDG rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(value)))
        return QDir::cleanPath(QString::fromLocal8Bit(value));
    // Cleaning drops a trailing slash so that callers can append their own: XDG_CACHE_HOME=/var/c/
    // yields /var/c, and CacheFolder() /var/c/Quorvantis.
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackUnderHome);
}

} // namespace

QString AppFolders::ConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + QLatin1Char('/') + kProduct;
}

QString AppFolders::SettingsFolder()
{
    return ConfigFolder() + QStringLiteral("/settings");
}

QString AppFolders::TemplatesFolder()
{
    return ConfigFolder() + QStringLiteral("/templates");
}

QString AppFolders::DataFolder()
{
    return XdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QLatin1Char('/') + kProduct;
}

QString AppFolders::CacheFolder()
{
    return XdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache")) + QLatin1Char('/') + kProduct;
}

QString AppFolders::XdgDataHome()
{
    return XdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString AppFolders::XdgConfigHome()
{
    return XdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString AppFolders::DocumentsFolder()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath() + QStringLiteral("/Documents");
    return QDir::cleanPath(docs);
}

QString AppFolders::PrivateTempFolder()
{
    // The user id keeps accounts that share one temp folder apart: user 1000 gets quorvantis-1000.
    const QString path = QDir::tempPath() + QStringLiteral("/quorvantis-") + QString::number(::getuid());
    return EnsurePrivateFolder(path) ? path : QString();
}

bool AppFolders::EnsurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing name is no failure yet, as the checks below decide on it. Parents are not
    // created, so a missing one returns false.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {
    };
    // lstat: a symbolic link planted under that name by someone else is refused.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // An existing folder with mode 0755 is tightened here; one already at 0700 skips the chmod.
    return (st.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QString AppFolders::ProgramDataFolder()
{
    // applicationDirPath() needs the application object, so earlier calls get the source tree's
    // folder.
    if (QCoreApplication::instance()) {
        const QString installed =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quorvantis"));
        if (QFileInfo(installed).isDir())
            return installed;
    }
    return QStringLiteral(QV_SOURCE_DIR "/data");
}

bool AppFolders::EnsureFolder(const QString& path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}
