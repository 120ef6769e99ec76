// What a start installs: every process-wide hook the libraries declare,
// except those whose dialog or service an open issue still has to build; and
// one service seen working, the region statistics that reach the screen as
// soon as their worker is done.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"

#include "annotations/MRectObject.h"
#include "annotations/RoiStatistics.h"
#include "app/frame/MainFrame.h"
#include "document/ui/QuorvantisView.h"
#include "objects/ImageObject.h"
#include "platform/HookRegistry.h"
#include "tools/Tool.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Hooks a start leaves empty because what they connect is not built yet.
const QStringList kAwaitingOpenIssues = {};

// Counts the paints of a widget and whether one drew the rectangle after its
// statistics were in.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget* widget, CMRectObject* const& watched) : m_watched(watched) { widget->installEventFilter(this); }
    bool paintedWithFigures = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_watched &&
            m_watched->statistics.Values().validFlags & RoiStatistics::kMean)
            paintedWithFigures = true;
        return false;
    }

private:
    CMRectObject* const& m_watched;
};

void Drag(QWidget* canvas, QPoint from, QPoint to)
{
    auto send = [canvas](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(canvas->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

TEST(ServiceHooks, AStartInstallsEveryHookButThoseAwaitingAnOpenIssue)
{
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    const QStringList empty = HookRegistry::Empty();
    QStringList forgotten;
    for (const QString& name : empty)
        if (!kAwaitingOpenIssues.contains(name))
            forgotten.append(name);
    EXPECT_TRUE(forgotten.isEmpty()) << "Installed by nobody: " << forgotten.join(QStringLiteral(", ")).toStdString();
    for (const QString& name : empty)
        std::printf("Empty after the start: %s\n", qUtf8Printable(name));

    // The list follows the tree: an awaited hook that is installed now, or no
    // longer declared, comes off it.
    const QStringList declared = HookRegistry::Declared();
    for (const QString& name : kAwaitingOpenIssues) {
        EXPECT_TRUE(declared.contains(name)) << name.toStdString() << " is not declared";
        EXPECT_TRUE(empty.contains(name)) << name.toStdString() << " is installed now";
    }
}

TEST(ServiceHooks, RegionStatisticsShowAsSoonAsTheirWorkerIsDone)
{
    CtFileFields large;
    large.rows = 2048;
    large.columns = 2048;
    const QString file = NewTestFolder(QStringLiteral("roi-large")) + QStringLiteral("large.dcm");
    ASSERT_TRUE(WriteCtFile(file, large));
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({file}));
    CMainFrame* frame = s.app.GetActiveFrame();
    ASSERT_TRUE(frame);
    auto* view = qobject_cast<CQuorvantisView*>(frame->GetMainViewWidget());
    ASSERT_TRUE(view);
    ASSERT_TRUE(DrainUntil([&] { return view->GetShownImage() != nullptr; }));
    CImageObject* image = view->GetShownImage();

    // Each computation waits at a gate, so that whatever the drawing itself
    // repaints has been painted before the figures are in.
    std::atomic<bool> open{false};
    SetStatisticsThreadFactory([&open](std::function<void(std::stop_token)> body) {
        return std::jthread([&open, body = std::move(body)](std::stop_token stop) {
            while (!open && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            body(stop);
        });
    });
    CMRectObject* rect = nullptr;
    PaintWatch watch(view->Canvas(), rect);

    CTool::Instance().SetState(kToolRectangle);
    const QSize size = view->Canvas()->size();
    Drag(view->Canvas(), {10, 10}, {size.width() - 10, size.height() - 10});
    CTool::Instance().SetState(kToolSelect);
    const AnnotationCollection* drawn = image->GetFrameAnnotations(0);
    ASSERT_TRUE(drawn && drawn->size() == 1u);
    rect = dynamic_cast<CMRectObject*>(drawn->front().get());
    ASSERT_TRUE(rect);
    DrainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(watch.paintedWithFigures);

    // No mouse movement from here on.
    open = true;
    rect->statistics.Wait();
    ASSERT_TRUE(rect->statistics.Values().validFlags & RoiStatistics::kMean);
    EXPECT_TRUE(DrainUntil([&] { return watch.paintedWithFigures; }, std::chrono::seconds(10)));
    SetStatisticsThreadFactory({});
}
