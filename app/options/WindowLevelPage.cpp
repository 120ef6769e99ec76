/*
 * Edits the default window/level mode, the custom window and the list of named presets. The
 * presets are copied into m_model as text; adding, changing and deleting work on that copy, and
 * the settings stay untouched until OnOK. OnOK turns the rows back into presets, replaces the
 * stored list if it differs, and then handles mode and custom window separately, since only those
 * are applied to the open documents. m_model exists from OnInitDialog on, and methods that can run
 * without it test for null.
 */
#include "app/options/WindowLevelPage.h"

#include "app/options/OptionBroadcast.h"
#include "app/options/OptionControls.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/ViewerDialogs.h"
#include "foundation/ui/BaseListCtrl.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QStandardItemModel>

namespace {

// The header labels and AppendRow's items follow this order, so a change here has to be made in
// those places too.
enum Column { ColumnName = 0, ColumnLevel = 1, ColumnWidth = 2 };

// A cell's whole text as an integer; nullopt when it is not one.
std::optional<int> CellInteger(const QStandardItemModel* model, int row, int column)
{
    // Unlike LeadingInteger, this refuses trailing text: "12a" gives nullopt here and 12 there. A
    // missing item also leaves ok false.
    bool ok = false;
    const int value = model->item(row, column) ? model->item(row, column)->text().trimmed().toInt(&ok) : 0;
    return ok ? std::optional<int>(value) : std::nullopt;
}

// An edit's integer: leading sign and digits; nothing readable gives 0.
int LeadingInteger(const QString& text)
{
    const QString t = text.trimmed();
    int end = (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) ? 1 : 0;
    while (end < t.size() && t[end].isDigit())
        ++end;
    bool ok = false;
    // At most ten characters are read, the sign included, so the 64-bit conversion cannot
    // overflow. The clamp handles values beyond int: "9999999999" becomes INT_MAX. A lone "-"
    // fails to convert and gives 0.
    const qlonglong value = t.left(std::min<int>(end, 10)).toLongLong(&ok);
    return ok ? int(std::clamp<qlonglong>(value, INT_MIN, INT_MAX)) : 0;
}

} // namespace

CWindowLevelPage::CWindowLevelPage() : COptionPage(RegisterOptionControlKinds(IDD_OPTIONS_WINDOW_LEVEL)) {}

bool CWindowLevelPage::OnInitDialog()
{
    // Only the level accepts a minus sign, since it may be negative and a width may not.
    if (auto* level = Item<CQVMaskedEdit>(IDC_CUSTOM_LEVEL))
        level->SetValidChars(QStringLiteral("-1234567890"));
    if (auto* width = Item<CQVMaskedEdit>(IDC_CUSTOM_WIDTH))
        width->SetValidChars(QStringLiteral("1234567890"));
    const struct {
        int id;
        const char* icon;
        const char* tip;
    } buttons[] = {{IDC_PRESET_ADD, "list-add", "Add"},
                   {IDC_PRESET_DELETE, "list-remove", "Delete"},
                   {IDC_PRESET_CHANGE, "document-edit", "Change"}};
    for (const auto& b : buttons)
        if (auto* button = Item<QAbstractButton>(b.id)) {
            const QIcon icon = QIcon::fromTheme(QLatin1String(b.icon));
            // When the icon theme lacks the icon, the button keeps its text; otherwise it would be
            // blank.
            if (!icon.isNull()) {
                button->setIcon(icon);
                button->setText(QString());
            }
            button->setToolTip(QLatin1String(b.tip));
        }

    const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    if (auto* mode = Item<QComboBox>(IDC_DEFAULT_WL)) {
        mode->addItems({QStringLiteral("Default"), QStringLiteral("Full dynamic"), QStringLiteral("Custom")});
        // The stored mode is used directly as the list position, so the order of these entries
        // must not change without the setting's values.
        mode->setCurrentIndex(levels->defaultWL);
    }
    SetDlgItemText(IDC_CUSTOM_LEVEL, QString::number(levels->customWindow.center));
    SetDlgItemText(IDC_CUSTOM_WIDTH, QString::number(levels->customWindow.width));

    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Level"), QStringLiteral("Width")});
    if (auto* list = Item<CBaseListCtrl>(IDC_PRESET_LIST)) {
        list->SetSortable(false);
        list->setModel(m_model);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // A list 404 wide leaves 400, which gives Name 200 and Level 100.
        const int width = list->width() - 4;
        list->header()->resizeSection(ColumnName, width / 2);
        list->header()->resizeSection(ColumnLevel, width / 4);
        // Connected after setModel, because that call gives the view a new selection model and a
        // connection to the earlier one would be lost.
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { EnableDependentControls(); });
        connect(list, &QAbstractItemView::doubleClicked, this, [this] { OnChange(); });
    }
    for (const auto& preset : levels->presets)
        AppendRow(preset->name, QString::number(preset->center), QString::number(preset->width));
    // Needed even without a selection, so that Change and Delete start disabled.
    EnableDependentControls();
    return true;
}

void CWindowLevelPage::AppendRow(const QString& name, const QString& level, const QString& width)
{
    if (!m_model)
        return;
    QList<QStandardItem*> row{new QStandardItem(name), new QStandardItem(level), new QStandardItem(width)};
    m_model->appendRow(row);
}

int CWindowLevelPage::RowCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

// Answers -1 when there is no list, no model or no selection; callers test for a negative row.
int CWindowLevelPage::SelectedRow() const
{
    const auto* list = Item<CBaseListCtrl>(IDC_PRESET_LIST);
    return list && m_model ? GetFirstSelectedItem(list) : -1;
}

// A row outside the model, such as -1, just clears the selection, which OnDelete relies on when
// the list becomes empty.
void CWindowLevelPage::SelectRow(int row)
{
    auto* list = Item<CBaseListCtrl>(IDC_PRESET_LIST);
    if (!list || !m_model)
        return;
    list->clearSelection();
    if (row >= 0 && row < m_model->rowCount()) {
        const QModelIndex index = m_model->index(row, 0);
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list->setFocus();
    }
    EnableDependentControls();
}

// Reads the current selection and mode afresh, so it can be called after any change to either. The
// level and width edits are usable only in custom mode.
void CWindowLevelPage::EnableDependentControls()
{
    const bool selected = SelectedRow() >= 0;
    EnableDlgItem(IDC_PRESET_CHANGE, selected);
    EnableDlgItem(IDC_PRESET_DELETE, selected);
    const auto* mode = Item<QComboBox>(IDC_DEFAULT_WL);
    const bool custom = mode && mode->currentIndex() == settings::CustomWindowLevels::ModeCustom;
    for (int id : {IDC_CUSTOM_LEVEL_LABEL, IDC_CUSTOM_LEVEL, IDC_CUSTOM_WIDTH_LABEL, IDC_CUSTOM_WIDTH})
        EnableDlgItem(id, custom);
}

bool CWindowLevelPage::OnCommand(int id)
{
    switch (id) {
    case IDC_PRESET_ADD:
        OnAdd();
        return true;
    case IDC_PRESET_DELETE:
        OnDelete();
        return true;
    case IDC_PRESET_CHANGE:
        OnChange();
        return true;
    default:
        return false;
    }
}

void CWindowLevelPage::OnControlChanged(int id)
{
    if (id == IDC_DEFAULT_WL)
        EnableDependentControls();
    if (id == IDC_DEFAULT_WL || id == IDC_CUSTOM_LEVEL || id == IDC_CUSTOM_WIDTH)
        SetModified();
}

// The row must already exist. The model owns the new items and deletes those they replace, so
// pointers to a row's items must not be kept across this call.
void CWindowLevelPage::SetRow(int row, const QString& name, int level, int width)
{
    m_model->setItem(row, ColumnName, new QStandardItem(name));
    m_model->setItem(row, ColumnLevel, new QStandardItem(QString::number(level)));
    m_model->setItem(row, ColumnWidth, new QStandardItem(QString::number(width)));
}

void CWindowLevelPage::OnAdd()
{
    CCustomWindowLevelPresetDlg dialog(this);
    // A new preset starts as an empty name with level 0 and width 1.
    dialog.name.clear();
    dialog.centre = 0;
    dialog.width = 1;
    if (dialog.DoModal() == IDOK) {
        // An empty row goes in first so that SetRow has a row to fill.
        m_model->appendRow(QList<QStandardItem*>{new QStandardItem, new QStandardItem, new QStandardItem});
        SetRow(m_model->rowCount() - 1, dialog.name, dialog.centre, dialog.width);
        SelectRow(m_model->rowCount() - 1);
        SetModified();
    }
    EnableDependentControls();
}

// Also runs on a double click, so it checks the selection itself instead of relying on the button
// being disabled.
void CWindowLevelPage::OnChange()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    CCustomWindowLevelPresetDlg dialog(this);
    dialog.name = m_model->item(row, ColumnName)->text();
    dialog.centre = LeadingInteger(m_model->item(row, ColumnLevel)->text());
    dialog.width = LeadingInteger(m_model->item(row, ColumnWidth)->text());
    dialog.editMode = true;
    if (dialog.DoModal() == IDOK) {
        SetRow(row, dialog.name, dialog.centre, dialog.width);
        SelectRow(row);
        SetModified();
    }
    EnableDependentControls();
}

void CWindowLevelPage::OnDelete()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    m_model->removeRow(row);
    // The row that moved up is selected, or the new last one. Deleting row 2 of three leaves two
    // rows, so row 1 is selected; deleting the only row asks for -1 and selects nothing.
    SelectRow(row < m_model->rowCount() ? row : row - 1);
    // Any change of the list is one to write, the last row's removal too.
    SetModified();
}

void CWindowLevelPage::OnOK()
{
    settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    // The list is the whole preset list now: emptying it is a change to
    // write, or the presets would come back at the next start.
    std::vector<settings::WindowLevelPreset> rows;
    for (int row = 0; row < RowCount(); ++row) {
        const QString name = m_model->item(row, ColumnName)->text();
        const std::optional<int> width = CellInteger(m_model, row, ColumnWidth);
        // Rows without a name or with an unreadable or negative width are dropped; a width of 0
        // passes. An unreadable level does not drop the row but becomes 0.
        if (name.isEmpty() || !width || *width < 0)
            continue;
        // The preset takes width before level, the reverse of the columns: a row with level 40 and
        // width 400 becomes {name, 400, 40}.
        rows.push_back({name, *width, CellInteger(m_model, row, ColumnLevel).value_or(0)});
    }
    // The settings hold the presets through pointers. They are copied into values so that the
    // comparison looks at contents and order, not at addresses.
    std::vector<settings::WindowLevelPreset> stored;
    for (const auto& preset : levels->presets)
        stored.push_back(*preset);
    if (rows != stored) {
        levels->RemoveAll();
        for (const settings::WindowLevelPreset& preset : rows)
            levels->Append(preset);
        levels->modified = true;
    }

    bool changed = false;
    const auto* mode = Item<QComboBox>(IDC_DEFAULT_WL);
    // A list without a selection has index -1 and leaves the stored mode alone.
    if (mode && mode->currentIndex() >= 0 && mode->currentIndex() != levels->defaultWL) {
        levels->SetDefaultWL(mode->currentIndex());
        changed = true;
    }
    const int centre = LeadingInteger(GetDlgItemText(IDC_CUSTOM_LEVEL));
    // An empty, zero or unreadable width becomes 1, so the custom window never gets a width below
    // 1.
    const int width = std::max(1, LeadingInteger(GetDlgItemText(IDC_CUSTOM_WIDTH)));
    if (centre != levels->customWindow.center || width != levels->customWindow.width) {
        levels->SetCustomWindow({QString(), width, centre});
        changed = true;
    }
    // Reapplying the default window is left out when only presets changed, so the open series are
    // not touched for that.
    if (changed)
        ForEveryDocument([](CQuorvantisDoc* document) { document->ApplyDefaultWindowLevelToSeries(); });
}
