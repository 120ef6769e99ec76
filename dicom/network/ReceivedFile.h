#pragma once
// Files that arrive over the network. An instance is written under a hidden
// temporary name in the folder it will live in and takes its final name with
// one rename once it arrived whole, so a transfer that breaks off leaves
// nothing under a final name and two transfers of one instance never write
// into the same file (the last one to finish wins). Names built from what a
// peer sends are checked before anything is created.

#include <QString>

#include <string>
#include <string_view>

// A UID as a file name may carry it: 1 to 64 characters, digits and dots only, no empty component.
bool IsValidUid(std::string_view uid);

// `folder` + "/" + `name` when `name` is one plain file name (not empty, not "." or "..", no '/' and no NUL),
// so the path lies directly in `folder`; empty text otherwise.
QString PathDirectlyIn(const QString& folder, const QString& name);

// The one name a received instance has in the storage folder, whichever way it came (storage provider, C-GET,
// WADO-RS): its modality's abbreviation from the SOP Class UID ("UNKNOWN" when it has none), ".", the SOP Instance
// UID, ".dcm". Empty when the instance UID is not valid.
QString ReceivedInstanceName(std::string_view sopClassUid, std::string_view sopInstanceUid);
// The Media Storage SOP Class UID of a DICOM file's meta header (the bytes from the preamble on), or empty.
std::string MetaHeaderSopClassUid(std::string_view file);

// Whether `name` has the shape ReceivedInstanceName gives: a modality abbreviation (letters, digits, '_'), ".", a
// valid UID, ".dcm".
bool IsReceivedInstanceName(const QString& name);
// Whether `name` is exactly what CIncomingFile names the temporary file of a file named `finalName`: ".", the
// final name, ".", six letters or digits, ".part". Without a final name, any received instance's name.
bool IsIncomingTemporaryName(const QString& name, const QString& finalName = QString());
// Where the folder part of `path` ends (its last '/'), when `path` is a regular file (not a link) with a received
// instance's name; -1 otherwise.
qsizetype ReceivedInstanceFileSlash(const QString& path);
// Whether `path` is a regular file (not a link) with a received instance's name directly in one of `folders`,
// compared by real path, so that neither a link nor ".." leads out of them.
bool IsReceivedFileIn(const QString& path, const QStringList& folders);
// The SOP Instance UID a DICOM file holds, or empty text. A file the quick DICOM check refuses is not parsed at
// all; any other is parsed by its structure up to the UID, and a damaged one is refused.
QString InstanceUidOfFile(const QString& path);

// Removes the temporary files of receives that ended without finishing (a killed process leaves them) from
// `folder`: only names IsIncomingTemporaryName gives to a received instance, or, with `finalName`, to that one
// file. A temporary file some transfer still writes is left alone. Answers how many were removed.
int RemoveAbandonedIncomingFiles(const QString& folder, const QString& finalName = QString());

class CIncomingFile
{
public:
    // Reserves a new temporary file (mode 0600, created exclusively) in the folder of `finalPath`, named after
    // it with a leading dot and a random ".XXXXXX.part" ending, and holds a lock on it until it is committed or
    // discarded (so a start's clean-up knows it is in use). IsOpen tells whether that worked.
    explicit CIncomingFile(const QString& finalPath);
    // Removes the temporary file unless it was committed.
    ~CIncomingFile();
    CIncomingFile(const CIncomingFile&) = delete;
    CIncomingFile& operator=(const CIncomingFile&) = delete;

    bool IsOpen() const { return !m_tempPath.isEmpty() && !m_committed; }
    // Why the temporary file could not be made or the commit failed.
    const QString& Error() const { return m_error; }
    const QString& FinalPath() const { return m_finalPath; }
    const QString& TempPath() const { return m_tempPath; }
    // The temporary path in the file system's encoding, for the toolkit's file functions.
    std::string LocalTempPath() const;

    // Gives the temporary file its final name, replacing a file of that name in the same step. False when
    // that fails: the temporary file is then removed and Error() says why.
    bool Commit();
    // Removes the temporary file now.
    void Discard();

private:
    QString m_finalPath;
    QString m_tempPath;
    QString m_error;
    int m_lockHandle = -1;
    bool m_committed = false;
};
