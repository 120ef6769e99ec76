#pragma once
// The Help menu's windows: the About box, the dialog that announces a newer
// release, and the program's help page. The commands themselves are the
// application's (HelpCommands.cpp maps them).

#include "app/desktop/UpdateCheck.h"
#include "foundation/DicomDateTime.h"
#include "foundation/ui/QVDialog.h"
#include "foundation/ui/QVResizeDialog.h"

#include <functional>

class CAboutDlg : public CQVDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QString m_version;   // "Version ... 64 bit"
    QString m_buildDate; // empty: the template's text stays

    // The texts the box shows, kept apart for testing.
    static QString VersionText(const VersionNumber& version);
    static QString BuildDateText(const DateTimeParts& built);

protected:
    bool OnInitDialog() override;
};

// Announces a newer release: its version and description as plain text (no
// page is loaded), a link to the release page for the desktop's browser when
// the page lies on the feed's host, "Download" for the downloads page.
class CQVVersionDlg : public CQVResizeDialog
{
    Q_OBJECT
public:
    CQVVersionDlg(const CheckForUpdateData& data, bool automatic, QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int id) override;

private:
    CheckForUpdateData m_data;
    bool m_automatic;
};

namespace help {

// Where the help page lies: share/quorvantis/help/index.html of an installed
// program, else the one the build generated. Empty when there is none.
QString HelpPagePath();

// How a local file is handed to the desktop; tests record it instead.
// Default: DesktopShell::OpenLocalPath.
void SetLocalPathOpener(std::function<bool(const QString&)> opener);
bool OpenLocalPath(const QString& path);

// The announcement of a checked answer, on the UI thread: false when the
// version is not newer, or (automatic) was announced before; otherwise the
// dialog is shown and the version remembered as announced.
bool ShowNewVersion(const CheckForUpdateData& data, bool manual);

// The automatic check: on a background thread, and only when this build has a
// feed; a valid answer reaches ShowNewVersion on the UI thread.
void StartAutomaticUpdateCheck();

} // namespace help
