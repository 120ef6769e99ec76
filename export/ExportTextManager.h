#pragma once
// "Export to text": for every DICOM file of the scope one text file listing
// all its attributes (file meta information first, then the dataset with its
// sequences, items and pixel fragments nested), one attribute per line in
// six columns: tag, description, VR, VM, length, value. Tab-separated text,
// or comma-separated fields quoted where they need it; UTF-8 with CR LF line
// ends. One task per file on the export's pool.
#include "export/BaseExportManager.h"
#include "foundation/TestGate.h"
#include "settings/ExportText.h"

#include <QChar>

class CExportTextManager : public CBaseExportManager
{
public:
    CExportTextManager(const QString& destinationFolder, const settings::ExportText& settings);

    // Queues the dump of a DICOM image, report, video or PDF and answers 1;
    // 0 for anything else (ordinary pictures).
    unsigned ExportImage(CCollectionObject* object, const QString& folder, unsigned seriesNumber,
                         unsigned imageNumber) override;
    bool CreateSubFolders() const override { return m_settings.createSubFolder; }
    QString GetFileNamePrefix() const override { return m_settings.fileNamePrefix; }
    bool UseOriginalFileNames() const override { return m_settings.useOriginalFileNames; }
    QString GetFileKind() const override { return QStringLiteral("txt"); }

    // Series number 0: a single image exported on its own, numbered by what
    // the folder holds.
    void ExportTextTask(const QString& sourcePath, const QString& sourceFileName, const QString& folder,
                        unsigned seriesNumber, unsigned imageNumber);

private:
    const settings::ExportText m_settings;
};

// Writes the dump of the DICOM file at `sourcePath` into a new file at
// `path` (numbered "_00001", ... when the name is taken; `path` receives the
// name used). A file that cannot be read gives the header row alone. 0 on
// success, else the errno value of the failure (nothing is left behind).
// The dump is written aside and named only when complete.
int WriteTagDump(const QString& sourcePath, QString& path, QChar separator);
// Passed by a complete dump before it gets its name (tests hold or kill it
// there).
CTestGate& TagDumpWriteGate();

// One line of a dump, CR LF included. With the "," separator the fields are
// quoted where a comma, a quote or a line break would break the columns, and
// a value that a spreadsheet would run as a formula is written as text.
QString FormatDumpRow(const QString& tag, const QString& description, const QString& vr, const QString& vm,
                      const QString& length, const QString& value, QChar separator);

ExportResult RunExportText(const ContainerAndObject& nodes, const QString& folder, const settings::ExportText& settings,
                           bool interactive);
