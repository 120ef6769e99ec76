/*
 * Builds a template's controls on demand and passes their events to virtual hooks. The constructor
 * reads just the caption, so a page can be named before Create() gives it controls. After that,
 * clicks reach OnCommand and edits reach OnControlChanged, whose versions here do nothing.
 */
#include "platform/ui/OptionPage.h"

#include "platform/UIThread.h"

#include <QAbstractButton>

COptionPage::COptionPage(int templateId, QWidget* parent) : QWidget(parent), m_templateId(templateId)
{
    if (const auto tmpl = ResourceStore::Dialog(templateId))
        m_caption = tmpl->caption;
    else
        qWarning("option page template %d is missing", templateId);
}

COptionPage::~COptionPage() = default;

void COptionPage::Create()
{
    QV_ASSERT_UI_THREAD();
    if (m_created)
        return;
    // Set before building, so a Create() call made from within OnInitDialog returns at once
    // instead of building the controls twice.
    m_created = true;
    DialogBuilder::Build(this, m_templateId);
    setMinimumSize(size());
    // Connected before OnInitDialog, so values filled in there can already reach OnControlChanged.
    DialogBuilder::ConnectControls(
        this, this, [this](int id) { OnCommand(id); }, [this](int id) { OnControlChanged(id); });
    OnInitDialog();
    // Filling the controls is not a change the user made.
    SetModified(false);
}

bool COptionPage::OnKillActive()
{
    return true;
}
void COptionPage::OnOK() {}
void COptionPage::OnCancel() {}
bool COptionPage::OnInitDialog()
{
    return true;
}
bool COptionPage::OnCommand(int)
{
    return false;
}
void COptionPage::OnControlChanged(int) {}

void COptionPage::SetModified(bool modified)
{
    // An unchanged state stops here, so modifiedChanged reports transitions and not each edit.
    if (m_modified == modified)
        return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

void COptionPage::SetDlgItemText(int id, const QString& text)
{
    DialogBuilder::SetControlText(GetDlgItem(id), text);
}

QString COptionPage::GetDlgItemText(int id) const
{
    return DialogBuilder::ControlText(GetDlgItem(id));
}

bool COptionPage::IsDlgButtonChecked(int id) const
{
    auto* b = Item<QAbstractButton>(id);
    // An id that yields no button reads as unchecked.
    return b && b->isChecked();
}

void COptionPage::CheckDlgButton(int id, bool checked)
{
    if (auto* b = Item<QAbstractButton>(id))
        b->setChecked(checked);
}

void COptionPage::EnableDlgItem(int id, bool enable)
{
    if (QWidget* w = GetDlgItem(id))
        w->setEnabled(enable);
}
