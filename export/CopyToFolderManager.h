#pragma once
// "Copy to folder": the source files of the chosen scope, byte for byte, into
// the destination (in the patient/study/series folder tree when sub folders
// are on), one copy task per file object on the export's pool. A copy never
// replaces a file: a name that is taken gets "_00001", "_00002", ... before
// its extension. Each copy is written aside and takes its name only when
// complete.
#include "export/BaseExportManager.h"
#include "foundation/TestGate.h"
#include "settings/CopyToFolder.h"

class CCopyToFolderManager : public CBaseExportManager
{
public:
    CCopyToFolderManager(const QString& destinationFolder, const settings::CopyToFolder& settings);

    // Queues one copy for a file object and answers 1; 0 for anything else.
    // The numbers are not used: copies keep their names.
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override;
    unsigned GetTitleId() const override;
    bool CreateSubFolders() const override { return m_settings.createSubFolder; }
    QString GetFileNamePrefix() const override { return m_settings.fileNamePrefix; }
    QString GetFileKind() const override { return {}; }

    // One copy: the prefix (as typed) and the source's file name, in `folder`.
    void CopyFileTask(const QString& source, const QString& fileName, const QString& folder);

private:
    const settings::CopyToFolder m_settings;
};

// Why a copy was not made: the errno value, and whether the destination
// failed (making, writing or naming the copy) rather than the reading of the
// source. A folder removed while files are copied into it fails at the
// destination with the same "No such file or directory" a vanished source
// gives, so the text says which.
struct CopyFailure {
    int error = 0;
    bool atDestination = false;

    // The system's text of the error, after "Cannot write into <folder of
    // `target`>: " when the destination failed.
    QString Text(const QString& target) const;
};

// Copies `source` into a hidden temporary beside `target`, journalled like
// every aside write, and gives it the name `target` (or the first free
// "_00001" variant) only once it is complete; nothing is replaced. The name
// given, or empty text with the failure in `failure`; no file of the copy is
// left then. Any thread.
QString CopyFileAside(const QString& source, const QString& target, CopyFailure& failure);

// Passed by a copy (CopyFileAside) on its thread after each block it has
// written into its temporary (tests).
CTestGate& CopyToFolderWriteGate();

// Copies the scope named by the section's `target` into `folder` and reports
// the outcome (see FinishExportRun).
ExportResult RunCopyToFolder(const ContainerAndObject& nodes, const QString& folder,
                             const settings::CopyToFolder& settings, bool interactive);
