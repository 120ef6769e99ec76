/*
 * Runs a template-built dialog whose endings all pass through OnOK or OnCancel and then EndDialog.
 * Buttons, Enter, Esc and the close box are routed to those two hooks, so a subclass can refuse to
 * close by not calling EndDialog. The result is kept in m_ended and m_endResult, which DoModal
 * reads once the modal loop is over.
 */
#include "platform/ui/TemplateDialog.h"

#include "platform/UIThread.h"

#include <QAbstractButton>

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
    // Done after m_resizable is known, because that flag decides whether the built size becomes
    // fixed or just the starting size.
    SetClientSize(size());
    ConnectControls();
}

CTemplateDialog::~CTemplateDialog() = default;

void CTemplateDialog::ConnectControls()
{
    DialogBuilder::ConnectControls(
        this, this,
        [this](int id) {
            if (id == IDOK)
                OnOK();
            else if (id == IDCANCEL)
                OnCancel();
            else
                OnCommand(id);
        },
        [this](int id) { OnControlChanged(id); });
}

void CTemplateDialog::RunInitDialog()
{
    if (m_initialised)
        return;
    // Set first, so a nested call from OnInitDialog cannot run it again.
    m_initialised = true;
    OnInitDialog();
}

int CTemplateDialog::DoModal()
{
    QV_ASSERT_UI_THREAD();
    // Cleared before OnInitDialog, since an EndDialog made there must survive until the test
    // below; clearing it later would show a dialog that has already ended.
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
    // The result is stored before done(), which ends the loop that DoModal is waiting in.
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
    DialogBuilder::SetControlText(GetDlgItem(id), text);
}

QString CTemplateDialog::GetDlgItemText(int id) const
{
    return DialogBuilder::ControlText(GetDlgItem(id));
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

// QDialog's own accept() is not called: OnOK decides, and EndDialog closes through done(), which
// does not come back here.
void CTemplateDialog::accept()
{
    OnOK();
}

void CTemplateDialog::reject()
{
    OnCancel();
}
