/*
 * Holds what the export dialogs share: choosing the scope of the source, counting what it covers,
 * and checking size and destination. SourceObject is the starting point: the scope list offers
 * levels from that object upwards, and the counts climb from it to the chosen level. `m_scope` is
 * the shared state, so a derived dialog sets it before FillSourceCombo, which may correct it, and
 * only then fills the separate levels and counts. Helpers that look up a control return quietly
 * when a dialog lacks it.
 */
#include "export/ui/ExportDialogBase.h"

#include "export/ui/ExportDialogSettings.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/ImageObject.h"
#include "platform/ui/OptionPageRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/CommonExport.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>

namespace {

// The largest side an export writes, in pixels.
constexpr unsigned kMaxExportSide = 10000;

struct Counts {
    std::uint64_t studies = 0, series = 0, files = 0;
};

std::uint64_t FilesOf(const std::vector<CDicomSeries*>& series)
{
    std::uint64_t files = 0;
    for (const CDicomSeries* s : series)
        files += s->GetChildCount();
    return files;
}

// The node itself or its nearest ancestor of that level. A node above an
// image (the browser's series or study) counts its own level, where the
// leaf-only upward steps of the tree would answer nothing.
template <class Level> Level* LevelOf(CCollectionObject* node, CollectionObjectType type)
{
    for (; node; node = node->GetParent())
        if (node->GetType() == type)
            return static_cast<Level*>(node);
    return nullptr;
}

// Scopes 0 to 4 are image, series, study, patient and the whole container. For scope 2, an image
// whose study has series of 10, 20 and 5 files gives 1 study, 3 series and 35 files. When the node
// has no ancestor of the wanted level, the fixed counts beside each case are used.
Counts CountScope(int scope, CCollectionObject* object)
{
    if (!object)
        return {};
    switch (scope) {
    case 0:
        return {1, 1, 1};
    case 1:
        if (CDicomSeries* series = LevelOf<CDicomSeries>(object, CollectionTypeSeries))
            return {1, 1, series->GetChildCount()};
        return {1, 1, 1};
    case 2:
        if (CDicomStudy* study = LevelOf<CDicomStudy>(object, CollectionTypeStudy))
            return {1, study->GetChildCount(), FilesOf(CollectSeries(study))};
        return {1, 1, 0};
    case 3:
        if (CDicomPatient* patient = LevelOf<CDicomPatient>(object, CollectionTypePatient)) {
            const std::vector<CDicomSeries*> series = CollectSeries(patient);
            return {patient->GetChildCount(), series.size(), FilesOf(series)};
        }
        return {1, 0, 0};
    case 4:
        if (CDicomContainer* container = LevelOf<CDicomContainer>(object, CollectionTypeContainer)) {
            Counts counts;
            // Studies are added up patient by patient, since the series list gathered below does
            // not tell how many studies it spans.
            for (const auto& patient : container->GetPatients())
                counts.studies += patient->GetChildCount();
            const std::vector<CDicomSeries*> series = CollectSeries(container);
            counts.series = series.size();
            counts.files = FilesOf(series);
            return counts;
        }
        return {};
    default:
        return {};
    }
}

std::optional<QString> QtFolderPicker(const QString& title, const QString& start, QWidget* parent)
{
    QString folder = QFileDialog::getExistingDirectory(parent, title, start);
    // An empty path means the user cancelled, which must not be mistaken for a chosen folder.
    if (folder.isEmpty())
        return std::nullopt;
    AddTrailingBackslash(folder);
    return folder;
}

} // namespace

CQVBaseExportDialog::CQVBaseExportDialog(int templateId, const ContainerAndObject& source, QWidget* parent)
    : CQVExpandableDialog(templateId, parent), m_source(source)
{
}

CQVBaseExportDialog::~CQVBaseExportDialog() = default;

CCollectionObject* CQVBaseExportDialog::SourceObject() const
{
    // Under a container root the selected object is the source; with another root, the root itself
    // is exported. Either may be null.
    if (m_source.root && m_source.root->GetType() == CollectionTypeContainer)
        return m_source.object;
    return m_source.root;
}

CImageObject* CQVBaseExportDialog::SourceImage() const
{
    // Null when the source is missing or is not an image, for example a series; callers must
    // check.
    return dynamic_cast<CImageObject*>(SourceObject());
}

QString CQVBaseExportDialog::SizeLabelText(unsigned width, unsigned height, bool px)
{
    // An unknown size clears the label rather than showing a zero.
    if (width == 0 || height == 0)
        return QString();
    return px ? QStringLiteral("( %1 x %2 ) px").arg(width).arg(height)
              : QStringLiteral("( %1 x %2 )").arg(width).arg(height);
}

// A folder-naming action that is already set is kept. With neither that nor an export options
// page, the button is disabled.
bool CQVBaseExportDialog::OnInitDialog()
{
    // "Folder naming..." opens the Options at the export page, once the
    // program has installed the dialog.
    if (!m_folderNaming && CanOpenOptionsPage(kOptionPageExport))
        m_folderNaming = [](QWidget* parent) { OpenOptionsDialog(parent, kOptionPageExport); };
    m_openExplorer = ExportSection<settings::CommonExport>().openFileExplorerAfterExport ? 1 : 0;
    ShowDlgItem(IDC_EXPORT_SOURCE, !m_fixedSource);
    ShowDlgItem(IDC_EXPORT_SOURCE_LABEL, !m_fixedSource);
    EnableDlgItem(IDC_EXPORT_FOLDER_NAMING, bool(m_folderNaming));
    CheckDlgButton(IDC_EXPORT_OPEN_EXPLORER, m_openExplorer != 0);
    return CQVExpandableDialog::OnInitDialog();
}

bool CQVBaseExportDialog::OnCommand(int id)
{
    switch (id) {
    case IDC_EXPORT_OPEN_EXPLORER:
        OnOpenExplorerClicked();
        return true;
    case IDC_EXPORT_FOLDER_NAMING:
        OnFolderNaming();
        return true;
    default:
        return CQVExpandableDialog::OnCommand(id);
    }
}

void CQVBaseExportDialog::OnOpenExplorerClicked()
{
    // Stored at once: the choice holds whether the dialog ends with OK or Cancel.
    m_openExplorer = IsDlgButtonChecked(IDC_EXPORT_OPEN_EXPLORER) ? 1 : 0;
    ExportSection<settings::CommonExport>().SetOpenFileExplorerAfterExport(m_openExplorer == 1);
}

void CQVBaseExportDialog::OnFolderNaming()
{
    if (m_folderNaming)
        m_folderNaming(this);
}

void CQVBaseExportDialog::FillSourceCombo()
{
    auto* combo = Item<QComboBox>(IDC_EXPORT_SOURCE);
    CCollectionObject* object = SourceObject();
    if (!combo || !object)
        return;
    combo->blockSignals(true);
    combo->clear();
    const unsigned texts[] = {IDS_CINE_CURRENT_IMAGE, IDS_CINE_CURRENT_SERIES, IDS_CINE_CURRENT_STUDY,
                              IDS_CINE_CURRENT_PATIENT, IDS_CINE_ALL_PATIENTS};
    // An object of type CollectionTypeCommonImage + 2 passes for scopes 2, 3 and 4, so its first
    // item carries scope 2.
    const int type = object->GetType();
    // Scope s is offered while the object's type code is at most 5 + s.
    for (int scope = 0; scope < 5; ++scope)
        if (type <= CollectionTypeCommonImage + scope)
            combo->addItem(LoadResString(texts[scope]), scope);
    // The item that carries the scope; the items start at the object's own
    // level, so an index would pick the wrong one for anything above an image.
    const int index = combo->findData(m_scope);
    // A scope that is not offered falls back to the first item, and `m_scope` is then read back so
    // that member and list agree. In an empty list the index stays -1 and `m_scope` is kept.
    combo->setCurrentIndex(index >= 0 ? index : 0);
    if (combo->currentIndex() >= 0)
        m_scope = combo->currentData().toInt();
    combo->blockSignals(false);
}

bool CQVBaseExportDialog::ReadSourceCombo()
{
    auto* combo = Item<QComboBox>(IDC_EXPORT_SOURCE);
    if (!combo || combo->currentIndex() < 0)
        return false;
    // The scope comes from the item's data because the index is shifted when lower scopes are left
    // out.
    m_scope = combo->currentData().toInt();
    return true;
}

// The edit is the hub: moving the spin box or slider writes the edit's text, and the text change
// then sets both of them.
void CQVBaseExportDialog::BindQuality(int editId, int spinId, int sliderId, int minimum)
{
    auto* edit = Item<QLineEdit>(editId);
    auto* spin = Item<QSpinBox>(spinId);
    auto* slider = Item<QSlider>(sliderId);
    if (!edit || !spin || !slider)
        return;
    // Set before the connections are made, so that a value pushed up by the new minimum does not
    // overwrite the edit's text.
    spin->setRange(minimum, 100);
    slider->setRange(minimum, 100);
    // Each of the three shows the value the user moved in another.
    connect(edit, &QLineEdit::textChanged, this, [spin, slider](const QString& text) {
        // Typed 150 counts as 100, and text that is no number as 0; the two controls then raise
        // anything below `minimum` to it. The edit keeps what was typed.
        const int value = std::clamp(text.toInt(), 0, 100);
        // Without the blockers both controls would write back into the edit while the user is
        // typing.
        const QSignalBlocker quietSpin(spin), quietSlider(slider);
        spin->setValue(value);
        slider->setValue(value);
    });
    auto show = [edit](int value) { edit->setText(QString::number(value)); };
    connect(spin, &QSpinBox::valueChanged, this, show);
    connect(slider, &QSlider::valueChanged, this, show);
}

void CQVBaseExportDialog::FillSeparateLevels(int comboId, int& level)
{
    auto* combo = Item<QComboBox>(comboId);
    if (!combo)
        return;
    // Refilling must not reach the dialog as a user's choice.
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->setEnabled(m_scope != 0);
    const unsigned texts[] = {IDS_SCOPE_IMAGE, IDS_SCOPE_SERIES, IDS_SCOPE_STUDY, IDS_SCOPE_PATIENT};
    // Only levels below the scope can separate its files: scope 3 offers image, series and study,
    // and scope 0 offers nothing, so the list is disabled.
    for (int offered = 0; offered < std::min(m_scope, 4); ++offered)
        combo->addItem(LoadResString(texts[offered]), offered);
    // Brings a stored level into the offered range: scope 1 leaves only 0, and at scope 2 a level
    // of 3 becomes 1. At scope 0 the level is left alone.
    if (m_scope == 1)
        level = 0;
    else if (m_scope >= 2 && m_scope <= 4 && (level < 0 || level >= m_scope))
        level = 1;
    if (combo->count() > 0)
        combo->setCurrentIndex(combo->findData(level));
}

void CQVBaseExportDialog::UpdateSelectionCounts(int scope)
{
    const Counts counts = CountScope(scope, SourceObject());
    // Dialogs may leave out some of these labels, so each is tested before it is written.
    if (GetDlgItem(IDC_EXPORT_STUDY_COUNT))
        SetDlgItemText(IDC_EXPORT_STUDY_COUNT, QStringLiteral("Studies: %1").arg(counts.studies));
    if (GetDlgItem(IDC_EXPORT_SERIES_COUNT))
        SetDlgItemText(IDC_EXPORT_SERIES_COUNT, QStringLiteral("Series: %1").arg(counts.series));
    if (GetDlgItem(IDC_EXPORT_FILE_COUNT))
        SetDlgItemText(IDC_EXPORT_FILE_COUNT, QStringLiteral("Files: %1").arg(counts.files));
}

void CQVBaseExportDialog::ShowSizeLabel(int controlId, unsigned width, unsigned height, bool px)
{
    if (GetDlgItem(controlId))
        SetDlgItemText(controlId, SizeLabelText(width, height, px));
}

void CQVBaseExportDialog::InstallFolderBrowse(int editId)
{
    auto* edit = Item<QLineEdit>(editId);
    if (!edit)
        return;
    QAction* browse = edit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setToolTip(LoadResString(IDS_SELECT_FOLDER));
    connect(browse, &QAction::triggered, this, [this, edit] {
        // Chosen at the click, so a picker set after this call is still used; Qt's folder dialog
        // is the fallback. Cancelling leaves the text unchanged.
        const FolderPicker picker = m_folderPicker ? m_folderPicker : FolderPicker(QtFolderPicker);
        if (const std::optional<QString> folder = picker(LoadResString(IDS_SELECT_FOLDER), edit->text(), this))
            edit->setText(*folder);
    });
}

void CQVBaseExportDialog::AcceptDigitsOnly(std::initializer_list<int> ids)
{
    // Empty text matches too, so a field can be cleared; EditNumber reads it as 0.
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    for (int id : ids)
        if (auto* edit = Item<QLineEdit>(id))
            edit->setValidator(new QRegularExpressionValidator(digits, edit));
}

// Kind 0 is the image's own size and kind 2 the custom one; other kinds pass unchecked. A side of
// exactly 10000 is still accepted. On false the user has already seen the message.
bool CQVBaseExportDialog::CheckSize(int sizeKind, unsigned customWidth, unsigned customHeight) const
{
    if (sizeKind == 0) {
        // A source that is not a single image has no size to test here and passes.
        if (const CImageObject* image = SourceImage();
            image && (image->GetWidth() > kMaxExportSide || image->GetHeight() > kMaxExportSide)) {
            ShowErrorMessageRes(IDS_SIZE_TOO_BIG);
            return false;
        }
    } else if (sizeKind == 2) {
        if (customWidth > kMaxExportSide || customHeight > kMaxExportSide) {
            ShowErrorMessageRes(IDS_SIZE_TOO_BIG);
            return false;
        }
        // A side of 0 would write an empty picture.
        if (customWidth == 0 || customHeight == 0) {
            ShowErrorMessageRes(IDS_SIZE_OUT_OF_RANGE);
            return false;
        }
    }
    return true;
}

// Changes `folder` in place, so the caller should show and store the result. It may create the
// folder on disk, and it reports failure to the user itself.
bool CQVBaseExportDialog::PrepareDestination(QString& folder) const
{
    folder = folder.trimmed();
    AddTrailingBackslash(folder);
    // A failed creation is caught by the write test.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        CreateFolder(folder);
    // An empty path is refused without a write test.
    if (!folder.isEmpty() && IsFolderWritable(folder))
        return true;
    ShowErrorMessageRes(IDS_WRITE_PERMISSION);
    return false;
}

void CQVBaseExportDialog::DefaultCustomSize(unsigned& width, unsigned& height) const
{
    // One missing side replaces both, which keeps the image's proportions: 800 x 0 for a 512 x 512
    // image becomes 512 x 512. A source that is not an image leaves the values as they are.
    if (!SourceObject() || (width != 0 && height != 0))
        return;
    if (const CImageObject* image = SourceImage()) {
        width = image->GetWidth();
        height = image->GetHeight();
    }
}

std::optional<ExportDialogView> CQVBaseExportDialog::ActiveView() const
{
    // Calling an empty std::function would throw.
    if (!m_activeView)
        return std::nullopt;
    return m_activeView();
}

unsigned CQVBaseExportDialog::EditNumber(int id) const
{
    bool ok = false;
    const qulonglong value = GetDlgItemText(id).trimmed().toULongLong(&ok);
    // Larger numbers are capped instead of wrapped: 5000000000 becomes 4294967295, which CheckSize
    // rejects as too big, where plain truncation would give 705032704. Empty or unreadable text
    // gives 0.
    return ok ? unsigned(std::min<qulonglong>(value, 0xFFFFFFFFu)) : 0;
}

void CQVBaseExportDialog::SetEditNumber(int id, unsigned value)
{
    SetDlgItemText(id, QString::number(value));
}

void CQVBaseExportDialog::EnableItems(std::initializer_list<int> ids, bool enable)
{
    for (int id : ids)
        EnableDlgItem(id, enable);
}
