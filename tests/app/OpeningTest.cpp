// The opening commands and the file choosers: filters offered and stored,
// folders remembered, the way of opening travelling with each request, the
// CD/DVD command without a disc, and files dropped on a window.
#include "tests/app/AppTestSupport.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"

#include "app/frame/FilePickers.h"
#include "app/frame/MainFrame.h"
#include "app/frame/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "foundation/ui/QVInformationDlg.h"
#include "model/DicomContainer.h"
#include "platform/Profile.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"
#include "settings/Application.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Answers the chooser as a user would and remembers what it was asked.
struct ScriptedDialog {
    explicit ScriptedDialog(std::function<FileDialogAnswer(const FileDialogRequest&)> answer)
    {
        SetFileDialogRunner([this, answer](const FileDialogRequest& request) {
            requests.push_back(request);
            return answer(request);
        });
    }
    ~ScriptedDialog() { SetFileDialogRunner({}); }
    std::vector<FileDialogRequest> requests;
};

FileDialogAnswer Choose(const QStringList& paths, int filterPosition = -1)
{
    FileDialogAnswer answer;
    answer.accepted = true;
    answer.paths = paths;
    answer.selectedFilter = filterPosition;
    return answer;
}

// Closes the program's message boxes as they come and keeps "text|button".
class MessageRecorder
{
public:
    MessageRecorder()
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* text = DialogBuilder::Find<QLabel>(dialog, IDC_MSG_TEXT);
            auto* button = DialogBuilder::Find<QAbstractButton>(dialog, IDOK);
            if (!text || !button)
                return;
            seen << text->text() + QLatin1Char('|') + button->text();
            button->click();
        });
        poll.start();
    }
    QStringList seen;

private:
    QTimer poll;
};

int LoadedObjects(CQuorvantisDoc* document)
{
    auto* tree = dynamic_cast<CDicomContainer*>(document->GetMainContainer().get());
    return tree ? int(tree->GetObjectCount()) : 0;
}

} // namespace

TEST(FilePickers, OpenDialogFiltersAndTheRememberedFolder)
{
    const QString folder = NewTestFolder(QStringLiteral("pick"));
    QStringList four;
    for (int i = 0; i < 4; ++i)
        four << WriteCtInto(folder, QStringLiteral("f%1.dcm").arg(i), i + 1);
    WriteProfileInt(QString(), QStringLiteral("UseLastOpen"), 1);
    WriteProfileString(QString(), QStringLiteral("LastOpenDir"), QStringLiteral("/nowhere/"));

    // Filter 3 selected: the dialog starts on "DICOM ZIP files"; picking
    // "All files" (the fifth offered) comes back as 5.
    ScriptedDialog dialog([&](const FileDialogRequest&) { return Choose(four, 4); });
    QString name;
    QStringList paths;
    int filter = FilterZip;
    ASSERT_TRUE(ShowFileDialog(name, paths, QStringLiteral("Open"), true, true,
                               {FilterAllDicom, FilterDcm, FilterDcm30, FilterZip, FilterAllFiles}, filter, QString()));
    const FileDialogRequest& asked = dialog.requests.at(0);
    ASSERT_EQ(asked.filters.size(), 5);
    EXPECT_EQ(asked.selectedFilter, 3);
    EXPECT_TRUE(asked.filters.at(3).startsWith(QStringLiteral("DICOM ZIP files (")));
    EXPECT_TRUE(asked.filters.at(4).endsWith(QStringLiteral("(*)")));
    EXPECT_TRUE(asked.filters.at(1).contains(QStringLiteral("*.[dD][cC][mM]")));
    EXPECT_EQ(asked.startFolder, QStringLiteral("/nowhere/"));
    EXPECT_EQ(filter, int(FilterAllFiles));
    EXPECT_EQ(paths, four);
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("LastOpenDir")), QDir(folder).absolutePath() + "/");

    // A caller's own start folder is neither remembered nor replaced.
    WriteProfileString(QString(), QStringLiteral("LastOpenDir"), QStringLiteral("/kept/"));
    paths.clear();
    ASSERT_TRUE(ShowFileDialog(name, paths, QString(), true, true, {FilterAllFiles}, filter, QStringLiteral("/tmp/")));
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("LastOpenDir")), QStringLiteral("/kept/"));
    // With "UseLastOpen" 0 nothing is remembered either.
    WriteProfileInt(QString(), QStringLiteral("UseLastOpen"), 0);
    ASSERT_TRUE(ShowFileDialog(name, paths, QString(), true, true, {FilterAllFiles}, filter, QString()));
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("LastOpenDir")), QStringLiteral("/kept/"));
    WriteProfileInt(QString(), QStringLiteral("UseLastOpen"), 1);
}

TEST(FilePickers, CancelChangesNothingAndFoldersEndWithASlash)
{
    ScriptedDialog cancel([](const FileDialogRequest&) { return FileDialogAnswer{}; });
    QString name;
    QStringList paths;
    int filter = FilterDcm;
    EXPECT_FALSE(ShowFileDialog(name, paths, QString(), true, true, {FilterDcm, FilterAllFiles}, filter, QString()));
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(filter, int(FilterDcm));

    const QString folder = NewTestFolder(QStringLiteral("study"));
    ScriptedDialog pick([&](const FileDialogRequest&) { return Choose({QDir(folder).absolutePath()}); });
    QStringList folders;
    ASSERT_TRUE(ShowFolderPicker(folders, QString(), true, folder, nullptr));
    const FileDialogRequest& asked = pick.requests.at(0);
    EXPECT_TRUE(asked.folders);
    EXPECT_TRUE(asked.multiple);
    EXPECT_EQ(asked.title, QStringLiteral("Choose folder"));
    // Opened in the parent with the folder itself selected.
    EXPECT_EQ(QDir(asked.startFolder).absolutePath(), QDir(folder + "..").absolutePath());
    EXPECT_EQ(QDir(asked.selectFolder).absolutePath(), QDir(folder).absolutePath());
    EXPECT_EQ(folders, QStringList{QDir(folder).absolutePath() + "/"});
}

TEST(OpeningCommands, OpenStoresTheFilterAndZipKindTravelsWithItsRequestOnly)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    ASSERT_TRUE(app.OnFileNewWindow());
    CQuorvantisDoc* document = app.GetActiveDoc();
    MessageRecorder messages;

    // A ZIP archive whatever its name.
    const QString folder = NewTestFolder(QStringLiteral("zipkind"));
    const QString ct = WriteCtInto(folder, QStringLiteral("ct.dcm"));
    QFile file(ct);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString archive = folder + QStringLiteral("study.bin");
    ASSERT_TRUE(WriteZip(archive, {ZipEntry("ct.dcm", file.readAll())}));

    // "All files" is the last filter each dialog offers.
    ScriptedDialog dialog(
        [&](const FileDialogRequest& request) { return Choose({archive}, int(request.filters.size()) - 1); });
    app.GetCommandLineInfo();
    ASSERT_TRUE(app.OnCmdMsg(ID_FILE_OPEN_ZIP));
    ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 1; }));
    EXPECT_EQ(settings::GetSettingsManager().GetApplication()->defaultTypeOpenZipDialog, int(FilterAllFiles));

    // A later Open reads the same file as what it is: not DICOM.
    ASSERT_TRUE(app.OnCmdMsg(ID_FILE_OPEN));
    ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 0; }));
    // The Open dialog's filter "All files" (its fifth) is stored as 5.
    EXPECT_EQ(settings::GetSettingsManager().GetApplication()->defaultTypeOpenDialog, int(FilterAllFiles));
    EXPECT_EQ(dialog.requests.at(1).filters.size(), 5);
}

// File > Open shows a real image's data set in every encoding it is stored in, bare (as old writers and archives
// keep it) or as a file; text, a picture, zeros and random bytes show as no DICOM image.
TEST(OpeningCommands, OpenShowsEveryStoredEncodingAndNoOtherFileAsDicom)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    ASSERT_TRUE(app.OnFileNewWindow());
    CQuorvantisDoc* document = app.GetActiveDoc();
    MessageRecorder messages;
    const QString folder = NewTestFolder(QStringLiteral("encodings"));
    QString chosen;
    ScriptedDialog dialog([&](const FileDialogRequest&) { return Choose({chosen}); });
    int n = 0;
    for (const StoredEncoding& encoding : StoredEncodings()) {
        chosen = folder + QStringLiteral("image%1").arg(++n);
        SCOPED_TRACE(chosen.toStdString() + (encoding.bare ? ": bare, " : ": file, ") + encoding.name);
        ASSERT_TRUE(WriteStored(CorpusFile(QStringLiteral("CT_small.dcm")), encoding, chosen));
        ASSERT_TRUE(app.OnCmdMsg(ID_FILE_OPEN));
        EXPECT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 1; }));
    }
    // Each after an image, so that the window shows what the file opened as.
    const QString image = chosen;
    for (const NotDicomFile& other : NotDicomFiles()) {
        SCOPED_TRACE(other.name);
        chosen = image;
        ASSERT_TRUE(app.OnCmdMsg(ID_FILE_OPEN));
        ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 1; }));
        chosen = folder + QString::fromLatin1(other.name);
        ASSERT_TRUE(WriteBytes(chosen, other.bytes));
        ASSERT_TRUE(app.OnCmdMsg(ID_FILE_OPEN));
        EXPECT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 0; }));
    }
}

TEST(OpeningCommands, OpenCdDvdWithoutADiscEmptiesTheWindowAndSaysSo)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    app.hooks.opticalDrives = [] { return QStringList(); };
    ASSERT_TRUE(app.OnFileNewWindow());
    CQuorvantisDoc* document = app.GetActiveDoc();
    const QString folder = WritePatientsFolder(QStringLiteral("cd"), 1, 2);
    app.OpenDocumentFile({folder}, false);
    ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 2; }));

    MessageRecorder messages;
    ASSERT_TRUE(app.OnCmdMsg(ID_FILE_OPEN_CDDVD));
    ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads(); }));
    EXPECT_EQ(LoadedObjects(document), 0);
    EXPECT_EQ(messages.seen, QStringList{QStringLiteral("No DICOM images found on CD/DVD|&Close")});
}

TEST(OpeningCommands, DroppedFilesOpenInThatWindowAndJoinTheRecentList)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    CMainFrame* first = app.OnFileNewWindow();
    CMainFrame* second = app.OnFileNewWindow();
    ASSERT_TRUE(first && second);
    const QString folder = NewTestFolder(QStringLiteral("drop"));
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << WriteCtInto(folder, QStringLiteral("d%1.dcm").arg(i), i + 1);
    }
    // The second window is the active one; the drop goes to the first.
    ASSERT_EQ(app.GetActiveFrame(), second);
    first->OpenDroppedPaths(paths);

    CQuorvantisDoc* document = first->GetDocument();
    ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 3; }));
    EXPECT_EQ(LoadedObjects(second->GetDocument()), 0);
    for (const QString& path : paths)
        EXPECT_TRUE(app.GetRecentFileList().Entries().contains(QStringList{path})) << path.toStdString();
}

// The File menu lists the recent files, newest first, where "Recent File"
// stands; choosing one opens it again and moves it to the front. An entry
// whose files are gone leaves the list.
TEST(OpeningCommands, FileMenuOpensTheRecentFiles)
{
    ScopedApp scoped;
    CQuorvantisApp& app = scoped.app;
    // The list starts empty (earlier starts of this process may have filled it).
    while (!app.GetRecentFileList().Entries().isEmpty())
        app.GetRecentFileList().Remove(0);
    CMainFrame* frame = app.OnFileNewWindow();
    ASSERT_TRUE(frame);
    QAction* placeholder = frame->GetRouter()->Action(ID_FILE_MRU_FILE1);
    QMenu* file = nullptr;
    for (QMenu* menu : frame->menuBar()->findChildren<QMenu*>())
        if (menu->actions().contains(placeholder))
            file = menu;
    ASSERT_TRUE(file);
    const auto generated = [file] {
        QList<QAction*> items;
        for (QAction* action : file->actions())
            if (action->property("qvGenerated").isValid())
                items << action;
        return items;
    };

    frame->OnShowPopupMenu(file);
    EXPECT_TRUE(generated().isEmpty());
    EXPECT_TRUE(file->actions().contains(placeholder));

    const QString folder = NewTestFolder(QStringLiteral("recent"));
    const QString first = WriteCtInto(folder, QStringLiteral("a.dcm"), 1);
    const QString second = WriteCtInto(folder, QStringLiteral("b.dcm"), 2);
    const QString gone = folder + QStringLiteral("/gone.dcm");
    ASSERT_TRUE(QFile::copy(first, gone));
    for (const QString& path : {gone, first, second})
        app.AddToRecentFileList({path});
    ASSERT_TRUE(QFile::remove(gone));

    frame->OnShowPopupMenu(file);
    QList<QAction*> items = generated();
    ASSERT_EQ(items.size(), 3);
    EXPECT_FALSE(file->actions().contains(placeholder)); // "Recent File" only while the list is empty
    EXPECT_EQ(items[0]->text(), QStringLiteral("&1 ") + QDir::toNativeSeparators(second));
    EXPECT_EQ(items[1]->text(), QStringLiteral("&2 ") + QDir::toNativeSeparators(first));
    for (QAction* item : items)
        EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();

    items[1]->trigger();
    CQuorvantisDoc* document = frame->GetDocument();
    ASSERT_TRUE(DrainUntil([&] { return !document->HasRunningThreads() && LoadedObjects(document) == 1; }));
    EXPECT_EQ(document->GetOpenedPaths(), QStringList{first});
    EXPECT_EQ(app.GetRecentFileList().Entries().front(), QStringList{first});

    frame->OnShowPopupMenu(file);
    items = generated();
    ASSERT_EQ(items.size(), 3);
    MessageRecorder recorder;
    items[2]->trigger();
    EXPECT_EQ(app.GetRecentFileList().Entries(), (QList<QStringList>{{first}, {second}}));
    ASSERT_EQ(recorder.seen.size(), 1);
    EXPECT_TRUE(recorder.seen[0].startsWith(
        QStringLiteral("%1 is no longer there and was removed from the recent files.|").arg(gone)))
        << recorder.seen[0].toStdString();
}
