#pragma once
// What lies at a name on the disk, taken without following a link and without
// opening anything but a regular file: a test compares it before and after to
// show that the program left a name it does not own as it was.
#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

struct FileState {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    QByteArray head; // the first bytes of a regular file
    bool operator==(const FileState& o) const
    {
        return exists == o.exists && mode == o.mode && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec && head == o.head;
    }
};

FileState StateOf(const QString& path);

// A file of `size` bytes that starts with `head` and is a hole after it (no disk is used for the hole).
bool WriteSparse(const QString& path, const QByteArray& head, off_t size);
