/*
 * Turns the files of the requested folders into tasks on one worker, either to anonymize DICOM
 * files or to convert pictures to DICOM. A first task lists the files and queues a task for each,
 * so the work can start while the scan is still adding to it. The tasks share a tally on the stack
 * of the run function and reach it by reference, so the run must not return before the worker has
 * stopped. A stop request is looked at between two files, when queuing and again when a queued
 * task starts.
 */
#include "anonymize/FolderBatch.h"

#include "anonymize/AnonymizeTexts.h"
#include "anonymize/Anonymizer.h"
#include "convert/PictureConversion.h"
#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/TestGate.h"
#include "foundation/Worker.h"
#include "objects/DicomClassification.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFileInfo>
#include <QImageReader>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Root of the UIDs the conversion makes for its study and series.
constexpr const char* kConversionUidRoot = "1.2.276.0.7230010.3.1.4";

// What the tasks of one run share; lives until the worker has run them all.
struct Tally {
    // Atomic because tasks on several pool threads raise them at once; the two lists below need
    // the mutex instead.
    std::atomic<int> handled{0};
    std::atomic<int> written{0};
    std::atomic<int> failed{0};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    QStringList failures;
    QStringList skipped;

    // Records a file that was handled but not written. An empty reason leaves the path alone,
    // without a trailing colon. The order of the list is the order in which tasks get the lock,
    // not the listing order.
    void Fail(const QString& path, const QString& reason)
    {
        ++failed;
        std::lock_guard lock(mutex);
        failures << (reason.isEmpty() ? path : path + QStringLiteral(": ") + reason);
    }
    // Leaves the failed and handled counts alone, so a skipped file shows up in its own list and
    // does not change the "failed of handled" figures.
    void Skip(const QString& path, const QString& reason)
    {
        std::lock_guard lock(mutex);
        skipped << path + QStringLiteral(": ") + reason;
    }
};

// The scanning task: lists the files, lets `queue` submit one task for each
// until a stop is requested, then shows `workTitleId`.
void Scan(CWorker& worker, const FolderBatchRequest& request, unsigned workTitleId, Tally& tally,
          const std::atomic<bool>& stop, const std::function<void(const QString&)>& queue,
          QStringList* dicomdirs = nullptr)
{
    worker.SetTitle(LoadResString(IDS_SCANNING_FOLDER));
    // No percentage or time left while tasks are still being added.
    worker.suspendUpdates = true;
    // The whole list is built before the first step of the loop, so a stop is noticed between
    // files and not while folders are being listed. For the same reason `dicomdirs` is complete
    // even when the loop breaks at once.
    for (const QString& file : ListBatchFiles(request, dicomdirs)) {
        if (stop) {
            tally.cancelled = true;
            break;
        }
        queue(file);
    }
    // Reached after a stop as well, so the updates suspended above are switched on again either
    // way.
    worker.SetTitle(LoadResString(workTitleId));
    worker.suspendUpdates = false;
}

// The gate is made on first use and shared by the conversion tasks and SetConversionFollower,
// which may come from different threads; C++ makes the initialization of a local static
// thread-safe.
CTestGate& ConversionGate()
{
    static CTestGate gate;
    return gate;
}

FolderBatchResult Finish(CWorker& worker, Tally& tally)
{
    worker.Run();
    // After a Cancel a task may still be writing: wait for it.
    worker.Stop();
    // The lists are read without the mutex, which is sound because no task is left to write to
    // them once Stop has returned.
    FolderBatchResult result;
    result.handled = tally.handled;
    result.written = tally.written;
    result.failed = tally.failed;
    result.failures = tally.failures;
    result.skipped = tally.skipped;
    result.cancelled = tally.cancelled;
    return result;
}

} // namespace

// The text of `messageId` must hold two "%d". The first replacement uses up the first one, so the
// same search then finds the second: with 2 failed of 10 handled, "%d of %d files" becomes "2 of
// 10 files". The order of the two lines therefore matters.
QString FolderBatchResult::Summary(unsigned messageId) const
{
    QStringList lines;
    if (failed > 0) {
        QString text = LoadResString(messageId);
        text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(failed));
        text.replace(text.indexOf(QStringLiteral("%d")), 2, QString::number(handled));
        lines << text;
    }
    if (!skipped.isEmpty())
        lines << QStringLiteral("DICOM files skipped: %1.").arg(skipped.size());
    return lines.join(QLatin1Char('\n'));
}

QString FolderBatchResult::Details() const
{
    QStringList lines = failures;
    for (const QString& skip : skipped)
        lines << skip;
    return lines.join(QLatin1Char('\n'));
}

// The sources are not compared with one another, so a folder given twice has its files listed
// twice. The whole file name is compared, so "DicomDir" is left out but "dicomdir.bak" is an
// ordinary file.
QStringList ListBatchFiles(const FolderBatchRequest& request, QStringList* dicomdirs)
{
    QStringList files;
    for (const QString& source : request.sources) {
        if (!FolderExists(source))
            continue;
        const QStringList listed = request.includeSubfolders ? ListFilesRecursive(source) : ListFolder(source, false);
        for (const QString& file : listed)
            if (GetFileNamePart(file).compare(u"dicomdir", Qt::CaseInsensitive) != 0)
                files << file;
            else if (dicomdirs)
                *dicomdirs << file;
    }
    return files;
}

FolderBatchResult RunFolderAnonymize(CWorker& worker, const FolderBatchRequest& request,
                                     const settings::Anonymize& anonymize, const AnonymizeQuickSettings& quick)
{
    Tally tally;
    worker.Submit([&](const std::atomic<bool>& stop) {
        QStringList dicomdirs;
        Scan(
            worker, request, kAnonymizingTitleId, tally, stop,
            [&](const QString& file) {
                // `file` is copied because the scan loop's reference is gone by the time the task
                // runs; the rest is captured by reference and outlives the task through Finish.
                worker.Submit([&, file](const std::atomic<bool>& taskStop) {
                    if (taskStop) {
                        tally.cancelled = true;
                        return;
                    }
                    // Tested before the count goes up, so a file of another kind is neither
                    // handled nor failed.
                    if (!IsDicomFile(file))
                        return;
                    ++tally.handled;
                    QString written, error;
                    if (AnonymizeFile(file, anonymize, quick, request.destination, written, &error))
                        ++tally.written;
                    else
                        tally.Fail(file, error);
                });
            },
            &dicomdirs);
        // A media directory names the patients of the files it lists: it is
        // never anonymized, and the user is told so.
        for (const QString& file : std::as_const(dicomdirs))
            if (IsDicomFile(file))
                tally.Skip(file, QStringLiteral("a DICOMDIR is not anonymized"));
    });
    return Finish(worker, tally);
}

FolderBatchResult RunFolderConversion(CWorker& worker, const FolderBatchRequest& request,
                                      const std::vector<DicomTagValue>& tagValues)
{
    Tally tally;
    worker.Submit([&](const std::atomic<bool>& stop) {
        char uid[100];
        // DCMTK writes the UID into `uid` and returns that buffer; the copy into a string is what
        // allows the buffer to be used again for the series.
        const std::string study = dcmGenerateUniqueIdentifier(uid, kConversionUidRoot);
        // Only this task touches the map.
        std::map<QString, std::string> seriesByFolder;
        Scan(worker, request, IDS_CONVERTING, tally, stop, [&](const QString& file) {
            // A folder seen for the first time gets an empty string here, which marks that its
            // series UID is still to be made. Two pictures in one folder thus share a series,
            // while one in a sub-folder gets another.
            std::string& series = seriesByFolder[GetFolderPart(file)];
            if (series.empty())
                series = dcmGenerateUniqueIdentifier(uid, kConversionUidRoot);
            // `study` and `series` are captured by value: the string and the map belong to the
            // scanning task and may be gone before this one starts.
            worker.Submit([&, file, study, series](const std::atomic<bool>& taskStop) {
                if (taskStop) {
                    tally.cancelled = true;
                    return;
                }
                if (!IsConvertiblePicture(file))
                    return;
                ++tally.handled;
                if (ConvertImageFileToDicom(file, request.destination, study, series, tagValues))
                    ++tally.written;
                else
                    tally.Fail(file, QStringLiteral("the picture could not be read or its DICOM file written"));
                // Told after the counters are updated, for failures too; files that are skipped or
                // cancelled return earlier and do not reach the follower.
                ConversionGate().Pass();
            });
        });
    });
    return Finish(worker, tally);
}

void SetConversionFollower(std::function<void()> follower)
{
    ConversionGate().Follow(std::move(follower));
}

// The name is tried first, so "scan.JPG" counts as a picture whatever it contains and is reported
// as failed if it cannot be converted.
bool IsConvertiblePicture(const QString& path)
{
    static const QStringList kSuffixes{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                       QStringLiteral("png"), QStringLiteral("bmp"),  QStringLiteral("gif"),
                                       QStringLiteral("tif"), QStringLiteral("tiff")};
    if (kSuffixes.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive))
        return true;
    // For other names the contents decide. The DICOM test comes first so that a DICOM file is not
    // taken for a picture even if a Qt reader would accept it.
    return !IsDicomFile(path) && !QImageReader::imageFormat(path).isEmpty();
}
