#pragma once
// Files written aside: a file the program replaces or creates is first
// written to a hidden temporary beside it, ".NAME.qvKIND-XXXXXX" (KIND names
// the writer: "edit" for tag edits), and renamed over it when complete, so
// a reader never sees half a file under the final name.
//
// A process killed while writing leaves its temporaries. Before a writer
// creates one it records the temporary's exact path in a journal of its own
// process under the program's data folder, which the process keeps locked
// while it lives; a start removes the temporaries named by journals that no
// living process holds, and the journals with them. Nothing else is ever
// removed: a line that names no regular file of the temporaries' shape is
// passed over. Folder scans leave every such temporary out
// (IsProgramTemporaryName). Reentrant: any thread.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/types.h>

// Whether a file name is one of the program's own temporaries: ".NAME.qvKIND-"
// and six letters or digits, or a received file still being written
// (".NAME.XXXXXX.part").
bool IsProgramTemporaryName(QStringView fileName);

// One process's journal of files it is making, in a folder that may hold the
// journals of other processes: "<pid>-<random>.journal", created on the first
// line and locked for the life of the process (a kill releases the lock), so
// that a clean-up tells a killed process's journal from a living one. Each
// line names one file and is written before that file exists; a line
// "-NAME" strikes NAME off again. The journal is emptied whenever nothing is
// pending, and a process that ends normally removes it.
class ProcessJournal
{
public:
    // `folder` is asked again whenever the journal is (re)opened: the folder
    // may move (another data folder) or be emptied while the process runs.
    explicit ProcessJournal(std::function<QString()> folder);
    ~ProcessJournal();
    ProcessJournal(const ProcessJournal&) = delete;
    ProcessJournal& operator=(const ProcessJournal&) = delete;

    // Records `line` as pending; false when the journal cannot be written.
    bool Add(const QByteArray& line);
    // `line`'s file is complete, renamed or removed: no longer pending.
    void Strike(const QByteArray& line);

    // What the destructor does, for a process about to end without running
    // its global objects' destructors.
    void End();

private:
    bool Open();
    bool Unlinked() const;
    void Append(const QByteArray& text);

    std::function<QString()> m_folderOf;
    std::mutex m_mutex;
    int m_fd = -1;
    int m_pending = 0;
    pid_t m_pid = 0;
    QString m_folder;
    QByteArray m_path;
};

// Ends every journal of this process as its destructor would: a process
// that leaves through _Exit calls it first, or its journals would stay.
void EndProcessJournals();

// The journals in `folder` that no living process holds. `stale` gets the
// lines still standing in them (struck lines left out), `living` (when not
// null) those of the journals living processes hold. The stale journals are
// removed once `handle` has run, unless it answers a negative number (it
// could not do its work; a later clean-up tries again). Answers what
// `handle` answers, 0 for a negative answer. Only regular files up to a
// bound are read as journals; an ended one beyond it is passed over and
// kept, and a living one beyond it stops the clean-up (`handle` does not
// run): what that process is making is unknown.
// The caller keeps other processes from adding lines meanwhile where that
// matters (a lock of its own).
int SweepStaleJournals(const QString& folder, std::set<QByteArray>* living,
                       const std::function<int(const std::set<QByteArray>& stale)>& handle);

// One aside write of `target` under way: its temporary, created exclusively
// beside the target, is in this process's journal while the object lives.
// The writer renames the temporary over its target or removes it before the
// object goes.
class AsideWrite
{
public:
    virtual ~AsideWrite() = default;
    // The open descriptor of the new temporary (O_WRONLY | O_CLOEXEC), -1
    // when it could not be made (`Error` says why).
    int Descriptor() const { return m_fd; }
    int Error() const { return m_error; }
    const QByteArray& Temporary() const { return m_temporary; }

protected:
    int m_fd = -1;
    int m_error = 0;
    QByteArray m_temporary;
};
// Creates the temporary ".NAME.qvKIND-XXXXXX" beside `target` for writer
// `kind` ("edit") with `mode` (less the umask). When the journal cannot be
// written the write goes on unjournalled (a temporary a kill leaves then
// stays).
std::unique_ptr<AsideWrite> BeginAsideWrite(const QString& target, QStringView kind, mode_t mode = 0600);

// Gives the complete temporary `temporary` the name `target` unless something
// bears that name already: 0, or the errno value (EEXIST: taken). A file
// system without an atomic rename that refuses to replace gets a hard link
// instead.
int MoveWithoutReplacing(const QByteArray& temporary, const QString& target);

// Removes the temporaries that the journals of ended processes name, and
// those journals. Answers how many temporaries were removed.
int RemoveStaleAsideTemporaries();
