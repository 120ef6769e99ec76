#pragma once
// The program's file and folder choosers. Both start where the user last
// opened (or saved) something unless the caller names a folder, and then
// remember the folder of the choice (profile "LastOpenDir" / "LastSaveDir",
// only while "UseLastOpen" / "UseLastSave" is 1). UI thread only.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

// File-type filters by index (the settings store these indices).
enum FileFilter : int {
    FilterAllDicom = 0,
    FilterDcm = 1,
    FilterDcm30 = 2,
    FilterZip = 3,
    FilterDatabase = 4,
    FilterAllFiles = 5,
};

// What the chooser is asked to show; the filters in Qt's "text (patterns)"
// form. selectedFilter is a position in `filters`, -1 for none.
struct FileDialogRequest {
    bool open = true;
    bool folders = false;
    bool multiple = false;
    QString title;
    QString fileName;
    QString startFolder;  // the folder the dialog shows
    QString selectFolder; // folder picker: the folder shown selected
    QStringList filters;
    int selectedFilter = -1;
    QString defaultSuffix;
    QWidget* parent = nullptr;
};

struct FileDialogAnswer {
    bool accepted = false;
    QStringList paths;
    int selectedFilter = -1; // position in the request's filters
};

using FileDialogRunner = std::function<FileDialogAnswer(const FileDialogRequest&)>;
// Replaces the dialog (tests); an empty function restores Qt's dialog.
void SetFileDialogRunner(FileDialogRunner runner);

// The dialog (or the test's runner) as asked, remembering no folder.
FileDialogAnswer RunFileDialog(const FileDialogRequest& request);

// The "text (patterns)" form of a filter index; empty for unknown indices.
// Patterns match letters of either case; "All files" matches every name.
QString FileFilterText(int filterIndex);

// Open (several files when `multiple`) or save. `filters` are filter
// indices in the order offered; `selectedFilter` is an index of the table,
// in and out. `fileName` is the initial name (save: the chosen path after).
// An empty start folder means: start in the remembered folder and remember
// the choice. True when the user confirmed.
bool ShowFileDialog(QString& fileName, QStringList& paths, const QString& title, bool open, bool multiple,
                    const std::vector<int>& filters, int& selectedFilter, const QString& startFolder,
                    QWidget* parent = nullptr);

// Chooses folders (several when open); each answer ends with '/'. It opens
// in the parent of the start folder with the start folder selected.
bool ShowFolderPicker(QStringList& folders, const QString& title, bool open, const QString& startFolder,
                      QWidget* parent = nullptr);
