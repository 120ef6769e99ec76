/*
 * Moves the DICOM export options between their settings section, the member fields and the
 * controls. Opening copies the section into the fields, corrects values that do not fit the scope
 * or view, then writes the controls. While the dialog is open, clicks and selection changes
 * refresh the fields first and then the enabling derived from them. Confirming reads the controls
 * once more, checks them and stores the section. A flag makes change notifications ignored while
 * the code itself fills the controls.
 */
#include "export/ui/ExportToDicomDlg.h"

#include "export/ui/ExportDialogSettings.h"
#include "export/ui/TagValueListEditor.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"
#include "settings/ExportDicom.h"

#include <QComboBox>

#include <algorithm>
#include <utility>

namespace {

// The position is the size kind: 0 original, 1 screen, 2 custom. ReadControls and WriteControls
// both depend on this order.
constexpr int kSizeRadios[] = {IDC_DICOM_SIZE_ORIGINAL, IDC_DICOM_SIZE_SCREEN, IDC_DICOM_SIZE_OTHER};

} // namespace

CExportToDicomDlg::CExportToDicomDlg(const ContainerAndObject& source, QWidget* parent)
    : CQVBaseExportDialog(IDD_EXPORT_TO_DICOM, source, parent)
{
    m_attributes = new CTagValueListEditor(this, {IDC_DICOM_ATTRIBUTES, IDC_DICOM_ADD_TAG, IDC_DICOM_EDIT_TAG,
                                                  IDC_DICOM_DELETE_TAG, IDC_DICOM_PATIENT_NAME, IDC_DICOM_PATIENT_ID});
}

void CExportToDicomDlg::SetTagPicker(CAnonymizeTagDlg::TagPicker picker)
{
    m_attributes->SetTagPicker(std::move(picker));
}

bool CExportToDicomDlg::OnInitDialog()
{
    // Filling the controls is no user change.
    m_updating = true;
    CQVBaseExportDialog::OnInitDialog();
    AcceptDigitsOnly({IDC_DICOM_WIDTH, IDC_DICOM_HEIGHT});
    m_destination = settings::GetSettingsManager().GetLastSaveFolder();

    const settings::ExportDicom& section = ExportSection<settings::ExportDicom>();
    // Scope 4 replaces the stored target only in this dialog; OnOK does not store it for a fixed
    // source.
    m_scope = m_fixedSource ? 4 : section.target;
    m_separateLevel = section.separateFilesTarget;
    m_separateFiles = section.separateFiles;
    m_annotations = section.exportAnnotations;
    m_framesToFiles = section.exportFrameToSeparateFiles;
    m_onlyCurrentFrame = section.exportOnlyCurrentFrame;
    m_prefix = section.fileNamePrefix;
    // WriteControls uses this value as an index into kSizeRadios, so a stored 7 must become 2
    // here.
    m_sizeKind = std::clamp<int>(section.imageSize, 0, 2);
    m_customWidth = section.customImageSizeX;
    m_customHeight = section.customImageSizeY;
    m_exportTags = section.exportTags;
    m_compression = section.useCompression;
    DefaultCustomSize(m_customWidth, m_customHeight);

    // This may change m_scope when the stored scope is not offered, so it has to precede the level
    // list and every scope test below.
    FillSourceCombo();
    FillSeparateFilesCombo();

    const CImageObject* image = SourceImage();
    if (image && m_scope <= 1)
        ShowSizeLabel(IDC_DICOM_ORIGINAL_SIZE, image->GetWidth(), image->GetHeight());
    else
        ShowSizeLabel(IDC_DICOM_ORIGINAL_SIZE, 0, 0);
    const std::optional<ExportDialogView> view = ActiveView();
    m_hasView = view.has_value();
    if (view) {
        ShowSizeLabel(IDC_DICOM_SCREEN_SIZE, view->clientSize.width(), view->clientSize.height());
    } else {
        ShowSizeLabel(IDC_DICOM_SCREEN_SIZE, 0, 0);
        // Without a view there is no screen size to use, so the choice falls back to original.
        if (m_sizeKind == 1)
            m_sizeKind = 0;
    }
    // Screen size is offered only for scopes 0 and 1: a stored scope 3 with size kind 1 opens with
    // kind 0.
    if (m_scope >= 2 && m_sizeKind == 1)
        m_sizeKind = 0;

    InstallFolderBrowse(IDC_DICOM_FOLDER);
    UpdateSelectionCounts(m_scope);
    m_attributes->Initialise(section.tagValues);
    // Comes after the corrections above, so the controls never show a size kind that was just
    // rejected.
    WriteControls();
    UpdateFrameOptions();
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
    m_updating = false;
    return true;
}

void CExportToDicomDlg::CollectExtraControls(std::vector<QWidget*>& controls)
{
    for (int id : {IDC_EXPORT_SIZE_GROUP,
                   IDC_DICOM_SIZE_ORIGINAL,
                   IDC_DICOM_SIZE_SCREEN,
                   IDC_DICOM_SIZE_OTHER,
                   IDC_DICOM_ORIGINAL_SIZE,
                   IDC_DICOM_SCREEN_SIZE,
                   IDC_DICOM_WIDTH,
                   IDC_DICOM_SIZE_X,
                   IDC_DICOM_HEIGHT,
                   IDC_DICOM_SIZE_PX,
                   IDC_DICOM_ANNOTATION_GROUP,
                   IDC_DICOM_ANNOTATIONS,
                   IDC_DICOM_TAG_GROUP,
                   IDC_DICOM_TAGS,
                   IDC_DICOM_COMPRESSION,
                   IDC_DICOM_NAME_LABEL,
                   IDC_DICOM_ID_LABEL,
                   IDC_DICOM_PATIENT_NAME,
                   IDC_DICOM_PATIENT_ID,
                   IDC_DICOM_ATTRIBUTES,
                   IDC_DICOM_ADD_TAG,
                   IDC_DICOM_EDIT_TAG,
                   IDC_DICOM_DELETE_TAG,
                   IDC_DICOM_SYNTAX_GROUP})
        if (QWidget* w = GetDlgItem(id))
            controls.push_back(w);
}

// Both enabling rules include the expanded state, so they must be evaluated again whenever it
// changes.
void CExportToDicomDlg::OnExpandedChanged()
{
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
    if (IsExpanded())
        m_attributes->UpdateTagButtons();
}

// The level is passed by reference: one that the current scope does not offer comes back replaced,
// so m_separateLevel matches the list.
void CExportToDicomDlg::FillSeparateFilesCombo()
{
    FillSeparateLevels(IDC_DICOM_SEPARATE_LEVEL, m_separateLevel);
}

// Splitting frames needs one file per image. At scope 2 with separate files checked, level 0
// enables the frames box and level 1 disables it. At scope 0 the separate-files controls are off,
// and the current-frame box is available only while frames are not split. Only the enabling
// changes; the check marks stay.
void CExportToDicomDlg::UpdateFrameOptions()
{
    EnableDlgItem(IDC_DICOM_SEPARATE, m_scope != 0);
    EnableDlgItem(IDC_DICOM_SEPARATE_LEVEL, m_separateFiles && m_scope != 0);
    EnableDlgItem(IDC_DICOM_FRAMES, m_scope == 0 || (m_separateFiles && m_separateLevel == 0));
    EnableDlgItem(IDC_DICOM_CURRENT_FRAME, m_scope == 0 && !m_framesToFiles);
}

void CExportToDicomDlg::UpdateCustomSizeEnabling()
{
    EnableItems({IDC_DICOM_WIDTH, IDC_DICOM_SIZE_X, IDC_DICOM_HEIGHT, IDC_DICOM_SIZE_PX},
                IsExpanded() && m_sizeKind == 2);
}

// m_hasView is set once, when the dialog opens, so a view that appears later does not enable these
// controls.
void CExportToDicomDlg::UpdateScreenEnabling()
{
    EnableItems({IDC_DICOM_SIZE_SCREEN, IDC_DICOM_SCREEN_SIZE}, IsExpanded() && m_hasView && m_scope <= 1);
}

// Disabled controls are read as well. An empty level list or a radio group with nothing checked
// leaves the field as it was, while an empty size edit gives 0.
void CExportToDicomDlg::ReadControls()
{
    m_destination = GetDlgItemText(IDC_DICOM_FOLDER);
    m_prefix = GetDlgItemText(IDC_DICOM_PREFIX);
    ReadSourceCombo();
    m_separateFiles = IsDlgButtonChecked(IDC_DICOM_SEPARATE);
    if (auto* combo = Item<QComboBox>(IDC_DICOM_SEPARATE_LEVEL); combo && combo->currentIndex() >= 0)
        m_separateLevel = combo->currentData().toInt();
    m_framesToFiles = IsDlgButtonChecked(IDC_DICOM_FRAMES);
    m_onlyCurrentFrame = IsDlgButtonChecked(IDC_DICOM_CURRENT_FRAME);
    m_annotations = IsDlgButtonChecked(IDC_DICOM_ANNOTATIONS);
    m_exportTags = IsDlgButtonChecked(IDC_DICOM_TAGS);
    m_compression = IsDlgButtonChecked(IDC_DICOM_COMPRESSION);
    for (int i = 0; i < 3; ++i)
        if (IsDlgButtonChecked(kSizeRadios[i]))
            m_sizeKind = i;
    m_customWidth = EditNumber(IDC_DICOM_WIDTH);
    m_customHeight = EditNumber(IDC_DICOM_HEIGHT);
}

void CExportToDicomDlg::WriteControls()
{
    // The earlier flag value is restored rather than cleared, because OnInitDialog calls this
    // while still filling other controls.
    const bool updating = std::exchange(m_updating, true);
    SetDlgItemText(IDC_DICOM_FOLDER, m_destination);
    SetDlgItemText(IDC_DICOM_PREFIX, m_prefix);
    CheckDlgButton(IDC_DICOM_SEPARATE, m_separateFiles);
    CheckDlgButton(IDC_DICOM_FRAMES, m_framesToFiles);
    CheckDlgButton(IDC_DICOM_CURRENT_FRAME, m_onlyCurrentFrame);
    CheckDlgButton(IDC_DICOM_ANNOTATIONS, m_annotations);
    CheckDlgButton(IDC_DICOM_TAGS, m_exportTags);
    CheckDlgButton(IDC_DICOM_COMPRESSION, m_compression);
    CheckDlgButton(kSizeRadios[m_sizeKind], true);
    SetEditNumber(IDC_DICOM_WIDTH, m_customWidth);
    SetEditNumber(IDC_DICOM_HEIGHT, m_customHeight);
    m_updating = updating;
}

// Reading first keeps edits made since opening, which WriteControls would otherwise overwrite with
// older field values. The level list follows because it depends on the new scope.
void CExportToDicomDlg::OnSourceChanged()
{
    ReadControls();
    FillSeparateFilesCombo();
    const CImageObject* image = SourceImage();
    if (m_scope >= 2) {
        // Moving from scope 1 to 2 with screen size selected turns kind 1 into 0, and the write
        // below moves the radio button.
        if (m_sizeKind == 1)
            m_sizeKind = 0;
        WriteControls();
        ShowSizeLabel(IDC_DICOM_ORIGINAL_SIZE, 0, 0);
    } else {
        ShowSizeLabel(IDC_DICOM_ORIGINAL_SIZE, image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
    }
    UpdateFrameOptions();
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
    UpdateSelectionCounts(m_scope);
}

bool CExportToDicomDlg::OnCommand(int id)
{
    // The attribute editor sees each command first; the dialog handles only what it declines.
    if (m_attributes->OnCommand(id))
        return true;
    switch (id) {
    case IDC_DICOM_SEPARATE:
    case IDC_DICOM_FRAMES:
        ReadControls();
        UpdateFrameOptions();
        return true;
    case IDC_DICOM_SIZE_ORIGINAL:
    case IDC_DICOM_SIZE_SCREEN:
    case IDC_DICOM_SIZE_OTHER:
        ReadControls();
        UpdateCustomSizeEnabling();
        return true;
    default:
        return CQVBaseExportDialog::OnCommand(id);
    }
}

void CExportToDicomDlg::OnControlChanged(int id)
{
    if (m_updating || !IsInitialised())
        return;
    if (id == IDC_EXPORT_SOURCE) {
        OnSourceChanged();
    } else if (id == IDC_DICOM_SEPARATE_LEVEL) {
        // The level is the item's data, not its position, since the offered levels vary with the
        // scope.
        if (auto* combo = Item<QComboBox>(IDC_DICOM_SEPARATE_LEVEL); combo && combo->currentIndex() >= 0)
            m_separateLevel = combo->currentData().toInt();
        UpdateFrameOptions();
    }
}

// A refused size stops before anything is stored. A refused folder does not: the options are
// saved, but the dialog stays open.
void CExportToDicomDlg::OnOK()
{
    ReadControls();
    if (!CheckSize(m_sizeKind, m_customWidth, m_customHeight))
        return;
    const std::vector<DicomTagValue> attributes = m_attributes->BuildList();
    const bool writable = PrepareDestination(m_destination);
    // Shows the folder as PrepareDestination left it, including an appended slash.
    SetDlgItemText(IDC_DICOM_FOLDER, m_destination);

    settings::GetSettingsManager().SetLastSaveFolder(m_destination);
    settings::ExportDicom& section = ExportSection<settings::ExportDicom>();
    // A fixed source leaves the stored target alone. It also leaves a stored size kind 1 alone,
    // since scope 4 reduced that to 0 in this dialog only.
    if (!m_fixedSource) {
        section.SetTarget(m_scope);
        section.SetImageSize(m_sizeKind);
    } else if (section.imageSize != 1) {
        section.SetImageSize(m_sizeKind);
    }
    section.SetSeparateFiles(m_separateFiles != 0);
    section.SetSeparateFilesTarget(m_separateLevel);
    section.SetExportAnnotations(m_annotations != 0);
    section.SetExportFrameToSeparateFiles(m_framesToFiles != 0);
    section.SetExportOnlyCurrentFrame(m_onlyCurrentFrame != 0);
    section.SetFileNamePrefix(m_prefix);
    section.SetCustomImageSizeX(m_customWidth);
    section.SetCustomImageSizeY(m_customHeight);
    section.SetExportTags(m_exportTags != 0);
    section.SetUseCompression(m_compression != 0);
    section.SetTagValues(attributes);
    settings::GetSettingsManager().Save();
    if (writable)
        EndDialog(IDOK);
}
