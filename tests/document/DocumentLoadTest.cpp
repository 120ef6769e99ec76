#include "tests/document/DocumentTestSupport.h"
#include "tests/model/import/ImportTestSupport.h"

#include "document/DocumentEnvironment.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Every loader has ended (after queueing its result) and the results ran.
bool Idle(const CQuorvantisDoc& document)
{
    return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0;
}

CDicomContainer* MainTree(const CQuorvantisDoc& document)
{
    return dynamic_cast<CDicomContainer*>(document.GetMainContainer().get());
}

class Loading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        observer.loaderRunning = [this] { return document.IsMainLoaderRunning(); };
        document.Attach(&observer);
    }

    CQuorvantisDoc document;
    CRecordingObserver observer;
};

TEST_F(Loading, AFolderOfThreePatientsShowsItsFirstImageBeforeTheImportEnds)
{
    const QString folder = WritePatientsFolder(QStringLiteral("three"), 3, 300);
    document.OnOpenDocument({folder});
    ASSERT_TRUE(DrainUntil([&] { return Idle(document); }));

    const std::vector<unsigned> hints = observer.Hints();
    ASSERT_GE(hints.size(), 4u);
    EXPECT_EQ(hints[0], unsigned(HintContainerReset));
    EXPECT_EQ(hints[1], unsigned(HintContainerReplaced));

    auto contentAdded = [](const HeardHint& h) { return h.hint == HintContainerContentAdded; };
    const auto firstAdded = std::find_if(observer.heard.begin(), observer.heard.end(), contentAdded);
    ASSERT_NE(firstAdded, observer.heard.end());
    EXPECT_TRUE(firstAdded->loaderRunning) << "the first patient is announced while the import runs";
    const auto shown = std::find_if(observer.heard.begin(), observer.heard.end(), [](const HeardHint& h) {
        return h.hint == HintCurrentObjectChanged && h.data != nullptr;
    });
    ASSERT_NE(shown, observer.heard.end());
    EXPECT_TRUE(shown->loaderRunning) << "the first image is shown while the import runs";

    // The final refresh: once more content added, then the first object.
    const auto lastAdded = std::find_if(observer.heard.rbegin(), observer.heard.rend(), contentAdded);
    EXPECT_FALSE(lastAdded->loaderRunning);
    EXPECT_GE(observer.Count(HintContainerContentAdded), 2);
    EXPECT_EQ(observer.heard.back().hint, unsigned(HintCurrentObjectChanged));
    EXPECT_EQ(observer.heard.back().data, MainTree(document)->GetFirstObject());

    EXPECT_EQ(MainTree(document)->GetChildCount(), 3u);
    EXPECT_EQ(MainTree(document)->GetObjectCount(), 900u);
    EXPECT_EQ(document.GetOpenedPaths(), QStringList{folder});
}

TEST_F(Loading, APathThatAddsNothingQueuesNoRefreshButAReloadDoes)
{
    const QString folder = WritePatientsFolder(QStringLiteral("again"), 2, 3);
    document.OnOpenDocument({folder});
    ASSERT_TRUE(DrainUntil([&] { return Idle(document) && observer.Count(HintContainerContentAdded) > 0; }));
    const std::size_t heard = observer.heard.size();

    document.AddPathtoMainContainerContainer({folder}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return !document.HasRunningThreads(); }));
    EXPECT_EQ(PendingUIThreadTaskCount(), 0u);
    ASSERT_TRUE(DrainUntil([&] { return Idle(document); }));
    EXPECT_EQ(observer.heard.size(), heard);
    EXPECT_EQ(document.GetOpenedPaths(), QStringList{folder});

    document.RefreshMainContainer(QString());
    ASSERT_TRUE(DrainUntil([&] { return Idle(document) && observer.heard.size() > heard; }));
    EXPECT_EQ(observer.heard.at(heard).hint, unsigned(HintContainerContentAdded));
    EXPECT_EQ(document.GetOpenedPaths(), QStringList{folder});
    EXPECT_EQ(MainTree(document)->GetObjectCount(), 6u);
}

TEST_F(Loading, OneJpegBecomesTheMainContainerOnTheUIThread)
{
    const QString folder = NewTestFolder(QStringLiteral("jpeg"));
    const QString path = folder + QStringLiteral("photo.jpg");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path, "JPG"));
    CFakeFrame frame;
    document.SetFrame(&frame);

    document.OnOpenDocument({path});
    // The loader has ended and queued its result, but the tree the views
    // see is only swapped when the UI thread runs that task.
    ASSERT_TRUE(WaitWithoutDraining([&] { return !document.HasRunningThreads(); }));
    ASSERT_EQ(PendingUIThreadTaskCount(), 1u);
    EXPECT_EQ(document.GetMainContainer()->GetType(), CollectionTypeContainer);
    ASSERT_TRUE(DrainUntil([&] { return Idle(document); }));
    const std::shared_ptr<CCollectionObject> main = document.GetMainContainer();
    ASSERT_EQ(main->GetType(), CollectionTypeCommonImage);
    EXPECT_EQ(frame.cells.front()->shown, main.get());
    EXPECT_EQ(frame.title, QStringLiteral("photo.jpg"));

    document.RefreshMainContainer(QString());
    EXPECT_EQ(document.GetThreadCount(), 1u); // no loader started
    EXPECT_EQ(document.GetMainContainer(), main);
    document.SetFrame(nullptr);
}

TEST_F(Loading, ClosingDuringALoadStopsAndJoinsTheLoaderFirst)
{
    const QString folder = WritePatientsFolder(QStringLiteral("thousand"), 1, 1000);
    document.OnOpenDocument({folder});
    const std::shared_ptr<CCollectionObject> tree = document.GetMainContainer();
    auto* container = dynamic_cast<CDicomContainer*>(tree.get());
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(WaitWithoutDraining([&] { return container->GetObjectCount() > 0; }));

    document.OnCloseDocument();
    EXPECT_FALSE(document.IsOpen());
    EXPECT_FALSE(document.IsMainLoaderRunning());
    EXPECT_EQ(document.GetThreadCount(), 0u);
    const std::uint64_t filed = container->GetObjectCount();
    EXPECT_LT(filed, 1000u) << "the import was stopped";
    // Nothing reaches the observers of a closed document.
    const std::size_t heard = observer.heard.size();
    DrainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(observer.heard.size(), heard);
    EXPECT_EQ(container->GetObjectCount(), filed);
}

TEST(TwoDocuments, OneLoadNeverDropsTheResultOfAnother)
{
    const QString folder = WritePatientsFolder(QStringLiteral("both"), 2, 20);
    CQuorvantisDoc first, second;
    CFakeFrame firstFrame, secondFrame;
    first.SetFrame(&firstFrame);
    second.SetFrame(&secondFrame);
    // The first load's result waits in the queue while the second one runs.
    first.OnOpenDocument({folder});
    ASSERT_TRUE(WaitWithoutDraining([&] { return !first.HasRunningThreads(); }));
    second.OnOpenDocument({folder});
    ASSERT_TRUE(WaitWithoutDraining([&] { return !second.HasRunningThreads(); }));
    ASSERT_TRUE(DrainUntil([&] { return Idle(first) && Idle(second); }));
    EXPECT_EQ(firstFrame.cells.front()->shown, MainTree(first)->GetFirstObject());
    EXPECT_EQ(secondFrame.cells.front()->shown, MainTree(second)->GetFirstObject());
    first.SetFrame(nullptr);
    second.SetFrame(nullptr);
}

class Received : public Loading
{
protected:
    void SetUp() override
    {
        Loading::SetUp();
        storage = NewTestFolder(QStringLiteral("pacs"));
        DocumentEnvironment environment;
        environment.receivedFilesFolder = [this] { return storage; };
        SetDocumentEnvironment(environment);
    }
    void TearDown() override { SetDocumentEnvironment({}); }

    QString storage;
};

TEST_F(Received, ReReadingAnnouncesEachObjectThatIsGoneWhileItIsAlive)
{
    CtFileFields fields;
    const QString first = storage + QStringLiteral("a.dcm");
    const QString second = storage + QStringLiteral("b.dcm");
    ASSERT_TRUE(WriteCtFile(first, fields));
    fields.instanceNumber = 2;
    ASSERT_TRUE(WriteCtFile(second, fields));
    document.RefreshReceivedContainer({first, second}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(document) && document.GetReceivedContainer(); }));
    ASSERT_EQ(document.GetReceivedContainer()->GetObjectCount(), 2u);
    EXPECT_EQ(observer.Hints().front(), unsigned(HintReceivedContainerChanged));

    QStringList removedPaths;
    bool onUIThread = true;
    observer.onUpdate = [&](unsigned hint, void* data) {
        if (hint != HintObjectRemoved)
            return;
        onUIThread = onUIThread && IsUIThread();
        removedPaths << static_cast<CDicomObject*>(data)->GetPath(); // still alive
    };
    observer.heard.clear();
    ASSERT_TRUE(QFile::remove(second));
    document.RefreshReceivedContainer({}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(document) && !observer.heard.empty(); }));
    EXPECT_EQ(removedPaths, QStringList{second});
    EXPECT_TRUE(onUIThread);
    const std::vector<unsigned> hints = observer.Hints();
    EXPECT_EQ(hints.front(), unsigned(HintObjectRemoved));
    EXPECT_EQ(hints.at(1), unsigned(HintReceivedContainerChanged));
    EXPECT_EQ(document.GetReceivedContainer()->GetObjectCount(), 1u);
}

TEST_F(Received, AnEmptyStorageFolderEndsAtOnce)
{
    document.RefreshReceivedContainer({storage + QStringLiteral("missing.dcm")}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(document) && document.GetThreadCount() == 1; }));
    DrainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(observer.heard.empty());
    EXPECT_EQ(document.GetReceivedContainer(), nullptr);
    EXPECT_TRUE(document.GetReceivedFiles().isEmpty());
}

} // namespace
