#pragma once
// The folder runs of the batch commands: every file of one or more folders
// (with their sub-folders when asked), one pool task per file on the given
// worker, after one scanning task that lists them. A file named "DICOMDIR"
// (any case, no extension) is never touched; files that are not of the
// run's kind are skipped. Failures are counted, so the caller can tell the
// user that files were left out and why.
#include "anonymize/AnonymizeQuickSettings.h"
#include "objects/DicomTagValue.h"

#include <QString>
#include <QStringList>

#include <vector>

class CWorker;

namespace settings {
class Anonymize;
} // namespace settings

struct FolderBatchRequest {
    QStringList sources; // folders; a missing one gives no files
    bool includeSubfolders = true;
    QString destination; // every file is written directly into it
};

struct FolderBatchResult {
    int handled = 0; // files given to the work (skips not counted)
    int written = 0;
    int failed = 0;
    QString firstFailure;   // "<path>: <reason>" of the first failure in time
    bool cancelled = false; // a stop came while files were still waiting

    // The string `messageId` ("%d of %d files could not be ...") with the
    // counts, then the first failure on a line of its own; empty when no
    // file failed.
    QString Summary(unsigned messageId) const;
};

// The files of the request in listing order, "DICOMDIR" files left out.
QStringList ListBatchFiles(const FolderBatchRequest& request);

// Anonymizes every DICOM file into the destination (non-DICOM files are
// skipped). Runs the worker (its Run shows the progress dialog, if it is
// one) and answers once every task has ended.
FolderBatchResult RunFolderAnonymize(CWorker& worker, const FolderBatchRequest& request,
                                     const settings::Anonymize& anonymize, const AnonymizeQuickSettings& quick);

// Converts every picture into a DICOM Secondary Capture file (other files are
// skipped): one new study for the run, one new series per folder holding
// pictures, `tagValues` set on each file.
FolderBatchResult RunFolderConversion(CWorker& worker, const FolderBatchRequest& request,
                                      const std::vector<DicomTagValue>& tagValues);

// Whether a file is taken for a picture by the conversion: a JPEG, PNG, BMP,
// GIF or TIFF name, or contents Qt reads as a picture.
bool IsConvertiblePicture(const QString& path);
