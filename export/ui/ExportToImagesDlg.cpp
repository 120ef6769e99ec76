/*
 * Lets the user choose picture format, size, overlays, JPEG quality and folder, and keeps those
 * choices in their settings section. Opening loads the section into fields, limits them to valid
 * ranges and writes them to the controls. Later changes are read back into the fields before
 * dependent controls are enabled or disabled. Confirming reads everything again and checks
 * quality, size and folder in that order. The fields are the only link between section and
 * controls, so each new option needs a load, a read, a write and a store.
 */
#include "export/ui/ExportToImagesDlg.h"

#include "export/ui/ExportDialogSettings.h"
#include "foundation/Units.h"
#include "foundation/ui/MessageBoxes.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"
#include "settings/ExportImage.h"

#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <utility>

namespace {

// In both tables the position is the stored value, so reordering entries would change the meaning
// of saved settings.
constexpr int kSizeRadios[] = {IDC_IMAGE_SIZE_ORIGINAL, IDC_IMAGE_SIZE_SCREEN, IDC_IMAGE_SIZE_OTHER};
constexpr int kOverlayRadios[] = {IDC_IMAGE_OVERLAY_ALL, IDC_IMAGE_OVERLAY_ANONYMOUS, IDC_IMAGE_OVERLAY_NONE};
constexpr unsigned kMaxQuality = 100;

} // namespace

CExportToImagesDlg::CExportToImagesDlg(const ContainerAndObject& source, QWidget* parent)
    : CQVBaseExportDialog(IDD_EXPORT_TO_IMAGE, source, parent)
{
}

bool CExportToImagesDlg::OnInitDialog()
{
    // Filling the controls is no user change.
    m_updating = true;
    CQVBaseExportDialog::OnInitDialog();
    AcceptDigitsOnly({IDC_IMAGE_WIDTH, IDC_IMAGE_HEIGHT, IDC_JPEG_QUALITY});
    m_destination = settings::GetSettingsManager().GetLastSaveFolder();

    const settings::ExportImage& section = ExportSection<settings::ExportImage>();
    m_scope = m_fixedSource ? 4 : section.target;
    m_exportFrame = section.exportFrame;
    m_createSubFolder = section.createSubFolder;
    // Formats count from 1 while combo positions count from 0. A stored 0 becomes 1 and selects
    // the first entry, and a value past the table becomes the last format.
    m_imageFormat = std::clamp<int>(section.imageFormat, 1, int(ImageFormatTable.size()));
    m_sizeKind = std::clamp<int>(section.imageSize, 0, 2);
    m_annotations = section.exportAnnotations;
    // Keeps the index into kOverlayRadios between 0 and 2 when WriteControls uses it.
    m_overlay = std::clamp<int>(section.exportOverlayType, 0, 2);
    m_customWidth = section.customImageSizeX;
    m_customHeight = section.customImageSizeY;
    // A stored 250 opens as 100, so an untouched dialog does not fail the quality check in OnOK.
    m_quality = std::min(section.jpeg_quality, kMaxQuality);
    m_prefix = section.fileNamePrefix;
    DefaultCustomSize(m_customWidth, m_customHeight);

    // Must run before the scope tests below, because an unavailable stored scope is replaced by
    // the first one offered.
    FillSourceCombo();
    if (auto* format = Item<QComboBox>(IDC_EXPORT_IMAGE_FORMAT)) {
        // Selection is read and written by position, so the table's order must match the format
        // numbers, starting at 1.
        for (const ImageFormatInfo& info : ImageFormatTable)
            format->addItem(QString::fromUtf16(info.caption), info.id);
    }

    // Bound before WriteControls, which sets only the edit; the spin and slider follow through the
    // binding.
    BindQuality(IDC_JPEG_QUALITY, IDC_JPEG_QUALITY_SPIN, IDC_JPEG_QUALITY_SLIDER, 0);

    const std::optional<ExportDialogView> view = ActiveView();
    m_hasView = view.has_value();
    // Kind 1 needs both an active view and a scope of 0 or 1. If either is lacking, the dialog
    // falls back to the original size before the radios are written.
    if (!m_hasView && m_sizeKind == 1)
        m_sizeKind = 0;
    if (m_scope >= 2 && m_sizeKind == 1)
        m_sizeKind = 0;
    const CImageObject* image = SourceImage();
    // Higher scopes can cover images of different sizes, so there the label gets zeros and stays
    // empty.
    if (image && m_scope <= 1)
        ShowSizeLabel(IDC_IMAGE_ORIGINAL_SIZE, image->GetWidth(), image->GetHeight(), false);
    else
        ShowSizeLabel(IDC_IMAGE_ORIGINAL_SIZE, 0, 0, false);
    if (view)
        ShowSizeLabel(IDC_IMAGE_SCREEN_SIZE, view->clientSize.width(), view->clientSize.height(), false);
    else
        ShowSizeLabel(IDC_IMAGE_SCREEN_SIZE, 0, 0, false);

    InstallFolderBrowse(IDC_EXPORT_FOLDER);
    UpdateSelectionCounts(m_scope);
    WriteControls();
    UpdateCustomSizeEnabling();
    UpdateJpegEnabling();
    UpdateScreenEnabling();
    m_updating = false;
    return true;
}

void CExportToImagesDlg::CollectExtraControls(std::vector<QWidget*>& controls)
{
    for (int id : {IDC_EXPORT_SIZE_GROUP, IDC_IMAGE_SIZE_ORIGINAL, IDC_IMAGE_ORIGINAL_SIZE, IDC_IMAGE_SIZE_SCREEN,
                   IDC_IMAGE_SCREEN_SIZE, IDC_IMAGE_SIZE_OTHER, IDC_IMAGE_WIDTH, IDC_IMAGE_SIZE_X, IDC_IMAGE_HEIGHT,
                   IDC_IMAGE_SIZE_PX, IDC_EXPORT_OVERLAY_GROUP, IDC_IMAGE_ANNOTATIONS, IDC_IMAGE_OVERLAY_ALL,
                   IDC_IMAGE_OVERLAY_ANONYMOUS, IDC_IMAGE_OVERLAY_NONE, IDC_EXPORT_QUALITY_GROUP,
                   IDC_JPEG_QUALITY_LABEL, IDC_JPEG_QUALITY_SLIDER, IDC_JPEG_QUALITY_SPIN})
        if (QWidget* w = GetDlgItem(id))
            controls.push_back(w);
}

// All three rules test the expanded state, so collapsing disables these controls and expanding
// restores them according to the current choices.
void CExportToImagesDlg::OnExpandedChanged()
{
    UpdateCustomSizeEnabling();
    UpdateJpegEnabling();
    UpdateScreenEnabling();
}

void CExportToImagesDlg::ReadControls()
{
    m_destination = GetDlgItemText(IDC_EXPORT_FOLDER);
    m_prefix = GetDlgItemText(IDC_EXPORT_PREFIX);
    ReadSourceCombo();
    m_exportFrame = IsDlgButtonChecked(IDC_EXPORT_FRAMES);
    m_createSubFolder = IsDlgButtonChecked(IDC_EXPORT_SUBFOLDERS);
    // Position 0 is format 1. With no selection the earlier format is kept, so the field stays
    // within the table.
    if (auto* format = Item<QComboBox>(IDC_EXPORT_IMAGE_FORMAT); format && format->currentIndex() >= 0)
        m_imageFormat = format->currentIndex() + 1;
    // One loop serves both radio groups because each has three entries. A group with nothing
    // checked keeps its previous value.
    for (int i = 0; i < 3; ++i) {
        if (IsDlgButtonChecked(kSizeRadios[i]))
            m_sizeKind = i;
        if (IsDlgButtonChecked(kOverlayRadios[i]))
            m_overlay = i;
    }
    m_customWidth = EditNumber(IDC_IMAGE_WIDTH);
    m_customHeight = EditNumber(IDC_IMAGE_HEIGHT);
    m_annotations = IsDlgButtonChecked(IDC_IMAGE_ANNOTATIONS);
    // An empty edit reads as 0, which is a valid quality and passes the check in OnOK.
    m_quality = EditNumber(IDC_JPEG_QUALITY);
}

void CExportToImagesDlg::WriteControls()
{
    // Saving and restoring the flag lets this run inside OnInitDialog without ending its
    // protection early.
    const bool updating = std::exchange(m_updating, true);
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);
    SetDlgItemText(IDC_EXPORT_PREFIX, m_prefix);
    CheckDlgButton(IDC_EXPORT_FRAMES, m_exportFrame);
    CheckDlgButton(IDC_EXPORT_SUBFOLDERS, m_createSubFolder);
    // Index m_imageFormat - 1 is valid because the format is at least 1, both after loading and
    // after ReadControls.
    if (auto* format = Item<QComboBox>(IDC_EXPORT_IMAGE_FORMAT))
        format->setCurrentIndex(m_imageFormat - 1);
    CheckDlgButton(kSizeRadios[m_sizeKind], true);
    CheckDlgButton(kOverlayRadios[m_overlay], true);
    SetEditNumber(IDC_IMAGE_WIDTH, m_customWidth);
    SetEditNumber(IDC_IMAGE_HEIGHT, m_customHeight);
    CheckDlgButton(IDC_IMAGE_ANNOTATIONS, m_annotations);
    SetEditNumber(IDC_JPEG_QUALITY, m_quality);
    m_updating = updating;
}

void CExportToImagesDlg::UpdateCustomSizeEnabling()
{
    EnableItems({IDC_IMAGE_WIDTH, IDC_IMAGE_HEIGHT, IDC_IMAGE_SIZE_X, IDC_IMAGE_SIZE_PX},
                IsExpanded() && m_sizeKind == 2);
}

void CExportToImagesDlg::UpdateJpegEnabling()
{
    // Quality matters only for JPEG, so its controls follow the format as well as the expanded
    // state.
    EnableItems({IDC_JPEG_QUALITY_LABEL, IDC_JPEG_QUALITY_SLIDER, IDC_JPEG_QUALITY, IDC_JPEG_QUALITY_SPIN},
                IsExpanded() && m_imageFormat == settings::ExportImage::FormatJpg);
}

void CExportToImagesDlg::UpdateScreenEnabling()
{
    EnableItems({IDC_IMAGE_SIZE_SCREEN, IDC_IMAGE_SCREEN_SIZE}, IsExpanded() && m_hasView && m_scope <= 1);
}

void CExportToImagesDlg::OnSourceChanged()
{
    // Takes in the new scope together with unsaved edits; the WriteControls call below writes
    // every field back and would otherwise undo them.
    ReadControls();
    const CImageObject* image = SourceImage();
    if (m_scope >= 2) {
        // Screen size is not available from scope 2 upward, so the choice returns to original and
        // the radios are rewritten.
        if (m_sizeKind == 1)
            m_sizeKind = 0;
        WriteControls();
        ShowSizeLabel(IDC_IMAGE_ORIGINAL_SIZE, 0, 0, false);
    } else if (image) {
        ShowSizeLabel(IDC_IMAGE_ORIGINAL_SIZE, image->GetWidth(), image->GetHeight(), false);
    }
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
    UpdateSelectionCounts(m_scope);
}

bool CExportToImagesDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_IMAGE_SIZE_ORIGINAL:
    case IDC_IMAGE_SIZE_SCREEN:
    case IDC_IMAGE_SIZE_OTHER:
        // The size kind must be read before the enabling, which tests the field and not the radio
        // buttons.
        ReadControls();
        UpdateCustomSizeEnabling();
        return true;
    default:
        return CQVBaseExportDialog::OnCommand(id);
    }
}

void CExportToImagesDlg::OnControlChanged(int id)
{
    // Ignores notifications caused by filling the controls or arriving before the dialog is
    // initialised.
    if (m_updating || !IsInitialised())
        return;
    switch (id) {
    case IDC_EXPORT_SOURCE:
        OnSourceChanged();
        break;
    case IDC_EXPORT_IMAGE_FORMAT:
        if (auto* format = Item<QComboBox>(IDC_EXPORT_IMAGE_FORMAT); format && format->currentIndex() >= 0)
            m_imageFormat = format->currentIndex() + 1;
        UpdateJpegEnabling();
        break;
    default:
        break;
    }
}

void CExportToImagesDlg::OnOK()
{
    ReadControls();
    // The value is unsigned, so only the upper bound needs testing: 100 passes, 101 is refused and
    // nothing is stored.
    if (m_quality > kMaxQuality) {
        ShowErrorMessage(QStringLiteral("Enter an integer between 0 and 100."));
        return;
    }
    if (!CheckSize(m_sizeKind, m_customWidth, m_customHeight))
        return;
    // Runs after the other checks because it can create the folder, which a refused quality or
    // size should not cause.
    const bool writable = PrepareDestination(m_destination);
    SetDlgItemText(IDC_EXPORT_FOLDER, m_destination);

    // Stored whether or not the folder passed, so a second try starts from it.
    settings::ExportImage& section = ExportSection<settings::ExportImage>();
    // With a fixed source the stored target stays unchanged, and so does a stored screen size,
    // which scope 4 had replaced by 0 in the dialog.
    if (!m_fixedSource) {
        section.SetTarget(m_scope);
        section.SetImageSize(m_sizeKind);
    } else if (section.imageSize != 1) {
        section.SetImageSize(m_sizeKind);
    }
    section.SetExportFrame(m_exportFrame != 0);
    section.SetCreateSubFolder(m_createSubFolder != 0);
    section.SetImageFormat(m_imageFormat);
    section.SetExportOverlayType(m_overlay);
    section.SetCustomImageSizeX(m_customWidth);
    section.SetCustomImageSizeY(m_customHeight);
    section.SetExportAnnotations(m_annotations != 0);
    section.SetJpegQuality(m_quality);
    section.SetFileNamePrefix(m_prefix);
    settings::GetSettingsManager().Save();
    settings::GetSettingsManager().SetLastSaveFolder(m_destination);
    if (writable)
        EndDialog(IDOK);
}
