#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "document/DocumentEnvironment.h"
#include "document/DocumentTitle.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomStudy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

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

// Twelve instances of one study made from the reference corpus: a CT, MR
// images in seven transfer syntaxes, secondary captures and NM images in
// JPEG, JPEG 2000 and RLE form and a deflated one. dcmodify gives each a new
// SOP Instance UID and the patient and study attributes of one study (the
// corpus files carry other patients, ages and studies). Answers the paths.
QStringList WriteOneStudyFromTheCorpus(const QString& folder)
{
    const char* sources[] = {"CT_small.dcm",
                             "MR_small.dcm",
                             "MR_small_implicit.dcm",
                             "MR_small_bigendian.dcm",
                             "MR_small_RLE.dcm",
                             "MR_small_jpeg_ls_lossless.dcm",
                             "MR_small_jp2klossless.dcm",
                             "image_dfl.dcm",
                             "SC_rgb_jpeg_dcmtk.dcm",
                             "SC_rgb_rle_2frame.dcm",
                             "JPGExtended.dcm",
                             "JPEG2000.dcm"};
    const QStringList shared = {
        "(0010,0010)=ROAD^ONE", "(0010,0020)=QV-84",     "(0010,0030)=19600101",
        "(0010,0040)=F",        "(0010,1010)=064Y",      "(0020,000D)=1.2.826.0.1.3680043.2.1143.84",
        "(0008,0020)=20240105", "(0008,0030)=101500",    "(0020,0010)=S84",
        "(0008,0050)=ACC84",    "(0008,1030)=ONE STUDY",
    };
    QStringList paths;
    int n = 0;
    for (const char* source : sources) {
        const QString path = folder + QStringLiteral("/f%1.dcm").arg(++n, 2, 10, QLatin1Char('0'));
        if (!QFile::copy(CorpusFile(QString::fromLatin1(source)), path))
            return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QStringList arguments = {"-nb", "-gin"};
        for (const QString& value : shared)
            arguments << "-i" << value;
        QProcess dcmodify;
        dcmodify.start(QStringLiteral("dcmodify"), arguments << path);
        if (!dcmodify.waitForFinished(60000) || dcmodify.exitCode() != 0) {
            ADD_FAILURE() << source << ": " << dcmodify.readAllStandardError().toStdString();
            return {};
        }
        paths << path;
    }
    return paths;
}

// The sorted file names, for a readable failure message.
std::string FileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    names.sort();
    return names.join(u' ').toStdString();
}

class Loading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_observer.loaderRunning = [this] { return m_document.IsMainLoaderRunning(); };
        m_document.Attach(&m_observer);
    }

    CQuorvantisDoc m_document;
    CRecordingObserver m_observer;
};

TEST_F(Loading, AFolderOfThreePatientsShowsItsFirstImageBeforeTheImportEnds)
{
    const QString folder = WritePatientsFolder(QStringLiteral("three"), 3, 300);
    m_document.OnOpenDocument({folder});
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document); }));

    const std::vector<unsigned> hints = m_observer.Hints();
    ASSERT_GE(hints.size(), 4u);
    EXPECT_EQ(hints[0], unsigned(HintContainerReset));
    EXPECT_EQ(hints[1], unsigned(HintContainerReplaced));

    auto contentAdded = [](const HeardHint& h) { return h.hint == HintContainerContentAdded; };
    const auto firstAdded = std::find_if(m_observer.heard.begin(), m_observer.heard.end(), contentAdded);
    ASSERT_NE(firstAdded, m_observer.heard.end());
    EXPECT_TRUE(firstAdded->loaderRunning) << "the first patient is announced while the import runs";
    const auto shown = std::find_if(m_observer.heard.begin(), m_observer.heard.end(), [](const HeardHint& h) {
        return h.hint == HintCurrentObjectChanged && h.data != nullptr;
    });
    ASSERT_NE(shown, m_observer.heard.end());
    EXPECT_TRUE(shown->loaderRunning) << "the first image is shown while the import runs";

    // The final refresh: once more content added, then the first object.
    const auto lastAdded = std::find_if(m_observer.heard.rbegin(), m_observer.heard.rend(), contentAdded);
    EXPECT_FALSE(lastAdded->loaderRunning);
    EXPECT_GE(m_observer.Count(HintContainerContentAdded), 2);
    EXPECT_EQ(m_observer.heard.back().hint, unsigned(HintCurrentObjectChanged));
    EXPECT_EQ(m_observer.heard.back().data, MainTree(m_document)->GetFirstObject());

    EXPECT_EQ(MainTree(m_document)->GetChildCount(), 3u);
    EXPECT_EQ(MainTree(m_document)->GetObjectCount(), 900u);
    EXPECT_EQ(m_document.GetOpenedPaths(), QStringList{folder});
}

TEST_F(Loading, APathThatAddsNothingQueuesNoRefreshButAReloadDoes)
{
    const QString folder = WritePatientsFolder(QStringLiteral("again"), 2, 3);
    m_document.OnOpenDocument({folder});
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && m_observer.Count(HintContainerContentAdded) > 0; }));
    const std::size_t heard = m_observer.heard.size();

    m_document.AddPathtoMainContainerContainer({folder}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return !m_document.HasRunningThreads(); }));
    EXPECT_EQ(PendingUIThreadTaskCount(), 0u);
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document); }));
    EXPECT_EQ(m_observer.heard.size(), heard);
    EXPECT_EQ(m_document.GetOpenedPaths(), QStringList{folder});

    m_document.RefreshMainContainer(QString());
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && m_observer.heard.size() > heard; }));
    EXPECT_EQ(m_observer.heard.at(heard).hint, unsigned(HintContainerContentAdded));
    EXPECT_EQ(m_document.GetOpenedPaths(), QStringList{folder});
    EXPECT_EQ(MainTree(m_document)->GetObjectCount(), 6u);
}

TEST_F(Loading, OneJpegBecomesTheMainContainerOnTheUIThread)
{
    const QString folder = NewTestFolder(QStringLiteral("jpeg"));
    const QString path = folder + QStringLiteral("photo.jpg");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path, "JPG"));
    CFakeFrame frame;
    m_document.SetFrame(&frame);

    m_document.OnOpenDocument({path});
    // The loader has ended and queued its result, but the tree the views
    // see is only swapped when the UI thread runs that task.
    ASSERT_TRUE(WaitWithoutDraining([&] { return !m_document.HasRunningThreads(); }));
    ASSERT_EQ(PendingUIThreadTaskCount(), 1u);
    EXPECT_EQ(m_document.GetMainContainer()->GetType(), CollectionTypeContainer);
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document); }));
    const std::shared_ptr<CCollectionObject> main = m_document.GetMainContainer();
    ASSERT_EQ(main->GetType(), CollectionTypeCommonImage);
    EXPECT_EQ(frame.cells.front()->shown, main.get());
    EXPECT_EQ(frame.title, QStringLiteral("photo.jpg"));

    m_document.RefreshMainContainer(QString());
    EXPECT_EQ(m_document.GetThreadCount(), 1u); // no loader started
    EXPECT_EQ(m_document.GetMainContainer(), main);
    m_document.SetFrame(nullptr);
}

TEST_F(Loading, ClosingDuringALoadStopsTheLoader)
{
    const QString folder = WritePatientsFolder(QStringLiteral("thousand"), 1, 1000);
    // The loader is held once it has filed its second file until the close
    // asks it to stop, so the close comes in the middle of the load however
    // fast the loader runs.
    struct Hold {
        std::atomic<bool> held{false};
        std::atomic<bool> stopSeen{false};
    };
    const auto hold = std::make_shared<Hold>();
    m_document.MainLoaderFileGate().Set([hold](int pass, const CTestGate::StopRequested& stopRequested) {
        if (pass < 1)
            return;
        hold->held = true;
        if (WaitWithoutDraining(stopRequested))
            hold->stopSeen = true;
    });
    m_document.OnOpenDocument({folder});
    const std::shared_ptr<CCollectionObject> tree = m_document.GetMainContainer();
    auto* container = dynamic_cast<CDicomContainer*>(tree.get());
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(WaitWithoutDraining([&] { return hold->held.load(); }));
    ASSERT_TRUE(WaitWithoutDraining([&] { return container->GetObjectCount() > 0; }));

    m_document.OnCloseDocument();
    // The close does not wait for the loader: it ends on its own.
    EXPECT_TRUE(WaitWithoutDraining([&] { return hold->stopSeen.load(); }))
        << "the loader was held until the close asked it to stop";
    EXPECT_TRUE(WaitWithoutDraining([] { return CQuorvantisDoc::RunningLoaders() == 0; }));
    EXPECT_FALSE(m_document.IsOpen());
    EXPECT_FALSE(m_document.IsMainLoaderRunning());
    EXPECT_EQ(m_document.GetThreadCount(), 0u);
    const std::uint64_t filed = container->GetObjectCount();
    EXPECT_LT(filed, 1000u) << "the import was stopped";
    // Nothing reaches the observers of a closed document.
    const std::size_t heard = m_observer.heard.size();
    DrainUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(m_observer.heard.size(), heard);
    EXPECT_EQ(container->GetObjectCount(), filed);
}

TEST(ClosingALoad, ALoaderThatDoesNotStopIsLeftAtOnceAndNeverTouchesTheClosedDocument)
{
    const QString folder = WritePatientsFolder(QStringLiteral("unstoppable"), 1, 40);
    // A parse that never looks at its stop request: the loader is held at its
    // second file until the test lets it go, whatever the close asks.
    struct Hold {
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::atomic<bool> left{false};
    };
    const auto hold = std::make_shared<Hold>();
    CRecordingObserver observer;
    // The document's memory stays allocated but is scribbled over once it is
    // destroyed: a loader that touched it afterwards would meet garbage.
    void* memory = ::operator new(sizeof(CQuorvantisDoc));
    const auto freeMemory = qScopeGuard([memory] { ::operator delete(memory); });
    auto* document = new (memory) CQuorvantisDoc;
    bool destroyed = false;
    const auto destroy = qScopeGuard([&] {
        if (!destroyed)
            document->~CQuorvantisDoc();
    });
    document->Attach(&observer);
    document->MainLoaderFileGate().Set([hold](int pass, const CTestGate::StopRequested&) {
        if (pass != 1)
            return;
        hold->held = true;
        WaitWithoutDraining([&] { return hold->released.load(); }, std::chrono::minutes(2));
        hold->left = true;
    });
    auto release = qScopeGuard([hold] { hold->released = true; });
    document->OnOpenDocument({folder});
    const std::weak_ptr<CCollectionObject> tree = document->GetMainContainer();
    ASSERT_TRUE(WaitWithoutDraining([&] { return hold->held.load(); }));

    document->OnCloseDocument();
    EXPECT_FALSE(hold->left) << "the close waited for the held parse";
    EXPECT_FALSE(document->IsOpen());
    EXPECT_EQ(document->GetThreadCount(), 0u);
    const std::size_t heard = observer.heard.size();
    document->~CQuorvantisDoc();
    destroyed = true;
    std::memset(memory, 0xA5, sizeof(CQuorvantisDoc));

    // The loader goes on with the files it holds, then ends; the tree it
    // fills is its own to drop, and its results reach nobody.
    hold->released = true;
    EXPECT_TRUE(WaitWithoutDraining([&] { return tree.expired(); }, std::chrono::minutes(2)))
        << "the loader left running ended once its parse was let go";
    DrainUntil([] { return PendingUIThreadTaskCount() == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(observer.heard.size(), heard);
}

// A load that has ended leaves its result waiting for the UI thread. A window
// closed before the UI thread got to it frees the tree, and with it the
// images and their frame loaders' files, without the UI thread.
TEST(ClosingALoad, AResultWaitingForTheUIThreadKeepsNoTreeOfAClosedDocument)
{
    const QString folder = WritePatientsFolder(QStringLiteral("waiting-result"), 1, 3);
    auto document = std::make_unique<CQuorvantisDoc>();
    document->OnOpenDocument({folder});
    const std::weak_ptr<CCollectionObject> tree = document->GetMainContainer();
    ASSERT_TRUE(WaitWithoutDraining([&] { return !document->HasRunningThreads(); }));
    ASSERT_GT(PendingUIThreadTaskCount(), 0u) << "the result waits for the UI thread";
    ASSERT_GT(MainTree(*document)->GetObjectCount(), 0u);

    document->OnCloseDocument();
    document.reset();
    EXPECT_TRUE(tree.expired());
    DrainUntil([] { return PendingUIThreadTaskCount() == 0; }, std::chrono::seconds(10));
}

// Opening another file while a load is inside a parse: the opening does not
// wait for it, and the load it stopped, still filing when it is let go, never
// drops the result of the one that took over (a picture opened alone, whose
// result alone makes it the window's content).
TEST_F(Loading, OpeningAnotherFileWaitsForNoParseAndTheStoppedLoadDropsNothing)
{
    const QString folder = WritePatientsFolder(QStringLiteral("stopped-load"), 1, 6);
    const QString photo = NewTestFolder(QStringLiteral("stopped-load-photo")) + QStringLiteral("photo.jpg");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(photo, "JPG"));
    CFakeFrame frame;
    m_document.SetFrame(&frame);
    const auto detach = qScopeGuard([this] { m_document.SetFrame(nullptr); });
    struct Hold {
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::atomic<bool> left{false};
    };
    const auto hold = std::make_shared<Hold>();
    // The first load is held before it announces its first patient.
    m_document.MainLoaderFileGate().Set([hold](int pass, const CTestGate::StopRequested&) {
        if (pass != 0)
            return;
        hold->held = true;
        WaitWithoutDraining([&] { return hold->released.load(); }, std::chrono::minutes(2));
        hold->left = true;
    });
    const auto release = qScopeGuard([this, hold] {
        hold->released = true;
        WaitWithoutDraining([] { return CQuorvantisDoc::RunningLoaders() == 0; });
        m_document.MainLoaderFileGate().Set({});
    });
    m_document.OnOpenDocument({folder});
    ASSERT_TRUE(WaitWithoutDraining([&] { return hold->held.load(); }));

    m_document.OnOpenDocument({photo});
    EXPECT_FALSE(hold->left) << "the opening waited for the held parse";
    // The picture's load has ended and queued its result before the stopped
    // load announces its patient.
    ASSERT_TRUE(WaitWithoutDraining([&] { return !m_document.IsMainLoaderRunning(); }));
    hold->released = true;
    ASSERT_TRUE(WaitWithoutDraining([] { return CQuorvantisDoc::RunningLoaders() == 0; }));
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document); }));
    const std::shared_ptr<CCollectionObject> main = m_document.GetMainContainer();
    ASSERT_EQ(main->GetType(), CollectionTypeCommonImage);
    EXPECT_EQ(frame.cells.front()->shown, main.get());
    EXPECT_EQ(m_document.GetOpenedPaths(), QStringList{photo});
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
        m_storage = NewTestFolder(QStringLiteral("pacs"));
        DocumentEnvironment environment;
        environment.receivedFilesFolder = [this] { return m_storage; };
        SetDocumentEnvironment(environment);
    }
    void TearDown() override { SetDocumentEnvironment({}); }

    QString m_storage;
};

TEST_F(Received, ReReadingAnnouncesEachObjectThatIsGoneWhileItIsAlive)
{
    CtFileFields fields;
    const QString first = m_storage + QStringLiteral("a.dcm");
    const QString second = m_storage + QStringLiteral("b.dcm");
    ASSERT_TRUE(WriteCtFile(first, fields));
    fields.instanceNumber = 2;
    ASSERT_TRUE(WriteCtFile(second, fields));
    m_document.RefreshReceivedContainer({first, second}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && m_document.GetReceivedContainer(); }));
    ASSERT_EQ(m_document.GetReceivedContainer()->GetObjectCount(), 2u);
    EXPECT_EQ(m_observer.Hints().front(), unsigned(HintReceivedContainerChanged));

    QStringList removedPaths;
    bool onUIThread = true;
    m_observer.onUpdate = [&](unsigned hint, void* data) {
        if (hint != HintObjectRemoved)
            return;
        onUIThread = onUIThread && IsUIThread();
        removedPaths << static_cast<CDicomObject*>(data)->GetPath(); // still alive
    };
    m_observer.heard.clear();
    ASSERT_TRUE(QFile::remove(second));
    m_document.RefreshReceivedContainer({}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && !m_observer.heard.empty(); }));
    EXPECT_EQ(removedPaths, QStringList{second});
    EXPECT_TRUE(onUIThread);
    const std::vector<unsigned> hints = m_observer.Hints();
    EXPECT_EQ(hints.front(), unsigned(HintObjectRemoved));
    EXPECT_EQ(hints.at(1), unsigned(HintReceivedContainerChanged));
    EXPECT_EQ(m_document.GetReceivedContainer()->GetObjectCount(), 1u);
}

// Received files are filed and let go; the window then shows the first one and asks, as its command updates do,
// whether the series can be shown in all planes. The answer comes from the geometries kept by the filing: the files
// not shown are not parsed again (a peer's files can parse into hundreds of megabytes each).
TEST_F(Received, TheWindowsQuestionsAboutAShownSeriesParseNoOtherFile)
{
    CFakeFrame frame;
    m_document.SetFrame(&frame);
    const auto detach = qScopeGuard([&] { m_document.SetFrame(nullptr); });
    CtFileFields fields;
    QStringList files;
    for (int i = 1; i <= 4; ++i) {
        fields.instanceNumber = i;
        files << m_storage + QStringLiteral("slice-%1.dcm").arg(i);
        ASSERT_TRUE(WriteCtFile(files.back(), fields));
    }
    m_document.RefreshReceivedContainer(files, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && m_document.GetReceivedContainer(); }));
    CCollectionObject* shown = frame.cells.front()->shown;
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown, m_document.GetCurrentObject());

    EXPECT_TRUE(m_document.CanShowAllPlanes());
    for (const QString& path : files) {
        const CDicomObject* object = m_document.GetReceivedContainer()->FindObjectByPath(path);
        ASSERT_NE(object, nullptr) << path.toStdString();
        if (object != shown) {
            EXPECT_EQ(object->GetLoadedFile(), nullptr) << "parsed again: " << path.toStdString();
        }
    }
}

// A listening window starts a loader for every batch of files that arrives, all day: those that have ended are let
// go as the next one starts rather than kept until the window closes.
TEST_F(Received, LoadersThatHaveEndedAreLetGo)
{
    CtFileFields fields;
    for (int i = 1; i <= 4; ++i) {
        fields.instanceNumber = i;
        const QString file = m_storage + QStringLiteral("arrived-%1.dcm").arg(i);
        ASSERT_TRUE(WriteCtFile(file, fields));
        m_document.RefreshReceivedContainer({file}, QString(), false);
        ASSERT_TRUE(
            DrainUntil([&] { return Idle(m_document) && m_document.GetReceivedFiles().size() == qsizetype(i); }));
    }
    EXPECT_EQ(m_document.GetReceivedContainer()->GetObjectCount(), 4u);
    EXPECT_EQ(m_document.GetThreadCount(), 1u);
}

TEST_F(Received, AnEmptyStorageFolderEndsAtOnce)
{
    m_document.RefreshReceivedContainer({m_storage + QStringLiteral("missing.dcm")}, QString(), false);
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && m_document.GetThreadCount() == 1; }));
    DrainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(m_observer.heard.empty());
    EXPECT_EQ(m_document.GetReceivedContainer(), nullptr);
    EXPECT_TRUE(m_document.GetReceivedFiles().isEmpty());
}

// One study whose files come in eleven transfer syntaxes and from several
// modalities opens as one patient and one study, and the files that "Current
// study" sends are all twelve, whichever file is current.
TEST_F(Loading, OneStudyInElevenTransferSyntaxesOpensAsOneStudyThatCurrentStudyCovers)
{
    const QString folder = NewTestFolder(QStringLiteral("onestudy"));
    const QStringList files = WriteOneStudyFromTheCorpus(folder);
    ASSERT_EQ(files.size(), 12);
    m_document.OnOpenDocument({folder});
    ASSERT_TRUE(DrainUntil([&] { return Idle(m_document) && MainTree(m_document)->GetObjectCount() == 12; }));

    const CDicomContainer* tree = MainTree(m_document);
    const auto patients = tree->GetPatients();
    ASSERT_EQ(patients.size(), 1u);
    EXPECT_EQ(patients.front()->GetStudies().size(), 1u);
    CFakeFrame frame;
    m_document.SetFrame(&frame);
    const auto detach = qScopeGuard([&] { m_document.SetFrame(nullptr); });
    for (CDicomObject* object : AllObjects(*tree)) {
        SCOPED_TRACE(object->GetFileName().toStdString());
        m_document.ShowObject(object, false);
        ASSERT_TRUE(DrainUntil([&] { return Idle(m_document); }));
        ASSERT_EQ(m_document.GetCurrentDicomObject(), object);
        EXPECT_EQ(FileNames(m_document.CollectScopeFiles(int(FileScope::Study))), FileNames(files));
    }
}
} // namespace
