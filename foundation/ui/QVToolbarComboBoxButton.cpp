/*
 * Wraps a combo box as a toolbar action and keeps the copies of a command within one window in
 * step. Instances register in a shared list, where CopiesIn finds them by command id and top-level
 * window. A user's choice, or SelectItem with notify, runs OnSelectionAccepted: it sets this
 * combo, mirrors the index to the copies without notifying, and then sends the command. During the
 * send g_sending names the command and window, which is what UserIsChoosing checks.
 */
#include "foundation/ui/QVToolbarComboBoxButton.h"

#include "platform/ui/CommandRouter.h"

#include <QAbstractItemView>
#include <QLineEdit>

namespace {
QList<QPointer<CQVToolbarComboBoxButton>>& Instances()
{
    static QList<QPointer<CQVToolbarComboBoxButton>> list; // UI thread only
    return list;
}

// The command a combo is sending and its window; UI thread only.
struct SendingChoice {
    int commandId = 0;
    // Null while nothing is being sent. The pointer serves for comparison and is not dereferenced.
    const QWidget* window = nullptr;
};
SendingChoice g_sending;
} // namespace

CQVToolbarComboBoxButton::CQVToolbarComboBoxButton(int id, int image, bool editable, int width, QObject* parent)
    : QWidgetAction(parent), m_commandId(id), m_imageIndex(image)
{
    m_combo = new QComboBox;
    m_combo->setEditable(editable);
    m_combo->setObjectName(QStringLiteral("combo%1").arg(id));
    if (width > 0)
        m_combo->setFixedWidth(width);
    setDefaultWidget(m_combo);
    // Qt emits activated for a choice by the user, even of the item already current, but not for
    // setCurrentIndex, so selections made by code do not send the command through this connection.
    connect(m_combo, &QComboBox::activated, this, [this](int index) { OnSelectionAccepted(index); });
    Instances().append(this);
}

CQVToolbarComboBoxButton::~CQVToolbarComboBoxButton()
{
    Instances().removeAll(this);
}

QList<CQVToolbarComboBoxButton*> CQVToolbarComboBoxButton::CopiesIn(int id, const QWidget* window)
{
    QList<CQVToolbarComboBoxButton*> out;
    // Both the action and its combo are held by QPointer, so entries whose widget has been
    // destroyed are skipped.
    for (const auto& p : Instances())
        if (p && p->m_commandId == id && p->m_combo && p->m_combo->window() == window)
            out.append(p.data());
    return out;
}

bool CQVToolbarComboBoxButton::IsListOpen() const
{
    return m_combo && m_combo->view() && m_combo->view()->isVisible();
}

bool CQVToolbarComboBoxButton::UserIsChoosing() const
{
    if (!m_combo)
        return false;
    if (IsListOpen())
        return true;
    // This is also true for the other copies in the same window, since the test compares command
    // and window, not the instance.
    return g_sending.window && g_sending.commandId == m_commandId && m_combo->window() == g_sending.window;
}

void CQVToolbarComboBoxButton::RemoveAllItems()
{
    m_combo->clear();
}

int CQVToolbarComboBoxButton::AddItem(const QString& text, const QVariant& data)
{
    m_combo->addItem(text, data);
    return m_combo->count() - 1;
}

void CQVToolbarComboBoxButton::SelectItem(int index, bool notify)
{
    if (notify) {
        OnSelectionAccepted(index);
        return;
    }
    const QSignalBlocker block(m_combo);
    m_combo->setCurrentIndex(index);
}

QVariant CQVToolbarComboBoxButton::GetItemData(int index) const
{
    return m_combo->itemData(index);
}

int CQVToolbarComboBoxButton::GetCurSel() const
{
    return m_combo->currentIndex();
}

QString CQVToolbarComboBoxButton::GetText() const
{
    return m_combo->currentText();
}

void CQVToolbarComboBoxButton::SetText(const QString& text)
{
    const QSignalBlocker block(m_combo);
    // An editable combo takes any text. Otherwise the text must match an item; findText gives -1
    // for an unknown one, which clears the selection.
    if (m_combo->isEditable())
        m_combo->setEditText(text);
    else
        m_combo->setCurrentIndex(m_combo->findText(text));
}

void CQVToolbarComboBoxButton::OnSelectionAccepted(int index)
{
    if (!m_combo || index < 0 || index >= m_combo->count())
        return;
    {
        const QSignalBlocker block(m_combo);
        m_combo->setCurrentIndex(index);
        if (m_combo->isEditable())
            m_combo->setEditText(m_combo->itemText(index));
    }
    const QWidget* window = m_combo->window();
    for (CQVToolbarComboBoxButton* copy : CopiesIn(m_commandId, window)) {
        if (copy == this)
            continue;
        // Passing false stops the copy from mirroring back and sending the command a second time.
        copy->SelectItem(index, false);
        copy->m_combo->update();
    }
    if (m_combo->isEditable() && m_combo->lineEdit())
        m_combo->lineEdit()->setFocus();
    // Another choice may be sent before this send returns. Restoring the saved value, not an empty
    // one, keeps the outer send marked until it ends.
    const SendingChoice outer = g_sending;
    g_sending = {m_commandId, window};
    CCommandRouter::SendCommand(m_combo, m_commandId);
    g_sending = outer;
}

void CQVToolbarComboBoxButton::CopyFrom(const CQVToolbarComboBoxButton& other)
{
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    for (int i = 0; i < other.m_combo->count(); ++i)
        m_combo->addItem(other.m_combo->itemText(i), other.m_combo->itemData(i));
    m_combo->setCurrentIndex(other.m_combo->currentIndex());
    // Set after the index, because selecting an item replaces the edit text and would lose text
    // that matches no item.
    if (m_combo->isEditable())
        m_combo->setEditText(other.m_combo->currentText());
    setText(other.text());
    setToolTip(other.toolTip());
}

CQVToolbarComboBoxButton* CQVToolbarComboBoxButton::Clone(QObject* parent) const
{
    // Equal minimum and maximum widths mean a fixed width, which the copy takes over; 0 leaves the
    // copy at the default.
    auto* copy =
        new CQVToolbarComboBoxButton(m_commandId, m_imageIndex, m_combo->isEditable(),
                                     m_combo->minimumWidth() == m_combo->maximumWidth() ? m_combo->width() : 0, parent);
    copy->CopyFrom(*this);
    return copy;
}
