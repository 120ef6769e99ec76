// The lists' actions run for real, by command id: copies into a folder, a
// send to dcmqrscp, the row exports of each list, and the key hints of the
// context menus.
#include "anonymize/ui/AnonymizeDatabaseDlg.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "export/CopyToFolderManager.h"
#include "foundation/AsideFiles.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/DicomPeers.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/UrlCatcher.h"

#include <QAbstractButton>
#include <QAction>
#include <QDirIterator>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include <dcmtk/dcmdata/dctk.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <vector>

namespace {

// The first of the commands that send to the configured nodes, one per node.
constexpr int kFirstSendCommand = 40547;

// One CT image of `size` x `size` pixels; `z` is its place along the
// normal of an axial plane.
QString WriteImage(const QString& folder, const QString& name, const char* patient, const char* study,
                   const char* series, int instance, double z, Uint16 size = 4)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_PatientName, patient);
    ds->putAndInsertString(DCM_PatientID, study);
    ds->putAndInsertString(DCM_StudyInstanceUID, study);
    ds->putAndInsertString(DCM_SeriesInstanceUID, series);
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_StudyDate, "20240102");
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(instance).c_str());
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_ImagePositionPatient, QStringLiteral("0\\0\\%1").arg(z).toLatin1().constData());
    ds->putAndInsertString(DCM_PixelSpacing, "1\\1");
    ds->putAndInsertUint16(DCM_Rows, size);
    ds->putAndInsertUint16(DCM_Columns, size);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    const std::vector<Uint16> pixels(std::size_t(size) * size, 0);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    const QString path = folder + QStringLiteral("/") + name;
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good()) << path.toStdString();
    return path;
}

QString SopUid(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(path.toUtf8().constData()).good())
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

QStringList FilesIn(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Fields of a CSV line as a spreadsheet reads them (RFC 4180 quoting).
QStringList CsvFields(const QString& line)
{
    QStringList fields{QString()};
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted && c == u'"' && i + 1 < line.size() && line[i + 1] == u'"')
            fields.back() += line[++i];
        else if (c == u'"')
            quoted = !quoted;
        else if (c == u',' && !quoted)
            fields << QString();
        else
            fields.back() += c;
    }
    return fields;
}

// A database of two studies whose files are real images, copied into its
// storage folder: "Smith, J" with a series of two images (at 123.4 and
// -3.75) and one of one image, and "Jones^Bob" with one image.
struct ActionsFixture {
    QString folder = FreshFolder();
    std::shared_ptr<CQVDatabase> db = std::make_shared<CQVDatabase>(folder + QStringLiteral("/Clinic.qvdb"));
    QString target; // the folder the next folder question answers
    CUrlCatcher desktop;
    std::unique_ptr<CDatabaseView> view;

    ActionsFixture()
    {
        EXPECT_TRUE(db->InitDatabase());
        const QString source = folder + QStringLiteral("/source");
        QDir().mkpath(source);
        const QStringList files{
            WriteImage(source, QStringLiteral("a1.dcm"), "Smith, J", "1.2.3.1", "1.2.3.1.1", 1, 123.4),
            WriteImage(source, QStringLiteral("a2.dcm"), "Smith, J", "1.2.3.1", "1.2.3.1.1", 2, -3.75),
            WriteImage(source, QStringLiteral("a3.dcm"), "Smith, J", "1.2.3.1", "1.2.3.1.2", 1, 0),
            WriteImage(source, QStringLiteral("b1.dcm"), "Jones^Bob", "1.2.3.2", "1.2.3.2.1", 1, 7)};
        const auto container = ReadPathsQuietly(files);
        EXPECT_TRUE(container);
        if (container)
            EXPECT_EQ(db->AddContainer(*container, true), 0);
        DatabaseUiHost& host = GetDatabaseUiHost();
        host.currentDatabase = [this] { return db; };
        host.pickFolder = [this](QWidget*) { return target; };
        view = std::make_unique<CDatabaseView>();
        view->resize(1200, 800);
        view->RefreshStudies();
    }
    ~ActionsFixture()
    {
        view.reset();
        GetDatabaseUiHost() = DatabaseUiHost();
        CBaseList::SetSaveDialog({});
        CDatabaseView::PopupRunner() = {};
    }

    CResponseStudyListDatabase& Studies() { return *view->StudyList(); }
    int StudyRow(const QString& name)
    {
        for (int row = 0; row < Studies().RowModel()->rowCount(); ++row)
            if (Studies().RowModel()->RowAt(row).cells.value(0) == name)
                return row;
        return -1;
    }
    // Selects Smith's study, the series of two images and its first image;
    // answers the list a case acts on: 0 studies, 1 series, 2 images.
    CBaseDatabaseList& Select(int level)
    {
        const int study = StudyRow(QStringLiteral("Smith, J"));
        Studies().SelectOnly(study);
        view->FillSeriesOfStudy(study);
        CBaseDatabaseList& series = *view->SeriesList();
        for (int row = 0; row < series.RowModel()->rowCount(); ++row)
            if (series.RowModel()->RowAt(row).cells.value(6) == QStringLiteral("2"))
                series.SelectOnly(row);
        view->FillImagesOfSeries(series.FirstSelectedRow());
        view->ImageList()->SelectOnly(0);
        CBaseDatabaseList* lists[] = {&Studies(), &series, view->ImageList()};
        view->SetActiveList(lists[level]);
        return *lists[level];
    }
    // The storage copies of what a list's selection stands for.
    std::vector<QString> SelectedFiles(int level, CBaseDatabaseList& list) const
    {
        const std::vector<int64_t> ids = list.SelectedIds();
        return level == 0   ? db->GetStudiesFilePaths(ids)
               : level == 1 ? db->GetSeriesFilePaths(ids)
                            : db->GetImagesPaths(ids);
    }
};

} // namespace

TEST(DatabaseActions, CopyToFolderCopiesEachListsSelectionAndKeepsSameNamedFiles)
{
    ActionsFixture f;
    const struct {
        int level;
        size_t files;
    } cases[] = {{0, 3}, {1, 2}, {2, 1}};
    for (const auto& c : cases) {
        CBaseDatabaseList& list = f.Select(c.level);
        const std::vector<QString> sources = f.SelectedFiles(c.level, list);
        ASSERT_EQ(sources.size(), c.files) << c.level;
        f.target = FreshFolder() + QStringLiteral("/");
        std::multiset<QByteArray> wanted;
        for (const QString& path : sources)
            wanted.insert(ReadFile(path));

        // The copy runs off the UI thread under the busy cursor, which goes when it ends.
        ASSERT_TRUE(f.view->Router()->Execute(ID_DB_COPY_TO_FOLDER));
        ASSERT_TRUE(QGuiApplication::overrideCursor());
        ASSERT_TRUE(SpinUntil([] { return !QGuiApplication::overrideCursor(); }, 20000)) << c.level;
        ASSERT_EQ(size_t(FilesIn(f.target).size()), c.files) << c.level;
        std::multiset<QByteArray> copied;
        for (const QString& path : FilesIn(f.target))
            copied.insert(ReadFile(path));
        EXPECT_EQ(copied, wanted) << c.level;

        // Again into the same folder: the first copies stay, the new ones take numbered names.
        const QStringList first = FilesIn(f.target);
        ASSERT_TRUE(f.view->Router()->Execute(ID_DB_COPY_TO_FOLDER));
        ASSERT_TRUE(SpinUntil([] { return !QGuiApplication::overrideCursor(); }, 20000)) << c.level;
        ASSERT_EQ(size_t(FilesIn(f.target).size()), 2 * c.files) << c.level;
        for (const QString& path : FilesIn(f.target))
            if (!first.contains(path))
                EXPECT_TRUE(path.contains(QStringLiteral("_00001"))) << path.toStdString();
    }
    EXPECT_FALSE(f.desktop.urls.isEmpty()) << "the folder or the single copy was shown";
}

// A file of the user's that bears a copy's name stays as it was: the copy is
// written beside it, under the name with "_00001".
TEST(DatabaseActions, CopyToFolderKeepsTheUsersFileOfTheSameName)
{
    ActionsFixture f;
    CBaseDatabaseList& list = f.Select(2);
    const std::vector<QString> sources = f.SelectedFiles(2, list);
    ASSERT_EQ(sources.size(), 1u);
    f.target = FreshFolder() + QStringLiteral("/");
    const QFileInfo source(sources.front());
    const QString taken = f.target + source.fileName();
    WriteFile(taken, "the user's own file");

    ASSERT_TRUE(f.view->Router()->Execute(ID_DB_COPY_TO_FOLDER));
    ASSERT_TRUE(SpinUntil([] { return !QGuiApplication::overrideCursor(); }, 20000));
    EXPECT_EQ(ReadFile(taken), QByteArray("the user's own file"));
    const QString beside = f.target + source.completeBaseName() + QStringLiteral("_00001.") + source.suffix();
    EXPECT_EQ(FilesIn(f.target), (QStringList{taken, beside}));
    EXPECT_EQ(ReadFile(beside), ReadFile(sources.front()));
}

// A copy that fails names each file it could not copy with the reason, and a
// folder that took no copy is not shown. (Tests may run as root, whom no
// folder refuses: the failures here are a folder gone since it was chosen
// and a file gone from the storage.)
TEST(DatabaseActions, CopyToFolderNamesEveryFileItCouldNotCopy)
{
    const struct {
        const char* name;
        bool folderGone;
        bool sourceGone;
        const char* message;
        bool shown; // the folder or the copy shown on the desktop
    } cases[] = {
        {"the folder is gone", true, false, "3 of 3 files could not be copied to ", false},
        {"one file is gone from the storage", false, true, "1 of 3 files could not be copied to ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActionsFixture f;
        CBaseDatabaseList& list = f.Select(0);
        const std::vector<QString> sources = f.SelectedFiles(0, list);
        ASSERT_EQ(sources.size(), 3u);
        if (c.sourceGone) {
            ASSERT_TRUE(QFile::remove(sources[1]));
        }
        f.target = FreshFolder() + (c.folderGone ? QStringLiteral("/gone/") : QStringLiteral("/"));

        QStringList messages, details;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* label = modal ? DialogBuilder::Find<QLabel>(modal, IDC_MSG_TEXT) : nullptr;
            if (!label)
                return;
            messages << label->text();
            if (auto* box = DialogBuilder::Find<QPlainTextEdit>(modal, IDC_MSG_DETAILS))
                details << box->toPlainText();
            qobject_cast<QDialog*>(modal)->reject();
        });
        answer.start();
        ASSERT_TRUE(f.view->Router()->Execute(ID_DB_COPY_TO_FOLDER));
        ASSERT_TRUE(SpinUntil([] { return !QGuiApplication::overrideCursor(); }, 20000));
        answer.stop();

        ASSERT_EQ(messages.size(), 1) << messages.join(u'\n').toStdString();
        EXPECT_TRUE(messages.front().startsWith(QLatin1String(c.message))) << messages.front().toStdString();
        // A folder gone is named, so that the reason does not read as the file's.
        QStringList notCopied;
        for (const QString& path : sources)
            if (c.folderGone)
                notCopied << path + QStringLiteral(": Cannot write into ") + f.target.chopped(1) +
                                 QStringLiteral(": No such file or directory");
            else if (path == sources[1])
                notCopied << path + QStringLiteral(": No such file or directory");
        ASSERT_EQ(details.size(), 1);
        EXPECT_EQ(details.front().split(u'\n'), notCopied);
        EXPECT_EQ(FilesIn(f.target).size(), c.folderGone ? 0 : 2);
        EXPECT_EQ(!f.desktop.urls.isEmpty(), c.shown);
    }
}

// A copy killed (SIGKILL) in the middle of a file leaves nothing under the
// copy's name, only a temporary that the next start removes. The file is
// larger than what a copy writes at a time.
TEST(DatabaseActions, AKilledCopyToFolderLeavesNoFileUnderAFinalName)
{
    // A folder of its own: the child numbers its fresh folders from the start again.
    const QString out = FreshFolder() + QStringLiteral("/killed-copy/");
    QDir().mkpath(out);
    const auto [code, output] = RunTestInChild(QStringLiteral("DatabaseActions.KilledWhileCopyingToFolderChild"),
                                               {{QStringLiteral("QV_KILLED_DB_COPY_OUT"), out}});
    EXPECT_EQ(code, -1) << "the child was killed";
    const QString marker = QStringLiteral("names at the gate: ");
    ASSERT_TRUE(output.contains(marker)) << "the child did not reach the gate:\n" << output.toStdString();
    const QStringList seen =
        output.section(marker, 1).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QStringList& names : {seen, left}) {
        ASSERT_EQ(names.size(), 1) << names.join(u", ").toStdString();
        EXPECT_TRUE(IsProgramTemporaryName(names.front())) << names.front().toStdString();
    }
    // What a start does with the temporaries of writers that died.
    EXPECT_EQ(RemoveStaleAsideTemporaries(), 1);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

TEST(DatabaseActions, KilledWhileCopyingToFolderChild)
{
    const QString out = qEnvironmentVariable("QV_KILLED_DB_COPY_OUT");
    if (out.isEmpty())
        GTEST_SKIP() << "only runs as a child of AKilledCopyToFolderLeavesNoFileUnderAFinalName";
    ActionsFixture f;
    const QString source = f.folder + QStringLiteral("/large");
    QDir().mkpath(source);
    // 512 x 512 words: half a megabyte of pixels.
    const QString file =
        WriteImage(source, QStringLiteral("large.dcm"), "Large^Lou", "1.2.3.9", "1.2.3.9.1", 1, 0, 512);
    const auto container = ReadPathsQuietly({file});
    ASSERT_TRUE(container);
    ASSERT_EQ(f.db->AddContainer(*container, true), 0);
    f.view->RefreshStudies();
    const int row = f.StudyRow(QStringLiteral("Large Lou"));
    ASSERT_GE(row, 0);
    f.Studies().SelectOnly(row);
    f.view->SetActiveList(&f.Studies());
    f.target = out;
    // Held after the first block, with the rest of the file still to come.
    CopyToFolderWriteGate().Set([out](int, const CTestGate::StopRequested&) {
        const QStringList names = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System);
        std::printf("\nnames at the gate: %s\n", qPrintable(names.join(QLatin1Char('|'))));
        std::fflush(stdout);
        ::raise(SIGKILL);
    });
    ASSERT_TRUE(f.view->Router()->Execute(ID_DB_COPY_TO_FOLDER));
    SpinUntil([] { return !QGuiApplication::overrideCursor(); }, 20000);
    ADD_FAILURE() << "the copy ended without passing the gate";
}

// Replace deletes the selected rows with their storage copies only when each
// of their files was anonymized and every copy reached the database;
// otherwise the originals stay, as with Add.
TEST(DatabaseActions, ReplaceKeepsTheOriginalsUnlessEveryCopyReachedTheDatabase)
{
    const struct {
        const char* name;
        bool spoilOneFile;  // one original that cannot be anonymized
        bool importCommits; // what the import of the copies answers
        bool originalsGo;
        const char* warning; // the start of the box's text; empty: no box
        int button = IDC_ANON_REPLACE;
    } cases[] = {
        {"all anonymized and imported", false, true, true, ""},
        {"the copies' import failed (a full disk)", false, false, false, ""},
        {"one file not anonymized", true, true, false, "1 of 3 files were not anonymized"},
        {"one file not anonymized, copies added", true, true, false, "1 of 3 files could not be anonymized.",
         IDC_ANON_ADD},
    };
    for (const auto& c : cases) {
        ActionsFixture f;
        CBaseDatabaseList& list = f.Select(0);
        const std::vector<QString> originals = f.SelectedFiles(0, list);
        ASSERT_EQ(originals.size(), 3u);
        if (c.spoilOneFile)
            WriteFile(originals[0], QByteArray(128, '\0') + "DICM" + QByteArray(64, '\xff'));
        QStringList imported;
        GetDatabaseUiHost().importToCurrentDatabase = [&](const QStringList& paths, bool copy,
                                                          std::function<void(bool)> done) {
            EXPECT_TRUE(copy);
            imported = paths;
            // The import ends later, on a background task.
            QTimer::singleShot(0, [done, commits = c.importCommits] { done(commits); });
        };
        QString warning, details;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<CAnonymizeDatabaseDlg*>(modal))
                DialogBuilder::Find<QAbstractButton>(dialog, c.button)->click();
            else if (auto* label = modal ? DialogBuilder::Find<QLabel>(modal, IDC_MSG_TEXT) : nullptr) {
                warning = label->text();
                if (auto* box = DialogBuilder::Find<QPlainTextEdit>(modal, IDC_MSG_DETAILS))
                    details = box->toPlainText();
                qobject_cast<QDialog*>(modal)->reject();
            }
        });
        answer.start();
        ASSERT_TRUE(f.view->Router()->Execute(ID_DB_ANONYMIZE)) << c.name;
        ASSERT_TRUE(SpinUntil([&] { return !imported.isEmpty(); })) << c.name;
        SpinUntil([] { return false; }, 100);
        answer.stop();

        EXPECT_EQ(imported.size(), c.spoilOneFile ? 2 : 3) << c.name;
        EXPECT_EQ(f.StudyRow(QStringLiteral("Smith, J")) < 0, c.originalsGo) << c.name;
        for (const QString& path : originals)
            EXPECT_EQ(QFileInfo::exists(path), !c.originalsGo) << c.name << " " << path.toStdString();
        if (*c.warning)
            EXPECT_TRUE(warning.startsWith(QLatin1String(c.warning))) << c.name << " " << warning.toStdString();
        else
            EXPECT_TRUE(warning.isEmpty()) << c.name << " " << warning.toStdString();
        // The file that was not anonymized is named with its reason.
        if (c.spoilOneFile)
            EXPECT_TRUE(details.startsWith(originals[0] + QStringLiteral(": "))) << details.toStdString();
        for (const QString& copy : imported)
            QFile::remove(copy);
    }
}

// Copying linked files into a full database folder leaves them linked, and
// says so: the user may be about to remove the originals.
TEST(DatabaseActions, LinkedFilesTheDatabaseFolderCannotTakeStayLinkedAndAreReported)
{
    ActionsFixture f;
    const QString source = f.folder + QStringLiteral("/linked");
    QDir().mkpath(source);
    const QString file = WriteImage(source, QStringLiteral("c1.dcm"), "Brown^Ann", "1.2.3.3", "1.2.3.3.1", 1, 0);
    const auto container = ReadPathsQuietly({file});
    ASSERT_TRUE(container);
    ASSERT_EQ(f.db->AddContainer(*container, false), 0);
    f.view->RefreshStudies();
    const int row = f.StudyRow(QStringLiteral("Brown Ann"));
    ASSERT_GE(row, 0);
    f.Studies().SelectOnly(row);
    f.view->SetActiveList(&f.Studies());

    QString message;
    WhenModal([&](QDialog* box) {
        if (auto* label = DialogBuilder::Find<QLabel>(box, IDC_MSG_TEXT))
            message = label->text();
        box->reject();
    });
    {
        ScopedFileSizeLimit limit(1);
        ASSERT_TRUE(limit.Active());
        ASSERT_TRUE(f.view->Router()->Execute(ID_DB_COPY_LINKED_STUDIES));
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("1 files could not be copied into the database folder ")))
        << message.toStdString();
    EXPECT_EQ(f.db->GetStudiesFilePaths(f.Studies().SelectedIds()), std::vector<QString>{file});
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST(DatabaseActions, SendStoresEveryFileOfTheSelectedStudiesOnTheNode)
{
    QrScpPeer peer;
    QString why;
    if (!peer.Start(&why))
        QV_PEER_UNAVAILABLE(why);
    ActionsFixture f;
    settings::GetSettingsManager().ResetToDefaults();
    settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    ASSERT_TRUE(servers);
    servers->servers.clear();
    servers->servers.push_back(std::make_unique<DicomServer>(u"QRSCP", u"127.0.0.1", u"Archive", peer.Port(),
                                                             DicomServer::ProtocolCMove, true, true, 1,
                                                             DicomServer::WildCardsNone));
    f.Studies().selectAll();
    f.view->SetActiveList(&f.Studies());
    std::set<QString> wanted;
    for (const QString& path : f.db->GetStudiesFilePaths(f.Studies().SelectedIds()))
        wanted.insert(SopUid(path));
    ASSERT_EQ(wanted.size(), 4u);

    // A failed send keeps its dialog open: closed here so the test ends with a failure, not a hang.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    watchdog.start(90000);
    ASSERT_TRUE(f.view->Router()->Execute(kFirstSendCommand));
    const QString area = peer.AreaFolder(QStringLiteral("QRSCP"));
    ASSERT_TRUE(SpinUntil([&] { return FilesIn(area).size() >= 4; }, 60000)) << peer.LogText().toStdString();
    std::set<QString> stored;
    for (const QString& path : FilesIn(area))
        if (const QString uid = SopUid(path); !uid.isEmpty())
            stored.insert(uid);
    EXPECT_EQ(stored, wanted);
    servers->servers.clear();
}

TEST(DatabaseActions, EachListExportsItsRowsAsCsvAndText)
{
    ActionsFixture f;
    const QString file = FreshFolder() + QStringLiteral("/list_export");
    CBaseList::SetSaveDialog([&](QWidget*, QString& path) {
        path = file;
        return true;
    });
    const struct {
        int level;
        int command;
        int column;
        QStringList cells; // that column, row by row, as the list shows it
    } cases[] = {
        {0, ID_EXPORT_LIST_CSV, 0, {"Jones Bob", "Smith, J"}},
        {0, ID_EXPORT_LIST_TEXT, 0, {"Jones Bob", "Smith, J"}},
        {1, ID_EXPORT_LIST_CSV, 6, {"2", "1"}},
        // "Frame location": each image's place along the plane's normal; in
        // a ".csv" a cell starting with "-" cannot run as a formula.
        {2, ID_EXPORT_LIST_CSV, 3, {"1.2e+02", "'-3.8"}},
        {2, ID_EXPORT_LIST_TEXT, 3, {"1.2e+02", "-3.8"}},
    };
    for (const auto& c : cases) {
        CBaseDatabaseList& list = f.Select(c.level);
        QFile::remove(file);
        ASSERT_TRUE(f.view->Router()->Execute(c.command)) << c.level;
        const QString text = QString::fromUtf8(ReadFile(file));
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), list.RowModel()->rowCount()) << text.toStdString();
        QStringList shown;
        for (int row = 0; row < lines.size(); ++row) {
            const QStringList fields =
                c.command == ID_EXPORT_LIST_CSV ? CsvFields(lines[row]) : lines[row].split(u'\t');
            EXPECT_EQ(fields.size(), list.RowModel()->columnCount()) << lines[row].toStdString();
            shown << fields.value(c.column);
        }
        // The list's shown order decides the file's, so compare as sets of rows.
        std::sort(shown.begin(), shown.end());
        QStringList wanted = c.cells;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(shown, wanted) << c.level << " " << c.command;
    }
}

TEST(DatabaseActions, ContextMenusShowTheKeysTheListsAnswer)
{
    ActionsFixture f;
    std::map<int, QString> texts;
    CDatabaseView::PopupRunner() = [&](QMenu* menu, const QPoint&) {
        const std::function<void(QMenu*)> walk = [&](QMenu* m) {
            for (QAction* action : m->actions()) {
                if (action->menu())
                    walk(action->menu());
                for (int id : {ID_DB_OPEN_STUDIES, ID_DB_OPEN_STUDIES_NEW_WINDOW, ID_DB_ADD_TO_ACTIVE_WINDOW,
                               ID_DB_DELETE_STUDIES, ID_DB_OPEN_SERIES, ID_DB_OPEN_SERIES_NEW_WINDOW,
                               ID_DB_DELETE_SERIES, ID_DB_OPEN_IMAGES, ID_DB_OPEN_IMAGES_NEW_WINDOW,
                               ID_DB_DELETE_IMAGES, ID_COPY_SELECTED_TO_CLIPBOARD, ID_DB_COPY_TO_FOLDER})
                    if (f.view->Router()->HasAction(id) && f.view->Router()->Action(id) == action)
                        texts[id] = action->text();
            }
        };
        walk(menu);
    };
    const struct {
        int level;
        int id;
        const char* text;
    } cases[] = {
        {0, ID_DB_OPEN_STUDIES, "&Open studies\tEnter"},
        {0, ID_DB_OPEN_STUDIES_NEW_WINDOW, "Open studies in &new window\tCtrl+Enter"},
        {0, ID_DB_ADD_TO_ACTIVE_WINDOW, "&Add studies to active window\tShift+Enter"},
        {0, ID_DB_DELETE_STUDIES, "&Delete studies\tDel"},
        {0, ID_COPY_SELECTED_TO_CLIPBOARD, "Co&py selected to clipboard\tCtrl+C"},
        {0, ID_DB_COPY_TO_FOLDER, "Copy to &Folder"},
        {1, ID_DB_OPEN_SERIES, "&Open series\tEnter"},
        {1, ID_DB_OPEN_SERIES_NEW_WINDOW, "Open series in &new window\tCtrl+Enter"},
        {1, ID_DB_ADD_TO_ACTIVE_WINDOW, "&Add series to active window\tShift+Enter"},
        {1, ID_DB_DELETE_SERIES, "&Delete series\tDel"},
        {2, ID_DB_OPEN_IMAGES, "&Open images\tEnter"},
        {2, ID_DB_OPEN_IMAGES_NEW_WINDOW, "Open images in &new window\tCtrl+Enter"},
        {2, ID_DB_DELETE_IMAGES, "&Delete images\tDel"},
        {2, ID_COPY_SELECTED_TO_CLIPBOARD, "Co&py selected to clipboard\tCtrl+C"},
    };
    int shownLevel = -1;
    for (const auto& c : cases) {
        if (c.level != shownLevel) {
            texts.clear();
            f.Select(c.level).ShowContextMenu(QPoint());
            shownLevel = c.level;
        }
        EXPECT_EQ(texts[c.id], QString::fromUtf8(c.text)) << c.level << " " << c.id;
    }
}
