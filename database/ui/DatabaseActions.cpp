// The actions on the files of a database selection: copy to a folder, send,
// export through the export dialogs, anonymize.
#include "database/ui/DatabaseLists.h"

#include "anonymize/Anonymizer.h"
#include "anonymize/ui/AnonymizeDatabaseDlg.h"
#include "database/ui/DatabaseUiHost.h"
#include "database/ui/DatabaseView.h"
#include "dicom/network/ui/SendToPacs.h"
#include "export/CopyToFolderManager.h"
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
#include "foundation/UITasks.h"
#include "foundation/Worker.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVProgressDlg.h"
#include "foundation/ui/ShellHelpers.h"
#include "import/QVImportFactory.h"
#include "model/ContainerLookup.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/DicomClassification.h"
#include "settings/Anonymize.h"
#include "settings/CommonExport.h"
#include "settings/DicomServers.h"
#include "settings/ExportDicom.h"
#include "settings/ExportImage.h"
#include "settings/ExportText.h"
#include "settings/ExportVideo.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>

#include <atomic>
#include <exception>
#include <mutex>
#include <stop_token>

namespace {

constexpr int kFirstSendCommand = ID_DB_SEND_NODE_FIRST;

// Restores the cursor however the action ends.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// Runs `work` on a background thread and hands its result to `then` on the
// UI thread, through a queued call that is dropped when `owner` has gone.
// The busy cursor (the UI keeps answering) shows meanwhile; a stop at exit
// drops the result, and a `work` that throws hands on an empty one.
template <class Result>
void InBackgroundThen(QObject* owner, std::function<Result()> work, std::function<void(Result)> then)
{
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    QPointer<QObject> guard(owner);
    RunBackgroundTask([guard, work = std::move(work), then = std::move(then)](std::stop_token stop) mutable {
        Result result{};
        try {
            result = work();
        } catch (const std::exception&) {
            // Out of memory or a thread that could not start: nothing to act on.
        }
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, then = std::move(then), result = std::move(result)]() mutable {
                QGuiApplication::restoreOverrideCursor();
                if (guard)
                    then(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// How a list turns its rows into files, callable without the list: the
// files are read on a background thread while the list may go away.
using PathReader = std::vector<QString> (CQVDatabase::*)(const std::vector<int64_t>&) const;
PathReader PathReaderOf(const CBaseDatabaseList* list)
{
    if (qobject_cast<const CResponseStudyListDatabase*>(list))
        return &CQVDatabase::GetStudiesFilePaths;
    if (qobject_cast<const CResponseSeriesListDatabase*>(list))
        return &CQVDatabase::GetSeriesFilePaths;
    return &CQVDatabase::GetImagesPaths;
}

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
    // The files are read off the UI thread; the dialog follows once they are.
    QPointer<QWidget> owner(parent);
    InBackgroundThen<std::shared_ptr<CDicomContainer>>(
        parent, [paths] { return LoadSelection(paths); },
        [owner, run](std::shared_ptr<CDicomContainer> container) {
            if (!container || !owner)
                return;
            CDicomObject* first = container->GetFirstObject();
            if (!first)
                return;
            const ContainerAndObject source = GetContainerAndObject(first);
            Dialog dialog(source, owner);
            dialog.SetFixedSource(true);
            if (dialog.DoModal() != IDOK)
                return;
            WaitCursor wait;
            Section section = SectionCopy<Section>();
            section.target = container->GetPatients().size() == 1 ? settings::TargetPatient : settings::TargetAll;
            run(source, dialog.GetDestinationFolder(), section);
        });
}

} // namespace

void CBaseDatabaseList::RunOnSelectedFiles(const std::function<void(const std::vector<QString>&)>& action)
{
    if (!HasSelection())
        return;
    std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    const PathReader reader = PathReaderOf(this);
    InBackgroundThen<std::vector<QString>>(
        this, [database, reader, ids = SelectedIds()] { return ((*database).*reader)(ids); },
        [action](std::vector<QString> paths) {
            if (!paths.empty())
                action(paths);
        });
}

void CBaseDatabaseList::DoCopyToFolder(const std::vector<QString>& paths)
{
    if (paths.empty())
        return;
    const QString folder = PickFolder(this);
    if (folder.isEmpty())
        return;
    struct Copies {
        QStringList copied;
        QStringList failures; // "<path>: <reason>" of each file not copied
    };
    InBackgroundThen<Copies>(
        this,
        [paths, folder] {
            Copies copies;
            for (const QString& path : paths) {
                // Written aside and named only when whole, so a run killed
                // meanwhile leaves no part of a file under a name a reader
                // takes for the copy. A file of the same name already there
                // is kept: the copy takes a numbered name beside it.
                const QString wanted = folder + GetFileNamePart(path);
                CopyFailure failure;
                const QString target = CopyFileAside(path, wanted, failure);
                if (!target.isEmpty())
                    copies.copied.append(target);
                else
                    copies.failures.append(path + QStringLiteral(": ") + failure.Text(wanted));
            }
            return copies;
        },
        [folder, total = paths.size()](Copies copies) {
            // Each file not copied is named with its reason in the box's details.
            if (!copies.failures.isEmpty())
                ShowErrorMessage(QStringLiteral("%1 of %2 files could not be copied to %3.")
                                     .arg(copies.failures.size())
                                     .arg(total)
                                     .arg(QDir::cleanPath(folder)),
                                 copies.failures.join(QLatin1Char('\n')));
            // A folder that took no copy is not shown.
            if (copies.copied.size() == 1)
                OpenFolderAndSelect(copies.copied.front());
            else if (!copies.copied.isEmpty())
                ShellOpen(folder);
        });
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

void CBaseDatabaseList::DoAnonymize(const std::vector<QString>& paths, bool& replaced,
                                    std::function<void()> deleteOriginals)
{
    replaced = false;
    if (paths.empty())
        return;
    CAnonymizeDatabaseDlg dialog(this);
    const int finish = dialog.DoModal();
    if (finish != CAnonymizeDatabaseDlg::FinishExport && finish != CAnonymizeDatabaseDlg::FinishReplace &&
        finish != CAnonymizeDatabaseDlg::FinishAdd)
        return;
    QString destination;
    if (finish == CAnonymizeDatabaseDlg::FinishExport) {
        destination = PickFolder(this);
        if (destination.isEmpty())
            return;
    } else {
        // The private per-user temporary folder: nobody else can plant a link there.
        destination = GetTempFolder();
        if (destination.isEmpty())
            return;
        destination += QStringLiteral("QuorvantisTemp/");
        if (!CreateFolderTree(destination))
            return;
    }
    const settings::Anonymize section = SectionCopy<settings::Anonymize>();
    const AnonymizeQuickSettings quick = dialog.GetQuickSettings();
    const bool intoDatabase = finish != CAnonymizeDatabaseDlg::FinishExport;

    std::mutex mutex;
    QStringList written;
    QStringList failures; // "<path>: <reason>" of every file not anonymized
    int total = 0;
    std::atomic<int> notDicom{0};
    {
        WaitCursor wait;
        CQVProgressDlg progress(true, this, IDD_PROGRESS);
        progress.SetTitle(QStringLiteral("Anonymizing..."));
        for (const QString& path : paths) {
            if (GetFileNamePart(path).compare(QStringLiteral("dicomdir"), Qt::CaseInsensitive) == 0)
                continue;
            ++total;
            progress.Submit([&, path](const std::atomic<bool>& stop) {
                if (stop)
                    return;
                if (!IsDicomFile(path)) {
                    ++notDicom;
                    return;
                }
                QString output, error;
                if (!AnonymizeFile(path, section, quick, destination, output, &error)) {
                    std::lock_guard lock(mutex);
                    failures << path + QStringLiteral(": ") + error;
                    return;
                }
                std::lock_guard lock(mutex);
                written.append(output);
                if (intoDatabase)
                    DeleteFileAtExit(output);
            });
        }
        progress.SetTotal(total);
        progress.Run();
    }
    // Each file not anonymized is named with its reason in the box's details.
    const QString details = failures.join(QLatin1Char('\n'));
    if (!failures.isEmpty() && finish != CAnonymizeDatabaseDlg::FinishReplace)
        ShowErrorMessage(QStringLiteral("%1 of %2 files could not be anonymized.").arg(failures.size()).arg(total),
                         details);
    if (!intoDatabase) {
        const settings::CommonExport* common = settings::GetSettingsManager().Get<settings::CommonExport>();
        if (common && common->openFileExplorerAfterExport) {
            if (written.size() == 1)
                OpenFolderAndSelect(written.front());
            else
                ShellOpen(destination);
        }
        return;
    }
    if (written.isEmpty())
        return;
    // The originals go only when every one of them has its anonymized copy
    // (none failed, nothing was cancelled) and every copy is in the database:
    // an import that fails or is stopped at exit leaves them where they are.
    const int missing = total - int(written.size()) - notDicom;
    const bool replacing = finish == CAnonymizeDatabaseDlg::FinishReplace && missing == 0;
    if (finish == CAnonymizeDatabaseDlg::FinishReplace && missing > 0)
        ShowErrorMessage(QStringLiteral("%1 of %2 files were not anonymized. The anonymized copies of the others are "
                                        "added to the local database, and the original studies are kept.")
                             .arg(missing)
                             .arg(total),
                         details);
    const DatabaseUiHost& host = GetDatabaseUiHost();
    if (host.importToCurrentDatabase) {
        QPointer<CBaseDatabaseList> list(this);
        host.importToCurrentDatabase(written, true, [list, replacing, deleteOriginals](bool committed) {
            if (replacing && committed && list && deleteOriginals)
                deleteOriginals();
        });
    }
    replaced = replacing;
    if (host.showDatabaseTab)
        host.showDatabaseTab(nullptr);
}
