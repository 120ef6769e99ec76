#include "panes/TagEditingDialogs.h"

#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "foundation/ui/AppIcon.h"
#include "foundation/ui/MessageBoxes.h"
#include "panes/DictionaryListCtrl.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"

#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QComboBox>
#include <QEvent>
#include <QHideEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// The hexadecimal digits typed into a masked tag edit ("0x00__" gives "00").
QString TypedDigits(const QString& text)
{
    QString digits = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2) : text;
    digits.remove(QLatin1Char('_'));
    digits.remove(QLatin1Char(' '));
    return digits;
}

// Keeps the caret where a typed digit lands: after the fixed "0x" and no
// further right than just after the last digit. Left at the end (where the
// line edit puts it after setText or a click right of the text) a masked
// edit drops every key; on the fixed "0" it takes a typed "0" as that
// literal and the digits shift.
void KeepCaretOnDigits(QLineEdit* edit)
{
    if (edit->hasSelectedText())
        return;
    const QString text = edit->displayText();
    int end = 2;
    for (int i = 2; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('_') && text[i] != QLatin1Char(' '))
            end = i + 1;
    }
    const int caret = edit->cursorPosition();
    if (caret < 2 || caret > end)
        edit->setCursorPosition(caret < 2 ? 2 : end);
}

// A key typed into a tag edit never lands on the fixed "0x": a selection that
// starts there (Tab into the field selects all) is cut down to the digits,
// and the "0x" of a user who types it ("0x0010") is taken as that prefix,
// not as a digit. Answers true when the key is used up.
bool RouteTypedKey(QLineEdit* edit, const QString& typed)
{
    if (typed.size() != 1)
        return false;
    if (edit->hasSelectedText() && edit->selectionStart() < 2) {
        const int end = edit->selectionStart() + edit->selectedText().size();
        if (end > 2)
            edit->setSelection(2, end - 2);
        else
            edit->setCursorPosition(2);
    }
    if (typed.compare(QLatin1String("x"), Qt::CaseInsensitive) != 0)
        return false;
    // "0" typed as the first digit and then "x": the user typed the prefix.
    if (TypedDigits(edit->text()) == QLatin1String("0") && edit->cursorPosition() == 3) {
        edit->setText(QStringLiteral("0x"));
        edit->setCursorPosition(2);
    }
    return true; // never a digit
}

// Fewer than four digits left in a tag edit mean the number they read as:
// "10" becomes "0x0010", so that the field shows what will be written.
void PadTagDigits(QLineEdit* edit)
{
    const QString digits = TypedDigits(edit->text());
    if (!digits.isEmpty() && digits.size() < 4)
        edit->setText(QStringLiteral("0x") + digits.rightJustified(4, QLatin1Char('0')));
}

// "0x" fixed, then four upper-case hexadecimal positions; "_" marks an empty one.
void MakeTagEdit(QLineEdit* edit)
{
    if (!edit)
        return;
    edit->setInputMask(QStringLiteral("\\0\\x>HHHH;_"));
    QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit, [edit] { KeepCaretOnDigits(edit); });
    edit->setText(QStringLiteral("0x"));
    KeepCaretOnDigits(edit);
}

// The VR names accepted without asking are the toolkit's standard ones but UN.
bool IsQuestionableVR(const QString& text, const DcmVR& vr)
{
    if (text.size() < 2 || text[0].unicode() < 0x20 || text[1].unicode() < 0x20)
        return false;
    const DcmEVR evr = vr.getEVR();
    return evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B;
}

QSize& DictionarySize()
{
    static QSize size; // UI thread only; empty until the dialog first closed
    return size;
}

} // namespace

// --- Apply tag editing -------------------------------------------------------

CQVApplyTagEditing::CQVApplyTagEditing(QWidget* parent) : CQVDialog(IDD_APPLY_TAG_EDITING, parent) {}

bool CQVApplyTagEditing::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    setWindowTitle(LoadResString(IDS_APP_TITLE));
    if (auto* caption = Item<QLabel>(IDC_MSG_TITLE)) {
        QFont font = caption->font();
        font.setWeight(QFont::Bold);
        font.setPixelSize(18);
        caption->setFont(font);
    }
    if (auto* icon = Item<QLabel>(IDC_MSG_ICON))
        icon->setPixmap(AppIconPixmap(48));
    if (auto* scope = Item<QComboBox>(IDC_TAG_EDIT_SCOPE)) {
        scope->clear();
        const int texts[] = {IDS_SCOPE_IMAGE, IDS_SCOPE_SERIES, IDS_SCOPE_STUDY, IDS_SCOPE_PATIENT};
        for (int i = 0; i < 4; ++i)
            scope->addItem(LoadResString(unsigned(texts[i])), i);
        scope->setCurrentIndex(0);
    }
    return true;
}

void CQVApplyTagEditing::OnOK()
{
    if (auto* scope = Item<QComboBox>(IDC_TAG_EDIT_SCOPE))
        m_scope = std::max(0, scope->currentData().toInt());
    CQVDialog::OnOK();
}

// --- Add tag -----------------------------------------------------------------

CAddTagDlg::CAddTagDlg(QWidget* parent) : CQVDialog(IDD_ADD_TAG, parent) {}

bool CAddTagDlg::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    for (int id : {int(IDC_TAG_GROUP), int(IDC_TAG_ELEMENT)}) {
        auto* edit = Item<QLineEdit>(id);
        MakeTagEdit(edit);
        if (edit)
            edit->installEventFilter(this);
    }
    UpdateVR();
    return true;
}

void CAddTagDlg::ReadControls()
{
    m_groupText = GetDlgItemText(IDC_TAG_GROUP);
    m_elementText = GetDlgItemText(IDC_TAG_ELEMENT);
    m_vrText = GetDlgItemText(IDC_TAG_VR);
    m_valueText = GetDlgItemText(IDC_TAG_VALUE);
}

void CAddTagDlg::WriteControls()
{
    SetDlgItemText(IDC_TAG_GROUP, m_groupText);
    SetDlgItemText(IDC_TAG_ELEMENT, m_elementText);
    SetDlgItemText(IDC_TAG_VR, m_vrText);
    SetDlgItemText(IDC_TAG_VALUE, m_valueText);
}

void CAddTagDlg::UpdateVR()
{
    if (m_updating)
        return;
    m_updating = true;
    ReadControls();
    const QString group = TypedDigits(m_groupText);
    const QString element = TypedDigits(m_elementText);
    if (!group.isEmpty() && !element.isEmpty()) {
        // The toolkit's element for the tag carries the dictionary's VR (its
        // own choice for a tag the dictionary lacks).
        const DcmTag tag(ParseHexWord(group), ParseHexWord(element));
        const DcmEVR known = tag.getEVR();
        const bool inDictionary = known != EVR_UN && known != EVR_UNKNOWN && known != EVR_UNKNOWN2B;
        std::unique_ptr<DcmElement> made(DcmItem::newDicomElement(tag));
        // A tag the dictionary lacks (a private one) is written with the VR
        // the user gives it: the toolkit's choice only fills an empty field.
        if (made && (inDictionary || m_vrText.trimmed().isEmpty())) {
            m_vrText = QString::fromLatin1(DcmVR(made->getVR()).getValidVRName());
            WriteControls();
        }
    }
    EnableDlgItem(IDOK, !group.isEmpty() && !element.isEmpty() && !m_vrText.isEmpty());
    m_updating = false;
}

void CAddTagDlg::OnControlChanged(int id)
{
    if (id == IDC_TAG_VR)
        UpdateVR();
}

bool CAddTagDlg::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const bool tagEdit = edit && (watched == GetDlgItem(IDC_TAG_GROUP) || watched == GetDlgItem(IDC_TAG_ELEMENT));
    if (tagEdit && event->type() == QEvent::KeyPress && RouteTypedKey(edit, static_cast<QKeyEvent*>(event)->text()))
        return true;
    if (tagEdit && event->type() == QEvent::FocusOut) {
        PadTagDigits(edit);
        UpdateVR();
    }
    return CQVDialog::eventFilter(watched, event);
}

bool CAddTagDlg::OnCommand(int id)
{
    if (id == IDC_TAG_FROM_LIST) {
        OnFromList();
        return true;
    }
    return CQVDialog::OnCommand(id);
}

void CAddTagDlg::OnFromList()
{
    CDicomTagDictionaryDlg dictionary(TagDictionaryPick, this);
    if (dictionary.DoModal() != IDOK)
        return;
    ReadControls();
    const DcmTag& tag = dictionary.ChosenTag();
    m_groupText = QStringLiteral("0x%1").arg(tag.getGroup(), 4, 16, QLatin1Char('0')).toUpper().replace(1, 1, u'x');
    m_elementText = QStringLiteral("0x%1").arg(tag.getElement(), 4, 16, QLatin1Char('0')).toUpper().replace(1, 1, u'x');
    m_vrText = QString::fromLatin1(tag.getVRName());
    m_updating = true;
    WriteControls();
    m_updating = false;
    UpdateVR();
}

void CAddTagDlg::OnOK()
{
    ReadControls();
    m_vrText = m_vrText.toUpper();
    m_vr.setVR(m_vrText.toLatin1().constData());
    if (IsQuestionableVR(m_vrText, m_vr) &&
        !ShowConfirmation(QStringLiteral("Invalid VR"),
                          QStringLiteral("You type an invalid VR. Do you want to continue with inserting the tag?"),
                          LoadResString(IDS_YES), LoadResString(IDS_NO), this))
        return;
    CQVDialog::OnOK();
}

// --- DICOM tag dictionary ------------------------------------------------------

CDicomTagDictionaryDlg::CDicomTagDictionaryDlg(bool pickMode, QWidget* parent)
    : CQVResizeDialog(
          DialogBuilder::WithWidgetKind<CDictionaryListCtrl>(QStringLiteral("dictionarylist"), IDD_TAG_DICTIONARY),
          parent),
      m_pickMode(pickMode)
{
}

QSize CDicomTagDictionaryDlg::RememberedSize()
{
    return DictionarySize();
}

bool CDicomTagDictionaryDlg::OnInitDialog()
{
    CQVResizeDialog::OnInitDialog();
    m_list = Item<CDictionaryListCtrl>(IDC_TAG_DICTIONARY_LIST);
    if (m_list) {
        m_list->Initialize(nullptr, nullptr, 0);
        m_list->InitColumns();
        m_list->FillList(QString());
        m_list->setFocus();
        connect(m_list, &QAbstractItemView::doubleClicked, this, &CDicomTagDictionaryDlg::OnListDoubleClicked);
    }
    ShowAsPictureButton(IDC_TAG_STOP_SEARCH, ID_TAGS_STOP_SEARCHING);
    if (!m_pickMode) {
        ShowDlgItem(IDOK, false);
        SetDlgItemText(IDCANCEL, QStringLiteral("Close"));
        if (auto* close = Item<QPushButton>(IDCANCEL))
            close->setDefault(true);
    }
    if (auto* search = Item<QLineEdit>(IDC_TAG_SEARCH))
        search->setPlaceholderText(LoadResString(IDS_SEARCH_CUE));
    if (DictionarySize().isValid())
        resize(DictionarySize());
    return true;
}

void CDicomTagDictionaryDlg::hideEvent(QHideEvent* event)
{
    // The next opening in this run comes back at this size.
    if (!event->spontaneous())
        DictionarySize() = size();
    CQVResizeDialog::hideEvent(event);
}

void CDicomTagDictionaryDlg::OnControlChanged(int id)
{
    if (id != IDC_TAG_SEARCH)
        return;
    m_searchText = GetDlgItemText(IDC_TAG_SEARCH);
    if (m_list)
        m_list->FillList(m_searchText);
    EnableDlgItem(IDC_TAG_STOP_SEARCH, !m_searchText.isEmpty());
}

bool CDicomTagDictionaryDlg::OnCommand(int id)
{
    if (id != IDC_TAG_STOP_SEARCH)
        return CQVResizeDialog::OnCommand(id);
    m_searchText.clear();
    SetDlgItemText(IDC_TAG_SEARCH, QString());
    if (m_list)
        m_list->FillList(QString());
    EnableDlgItem(IDC_TAG_STOP_SEARCH, false);
    return true;
}

void CDicomTagDictionaryDlg::ReadChosenTag()
{
    if (!m_list)
        return;
    const int row = GetFirstSelectedItem(m_list);
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    if (row >= 0 && ParseTagText(m_list->Model().CellText(row, 0), group, element))
        m_chosenTag = DcmTag(group, element);
}

void CDicomTagDictionaryDlg::OnOK()
{
    ReadChosenTag();
    CQVResizeDialog::OnOK();
}

void CDicomTagDictionaryDlg::OnListDoubleClicked(const QModelIndex& index)
{
    if (!m_pickMode || !index.isValid())
        return;
    ReadChosenTag();
    EndDialog(IDOK);
}
