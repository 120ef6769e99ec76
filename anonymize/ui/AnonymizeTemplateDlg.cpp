/*
 * Edits one stored template through its controls, which serve as the working copy. Opening looks
 * the template up by its key and fills the rule list and the flag boxes; adding, editing and
 * deleting change list rows only. The template in the store is overwritten when OK or "Save As"
 * reads the controls back, so Cancel has no rule changes to undo. The template is looked up by key
 * again at each of these steps instead of being held by pointer.
 */
#include "anonymize/ui/AnonymizeTemplateDlg.h"

#include "anonymize/ui/NewAnonymizeTemplateDlg.h"
#include "export/ui/TagValueListEditor.h"
#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "objects/DicomTagTree.h"
#include "resources/ResourceIds.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <dcmtk/dcmdata/dctag.h>

#include <QTreeWidget>

namespace {

// The six check boxes, in the order of the template's flags.
constexpr int kFlagBoxes[] = {IDC_ANON_APPLY_DEFAULT, IDC_ANON_NEW_UIDS,       IDC_ANON_CLEAR_PRIVATE,
                              IDC_ANON_CLEAR_CURVES,  IDC_ANON_CLEAR_OVERLAYS, IDC_ANON_CLEAR_DATES};

// The order must match the header labels given to PrepareList, as rules are read back from the
// cell texts by these indexes.
enum Column { TagColumn = 0, DescriptionColumn, OperationColumn, ValueColumn };

settings::CAnonymizeTemplateStore* Store()
{
    return settings::GetSettingsManager().GetTemplateStore();
}

} // namespace

CAnonymizeTemplateDlg::CAnonymizeTemplateDlg(const QString& templateName, int mode, QWidget* parent)
    : CQVDialog(IDD_ANONYMIZE_TEMPLATE, parent), m_templateName(templateName), m_mode(mode)
{
}

QTreeWidget* CAnonymizeTemplateDlg::List() const
{
    return Item<QTreeWidget>(IDC_ANON_RULES);
}

// Turns the shown text back into its number by comparing it with the text of each known operation,
// so display and reading cannot drift apart. An empty cell gives NoOperation.
std::int32_t CAnonymizeTemplateDlg::ParseOperation(const QString& text)
{
    for (std::int32_t operation : {settings::Delete, settings::Change, settings::InsertChange})
        if (text == settings::AnonymizeOperationText(operation))
            return operation;
    return settings::NoOperation;
}

bool CAnonymizeTemplateDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    if (QTreeWidget* tree = List()) {
        CTagValueListEditor::PrepareList(tree,
                                         {LoadResString(IDS_DUMP_GROUP_ELEMENT), LoadResString(IDS_DUMP_DESCRIPTION),
                                          QStringLiteral("Operation"), QStringLiteral("New value")});
        tree->headerItem()->setTextAlignment(OperationColumn, Qt::AlignCenter);
        connect(tree, &QTreeWidget::itemSelectionChanged, this, &CAnonymizeTemplateDlg::UpdateRowButtons);
        // A double click takes the same path as the Edit button.
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { OnEditTag(); });
    }
    // Without a store, or with a key it does not hold, the list stays empty and the boxes stay as
    // they are.
    if (const settings::CAnonymizeTemplate* tmpl = Store() ? Store()->Find(m_templateName) : nullptr)
        LoadTemplate(*tmpl);
    UpdateRowButtons();
    return true;
}

void CAnonymizeTemplateDlg::LoadTemplate(const settings::CAnonymizeTemplate& tmpl)
{
    // The title shows the template's own name; the editor keeps working on
    // its key, which another template (or "Default") may bear as its name.
    setWindowTitle(QStringLiteral("Anonymize template: %1").arg(tmpl.name));
    // These values must stand in the same order as kFlagBoxes, since the loop pairs them by index.
    const bool flags[] = {tmpl.applyDefaultTemplate, tmpl.generateNewInstanceUIDs, tmpl.clearPrivateTags,
                          tmpl.clearCurveData,       tmpl.clearOverlays,           tmpl.clearTimesDates};
    for (std::size_t i = 0; i < std::size(kFlagBoxes); ++i)
        CheckDlgButton(kFlagBoxes[i], flags[i]);
    if (QTreeWidget* tree = List()) {
        tree->clear();
        for (const settings::AnonymizeRule& rule : tmpl.rules)
            SetRow(tree->topLevelItemCount(), rule.tag, rule.operation, rule.value);
    }
    UpdateRowButtons();
}

// Replaces the whole rule list with the rows in their shown order, so a row deleted in the list
// disappears from the template too. The description column is not read, as SetRow derives it from
// the tag.
void CAnonymizeTemplateDlg::StoreTemplate(settings::CAnonymizeTemplate& tmpl) const
{
    std::vector<settings::AnonymizeRule> rules;
    if (QTreeWidget* tree = List())
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = tree->topLevelItem(i);
            // A row whose tag text does not parse is left out of the stored rules.
            if (const std::optional<settings::TagKey> tag = CTagValueListEditor::ParseTagText(row->text(TagColumn)))
                rules.push_back({ParseOperation(row->text(OperationColumn)), row->text(ValueColumn), *tag});
        }
    tmpl.rules = std::move(rules);
    tmpl.modified = true;
    tmpl.SetApplyDefaultTemplate(IsDlgButtonChecked(IDC_ANON_APPLY_DEFAULT));
    tmpl.SetGenerateNewInstanceUIDs(IsDlgButtonChecked(IDC_ANON_NEW_UIDS));
    tmpl.SetClearPrivateTags(IsDlgButtonChecked(IDC_ANON_CLEAR_PRIVATE));
    tmpl.SetClearCurveData(IsDlgButtonChecked(IDC_ANON_CLEAR_CURVES));
    tmpl.SetClearOverlays(IsDlgButtonChecked(IDC_ANON_CLEAR_OVERLAYS));
    tmpl.SetClearTimesDates(IsDlgButtonChecked(IDC_ANON_CLEAR_DATES));
}

void CAnonymizeTemplateDlg::SetRow(int row, settings::TagKey tag, std::int32_t operation, const QString& value)
{
    QTreeWidget* tree = List();
    if (!tree)
        return;
    // A row index past the end finds no item, so a new one is appended. Callers pass at most the
    // current row count: with three rows, 0 to 2 update a row and 3 adds the fourth.
    QTreeWidgetItem* item = tree->topLevelItem(row);
    if (!item) {
        item = new QTreeWidgetItem(tree);
        item->setTextAlignment(TagColumn, Qt::AlignCenter);
        item->setTextAlignment(OperationColumn, Qt::AlignCenter);
    }
    item->setText(TagColumn, CTagValueListEditor::TagText(tag));
    item->setText(DescriptionColumn, GetTagDescription(DcmTag(tag.group, tag.element)));
    // The range runs from 0 (InsertChange) to 3 (NoOperation). A stored value outside it, such as
    // 7, shows an empty cell, which ParseOperation reads back as 3 when the template is stored.
    const bool known = operation >= settings::InsertChange && operation <= settings::NoOperation;
    item->setText(OperationColumn, known ? settings::AnonymizeOperationText(operation) : QString());
    item->setText(ValueColumn, value);
}

void CAnonymizeTemplateDlg::UpdateRowButtons()
{
    QTreeWidget* tree = List();
    const bool selected = tree && !tree->selectedItems().isEmpty();
    EnableDlgItem(IDC_ANON_RULE_EDIT, selected);
    EnableDlgItem(IDC_ANON_RULE_DELETE, selected);
}

bool CAnonymizeTemplateDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_ANON_RULE_ADD:
        OnAddTag();
        return true;
    case IDC_ANON_RULE_EDIT:
        OnEditTag();
        return true;
    case IDC_ANON_RULE_DELETE:
        OnDeleteTag();
        return true;
    case IDC_ANON_SAVE_AS:
        OnSaveAs();
        return true;
    default:
        break;
    }
    // The box holds its own state until StoreTemplate reads it; here the click only marks the
    // template as changed, so that Cancel asks first.
    for (int box : kFlagBoxes)
        if (box == id) {
            m_modified = true;
            return true;
        }
    return CQVDialog::OnCommand(id);
}

void CAnonymizeTemplateDlg::OnAddTag()
{
    QTreeWidget* tree = List();
    if (!tree)
        return;
    CAnonymizeTagDlg dialog(false, true, QStringLiteral("Add anonymize tag"), this);
    dialog.SetTagPicker(m_picker);
    if (dialog.DoModal() != IDOK)
        return;
    const settings::TagKey tag = dialog.Tag();
    // A tag already listed is updated in its row, never listed twice.
    int row = -1;
    // Rows are compared by the text TagText makes, the same function SetRow fills the cell with,
    // so equal tags give equal texts.
    const QString text = CTagValueListEditor::TagText(tag);
    for (int i = 0; i < tree->topLevelItemCount() && row < 0; ++i)
        if (tree->topLevelItem(i)->text(TagColumn) == text)
            row = i;
    // No match: the row count as index makes SetRow append.
    if (row < 0)
        row = tree->topLevelItemCount();
    SetRow(row, tag, dialog.m_operation, dialog.m_value);
    CTagValueListEditor::SelectOnlyRow(tree, row);
    m_modified = true;
}

void CAnonymizeTemplateDlg::OnEditTag()
{
    QTreeWidget* tree = List();
    if (!tree || tree->selectedItems().isEmpty())
        return;
    // With several rows selected, the first one is edited, and it alone stays selected afterwards.
    const int row = CTagValueListEditor::FirstSelectedRow(tree);
    const QTreeWidgetItem* item = tree->topLevelItem(row);
    const QString text = item->text(TagColumn);
    CAnonymizeTagDlg dialog(true, true, QStringLiteral("Edit anonymize tag"), this);
    dialog.SetTagPicker(m_picker);
    // Cuts the four digits after the bracket and the four after the comma. From "(0010,0020)" the
    // positions are 1 and 6, which gives "0x0010" and "0x0020" for the dialog's fields.
    dialog.m_group = QStringLiteral("0x") + text.mid(text.indexOf(QLatin1Char('(')) + 1, 4);
    dialog.m_element = QStringLiteral("0x") + text.mid(text.indexOf(QLatin1Char(',')) + 1, 4);
    dialog.m_value = item->text(ValueColumn);
    dialog.m_operation = ParseOperation(item->text(OperationColumn));
    if (dialog.DoModal() != IDOK)
        return;
    SetRow(row, dialog.Tag(), dialog.m_operation, dialog.m_value);
    CTagValueListEditor::SelectOnlyRow(tree, row);
    m_modified = true;
}

void CAnonymizeTemplateDlg::OnDeleteTag()
{
    QTreeWidget* tree = List();
    if (!tree || tree->selectedItems().isEmpty())
        return;
    // Deleting a tree item also takes it out of its tree. selectedItems() returns a list of its
    // own, so the deletions do not disturb the loop over it.
    qDeleteAll(tree->selectedItems());
    tree->setFocus();
    m_modified = true;
    UpdateRowButtons();
}

void CAnonymizeTemplateDlg::OnSaveAs()
{
    CNewAnonymizeTemplate prompt(this);
    if (prompt.DoModal() != IDOK)
        return;
    // The prompt hands back only a name, so the template must already be in the store under it. If
    // it is not found, the editor goes on with the old template.
    settings::CAnonymizeTemplate* copy = Store() ? Store()->Find(prompt.m_name) : nullptr;
    if (!copy)
        return;
    // The copy is filled from the controls, so it gets the changes made so far. A template opened
    // for editing keeps its stored rules, because nothing is written to the previous key.
    StoreTemplate(*copy);
    const QString previous = m_templateName;
    m_templateName = prompt.m_name;
    setWindowTitle(QStringLiteral("Anonymize template: %1").arg(copy->name));
    // The template being created is replaced by the copy.
    if (m_mode == Creating)
        Store()->Remove(previous);
    m_mode = Creating;
}

void CAnonymizeTemplateDlg::OnOK()
{
    // A template that is no longer in the store is not created again; the dialog just closes.
    if (settings::CAnonymizeTemplate* tmpl = Store() ? Store()->Find(m_templateName) : nullptr)
        StoreTemplate(*tmpl);
    EndDialog(IDOK);
}

void CAnonymizeTemplateDlg::OnCancel()
{
    // A template being created always needs a confirmation, even when nothing was changed, because
    // cancelling removes it from the store. When editing, the question comes only after a change,
    // and the stored template stays as it was.
    if (m_mode == Creating) {
        if (!ShowConfirmation(u"Cancel", u"Do you want to cancel the creation of the template?", u"Yes", u"No", this))
            return;
        if (Store())
            Store()->Remove(m_templateName);
    } else if (m_modified && !ShowConfirmation(u"Cancel", u"Do you want to cancel the editing of the template?", u"Yes",
                                               u"No", this)) {
        return;
    }
    EndDialog(IDCANCEL);
}
