#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"

#include "app/frame/MainFrame.h"
#include "app/frame/QVStatusBar.h"
#include "app/frame/QuorvantisApp.h"
#include "app/frame/RecentFileList.h"
#include "database/QVDatabase.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"
#include "model/DicomContainer.h"
#include "model/FileObject.h"
#include "platform/AppFolders.h"
#include "platform/Profile.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "settings/View.h"
#include "settings/XMLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

QString DefaultDatabase()
{
    return AppFolders::DocumentsFolder() + QStringLiteral("/QuorvantisDB/Quorvantis.qvdb");
}

QString NewDatabasePath(int n)
{
    return NewTestFolder(QStringLiteral("db%1").arg(n)) + QStringLiteral("d%1.qvdb").arg(n);
}

QString Stored(const QString& name)
{
    return GetProfileString(QString(), name, QStringLiteral("<absent>"));
}

bool Loaded(CQuorvantisDoc* document, const QString& path)
{
    auto* tree = dynamic_cast<CDicomContainer*>(document->GetMainContainer().get());
    return tree && !document->HasRunningThreads() && tree->FindObjectByPath(path);
}

// --- Databases ---------------------------------------------------------------

TEST(Databases, AFirstStartCreatesTheDefaultAndStoresAnEmptyRecentList)
{
    ForgetStoredDatabases();
    CQuorvantisApp app;
    app.LoadRecentDatabases();
    ASSERT_TRUE(app.GetDatabase());
    EXPECT_EQ(app.GetDatabase()->GetPath(), DefaultDatabase());
    EXPECT_TRUE(QFile::exists(DefaultDatabase()));
    app.SaveRecentDatabases();
    EXPECT_EQ(Stored(QStringLiteral("database")), DefaultDatabase());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Stored(QStringLiteral("databaseRecent%1").arg(i)), QString()) << i;
}

TEST(Databases, RecentListOrderAndLength)
{
    ForgetStoredDatabases();
    CQuorvantisApp app;
    app.LoadRecentDatabases();
    std::vector<QString> paths;
    for (int i = 0; i < 7; ++i) {
        paths.push_back(NewDatabasePath(i));
        ASSERT_TRUE(app.OpenDatabase(paths.back()));
    }
    // A listed database moves to the front without a duplicate.
    ASSERT_TRUE(app.OpenDatabase(paths[2]));
    EXPECT_EQ(app.GetRecentDatabases().front(), paths[2]);
    EXPECT_EQ(std::count(app.GetRecentDatabases().begin(), app.GetRecentDatabases().end(), paths[2]), 1);
    EXPECT_EQ(app.GetRecentDatabases().size(), 8u); // seven and the default
    ASSERT_TRUE(app.OpenDatabase(paths[2]));
    EXPECT_EQ(app.GetRecentDatabases().size(), 8u);

    app.SaveRecentDatabases();
    // The six newest are stored: 2, 6, 5, 4, 3, 1.
    EXPECT_EQ(Stored(QStringLiteral("database")), paths[2]);
    const int expected[] = {6, 5, 4, 3, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Stored(QStringLiteral("databaseRecent%1").arg(i)), paths[std::size_t(expected[i])]) << i;
}

TEST(Databases, AStoredFolderOpensTheDefaultWhichLeadsTheList)
{
    const QString folder = NewTestFolder(QStringLiteral("notadb"));
    const auto forget = qScopeGuard([] { ForgetStoredDatabases(); });
    WriteProfileString(QString(), QStringLiteral("database"), folder);
    // Only the stored folder is listed, whatever earlier tests in this process stored.
    for (int i = 0; i < 5; ++i)
        WriteProfileString(QString(), QStringLiteral("databaseRecent%1").arg(i), QString());
    CQuorvantisApp app;
    app.LoadRecentDatabases();
    EXPECT_EQ(app.GetDatabase()->GetPath(), DefaultDatabase());
    ASSERT_EQ(app.GetRecentDatabases().size(), 2u);
    EXPECT_EQ(app.GetRecentDatabases().front(), DefaultDatabase());
    EXPECT_EQ(app.GetRecentDatabases().back(), folder);
}

TEST(Databases, WhenTheCurrentFileIsGoneAFailedOpenFallsBackToTheDefault)
{
    CQuorvantisApp app;
    const QString current = NewDatabasePath(1);
    ASSERT_TRUE(app.OpenDatabase(current));
    ASSERT_TRUE(QFile::remove(current));
    const QString unusable = NewTestFolder(QStringLiteral("folder")) + QStringLiteral("in-the-way.qvdb");
    ASSERT_TRUE(QDir().mkpath(unusable)); // a folder where the file should be
    EXPECT_TRUE(app.OpenDatabase(unusable));
    EXPECT_EQ(app.GetDatabase()->GetPath(), DefaultDatabase());
    // The list names the database actually open.
    EXPECT_EQ(app.GetRecentDatabases().front(), DefaultDatabase());
    EXPECT_EQ(std::count(app.GetRecentDatabases().begin(), app.GetRecentDatabases().end(), unusable), 0);
}

// Copies an import killed before it committed left in the storage folder go
// once the database is opened again; what else its journal names stays.
TEST(Databases, OpeningADatabaseRemovesTheCopiesAKilledImportLeft)
{
    const QString path = NewDatabasePath(40);
    {
        CQVDatabase made(path);
        ASSERT_TRUE(made.InitDatabase());
    }
    const QString storage = CQVDatabase(path).GetStorageFolder();
    const auto write = [](const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    const QString copy = storage + QStringLiteral("/f-00000/image-000000000.dcm");
    const QString notes = storage + QStringLiteral("/f-00000/notes.txt");
    ASSERT_TRUE(write(copy, "a copy no row names"));
    ASSERT_TRUE(write(notes, "the user's notes"));
    ASSERT_TRUE(write(storage + QStringLiteral("/.pending-copies/4242-killed00.journal"),
                      "f-00000/image-000000000.dcm\nf-00000/notes.txt\n"));
    {
        CQuorvantisApp app;
        ASSERT_TRUE(app.OpenDatabase(path));
        // The clean-up runs beside the user interface; nothing in the
        // program waits for it, so neither does the test beyond a margin.
        QElapsedTimer waited;
        waited.start();
        while (QFile::exists(copy) && waited.elapsed() < 60000)
            QThread::msleep(20);
    }
    EXPECT_FALSE(QFile::exists(copy));
    QFile kept(notes);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the user's notes");
}

TEST(Databases, WorkOnThePreviousDatabaseOutlivesASwitch)
{
    CQuorvantisApp app;
    ASSERT_TRUE(app.OpenDatabase(NewDatabasePath(1)));
    const std::shared_ptr<CQVDatabase> held = app.GetDatabase();
    ASSERT_TRUE(app.OpenDatabase(NewDatabasePath(2)));
    EXPECT_NE(app.GetDatabase(), held);
    EXPECT_TRUE(held->HasConnection());
    EXPECT_TRUE(held->GetStudies(QString(), 0, 0).empty());
}

// --- Start-up --------------------------------------------------------------------

TEST(Startup, TheStartupGrid)
{
    struct Case {
        int startupView, rows, columns;
        std::optional<std::pair<int, int>> grid;
    };
    const Case cases[] = {
        {2, 3, -1, std::pair{2, 2}}, {2, -1, 4, std::pair{2, 2}}, {2, 3, 4, std::pair{3, 4}},
        {0, 3, 4, std::nullopt},     {3, 2, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        settings::View view;
        view.startupView = c.startupView;
        view.splitViewRow = c.rows;
        view.splitViewCol = c.columns;
        EXPECT_EQ(CQuorvantisApp::StartupGridSize(view), c.grid) << c.startupView << " " << c.rows << "x" << c.columns;
    }
}

TEST(Startup, OnlyAnExactFirstArgumentStartsTheCrashSender)
{
    const QString file = WriteCtInto(NewTestFolder(QStringLiteral("ct-crash")), QStringLiteral("a.dcm"));
    {
        ScopedApp s;
        bool sender = false;
        s.app.hooks.runCrashReportSender = [&] { sender = true; };
        EXPECT_TRUE(s.app.InitInstance({file}));
        EXPECT_FALSE(sender);
        ASSERT_EQ(s.app.GetMainFrames().size(), 1u);
        EXPECT_TRUE(DrainUntil([&] { return Loaded(s.app.GetActiveDoc(), file); }));
    }
    ScopedApp s;
    bool sender = false;
    s.app.hooks.runCrashReportSender = [&] { sender = true; };
    EXPECT_FALSE(s.app.InitInstance({QStringLiteral("-crash")}));
    EXPECT_TRUE(sender);
    EXPECT_FALSE(s.app.HasMainWindow());
}

TEST(Startup, CodecsStayUntilBackgroundWorkHasEnded)
{
    auto jpegDecodable = [] { return DcmCodecList::canChangeCoding(EXS_JPEGProcess14SV1, EXS_LittleEndianExplicit); };
    CQuorvantisApp app;
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_TRUE(jpegDecodable());
    // Shared with the task: one the exit leaves running outlives this frame until it has reported.
    struct Check {
        std::atomic<bool> decodableAtStop{false};
        std::promise<void> ended;
    };
    auto check = std::make_shared<Check>();
    std::future<void> ended = check->ended.get_future();
    RunBackgroundTask([check, jpegDecodable](std::stop_token stop) {
        // Wakes at the exit's stop itself, no polling clock of its own.
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        stopped.wait(lock, stop, [] { return false; });
        check->decodableAtStop = jpegDecodable();
        check->ended.set_value();
    });
    app.ExitInstance();
    if (app.LeftTasksRunning()) {
        // The machine did not run the task to its end within the exit's wait: the exit left it, and the codecs
        // stay for whatever it still decodes.
        EXPECT_TRUE(jpegDecodable());
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the task never ran";
        EXPECT_TRUE(check->decodableAtStop);
    } else {
        // The exit joined the task, which checked while the codecs were still there; they went afterwards.
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_TRUE(check->decodableAtStop);
        EXPECT_FALSE(jpegDecodable());
    }
}

TEST(Startup, FactoryResetDeletesSettingsButNoData)
{
    settings::GetSettingsManager().Load();
    settings::GetSettingsManager().GetView()->SetSplitViewRow(3);
    settings::GetSettingsManager().Save();
    const QString settingsFile = AppFolders::SettingsFolder() + QStringLiteral("/settings.xml");
    ASSERT_TRUE(QFile::exists(settingsFile));
    ASSERT_TRUE(AppFolders::EnsureFolder(AppFolders::TemplatesFolder()));
    const QString templateFile = AppFolders::TemplatesFolder() + QStringLiteral("/mine.xml");
    ASSERT_TRUE(WriteBytes(templateFile, "<anonymizeTemplate/>"));
    const QString received = WriteCtInto(AppFolders::DataFolder() + QStringLiteral("/pacs"), QStringLiteral("r.dcm"));
    // The storage folder is the process's: the tests that receive count what is in it.
    const auto removeReceived = qScopeGuard([received] { QFile::remove(received); });
    const QString database = NewDatabasePath(9);
    WriteProfileString(QString(), QStringLiteral("database"), database);
    {
        CQuorvantisApp first;
        ASSERT_TRUE(first.OpenDatabase(database));
        first.SaveRecentDatabases();
    }
    ASSERT_TRUE(QFile::exists(database));

    WriteProfileInt(QString(), QStringLiteral("UseLastOpen"), 1);
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({QStringLiteral("--factory-reset")}));
    EXPECT_FALSE(QFile::exists(settingsFile));
    EXPECT_EQ(GetProfileInt(QString(), QStringLiteral("UseLastOpen"), -7), -7);
    EXPECT_FALSE(QFile::exists(templateFile));
    EXPECT_TRUE(QFile::exists(received));
    EXPECT_TRUE(QFile::exists(database));
    // What was loaded before the reset stays for this run.
    EXPECT_EQ(settings::GetSettingsManager().GetView()->splitViewRow, 3);
}

// A settings file with 10 MB in every free-text attribute (an edit, a damaged
// disk): the program starts, shows its image, and its window still fits a
// 1600 x 1000 screen, the notice in the status bar elided.
TEST(Startup, TenMegabytesInEveryFreeTextSettingStillStartAndFitTheScreen)
{
    const QByteArray huge(10 << 20, 'n');
    QByteArray body = "<settings><application showMessageNotForDiagnosticUse='true' "
                      "messageNotForDiagnosticUsePosition='all' messageNotForDiagnosticUse='" +
                      huge + "'/>";
    for (const char* element : {"exportImage", "exportVideo", "exportDicom", "exportText", "copyToFolder"})
        body += "<" + QByteArray(element) + " fileNamePrefix='" + huge + "'/>";
    body += "<print headerText='" + huge + "' footerText='" + huge + "'/><standardOverlay fontName='" + huge +
            "'/><windowlevels><preset name='" + huge + "' center='40' width='400'/></windowlevels>" +
            "<dicomServers><client AETitle='" + huge + "'/><dicomServer aeTitle='" + huge +
            "' ip='127.0.0.1' port='104' description='" + huge + "'/></dicomServers><anonymize fileNameText='" + huge +
            "' templateName='" + huge + "'/></settings>";
    const QString settingsFile = settings::GetUserSettingsFolder() + QStringLiteral("settings.xml");
    ASSERT_TRUE(QDir().mkpath(settings::GetUserSettingsFolder()));
    ASSERT_TRUE(WriteBytes(settingsFile, body));
    // The settings are the process's: the next test starts from the defaults again.
    const auto restore = qScopeGuard([settingsFile] {
        QFile::remove(settingsFile);
        settings::GetSettingsManager().Load();
    });
    const QString file = WriteCtInto(NewTestFolder(QStringLiteral("huge-settings")), QStringLiteral("c.dcm"));

    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({file}));
    CMainFrame* frame = s.app.GetActiveFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(settings::GetSettingsManager().GetDicomServers()->AETitle.size(), 16);
    ASSERT_TRUE(DrainUntil([&] { return Loaded(s.app.GetActiveDoc(), file); }));
    auto* view = dynamic_cast<CQuorvantisView*>(frame->GetMainView());
    ASSERT_TRUE(view);
    ASSERT_TRUE(DrainUntil([&] { return view->GetShownObject() != nullptr; }));
    QCoreApplication::processEvents();

    const QSize screen(1600, 1000);
    EXPECT_LE(frame->minimumSizeHint().width(), screen.width());
    EXPECT_LE(frame->minimumSizeHint().height(), screen.height());
    EXPECT_LE(frame->width(), screen.width());
    EXPECT_LE(frame->height(), screen.height());
    EXPECT_LE(frame->GetStatusBar()->minimumSizeHint().width(), screen.width());
    // The notice gives way to the other panes: it never holds the bar (or the window) wider.
    QWidget* notice = frame->GetStatusBar()->Element(CQVStatusBar::kNoticePane);
    ASSERT_TRUE(notice);
    EXPECT_LE(notice->minimumSizeHint().width(), 100);
    EXPECT_LE(notice->sizeHint().width(), frame->screen()->availableGeometry().width() / 3);
    EXPECT_LT(frame->windowTitle().size(), 1024);

    // The image is drawn: the canvas holds more than black.
    const QImage picture = view->Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    int lit = 0;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            lit += qGray(picture.pixel(x, y)) > 16;
    EXPECT_GT(lit, 0);
}

// --- Opening and the hand-over ---------------------------------------------------

TEST(Opening, FilesGoIntoTheActiveWindow)
{
    const QString folder = NewTestFolder(QStringLiteral("open"));
    const QString a = WriteCtInto(folder, QStringLiteral("a.dcm"), 1);
    const QString b = WriteCtInto(folder, QStringLiteral("b.dcm"), 2);
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({a}));
    CQuorvantisDoc* document = s.app.GetActiveDoc();
    // The program's own event loop alone brings the first image into the window.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!s.app.GetActiveFrame()->GetMainView()->GetShownObject() && std::chrono::steady_clock::now() < end) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_NE(s.app.GetActiveFrame()->GetMainView()->GetShownObject(), nullptr);
    EXPECT_EQ(s.app.GetActiveFrame()->GetMainView()->GetShownObject(), document->GetCurrentObject());
    ASSERT_TRUE(DrainUntil([&] { return Loaded(document, a); }));

    EXPECT_EQ(s.app.OpenFiles({b}, true, false), document);
    EXPECT_EQ(s.app.GetMainFrames().size(), 1u);
    ASSERT_TRUE(DrainUntil([&] { return Loaded(document, b); }));
    EXPECT_EQ(document->GetOpenedPaths(), QStringList{b});
    // Newest first (what earlier starts of this process opened follows).
    EXPECT_EQ(s.app.GetRecentFileList().Entries().mid(0, 2), (QList<QStringList>{{b}, {a}}));

    // With a new window the answer is null even though the files open.
    EXPECT_EQ(s.app.OpenFiles({a, b}, false, true), nullptr);
    ASSERT_EQ(s.app.GetMainFrames().size(), 2u);
    CQuorvantisDoc* second = s.app.GetActiveDoc();
    EXPECT_NE(second, document);
    ASSERT_TRUE(DrainUntil([&] { return Loaded(second, a) && Loaded(second, b); }));
    EXPECT_TRUE(s.app.CanDuplicateWindow());

    std::vector<CQuorvantisDoc*> visited;
    s.app.ForEachDocument([&](CQuorvantisDoc* d) { visited.push_back(d); }, second);
    EXPECT_EQ(visited, (std::vector<CQuorvantisDoc*>{second, document}));
}

TEST(Opening, AHandOverOpensItsFilesInANewWindowRelativeToItsFolder)
{
    const QString first = WriteCtInto(NewTestFolder(QStringLiteral("first")), QStringLiteral("FILE1.dcm"));
    const QString other = NewTestFolder(QStringLiteral("other"));
    const QString file2 = WriteCtInto(other + QStringLiteral("sub"), QStringLiteral("FILE2.dcm"), 2);
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({first}));
    CMainFrame* firstFrame = s.app.GetActiveFrame();

    s.app.OnCopyData({QStringLiteral("sub/FILE2.dcm")}, other);
    ASSERT_EQ(s.app.GetMainFrames().size(), 2u);
    EXPECT_NE(s.app.GetActiveFrame(), firstFrame);
    ASSERT_TRUE(DrainUntil([&] { return Loaded(s.app.GetActiveDoc(), QDir::cleanPath(file2)); }));
    // The first window's own load may still be ending on a busy machine.
    EXPECT_TRUE(DrainUntil([&] { return Loaded(firstFrame->GetDocument(), first); }));

    // Switches alone leave the new window empty.
    s.app.OnCopyData({QStringLiteral("-fullscreen")}, other);
    ASSERT_EQ(s.app.GetMainFrames().size(), 3u);
    DrainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(s.app.GetActiveDoc()->GetOpenedPaths().isEmpty());
}

TEST(Opening, ReceivedFilesReachEveryWindowButOnlyTheActiveOneShowsThem)
{
    const QString opened = WriteCtInto(NewTestFolder(QStringLiteral("opened")), QStringLiteral("o.dcm"));
    const QString received =
        WriteCtInto(AppFolders::DataFolder() + QStringLiteral("/pacs"), QStringLiteral("r.dcm"), 7);
    // The storage folder is the process's: the tests that receive count what is in it.
    const auto removeReceived = qScopeGuard([received] { QFile::remove(received); });
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({opened}));
    s.app.OpenFiles({opened}, false, true);
    ASSERT_EQ(s.app.GetMainFrames().size(), 2u);
    CMainFrame* first = s.app.GetMainFrames().front();
    CMainFrame* second = s.app.GetMainFrames().back();
    auto shownPath = [](CMainFrame* frame) {
        const auto* file = dynamic_cast<const IFileObject*>(frame->GetMainView()->GetShownObject());
        return file ? file->GetPath() : QString();
    };
    // Both windows load on their own threads, later on a loaded machine.
    ASSERT_TRUE(DrainUntil([&] { return shownPath(first) == opened && shownPath(second) == opened; }))
        << shownPath(first).toStdString() << " / " << shownPath(second).toStdString() << " / " << opened.toStdString();
    s.app.OnFrameActivated(first);

    s.app.RefreshReceivedInAllDocuments({received}, received);
    auto hasReceived = [&](CMainFrame* frame) {
        const auto& tree = frame->GetDocument()->GetReceivedContainer();
        return tree && tree->FindObjectByPath(received) && !frame->GetDocument()->HasRunningThreads();
    };
    ASSERT_TRUE(
        DrainUntil([&] { return hasReceived(first) && hasReceived(second) && PendingUIThreadTaskCount() == 0; }));
    EXPECT_EQ(shownPath(first), received);
    EXPECT_EQ(shownPath(second), opened);
}

// Records the notices the program shows instead of showing them.
class RecordingPrompts : public IUserPrompts
{
public:
    QObject* ActiveWindow() const override { return nullptr; }
    void ShowInformation(const QString&, const QString& message, const QString&, QObject*) override
    {
        notices.push_back(message);
    }
    std::optional<QString> AskPassword(QObject*) override { return std::nullopt; }
    void SetBusyCursor(bool) override {}

    QStringList notices;
};

// A damaged file met in a folder is filed from its header alone; when it is
// first shown it gets the verdict it gets when opened by itself: the same
// message, and it leaves the browser (and the view).
TEST(Opening, AFolderFileThatDoesNotOpenWhenShownGetsTheVerdictOfOpeningItAlone)
{
    QFile source(CorpusFile(QStringLiteral("JPEG-lossy.dcm")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The JPEG stream's first bytes zeroed: the header and every fragment
    // are whole, and only a decode finds the damage.
    QByteArray damaged = source.readAll();
    const qsizetype stream =
        damaged.indexOf(QByteArray::fromHex("ffd8ff"), damaged.indexOf(QByteArray::fromHex("e07f1000")));
    ASSERT_GT(stream, 0);
    damaged.replace(stream, 64, QByteArray(64, '\0'));
    const QString folder = NewTestFolder(QStringLiteral("damaged-in-folder"));
    const QString path = folder + QStringLiteral("cut.dcm");
    ASSERT_TRUE(WriteBytes(path, damaged));
    const QString message = QStringLiteral("Could not open file %1").arg(path);

    RecordingPrompts prompts;
    IUserPrompts* before = UserPrompts();
    const auto restore = qScopeGuard([before] { SetUserPrompts(before); });
    for (const QString& road : {path, folder}) {
        SCOPED_TRACE(road.toStdString());
        prompts.notices.clear();
        ScopedApp s;
        SetUserPrompts(&prompts);
        ASSERT_TRUE(s.app.InitInstance({road}));
        SetUserPrompts(&prompts); // the start installs the window's prompts
        CQuorvantisDoc* document = s.app.GetActiveDoc();
        ASSERT_TRUE(document);
        ASSERT_TRUE(DrainUntil([&] { return prompts.notices.contains(message); }, std::chrono::seconds(30)))
            << prompts.notices.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && PendingUIThreadTaskCount() == 0; }));
        EXPECT_EQ(prompts.notices.count(message), 1);
        const auto* tree = dynamic_cast<const CDicomContainer*>(document->GetMainContainer().get());
        EXPECT_TRUE(!tree || !tree->FindObjectByPath(path));
        EXPECT_EQ(s.app.GetActiveFrame()->GetMainView()->GetShownObject(), nullptr);
    }
}

TEST(Opening, ClosingAWindowClosesItsDocument)
{
    const QString file = WriteCtInto(NewTestFolder(QStringLiteral("close")), QStringLiteral("c.dcm"));
    ScopedApp s;
    ASSERT_TRUE(s.app.InitInstance({file}));
    CQuorvantisDoc* document = s.app.GetActiveDoc();
    EXPECT_TRUE(s.app.IsDocumentOpen(document));
    s.app.GetActiveFrame()->close();
    EXPECT_FALSE(s.app.IsDocumentOpen(document));
    EXPECT_FALSE(s.app.HasMainWindow());
    EXPECT_EQ(s.app.GetActiveDoc(), nullptr);
}

} // namespace

// Opening the newest entry again leaves the stored list alone (no synced
// rewrite of the profile on the way to the first image); any other opening
// moves its entry to the front and stores the list.
TEST(RecentFileList, OnlyAChangedListIsStored)
{
    CRecentFileList list(4);
    list.Load();
    list.Add({QStringLiteral("/studies/a.dcm")});
    list.Add({QStringLiteral("/studies/b.dcm")});
    const QString section = QStringLiteral("Recent File List");
    // Marks the stored list: a rewrite of the list would replace the mark.
    ASSERT_TRUE(WriteProfileString(section, QStringLiteral("File1"), QStringLiteral("mark")));
    list.Add({QStringLiteral("/studies/b.dcm")});
    EXPECT_EQ(GetProfileString(section, QStringLiteral("File1")), QStringLiteral("mark"));
    list.Add({QStringLiteral("/studies/a.dcm")});
    EXPECT_EQ(GetProfileString(section, QStringLiteral("File1")), QStringLiteral("/studies/a.dcm"));
    list.Load();
    EXPECT_EQ(list.Entries().front(), QStringList{QStringLiteral("/studies/a.dcm")});
}
