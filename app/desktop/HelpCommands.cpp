// The Help menu and the DICOM tag dictionary of the Tools menu: the About
// box, the licence, the web pages configured at build time, the update check
// and the help page.
#include "app/desktop/HelpCommands.h"

#include "app/desktop/BuildConfig.h"
#include "app/frame/QuorvantisApp.h"
#include "foundation/DicomDateTime.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/ui/CustomEdit.h"
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ui/QVEULADlg.h"
#include "panes/TagEditingDialogs.h"
#include "platform/AppFolders.h"
#include "platform/DesktopShell.h"
#include "platform/Profile.h"
#include "platform/Resources.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QUrl>

#include <memory>

namespace {

// ShowNewVersion stores the last announced version under this name, and the automatic check
// compares the feed's answer with it.
const QString kLatestAnnounced = QStringLiteral("CheckForUpdateLatest");

// The opener is built at the first call and returned by reference, so SetLocalPathOpener can
// assign to it. While it is empty, OpenLocalPath falls back to the desktop shell.
std::function<bool(const QString&)>& LocalPathOpener()
{
    static std::function<bool(const QString&)> opener;
    return opener;
}

// A label that shows an address as a link the desktop's browser opens; hidden
// when no address was configured.
void ShowAsLink(QLabel* label, const QString& address, const QString& tooltip)
{
    if (!label)
        return;
    // Strict parsing makes a malformed address invalid, where the tolerant mode would try to
    // repair it. Such an address hides the label just as an empty one does.
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid()) {
        label->hide();
        return;
    }
    label->setTextFormat(Qt::RichText);
    // Both copies of the address are escaped because the label renders rich text: a quote would
    // otherwise end the href, and an ampersand in a query would be read as an entity. The link
    // carries the percent-encoded form, while the visible text keeps the address as it was given.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), address.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external links on, QLabel would open the link itself and not emit linkActivated, so the
    // handler connected next would not run. That handler opens the captured URL, not the string
    // the signal delivers.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [url] { QDesktopServices::openUrl(url); });
    if (!tooltip.isEmpty())
        label->setToolTip(tooltip);
}

// An empty or malformed address makes this a silent no-op, so callers need no test of their own.
void OpenConfiguredPage(const char* address)
{
    const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

// Null without an application instance; a dialog given this result then simply has no parent.
QWidget* ActiveOwner()
{
    CQuorvantisApp* app = CQuorvantisApp::Instance();
    return app ? app->GetActiveTopLevelWindow() : nullptr;
}

void ShowUpdateNotice(unsigned messageId)
{
    ShowInformationRes(IDS_CHECK_FOR_UPDATE, messageId, u"&Close", u"", ActiveOwner());
}

// Nothing happens when neither an installed nor a generated page is found.
void OpenHelpPage()
{
    const QString page = help::HelpPagePath();
    if (!page.isEmpty())
        help::OpenLocalPath(page);
}

} // namespace

// --- About box ----------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : CQVDialog(IDD_ABOUTBOX, parent) {}

QString CAboutDlg::VersionText(const VersionNumber& version)
{
    return QStringLiteral("Version ") + FormatVersionBuild(version) + QStringLiteral(" 64 bit");
}

// A year of 0 stands for an unknown date and gives an empty text. Minutes and seconds are padded
// to two digits but the hour is not: 9, 7 and 3 end the text in "9:07:03". The month name is
// passed as UTF-8, which is what asprintf expects for %s.
QString CAboutDlg::BuildDateText(const DateTimeParts& built)
{
    if (built.year == 0)
        return {};
    return QString::asprintf("Build date %d %s %d - %d:%02d:%02d", built.day, qUtf8Printable(GetMonthName(built.month)),
                             built.year, built.hour, built.minute, built.second);
}

bool CAboutDlg::OnInitDialog()
{
    setWindowIcon(QIcon(QPixmap::fromImage(ResourceStore::Image(ImageKind::Icon, IDR_MAINFRAME))));
    CQVDialog::OnInitDialog();
    // Item gives null when the template has no such label, so each control is tested before use.
    // The picture is fitted into the label without distortion and centred in whatever space is
    // left over.
    if (auto* picture = Item<QLabel>(IDC_ABOUT_PICTURE)) {
        const QImage image = ResourceStore::Image(ImageKind::Bitmap, IDB_ABOUT);
        picture->setPixmap(
            QPixmap::fromImage(image).scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignCenter);
    }
    ShowAsLink(Item<QLabel>(IDC_SITE_LINK), QString::fromUtf8(QV_WEB_SITE_URL), LoadResString(IDS_VISIT_SITE));
    const QString forum = QString::fromUtf8(QV_FORUM_URL);
    ShowAsLink(Item<QLabel>(IDC_FORUM_LINK), forum, LoadResString(IDS_VISIT_FORUM));
    // ShowAsLink hides only the link's own label. Without a forum address, the two controls that
    // go with it must be hidden here, or they would stand there with no link.
    if (forum.isEmpty()) {
        ShowDlgItem(IDC_SUPPORT_GROUP, false);
        ShowDlgItem(IDC_SUPPORT_TEXT, false);
    }
    if (auto* warning = Item<QLabel>(IDC_WARNING)) {
        warning->setWordWrap(true);
        warning->setText(QStringLiteral("Warning: this program is protected by copyright law. Unauthorised copying or "
                                        "distribution of it, or of any part of it, is not allowed."));
    }
    if (auto* name = Item<QLabel>(IDC_PRODUCT_NAME)) {
        // Starting from a copy of the label's font keeps its family and changes only weight and
        // size.
        QFont bold = name->font();
        bold.setBold(true);
        bold.setPixelSize(20);
        name->setFont(bold);
        name->setText(QString::fromLatin1(update::kProductName));
    }
    m_version = VersionText(update::ProgramVersion());
    m_buildDate = BuildDateText(GetBuildDate());
    SetDlgItemText(IDC_VERSION, m_version);
    if (!m_buildDate.isEmpty())
        SetDlgItemText(IDC_BUILD_DATE, m_buildDate);
    return true;
}

// --- Version dialog -------------------------------------------------------------

CQVVersionDlg::CQVVersionDlg(const CheckForUpdateData& data, bool automatic, QWidget* parent)
    : CQVResizeDialog(IDD_VERSION, parent), m_data(data), m_automatic(automatic)
{
}

bool CQVVersionDlg::OnInitDialog()
{
    CQVResizeDialog::OnInitDialog();
    setWindowTitle(QString::fromLatin1(update::kProductName));
    // Plain text only: nothing the answer names is fetched or rendered.
    if (auto* text = Item<CCustomEdit>(IDC_RELEASE_TEXT))
        text->setPlainText(QStringLiteral("A new version is available: %1\n\n%2")
                               .arg(QString::fromStdString(m_data.latest), QString::fromStdString(m_data.description)));
    // The page comes from the feed's answer, so it becomes a link only when it passes the host
    // test against the feed. Otherwise the label is hidden and the rest of the dialog works as
    // usual.
    const QString page = QString::fromStdString(m_data.html_description);
    if (update::IsReleasePageAllowed(page, update::FeedUrl()))
        ShowAsLink(Item<QLabel>(IDC_RELEASE_LINK), page, QString());
    else
        ShowDlgItem(IDC_RELEASE_LINK, false);
    const settings::Application* app = settings::GetSettingsManager().GetApplication();
    // The check box is offered only when the automatic check opened the dialog. Without
    // application settings it is shown unticked.
    ShowDlgItem(IDC_ALWAYS_CHECK_UPDATE, m_automatic);
    if (m_automatic)
        CheckDlgButton(IDC_ALWAYS_CHECK_UPDATE, app && app->alwaysCheckForUpdate);
    // OK is the download button, so it is disabled in a build that has no downloads page.
    EnableDlgItem(IDOK, !QString::fromUtf8(QV_DOWNLOAD_URL).isEmpty());
    return true;
}

void CQVVersionDlg::OnOK()
{
    OpenConfiguredPage(QV_DOWNLOAD_URL);
    CQVResizeDialog::OnOK();
}

// The check box is stored as soon as it is clicked, not at OK, so the choice holds however the
// dialog is closed. Other commands go to the base class.
bool CQVVersionDlg::OnCommand(int id)
{
    if (id != IDC_ALWAYS_CHECK_UPDATE)
        return CQVResizeDialog::OnCommand(id);
    if (settings::Application* app = settings::GetSettingsManager().GetApplication())
        app->SetAlwaysCheckForUpdate(IsDlgButtonChecked(IDC_ALWAYS_CHECK_UPDATE));
    return true;
}

// --- Help page, announcements ---------------------------------------------------

namespace help {

// The installed page wins over the build tree's. Both are tested as regular files, so a folder of
// that name does not count.
QString HelpPagePath()
{
    const QString installed = AppFolders::ProgramDataFolder() + QStringLiteral("/help/index.html");
    if (QFileInfo(installed).isFile())
        return installed;
        // Run from the build tree: the page the build generated.
#ifdef QV_BUILD_HELP_PAGE
    if (QFileInfo(QStringLiteral(QV_BUILD_HELP_PAGE)).isFile())
        return QStringLiteral(QV_BUILD_HELP_PAGE);
#endif
    return {};
}

// Passing an empty function restores the default way of opening files.
void SetLocalPathOpener(std::function<bool(const QString&)> opener)
{
    LocalPathOpener() = std::move(opener);
}

bool OpenLocalPath(const QString& path)
{
    if (LocalPathOpener())
        return LocalPathOpener()(path);
    return DesktopShell::OpenLocalPath(path);
}

bool ShowNewVersion(const CheckForUpdateData& data, bool manual)
{
    if (!update::IsNewerVersion(ParseVersion(QString::fromStdString(data.latest)), update::ProgramVersion()))
        return false;
    const QString latest = QString::fromStdString(data.latest);
    if (!manual && GetProfileString(QString(), kLatestAnnounced) == latest)
        return false;
    // The dialog's flag is the reverse of this function's: it asks whether the check was
    // automatic.
    CQVVersionDlg dialog(data, !manual, ActiveOwner());
    dialog.DoModal();
    // Stored after the dialog closes, whichever button closed it. A manual announcement is stored
    // too, so the automatic check does not repeat it.
    WriteProfileString(QString(), kLatestAnnounced, latest);
    return true;
}

void StartAutomaticUpdateCheck()
{
    if (!update::IsConfigured())
        return;
    const QString feed = update::FeedUrl();
    // The download blocks, so it runs on a background thread together with the signature check.
    // Only a valid answer is passed on, copied into the closure, because the dialog must be
    // created on the UI thread.
    RunBackgroundTask([feed](std::stop_token) {
        const CheckForUpdateData data = update::DownloadCheckForUpdateData(feed);
        // A failed or invalid answer ends here without a message, since the user did not ask for
        // this check.
        if (!update::IsUpdateDataValid(data, update::PublicKeyHex()))
            return;
        RunOnUIThread(
            [data] {
                ShowNewVersion(data, false);
                return true;
            },
            UITaskKey::Notice);
    });
}

} // namespace help

// --- The commands ---------------------------------------------------------------

void CQuorvantisApp::MapHelpCommands()
{
    MapCommand(ID_APP_ABOUT, [] {
        CAboutDlg about;
        about.DoModal();
    });
    MapCommand(ID_LICENSE_AGREEMENT, [] {
        CQVEULADlg license;
        license.DoModal();
    });
    // The web pages: each is off in a build that was given no address for it.
    for (const auto& [id, address] :
         {std::pair{int(ID_PRODUCT_WEB), QV_WEB_SITE_URL}, std::pair{int(ID_SUPPORT), QV_SUPPORT_URL},
          std::pair{int(ID_VERSION_HISTORY), QV_VERSION_HISTORY_URL}}) {
        // Each closure copies the address pointer, because the list of pairs is gone once the loop
        // ends. The casts to int give the pairs one common type, which the braced list needs.
        MapCommand(id, [address] { OpenConfiguredPage(address); });
        MapUpdate(id, [address](CCommandUI& ui) { ui.Enable(address[0] != '\0'); });
    }

    // The manual check: the answer is awaited off the UI thread under the
    // wait cursor, and every failure reads the same to the user.
    MapCommand(ID_CHECK_FOR_UPDATES, [this] {
        // The flag keeps a second check from starting while one is under way. It is set here and
        // cleared in the UI task, both on the UI thread, so it needs no lock.
        if (!update::IsConfigured() || m_updateCheckRunning)
            return;
        m_updateCheckRunning = true;
        // Override cursors are stacked, so this call must be matched by exactly one restore, which
        // the UI task makes whatever the answer was.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString feed = update::FeedUrl();
        RunBackgroundTask([this, feed](std::stop_token) {
            const CheckForUpdateData data = update::DownloadCheckForUpdateData(feed);
            RunOnUIThread(
                [this, data] {
                    // The cursor and the flag are reset before any box opens. The boxes are modal,
                    // so a later reset would leave the wait cursor over them and the command
                    // disabled until they close.
                    QApplication::restoreOverrideCursor();
                    m_updateCheckRunning = false;
                    // A failed download arrives as an empty answer and fails this test like a bad
                    // signature does. In a manual check ShowNewVersion returns false only when the
                    // version is not newer, so the second notice is accurate.
                    if (!update::IsUpdateDataValid(data, update::PublicKeyHex()))
                        ShowUpdateNotice(IDS_UPDATE_CONNECT_FAILED);
                    else if (!help::ShowNewVersion(data, true))
                        ShowUpdateNotice(IDS_LATEST_VERSION);
                    return true;
                },
                UITaskKey::Notice);
        });
    });
    // These are the same two conditions the handler tests, so the menu item is grey whenever the
    // command would do nothing.
    MapUpdate(ID_CHECK_FOR_UPDATES,
              [this](CCommandUI& ui) { ui.Enable(update::IsConfigured() && !m_updateCheckRunning); });

    MapCommand(ID_DICOM_TAG_DICTIONARY, [this] {
        CDicomTagDictionaryDlg dictionary(TagDictionaryBrowse, GetActiveTopLevelWindow());
        dictionary.DoModal();
    });

    // Help topics, context help, the toolbar's help button and F1 all open
    // the help page.
    for (int id : {ID_HELP_FINDER, ID_CONTEXT_HELP, ID_DEFAULT_HELP, ID_HELP})
        MapCommand(id, [] { OpenHelpPage(); });
}
