#include "platform/ui/TemplateDialog.h"

#include "platform/UIThread.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

CTemplateDialog::CTemplateDialog(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId)
{
    QV_ASSERT_UI_THREAD();
    if (const auto tmpl = ResourceStore::Dialog(templateId)) {
        DialogBuilder::Build(this, *tmpl);
        m_hasTemplate = true;
        m_resizable = tmpl->style.contains(QLatin1String("resizable"));
    } else {
        qWarning("dialog template %d is missing", templateId);
    }
    SetClientSize(size());
    ConnectControls();
}

CTemplateDialog::~CTemplateDialog() = default;

void CTemplateDialog::ConnectControls()
{
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int id = DialogBuilder::ControlId(w);
        if (id == kStaticControlId)
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            connect(b, &QAbstractButton::clicked, this, [this, id] {
                if (id == IDOK)
                    OnOK();
                else if (id == IDCANCEL)
                    OnCancel();
                else
                    OnCommand(id);
            });
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            connect(e, &QLineEdit::textChanged, this, [this, id] { OnControlChanged(id); });
        } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
            connect(pe, &QPlainTextEdit::textChanged, this, [this, id] { OnControlChanged(id); });
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            connect(c, &QComboBox::currentIndexChanged, this, [this, id] { OnControlChanged(id); });
        } else if (auto* l = qobject_cast<QListWidget*>(w)) {
            connect(l, &QListWidget::currentRowChanged, this, [this, id] { OnControlChanged(id); });
        } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
            connect(s, &QAbstractSlider::valueChanged, this, [this, id] { OnControlChanged(id); });
        }
    }
}

void CTemplateDialog::RunInitDialog()
{
    if (m_initialised)
        return;
    m_initialised = true;
    OnInitDialog();
}

int CTemplateDialog::DoModal()
{
    QV_ASSERT_UI_THREAD();
    m_ended = false;
    RunInitDialog();
    if (m_ended) // ended from OnInitDialog: no window is shown
        return m_endResult;
    m_endResult = IDCANCEL;
    const int rc = exec();
    return m_ended ? m_endResult : rc;
}

void CTemplateDialog::Create()
{
    QV_ASSERT_UI_THREAD();
    RunInitDialog();
    show();
}

void CTemplateDialog::EndDialog(int result)
{
    m_ended = true;
    m_endResult = result;
    done(result);
}

void CTemplateDialog::SetClientSize(const QSize& size)
{
    if (m_resizable) {
        resize(size);
    } else {
        setFixedSize(size);
    }
}

void CTemplateDialog::SetDlgItemText(int id, const QString& text)
{
    QWidget* w = GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        pe->setPlainText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(text);
    else if (w)
        w->setWindowTitle(text);
}

QString CTemplateDialog::GetDlgItemText(int id) const
{
    QWidget* w = GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        return pe->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return w ? w->windowTitle() : QString();
}

bool CTemplateDialog::IsDlgButtonChecked(int id) const
{
    auto* b = Item<QAbstractButton>(id);
    return b && b->isChecked();
}

void CTemplateDialog::CheckDlgButton(int id, bool checked)
{
    if (auto* b = Item<QAbstractButton>(id))
        b->setChecked(checked);
}

void CTemplateDialog::EnableDlgItem(int id, bool enable)
{
    if (QWidget* w = GetDlgItem(id))
        w->setEnabled(enable);
}

void CTemplateDialog::ShowDlgItem(int id, bool show)
{
    if (QWidget* w = GetDlgItem(id))
        w->setVisible(show);
}

bool CTemplateDialog::OnInitDialog()
{
    return true;
}
void CTemplateDialog::OnOK()
{
    EndDialog(IDOK);
}
void CTemplateDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}
bool CTemplateDialog::OnCommand(int)
{
    return false;
}
void CTemplateDialog::OnControlChanged(int) {}

void CTemplateDialog::accept()
{
    OnOK();
}

void CTemplateDialog::reject()
{
    OnCancel();
}
