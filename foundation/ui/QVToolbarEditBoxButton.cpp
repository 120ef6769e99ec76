/*
 * Wraps a line edit as a toolbar action and keeps its copies in one window showing the same text.
 * Each change the user types reaches OnEdited, which updates the copies and then sends the
 * command, so the command runs per edit and not just when typing is finished. SetContents changes
 * the text without sending anything.
 */
#include "foundation/ui/QVToolbarEditBoxButton.h"

#include "platform/ui/CommandRouter.h"

namespace {
QList<QPointer<CQVToolbarEditBoxButton>>& Instances()
{
    static QList<QPointer<CQVToolbarEditBoxButton>> list; // UI thread only
    return list;
}
} // namespace

CQVToolbarEditBoxButton::CQVToolbarEditBoxButton(int id, int image, int width, QObject* parent)
    : QWidgetAction(parent), m_commandId(id), m_imageIndex(image)
{
    m_edit = new QLineEdit;
    m_edit->setObjectName(QStringLiteral("edit%1").arg(id));
    if (width > 0)
        m_edit->setFixedWidth(width);
    setDefaultWidget(m_edit);
    connect(m_edit, &QLineEdit::textEdited, this, &CQVToolbarEditBoxButton::OnEdited);
    Instances().append(this);
}

CQVToolbarEditBoxButton::~CQVToolbarEditBoxButton()
{
    // Entries still compare equal to this here, because a QPointer is cleared only later, in the
    // QObject destructor.
    Instances().removeAll(this);
}

QList<CQVToolbarEditBoxButton*> CQVToolbarEditBoxButton::CopiesIn(int id, const QWidget* window)
{
    QList<CQVToolbarEditBoxButton*> out;
    for (const auto& p : Instances())
        if (p && p->m_commandId == id && p->m_edit && p->m_edit->window() == window)
            out.append(p.data());
    return out;
}

QString CQVToolbarEditBoxButton::GetContents() const
{
    return m_edit ? m_edit->text() : QString();
}

void CQVToolbarEditBoxButton::SetContents(const QString& text)
{
    // Equal text is left alone because setText would move the cursor to the end and clear the undo
    // history.
    if (m_edit && m_edit->text() != text)
        m_edit->setText(text); // setText does not emit textEdited
}

void CQVToolbarEditBoxButton::SetContentsIn(int id, const QWidget* window, const QString& text)
{
    for (CQVToolbarEditBoxButton* b : CopiesIn(id, window))
        b->SetContents(text);
}

void CQVToolbarEditBoxButton::OnEdited(const QString& text)
{
    for (CQVToolbarEditBoxButton* copy : CopiesIn(m_commandId, m_edit->window()))
        if (copy != this)
            copy->SetContents(text);
    // Sent last, so a handler that reads any copy in this window finds the new text.
    CCommandRouter::SendCommand(m_edit, m_commandId);
}

CQVToolbarEditBoxButton* CQVToolbarEditBoxButton::Clone(QObject* parent) const
{
    // A fixed width shows as equal minimum and maximum; otherwise 0 gives the copy the default
    // width.
    auto* copy = new CQVToolbarEditBoxButton(
        m_commandId, m_imageIndex, m_edit->minimumWidth() == m_edit->maximumWidth() ? m_edit->width() : 0, parent);
    copy->SetContents(GetContents());
    return copy;
}
