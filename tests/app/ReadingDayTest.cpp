// A day of reading: the same small series opened in a window and closed
// again, twenty times over, leaves the program no larger than the first
// few openings made it.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"

#include "app/frame/MainFrame.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "platform/IdleHook.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bytes the allocator has handed out and not been given back, once the
// memory freed so far was returned to the system.
qint64 HeapInUse()
{
    ::malloc_trim(0);
    return qint64(::mallinfo2().uordblks);
}

int LoadedObjects(CQuorvantisDoc* document)
{
    auto* tree = dynamic_cast<CDicomContainer*>(document->GetMainContainer().get());
    return tree ? int(tree->GetObjectCount()) : 0;
}

} // namespace

TEST(ReadingDay, OpeningAndClosingASeriesTwentyTimesDoesNotGrowTheHeap)
{
    constexpr int kImages = 12;
    constexpr int kCycles = 20;
    // The first openings fill what lives as long as the program (fonts,
    // icons, the toolkit's tables); the later ones are measured.
    constexpr int kWarmUp = 5;
    // Per opening and closing: a closed window's pictures, drawings or tree
    // left behind come to some 100 KiB each time.
    constexpr qint64 kBoundPerCycle = 32 * 1024;
    const QString folder = WritePatientsFolder(QStringLiteral("readingday"), 1, kImages, 256);

    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({}));
    std::vector<qint64> inUse;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        s.app.OpenFiles({folder}, false, true);
        CMainFrame* frame = s.app.GetActiveFrame();
        CQuorvantisDoc* document = s.app.GetActiveDoc();
        ASSERT_TRUE(frame && document);
        frame->show();
        ASSERT_TRUE(DrainUntil([&] {
            IdleHook::RunIdlePass();
            return !document->HasRunningThreads() && LoadedObjects(document) == kImages &&
                   document->GetCurrentObject() && PendingUIThreadTaskCount() == 0;
        }));
        frame->close();
        // The window and its document go with the deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        IdleHook::RunIdlePass();
        ASSERT_EQ(s.app.GetMainFrames().size(), 1u) << "the closed window is still there";
        inUse.push_back(HeapInUse());
    }
    // The middle of the steps from one closing to the next: a leak repeats
    // with every closing, a table of the toolkit that grows once does not.
    std::vector<qint64> steps;
    for (int cycle = kWarmUp; cycle < kCycles; ++cycle)
        steps.push_back(inUse[cycle] - inUse[cycle - 1]);
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const qint64 perCycle = steps[steps.size() / 2];
    QString figures;
    for (qint64 bytes : inUse)
        figures += QString::number(bytes / 1024) + QLatin1Char(' ');
    RecordProperty("GrowthPerCycleBytes", std::to_string(perCycle));
    std::printf("heap growth per opening (median step) after the first %d: %lld bytes\n", kWarmUp,
                static_cast<long long>(perCycle));
    EXPECT_LT(perCycle, kBoundPerCycle) << "KiB in use after each closing: " << figures.toStdString();
}
