/*
 * Keeps a bounded list of paths, newest first, in step with the profile: Load reads it once, and
 * each later change writes the whole list back.
 */
#include "app/RecentFileList.h"

#include "platform/Profile.h"

namespace {
const QString kSection = QStringLiteral("Recent File List");

QString EntryName(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}
} // namespace

CRecentFileList::CRecentFileList(int size) : m_size(size) {}

void CRecentFileList::Load()
{
    m_paths.clear();
    for (int i = 0; i < m_size; ++i) {
        const QString path = GetProfileString(kSection, EntryName(i));
        if (!path.isEmpty() && !m_paths.contains(path))
            m_paths << path;
    }
}

void CRecentFileList::Add(const QString& path)
{
    if (path.isEmpty())
        return;
    // Taking out the old entry first keeps a reopened path from appearing twice.
    m_paths.removeAll(path);
    m_paths.prepend(path);
    while (m_paths.size() > m_size)
        m_paths.removeLast();
    Write();
}

void CRecentFileList::Remove(int index)
{
    if (index < 0 || index >= m_paths.size())
        return;
    m_paths.removeAt(index);
    Write();
}

void CRecentFileList::Write() const
{
    // Every slot is written, so with size 4 and two paths File3 and File4 are blanked instead of
    // keeping removed entries.
    for (int i = 0; i < m_size; ++i)
        WriteProfileString(kSection, EntryName(i), i < m_paths.size() ? m_paths.at(i) : QString());
}
