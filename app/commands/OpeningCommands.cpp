// The application's commands that bring data into a window: open files,
// DICOMDIRs, ZIP archives, folders and discs, and the switch that adds
// received studies to the local database. Each chooses paths and hands them to
// the active window's document with the way they were chosen.
#include "app/frame/FilePickers.h"
#include "app/frame/QuorvantisApp.h"
#include "document/QuorvantisDoc.h"
#include "foundation/FileUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/ui/MessageBoxes.h"
#include "resources/ResourceIds.h"
#include "settings/Application.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <algorithm>

namespace {

// Second line of a command's string: its short name, used as a title.
QString CommandTitle(unsigned id)
{
    return LoadResString(id).section(QLatin1Char('\n'), 1, 1);
}

} // namespace

void CQuorvantisApp::MapCommands()
{
    MapCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    MapCommand(ID_FILE_OPEN_DICOMDIR, [this] { OnOpenDicomdir(); });
    MapCommand(ID_FILE_OPEN_ZIP, [this] { OnOpenZip(); });
    // One command per entry of the recent files, newest first.
    const int lastRecent = ID_FILE_MRU_FILE1 + m_recentFiles.Size() - 1;
    MapCommandRange(ID_FILE_MRU_FILE1, lastRecent, [this](int id) { OnOpenRecentFile(id); });
    MapUpdateRange(ID_FILE_MRU_FILE1, lastRecent,
                   [this](CCommandUI& ui) { ui.Enable(ui.Id() - ID_FILE_MRU_FILE1 < m_recentFiles.Entries().size()); });
    MapCommand(ID_FILE_OPEN_CDDVD, [this] { OnOpenCdDvd(); });
    MapCommand(ID_FILE_SCAN_FOLDER, [this] { OnScanForDicomFiles(); });
    MapCommand(ID_AUTO_ADD_TO_DATABASE, [this] { OnAutoAddToDatabase(); });
    MapUpdate(ID_AUTO_ADD_TO_DATABASE, [](CCommandUI& ui) {
        const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
        ui.SetCheck(servers && servers->autoAddDatabase);
    });
    MapCommand(ID_WINDOW_NEW, [this] { OnFileNewWindow(); });
    MapCommand(ID_WINDOW_DUPLICATE, [this] { OnDuplicateWindow(); });
    MapUpdate(ID_WINDOW_DUPLICATE, [this](CCommandUI& ui) { ui.Enable(CanDuplicateWindow()); });
    MapCommand(ID_APP_EXIT, [] { QApplication::closeAllWindows(); });
}

void CQuorvantisApp::OpenChosenPaths(const QStringList& paths, OpenKind kind)
{
    if (paths.isEmpty())
        return;
    if (paths.size() == 1) {
        OpenDocumentFile(paths, true, kind);
        return;
    }
    OpenDocumentFile(paths, false, kind);
    AddToRecentFileList(paths);
}

bool CQuorvantisApp::ChooseFilesToOpen(QStringList& paths, const QString& title)
{
    settings::Application* app = settings::GetSettingsManager().GetApplication();
    int filter = app ? int(app->defaultTypeOpenDialog) : FilterAllFiles;
    QString fileName;
    QStringList chosen;
    if (!ShowFileDialog(fileName, chosen, title.isEmpty() ? LoadResString(IDS_OPEN_TITLE) : title, true, true,
                        {FilterAllDicom, FilterDcm, FilterDcm30, FilterZip, FilterAllFiles}, filter, QString(),
                        GetActiveTopLevelWindow()))
        return false;
    if (app) {
        app->SetDefaultTypeOpenDialog(filter);
    }
    paths = chosen;
    return !paths.isEmpty();
}

void CQuorvantisApp::OnFileOpen()
{
    QStringList paths;
    if (ChooseFilesToOpen(paths, QString()))
        OpenChosenPaths(paths, OpenKind::Default);
}

void CQuorvantisApp::OnOpenDicomdir()
{
    QString fileName = QStringLiteral("DICOMDIR");
    QStringList paths;
    int noFilter = -1;
    if (ShowFileDialog(fileName, paths, CommandTitle(ID_FILE_OPEN_DICOMDIR), true, true, {}, noFilter, QString(),
                       GetActiveTopLevelWindow()))
        OpenChosenPaths(paths, OpenKind::DicomDir);
}

void CQuorvantisApp::OnOpenRecentFile(int id)
{
    const int index = id - ID_FILE_MRU_FILE1;
    if (index < 0 || index >= m_recentFiles.Entries().size())
        return;
    const QStringList entry = m_recentFiles.Entries()[index];
    // An entry none of whose paths is there any more leaves the list, and the
    // user learns why nothing opened.
    if (std::none_of(entry.begin(), entry.end(), [](const QString& path) { return PathExists(path); })) {
        m_recentFiles.Remove(index);
        ShowErrorMessage(QStringLiteral("%1 is no longer there and was removed from the recent files.")
                             .arg(QDir::toNativeSeparators(entry.join(QStringLiteral("; ")))));
        return;
    }
    OpenDocumentFile(entry, false);
    m_recentFiles.Add(entry);
}

void CQuorvantisApp::OnOpenZip()
{
    settings::Application* app = settings::GetSettingsManager().GetApplication();
    int filter = app ? int(app->defaultTypeOpenZipDialog) : FilterZip;
    QString fileName;
    QStringList paths;
    if (!ShowFileDialog(fileName, paths, CommandTitle(ID_FILE_OPEN_ZIP), true, true, {FilterZip, FilterAllFiles},
                        filter, QString(), GetActiveTopLevelWindow()))
        return;
    if (app) {
        app->SetDefaultTypeOpenZipDialog(filter);
    }
    // The kind travels with this request only: a later open, a received
    // file or a reload is not read as an archive.
    OpenChosenPaths(paths, OpenKind::ZipArchive);
}

void CQuorvantisApp::OnScanForDicomFiles()
{
    QStringList folders;
    if (ShowFolderPicker(folders, QString(), true, QString(), nullptr))
        OpenChosenPaths(folders, OpenKind::Default);
}

void CQuorvantisApp::OnOpenCdDvd()
{
    const QStringList drives = hooks.opticalDrives ? hooks.opticalDrives() : GetOpticalDrives();
    if (drives.isEmpty()) {
        if (CQuorvantisDoc* document = GetActiveDoc())
            document->ResetMainContainer();
        ShowInformationRes(0, IDS_NO_IMAGES_ON_CDDVD, u"&Close", u"", GetActiveTopLevelWindow());
        return;
    }
    // All discs load as one request.
    OpenDocumentFile(drives, true, OpenKind::Default);
    if (drives.size() > 1)
        AddToRecentFileList(drives);
}

void CQuorvantisApp::OnAutoAddToDatabase()
{
    settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    if (!servers)
        return;
    servers->SetAutoAddDatabase(!servers->autoAddDatabase);
    settings::GetSettingsManager().PublishNetworkSettings();
}
