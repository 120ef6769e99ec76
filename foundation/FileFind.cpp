/*
 * Reads a folder through one open directory stream and keeps two entries: the current one, which
 * the getters answer from, and the one read ahead. FindFile opens the stream and fills only the
 * read-ahead entry, so FindNextFile must run before a getter is asked. The listings run this loop
 * through ForEachEntry and filter by kind and name, and the numbering functions work on the sorted
 * numbers taken from those listings. A folder that cannot be opened yields no entries, just as an
 * empty one does.
 */
#include "foundation/FileFind.h"

#include "foundation/AsideFiles.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

// What one look at a name found. ReadAhead builds a fresh one for each name, so whatever could not
// be examined stays false or 0. For a link, `directory` stays false even when its target is a
// folder.
struct FileFind::Entry {
    QString name;
    bool directory = false;
    bool symlink = false;
    bool linkToDirectory = false;
    bool regularFile = false; // itself or through a link
    bool readOnly = false;
    qint64 length = 0;
};

namespace {

bool IsDotsName(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

bool MatchOne(QStringView name, QStringView wildcard)
{
    // Iterative glob with backtracking on the last '*'.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    // A '*' first stands for nothing; each later mismatch goes back to it and lets it take one
    // more character. "*b.dcm" against "a1b.dcm": 'b' fails on 'a', then on '1', then matches, and
    // the rest follows. Only the last '*' needs remembering, since an earlier one has already
    // found its place.
    while (n < name.size()) {
        // Tested before the plain comparison, so that a '*' in the name itself cannot use up the
        // wildcard as an ordinary letter.
        if (p < wildcard.size() && wildcard[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < wildcard.size() &&
                   (wildcard[p] == QLatin1Char('?') || wildcard[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up; stars left over match nothing, so "scan*" accepts "scan". Anything else
    // left in the wildcard makes the match fail.
    while (p < wildcard.size() && wildcard[p] == QLatin1Char('*'))
        ++p;
    return p == wildcard.size();
}

bool MatchWildcard(const QString& name, QStringView wildcard)
{
    if (wildcard == QLatin1String("*.*") || wildcard == QLatin1String("*"))
        return true;
    if (MatchOne(name, wildcard))
        return true;
    // "name.*" also matches a name without an extension.
    if (wildcard.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')))
        return MatchOne(name, wildcard.chopped(2));
    return false;
}

// "img-12-3" gives 12. A name without '-' gives 0, which SortedNumbers drops.
std::uint32_t NumberOfName(const QString& name)
{
    const QStringList pieces = name.split(QLatin1Char('-'));
    if (pieces.size() < 2)
        return 0;
    return static_cast<std::uint32_t>(LeadingInt(pieces[1]));
}

std::vector<std::uint32_t> SortedNumbers(const QStringList& paths, bool folders)
{
    // The set leaves the numbers ascending and without repeats; GetFreeFileNumber walks them in
    // that order and the last-number functions take the final one as the largest.
    std::set<std::uint32_t> numbers;
    for (const QString& path : paths) {
        const QString name = folders ? GetFileNamePart(RemoveTrailingBackslash(path)) : GetFileTitlePart(path);
        const std::uint32_t number = NumberOfName(name);
        if (number != 0)
            numbers.insert(number);
    }
    return {numbers.begin(), numbers.end()};
}

// The pieces of a ';' list, trimmed, empty ones dropped; an empty list when
// any piece matches every name.
QStringList SplitWildcards(const QString& pattern)
{
    // An empty result means every name, also for a text of nothing but separators. MatchesAny
    // answers false for an empty list, so callers test for emptiness first.
    QStringList pieces;
    for (const QString& piece : SplitString(pattern, QLatin1Char(';'), true)) {
        if (piece == QLatin1String("*") || piece == QLatin1String("*.*"))
            return {};
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces;
}

bool MatchesAny(const QString& name, const QStringList& wildcards)
{
    for (const QString& wildcard : wildcards)
        if (MatchWildcard(name, wildcard))
            return true;
    return false;
}

} // namespace

bool MatchesWildcard(const QString& name, const QString& pattern)
{
    const QStringList wildcards = SplitWildcards(pattern);
    return wildcards.isEmpty() || MatchesAny(name, wildcards);
}

FileFind::FileFind() : m_current(std::make_unique<Entry>()), m_next(std::make_unique<Entry>()) {}

FileFind::~FileFind()
{
    Close();
}

void FileFind::Close()
{
    if (m_dir) {
        ::closedir(static_cast<DIR*>(m_dir));
        // Null marks the search as ended: FindNextFile stops on it, and a second Close does
        // nothing.
        m_dir = nullptr;
    }
}

QString FileFind::GetFileName() const
{
    return m_current->name;
}

QString FileFind::GetFilePath() const
{
    return JoinPath(m_root, m_current->name);
}

QString FileFind::GetFileTitle() const
{
    return GetFileTitlePart(m_current->name);
}

QString FileFind::GetRoot() const
{
    return WithTrailingBackslash(m_root);
}

bool FileFind::IsDots() const
{
    return IsDotsName(m_current->name);
}

bool FileFind::IsNextDots() const
{
    return IsDotsName(m_next->name);
}

bool FileFind::IsDirectory() const
{
    return m_current->directory;
}

bool FileFind::IsSymLink() const
{
    return m_current->symlink;
}

bool FileFind::IsLinkToDirectory() const
{
    return m_current->linkToDirectory;
}

bool FileFind::IsRegularFile() const
{
    return m_current->regularFile;
}

bool FileFind::IsReadOnly() const
{
    return m_current->readOnly;
}

bool FileFind::IsHidden() const
{
    return m_current->name.startsWith(QLatin1Char('.')) && !IsDots();
}

qint64 FileFind::GetLength() const
{
    return m_current->length;
}

// Set this before FindFile, which already reads the first entry under the current setting.
void FileFind::SetSkipDots(bool skip)
{
    m_skipDots = skip;
}

// Reads ahead to the next entry the search returns (dots skipped when asked);
// at the end of the folder the search closes.
bool FileFind::ReadAheadToWanted()
{
    while (true) {
        if (!ReadAhead()) {
            Close();
            return false;
        }
        if (!m_skipDots || !IsNextDots())
            return true;
    }
}

bool FileFind::ReadAhead()
{
    DIR* d = static_cast<DIR*>(m_dir);
    while (d) {
        const dirent* e = ::readdir(d);
        if (!e)
            return false;
        const QString name = QFile::decodeName(e->d_name);
        // Names are matched before fstatat, so entries that do not fit cost no further system
        // call.
        if (!m_matchAll && !MatchesAny(name, m_wildcards))
            continue;
        Entry entry;
        entry.name = name;
        // Relative to the open folder: no path to build, and the entry is
        // examined itself, never what a link points to.
        struct stat st {
        };
        // The raw name from readdir is passed on, not the decoded one, so the lookup does not
        // depend on how the name decodes.
        const int fd = ::dirfd(d);
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.directory = S_ISDIR(st.st_mode);
            entry.symlink = S_ISLNK(st.st_mode);
            // The owner's write bit of the entry itself; for a link this is the link's own mode,
            // not its target's.
            entry.readOnly = (st.st_mode & S_IWUSR) == 0;
            if (entry.symlink) {
                struct stat target {
                };
                // Follows the link only to learn the kind and size of its target. For a dangling
                // link this fails and the entry counts as neither file nor folder.
                if (::fstatat(fd, e->d_name, &target, 0) == 0) {
                    entry.linkToDirectory = S_ISDIR(target.st_mode);
                    entry.regularFile = S_ISREG(target.st_mode);
                    if (entry.regularFile)
                        entry.length = target.st_size;
                }
            } else if (S_ISREG(st.st_mode)) {
                entry.regularFile = true;
                entry.length = st.st_size;
            }
        } else if (e->d_type == DT_DIR) {
            entry.directory = true;
        }
        *m_next = std::move(entry);
        return true;
    }
    return false;
}

bool FileFind::FindFile(const QString& patternArg, unsigned)
{
    // Ends a search still running, so one object can serve several searches in turn.
    Close();
    if (!patternArg.isNull() && patternArg.isEmpty())
        return false;
    const QString wanted = patternArg.isNull() ? QStringLiteral("*.*") : patternArg;
    const QString full = MakeFullPath(GetCurrentFolder(), wanted);
    if (full.isEmpty())
        return false;
    m_pattern = GetFileNamePart(full);
    m_root = GetFolderPart(full);
    if (m_pattern.isEmpty())
        m_pattern = QStringLiteral("*.*");
    m_wildcards = SplitWildcards(m_pattern);
    // Lets ReadAhead skip matching altogether when every name is wanted.
    m_matchAll = m_wildcards.isEmpty();
    m_dir = ::opendir(QFile::encodeName(m_root).constData());
    if (!m_dir)
        return false;
    return ReadAheadToWanted();
}

// The copy comes first because reading ahead overwrites m_next. With files A and B, the first call
// makes A current and answers true; the second makes B current and answers false. Callers stop
// there, since a further call would copy the last entry read once more.
bool FileFind::FindNextFile()
{
    *m_current = *m_next;
    if (!m_dir)
        return false;
    return ReadAheadToWanted();
}

namespace {

// Calls `take` for every entry of the folder (dots skipped).
template <typename F> void ForEachEntry(const QString& folder, F take)
{
    // Relies on dots being skipped by default: "." is a real folder, and ListFilesRecursive would
    // otherwise descend into the same folder without end.
    FileFind finder;
    bool more = finder.FindFile(JoinPath(folder, QStringLiteral("*.*")));
    while (more) {
        // The answer concerns the entry after this one, so `take` runs even when it is false;
        // otherwise the last entry would be lost.
        more = finder.FindNextFile();
        take(finder);
    }
}

// Pipes, sockets, devices and dangling links are no files to read: opening
// a pipe would block the reader for good.
bool CountsAsFile(const FileFind& f)
{
    // Nor are the program's own temporaries beside the files it writes.
    return f.IsRegularFile() && !(f.IsHidden() && IsProgramTemporaryName(f.GetFileName()));
}

} // namespace

QStringList ListFolder(const QString& folder, bool folders)
{
    QStringList result;
    ForEachEntry(folder, [&](const FileFind& f) {
        if (folders ? f.IsDirectory() : CountsAsFile(f))
            result.append(f.GetFilePath());
    });
    return result;
}

// Each listing is complete and its stream closed before the descent, so deep trees do not pile up
// open folders. Every folder is read twice, once for files and once for sub-folders.
QStringList ListFilesRecursive(const QString& folder)
{
    QStringList result = ListFolder(folder, false);
    for (const QString& sub : ListFolder(folder, true))
        result += ListFilesRecursive(sub);
    return result;
}

// `out` is not cleared, so several calls can gather into one list.
void ListFilesMatching(const QString& folder, const QString& patternText, QStringList& out)
{
    const QStringList wildcards = SplitWildcards(patternText);
    ForEachEntry(folder, [&](const FileFind& f) {
        if (CountsAsFile(f) && (wildcards.isEmpty() || MatchesAny(f.GetFileName(), wildcards)))
            out.append(f.GetFilePath());
    });
}

void ListFoldersMatching(const QString& folder, const QString& patternText, QStringList& out)
{
    const QStringList wildcards = SplitWildcards(patternText);
    ForEachEntry(folder, [&](const FileFind& f) {
        if (f.IsDirectory() && (wildcards.isEmpty() || MatchesAny(f.GetFileName(), wildcards)))
            out.append(f.GetFilePath());
    });
}

std::uint32_t GetFreeFileNumber(const QString& folder, const QString& patternText, std::uint32_t start)
{
    QStringList files;
    ListFilesMatching(folder, patternText, files);
    const std::vector<std::uint32_t> numbers = SortedNumbers(files, false);
    if (numbers.empty())
        return start;
    std::uint32_t candidate = start;
    // With start 5 and numbers 3, 5, 6, 9: 3 is passed over, 5 and 6 push the candidate to 7, and
    // 9 shows a gap, so 7 is returned. Nothing is created or reserved in the folder.
    for (const std::uint32_t number : numbers) {
        if (candidate < number)
            return candidate;
        if (candidate == number)
            candidate = number + 1;
    }
    // Reached when no gap was found, so the candidate lies above every number in use. If 99998 is
    // taken, the candidate becomes 99999 and the answer is 1.
    return (candidate >= 1 && candidate <= 99998) ? candidate : 1;
}

std::uint32_t GetLastFileNumber(const QString& folder, const QString& patternText, std::uint32_t minimum)
{
    QStringList files;
    ListFilesMatching(folder, patternText, files);
    const std::vector<std::uint32_t> numbers = SortedNumbers(files, false);
    if (numbers.empty())
        return minimum;
    return std::max(numbers.back(), minimum);
}

std::uint32_t GetLastFolderNumber(const QString& folder, const QString& patternText)
{
    QStringList folders;
    ListFoldersMatching(folder, patternText, folders);
    const std::vector<std::uint32_t> numbers = SortedNumbers(folders, true);
    // 0 can only mean that no folder carries a number, because SortedNumbers leaves zeros out.
    return numbers.empty() ? 0 : numbers.back();
}
