/*
 * Edits a list of DICOM attributes through the controls of a host dialog, without keeping a copy
 * of the list. Between Initialise and BuildList the tree rows and the two patient edits are the
 * only state, and a row's tag is recovered by parsing its displayed text. Formatting and parsing
 * of tags must therefore stay each other's inverse. The host fills the editor first, passes its
 * commands on, and asks for the list at the end.
 */
#include "export/ui/TagValueListEditor.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "objects/DicomTagTree.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"

#include <dcmtk/dcmdata/dctag.h>

#include <QHeaderView>
#include <QRegularExpression>
#include <QTreeWidget>

namespace {

constexpr settings::TagKey kPatientName{0x0010, 0x0010};
constexpr settings::TagKey kPatientId{0x0010, 0x0020};

QString Description(settings::TagKey tag)
{
    return GetTagDescription(DcmTag(tag.group, tag.element));
}

// Changes the first entry with the tag in place, so its position is kept; later entries with the
// same tag are not touched.
void SetValueOf(std::vector<DicomTagValue>& list, settings::TagKey tag, const QString& value)
{
    for (DicomTagValue& entry : list)
        if (entry.tag == tag) {
            entry.value = value;
            return;
        }
    list.push_back({value, tag});
}

} // namespace

// The dialog is also the QObject parent and so deletes the editor along with itself.
CTagValueListEditor::CTagValueListEditor(CTemplateDialog* dialog, ControlIds ids)
    : QObject(dialog), m_dialog(dialog), m_ids(ids)
{
}

QTreeWidget* CTagValueListEditor::List() const
{
    return m_dialog->Item<QTreeWidget>(m_ids.list);
}

// Padding to four digits gives the text a fixed width: group 8, element 0x103E becomes
// "(0008,103E)". FindTagRow compares this text and OnEditTag cuts it by position, so both depend
// on the form.
QString CTagValueListEditor::TagText(settings::TagKey tag)
{
    auto hex = [](std::uint16_t v) { return QString::number(v, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    return QStringLiteral("(%1,%2)").arg(hex(tag.group), hex(tag.element));
}

// One to four hexadecimal digits per part fit 16 bits, so the conversions cannot overflow. "( 8,
// 103e )" reads as group 0x0008, element 0x103E; a fifth digit or a missing bracket gives no tag.
std::optional<settings::TagKey> CTagValueListEditor::ParseTagText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\(([0-9A-Fa-f]{1,4}),([0-9A-Fa-f]{1,4})\\)$"));
    QString compact = text;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    const QRegularExpressionMatch match = form.match(compact);
    if (!match.hasMatch())
        return std::nullopt;
    return settings::TagKey{std::uint16_t(match.captured(1).toUInt(nullptr, 16)),
                            std::uint16_t(match.captured(2).toUInt(nullptr, 16))};
}

void CTagValueListEditor::Initialise(const std::vector<DicomTagValue>& list)
{
    QTreeWidget* tree = List();
    if (!tree)
        return;
    PrepareList(tree,
                {LoadResString(IDS_DUMP_GROUP_ELEMENT), LoadResString(IDS_DUMP_DESCRIPTION), QStringLiteral("Value")});
    tree->clear();
    for (const DicomTagValue& entry : list) {
        if (entry.tag == kPatientName) {
            m_dialog->SetDlgItemText(m_ids.patientName, entry.value);
        } else if (entry.tag == kPatientId) {
            m_dialog->SetDlgItemText(m_ids.patientId, entry.value);
        } else {
            auto* row = new QTreeWidgetItem(tree, {TagText(entry.tag), Description(entry.tag), entry.value});
            row->setTextAlignment(0, Qt::AlignCenter);
        }
    }
    // Connected after the rows are filled. Each call of Initialise adds these connections again,
    // so a second call on the same editor would open the edit dialog twice for one double click.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &CTagValueListEditor::UpdateTagButtons);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { OnEditTag(); });
    UpdateTagButtons();
}

// The patient edits are applied after the rows and win over them: a row (0010,0020) with value A
// and an ID edit holding B give one entry B at the row's place. With the edit empty, A stays.
std::vector<DicomTagValue> CTagValueListEditor::BuildList() const
{
    std::vector<DicomTagValue> list;
    if (QTreeWidget* tree = List())
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = tree->topLevelItem(i);
            if (const std::optional<settings::TagKey> tag = ParseTagText(row->text(0)))
                list.push_back({row->text(2), *tag});
        }
    const QString id = m_dialog->GetDlgItemText(m_ids.patientId);
    if (!id.isEmpty())
        SetValueOf(list, kPatientId, id);
    const QString name = m_dialog->GetDlgItemText(m_ids.patientName);
    if (!name.isEmpty())
        SetValueOf(list, kPatientName, name);
    return list;
}

// False tells the caller that the id is not one of this editor's buttons and still needs handling.
bool CTagValueListEditor::OnCommand(int id)
{
    if (id == m_ids.add)
        OnAddTag();
    else if (id == m_ids.edit)
        OnEditTag();
    else if (id == m_ids.remove)
        OnDeleteTag();
    else
        return false;
    return true;
}

int CTagValueListEditor::FindTagRow(const QString& text) const
{
    if (QTreeWidget* tree = List())
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == text)
                return i;
    return -1;
}

void CTagValueListEditor::PrepareList(QTreeWidget* tree, const QStringList& headers)
{
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    // Rows keep their insertion order, which BuildList turns into the order of the resulting list.
    tree->setSortingEnabled(false);
    tree->header()->setSectionsClickable(false);
    tree->setHeaderLabels(headers);
    tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    for (int column = 0; column < headers.size(); ++column)
        tree->resizeColumnToContents(column);
}

void CTagValueListEditor::SelectOnlyRow(QTreeWidget* tree, int row)
{
    // Extended selection allows several rows at once, so the old ones are cleared first. A row out
    // of range leaves nothing selected, but the list still gets the focus.
    tree->clearSelection();
    if (QTreeWidgetItem* item = tree->topLevelItem(row)) {
        item->setSelected(true);
        tree->setCurrentItem(item);
    }
    tree->setFocus();
}

// The null test sits in the loop condition, so a missing tree gives -1 as well.
int CTagValueListEditor::FirstSelectedRow(const QTreeWidget* tree)
{
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

void CTagValueListEditor::OnAddTag()
{
    QTreeWidget* tree = List();
    if (!tree)
        return;
    CAnonymizeTagDlg dialog(false, false, QStringLiteral("Add tag"), m_dialog);
    dialog.SetTagPicker(m_picker);
    if (dialog.DoModal() != IDOK)
        return;
    const settings::TagKey tag = dialog.Tag();
    const QString text = TagText(tag);
    int row = FindTagRow(text);
    // A tag already listed has its row overwritten rather than duplicated. Otherwise the count
    // taken before the new item is added is the index that item receives, so the code below serves
    // both cases.
    if (row < 0) {
        row = tree->topLevelItemCount();
        auto* item = new QTreeWidgetItem(tree);
        item->setTextAlignment(0, Qt::AlignCenter);
    }
    QTreeWidgetItem* item = tree->topLevelItem(row);
    item->setText(0, text);
    item->setText(1, Description(tag));
    item->setText(2, dialog.m_value);
    SelectOnlyRow(tree, row);
}

void CTagValueListEditor::OnEditTag()
{
    QTreeWidget* tree = List();
    if (!tree || tree->selectedItems().isEmpty())
        return;
    // With several rows selected, the topmost one is edited, and it alone stays selected
    // afterwards.
    const int row = FirstSelectedRow(tree);
    QTreeWidgetItem* item = tree->topLevelItem(row);
    const QString text = item->text(0);
    CAnonymizeTagDlg dialog(true, false, QStringLiteral("Edit tag"), m_dialog);
    // Takes the four digits after the bracket, and below those after the comma: "(0010,0020)"
    // yields "0x0010" and "0x0020".
    dialog.m_group = QStringLiteral("0x") + text.mid(text.indexOf(QLatin1Char('(')) + 1, 4);
    dialog.m_element = QStringLiteral("0x") + text.mid(text.indexOf(QLatin1Char(',')) + 1, 4);
    dialog.m_value = item->text(2);
    if (dialog.DoModal() != IDOK)
        return;
    const settings::TagKey tag = dialog.Tag();
    item->setText(0, TagText(tag));
    item->setText(1, Description(tag));
    item->setText(2, dialog.m_value);
    SelectOnlyRow(tree, row);
}

void CTagValueListEditor::OnDeleteTag()
{
    QTreeWidget* tree = List();
    if (!tree || tree->selectedItems().isEmpty())
        return;
    // Deleting a tree item also removes it from its tree. selectedItems() returns a separate list,
    // so the deletions do not disturb the iteration.
    qDeleteAll(tree->selectedItems());
    tree->setFocus();
    UpdateTagButtons();
}

// A missing tree counts as no selection and disables both buttons.
void CTagValueListEditor::UpdateTagButtons()
{
    QTreeWidget* tree = List();
    const bool selected = tree && !tree->selectedItems().isEmpty();
    m_dialog->EnableDlgItem(m_ids.edit, selected);
    m_dialog->EnableDlgItem(m_ids.remove, selected);
}
