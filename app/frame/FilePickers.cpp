/*
 * Shows the file and folder choosers and turns their answers back into paths, a filter table index
 * and a remembered folder. ShowFileDialog and ShowFolderPicker each fill a FileDialogRequest, and
 * Run passes it to the installed runner or, without one, to Qt's dialog. The caller's variables
 * and the settings change only after an accepted answer that has paths. Inside requests and
 * answers a filter is a position in the offered list; for callers it is an index of the filter
 * table, so ShowFileDialog converts both ways.
 */
#include "app/frame/FilePickers.h"

#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

FileDialogRunner& Runner()
{
    // Empty until SetFileDialogRunner fills it, and empty means Qt's own dialog. The setter
    // assigns through the returned reference.
    static FileDialogRunner runner; // UI thread only
    return runner;
}

// An entry's position is its filter index, as in FileFilter. The settings store these indices, so
// reordering would change what a stored one selects.
constexpr unsigned kFilterStrings[] = {IDS_FILTER_ALL_DICOM, IDS_FILTER_DCM,      IDS_FILTER_DCM30,
                                       IDS_FILTER_ZIP,       IDS_FILTER_DATABASE, IDS_FILTER_ALL_FILES};

// "*.dcm" -> "*.[dD][cC][mM]": DICOM media often write names in capitals.
QString AnyCase(const QString& pattern)
{
    QString out;
    for (QChar c : pattern) {
        // Characters without two cases pass unchanged: ".dcm30" becomes ".[dD][cC][mM]30".
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

// Description and stored pattern (without its leading "*") of a filter.
bool FilterParts(int index, QString* description, QString* pattern)
{
    if (index < 0 || index >= int(std::size(kFilterStrings)))
        return false;
    const QString text = LoadResString(kFilterStrings[index]);
    // The resource text is the description, a line break, then the pattern; a text without the
    // break counts as no filter.
    const int cut = text.indexOf(QLatin1Char('\n'));
    if (cut < 0)
        return false;
    *description = text.left(cut);
    *pattern = text.mid(cut + 1);
    return !description->isEmpty() && !pattern->isEmpty();
}

// Picks a top-level window to own the dialog: the caller's, else the active one, else the active
// main window.
QWidget* DialogParent(QWidget* parent)
{
    if (parent)
        return parent->window();
    if (QWidget* active = QApplication::activeWindow())
        return active->window();
    return ActiveFrameWindow();
}

FileDialogAnswer RunQtDialog(const FileDialogRequest& request)
{
    QFileDialog dialog(request.parent, request.title, request.startFolder);
    // Qt's own dialog: the same on every desktop, and it can pick several folders.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (request.folders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // Directory mode by itself selects a single folder, so the selection mode of the views is
        // widened. They are found by their object names in Qt's own dialog, which needs
        // DontUseNativeDialog, and setFileMode sets their selection mode too, so this has to
        // follow it.
        if (request.multiple)
            for (auto* view : dialog.findChildren<QAbstractItemView*>(QStringLiteral("listView")) +
                                  dialog.findChildren<QAbstractItemView*>(QStringLiteral("treeView")))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    } else {
        dialog.setFileMode(!request.open      ? QFileDialog::AnyFile
                           : request.multiple ? QFileDialog::ExistingFiles
                                              : QFileDialog::ExistingFile);
    }
    if (!request.filters.isEmpty()) {
        dialog.setNameFilters(request.filters);
        // The position may be -1 for no choice; the dialog then keeps its own initial filter.
        if (request.selectedFilter >= 0 && request.selectedFilter < request.filters.size())
            dialog.selectNameFilter(request.filters.at(request.selectedFilter));
    }
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    // A folder to select takes precedence over a file name.
    if (!request.selectFolder.isEmpty())
        dialog.selectFile(request.selectFolder);
    else if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    FileDialogAnswer answer;
    // A cancelled dialog gives the default answer: not accepted, no paths, filter -1.
    if (dialog.exec() != QDialog::Accepted)
        return answer;
    answer.accepted = true;
    answer.paths = dialog.selectedFiles();
    // Found by its text, so the result is -1 when no filters were offered.
    answer.selectedFilter = request.filters.indexOf(dialog.selectedNameFilter());
    return answer;
}

FileDialogAnswer Run(const FileDialogRequest& request)
{
    return Runner() ? Runner()(request) : RunQtDialog(request);
}

void RememberFolder(bool open, const QString& folder)
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    if (open)
        manager.SetLastOpenFolder(folder);
    else
        manager.SetLastSaveFolder(folder);
}

} // namespace

FileDialogAnswer RunFileDialog(const FileDialogRequest& request)
{
    return Run(request);
}

void SetFileDialogRunner(FileDialogRunner runner)
{
    Runner() = std::move(runner);
}

QString FileFilterText(int filterIndex)
{
    QString description, pattern;
    if (!FilterParts(filterIndex, &description, &pattern))
        return {};
    // Stored patterns lack their first "*": ".dcm;*.dcm30". "*.*" would miss
    // the many DICOM files without an extension.
    QStringList patterns = (QLatin1Char('*') + pattern).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // A stored ".dcm;*.dcm30" has become "*.dcm" and "*.dcm30" here and ends up as "*.[dD][cC][mM]
    // *.[dD][cC][mM]30" between the brackets.
    for (QString& p : patterns)
        p = p == QLatin1String("*.*") ? QStringLiteral("*") : AnyCase(p.trimmed());
    return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

bool ShowFileDialog(QString& fileName, QStringList& paths, const QString& title, bool open, bool multiple,
                    const std::vector<int>& filters, int& selectedFilter, const QString& startFolder, QWidget* parent)
{
    FileDialogRequest request;
    request.open = open;
    // Saving has a single target, so `multiple` counts only when opening.
    request.multiple = open && multiple;
    request.title = title;
    request.fileName = fileName;
    request.parent = DialogParent(parent);
    for (int index : filters) {
        const QString text = FileFilterText(index);
        if (text.isEmpty())
            continue;
        // If the caller's index is not among the offered filters, no filter is preselected and no
        // suffix is set.
        if (index == selectedFilter) {
            QString description, pattern;
            FilterParts(index, &description, &pattern);
            // The suffix is the first extension without its dot: ".dcm;*.dcm30" loses one
            // character and is cut at the semicolon, giving "dcm". A pattern ".*" gives "*", which
            // is cleared below so that it is not added to names.
            request.defaultSuffix = pattern.mid(1).section(QLatin1Char(';'), 0, 0);
            if (request.defaultSuffix == QLatin1String("*"))
                request.defaultSuffix.clear();
            // The size before the append is the position this filter is about to get; skipped
            // filters do not count.
            request.selectedFilter = int(request.filters.size());
        }
        request.filters.append(text);
    }
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    request.startFolder = !startFolder.isEmpty() ? startFolder
                          : open                 ? manager.GetLastOpenFolder()
                                                 : manager.GetLastSaveFolder();

    const FileDialogAnswer answer = Run(request);
    // A replaced runner may accept without paths; that is treated like a cancel.
    if (!answer.accepted || answer.paths.isEmpty())
        return false;
    if (open)
        paths.append(answer.paths);
    else
        fileName = answer.paths.first();
    const QString chosenFolder = GetFolderPart(open ? paths.first() : fileName);
    // The answer's position among the offered filters, back to a table index.
    if (answer.selectedFilter >= 0) {
        // Filters without text were not offered, so they are skipped here exactly as when the list
        // was built. With indices 1, 9 and 3, index 9 has no text, so answer position 1 means
        // index 3.
        int position = 0;
        for (int index : filters) {
            if (FileFilterText(index).isEmpty())
                continue;
            if (position++ == answer.selectedFilter) {
                selectedFilter = index;
                break;
            }
        }
    }
    // A folder named by the caller leaves the remembered one as it was.
    if (startFolder.isEmpty())
        RememberFolder(open, chosenFolder);
    return true;
}

bool ShowFolderPicker(QStringList& folders, const QString& title, bool open, const QString& startFolder,
                      QWidget* parent)
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    QString start = !startFolder.isEmpty() ? startFolder
                    : open                 ? manager.GetLastOpenFolder()
                                           : manager.GetLastSaveFolder();
    FileDialogRequest request;
    request.open = open;
    request.folders = true;
    request.multiple = open;
    request.title = title.isEmpty() ? QStringLiteral("Choose folder") : title;
    request.parent = DialogParent(parent);
    // Opened in the parent folder, so the remembered folder itself shows
    // selected.
    QString trimmed = start;
    // "/a/b//" becomes "/a/b", so the parent is taken of the folder itself; the length test keeps
    // the root "/" from becoming empty.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    request.startFolder = GetParentFolder(trimmed);
    request.selectFolder = trimmed;

    const FileDialogAnswer answer = Run(request);
    if (!answer.accepted || answer.paths.isEmpty())
        return false;
    for (QString path : answer.paths) {
        // The slash is added only where it is absent, so the root stays "/".
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        folders.append(path);
    }
    if (startFolder.isEmpty())
        RememberFolder(open, folders.first());
    return true;
}
