/*
 * Edits the start-up, window title and update check settings, and sets or removes default viewers
 * through the functions given to SetAssociations. Those must be installed before the page is
 * filled, or its two association boxes are disabled. OnInitDialog reads the settings and the
 * desktop's state, and OnCommand notes whether an association box was used. OnOK stores the
 * settings, changes the desktop only if one was, and has the documents update their titles.
 */
#include "app/options/GeneralOptionPage.h"

#include "app/desktop/UpdateCheck.h"
#include "app/options/OptionBroadcast.h"
#include "document/QuorvantisDoc.h"
#include "foundation/ResourceText.h"
#include "platform/DefaultViewer.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QWidget>

namespace {

// One set of functions serves every instance of the page. It is made at the first call, and the
// reference lets SetAssociations replace it.
CGeneralOptionPage::Associations& InstalledAssociations()
{
    static CGeneralOptionPage::Associations associations;
    return associations;
}

bool HaveAssociations()
{
    const CGeneralOptionPage::Associations& a = InstalledAssociations();
    // An empty std::function tests as false. refreshShell is not required here, so OnOK tests it
    // before the call.
    return a.isDefault && a.setDefault && a.remove;
}

constexpr int kTitleParts[] = {IDC_TITLE_PATIENT_NAME, IDC_TITLE_PATIENT_AGE, IDC_TITLE_SERIES_NAME,
                               IDC_TITLE_ACQUISITION_DATE_TIME};

} // namespace

void CGeneralOptionPage::SetAssociations(Associations associations)
{
    InstalledAssociations() = std::move(associations);
}

CGeneralOptionPage::CGeneralOptionPage() : COptionPage(IDD_OPTIONS_GENERAL) {}

bool CGeneralOptionPage::OnInitDialog()
{
    const settings::Application* app = settings::GetSettingsManager().GetApplication();
    CheckDlgButton(IDC_TITLE_FILE_NAME, app->titleType == settings::Application::TitleFileName);
    CheckDlgButton(IDC_TITLE_DICOM_ATTRIBUTES, app->titleType == settings::Application::TitleDicomAttributes);
    // Must follow the two title boxes, whose state it reads.
    EnableTitleParts();
    CheckDlgButton(IDC_SHOW_SPLASH, app->showSplash);
    CheckDlgButton(IDC_SHOW_MAXIMIZED, app->showMaximized);
    const bool associations = HaveAssociations();
    for (const auto& [id, extension] : {std::pair{int(IDC_ASSOCIATE_DCM), QStringLiteral(".dcm")},
                                        std::pair{int(IDC_ASSOCIATE_DCM30), QStringLiteral(".dcm30")}}) {
        // The && keeps an empty isDefault from being called, which would throw
        // std::bad_function_call.
        CheckDlgButton(id, associations && InstalledAssociations().isDefault(extension));
        EnableDlgItem(id, associations);
    }
    CheckDlgButton(IDC_TITLE_PATIENT_NAME, app->titlePatientName);
    CheckDlgButton(IDC_TITLE_PATIENT_AGE, app->titlePatientAge);
    CheckDlgButton(IDC_TITLE_SERIES_NAME, app->titleSeriesName);
    CheckDlgButton(IDC_TITLE_ACQUISITION_DATE_TIME, app->titleAcquisitionDateTime);
    // A build without an update feed cannot check: the box is off and says
    // why, and the stored choice is kept for a build that can.
    const bool canCheck = update::IsConfigured();
    CheckDlgButton(IDC_CHECK_FOR_UPDATE, canCheck && app->alwaysCheckForUpdate);
    EnableDlgItem(IDC_CHECK_FOR_UPDATE, canCheck);
    if (QWidget* box = GetDlgItem(IDC_CHECK_FOR_UPDATE))
        box->setToolTip(canCheck ? QString() : LoadResString(IDS_NO_UPDATE_FEED));
    return true;
}

void CGeneralOptionPage::EnableTitleParts()
{
    // Anything but "file name" counts as attributes, the same reading as in OnOK, so the enabled
    // parts match the title type that would be stored.
    const bool attributes = !IsDlgButtonChecked(IDC_TITLE_FILE_NAME);
    for (int id : kTitleParts)
        EnableDlgItem(id, attributes);
}

bool CGeneralOptionPage::OnCommand(int id)
{
    // Without this note, OK after an unrelated change would set or remove the desktop's defaults
    // again.
    if (id == IDC_ASSOCIATE_DCM || id == IDC_ASSOCIATE_DCM30)
        m_associationsTouched = true;
    if (id == IDC_TITLE_FILE_NAME || id == IDC_TITLE_DICOM_ATTRIBUTES)
        EnableTitleParts();
    SetModified();
    return true;
}

void CGeneralOptionPage::OnOK()
{
    settings::Application* app = settings::GetSettingsManager().GetApplication();
    app->SetShowSplash(IsDlgButtonChecked(IDC_SHOW_SPLASH));
    app->SetShowMaximized(IsDlgButtonChecked(IDC_SHOW_MAXIMIZED));
    app->SetTitleType(IsDlgButtonChecked(IDC_TITLE_FILE_NAME) ? settings::Application::TitleFileName
                                                              : settings::Application::TitleDicomAttributes);
    app->SetTitlePatientName(IsDlgButtonChecked(IDC_TITLE_PATIENT_NAME));
    app->SetTitlePatientAge(IsDlgButtonChecked(IDC_TITLE_PATIENT_AGE));
    app->SetTitleSeriesName(IsDlgButtonChecked(IDC_TITLE_SERIES_NAME));
    app->SetTitleAcquisitionDateTime(IsDlgButtonChecked(IDC_TITLE_ACQUISITION_DATE_TIME));
    // When checking is not possible the box was shown unchecked, and storing that would turn a
    // stored true into false.
    if (update::IsConfigured())
        app->SetAlwaysCheckForUpdate(IsDlgButtonChecked(IDC_CHECK_FOR_UPDATE));
    app->modified = true;

    if (m_associationsTouched && HaveAssociations()) {
        // Reset so that a second OnOK, with the boxes not used in between, leaves the desktop as
        // it is.
        m_associationsTouched = false;
        const Associations& a = InstalledAssociations();
        const std::pair<int, QString> boxes[] = {{IDC_ASSOCIATE_DCM, QStringLiteral(".dcm")},
                                                 {IDC_ASSOCIATE_DCM30, QStringLiteral(".dcm30")}};
        // The desktop associates MIME types, not extensions: taking back an
        // extension whose type a checked box keeps would undo that box too.
        auto typeKept = [&](const QString& extension) {
            // Asked only for an unchecked extension, which therefore cannot match its own box. If
            // both extensions have the same type and only ".dcm30" is checked, the answer for
            // ".dcm" is true and it is not removed.
            const QString type = desktop::MimeTypeForExtension(extension);
            for (const auto& [id, other] : boxes)
                if (IsDlgButtonChecked(id) && desktop::MimeTypeForExtension(other) == type)
                    return true;
            return false;
        };
        for (const auto& [id, extension] : boxes) {
            if (IsDlgButtonChecked(id)) {
                // The refresh is requested by the second argument; remove has no such argument,
                // hence the separate refreshShell call below.
                a.setDefault(extension, true);
            } else if (!typeKept(extension)) {
                a.remove(extension);
                if (a.refreshShell)
                    a.refreshShell();
            }
        }
        // With neither association the start-up question comes back.
        if (!IsDlgButtonChecked(IDC_ASSOCIATE_DCM) && !IsDlgButtonChecked(IDC_ASSOCIATE_DCM30)) {
            app->SetShowDefaultViewerDialog(true);
            app->modified = true;
        }
    }
    // Runs after the title settings are stored, so that the new titles can follow them.
    ForEveryDocument([](CQuorvantisDoc* document) { document->UpdateTitle(); });
}
