#pragma once
// How modules that cannot link the application reach the Options dialog:
// they register the page of a fixed position that belongs to them (the DICOM
// nodes page), and open the dialog on a page through the opener the
// application installs at start-up.

#include <QString>

#include <functional>
#include <memory>

class COptionPage;
class QWidget;

// The fixed positions of the pages in the dialog's tree; openers name them.
enum OptionPageIndex : int {
    kOptionPageGeneral = 0,
    kOptionPageOpenSave = 1,
    kOptionPageView = 2,
    kOptionPageWindowLevel = 3,
    kOptionPageDicomBrowser = 4,
    kOptionPageCine = 5,
    kOptionPageMeasure = 6,
    kOptionPageCrossReference = 7,
    kOptionPageOverlay = 8,
    kOptionPageExport = 9,
    kOptionPageDicomNodes = 10,
    kOptionPageCount = 11
};

namespace OptionPages {

// Makes a fresh page for one run of the dialog; the dialog owns it.
using Factory = std::function<std::unique_ptr<COptionPage>()>;
// Shows the dialog modally on `page` with `parent` as owner; answers 1 (OK)
// or 2 (Cancel, close box, Reset).
using Opener = std::function<int(QWidget* parent, int page)>;

// Registers the page of a position (replaces an earlier one; an empty
// factory removes it). UI thread, usually at start-up.
void Register(int index, Factory factory);
// The factory of a position; empty when none is registered.
Factory Registered(int index);
bool IsRegistered(int index);

void SetOpener(Opener opener);
bool HasOpener();

} // namespace OptionPages

// Whether OpenOptionsDialog can show `page`: the opener is installed and the
// position has its page (the positions before kOptionPageDicomNodes always
// have one; that one only when its module registered it). Commands and
// buttons that open a page are disabled otherwise.
bool CanOpenOptionsPage(int page);
// Runs the Options dialog on `page`; answers 1 on OK, 2 otherwise (also when
// the page cannot be shown, and then shows nothing).
int OpenOptionsDialog(QWidget* parent, int page);
