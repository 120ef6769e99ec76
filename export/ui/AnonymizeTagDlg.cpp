/*
 * Edits one tag rule through the public members, which the caller sets before the dialog is shown
 * and reads after OK. WriteControls and ReadControls move texts between members and controls, with
 * `m_updating` keeping the dialog's own writes to the tag edits from counting as typing. Changes
 * to group or element lead to UpdateTagDescription, which rereads the controls and decides whether
 * OK is enabled, while a change of operation decides whether the value can be edited.
 */
#include "export/ui/AnonymizeTagDlg.h"

#include "foundation/StringUtils.h"
#include "objects/DicomTagTree.h"
#include "resources/ResourceIds.h"
#include "settings/AnonymizeTemplate.h"

#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include <memory>

namespace {

// The typed places without the mask's placeholders.
QString WithoutPlaceholders(QString text)
{
    // The mask shows an untyped place as an underscore, so "0x00__" becomes "0x00".
    text.remove(QLatin1Char('_'));
    text.remove(QLatin1Char(' '));
    return text;
}

// Digits typed after the fixed "0x".
QString TypedDigits(const QString& text)
{
    QString digits = WithoutPlaceholders(text);
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    return digits;
}

} // namespace

CAnonymizeTagDlg::CAnonymizeTagDlg(bool tagFixed, bool withOperation, const QString& title, QWidget* parent)
    : CQVDialog(IDD_ANONYMIZE_TAG, parent), m_tagFixed(tagFixed), m_withOperation(withOperation), m_title(title)
{
}

QString CAnonymizeTagDlg::HexText(std::uint16_t value)
{
    // Only the digits are upper-cased, so the "x" stays small: 16 gives "0x0010".
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

settings::TagKey CAnonymizeTagDlg::Tag() const
{
    return {ParseHexWord(WithoutPlaceholders(m_group)), ParseHexWord(WithoutPlaceholders(m_element))};
}

bool CAnonymizeTagDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    // Installing a mask changes the edit's text; that is no user change, and
    // reading it now would overwrite the tag the caller gave before the
    // fields are shown.
    m_updating = true;
    for (int id : {IDC_ANON_TAG_GROUP, IDC_ANON_TAG_ELEMENT})
        if (auto* edit = Item<QLineEdit>(id)) {
            // "0x" fixed, then four places for hexadecimal digits shown in upper case.
            edit->setInputMask(QStringLiteral("\\0\\x>hhhh;_"));
            edit->installEventFilter(this);
        }
    m_updating = false;
    if (auto* operation = Item<QComboBox>(IDC_ANON_TAG_OPERATION)) {
        operation->blockSignals(true);
        for (std::int32_t op : {settings::Delete, settings::Change, settings::InsertChange, settings::NoOperation})
            operation->addItem(settings::AnonymizeOperationText(op), op);
        // An operation that is not in the list gives -1 and falls back to the first entry, Delete.
        operation->setCurrentIndex(std::max(0, operation->findData(m_operation)));
        operation->blockSignals(false);
    }
    // The edits must be filled first: OnOperationChanged may clear the value, and
    // UpdateTagDescription reads the controls back into the members.
    WriteControls();
    OnOperationChanged();
    UpdateTagDescription();
    if (m_tagFixed)
        for (int id : {IDC_ANON_TAG_GROUP, IDC_ANON_TAG_ELEMENT, IDC_ANON_TAG_FROM_LIST})
            EnableDlgItem(id, false);
    if (!m_picker)
        EnableDlgItem(IDC_ANON_TAG_FROM_LIST, false);
    if (!m_title.isEmpty())
        setWindowTitle(m_title);
    if (QWidget* first = GetDlgItem(m_tagFixed ? IDC_ANON_TAG_VALUE : IDC_ANON_TAG_GROUP))
        first->setFocus();
    return true;
}

void CAnonymizeTagDlg::ReadControls()
{
    m_group = GetDlgItemText(IDC_ANON_TAG_GROUP);
    m_element = GetDlgItemText(IDC_ANON_TAG_ELEMENT);
    m_value = GetDlgItemText(IDC_ANON_TAG_VALUE);
    // With no entry selected the operation keeps its earlier value.
    if (auto* operation = Item<QComboBox>(IDC_ANON_TAG_OPERATION); operation && operation->currentIndex() >= 0)
        m_operation = operation->currentData().toInt();
}

void CAnonymizeTagDlg::WriteControls()
{
    m_updating = true;
    // Stripping and re-adding the prefix accepts a member with or without it: "0010" and "0x0010"
    // both show as "0x0010".
    SetDlgItemText(IDC_ANON_TAG_GROUP, QStringLiteral("0x") + TypedDigits(m_group));
    SetDlgItemText(IDC_ANON_TAG_ELEMENT, QStringLiteral("0x") + TypedDigits(m_element));
    SetDlgItemText(IDC_ANON_TAG_VALUE, m_value);
    m_updating = false;
}

void CAnonymizeTagDlg::OnOperationChanged()
{
    if (auto* operation = Item<QComboBox>(IDC_ANON_TAG_OPERATION); operation && operation->currentIndex() >= 0)
        m_operation = operation->currentData().toInt();
    // Attribute mode has no operation to obey. Returning here also keeps the default Delete from
    // clearing the attribute's value.
    if (!m_withOperation) {
        EnableDlgItem(IDC_ANON_TAG_VALUE, true);
        return;
    }
    const bool takesValue = m_operation == settings::InsertChange || m_operation == settings::Change;
    // Delete discards the typed value, while NoOperation only locks the field and leaves its text.
    if (m_operation == settings::Delete)
        SetDlgItemText(IDC_ANON_TAG_VALUE, QString());
    EnableDlgItem(IDC_ANON_TAG_VALUE, takesValue);
}

void CAnonymizeTagDlg::UpdateTagDescription()
{
    // Refreshes the members first, because the checks below and Tag work on them and not on the
    // controls.
    ReadControls();
    ShowDlgItem(IDC_ANON_TAG_OPERATION, m_withOperation);
    ShowDlgItem(IDC_ANON_TAG_OPERATION_LABEL, m_withOperation);
    if (TypedDigits(m_group).isEmpty() || TypedDigits(m_element).isEmpty()) {
        EnableDlgItem(IDOK, false);
        return;
    }
    const settings::TagKey key = Tag();
    const DcmTag tag(key.group, key.element);
    // Item and delimiter tags cannot be made into an element: no OK for them.
    std::unique_ptr<DcmElement> element(DcmItem::newDicomElement(tag));
    if (!element) {
        EnableDlgItem(IDOK, false);
        return;
    }
    SetDlgItemText(IDC_ANON_TAG_DESCRIPTION, QStringLiteral("Tag description: %1").arg(GetTagDescription(tag)));
    EnableDlgItem(IDOK, true);
}

void CAnonymizeTagDlg::OnFromList()
{
    if (!m_picker)
        return;
    const std::optional<settings::TagKey> tag = m_picker(this);
    if (!tag)
        return;
    // Takes over the typed value before WriteControls, which would otherwise put the older member
    // text back into the edit.
    ReadControls();
    m_group = HexText(tag->group);
    m_element = HexText(tag->element);
    WriteControls();
    UpdateTagDescription();
}

bool CAnonymizeTagDlg::OnCommand(int id)
{
    if (id == IDC_ANON_TAG_FROM_LIST) {
        OnFromList();
        return true;
    }
    return CQVDialog::OnCommand(id);
}

void CAnonymizeTagDlg::OnControlChanged(int id)
{
    // Ignores changes made by mask installation and WriteControls; the callers update the
    // description themselves afterwards.
    if (m_updating || !IsInitialised())
        return;
    if (id == IDC_ANON_TAG_OPERATION)
        OnOperationChanged();
    // The description follows each typed place, so OK is never enabled for a
    // tag the edits no longer show.
    else if (id == IDC_ANON_TAG_GROUP || id == IDC_ANON_TAG_ELEMENT)
        UpdateTagDescription();
}

// On focus the cursor goes behind the prefix and the typed digits: "0x00__" gives position 2 + 2 =
// 4. The zero timer delays this until the edit has handled the focus event itself, which could
// otherwise move the cursor again.
bool CAnonymizeTagDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && IsInitialised())
        UpdateTagDescription();
    // Typing continues after the digits already there, not at the mask's end.
    if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, edit, [edit] { edit->setCursorPosition(2 + int(TypedDigits(edit->text()).size())); });
    return CQVDialog::eventFilter(watched, event);
}

void CAnonymizeTagDlg::OnOK()
{
    ReadControls();
    // The caller gets the bare text, without the mask's underscores.
    m_group = WithoutPlaceholders(m_group);
    m_element = WithoutPlaceholders(m_element);
    CQVDialog::OnOK();
}
