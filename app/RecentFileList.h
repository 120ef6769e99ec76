#pragma once
// The recently opened files and folders, newest first, kept in the profile
// under "Recent File List" as "File1", "File2", ...
#include <QString>
#include <QStringList>

class CRecentFileList
{
public:
    explicit CRecentFileList(int size = 4);

    void Load();
    // Moves the path to the front (adding it when new) and writes the list.
    void Add(const QString& path);
    void Remove(int index);
    const QStringList& Paths() const { return m_paths; }
    int Size() const { return m_size; }

private:
    void Write() const;

    int m_size;
    QStringList m_paths;
};
