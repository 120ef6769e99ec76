#pragma once
// What the database windows need of the application: the current database
// (looked up at every use, never kept), opening files in the windows, the
// background import, and the switch of the active window to its database
// tab. The application installs it at start-up; without it the windows show
// an empty database and open nothing.
#include <QStringList>

#include <functional>
#include <memory>

class CQVDatabase;
class QWidget;

struct DatabaseUiHost {
    std::function<std::shared_ptr<CQVDatabase>()> currentDatabase;
    // Opens the paths in the active main window (a new one when `newWindow`),
    // without entering the recent-file list.
    std::function<void(const QStringList& paths, bool newWindow)> openFiles;
    // Adds the paths to the active window's document; false when there is none.
    std::function<bool(const QStringList& paths)> addToActiveDocument;
    // Starts the background import; `done` (may be empty) runs on the UI
    // thread afterwards with whether every study was committed.
    std::function<void(const QStringList& paths, bool copy, std::function<void(bool)> done)> importToCurrentDatabase;
    // The main window holding `from` (else the active one) shows its database tab.
    std::function<void(QWidget* from)> showDatabaseTab;
    // The options on their DICOM nodes page.
    std::function<void(QWidget* parent)> addDicomDestination;
    // The folder chooser of the copy and export actions: the chosen folder
    // ending in '/', or empty when cancelled.
    std::function<QString(QWidget* parent)> pickFolder;
};

DatabaseUiHost& GetDatabaseUiHost();
// The current database, or null.
std::shared_ptr<CQVDatabase> CurrentDatabase();
