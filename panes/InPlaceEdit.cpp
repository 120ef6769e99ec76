#include "panes/InPlaceEdit.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>

namespace {

// Keys the editor keeps for itself: a dialog would take Enter and Escape for
// its default and cancel buttons, the application Delete and the Ctrl
// combinations for its shortcuts.
bool IsEditorKey(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
        return true;
    default:
        return (event->modifiers() & Qt::ControlModifier) != 0;
    }
}

} // namespace

CInPlaceEdit::CInPlaceEdit(QWidget* list, int item, int subItem, const QString& initialText, Qt::Alignment alignment,
                           const QRect& geometry)
    : QLineEdit(qobject_cast<QAbstractScrollArea*>(list) ? qobject_cast<QAbstractScrollArea*>(list)->viewport() : list),
      m_list(list), m_item(item), m_subItem(subItem), m_initialText(initialText)
{
    setObjectName(QStringLiteral("ctl1"));
    setProperty("qvControlId", 1);
    setFont(list->font());
    setAlignment(alignment | Qt::AlignVCenter);
    setFrame(true);
    setGeometry(geometry);
    setText(initialText);
    connect(this, &QLineEdit::textEdited, this, &CInPlaceEdit::OnTextEdited);
    show();
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

CInPlaceEdit::~CInPlaceEdit() = default;

bool CInPlaceEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && IsEditorKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_escaped = event->key() == Qt::Key_Escape;
        event->accept();
        Finish();
        if (m_list)
            m_list->setFocus(Qt::OtherFocusReason);
        return;
    }
    QLineEdit::keyPressEvent(event);
    if (IsEditorKey(event))
        event->accept(); // never passed on to the dialog or the window
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A context menu of the edit itself takes the focus only for a while.
    if (event->reason() != Qt::PopupFocusReason)
        Finish();
}

void CInPlaceEdit::OnTextEdited(const QString& text)
{
    // Wider as the text grows, up to the list's right edge.
    const QWidget* area = parentWidget();
    const int wanted = QFontMetrics(font()).horizontalAdvance(text) + 5 + 2 * 4; // text, margin and frame
    if (wanted > width()) {
        const int room = area ? area->width() - x() : wanted;
        resize(std::min(wanted, std::max(room, width())), height());
    }
    Q_EMIT descriptionEditing(m_item, m_subItem, text);
}

void CInPlaceEdit::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    hide();
    Q_EMIT finishEditing(m_item, m_subItem, m_escaped ? QString() : text(), m_escaped);
    deleteLater();
}
