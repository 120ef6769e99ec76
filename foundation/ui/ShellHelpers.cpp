/*
 * Wraps desktop services and builds the per-user freedesktop files. The two writers share one
 * path: the name passes IsPlainName, the content is assembled, and WriteAtomically stores it below
 * DataHome, creating folders on the way. For an application entry, DesktopExecLine quotes the
 * command and WriteUserDesktopEntry later escapes the result like any other value, so a caller
 * passes the quoted line on unchanged. The MIME helper programs are started detached, so their
 * outcome is not seen here.
 */
#include "foundation/ui/ShellHelpers.h"

#include "foundation/ui/MessageBoxes.h"
#include "platform/DesktopShell.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <cstring>

void ForceForegroundWindow(QWidget* window)
{
    if (!window)
        return;
    // Only the minimized bit is cleared, so a maximized window comes back maximized; show() alone
    // would leave it minimized.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

bool ShellOpen(const QString& path)
{
    if (path.isEmpty())
        return false;
    return DesktopShell::OpenLocalPath(path);
}

bool OpenFolderAndSelect(const QString& path)
{
    return DesktopShell::ShowItemInFolder(path);
}

void CopyTextToClipboard(QWidget* owner, const QString& text)
{
    Q_UNUSED(owner);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        ShowErrorMessage(u"Error opening clipboard");
        return;
    }
    clipboard->setText(text, QClipboard::Clipboard);
    // setText() returns no status, so the text is read back to notice a failure.
    if (clipboard->text(QClipboard::Clipboard) != text)
        ShowErrorMessage(u"Failed to copy text to clipboard");
}

// Backslashes are counted, not copied, until the next character shows whether they precede a
// quote. For example, a\\"b c" gives the single argument a\b c: two backslashes yield one, and the
// quote opens a group in which the blank is kept.
QStringList SplitCommandLineArgs(QStringView line)
{
    const auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool explicitEmpty = false;
    int backslashes = 0;
    qsizetype i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    for (; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            // Three backslashes before a quote give 3 / 2 = 1 backslash, and the remainder makes
            // the quote literal instead of toggling inQuotes.
            current += QString(backslashes / 2, u'\\');
            if (backslashes % 2) {
                current += u'"';
            } else {
                // Remembers a "" pair, which leaves nothing in `current` to show that an argument
                // was there. It matters only at the end of the line, as a blank after the pair
                // stores the empty argument anyway.
                if (inQuotes && current.isEmpty())
                    explicitEmpty = true;
                inQuotes = !inQuotes;
            }
            backslashes = 0;
        } else if (c == u'\\') {
            ++backslashes;
        } else {
            current += QString(backslashes, u'\\');
            backslashes = 0;
            if (isSpace(c) && !inQuotes) {
                args << current;
                current.clear();
                explicitEmpty = false;
                // Consumes the whole run of blanks, so that two blanks in a row do not produce an
                // empty argument.
                while (i + 1 < line.size() && isSpace(line[i + 1]))
                    ++i;
            } else {
                current += c;
            }
        }
    }
    current += QString(backslashes, u'\\');
    // Trailing blanks leave all three conditions false and add nothing. An unclosed quote still
    // yields its argument, even an empty one.
    if (!current.isEmpty() || inQuotes || explicitEmpty)
        args << current;
    return args;
}

namespace {

QString DataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// A plain file name: no separators, no "." or "..".
bool IsPlainName(const QString& name)
{
    // The name is appended to a folder path, so a separator or a dot name would lead to another
    // place.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString EscapeDesktopValue(const QString& value)
{
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    // Readers of desktop files skip blanks after the equals sign, so a leading one is written as
    // \s. This runs after the loop, which would otherwise double the backslash.
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

bool WriteAtomically(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Returning without commit() makes QSaveFile drop its temporary file, so an existing file at
    // `path` keeps its old content.
    if (f.write(bytes) != bytes.size())
        return false;
    return f.commit();
}

} // namespace

QString UserApplicationsFolder()
{
    return DataHome() + QStringLiteral("/applications");
}

QString DesktopExecLine(const QString& program, const QStringList& arguments)
{
    // Arguments with reserved characters are double-quoted, with ", `, $ and
    // \ escaped inside; the general value escaping then doubles backslashes.
    const auto quote = [](const QString& arg) {
        static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
        // An empty argument is written as "", as it would otherwise vanish between the separating
        // blanks.
        bool needs = arg.isEmpty();
        for (QChar c : arg)
            needs = needs || reserved.contains(c);
        if (!needs)
            return arg;
        // An argument a$b becomes "a\$b" here, and EscapeDesktopValue later stores it as "a\\$b".
        QString q = QStringLiteral("\"");
        for (QChar c : arg) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                q += u'\\';
            q += c;
        }
        return q + u'"';
    };
    QStringList parts{quote(program)};
    for (const QString& a : arguments)
        parts << (a.startsWith(u'%') && a.size() == 2 ? a : quote(a)); // field codes stay as they are
    return parts.join(u' ');
}

bool WriteUserDesktopEntry(const QString& fileName, const QList<QPair<QString, QString>>& keys)
{
    if (!IsPlainName(fileName) || !fileName.endsWith(QLatin1String(".desktop")))
        return false;
    QString text = QStringLiteral("[Desktop Entry]\n");
    for (const auto& [key, value] : keys) {
        // Either character would break the key=value line apart. The check comes before the write,
        // so one bad key leaves no file changed.
        if (key.isEmpty() || key.contains(u'=') || key.contains(u'\n'))
            return false;
        text += key + u'=' + EscapeDesktopValue(value) + u'\n';
    }
    return WriteAtomically(UserApplicationsFolder() + u'/' + fileName, text.toUtf8());
}

bool WriteUserMimePackage(const QString& name, const QByteArray& xml)
{
    if (!IsPlainName(name))
        return false;
    const QString mimeRoot = DataHome() + QStringLiteral("/mime");
    if (!WriteAtomically(mimeRoot + QStringLiteral("/packages/") + name + QStringLiteral(".xml"), xml))
        return false;
    // The result of the start is ignored: true means that the package file was written, not that
    // the database was updated.
    QProcess::startDetached(QStringLiteral("update-mime-database"), {mimeRoot});
    return true;
}

bool RemoveUserDataFile(const QString& relativePath)
{
    // Cleaning comes first so that the prefix tests see the real target: "applications/../../x"
    // becomes "../x" and is refused. The slash in the prefixes also refuses the bare folder
    // "applications".
    const QString clean = QDir::cleanPath(relativePath);
    if (clean.isEmpty() || clean.startsWith(u'/') || clean.startsWith(QLatin1String("..")) ||
        !(clean.startsWith(QLatin1String("applications/")) || clean.startsWith(QLatin1String("mime/packages/"))))
        return false;
    return QFile::remove(DataHome() + u'/' + clean);
}

bool SetUserDefaultApplication(const QString& desktopFileName, const QStringList& mimeTypes)
{
    if (!IsPlainName(desktopFileName) || mimeTypes.isEmpty())
        return false;
    for (const QString& m : mimeTypes)
        if (m.startsWith(u'-') || !m.contains(u'/'))
            return false; // never an option or something that is not a type
    return QProcess::startDetached(QStringLiteral("xdg-mime"),
                                   QStringList{QStringLiteral("default"), desktopFileName} + mimeTypes);
}
