// Exports that meet a multi-frame image whose frames are still loading, as a
// view loads a large file: the image's frame loader is held at its gate
// before its first chunk, so only frame 0 is decoded. Escape on the progress
// dialog ends the run while the loader is still held, and a run killed in
// its middle leaves no file under a name of the export, only a hidden
// temporary that a start removes.
#include "ExportTestSupport.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/ChildTest.h"

#include "export/ExportDicomManager.h"
#include "export/ExportImageManager.h"
#include "export/ExportVideoManager.h"
#include "export/ui/ExportFrontEnd.h"
#include "foundation/AsideFiles.h"
#include "foundation/ui/QVProgressDlg.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "objects/DicomFileSave.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// How long a broken export may keep a case waiting before it gives up (a
// bound for failures only: a sound run ends at once).
constexpr int kGiveUpMs = 60'000;

enum class Kind { Video, Dicom, Picture };

const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::Video:
        return "video";
    case Kind::Dicom:
        return "dicom";
    case Kind::Picture:
        return "picture";
    }
    return "?";
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Hold {
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    std::atomic<bool> left{false}; // the loader went on past its gate
};

// A multi-frame image (12 frames of 16 x 16, 4 to a chunk) of a new import,
// opened as a view opens it, with its frame loader held before its first
// chunk until the case ends.
class HeldImage
{
public:
    explicit HeldImage(const QString& folder)
    {
        TestImage image;
        image.frames = 12;
        m_container = ImportNewSeries(folder, 1, u"IM%d.dcm", image);
        if (!m_container)
            return;
        m_image = dynamic_cast<CDCMImageObject*>(TreeObjects(*m_container).front());
        if (!m_image)
            return;
        m_image->Unload(); // the import may have loaded it whole
        m_image->SetChunkSize(4);
        CDCMImageObject::ChunkGate().Set([hold = m_hold](int pass, const CTestGate::StopRequested&) {
            if (pass != 0)
                return;
            hold->reached = true;
            WaitFor([&] { return hold->released.load(); }, 2min);
            hold->left = true;
        });
        if (m_image->Open(true, false))
            WaitFor([this] { return m_hold->reached.load(); });
    }
    ~HeldImage()
    {
        m_hold->released = true;
        if (m_image)
            m_image->Unload();
        WaitFor([] { return CDCMImageObject::RunningFrameLoaders() == 0; });
        CDCMImageObject::ChunkGate().Set({});
        CDCMImageObject::FrameWaitGate().Set({});
    }
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;

    bool Held() const { return m_image && m_hold->reached && !m_hold->left; }
    ContainerAndObject Nodes() const { return {m_container.get(), m_image}; }
    const std::shared_ptr<Hold>& GetHold() const { return m_hold; }

private:
    std::shared_ptr<Hold> m_hold = std::make_shared<Hold>();
    std::shared_ptr<CDicomContainer> m_container;
    CDCMImageObject* m_image = nullptr;
};

// The image's export of each kind: every frame, into one video, one DICOM
// file (drawn, at a size of its own) or one picture per frame; with
// `filePerFrame`, the DICOM export writes one file per frame.
ExportResult RunExport(Kind kind, const ContainerAndObject& nodes, const QString& out, bool interactive,
                       bool filePerFrame = false)
{
    switch (kind) {
    case Kind::Video: {
        settings::ExportVideo section;
        section.target = ExportScope::TargetImage;
        section.videoFormat = settings::ExportVideo::FormatMp4;
        section.exportOverlayType = kOverlayNone;
        return RunExportVideo(nodes, out, section, interactive);
    }
    case Kind::Dicom: {
        settings::ExportDicom section;
        section.target = ExportScope::TargetImage;
        section.imageSize = settings::SizeCustom;
        section.customImageSizeX = section.customImageSizeY = 32;
        section.exportFrameToSeparateFiles = filePerFrame;
        return RunExportDicom(nodes, out, section);
    }
    case Kind::Picture: {
        settings::ExportImage section;
        section.target = ExportScope::TargetImage;
        section.imageFormat = 4; // PNG
        section.exportFrame = true;
        section.createSubFolder = false;
        section.exportOverlayType = kOverlayNone;
        return RunExportImages(nodes, out, section, interactive);
    }
    }
    return {};
}

// Every name in the folder, hidden ones included.
QStringList NamesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

TEST(ExportWithFramesLoading, EscapeEndsTheRunWhileTheLoaderIsHeld)
{
    DrawingEnvironment drawing;
    for (const Kind kind : {Kind::Video, Kind::Dicom, Kind::Picture}) {
        SCOPED_TRACE(Name(kind));
        HeldImage image(NewTestFolder(QStringLiteral("src")));
        ASSERT_TRUE(image.Held());

        ExportEnvironment environment = MakeDesktopExportEnvironment();
        QStringList shown;
        environment.showError = [&shown](const QString& text) { shown << text; };
        environment.showErrorWithDetails = [&shown](const QString& text, const QString&) { shown << text; };
        environment.showFileInFolder = environment.openFolder = [&shown](const QString& path) { shown << path; };
        SetExportEnvironment(environment);
        const auto reset = qScopeGuard([] { SetExportEnvironment({}); });

        // The export reaches a frame the loader has not handed over yet.
        auto waiting = std::make_shared<std::atomic<bool>>(false);
        CDCMImageObject::FrameWaitGate().Set([waiting](int, const CTestGate::StopRequested&) { *waiting = true; });

        // The user presses Escape on the progress dialog once the export
        // waits; a dialog that stays (or an export that never waits for a
        // frame) lets the loader go after a while, so the case ends.
        bool escaped = false;
        bool gaveUp = false;
        QElapsedTimer shownFor;
        QElapsedTimer sinceEscape;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CQVProgressDlg*>(QApplication::activeModalWidget());
            if (!dialog || gaveUp)
                return;
            if (!shownFor.isValid())
                shownFor.start();
            if (!escaped && *waiting) {
                escaped = true;
                sinceEscape.start();
                PressKey(dialog, Qt::Key_Escape);
            } else if ((escaped && sinceEscape.elapsed() > kGiveUpMs) || (!escaped && shownFor.elapsed() > kGiveUpMs)) {
                gaveUp = true;
                image.GetHold()->released = true;
            }
        });
        poll.start();

        const QString out = NewTestFolder(QStringLiteral("cancelled"));
        const ExportResult result = RunExport(kind, image.Nodes(), out, true);
        poll.stop();

        EXPECT_TRUE(escaped) << "the export never waited for a frame still loading";
        EXPECT_FALSE(gaveUp) << "the progress dialog stayed after Escape";
        EXPECT_FALSE(image.GetHold()->left) << "the run ended only once the loader went on";
        // Nothing half made is left: no video and no DICOM file (their
        // frames were cut short); frame 0's picture, written whole before
        // the wait, stays and is listed.
        QStringList expected;
        if (kind == Kind::Picture) {
            ASSERT_EQ(result.files.size(), 1);
            expected << QFileInfo(result.files.front()).fileName();
        } else {
            EXPECT_FALSE(result.written);
        }
        EXPECT_EQ(NamesIn(out), expected);
    }
}

// A run killed (SIGKILL) in its middle, while the loader is held: the file
// under way (the video, waiting for frame 1; frame 0's DICOM file or
// picture, written and not yet named) is only a hidden temporary.
TEST(ExportWithFramesLoading, AKillInTheMiddleLeavesNoFileUnderAFinalName)
{
    for (const Kind kind : {Kind::Video, Kind::Dicom, Kind::Picture}) {
        SCOPED_TRACE(Name(kind));
        const QString source = NewTestFolder(QStringLiteral("src"));
        const QString out = NewTestFolder(QStringLiteral("killed"));
        const auto [code, output] =
            RunTestInChild(QStringLiteral("ExportWithFramesLoading.KilledChild"),
                           {{QStringLiteral("QV_HELD_EXPORT_KIND"), QString::fromLatin1(Name(kind))},
                            {QStringLiteral("QV_HELD_EXPORT_SOURCE"), source},
                            {QStringLiteral("QV_HELD_EXPORT_OUT"), out}});
        EXPECT_EQ(code, -1) << "the child was killed\n" << output.toStdString();
        ExpectOnlyATemporary(output, out);
    }
}

TEST(ExportWithFramesLoading, KilledChild)
{
    const QString kindName = qEnvironmentVariable("QV_HELD_EXPORT_KIND");
    if (kindName.isEmpty())
        GTEST_SKIP() << "only runs as a child of AKillInTheMiddleLeavesNoFileUnderAFinalName";
    DrawingEnvironment drawing;
    RecordedShell shell;
    const QString out = qEnvironmentVariable("QV_HELD_EXPORT_OUT");
    HeldImage image(qEnvironmentVariable("QV_HELD_EXPORT_SOURCE"));
    ASSERT_TRUE(image.Held());
    Kind kind = Kind::Video;
    if (kindName == QLatin1String(Name(Kind::Video))) {
        CDCMImageObject::FrameWaitGate().Set(ListAndDie(out));
    } else if (kindName == QLatin1String(Name(Kind::Dicom))) {
        kind = Kind::Dicom;
        AsideSaveGate().Set(ListAndDie(out));
    } else {
        kind = Kind::Picture;
        PictureWriteGate().Set(ListAndDie(out));
    }
    RunExport(kind, image.Nodes(), out, false, true);
    ADD_FAILURE() << "the export ended without passing the gate";
}

} // namespace
