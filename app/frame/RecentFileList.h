#pragma once
// The recently opened files and folders, newest first, kept in the profile
// under "Recent File List" as "File1", "File2", ... An entry is one opening:
// several paths opened together stay one entry, each path its own value
// ("File1", then "File1.2", "File1.3", ... and "File1.Count"), since any
// character but '/' and NUL may appear in a Linux file name.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CRecentFileList
{
public:
    explicit CRecentFileList(int size = 4);

    void Load();
    // Moves the entry to the front (adding it when new) and writes the list.
    void Add(const QString& path) { Add(QStringList{path}); }
    void Add(const QStringList& paths);
    void Remove(int index);
    const QList<QStringList>& Entries() const { return m_entries; }
    // Called after every change of the entries (what shows them follows).
    void SetChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }
    int Size() const { return m_size; }

private:
    void Write() const;
    void Changed() const;

    int m_size;
    QList<QStringList> m_entries;
    std::function<void()> m_changed;
};
