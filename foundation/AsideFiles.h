#pragma once
// Files written aside: a file the program replaces or creates is first
// written to a hidden temporary beside it, ".NAME.qvKIND-XXXXXX" (KIND names
// the writer: "edit" for tag edits), and renamed over it when complete, so
// a reader never sees half a file under the final name.
//
// A process killed while writing leaves its temporaries. Before a writer
// creates one it records the file it writes in a journal of its own process
// under the program's data folder, which the process keeps locked while it
// lives; a start removes the temporaries named by journals that no living
// process holds, and the journals with them. Folder scans leave every such
// temporary out (IsProgramTemporaryName). Reentrant: any thread.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>

// Whether a file name is one of the program's own temporaries: ".NAME.qvKIND-"
// and six letters or digits, or a received file still being written
// (".NAME.XXXXXX.part").
bool IsProgramTemporaryName(QStringView fileName);

// One aside write of `target` under way: the target is in this process's
// journal while the object lives. Null when the journal cannot be written
// (the write goes on; a temporary left by a kill then stays).
class AsideWrite
{
public:
    virtual ~AsideWrite() = default;
};
std::shared_ptr<AsideWrite> BeginAsideWrite(const QString& target);

// The mkostemp template of a temporary beside `target` for writer `kind`
// ("edit"): the target's folder, ".", its name, ".qv", kind, "-XXXXXX".
QByteArray AsideTemporaryTemplate(const QString& target, QStringView kind);

// Removes the temporaries that the journals of ended processes name, and
// those journals. Answers how many temporaries were removed.
int RemoveStaleAsideTemporaries();
