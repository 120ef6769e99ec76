// Cancel in the progress dialog of a run with "showUI": the run stops taking
// files and fails, and what it wrote before stays whole.
#include "tests/import/ImportTestSupport.h"

#include "anonymize/FolderBatch.h"
#include "app/batch/BatchRuns.h"
#include "app/start/QVCommandLineInfo.h"
#include "foundation/FileFind.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/TemplateDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// The batch runs inside RunBatchCommand while a timer looks for its dialog and clicks Cancel.
// Conversion threads wait in the follower until the timer's handler sets cancelGiven under the
// shared mutex, so the cancel lands while most pictures are still unconverted.
TEST(BatchCancel, CancelInTheProgressDialogStopsTheConversionAndKeepsWhatWasWritten)
{
    const QString pictures = NewTestFolder(QStringLiteral("many-pictures"));
    const QString out = NewTestFolder(QStringLiteral("converted"));
    // Far more pictures than the pool has threads: each thread holds after its file until the cancel was given.
    constexpr int kPictures = 600;
    QImage picture(256, 256, QImage::Format_RGB32);
    for (int i = 0; i < kPictures; ++i) {
        picture.fill(QColor::fromRgb(i % 256, (i * 7) % 256, (i * 13) % 256));
        ASSERT_TRUE(picture.save(pictures + QStringLiteral("p%1.png").arg(i)));
    }

    std::mutex mutex;
    std::condition_variable given;
    bool cancelGiven = false;
    SetConversionFollower([&] {
        std::unique_lock lock(mutex);
        // The predicate lets a thread that arrives after the notification pass at once. The time
        // limit keeps the run from hanging if the dialog never appears.
        given.wait_for(lock, std::chrono::seconds(60), [&] { return cancelGiven; });
    });

    CQVCommandLineInfo info;
    info.ParseArguments({"-scanAndConvertToDicom", "-in", pictures, "-out", out, "-showUI"});
    bool dialogSeen = false;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Cancelling before the output folder holds anything could leave no written file to check
        // below.
        if (!dialog || QDir(out).isEmpty())
            return;
        auto* cancel = DialogBuilder::Find<QAbstractButton>(dialog, IDCANCEL);
        if (!cancel)
            return;
        dialogSeen = true;
        poll->stop();
        cancel->click();
        // Set only after the click, so released threads find the cancel already given. The click
        // itself runs without the mutex.
        std::lock_guard lock(mutex);
        cancelGiven = true;
        given.notify_all();
    });
    // Started first because RunBatchCommand returns only when the run is over; the ticks arrive
    // through the dialog's event loop.
    poll->start(1);
    const std::optional<int> status = RunBatchCommand(info);
    delete poll;
    // The follower refers to locals of this test, so it is removed before an ASSERT can return
    // early.
    SetConversionFollower({});

    ASSERT_TRUE(dialogSeen);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, BatchFailed);
    const QStringList written = ListFilesRecursive(out);
    EXPECT_GT(written.size(), 0);
    EXPECT_LT(written.size(), kPictures);
    for (const QString& file : written) {
        DcmFileFormat dicom;
        OFString uid;
        ASSERT_TRUE(dicom.loadFile(QFile::encodeName(file).constData()).good()) << file.toStdString();
        EXPECT_TRUE(dicom.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).good());
    }
}
