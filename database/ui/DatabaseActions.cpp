// The actions on the files of a database selection: copy to a folder, send,
// export through the export dialogs, anonymize.
#include "database/ui/DatabaseLists.h"

#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "dicom/network/ui/SendToPacs.h"
#include "export/ExportDicomManager.h"
#include "export/ExportImageManager.h"
#include "export/ExportTextManager.h"
#include "export/ExportVideoManager.h"
#include "export/ui/ExportToDicomDlg.h"
#include "export/ui/ExportToImagesDlg.h"
#include "export/ui/ExportToTextDlg.h"
#include "export/ui/ExportToVideoDlg.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/Worker.h"
#include "foundation/ui/ShellHelpers.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/import/QVImportFactory.h"
#include "settings/DicomServers.h"
#include "settings/ExportDicom.h"
#include "settings/ExportImage.h"
#include "settings/ExportText.h"
#include "settings/ExportVideo.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>

namespace {

constexpr int kFirstSendCommand = 40547;

// Restores the cursor however the action ends.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

QString PickFolder(QWidget* parent)
{
    const DatabaseUiHost& host = GetDatabaseUiHost();
    if (host.pickFolder)
        return host.pickFolder(parent);
    QString folder = QFileDialog::getExistingDirectory(parent);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

template <class Section> Section SectionCopy()
{
    const Section* held = settings::GetSettingsManager().Get<Section>();
    return held ? *held : Section();
}

// The selection's files loaded into a container of their own.
std::shared_ptr<CDicomContainer> LoadSelection(const std::vector<QString>& paths)
{
    CWorker worker;
    worker.Run();
    CQVImportFactory factory;
    auto loaded = factory.AddToDicomContainer(QStringList(paths.begin(), paths.end()), false, nullptr, true, &worker,
                                              nullptr, false, false);
    worker.Stop();
    auto container = std::dynamic_pointer_cast<CDicomContainer>(loaded);
    if (!container || container->GetType() != CollectionTypeContainer)
        return nullptr;
    return container;
}

template <class Dialog, class Section, class Runner>
void ExportSelection(QWidget* parent, const std::vector<QString>& paths, Runner run)
{
    std::shared_ptr<CDicomContainer> container;
    {
        WaitCursor wait;
        container = LoadSelection(paths);
    }
    if (!container)
        return;
    CDicomObject* first = container->GetFirstObject();
    if (!first)
        return;
    const ContainerAndObject source = GetContainerAndObject(first);
    Dialog dialog(source, parent);
    dialog.SetFixedSource(true);
    if (dialog.DoModal() != IDOK)
        return;
    WaitCursor wait;
    Section section = SectionCopy<Section>();
    section.target = container->GetPatients().size() == 1 ? settings::TargetPatient : settings::TargetAll;
    run(source, dialog.GetDestinationFolder(), section);
}

} // namespace

void CBaseDatabaseList::DoCopyToFolder(const std::vector<QString>& paths)
{
    if (paths.empty())
        return;
    const QString folder = PickFolder(this);
    if (folder.isEmpty())
        return;
    WaitCursor wait;
    QStringList copied;
    for (const QString& path : paths) {
        // A file of the same name already there is kept: the copy takes a
        // numbered name beside it.
        const QString target = TryUniqueFileNames(folder + GetFileNamePart(path), [&path](const QString& candidate) {
            return CopyFileExclusive(path, candidate);
        });
        if (!target.isEmpty())
            copied.append(target);
    }
    if (copied.size() == 1)
        OpenFolderAndSelect(copied.front());
    else
        ShellOpen(folder);
}

void CBaseDatabaseList::DoSendToPacs(const std::vector<QString>& paths, int commandId)
{
    if (paths.empty())
        return;
    const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
    const int index = commandId - kFirstSendCommand;
    if (!servers || index < 0 || index >= int(servers->servers.size()) || !servers->servers[size_t(index)])
        return;
    PACS::SendFilesToPacs({*servers->servers[size_t(index)]}, QStringList(paths.begin(), paths.end()));
}

void CBaseDatabaseList::DoExportToImage(const std::vector<QString>& paths)
{
    ExportSelection<CExportToImagesDlg, settings::ExportImage>(
        this, paths, [](const ContainerAndObject& nodes, const QString& folder, const settings::ExportImage& section) {
            RunExportImages(nodes, folder, section, true);
        });
}

void CBaseDatabaseList::DoExportToMovie(const std::vector<QString>& paths)
{
    ExportSelection<CExportToVideoDlg, settings::ExportVideo>(
        this, paths, [](const ContainerAndObject& nodes, const QString& folder, const settings::ExportVideo& section) {
            RunExportVideo(nodes, folder, section, true);
        });
}

void CBaseDatabaseList::DoExportToDICOM(const std::vector<QString>& paths)
{
    ExportSelection<CExportToDicomDlg, settings::ExportDicom>(
        this, paths, [](const ContainerAndObject& nodes, const QString& folder, const settings::ExportDicom& section) {
            RunExportDicom(nodes, folder, section);
        });
}

void CBaseDatabaseList::DoExportToText(const std::vector<QString>& paths)
{
    ExportSelection<CExportToTextDlg, settings::ExportText>(
        this, paths, [](const ContainerAndObject& nodes, const QString& folder, const settings::ExportText& section) {
            RunExportText(nodes, folder, section, true);
        });
}

void CBaseDatabaseList::DoAnonymize(const std::vector<QString>& paths, bool& replaced)
{
    replaced = false;
    if (paths.empty())
        return;
    // The anonymize dialog of the database lists comes with the anonymizer.
}
