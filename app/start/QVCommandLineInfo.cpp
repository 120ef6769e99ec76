/*
 * Turns the arguments of one start, or the pairs of a link, into fields that say what to open or
 * run. Both ways end in ParseOption, which relies on m_strLastSwitch: a switch sets it and later
 * values are stored by it, so arguments must come in their order. Parsing adds to what the object
 * already holds, so a separate command line needs a fresh object. Words are stored unchecked and
 * paths unresolved; codes and absolute paths are worked out when asked for.
 */
#include "app/start/QVCommandLineInfo.h"

#include "foundation/StringUtils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

const QString kScheme = QStringLiteral("quorvantis://");

// The format words by their codes (ParseFormat).
const char* const kFormatNames[] = {"jpeg", "png", "bmp", "gif", "tiff", "wmf", "wmv", "avi", "mp4", "txt", "csv"};

bool Is(const QString& text, const char* name)
{
    return text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Drops the run of quote characters at the end, then the one at the start.
QString TrimQuotes(QString text)
{
    auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    qsizetype end = text.size();
    while (end > 0 && isQuote(text.at(end - 1)))
        --end;
    text.truncate(end);
    qsizetype start = 0;
    while (start < text.size() && isQuote(text.at(start)))
        ++start;
    return text.mid(start);
}

// Switches whose values are paths.
bool IsPathSwitch(const QString& name)
{
    // These names must match the path switches of ParseOption; ValueOfLink looks on the disk only
    // for their values.
    return Is(name, "fd") || Is(name, "in") || Is(name, "out") || Is(name, "database");
}

QString TrimChar(QString text, QChar c)
{
    while (text.endsWith(c))
        text.chop(1);
    while (text.startsWith(c))
        text.remove(0, 1);
    return text;
}

} // namespace

void CQVCommandLineInfo::ParseArguments(const QStringList& arguments, const QString& workingFolder)
{
    // Set before the loop because ValueOfLink already resolves paths while a link is being parsed.
    m_workingFolder = workingFolder.isEmpty() ? QDir::currentPath() : workingFolder;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool last = i + 1 == arguments.size();
        if (argument.startsWith(QLatin1Char('-')))
            ParseParam(argument.mid(1), true, last);
        else
            ParseParam(argument, false, last);
    }
}

void CQVCommandLineInfo::ParseParam(const QString& param, bool isSwitch, bool /*last*/)
{
    if (!isSwitch && !param.isEmpty())
        m_bHasPlainArgument = true;
    if (param.left(kScheme.size()).compare(kScheme, Qt::CaseInsensitive) == 0) {
        ParseUrl(param);
        return;
    }
    const bool taken = ParseOption(param, isSwitch);
    // Stores the argument itself, not the copy ParseOption trimmed, so quotes that are part of a
    // file name stay.
    if (!isSwitch && !taken && !param.isEmpty())
        m_files << param;
}

void CQVCommandLineInfo::ParseUrl(const QString& url)
{
    m_bFromUrl = true;
    // Only the scheme written in lower case is removed: a capitalised one
    // stays in front of the first key, which then matches nothing.
    QString text = url;
    text.remove(kScheme);
    text = TrimChar(text, QLatin1Char('/'));
    const QByteArray bytes = text.toUtf8();
    for (const std::string& piece : SplitQueryPairs(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
        // A value pair goes to the switch named by the param pair before it. The answer of
        // ParseOption is ignored here, so a value that no switch takes is dropped and never
        // becomes a file.
        const auto [rawKey, rawValue] = SplitKeyValue(piece);
        const QString key = UrlDecode(rawKey);
        if (Is(key, "param")) {
            ParseOption(UrlDecode(rawValue), true);
        } else if (Is(key, "value")) {
            // Slashes are part of the path and stay.
            QString value = TrimChar(ValueOfLink(rawValue), QLatin1Char('"'));
            value = TrimChar(value, QLatin1Char('\''));
            ParseOption(value, false);
        }
    }
}

// A '+' in a link reads as a blank, as in a form. A link that gives a path
// as it stands (written by hand, "gio open" and xdg-open hand it over
// unchanged) keeps its '+' when only the path with '+' exists.
QString CQVCommandLineInfo::ValueOfLink(const std::string& raw) const
{
    const QString value = UrlDecode(raw);
    // Other switches take plain words, for which there is nothing on the disk to compare, so the
    // blank reading stands.
    if (raw.find('+') == std::string::npos || !IsPathSwitch(m_strLastSwitch))
        return value;
    // Writing each '+' as "%2B" makes the same decoder give back a real '+': "/a+b" decodes to "/a
    // b" in value and to "/a+b" in kept.
    std::string literal;
    for (const char c : raw)
        literal += c == '+' ? std::string("%2B") : std::string(1, c);
    const QString kept = UrlDecode(literal);
    // Trims quotes and resolves the path first, so that the test sees the file ParseOption and
    // ResolvePath will lead to.
    const auto exists = [this](const QString& path) { return QFileInfo::exists(ResolvePath(TrimQuotes(path))); };
    // When both paths exist, or neither does, as with an output folder still to be made, the blank
    // reading wins.
    return !exists(value) && exists(kept) ? kept : value;
}

bool CQVCommandLineInfo::ParseOption(QString text, bool isSwitch)
{
    text = TrimQuotes(text);
    if (isSwitch) {
        // Unknown names are remembered too, which ends the claim of the switch before: in "-in a
        // -other b" the word b is a file to open. Of several operation switches the last one wins.
        m_strLastSwitch = text;
        if (Is(text, "fd"))
            m_nOperation = OpFd;
        else if (Is(text, "fullscreen"))
            m_bFullScreen = true;
        else if (Is(text, "scanAndCopy"))
            m_nOperation = OpScanAndCopy;
        else if (Is(text, "scanCDAndCopy")) {
            m_nOperation = OpScanCDAndCopy;
            // Replaces an earlier "in" folder, and a later "in" value replaces the drives in turn.
            m_inPaths = GetOpticalDrives();
        } else if (Is(text, "showUI"))
            m_bShowUI = true;
        else if (Is(text, "scanAndConvert"))
            m_nOperation = OpScanAndConvert;
        else if (Is(text, "anonymize"))
            m_nOperation = OpAnonymize;
        else if (Is(text, "pacsTagValue") || Is(text, "pacsAETitle") || Is(text, "pacsServer"))
            m_nOperation = OpPacsQuery;
        else if (Is(text, "importToDabase")) // the switch is spelled so
            m_nOperation = OpImportToDatabase;
        else if (Is(text, "copyFiles"))
            m_bCopyFiles = true;
        else if (Is(text, "scanAndConvertToDicom"))
            m_nOperation = OpScanAndConvertToDicom;
        return false;
    }

    // The last switch stays in force after its first value. "fd" collects them all, whereas "-out
    // a b" leaves b in m_strOut and opens no file.
    const QString& last = m_strLastSwitch;
    if (Is(last, "fd"))
        m_fdPaths << text;
    else if (Is(last, "in"))
        m_inPaths = QStringList{text};
    else if (Is(last, "out"))
        m_strOut = text;
    else if (Is(last, "format"))
        m_strFormat = text;
    else if (Is(last, "overlay"))
        m_strOverlay = text;
    else if (Is(last, "pacsTagValue")) {
        // The first value is the tag and the next its value; a third overwrites the value.
        if (m_strPacsTag.isEmpty())
            m_strPacsTag = text;
        else
            m_strPacsValue = text;
    } else if (Is(last, "pacsAETitle"))
        m_strPacsAETitle = text;
    else if (Is(last, "pacsServer"))
        m_strPacsServer = text;
    else if (Is(last, "database"))
        m_strDatabase = text;
    else
        return false;
    return true;
}

int CQVCommandLineInfo::ParseFormat() const
{
    // The position in kFormatNames is the code, so a new word belongs at the end; inserting one
    // earlier would renumber those after it. "GIF" gives 3.
    for (int i = 0; i < int(std::size(kFormatNames)); ++i)
        if (Is(m_strFormat, kFormatNames[i]))
            return i;
    return 0;
}

bool CQVCommandLineInfo::IsKnownFormat() const
{
    // ParseFormat answers 0 for these as well as for a typing error, so only this check tells them
    // apart.
    if (m_strFormat.isEmpty() || Is(m_strFormat, "jpg") || Is(m_strFormat, "tif"))
        return true;
    return std::any_of(std::begin(kFormatNames), std::end(kFormatNames),
                       [this](const char* name) { return Is(m_strFormat, name); });
}

QString CQVCommandLineInfo::FormatWords()
{
    QStringList words;
    for (const char* name : kFormatNames)
        words << QLatin1String(name);
    // Taken off before the join so that "or" stands in place of the last comma; the table must not
    // be empty.
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

int CQVCommandLineInfo::ParseOverlay() const
{
    if (Is(m_strOverlay, "anonymous"))
        return 1;
    if (Is(m_strOverlay, "none"))
        return 2;
    // Covers "all" and a missing switch as well.
    return 0;
}

QString CQVCommandLineInfo::ResolvePath(const QString& path) const
{
    // An empty path stays empty; resolving it would turn "nothing given" into the working folder.
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    // The fallback serves an object filled through ParseParam or ParseOption without
    // ParseArguments.
    const QString base = m_workingFolder.isEmpty() ? QDir::currentPath() : m_workingFolder;
    return QDir(base).absoluteFilePath(path);
}

QStringList CQVCommandLineInfo::FilesToOpen() const
{
    QStringList paths;
    for (const QString& file : m_files)
        paths << ResolvePath(file);
    return paths;
}

QStringList CQVCommandLineInfo::FdPathsToOpen() const
{
    QStringList paths;
    for (const QString& path : m_fdPaths)
        paths << ResolvePath(path);
    return paths;
}
