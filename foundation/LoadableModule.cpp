/*
 * Finds a shared library on disk, opens it with dlopen and remembers the outcome for each pair of
 * file and entry. LoadModuleEntry answers from g_lookups when it can and otherwise runs Load over
 * the paths from Candidates; CheckModuleTable judges the table that the entry returned. g_mutex
 * guards the cache and the test folder and stays locked while loading, so threads asking for the
 * same entry share one attempt. Failures are cached as well and give the same text again.
 */
#include "foundation/LoadableModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

struct Lookup {
    void* address = nullptr;
    QString error;
};

std::mutex g_mutex;
QHash<QString, Lookup> g_lookups; // by "file entry"
QString g_testFolder;

QStringList Candidates(const QString& fileName)
{
    if (!g_testFolder.isEmpty())
        return {g_testFolder + QLatin1Char('/') + fileName};
    QStringList paths;
    // /proc/self/exe rather than the application object: batch runs and
    // tests may ask before one exists, or without one.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // An executable at /opt/q/bin/app leads to /opt/q/lib/quorvantis/; cleanPath folds the ".."
    // away as text.
    if (!executable.isEmpty())
        paths << QDir::cleanPath(QFileInfo(executable).absolutePath() + QStringLiteral("/../lib/quorvantis/") +
                                 fileName);
    paths << QStringLiteral(QV_MODULE_BUILD_DIR "/") + fileName;
    return paths;
}

Lookup Load(const QString& fileName, const char* entry)
{
    Lookup result;
    QString reasons;
    for (const QString& path : Candidates(fileName)) {
        if (!QFileInfo::exists(path))
            continue;
        // Bound lazily, as the program's own libraries are: binding every
        // symbol of FFmpeg's hundred libraries up front costs more than the
        // mapping. The modules are built with the program, against the
        // same libraries.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            // Each failing candidate overwrites the reason, so the error reports the last one that
            // existed but did not serve.
            reasons = QString::fromLocal8Bit(why ? why : "unknown reason");
            continue;
        }
        result.address = dlsym(handle, entry);
        if (result.address)
            return result;
        reasons = QStringLiteral("%1 has no entry %2").arg(path, QLatin1String(entry));
    }
    if (reasons.isEmpty())
        reasons = QStringLiteral("not found in %1").arg(Candidates(fileName).join(QStringLiteral(", ")));
    result.error = QStringLiteral("The program part %1 could not be loaded: %2").arg(fileName, reasons);
    return result;
}

} // namespace

void* LoadModuleEntry(const char* fileName, const char* entry, QString* error)
{
    const QString name = QString::fromLatin1(fileName);
    const QString key = name + QLatin1Char(' ') + QLatin1String(entry);
    std::lock_guard lock(g_mutex);
    auto it = g_lookups.find(key);
    if (it == g_lookups.end())
        it = g_lookups.insert(key, Load(name, entry));
    if (!it->address && error)
        *error = it->error;
    return it->address;
}

const void* CheckModuleTable(const char* fileName, const void* table, bool entryFound, int version, QString why,
                             QString* error)
{
    // Only the leading int is read here, so a table of another shape is refused before its other
    // members are used. When no entry was found, the caller's `why` is kept.
    if (entryFound && (!table || *static_cast<const int*>(table) != version)) {
        why =
            QStringLiteral("The program part %1 belongs to another build of the program").arg(QLatin1String(fileName));
        table = nullptr;
    }
    if (!table) {
        // Shared by all callers: the line on stderr appears once per file name, while `error` is
        // filled on every failure.
        static std::mutex saidMutex;
        static QSet<QString> said;
        std::lock_guard lock(saidMutex);
        if (!said.contains(QLatin1String(fileName))) {
            said.insert(QLatin1String(fileName));
            std::fprintf(stderr, "%s\n", qPrintable(why));
        }
        if (error)
            *error = why;
    }
    return table;
}

void SetModuleFolderForTests(const QString& folder)
{
    std::lock_guard lock(g_mutex);
    g_testFolder = folder;
    // Without this, answers found under the previous folder would still be given. Libraries
    // already opened stay mapped.
    g_lookups.clear();
}
