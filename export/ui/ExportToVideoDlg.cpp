/*
 * Lets the user choose how images are turned into video files, limiting formats and codecs to the
 * encoders found. Stored settings are first corrected against the encoders, the source scope and
 * the presence of a view, then written to the controls. Later commands read the controls back into
 * the members and recompute what is shown or enabled from those members, so reading has to come
 * before updating. A flag marks the times when the code itself changes controls, so that the
 * resulting notifications are ignored. Accepting validates the values before anything is stored.
 */
#include "export/ui/ExportToVideoDlg.h"

#include "export/VideoEncoders.h"
#include "export/ui/ExportDialogSettings.h"
#include "foundation/ui/MessageBoxes.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"
#include "settings/ExportVideo.h"

#include <QComboBox>

#include <cmath>

#include <algorithm>
#include <utility>

namespace {

// The position in these three arrays is the stored value itself, so their order must match the
// settings: checking the third format radio gives 2, AVI. WriteControls indexes them without a
// check and relies on the clamping to 0..2 in OnInitDialog.
constexpr int kFormatRadios[] = {IDC_VIDEO_MP4, IDC_VIDEO_WMV, IDC_VIDEO_AVI};
constexpr int kSizeRadios[] = {IDC_VIDEO_SIZE_ORIGINAL, IDC_VIDEO_SIZE_SCREEN, IDC_VIDEO_SIZE_OTHER};
constexpr int kOverlayRadios[] = {IDC_VIDEO_OVERLAY_ALL, IDC_VIDEO_OVERLAY_ANONYMOUS, IDC_VIDEO_OVERLAY_NONE};
constexpr unsigned kMaxQuality = 100;
constexpr unsigned kMaxFps = 300;

} // namespace

// The argument of the H.264 and HEVC queries selects the software encoder with true and the
// hardware one with false. One of either kind is enough for a codec to be offered.
VideoEncoderSupport VideoEncoderSupport::Probe()
{
    VideoEncoderSupport support;
    support.wmv = HasWmvEncoder();
    support.h264Software = HasH264Encoder(true);
    support.h264Hardware = HasH264Encoder(false);
    support.hevcSoftware = HasHevcEncoder(true);
    support.hevcHardware = HasHevcEncoder(false);
    return support;
}

CExportToVideoDlg::CExportToVideoDlg(const ContainerAndObject& source, QWidget* parent)
    : CQVBaseExportDialog(IDD_EXPORT_TO_VIDEO, source, parent)
{
}

// Corrects the stored options before they reach the controls. The enabling methods at the end work
// from the members, so they must run after the format, size kind and view flag have their final
// values.
bool CExportToVideoDlg::OnInitDialog()
{
    // Filling the controls is no user change.
    m_updating = true;
    CQVBaseExportDialog::OnInitDialog();
    AcceptDigitsOnly({IDC_VIDEO_WIDTH, IDC_VIDEO_HEIGHT, IDC_VIDEO_FPS, IDC_VIDEO_QUALITY});
    m_destination = settings::GetSettingsManager().GetLastSaveFolder();

    const settings::ExportVideo& section = ExportSection<settings::ExportVideo>();
    m_exportFrame = section.exportFrame;
    // A negative stored rate would become a huge number when converted to unsigned, so it is
    // raised to 0 first.
    m_customFps = unsigned(std::max(section.customFPS, 0));
    m_noCompression = section.noCompression;
    // A fixed source has scope 4 whatever the settings hold; OnOK accordingly leaves the stored
    // target alone.
    m_scope = m_fixedSource ? 4 : section.target;
    m_separateLevel = section.separateFilesTarget;
    m_separateFiles = section.separateFiles;
    m_videoFormat = std::clamp<int>(section.videoFormat, 0, 2);
    m_rateKind = section.useDefaultFPS ? 0 : 1;

    // Support handed in through SetEncoderSupport takes precedence, and a result already present
    // is not probed again.
    if (!m_encoders)
        m_encoders = VideoEncoderSupport::Probe();
    // The order of these two checks matters. With neither WMV nor MP4 available, a stored WMV
    // becomes MP4 here and AVI in the next check; swapped, the format would end as MP4 without an
    // encoder.
    if (!m_encoders->wmv && m_videoFormat == settings::ExportVideo::FormatWmv)
        m_videoFormat = settings::ExportVideo::FormatMp4;
    if (!m_encoders->AnyMp4() && m_videoFormat == settings::ExportVideo::FormatMp4)
        m_videoFormat = settings::ExportVideo::FormatAvi;
    EnableDlgItem(IDC_VIDEO_WMV, m_encoders->wmv);
    EnableDlgItem(IDC_VIDEO_MP4, m_encoders->AnyMp4());
    // Each item carries its codec value as data because its index depends on what is available:
    // with HEVC alone, index 0 stands for h265.
    if (auto* codec = Item<QComboBox>(IDC_VIDEO_CODEC)) {
        if (m_encoders->h264Software || m_encoders->h264Hardware)
            codec->addItem(QStringLiteral("h264"), int(settings::ExportVideo::CodecH264));
        if (m_encoders->hevcSoftware || m_encoders->hevcHardware)
            codec->addItem(QStringLiteral("h265"), int(settings::ExportVideo::CodecH265));
        // A stored codec that is not offered gives -1 and falls back to the first item. If the
        // combo is empty it has no current item, and the stored codec is kept in the member.
        const int stored = codec->findData(section.mp4_codec);
        codec->setCurrentIndex(stored >= 0 ? stored : 0);
        // The field always names the codec of the selected item.
        m_codec = codec->currentIndex() >= 0 ? codec->currentData().toInt() : section.mp4_codec;
    }

    m_sizeKind = std::clamp<int>(section.videoSize, 0, 2);
    m_annotations = section.exportAnnotations;
    m_overlay = std::clamp<int>(section.exportOverlayType, 0, 2);
    m_customWidth = section.customVideoSizeX;
    m_customHeight = section.customVideoSizeY;
    m_prefix = section.fileNamePrefix;
    m_quality = std::min(section.quality, kMaxQuality);
    DefaultCustomSize(m_customWidth, m_customHeight);

    FillSourceCombo();
    FillSeparateFilesCombo();

    const CImageObject* image = SourceImage();
    // Scopes from 2 upwards have no single original size to show, so the label gets 0 by 0.
    if (image && m_scope <= 1)
        ShowSizeLabel(IDC_VIDEO_ORIGINAL_SIZE, image->GetWidth(), image->GetHeight());
    else
        ShowSizeLabel(IDC_VIDEO_ORIGINAL_SIZE, 0, 0);
    const std::optional<ExportDialogView> view = ActiveView();
    m_hasView = view.has_value();
    if (view) {
        ShowSizeLabel(IDC_VIDEO_SCREEN_SIZE, view->clientSize.width(), view->clientSize.height());
        // Converts the frame time to a rate, rounded by adding a half before truncation: 40 ms
        // gives 25 FPS and 66.7 ms gives 15. Zero and negative times are excluded, and so is
        // infinity, which would show as 0 FPS.
        if (view->frameTimeMs > 0.0 && std::isfinite(view->frameTimeMs))
            SetDlgItemText(IDC_VIDEO_DEFAULT_RATE, QStringLiteral("%1 FPS").arg(int(1000.0 / view->frameTimeMs + 0.5)));
    } else {
        ShowSizeLabel(IDC_VIDEO_SCREEN_SIZE, 0, 0);
        // Without a view there is no screen size to export at, so the original size is used.
        if (m_sizeKind == 1)
            m_sizeKind = 0;
    }
    if (m_scope >= 2 && m_sizeKind == 1)
        m_sizeKind = 0;

    BindQuality(IDC_VIDEO_QUALITY, IDC_VIDEO_QUALITY_SPIN, IDC_VIDEO_QUALITY_SLIDER, 1);
    InstallFolderBrowse(IDC_VIDEO_FOLDER);
    UpdateSelectionCounts(m_scope);
    WriteControls();
    UpdateSeparateEnabling();
    UpdateFormatControls();
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
    m_updating = false;
    return true;
}

// Gathers the widgets of the size, overlay and frame rate options for the expandable part of the
// dialog. Ids without a widget are skipped, so the list holds no null pointers.
void CExportToVideoDlg::CollectExtraControls(std::vector<QWidget*>& controls)
{
    for (int id :
         {IDC_EXPORT_SIZE_GROUP,   IDC_VIDEO_SIZE_ORIGINAL,     IDC_VIDEO_SIZE_SCREEN,    IDC_VIDEO_SIZE_OTHER,
          IDC_VIDEO_ORIGINAL_SIZE, IDC_VIDEO_SCREEN_SIZE,       IDC_VIDEO_WIDTH,          IDC_VIDEO_SIZE_X,
          IDC_VIDEO_HEIGHT,        IDC_VIDEO_SIZE_PX,           IDC_EXPORT_OVERLAY_GROUP, IDC_VIDEO_ANNOTATIONS,
          IDC_VIDEO_OVERLAY_ALL,   IDC_VIDEO_OVERLAY_ANONYMOUS, IDC_VIDEO_OVERLAY_NONE,   IDC_VIDEO_RATE_GROUP,
          IDC_VIDEO_RATE_DEFAULT,  IDC_VIDEO_DEFAULT_RATE,      IDC_VIDEO_RATE_CUSTOM,    IDC_VIDEO_FPS,
          IDC_VIDEO_FPS_LABEL})
        if (QWidget* w = GetDlgItem(id))
            controls.push_back(w);
}

// Both updates depend on IsExpanded(), so they are repeated when that state changes; otherwise the
// size and rate fields would keep the enabling of the previous state.
void CExportToVideoDlg::OnExpandedChanged()
{
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
}

void CExportToVideoDlg::FillSeparateFilesCombo()
{
    FillSeparateLevels(IDC_VIDEO_SEPARATE_LEVEL, m_separateLevel);
}

// Scope 0 leaves nothing to split into separate files. The level combo additionally needs the
// separate files box to be checked.
void CExportToVideoDlg::UpdateSeparateEnabling()
{
    EnableDlgItem(IDC_VIDEO_SEPARATE, m_scope != 0);
    EnableDlgItem(IDC_VIDEO_SEPARATE_LEVEL, m_scope != 0 && m_separateFiles);
}

void CExportToVideoDlg::UpdateFormatControls()
{
    const bool mp4 = m_videoFormat == settings::ExportVideo::FormatMp4;
    const bool avi = m_videoFormat == settings::ExportVideo::FormatAvi;
    for (int id : {IDC_VIDEO_CODEC_LABEL, IDC_VIDEO_CODEC})
        ShowDlgItem(id, mp4);
    for (int id : {IDC_VIDEO_COMPRESSION_LABEL, IDC_VIDEO_COMPRESSION_YES, IDC_VIDEO_COMPRESSION_NO})
        ShowDlgItem(id, avi);
    // Quality has no effect on uncompressed AVI alone. The format is tested too because
    // m_noCompression keeps its value while MP4 or WMV is chosen, where quality still applies.
    EnableItems({IDC_VIDEO_QUALITY_LABEL, IDC_VIDEO_QUALITY_SLIDER, IDC_VIDEO_QUALITY, IDC_VIDEO_QUALITY_SPIN},
                !(avi && m_noCompression));
}

// Covers the custom frame rate as well as the custom size, which is why the rate radios also lead
// here from OnCommand.
void CExportToVideoDlg::UpdateCustomSizeEnabling()
{
    EnableItems({IDC_VIDEO_WIDTH, IDC_VIDEO_HEIGHT, IDC_VIDEO_SIZE_X, IDC_VIDEO_SIZE_PX},
                IsExpanded() && m_sizeKind == 2);
    EnableDlgItem(IDC_VIDEO_FPS, IsExpanded() && m_rateKind == 1);
}

void CExportToVideoDlg::UpdateScreenEnabling()
{
    EnableItems({IDC_VIDEO_SIZE_SCREEN, IDC_VIDEO_SCREEN_SIZE}, IsExpanded() && m_hasView && m_scope <= 1);
}

// Copies the controls into the members without checking ranges; OnOK does that. The split level
// and the codec are not read here, as OnControlChanged records them when their combos change.
void CExportToVideoDlg::ReadControls()
{
    m_destination = GetDlgItemText(IDC_VIDEO_FOLDER);
    m_prefix = GetDlgItemText(IDC_VIDEO_PREFIX);
    ReadSourceCombo();
    m_exportFrame = IsDlgButtonChecked(IDC_VIDEO_FRAMES);
    m_separateFiles = IsDlgButtonChecked(IDC_VIDEO_SEPARATE);
    // If no radio of a group is checked, the member keeps its earlier value.
    for (int i = 0; i < 3; ++i) {
        if (IsDlgButtonChecked(kFormatRadios[i]))
            m_videoFormat = i;
        if (IsDlgButtonChecked(kSizeRadios[i]))
            m_sizeKind = i;
        if (IsDlgButtonChecked(kOverlayRadios[i]))
            m_overlay = i;
    }
    if (IsDlgButtonChecked(IDC_VIDEO_COMPRESSION_NO))
        m_noCompression = 1;
    else if (IsDlgButtonChecked(IDC_VIDEO_COMPRESSION_YES))
        m_noCompression = 0;
    m_quality = EditNumber(IDC_VIDEO_QUALITY);
    m_customWidth = EditNumber(IDC_VIDEO_WIDTH);
    m_customHeight = EditNumber(IDC_VIDEO_HEIGHT);
    m_annotations = IsDlgButtonChecked(IDC_VIDEO_ANNOTATIONS);
    m_rateKind = IsDlgButtonChecked(IDC_VIDEO_RATE_CUSTOM) ? 1 : 0;
    m_customFps = EditNumber(IDC_VIDEO_FPS);
}

void CExportToVideoDlg::WriteControls()
{
    // The previous flag is restored at the end rather than cleared, because OnInitDialog calls
    // this with the flag already set and must stay guarded until it finishes.
    const bool updating = std::exchange(m_updating, true);
    SetDlgItemText(IDC_VIDEO_FOLDER, m_destination);
    SetDlgItemText(IDC_VIDEO_PREFIX, m_prefix);
    CheckDlgButton(IDC_VIDEO_FRAMES, m_exportFrame);
    CheckDlgButton(IDC_VIDEO_SEPARATE, m_separateFiles);
    CheckDlgButton(kFormatRadios[m_videoFormat], true);
    CheckDlgButton(m_noCompression ? IDC_VIDEO_COMPRESSION_NO : IDC_VIDEO_COMPRESSION_YES, true);
    CheckDlgButton(kSizeRadios[m_sizeKind], true);
    CheckDlgButton(kOverlayRadios[m_overlay], true);
    SetEditNumber(IDC_VIDEO_WIDTH, m_customWidth);
    SetEditNumber(IDC_VIDEO_HEIGHT, m_customHeight);
    CheckDlgButton(IDC_VIDEO_ANNOTATIONS, m_annotations);
    CheckDlgButton(m_rateKind == 1 ? IDC_VIDEO_RATE_CUSTOM : IDC_VIDEO_RATE_DEFAULT, true);
    SetEditNumber(IDC_VIDEO_FPS, m_customFps);
    SetEditNumber(IDC_VIDEO_QUALITY, m_quality);
    m_updating = updating;
}

// Reading comes first because WriteControls below rewrites the controls from the members and would
// otherwise discard what the user has typed but not yet confirmed.
void CExportToVideoDlg::OnSourceChanged()
{
    ReadControls();
    FillSeparateFilesCombo();
    UpdateSeparateEnabling();
    const CImageObject* image = SourceImage();
    if (m_scope >= 2) {
        // A multiple-image scope rules out the screen size; WriteControls then moves the radio to
        // the original size to match.
        if (m_sizeKind == 1)
            m_sizeKind = 0;
        WriteControls();
        ShowSizeLabel(IDC_VIDEO_ORIGINAL_SIZE, 0, 0);
    } else if (image) {
        ShowSizeLabel(IDC_VIDEO_ORIGINAL_SIZE, image->GetWidth(), image->GetHeight());
    }
    UpdateCustomSizeEnabling();
    UpdateScreenEnabling();
    UpdateSelectionCounts(m_scope);
}

bool CExportToVideoDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_VIDEO_SEPARATE:
        ReadControls();
        UpdateSeparateEnabling();
        return true;
    case IDC_VIDEO_SIZE_ORIGINAL:
    case IDC_VIDEO_SIZE_SCREEN:
    case IDC_VIDEO_SIZE_OTHER:
    case IDC_VIDEO_RATE_DEFAULT:
    case IDC_VIDEO_RATE_CUSTOM:
        ReadControls();
        UpdateCustomSizeEnabling();
        return true;
    case IDC_VIDEO_MP4:
    case IDC_VIDEO_WMV:
    case IDC_VIDEO_AVI:
    case IDC_VIDEO_COMPRESSION_YES:
    case IDC_VIDEO_COMPRESSION_NO:
        ReadControls();
        UpdateFormatControls();
        return true;
    default:
        return CQVBaseExportDialog::OnCommand(id);
    }
}

void CExportToVideoDlg::OnControlChanged(int id)
{
    // Changes made by OnInitDialog and WriteControls end here. Without this, filling a combo could
    // start a read of half-filled controls and overwrite members just loaded.
    if (m_updating || !IsInitialised())
        return;
    switch (id) {
    case IDC_EXPORT_SOURCE:
        OnSourceChanged();
        break;
    case IDC_VIDEO_SEPARATE_LEVEL:
        if (auto* combo = Item<QComboBox>(IDC_VIDEO_SEPARATE_LEVEL); combo && combo->currentIndex() >= 0)
            m_separateLevel = combo->currentData().toInt();
        break;
    case IDC_VIDEO_CODEC:
        if (auto* combo = Item<QComboBox>(IDC_VIDEO_CODEC); combo && combo->currentIndex() >= 0)
            m_codec = combo->currentData().toInt();
        break;
    default:
        break;
    }
}

// Nothing is stored until the rate, quality and size have passed, so a rejected value leaves the
// dialog open and the settings untouched.
void CExportToVideoDlg::OnOK()
{
    ReadControls();
    // The rate is checked only if the custom rate is chosen; a leftover 0 in the disabled field
    // does not block the export.
    if (m_rateKind == 1 && (m_customFps < 1 || m_customFps > kMaxFps)) {
        ShowErrorMessage(QStringLiteral("Enter an integer between 1 and 300."));
        return;
    }
    if (m_quality > kMaxQuality) {
        ShowErrorMessage(QStringLiteral("Enter an integer between 0 and 100."));
        return;
    }
    if (!CheckSize(m_sizeKind, m_customWidth, m_customHeight))
        return;
    const bool writable = PrepareDestination(m_destination);
    SetDlgItemText(IDC_VIDEO_FOLDER, m_destination);

    settings::GetSettingsManager().SetLastSaveFolder(m_destination);
    settings::ExportVideo& section = ExportSection<settings::ExportVideo>();
    if (!m_fixedSource) {
        section.SetTarget(m_scope);
        section.SetVideoSize(m_sizeKind);
    } else if (section.videoSize != 1) {
        section.SetVideoSize(m_sizeKind);
    }
    section.SetExportFrame(m_exportFrame != 0);
    // With the default rate chosen the stored custom rate stays, ready for the next time it is
    // wanted.
    if (m_rateKind == 1)
        section.SetCustomFPS(std::int32_t(m_customFps));
    section.SetNoCompression(m_noCompression != 0);
    section.SetSeparateFiles(m_separateFiles != 0);
    section.SetSeparateFilesTarget(m_separateLevel);
    section.SetVideoFormat(m_videoFormat);
    section.SetUseDefaultFPS(m_rateKind == 0);
    section.SetExportOverlayType(m_overlay);
    section.SetCustomVideoSizeX(m_customWidth);
    section.SetCustomVideoSizeY(m_customHeight);
    section.SetExportAnnotations(m_annotations != 0);
    section.SetFileNamePrefix(m_prefix);
    section.SetQuality(m_quality);
    section.SetMp4Codec(m_codec);
    settings::GetSettingsManager().Save();
    // An unwritable folder keeps the dialog open, although the options have been saved by then.
    if (writable)
        EndDialog(IDOK);
}
