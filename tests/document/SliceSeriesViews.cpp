/*
 * Opens a folder of generated series in a document, indexes the loaded objects by file name and
 * shows them in a window of views. A test calls OpenFolder first, then MakeHost, and after that
 * Show, Shown and Shot, which need the index or the window.
 */
#include "tests/document/SliceSeriesViews.h"

#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "document/ui/QuorvantisView.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "objects/DCMImageObject.h"
#include "objects/MPRSeries.h"
#include "settings/SettingsManager.h"
#include "tools/Tool.h"

#include <QApplication>
#include <QDir>

void SliceSeriesViews::OpenFolder(const QString& folder, std::uint64_t objectCount)
{
    ResetSettings();
    InstallMPRSeriesFactory();
    document.OnOpenDocument({folder});
    // Loading goes on in threads and in tasks queued for the UI thread, so both must be finished
    // before the container is read.
    ASSERT_TRUE(DrainUntil([&] { return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0; }));
    const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->GetObjectCount(), objectCount);
    // The key is the text before the first dot: a0.dcm becomes "a0". Should two files give the
    // same key, the later object replaces the earlier.
    for (CDicomObject* object : AllObjects(*container))
        objects[object->GetFileName().section('.', 0, 0)] = object;
}

void SliceSeriesViews::TearDown()
{
    host.reset();
    SetMPRSeriesFactory({});
    ResetSettings();
}

void SliceSeriesViews::ResetSettings()
{
    settings::GetSettingsManager().ResetToDefaults();
    CTool::Instance().SetState(kToolSelect);
}

void SliceSeriesViews::MakeHost(int rows, int columns)
{
    // The old host must go first: its destructor sets the document's frame to null, which would
    // otherwise undo the frame the new host has just set.
    host.reset();
    host = std::make_unique<CViewTestHost>(&document, rows, columns);
    host->resize(300 * columns, 240 * rows);
    host->show();
    QApplication::processEvents();
}

void SliceSeriesViews::Show(int view, const QString& name)
{
    CCollectionObject* object = Object(name);
    View(view).SetObject(object, false);
    if (auto* image = dynamic_cast<CDCMImageObject*>(object))
        image->WaitForLoader();
}

QString SliceSeriesViews::Shown(int view)
{
    auto* object = dynamic_cast<CDicomObject*>(View(view).GetShownObject());
    return object ? object->GetFileName().section('.', 0, 0) : QString();
}

void SliceSeriesViews::Shot(const char* name)
{
    const QString folder = qEnvironmentVariable("QV_VIEW_SHOTS");
    if (folder.isEmpty())
        return;
    QApplication::processEvents();
    host->grab().save(QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}
