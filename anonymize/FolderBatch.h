#pragma once
// The folder runs of the batch commands: every file of one or more folders
// (with their sub-folders when asked), one pool task per file on the given
// worker, after one scanning task that lists them. A file named "DICOMDIR"
// (any case, no extension) is never touched; files that are not of the
// run's kind are skipped. Every file that could not be written is listed
// with its reason, and every DICOM file the run leaves alone by its rules
// (a DICOMDIR) is named as skipped, so the caller can tell the user.
#include "anonymize/AnonymizeQuickSettings.h"
#include "objects/DicomTagValue.h"

#include <QString>
#include <QStringList>

#include <functional>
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
    QStringList failures;   // "<path>: <reason>" of every file not written, in the order they failed
    QStringList skipped;    // "<path>: <reason>" of every DICOM file the run leaves alone
    bool cancelled = false; // a stop came while files were still waiting

    // The string `messageId` ("%d of %d files could not be ...") with the
    // counts, and a line with the number of skipped files; empty when no
    // file failed or was skipped.
    QString Summary(unsigned messageId) const;
    // Every failure, then every skipped file, one a line.
    QString Details() const;
};

// The files of the request in listing order, "DICOMDIR" files left out
// (and listed in `dicomdirs` when given).
QStringList ListBatchFiles(const FolderBatchRequest& request, QStringList* dicomdirs = nullptr);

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

// A follower of every file a conversion run handled: called on the pool thread of the file once its DICOM file
// was written (or failed), before the task ends, one call at a time. An empty function removes it; once this
// returns, the old follower runs no more.
void SetConversionFollower(std::function<void()> follower);

// Whether a file is taken for a picture by the conversion: a JPEG, PNG, BMP,
// GIF or TIFF name, or contents Qt reads as a picture.
bool IsConvertiblePicture(const QString& path);
