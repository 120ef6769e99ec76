#include "app/frame/RecentFileList.h"

#include "platform/Profile.h"

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("Recent File List");
// Longer entries are cut when read: a damaged profile must not make the
// program read thousands of values.
constexpr int kMaxPathsPerEntry = 10000;

QString EntryName(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}

QString PartName(int index, int part)
{
    return EntryName(index) + QStringLiteral(".%1").arg(part + 1);
}

QString CountName(int index)
{
    return EntryName(index) + QStringLiteral(".Count");
}
} // namespace

CRecentFileList::CRecentFileList(int size) : m_size(size) {}

void CRecentFileList::Load()
{
    m_entries.clear();
    for (int i = 0; i < m_size; ++i) {
        const QString first = GetProfileString(kSection, EntryName(i));
        if (first.isEmpty())
            continue;
        QStringList entry{first};
        const int count = std::min(GetProfileInt(kSection, CountName(i), 1), kMaxPathsPerEntry);
        for (int part = 1; part < count; ++part) {
            const QString path = GetProfileString(kSection, PartName(i, part));
            if (!path.isEmpty())
                entry << path;
        }
        if (!m_entries.contains(entry))
            m_entries << entry;
    }
    Changed();
}

void CRecentFileList::Add(const QStringList& paths)
{
    QStringList entry;
    for (const QString& path : paths)
        if (!path.isEmpty())
            entry << path;
    if (entry.isEmpty())
        return;
    // Already the latest: the list stays as it is stored, and the opening
    // does not wait for a synced rewrite of the profile.
    if (!m_entries.isEmpty() && m_entries.front() == entry)
        return;
    m_entries.removeAll(entry);
    m_entries.prepend(entry);
    while (m_entries.size() > m_size)
        m_entries.removeLast();
    Write();
    Changed();
}

void CRecentFileList::Remove(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    m_entries.removeAt(index);
    Write();
    Changed();
}

void CRecentFileList::Changed() const
{
    if (m_changed)
        m_changed();
}

void CRecentFileList::Write() const
{
    // One write of the profile for the whole list: it happens while a file
    // opens, on the way to its first image.
    QList<QPair<QString, QVariant>> values;
    for (int i = 0; i < m_size; ++i) {
        const QStringList entry = i < m_entries.size() ? m_entries.at(i) : QStringList();
        // The parts an older, longer entry left behind are cleared.
        const int oldCount = std::min(GetProfileInt(kSection, CountName(i), 1), kMaxPathsPerEntry);
        values.append({EntryName(i), entry.value(0)});
        for (int part = 1; part < std::max(oldCount, int(entry.size())); ++part)
            values.append({PartName(i, part), entry.value(part)});
        values.append({CountName(i), std::max(1, int(entry.size()))});
    }
    WriteProfileEntries(kSection, values);
}
