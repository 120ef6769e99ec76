#include "tests/app/AppTestSupport.h"
#include "tests/dicom/network/StoreTestSender.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/DicomPeers.h"

#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "database/QVDatabase.h"
#include "dicom/network/NetworkMonitor.h"
#include "dicom/network/StorageSCP.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "foundation/ui/QVTabView.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DCMImageObject.h"
#include "platform/UIThread.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kOwnAe = QStringLiteral("QVAPP");

// Started with a file, so that a window exists; the provider listens on a free port once receiving is
// switched on.
struct ReceivingApp {
    ReceivingApp()
    {
        const QString opened = WriteCtInto(NewTestFolder(QStringLiteral("opened")), QStringLiteral("o.dcm"));
        started = s.app.InitInstance({opened});
        // Receiving starts switched off (an earlier test in this process may have left it on).
        StopStorageSCP();
        settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
        servers->SetAcceptReceivingStudies(false);
        servers->SetAETitle(kOwnAe);
        servers->SetPort(FindFreeTcpPort());
        settings::GetSettingsManager().PublishNetworkSettings();
    }

    std::uint16_t Port() const { return std::uint16_t(settings::GetSettingsManager().GetNetworkSettings()->port); }

    bool Checked()
    {
        CCommandUI ui(ID_ACCEPT_RECEIVING_STUDIES);
        s.app.OnUpdateCmdUI(ui);
        return ui.Checked().value_or(false);
    }

    // Until an association is accepted, or the provider says its listen ended (a port taken meanwhile). The
    // listener comes up on its own thread, later on a loaded machine: the deadline only ends a hang.
    bool WaitUntilListening()
    {
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            const ProcessThread* listener = GetStorageSCPThread();
            if (listener && listener->GetState() == ProcessThread::StateEnded)
                return false;
            StoreTestSender probe;
            if (probe.Connect(Port(), kOwnAe.toStdString())) {
                probe.Release();
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    ScopedApp s;
    bool started = false;
};

std::optional<std::uint16_t> StoreOne(std::uint16_t port, const std::string& instance, int pixels = 32)
{
    DcmDataset dataset = MakeCtDataset("1.2.826.0.1.3680043.9.30", "1.2.826.0.1.3680043.9.30.1", instance, pixels);
    StoreTestSender sender;
    if (!sender.Connect(port, kOwnAe.toStdString()))
        return std::nullopt;
    const std::optional<std::uint16_t> status = sender.Store(dataset, instance);
    sender.Release();
    return status;
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What StoreOne sends is received under this name.
QString ReceivedPath(const std::string& instance)
{
    return GetStorageFolder() + QStringLiteral("/CT.") + QString::fromStdString(instance) + QStringLiteral(".dcm");
}

// Whether the database holds an image of that SOP Instance UID.
bool InstanceFiled(const CQVDatabase& database, const std::string& instance)
{
    for (const auto& study : database.GetStudies(QString(), 0, 0))
        for (const auto& image : database.GetStudiesImages({study.id}))
            if (image.uid == QString::fromStdString(instance))
                return true;
    return false;
}

// Switches receiving on with auto-add, filing into a database of its own (the default one may hold the files from
// an earlier run in this process); null when that could not be done.
std::shared_ptr<CQVDatabase> ListenWithAutoAdd(ReceivingApp& r, const QString& name)
{
    CQuorvantisApp& app = r.s.app;
    if (!app.OpenDatabase(NewTestFolder(name) + QStringLiteral("received.qvdb")))
        return nullptr;
    settings::GetSettingsManager().GetDicomServers()->SetAutoAddDatabase(true);
    if (!app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES) || !r.WaitUntilListening())
        return nullptr;
    return app.GetDatabase();
}

// Switches auto-add and receiving off again, lets go of `document`'s objects when one is given and exits; false,
// leaving the rest undone, when receiving does not switch off.
bool StopListening(ReceivingApp& r, CQuorvantisDoc* document = nullptr)
{
    CQuorvantisApp& app = r.s.app;
    settings::GetSettingsManager().GetDicomServers()->SetAutoAddDatabase(false);
    if (!app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES))
        return false;
    if (document)
        document->DetachAll();
    app.ExitInstance();
    return true;
}

} // namespace

TEST(Receiving, AcceptingStartsTheProviderAndEveryWindowGetsWhatArrives)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    CQuorvantisApp& app = r.s.app;
    app.OnFileNewWindow();
    ASSERT_EQ(app.GetMainFrames().size(), 2u);
    std::vector<std::unique_ptr<CRecordingObserver>> observers;
    for (CMainFrame* frame : app.GetMainFrames()) {
        observers.push_back(std::make_unique<CRecordingObserver>());
        frame->GetDocument()->Attach(observers.back().get());
    }

    EXPECT_FALSE(r.Checked());
    EXPECT_EQ(GetStorageSCPThread(), nullptr);
    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    EXPECT_TRUE(r.Checked());
    EXPECT_TRUE(settings::GetSettingsManager().GetNetworkSettings()->acceptReceivingStudies);
    ASSERT_TRUE(r.WaitUntilListening());
    ProcessThread* listener = GetStorageSCPThread();

    ASSERT_EQ(StoreOne(r.Port(), "1.2.826.0.1.3680043.9.30.1.1"), std::optional<std::uint16_t>(0x0000));
    const QString received = GetStorageFolder() + QStringLiteral("/CT.1.2.826.0.1.3680043.9.30.1.1.dcm");
    ASSERT_EQ(app.GetNetworkMonitor()->GetEntryCount(), 1u);
    EXPECT_EQ(app.GetNetworkMonitor()->GetEntry(0).kind, CNetworkMonitor::KindReceive);
    auto hasReceived = [&](CMainFrame* frame) {
        const auto& tree = frame->GetDocument()->GetReceivedContainer();
        return tree && tree->FindObjectByPath(received) && !frame->GetDocument()->HasRunningThreads();
    };
    ASSERT_TRUE(DrainUntil([&] {
        return hasReceived(app.GetMainFrames().front()) && hasReceived(app.GetMainFrames().back()) &&
               PendingUIThreadTaskCount() == 0;
    }));
    for (const auto& observer : observers)
        EXPECT_GE(observer->Count(HintReceivedContainerChanged), 1);

    // Switched off: the listener stays and refuses what no download waits for.
    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    EXPECT_FALSE(r.Checked());
    EXPECT_EQ(GetStorageSCPThread(), listener);
    EXPECT_EQ(StoreOne(r.Port(), "1.2.826.0.1.3680043.9.30.1.2"), std::optional<std::uint16_t>(0xA700));
    EXPECT_EQ(QDir(GetStorageFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // On again: still that one listener.
    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    EXPECT_EQ(GetStorageSCPThread(), listener);

    for (CMainFrame* frame : app.GetMainFrames())
        frame->GetDocument()->DetachAll();
    app.ExitInstance();
    EXPECT_EQ(GetStorageSCPThread(), nullptr);
}

TEST(Receiving, AWindowOnItsDatabaseTabStaysThereAndKeepsItsImage)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    CQuorvantisApp& app = r.s.app;
    CMainFrame* frame = app.GetMainFrames().front();
    CQuorvantisDoc* document = frame->GetDocument();
    ASSERT_TRUE(DrainUntil([&] { return document->GetCurrentObject() && !document->HasRunningThreads(); }));
    CCollectionObject* opened = frame->GetMainView()->GetShownObject();
    ASSERT_TRUE(opened);
    frame->SetLayout(IDocumentFrame::LayoutDatabase, -1, -1, true);
    ASSERT_EQ(frame->GetTabView()->currentIndex(), 1);

    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    ASSERT_TRUE(r.WaitUntilListening());
    ASSERT_EQ(StoreOne(r.Port(), "1.2.826.0.1.3680043.9.30.1.3"), std::optional<std::uint16_t>(0x0000));
    const QString received = GetStorageFolder() + QStringLiteral("/CT.1.2.826.0.1.3680043.9.30.1.3.dcm");
    ASSERT_TRUE(DrainUntil([&] {
        const auto& tree = document->GetReceivedContainer();
        return tree && tree->FindObjectByPath(received) && !document->HasRunningThreads() &&
               PendingUIThreadTaskCount() == 0;
    }));
    // The user works in the lists: what arrives goes to the browser, not in front of them.
    EXPECT_EQ(frame->GetTabView()->currentIndex(), 1);
    EXPECT_EQ(frame->GetMainView()->GetShownObject(), opened);

    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    document->DetachAll();
    app.ExitInstance();
}

TEST(Receiving, WithAutoAddAReceivedStudyIsFiledInTheCurrentDatabase)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    CQuorvantisApp& app = r.s.app;
    // A database of its own: the default one may hold the study already from
    // an earlier run in this process. The start's end stores it as current.
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    ASSERT_TRUE(app.OpenDatabase(NewTestFolder(QStringLiteral("receiving-db")) + QStringLiteral("received.qvdb")));
    const std::shared_ptr<CQVDatabase> database = app.GetDatabase();
    ASSERT_TRUE(database);
    const size_t before = database->GetStudies(QString(), 0, 0).size();
    settings::GetSettingsManager().GetDicomServers()->SetAutoAddDatabase(true);
    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    ASSERT_TRUE(r.WaitUntilListening());

    ASSERT_EQ(StoreOne(r.Port(), "1.2.826.0.1.3680043.9.32.1.1"), std::optional<std::uint16_t>(0x0000));
    auto filed = [&] {
        for (const auto& study : database->GetStudies(QString(), 0, 0))
            if (study.uid == QStringLiteral("1.2.826.0.1.3680043.9.30"))
                return database->GetStudiesImages({study.id});
        return std::vector<CQVDatabase::ImageRecord>{};
    };
    ASSERT_TRUE(DrainUntil([&] { return !filed().empty(); }));
    EXPECT_EQ(database->GetStudies(QString(), 0, 0).size(), before + 1);
    // Received files may be deleted at exit: the database keeps its own copy, a second name for the received
    // file's bytes rather than a second copy of them.
    const std::vector<CQVDatabase::ImageRecord> images = filed();
    ASSERT_EQ(images.size(), 1u);
    const QString stored = database->ResolveStoredPath(images.front().path);
    EXPECT_TRUE(database->IsInStorageFolder(stored)) << images.front().path.toStdString();
    const QString received = GetStorageFolder() + QStringLiteral("/CT.1.2.826.0.1.3680043.9.32.1.1.dcm");
    const QByteArray bytes = ReadBytes(received);
    ASSERT_FALSE(bytes.isEmpty());
    struct stat storedStat {
    }, receivedStat{};
    ASSERT_EQ(::stat(QFile::encodeName(stored).constData(), &storedStat), 0);
    ASSERT_EQ(::stat(QFile::encodeName(received).constData(), &receivedStat), 0);
    EXPECT_EQ(storedStat.st_ino, receivedStat.st_ino);
    ASSERT_TRUE(QFile::remove(received));
    EXPECT_EQ(ReadBytes(stored), bytes);

    settings::GetSettingsManager().GetDicomServers()->SetAutoAddDatabase(false);
    app.ExitInstance();
}

namespace {

// A CT whose data set also holds a private sequence of 40,000 items of 20 small elements each: some 8 MB on disk,
// under every bound the reading sets, and hundreds of megabytes once parsed.
bool WriteManyElementsCt(const QString& path, const std::string& study, const std::string& uid)
{
    DcmDataset ct = MakeCtDataset(study, study + ".1", uid, 16, "MANY^ELEMENTS");
    ct.putAndInsertString(DcmTag(0x0011, 0x0010, EVR_LO), "QV TEST");
    auto* sequence = new DcmSequenceOfItems(DcmTag(0x0011, 0x1001, EVR_SQ));
    for (int i = 0; i < 40000; ++i) {
        auto* item = new DcmItem;
        for (Uint16 element = 0x1010; element < 0x1024; ++element)
            item->putAndInsertUint16(DcmTag(0x0011, element, EVR_US), Uint16(i));
        sequence->append(item);
    }
    ct.insert(sequence, true);
    return SaveAsFile(ct, path);
}

} // namespace

// A listening window with auto-add on receives eight files of some 8 MB that parse into hundreds of megabytes each,
// then a small CT, from storescu. None of them is held parsed once filed in the window's received files (they are
// read again from disk when shown), and the CT reaches the database.
TEST(Receiving, AReceivedFileIsNotHeldParsedOnceFiled)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    CQuorvantisApp& app = r.s.app;
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    ASSERT_TRUE(app.OpenDatabase(NewTestFolder(QStringLiteral("parsed-db")) + QStringLiteral("received.qvdb")));
    const std::shared_ptr<CQVDatabase> database = app.GetDatabase();
    CQuorvantisDoc* document = app.GetMainFrames().front()->GetDocument();
    ASSERT_TRUE(DrainUntil([&] { return document->GetCurrentObject() && !document->HasRunningThreads(); }));
    settings::GetSettingsManager().GetDicomServers()->SetAutoAddDatabase(true);
    ASSERT_TRUE(app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    ASSERT_TRUE(r.WaitUntilListening());

    const QString source = NewTestFolder(QStringLiteral("parsed-source"));
    QStringList files;
    QStringList received;
    for (int i = 1; i <= 8; ++i) {
        const std::string uid = "1.2.826.0.1.3680043.9.33.1." + std::to_string(i);
        files << source + QStringLiteral("large-%1.dcm").arg(i);
        ASSERT_TRUE(WriteManyElementsCt(files.back(), "1.2.826.0.1.3680043.9.33", uid));
        received << GetStorageFolder() + QStringLiteral("/CT.") + QString::fromStdString(uid) + QStringLiteral(".dcm");
    }
    const std::string ctStudy = "1.2.826.0.1.3680043.9.34";
    DcmDataset ct = MakeCtDataset(ctStudy, ctStudy + ".1", ctStudy + ".1.1", 32);
    files << source + QStringLiteral("ct.dcm");
    ASSERT_TRUE(SaveAsFile(ct, files.back()));
    received << GetStorageFolder() + QStringLiteral("/CT.") + QString::fromStdString(ctStudy) +
                    QStringLiteral(".1.1.dcm");

    QString output;
    // Each large file is parsed and checked as it arrives: seconds apiece on a loaded machine.
    ASSERT_TRUE(RunDcmtkTool(
        QStringLiteral("storescu"),
        QStringList{QStringLiteral("-aec"), kOwnAe, QStringLiteral("127.0.0.1"), QString::number(r.Port())} + files,
        &output, 240s))
        << output.toStdString();
    const auto ctFiled = [&] {
        for (const auto& study : database->GetStudies(QString(), 0, 0))
            if (study.uid == QString::fromStdString(ctStudy))
                return !database->GetStudiesImages({study.id}).empty();
        return false;
    };
    const auto allShown = [&] {
        const auto& tree = document->GetReceivedContainer();
        if (!tree || document->HasRunningThreads())
            return false;
        for (const QString& path : received)
            if (!tree->FindObjectByPath(path))
                return false;
        return true;
    };
    ASSERT_TRUE(DrainUntil([&] { return ctFiled() && allShown() && PendingUIThreadTaskCount() == 0; }, 240s));
    const auto noneHeldParsedButTheShownOne = [&] {
        for (const QString& path : received) {
            const CDicomObject* object = document->GetReceivedContainer()->FindObjectByPath(path);
            ASSERT_TRUE(object) << path.toStdString();
            if (object == document->GetCurrentDicomObject())
                continue;
            EXPECT_EQ(object->GetLoadedFile(), nullptr) << "held parsed: " << path.toStdString();
        }
    };
    noneHeldParsedButTheShownOne();
    // The window shows one of the large files, as it shows the first file received when nothing else is shown; its
    // command updates (all planes, reformatting) ask about that series, whose other files stay unparsed.
    document->ShowObject(document->GetReceivedContainer()->FindObjectByPath(received.front()), false);
    ASSERT_EQ(document->GetCurrentDicomObject(), document->GetReceivedContainer()->FindObjectByPath(received.front()));
    app.GetMainFrames().front()->GetRouter()->UpdateActions();
    noneHeldParsedButTheShownOne();

    ASSERT_TRUE(StopListening(r, document));
}

// The window reads an image it shows on the UI thread (seconds, for a file of millions of elements). A file
// received meanwhile is filed in the database without waiting for that reading.
TEST(Receiving, AFileIsFiledWhileTheWindowReadsAnotherToShowIt)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    CQuorvantisApp& app = r.s.app;
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    const std::shared_ptr<CQVDatabase> database = ListenWithAutoAdd(r, QStringLiteral("shown-db"));
    ASSERT_TRUE(database);
    CQuorvantisDoc* document = app.GetMainFrames().front()->GetDocument();
    const std::string shown = "1.2.826.0.1.3680043.9.30.2.1";
    const std::string next = "1.2.826.0.1.3680043.9.30.2.2";
    ASSERT_EQ(StoreOne(r.Port(), shown), std::optional<std::uint16_t>(0x0000));
    CDicomObject* object = nullptr;
    ASSERT_TRUE(DrainUntil([&] {
        const auto& tree = document->GetReceivedContainer();
        object = tree && !document->HasRunningThreads() ? tree->FindObjectByPath(ReceivedPath(shown)) : nullptr;
        return object != nullptr;
    }));

    // The UI thread is held in its reading of the shown file while the next file arrives (the filing, which reads
    // files the same way, goes through the gate meanwhile).
    bool held = false;
    bool filedMeanwhile = false;
    CDCMImageObject::LoadGate().SetConcurrent([&](int, const CTestGate::StopRequested&) {
        if (!IsUIThread() || held)
            return;
        held = true;
        if (StoreOne(r.Port(), next) != std::optional<std::uint16_t>(0x0000))
            return;
        // The deadline only ends a hang.
        for (const auto end = Clock::now() + 60s; !filedMeanwhile && Clock::now() < end;) {
            filedMeanwhile = InstanceFiled(*database, next);
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto open = qScopeGuard([] { CDCMImageObject::LoadGate().Set({}); });
    document->ShowObject(object, false);
    EXPECT_TRUE(held);
    EXPECT_TRUE(filedMeanwhile);

    ASSERT_TRUE(StopListening(r, document));
}

// The filing of a received file is held while it reads the file (minutes, for one of millions of elements): a file
// received meanwhile is filed beside it, not behind it.
TEST(Receiving, AFileIsFiledWhileTheFilingOfAnotherStillReadsIt)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    const std::shared_ptr<CQVDatabase> database = ListenWithAutoAdd(r, QStringLiteral("beside-db"));
    ASSERT_TRUE(database);
    const std::string first = "1.2.826.0.1.3680043.9.30.3.1";
    const std::string second = "1.2.826.0.1.3680043.9.30.3.2";
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    CQuorvantisApp::ReceivedFilingGate().SetConcurrent([&held, released](int pass, const CTestGate::StopRequested&) {
        if (pass != 0)
            return;
        held = true;
        released.wait_for(120s); // the deadline only ends a hang
    });
    bool releasedAlready = false;
    const auto open = qScopeGuard([&] {
        if (!releasedAlready)
            release.set_value();
        CQuorvantisApp::ReceivedFilingGate().Set({});
    });

    ASSERT_EQ(StoreOne(r.Port(), first), std::optional<std::uint16_t>(0x0000));
    ASSERT_TRUE(DrainUntil([&] { return held.load(); }));
    ASSERT_EQ(StoreOne(r.Port(), second), std::optional<std::uint16_t>(0x0000));
    EXPECT_TRUE(DrainUntil([&] { return InstanceFiled(*database, second); }));
    EXPECT_FALSE(InstanceFiled(*database, first));
    release.set_value();
    releasedAlready = true;
    EXPECT_TRUE(DrainUntil([&] { return InstanceFiled(*database, first); }));

    ASSERT_TRUE(StopListening(r));
}

// A listening window files all day: files that arrive one after another, each filed before the next, are filed by
// the task that filed the first, rather than by a thread (and a connection to the database, an open file) each.
TEST(Receiving, FilesFiledOneAfterAnotherAreFiledByOneTask)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    const std::shared_ptr<CQVDatabase> database = ListenWithAutoAdd(r, QStringLiteral("one-task-db"));
    ASSERT_TRUE(database);
    std::mutex mutex;
    std::set<std::thread::id> filers;
    CQuorvantisApp::ReceivedFilingGate().Set([&](int, const CTestGate::StopRequested&) {
        std::lock_guard lock(mutex);
        filers.insert(std::this_thread::get_id());
    });
    const auto open = qScopeGuard([] { CQuorvantisApp::ReceivedFilingGate().Set({}); });
    for (int i = 1; i <= 5; ++i) {
        const std::string instance = "1.2.826.0.1.3680043.9.30.4." + std::to_string(i);
        ASSERT_EQ(StoreOne(r.Port(), instance), std::optional<std::uint16_t>(0x0000));
        ASSERT_TRUE(DrainUntil([&] { return InstanceFiled(*database, instance); }));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(filers.size(), 1u);
    }

    ASSERT_TRUE(StopListening(r));
}

TEST(Receiving, ExitDuringARunningAssociationEndsSoonAndLeavesNoPartialFile)
{
    ReceivingApp r;
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.s.app.OnCmdMsg(ID_ACCEPT_RECEIVING_STUDIES));
    ASSERT_TRUE(r.WaitUntilListening());
    StoreTestSender sender;
    ASSERT_TRUE(sender.Connect(r.Port(), kOwnAe.toStdString()));
    DcmDataset large =
        MakeCtDataset("1.2.826.0.1.3680043.9.31", "1.2.826.0.1.3680043.9.31.1", "1.2.826.0.1.3680043.9.31.1.1", 1024);
    const QString folder = GetStorageFolder();
    // Files received earlier in this process go at its exit: none are left
    // in the folder to tell them from what this exit does.
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
    const QStringList kept = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(sender.StoreHalfAndStall(large, "1.2.826.0.1.3680043.9.31.1.1"));
    // The half received is in a hidden temporary file (waited for: the provider's worker writes it).
    const auto partial = [&] {
        return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    };
    for (const auto end = Clock::now() + 30s; partial().isEmpty() && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(partial().size(), 1);

    // The stop gives the stalled association the provider's grace of 3 s, then cuts it off; the margin
    // covers the rest of the exit on busy shared cores.
    const Clock::time_point start = Clock::now();
    r.s.app.ExitInstance();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took, 3000ms + 10s) << took.count() << " ms";
    EXPECT_EQ(GetStorageSCPThread(), nullptr);
    EXPECT_TRUE(partial().isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), kept);
}
