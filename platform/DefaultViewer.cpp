#include "platform/DefaultViewer.h"

#include "platform/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace {

// xdg-mime is a small shell script; it answers in well under a second unless
// the system is stuck, and then we rather give up than hang.
constexpr int kHelperTimeoutMs = 5000;

const QString kDefaultSection = QStringLiteral("[Default Applications]");
const QString kAddedSection = QStringLiteral("[Added Associations]");

QString UserMimeAppsList()
{
    return AppFolders::XdgConfigHome() + QStringLiteral("/mimeapps.list");
}

// Runs a helper program with an argument list; its trimmed standard output, or
// a null string when it is missing, fails or does not finish in time.
QString RunHelper(const QString& program, const QStringList& arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return {};
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(executable, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kHelperTimeoutMs))
        return {};
    if (!process.waitForFinished(kHelperTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

bool IsSectionHeader(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'));
}

// The desktop ids listed for `mimeType` in one section of a mimeapps.list.
QStringList ListedEntries(const QStringList& lines, const QString& section, const QString& mimeType)
{
    QString current;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (IsSectionHeader(trimmed)) {
            current = trimmed;
            continue;
        }
        if (current != section)
            continue;
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq > 0 && trimmed.left(eq).trimmed() == mimeType)
            return trimmed.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return {};
}

QStringList ReadLines(const QString& path, bool* ok)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *ok = !file.exists();
        return {};
    }
    *ok = true;
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

bool WriteLinesAtomically(const QString& path, const QStringList& lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = lines.join(QLatin1Char('\n')).toUtf8();
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

namespace desktop {

QString MimeTypeForExtension(const QString& extension)
{
    if (extension == QLatin1String(".dcm") || extension == QLatin1String(".dcm30"))
        return QStringLiteral("application/dicom");
    if (extension == QLatin1String(".zip"))
        return QStringLiteral("application/zip");
    if (extension == QLatin1String(".dmz"))
        return QString::fromLatin1(kDmzMimeType);
    return {};
}

// Removes `entry` from the list of `mimeType` in the two association sections.
// A line left without entries is dropped; every other line is kept verbatim.
// Answers whether anything changed.
bool DropEntryFromMimeAppsLines(QStringList& lines, const QString& mimeType, const QString& entry)
{
    bool changed = false;
    QString current;
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (IsSectionHeader(trimmed)) {
            current = trimmed;
            out.append(line);
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if ((current != kDefaultSection && current != kAddedSection) || eq <= 0 ||
            trimmed.left(eq).trimmed() != mimeType) {
            out.append(line);
            continue;
        }
        const QStringList entries = trimmed.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QStringList kept;
        for (const QString& e : entries) {
            if (e.trimmed() != entry)
                kept.append(e.trimmed());
        }
        if (kept.size() == entries.size()) {
            out.append(line);
            continue;
        }
        changed = true;
        if (!kept.isEmpty())
            out.append(mimeType + QLatin1Char('=') + kept.join(QLatin1Char(';')) + QLatin1Char(';'));
    }
    if (changed)
        lines = out;
    return changed;
}

// Makes `entry` the first default of `mimeType`: the line of
// [Default Applications] is replaced, or added to that section, which is
// created at the end when missing.
void SetDefaultInMimeAppsLines(QStringList& lines, const QString& mimeType, const QString& entry)
{
    const QString newLine = mimeType + QLatin1Char('=') + entry + QLatin1Char(';');
    QString current;
    qsizetype sectionEnd = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (IsSectionHeader(trimmed)) {
            current = trimmed;
            if (current == kDefaultSection)
                sectionEnd = i + 1;
            continue;
        }
        if (current != kDefaultSection)
            continue;
        if (!trimmed.isEmpty())
            sectionEnd = i + 1;
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq > 0 && trimmed.left(eq).trimmed() == mimeType) {
            lines[i] = newLine;
            return;
        }
    }
    if (sectionEnd >= 0) {
        lines.insert(sectionEnd, newLine);
        return;
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (!lines.isEmpty())
        lines.append(QString());
    lines.append(kDefaultSection);
    lines.append(newLine);
    lines.append(QString());
}

} // namespace desktop

bool IsDefaultViewerForExtension(const QString& extension)
{
    const QString mimeType = desktop::MimeTypeForExtension(extension);
    if (mimeType.isEmpty())
        return false;
    const QString answer =
        RunHelper(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (answer == QLatin1String(desktop::kDesktopEntryId))
        return true;
    // The user's own choice also counts (and is all there is without
    // xdg-mime): xdg-mime passes over an entry whose Exec path it cannot split
    // (a quoted path with a blank in it), which the desktop still honours.
    bool ok = false;
    const QStringList entries = ListedEntries(ReadLines(UserMimeAppsList(), &ok), kDefaultSection, mimeType);
    return !entries.isEmpty() && entries.first().trimmed() == QLatin1String(desktop::kDesktopEntryId);
}

void SetDefaultViewerForExtension(const QString& extension, bool refreshShell)
{
    const QString mimeType = desktop::MimeTypeForExtension(extension);
    if (mimeType.isEmpty())
        return;
    const QString entry = QString::fromLatin1(desktop::kDesktopEntryId);
    if (RunHelper(QStringLiteral("xdg-mime"), {QStringLiteral("default"), entry, mimeType}).isNull()) {
        // Without xdg-mime, write the user's choice the way it would.
        bool ok = false;
        QStringList lines = ReadLines(UserMimeAppsList(), &ok);
        if (ok) {
            desktop::SetDefaultInMimeAppsLines(lines, mimeType, entry);
            WriteLinesAtomically(UserMimeAppsList(), lines);
        }
    }
    if (refreshShell)
        RefreshShellAssociations();
}

void SetDefaultApplicationIfUnset(const QString& mimeType, const QString& entry)
{
    const QString path = UserMimeAppsList();
    bool ok = false;
    QStringList lines = ReadLines(path, &ok);
    if (!ok || !ListedEntries(lines, kDefaultSection, mimeType).isEmpty())
        return;
    desktop::SetDefaultInMimeAppsLines(lines, mimeType, entry);
    WriteLinesAtomically(path, lines);
}

void RemoveExtensionAssociation(const QString& extension)
{
    const QString mimeType = desktop::MimeTypeForExtension(extension);
    if (mimeType.isEmpty())
        return;
    const QString path = UserMimeAppsList();
    bool ok = false;
    QStringList lines = ReadLines(path, &ok);
    if (!ok || lines.isEmpty())
        return;
    if (desktop::DropEntryFromMimeAppsLines(lines, mimeType, QString::fromLatin1(desktop::kDesktopEntryId)))
        WriteLinesAtomically(path, lines);
}

void RefreshShellAssociations()
{
    // Desktops watch mimeapps.list and the applications folders themselves.
    // A desktop-entry cache (update-desktop-database) in the user's folder
    // is deliberately not built: xdg-mime would then answer our entry as the
    // default for every type it lists, chosen or not, and a removed
    // association would seem to stay.
}
