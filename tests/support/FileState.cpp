/*
 * Captures what a path names for later comparison, and creates files of a set size that are mostly
 * hole.
 */
#include "tests/support/FileState.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

FileState StateOf(const QString& path)
{
    FileState state;
    struct stat st {
    };
    // Any lstat failure, not just a missing name, gives exists false.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return state;
    state = {true, st.st_mode, st.st_ino, st.st_size, st.st_mtim, {}};
    if (S_ISREG(st.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            state.head = file.read(4096);
    }
    return state;
}

bool WriteSparse(const QString& path, const QByteArray& head, off_t size)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = true;
    // write may take fewer bytes than asked, so the loop resumes at done.
    for (qsizetype done = 0; written && done < head.size();) {
        const ssize_t n = ::write(fd, head.constData() + done, static_cast<size_t>(head.size() - done));
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    // The size wins over the head: 10 head bytes with size 4 leave 4.
    const bool sized = written && ::ftruncate(fd, size) == 0;
    ::close(fd);
    return sized;
}
