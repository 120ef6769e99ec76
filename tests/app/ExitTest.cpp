// File > Exit, a window's close and the opening of another file while work
// is under way in the background: the work is held at a gate in the middle of
// what stands for a long parse or decode, and the command on the UI thread
// must come back while it is still held there (so it waited for none). Let go
// afterwards, the work ends on its own without touching what was freed (the
// windows, documents and images are gone by then; run under AddressSanitizer
// too).
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "database/QVDatabase.h"
#include "document/DocumentFrame.h"
#include "document/QuorvantisDoc.h"
#include "foundation/TestGate.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "panes/DicomBrowserPane.h"
#include "panes/ThumbnailLoader.h"
#include "panes/ThumbnailStrip.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTabWidget>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

enum class Work { FrameChunks, DocumentLoad, Thumbnails, DatabaseImport };
enum class Command { Exit, CloseWindow, OpenAnother };

const char* Name(Work work)
{
    switch (work) {
    case Work::FrameChunks:
        return "frame chunks of a multi-frame image";
    case Work::DocumentLoad:
        return "a folder being read on File > Open";
    case Work::Thumbnails:
        return "thumbnails";
    case Work::DatabaseImport:
        return "an import copying into the database";
    }
    return "";
}

const char* Name(Command command)
{
    switch (command) {
    case Command::Exit:
        return "File > Exit";
    case Command::CloseWindow:
        return "closing the window";
    case Command::OpenAnother:
        return "opening another file";
    }
    return "";
}

// Shared with the hook, which may run on after the case has given up.
struct Hold {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    std::atomic<bool> left{false}; // the held step has returned
};

// Holds the first pass through the gate until the test lets it go, whatever
// stop was asked for: a parse or a decode looks at no stop request.
CTestGate::Hook HoldFirstPass(const std::shared_ptr<Hold>& hold)
{
    return [hold](int pass, const CTestGate::StopRequested&) {
        if (pass != 0)
            return;
        hold->reached = true;
        WaitWithoutDraining([&] { return hold->released.load(); }, 2min);
        hold->left = true;
    };
}

bool JpegDecodable()
{
    return DcmCodecList::canChangeCoding(EXS_JPEGProcess14SV1, EXS_LittleEndianExplicit);
}

bool AllThumbnailsMade(const CDicomBrowserThumbnailPane& strip)
{
    int tiles = 0;
    for (const auto& patient : strip.Groups())
        for (const auto& study : patient.studies)
            for (const auto& tile : study.tiles) {
                ++tiles;
                if (tile.picture.isNull())
                    return false;
            }
    return tiles > 0;
}

CDicomBrowserControlBar* BrowserPane(CQuorvantisApp& app)
{
    CMainFrame* frame = app.GetActiveFrame();
    return frame ? frame->findChild<CDicomBrowserControlBar*>() : nullptr;
}

bool Shows(CQuorvantisApp& app, const QString& path)
{
    CMainFrame* frame = app.GetActiveFrame();
    IDocumentView* view = frame ? frame->GetMainView() : nullptr;
    const auto* shown = view ? dynamic_cast<const CDicomObject*>(view->GetShownObject()) : nullptr;
    return shown && shown->GetPath() == path;
}

std::weak_ptr<CDicomObject> ObjectOf(CQuorvantisDoc& document, const QString& path)
{
    auto* tree = dynamic_cast<CDicomContainer*>(document.GetMainContainer().get());
    CDicomObject* raw = tree ? tree->FindObjectByPath(path) : nullptr;
    if (CDicomSeries* series = raw ? GetParentSeries(raw) : nullptr)
        for (const auto& object : series->GetObjects())
            if (object.get() == raw)
                return object;
    return {};
}

} // namespace

TEST(ExitAndClose, NoneWaitsForAParseOrADecodeAndWhatRunsOnTouchesNothingFreed)
{
    const QString folder = NewTestFolder(QStringLiteral("exit-table"));
    CtFileFields multi;
    multi.patientId = "MF";
    multi.patientName = "MULTI^FRAME";
    multi.studyUid = "1.2.826.0.1.3680043.2.1143.94.1";
    multi.seriesUid = multi.studyUid + ".1";
    multi.rows = multi.columns = 16;
    multi.frames = 40;
    const QString multiFrame = folder + QStringLiteral("multiframe.dcm");
    ASSERT_TRUE(WriteCtFile(multiFrame, multi));
    CtFileFields single;
    single.patientId = "OTHER";
    single.patientName = "OTHER^FILE";
    single.studyUid = "1.2.826.0.1.3680043.2.1143.94.2";
    single.seriesUid = single.studyUid + ".1";
    const QString other = folder + QStringLiteral("other.dcm");
    ASSERT_TRUE(WriteCtFile(other, single));
    const QString patients = WritePatientsFolder(QStringLiteral("exit-table-patients"), 2, 4);
    QStringList imported;
    for (int i = 0; i < 3; ++i)
        imported << WriteCtInto(NewTestFolder(QStringLiteral("exit-table-import")), QStringLiteral("i%1.dcm").arg(i),
                                i + 1);

    for (const Work work : {Work::FrameChunks, Work::DocumentLoad, Work::Thumbnails, Work::DatabaseImport}) {
        for (const Command command : {Command::Exit, Command::CloseWindow, Command::OpenAnother}) {
            SCOPED_TRACE(std::string(Name(work)) + ", " + Name(command));
            const auto hold = std::make_shared<Hold>();
            // Whatever happens below, the held work is let go before the case ends.
            const auto release = qScopeGuard([hold] { hold->released = true; });
            ScopedApp s;
            ASSERT_TRUE(s.app.InitInstance({}));
            CQuorvantisDoc* document = s.app.GetActiveDoc();
            ASSERT_NE(document, nullptr);
            CTestGate* gate = nullptr;
            std::weak_ptr<CDicomObject> image;
            auto importDone = std::make_shared<std::atomic<bool>>(false);

            // The work, held in its middle.
            switch (work) {
            case Work::FrameChunks:
                gate = &CDCMImageObject::ChunkGate();
                gate->Set(HoldFirstPass(hold));
                s.app.OpenDocumentFile({multiFrame}, false);
                // The image's loader may reach its chunk before the document has taken the image in.
                ASSERT_TRUE(DrainUntil([&] {
                    image = ObjectOf(*document, multiFrame);
                    return hold->reached.load() && !image.expired();
                }));
                break;
            case Work::DocumentLoad:
                gate = &document->MainLoaderFileGate();
                gate->Set(HoldFirstPass(hold));
                s.app.OpenDocumentFile({patients}, false);
                ASSERT_TRUE(DrainUntil([&] { return hold->reached.load(); }));
                break;
            case Work::Thumbnails: {
                // Held before the document opens: a pane that comes back on its
                // pictures starts loading them with the document, and may have
                // made them all before a reload would look for work.
                gate = &thumbnails::LoaderGate();
                gate->Set(HoldFirstPass(hold));
                s.app.OpenDocumentFile({patients}, false);
                ASSERT_TRUE(
                    DrainUntil([&] { return !document->HasRunningThreads() && PendingUIThreadTaskCount() == 0; }));
                CDicomBrowserControlBar* pane = BrowserPane(s.app);
                ASSERT_NE(pane, nullptr);
                pane->Tabs()->setCurrentIndex(1);
                pane->Strip()->ReloadThumbnails();
                ASSERT_TRUE(DrainUntil([&] { return hold->reached.load(); }));
                break;
            }
            case Work::DatabaseImport: {
                ASSERT_TRUE(
                    s.app.OpenDatabase(NewTestFolder(QStringLiteral("exit-table-db")) + QStringLiteral("exit.qvdb")));
                gate = &s.app.GetDatabase()->ImportFileGate();
                gate->Set(HoldFirstPass(hold));
                InstallUITaskIdleHandler();
                s.app.DoImportToCurrentDatabase(imported, true, [importDone](bool) { *importDone = true; });
                ASSERT_TRUE(DrainUntil([&] { return hold->reached.load(); }));
                break;
            }
            }

            // The command, on the UI thread.
            switch (command) {
            case Command::Exit:
                CCommandRouter::SendCommand(s.app.GetMainFrames().front(), ID_APP_EXIT);
                s.app.ExitInstance();
                EXPECT_FALSE(hold->left) << "the exit waited for the held work";
                EXPECT_FALSE(s.app.HasMainWindow());
                // The process then ends at once, without taking anything down under the work.
                EXPECT_TRUE(s.app.LeftTasksRunning());
                EXPECT_TRUE(JpegDecodable()) << "the codecs stay while work may still decode";
                break;
            case Command::CloseWindow:
                s.app.GetActiveFrame()->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                EXPECT_FALSE(hold->left) << "the close waited for the held work";
                EXPECT_FALSE(s.app.IsDocumentOpen(document));
                break;
            case Command::OpenAnother:
                s.app.OpenDocumentFile({other}, false);
                EXPECT_FALSE(hold->left) << "the opening waited for the held work";
                break;
            }
            // The image a frame loader was decoding for is gone while its
            // loader still holds its chunk (a replaced tree goes on a thread
            // of its own), and so is the image's job.
            if (work == Work::FrameChunks) {
                EXPECT_TRUE(WaitWithoutDraining([&] {
                    const std::optional<BackgroundJob> job = NewestUnfinishedBackgroundJob();
                    return image.expired() && (!job || job->title != QStringLiteral("Loading image..."));
                })) << "the image and its job ended while its frames were decoded";
                EXPECT_FALSE(hold->left);
            }

            // Let go, the work ends on its own.
            hold->released = true;
            switch (work) {
            case Work::FrameChunks:
                EXPECT_TRUE(WaitWithoutDraining([] { return CDCMImageObject::RunningFrameLoaders() == 0; }));
                break;
            case Work::DocumentLoad:
                EXPECT_TRUE(WaitWithoutDraining([] { return CQuorvantisDoc::RunningLoaders() == 0; }));
                break;
            case Work::Thumbnails:
                EXPECT_TRUE(WaitWithoutDraining([] { return thumbnails::RunningLoaderThreads() == 0; }));
                thumbnails::JoinStoppedLoaders();
                break;
            case Work::DatabaseImport:
                EXPECT_TRUE(DrainUntil([&] { return importDone->load(); }));
                break;
            }
            EXPECT_TRUE(hold->left);
            if (command == Command::OpenAnother) {
                // The stopped work never drops what the opening brought.
                EXPECT_TRUE(DrainUntil([&] { return Shows(s.app, other); })) << "the other file is shown";
                if (work == Work::Thumbnails)
                    EXPECT_TRUE(DrainUntil([&] { return AllThumbnailsMade(*BrowserPane(s.app)->Strip()); }));
            }
            // The gates outlive the case (the document's goes with the loader
            // state, the others are the process's).
            if (work != Work::DocumentLoad && work != Work::DatabaseImport)
                gate->Set({});
            else if (command == Command::OpenAnother && work == Work::DocumentLoad)
                gate->Set({});
            DrainUntil([] { return PendingUIThreadTaskCount() == 0; }, 10s);
        }
    }
}
