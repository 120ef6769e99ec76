#include "app/RecentFileList.h"

#include "platform/Profile.h"

namespace {
const QString kSection = QStringLiteral("Recent File List");

QString EntryName(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}
} // namespace

CRecentFileList::CRecentFileList(int size) : size(size) {}

void CRecentFileList::Load()
{
    paths.clear();
    for (int i = 0; i < size; ++i) {
        const QString path = GetProfileString(kSection, EntryName(i));
        if (!path.isEmpty() && !paths.contains(path))
            paths << path;
    }
}

void CRecentFileList::Add(const QString& path)
{
    if (path.isEmpty())
        return;
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > size)
        paths.removeLast();
    Write();
}

void CRecentFileList::Remove(int index)
{
    if (index < 0 || index >= paths.size())
        return;
    paths.removeAt(index);
    Write();
}

void CRecentFileList::Write() const
{
    for (int i = 0; i < size; ++i)
        WriteProfileString(kSection, EntryName(i), i < paths.size() ? paths.at(i) : QString());
}
